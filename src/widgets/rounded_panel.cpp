#include "widgets/rounded_panel.h"

#include <QPainter>

namespace corvanta {

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    AppTheme::paintPanel(p, QRectF(rect()), fill_);
    if (barWidth_ > 0) p.fillRect(QRect(0, 0, barWidth_, height()), bar_);
}

}  // namespace corvanta
