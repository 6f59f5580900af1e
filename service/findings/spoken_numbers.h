#pragma once
// The second step of reading a dictation: numbers and dates as people say them, read from tokens.
//
//   "twelve point four"               12.4       "12 point 4"              12.4
//   "one hundred and sixty four"      164        "a hundred and forty"     140
//   "one forty two" (a heart rate)    142        "one oh five"             105
//   "ten point oh five"               10.05      "point five"              0.5
//   "two thousand one hundred"        2100       "twelve hundred"          1200
//   "seven and a half"                7.5        "1,200"                   1200
//   "the fifteenth of March twenty twenty-seven", "March 3rd, 2027", "14/03/2026", "2026-03-14"
//
// Each reader starts at one token, reads as far as the number goes and says where it stopped; it
// never looks past `limit` (the end of the sentence).

#include "findings/tokenizer.h"

#include <optional>
#include <string>

struct NumberReading {
    double value = 0;
    std::size_t end = 0;   // the first token after the number
    bool decimal = false;  // had a decimal part
};

std::optional<NumberReading> readNumber(const Tokens& tokens, std::size_t at, std::size_t limit);

// A day of the month: "fifteenth", "twenty first", "15th", "15", "fifteen".
std::optional<NumberReading> readDayOfMonth(const Tokens& tokens, std::size_t at, std::size_t limit);

// A year: "2027", "twenty twenty-seven", "two thousand and twenty six".
std::optional<NumberReading> readYear(const Tokens& tokens, std::size_t at, std::size_t limit);

// A unit said after a number: "mm", "millimetres", "cm", "grams", "kilos", "bpm", "beats per
// minute", "weeks", "w", "days", "d". `other` is a unit none of the findings use ("percent").
enum class Unit { none, mm, cm, g, kg, bpm, weeks, days, other };

struct UnitReading {
    Unit unit = Unit::none;
    std::size_t end = 0;  // `at` when there is no unit
};

UnitReading readUnit(const Tokens& tokens, std::size_t at, std::size_t limit);

struct DateReading {
    enum class Status { found, ambiguous };
    Status status = Status::found;
    int year = 0, month = 0, day = 0;
    std::size_t end = 0;
    std::string written;  // the date as dictated, for a message about an ambiguous one

    std::string iso() const;  // "2027-03-15"
};

// A calendar date, spoken or written, in day-month or month-day order. A date written in digits
// whose first two numbers could each be the day or the month ("04/05/2027") is `ambiguous`; a date
// without a year, or one that does not exist, is nothing.
std::optional<DateReading> readDate(const Tokens& tokens, std::size_t at, std::size_t limit);
