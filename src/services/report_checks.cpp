#include "services/report_checks.h"

#include "services/report_text.h"

#include <QRegularExpression>

#include <cmath>

namespace corvanta {

using namespace Qt::StringLiterals;

namespace {

const QString kDateFmt = u"yyyy-MM-dd"_s;

// A figure as a person writes it: 23, 12.4 (at most one decimal is worth printing here).
QString figure(double value) {
    return std::fabs(value - std::round(value)) < 0.05 ? QString::number(std::lround(value))
                                                       : QString::number(value, 'f', 1);
}

QString days(int n) { return QString::number(n) + (std::abs(n) == 1 ? u" day"_s : u" days"_s); }

// The basis a template's gestational age is given by, from its label: "by CRL" for
// "Gestational Age (by CRL)"; empty when the label names none.
QString ageBasis(const ReportTemplate& t) {
    const std::optional<TemplateField> ga = t.fieldByKey(u"ga"_s);
    if (!ga) return {};
    static const QRegularExpression inBrackets(u"\\((by [^)]*)\\)"_s);
    const QRegularExpressionMatch m = inBrackets.match(ga->label);
    return m.hasMatch() ? m.captured(1) : QString();
}

// ---------------------------------------------------------------- the rules

using Finding = std::optional<std::pair<QStringList, QString>>;

// Robinson HP, Fleming JEE. A critical evaluation of sonar "crown-rump length" measurements.
// Br J Obstet Gynaecol 1975;82:702–10: days = 8.052 × √CRL(mm) + 23.73, ±4.7 days (2 SD), for
// 6–14 weeks. A difference of more than a week is beyond what the measurement explains.
constexpr double kCrlDatingLimitMm = 84;

double robinsonFlemingDays(double crlMm) { return 8.052 * std::sqrt(crlMm) + 23.73; }

// The stated age against the age a measurement dates the pregnancy to: a finding when they are more
// than a week apart.
Finding ageAgainstDating(const QString& key, const QString& name, double mm, double datedDays, const QString& ga) {
    const auto given = gestationalAgeDays(ga);
    if (!given) return std::nullopt;
    const int expected = int(std::lround(datedDays));
    const int apart = std::abs(*given - expected);
    if (apart <= 7) return std::nullopt;
    return std::pair{QStringList{key, u"ga"_s},
                     u"%1 %2 mm dates the pregnancy to %3, but the gestational age is %4: %5 apart (more than 7 days)."_s
                         .arg(name, figure(mm), gestationalAgeFromDays(expected), ga, days(apart))};
}

Finding crlAgainstAge(const ReportFacts& f) {
    const auto crl = f.number(u"crl"_s);
    const auto ga = f.text(u"ga"_s);
    if (!crl || !ga || *crl <= 0 || *crl > kCrlDatingLimitMm) return std::nullopt;
    return ageAgainstDating(u"crl"_s, u"CRL"_s, *crl, robinsonFlemingDays(*crl), *ga);
}

Finding crlBeyondDating(const ReportFacts& f) {
    const auto crl = f.number(u"crl"_s);
    if (!crl || *crl <= kCrlDatingLimitMm) return std::nullopt;
    return std::pair{QStringList{u"crl"_s},
                     u"CRL %1 mm is beyond the CRL dating range (up to 84 mm); date by head circumference instead."_s
                         .arg(figure(*crl))};
}

// Mean sac diameter: days ≈ MSD(mm) + 30 (Daya S et al., CMAJ 1991;144:441–6; the "MSD + 30" rule).
Finding msdAgainstAge(const ReportFacts& f) {
    const auto msd = f.number(u"msd"_s);
    const auto ga = f.text(u"ga"_s);
    if (!msd || !ga || *msd <= 0 || f.text(u"crl"_s)) return std::nullopt;  // with a CRL, the age is by CRL
    return ageAgainstDating(u"msd"_s, u"MSD"_s, *msd, *msd + 30, *ga);
}

// The due date is 280 days after the first day of the last period: the scan date plus what is left
// of 280 days at the gestational age (Naegele's rule; ACOG Committee Opinion 700, 2017).
Finding dueDateAgainstAge(const ReportFacts& f) {
    const auto edd = f.text(u"edd"_s);
    const auto ga = f.text(u"ga"_s);
    if (!edd || !ga || f.calculated(u"edd"_s) || !f.scanDate.isValid()) return std::nullopt;
    const QDate given = QDate::fromString(edd->left(10), Qt::ISODate);
    const auto age = gestationalAgeDays(*ga);
    if (!given.isValid() || !age) return std::nullopt;
    const QDate expected = f.scanDate.addDays(280 - *age);
    const int apart = int(std::abs(expected.daysTo(given)));
    if (apart <= 3) return std::nullopt;
    return std::pair{QStringList{u"edd"_s, u"ga"_s},
                     u"The due date %1 is %2 from %3, the date the gestational age %4 gives on the scan date %5 (more than 3 days)."_s
                         .arg(given.toString(kDateFmt), days(apart), expected.toString(kDateFmt), *ga,
                              f.scanDate.toString(kDateFmt))};
}

Finding heartRate(const ReportFacts& f) {
    const auto fhr = f.number(u"fhr"_s);
    if (!fhr || (*fhr >= 90 && *fhr <= 200)) return std::nullopt;
    return std::pair{QStringList{u"fhr"_s},
                     u"Fetal heart rate %1 bpm is outside 90–200 bpm."_s.arg(figure(*fhr))};
}

bool said(const ReportFacts& f, const QString& key, const QString& word) {
    const auto value = f.text(key);
    return value && value->compare(word, Qt::CaseInsensitive) == 0;
}

// Whether the impression already names a failing pregnancy: then the sonographer has seen what
// the criterion would point at, and a warning would only repeat it.
bool impressionNamesFailure(const ReportFacts& f) {
    static const QRegularExpression words(
        u"miscarriage|pregnancy failure|failed pregnancy|failing pregnancy|non-?viable|anembryonic|demise|blighted"_s,
        QRegularExpression::CaseInsensitiveOption);
    const auto impression = f.text(u"impression"_s);
    return impression && words.match(*impression).hasMatch();
}

// Doubilet PM, Benson CB, Bourne T, Blaivas M et al. Diagnostic criteria for nonviable pregnancy
// early in the first trimester. N Engl J Med 2013;369:1443–51. A criterion for review here, never
// a diagnosis: the report only asks the sonographer to look again.
Finding largeSacNoEmbryo(const ReportFacts& f) {
    const auto msd = f.number(u"msd"_s);
    if (!msd || *msd < 25 || !said(f, u"embryonic_pole"_s, u"absent"_s) ||
        f.notes.defaults.value_or(QStringList()).contains(u"embryonic_pole"_s) || impressionNamesFailure(f))
        return std::nullopt;
    return std::pair{QStringList{u"msd"_s, u"embryonic_pole"_s},
                     u"MSD %1 mm with no embryonic pole (MSD of 25 mm or more without an embryo)."_s.arg(figure(*msd))};
}

Finding embryoNoHeartbeat(const ReportFacts& f) {
    const auto crl = f.number(u"crl"_s);
    if (!crl || *crl < 7 || !said(f, u"cardiac_activity"_s, u"absent"_s) || impressionNamesFailure(f)) return std::nullopt;
    return std::pair{QStringList{u"crl"_s, u"cardiac_activity"_s},
                     u"CRL %1 mm with no cardiac activity (CRL of 7 mm or more without a heartbeat)."_s.arg(figure(*crl))};
}

// A measurement outside the range the reporting service accepts when it reads a dictation: a slip
// of the unit ("4.5" for 45 mm) or of the tongue.
struct Range {
    const char* key;
    const char* name;
    double low, high;
    const char* unit;
};
constexpr Range kRanges[] = {
    {"msd", "MSD", 1, 100, "mm"},         {"crl", "CRL", 1, 100, "mm"},
    {"uterus_ap", "Uterine A-P diameter", 10, 150, "mm"},
    {"bpd", "BPD", 10, 120, "mm"},        {"hc", "HC", 50, 400, "mm"},
    {"ac", "AC", 40, 450, "mm"},          {"fl", "FL", 5, 90, "mm"},
    {"efw", "EFW", 50, 6000, "g"},        {"afi", "AFI", 0, 50, "cm"},
    {"dvp", "Deepest vertical pocket", 0, 20, "cm"},
    {"cervix_length", "Cervical length", 5, 80, "mm"},
};

Finding outOfRange(const ReportFacts& f) {
    QStringList keys, lines;
    for (const Range& r : kRanges) {
        const QString key = QString::fromLatin1(r.key);
        const auto value = f.number(key);
        if (!value || (*value >= r.low && *value <= r.high)) continue;
        keys << key;
        lines << u"%1 %2 %3 is outside %4–%5 %3"_s.arg(QString::fromLatin1(r.name), figure(*value),
                                                       QString::fromLatin1(r.unit), figure(r.low), figure(r.high));
    }
    if (keys.isEmpty()) return std::nullopt;
    return std::pair{keys, lines.join(u"; "_s) + u" — a slipped unit or a misheard number?"_s};
}

}  // namespace

// ---------------------------------------------------------------- small readers

std::optional<QString> matchingOption(const TemplateField& field, const QString& value) {
    const QString wanted = value.trimmed();
    if (wanted.isEmpty() || !field.options) return std::nullopt;
    for (const QString& option : *field.options)
        if (option == value) return option;
    for (const QString& option : *field.options)
        if (option.compare(wanted, Qt::CaseInsensitive) == 0) return option;
    return std::nullopt;
}

std::optional<int> gestationalAgeDays(const QString& text) {
    static const QRegularExpression age(u"^\\s*(\\d{1,2})\\s*w(?:ee)?k?s?\\s*(?:\\+?\\s*([0-6])\\s*d(?:ays?)?)?\\s*$"_s,
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = age.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toInt() * 7 + (m.captured(2).isEmpty() ? 0 : m.captured(2).toInt());
}

QString gestationalAgeFromDays(int n) { return QString::number(n / 7) + u"w "_s + QString::number(n % 7) + u"d"_s; }

std::optional<QString> ReportFacts::text(const QString& key) const {
    if (!reportTemplate.fieldByKey(key)) return std::nullopt;
    const QString value = values.value(key).trimmed();
    if (value.isEmpty()) return std::nullopt;
    return value;
}

std::optional<double> ReportFacts::number(const QString& key) const {
    const auto value = text(key);
    if (!value) return std::nullopt;
    bool ok = false;
    const double n = value->toDouble(&ok);
    if (!ok || !std::isfinite(n)) return std::nullopt;
    return n;
}

QDate scanDateOf(const Report& report) { return report.createdAt.toQDateTime().toLocalTime().date(); }

// ---------------------------------------------------------------- calculations

const std::vector<Calculation>& calculations() {
    static const std::vector<Calculation> table{
        // Naegele's rule: 280 days from the first day of the last period, so the scan date plus
        // what is left of 280 days at the gestational age found on that day.
        {u"edd"_s,
         [](const ReportFacts& f) -> std::optional<CalculatedValue> {
             const auto ga = f.text(u"ga"_s);
             const auto age = ga ? gestationalAgeDays(*ga) : std::nullopt;
             if (!age || !f.scanDate.isValid()) return std::nullopt;
             const QString basis = ageBasis(f.reportTemplate);
             return CalculatedValue{f.scanDate.addDays(280 - *age).toString(kDateFmt),
                                    u"calculated from GA %1%2 on %3 (280 days)"_s.arg(
                                        *ga, basis.isEmpty() ? QString() : u" "_s + basis, f.scanDate.toString(kDateFmt))};
         }},
    };
    return table;
}

void applyCalculations(const ReportTemplate& reportTemplate, ValuesMap& values, ValueNotes& notes, const QDate& scanDate) {
    for (const Calculation& c : calculations()) {
        if (!reportTemplate.fieldByKey(c.key)) continue;
        const bool wasCalculated = notes.calculated.contains(c.key);
        if (!wasCalculated && !values.value(c.key).trimmed().isEmpty()) continue;  // the user's value stays
        const ReportFacts facts{reportTemplate, values, notes, scanDate};
        if (const std::optional<CalculatedValue> got = c.calculate(facts)) {
            values.insert(c.key, got->value);
            notes.calculated.insert(c.key, got->method);
        } else if (wasCalculated) {
            values.insert(c.key, QString());
            notes.calculated.remove(c.key);
        }
        if (notes.defaults) notes.defaults->removeAll(c.key);
    }
}

// ---------------------------------------------------------------- plausibility

const std::vector<PlausibilityRule>& plausibilityRules() {
    static const std::vector<PlausibilityRule> table{
        {u"crl-age"_s, u"Robinson & Fleming 1975: days = 8.052 × √CRL(mm) + 23.73"_s, crlAgainstAge},
        {u"crl-range"_s, u"Robinson & Fleming 1975 (6–14 weeks); NICE CG62 dates by CRL up to 84 mm"_s, crlBeyondDating},
        {u"msd-age"_s, u"Daya et al. 1991: days ≈ MSD(mm) + 30"_s, msdAgainstAge},
        {u"edd-age"_s, u"Naegele's rule, 280 days (ACOG Committee Opinion 700, 2017)"_s, dueDateAgainstAge},
        {u"fhr-range"_s,
         u"Benson & Doubilet 1994 (below 90 bpm: poor outcome); embryonic rates peak near 170–180 bpm (Heart 2007;93:1294)"_s,
         heartRate},
        {u"msd-no-embryo"_s, u"Doubilet et al., N Engl J Med 2013;369:1443 — a criterion for review"_s, largeSacNoEmbryo},
        {u"crl-no-heartbeat"_s, u"Doubilet et al., N Engl J Med 2013;369:1443 — a criterion for review"_s, embryoNoHeartbeat},
        {u"measurement-range"_s, u"the reporting service's plausible range for the measurement"_s, outOfRange},
    };
    return table;
}

std::vector<PlausibilityWarning> checkPlausibility(const ReportTemplate& reportTemplate, const ValuesMap& values,
                                                   const ValueNotes& notes, const QDate& scanDate) {
    const ReportFacts facts{reportTemplate, values, notes, scanDate};
    std::vector<PlausibilityWarning> found;
    for (const PlausibilityRule& rule : plausibilityRules())
        if (const auto finding = rule.check(facts))
            found.push_back({rule.id, finding->first, kPlausibilityPrefix + finding->second + u" ["_s + rule.source + u"]"_s});
    return found;
}

QStringList withPlausibilityWarnings(const QStringList& warnings, const std::vector<PlausibilityWarning>& found) {
    QStringList out;
    for (const QString& w : warnings)
        if (!w.startsWith(kPlausibilityPrefix)) out << w;
    for (const PlausibilityWarning& w : found) out << w.text;
    return out;
}

std::vector<PlausibilityWarning> recheckValues(const ReportTemplate& reportTemplate, ValuesMap& values, ValueNotes& notes,
                                               QStringList& warnings, const QDate& scanDate) {
    applyCalculations(reportTemplate, values, notes, scanDate);
    std::vector<PlausibilityWarning> found = checkPlausibility(reportTemplate, values, notes, scanDate);
    warnings = withPlausibilityWarnings(warnings, found);
    return found;
}

// ---------------------------------------------------------------- review

bool fieldNeedsReview(const TemplateField& field, const QString& value, bool reviewed) {
    if (reviewed) return false;
    if (value.trimmed().isEmpty()) return field.required;
    return field.type == FieldType::choice && !matchingOption(field, value);
}

FieldReview reviewOf(const TemplateField& field, const ValuesMap& values, const ReviewedMap& reviewed,
                     const ValueNotes& notes, const std::vector<PlausibilityWarning>& warnings) {
    FieldReview review;
    if (reviewed.value(field.key, false)) return review;
    const QString value = values.value(field.key);
    review.missing = fieldNeedsReview(field, value, false);
    review.templateDefault = !value.trimmed().isEmpty() && notes.defaults && notes.defaults->contains(field.key);
    for (const PlausibilityWarning& w : warnings)
        if (w.fields.contains(field.key)) review.warnings << w.text;
    return review;
}

QStringList pendingReviewKeys(const ReportTemplate& reportTemplate, const ValuesMap& values, const ReviewedMap& reviewed,
                              const ValueNotes& notes, const std::vector<PlausibilityWarning>& warnings) {
    QStringList keys;
    for (const TemplateField& f : reportTemplate.fields())
        if (reviewOf(f, values, reviewed, notes, warnings).pending()) keys << f.key;
    return keys;
}

QStringList unconfirmedDefaults(const ValuesMap& values, const ReviewedMap& reviewed, const ValueNotes& notes) {
    QStringList keys;
    for (const QString& key : notes.defaults.value_or(QStringList()))
        if (!values.value(key).trimmed().isEmpty() && !reviewed.value(key, false)) keys << key;
    return keys;
}

std::vector<PlausibilityWarning> openWarnings(const std::vector<PlausibilityWarning>& warnings, const ReviewedMap& reviewed) {
    std::vector<PlausibilityWarning> open;
    for (const PlausibilityWarning& w : warnings)
        if (std::any_of(w.fields.begin(), w.fields.end(), [&](const QString& k) { return !reviewed.value(k, false); }))
            open.push_back(w);
    return open;
}

// ---------------------------------------------------------------- narrative

ValuesMap narrativeSource(const ReportTemplate& reportTemplate, const ValuesMap& values) {
    ValuesMap source;
    for (const TemplateField& f : reportTemplate.fields()) {
        const QString value = values.value(f.key).trimmed();
        if (f.path && !value.isEmpty()) source.insert(f.key, value);
    }
    return source;
}

std::vector<StaleValue> staleNarrative(const ReportTemplate& reportTemplate, const ValuesMap& values, const ValueNotes& notes) {
    std::vector<StaleValue> stale;
    if (!notes.narrativeFrom) return stale;
    const ValuesMap now = narrativeSource(reportTemplate, values);
    for (const TemplateField& f : reportTemplate.fields()) {
        const QString was = notes.narrativeFrom->value(f.key);
        const QString is = now.value(f.key);
        // A value added since does not contradict a narrative that never mentioned it.
        if (was.isEmpty() || was == is) continue;
        stale.push_back({f.key, f.label, displayValue(f, was), displayValue(f, is)});
    }
    return stale;
}

QStringList staleLines(const std::vector<StaleValue>& stale) {
    QStringList lines;
    for (const StaleValue& s : stale) lines << s.label + u": "_s + s.was + u" → "_s + s.now;
    return lines;
}

}  // namespace corvanta
