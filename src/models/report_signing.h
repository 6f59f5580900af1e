#pragma once
// How a signed report is corrected or added to after it was signed: the amendment that reopened it,
// and the addenda signed after it. Each signing freezes a ReportVersion; these say why and by whom.

#include "models/date_time.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace corvanta {

// Why a signed report was reopened. Kept with the report from "Amend" on, through its next
// signing, so that the amended report says what it supersedes.
struct Amendment {
    int64_t supersedesVersion = 0;     // the signed version it corrects
    DateTime supersedesFinalizedAt{};  // when that version was signed
    QString reason{};
    QString by{};   // who reopened it
    DateTime at{};  // when it was reopened
    bool operator==(const Amendment&) const = default;
};

// Signed, dated text added to a signed report without changing its findings.
struct Addendum {
    QString text{};
    QString by{};
    DateTime at{};
    bool operator==(const Addendum&) const = default;
};

// The stored forms: compact JSON, times as microseconds since the epoch so that they read back
// exactly. Unreadable text reads as none (or no addenda).
QString encodeAmendment(const Amendment& amendment);
std::optional<Amendment> decodeAmendment(const QString& text);
QString encodeAddenda(const std::vector<Addendum>& addenda);
std::vector<Addendum> decodeAddenda(const QString& text);

// The readable forms in a report's JSON (times as record date-times), and back.
nlohmann::ordered_json amendmentJson(const Amendment& amendment);
nlohmann::ordered_json addendaJson(const std::vector<Addendum>& addenda);
std::optional<Amendment> amendmentFromJson(const nlohmann::ordered_json& json);
std::vector<Addendum> addendaFromJson(const nlohmann::ordered_json& json);

// A record date-time ("yyyy-MM-ddTHH:mm:ss.zzz", three more digits for microseconds, "Z" for UTC)
// back to the instant; none when the text is not one.
std::optional<DateTime> dateTimeFromRecordText(const QString& text);

}  // namespace corvanta
