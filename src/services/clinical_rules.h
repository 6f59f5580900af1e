#pragma once
// The clinical rules of guidance, in one table, each row with its published source: the criteria
// for miscarriage (with the repeat-scan advice of NICE NG126), the fetal heart rate by gestation,
// the liquor, a short cervix, the placenta and the internal os, the nuchal translucency, and the
// anatomy against its summary. They run with the checks of the dictated figures (report_checks) and,
// like them, never change a value: a warning names the fields, which then await review, and says
// what it is (a clinical finding to review, or a check of the figures).

#include "services/report_checks.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace corvanta {

struct ClinicalRule {
    QString id;
    QString source;  // the published source of the rule and its figures
    WarningKind kind;
    // The fields concerned and what the rule finds (without the source), or none.
    std::function<std::optional<std::pair<QStringList, QString>>(const ReportFacts&)> check;
};

const std::vector<ClinicalRule>& clinicalRules();

// The warnings of every clinical rule for these facts, each beginning with the prefix of its kind
// and ending with its source in brackets.
std::vector<PlausibilityWarning> checkClinicalRules(const ReportFacts& facts);

// Whether `text` states `pattern` (a regular expression, case-insensitive) without denying it in
// the same clause: "no evidence of miscarriage" does not state a miscarriage.
bool statesWithoutNegation(const QString& text, const QString& pattern);

// The fields the narrative states as not obtained ("the abdominal circumference could not be
// measured") while the report holds a value for them, one line each: "Abdominal Circumference (AC):
// the narrative says “…could not be measured”; the report has 245 mm".
// Also each anatomy item the narrative calls normal while the checklist has it not assessed, not
// seen or abnormal: "Heart: four-chamber view, apex left: the narrative says “…is normal…”; the
// checklist has it not assessed".
QStringList narrativeDenials(const ReportTemplate& reportTemplate, const ValuesMap& values, const QString& narrative);

// The liquor volume as its measures classify it: oligohydramnios below an AFI of 5 cm or a DVP of
// 2 cm, polyhydramnios from an AFI of 25 cm or a DVP of 8 cm (the sources are in the table's
// "liquor" row). Either measure abnormal classifies the liquor; none when nothing was measured, or
// when one measure reads low and the other high.
struct LiquorReading {
    QString volume;  // the liquor volume field's option: "Normal", "Reduced" or "Increased"
    QString method;  // what it was derived from, with the thresholds and their sources
};
inline constexpr double kAfiLowCm = 5;    // below: oligohydramnios
inline constexpr double kAfiHighCm = 25;  // from: polyhydramnios
inline constexpr double kDvpLowCm = 2;
inline constexpr double kDvpHighCm = 8;
std::optional<LiquorReading> liquorFromMeasures(std::optional<double> afiCm, std::optional<double> dvpCm);

// The fetal heart rate range a gestational age (in days) is read against, with its source; an
// unknown age gives the widest range.
struct HeartRateRange {
    int low;
    int high;  // 0: no upper limit named for that age
    QString source;
};
HeartRateRange heartRateRangeAt(std::optional<int> ageDays);

}  // namespace corvanta
