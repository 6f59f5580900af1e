#pragma once
// Reports and frozen versions written straight to the store, for the screens that list them.

#include "models/date_time.h"
#include "models/report.h"
#include "models/report_version.h"
#include "models/uuid.h"
#include "records/store.h"
#include "test_support.h"

namespace corvanta {

inline Report putReport(Store& store, const QString& patientId, ReportStatus status, const DateTime& createdAt) {
    Report r;
    r.id = newUuidV4();
    r.patientId = patientId;
    r.status = status;
    r.createdAt = createdAt;
    runTask(store.box(box_names::kReports).putRecord(r));
    return r;
}
inline ReportVersion putVersion(Store& store, const QString& reportId, int n, const DateTime& finalizedAt) {
    ReportVersion v;
    v.id = newUuidV4();
    v.reportId = reportId;
    v.version = n;
    v.finalizedAt = finalizedAt;
    runTask(store.box(box_names::kReportVersions).putRecord(v));
    return v;
}

}  // namespace corvanta
