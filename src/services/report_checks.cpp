#include "services/report_checks.h"

#include "models/report.h"
#include "models/value_number.h"
#include "services/clinical_rules.h"
#include "services/report_templates_data.h"
#include "services/report_text.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <tuple>

namespace corvanta {

using namespace Qt::StringLiterals;

namespace {

const QString kDateFmt = u"yyyy-MM-dd"_s;

// A figure as a person writes it: 23, 12.4 (at most one decimal is worth printing here); a figure
// too large for whole numbers (an absurd value, 1e+19) in exponent form, never rounded into nonsense.
QString figure(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 1e9) return QString::number(value, 'g', 4);
    return std::fabs(value - std::round(value)) < 0.05 ? QString::number(std::llround(value))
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

// What a dictated age rests on, as far as the report shows it: the measurement its label names
// ("by CRL") only when the report has that measurement, else "as dictated".
QString dictatedAgeBasis(const ReportFacts& f) {
    const QString basis = ageBasis(f.reportTemplate);
    if (basis.isEmpty()) return u"as dictated"_s;
    const bool measured = basis.contains(u"CRL"_s) ? f.number(u"crl"_s).has_value()
                          : basis.contains(u"sac"_s)
                              ? f.number(u"msd"_s).has_value()
                              : f.number(u"bpd"_s) || f.number(u"hc"_s) || f.number(u"ac"_s) || f.number(u"fl"_s);
    return measured ? basis : u"as dictated"_s;
}

// This scan's age by biometry as the sonographer dictated it beside the age by dates: never the
// program's own calculation of it from the sizes.
std::optional<QString> dictatedAgeByBiometry(const ReportFacts& f) {
    if (f.calculated(kAgeByBiometryKey)) return std::nullopt;
    return f.text(kAgeByBiometryKey);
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

// The measurements a calculation may read: none when any of them is outside its plausible range,
// since a weight or an age worked out from it would be as wrong as it is.
std::optional<biometry::Measurements> calculableSizes(const ReportFacts& f) {
    const biometry::Measurements m = f.sizes();
    for (const auto& [key, value] : {std::pair{u"bpd"_s, m.bpdMm}, std::pair{u"hc"_s, m.hcMm},
                                     std::pair{u"ac"_s, m.acMm}, std::pair{u"fl"_s, m.flMm}})
        if (value && !plausibleValue(key, *value)) return std::nullopt;
    return m;
}

// The report's gestational age in days when it is one a calculation may start from.
std::optional<int> calculableAge(const std::optional<QString>& ga) {
    const auto days = ga ? gestationalAgeDays(*ga) : std::nullopt;
    if (!days || *days < kFirstPlausibleAgeDays || *days > kLastPlausibleAgeDays) return std::nullopt;
    return days;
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
    if (!msd || !ga || !plausibleValue(u"msd"_s, *msd) || f.text(u"crl"_s))
        return std::nullopt;  // with a CRL, the age is by CRL
    return ageAgainstDating(u"msd"_s, u"MSD"_s, *msd, *msd + 30, *ga);
}

// ---------------------------------------------------------------- the pregnancy's dating

bool pregnancyDated(const ReportFacts& f) { return f.context.pregnancy && f.context.pregnancy->dated(); }

// When this scan dates the pregnancy, its age as the values now read (they may have been edited
// since the dating was worked out): a dictated age with a CRL is the scanner's CRL age; else the
// CRL's by Robinson & Fleming, or the HC's by INTERGROWTH-21st.
std::optional<int> thisScansAge(const ReportFacts& f) {
    const auto& p = f.context.pregnancy;
    if (!p || !p->datedByThisScan) return std::nullopt;
    const auto crl = f.number(u"crl"_s);
    if (p->method == dating::Method::crl && crl && dating::crlAgeDays(*crl)) {
        if (const auto ga = f.text(u"ga"_s); ga && !f.calculated(u"ga"_s))
            if (const auto stated = gestationalAgeDays(*ga)) return stated;
        return int(std::lround(*dating::crlAgeDays(*crl)));
    }
    if (const auto hc = f.number(u"hc"_s); p->method == dating::Method::hc && hc && dating::hcAgeDays(*hc))
        return int(std::lround(*dating::hcAgeDays(*hc)));
    return p->datingAgeDays;
}

// A dictated due date that is not the pregnancy's: both named, neither replaced.
Finding dueDateAgainstPregnancy(const ReportFacts& f) {
    const auto edd = f.text(u"edd"_s);
    if (!edd || f.calculated(u"edd"_s) || !pregnancyDated(f)) return std::nullopt;
    const PregnancyDating& p = *f.context.pregnancy;
    const QDate given = QDate::fromString(edd->left(10), Qt::ISODate);
    const QDate ours = p.datedByThisScan && thisScansAge(f) && f.context.scanDate.isValid()
                           ? dating::dueDate(f.context.scanDate, *thisScansAge(f))
                           : p.edd;
    if (!given.isValid() || given == ours) return std::nullopt;
    return std::pair{
        QStringList{u"edd"_s},
        u"The dictated due date %1 is not the pregnancy's due date %2 (dated %3): %4 apart. The "
        u"pregnancy's due date stands unless its dating is corrected."_s.arg(
            given.toString(kDateFmt), ours.toString(kDateFmt), p.source(), days(int(std::abs(ours.daysTo(given)))))};
}

// What the dating of the pregnancy could not use: an LMP in the future or too long ago, two CRL
// scans of one day, a scan dated before the dating scan, a dating report no longer this patient's.
Finding pregnancyDatingProblems(const ReportFacts& f) {
    if (!f.context.pregnancy || f.context.pregnancy->warnings.isEmpty()) return std::nullopt;
    QStringList keys;
    for (const QString& key : {u"lmp"_s, u"ga"_s})
        if (f.reportTemplate.fieldByKey(key)) keys << key;
    return std::pair{keys, f.context.pregnancy->warnings.join(u" "_s)};
}

// A typed LMP after the scan or more than 42 weeks before it, said even where no pregnancy is
// known (the pregnancy's own dating says it already, with what it did about it).
Finding lmpNotPlausible(const ReportFacts& f) {
    const auto typed = f.text(u"lmp"_s);
    const auto lmp = typed ? lmpFromText(*typed) : std::nullopt;
    if (!lmp || !f.context.scanDate.isValid()) return std::nullopt;
    const auto problem = dating::lmpProblem(*lmp, f.context.scanDate);
    if (!problem) return std::nullopt;
    if (f.context.pregnancy)
        for (const QString& w : f.context.pregnancy->warnings)
            if (w.startsWith(*problem)) return std::nullopt;
    return std::pair{QStringList{u"lmp"_s}, *problem + u" Check the date with the patient."_s};
}

// The age the pregnancy's dating gives today, as a sentence for the note under it.
QString datesText(const PregnancyDating& p, const QDate& day) {
    return u"%1 %2"_s.arg(gestationalAgeFromDays(p.ageOn(day)), p.source());
}

// The due date is 280 days after the first day of the last period: the scan date plus what is left
// of 280 days at the gestational age (Naegele's rule; ACOG Committee Opinion 700, 2017).
Finding dueDateAgainstAge(const ReportFacts& f) {
    const auto edd = f.text(u"edd"_s);
    const auto ga = f.text(u"ga"_s);
    const QDate scanDate = f.context.scanDate;
    if (dueDateAgainstPregnancy(f) || pregnancyDated(f)) return std::nullopt;  // the pregnancy's due date rules
    if (!edd || !ga || f.calculated(u"edd"_s) || !scanDate.isValid()) return std::nullopt;
    const QDate given = QDate::fromString(edd->left(10), Qt::ISODate);
    const auto age = calculableAge(ga);
    if (!given.isValid() || !age) return std::nullopt;
    const QDate expected = scanDate.addDays(280 - *age);
    const int apart = int(std::abs(expected.daysTo(given)));
    if (apart <= 3) return std::nullopt;
    return std::pair{QStringList{u"edd"_s, u"ga"_s},
                     u"The due date %1 is %2 from %3, the date the gestational age %4 gives on the scan date %5 (more than 3 days)."_s
                         .arg(given.toString(kDateFmt), days(apart), expected.toString(kDateFmt), *ga,
                              scanDate.toString(kDateFmt))};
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
    return std::pair{keys, lines.join(u"; "_s) +
                               u" — a slipped unit or a misheard number? Nothing is calculated from "_s +
                               (keys.size() == 1 ? u"it."_s : u"them."_s)};
}

// A gestational age no calculation starts from: no due date, no age carried from it.
Finding ageOutOfRange(const ReportFacts& f) {
    const auto ga = f.text(u"ga"_s);
    const auto days = ga ? gestationalAgeDays(*ga) : std::nullopt;
    if (!days || calculableAge(ga)) return std::nullopt;
    return std::pair{
        QStringList{u"ga"_s},
        u"The gestational age %1 is outside %2–%3; no due date is calculated from it."_s.arg(
            *ga, gestationalAgeFromDays(kFirstPlausibleAgeDays), gestationalAgeFromDays(kLastPlausibleAgeDays))};
}

// Two earlier scans that date the pregnancy more than a week apart: the dating carried forward is
// the better-founded one, but the sonographer should know the other exists.
Finding earlierDatingsDisagree(const ReportFacts& f) {
    const auto& dating = f.context.dating;
    if (!dating || !dating->conflict) return std::nullopt;
    const auto& other = *dating->conflict;
    return std::pair{
        QStringList{u"ga"_s},
        u"The earlier scans disagree on the dating: %1 gives %2 today, %3 gives %4 (%5 apart, more than 7 days)."_s.arg(
            dating->source, gestationalAgeFromDays(dating->days), other.source, gestationalAgeFromDays(other.days),
            days(std::abs(other.days - dating->days)))};
}

// ---------------------------------------------------------------- fetal biometry

using biometry::Measure;

struct BiometryField {
    const char* key;
    Measure measure;
    const char* name;
    const char* unit;
};
constexpr BiometryField kBiometry[] = {
    {"bpd", Measure::bpd, "BPD", "mm"}, {"hc", Measure::hc, "HC", "mm"}, {"ac", Measure::ac, "AC", "mm"},
    {"fl", Measure::fl, "FL", "mm"},    {"efw", Measure::efw, "EFW", "g"},
};

QString grams(double g) {
    if (!std::isfinite(g) || std::fabs(g) >= 1e9) return QString::number(g, 'g', 4);
    return QLocale(QLocale::English).toString(std::round(g), 'f', 0);
}

struct Centile {
    BiometryField field;
    double value = 0;
    // For the weight, the estimate the centile is of when it is not the field's own value (the
    // standard holds only for weights estimated its own way).
    std::optional<biometry::EfwEstimate> estimate;
    biometry::CentileResult result;

    // "AC 172 mm", "EFW 1,410 g by INTERGROWTH-21st, Stirnemann 2017 (HC, AC)"
    QString what() const {
        const QString name = QString::fromLatin1(field.name);
        if (estimate) return name + u" "_s + grams(estimate->grams) + u" g by "_s + biometry::formulaName(estimate->formula);
        return name + u" "_s + figure(value) + u" "_s + QString::fromLatin1(field.unit);
    }
};

// The centile of each biometric value of the template at the reading age, or why there is none.
// When this very scan dates the pregnancy its sizes set the age: a centile against that age says
// nothing, so none is printed.
const QString kDatedByThisScan =
    u"Not compared: this scan dates the pregnancy, so its sizes cannot be compared with its dates."_s;

std::vector<Centile> centiles(const ReportFacts& f) {
    std::vector<Centile> out;
    const auto age = f.readingAge();
    const double weeks = age ? age->first / 7.0 : std::nan("");
    const bool circular = f.context.pregnancy && f.context.pregnancy->datedByThisScan;
    for (const BiometryField& b : kBiometry) {
        const QString key = QString::fromLatin1(b.key);
        if (!f.reportTemplate.fieldByKey(key)) continue;
        const std::optional<double> value = f.number(key);
        Centile c{b, value.value_or(0), std::nullopt, {}};
        const auto sizes = calculableSizes(f);
        const auto own =
            b.measure == Measure::efw && sizes ? biometry::standardEfw(f.context.reference, *sizes) : std::nullopt;
        // A value outside its plausible range has no centile, unless the weight's centile is of the
        // program's own estimate.
        if (value && !plausibleValue(key, *value) && !own) {
            const PlausibleRange range = *plausibleRange(key);
            c.result.unavailableReason = u"No centile: %1 %2 is outside the plausible %3–%4 %2."_s.arg(
                figure(*value), range.unit, figure(range.low), figure(range.high));
            out.push_back(std::move(c));
            continue;
        }
        if (b.measure == Measure::efw) {
            if (!value) continue;
            // The field's value is the reference's own weight only when the program calculated it
            // by the same formula; a weight given otherwise has no centile here, and no other weight
            // is printed beside it.
            const bool same = own && f.calculated(key) && std::round(own->grams) == std::round(*value);
            if (same)
                c.result = biometry::centileOf(f.context.reference, b.measure, *value, weeks, own->formula);
            else
                c.result = {
                    .unavailableReason =
                        u"No centile: %1's weight standard holds only for weights by its own formula (%2); this "
                        u"weight was dictated or typed. Clear it to have the program calculate it."_s.arg(
                            f.context.reference == biometry::GrowthReference::hadlock ? u"Hadlock"_s
                                                                                      : u"INTERGROWTH-21st"_s,
                            f.context.reference == biometry::GrowthReference::hadlock
                                ? u"Hadlock 1985"_s
                                : u"Stirnemann 2017, from HC and AC"_s)};
        } else {
            if (!value) continue;
            c.result = biometry::centileOf(f.context.reference, b.measure, *value, weeks);
        }
        if (circular) c.result = {.unavailableReason = kDatedByThisScan};
        out.push_back(std::move(c));
    }
    return out;
}

// EFW and AC are what RCOG GTG 31 and the Gordijn 2016 consensus judge a small fetus by.
bool flaggedSmallForAge(const Centile& c) {
    return (c.field.measure == Measure::efw || c.field.measure == Measure::ac) && c.result.centile &&
           biometry::smallForAge(*c.result.centile);
}

// Below the 10th centile: small for gestational age; below the 3rd: a criterion of fetal growth
// restriction on its own. Read at the age by dates only, so never from an age this scan set.
Finding smallForAgeFlag(const ReportFacts& f) {
    QStringList keys, lines;
    for (const Centile& c : centiles(f)) {
        if (!flaggedSmallForAge(c)) continue;
        keys << QString::fromLatin1(c.field.key);
        lines
            << (*biometry::smallForAge(*c.result.centile) == biometry::SmallForAge::belowThird
                    ? u"%1 is below the 3rd centile (%2): small for gestational age and a criterion of fetal growth restriction"_s
                    : u"%1 is below the 10th centile (%2): small for gestational age"_s)
                   .arg(c.what(), biometry::centileText(*c.result.centile));
    }
    if (keys.isEmpty()) return std::nullopt;
    const auto age = f.readingAge();
    return std::pair{keys, u"At %1 on %2: %3 — to look at again, not a diagnosis."_s.arg(
                               gestationalAgeFromDays(age ? age->first : 0),
                               biometry::referenceName(f.context.reference), lines.join(u"; "_s))};
}

Finding centileBand(const ReportFacts& f) {
    QStringList keys, lines;
    for (const Centile& c : centiles(f)) {
        if (!c.result.centile || !biometry::outsideNormalBand(*c.result.centile)) continue;
        if (flaggedSmallForAge(c)) continue;  // said once, with its own criterion, by smallForAgeFlag
        keys << QString::fromLatin1(c.field.key);
        lines << u"%1 is %2 (%3)"_s.arg(c.what(),
                                          *c.result.centile < 3 ? u"below the 3rd centile"_s : u"above the 97th centile"_s,
                                          biometry::centileText(*c.result.centile));
    }
    if (keys.isEmpty()) return std::nullopt;
    const auto age = f.readingAge();  // a centile is only read at a known age
    return std::pair{keys, u"At %1 on %2: %3 — to look at again, not a diagnosis."_s.arg(
                               gestationalAgeFromDays(age ? age->first : 0),
                               biometry::referenceName(f.context.reference), lines.join(u"; "_s))};
}

Finding weightAgainstCalculated(const ReportFacts& f) {
    const auto efw = f.number(u"efw"_s);
    if (!efw || !plausibleValue(u"efw"_s, *efw) || f.calculated(u"efw"_s)) return std::nullopt;
    const auto sizes = calculableSizes(f);
    if (!sizes) return std::nullopt;
    // A dictated weight comes from the scanner, which estimates it Hadlock's way.
    const auto calculated = biometry::hadlockEfw(*sizes);
    if (!calculated || !biometry::efwDisagrees(*efw, calculated->grams)) return std::nullopt;
    const long long percent = std::llround(100 * std::abs(*efw - calculated->grams) / calculated->grams);
    return std::pair{QStringList{u"efw"_s},
                     u"EFW %1 g differs by %2 % from %3 g, the weight %4 gives for these measurements (more than 15 %)."_s
                         .arg(grams(*efw), QString::number(percent), grams(calculated->grams),
                              biometry::formulaName(calculated->formula))};
}

Finding ageAgainstEarlierScan(const ReportFacts& f) {
    const auto ga = f.text(u"ga"_s);
    const auto stated = ga ? gestationalAgeDays(*ga) : std::nullopt;
    const auto& dating = f.context.dating;
    if (!stated || !dating || f.calculated(u"ga"_s)) return std::nullopt;
    // The uncertainty of a scan's age at this age (ACOG CO 700's window): beyond it the dictated age
    // contradicts the dating; it is never used in its place.
    const int window = dating::acogWindowDays(dating->days);
    if (std::abs(*stated - dating->days) <= window) return std::nullopt;
    return std::pair{QStringList{u"ga"_s},
                     u"The gestational age %1 is %2 from %3, the age %4 gives today (more than the %5 a scan's age "
                     u"may differ at this age). The pregnancy is not re-dated."_s.arg(
                         *ga, days(std::abs(*stated - dating->days)), gestationalAgeFromDays(dating->days),
                         dating->source, days(window))};
}

// The age the sizes give (Hadlock 1984), in days, with how it was read; none without the sizes.
std::optional<std::pair<int, QString>> ageByBiometry(const ReportFacts& f) {
    const auto sizes = calculableSizes(f);
    const auto byBiometry = sizes ? biometry::hadlockAge(*sizes) : std::nullopt;
    if (!byBiometry) return std::nullopt;
    return std::pair{int(std::lround(byBiometry->weeks * 7)), byBiometry->method};
}

// The age by biometry the sonographer dictated against the one the program reads from the same
// sizes: beyond the published uncertainty of a scan's age at that age one of them is misheard.
Finding biometryAgeAgainstItsSizes(const ReportFacts& f) {
    const auto ga = dictatedAgeByBiometry(f);
    const auto stated = ga ? gestationalAgeDays(*ga) : std::nullopt;
    const auto computed = ageByBiometry(f);
    if (!stated || !computed) return std::nullopt;
    const int window = dating::acogWindowDays(computed->first);
    const int apart = std::abs(*stated - computed->first);
    if (apart <= window) return std::nullopt;
    return std::pair{QStringList{u"ga_biometry"_s},
                     u"This scan's age by biometry as dictated, %1, is %2 from %3, the age %4 gives for these "
                     u"measurements (more than the ±%5 of a scan's age at this age)."_s.arg(
                         *ga, days(apart), gestationalAgeFromDays(computed->first), computed->second, days(window))};
}

// ---------------------------------------------------------------- several fetuses

// Whether `key` is one fetus's own: a fetus key, or the plain key of a per-fetus field.
bool perFetusKey(const ReportTemplate& t, const QString& key) {
    if (splitFetusKey(key)) return true;
    const auto field = t.fieldByKey(key);
    return field && field->perFetus;
}

// The values as a singleton's report of fetus n would hold them: the pregnancy's values, and the
// fetus's own under the plain keys. Every rule of one fetus reads them unchanged.
ValuesMap fetusView(const ReportTemplate& t, const ValuesMap& values, int n) {
    ValuesMap view;
    for (const auto& [key, value] : values)
        if (!perFetusKey(t, key)) view.insert(key, value);
    for (const TemplateField& f : t.fields())
        if (f.perFetus)
            if (const QString* own = values.find(fetusKey(n, f.key))) view.insert(f.key, *own);
    return view;
}

// The notes as they stand for fetus n's view: the fetus's own calculated values and defaults under
// the plain keys, the pregnancy's as they are.
ValueNotes fetusNotes(const ReportTemplate& t, const ValueNotes& notes, int n) {
    ValueNotes view = notes;
    const auto own = [&](const QString& key) -> std::optional<QString> {
        if (const auto split = splitFetusKey(key))
            return split->first == n ? std::optional(split->second) : std::nullopt;
        if (perFetusKey(t, key)) return std::nullopt;
        return key;
    };
    view.calculated = {};
    for (const auto& [key, method] : notes.calculated)
        if (const auto k = own(key)) view.calculated.insert(*k, method);
    if (notes.defaults) {
        QStringList defaults;
        for (const QString& key : *notes.defaults)
            if (const auto k = own(key)) defaults << *k;
        view.defaults = defaults;
    }
    return view;
}

// The key a fetus view's key stands for in the report's values.
QString reportKey(const ReportTemplate& t, const QString& viewKey, int n) {
    const auto field = t.fieldByKey(viewKey);
    return field && field->perFetus && !splitFetusKey(viewKey) ? fetusKey(n, viewKey) : viewKey;
}

// "Twin A", as the sonographer named the fetus; "Fetus 2" when unnamed.
QString fetusName(const ValuesMap& values, int n) {
    const QString label = values.value(fetusKey(n, fetusLabelKey)).trimmed();
    return label.isEmpty() ? u"Fetus %1"_s.arg(n) : label;
}

std::optional<double> fetusNumber(const ValuesMap& values, int n, const QString& key, const QString& unit) {
    const auto v = numberIn(values.value(fetusKey(n, key)), unit);
    return v && std::isfinite(*v) && *v > 0 ? v : std::nullopt;
}

// The fetus the pregnancy is dated by (NICE NG137, twin and triplet pregnancy, 2019: the largest
// fetus, so that an age is never estimated from one with early growth pathology): the largest CRL
// within the CRL's dating range, else the largest HC, else the first fetus.
int datingFetusOf(const ValuesMap& values, int count) {
    for (const auto& [key, unit, inRange] :
         {std::tuple{u"crl"_s, u"mm"_s, +[](double v) { return dating::crlAgeDays(v).has_value(); }},
          std::tuple{u"hc"_s, u"mm"_s, +[](double v) { return dating::hcAgeDays(v).has_value(); }}}) {
        int best = 0;
        double largest = 0;
        for (int n = 1; n <= count; ++n)
            if (const auto v = fetusNumber(values, n, key, unit); v && inRange(*v) && *v > largest) {
                largest = *v;
                best = n;
            }
        if (best) return best;
    }
    return 1;
}

// What the checks of fetus n know: its own earlier measurements under the plain keys, and the age its
// sizes are read at. Dated by this scan's largest fetus, the pregnancy's age is that fetus's: the
// other fetuses' sizes are read at it (NICE NG137 dates by the largest so that a smaller one's growth
// can be judged); only the fetus it is dated by cannot be compared with the age its own size gave.
CheckContext fetusContext(const ValuesMap& values, const CheckContext& context, int n, int dating) {
    CheckContext own = context;
    own.earlier = {};
    for (const auto& [key, points] : context.earlier)
        if (const auto split = splitFetusKey(key); split && split->first == n)
            own.earlier.insert(split->second, points);
    if (const auto& p = context.pregnancy; p && p->datedByThisScan && n != dating)
        if (const auto days = gestationalAgeDays(values.value(u"ga"_s))) {
            own.pregnancy->datedByThisScan = false;
            own.dating = biometry::CarriedAge{
                .days = *days,
                .fromScanDate = context.scanDate,
                .byCrl = p->datingMeasure.startsWith(u"CRL"_s),
                .source = u"by %1 of %2, this scan's largest fetus"_s.arg(
                    p->datingMeasure.isEmpty() ? u"its size"_s : p->datingMeasure, fetusName(values, dating))};
        }
    return own;
}

QString twinsCaveat(int count) {
    return count == 2 ? u"singleton reference; twins are smaller in late pregnancy"_s
                      : u"singleton reference; twins and triplets are smaller in late pregnancy"_s;
}

// Discordance of two sizes, (larger − smaller) / larger, in per cent.
double discordancePercent(double a, double b) { return 100 * std::fabs(a - b) / std::max(a, b); }

QString percentText(double p) { return QString::number(std::round(p * 10) / 10, 'f', 1); }

// The calculated discordance values: key "efw_discordance_1_2" for fetuses 1 and 2.
struct DiscordanceMeasure {
    const char* key;   // the per-fetus field compared
    const char* name;  // "EFW"
    const char* unit;
    double threshold;  // per cent at or above which it is flagged
};
constexpr DiscordanceMeasure kDiscordance[] = {
    {"efw", "EFW", "g", 25},
    {"crl", "CRL", "mm", 10},
};

QString pairKey(const DiscordanceMeasure& m, int i, int j) {
    return u"%1_discordance_%2_%3"_s.arg(QString::fromLatin1(m.key)).arg(i).arg(j);
}

// A fetus key's value as it is printed in a warning: "2,100 g", "62 mm".
QString sizeText(const DiscordanceMeasure& m, double v) {
    return (QLatin1String(m.key) == "efw"_L1 ? grams(v) : figure(v)) + u" "_s + QString::fromLatin1(m.unit);
}

void applyDiscordance(const ReportTemplate& t, ValuesMap& values, ValueNotes& notes, int count) {
    for (const DiscordanceMeasure& m : kDiscordance) {
        const QString key = QString::fromLatin1(m.key);
        const auto field = t.fieldByKey(key);
        for (int i = 1; i <= maxFetuses; ++i)
            for (int j = i + 1; j <= maxFetuses; ++j) {
                const QString target = pairKey(m, i, j);
                const auto a =
                    field && j <= count ? fetusNumber(values, i, key, QString::fromLatin1(m.unit)) : std::nullopt;
                const auto b =
                    field && j <= count ? fetusNumber(values, j, key, QString::fromLatin1(m.unit)) : std::nullopt;
                // The CRL's discordance is a first-trimester measure: both within the CRL's range.
                const bool firstTrimester =
                    QLatin1String(m.key) != "crl"_L1 || (a && b && dating::crlAgeDays(*a) && dating::crlAgeDays(*b));
                if (!a || !b || !plausibleValue(key, *a) || !plausibleValue(key, *b) || !firstTrimester) {
                    // Its inputs gone (or never there): no discordance is stated.
                    if (notes.calculated.contains(target)) {
                        values.remove(target);
                        notes.calculated.remove(target);
                    }
                    continue;
                }
                const bool firstLarger = *a >= *b;
                values.insert(target, percentText(discordancePercent(*a, *b)));
                notes.calculated.insert(
                    target,
                    u"(larger − smaller) / larger: %1 %2 and %3 %4 (ISUOG twin guideline, Khalil et al. 2016)"_s.arg(
                        fetusName(values, firstLarger ? i : j), sizeText(m, firstLarger ? *a : *b),
                        fetusName(values, firstLarger ? j : i), sizeText(m, firstLarger ? *b : *a)));
            }
    }
}

using MultipleFinding = std::vector<std::pair<QStringList, QString>>;

// The discordances stated on the report, flagged at the guideline's threshold.
MultipleFinding discordanceFlags(const ReportFacts& f, const DiscordanceMeasure& m) {
    MultipleFinding out;
    const int count = fetusCountOf(f.values);
    for (int i = 1; i <= count; ++i)
        for (int j = i + 1; j <= count; ++j) {
            const auto value = numberIn(f.values.value(pairKey(m, i, j)), QString());
            if (!value || *value < m.threshold) continue;
            const QString key = QString::fromLatin1(m.key);
            out.push_back(
                {QStringList{fetusKey(i, key), fetusKey(j, key)},
                 u"%1 discordance of %2 and %3 is %4 % (%5), at or above %6 %%7 — to look at again, not a "
                 u"diagnosis."_s.arg(
                     QString::fromLatin1(m.name), fetusName(f.values, i), fetusName(f.values, j),
                     f.values.value(pairKey(m, i, j)), f.notes.calculated.value(pairKey(m, i, j)), figure(m.threshold),
                     QLatin1String(m.key) == "efw"_L1 ? u": discordant growth"_s : u" in the first trimester"_s)});
        }
    return out;
}

// The field a warning about the number of fetuses awaits: the number's own where the template has
// one, else each fetus's name (an early scan's template holds no number of fetuses).
QStringList numberFields(const ReportFacts& f) {
    if (f.reportTemplate.fieldByKey(u"fetal_number"_s)) return {u"fetal_number"_s};
    QStringList keys;
    for (int n = 1; n <= std::max(2, fetusCountOf(f.values)); ++n) keys << fetusKey(n, fetusLabelKey);
    return keys;
}

int membraneCount(const QString& text) {
    const QString t = text.trimmed().toLower();
    return t.startsWith(u"mono"_s) ? 1 : t.startsWith(u"di"_s) ? 2 : t.startsWith(u"tri"_s) ? 3 : 0;
}

// Chorionicity and amnionicity that cannot both be: fewer amnions than chorions, or more
// membranes than fetuses.
MultipleFinding membranesImpossible(const ReportFacts& f) {
    const auto chorion = f.text(u"chorionicity"_s);
    const auto amnion = f.text(u"amnionicity"_s);
    const int chorions = chorion ? membraneCount(*chorion) : 0;
    const int amnions = amnion ? membraneCount(*amnion) : 0;
    const int count = fetusCountOf(f.values);
    MultipleFinding out;
    if (chorions && amnions && amnions < chorions)
        out.push_back(
            {QStringList{u"chorionicity"_s, u"amnionicity"_s},
             u"%1 and %2 cannot both be: each chorion holds at least one amnion."_s.arg(*chorion, amnion->toLower())});
    if (count >= 2 && (chorions > count || amnions > count))
        out.push_back({numberFields(f) << (chorions > count ? u"chorionicity"_s : u"amnionicity"_s),
                       u"%1 with %2 fetuses: more membranes than fetuses."_s.arg(chorions > count ? *chorion : *amnion)
                           .arg(count)});
    return out;
}

// The number of fetuses against the fetuses the findings name, and fetuses named and nothing more.
MultipleFinding fetusesAgainstNumber(const ReportFacts& f) {
    MultipleFinding out;
    bool ok = false;
    const int stated = f.values.value(u"fetal_number"_s).trimmed().toInt(&ok);
    const int count = fetusCountOf(f.values);
    if (count >= 2 && ok && stated >= 1 && stated < count)
        out.push_back({numberFields(f),
                       u"The findings name %1 fetuses, but the number of fetuses is %2: each fetus's findings are kept "
                       u"apart; check the number of fetuses and whose findings these are."_s.arg(count)
                           .arg(stated)});
    if (count < 2) return out;
    QStringList seen;
    for (int n = 1; n <= count; ++n) {
        const QString label = f.values.value(fetusKey(n, fetusLabelKey)).trimmed();
        bool anything = false;
        for (const TemplateField& field : f.reportTemplate.fields())
            if (field.perFetus && !f.values.value(fetusKey(n, field.key)).trimmed().isEmpty()) anything = true;
        if (!label.isEmpty() && !anything)
            out.push_back(
                {f.reportTemplate.fieldByKey(u"fetal_number"_s)
                     ? QStringList{u"fetal_number"_s, fetusKey(n, fetusLabelKey)}
                     : QStringList{fetusKey(n, fetusLabelKey)},
                 u"%1 is named, but nothing else is said of it: is it a fetus of this pregnancy, or another's name?"_s
                     .arg(label)});
        if (!label.isEmpty() && seen.contains(label, Qt::CaseInsensitive))
            out.push_back({QStringList{fetusKey(n, fetusLabelKey)},
                           u"Two fetuses are both named %1: the findings of one may be the other's."_s.arg(label)});
        if (!label.isEmpty()) seen << label;
    }
    return out;
}

// The values the service could not give to one fetus, each path once with every value and the
// words that named it; they await the fields they may belong to.
MultipleFinding unattributedValues(const ReportFacts& f) {
    MultipleFinding out;
    QStringList paths;
    for (const UnattributedValue& u : f.notes.unattributed)
        if (!paths.contains(u.path)) paths << u.path;
    const int count = std::max(2, fetusCountOf(f.values));
    for (const QString& path : paths) {
        std::optional<TemplateField> field;
        for (const TemplateField& candidate : f.reportTemplate.fields())
            if (candidate.path == path) {
                field = candidate;
                break;
            }
        QStringList said;
        for (const UnattributedValue& u : f.notes.unattributed) {
            if (u.path != path) continue;
            QString what = field ? displayValue(*field, u.value) : u.value;
            said << (u.words.isEmpty() ? what : u"%1 (“%2”)"_s.arg(what, u.words));
        }
        const QString name = field ? field->label : path;
        QStringList keys;
        if (field && field->perFetus)
            for (int n = 1; n <= count; ++n) keys << fetusKey(n, field->key);
        else if (field)
            keys << field->key;
        else if (f.reportTemplate.fieldByKey(u"impression"_s))
            keys << u"impression"_s;
        out.push_back(
            {keys, field && !field->perFetus
                       ? u"The dictation gives %1 as %2: none was kept; enter the one that is right."_s.arg(
                             name, said.join(u" and as "_s))
                       : u"%1: %2 was said of no one fetus; it was given to none — enter it under the fetus it "
                         u"belongs to."_s.arg(name, said.join(u"; "_s))});
    }
    return out;
}

// This report's fetuses against what the pregnancy's earlier scans stated of them: their number,
// membranes and labels.
MultipleFinding fetusesAgainstPregnancy(const ReportFacts& f) {
    MultipleFinding out;
    if (!f.context.pregnancy) return out;
    const PregnancyFetuses& p = f.context.pregnancy->fetuses;
    if (!p.byThisScan && !p.reportId.isEmpty()) {
        const QString when = u"the scan of %1"_s.arg(p.date.toString(kDateFmt));
        bool ok = false;
        const int number = f.values.value(u"fetal_number"_s).trimmed().toInt(&ok);
        if (ok && number >= 1 && p.number && number != *p.number)
            out.push_back({numberFields(f),
                           u"This scan gives %1 fetuses; the pregnancy has %2 (%3). The pregnancy's number stands "
                           u"unless it is corrected."_s.arg(number)
                               .arg(*p.number)
                               .arg(when)});
        for (const auto& [key, stated] :
             {std::pair{u"chorionicity"_s, p.chorionicity}, std::pair{u"amnionicity"_s, p.amnionicity}}) {
            const auto here = f.text(key);
            if (!here || stated.isEmpty() || here->compare(stated, Qt::CaseInsensitive) == 0) continue;
            out.push_back(
                {QStringList{key},
                 u"This scan says %1; the pregnancy is %2 (%3). The pregnancy's %4 stands unless it is corrected."_s
                     .arg(here->toLower(), stated.toLower(), when, key)});
        }
    }
    // The labels of the fetuses as the pregnancy's previous scan gave them (NICE NG137: the same
    // names throughout the pregnancy).
    const QStringList& before = p.earlierLabels;
    const int count = fetusCountOf(f.values);
    if (before.isEmpty() || count < 2) return out;
    QStringList now, labelKeys;
    for (int n = 1; n <= count; ++n) {
        now << f.values.value(fetusKey(n, fetusLabelKey)).trimmed();
        labelKeys << fetusKey(n, fetusLabelKey);
    }
    if (std::all_of(now.begin(), now.end(), [](const QString& l) { return l.isEmpty(); })) return out;
    const auto known = [&](const QString& label) { return before.contains(label, Qt::CaseInsensitive); };
    const QString when = u"the scan of %1"_s.arg(p.earlierLabelsDate.toString(kDateFmt));
    if (!std::all_of(now.begin(), now.end(), [&](const QString& l) { return l.isEmpty() || known(l); })) {
        out.push_back(
            {labelKeys,
             u"The fetuses are named %1 here but %2 at %3: with other names their findings cannot be "
             u"followed fetus by fetus; name each as before."_s.arg(now.join(u", "_s), before.join(u", "_s), when)});
        return out;
    }
    // Same names: a fetus whose sex or placenta is the other's of before has perhaps swapped names.
    const auto featuresOf = [&](int n) {
        return QStringList{f.values.value(fetusKey(n, u"fetal_gender"_s)).trimmed().toLower(),
                           f.values.value(fetusKey(n, u"placenta_location"_s)).trimmed().toLower()};
    };
    for (int n = 1; n <= count; ++n) {
        const int was = int(before.indexOf(now[n - 1]));  // the same spelling as before
        if (was < 0 || was >= p.earlierFeatures.size()) continue;
        const QStringList here = featuresOf(n);
        const QStringList then = p.earlierFeatures[was];
        bool differs = false, matchesOther = false;
        for (int k = 0; k < 2; ++k)
            if (!here[k].isEmpty() && !then.value(k).isEmpty() && here[k] != then.value(k)) differs = true;
        if (!differs) continue;
        for (int other = 0; other < p.earlierFeatures.size(); ++other) {
            if (other == was) continue;
            bool same = true, any = false;
            for (int k = 0; k < 2; ++k)
                if (!here[k].isEmpty() && !p.earlierFeatures[other].value(k).isEmpty()) {
                    any = true;
                    if (here[k] != p.earlierFeatures[other].value(k)) same = false;
                }
            if (any && same) matchesOther = true;
        }
        if (!matchesOther) continue;
        QStringList keys{fetusKey(n, fetusLabelKey)};
        out.push_back({labelKeys,
                       u"%1's sex or placenta here (%2) is what %3 gave another fetus (%4): are the names of "
                       u"the fetuses switched?"_s.arg(
                           now[n - 1], QStringList(here).filter(QRegularExpression(u"."_s)).join(u", "_s), when,
                           before.join(u", "_s))});
        break;
    }
    return out;
}

struct MultipleRule {
    QString id;
    QString source;
    std::function<MultipleFinding(const ReportFacts&)> check;
    WarningKind kind = WarningKind::figures;
};

const std::vector<MultipleRule>& multipleRules() {
    static const std::vector<MultipleRule> table{
        {u"efw-discordance"_s,
         u"ISUOG Practice Guidelines: role of ultrasound in twin pregnancy (Khalil et al., Ultrasound Obstet Gynecol "
         u"2016;47:247–63): EFW discordance = (larger − smaller) / larger, 25 % or more discordant"_s,
         [](const ReportFacts& f) { return discordanceFlags(f, kDiscordance[0]); }, WarningKind::clinical},
        {u"crl-discordance"_s,
         u"ISUOG Practice Guidelines: role of ultrasound in twin pregnancy (Khalil et al., Ultrasound Obstet Gynecol "
         u"2016;47:247–63): CRL discordance of 10 % or more"_s,
         [](const ReportFacts& f) { return discordanceFlags(f, kDiscordance[1]); }, WarningKind::clinical},
        {u"membranes"_s, u"NICE NG137, twin and triplet pregnancy (2019): chorionicity and amnionicity"_s,
         membranesImpossible},
        {u"fetus-count"_s, u"the dictation's own statements of its fetuses"_s, fetusesAgainstNumber},
        {u"unattributed"_s, u"the reporting service could not tell which fetus the dictation meant"_s,
         unattributedValues},
        {u"fetuses-pregnancy"_s,
         u"the pregnancy's number of fetuses, chorionicity and names of the fetuses, stated once (NICE NG137, 2019)"_s,
         fetusesAgainstPregnancy},
    };
    return table;
}

}  // namespace

// ---------------------------------------------------------------- small readers

std::optional<PlausibleRange> plausibleRange(const QString& key) {
    for (const Range& r : kRanges)
        if (key == QLatin1String(r.key))
            return PlausibleRange{QString::fromLatin1(r.name), r.low, r.high, QString::fromLatin1(r.unit)};
    return std::nullopt;
}

bool plausibleValue(const QString& key, double value) {
    if (!std::isfinite(value)) return false;
    const auto range = plausibleRange(key);
    return !range || (value >= range->low && value <= range->high);
}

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
    const auto field = reportTemplate.fieldByKey(key);
    if (!field) return std::nullopt;
    return numberIn(values.value(key), field->unit,
                    field->type == FieldType::integer ? NumberKind::whole : NumberKind::decimal);
}

biometry::Measurements ReportFacts::sizes() const {
    return {.bpdMm = number(u"bpd"_s), .hcMm = number(u"hc"_s), .acMm = number(u"ac"_s), .flMm = number(u"fl"_s)};
}

std::optional<std::pair<int, QString>> ReportFacts::readingAge() const {
    if (context.dating) return std::pair{context.dating->days, context.dating->source};
    const auto ga = text(u"ga"_s);
    const auto stated = ga ? gestationalAgeDays(*ga) : std::nullopt;
    if (!stated) return std::nullopt;
    // Beside a dictated age by biometry, the age is the one by dates; the biometry's never stands in.
    if (dictatedAgeByBiometry(*this)) return std::pair{*stated, u"by dates as dictated"_s};
    return std::pair{*stated, u"as stated on the report"_s};
}

QDate scanDateOf(const Report& report) { return report.examTime().toQDateTime().toLocalTime().date(); }

// ---------------------------------------------------------------- calculations

const std::vector<Calculation>& calculations() {
    static const std::vector<Calculation> table{
        // The age carried forward from the patient's earlier scans (a first-trimester CRL above all):
        // that scan's age plus the days since. Before the due date, which reads it.
        {u"ga"_s,
         [](const ReportFacts& f) -> std::optional<CalculatedValue> {
             const auto& dating = f.context.dating;
             // This scan dates the pregnancy: its own age (the CRL's, or the HC's past the CRL range).
             if (const auto& p = f.context.pregnancy; p && p->datedByThisScan)
                 return CalculatedValue{
                     gestationalAgeFromDays(thisScansAge(f).value_or(p->datingAgeDays)),
                     u"from %1 (%2); this scan dates the pregnancy"_s.arg(
                         p->method == dating::Method::crl && f.number(u"crl"_s)
                             ? u"CRL "_s + figure(*f.number(u"crl"_s)) + u" mm"_s
                         : p->method == dating::Method::hc && f.number(u"hc"_s)
                             ? u"HC "_s + figure(*f.number(u"hc"_s)) + u" mm"_s
                             : p->datingMeasure,
                         p->method == dating::Method::crl ? u"Robinson & Fleming 1975"_s
                                                          : u"INTERGROWTH-21st, Papageorghiou 2016"_s)};
             if (!dating) return std::nullopt;
             if (const auto& p = f.context.pregnancy; p && p->dated())
                 return CalculatedValue{
                     gestationalAgeFromDays(dating->days),
                     u"%1; the pregnancy's due date %2"_s.arg(p->source(), p->edd.toString(kDateFmt))};
             const int since = int(dating->fromScanDate.daysTo(f.context.scanDate));
             return CalculatedValue{gestationalAgeFromDays(dating->days),
                                    u"dated %1: %2 then, %3 since"_s.arg(dating->source,
                                                                        gestationalAgeFromDays(dating->days - since), days(since))};
         }},
        // This scan's own age from its biometry (Hadlock FP et al., Radiology 1984;152:497–501), with the
        // published uncertainty of a biometric age at that age: the ACOG CO 700 window (Table 1), which
        // is built from it. Beside the age by dates, never in its place.
        {kAgeByBiometryKey,
         [](const ReportFacts& f) -> std::optional<CalculatedValue> {
             const auto sizes = calculableSizes(f);
             const auto age = sizes ? biometry::hadlockAge(*sizes) : std::nullopt;
             if (!age) return std::nullopt;
             const int n = int(std::lround(age->weeks * 7));
             // The value is an age the editor and the checks read; its uncertainty goes with its method.
             return CalculatedValue{gestationalAgeFromDays(n),
                                    u"± %1: %2; the uncertainty of a biometric age at %3 weeks, as ACOG CO 700"_s
                                        .arg(days(dating::acogWindowDays(n)), age->method)
                                        .arg(n / 7)};
         }},
        // The liquor volume as the AFI and DVP classify it, when the volume was not said; a volume said
        // that the measures contradict is the liquor rule's warning (clinical_rules).
        {u"liquor_volume"_s,
         [](const ReportFacts& f) -> std::optional<CalculatedValue> {
             const auto reading = liquorFromMeasures(f.number(u"afi"_s), f.number(u"dvp"_s));
             if (!reading) return std::nullopt;
             return CalculatedValue{reading->volume, reading->method};
         }},
        // Hadlock FP et al. Estimation of fetal weight with the use of head, body, and femur
        // measurements. Am J Obstet Gynecol 1985;151:333–7: the most complete form the measurements allow.
        // One weight per report: the weight the chosen standard is built on (Stirnemann 2017 from HC
        // and AC for INTERGROWTH-21st, Hadlock 1985 for Hadlock 1991), so that the weight printed is
        // the one whose centile is printed and plotted.
        {u"efw"_s,
         [](const ReportFacts& f) -> std::optional<CalculatedValue> {
             // Never from a measurement outside its plausible range (the range check says which).
             const auto sizes = calculableSizes(f);
             const auto efw = sizes ? biometry::standardEfw(f.context.reference, *sizes) : std::nullopt;
             if (!efw) return std::nullopt;
             return CalculatedValue{
                 QString::number(std::llround(efw->grams)),
                 u"calculated by %1, the weight %2 is built on"_s.arg(
                     biometry::formulaName(efw->formula), f.context.reference == biometry::GrowthReference::hadlock
                                                              ? u"Hadlock's 1991 standard"_s
                                                              : u"the INTERGROWTH-21st standard"_s)};
         }},
        // Naegele's rule: 280 days from the first day of the last period, so the scan date plus
        // what is left of 280 days at the gestational age found on that day.
        {u"edd"_s,
         [](const ReportFacts& f) -> std::optional<CalculatedValue> {
             if (const auto& p = f.context.pregnancy; p && p->dated()) {
                 const QDate due = p->datedByThisScan && thisScansAge(f) && f.context.scanDate.isValid()
                                       ? dating::dueDate(f.context.scanDate, *thisScansAge(f))
                                       : p->edd;
                 return CalculatedValue{due.toString(kDateFmt),
                                        u"the pregnancy's due date, dated %1; %2"_s.arg(p->source(), p->reason)};
             }
             // Never from an age outside the plausible ones ("0w 0d"; the age range check says so).
             const auto ga = f.text(u"ga"_s);
             const auto age = calculableAge(ga);
             const QDate scanDate = f.context.scanDate;
             if (!age || !scanDate.isValid()) return std::nullopt;
             const QString basis = f.calculated(u"ga"_s) && f.context.dating ? f.context.dating->source
                                   : dictatedAgeByBiometry(f)                ? u"by dates"_s
                                                                             : dictatedAgeBasis(f);
             return CalculatedValue{scanDate.addDays(280 - *age).toString(kDateFmt),
                                    u"calculated from GA %1%2 on %3 (280 days)"_s.arg(
                                        *ga, basis.isEmpty() ? QString() : u" "_s + basis, scanDate.toString(kDateFmt))};
         }},
    };
    return table;
}

namespace {

// One calculation read from `facts` into `target` of the report's values: never over a value the
// user gave; a calculated value whose inputs are gone is cleared. `note` is added to its method.
void applyCalculation(const Calculation& c, const ReportFacts& facts, const QString& target, ValuesMap& values,
                      ValueNotes& notes, const QString& note = {}) {
    const bool wasCalculated = notes.calculated.contains(target);
    if (!wasCalculated && !values.value(target).trimmed().isEmpty()) return;  // the user's value stays
    if (const std::optional<CalculatedValue> got = c.calculate(facts)) {
        values.insert(target, got->value);
        notes.calculated.insert(target, got->method + note);
    } else if (wasCalculated) {
        values.insert(target, QString());
        notes.calculated.remove(target);
    }
    if (notes.defaults) notes.defaults->removeAll(target);
}

}  // namespace

void applyCalculations(const ReportTemplate& reportTemplate, ValuesMap& values, ValueNotes& notes,
                       const CheckContext& context) {
    const int count = fetusCountOf(values);
    if (count < 2) {
        for (const Calculation& c : calculations()) {
            if (!reportTemplate.fieldByKey(c.key)) continue;
            const ReportFacts facts{reportTemplate, values, notes, context};
            applyCalculation(c, facts, c.key, values, notes);
        }
        return;
    }
    // Several fetuses: each fetus's values are calculated from its own findings, the pregnancy's
    // from the fetus it is dated by.
    for (const Calculation& c : calculations()) {
        const auto field = reportTemplate.fieldByKey(c.key);
        if (!field) continue;
        if (field->perFetus) {
            for (int n = 1; n <= count; ++n) {
                const ValuesMap view = fetusView(reportTemplate, values, n);
                const ValueNotes viewNotes = fetusNotes(reportTemplate, notes, n);
                applyCalculation(c, {reportTemplate, view, viewNotes, context}, fetusKey(n, c.key), values, notes);
            }
            continue;
        }
        const int dating = datingFetusOf(values, count);
        const ValuesMap view = fetusView(reportTemplate, values, dating);
        const ValueNotes viewNotes = fetusNotes(reportTemplate, notes, dating);
        const bool datedHere = context.pregnancy && context.pregnancy->datedByThisScan;
        applyCalculation(
            c, {reportTemplate, view, viewNotes, context}, c.key, values, notes,
            c.key == u"ga"_s && datedHere
                ? u"; the largest fetus (%1), as NICE NG137 dates twins and triplets"_s.arg(fetusName(values, dating))
                : QString());
    }
    applyDiscordance(reportTemplate, values, notes, count);
}

std::optional<std::pair<QString, QString>> discordanceOf(const QString& key) {
    static const QRegularExpression pattern(u"^(efw|crl)_discordance_([1-9])_([1-9])$"_s);
    const QRegularExpressionMatch m = pattern.match(key);
    if (!m.hasMatch()) return std::nullopt;
    return std::pair{m.captured(1).toUpper(), u"%1 and %2"_s.arg(m.captured(2), m.captured(3))};
}

QString discordanceLabel(const QString& key, const ValuesMap& values) {
    static const QRegularExpression pattern(u"^(efw|crl)_discordance_([1-9])_([1-9])$"_s);
    const QRegularExpressionMatch m = pattern.match(key);
    if (!m.hasMatch()) return {};
    return u"%1 discordance, %2 – %3"_s.arg(m.captured(1).toUpper(), fetusName(values, m.captured(2).toInt()),
                                            fetusName(values, m.captured(3).toInt()));
}

// ---------------------------------------------------------------- centiles

namespace {
void readSingletonCentiles(const ReportTemplate& reportTemplate, const ValuesMap& values, ValueNotes& notes,
                           const CheckContext& context);
}  // namespace

void readCentiles(const ReportTemplate& reportTemplate, const ValuesMap& values, ValueNotes& notes,
                  const CheckContext& context) {
    const int count = fetusCountOf(values);
    if (count < 2) {
        readSingletonCentiles(reportTemplate, values, notes, context);
        return;
    }
    // Each fetus read on its own against the reference, under its own keys; the ages of the
    // pregnancy from the fetus it is dated by.
    notes.growth.reset();
    const int dating = datingFetusOf(values, count);
    std::optional<GrowthReadings> all;
    for (int n = 1; n <= count; ++n) {
        const ValuesMap view = fetusView(reportTemplate, values, n);
        ValueNotes viewNotes = fetusNotes(reportTemplate, notes, n);
        const CheckContext own = fetusContext(values, context, n, dating);
        readSingletonCentiles(reportTemplate, view, viewNotes, own);
        if (!viewNotes.growth) continue;
        const GrowthReadings& got = *viewNotes.growth;
        if (!all) {
            all = GrowthReadings{.reference = got.reference};
            all->caveat = twinsCaveat(count);
        }
        if (n == dating) {
            all->ageDays = got.ageDays;
            all->ageSource = got.ageSource;
        }
        for (const auto& [key, reading] : got.readings) {
            if (key != u"ga"_s)
                all->readings.insert(fetusKey(n, key), reading);
            else if (n == dating)
                all->readings.insert(key, reading);
        }
        for (const auto& [key, points] : got.earlier) all->earlier.insert(fetusKey(n, key), points);
    }
    // Dated by this scan's largest fetus: the others were read at the age it gave.
    if (const auto& p = context.pregnancy; all && p && p->datedByThisScan)
        if (const auto days = gestationalAgeDays(values.value(u"ga"_s))) {
            all->ageDays = *days;
            all->ageSource = u"by %1 of %2, this scan's largest fetus (its own sizes not compared)"_s.arg(
                p->datingMeasure.isEmpty() ? u"its size"_s : p->datingMeasure, fetusName(values, dating));
        }
    if (all && all->ageSource.isEmpty())
        if (const auto age = ReportFacts{reportTemplate, values, notes, context}.readingAge()) {
            all->ageDays = age->first;
            all->ageSource = age->second;
        }
    notes.growth = std::move(all);
}

namespace {
void readSingletonCentiles(const ReportTemplate& reportTemplate, const ValuesMap& values, ValueNotes& notes,
                           const CheckContext& context) {
    notes.growth.reset();
    const ReportFacts facts{reportTemplate, values, notes, context};
    const std::vector<Centile> found = centiles(facts);
    // A template without biometry still says the age by dates beside a CRL's own age.
    if (found.empty() && !reportTemplate.fieldByKey(u"ga"_s)) return;
    GrowthReadings growth{.reference = biometry::referenceId(context.reference)};
    for (const Centile& c : found) {
        QString reading = c.result.centile ? biometry::centileText(*c.result.centile) + u" centile"_s
                                           : c.result.unavailableReason;
        if (c.estimate && c.result.centile) reading = c.what() + u": "_s + reading;
        growth.readings.insert(QString::fromLatin1(c.field.key), reading);
    }
    // Both ages: by dates with their source, and the age the biometry suggests with its published
    // uncertainty, beside it for comparison and never in its place.
    if (reportTemplate.fieldByKey(u"ga"_s)) {
        QStringList ages;
        // Beside an age that was dictated; a calculated one already says it is by dates.
        if (const auto& p = context.pregnancy; p && p->dated() && !p->datedByThisScan && !facts.calculated(u"ga"_s))
            ages << u"By dates: "_s + datesText(*p, context.scanDate);
        // A dictated age beside this scan's dictated age by biometry is the one by dates, whatever its
        // label says; on a template whose age is the age by dates (it has a row of its own for the
        // biometry's), a dictated one says where it stands when the pregnancy's dating does not give it.
        else if (facts.text(u"ga"_s) && !facts.calculated(u"ga"_s) &&
                 (dictatedAgeByBiometry(facts) || reportTemplate.fieldByKey(kAgeByBiometryKey)))
            ages << (p && p->datedByThisScan ? u"as dictated; this scan dates the pregnancy"_s
                     : dictatedAgeByBiometry(facts)
                         ? u"the age by dates, as dictated; no dating of the pregnancy is on record"_s
                         : u"as dictated; no dating of the pregnancy is on record"_s);
        const auto crl = facts.number(u"crl"_s);
        const auto crlDays = crl ? dating::crlAgeDays(*crl) : std::nullopt;
        if (crlDays && !(context.pregnancy && context.pregnancy->datedByThisScan))
            ages << u"By CRL: %1 ± 5 days (Robinson & Fleming 1975: ±4.7 days)"_s.arg(
                gestationalAgeFromDays(int(std::lround(*crlDays))));
        if (const auto byBiometry = ageByBiometry(facts)) {
            const QString computed = u"%1 ± %2 (%3; uncertainty as ACOG CO 700)"_s.arg(
                gestationalAgeFromDays(byBiometry->first), days(dating::acogWindowDays(byBiometry->first)),
                byBiometry->second);
            // Beside this scan's age by biometry as dictated, the program's own reading of the sizes;
            // a template with a row for the age by biometry calculates it there; others print it here.
            if (dictatedAgeByBiometry(facts))
                growth.readings.insert(kAgeByBiometryKey, u"from these measurements: "_s + computed);
            else if (!reportTemplate.fieldByKey(kAgeByBiometryKey))
                ages << u"By biometry: "_s + computed;
        }
        if (!ages.isEmpty()) growth.readings.insert(u"ga"_s, ages.join(u"; "_s));
    }
    if (found.empty() && growth.readings.isEmpty()) return;
    if (context.pregnancy && context.pregnancy->datedByThisScan)
        growth.ageSource = u"not compared: this scan dates the pregnancy"_s;
    else if (const auto age = facts.readingAge()) {
        growth.ageDays = age->first;
        growth.ageSource = age->second;
    }
    for (const BiometryField& b : kBiometry)
        if (const QList<QPointF>* points = context.earlier.find(QString::fromLatin1(b.key)); points && !points->isEmpty())
            growth.earlier.insert(QString::fromLatin1(b.key), *points);
    notes.growth = std::move(growth);
}
}  // namespace

// ---------------------------------------------------------------- plausibility

const std::vector<PlausibilityRule>& plausibilityRules() {
    static const std::vector<PlausibilityRule> table{
        {u"crl-age"_s, u"Robinson & Fleming 1975: days = 8.052 × √CRL(mm) + 23.73"_s, crlAgainstAge},
        {u"crl-range"_s, u"Robinson & Fleming 1975 (6–14 weeks); NICE CG62 dates by CRL up to 84 mm"_s,
         crlBeyondDating},
        {u"msd-age"_s, u"Daya et al. 1991: days ≈ MSD(mm) + 30"_s, msdAgainstAge},
        {u"edd-age"_s, u"Naegele's rule, 280 days (ACOG Committee Opinion 700, 2017)"_s, dueDateAgainstAge},
        {u"measurement-range"_s, u"the reporting service's plausible range for the measurement"_s, outOfRange},
        {u"ga-range"_s,
         u"the gestational ages a dating starts from (a sac is seen from about 4½ weeks; 43 weeks at most)"_s,
         ageOutOfRange},
        {u"dating-conflict"_s,
         u"NICE CG62 dates by first-trimester CRL; ACOG Committee Opinion 700 (2017) on redating"_s,
         earlierDatingsDisagree},
        {u"efw-calculated"_s, u"Hadlock et al., Am J Obstet Gynecol 1985;151:333"_s, weightAgainstCalculated},
        {u"lmp-date"_s, u"a pregnancy lasts at most 42 weeks (WHO ICD-11: post-term from 42w0d)"_s, lmpNotPlausible},
        {u"biometry-age-dictated"_s,
         u"Hadlock et al., Radiology 1984;152:497; the uncertainty of a scan's age, ACOG Committee Opinion 700 (2017), "
         u"Table 1"_s,
         biometryAgeAgainstItsSizes},
        {u"age-earlier-scan"_s, u"the pregnancy's dating carried forward; ACOG Committee Opinion 700 (2017), Table 1"_s,
         ageAgainstEarlierScan},
        {u"centile-band"_s, u"the growth reference chosen in Settings"_s, centileBand, WarningKind::clinical},
        {u"edd-pregnancy"_s, u"the pregnancy's due date, established once (ACOG Committee Opinion 700, 2017)"_s,
         dueDateAgainstPregnancy},
        {u"pregnancy-dating"_s, u"ACOG Committee Opinion 700, 2017; Robinson & Fleming 1975"_s,
         pregnancyDatingProblems},
        {u"small-for-age"_s,
         u"RCOG Green-top Guideline 31 (SGA: EFW or AC below the 10th centile); Gordijn et al., Ultrasound Obstet "
         u"Gynecol "
         u"2016;48:333 (EFW or AC below the 3rd centile: fetal growth restriction)"_s,
         smallForAgeFlag, WarningKind::clinical},
    };
    return table;
}

namespace {

// The checks of a multiple pregnancy: every check of one fetus on each fetus's own findings (its
// warning naming the fetus and its fields), those of the pregnancy once, on the fetus it is dated
// by, then the checks of the fetuses together.
std::vector<PlausibilityWarning> checkFetuses(const ReportTemplate& t, const ValuesMap& values, const ValueNotes& notes,
                                              const CheckContext& context, int count) {
    std::vector<PlausibilityWarning> found;
    const int dating = datingFetusOf(values, count);
    const auto add = [&](PlausibilityWarning w) {
        for (const PlausibilityWarning& had : found)
            if (had.rule == w.rule && had.text == w.text) return;
        found.push_back(std::move(w));
    };
    const auto place = [&](const QStringList& fields, int n, const QString& prefix, const QString& sentence,
                           const QString& rule, WarningKind kind) {
        const bool ofFetus =
            std::any_of(fields.begin(), fields.end(), [&](const QString& k) { return perFetusKey(t, k); });
        if (!ofFetus && n != dating) return;  // the pregnancy's own, said once
        QStringList keys;
        for (const QString& k : fields) keys << reportKey(t, k, n);
        QString text = sentence;
        if (rule == u"centile-band"_s || rule == u"small-for-age"_s)
            text.replace(u" — to look at again"_s, u" (%1) — to look at again"_s.arg(twinsCaveat(count)));
        add({rule, keys, prefix + (ofFetus ? fetusName(values, n) + u": "_s : QString()) + text, kind});
    };
    for (int n = 1; n <= count; ++n) {
        const ValuesMap view = fetusView(t, values, n);
        const ValueNotes viewNotes = fetusNotes(t, notes, n);
        const CheckContext own = fetusContext(values, context, n, dating);
        const ReportFacts facts{t, view, viewNotes, own};
        for (const PlausibilityRule& rule : plausibilityRules())
            if (const auto finding = rule.check(facts))
                place(finding->first, n, prefixOf(rule.kind), finding->second + u" ["_s + rule.source + u"]"_s, rule.id,
                      rule.kind);
        for (const PlausibilityWarning& w : checkClinicalRules(facts)) {
            const QString prefix = prefixOf(w.kind);
            place(w.fields, n, prefix, w.text.startsWith(prefix) ? w.text.mid(prefix.size()) : w.text, w.rule, w.kind);
        }
    }
    const ReportFacts facts{t, values, notes, context};
    for (const MultipleRule& rule : multipleRules())
        for (const auto& [fields, sentence] : rule.check(facts))
            add({rule.id, fields, prefixOf(rule.kind) + sentence + u" ["_s + rule.source + u"]"_s, rule.kind});
    return found;
}

}  // namespace

std::vector<PlausibilityWarning> checkPlausibility(const ReportTemplate& reportTemplate, const ValuesMap& values,
                                                   const ValueNotes& notes, const CheckContext& context) {
    if (const int count = fetusCountOf(values); count >= 2)
        return checkFetuses(reportTemplate, values, notes, context, count);
    const ReportFacts facts{reportTemplate, values, notes, context};
    std::vector<PlausibilityWarning> found;
    for (const PlausibilityRule& rule : plausibilityRules())
        if (const auto finding = rule.check(facts))
            found.push_back({rule.id, finding->first, prefixOf(rule.kind) + finding->second + u" ["_s + rule.source + u"]"_s,
                             rule.kind});
    // The clinical rules of guidance, each with its kind.
    for (PlausibilityWarning& w : checkClinicalRules(facts)) found.push_back(std::move(w));
    // A singleton's dictation may still hold what it said of no fetus (a second fetus mentioned), or
    // give a number of fetuses the pregnancy does not have.
    for (const MultipleRule& rule : multipleRules())
        if (rule.id == u"unattributed"_s || rule.id == u"fetuses-pregnancy"_s)
            for (const auto& [fields, sentence] : rule.check(facts))
                found.push_back(
                    {rule.id, fields, prefixOf(rule.kind) + sentence + u" ["_s + rule.source + u"]"_s, rule.kind});
    return found;
}

bool isProgramWarning(const QString& warning) {
    return warning.startsWith(kPlausibilityPrefix) || warning.startsWith(kClinicalPrefix) ||
           warning.startsWith(kLegacyPlausibilityPrefix);
}

QString warningSentence(const QString& warning) {
    for (const QString& prefix : {kPlausibilityPrefix, kClinicalPrefix, kLegacyPlausibilityPrefix})
        if (warning.startsWith(prefix)) return warning.mid(prefix.size());
    return warning;
}

QString prefixOf(WarningKind kind) { return kind == WarningKind::clinical ? kClinicalPrefix : kPlausibilityPrefix; }

QStringList withPlausibilityWarnings(const QStringList& warnings, const std::vector<PlausibilityWarning>& found) {
    QStringList out;
    for (const QString& w : warnings)
        if (!isProgramWarning(w)) out << w;
    for (const PlausibilityWarning& w : found) out << w.text;
    return out;
}

std::vector<PlausibilityWarning> recheckValues(const ReportTemplate& reportTemplate, ValuesMap& values, ValueNotes& notes,
                                               QStringList& warnings, const CheckContext& context) {
    applyCalculations(reportTemplate, values, notes, context);
    readCentiles(reportTemplate, values, notes, context);
    std::vector<PlausibilityWarning> found = checkPlausibility(reportTemplate, values, notes, context);
    warnings = withPlausibilityWarnings(warnings, found);
    return found;
}

// ---------------------------------------------------------------- review

QString unreadableNumber(const TemplateField& field, const QString& value) {
    // An age the checks cannot read is skipped by every rule that needs it: it waits for the user too.
    if (field.type == FieldType::gestationalAge) {
        if (value.trimmed().isEmpty() || gestationalAgeDays(value)) return {};
        return QCoreApplication::translate("ReportChecks", "“%1” is not a gestational age such as 9w 1d.")
            .arg(value.trimmed());
    }
    // A date as the program writes one, a remark after it allowed ("2026-08-01 (patient-reported)");
    // anything else is kept as typed and waits for the user, never read as some other date.
    if (field.type == FieldType::date) {
        if (value.trimmed().isEmpty() || lmpFromText(value)) return {};
        return QCoreApplication::translate(
                   "ReportChecks", "“%1” is not a date such as 2026-08-01 (year-month-day); it is kept as typed.")
            .arg(value.trimmed());
    }
    if (field.type != FieldType::number && field.type != FieldType::integer) return {};
    return readNumber(value, field.unit, field.type == FieldType::integer ? NumberKind::whole : NumberKind::decimal).problem;
}

bool fieldNeedsReview(const TemplateField& field, const QString& value, bool reviewed) {
    if (reviewed) return false;
    if (value.trimmed().isEmpty()) return field.required;
    if (!unreadableNumber(field, value).isEmpty()) return true;
    return field.type == FieldType::choice && !matchingOption(field, value);
}

FieldReview reviewOf(const TemplateField& field, const ValuesMap& values, const ReviewedMap& reviewed,
                     const ValueNotes& notes, const std::vector<PlausibilityWarning>& warnings) {
    FieldReview review;
    if (reviewed.value(field.key, false)) return review;
    const QString value = values.value(field.key);
    review.missing = fieldNeedsReview(field, value, false);
    review.unreadable = unreadableNumber(field, value);
    review.templateDefault = !value.trimmed().isEmpty() && notes.defaults && notes.defaults->contains(field.key);
    for (const PlausibilityWarning& w : warnings)
        if (w.fields.contains(field.key)) review.warnings << w.text;
    return review;
}

QStringList pendingReviewKeys(const ReportTemplate& reportTemplate, const ValuesMap& values, const ReviewedMap& reviewed,
                              const ValueNotes& notes, const std::vector<PlausibilityWarning>& warnings) {
    QStringList keys;
    for (const TemplateField& f : reportTemplate.fieldsFor(fetusCountOf(values)))
        if (reviewOf(f, values, reviewed, notes, warnings).pending()) keys << f.key;
    return keys;
}

QStringList unconfirmedDefaults(const ValuesMap& values, const ReviewedMap& reviewed, const ValueNotes& notes) {
    QStringList keys;
    // Only administrative defaults: a finding an older template filled by default ("Spine: Normal")
    // is confirmed one by one, never with the rest.
    for (const QString& key : notes.defaults.value_or(QStringList()))
        if (administrativeKeys().contains(key) && !values.value(key).trimmed().isEmpty() && !reviewed.value(key, false))
            keys << key;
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
    const int count = fetusCountOf(values);
    for (const TemplateField& f : reportTemplate.fieldsFor(count)) {
        const QString value = values.value(f.key).trimmed();
        if (f.path && !value.isEmpty()) source.insert(f.key, value);
    }
    // The names of the fetuses, which the narrative speaks of them by.
    if (count >= 2)
        for (int n = 1; n <= count; ++n)
            if (const QString label = values.value(fetusKey(n, fetusLabelKey)).trimmed(); !label.isEmpty())
                source.insert(fetusKey(n, fetusLabelKey), label);
    return source;
}

std::vector<StaleValue> staleNarrative(const ReportTemplate& reportTemplate, const ValuesMap& values, const ValueNotes& notes) {
    std::vector<StaleValue> stale;
    if (!notes.narrativeFrom) return stale;
    const ValuesMap now = narrativeSource(reportTemplate, values);
    for (const TemplateField& f : reportTemplate.fieldsFor(fetusCountOf(values))) {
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
