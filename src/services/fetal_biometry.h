#pragma once

// Fetal biometry arithmetic: estimated fetal weight, centiles against a growth reference, the
// reference's centile curves, the age the biometry suggests, and the age carried forward from an
// earlier scan. Pure functions over numbers and dates: no store, no widgets. Every coefficient is in
// fetal_biometry.cpp, one table per paper, with the paper named beside it.
//
// Units: lengths in millimetres (as dictated), weights in grams, gestational age in exact weeks
// (days / 7) unless a name says days.

#include <QDate>
#include <QString>

#include <optional>
#include <vector>

namespace corvanta::biometry {

enum class Measure { bpd, hc, ac, fl, efw };

// The growth standard the centiles are read against.
enum class GrowthReference { intergrowth21st, hadlock };

struct Measurements {
    std::optional<double> bpdMm{};
    std::optional<double> hcMm{};
    std::optional<double> acMm{};
    std::optional<double> flMm{};
};

// ------------------------------------------------------------------ estimated fetal weight

enum class EfwFormula {
    hadlockBpdHcAcFl,  // Hadlock 1985, four parameters
    hadlockHcAcFl,     // Hadlock 1985, three parameters without BPD
    hadlockBpdAcFl,    // Hadlock 1985, three parameters without HC
    hadlockAcFl,       // Hadlock 1985, two parameters
    intergrowthHcAc,   // Stirnemann 2017, the weight the INTERGROWTH-21st weight standard is built on
};

struct EfwEstimate {
    double grams = 0;
    EfwFormula formula = EfwFormula::hadlockBpdHcAcFl;
};

// Hadlock's weight from the most complete of his published forms the measurements allow; none
// without both AC and FL (every Hadlock form needs them) or with a measurement that is not a
// positive length.
std::optional<EfwEstimate> hadlockEfw(const Measurements& m);
// The INTERGROWTH-21st weight (Stirnemann 2017) from HC and AC; none without both.
std::optional<EfwEstimate> intergrowthEfw(const Measurements& m);
// How the report names the formula, e.g. "Hadlock 1985 (BPD, HC, AC, FL)".
QString formulaName(EfwFormula formula);

// A dictated weight is checked against the calculated one: true when they differ by more than 15 %
// of the calculated weight.
bool efwDisagrees(double dictatedGrams, double calculatedGrams);

// ------------------------------------------------------------------ centiles

// The gestational ages a reference covers for one measure, in exact weeks, both ends included.
struct AgeRange {
    double fromWeeks = 0;
    double toWeeks = 0;
    bool contains(double weeks) const { return weeks >= fromWeeks && weeks <= toWeeks; }
};

struct CentileResult {
    std::optional<double> z{};        // standard deviations from the median
    std::optional<double> centile{};  // 0–100, exclusive
    QString unavailableReason{};      // set when there is no centile: a sentence saying why
};

// The reference's range for the measure; none when the reference publishes no size distribution
// for it (Hadlock's biometry papers give mean sizes and age ranges, not the spread of a size).
std::optional<AgeRange> ageRange(GrowthReference reference, Measure measure);

// The centile of `value` (mm, or g for the weight) at `gaWeeks`. The weight must come with its
// formula: a weight standard only holds for the weights its authors estimated the same way.
CentileResult centileOf(GrowthReference reference, Measure measure, double value, double gaWeeks,
                        std::optional<EfwFormula> efwFormula = std::nullopt);

// The size at a centile (0–100, exclusive) at `gaWeeks`; none outside the reference's range.
std::optional<double> valueAtCentile(GrowthReference reference, Measure measure, double centile,
                                     double gaWeeks);

// Whether the reference's weight standard holds for weights estimated by `formula`: each standard was
// built on weights estimated one way, and a centile read from another formula's weight is off.
bool standardFitsFormula(GrowthReference reference, EfwFormula formula);

// The weight the reference's weight standard holds for, estimated from `m` its own way: Hadlock's for
// Hadlock's standard, Stirnemann's (HC and AC) for INTERGROWTH-21st's. None without what it needs.
std::optional<EfwEstimate> standardEfw(GrowthReference reference, const Measurements& m);

// The reference as a report names it under a centile or a chart, e.g.
// "INTERGROWTH-21st (Papageorghiou et al. 2014; EFW: Stirnemann et al. 2017)".
QString referenceName(GrowthReference reference);
// A stable identifier for the reference, for storing a choice of it.
QString referenceId(GrowthReference reference);
std::optional<GrowthReference> referenceFromId(const QString& id);

// "45th", "3rd", "<1st", ">99th": the centile as a report prints it, rounded to a whole centile but
// never rounded across the 3rd, 10th, 90th or 97th: 9.6 is "<10th", 97.2 is ">97th".
QString centileText(double centile);

// Below the 3rd or above the 97th centile: a value to look at again, never a diagnosis.
bool outsideNormalBand(double centile);

// An EFW or AC below the 10th centile is small for gestational age (RCOG Green-top Guideline 31,
// 2014); below the 3rd it is on its own a criterion of fetal growth restriction (Gordijn SJ et al.,
// Ultrasound Obstet Gynecol 2016;48:333–9, the Delphi consensus). Flags for review, never a diagnosis.
enum class SmallForAge { belowTenth, belowThird };
std::optional<SmallForAge> smallForAge(double centile);

// ------------------------------------------------------------------ curves for the charts

struct CurvePoint {
    double gaWeeks = 0;
    double value = 0;
};

struct CentileCurve {
    double centile = 0;  // 3, 10, 50, 90 or 97
    std::vector<CurvePoint> points;
};

// The 3rd, 10th, 50th, 90th and 97th centile curves of the measure over the part of 14–40 weeks the
// reference covers, one point every `stepWeeks`; empty when the reference has no distribution for
// the measure.
std::vector<CentileCurve> centileCurves(GrowthReference reference, Measure measure, double stepWeeks = 0.25);

// ------------------------------------------------------------------ age from the biometry

// Hadlock 1984: the menstrual age the biometry suggests, in exact weeks, from all four measurements
// (his composite formula); none without all four. Shown beside the dated age for
// comparison, never used in its place.
struct BiometryAge {
    double weeks = 0;
    QString method;  // e.g. "Hadlock 1984 (BPD, HC, AC, FL)"
};
std::optional<BiometryAge> hadlockAge(const Measurements& m);

// ------------------------------------------------------------------ dating across visits

// One earlier scan of the same patient that stated a gestational age.
struct EarlierAge {
    QDate scanDate;
    int gestationalAgeDays = 0;
    bool byCrl = false;  // dated by crown–rump length in the first trimester
};

// An earlier scan whose own age, carried to today, is more than a week from the dating chosen.
struct DatingConflict {
    int days = 0;  // the age it gives at today's scan
    QDate scanDate;
    QString source;  // e.g. "by the scan of 2027-04-20"
    bool operator==(const DatingConflict&) const = default;
};

struct CarriedAge {
    int days = 0;             // the age at today's scan
    QDate fromScanDate;       // the scan it was carried from
    bool byCrl = false;
    QString source;           // e.g. "by CRL of 2027-03-02"
    // The earlier scan that disagrees most with this dating, when one does by more than 7 days.
    std::optional<DatingConflict> conflict{};
};

// The age at `today` carried forward from the earlier scans: the earliest CRL-dated scan if there is
// one, else the earliest scan with an age. A scan dated after today, or one whose age carried to
// today would be past 43 weeks (an earlier pregnancy), is not used. Another usable scan that dates
// the pregnancy more than 7 days away is named in `conflict`.
std::optional<CarriedAge> carriedAge(const QDate& today, const std::vector<EarlierAge>& earlier);

// A dictated age that differs from the carried one by more than 7 days.
bool ageDisagrees(int dictatedDays, int carriedDays);

}  // namespace corvanta::biometry
