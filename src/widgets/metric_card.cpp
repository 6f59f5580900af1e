#include "widgets/metric_card.h"

#include "theme/app_theme.h"

#include <QPainter>

namespace corvanta {

using TS = AppTheme::TextStyle;

namespace {
constexpr int kStripe = 4;
constexpr int kPadX = 16;
constexpr int kPadY = 14;
constexpr int kLabelGap = 6;
constexpr int kCaptionGap = 8;
constexpr int kValueSize = 32;
constexpr int kValueWeight = 800;

QFont valueFont() { return AppTheme::font(kValueSize, kValueWeight); }
}  // namespace

MetricCard::MetricCard(const QString& label, const QString& value, const QString& caption, const QColor& accent,
                       QWidget* parent)
    : QWidget(parent), label_(label), value_(value), caption_(caption),
      accent_(accent.isValid() ? accent : AppTheme::primary) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    refreshAccessibleName();
}

void MetricCard::setValue(const QString& value) {
    if (value == value_) return;
    value_ = value;
    refreshAccessibleName();
    update();
}

void MetricCard::setCaption(const QString& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    refreshAccessibleName();
    update();
}

void MetricCard::refreshAccessibleName() {
    // All of it is painted: a screen reader hears the card as one line, value included.
    setAccessibleName(caption_.isEmpty() ? label_ + QStringLiteral(": ") + value_
                                         : label_ + QStringLiteral(": ") + value_ + QStringLiteral(", ") + caption_);
}

void MetricCard::setAccent(const QColor& accent) {
    accent_ = accent.isValid() ? accent : AppTheme::primary;
    update();
}

QSize MetricCard::sizeHint() const {
    const int height = kPadY + AppTheme::lineHeight(TS::labelSmall) + kLabelGap + QFontMetrics(valueFont()).height() + kPadY;
    return {280, height};
}

QSize MetricCard::minimumSizeHint() const { return {120, sizeHint().height()}; }

void MetricCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    AppTheme::paintPanel(p, QRectF(rect()), AppTheme::card);
    // The stripe follows the card's rounded left edge.
    p.save();
    p.setClipRect(QRect(0, 0, kStripe, height()));
    AppTheme::paintPanel(p, QRectF(rect()), accent_);
    p.restore();

    const int left = kStripe + kPadX;
    const int width = this->width() - left - kPadX;
    const QFont labelFont = AppTheme::font(TS::labelSmall);
    const QFontMetrics labelMetrics(labelFont);
    const int labelHeight = AppTheme::lineHeight(TS::labelSmall);
    p.setFont(labelFont);
    p.setPen(AppTheme::secondary);
    p.drawText(QRect(left, kPadY, width, labelHeight), Qt::AlignLeft | Qt::AlignVCenter,
               labelMetrics.elidedText(label_.toUpper(), Qt::ElideRight, width));

    // Value and caption share the value's baseline.
    const QFont vFont = valueFont();
    const QFontMetrics valueMetrics(vFont);
    const int valueTop = kPadY + labelHeight + kLabelGap;
    const int baseline = valueTop + valueMetrics.ascent();
    const QString value = valueMetrics.elidedText(value_, Qt::ElideRight, width);
    p.setFont(vFont);
    p.setPen(AppTheme::tertiary);
    p.drawText(QPoint(left, baseline), value);
    const int captionLeft = left + valueMetrics.horizontalAdvance(value) + kCaptionGap;
    const int captionWidth = left + width - captionLeft;
    if (captionWidth > 0) {
        p.setFont(labelFont);
        p.setPen(AppTheme::outline);
        p.drawText(QPoint(captionLeft, baseline), labelMetrics.elidedText(caption_.toUpper(), Qt::ElideRight, captionWidth));
    }
}

}  // namespace corvanta
