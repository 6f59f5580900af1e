#include "widgets/recording_controls.h"

#include "theme/app_theme.h"
#include "widgets/progress_ring.h"
#include "widgets/rounded_panel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace corvanta {

namespace {
const QColor kRecordCyan = AppTheme::primaryContainer;   // #14B8D1
const QColor kRecordDot = AppTheme::onPrimaryContainer;  // #06303A
const QColor kStopRed = AppTheme::error;                 // #BA1A1A
const QColor kWaveActive = AppTheme::tertiary;           // #132338
const QColor kWaveIdle = AppTheme::secondaryContainer;   // #DCE3EC
constexpr qreal kIconSize = 28.8;
}  // namespace

// ---------------------------------------------------------------------------------------------

RecordButton::RecordButton(QWidget* parent) : QAbstractButton(parent), breathing_(new QVariantAnimation(this)) {
    setFixedSize(kArea, kArea);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // 0 → 1 over 1.5 s and back, for as long as a take runs; the halo is only drawn then, so the
    // animation sleeps otherwise instead of repainting an invisible halo.
    breathing_->setStartValue(0.0);
    breathing_->setKeyValueAt(0.5, 1.0);
    breathing_->setEndValue(0.0);
    breathing_->setDuration(3000);
    breathing_->setLoopCount(-1);
    // About thirty repaints a second are enough for a halo this slow; every animation frame (60 a
    // second) would cost the UI thread more than the rest of a running take.
    connect(breathing_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const qreal v = value.toReal();
        if (std::abs(v - pulse_) < 0.03 && v > 0.0 && v < 1.0) return;
        pulse_ = v;
        update();
    });
}

void RecordButton::setStopLook(bool stopLook) {
    if (stopLook == stopLook_) return;
    stopLook_ = stopLook;
    if (stopLook_) {
        breathing_->start();
    } else {
        breathing_->stop();
        pulse_ = 0;
    }
    update();
}

bool RecordButton::hitButton(const QPoint& pos) const {
    const QPointF centre = QRectF(rect()).center();
    const QPointF d = QPointF(pos) - centre;
    return d.x() * d.x() + d.y() * d.y() <= (kDiameter / 2.0) * (kDiameter / 2.0);
}

void RecordButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal v = pulse_;
    if (stopLook_) {
        // The halo shrinks as it darkens.
        const qreal haloDiameter = kDiameter + 24 * (1 - v);
        QColor halo = kStopRed;
        halo.setAlphaF(0.15 * (0.4 + 0.6 * v));
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(centre, haloDiameter / 2, haloDiameter / 2);
    }
    QColor fill = stopLook_ ? kStopRed : kRecordCyan;
    if (!isEnabled()) fill.setAlphaF(0.38);
    else if (isDown()) fill = fill.darker(115);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(centre, kDiameter / 2.0, kDiameter / 2.0);
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(AppTheme::primary, 2));
        p.drawEllipse(centre, kDiameter / 2.0 + 3, kDiameter / 2.0 + 3);
    }
    // The glyph is laid out once per look, not on every frame of the halo.
    QPixmap& glyph = stopLook_ ? stopGlyph_ : recordGlyph_;
    if (glyph.isNull() || glyph.devicePixelRatio() != devicePixelRatioF())
        glyph = AppIcons::pixmap(stopLook_ ? Icon::stop : Icon::recordDot, int(kIconSize + 0.5),
                                 stopLook_ ? QColor(Qt::white) : kRecordDot, devicePixelRatioF());
    const QSizeF glyphSize = QSizeF(glyph.size()) / glyph.devicePixelRatio();
    p.drawPixmap(QPointF(centre.x() - glyphSize.width() / 2, centre.y() - glyphSize.height() / 2), glyph);
}

// ---------------------------------------------------------------------------------------------

RecordControlButton::RecordControlButton(Icon icon, const QString& label, QWidget* parent) : QPushButton(parent) {
    setProperty("variant", QStringLiteral("text"));
    setCursor(Qt::PointingHandCursor);
    setLook(icon, label);
}

void RecordControlButton::setLook(Icon icon, const QString& label) {
    setIcon(AppIcons::icon(icon, 18, AppTheme::secondary));
    setIconSize(QSize(18, 18));
    setText(label.toUpper());
}

// ---------------------------------------------------------------------------------------------

WaveformVisualizer::WaveformVisualizer(QWidget* parent) : QWidget(parent) {
    heights_.fill(0.05);
    setFixedHeight(kHeight);
    setMinimumWidth(kBars * 2);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void WaveformVisualizer::pushLevel(double dbfs) {
    const qreal h = std::clamp((dbfs + 60.0) / 60.0, 0.05, 1.0);
    std::move(heights_.begin() + 1, heights_.end(), heights_.begin());
    heights_.back() = h;
    update();
}

void WaveformVisualizer::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    update();
}

void WaveformVisualizer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(active_ ? kWaveActive : kWaveIdle);
    const qreal slot = qreal(width()) / kBars;
    const qreal barWidth = std::max(0.6 * slot, 2.0);
    const qreal mid = height() / 2.0;
    for (int i = 0; i < kBars; ++i) {
        const qreal h = heights_[size_t(i)] * kHeight;
        p.drawRoundedRect(QRectF(i * slot + (slot - barWidth) / 2, mid - h / 2, barWidth, h), 1, 1);
    }
}

// ---------------------------------------------------------------------------------------------

TranscribingOverlay::TranscribingOverlay(const QString& message, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("transcribingOverlay"));
    setAttribute(Qt::WA_NoMousePropagation);
    // The veil is the widget's own ground, filled by Qt before anything else is drawn.
    QPalette veil = palette();
    veil.setColor(QPalette::Window, QColor(0, 0, 0, int(0.55 * 255)));
    setPalette(veil);
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    auto* card = new RoundedPanel(AppTheme::card, this);
    card->setMaximumWidth(420);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(12);
    auto* ring = new ProgressRing(36, 3, AppTheme::primary, card);
    layout->addWidget(ring, 0, Qt::AlignHCenter);
    message_ = new QLabel(message, card);
    message_->setObjectName(QStringLiteral("overlayMessage"));
    message_->setFont(AppTheme::font(AppTheme::TextStyle::titleMedium));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    layout->addWidget(message_);
    auto* hint = new QLabel(QCoreApplication::translate("TranscribingOverlay", "This usually takes 5–15 seconds."), card);
    hint->setFont(AppTheme::font(AppTheme::TextStyle::bodySmall));
    AppTheme::setTextColor(hint, AppTheme::outline);
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint);
    outer->addWidget(card);
    parent->installEventFilter(this);
    setGeometry(parent->rect());
    raise();
}

void TranscribingOverlay::setMessage(const QString& message) { message_->setText(message); }
QString TranscribingOverlay::message() const { return message_->text(); }

bool TranscribingOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void TranscribingOverlay::paintEvent(QPaintEvent*) {
    // A style sheet may leave the ground to the style; draw the veil explicitly as well.
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
}

}  // namespace corvanta
