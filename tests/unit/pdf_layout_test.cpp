// The page flow of printed documents: blocks kept whole, blocks taller than a page cut where their
// content allows, table headings repeated, headers and footers per page, and a page fitted onto
// other paper.

#include "services/pdf_layout.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace corvanta {

namespace {

PdfTextStyle bodyStyle() {
    QFont font(QStringLiteral("Helvetica"));
    font.setPointSizeF(9.5);
    return PdfTextStyle{font, Qt::black, 0};
}

// `count` lines of text, each a paragraph of its own.
PdfNode lines(int count) {
    QStringList all;
    for (int i = 0; i < count; ++i)
        all << QStringLiteral("Line %1 of a text that is taller than any page").arg(i);
    return pdfText(all.join(QLatin1Char('\n')), bodyStyle());
}

const PdfPageSetup kA4{};

qreal bodyBottom(const PdfPageSetup& setup, qreal footer) {
    return setup.size.height() - setup.margins.bottom() - footer;
}

// The break positions of a fragment, for checking that cuts fall on them.
std::set<long> breakSet(const PdfFragment& fragment) {
    std::set<long> out;
    for (const PdfBreak& b : fragment.breaks)
        out.insert(std::lround(b.y * 100));
    return out;
}

}  // namespace

TEST(PdfFlow, MovesABlockThatFitsOnTheNextPageWhole) {
    const qreal body = bodyBottom(kA4, 0) - kA4.margins.top();
    const std::vector<PdfNode> blocks{pdfSpace(body * 0.6), pdfSpace(body * 0.6), pdfSpace(body * 0.3)};
    const PdfLayoutResult result = layoutPdfFlow(kA4, blocks, nullptr, nullptr);
    ASSERT_EQ(result.pageCount(), 2);
    EXPECT_EQ(result.pages[0].placements.size(), 1u);
    EXPECT_EQ(result.pages[1].placements.size(), 2u);
    for (const auto& page : result.pages) {
        for (const auto& placement : page.placements) {
            EXPECT_EQ(placement.from, 0);
            EXPECT_FALSE(placement.to);
        }
    }
}

TEST(PdfFlow, CutsABlockTallerThanAPageBetweenItsLines) {
    const auto footer = [](int, int) { return pdfSpace(20); };
    // A heading with a text that alone would fill several pages.
    const PdfNode heading = pdfText(QStringLiteral("HEADING"), bodyStyle());
    const PdfNode group = pdfColumn({pdfSpace(12), pdfKeepTogether({heading, lines(400)})});
    const PdfLayoutResult result = layoutPdfFlow(kA4, {pdfSpace(300), group, pdfSpace(10)}, nullptr, footer);
    ASSERT_GE(result.pageCount(), 5);

    const PdfFragment* cutFragment = nullptr;
    qreal shown = 0;
    for (int p = 0; p < result.pageCount(); ++p) {
        for (const auto& placement : result.pages[static_cast<size_t>(p)].placements) {
            const qreal to = placement.to.value_or(placement.fragment->height);
            // Nothing runs into the footer or off the page.
            if (placement.fragment->height > 1000) {  // the group
                EXPECT_LE(placement.at.y() + (to - placement.from), bodyBottom(kA4, 20) + 0.01) << "page " << p + 1;
                cutFragment = placement.fragment.get();
                shown += to - placement.from;
                if (placement.to) {
                    EXPECT_TRUE(breakSet(*cutFragment).count(std::lround(*placement.to * 100)))
                        << "a cut between two lines, page " << p + 1;
                }
            }
        }
    }
    ASSERT_NE(cutFragment, nullptr);
    // The first cut comes after the heading and at least one line of its text.
    const qreal headingHeight = heading->layout(500).height;
    const auto& firstPart = result.pages[0].placements[1];
    ASSERT_TRUE(firstPart.to);
    EXPECT_GE(*firstPart.to, 12 + headingHeight * 2 - 0.01);
    EXPECT_NEAR(shown, cutFragment->height, 0.01) << "every part of the group is shown once";
    // It starts right below the block before it: it will be cut anyway, and a page left almost
    // empty would only look like a page gone missing.
    EXPECT_EQ(result.pages[0].placements.size(), 3u);  // the block before it, the group and the footer
}

TEST(PdfFlow, MovesAPictureToTheNextPageWholeAndPaintsItThereOnce) {
    const qreal body = bodyBottom(kA4, 0) - kA4.margins.top();
    std::vector<std::pair<int, QRectF>> painted;  // page, rectangle in page points
    int page = -1;
    const auto picture = pdfPicture(300, [&](QPainter& painter, const QRectF& rect) {
        painted.push_back({page, painter.transform().mapRect(rect)});
        painter.setPen(Qt::red);  // left to the picture: the page's own pen comes back afterwards
    });
    const PdfLayoutResult result = layoutPdfFlow(kA4, {pdfSpace(body - 200), picture, pdfSpace(10)}, nullptr, nullptr);
    ASSERT_EQ(result.pageCount(), 2);

    QImage image(kA4.size.toSize(), QImage::Format_ARGB32);
    for (page = 0; page < result.pageCount(); ++page) {
        QPainter painter(&image);
        result.paintPage(painter, page);
        EXPECT_NE(painter.pen().color(), QColor(Qt::red));
    }
    ASSERT_EQ(painted.size(), 1u);
    EXPECT_EQ(painted[0].first, 1);
    const qreal width = kA4.size.width() - kA4.margins.left() - kA4.margins.right();
    EXPECT_EQ(painted[0].second, QRectF(kA4.margins.left(), kA4.margins.top(), width, 300));
}

TEST(PdfFlow, EndsEvenWhenABlockHasNoCleanPlaceToCut) {
    const PdfLayoutResult result = layoutPdfFlow(kA4, {pdfSpace(5000)}, nullptr, nullptr);
    EXPECT_EQ(result.pageCount(), 7);  // 5000 points over pages of 787.89
}

TEST(PdfFlow, RepeatsATablesHeadingOnEveryPageItContinuesOn) {
    std::vector<std::vector<PdfNode>> rows;
    for (int i = 0; i < 120; ++i)
        rows.push_back({pdfText(QStringLiteral("Row %1").arg(i), bodyStyle()), pdfText(QStringLiteral("value"), bodyStyle())});
    const PdfNode table = pdfTable({pdfText(QStringLiteral("PARAMETER"), bodyStyle()), pdfText(QStringLiteral("MEASUREMENT"), bodyStyle())},
                                   std::move(rows),
                                   PdfTableStyle{.columnFlex = {3, 2},
                                                 .cellPadding = QMarginsF(6, 5, 6, 5),
                                                 .headingFill = Qt::darkBlue,
                                                 .outer = {0.5, Qt::gray},
                                                 .inner = {0.4, Qt::gray}});
    const PdfLayoutResult result = layoutPdfFlow(kA4, {pdfSpace(400), table}, nullptr, nullptr);
    ASSERT_GE(result.pageCount(), 3);
    // The table starts on the first page (a table fills the page it starts on).
    ASSERT_EQ(result.pages[0].placements.size(), 2u);
    const auto& first = result.pages[0].placements[1];
    ASSERT_EQ(first.fragment->headings.size(), 1u);
    const PdfFragment& heading = *first.fragment->headings.front();
    for (int p = 1; p < result.pageCount(); ++p) {
        const auto& placements = result.pages[static_cast<size_t>(p)].placements;
        ASSERT_EQ(placements.size(), 2u) << "page " << p + 1;
        EXPECT_EQ(placements[0].fragment.get(), &heading) << "the heading opens page " << p + 1;
        EXPECT_GT(placements[1].from, 0);
    }
}

TEST(PdfFlow, AsksForHeadersAndFootersWithThePageCount) {
    std::vector<std::pair<int, int>> headers, footers;
    const PdfPageDecoration header = [&headers](int page, int count) -> PdfNode {
        headers.emplace_back(page, count);
        return page > 1 ? pdfSpace(30) : nullptr;
    };
    const PdfPageDecoration footer = [&footers](int page, int count) -> PdfNode {
        footers.emplace_back(page, count);
        return pdfSpace(20);
    };
    const qreal body = bodyBottom(kA4, 20) - kA4.margins.top();
    const PdfLayoutResult result =
        layoutPdfFlow(kA4, {pdfSpace(body), pdfSpace(body - 30), pdfSpace(body - 40)}, header, footer);
    ASSERT_EQ(result.pageCount(), 3) << "later pages have room for their header only";
    // After measuring, once per page with the final count.
    EXPECT_EQ(std::vector(headers.end() - 3, headers.end()), (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(std::vector(footers.end() - 3, footers.end()), (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_EQ(result.pages[0].placements.size(), 2u);  // no header on the first page
    EXPECT_EQ(result.pages[1].placements.size(), 3u);
    EXPECT_NEAR(result.pages[1].placements[0].at.y(), kA4.margins.top() + 30, 0.01);
}

TEST(PdfText, PrintsControlCharactersAsSpacesAndKeepsOneLineWhenAsked) {
    const auto shownText = [](const PdfNode& node, qreal width) {
        const PdfFragment fragment = node->layout(width);
        return fragment.ops.front().text->text();
    };
    EXPECT_EQ(shownText(pdfText(QStringLiteral("a\tb\u0007c\nd\r\ne"), bodyStyle(), {.singleLine = true}), 500),
              QStringLiteral("a b c d e"));
    EXPECT_EQ(shownText(pdfText(QStringLiteral("a\nb"), bodyStyle()), 500), QStringLiteral("a\u2028b"));
    const QString elided = shownText(pdfText(QString(400, u'w'), bodyStyle(), {.singleLine = true}), 100);
    EXPECT_TRUE(elided.endsWith(QChar(0x2026)));
    EXPECT_LT(elided.size(), 400);
    // A word longer than the line wraps instead of running off the page.
    EXPECT_GT(pdfText(QString(400, u'w'), bodyStyle())->layout(100).breaks.size(), 5u);
}

TEST(PageFit, ShowsAllOfAnA4PageOnAnyPaper) {
    const QSizeF a4(595.28, 841.89);
    const QMarginsF content(28, 26, 28, 28);
    const qreal dpp = 600.0 / 72;  // a 600 dpi printer
    struct Case {
        const char* what;
        QSizeF paperPoints;
        qreal hardwareMargin;  // points the printer cannot reach on each side
        qreal scale;           // expected, in points per point
    };
    const Case cases[] = {
        {"A4", a4, 12, 1.0},
        {"Letter, shorter than A4", {612, 792}, 12, 792 / 841.89},
        {"A5", {419.53, 595.28}, 12, 419.53 / 595.28},
        {"A3 is not enlarged", {841.89, 1190.55}, 12, 1.0},
        {"A4 with wide hardware margins", a4, 40, (595.28 - 80) / (595.28 - 28 - 28)},
        {"A4 landscape", {841.89, 595.28}, 12, 595.28 / 841.89},
    };
    for (const Case& c : cases) {
        const QRectF paper(0, 0, c.paperPoints.width() * dpp, c.paperPoints.height() * dpp);
        const qreal m = c.hardwareMargin * dpp;
        const QRectF printable = paper.adjusted(m, m, -m, -m);
        const QTransform t = pageFitTransform(a4, content, paper, printable, dpp);
        EXPECT_NEAR(t.m11() / dpp, c.scale, 0.001) << c.what;
        const QRectF page = t.mapRect(QRectF(QPointF(0, 0), a4));
        const QRectF body = t.mapRect(QRectF(QPointF(0, 0), a4).marginsRemoved(content));
        EXPECT_TRUE(paper.adjusted(-1, -1, 1, 1).contains(body)) << c.what;
        EXPECT_TRUE(printable.adjusted(-1, -1, 1, 1).contains(body)) << c.what << ": the footer is printed";
        if (c.hardwareMargin < 20) {
            EXPECT_NEAR(page.center().x(), paper.center().x(), 1) << c.what << " is centred";
        }
    }
}

}  // namespace corvanta
