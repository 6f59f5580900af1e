#pragma once
// The one reader of the number in a value's text. A value is held as the text that was dictated or
// typed ("30,5", "172 mm"); whatever reads it as a number (the checks, the growth charts, the open
// report, the PDF, the report's measurement members) reads it here, so that the same text is the
// same number everywhere, or no number everywhere.

#include <QString>

#include <optional>

namespace corvanta {

// What a field's number must be: any decimal, or a whole number (a heart rate).
enum class NumberKind { decimal, whole };

struct ValueNumber {
    double value = 0;
    // The number as read, with a decimal point and without its unit: "30.5" for "30,5 mm". The
    // digits stay as written ("12.40" stays "12.40").
    QString text;
};

struct NumberReading {
    // None for a blank text and for a text that is not a number of its kind.
    std::optional<ValueNumber> number;
    // Why a text that is not blank is not a number of its kind, in the user's words
    // ("“about 12” is not a number."); empty when it is one or when the text is blank.
    QString problem;

    bool blank() const { return !number && problem.isEmpty(); }
    bool unreadable() const { return !problem.isEmpty(); }
};

// Reads `text` as one number: an optional sign, digits with at most one decimal separator (a point
// or a comma: "30.5" and "30,5" are the same number), and, where the field has a unit, that unit
// after it or nothing ("172 mm", "172mm", "172"; case does not matter). Refused, with the reason:
// any other word or unit ("about 12", "3 cm" for a field in mm), two separators ("1,234.5"),
// exponents, NaN or infinity, digits other than 0–9, and, for a whole number, a fraction ("158.5";
// "158.0" is 158). White space around the text is ignored.
NumberReading readNumber(const QString& text, const std::optional<QString>& unit = std::nullopt,
                         NumberKind kind = NumberKind::decimal);

// The number alone, or none for a blank or unreadable text.
inline std::optional<double> numberIn(const QString& text, const std::optional<QString>& unit = std::nullopt,
                                      NumberKind kind = NumberKind::decimal) {
    const NumberReading reading = readNumber(text, unit, kind);
    return reading.number ? std::optional<double>(reading.number->value) : std::nullopt;
}

}  // namespace corvanta
