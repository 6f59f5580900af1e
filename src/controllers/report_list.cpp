#include "controllers/report_list.h"

#include "controllers/box_list.h"

#include "models/patient.h"
#include "models/report.h"
#include "models/report_version.h"
#include "models/uuid.h"
#include "platform/debug_log.h"
#include "services/structured_values.h"

#include <QPointer>

#include <algorithm>

namespace corvanta {

ReportList::ReportList(Store& store, QObject* parent)
    : QObject(parent), store_(store), box_(store.box(box_names::kReports)) {
    reports_.reload(box_);
    new KeysOnChange(box_, [this](const QStringList& keys) { syncKeys(keys); }, this);
}

void ReportList::loadReports() { publish(reports_.reload(box_)); }

void ReportList::syncKeys(const QStringList& keys) {
    const ReportListDelta delta = reports_.sync(box_, keys);
    if (!delta.empty()) publish(delta);
}

void ReportList::publish(const ReportListDelta& delta) {
    emit listChanged(delta);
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

Report ReportList::withPatientAge(Report report) const {
    ValueNotes notes = report.structuredNotes();
    if (notes.patientAge) return report;
    const auto patient = store_.box(box_names::kPatients).getRecord<Patient>(report.patientId);
    if (!patient) return report;
    notes.patientAge = patientAgeOn(report, *patient);
    report.structuredJson = Report::encodeStructured(report.storedValues(), report.structuredReviewed(), notes);
    return report;
}

QCoro::Task<Report> ReportList::createReport(QString patientId, TemplateType templateType,
                                                     std::optional<QString> transcript) {
    Report report = withPatientAge(newDraft(std::move(patientId), templateType, std::move(transcript)));
    co_await box_.putRecord(report);
    syncKeys({report.id});
    co_return report;
}

QCoro::Task<void> ReportList::updateReport(Report report) {
    const Report updated = withPatientAge(report.withMembersFromValues().copyWith({.updatedAt = Clock::now()}));
    co_await box_.putRecord(updated);
    syncKeys({updated.id});
}

QCoro::Task<void> ReportList::finalizeReport(QString reportId) {
    const ReportPtr current = box_.getRecord<Report>(reportId);
    if (!current || current->status == ReportStatus::finalized) co_return;

    const DateTime finalizedAt = Clock::now();
    const DateTime updatedAt = Clock::now();
    const Report finalized = withPatientAge(current->withMembersFromValues().copyWith(
        {.status = ReportStatus::finalized, .updatedAt = updatedAt, .finalizedAt = finalizedAt}));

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
    const QPointer<ReportList> self(this);
    const QPointer<Box> versionsOpen(&versions);
    std::exception_ptr failure;
    try {
        co_await box_.putRecord(finalized);
    } catch (...) {
        failure = std::current_exception();
    }
    // A store closed meanwhile (the program quitting) has nothing left to take back or show.
    if (!self || !versionsOpen) {
        if (failure) std::rethrow_exception(failure);
        co_return;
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
    syncKeys({reportId});
}

ReportPtr ReportList::getReportById(const QString& reportId) const { return box_.getRecord<Report>(reportId); }

std::vector<ReportPtr> ReportList::getReportsByPatientId(const QString& patientId) const {
    std::vector<ReportPtr> out;
    for (const auto& r : reports_.list())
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
    connect(&reports_, &ReportList::listChanged, this, &DashboardCounts::follow);
}

void DashboardCounts::recompute() {
    drafts_ = 0;
    finalizedTimes_.clear();
    for (const ReportPtr& r : reports_.list()) {
        if (r->status == ReportStatus::draft) ++drafts_;
        if (r->status == ReportStatus::finalized && r->finalizedAt) finalizedTimes_.push_back(r->finalizedAt->microsSinceEpoch());
    }
    std::sort(finalizedTimes_.begin(), finalizedTimes_.end());
    publish();
}

void DashboardCounts::follow(const ReportListDelta& delta) {
    if (delta.reset) {
        recompute();
        return;
    }
    for (const ReportListDelta::Change& c : delta.changes) {
        if (c.before) count(*c.before, -1);
        if (c.after) count(*c.after, +1);
    }
    publish();
}

void DashboardCounts::count(const Report& report, int sign) {
    if (report.status == ReportStatus::draft) drafts_ += sign;
    if (report.status != ReportStatus::finalized || !report.finalizedAt) return;
    const int64_t t = report.finalizedAt->microsSinceEpoch();
    if (sign > 0) {
        finalizedTimes_.insert(std::upper_bound(finalizedTimes_.begin(), finalizedTimes_.end(), t), t);
    } else {
        const auto it = std::lower_bound(finalizedTimes_.begin(), finalizedTimes_.end(), t);
        if (it != finalizedTimes_.end() && *it == t) finalizedTimes_.erase(it);
    }
}

void DashboardCounts::publish() {
    // The same rule as computeDashboardStats: later than exactly seven days before now.
    const int64_t weekAgo = Clock::now().addMicros(-int64_t(7) * 24 * 3600 * 1000000).microsSinceEpoch();
    stats_.activeScans = drafts_;
    stats_.totalReports = int64_t(reports_.list().size());
    stats_.finalizedWeek =
        int64_t(finalizedTimes_.end() - std::upper_bound(finalizedTimes_.begin(), finalizedTimes_.end(), weekAgo));
    emit changed();
}

}  // namespace corvanta
