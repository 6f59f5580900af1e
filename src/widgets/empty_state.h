#pragma once
// The panel a list shows when it has nothing to show: an icon, a title, a message and, when given,
// one action.

#include "theme/app_icons.h"

#include <QWidget>

class QLabel;

namespace corvanta {

class EmptyState : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `action` (may be null).
    EmptyState(Icon icon, const QString& title, const QString& message, QWidget* action = nullptr,
               QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    QString message() const;
    QWidget* action() const { return action_; }

private:
    QLabel* title_;
    QLabel* message_;
    QWidget* action_;
};

// A page for a list screen's stack holding `state` near the top, named `name`.
QWidget* emptyStatePage(EmptyState* state, const QString& name);

}  // namespace corvanta
