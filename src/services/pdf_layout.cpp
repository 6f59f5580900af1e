#include "services/pdf_layout.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace corvanta {

namespace {

// Differences below this are rounding, not layout.
constexpr qreal kEpsilon = 0.01;

// Text is measured for a device of 72 dots per inch, so that one unit is one point wherever the
// document is painted later: fonts keep the sizes they were measured with, and the painter's
// transform does any scaling.
class PointDevice final : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 72;
        case PdmWidth:
            return 595;
        case PdmHeight:
            return 842;
        case PdmWidthMM:
            return 210;
        case PdmHeightMM:
            return 297;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        }
        return QPaintDevice::metric(metric);
    }
};

const QPaintDevice* pointDevice() {
    static const PointDevice device;
    return &device;
}

// What may be printed: line breaks as line separators (or spaces on one line), every other
// control character as a space, so that nothing in a stored value changes how the text is laid out
// beyond its words.
QString printableText(const QString& text, bool singleLine) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r') {
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                continue;  // "\r\n" is one break
            out += singleLine ? QChar(u' ') : QChar(QChar::LineSeparator);
        } else if (c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            out += singleLine ? QChar(u' ') : QChar(QChar::LineSeparator);
        } else if (c.category() == QChar::Other_Control) {
            out += u' ';
        } else {
            out += c;
        }
    }
    return out;
}

Qt::Alignment horizontal(PdfAlign align) {
    switch (align) {
    case PdfAlign::start:
        break;
    case PdfAlign::center:
        return Qt::AlignHCenter;
    case PdfAlign::end:
        return Qt::AlignRight;
    }
    return Qt::AlignLeft;
}

qreal alignedOffset(PdfAlign align, qreal room) {
    switch (align) {
    case PdfAlign::start:
        break;
    case PdfAlign::center:
        return room / 2;
    case PdfAlign::end:
        return room;
    }
    return 0;
}

// Sorted, without duplicates and only strictly inside the fragment; of two breaks at one place the
// one that repeats a heading wins.
void tidyBreaks(PdfFragment& fragment) {
    auto& breaks = fragment.breaks;
    std::stable_sort(breaks.begin(), breaks.end(), [](const PdfBreak& a, const PdfBreak& b) { return a.y < b.y; });
    std::vector<PdfBreak> kept;
    kept.reserve(breaks.size());
    for (const PdfBreak& b : breaks) {
        if (b.y <= kEpsilon || b.y >= fragment.height - kEpsilon)
            continue;
        if (!kept.empty() && std::abs(kept.back().y - b.y) <= kEpsilon) {
            if (kept.back().heading < 0)
                kept.back().heading = b.heading;
            continue;
        }
        kept.push_back(b);
    }
    breaks = std::move(kept);
}

bool breaksAt(const PdfFragment& fragment, qreal y) {
    if (y <= kEpsilon || y >= fragment.height - kEpsilon)
        return true;
    return std::any_of(fragment.breaks.begin(), fragment.breaks.end(),
                       [y](const PdfBreak& b) { return std::abs(b.y - y) <= kEpsilon; });
}

void addFill(PdfFragment& fragment, const QRectF& rect, const QColor& color) {
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    fragment.ops.push_back({.kind = PdfOp::Kind::fill, .rect = rect, .color = color, .text = nullptr, .at = {}});
}

// Paints what lies between `top` and `bottom` (fragment coordinates). What lies wholly outside is
// not drawn at all, not merely clipped: a PDF reader would still find clipped text when searching
// or copying, twice over for a block cut across two pages.
void paintFragment(QPainter& painter, const PdfFragment& fragment, qreal top, qreal bottom) {
    const auto visible = [top, bottom](qreal from, qreal to) { return to > top + kEpsilon && from < bottom - kEpsilon; };
    for (const PdfOp& op : fragment.ops) {
        if (!visible(op.rect.top(), op.rect.bottom()))
            continue;
        switch (op.kind) {
        case PdfOp::Kind::fill:
            painter.fillRect(op.rect, op.color);
            break;
        case PdfOp::Kind::picture:
            painter.save();
            op.picture(painter, op.rect);
            painter.restore();
            break;
        case PdfOp::Kind::text: {
            painter.setPen(op.color);
            const QTextLayout& layout = *op.text;
            for (int i = 0; i < layout.lineCount(); ++i) {
                const QTextLine line = layout.lineAt(i);
                const qreal lineTop = op.at.y() + line.y();
                if (visible(lineTop, lineTop + line.height()))
                    line.draw(&painter, op.at);
            }
            break;
        }
        }
    }
}

// ------------------------------------------------------------------ elements

class TextElement final : public PdfElement {
public:
    TextElement(const QString& text, const PdfTextStyle& style, PdfTextOptions options)
        : text_(printableText(text, options.singleLine)), style_(style), options_(options) {
        font_ = QFont(style.font, pointDevice());
        // Outlines at their design widths: the text is measured once and drawn at other scales.
        font_.setHintingPreference(QFont::PreferNoHinting);
        // No ligatures where the script does not need them: a PDF reader extracts a ligature as
        // its own character ("ﬁ"), and a search for "Sofia" would then not find "Soﬁa".
        font_.setStyleStrategy(QFont::StyleStrategy(font_.styleStrategy() | QFont::PreferNoShaping));
    }

    PdfFragment layout(qreal width) const override {
        QString shown = text_;
        if (options_.singleLine) {
            const QFontMetricsF metrics(font_, pointDevice());
            shown = metrics.elidedText(text_, Qt::ElideRight, width);
        }
        auto layout = std::make_shared<QTextLayout>(shown, font_, pointDevice());
        QTextOption option(horizontal(options_.align));
        option.setWrapMode(options_.singleLine ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setUseDesignMetrics(true);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);

        PdfFragment out;
        const qreal spacing = style_.lineHeight > 0 ? style_.lineHeight * font_.pointSizeF() : 0;
        qreal y = 0;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(width);
            const qreal natural = line.height();
            const qreal step = spacing > 0 ? spacing : natural;
            line.setPosition(QPointF(0, y + (step - natural) / 2));
            if (!out.baseline)
                out.baseline = line.y() + line.ascent();
            if (y > 0)
                out.breaks.push_back({y, -1});
            y += step;
        }
        layout->endLayout();
        out.height = y;
        out.ops.push_back({.kind = PdfOp::Kind::text,
                           .rect = QRectF(0, 0, width, y),
                           .color = style_.color,
                           .text = std::move(layout),
                           .at = QPointF(0, 0)});
        return out;
    }

    qreal naturalWidth() const override {
        QTextLayout layout(text_, font_, pointDevice());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setUseDesignMetrics(true);
        layout.setTextOption(option);
        qreal widest = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(1e6);
            widest = std::max(widest, line.naturalTextWidth());
        }
        layout.endLayout();
        return std::ceil(widest * 100) / 100;  // a hair wider, so that the same text fits again
    }

private:
    QString text_;
    PdfTextStyle style_;
    PdfTextOptions options_;
    QFont font_;
};

class SpaceElement final : public PdfElement {
public:
    explicit SpaceElement(qreal height) : height_(height) {}
    PdfFragment layout(qreal) const override {
        PdfFragment out;
        out.height = height_;
        return out;
    }
    qreal naturalWidth() const override { return 0; }

private:
    qreal height_;
};

class RuleElement final : public PdfElement {
public:
    RuleElement(qreal thickness, const QColor& color) : thickness_(thickness), color_(color) {}
    PdfFragment layout(qreal width) const override {
        PdfFragment out;
        out.height = thickness_;
        addFill(out, QRectF(0, 0, width, thickness_), color_);
        return out;
    }
    qreal naturalWidth() const override { return 0; }

private:
    qreal thickness_;
    QColor color_;
};

class PictureElement final : public PdfElement {
public:
    PictureElement(qreal height, PdfPicturePainter paint) : height_(height), paint_(std::move(paint)) {}
    PdfFragment layout(qreal width) const override {
        PdfFragment out;
        out.height = height_;
        if (paint_ && width > 0 && height_ > 0)
            out.ops.push_back({.kind = PdfOp::Kind::picture, .rect = QRectF(0, 0, width, height_), .color = {},
                               .text = nullptr, .at = {}, .picture = paint_});
        return out;
    }
    qreal naturalWidth() const override { return 0; }

private:
    qreal height_;
    PdfPicturePainter paint_;
};

class ColumnElement final : public PdfElement {
public:
    ColumnElement(std::vector<PdfNode> children, bool cutBetween)
        : children_(std::move(children)), cutBetween_(cutBetween) {}
    PdfFragment layout(qreal width) const override {
        PdfFragment out;
        qreal y = 0;
        for (const PdfNode& child : children_) {
            const PdfFragment part = child->layout(width);
            if (cutBetween_)
                out.breaks.push_back({y, -1});
            out.place(part, QPointF(0, y));
            y += part.height;
        }
        out.height = y;
        tidyBreaks(out);
        return out;
    }
    qreal naturalWidth() const override {
        qreal widest = 0;
        for (const PdfNode& child : children_)
            widest = std::max(widest, child->naturalWidth());
        return widest;
    }

private:
    std::vector<PdfNode> children_;
    bool cutBetween_;
};

class RowElement final : public PdfElement {
public:
    RowElement(std::vector<PdfRowItem> items, PdfCrossAlign align) : items_(std::move(items)), align_(align) {}

    PdfFragment layout(qreal width) const override {
        const std::vector<qreal> widths = itemWidths(width);
        std::vector<PdfFragment> parts;
        parts.reserve(items_.size());
        qreal tallest = 0;
        qreal lowestBaseline = 0;
        for (size_t i = 0; i < items_.size(); ++i) {
            parts.push_back(items_[i].node->layout(widths[i]));
            tallest = std::max(tallest, parts.back().height);
            lowestBaseline = std::max(lowestBaseline, parts.back().baseline.value_or(0));
        }
        std::vector<qreal> tops(parts.size(), 0);
        qreal height = tallest;
        for (size_t i = 0; i < parts.size(); ++i) {
            const qreal room = tallest - parts[i].height;
            switch (align_) {
            case PdfCrossAlign::top:
                break;
            case PdfCrossAlign::center:
                tops[i] = room / 2;
                break;
            case PdfCrossAlign::bottom:
                tops[i] = room;
                break;
            case PdfCrossAlign::baseline:
                tops[i] = parts[i].baseline ? lowestBaseline - *parts[i].baseline : 0;
                height = std::max(height, tops[i] + parts[i].height);
                break;
            }
        }
        PdfFragment out;
        out.height = height;
        qreal x = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            out.place(parts[i], QPointF(x, tops[i]), /*withBreaks=*/false);
            x += widths[i];
        }
        // A row can be cut only where none of its items would be cut through a line.
        for (size_t i = 0; i < parts.size(); ++i) {
            for (const PdfBreak& candidate : parts[i].breaks) {
                const qreal y = candidate.y + tops[i];
                bool clean = true;
                for (size_t j = 0; j < parts.size() && clean; ++j)
                    clean = breaksAt(parts[j], y - tops[j]);
                if (clean)
                    out.breaks.push_back({y, -1});
            }
        }
        tidyBreaks(out);
        return out;
    }

    qreal naturalWidth() const override {
        qreal total = 0;
        for (const PdfRowItem& item : items_)
            total += item.width ? *item.width : item.node->naturalWidth();
        return total;
    }

private:
    std::vector<qreal> itemWidths(qreal width) const {
        std::vector<qreal> widths(items_.size(), 0);
        qreal left = width;
        qreal flexTotal = 0;
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].width) {
                widths[i] = *items_[i].width;
                left -= widths[i];
            } else if (!items_[i].natural) {
                flexTotal += items_[i].flex;
            }
        }
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].natural && !items_[i].width) {
                widths[i] = std::min(items_[i].node->naturalWidth(), std::max<qreal>(left, 0));
                left -= widths[i];
            }
        }
        left = std::max<qreal>(left, 0);
        for (size_t i = 0; i < items_.size(); ++i) {
            if (!items_[i].width && !items_[i].natural)
                widths[i] = flexTotal > 0 ? left * items_[i].flex / flexTotal : 0;
        }
        return widths;
    }

    std::vector<PdfRowItem> items_;
    PdfCrossAlign align_;
};

class BoxElement final : public PdfElement {
public:
    BoxElement(PdfNode child, const PdfBoxStyle& style) : child_(std::move(child)), style_(style) {}

    PdfFragment layout(qreal width) const override {
        const QMarginsF& pad = style_.padding;
        const PdfFragment inner = child_->layout(std::max<qreal>(width - pad.left() - pad.right(), 1));
        PdfFragment out;
        out.height = inner.height + pad.top() + pad.bottom();
        if (style_.fill)
            addFill(out, QRectF(0, 0, width, out.height), *style_.fill);
        out.place(inner, QPointF(pad.left(), pad.top()));
        addFill(out, QRectF(0, 0, style_.left.width, out.height), style_.left.color);
        addFill(out, QRectF(0, 0, width, style_.top.width), style_.top.color);
        addFill(out, QRectF(width - style_.right.width, 0, style_.right.width, out.height), style_.right.color);
        addFill(out, QRectF(0, out.height - style_.bottom.width, width, style_.bottom.width), style_.bottom.color);
        tidyBreaks(out);
        return out;
    }
    qreal naturalWidth() const override {
        return child_->naturalWidth() + style_.padding.left() + style_.padding.right();
    }

private:
    PdfNode child_;
    PdfBoxStyle style_;
};

class AlignedElement final : public PdfElement {
public:
    AlignedElement(PdfNode child, PdfAlign align) : child_(std::move(child)), align_(align) {}
    PdfFragment layout(qreal width) const override {
        const qreal childWidth = std::min(child_->naturalWidth(), width);
        PdfFragment out;
        const PdfFragment inner = child_->layout(childWidth);
        out.height = inner.height;
        out.place(inner, QPointF(alignedOffset(align_, width - childWidth), 0));
        return out;
    }
    qreal naturalWidth() const override { return child_->naturalWidth(); }

private:
    PdfNode child_;
    PdfAlign align_;
};

class TableElement final : public PdfElement {
public:
    TableElement(std::vector<PdfNode> heading, std::vector<std::vector<PdfNode>> rows, PdfTableStyle style)
        : heading_(std::move(heading)), rows_(std::move(rows)), style_(std::move(style)) {}

    PdfFragment layout(qreal width) const override {
        const std::vector<qreal> widths = columnWidths(width);
        const qreal outer = style_.outer.width;
        const qreal inner = style_.inner.width;

        auto headingPart = std::make_shared<PdfFragment>(rowFragment(heading_, widths, style_.headingFill));
        PdfFragment out;
        out.flowsAcrossPages = true;
        out.headings.push_back(headingPart);
        out.place(*headingPart, QPointF(0, 0), false);
        qreal y = headingPart->height;
        for (size_t r = 0; r < rows_.size(); ++r) {
            const PdfFragment row = rowFragment(rows_[r], widths, std::nullopt);
            if (r > 0)
                out.breaks.push_back({y, 0});
            out.place(row, QPointF(0, y), false);
            y += row.height;
            if (r + 1 < rows_.size())
                addFill(out, QRectF(0, y - inner, width, inner), style_.inner.color);
        }
        out.height = y;
        addFill(out, QRectF(0, 0, width, outer), style_.outer.color);
        addFill(out, QRectF(0, y - outer, width, outer), style_.outer.color);
        addFill(out, QRectF(0, 0, outer, y), style_.outer.color);
        addFill(out, QRectF(width - outer, 0, outer, y), style_.outer.color);

        // The repeated heading carries its own top and side lines.
        addFill(*headingPart, QRectF(0, 0, width, outer), style_.outer.color);
        addFill(*headingPart, QRectF(0, 0, outer, headingPart->height), style_.outer.color);
        addFill(*headingPart, QRectF(width - outer, 0, outer, headingPart->height), style_.outer.color);
        tidyBreaks(out);
        return out;
    }

    qreal naturalWidth() const override { return 0; }

private:
    std::vector<qreal> columnWidths(qreal width) const {
        qreal total = 0;
        for (qreal flex : style_.columnFlex)
            total += flex;
        std::vector<qreal> widths;
        for (qreal flex : style_.columnFlex)
            widths.push_back(total > 0 ? width * flex / total : 0);
        return widths;
    }

    PdfFragment rowFragment(const std::vector<PdfNode>& cells, const std::vector<qreal>& widths,
                            const std::optional<QColor>& fill) const {
        const QMarginsF& pad = style_.cellPadding;
        std::vector<PdfFragment> parts;
        qreal height = 0;
        for (size_t c = 0; c < widths.size(); ++c) {
            if (c < cells.size() && cells[c])
                parts.push_back(cells[c]->layout(std::max<qreal>(widths[c] - pad.left() - pad.right(), 1)));
            else
                parts.emplace_back();
            height = std::max(height, parts.back().height);
        }
        height += pad.top() + pad.bottom();
        PdfFragment out;
        out.height = height;
        qreal total = 0;
        for (qreal w : widths)
            total += w;
        if (fill)
            addFill(out, QRectF(0, 0, total, height), *fill);
        qreal x = 0;
        for (size_t c = 0; c < parts.size(); ++c) {
            out.place(parts[c], QPointF(x + pad.left(), pad.top()), false);
            x += widths[c];
            if (c + 1 < parts.size())
                addFill(out, QRectF(x - style_.inner.width / 2, 0, style_.inner.width, height), style_.inner.color);
        }
        return out;
    }

    std::vector<PdfNode> heading_;
    std::vector<std::vector<PdfNode>> rows_;
    PdfTableStyle style_;
};

}  // namespace

// ------------------------------------------------------------------ fragments

void PdfFragment::place(const PdfFragment& child, QPointF offset, bool withBreaks) {
    if (!baseline && child.baseline)
        baseline = *child.baseline + offset.y();
    ops.reserve(ops.size() + child.ops.size());
    for (PdfOp op : child.ops) {
        op.rect.translate(offset);
        op.at += offset;
        ops.push_back(std::move(op));
    }
    if (!withBreaks)
        return;
    const int base = static_cast<int>(headings.size());
    headings.insert(headings.end(), child.headings.begin(), child.headings.end());
    for (const PdfBreak& b : child.breaks)
        breaks.push_back({b.y + offset.y(), b.heading < 0 ? -1 : b.heading + base});
}

// ------------------------------------------------------------------ builders

PdfNode pdfText(const QString& text, const PdfTextStyle& style, PdfTextOptions options) {
    return std::make_shared<TextElement>(text, style, options);
}

PdfNode pdfSpace(qreal height) { return std::make_shared<SpaceElement>(height); }

PdfNode pdfRule(qreal thickness, const QColor& color) { return std::make_shared<RuleElement>(thickness, color); }

PdfNode pdfPicture(qreal height, PdfPicturePainter paint) {
    return std::make_shared<PictureElement>(height, std::move(paint));
}

PdfNode pdfColumn(std::vector<PdfNode> children) { return std::make_shared<ColumnElement>(std::move(children), true); }

PdfNode pdfKeepTogether(std::vector<PdfNode> children) {
    return std::make_shared<ColumnElement>(std::move(children), false);
}

PdfNode pdfRow(std::vector<PdfRowItem> items, PdfCrossAlign align) {
    return std::make_shared<RowElement>(std::move(items), align);
}

PdfRowItem pdfGap(qreal width) { return PdfRowItem{.node = pdfSpace(0), .flex = 0, .width = width}; }

PdfNode pdfBox(PdfNode child, const PdfBoxStyle& style) { return std::make_shared<BoxElement>(std::move(child), style); }

PdfNode pdfAligned(PdfNode child, PdfAlign align) { return std::make_shared<AlignedElement>(std::move(child), align); }

PdfNode pdfTable(std::vector<PdfNode> heading, std::vector<std::vector<PdfNode>> rows, PdfTableStyle style) {
    return std::make_shared<TableElement>(std::move(heading), std::move(rows), std::move(style));
}

// ------------------------------------------------------------------ pages

void PdfLayoutResult::paintPage(QPainter& painter, int index) const {
    if (index < 0 || index >= pageCount())
        return;
    for (const Placement& placement : pages[static_cast<size_t>(index)].placements) {
        painter.save();
        const qreal to = placement.to ? *placement.to : placement.fragment->height;
        if (placement.from > 0 || placement.to) {
            // Only the part of the fragment that belongs on this page.
            painter.setClipRect(QRectF(0, placement.at.y(), setup.size.width(), to - placement.from),
                                Qt::IntersectClip);
        }
        painter.translate(placement.at.x(), placement.at.y() - placement.from);
        paintFragment(painter, *placement.fragment, placement.from, to);
        painter.restore();
    }
    if (overlay)
        overlay(painter, setup.size);
}

PdfLayoutResult layoutPdfFlow(const PdfPageSetup& setup, const std::vector<PdfNode>& blocks,
                              const PdfPageDecoration& header, const PdfPageDecoration& footer) {
    const QMarginsF& m = setup.margins;
    const qreal width = setup.size.width() - m.left() - m.right();
    const auto decorationHeight = [width](const PdfPageDecoration& make, int page) -> qreal {
        if (!make)
            return 0;
        const PdfNode node = make(page, std::max(page, 2));
        return node ? node->layout(width).height : 0;
    };
    const qreal firstHeader = decorationHeight(header, 1);
    const qreal laterHeader = decorationHeight(header, 2);
    const qreal footerHeight = decorationHeight(footer, 1);
    const qreal bodyBottom = setup.size.height() - m.bottom() - footerHeight;
    const auto bodyTop = [&](size_t pageIndex) { return m.top() + (pageIndex == 0 ? firstHeader : laterHeader); };

    PdfLayoutResult result;
    result.setup = setup;
    result.pages.emplace_back();
    qreal y = bodyTop(0);
    const auto newPage = [&] {
        result.pages.emplace_back();
        y = bodyTop(result.pages.size() - 1);
    };
    const auto pageEmpty = [&] { return y <= bodyTop(result.pages.size() - 1) + kEpsilon; };
    const auto put = [&](std::shared_ptr<const PdfFragment> fragment, qreal from, std::optional<qreal> to) {
        const qreal shown = (to ? *to : fragment->height) - from;
        result.pages.back().placements.push_back({std::move(fragment), QPointF(m.left(), y), from, to});
        y += shown;
    };

    for (const PdfNode& block : blocks) {
        auto fragment = std::make_shared<const PdfFragment>(block->layout(width));
        if (fragment->height <= bodyBottom - y + kEpsilon) {
            put(fragment, 0, std::nullopt);
            continue;
        }
        const qreal fullPage = bodyBottom - bodyTop(result.pages.size());
        if (!fragment->flowsAcrossPages && fragment->height <= fullPage + kEpsilon) {
            newPage();
            put(fragment, 0, std::nullopt);
            continue;
        }
        // Taller than any page (or a table, which uses up this one): cut it at its clean places,
        // starting here.
        qreal from = 0;
        int heading = -1;
        while (true) {
            std::shared_ptr<const PdfFragment> repeated;
            if (heading >= 0 && heading < static_cast<int>(fragment->headings.size()))
                repeated = fragment->headings[static_cast<size_t>(heading)];
            // A heading that would take most of a page is not worth repeating.
            if (repeated && repeated->height > (bodyBottom - bodyTop(1)) / 2)
                repeated.reset();
            const qreal headingHeight = repeated ? repeated->height : 0;
            const qreal room = bodyBottom - y - headingHeight;
            if (fragment->height - from <= room + kEpsilon) {
                if (repeated)
                    put(repeated, 0, std::nullopt);
                put(fragment, from, std::nullopt);
                break;
            }
            std::optional<PdfBreak> cut;
            for (const PdfBreak& b : fragment->breaks) {
                if (b.y <= from + kEpsilon)
                    continue;
                if (b.y > from + room + kEpsilon)
                    break;
                cut = b;
            }
            if (!cut) {
                if (!pageEmpty()) {
                    newPage();
                    continue;
                }
                // Nothing clean fits even on an empty page: cut where the page ends, so that the
                // flow always moves on.
                cut = PdfBreak{from + std::max<qreal>(room, 1), -1};
            }
            if (repeated)
                put(repeated, 0, std::nullopt);
            put(fragment, from, cut->y);
            newPage();
            from = cut->y;
            heading = cut->heading;
        }
    }

    const int count = result.pageCount();
    for (int i = 0; i < count; ++i) {
        auto& placements = result.pages[static_cast<size_t>(i)].placements;
        if (header) {
            if (const PdfNode node = header(i + 1, count)) {
                auto fragment = std::make_shared<const PdfFragment>(node->layout(width));
                placements.push_back({fragment, QPointF(m.left(), m.top()), 0, std::nullopt});
            }
        }
        if (footer) {
            if (const PdfNode node = footer(i + 1, count)) {
                auto fragment = std::make_shared<const PdfFragment>(node->layout(width));
                placements.push_back({fragment, QPointF(m.left(), bodyBottom), 0, std::nullopt});
            }
        }
    }
    return result;
}

QTransform pageFitTransform(const QSizeF& pageSize, const QMarginsF& contentMargins, const QRectF& paper,
                            const QRectF& printable, qreal dotsPerPoint) {
    const qreal fit = std::min({qreal(1), paper.width() / (pageSize.width() * dotsPerPoint),
                                paper.height() / (pageSize.height() * dotsPerPoint)});
    qreal scale = fit * dotsPerPoint;
    QPointF origin(paper.left() + (paper.width() - pageSize.width() * scale) / 2,
                   paper.top() + (paper.height() - pageSize.height() * scale) / 2);

    const QSizeF content(pageSize.width() - contentMargins.left() - contentMargins.right(),
                         pageSize.height() - contentMargins.top() - contentMargins.bottom());
    const auto contentRect = [&] {
        return QRectF(origin.x() + contentMargins.left() * scale, origin.y() + contentMargins.top() * scale,
                      content.width() * scale, content.height() * scale);
    };
    if (!printable.adjusted(-kEpsilon, -kEpsilon, kEpsilon, kEpsilon).contains(contentRect())) {
        // The printer cannot reach all of the content there: shrink it until it fits the printable
        // area, and move it as little as possible from the centre.
        scale = std::min({scale, printable.width() / content.width(), printable.height() / content.height()});
        origin = QPointF(paper.left() + (paper.width() - pageSize.width() * scale) / 2,
                         paper.top() + (paper.height() - pageSize.height() * scale) / 2);
        const QRectF wanted = contentRect();
        const qreal dx = std::clamp(wanted.left(), printable.left(),
                                    std::max(printable.left(), printable.right() - wanted.width())) - wanted.left();
        const qreal dy = std::clamp(wanted.top(), printable.top(),
                                    std::max(printable.top(), printable.bottom() - wanted.height())) - wanted.top();
        origin += QPointF(dx, dy);
    }
    QTransform transform;
    transform.translate(origin.x(), origin.y());
    transform.scale(scale, scale);
    return transform;
}

}  // namespace corvanta
