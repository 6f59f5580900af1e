#include "providers/app_container.h"

#include "providers/connectivity_provider.h"
#include "providers/patient_provider.h"
#include "providers/report_provider.h"

AppContainer::AppContainer(Store& store, QObject* parent) : QObject(parent), store_(store) {}

AppContainer::~AppContainer() {
    // Later entries may hold on to earlier ones, so they go first.
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) entries_.at(*it).destroy();
}

PatientListNotifier& AppContainer::patientListProvider() {
    return entry<PatientListNotifier>([&] { return std::make_unique<PatientListNotifier>(store_); });
}

ReportListNotifier& AppContainer::reportListProvider() {
    return entry<ReportListNotifier>([&] { return std::make_unique<ReportListNotifier>(store_); });
}

DashboardStatsNotifier& AppContainer::dashboardStatsProvider() {
    return entry<DashboardStatsNotifier>([&] { return std::make_unique<DashboardStatsNotifier>(reportListProvider()); });
}

ConnectivityNotifier& AppContainer::connectivityProvider() {
    return entry<ConnectivityNotifier>([] { return std::make_unique<ConnectivityNotifier>(connectivityMonitor()); });
}

std::shared_ptr<const Patient> AppContainer::patientByIdProvider(const QString& patientId) {
    return patientListProvider().patientInList(patientId);
}

const PatientActivity& AppContainer::patientActivityProvider(const QString& patientId) {
    return entry<PatientActivity>(
        [&] { return std::make_unique<PatientActivity>(computePatientActivity(store_, patientId)); }, patientId);
}
