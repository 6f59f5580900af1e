#pragma once

// One growth chart: the reference's 3rd, 10th, 50th, 90th and 97th centile curves of a measure over
// 14–40 weeks, the same patient's earlier measurements joined as a line, and today's measurement.
// The one drawing routine serves the editor (a widget's painter) and the PDF (a PDF writer's
// painter, so the chart stays vector). It tells the curves apart by line pattern and thickness and
// the measurements by marker shape, never by colour alone, so that it reads the same printed in
// black and white.

#include "models/value_notes.h"
#include "services/fetal_biometry.h"

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace corvanta {

struct GrowthChart {
    biometry::Measure measure = biometry::Measure::hc;
    biometry::GrowthReference reference = biometry::GrowthReference::intergrowth21st;
    std::vector<biometry::CurvePoint> earlier;    // the patient's earlier scans, any order
    std::optional<biometry::CurvePoint> today{};  // this scan's measurement
    // Measurements left out because they are outside the measure's plausible range: one absurd
    // value would squash every other onto a line, or leave no room for the chart at all.
    int leftOut = 0;
    // A multiple pregnancy's fetuses, each with its own measurements (`earlier` and `today` above
    // stay empty): drawn with a marker shape and line pattern of its own and named in a legend.
    struct Fetus {
        QString label;                                // "Twin A"
        std::vector<biometry::CurvePoint> earlier{};  // its earlier scans
        std::optional<biometry::CurvePoint> today{};
    };
    std::vector<Fetus> fetuses{};
};

// The marker of the fetus at `index` (from 0) in a chart of several: a diamond, a square, a triangle,
// a circle; filled for this scan, open for earlier ones. Drawn centred on `at`, `size` across.
void paintFetusMarker(QPainter& painter, int index, const QPointF& at, qreal size, bool filled);

// The charts of HC, AC, FL and EFW for a report's values as read against `growth`: each measure the
// reference has centile curves for, with this scan's measurement (at the age it was read at) and the
// earlier ones. The weight is the reference's own estimate from the measurements, like the curves it
// is drawn against. None without readings, or without a measurement of this scan or an earlier one
// to plot. In a multiple pregnancy each chart holds every fetus's measurements (its own under
// fetusKey(n, key), its earlier ones under the same key in `growth`).
std::vector<GrowthChart> growthChartsFor(const ValuesMap& values, const std::optional<GrowthReadings>& growth);

// The chart's title as printed above it, e.g. "HC (mm)".
QString growthChartTitle(biometry::Measure measure);

// Paints `chart` into `area` (in the painter's units) with `font` for its words and numbers; the
// painter's state is restored afterwards.
void paintGrowthChart(QPainter& painter, const QRectF& area, const GrowthChart& chart, const QFont& font);

// Several charts in a grid of `columns` over `area`, with one line under them naming the curves, the
// markers and the reference the curves come from (the reference of the first chart: a panel shows
// one reference). Returns the height used, which is at most the area's; an area too small for the
// caption gets nothing.
qreal paintGrowthChartPanel(QPainter& painter, const QRectF& area, const std::vector<GrowthChart>& charts,
                            int columns, const QFont& font);

// What the charts show, in words, for a screen reader: per chart the measurements and the ages
// they were taken at, then the reference, e.g. "HC: this scan 286 mm at 31w 4d; earlier 176 mm at
// 20w 2d, 240 mm at 26w 0d. …"
QString growthChartsDescription(const std::vector<GrowthChart>& charts);

// The line under a panel, e.g. "Curves: 3rd, 10th, 50th (solid), 90th, 97th centile — INTERGROWTH-21st
// (…). ◆ this scan, ○ earlier scans."
// With `fetuses`, the markers are said to be the fetuses' of the legend over each chart.
QString growthChartCaption(biometry::GrowthReference reference, bool fetuses = false);

}  // namespace corvanta
