#pragma once
// How the program's controls present themselves to a screen reader and to the keyboard: a field
// named by its label, tool tips that read as plain text, messages that appear without a dialog
// announced, and where the keyboard goes when a screen opens.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QAbstractButton;
class QLabel;
class QWidget;

namespace corvanta {

// Gives the program's own controls their screen-reader side: the drop-down lists their value
// (QComboBox and what derives from it) and the window's voice for announcements. Called once,
// before the first window is made; again is harmless.
void installProgramAccessibles();

// `button` is one of several answers (a choice pill, a filter chip): a screen reader hears a radio
// button, checked when its "selected" property (else its checked state) says so.
void markAsOneOf(QAbstractButton* button);
// `label` shows a link to `target` (what linkActivated gives): a screen reader hears a link.
void markAsLink(QLabel* label, const QString& target);

// Ties `label` to `field`: the label's mnemonic and a click on it go to the field, and a screen
// reader hears the field as `name` (the label's own text when empty) with the label as its
// labelling relation.
void labelField(QLabel* label, QWidget* field, const QString& name = {});

// A tool tip shown and read as the plain text it is; outside text (a service's reason, a patient's
// name) is never taken for markup, and the accessible description carries no HTML.
void setPlainToolTip(QWidget* widget, const QString& text);

// Makes `text` heard by a screen reader as a message that appeared on its own (a notice, an error
// under a field, a change of state), through the one notification object of `source`'s window.
// Nothing is said for an empty text or a source that is not shown. Messages are said one after
// another, each given the time to be spoken before the next (see Announcer).
void announce(QWidget* source, const QString& text);
// The messages `window` has said so far (the latest last, at most 50), and those still waiting
// for their turn.
QStringList announced(QWidget* window);
QStringList waitingAnnouncements(QWidget* window);

// Moves `widgets` (in their order) to right after `after` in the Tab order and answers the last of
// them. A control made again (pills after a choice, a form after a template change) would
// otherwise join the end of the window's Tab order, far from where it stands on the screen.
QWidget* placeInTabOrder(QWidget* after, const QList<QWidget*>& widgets);
// The controls inside `group` that Tab stops at, in their present Tab order.
QList<QWidget*> tabStopsIn(QWidget* group);

// Where the keyboard goes when `screen` is first shown, whatever Qt chose while the screens
// changed: the control `target` answers then, when it can take the focus; otherwise (or with no
// target) the first control in the screen's Tab order that has a name. A later call replaces an
// earlier one; the window gives every screen that sets none the rule without a target.
void setFirstFocus(QWidget* screen, std::function<QWidget*()> target);
bool hasFirstFocus(const QWidget* screen);

}  // namespace corvanta
