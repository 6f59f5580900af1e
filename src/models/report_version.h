#pragma once

#include "models/date_time.h"
#include "models/long_text.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace corvanta {

struct Report;

// A frozen copy of a report taken at finalization (box "report_versions"); never changed.
struct ReportVersion {
    QString id{};
    QString reportId{};
    int64_t version = 0;       // 1 for a report's first finalization, then counting up
    DateTime finalizedAt{};    // the report's finalizedAt at that finalization
    LongText snapshotJson{};    // Report::toJson() as compact JSON text
    // What the signing was: none for a report's first signing (and every version stored before
    // amendments were possible), kAmended or kAddendum.
    std::optional<QString> kind{};
    std::optional<QString> signedBy{};    // who signed it, when known
    std::optional<QString> reason{};      // why an amendment was made
    std::optional<int64_t> supersedes{};  // the version an amendment corrects

    static inline const QString kAmended = QStringLiteral("amended");
    static inline const QString kAddendum = QStringLiteral("addendum");
    bool isAmendment() const { return kind == kAmended; }
    bool isAddendum() const { return kind == kAddendum; }

    // For inspection tools: id, reportId, version, finalizedAt, snapshotJson, then kind, signedBy,
    // reason and supersedes where set.
    nlohmann::ordered_json toJson() const;

    bool operator==(const ReportVersion&) const = default;
};

// The report as `version` froze it, for printing an earlier version; none when its snapshot is not
// a report's JSON (members it lacks keep their defaults).
std::optional<Report> frozenReport(const ReportVersion& version);

}  // namespace corvanta
