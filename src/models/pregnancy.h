#pragma once

#include "models/date_time.h"

#include <QDate>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace corvanta {

// How a pregnancy ended, as the sonographer records it.
enum class PregnancyOutcome { ongoing, miscarriage, ectopicOrUnknownLocation, termination, birth };

QString outcomeId(PregnancyOutcome outcome);  // stored: "ongoing", "miscarriage", "ectopic_pul", "termination", "birth"
// The outcome an id names; ongoing for an id this program does not know.
PregnancyOutcome outcomeFromId(const QString& id);
QString outcomeLabel(PregnancyOutcome outcome);  // "Ectopic or pregnancy of unknown location"

// One pregnancy of a patient (box "pregnancies"): its LMP, the dating established once, and how it
// ended. Every figure of its reports is read at the age its due date gives.
struct Pregnancy {
    QString id{};
    QString patientId{};
    QDate startedOn{};                // the day of its first scan, or the day it was begun
    std::optional<QDate> lmp{};       // first day of the last menstrual period, as the patient gave it
    bool assistedConception = false;  // the LMP is the date the transfer stands for
    // The dating, once established: how (dating::methodId), from which report and day, the age that
    // day, and the due date. Set once, from a finalized report or from the LMP; never moved by a later scan.
    std::optional<QString> datedBy{};
    std::optional<QString> datingReportId{};
    std::optional<QDate> datingDate{};
    std::optional<int64_t> datingAgeDays{};
    std::optional<QDate> edd{};
    // Its fetuses as the first scan that stated them said (set once, from a finalized report, like
    // the dating): how many, the chorionicity and amnionicity as the template spells them
    // ("Dichorionic", "Diamniotic") and the membrane sign ("Lambda", "T"), from which report and day.
    std::optional<int64_t> fetalNumber{};
    std::optional<QString> chorionicity{};
    std::optional<QString> amnionicity{};
    std::optional<QString> chorionicitySign{};
    std::optional<QString> fetusesReportId{};
    std::optional<QDate> fetusesDate{};
    PregnancyOutcome outcome = PregnancyOutcome::ongoing;
    std::optional<QDate> outcomeDate{};
    DateTime createdAt{};
    std::optional<DateTime> updatedAt{};

    bool dated() const { return datedBy && datingDate && datingAgeDays && edd; }
    bool ended() const { return outcome != PregnancyOutcome::ongoing; }
    bool fetusesStated() const { return fetalNumber || chorionicity || amnionicity; }

    // For inspection tools; dates as ISO text, absent values null.
    nlohmann::ordered_json toJson() const;

    bool operator==(const Pregnancy&) const = default;
};

}  // namespace corvanta
