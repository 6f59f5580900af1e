// The growth charts: what painting them costs. The editor repaints its chart panel after a keystroke
// in the biometry (aim: within one 60 Hz frame, 16.7 ms); the PDF draws one page of four charts
// (vector) into a report whose whole composition aims under 50 ms. Prints figures; never fails on
// speed.

#include "bench_support.h"

#include "services/growth_chart.h"
#include "widgets/growth_chart_panel.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <cstdio>

using namespace corvanta;

namespace {

template <class F>
std::vector<double> timesMs(int runs, F&& f) {
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        out.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return out;
}

// A patient seen twice before today, at 31 weeks.
std::vector<GrowthChart> typicalCharts() {
    using namespace biometry;
    const auto at = [](int weeks, int days) { return weeks + days / 7.0; };
    const auto reference = GrowthReference::intergrowth21st;
    return {
        {Measure::hc, reference, {{at(20, 2), 176}, {at(26, 0), 240}}, CurvePoint{at(31, 4), 286}},
        {Measure::ac, reference, {{at(20, 2), 150}, {at(26, 0), 206}}, CurvePoint{at(31, 4), 247}},
        {Measure::fl, reference, {{at(20, 2), 32}, {at(26, 0), 47}}, CurvePoint{at(31, 4), 59}},
        {Measure::efw, reference, {{at(22, 1), 480}, {at(26, 0), 880}}, CurvePoint{at(31, 4), 1520}},
    };
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);  // fonts need the GUI application
    std::printf("growth_chart_bench on %s, load %s\n\n", cpuModel().c_str(), loadAverage().c_str());

    Table table({"what", "median", "min", "max"});
    const auto row = [&table](const char* name, const std::vector<double>& t) {
        table.row({name, format("%.2f ms", median(t)), format("%.2f ms", *std::min_element(t.begin(), t.end())),
                   format("%.2f ms", *std::max_element(t.begin(), t.end()))});
    };

    GrowthChartPanel panel;
    panel.setCharts(typicalCharts());
    for (const int width : {1240, 560}) {
        panel.resize(width, panel.heightForWidth(width));
        QImage image(panel.size(), QImage::Format_ARGB32_Premultiplied);
        panel.render(&image);  // the first paint loads the fonts
        const auto t = timesMs(50, [&] { panel.render(&image); });
        row(width >= GrowthChartPanel::kFourColumnWidth ? "editor panel repaint, 4 charts in a row (1240 px)"
                                                        : "editor panel repaint, 2 by 2 (560 px)",
            t);
    }

    const auto page = timesMs(25, [] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(72);
        QPainter painter(&writer);
        QFont font(QStringLiteral("Noto Sans"));
        font.setPointSizeF(8);
        paintGrowthChartPanel(painter, QRectF(40, 40, 515, 480), typicalCharts(), 2, font);
    });
    row("PDF page of 4 charts, painted and written", page);
    table.print();
    return 0;
}
