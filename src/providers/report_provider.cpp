#include "providers/report_provider.h"

#include "providers/box_list.h"

#include "models/report_version.h"
#include "models/uuid.h"

#include <algorithm>

ReportListNotifier::ReportListNotifier(Store& store, QObject* parent)
    : QObject(parent), store_(store), box_(store.box(box_names::kReports)) {
    loadReports();
    new ReloadOnChange(box_, [this] { loadReports(); }, this);
}

void ReportListNotifier::loadReports() {
    reports_ = newestFirst<Report>(box_);
    emit changed();
}

QCoro::Task<Report> ReportListNotifier::createReport(QString patientId, TemplateType templateType,
                                                     std::optional<QString> transcript) {
    Report report;
    report.id = newUuidV4();
    report.patientId = std::move(patientId);
    report.status = ReportStatus::draft;
    report.templateType = templateType;
    report.transcript = std::move(transcript);
    report.createdAt = Clock::now();
    co_await box_.putRecord(report);
    loadReports();
    co_return report;
}

QCoro::Task<void> ReportListNotifier::updateReport(Report report) {
    co_await box_.putRecord(report.copyWith({.updatedAt = Clock::now()}));
    loadReports();
}

QCoro::Task<void> ReportListNotifier::finalizeReport(QString reportId) {
    const ReportPtr current = box_.getRecord<Report>(reportId);
    if (!current || current->status == ReportStatus::finalized) co_return;

    const DateTime finalizedAt = Clock::now();
    const DateTime updatedAt = Clock::now();
    const Report finalized =
        current->copyWith({.status = ReportStatus::finalized, .updatedAt = updatedAt, .finalizedAt = finalizedAt});
    co_await box_.putRecord(finalized);

    Box& versions = store_.box(box_names::kReportVersions);
    int64_t existing = 0;
    for (const auto& v : versions.records<ReportVersion>())
        if (v->reportId == reportId) ++existing;
    ReportVersion version;
    version.id = newUuidV4();
    version.reportId = reportId;
    version.version = existing + 1;
    version.finalizedAt = finalizedAt;
    version.snapshotJson = QString::fromStdString(finalized.toJson().dump());
    co_await versions.putRecord(version);
    loadReports();
}

ReportPtr ReportListNotifier::getReportById(const QString& reportId) const { return box_.getRecord<Report>(reportId); }

std::vector<ReportPtr> ReportListNotifier::getReportsByPatientId(const QString& patientId) const {
    std::vector<ReportPtr> out;
    for (const auto& r : reports_)
        if (r->patientId == patientId) out.push_back(r);
    return out;
}

DashboardStats computeDashboardStats(const std::vector<ReportPtr>& reports, const DateTime& now) {
    DashboardStats stats;
    const DateTime weekAgo = now.addMicros(-int64_t(7) * 24 * 3600 * 1000000);
    stats.totalReports = int64_t(reports.size());
    for (const auto& r : reports) {
        if (r->status == ReportStatus::draft) ++stats.activeScans;
        if (r->status == ReportStatus::finalized && r->finalizedAt && *r->finalizedAt > weekAgo) ++stats.finalizedWeek;
    }
    return stats;
}

DashboardStatsNotifier::DashboardStatsNotifier(ReportListNotifier& reports, QObject* parent)
    : QObject(parent), reports_(reports) {
    recompute();
    connect(&reports_, &ReportListNotifier::changed, this, &DashboardStatsNotifier::recompute);
}

void DashboardStatsNotifier::recompute() {
    stats_ = computeDashboardStats(reports_.reports(), Clock::now());
    emit changed();
}
