#pragma once
// What the program itself adds to a report's values, and how it checks them: values it calculates
// (each with the method it names on screen and on paper), plausibility warnings (each naming the
// fields, the figures, the rule and its published source), which fields await the user's review,
// and whether the narrative still matches the values it was written from.
//
// Both tables are the one place to add to: a new calculation is one more entry of calculations(),
// a new check one more entry of plausibilityRules(). Nothing here changes a value the user gave.

#include "models/report_template.h"
#include "models/value_notes.h"
#include "services/fetal_biometry.h"
#include "services/pregnancy_dating.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace corvanta {

struct Report;

// The option of a choice field that `value` names, compared without regard to case; none for an
// empty value or one that names no option.
std::optional<QString> matchingOption(const TemplateField& field, const QString& value);

// Whole days of a gestational age written "9w 1d", "9w", "9 weeks 1 day"; none when unreadable.
std::optional<int> gestationalAgeDays(const QString& text);
// "9w 1d" for 64 days.
QString gestationalAgeFromDays(int days);

// The range a measurement is plausible within (the range the reporting service accepts when it reads
// a dictation), e.g. BPD 10–120 mm; none for a key without one.
struct PlausibleRange {
    QString name;  // "BPD"
    double low = 0;
    double high = 0;
    QString unit;  // "mm"
};
std::optional<PlausibleRange> plausibleRange(const QString& key);
// Whether `value` may enter a calculation as the value under `key`: a finite number within the key's
// plausible range, or any finite number for a key without one.
bool plausibleValue(const QString& key, double value);
// The gestational ages a calculation starts from: 4w 0d (a sac is barely seen before) to 43w 0d
// (past it, an age belongs to an earlier pregnancy).
inline constexpr int kFirstPlausibleAgeDays = 28;
inline constexpr int kLastPlausibleAgeDays = 43 * 7;

// What a check knows beyond the report's own values: the day of the scan, the growth reference the
// Settings name, and the gestational age carried forward from the patient's earlier scans.
struct CheckContext {
    CheckContext(QDate scanDate = {}, biometry::GrowthReference reference = biometry::GrowthReference::intergrowth21st,
                 std::optional<biometry::CarriedAge> dating = std::nullopt,
                 InsertionOrderedMap<QList<QPointF>> earlier = {})
        : scanDate(scanDate), reference(reference), dating(std::move(dating)), earlier(std::move(earlier)) {}

    QDate scanDate;
    biometry::GrowthReference reference;
    // The age by dates at this scan, when an earlier scan or the LMP dated the pregnancy (not when
    // this scan dates it: then `pregnancy` says so).
    std::optional<biometry::CarriedAge> dating;
    // The pregnancy the scan belongs to and its dating; none where nothing is known of it.
    std::optional<PregnancyDating> pregnancy;
    // The patient's earlier measurements by key, as (weeks, value) on the same dating, for the charts.
    InsertionOrderedMap<QList<QPointF>> earlier;
};

// What a calculation or a check reads: the report's values under its template, what is known of
// where they came from, and the context of the scan.
struct ReportFacts {
    const ReportTemplate& reportTemplate;
    const ValuesMap& values;
    const ValueNotes& notes;
    const CheckContext& context;

    // The value under `key` when the template has that field and the value is not blank.
    std::optional<QString> text(const QString& key) const;
    // The value under `key` read as a number of its field's kind and unit (readNumber), or none.
    std::optional<double> number(const QString& key) const;
    // Whether the value under `key` was calculated by the program.
    bool calculated(const QString& key) const { return notes.calculated.contains(key); }
    // The biometry among the values, in mm.
    biometry::Measurements sizes() const;
    // The gestational age the biometry is read at, in days: the age carried from the earlier scans
    // when there is one, else the report's own; with its source ("by CRL of 2027-03-02").
    std::optional<std::pair<int, QString>> readingAge() const;
};

// ---------------------------------------------------------------- calculated values

struct CalculatedValue {
    QString value;
    QString method;  // how it was calculated, as printed beside it ("calculated from GA 9w 1d …")
};

struct Calculation {
    QString key;  // the field it fills
    // The value, or none when what it needs is missing.
    std::function<std::optional<CalculatedValue>(const ReportFacts&)> calculate;
};

// Every value the program calculates.
const std::vector<Calculation>& calculations();

// Fills each calculated field of the template whose value is blank or was calculated before (a
// dictated or typed value is never replaced), recording the method in `notes`; a calculated value
// whose inputs are gone is removed. In a multiple pregnancy each fetus's fields are calculated from
// its own findings, the pregnancy's age and due date from the largest fetus (NICE NG137), and each
// pair of fetuses with both weights (or, in the first trimester, both CRLs) gets its discordance,
// (larger − smaller) / larger in per cent, under "efw_discordance_<i>_<j>" ("crl_…"), i < j.
void applyCalculations(const ReportTemplate& reportTemplate, ValuesMap& values, ValueNotes& notes,
                       const CheckContext& context);

// The measure ("EFW", "CRL") and fetus pair ("1 and 2") a discordance key names; none for any other key.
std::optional<std::pair<QString, QString>> discordanceOf(const QString& key);
// "EFW discordance, Twin A – Twin B" for "efw_discordance_1_2", with the fetuses' names in `values`.
QString discordanceLabel(const QString& key, const ValuesMap& values);

// ---------------------------------------------------------------- centiles

// The centile of each biometric value of the template against the context's growth reference, or the
// reason there is none, into `notes.growth`, with the reference, the age they were read at and the
// patient's earlier measurements. A template without biometry gets none. In a multiple pregnancy each
// fetus's readings (and earlier measurements) are under its fetus keys, with the caveat that the
// reference is a singleton one.
void readCentiles(const ReportTemplate& reportTemplate, const ValuesMap& values, ValueNotes& notes,
                  const CheckContext& context);

// ---------------------------------------------------------------- plausibility

// What a warning of the program's own is: a clinical finding the guidance asks the sonographer to
// look at (a criterion for miscarriage, a short cervix), or a check of the dictated figures against
// each other and their sources (a misheard number, a slipped unit).
enum class WarningKind { figures, clinical };

struct PlausibilityWarning {
    QString rule;        // the rule's id
    QStringList fields;  // the keys it concerns; they await review
    QString text;        // the sentence shown and stored, beginning with the prefix of its kind
    WarningKind kind = WarningKind::figures;
};

struct PlausibilityRule {
    QString id;
    QString source;  // the published source of the figures
    // The fields concerned and what is wrong with them (without the source, which is appended),
    // or none when the values are consistent or not all present.
    std::function<std::optional<std::pair<QStringList, QString>>(const ReportFacts&)> check;
    // A size far below or above its centiles for the age by dates is a finding about the fetus, not a
    // slip in the figures.
    WarningKind kind = WarningKind::figures;
};

// Every warning the program writes begins with the prefix of its kind, which is how a later check
// tells its own warnings from the reporting service's and how the banner titles them.
inline const QString kPlausibilityPrefix = QStringLiteral("Check of the dictated figures: ");
inline const QString kClinicalPrefix = QStringLiteral("Clinical finding to review: ");
// What reports stored by earlier versions of the program begin their checks with.
inline const QString kLegacyPlausibilityPrefix = QStringLiteral("Plausibility check: ");

// Whether `warning` is one the program wrote (of either kind, or of an earlier version).
bool isProgramWarning(const QString& warning);
// A warning's sentence without its prefix.
QString warningSentence(const QString& warning);
QString prefixOf(WarningKind kind);

const std::vector<PlausibilityRule>& plausibilityRules();

// The warnings every rule gives for these values.
std::vector<PlausibilityWarning> checkPlausibility(const ReportTemplate& reportTemplate, const ValuesMap& values,
                                                   const ValueNotes& notes, const CheckContext& context);

// `warnings` without those an earlier check wrote, followed by the texts of `found`.
QStringList withPlausibilityWarnings(const QStringList& warnings, const std::vector<PlausibilityWarning>& found);

// Runs what a new, regenerated or edited report must go through: the calculations, the centiles,
// then the plausibility check, whose warnings replace the earlier check's in `warnings`. Returns them.
std::vector<PlausibilityWarning> recheckValues(const ReportTemplate& reportTemplate, ValuesMap& values,
                                               ValueNotes& notes, QStringList& warnings, const CheckContext& context);

// The day of the scan a report describes: the day its dictation was recorded (Report::examTime).
QDate scanDateOf(const Report& report);

// ---------------------------------------------------------------- review

// Why a field awaits the user, for the form to say so.
struct FieldReview {
    bool missing = false;          // required and blank, a choice that names none of its options, or a number field
                                   // whose text is not a number of its kind
    QString unreadable;            // why the text of a number field is not a number of its kind, in the user's words
    bool templateDefault = false;  // the template's default, neither dictated nor confirmed
    QStringList warnings;          // plausibility warnings naming this field
    bool pending() const { return missing || templateDefault || !warnings.isEmpty(); }
};

// Why the text of a number or whole-number field is not a number of its kind (read by readNumber with
// the field's unit), or that of a gestational age no age (gestationalAgeDays); empty when it is one,
// when it is blank, and for a field of another kind.
QString unreadableNumber(const TemplateField& field, const QString& value);

// Whether the value alone leaves the field awaiting review: required and blank, a choice whose
// value is none of its options (an answer nobody picked from the list), or a number field whose text
// is not a number of its kind (never skipped silently). Not once reviewed.
bool fieldNeedsReview(const TemplateField& field, const QString& value, bool reviewed);

// Why `field` awaits review; nothing pending once it is marked reviewed.
FieldReview reviewOf(const TemplateField& field, const ValuesMap& values, const ReviewedMap& reviewed,
                     const ValueNotes& notes, const std::vector<PlausibilityWarning>& warnings);

// The fields of `reportTemplate` that await review, in template order: unconfirmed defaults and
// fields named by a warning included.
QStringList pendingReviewKeys(const ReportTemplate& reportTemplate, const ValuesMap& values, const ReviewedMap& reviewed,
                              const ValueNotes& notes = {}, const std::vector<PlausibilityWarning>& warnings = {});

// The keys of administrative fields holding a default nobody confirmed: what one action may confirm.
QStringList unconfirmedDefaults(const ValuesMap& values, const ReviewedMap& reviewed, const ValueNotes& notes);

// The warnings with a field that still awaits review.
std::vector<PlausibilityWarning> openWarnings(const std::vector<PlausibilityWarning>& warnings, const ReviewedMap& reviewed);

// ---------------------------------------------------------------- narrative

// The values a narrative written now is written from: the non-blank values of the fields the
// reporting service reads.
ValuesMap narrativeSource(const ReportTemplate& reportTemplate, const ValuesMap& values);

struct StaleValue {
    QString key;
    QString label;
    QString was;  // as printed, "—" when it was blank
    QString now;
};

// The fields whose value differs from the one the narrative was written from; none when that is
// not known.
std::vector<StaleValue> staleNarrative(const ReportTemplate& reportTemplate, const ValuesMap& values, const ValueNotes& notes);

// "Fetal Heart Rate (FHR): 160 bpm → 158 bpm", one per value.
QStringList staleLines(const std::vector<StaleValue>& stale);

}  // namespace corvanta
