// How long the list controllers take over a large store: a report-list reload after a change
// event, a patient search, and the dashboard counts. Prints figures; never fails on speed.
//
//   controllers_bench [REPORTS]   25,000 reports by default, with a fifth as many patients; the
//                                 seeded store is kept under /tmp for later runs

#include "models/patient.h"
#include "models/report.h"
#include "models/uuid.h"
#include "controllers/app_container.h"
#include "controllers/patient_registry.h"
#include "controllers/report_list.h"
#include "large_store.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <random>

using namespace corvanta;


namespace {

constexpr int kRuns = 15;

double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double timeMs(F&& f) {
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int kReports = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25000;
    const int kPatients = std::max(1, kReports / 5);
    QTemporaryDir dir;
    copyStoreFiles(cachedLargeStore(kPatients, kReports, 7), dir.path());

    auto store = Store::open(dir.path());
    AppContainer container(*store, AppConfig{});
    ReportList& reports = container.reports();
    PatientRegistry& patients = container.patients();
    DashboardCounts& stats = container.dashboardCounts();

    std::vector<double> reload, search, searchEmpty, dashboard, event;
    for (int run = 0; run < kRuns; ++run) {
        reload.push_back(timeMs([&] { reports.loadReports(); }));  // includes the dashboard recount it triggers
        search.push_back(timeMs([&] { (void)patients.searchPatients(QStringLiteral("surname42")); }));
        searchEmpty.push_back(timeMs([&] { (void)patients.searchPatients(QString()); }));
        dashboard.push_back(timeMs([&] { (void)computeDashboardStats(reports.list(), Clock::now()); }));
        // A write made elsewhere: the change event and the reload it causes, end to end.
        const ReportPtr any = reports.list()[size_t(run)];
        event.push_back(timeMs([&] {
            (void)store->box(box_names::kReports).putRecord(any->copyWith({.impression = QStringLiteral("x")}));
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        }));
    }
    runTask(store->box(box_names::kReports).flush());

    std::printf("controllers_bench: %d patients, %d reports, median of %d runs\n", kPatients, kReports, kRuns);
    std::printf("  loadReports() (incl. dashboard recount) %8.2f ms\n", medianMs(reload));
    std::printf("  put elsewhere -> event -> reload         %8.2f ms\n", medianMs(event));
    std::printf("  searchPatients(\"surname42\")             %8.2f ms\n", medianMs(search));
    std::printf("  searchPatients(\"\")                      %8.2f ms\n", medianMs(searchEmpty));
    std::printf("  dashboard counts                         %8.2f ms\n", medianMs(dashboard));
    std::printf("  (dashboard figures: %lld drafts, %lld this week, %lld total)\n", (long long)stats.stats().activeScans,
                (long long)stats.stats().finalizedWeek, (long long)stats.stats().totalReports);
    return 0;
}
