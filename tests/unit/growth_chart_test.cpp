// The growth chart as a reader of the PDF gets it: drawn as vectors and text (no picture), its
// centile names in order and apart, and no crash on measurements the chart cannot place.

#include "pdf_tools.h"

#include "services/growth_chart.h"
#include "services/growth_history.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>

using namespace Qt::StringLiterals;

namespace corvanta {

namespace {

using biometry::CurvePoint;
using biometry::GrowthReference;
using biometry::Measure;

QFont chartFont() {
    QFont font(u"Noto Sans"_s);
    font.setPointSizeF(8);
    return font;
}

// One A4 page of PDF (72 dots per inch, so painter units are points) with what `paint` draws.
QByteArray pdfOf(const std::function<void(QPainter&)>& paint) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(72);
        QPainter painter(&writer);
        paint(painter);
    }
    return bytes;
}

}  // namespace

TEST(GrowthChart, PrintsAsVectorsWithItsWordsAsText) {
    const GrowthChart chart{Measure::ac, GrowthReference::intergrowth21st, {{20.3, 150}, {26, 206}},
                            CurvePoint{31.6, 247}};
    const QByteArray pdf = pdfOf([&](QPainter& p) { paintGrowthChart(p, QRectF(40, 40, 260, 200), chart, chartFont()); });

    // pdfimages lists every picture in the file under a two-line heading: there must be none.
    const QStringList images = runPdfTool(u"pdfimages"_s, {u"-list"_s}, pdf).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(images.size(), 2) << images.join(u'\n').toStdString();

    const PdfWords words = pdfWords(pdf);
    QStringList texts;
    for (const PdfWord& w : words.words)
        texts << w.text;
    for (const QString& expected : {u"AC"_s, u"(mm)"_s, u"Gestational"_s, u"40"_s})
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString() << " in " << texts.join(u' ').toStdString();

    // The centile names stand at the curves' right ends, top to bottom 97, 90, 50, 10, 3, none on
    // another (at 40 weeks the AC curves lie close together).
    QList<PdfWord> names;
    for (const PdfWord& w : words.words)
        if (w.xMin > 280 && QStringList{u"3"_s, u"10"_s, u"50"_s, u"90"_s, u"97"_s}.contains(w.text))
            names << w;
    ASSERT_EQ(names.size(), 5) << texts.join(u' ').toStdString();
    std::sort(names.begin(), names.end(), [](const PdfWord& a, const PdfWord& b) { return a.yMin < b.yMin; });
    QStringList order;
    for (const PdfWord& w : names)
        order << w.text;
    EXPECT_EQ(order, (QStringList{u"97"_s, u"90"_s, u"50"_s, u"10"_s, u"3"_s}));
    for (qsizetype i = 1; i < names.size(); ++i)
        EXPECT_GE(names[i].yMin, names[i - 1].yMax - 0.5) << order.join(u' ').toStdString();
}

TEST(GrowthChart, SaysInWordsWhatItShows) {
    const std::vector<GrowthChart> charts{
        {Measure::hc, GrowthReference::intergrowth21st, {{26, 240}, {20 + 2 / 7.0, 176}}, CurvePoint{31 + 4 / 7.0, 286}},
        {Measure::efw, GrowthReference::intergrowth21st, {}, CurvePoint{31 + 4 / 7.0, 1520.5}},
        {Measure::fl, GrowthReference::intergrowth21st, {}, std::nullopt},
    };
    EXPECT_EQ(growthChartsDescription(charts).toStdString(),
              "HC: this scan 286 mm at 31w 4d; earlier 176 mm at 20w 2d, 240 mm at 26w 0d. "
              "EFW: this scan 1520.5 g at 31w 4d. FL: no measurement. Centile curves of INTERGROWTH-21st "
              "(Papageorghiou et al. 2014; EFW: Stirnemann et al. 2017).");
    EXPECT_TRUE(growthChartsDescription({}).isEmpty());
}

TEST(GrowthChart, DrawsWhateverItCannotPlaceWithoutFailing) {
    const std::vector<GrowthChart> charts{
        // Hadlock gives no curves for the sizes: only the patient's points.
        {Measure::hc, GrowthReference::hadlock, {{20, 170}}, CurvePoint{30, 280}},
        // Nothing at all, and only points outside 14–40 weeks or not numbers.
        {Measure::fl, GrowthReference::hadlock, {}, std::nullopt},
        {Measure::efw, GrowthReference::intergrowth21st, {{12, 50}, {41, 3900}}, CurvePoint{30, std::nan("")}},
        // A measurement far above the curves widens the scale instead of leaving the chart.
        {Measure::ac, GrowthReference::intergrowth21st, {}, CurvePoint{30, 900}},
    };
    QImage image(400, 300, QImage::Format_ARGB32);
    for (const QRectF area : {QRectF(0, 0, 400, 300), QRectF(0, 0, 30, 20), QRectF(10, 10, 0, 0)}) {
        for (const GrowthChart& chart : charts) {
            image.fill(Qt::white);
            QPainter painter(&image);
            paintGrowthChart(painter, area, chart, chartFont());
        }
        image.fill(Qt::white);
        QPainter painter(&image);
        EXPECT_LE(paintGrowthChartPanel(painter, area, charts, 2, chartFont()), std::max<qreal>(area.height(), 0) + 1e-6);
    }
}

TEST(GrowthChart, MarksTodaysMeasurementAboveTheCurvesWhenItIsFarAbove) {
    // A value far above the 97th centile still shows: the scale takes it in.
    QImage image(400, 300, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        paintGrowthChart(painter, QRectF(0, 0, 400, 300),
                         {Measure::ac, GrowthReference::intergrowth21st, {}, CurvePoint{30, 900}}, chartFont());
    }
    // The today marker is black; it sits near the top of the plot, above every curve.
    int blackRowsNearTop = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 150; x < 300; ++x)
            if (qGray(image.pixel(x, y)) < 40) {
                ++blackRowsNearTop;
                break;
            }
    EXPECT_GT(blackRowsNearTop, 3);
}

// One absurd earlier measurement (1e19 mm, from a report the service filled in wrongly) neither
// squashes the chart nor leaves it without room: it is left out, and the chart says so.
TEST(GrowthChart, LeavesOutAnImplausibleEarlierValueAndSaysSo) {
    GrowthReadings growth{.reference = biometry::referenceId(GrowthReference::intergrowth21st), .ageDays = 31 * 7 + 4};
    growth.earlier.insert(u"hc"_s, {QPointF(20 + 2 / 7.0, 176), QPointF(26, 1e19)});
    growth.earlier.insert(u"ac"_s, {QPointF(26, -4), QPointF(28, 230)});
    const ValuesMap values{{u"hc"_s, u"286"_s}, {u"ac"_s, u"260"_s}, {u"fl"_s, u"60"_s}};
    const std::vector<GrowthChart> charts = growthChartsFor(values, growth);
    ASSERT_GE(charts.size(), 2u);
    const GrowthChart& hc = charts.front();
    ASSERT_EQ(hc.measure, Measure::hc);
    EXPECT_EQ(hc.earlier.size(), 1u);
    EXPECT_EQ(hc.leftOut, 1);
    EXPECT_EQ(charts[1].leftOut, 1);
    EXPECT_TRUE(
        growthChartsDescription(charts).contains(u"HC: this scan 286 mm at 31w 4d; earlier 176 mm at 20w 2d; "
                                                 u"1 implausible value not shown."_s))
        << growthChartsDescription(charts).toStdString();

    const QByteArray pdf = pdfOf([&](QPainter& p) { paintGrowthChart(p, QRectF(40, 40, 360, 220), hc, chartFont()); });
    QStringList texts;
    double largestLabel = 0;
    for (const PdfWord& w : pdfWords(pdf).words) {
        texts << w.text;
        bool number = false;
        const double v = w.text.toDouble(&number);
        if (number) largestLabel = std::max(largestLabel, v);
    }
    const QString all = texts.join(u' ');
    EXPECT_TRUE(all.contains(u"Gestational"_s)) << all.toStdString();  // the chart was drawn
    EXPECT_TRUE(all.contains(u"implausible"_s)) << all.toStdString();
    EXPECT_LE(largestLabel, 500) << all.toStdString();  // the scale is that of the curves
}

// A report with readings but nothing to plot (a CRL scan: its readings hold only its ages) gets no
// charts, rather than a page of empty ones; one earlier measurement is enough for them.
TEST(GrowthChart, NoChartsWithoutAMeasurementToPlot) {
    GrowthReadings growth{.reference = biometry::referenceId(GrowthReference::intergrowth21st), .ageDays = 11 * 7 + 2};
    growth.readings.insert(u"ga"_s, u"By CRL: 11w 1d ± 5 days"_s);
    EXPECT_TRUE(growthChartsFor(ValuesMap{{u"crl"_s, u"45.2"_s}, {u"ga"_s, u"11w 2d"_s}}, growth).empty());
    growth.earlier.insert(u"hc"_s, {QPointF(20, 176)});
    EXPECT_FALSE(growthChartsFor(ValuesMap{}, growth).empty());
}

// A twin pregnancy's charts: one per measure, each fetus's own point under its label, drawn with a
// marker of its own that a greyscale print still tells apart, and named in the legend.
TEST(GrowthChart, EachFetusHasItsOwnPointMarkerAndLegendEntry) {
    ValuesMap values;
    values.insert(u"fetal_number"_s, u"2"_s);
    values.insert(u"fetus1.label"_s, u"Twin A"_s);
    values.insert(u"fetus2.label"_s, u"Twin B"_s);
    for (const auto& [key, a, b] : {std::tuple{u"hc"_s, u"262"_s, u"248"_s}, std::tuple{u"ac"_s, u"238"_s, u"206"_s},
                                    std::tuple{u"fl"_s, u"53"_s, u"50"_s}}) {
        values.insert(u"fetus1."_s + key, a);
        values.insert(u"fetus2."_s + key, b);
    }
    GrowthReadings growth{.reference = u"intergrowth21st"_s, .ageDays = 28 * 7 + 2};
    growth.earlier.insert(u"fetus2.hc"_s, {QPointF(22, 195)});
    const std::vector<GrowthChart> charts = growthChartsFor(values, growth);
    ASSERT_GE(charts.size(), 3u);
    const GrowthChart& hc = charts[0];
    EXPECT_EQ(hc.measure, Measure::hc);
    EXPECT_FALSE(hc.today);
    ASSERT_EQ(hc.fetuses.size(), 2u);
    EXPECT_EQ(hc.fetuses[0].label, u"Twin A"_s);
    EXPECT_EQ(hc.fetuses[1].label, u"Twin B"_s);
    ASSERT_TRUE(hc.fetuses[0].today && hc.fetuses[1].today);
    EXPECT_DOUBLE_EQ(hc.fetuses[0].today->value, 262);
    EXPECT_DOUBLE_EQ(hc.fetuses[1].today->value, 248);
    EXPECT_TRUE(hc.fetuses[0].earlier.empty());
    ASSERT_EQ(hc.fetuses[1].earlier.size(), 1u);  // only Twin B's own earlier scan
    // Said in words per fetus, and the caption points at the legend.
    const QString words = growthChartsDescription(charts);
    EXPECT_TRUE(words.contains(u"Twin A this scan 262 mm"_s)) << words.toStdString();
    EXPECT_TRUE(words.contains(u"Twin B this scan 248 mm"_s)) << words.toStdString();
    EXPECT_TRUE(growthChartCaption(GrowthReference::intergrowth21st, true).contains(u"legend"_s));
    // The legend's labels print as text beside the title.
    const QString text =
        pdfText(pdfOf([&](QPainter& p) { paintGrowthChart(p, QRectF(40, 40, 300, 220), hc, chartFont()); }));
    EXPECT_TRUE(text.contains(u"Twin A"_s) && text.contains(u"Twin B"_s)) << text.toStdString();

    // Four markers, each a different shape in black alone: no two cover the same pixels.
    std::vector<QImage> shapes;
    for (int index = 0; index < 4; ++index) {
        QImage image(40, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        paintFetusMarker(painter, index, QPointF(20, 20), 30, true);
        painter.end();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                EXPECT_TRUE(c.red() == c.green() && c.green() == c.blue()) << "marker " << index << " is not grey";
            }
        shapes.push_back(image);
    }
    for (size_t i = 0; i < shapes.size(); ++i)
        for (size_t j = i + 1; j < shapes.size(); ++j) EXPECT_NE(shapes[i], shapes[j]) << i << " and " << j;

    // Without the age the sizes are read at, no fetus has a point: no chart at all.
    growth.ageDays.reset();
    growth.earlier = {};
    EXPECT_TRUE(growthChartsFor(values, growth).empty());
}

}  // namespace corvanta
