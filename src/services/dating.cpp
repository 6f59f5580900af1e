#include "services/dating.h"

#include <array>
#include <cmath>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace corvanta::dating {

namespace {

// Robinson HP, Fleming JEE. A critical evaluation of sonar "crown-rump length" measurements.
// Br J Obstet Gynaecol 1975;82:702–10: days = 8.052 × √CRL(mm) + 23.73 (±4.7 days, 2 SD).
constexpr double kRobinsonSlope = 8.052;
constexpr double kRobinsonIntercept = 23.73;

// Papageorghiou AT, Kemp B, Stones W, et al. Ultrasound-based gestational-age estimation in late
// pregnancy. Ultrasound Obstet Gynecol 2016;48:719–26 (INTERGROWTH-21st): with HC in mm,
// days = exp(0.05970 × (ln HC)² + 0.000000006409 × HC³ + 3.3258), for 14–40 weeks.
constexpr double kHcLogSquared = 0.05970;
constexpr double kHcCubed = 0.000000006409;
constexpr double kHcIntercept = 3.3258;
constexpr double kHcFromDays = 14 * 7;
constexpr double kHcToDays = 40 * 7 + 6;

// ACOG Committee Opinion 700 (2017), Table 1: the scan's age (up to and including the last day of
// the row) and the difference from the LMP beyond which the scan's age is used.
struct Window {
    int throughDays;
    int days;
};
constexpr std::array kAcogWindows{
    Window{8 * 7 + 6, 5},    // ≤ 8w6d, by CRL
    Window{13 * 7 + 6, 7},   // 9w0d–13w6d, by CRL
    Window{15 * 7 + 6, 7},   // 14w0d–15w6d
    Window{21 * 7 + 6, 10},  // 16w0d–21w6d
    Window{27 * 7 + 6, 14},  // 22w0d–27w6d
    Window{1 << 20, 21},     // 28w0d and after
};

constexpr int kNaegeleDays = 280;
constexpr int kOldestAgeYears = 120;

QString daysText(int n) { return QString::number(n) + (std::abs(n) == 1 ? u" day"_s : u" days"_s); }

}  // namespace

QString ageText(int days) { return QString::number(days / 7) + u"w "_s + QString::number(days % 7) + u"d"_s; }

// ------------------------------------------------------------------ names

QString ruleId(Rule rule) { return rule == Rule::nice ? u"nice"_s : u"acog"_s; }

std::optional<Rule> ruleFromId(const QString& id) {
    for (const Rule rule : {Rule::acog, Rule::nice})
        if (ruleId(rule) == id) return rule;
    return std::nullopt;
}

QString ruleName(Rule rule) {
    return rule == Rule::nice
               ? u"NICE (the dating scan's age always)"_s
               : u"ACOG Committee Opinion 700 (the LMP unless the scan differs by more than its window)"_s;
}

QString methodId(Method method) {
    switch (method) {
    case Method::crl: return u"crl"_s;
    case Method::hc: return u"hc"_s;
    case Method::lmp: return u"lmp"_s;
    case Method::assisted: return u"assisted"_s;
    case Method::edd: return u"edd"_s;
    }
    return {};
}

std::optional<Method> methodFromId(const QString& id) {
    for (const Method m : {Method::crl, Method::hc, Method::lmp, Method::assisted, Method::edd})
        if (methodId(m) == id) return m;
    return std::nullopt;
}

QString methodName(Method method) {
    switch (method) {
    case Method::crl: return u"CRL"_s;
    case Method::hc: return u"HC"_s;
    case Method::lmp: return u"LMP"_s;
    case Method::assisted: return u"assisted conception"_s;
    case Method::edd: return u"due date given"_s;
    }
    return {};
}

// ------------------------------------------------------------------ ages from a measurement

std::optional<double> crlAgeDays(double crlMm) {
    if (!std::isfinite(crlMm) || crlMm <= 0 || crlMm > kCrlDatingLimitMm) return std::nullopt;
    return kRobinsonSlope * std::sqrt(crlMm) + kRobinsonIntercept;
}

std::optional<double> hcAgeDays(double hcMm) {
    if (!std::isfinite(hcMm) || hcMm <= 0) return std::nullopt;
    const double lnHc = std::log(hcMm);
    const double days = std::exp(kHcLogSquared * lnHc * lnHc + kHcCubed * hcMm * hcMm * hcMm + kHcIntercept);
    if (!std::isfinite(days) || days < kHcFromDays || days > kHcToDays) return std::nullopt;
    return days;
}

// ------------------------------------------------------------------ LMP or ultrasound

int acogWindowDays(int ultrasoundAgeDays) {
    for (const Window& w : kAcogWindows)
        if (ultrasoundAgeDays <= w.throughDays) return w.days;
    return kAcogWindows.back().days;
}

std::optional<Decision> decide(Rule rule, std::optional<int> lmpAgeDays, std::optional<UltrasoundAge> scan,
                               bool assisted) {
    if (lmpAgeDays && assisted)
        return Decision{.method = Method::assisted,
                        .ageDays = *lmpAgeDays,
                        .reason = u"assisted conception; a scan does not change it"_s};
    if (!scan) {
        if (!lmpAgeDays) return std::nullopt;
        return Decision{.method = Method::lmp, .ageDays = *lmpAgeDays, .reason = u"no dating scan"_s};
    }
    const QString by = methodName(scan->method);
    if (!lmpAgeDays) return Decision{.method = scan->method, .ageDays = scan->days, .reason = u"no LMP given"_s};
    const int difference = scan->days - *lmpAgeDays;
    if (rule == Rule::nice)
        return Decision{.method = scan->method,
                        .ageDays = scan->days,
                        .differenceDays = difference,
                        .reason = u"NICE: the dating scan's age is used; the LMP differs by %1"_s.arg(
                            daysText(std::abs(difference)))};
    const int window = acogWindowDays(scan->days);
    if (std::abs(difference) > window)
        return Decision{.method = scan->method,
                        .ageDays = scan->days,
                        .differenceDays = difference,
                        .windowDays = window,
                        .reason = u"the %1 differs from the LMP by %2, more than the %3 ACOG CO 700 allows at %4"_s.arg(
                            by, daysText(std::abs(difference)), daysText(window), ageText(scan->days))};
    return Decision{.method = Method::lmp,
                    .ageDays = *lmpAgeDays,
                    .differenceDays = difference,
                    .windowDays = window,
                    .reason = u"the %1 agrees within %2; ACOG CO 700 keeps the LMP within %3 at %4"_s.arg(
                        by, daysText(std::abs(difference)), daysText(window), ageText(scan->days))};
}

// ------------------------------------------------------------------ dates

QDate dueDate(const QDate& day, int ageDays) { return day.addDays(kNaegeleDays - ageDays); }

QDate startOf(const QDate& due) { return due.addDays(-kNaegeleDays); }

int ageOn(const QDate& due, const QDate& day) { return int(startOf(due).daysTo(day)); }

std::optional<QString> lmpProblem(const QDate& lmp, const QDate& scanDay) {
    if (!lmp.isValid()) return u"The LMP is not a date."_s;
    if (!scanDay.isValid()) return std::nullopt;
    if (lmp > scanDay)
        return u"The LMP %1 is after the scan date %2."_s.arg(lmp.toString(Qt::ISODate), scanDay.toString(Qt::ISODate));
    if (lmp.daysTo(scanDay) > kLongestPregnancyDays)
        return u"The LMP %1 is %2 before the scan date %3, more than 42 weeks."_s.arg(
            lmp.toString(Qt::ISODate), ageText(int(lmp.daysTo(scanDay))), scanDay.toString(Qt::ISODate));
    return std::nullopt;
}

// ------------------------------------------------------------------ the patient's age

std::optional<QString> dateOfBirthProblem(const QDate& dateOfBirth, const QDate& today) {
    if (!dateOfBirth.isValid()) return u"The date of birth is not a date."_s;
    if (today.isValid() && dateOfBirth > today) return u"The date of birth is in the future."_s;
    if (today.isValid() && ageInYears(dateOfBirth, today) > kOldestAgeYears)
        return u"The date of birth is more than %1 years ago."_s.arg(kOldestAgeYears);
    return std::nullopt;
}

int ageInYears(const QDate& dateOfBirth, const QDate& day) {
    if (!dateOfBirth.isValid() || !day.isValid() || day < dateOfBirth) return 0;
    int years = day.year() - dateOfBirth.year();
    // Month and day compared as numbers: 29 February is reached on 1 March in a common year.
    if (day.month() < dateOfBirth.month() || (day.month() == dateOfBirth.month() && day.day() < dateOfBirth.day()))
        --years;
    return years;
}

// ------------------------------------------------------------------ the table

const std::vector<RuleRow>& datingRules() {
    static const std::vector<RuleRow> table{
        {u"crl-age"_s, u"Age from the CRL: days = 8.052 × √CRL(mm) + 23.73, CRL up to 84 mm"_s,
         u"Robinson HP, Fleming JEE. Br J Obstet Gynaecol 1975;82:702–10"_s},
        {u"hc-age"_s,
         u"Age from the HC when the first scan is past the CRL range: days = exp(0.05970 × (ln HC)² + 0.000000006409 × "
         u"HC³ "
         u"+ 3.3258), HC in mm, 14–40 weeks"_s,
         u"Papageorghiou AT et al. (INTERGROWTH-21st). Ultrasound Obstet Gynecol 2016;48:719–26"_s},
        {u"msd-not-dating"_s, u"The mean sac diameter does not date a pregnancy"_s,
         u"ACOG Committee Opinion 700, 2017"_s},
        {u"acog-window"_s,
         u"The LMP stands unless the scan's age differs by more than 5 days up to 8w6d, 7 days to 13w6d, 7 days to "
         u"15w6d, "
         u"10 days to 21w6d, 14 days to 27w6d, 21 days from 28w0d"_s,
         u"ACOG Committee Opinion 700, Methods for estimating the due date, 2017, Table 1"_s},
        {u"nice-scan"_s, u"The dating scan's age is used (CRL 45–84 mm; HC when the CRL is above 84 mm)"_s,
         u"NICE NG201 Antenatal care, 2021 (dating as in CG62)"_s},
        {u"naegele"_s, u"The due date is 280 days after the first day of the LMP (or the date the dating stands for)"_s,
         u"Naegele's rule; ACOG Committee Opinion 700, 2017"_s},
        {u"biometry-band"_s,
         u"The age by biometry is uncertain by ± the ACOG window at that age: 5–7 days to 15w6d, 10 days to 21w6d, "
         u"14 days to 27w6d, 21 days after"_s,
         u"ACOG Committee Opinion 700, 2017, Table 1"_s},
        {u"new-pregnancy"_s,
         u"A scan more than 42 weeks after the due date's start, or after an outcome, begins a new pregnancy"_s,
         u"WHO ICD-11: post-term from 42w0d"_s},
    };
    return table;
}

const RuleRow& datingRule(const QString& id) {
    for (const RuleRow& row : datingRules())
        if (row.id == id) return row;
    return datingRules().front();
}

}  // namespace corvanta::dating
