#include "services/growth_chart.h"

#include "services/extraction_mapper.h"
#include "services/growth_history.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <tuple>

using namespace Qt::StringLiterals;

namespace corvanta {

namespace {

using biometry::CurvePoint;
using biometry::Measure;

constexpr double kFirstWeek = 14, kLastWeek = 40;

// Curves in a muted blue that prints as mid grey; the patient in black, on top.
const QColor kCurveColor(0x4a, 0x6f, 0xa5);
const QColor kGridColor(0xdd, 0xdd, 0xdd);
const QColor kAxisColor(0x55, 0x55, 0x55);
const QColor kPatientColor(Qt::black);

// Round tick steps (1, 2 or 5 times a power of ten) giving about `wanted` intervals over the span.
double niceStep(double span, int wanted) {
    const double raw = span / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power)
            return m * power;
    return 10 * power;
}

// The curves never change: worked out once for every reference and measure (a thread-safe static,
// as the PDF may be composed off the UI thread), so that a repaint only draws them.
const std::vector<biometry::CentileCurve>& cachedCurves(biometry::GrowthReference reference, Measure measure) {
    using Key = std::pair<biometry::GrowthReference, Measure>;
    static const std::map<Key, std::vector<biometry::CentileCurve>> all = [] {
        std::map<Key, std::vector<biometry::CentileCurve>> out;
        for (const auto r : {biometry::GrowthReference::intergrowth21st, biometry::GrowthReference::hadlock})
            for (const auto m : {Measure::bpd, Measure::hc, Measure::ac, Measure::fl, Measure::efw})
                out[{r, m}] = biometry::centileCurves(r, m, 0.25);
        return out;
    }();
    return all.at({reference, measure});
}

Qt::PenStyle penStyleFor(double centile) {
    if (centile == 50)
        return Qt::SolidLine;
    return (centile == 10 || centile == 90) ? Qt::DashLine : Qt::DotLine;
}

QString leftOutText(int count) {
    return count == 1 ? u"1 implausible value not shown"_s : u"%1 implausible values not shown"_s.arg(count);
}

}  // namespace

QString growthChartTitle(Measure measure) {
    switch (measure) {
    case Measure::bpd: return u"BPD (mm)"_s;
    case Measure::hc: return u"HC (mm)"_s;
    case Measure::ac: return u"AC (mm)"_s;
    case Measure::fl: return u"FL (mm)"_s;
    case Measure::efw: return u"EFW (g)"_s;
    }
    return {};
}

void paintGrowthChart(QPainter& painter, const QRectF& area, const GrowthChart& chart, const QFont& font) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    const QFontMetricsF fm(font, painter.device());
    const qreal h = fm.height();
    const qreal thin = std::max<qreal>(0.5, h * 0.07), thick = std::max<qreal>(1.0, h * 0.14);

    const auto& curves = cachedCurves(chart.reference, chart.measure);
    const auto placeable = [](const CurvePoint& p) {
        return p.gaWeeks >= kFirstWeek && p.gaWeeks <= kLastWeek && std::isfinite(p.value);
    };
    const auto byAge = [](const CurvePoint& a, const CurvePoint& b) { return a.gaWeeks < b.gaWeeks; };
    std::vector<CurvePoint> shown;  // the earlier measurements the chart can place, oldest first
    std::copy_if(chart.earlier.begin(), chart.earlier.end(), std::back_inserter(shown), placeable);
    std::sort(shown.begin(), shown.end(), byAge);
    const bool todayShown = chart.today && placeable(*chart.today);

    // The value axis spans the curves and the patient's measurements.
    double lo = INFINITY, hi = -INFINITY;
    const auto cover = [&](double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    for (const auto& curve : curves)
        for (const CurvePoint& p : curve.points)
            cover(p.value);
    for (const CurvePoint& p : shown)
        cover(p.value);
    if (todayShown)
        cover(chart.today->value);
    for (const GrowthChart::Fetus& fetus : chart.fetuses) {
        for (const CurvePoint& p : fetus.earlier)
            if (placeable(p)) cover(p.value);
        if (fetus.today && placeable(*fetus.today)) cover(fetus.today->value);
    }
    if (!(lo < hi)) {
        lo = std::isfinite(lo) ? lo - 1 : 0;
        hi = std::isfinite(hi) ? hi + 1 : 1;
    }
    const double step = niceStep(hi - lo, 5);
    lo = std::max(0.0, std::floor(lo / step) * step);
    hi = std::ceil(hi / step) * step;

    // Frame: the title above, value labels on the left, week labels below, centile names on the right.
    const QString title = growthChartTitle(chart.measure);
    QFont bold = font;
    bold.setBold(true);
    const qreal valueLabelWidth = fm.horizontalAdvance(QString::number(hi, 'f', 0)) + h * 0.4;
    const qreal centileLabelWidth = curves.empty() ? h * 0.5 : fm.horizontalAdvance(u"97"_s) + h * 0.5;
    const QRectF plot(area.left() + valueLabelWidth, area.top() + h * 1.4,
                      area.width() - valueLabelWidth - centileLabelWidth, area.height() - h * 1.4 - h * 2.4);
    if (plot.width() <= 0 || plot.height() <= 0) {
        painter.restore();
        return;
    }
    const auto x = [&](double weeks) {
        return plot.left() + (weeks - kFirstWeek) / (kLastWeek - kFirstWeek) * plot.width();
    };
    const auto y = [&](double value) { return plot.bottom() - (value - lo) / (hi - lo) * plot.height(); };

    const QRectF titleRow(area.left(), area.top(), area.width(), h * 1.2);
    painter.setFont(bold);
    painter.setPen(kPatientColor);
    QRectF titleBounds;
    painter.drawText(titleRow, Qt::AlignLeft | Qt::AlignVCenter, title, &titleBounds);
    painter.setFont(font);
    QStringList besideTitle;
    if (curves.empty()) besideTitle << u"no centile curves in this reference"_s;
    if (chart.leftOut > 0) besideTitle << leftOutText(chart.leftOut);
    if (!besideTitle.isEmpty()) {
        // Said beside the title, where no measurement can cover it.
        const QRectF rest = titleRow.adjusted(titleBounds.width() + h * 0.5, 0, 0, 0);
        painter.setPen(kAxisColor);
        painter.drawText(rest, Qt::AlignLeft | Qt::AlignVCenter,
                         fm.elidedText(besideTitle.join(u"; "_s), Qt::ElideRight, rest.width()));
    }

    // Grid and axis labels.
    painter.setPen(QPen(kGridColor, thin));
    for (double v = lo; v <= hi + step / 2; v += step)
        painter.drawLine(QPointF(plot.left(), y(v)), QPointF(plot.right(), y(v)));
    for (double w = kFirstWeek; w <= kLastWeek; w += 2)
        painter.drawLine(QPointF(x(w), plot.top()), QPointF(x(w), plot.bottom()));
    painter.setPen(kAxisColor);
    for (double v = lo; v <= hi + step / 2; v += step)
        painter.drawText(QRectF(area.left(), y(v) - h / 2, valueLabelWidth - h * 0.25, h),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'f', step < 1 ? 1 : 0));
    for (double w = 16; w <= kLastWeek; w += 4)
        painter.drawText(QRectF(x(w) - h * 2, plot.bottom() + h * 0.15, h * 4, h), Qt::AlignCenter,
                         QString::number(int(w)));
    painter.drawText(QRectF(plot.left(), plot.bottom() + h * 1.15, plot.width(), h), Qt::AlignCenter,
                     u"Gestational age (weeks)"_s);
    painter.setPen(QPen(kAxisColor, thin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot);

    // The reference's curves, each named at its right end; names that would overlap are moved apart.
    struct EndLabel {
        qreal y;
        QString text;
    };
    std::vector<EndLabel> labels;
    for (const auto& curve : curves) {
        QPainterPath path;
        for (size_t i = 0; i < curve.points.size(); ++i) {
            const QPointF p(x(curve.points[i].gaWeeks), y(curve.points[i].value));
            i == 0 ? path.moveTo(p) : path.lineTo(p);
        }
        QPen pen(kCurveColor, curve.centile == 50 ? thick : thin * 1.4, penStyleFor(curve.centile));
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawPath(path);
        labels.push_back({y(curve.points.back().value), QString::number(int(curve.centile))});
    }
    std::sort(labels.begin(), labels.end(), [](const EndLabel& a, const EndLabel& b) { return a.y < b.y; });
    const qreal gap = h;
    for (size_t i = 1; i < labels.size(); ++i)
        labels[i].y = std::max(labels[i].y, labels[i - 1].y + gap);
    for (size_t i = labels.size(); i-- > 1;)
        if (labels[i].y > plot.bottom())
            labels[i].y = plot.bottom(), labels[i - 1].y = std::min(labels[i - 1].y, labels[i].y - gap);
    painter.setPen(kCurveColor.darker(130));
    for (const EndLabel& label : labels)
        painter.drawText(QRectF(plot.right() + h * 0.2, label.y - h / 2, centileLabelWidth, h),
                         Qt::AlignLeft | Qt::AlignVCenter, label.text);

    // The patient: earlier scans as open circles joined in order of age, today as a filled diamond.
    // Several fetuses: each its own marker and line pattern, named in the legend beside the title.
    struct Series {
        std::vector<CurvePoint> earlier;
        std::optional<CurvePoint> today;
    };
    std::vector<Series> series;
    if (chart.fetuses.empty()) {
        series.push_back({shown, todayShown ? chart.today : std::nullopt});
    } else {
        for (const GrowthChart::Fetus& fetus : chart.fetuses) {
            Series one;
            std::copy_if(fetus.earlier.begin(), fetus.earlier.end(), std::back_inserter(one.earlier), placeable);
            std::sort(one.earlier.begin(), one.earlier.end(), byAge);
            if (fetus.today && placeable(*fetus.today)) one.today = fetus.today;
            series.push_back(std::move(one));
        }
    }
    const qreal r = h * 0.28;
    static constexpr Qt::PenStyle kFetusLines[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine};
    for (size_t s = 0; s < series.size(); ++s) {
        std::vector<CurvePoint> line = series[s].earlier;
        if (series[s].today) {
            line.push_back(*series[s].today);
            std::sort(line.begin(), line.end(), byAge);
        }
        const Qt::PenStyle pattern = chart.fetuses.empty() ? Qt::SolidLine : kFetusLines[s % 4];
        painter.setPen(QPen(kPatientColor, thick, pattern, Qt::RoundCap, Qt::RoundJoin));
        for (size_t i = 1; i < line.size(); ++i)
            painter.drawLine(QPointF(x(line[i - 1].gaWeeks), y(line[i - 1].value)),
                             QPointF(x(line[i].gaWeeks), y(line[i].value)));
        painter.setPen(QPen(kPatientColor, thick * 0.8));
        if (chart.fetuses.empty()) {
            painter.setBrush(Qt::white);
            for (const CurvePoint& p : series[s].earlier) painter.drawEllipse(QPointF(x(p.gaWeeks), y(p.value)), r, r);
            if (series[s].today) {
                const QPointF c(x(series[s].today->gaWeeks), y(series[s].today->value));
                const qreal d = r * 1.5;
                painter.setBrush(kPatientColor);
                painter.drawPolygon(
                    QPolygonF({c + QPointF(0, -d), c + QPointF(d, 0), c + QPointF(0, d), c + QPointF(-d, 0)}));
            }
            continue;
        }
        // The fetuses' markers of one scan stand side by side, so that close values do not hide one
        // another (their line still starts at the true age).
        const qreal apart = (qreal(s) - qreal(series.size() - 1) / 2) * r * 2.4;
        for (const CurvePoint& p : series[s].earlier)
            paintFetusMarker(painter, int(s), QPointF(x(p.gaWeeks) + apart, y(p.value)), r * 2.6, false);
        if (series[s].today)
            paintFetusMarker(painter, int(s), QPointF(x(series[s].today->gaWeeks) + apart, y(series[s].today->value)),
                             r * 3, true);
    }
    // The legend: each fetus's marker and label, at the right of the title row.
    if (!chart.fetuses.empty()) {
        qreal right = titleRow.right();
        painter.setPen(kPatientColor);
        for (size_t s = chart.fetuses.size(); s-- > 0;) {
            const QString label = chart.fetuses[s].label;
            const qreal w = fm.horizontalAdvance(label);
            painter.drawText(QRectF(right - w, titleRow.top(), w, titleRow.height()), Qt::AlignRight | Qt::AlignVCenter,
                             label);
            paintFetusMarker(painter, int(s), QPointF(right - w - h * 0.6, titleRow.center().y()), h * 0.75, true);
            right -= w + h * 1.6;
        }
    }
    painter.restore();
}

void paintFetusMarker(QPainter& painter, int index, const QPointF& c, qreal size, bool filled) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen = painter.pen();
    pen.setColor(kPatientColor);
    pen.setStyle(Qt::SolidLine);
    if (pen.widthF() <= 0) pen.setWidthF(std::max<qreal>(0.6, size * 0.12));
    painter.setPen(pen);
    painter.setBrush(filled ? QBrush(kPatientColor) : QBrush(Qt::white));
    const qreal d = size / 2;
    switch (index % 4) {
    case 0:
        painter.drawPolygon(QPolygonF({c + QPointF(0, -d), c + QPointF(d, 0), c + QPointF(0, d), c + QPointF(-d, 0)}));
        break;
    case 1: painter.drawRect(QRectF(c.x() - d * 0.8, c.y() - d * 0.8, d * 1.6, d * 1.6)); break;
    case 2:
        painter.drawPolygon(QPolygonF({c + QPointF(0, -d), c + QPointF(d, d * 0.8), c + QPointF(-d, d * 0.8)}));
        break;
    default: painter.drawEllipse(c, d * 0.85, d * 0.85); break;
    }
    painter.restore();
}

QString growthChartsDescription(const std::vector<GrowthChart>& charts) {
    const auto measurement = [](Measure measure, const CurvePoint& p) {
        const QString unit = measure == Measure::efw ? u"g"_s : u"mm"_s;
        return u"%1 %2 at %3"_s.arg(QString::number(p.value, 'g', 6), unit,
                                   gestationalAgeText(p.gaWeeks, 0).value_or(u"an unknown age"_s));
    };
    QStringList sentences;
    for (const GrowthChart& chart : charts) {
        QStringList parts;
        for (const GrowthChart::Fetus& fetus : chart.fetuses) {
            QStringList own;
            if (fetus.today) own << u"this scan "_s + measurement(chart.measure, *fetus.today);
            std::vector<CurvePoint> earlier = fetus.earlier;
            std::sort(earlier.begin(), earlier.end(),
                      [](const CurvePoint& a, const CurvePoint& b) { return a.gaWeeks < b.gaWeeks; });
            QStringList before;
            for (const CurvePoint& p : earlier) before << measurement(chart.measure, p);
            if (!before.isEmpty()) own << u"earlier "_s + before.join(u", "_s);
            parts << fetus.label + u" "_s + (own.isEmpty() ? u"no measurement"_s : own.join(u", "_s));
        }
        if (chart.today)
            parts << u"this scan "_s + measurement(chart.measure, *chart.today);
        std::vector<CurvePoint> earlier = chart.earlier;
        std::sort(earlier.begin(), earlier.end(),
                  [](const CurvePoint& a, const CurvePoint& b) { return a.gaWeeks < b.gaWeeks; });
        QStringList before;
        for (const CurvePoint& p : earlier)
            before << measurement(chart.measure, p);
        if (!before.isEmpty())
            parts << u"earlier "_s + before.join(u", "_s);
        if (chart.leftOut > 0) parts << leftOutText(chart.leftOut);
        const QString name = growthChartTitle(chart.measure).section(u' ', 0, 0);
        sentences << name + u": "_s + (parts.isEmpty() ? u"no measurement"_s : parts.join(u"; "_s)) + u"."_s;
    }
    if (!charts.empty())
        sentences << u"Centile curves of %1."_s.arg(biometry::referenceName(charts.front().reference));
    return sentences.join(u' ');
}

namespace {

// One fetus's (or a singleton's) measurements of each charted measure: today's (the weight only when
// it is the weight printed, the standard's own) and the earlier ones under `earlierPrefix + key`.
struct MeasuredPoints {
    std::optional<CurvePoint> today;
    std::vector<CurvePoint> earlier;
    int leftOut = 0;
};

std::vector<std::pair<Measure, MeasuredPoints>> measuredPoints(const ValuesMap& values, const GrowthReadings& growth,
                                                               biometry::GrowthReference reference, int fetus) {
    std::vector<std::pair<Measure, MeasuredPoints>> out;
    const biometry::Measurements sizes = measurementsIn(values);
    auto weight = biometry::standardEfw(reference, sizes);
    const QString printed = values.value(u"efw"_s).trimmed().section(u' ', 0, 0);
    if (weight && printed != QString::number(std::lround(weight->grams))) weight.reset();
    const std::tuple<const char*, Measure, std::optional<double>> measures[] = {
        {"hc", Measure::hc, sizes.hcMm},
        {"ac", Measure::ac, sizes.acMm},
        {"fl", Measure::fl, sizes.flMm},
        {"efw", Measure::efw, weight ? std::optional(weight->grams) : std::nullopt}};
    for (const auto& [key, measure, today] : measures) {
        if (cachedCurves(reference, measure).empty()) continue;
        MeasuredPoints points;
        const QString name = QString::fromLatin1(key);
        for (const QPointF& p : growth.earlier.value(fetus > 0 ? fetusKey(fetus, name) : name)) {
            if (plausibleValue(name, p.y()))
                points.earlier.push_back({p.x(), p.y()});
            else
                ++points.leftOut;
        }
        if (today && growth.ageDays) {
            if (plausibleValue(name, *today))
                points.today = CurvePoint{*growth.ageDays / 7.0, *today};
            else
                ++points.leftOut;
        }
        out.emplace_back(measure, std::move(points));
    }
    return out;
}

}  // namespace

std::vector<GrowthChart> growthChartsFor(const ValuesMap& values, const std::optional<GrowthReadings>& growth) {
    std::vector<GrowthChart> charts;
    if (!growth) return charts;
    const auto reference = biometry::referenceFromId(growth->reference);
    if (!reference) return charts;
    const int count = fetusCountOf(values);
    if (count < 2) {
        for (auto& [measure, points] : measuredPoints(values, *growth, *reference, 0))
            charts.push_back(GrowthChart{.measure = measure,
                                         .reference = *reference,
                                         .earlier = std::move(points.earlier),
                                         .today = points.today,
                                         .leftOut = points.leftOut});
    } else {
        // One chart per measure, each fetus's points in it.
        for (int fetus = 1; fetus <= count; ++fetus) {
            const auto own = measuredPoints(fetusValues(values, fetus), *growth, *reference, fetus);
            for (size_t i = 0; i < own.size(); ++i) {
                if (charts.size() <= i)
                    charts.push_back(
                        GrowthChart{.measure = own[i].first, .reference = *reference, .earlier = {}, .today = {}});
                charts[i].leftOut += own[i].second.leftOut;
                charts[i].fetuses.push_back({fetusLabelOf(values, fetus), own[i].second.earlier, own[i].second.today});
            }
        }
    }
    // A chart of several fetuses none of whom has a point on it (the scan that dates the pregnancy
    // places no size against its age) is not drawn: its legend would name fetuses it does not show.
    std::erase_if(charts, [](const GrowthChart& chart) {
        return !chart.fetuses.empty() &&
               std::none_of(chart.fetuses.begin(), chart.fetuses.end(),
                            [](const GrowthChart::Fetus& f) { return f.today || !f.earlier.empty(); });
    });
    // Nothing to plot (a CRL scan, whose readings hold only its ages): no charts, not empty ones.
    if (std::none_of(charts.begin(), charts.end(), [](const GrowthChart& c) {
            return c.today || !c.earlier.empty() || c.leftOut > 0 || !c.fetuses.empty();
        }))
        charts.clear();
    return charts;
}

QString growthChartCaption(biometry::GrowthReference reference, bool fetuses) {
    if (fetuses)
        return u"Curves: 3rd and 97th (dotted), 10th and 90th (dashed), 50th (solid) centile of %1. "
               u"Each fetus has the marker of the legend over the chart: filled this scan, open earlier scans; the "
               u"markers "
               u"of one scan stand side by side."_s.arg(biometry::referenceName(reference));
    return u"Curves: 3rd and 97th (dotted), 10th and 90th (dashed), 50th (solid) centile of %1. "
           u"\u25C6 this scan, \u25CB earlier scans of this patient."_s.arg(biometry::referenceName(reference));
}

qreal paintGrowthChartPanel(QPainter& painter, const QRectF& area, const std::vector<GrowthChart>& charts,
                            int columns, const QFont& font) {
    if (charts.empty() || columns < 1)
        return 0;
    const QFontMetricsF fm(font, painter.device());
    const QString caption = growthChartCaption(charts.front().reference, !charts.front().fetuses.empty());
    const QRectF captionBounds =
        fm.boundingRect(QRectF(0, 0, area.width(), area.height()), Qt::TextWordWrap | Qt::AlignLeft, caption);
    const qreal captionHeight = captionBounds.height() + fm.height() * 0.5;
    if (area.width() <= 0 || area.height() <= captionHeight)
        return 0;
    const int rows = int((charts.size() + size_t(columns) - 1) / size_t(columns));
    const qreal cellWidth = area.width() / columns;
    const qreal cellHeight = (area.height() - captionHeight) / rows;
    const qreal padding = fm.height() * 0.6;
    for (size_t i = 0; i < charts.size(); ++i) {
        const QRectF cell(area.left() + int(i) % columns * cellWidth, area.top() + int(i) / columns * cellHeight,
                          cellWidth, cellHeight);
        paintGrowthChart(painter, cell.adjusted(0, 0, -padding, -padding), charts[i], font);
    }
    painter.save();
    painter.setFont(font);
    painter.setPen(kAxisColor);
    const QRectF captionRect(area.left(), area.top() + rows * cellHeight, area.width(), captionHeight);
    painter.drawText(captionRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, caption);
    painter.restore();
    return rows * cellHeight + captionHeight;
}

}  // namespace corvanta
