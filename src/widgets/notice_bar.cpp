#include "widgets/notice_bar.h"

#include "theme/app_theme.h"
#include "widgets/accessibility.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QShortcut>
#include <QTimer>

namespace corvanta {

NoticeBar::NoticeBar(Notices& notices, QWidget* window) : QWidget(window), label_(new QLabel(this)), hide_(new QTimer(this)) {
    setObjectName(QStringLiteral("noticeBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    label_->setObjectName(QStringLiteral("noticeText"));
    // Notices carry names and the service's words: never markup.
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    // Notices quote service messages and names: shown as written, never as markup.
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(AppTheme::font(AppTheme::TextStyle::bodyMedium));
    AppTheme::setTextColor(label_, AppTheme::onInverseSurface);
    row->addWidget(label_, 1);
    action_ = new QPushButton(this);
    action_->setObjectName(QStringLiteral("noticeAction"));
    action_->setProperty("variant", "text");
    action_->setCursor(Qt::PointingHandCursor);
    action_->setFont(AppTheme::font(AppTheme::TextStyle::labelLarge));
    action_->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(AppTheme::css(AppTheme::inversePrimary)));
    row->addWidget(action_, 0, Qt::AlignVCenter);
    connect(action_, &QPushButton::clicked, &notices, &Notices::runAction);
    hide_->setSingleShot(true);
    // A notice stays while the user is at its button, and its going gives the keyboard back.
    connect(hide_, &QTimer::timeout, this, [this] {
        if (action_->hasFocus() || underMouse()) {
            hide_->start(kLingerWhileUsed);
            return;
        }
        dismiss();
    });
    // F6 goes to the notice's button from anywhere in the window (Tab would take many stops), and
    // back where it was.
    auto* toAction = new QShortcut(QKeySequence(Qt::Key_F6), window);
    toAction->setContext(Qt::WindowShortcut);
    connect(toAction, &QShortcut::activated, this, [this] {
        if (!isVisible() || !action_->isVisible()) return;
        if (action_->hasFocus()) {
            if (returnFocus_) returnFocus_->setFocus(Qt::ShortcutFocusReason);
            return;
        }
        returnFocus_ = QApplication::focusWidget();
        action_->setFocus(Qt::ShortcutFocusReason);
    });
    connect(&notices, &Notices::shown, this, [this, &notices](const QString& text, std::chrono::milliseconds duration) {
        label_->setText(text);
        const QString action = notices.action().label;
        action_->setText(action);
        action_->setAccessibleName(action);
        action_->setVisible(!action.isEmpty());
        place();
        show();
        raise();
        announce(label_, action.isEmpty() ? text : text + QLatin1Char(' ') + tr("%1: press F6.").arg(action));
        // With a button, long enough to reach it.
        hide_->start(action.isEmpty() ? duration : std::max<std::chrono::milliseconds>(duration, kWithAction));
    });
    connect(&notices, &Notices::cleared, this, [this] {
        hide_->stop();
        dismiss();
    });
    window->installEventFilter(this);
    hide();
}

QString NoticeBar::text() const { return isVisible() ? label_->text() : QString(); }

void NoticeBar::dismiss() {
    const bool hadFocus = action_->hasFocus();
    hide();
    if (hadFocus) {
        if (returnFocus_ && returnFocus_->isVisible())
            returnFocus_->setFocus(Qt::OtherFocusReason);
        else
            parentWidget()->setFocus(Qt::OtherFocusReason);
    }
    returnFocus_ = nullptr;
}

void NoticeBar::place() {
    QWidget* window = parentWidget();
    const int width = std::min(560, window->width() - 32);
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((window->width() - width) / 2, window->height() - height - 24, width, height);
}

bool NoticeBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded && isVisible()) raise();
    return QWidget::eventFilter(watched, event);
}

void NoticeBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    AppTheme::paintPanel(p, QRectF(rect()), AppTheme::inverseSurface);
}

}  // namespace corvanta
