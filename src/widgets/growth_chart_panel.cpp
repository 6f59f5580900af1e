#include "widgets/growth_chart_panel.h"

#include "theme/app_theme.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace corvanta {

namespace {

QFont chartFont() { return AppTheme::font(AppTheme::TextStyle::bodySmall); }

int columnsFor(int width, size_t charts) {
    const int wanted = width >= GrowthChartPanel::kFourColumnWidth ? 4 : 2;
    return std::max(1, std::min(wanted, int(charts)));
}

}  // namespace

GrowthChartPanel::GrowthChartPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("growthChartPanel"));
    setAccessibleName(tr("Growth charts"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void GrowthChartPanel::setCharts(std::vector<GrowthChart> charts) {
    // The height follows the number of charts and the caption (the reference) only: a new
    // measurement repaints the panel without laying out the form around it again.
    const bool reshaped = charts.size() != charts_.size() ||
                          (!charts.empty() && charts.front().reference != charts_.front().reference);
    charts_ = std::move(charts);
    // Said again only when it changes: each change is an event a screen reader handles.
    if (const QString description = growthChartsDescription(charts_); description != accessibleDescription())
        setAccessibleDescription(description);
    if (reshaped) updateGeometry();
    update();
}

int GrowthChartPanel::columns() const { return columnsFor(width(), charts_.size()); }

int GrowthChartPanel::heightForWidth(int width) const {
    if (charts_.empty())
        return 0;
    const int columns = columnsFor(width, charts_.size());
    const int rows = int((charts_.size() + size_t(columns) - 1) / size_t(columns));
    // Charts a little wider than tall, and room for the caption as it wraps at this width.
    const int cell = std::clamp(width / columns * 3 / 4, 160, 320);
    const QFontMetrics fm(chartFont());
    const QRect caption =
        fm.boundingRect(QRect(0, 0, std::max(1, width), 10000), Qt::TextWordWrap | Qt::AlignLeft,
                        growthChartCaption(charts_.front().reference, !charts_.front().fetuses.empty()));
    return rows * cell + caption.height() + fm.height();
}

QSize GrowthChartPanel::sizeHint() const { return {kFourColumnWidth, heightForWidth(kFourColumnWidth)}; }

void GrowthChartPanel::paintEvent(QPaintEvent*) {
    if (charts_.empty())
        return;
    QPainter painter(this);
    paintGrowthChartPanel(painter, QRectF(rect()), charts_, columns(), chartFont());
}

}  // namespace corvanta
