#pragma once

#include "models/date_time.h"
#include "models/long_text.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>

namespace corvanta {

// A frozen copy of a report taken at finalization (box "report_versions"); never changed.
struct ReportVersion {
    QString id{};
    QString reportId{};
    int64_t version = 0;       // 1 for a report's first finalization, then counting up
    DateTime finalizedAt{};    // the report's finalizedAt at that finalization
    LongText snapshotJson{};    // Report::toJson() as compact JSON text

    // For inspection tools: id, reportId, version, finalizedAt, snapshotJson.
    nlohmann::ordered_json toJson() const;

    bool operator==(const ReportVersion&) const = default;
};

}  // namespace corvanta
