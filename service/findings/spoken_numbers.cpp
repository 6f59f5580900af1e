#include "findings/spoken_numbers.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace {

struct WordValue {
    const char* word;
    int value;
};

constexpr WordValue ones[] = {{"zero", 0}, {"nought", 0}, {"one", 1}, {"two", 2},   {"three", 3}, {"four", 4},
                              {"five", 5}, {"six", 6},    {"seven", 7}, {"eight", 8}, {"nine", 9}};
constexpr WordValue teens[] = {{"ten", 10},      {"eleven", 11},    {"twelve", 12},  {"thirteen", 13},
                               {"fourteen", 14}, {"fifteen", 15},   {"sixteen", 16}, {"seventeen", 17},
                               {"eighteen", 18}, {"nineteen", 19}};
constexpr WordValue tens[] = {{"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fourty", 40}, {"fifty", 50},
                              {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90}};
constexpr WordValue ordinalWords[] = {
    {"first", 1},       {"second", 2},       {"third", 3},        {"fourth", 4},       {"fifth", 5},
    {"sixth", 6},       {"seventh", 7},      {"eighth", 8},       {"ninth", 9},        {"tenth", 10},
    {"eleventh", 11},   {"twelfth", 12},     {"thirteenth", 13},  {"fourteenth", 14},  {"fifteenth", 15},
    {"sixteenth", 16},  {"seventeenth", 17}, {"eighteenth", 18},  {"nineteenth", 19},  {"twentieth", 20},
    {"thirtieth", 30}};
constexpr WordValue months[] = {{"january", 1},  {"jan", 1},   {"february", 2}, {"feb", 2},   {"march", 3},
                                {"mar", 3},      {"april", 4}, {"apr", 4},      {"may", 5},   {"june", 6},
                                {"jun", 6},      {"july", 7},  {"jul", 7},      {"august", 8}, {"aug", 8},
                                {"september", 9}, {"sept", 9}, {"sep", 9},      {"october", 10}, {"oct", 10},
                                {"november", 11}, {"nov", 11}, {"december", 12}, {"dec", 12}};

template <std::size_t N>
std::optional<int> lookUp(const WordValue (&table)[N], const Tokens& t, std::size_t at, std::size_t limit) {
    if (at >= limit || !t[at].isWord()) return std::nullopt;
    for (const auto& entry : table) {
        if (t[at].text == entry.word) return entry.value;
    }
    return std::nullopt;
}

bool isOneOf(const Token& token, std::initializer_list<std::string_view> words) {
    if (!token.isWord()) return false;
    for (const auto word : words) {
        if (token.text == word) return true;
    }
    return false;
}

bool wordAt(const Tokens& t, std::size_t at, std::size_t limit, std::string_view word) {
    return at < limit && t[at].isWord(word);
}

// A whole number written in digits, without a point.
bool wholeDigitsAt(const Tokens& t, std::size_t at, std::size_t limit) {
    return at < limit && t[at].kind == Token::Kind::number && !t[at].decimal && !t[at].ordinal;
}

struct Whole {
    long long value = 0;
    std::size_t end = 0;
};

// 0 to 99 in words: "seven", "fourteen", "forty", "forty two".
std::optional<Whole> below100(const Tokens& t, std::size_t at, std::size_t limit) {
    if (const auto ten = lookUp(tens, t, at, limit)) {
        if (const auto one = lookUp(ones, t, at + 1, limit); one && *one > 0) return Whole{*ten + *one, at + 2};
        return Whole{*ten, at + 1};
    }
    if (const auto teen = lookUp(teens, t, at, limit)) return Whole{*teen, at + 1};
    if (const auto one = lookUp(ones, t, at, limit)) return Whole{*one, at + 1};
    return std::nullopt;
}

// "and" followed by the rest of a number: "hundred and sixty".
std::optional<Whole> andBelow100(const Tokens& t, std::size_t at, std::size_t limit) {
    const bool joined = wordAt(t, at, limit, "and");
    // "and a half" belongs to the fraction, not here.
    if (joined && (wordAt(t, at + 1, limit, "a") || wordAt(t, at + 1, limit, "an"))) return std::nullopt;
    return below100(t, joined ? at + 1 : at, limit);
}

// 0 to 999 in words, including the way rates are said: "one forty two" (142), "one oh five" (105).
std::optional<Whole> below1000(const Tokens& t, std::size_t at, std::size_t limit) {
    std::optional<long long> hundreds;
    std::size_t next = at;
    if ((wordAt(t, at, limit, "a") || wordAt(t, at, limit, "an")) && wordAt(t, at + 1, limit, "hundred")) {
        hundreds = 1;
        next = at + 2;
    } else if (const auto small = below100(t, at, limit); small && small->value > 0 && wordAt(t, small->end, limit, "hundred")) {
        hundreds = small->value;  // "one hundred", also "twelve hundred"
        next = small->end + 1;
    }
    if (hundreds) {
        if (const auto rest = andBelow100(t, next, limit)) return Whole{*hundreds * 100 + rest->value, rest->end};
        return Whole{*hundreds * 100, next};
    }

    const auto first = below100(t, at, limit);
    if (!first) return std::nullopt;
    // "one forty two": a single digit followed at once by a number from ten to ninety-nine.
    if (first->value >= 1 && first->value <= 9 && first->end == at + 1) {
        if (lookUp(tens, t, first->end, limit) || lookUp(teens, t, first->end, limit)) {
            const auto rest = below100(t, first->end, limit);
            return Whole{first->value * 100 + rest->value, rest->end};
        }
        if ((wordAt(t, first->end, limit, "oh") || wordAt(t, first->end, limit, "o")) &&
            lookUp(ones, t, first->end + 1, limit)) {
            const auto unit = below100(t, first->end + 1, limit);
            if (unit && unit->end == first->end + 2) return Whole{first->value * 100 + unit->value, unit->end};
        }
    }
    return first;
}

// A whole number in words, up to the thousands.
std::optional<Whole> wholeInWords(const Tokens& t, std::size_t at, std::size_t limit) {
    std::optional<long long> thousands;
    std::size_t next = at;
    if ((wordAt(t, at, limit, "a") || wordAt(t, at, limit, "an")) && wordAt(t, at + 1, limit, "thousand")) {
        thousands = 1;
        next = at + 2;
    } else if (const auto count = below1000(t, at, limit); count && count->value > 0 && wordAt(t, count->end, limit, "thousand")) {
        thousands = count->value;
        next = count->end + 1;
    }
    if (thousands) {
        const bool joined = wordAt(t, next, limit, "and") && !wordAt(t, next + 1, limit, "a");
        if (const auto rest = below1000(t, joined ? next + 1 : next, limit)) {
            return Whole{*thousands * 1000 + rest->value, rest->end};
        }
        return Whole{*thousands * 1000, next};
    }
    return below1000(t, at, limit);
}

// The digits after "point": "four", "oh five", "4", "45", "twenty five". Empty when there are none.
std::string fractionDigits(const Tokens& t, std::size_t& at, std::size_t limit) {
    std::string digits;
    if (at < limit && t[at].kind == Token::Kind::number && !t[at].decimal && !t[at].ordinal) {
        digits = t[at].text;
        ++at;
        return digits;
    }
    if (!lookUp(ones, t, at, limit) && !wordAt(t, at, limit, "oh") && !wordAt(t, at, limit, "o")) {
        // "point twenty five": one number said for two digits.
        if (const auto pair = below100(t, at, limit); pair && pair->value >= 10) {
            at = pair->end;
            return std::to_string(pair->value);
        }
        return digits;
    }
    while (at < limit) {
        if (const auto digit = lookUp(ones, t, at, limit)) {
            digits += char('0' + *digit);
        } else if (wordAt(t, at, limit, "oh") || wordAt(t, at, limit, "o")) {
            digits += '0';
        } else {
            break;
        }
        ++at;
    }
    return digits;
}

// "and a half" after a whole number.
bool halfAt(const Tokens& t, std::size_t at, std::size_t limit) {
    return wordAt(t, at, limit, "and") && (wordAt(t, at + 1, limit, "a") || wordAt(t, at + 1, limit, "an")) &&
           wordAt(t, at + 2, limit, "half");
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return days[month - 1];
}

bool validDate(int year, int month, int day) {
    return year >= 1900 && year <= 2200 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

std::optional<DateReading> writtenDate(const Token& token) {
    DateReading date;
    date.end = 0;
    date.written = token.text;
    if (token.partDigits[0] == 4) {
        date.year = token.parts[0];
        date.month = token.parts[1];
        date.day = token.parts[2];
    } else {
        date.year = token.partDigits[2] == 2 ? 2000 + token.parts[2] : token.parts[2];
        const int a = token.parts[0];
        const int b = token.parts[1];
        if (a > 12 && b <= 12) {
            date.day = a;
            date.month = b;
        } else if (b > 12 && a <= 12) {
            date.month = a;
            date.day = b;
        } else if (a == b) {
            date.day = date.month = a;
        } else {
            // 04/05/2027 is the fourth of May or the fifth of April; guessing would put a wrong date
            // into a report.
            if (a < 1 || b < 1) return std::nullopt;
            date.status = DateReading::Status::ambiguous;
            return date;
        }
    }
    if (!validDate(date.year, date.month, date.day)) return std::nullopt;
    return date;
}

}  // namespace

UnitReading readUnit(const Tokens& t, std::size_t at, std::size_t limit) {
    if (at >= limit || !t[at].isWord()) return {Unit::none, at};
    const Token& w = t[at];
    if (isOneOf(w, {"mm", "mms", "millimetre", "millimetres", "millimeter", "millimeters", "mil", "mils"})) return {Unit::mm, at + 1};
    if (isOneOf(w, {"cm", "cms", "centimetre", "centimetres", "centimeter", "centimeters"})) return {Unit::cm, at + 1};
    if (isOneOf(w, {"g", "gm", "gms", "gram", "grams", "gramme", "grammes"})) return {Unit::g, at + 1};
    if (isOneOf(w, {"kg", "kgs", "kilo", "kilos", "kilogram", "kilograms", "kilogramme", "kilogrammes"})) return {Unit::kg, at + 1};
    if (isOneOf(w, {"bpm"})) return {Unit::bpm, at + 1};
    if (isOneOf(w, {"beats", "beat"})) {
        std::size_t end = at + 1;
        if ((wordAt(t, end, limit, "per") || wordAt(t, end, limit, "a")) &&
            (wordAt(t, end + 1, limit, "minute") || wordAt(t, end + 1, limit, "min"))) {
            end += 2;
        }
        return {Unit::bpm, end};
    }
    if (isOneOf(w, {"weeks", "week", "wks", "wk", "w"})) return {Unit::weeks, at + 1};
    if (isOneOf(w, {"days", "day", "d"})) return {Unit::days, at + 1};
    if (isOneOf(w, {"percent", "centile", "centiles", "percentile", "th", "m", "metres", "inches", "ml", "hours"})) {
        return {Unit::other, at + 1};
    }
    return {Unit::none, at};
}

std::optional<NumberReading> readNumber(const Tokens& t, std::size_t at, std::size_t limit) {
    if (at >= limit) return std::nullopt;
    NumberReading reading;
    std::size_t next = at;
    if (t[at].kind == Token::Kind::number) {
        if (t[at].ordinal) return std::nullopt;
        reading.value = t[at].value;
        reading.decimal = t[at].decimal;
        next = at + 1;
    } else if (wordAt(t, at, limit, "point")) {
        reading.value = 0;  // "point five"
    } else if (const auto whole = wholeInWords(t, at, limit)) {
        reading.value = double(whole->value);
        next = whole->end;
    } else {
        return std::nullopt;
    }

    if (!reading.decimal && wordAt(t, next, limit, "point")) {
        std::size_t after = next + 1;
        const auto digits = fractionDigits(t, after, limit);
        if (!digits.empty()) {
            reading.value += std::strtod(("0." + digits).c_str(), nullptr);
            reading.decimal = true;
            next = after;
        } else if (next == at) {
            return std::nullopt;  // "point" alone is no number
        }
    } else if (!reading.decimal && halfAt(t, next, limit)) {
        reading.value += 0.5;
        reading.decimal = true;
        next += 3;
    }
    reading.end = next;
    return reading;
}

std::optional<NumberReading> readDayOfMonth(const Tokens& t, std::size_t at, std::size_t limit) {
    if (at >= limit) return std::nullopt;
    if (t[at].kind == Token::Kind::number && !t[at].decimal) {
        const double day = t[at].value;
        if (day >= 1 && day <= 31) return NumberReading{day, at + 1, false};
        return std::nullopt;
    }
    if (const auto ten = lookUp(tens, t, at, limit); ten && (*ten == 20 || *ten == 30)) {
        if (const auto unit = lookUp(ordinalWords, t, at + 1, limit); unit && *unit <= 9) {
            return NumberReading{double(*ten + *unit), at + 2, false};
        }
    }
    if (const auto ordinal = lookUp(ordinalWords, t, at, limit)) return NumberReading{double(*ordinal), at + 1, false};
    if (const auto cardinal = below100(t, at, limit); cardinal && cardinal->value >= 1 && cardinal->value <= 31) {
        return NumberReading{double(cardinal->value), cardinal->end, false};
    }
    return std::nullopt;
}

std::optional<NumberReading> readYear(const Tokens& t, std::size_t at, std::size_t limit) {
    if (wholeDigitsAt(t, at, limit)) {
        const double year = t[at].value;
        if (year >= 1900 && year <= 2200 && t[at].text.size() == 4) return NumberReading{year, at + 1, false};
        return std::nullopt;
    }
    // "twenty twenty-seven", "nineteen ninety": two numbers of two digits each.
    const auto century = below100(t, at, limit);
    if (century && century->value >= 19 && century->value <= 21) {
        if (const auto rest = below100(t, century->end, limit); rest && rest->value >= 10) {
            return NumberReading{double(century->value * 100 + rest->value), rest->end, false};
        }
    }
    if (const auto whole = wholeInWords(t, at, limit); whole && whole->value >= 1900 && whole->value <= 2200) {
        return NumberReading{double(whole->value), whole->end, false};
    }
    return std::nullopt;
}

std::string DateReading::iso() const {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

std::optional<DateReading> readDate(const Tokens& t, std::size_t at, std::size_t limit) {
    if (at >= limit) return std::nullopt;
    if (t[at].kind == Token::Kind::writtenDate) {
        auto date = writtenDate(t[at]);
        if (date) date->end = at + 1;
        return date;
    }
    std::size_t next = wordAt(t, at, limit, "the") ? at + 1 : at;
    const auto skipComma = [&](std::size_t i) {
        return i < limit && t[i].kind == Token::Kind::clauseMark && t[i].text == "," ? i + 1 : i;
    };

    DateReading date;
    if (const auto day = readDayOfMonth(t, next, limit)) {
        // "the fifteenth of March twenty twenty-seven", "15 March 2027"
        std::size_t i = wordAt(t, day->end, limit, "of") ? day->end + 1 : day->end;
        const auto month = lookUp(months, t, i, limit);
        if (!month) return std::nullopt;
        const auto year = readYear(t, skipComma(i + 1), limit);
        if (!year) return std::nullopt;
        date.day = int(day->value);
        date.month = *month;
        date.year = int(year->value);
        date.end = year->end;
    } else if (const auto month = lookUp(months, t, next, limit)) {
        // "March 3rd, 2027", "September 9, two thousand and twenty six", "March the fifteenth"
        std::size_t i = wordAt(t, next + 1, limit, "the") ? next + 2 : next + 1;
        const auto day = readDayOfMonth(t, i, limit);
        if (!day) return std::nullopt;
        i = skipComma(day->end);
        if (wordAt(t, i, limit, "of")) ++i;
        const auto year = readYear(t, i, limit);
        if (!year) return std::nullopt;
        date.day = int(day->value);
        date.month = *month;
        date.year = int(year->value);
        date.end = year->end;
    } else {
        return std::nullopt;
    }
    if (!validDate(date.year, date.month, date.day)) return std::nullopt;
    for (std::size_t i = at; i < date.end; ++i) date.written += (i > at ? " " : "") + t[i].text;
    return date;
}
