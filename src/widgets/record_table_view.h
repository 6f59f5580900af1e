#pragma once
// A table of one record per row, as the lists of patients and of reports show them: a white box
// with rows of one fixed height (the view never measures rows, so thousands stay smooth), no grid
// and no selection, the row under the mouse painted with a wash, a click or Enter choosing the row,
// and columns sharing the width in fixed proportions that may change with it.

#include <QList>
#include <QString>
#include <QTableView>

namespace corvanta {

class RecordTableView : public QTableView {
    Q_OBJECT
public:
    // `idRole` is the model role that holds a row's record id; `rowHeight` the height of every row.
    // The style sheet is keyed to `objectName`.
    RecordTableView(const QString& objectName, int idRole, int rowHeight, QWidget* parent = nullptr);
    // The columns are fitted again whenever the rows change (a column may size itself to them).
    void setModel(QAbstractItemModel* model) override;

signals:
    // The user clicked a row, or pressed Enter on the current one.
    void recordChosen(const QString& id);

protected:
    // Each column's share of `width`; a share of 0 hides the column. The last column shown takes
    // what rounding leaves over.
    virtual QList<int> columnShares(int width) const = 0;
    // Before the columns are sized for `width`: the cells' padding, say.
    virtual void fitToWidth(int width) { Q_UNUSED(width); }
    // The row under the mouse changed (-1 for none): the delegate paints it.
    virtual void hoveredRowChanged(int row) = 0;

    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void fitColumns();
    void setHoveredRow(int row);

    int idRole_;
    int hoveredRow_ = -1;
};

}  // namespace corvanta
