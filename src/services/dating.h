#pragma once

// How a pregnancy is dated: the age a first-trimester crown–rump length or a later head
// circumference gives, whether the last menstrual period stands or the scan's age replaces it (by the
// rule the clinic chose), the due date that follows, the uncertainty of a scan's biometric age, and
// the checks of a typed LMP or date of birth. Pure functions over numbers and dates; every figure is
// in datingRules() with its published source.

#include <QDate>
#include <QString>

#include <optional>
#include <vector>

namespace corvanta::dating {

// ------------------------------------------------------------------ the rule the clinic chose

// ACOG Committee Opinion 700 (2017): the LMP stands unless a scan's age differs by more than the
// window for that age. NICE NG201 (antenatal care, 2021; dating as in CG62): the dating scan's age
// is used whatever the LMP says.
enum class Rule { acog, nice };

QString ruleId(Rule rule);  // "acog", "nice": stored in Settings
std::optional<Rule> ruleFromId(const QString& id);
QString ruleName(Rule rule);  // as Settings and reports name it
// The program ships for en-US clinics: ACOG unless the clinic chooses otherwise.
constexpr Rule kDefaultRule = Rule::acog;

// ------------------------------------------------------------------ how a pregnancy was dated

// `edd`: a due date given as it stands (a dating done elsewhere), set only by correcting a dating.
enum class Method { crl, hc, lmp, assisted, edd };

QString methodId(Method method);  // "crl", "hc", "lmp", "assisted", "edd": stored with the pregnancy
std::optional<Method> methodFromId(const QString& id);
QString methodName(Method method);  // "CRL", "HC", "LMP", "assisted conception", "due date given"

// ------------------------------------------------------------------ ages from a measurement

// Robinson & Fleming 1975: the age in days a crown–rump length gives; none for a CRL that is not a
// positive length or is beyond 84 mm, past which the CRL no longer dates a pregnancy.
constexpr double kCrlDatingLimitMm = 84;
std::optional<double> crlAgeDays(double crlMm);

// INTERGROWTH-21st (Papageorghiou et al. 2016): the age in days a head circumference gives, for a
// first scan after the CRL range; none outside the ages the chart was built on (14–40 weeks).
std::optional<double> hcAgeDays(double hcMm);

// ------------------------------------------------------------------ LMP or ultrasound

// The days by which a scan's age may differ from the LMP's before the scan's age replaces it, for a
// scan at `ultrasoundAgeDays` (ACOG CO 700, Table 1). Also the published uncertainty of a scan's
// biometric age at that age, which is what the table is built from.
int acogWindowDays(int ultrasoundAgeDays);

struct UltrasoundAge {
    Method method = Method::crl;  // crl or hc
    int days = 0;                 // at the scan
};

struct Decision {
    Method method = Method::lmp;
    int ageDays = 0;  // on the scan day, by the chosen method
    // The scan's age minus the LMP's, when both are known.
    std::optional<int> differenceDays{};
    std::optional<int> windowDays{};  // ACOG's window at the scan's age; none under NICE
    QString reason;                   // why, as printed after the dating: "no LMP given"
};

// The dating of a pregnancy on the day of its dating scan from the LMP's age that day, the scan's
// age, or both; none without either. An assisted-conception age (from the transfer date) is given as
// `lmpAgeDays` with `assisted` set and always stands.
std::optional<Decision> decide(Rule rule, std::optional<int> lmpAgeDays, std::optional<UltrasoundAge> scan,
                               bool assisted = false);

// ------------------------------------------------------------------ dates

// Naegele: the due date is 280 days after the first day of the last period, so `ageDays` on `day`
// gives day + 280 − age.
QDate dueDate(const QDate& day, int ageDays);
// The day the due date counts its 280 days from (the LMP, or the date it stands for).
QDate startOf(const QDate& dueDate);
// The age in days on `day` for a pregnancy due on `dueDate`.
int ageOn(const QDate& dueDate, const QDate& day);

// A pregnancy is not carried past 42 weeks: a scan later than this after the due date's start
// begins a new pregnancy.
constexpr int kLongestPregnancyDays = 42 * 7;

// What is wrong with an LMP typed for a scan on `scanDay`, as a sentence; none when it is plausible
// (not after the scan, not more than 42 weeks before it).
std::optional<QString> lmpProblem(const QDate& lmp, const QDate& scanDay);

// ------------------------------------------------------------------ the patient's age

// "1990-02-29" is no date; "1992-02-29" is. A date of birth must be a real date, not in the
// future and not more than 120 years back.
std::optional<QString> dateOfBirthProblem(const QDate& dateOfBirth, const QDate& today);
// Whole years on `day`; someone born on 29 February turns a year older on 1 March in other years.
int ageInYears(const QDate& dateOfBirth, const QDate& day);

// ------------------------------------------------------------------ the table

struct RuleRow {
    QString id;
    QString what;    // the rule in words, with its figures
    QString source;  // the publication
};

// Every figure above with its source, for Settings and for the note under a report.
const std::vector<RuleRow>& datingRules();
const RuleRow& datingRule(const QString& id);

// "9w 1d" for 64 days.
QString ageText(int days);

}  // namespace corvanta::dating
