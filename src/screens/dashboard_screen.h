#pragma once
// The home screen at "/": the search bar with the connection state, three metric cards, and the
// table of all reports with the way into each report and into a new scan. Follows every change of
// the reports, the patients and the connection by itself.

#include "controllers/patient_registry.h"
#include "controllers/report_list.h"
#include "controllers/service_status.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace corvanta {

class AppContainer;
class AppRouter;
class EmptyState;
class MetricCard;
class ReportsFilterModel;
class ReportsTableModel;
class ReportsTableView;

class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    DashboardScreen(AppContainer& container, AppRouter& router, QWidget* parent = nullptr);
    ~DashboardScreen() override;

    QString query() const;
    // Rows shown in the table now (after the search).
    int visibleReportCount() const;

private:
    void followReports(const ReportListDelta& delta);
    void followPatients(const PatientListDelta& delta);
    void showStats();
    void showConnectivity(ServiceState state);
    void setQuery(const QString& query);
    // Table, "no reports yet" or "no match", whichever the current state asks for.
    void showListOrEmptyState();

    AppContainer& container_;
    AppRouter& router_;
    QLineEdit* search_;
    QWidget* dot_;
    QLabel* connectionLabel_;
    MetricCard* activeScans_;
    MetricCard* finalizedWeek_;
    MetricCard* systemStatus_;
    QStackedWidget* listStack_;
    ReportsTableView* table_;
    EmptyState* noReports_;
    EmptyState* noMatch_;
    QWidget* noReportsPage_;
    QWidget* noMatchPage_;
    ReportsTableModel* model_;
    ReportsFilterModel* filter_;
};

}  // namespace corvanta
