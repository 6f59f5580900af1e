#pragma once
// The register of all patients at "/patients": a search over name and hospital ID and a table with
// each patient's details, report and recording counts and last activity, most recently active
// first. A row opens the patient; "NEW PATIENT" starts a new scan.

#include "controllers/patient_registry.h"
#include "widgets/record_table_view.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>

#include <vector>

class QLineEdit;
class QStackedWidget;

namespace corvanta {

class AppContainer;
class AppRouter;
class EmptyState;

class PatientsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, HospitalIdColumn, AgeColumn, ScanTypeColumn, ReportsColumn, RecordingsColumn, LastActivityColumn, ColumnCount };
    enum Role { PatientIdRole = Qt::UserRole + 1 };
    // Flex weights of the columns, heading and rows alike.
    static constexpr int kShares[ColumnCount] = {4, 3, 1, 3, 2, 2, 3};

    using QAbstractTableModel::QAbstractTableModel;

    // All patients with their activity (a patient missing from `activity` has none), ordered by
    // activity date, newest first: the last activity, or the registration when there is none.
    void setPatients(const std::vector<PatientPtr>& patients, const QHash<QString, PatientActivity>& activity);
    // Keeps the patients whose name or hospital ID contains `query`, ignoring case; the text is
    // taken as typed, blanks included. Empty: everyone.
    void setQuery(const QString& query);
    QString query() const { return query_; }
    int totalCount() const { return int(all_.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    const PatientPtr& patientAt(int row) const;

private:
    struct Row {
        PatientPtr patient;
        PatientActivity activity;
        QString name;        // lower case, for the search
        QString hospitalId;  // lower case
    };
    void filter();

    std::vector<Row> all_;
    std::vector<int> shown_;  // indexes into all_
    QString query_;
};

class PatientsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 52;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setHoveredRow(int row) { hoveredRow_ = row; }
    void setCellPadding(int padding) { padding_ = padding; }

private:
    int hoveredRow_ = -1;
    int padding_ = 16;
};

class PatientsTableView : public RecordTableView {
    Q_OBJECT
public:
    explicit PatientsTableView(QWidget* parent = nullptr);

signals:
    void patientChosen(const QString& patientId);

protected:
    QList<int> columnShares(int width) const override;
    void fitToWidth(int width) override;
    void hoveredRowChanged(int row) override;

private:
    PatientsDelegate* delegate_;
};

class PatientsScreen : public QWidget {
    Q_OBJECT
public:
    PatientsScreen(AppContainer& container, AppRouter& router, QWidget* parent = nullptr);
    ~PatientsScreen() override;

    const PatientsTableModel& model() const { return *model_; }

private:
    void reload();
    void setQuery(const QString& query);
    void showTableOrEmptyState();

    AppContainer& container_;
    AppRouter& router_;
    QLineEdit* search_;
    QStackedWidget* stack_;
    PatientsTableModel* model_;
    PatientsTableView* table_;
    EmptyState* noPatients_;
    EmptyState* noMatch_;
    QWidget* noPatientsPage_;
    QWidget* noMatchPage_;
    bool reloadScheduled_ = false;
};

}  // namespace corvanta
