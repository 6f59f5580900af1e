#include "widgets/record_table_view.h"

#include "theme/app_theme.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <numeric>

namespace corvanta {

RecordTableView::RecordTableView(const QString& objectName, int idRole, int rowHeight, QWidget* parent)
    : QTableView(parent), idRole_(idRole) {
    setObjectName(objectName);
    // Arrows move between the rows; Tab leaves the table.
    setTabKeyNavigation(false);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setCursor(Qt::PointingHandCursor);
    // With the keyboard on it, the table is ringed: its current row alone is not enough to see it.
    setStyleSheet(QStringLiteral("QTableView#%1 { background: %2; border: 2px solid transparent; border-radius: 2px; }"
                                 "QTableView#%1:focus { border: 2px solid %3; }")
                      .arg(objectName, AppTheme::css(AppTheme::card), AppTheme::css(AppTheme::focusRing)));
    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(rowHeight);
    rows->setDefaultSectionSize(rowHeight);
    connect(this, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) emit recordChosen(index.data(idRole_).toString());
    });
}

void RecordTableView::setModel(QAbstractItemModel* model) {
    QTableView::setModel(model);
    if (!model) return;
    connect(model, &QAbstractItemModel::modelReset, this, &RecordTableView::fitColumns);
    connect(model, &QAbstractItemModel::rowsInserted, this, &RecordTableView::fitColumns);
    connect(model, &QAbstractItemModel::layoutChanged, this, &RecordTableView::fitColumns);
    fitColumns();
}

void RecordTableView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    fitColumns();
}

void RecordTableView::fitColumns() {
    const int width = viewport()->width();
    fitToWidth(width);
    const QList<int> shares = columnShares(width);
    const int total = std::accumulate(shares.begin(), shares.end(), 0);
    int last = -1;
    for (int c = 0; c < shares.size(); ++c)
        if (shares[c] > 0) last = c;
    int used = 0;
    for (int c = 0; c < shares.size(); ++c) {
        setColumnHidden(c, shares[c] <= 0);
        if (shares[c] <= 0) continue;
        const int w = c == last ? width - used : width * shares[c] / total;
        horizontalHeader()->resizeSection(c, std::max(w, 0));
        used += w;
    }
}

void RecordTableView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        emit recordChosen(currentIndex().data(idRole_).toString());
        return;
    }
    QTableView::keyPressEvent(event);
}

void RecordTableView::mouseMoveEvent(QMouseEvent* event) {
    setHoveredRow(indexAt(event->position().toPoint()).row());
    QTableView::mouseMoveEvent(event);
}

void RecordTableView::leaveEvent(QEvent* event) {
    setHoveredRow(-1);
    QTableView::leaveEvent(event);
}

void RecordTableView::setHoveredRow(int row) {
    if (row == hoveredRow_) return;
    hoveredRow_ = row;
    hoveredRowChanged(row);
    viewport()->update();
}

}  // namespace corvanta
