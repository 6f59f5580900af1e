#include "widgets/accessibility.h"

#include <QAccessible>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace corvanta {

namespace {

// A voice of the window: one message that appeared without a dialog. It takes no room and no
// input; a screen reader knows it as a notification. The Linux bridge passes on its being shown,
// which is when screen readers speak a notification; the others get the change of name and an
// alert.
class Voice : public QWidget {
    Q_OBJECT
public:
    // Appears with its first message: its appearing is what says it.
    Voice(QWidget* window, const QString& text) : QWidget(window) {
        setObjectName(QStringLiteral("announcer"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(0, 0, 1, 1);
        setAccessibleName(text);
        show();
        QAccessibleEvent alert(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
    void say(const QString& text) {
        setAccessibleName(text);  // sends the change of name
        // Shown again, so that the bridges that speak a notification when it appears speak this one.
        QAccessibleEvent hidden(this, QAccessible::ObjectHide);
        QAccessible::updateAccessibility(&hidden);
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
        QAccessibleEvent alert(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
};

class VoiceAccessible : public QAccessibleWidget {
public:
    explicit VoiceAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Notification) {}
};

// The window's messages, said politely: one at a time, each given the time a screen reader needs
// to speak it before the next one (a screen reader cuts a message short when the next arrives),
// and each on a voice of its own, so that a reader that asks for a message's text a little late
// still gets that message and not a later one. The same message twice in a row is said once. A
// screen reader cuts short what it says for a new focus too: a message waits until what the new
// focus is heard as has been said.
class Announcer : public QObject {
    Q_OBJECT
public:
    explicit Announcer(QWidget* window) : QObject(window), window_(window) {
        setObjectName(QStringLiteral("announcements"));
        pace_.setSingleShot(true);
        connect(&pace_, &QTimer::timeout, this, &Announcer::next);
        sinceFocus_.start();
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (!now || now->window() != window_) return;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(now);
            const QString heard = a ? a->text(QAccessible::Name) + u' ' + a->text(QAccessible::Description) : QString();
            sinceFocus_.restart();
            focusHeardFor_ = timeToSay(heard);
        });
    }
    void queue(const QString& text) {
        if (text == (waiting_.isEmpty() ? speaking_ : waiting_.last())) return;
        waiting_ << text;
        if (!pace_.isActive()) next();
    }
    QStringList said() const { return said_; }
    QStringList waiting() const { return waiting_; }

private:
    void next() {
        if (waiting_.isEmpty()) {
            speaking_.clear();
            return;
        }
        const auto quiet = focusHeardFor_ - std::chrono::milliseconds(sinceFocus_.elapsed());
        if (quiet.count() > 0) {
            pace_.start(quiet);
            return;
        }
        speaking_ = waiting_.takeFirst();
        if (voices_.size() < kVoices) {
            voices_ << new Voice(window_, speaking_);
            ++turn_;
        } else {
            Voice* voice = voices_.at(turn_++ % kVoices);
            voice->raise();
            voice->say(speaking_);
        }
        said_ << speaking_;
        if (said_.size() > 50) said_.removeFirst();
        pace_.start(timeToSay(speaking_));
    }
    // About the time a screen reader at its usual rate (some 180 words a minute) takes for `text`.
    static std::chrono::milliseconds timeToSay(const QString& text) {
        return std::chrono::milliseconds(std::clamp<qint64>(400 + 60 * qint64(text.size()), 800, 6000));
    }

    static constexpr int kVoices = 4;
    QWidget* window_;
    QList<QPointer<Voice>> voices_;
    int turn_ = 0;
    QStringList waiting_;
    QString speaking_;
    QStringList said_;
    QTimer pace_;
    QElapsedTimer sinceFocus_;
    std::chrono::milliseconds focusHeardFor_{0};
};

// A drop-down list as a screen reader needs it: named by its label (the toolkit names it by its
// value on Linux and leaves the label to a relation that not every field has), with its value as
// the text it shows, which is where a screen reader looks for a closed list's value when the
// toolkit offers no selection to read it from. A change of value made from the keyboard while
// the list is closed is said (a screen reader takes a list's change of name as redundant).
class ChoiceAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ChoiceAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {
        addControllingSignal(QStringLiteral("currentIndexChanged(int)"));
    }
    QComboBox* box() const { return static_cast<QComboBox*>(object()); }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: {
            const QString name = QAccessibleWidget::text(QAccessible::Name);
            return name.isEmpty() ? value() : name;
        }
        case QAccessible::Value: return value();
        default: return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = box()->view() && box()->view()->isVisible();
        s.editable = box()->isEditable();
        s.readOnly = !box()->isEditable();
        return s;
    }
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::setFocusAction()};
    }
    void doAction(const QString& action) override {
        if (action == QAccessibleActionInterface::showMenuAction())
            box()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

    // The value, read as a text that cannot be edited.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString v = value();
        start = std::clamp(start, 0, int(v.size()));
        end = end < 0 ? int(v.size()) : std::clamp(end, start, int(v.size()));
        return v.mid(start, end - start);
    }
    int characterCount() const override { return int(value().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    QString value() const { return box()->currentText(); }
};

// A button that is one of several answers (a choice pill, a filter chip): a radio button to a
// screen reader, checked when it is the chosen one, whether or not it can still be pressed.
class OneOfAccessible : public QAccessibleWidget {
public:
    explicit OneOfAccessible(QAbstractButton* b) : QAccessibleWidget(b, QAccessible::RadioButton) {
        addControllingSignal(QStringLiteral("toggled(bool)"));
    }
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(object()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = QAccessibleWidget::text(QAccessible::Name);
            return name.isEmpty() ? button()->text() : name;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        const QVariant selected = button()->property("selected");
        s.checked = selected.isValid() ? selected.toBool() : button()->isChecked();
        s.readOnly = !button()->isCheckable();
        return s;
    }
    QStringList actionNames() const override {
        if (!button()->isEnabled() || !button()->isCheckable()) return QAccessibleWidget::actionNames();
        return QStringList{QAccessibleActionInterface::pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == QAccessibleActionInterface::pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

// A single-line text field as a screen reader needs it: editable, or read-only, never both (the
// toolkit's own says editable always and read-only as well when it is). Its text is read and, while
// it may be changed, edited as the toolkit's is.
class LineEditAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit LineEditAccessible(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }
    QLineEdit* edit() const { return static_cast<QLineEdit*>(object()); }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::EditableTextInterface && !edit()->isReadOnly())
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return shown();
        QString text = QAccessibleWidget::text(t);
        // The hint stands for a description the field was not given.
        if (t == QAccessible::Description && text.isEmpty()) text = edit()->placeholderText();
        return text;
    }
    void setText(QAccessible::Text t, const QString& text) override {
        if (t != QAccessible::Value) return QAccessibleWidget::setText(t, text);
        if (!edit()->isReadOnly()) edit()->setText(text);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = edit()->isReadOnly();
        s.editable = !s.readOnly;
        s.passwordEdit = edit()->echoMode() != QLineEdit::Normal;
        s.selectableText = true;
        s.hasPopup =
            edit()->contextMenuPolicy() != Qt::NoContextMenu && edit()->contextMenuPolicy() != Qt::PreventContextMenu;
        return s;
    }

    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !edit()->hasSelectedText()) return;
        *start = edit()->selectionStart();
        *end = *start + int(edit()->selectedText().size());
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0) edit()->deselect();
    }
    void setSelection(int index, int start, int end) override {
        if (index == 0) edit()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int start, int end) const override {
        const QString t = shown();
        start = std::clamp(start, 0, int(t.size()));
        end = end < 0 ? int(t.size()) : std::clamp(end, start, int(t.size()));
        return t.mid(start, end - start);
    }
    int characterCount() const override { return int(shown().size()); }
    QRect characterRect(int offset) const override {
        const QString t = shown();
        if (offset < 0 || offset >= t.size()) return {};
        const QFontMetrics fm = edit()->fontMetrics();
        const QRect box = edit()->contentsRect();
        const int x = box.left() + 2 + fm.horizontalAdvance(t.left(offset));
        const int y = box.top() + (box.height() - fm.height()) / 2;
        return {edit()->mapToGlobal(QPoint(x, y)), QSize(fm.horizontalAdvance(t.at(offset)), fm.height())};
    }
    int offsetAtPoint(const QPoint& point) const override {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int start, int) override { edit()->setCursorPosition(start); }
    QString attributes(int offset, int* start, int* end) const override {
        *start = offset;
        *end = offset;
        return {};
    }

    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString& text) override {
        if (edit()->isReadOnly()) return;
        QString t = edit()->text();
        start = std::clamp(start, 0, int(t.size()));
        end = std::clamp(end, start, int(t.size()));
        t.replace(start, end - start, text);
        edit()->setText(t);
        edit()->setCursorPosition(start + int(text.size()));
    }

private:
    // The text as it is read: a password's as a star per character, nothing of a hidden one.
    QString shown() const {
        switch (edit()->echoMode()) {
        case QLineEdit::Normal: return edit()->text();
        case QLineEdit::NoEcho: return {};
        default: return QString(edit()->text().size(), u'*');
        }
    }
};

// A label that is a link (it says so with its "link" property, the link's target): a link to a
// screen reader, named by its text, that its action follows.
class LinkLabelAccessible : public QAccessibleWidget {
public:
    explicit LinkLabelAccessible(QLabel* l) : QAccessibleWidget(l, QAccessible::Link) {}
    QLabel* label() const { return static_cast<QLabel*>(object()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = QAccessibleWidget::text(QAccessible::Name);
            if (!name.isEmpty()) return name;
            QTextDocument plain;
            plain.setHtml(label()->text());
            return plain.toPlainText();
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.linked = true;
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{QAccessibleActionInterface::pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == QAccessibleActionInterface::pressAction())
            emit label()->linkActivated(label()->property("link").toString());
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* programAccessibles(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("corvanta::Voice")) return new VoiceAccessible(widget);
    if (className == QLatin1String("QComboBox")) return new ChoiceAccessible(static_cast<QComboBox*>(widget));
    if (className == QLatin1String("QLineEdit")) return new LineEditAccessible(static_cast<QLineEdit*>(widget));
    if (className == QLatin1String("QLabel") && widget->property("link").isValid())
        return new LinkLabelAccessible(static_cast<QLabel*>(widget));
    // A stack of pages is only layout: a screen reader that names it says "layered pane" on the
    // way into every page.
    if (className == QLatin1String("QStackedWidget")) return new QAccessibleWidget(widget, QAccessible::Client);
    if (className == QLatin1String("QPushButton") && widget->property("oneOf").toBool())
        return new OneOfAccessible(static_cast<QAbstractButton*>(widget));
    return nullptr;
}

Announcer* announcerOf(QWidget* window) {
    installProgramAccessibles();
    if (auto* found = window->findChild<Announcer*>(QString(), Qt::FindDirectChildrenOnly)) return found;
    return new Announcer(window);
}

bool canTakeFocus(const QWidget* w) {
    return w && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
}

bool named(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a && !a->text(QAccessible::Name).trimmed().isEmpty();
}

// Kept on the screen: what it asked for as its first focus. Once the screen is shown (and the
// window has taken it in), puts the keyboard there (see setFirstFocus).
class FirstFocus : public QObject {
public:
    FirstFocus(QWidget* screen, std::function<QWidget*()> target)
        : QObject(screen), screen_(screen), target_(std::move(target)) {
        setObjectName(QStringLiteral("firstFocus"));
        screen->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == screen_ && event->type() == QEvent::Show && !shown_) {
            shown_ = true;
            QTimer::singleShot(0, this, [this] { focus(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void focus() {
        if (!screen_->isVisible()) return;
        QWidget* target = target_ ? target_() : nullptr;
        if (!canTakeFocus(target)) {
            target = nullptr;
            for (QWidget* w = screen_->nextInFocusChain(); w && w != screen_; w = w->nextInFocusChain())
                if (screen_->isAncestorOf(w) && canTakeFocus(w) && named(w)) {
                    target = w;
                    break;
                }
        }
        if (target) target->setFocus(Qt::OtherFocusReason);
    }

    QWidget* screen_;
    std::function<QWidget*()> target_;
    bool shown_ = false;
};

}  // namespace

namespace {
// A control made before its kind was known may already have the toolkit's interface: it is
// dropped, so that the next question gets the program's.
void forgetAccessible(QObject* object, QAccessible::Role wanted) {
    if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(object); a && a->role() != wanted)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(a));
}
}  // namespace

void markAsOneOf(QAbstractButton* button) {
    installProgramAccessibles();
    button->setProperty("oneOf", true);
    forgetAccessible(button, QAccessible::RadioButton);
}

void markAsLink(QLabel* label, const QString& target) {
    installProgramAccessibles();
    label->setProperty("link", target);
    forgetAccessible(label, QAccessible::Link);
}

namespace {

// What the program tells a screen reader of its changes, without what nobody could hear. Each change
// sent costs a screen reader time: it asks about the object, often seconds later when it has fallen
// behind, and an object gone by then costs it most (Orca some 200 ms each). Left out, on the Linux
// bridge:
// - the changes of a control that has never been on the screen (a screen being made and filled, a
//   page not shown yet): it is heard as it stands once it appears;
// - the hiding of each control inside one being hidden (a screen going away): the outermost one's
//   hiding says it;
// - the showing of each control inside one being shown: the showings are sent together once the
//   program is idle again, only the outermost of each shown part.
constexpr const char* kBeenShown = "corvantaBeenShown";
std::vector<QPointer<QObject>> pendingShows;

void sendOnward(QAccessibleEvent* event) {
    // To the bridge (or to whatever handler came before, such as a test's counter).
    const QAccessible::UpdateHandler ours = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(ours);
}

void sendShows() {
    const std::vector<QPointer<QObject>> shows = std::exchange(pendingShows, {});
    QSet<QObject*> shown, said;
    for (const QPointer<QObject>& o : shows)
        if (o) shown.insert(o);
    for (const QPointer<QObject>& o : shows) {
        auto* w = qobject_cast<QWidget*>(o.data());
        if (!w || !w->isVisible() || said.contains(w)) continue;  // gone, hidden again, or said already
        bool inside = false;
        for (QWidget* p = w->isWindow() ? nullptr : w->parentWidget(); p && !inside;
             p = p->isWindow() ? nullptr : p->parentWidget())
            inside = shown.contains(p);
        if (inside) continue;
        said.insert(w);
        QAccessibleEvent event(w, QAccessible::ObjectShow);
        sendOnward(&event);
    }
}

bool isChange(QAccessible::Event type) {
    switch (type) {
    case QAccessible::NameChanged:
    case QAccessible::DescriptionChanged:
    case QAccessible::StateChanged:
    case QAccessible::ValueChanged:
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
    case QAccessible::SelectionAdd:
    case QAccessible::SelectionRemove:
    case QAccessible::Selection:
    case QAccessible::SelectionWithin: return true;
    default: return false;
    }
}

void thinnedUpdate(QAccessibleEvent* event) {
    // The bridge does nothing with a model's change, which the table has taken in already (before
    // any handler is asked): sent again, the table would take it in twice.
    if (event->type() == QAccessible::TableModelChanged) return;
    auto* widget = qobject_cast<QWidget*>(event->object());
    if (!widget || event->child() >= 0) return sendOnward(event);
    switch (event->type()) {
    case QAccessible::ObjectShow:
        widget->setProperty(kBeenShown, true);
        if (pendingShows.empty()) QTimer::singleShot(0, qApp, &sendShows);
        pendingShows.emplace_back(widget);
        return;
    case QAccessible::ObjectHide:
        if (!widget->isWindow() && widget->parentWidget() && !widget->parentWidget()->isVisible()) return;
        break;
    default:
        if (isChange(event->type()) && !widget->isVisible() && !widget->property(kBeenShown).toBool()) return;
        break;
    }
    sendOnward(event);
}

}  // namespace

void installProgramAccessibles() {
    static const bool installed = [] {
        QAccessible::installFactory(programAccessibles);
#if defined(Q_OS_LINUX)
        QAccessible::installUpdateHandler(&thinnedUpdate);
#endif
        return true;
    }();
    (void)installed;
}

void labelField(QLabel* label, QWidget* field, const QString& name) {
    label->setBuddy(field);
    field->setAccessibleName(name.isEmpty() ? label->text() : name);
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    widget->setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text));
    widget->setAccessibleDescription(text);
}

void announce(QWidget* source, const QString& text) {
    // What is not on the screen is not said either.
    if (!source || !source->isVisible() || text.trimmed().isEmpty()) return;
    announcerOf(source->window())->queue(text.trimmed());
}

QStringList announced(QWidget* window) {
    auto* a = window->findChild<Announcer*>(QString(), Qt::FindDirectChildrenOnly);
    return a ? a->said() : QStringList();
}

QStringList waitingAnnouncements(QWidget* window) {
    auto* a = window->findChild<Announcer*>(QString(), Qt::FindDirectChildrenOnly);
    return a ? a->waiting() : QStringList();
}

QWidget* placeInTabOrder(QWidget* after, const QList<QWidget*>& widgets) {
    for (QWidget* w : widgets) {
        if (after) QWidget::setTabOrder(after, w);
        after = w;
    }
    return after;
}

QList<QWidget*> tabStopsIn(QWidget* group) {
    QList<QWidget*> stops;
    QWidget* window = group->window();
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
        if (group->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) stops << w;
    return stops;
}

void setFirstFocus(QWidget* screen, std::function<QWidget*()> target) {
    delete screen->findChild<FirstFocus*>(QStringLiteral("firstFocus"), Qt::FindDirectChildrenOnly);
    new FirstFocus(screen, std::move(target));
}

bool hasFirstFocus(const QWidget* screen) {
    return screen->findChild<FirstFocus*>(QStringLiteral("firstFocus"), Qt::FindDirectChildrenOnly) != nullptr;
}

}  // namespace corvanta

#include "accessibility.moc"
