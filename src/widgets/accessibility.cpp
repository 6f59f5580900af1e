#include "widgets/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QTimer>

namespace corvanta {

namespace {

// The window's one voice for messages that appear without a dialog. It takes no room and no
// input; a screen reader knows it as a notification. The Linux bridge passes on its being shown,
// which is when screen readers speak a notification; the others get the change of name and an
// alert.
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

}  // namespace corvanta

#include "accessibility.moc"
