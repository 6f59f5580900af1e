#include "controllers/report_list.h"

#include "controllers/box_list.h"

#include "models/report_version.h"
#include "models/uuid.h"
#include "platform/debug_log.h"

#include <algorithm>

namespace corvanta {

ReportList::ReportList(Store& store, QObject* parent)
    : QObject(parent), store_(store), box_(store.box(box_names::kReports)) {
    loadReports();
    new ReloadOnChange(box_, [this] { loadReports(); }, this);
}

void ReportList::loadReports() {
    reports_ = newestFirst<Report>(box_);
    emit changed();
}

Report ReportList::newDraft(QString patientId, TemplateType templateType, std::optional<QString> transcript) {
    Report report;
    report.id = newUuidV4();
    report.patientId = std::move(patientId);
    report.status = ReportStatus::draft;
    report.templateType = templateType;
    report.transcript = std::move(transcript);
    report.createdAt = Clock::now();
    return report;
}

QCoro::Task<Report> ReportList::createReport(QString patientId, TemplateType templateType,
                                                     std::optional<QString> transcript) {
    Report report = newDraft(std::move(patientId), templateType, std::move(transcript));
    co_await box_.putRecord(report);
    loadReports();
    co_return report;
}

QCoro::Task<void> ReportList::updateReport(Report report) {
    const Report updated = report.copyWith({.updatedAt = Clock::now()});
    co_await box_.putRecord(updated);
    loadReports();
}

QCoro::Task<void> ReportList::finalizeReport(QString reportId) {
    const ReportPtr current = box_.getRecord<Report>(reportId);
    if (!current || current->status == ReportStatus::finalized) co_return;

    const DateTime finalizedAt = Clock::now();
    const DateTime updatedAt = Clock::now();
    const Report finalized =
        current->copyWith({.status = ReportStatus::finalized, .updatedAt = updatedAt, .finalizedAt = finalizedAt});

    // The version goes first: a finalized report without its version could never be finalized
    // again, while a version whose report stayed a draft is taken back below.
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
    std::exception_ptr failure;
    try {
        co_await box_.putRecord(finalized);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            co_await versions.deleteKey(version.id);
        } catch (const std::exception& e) {
            // The draft is as it was; the stray version only makes the next one's number higher.
            debugLog(QStringLiteral("Finalization of %1 failed and its version %2 could not be taken back: %3")
                         .arg(reportId, version.id, QString::fromUtf8(e.what())));
        }
        std::rethrow_exception(failure);
    }
    loadReports();
}

ReportPtr ReportList::getReportById(const QString& reportId) const { return box_.getRecord<Report>(reportId); }

std::vector<ReportPtr> ReportList::getReportsByPatientId(const QString& patientId) const {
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

DashboardCounts::DashboardCounts(ReportList& reports, QObject* parent)
    : QObject(parent), reports_(reports) {
    recompute();
    connect(&reports_, &ReportList::changed, this, &DashboardCounts::recompute);
}

void DashboardCounts::recompute() {
    stats_ = computeDashboardStats(reports_.list(), Clock::now());
    emit changed();
}

}  // namespace corvanta
