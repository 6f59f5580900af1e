#include "controllers/report_versions.h"

#include "models/report.h"
#include "store/box.h"

#include <algorithm>

namespace corvanta {

namespace {
const std::vector<ReportVersionPtr> kNone;
}

ReportVersions::ReportVersions(Box& versions, QObject* parent) : QObject(parent), box_(versions) {
    for (const ReportVersionPtr& v : box_.records<ReportVersion>()) {
        byId_.insert(v->id, v);
        byReport_[v->reportId].push_back(v);
    }
    for (auto& list : byReport_)
        std::sort(list.begin(), list.end(),
                  [](const ReportVersionPtr& a, const ReportVersionPtr& b) { return a->version < b->version; });
    // Applied at once, not batched: a change is one key, and a reader after any event sees the box.
    connect(&box_, &Box::changed, this, [this](const BoxEvent& event) {
        const QString* key = std::get_if<QString>(&event.key);
        if (!key) return;
        apply(*key);
        emit changed();  // also when a writer's sync() got there first
    });
}

const std::vector<ReportVersionPtr>& ReportVersions::of(const QString& reportId) const {
    const auto it = byReport_.constFind(reportId);
    return it == byReport_.constEnd() ? kNone : *it;
}

ReportVersionPtr ReportVersions::latest(const QString& reportId) const {
    const auto& list = of(reportId);
    return list.empty() ? nullptr : list.back();
}

void ReportVersions::sync(const QString& versionId) { apply(versionId); }

void ReportVersions::apply(const QString& versionId) {
    const ReportVersionPtr before = byId_.value(versionId);
    const ReportVersionPtr after = box_.getRecord<ReportVersion>(versionId);
    if (before.get() == after.get()) return;
    if (before) {
        auto it = byReport_.find(before->reportId);
        if (it != byReport_.end()) {
            std::erase(*it, before);
            if (it->empty()) byReport_.erase(it);
        }
        byId_.remove(versionId);
    }
    if (after) {
        auto& list = byReport_[after->reportId];
        const auto at = std::upper_bound(
            list.begin(), list.end(), after,
            [](const ReportVersionPtr& a, const ReportVersionPtr& b) { return a->version < b->version; });
        list.insert(at, after);
        byId_.insert(versionId, after);
    }
}

bool ReportVersions::confirms(const Report& report, const ReportVersion& version) {
    if (version.reportId != report.id) return false;
    if (report.signedVersion) return version.version <= *report.signedVersion;
    // Stored before reports named their version: such a report was finalized once, at most.
    return report.status == ReportStatus::finalized && report.finalizedAt == version.finalizedAt;
}

std::vector<ReportVersionPtr> ReportVersions::unconfirmed(const Report& report) const {
    std::vector<ReportVersionPtr> out;
    for (const ReportVersionPtr& v : of(report.id))
        if (!confirms(report, *v)) out.push_back(v);
    return out;
}

int64_t ReportVersions::nextNumber(const Report& report) const {
    int64_t highest = report.signedVersion.value_or(0);
    for (const ReportVersionPtr& v : of(report.id))
        if (confirms(report, *v)) highest = std::max(highest, v->version);
    return highest + 1;
}

}  // namespace corvanta
