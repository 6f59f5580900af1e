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
constexpr int kCaptionLines = 2;

QFont valueFont() { return AppTheme::font(kValueSize, kValueWeight); }
}  // namespace

MetricCard::MetricCard(const QString& label, const QString& value, const QString& caption, const QColor& accent,
                       QWidget* parent)
    : QWidget(parent), label_(label), value_(value), caption_(caption),
      accent_(accent.isValid() ? accent : AppTheme::primary) {
    // Not Fixed: a fixed height is the size hint's, which has no room for a caption under the value.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    refreshAccessibleName();
    setToolTip(caption);
}

void MetricCard::setValue(const QString& value) {
    if (value == value_) return;
    value_ = value;
    refreshAccessibleName();
    updateGeometry();  // a longer value can push the caption under it
    update();
}

void MetricCard::setCaption(const QString& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    refreshAccessibleName();
    setToolTip(caption);
    updateGeometry();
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

MetricCard::CaptionPlace MetricCard::placeCaption(int cardWidth) const {
    const int width = cardWidth - kStripe - 2 * kPadX;
    const QFontMetrics labelMetrics(AppTheme::font(TS::labelSmall));
    const QFontMetrics valueMetrics(valueFont());
    const QString caption = caption_.toUpper();
    CaptionPlace place;
    if (caption.isEmpty() ||
        valueMetrics.horizontalAdvance(value_) + kCaptionGap + labelMetrics.horizontalAdvance(caption) <= width)
        return place;
    // Under the value, broken between words.
    place.beside = false;
    QString line;
    for (const QString& word : caption.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (line.isEmpty() || labelMetrics.horizontalAdvance(longer) <= width) {
            line = longer;
            continue;
        }
        place.lines << line;
        line = word;
    }
    if (!line.isEmpty()) place.lines << line;
    if (place.lines.size() > kCaptionLines) {
        const QStringList rest = place.lines.mid(kCaptionLines - 1);
        place.lines = place.lines.mid(0, kCaptionLines - 1);
        place.lines << rest.join(QLatin1Char(' '));
    }
    for (QString& l : place.lines) l = labelMetrics.elidedText(l, Qt::ElideRight, width);
    return place;
}

int MetricCard::heightForWidth(int width) const {
    const CaptionPlace place = placeCaption(width);
    return sizeHint().height() + (place.beside ? 0 : int(place.lines.size()) * AppTheme::lineHeight(TS::labelSmall) + 2);
}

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
    p.setFont(labelFont);
    p.setPen(AppTheme::outline);
    const CaptionPlace place = placeCaption(this->width());
    if (place.beside) {
        p.drawText(QPoint(left + valueMetrics.horizontalAdvance(value) + kCaptionGap, baseline), caption_.toUpper());
        return;
    }
    int top = valueTop + valueMetrics.height() + 2;
    for (const QString& line : place.lines) {
        p.drawText(QRect(left, top, width, AppTheme::lineHeight(TS::labelSmall)), Qt::AlignLeft | Qt::AlignVCenter, line);
        top += AppTheme::lineHeight(TS::labelSmall);
    }
}

}  // namespace corvanta
