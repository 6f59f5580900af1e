#pragma once
// The frozen versions of every report, by report: one index over the "report_versions" box, kept in
// step with the box's change events, so that nobody reads the whole box to find one report's
// versions. Touched on the UI thread only.

#include "models/report_version.h"

#include <QHash>
#include <QObject>

#include <memory>
#include <vector>

namespace corvanta {

class Box;
struct Report;

using ReportVersionPtr = std::shared_ptr<const ReportVersion>;

class ReportVersions : public QObject {
    Q_OBJECT
public:
    // Follows `versions`, which must outlive the index.
    explicit ReportVersions(Box& versions, QObject* parent = nullptr);

    // The versions of the report, lowest number first; empty when it has none.
    const std::vector<ReportVersionPtr>& of(const QString& reportId) const;
    int64_t count(const QString& reportId) const { return int64_t(of(reportId).size()); }
    // The highest-numbered version, or null.
    ReportVersionPtr latest(const QString& reportId) const;
    // The ids of the reports that have versions, in no particular order.
    QStringList reportIds() const { return byReport_.keys(); }

    // Brings the entry of `versionId` in line with the box now, for a writer that reads right
    // after its write; change events do the same later on their own.
    void sync(const QString& versionId);

    // Whether `report` confirms `version`: a signing writes the version first and then the report
    // that names it, so a version the report does not name is a signing cut short. A report stored
    // before it named its version confirms only the version of its one finalization.
    static bool confirms(const Report& report, const ReportVersion& version);
    // The versions of `report` it does not confirm (none but from a signing cut short).
    std::vector<ReportVersionPtr> unconfirmed(const Report& report) const;
    // The number the report's next signing takes: one past its highest confirmed version.
    int64_t nextNumber(const Report& report) const;

signals:
    void changed();

private:
    void apply(const QString& versionId);

    Box& box_;
    QHash<QString, std::vector<ReportVersionPtr>> byReport_;
    QHash<QString, ReportVersionPtr> byId_;
};

}  // namespace corvanta
