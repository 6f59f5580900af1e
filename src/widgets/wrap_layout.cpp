#include "widgets/wrap_layout.h"

#include <QWidget>

#include <algorithm>
#include <vector>

namespace corvanta {

WrapLayout::WrapLayout(int spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrapLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* WrapLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

void WrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize WrapLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int WrapLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int available = std::max(0, area.width());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    // The items of the current row with their places, set once the row's height is known.
    std::vector<std::pair<QLayoutItem*, QRect>> row;
    const auto placeRow = [&] {
        if (apply)
            for (auto& [item, place] : row) {
                if (centred_) place.moveTop(y + (rowHeight - place.height()) / 2);
                item->setGeometry(place);
            }
        row.clear();
    };
    for (int i = 0; i < items_.size(); ++i) {
        QLayoutItem* item = items_[i];
        if (item->isEmpty()) continue;
        int width = rule_ ? rule_(i, available) : -1;
        if (width < 0) width = std::min(item->sizeHint().width(), available);
        const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        if (x > area.x() && x + width > area.x() + available) {
            placeRow();
            x = area.x();
            y += rowHeight + spacing_;
            rowHeight = 0;
        }
        row.emplace_back(item, QRect(x, y, width, height));
        x += width + spacing_;
        rowHeight = std::max(rowHeight, height);
    }
    placeRow();
    const QMargins m = contentsMargins();
    return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace corvanta
