#pragma once
// The dashboard's table of reports: a model: one row per report, in the report list's order
// (newest first), with the patient's name and hospital id looked up from the patient list. A proxy
// filters it by the search query; the view paints it through ReportsDelegate.

#include "controllers/patient_registry.h"
#include "controllers/report_list.h"
#include "widgets/record_table_view.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include <vector>

namespace corvanta {

class ReportsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { PatientColumn, HospitalIdColumn, TemplateColumn, StatusColumn, LastUpdatedColumn, ColumnCount };
    enum Role {
        ReportIdRole = Qt::UserRole + 1,
        StatusRole,         // ReportStatus as an int
        PatientFoundRole,   // false when the report's patient is not in the list
    };

    // The texts shown in place of a missing patient's name and id.
    static inline const QString kMissing = QStringLiteral("\u2014");

    using QAbstractTableModel::QAbstractTableModel;

    // Start afresh from whole lists (a model reset).
    void setReports(std::vector<ReportPtr> reports);
    void setPatients(const std::vector<PatientPtr>& patients);
    // Follow the lists change by change: rows are inserted, removed, moved or repainted one by one,
    // so that a change costs the same over any number of reports. A delta with `reset` starts
    // afresh from `list`.
    void applyReports(const ReportListDelta& delta, const std::vector<ReportPtr>& list);
    void applyPatients(const PatientListDelta& delta, const std::vector<PatientPtr>& list);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const ReportPtr& reportAt(int row) const { return reports_[size_t(row)]; }
    // The text a search looks in, lower case: the patient's name, a blank, the hospital id, a blank
    // and the template name ("msd", "crl" or "obstetric"). Prepared for all rows on a worker thread
    // after every reset; until that is done each row's text is made when asked for. Valid until the
    // next call or change of the model.
    QStringView searchText(int row) const;
    // Whether the prepared texts are in place (the search then only looks them up).
    bool searchPrepared() const { return searchReady_; }
    // Starts preparing the search texts now rather than once the event loop turns: for a screen
    // that has set its rows and is about to be shown, so that the worker runs while it is built.
    void prepareSearchNow() { startPreparing(); }

signals:
    // The worker has prepared the search texts.
    void searchTextsReady();

private:
    using Span = std::pair<qsizetype, qsizetype>;
    struct SearchIndex {
        QString buffer;
        std::vector<Span> spans;
    };
    static SearchIndex buildSearchIndex(std::vector<ReportPtr> reports, QHash<QString, PatientPtr> patients);

    PatientPtr patientOf(int row) const;
    void prepareSearch();
    void startPreparing();
    // Appends the search text of `report` to the buffer and answers where it went.
    Span appendSearchText(const Report& report) const;
    void dropSearchText(const Span& span) const;
    void insertRow(int row, ReportPtr report);
    void removeRow(int row);
    void replaceRow(int row, ReportPtr report);

    std::vector<ReportPtr> reports_;
    QHash<QString, PatientPtr> patients_;
    // Every row's search text lives in one buffer; a changed row's new text is appended and its old
    // one left as garbage until there is more garbage than text.
    mutable QString searchBuffer_;
    mutable std::vector<Span> searchSpans_;  // per row: where in the buffer
    mutable bool searchReady_ = false;
    mutable qsizetype searchGarbage_ = 0;
    mutable QString scratch_;                    // one row's search text while none are prepared
    mutable std::vector<QString> updatedTexts_;  // formatted on first paint of the row
    bool prepareScheduled_ = false;
    bool preparing_ = false;
    uint64_t generation_ = 0;  // counts changes: a preparation begun before the latest is stale
};

// Keeps the rows whose search text contains the query (lower-cased, not trimmed); all rows for an
// empty query. The order stays that of the model.
//
// A query typed before the search texts are prepared, over more rows than a frame's worth of work,
// is applied once the worker has them, so that the keystroke never holds up the window.
class ReportsFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    // Rows whose search texts can be made on the spot within a frame.
    static constexpr int kAnswerAtOnceRows = 2000;

    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setSourceModel(QAbstractItemModel* model) override;
    void setQuery(const QString& query);
    QString query() const { return query_; }
    // Whether the rows shown are still those of an earlier query.
    bool queryPending() const { return pending_; }

signals:
    // A query held back until the search texts were ready has been applied.
    void queryApplied();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString query_;
    QString needle_;
    bool pending_ = false;
};

// Paints the rows: separators, the column texts in their styles, and the status chip.
class ReportsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 52;
    static constexpr int kCellPadding = 16;        // on tables at least AppTheme::kWideFrom wide
    static constexpr int kNarrowCellPadding = 8;   // on narrower ones, where every pixel counts

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The row under the mouse, painted with a light wash (-1 for none).
    void setHoveredRow(int row) { hoveredRow_ = row; }
    void setCellPadding(int padding) { padding_ = padding; }
    int cellPadding() const { return padding_; }

private:
    int hoveredRow_ = -1;
    int padding_ = kCellPadding;
};

// The table itself: a white box with the column headings on #EFF2F6, columns sharing the width
// 4 : 3 : 2 : 2 : 3, rows of one fixed height, a row tap choosing that report.
class ReportsTableView : public RecordTableView {
    Q_OBJECT
public:
    explicit ReportsTableView(QWidget* parent = nullptr);

signals:
    void reportChosen(const QString& reportId);

protected:
    QList<int> columnShares(int width) const override;
    void fitToWidth(int width) override;
    void hoveredRowChanged(int row) override;

private:
    ReportsDelegate* delegate_;
};

}  // namespace corvanta
