#include "controllers/report_list.h"

#include "controllers/box_list.h"
#include "controllers/report_versions.h"

#include "models/patient.h"
#include "models/report.h"
#include "models/report_version.h"
#include "models/uuid.h"
#include "platform/debug_log.h"
#include "services/report_templates_data.h"
#include "services/structured_values.h"

#include <QPointer>

#include <algorithm>

namespace corvanta {

ReportList::ReportList(Store& store, ReportVersions& versions, QObject* parent)
    : QObject(parent), store_(store), versions_(versions), box_(store.box(box_names::kReports)) {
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

namespace {

// The name a report is signed with: its "sonographer" value, when it has one.
std::optional<QString> signerOf(const Report& report) {
    const QString name = report.storedValues().value(QStringLiteral("sonographer")).trimmed();
    return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
}

ReportVersion versionOf(const Report& signedReport, const DateTime& at) {
    ReportVersion version;
    version.id = newUuidV4();
    version.reportId = signedReport.id;
    version.version = signedReport.signedVersion.value_or(1);
    version.finalizedAt = at;
    version.snapshotJson = QString::fromStdString(signedReport.toJson().dump());
    return version;
}

}  // namespace

QCoro::Task<void> ReportList::dropUnconfirmed(Report report) {
    const QPointer<ReportList> self(this);
    Box& versions = store_.box(box_names::kReportVersions);
    ReportVersions& index = versions_;
    for (const ReportVersionPtr& stray : index.unconfirmed(report)) {
        debugLog(QStringLiteral("Version %1 of report %2 was never confirmed (a signing cut short) and is taken back.")
                     .arg(stray->version)
                     .arg(report.id));
        co_await versions.deleteKey(stray->id);
        if (!self) co_return;
        index.sync(stray->id);
    }
}

QCoro::Task<void> ReportList::sign(Report signedReport, ReportVersion version) {
    const QPointer<ReportList> self(this);
    Box& versions = store_.box(box_names::kReportVersions);
    const QPointer<Box> versionsOpen(&versions);
    co_await versions.putRecord(version);
    if (!self) co_return;
    versions_.sync(version.id);
    std::exception_ptr failure;
    try {
        co_await box_.putRecord(signedReport);
    } catch (...) {
        failure = std::current_exception();
    }
    // A store closed meanwhile (the program quitting) has nothing left to take back or show; the
    // next start takes back a version whose report never named it.
    if (!self || !versionsOpen) {
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    if (failure) {
        try {
            co_await versions.deleteKey(version.id);
            if (self) versions_.sync(version.id);
        } catch (const std::exception& e) {
            // The report is as it was, and does not confirm the version: the next start takes it back.
            debugLog(QStringLiteral("Signing of %1 failed and its version %2 could not be taken back: %3")
                         .arg(signedReport.id, version.id, QString::fromUtf8(e.what())));
        }
        std::rethrow_exception(failure);
    }
    syncKeys({signedReport.id});
}

QCoro::Task<int64_t> ReportList::finalizeReport(QString reportId) {
    const ReportPtr current = box_.getRecord<Report>(reportId);
    if (!current || current->status == ReportStatus::finalized) co_return 0;
    const QPointer<ReportList> self(this);
    // What a signing cut short left goes first, so that the numbers stay those of real signings.
    co_await dropUnconfirmed(*current);
    if (!self) co_return 0;
    const ReportPtr draft = box_.getRecord<Report>(reportId);
    if (!draft || draft->status == ReportStatus::finalized) co_return 0;

    const DateTime finalizedAt = Clock::now();
    const DateTime updatedAt = Clock::now();
    Report finalized = withPatientAge(draft->withMembersFromValues().copyWith(
        {.status = ReportStatus::finalized, .updatedAt = updatedAt, .finalizedAt = finalizedAt}));
    finalized.signedVersion = versions_.nextNumber(*draft);
    // Signed with today's template: it keeps printing with that version's labels.
    {
        ValueNotes notes = finalized.structuredNotes();
        notes.templateVersion = reportTemplateForApiId(templateIdFor(finalized).apiId()).version;
        finalized.structuredJson =
            Report::encodeStructured(finalized.storedValues(), finalized.structuredReviewed(), notes);
    }
    ReportVersion version = versionOf(finalized, finalizedAt);
    version.signedBy = signerOf(finalized);
    // A reopened report's amendment is what this signing is.
    if (draft->amendment) {
        version.kind = ReportVersion::kAmended;
        version.reason = draft->amendment->reason;
        version.supersedes = draft->amendment->supersedesVersion;
    }
    const int64_t number = version.version;
    co_await sign(std::move(finalized), std::move(version));
    co_return number;
}

QCoro::Task<void> ReportList::amendReport(QString reportId, QString reason, QString by) {
    const ReportPtr current = box_.getRecord<Report>(reportId);
    if (!current || current->status != ReportStatus::finalized)
        throw ReportRefusal(tr("Only a finalized report can be amended."));
    reason = reason.trimmed();
    if (reason.isEmpty()) throw ReportRefusal(tr("Give the reason for the amendment."));
    const QPointer<ReportList> self(this);
    co_await dropUnconfirmed(*current);
    if (!self) co_return;
    ReportPtr signedNow = box_.getRecord<Report>(reportId);
    if (!signedNow || signedNow->status != ReportStatus::finalized)
        throw ReportRefusal(tr("Only a finalized report can be amended."));
    ReportVersionPtr latest = versions_.latest(reportId);
    if (!latest) {
        // Signed before its version was kept (or its version was lost): what it says now is what
        // was signed, and is kept as its first version before anything changes.
        Report frozen = *signedNow;
        frozen.signedVersion = 1;
        ReportVersion first =
            versionOf(frozen, signedNow->finalizedAt.value_or(signedNow->updatedAt.value_or(signedNow->createdAt)));
        first.signedBy = signerOf(frozen);
        co_await sign(std::move(frozen), std::move(first));
        if (!self) co_return;
        signedNow = box_.getRecord<Report>(reportId);
        latest = versions_.latest(reportId);
        if (!signedNow || !latest) throw ReportRefusal(tr("Only a finalized report can be amended."));
    }
    Report reopened = signedNow->copyWith({.status = ReportStatus::draft, .updatedAt = Clock::now()});
    reopened.signedVersion = latest->version;
    reopened.amendment = Amendment{latest->version, latest->finalizedAt, reason, by.trimmed(), Clock::now()};
    // One write: the report is reopened, or it is still the signed one.
    co_await box_.putRecord(reopened);
    if (!self) co_return;
    syncKeys({reportId});
}

QCoro::Task<int64_t> ReportList::addAddendum(QString reportId, QString text, QString by) {
    const ReportPtr current = box_.getRecord<Report>(reportId);
    if (!current || current->status != ReportStatus::finalized)
        throw ReportRefusal(tr("An addendum can only be added to a finalized report."));
    text = text.trimmed();
    if (text.isEmpty()) throw ReportRefusal(tr("The addendum has no text."));
    const QPointer<ReportList> self(this);
    co_await dropUnconfirmed(*current);
    if (!self) co_return 0;
    const ReportPtr signedNow = box_.getRecord<Report>(reportId);
    if (!signedNow || signedNow->status != ReportStatus::finalized)
        throw ReportRefusal(tr("An addendum can only be added to a finalized report."));
    const DateTime at = Clock::now();
    Report added = signedNow->copyWith({.updatedAt = at});
    added.addenda.push_back({text, by.trimmed(), at});
    added.signedVersion = versions_.nextNumber(*signedNow);
    ReportVersion version = versionOf(added, at);
    version.kind = ReportVersion::kAddendum;
    if (!by.trimmed().isEmpty()) version.signedBy = by.trimmed();
    const int64_t number = version.version;
    co_await sign(std::move(added), std::move(version));
    co_return number;
}

QCoro::Task<int> ReportList::repairInterruptedSignings() {
    Box& versions = store_.box(box_names::kReportVersions);
    std::vector<std::pair<QString, QCoro::Task<void>>> writes;
    for (const QString& reportId : versions_.reportIds()) {
        const ReportPtr report = box_.getRecord<Report>(reportId);
        if (!report) continue;
        for (const ReportVersionPtr& stray : versions_.unconfirmed(*report)) {
            debugLog(
                QStringLiteral("Version %1 of report %2 was never confirmed (a signing cut short) and is taken back.")
                    .arg(stray->version)
                    .arg(reportId));
            writes.emplace_back(stray->id, versions.deleteKey(stray->id));
        }
    }
    int removed = 0;
    for (auto& [id, write] : writes) {
        try {
            co_await write;
            ++removed;
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("Version %1 could not be taken back: %2").arg(id, QString::fromUtf8(e.what())));
        }
    }
    co_return removed;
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
