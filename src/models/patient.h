#pragma once

#include "models/date_time.h"

#include <QDate>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace corvanta {

// A registered patient (box "patients"). Every member has an initialiser so that designated
// initialisers may leave members out without -Wmissing-field-initializers.
struct Patient {
    QString id{};
    QString fullName{};    // as typed, trimmed
    QString hospitalId{};  // hospital or medical-record number, trimmed
    int64_t age = 0;       // years
    QString scanType{};    // label of the scan type last chosen for this patient
    DateTime createdAt{};
    std::optional<DateTime> updatedAt{};  // absent until the first change
    std::optional<QString> gender{};
    // Optional; when known, a report gives the age on the exam date from it.
    std::optional<QDate> dateOfBirth{};

    // What copyWith may change; a member left empty keeps the current value (an empty optional
    // field can therefore not be used to clear one).
    struct Changes {
        std::optional<QString> fullName{};
        std::optional<QString> hospitalId{};
        std::optional<int64_t> age{};
        std::optional<QString> scanType{};
        std::optional<DateTime> updatedAt{};
        std::optional<QString> gender{};
        std::optional<QDate> dateOfBirth{};
    };

    // id and createdAt are always kept.
    Patient copyWith(const Changes& changes) const;
    // Keys in a fixed order; absent values are null.
    nlohmann::ordered_json toJson() const;

    bool operator==(const Patient&) const = default;
};

}  // namespace corvanta
