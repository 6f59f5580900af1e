#pragma once
// A small block-layout engine for printed documents. A document is a flow of blocks on fixed-size
// pages, with a header and a footer made for each page once the page count is known. Blocks are
// built from text, spacing, rules, rows with flexible widths, columns, boxes (fill and borders per
// side) and tables. Every block stays on one page when it fits on one; a block taller than a page
// is cut where its content allows (between text lines, rows or children), and a table repeats its
// heading row at the top of every page it continues on.
//
// Units are PDF points (1/72 inch) throughout. The laid-out document paints onto any QPainter: a
// PDF writer at 72 dots per inch, or a printer or image with a scaling transform. Text is laid out
// once and drawn as text, so that a PDF keeps it selectable and searchable.

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QTextLayout;

namespace corvanta {

struct PdfTextStyle {
    QFont font;  // point size; letter spacing, when any, set on the font in points
    QColor color;
    qreal lineHeight = 0;  // a multiple of the point size; 0 keeps the font's own line spacing
};

enum class PdfAlign { start, center, end };
// How the items of a row line up across it; `baseline` lines up the first lines of text of
// items in different sizes or weights.
enum class PdfCrossAlign { top, center, bottom, baseline };

// Paints a picture into its rectangle (points); the painter's state is restored afterwards.
using PdfPicturePainter = std::function<void(QPainter& painter, const QRectF& rect)>;

// One drawing operation of a laid-out element, relative to the element's top-left corner.
struct PdfOp {
    enum class Kind { fill, text, picture };
    Kind kind = Kind::fill;
    QRectF rect;  // fill, picture: the area; text: where the text lies (for cuts and tests)
    QColor color;
    std::shared_ptr<const QTextLayout> text;
    QPointF at;  // text: the layout's origin
    PdfPicturePainter picture{};
};

// A clean place to cut an element across two pages: `y` from the element's top, and the heading
// to repeat above the rest (an index into PdfFragment::headings, or -1 for none).
struct PdfBreak {
    qreal y = 0;
    int heading = -1;
};

// What laying out an element at a width gives.
struct PdfFragment {
    qreal height = 0;
    std::optional<qreal> baseline{};  // of the first line of text, from the top
    std::vector<PdfOp> ops;
    std::vector<PdfBreak> breaks;  // ascending, strictly inside (0, height)
    std::vector<std::shared_ptr<const PdfFragment>> headings;
    // May be cut at a break to use the rest of a page even when it would fit on the next one
    // (tables); anything else moves to the next page whole when it fits there.
    bool flowsAcrossPages = false;

    // Adds `child`'s operations, breaks and headings, moved by `offset`; its baseline becomes
    // this fragment's when this one has none yet.
    void place(const PdfFragment& child, QPointF offset, bool withBreaks = true);
};

class PdfElement {
public:
    virtual ~PdfElement() = default;
    virtual PdfFragment layout(qreal width) const = 0;
    // The width the element takes when nothing constrains it.
    virtual qreal naturalWidth() const = 0;
};

using PdfNode = std::shared_ptr<const PdfElement>;

struct PdfTextOptions {
    PdfAlign align = PdfAlign::start;
    // Keeps the text on one line, ending in "…" when it is too long. Line breaks become spaces.
    bool singleLine = false;
};

// Plain text: never read as markup. Line breaks ("\n") start new lines; other control characters
// print as spaces. Long words wrap anywhere rather than run off the page.
PdfNode pdfText(const QString& text, const PdfTextStyle& style, PdfTextOptions options = {});
PdfNode pdfSpace(qreal height);
// A horizontal line across the full width.
PdfNode pdfRule(qreal thickness, const QColor& color);
// A picture across the full width and `height` points tall, drawn by `paint` when the page is
// painted, so that its lines and words stay vectors and text in a PDF. Never cut: it moves to the
// next page whole, and must not be taller than a page's body.
PdfNode pdfPicture(qreal height, PdfPicturePainter paint);
PdfNode pdfColumn(std::vector<PdfNode> children);
// A column never cut between its children (only inside one that is itself taller than a page):
// a heading and what it heads.
PdfNode pdfKeepTogether(std::vector<PdfNode> children);

struct PdfRowItem {
    PdfNode node;
    qreal flex = 1;                // share of the width left after fixed and natural items
    std::optional<qreal> width{};  // a fixed width; flex is then ignored
    bool natural = false;          // takes its natural width (clamped to what is left)
};
PdfNode pdfRow(std::vector<PdfRowItem> items, PdfCrossAlign align = PdfCrossAlign::top);
// Horizontal space inside a row.
PdfRowItem pdfGap(qreal width);

struct PdfBorder {
    qreal width = 0;
    QColor color;
};
struct PdfBoxStyle {
    QMarginsF padding;
    std::optional<QColor> fill{};
    PdfBorder left{}, top{}, right{}, bottom{};  // drawn inside the box, over its padding
};
PdfNode pdfBox(PdfNode child, const PdfBoxStyle& style);
// The child at its natural width, placed at the start, centre or end of the width given.
PdfNode pdfAligned(PdfNode child, PdfAlign align);

struct PdfTableStyle {
    std::vector<qreal> columnFlex;
    QMarginsF cellPadding;
    std::optional<QColor> headingFill{};
    PdfBorder outer{};
    PdfBorder inner{};
};
// A table whose first row is a heading, repeated at the top of every page the table continues on.
PdfNode pdfTable(std::vector<PdfNode> heading, std::vector<std::vector<PdfNode>> rows, PdfTableStyle style);

struct PdfPageSetup {
    QSizeF size{595.28, 841.89};  // A4 portrait
    QMarginsF margins{28, 26, 28, 28};
};

// A document laid out on pages, ready to paint.
class PdfLayoutResult {
public:
    struct Placement {
        std::shared_ptr<const PdfFragment> fragment;
        QPointF at;                  // where the fragment's top-left (after `from`) goes on the page
        qreal from = 0;              // the part of the fragment shown starts here...
        std::optional<qreal> to{};   // ...and ends here (the fragment's end when none)
    };
    struct Page {
        std::vector<Placement> placements;
    };

    PdfPageSetup setup;
    std::vector<Page> pages;
    // Painted over every page after its content (a draft's watermark); none by default.
    std::function<void(QPainter&, const QSizeF& page)> overlay{};

    int pageCount() const { return static_cast<int>(pages.size()); }
    // Paints page `index` (from 0) in points with its top-left at the painter's origin.
    void paintPage(QPainter& painter, int index) const;
};

using PdfPageDecoration = std::function<PdfNode(int page, int pageCount)>;  // page from 1; null for none

// Flows `blocks` onto pages. The header and footer are asked for once per page after the flow;
// each must be as tall on every page as it is on the second (headers) or first (footers).
PdfLayoutResult layoutPdfFlow(const PdfPageSetup& setup, const std::vector<PdfNode>& blocks,
                              const PdfPageDecoration& header, const PdfPageDecoration& footer);

// The transform that puts a page of `pageSize` points onto paper of `paper` (device units) so
// that all of it is seen: scaled down (never up) to fit, centred, and moved or shrunk further when
// its content area (the page less `contentMargins`) would reach outside the printable area
// `printable` (device units, within `paper`). `dotsPerPoint` converts points to device units.
QTransform pageFitTransform(const QSizeF& pageSize, const QMarginsF& contentMargins, const QRectF& paper,
                            const QRectF& printable, qreal dotsPerPoint);

}  // namespace corvanta
