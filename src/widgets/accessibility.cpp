#include "widgets/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace corvanta {

namespace {

// The window's one voice for messages that appear without a dialog. It takes no room and no
// input; a screen reader knows it as a notification and speaks it when it is shown, which is the
// one event every platform's bridge passes on for such messages.
class Announcer : public QWidget {
    Q_OBJECT
public:
    explicit Announcer(QWidget* window) : QWidget(window) {
        setObjectName(QStringLiteral("announcer"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(0, 0, 1, 1);
        show();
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

class AnnouncerAccessible : public QAccessibleWidget {
public:
    explicit AnnouncerAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Notification) {}
};

QAccessibleInterface* programAccessibles(const QString& className, QObject* object) {
    if (className == QLatin1String("corvanta::Announcer") && object && object->isWidgetType())
        return new AnnouncerAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

Announcer* announcerOf(QWidget* window) {
    static const bool installed = [] {
        QAccessible::installFactory(programAccessibles);
        return true;
    }();
    (void)installed;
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

// Kept on the screen: what it asked for as its first focus.
class FirstFocus : public QObject {
public:
    FirstFocus(QWidget* screen, std::function<QWidget*()> target) : QObject(screen), target_(std::move(target)) {
        setObjectName(QStringLiteral("firstFocus"));
        screen->installEventFilter(this);
    }
    QWidget* target() const { return target_ ? target_() : nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !shown_) {
            shown_ = true;
            // Once the screen's layout has run and the window has taken it in.
            QTimer::singleShot(0, this, [screen = QPointer<QWidget>(static_cast<QWidget*>(watched))] {
                if (screen && screen->isVisible()) focusFirstControl(screen);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<QWidget*()> target_;
    bool shown_ = false;
};

}  // namespace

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
    announcerOf(source->window())->say(text);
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

void focusFirstControl(QWidget* screen) {
    if (!screen) return;
    QWidget* now = QApplication::focusWidget();
    if (now && screen->isAncestorOf(now) && canTakeFocus(now) && now != screen) return;
    QWidget* target = nullptr;
    if (auto* first = screen->findChild<FirstFocus*>(QStringLiteral("firstFocus"), Qt::FindDirectChildrenOnly))
        target = first->target();
    if (!canTakeFocus(target)) {
        target = nullptr;
        for (QWidget* w = screen->nextInFocusChain(); w && w != screen; w = w->nextInFocusChain())
            if (screen->isAncestorOf(w) && canTakeFocus(w) && named(w)) {
                target = w;
                break;
            }
    }
    if (target) target->setFocus(Qt::OtherFocusReason);
}

}  // namespace corvanta

#include "accessibility.moc"
