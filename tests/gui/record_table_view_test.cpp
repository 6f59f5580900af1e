// The table both lists of records share (patients, reports): a click or Enter chooses the row's
// record, the row under the mouse is handed to the painter and let go when the mouse leaves, and
// the columns share the width as told, a share of 0 hiding its column.

#include "widgets/record_table_view.h"

#include "gui_support.h"

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

namespace corvanta {
namespace {

constexpr int kIdRole = Qt::UserRole + 1;

class ThreeColumnTable : public RecordTableView {
public:
    explicit ThreeColumnTable(QWidget* parent = nullptr) : RecordTableView(QStringLiteral("threeColumns"), kIdRole, 40, parent) {}
    QList<int> wideShares{2, 1, 1};
    QList<int> narrowShares{2, 0, 1};
    int narrowBelow = 500;
    QList<int> hovered;  // every row the painter was told of, in order

protected:
    QList<int> columnShares(int width) const override { return width < narrowBelow ? narrowShares : wideShares; }
    void hoveredRowChanged(int row) override { hovered << row; }
};

class RecordTableViewTest : public ::testing::Test {
protected:
    QStandardItemModel model{3, 3};
    ThreeColumnTable table;

    void SetUp() override {
        const char* ids[] = {"first", "second", "third"};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                model.setData(model.index(r, c), QStringLiteral("%1/%2").arg(r).arg(c));
                model.setData(model.index(r, c), QString::fromLatin1(ids[r]), kIdRole);
            }
        table.setModel(&model);
        table.resize(800, 300);
        table.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    }
    QPoint centreOf(int row, int column) const { return table.visualRect(model.index(row, column)).center(); }
};

TEST_F(RecordTableViewTest, AClickOrEnterChoosesTheRowsRecord) {
    QSignalSpy chosen(&table, &RecordTableView::recordChosen);
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, centreOf(1, 2));
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.takeFirst().at(0).toString(), QStringLiteral("second"));

    const Qt::Key keys[] = {Qt::Key_Return, Qt::Key_Enter};
    for (const Qt::Key key : keys) {
        table.setCurrentIndex(model.index(2, 0));
        QTest::keyClick(&table, key);
        ASSERT_EQ(chosen.count(), 1) << key;
        EXPECT_EQ(chosen.takeFirst().at(0).toString(), QStringLiteral("third")) << key;
    }
    // Other keys still move between the rows.
    QTest::keyClick(&table, Qt::Key_Up);
    EXPECT_EQ(table.currentIndex().row(), 1);
    EXPECT_EQ(chosen.count(), 0);
}

TEST_F(RecordTableViewTest, TheRowUnderTheMouseIsPaintedUntilTheMouseLeaves) {
    QTest::mouseMove(table.viewport(), centreOf(1, 0));
    QTest::mouseMove(table.viewport(), centreOf(1, 2));  // the same row: nothing new to paint
    QTest::mouseMove(table.viewport(), centreOf(0, 1));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&table, &leave);
    EXPECT_EQ(table.hovered, (QList<int>{1, 0, -1}));
}

TEST_F(RecordTableViewTest, ColumnsShareTheWidthAndAShareOfNoneHidesItsColumn) {
    const struct {
        int width;
        QList<bool> hidden;
        QList<double> parts;  // of the viewport's width, for the columns shown
    } cases[] = {
        {800, {false, false, false}, {0.5, 0.25, 0.25}},
        {401, {false, true, false}, {2.0 / 3, 0, 1.0 / 3}},
        {800, {false, false, false}, {0.5, 0.25, 0.25}},  // wide again: the column comes back
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.width);
        table.resize(k.width, 300);
        QCoreApplication::processEvents();
        const int width = table.viewport()->width();
        int sum = 0;
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(table.isColumnHidden(c), k.hidden[c]) << c;
            if (k.hidden[c]) continue;
            sum += table.columnWidth(c);
            EXPECT_NEAR(table.columnWidth(c), width * k.parts[c], 1.0) << c;
        }
        // The last column shown takes what rounding left: the columns fill the row exactly.
        EXPECT_EQ(sum, width);
    }
}

}  // namespace
}  // namespace corvanta
