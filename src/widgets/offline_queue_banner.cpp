#include "widgets/offline_queue_banner.h"

#include "platform/detached.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace corvanta {

namespace {
QString say(const char* text) { return QCoreApplication::translate("OfflineQueueBanner", text); }
const QColor kPausedRed = QColor(QRgb(0xBA1A1A));
const QColor kUploadingTeal = QColor(QRgb(0x1B6665));
const QColor kPendingSlate = QColor(QRgb(0x2B3D55));
const QColor kGround = QColor(QRgb(0xEEF1F4));
}  // namespace

QString OfflineQueueBanner::textFor(const QueueState& s) {
    if (!s.processing && s.pending == 0 && !s.paused) return {};
    const int n = s.pending;
    const QString plural = n == 1 ? QString() : QStringLiteral("s");
    QString text;
    if (s.paused) {
        text = QString::number(n) + QStringLiteral(" recording") + plural + QStringLiteral(" paused");
    } else if (s.processing) {
        text = QStringLiteral("Uploading ") + QString::number(n) + QStringLiteral(" recording") + plural + u'…';
    } else {
        text = QString::number(n) + QStringLiteral(" recording") + plural + QStringLiteral(" pending");
        if (s.nextAttempt)
            text += say(" — next try at %1").arg(QLocale().toString(s.nextAttempt->toQDateTime().time(), QStringLiteral("HH:mm:ss")));
    }
    if (s.cannotStore) text += say(" — results cannot be saved: the disk may be full");
    return text;
}

OfflineQueueBanner::OfflineQueueBanner(OfflineQueue& queue, QWidget* parent) : QWidget(parent), queue_(queue) {
    setObjectName(QStringLiteral("offlineQueueBanner"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 8, 12, 8);
    row->setSpacing(12);
    icon_ = new QLabel(this);
    row->addWidget(icon_);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("queueText"));
    text_->setFont(AppTheme::font(AppTheme::TextStyle::bodyMedium, 600));
    row->addWidget(text_, 1);
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("queueButton"));
    button_->setProperty("variant", QStringLiteral("text"));
    row->addWidget(button_);
    connect(button_, &QPushButton::clicked, this,
            [this] { detach(queue_.setPaused(!queue_.state().paused), QStringLiteral("Pausing or resuming the queue")); });
    connect(&queue_, &OfflineQueue::stateChanged, this, &OfflineQueueBanner::apply);
    apply(queue_.state());
}

QString OfflineQueueBanner::text() const { return isVisibleTo(parentWidget()) ? text_->text() : QString(); }
QString OfflineQueueBanner::buttonText() const { return button_->text(); }

void OfflineQueueBanner::apply(const QueueState& s) {
    const QString text = textFor(s);
    const bool wasShown = isVisible();
    if (text.isEmpty()) {
        // The queue is done. Its button goes: the keyboard must not go with it.
        if (button_->hasFocus()) {
            for (QWidget* w = button_->nextInFocusChain(); w && w != button_; w = w->nextInFocusChain())
                if (!isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                    w->setFocus(Qt::OtherFocusReason);
                    break;
                }
        }
        if (wasShown) announce(text_, say("No recordings wait for upload"));
        setVisible(false);
        text_->clear();
        return;
    }
    setVisible(true);
    accent_ = s.paused ? kPausedRed : s.processing ? kUploadingTeal : kPendingSlate;
    icon_->setPixmap(AppIcons::pixmap(s.paused ? Icon::pauseCircle : Icon::cloudUpload, 20, accent_, devicePixelRatioF()));
    icon_->setAccessibleName(s.paused ? say("Paused") : say("Upload"));
    // A change of what the queue does is said; the next try's time ticking on is not.
    const bool news = !wasShown || text_->text().section(QChar(0x2014), 0, 0) != text.section(QChar(0x2014), 0, 0);
    text_->setText(text);
    if (news) announce(text_, text);
    AppTheme::setTextColor(text_, AppTheme::onSurface);
    button_->setText(s.paused ? say("Resume") : say("Pause"));
    button_->setAccessibleName(s.paused ? say("Resume the offline queue") : say("Pause the offline queue"));
    button_->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(AppTheme::css(accent_)));
    update();
}

void OfflineQueueBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kGround);
    p.fillRect(QRect(0, 0, 4, height()), accent_);
}

void OfflineQueueBanner::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit opened();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace corvanta
