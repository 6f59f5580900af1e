#pragma once

// Helpers shared by the records' copyWith and toJson; not meant for use outside the records.

#include "models/date_time.h"
#include "models/enums.h"
#include "models/long_text.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace corvanta {

// A change that was given replaces the field; one that was not keeps it.
template <typename T>
void applyChange(T& field, const std::optional<T>& change) {
    if (change)
        field = *change;
}

// For an optional field "given as none" is treated like "not given": copyWith never empties a field.
template <typename T>
void applyChange(std::optional<T>& field, const std::optional<T>& change) {
    if (change)
        field = change;
}

// A long text given as a change replaces the field, like any optional field.
inline void applyChange(LongText& field, const std::optional<QString>& change) {
    if (change)
        field = *change;
}

nlohmann::ordered_json recordJsonValue(const QString& text);
nlohmann::ordered_json recordJsonValue(const LongText& text);
nlohmann::ordered_json recordJsonValue(const QStringList& texts);
nlohmann::ordered_json recordJsonValue(const DateTime& at);
// Whole milliseconds, the remainder dropped.
nlohmann::ordered_json recordJsonValue(Duration span);
nlohmann::ordered_json recordJsonValue(double value);

// Templates so that bool and int64_t never convert into each other through overload resolution.
template <typename T>
    requires std::same_as<T, bool> || std::same_as<T, int64_t>
nlohmann::ordered_json recordJsonValue(T value) {
    return value;
}

template <typename Enum>
    requires std::is_enum_v<Enum>
nlohmann::ordered_json recordJsonValue(Enum value) {
    return enumName(value).toStdString();
}

// Absent optional fields still give their key, with null.
template <typename T>
nlohmann::ordered_json recordJsonValue(const std::optional<T>& value) {
    return value ? recordJsonValue(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace corvanta
