#include "services/fetal_biometry.h"

#include "services/extraction_mapper.h"

#include <algorithm>
#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace corvanta::biometry {

namespace {

// ================================================================== the published coefficients
//
// The growth papers write their curves as fractional polynomials in the gestational age t (exact
// weeks): sums of c · t^p · (ln t)^k, for the median and for the spread, the spread sometimes as the
// exponent of such a sum. One term per coefficient as printed keeps each table readable beside its
// paper.

struct Term {
    double coefficient;
    double power;      // of t
    int logPower = 0;  // of ln t
};

struct Polynomial {
    std::vector<Term> terms;
    bool exponentiated = false;  // the paper writes exp(…)

    double at(double t) const {
        const double lnT = std::log(t);
        double sum = 0;
        for (const Term& term : terms)
            sum += term.coefficient * power(t, term.power) * power(lnT, term.logPower);
        return exponentiated ? std::exp(sum) : sum;
    }

    // The papers' powers are small whole numbers but for the odd square root; multiplying is
    // exact and many times cheaper than std::pow, which charts call thousands of times.
    static double power(double x, double p) {
        const int n = int(p);
        if (n != p || n < -3 || n > 3)
            return std::pow(x, p);
        double r = 1;
        for (int i = 0; i < std::abs(n); ++i)
            r *= x;
        return n < 0 ? 1 / r : r;
    }
};

// A normal distribution of size at each age: the median and the standard deviation in mm.
struct NormalCurve {
    Polynomial median;
    Polynomial sd;
};

// Papageorghiou AT, Ohuma EO, Altman DG, et al. International standards for fetal growth based on
// serial ultrasound measurements: the Fetal Growth Longitudinal Study of the INTERGROWTH-21st
// Project. Lancet 2014;384:869–79. The equations for the mean and SD (mm) of each measure at
// 14–40 weeks; BPD is measured outer-to-inner.
const NormalCurve kIntergrowthBpd{
    .median = {{{5.60878, 0}, {0.158369, 2}, {-0.00256379, 3}}},
    .sd = {{{0.101242, 0}, {0.00150557, 3}, {-0.000771535, 3, 1}, {0.0000999638, 3, 2}}, true},
};
const NormalCurve kIntergrowthHc{
    .median = {{{-28.2849, 0}, {1.69267, 2}, {-0.397485, 2, 1}}},
    .sd = {{{1.98735, 0}, {0.0136772, 3}, {-0.00726264, 3, 1}, {0.000976253, 3, 2}}},
};
const NormalCurve kIntergrowthAc{
    .median = {{{-81.3243, 0}, {11.6772, 1}, {-0.000561865, 3}}},
    .sd = {{{-4.36302, 0}, {0.121445, 2}, {-0.0130256, 3}, {0.00282143, 3, 1}}},
};
const NormalCurve kIntergrowthFl{
    .median = {{{-39.9616, 0}, {4.32298, 1}, {-0.0380156, 2}}},
    .sd = {{{0.605843, 0}, {-42.0014, -2}, {0.00000917972, 3}}, true},
};
constexpr AgeRange kIntergrowthBiometryRange{14, 40};

// Stirnemann J, Villar J, Salomon LJ, et al. International estimated fetal weight standards of the
// INTERGROWTH-21st Project. Ultrasound Obstet Gynecol 2017;49:478–86.
// The weight: ln EFW = 5.084820 − 54.06633·(AC/100)³ − 95.80076·(AC/100)³·ln(AC/100) + 3.136370·(HC/100),
// AC and HC in cm. The standard: a skewed distribution of Y = ln EFW with skewness λ, mean μ and
// coefficient of variation σ, z = ((Y/μ)^λ − 1)/(σλ), at 22–40 weeks.
struct IntergrowthWeight {
    double intercept, acCubed, acCubedLog, hc;
};
constexpr IntergrowthWeight kStirnemannWeight{5.084820, -54.06633, -95.80076, 3.136370};
const Polynomial kStirnemannSkewness{{{-4.257629, 0}, {-2162.234, -2}, {0.0002301829, 3}}};
const Polynomial kStirnemannMean{{{4.956737, 0}, {0.0005019687, 3}, {-0.0001227065, 3, 1}}};
const Polynomial kStirnemannCv{{{-6.997171e-4, 0}, {0.057559e-4, 3}, {-0.01493946e-4, 3, 1}}};
constexpr AgeRange kStirnemannRange{22, 40};

// Hadlock FP, Harrist RB, Sharman RS, Deter RL, Park SK. Estimation of fetal weight with the use
// of head, body, and femur measurements — a prospective study. Am J Obstet Gynecol 1985;151:333–7.
// log10 EFW (g) as a linear sum over the measurements in cm and their products.
struct HadlockWeight {
    double intercept, bpd, hc, ac, fl, acFl, bpdAc;
};
constexpr HadlockWeight kHadlockBpdHcAcFl{1.3596, 0, 0.0064, 0.0424, 0.174, -0.00386, 0.00061};
constexpr HadlockWeight kHadlockHcAcFl{1.326, 0, 0.0107, 0.0438, 0.158, -0.00326, 0};
constexpr HadlockWeight kHadlockBpdAcFl{1.335, 0.0316, 0, 0.0457, 0.1623, -0.0034, 0};
constexpr HadlockWeight kHadlockAcFl{1.304, 0, 0, 0.05281, 0.1938, -0.004, 0};

// Hadlock FP, Harrist RB, Martinez-Poyer J. In utero analysis of fetal growth: a sonographic weight
// standard. Radiology 1991;181:129–33. ln median weight (g) = 0.578 + 0.332·t − 0.00354·t², with a
// normal spread proportional to the median. The abstract states 12.7 % for one SD, but the paper's
// Table 1 prints its 10th and 90th centiles at 17 % and its 3rd and 97th at 25 % either side of the
// median, which is an SD of 13.3 %; the table is what readers of the standard compare with, so the
// centiles follow it.
const Polynomial kHadlockMedianLn{{{0.578, 0}, {0.332, 1}, {-0.00354, 2}}};
constexpr double kHadlockWeightSdFraction = 0.133;
constexpr AgeRange kHadlockWeightRange{10, 40};

// Hadlock FP, Deter RL, Harrist RB, Park SK. Estimating fetal age: computer-assisted analysis of
// multiple fetal growth parameters. Radiology 1984;152:497–501. Menstrual age (weeks) from all four
// measurements in cm: 10.85 + 0.060·HC·FL + 0.6700·BPD + 0.1680·AC.
struct HadlockAgeFormula {
    double intercept, hcFl, bpd, ac;
};
constexpr HadlockAgeFormula kHadlockAge{10.85, 0.060, 0.6700, 0.1680};

// A pregnancy carried past this is not this pregnancy: an earlier report's age that would reach it
// by today belongs to an earlier one.
constexpr int kLongestPregnancyDays = 43 * 7;
constexpr int kAgeToleranceDays = 7;
constexpr double kEfwTolerance = 0.15;
constexpr std::array kChartCentiles{3.0, 10.0, 50.0, 90.0, 97.0};
// The centiles flags are drawn at: no printed centile is rounded across one of them.
constexpr std::array kCentileLines{3, 10, 90, 97};
constexpr AgeRange kChartSpan{14, 40};

// ================================================================== arithmetic

double normalCdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

// The inverse of normalCdf by bisection: exact to the last bit that matters here, and free of the
// constants of a rational approximation.
double normalQuantile(double p) {
    double lo = -40, hi = 40;
    for (int i = 0; i < 200 && hi - lo > 1e-12; ++i) {
        const double mid = (lo + hi) / 2;
        (normalCdf(mid) < p ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

double cm(double mm) { return mm / 10.0; }

bool positive(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0; }

const NormalCurve* intergrowthCurve(Measure measure) {
    switch (measure) {
    case Measure::bpd: return &kIntergrowthBpd;
    case Measure::hc: return &kIntergrowthHc;
    case Measure::ac: return &kIntergrowthAc;
    case Measure::fl: return &kIntergrowthFl;
    case Measure::efw: return nullptr;
    }
    return nullptr;
}

// The z-score of a value and the value at a z-score, for one reference and measure at one age
// inside its range.
double zOf(GrowthReference reference, Measure measure, double value, double t) {
    if (reference == GrowthReference::hadlock)
        return (value / std::exp(kHadlockMedianLn.at(t)) - 1) / kHadlockWeightSdFraction;
    if (measure == Measure::efw) {
        const double lambda = kStirnemannSkewness.at(t), mu = kStirnemannMean.at(t), sigma = kStirnemannCv.at(t);
        return (std::pow(std::log(value) / mu, lambda) - 1) / (sigma * lambda);
    }
    const NormalCurve& curve = *intergrowthCurve(measure);
    return (value - curve.median.at(t)) / curve.sd.at(t);
}

double valueAtZ(GrowthReference reference, Measure measure, double z, double t) {
    if (reference == GrowthReference::hadlock)
        return std::exp(kHadlockMedianLn.at(t)) * (1 + z * kHadlockWeightSdFraction);
    if (measure == Measure::efw) {
        const double lambda = kStirnemannSkewness.at(t), mu = kStirnemannMean.at(t), sigma = kStirnemannCv.at(t);
        return std::exp(mu * std::pow(1 + lambda * sigma * z, 1 / lambda));
    }
    const NormalCurve& curve = *intergrowthCurve(measure);
    return curve.median.at(t) + z * curve.sd.at(t);
}

double hadlockLog10(const HadlockWeight& k, double bpd, double hc, double ac, double fl) {
    return k.intercept + k.bpd * bpd + k.hc * hc + k.ac * ac + k.fl * fl + k.acFl * ac * fl + k.bpdAc * bpd * ac;
}

QString weeksText(double weeks) {
    return gestationalAgeText(weeks, 0).value_or(QString::number(weeks) + u" weeks"_s);
}

QString ordinal(int n) {
    const int lastTwo = n % 100, last = n % 10;
    const char* suffix = (lastTwo >= 11 && lastTwo <= 13) ? "th"
                         : last == 1                      ? "st"
                         : last == 2                      ? "nd"
                         : last == 3                      ? "rd"
                                                          : "th";
    return QString::number(n) + QLatin1String(suffix);
}

}  // namespace

// ================================================================== estimated fetal weight

std::optional<EfwEstimate> hadlockEfw(const Measurements& m) {
    if (!positive(m.acMm) || !positive(m.flMm))
        return std::nullopt;
    for (const auto& optional : {m.bpdMm, m.hcMm})
        if (optional && !positive(optional))
            return std::nullopt;
    const double ac = cm(*m.acMm), fl = cm(*m.flMm);
    const double bpd = m.bpdMm ? cm(*m.bpdMm) : 0, hc = m.hcMm ? cm(*m.hcMm) : 0;
    const auto [k, formula] = m.bpdMm && m.hcMm ? std::pair{&kHadlockBpdHcAcFl, EfwFormula::hadlockBpdHcAcFl}
                              : m.hcMm          ? std::pair{&kHadlockHcAcFl, EfwFormula::hadlockHcAcFl}
                              : m.bpdMm         ? std::pair{&kHadlockBpdAcFl, EfwFormula::hadlockBpdAcFl}
                                                : std::pair{&kHadlockAcFl, EfwFormula::hadlockAcFl};
    const double grams = std::pow(10.0, hadlockLog10(*k, bpd, hc, ac, fl));
    if (!std::isfinite(grams))
        return std::nullopt;  // from sizes no fetus has: no weight at all, rather than a rounded infinity
    return EfwEstimate{grams, formula};
}

std::optional<EfwEstimate> intergrowthEfw(const Measurements& m) {
    if (!positive(m.acMm) || !positive(m.hcMm))
        return std::nullopt;
    const auto& k = kStirnemannWeight;
    const double a = cm(*m.acMm) / 100, h = cm(*m.hcMm) / 100;
    const double lnWeight = k.intercept + k.acCubed * a * a * a + k.acCubedLog * a * a * a * std::log(a) + k.hc * h;
    const double grams = std::exp(lnWeight);
    if (!std::isfinite(grams) || grams <= 0) return std::nullopt;
    return EfwEstimate{grams, EfwFormula::intergrowthHcAc};
}

QString formulaName(EfwFormula formula) {
    switch (formula) {
    case EfwFormula::hadlockBpdHcAcFl: return u"Hadlock 1985 (BPD, HC, AC, FL)"_s;
    case EfwFormula::hadlockHcAcFl: return u"Hadlock 1985 (HC, AC, FL)"_s;
    case EfwFormula::hadlockBpdAcFl: return u"Hadlock 1985 (BPD, AC, FL)"_s;
    case EfwFormula::hadlockAcFl: return u"Hadlock 1985 (AC, FL)"_s;
    case EfwFormula::intergrowthHcAc: return u"INTERGROWTH-21st, Stirnemann 2017 (HC, AC)"_s;
    }
    return {};
}

bool efwDisagrees(double dictatedGrams, double calculatedGrams) {
    return std::abs(dictatedGrams - calculatedGrams) > kEfwTolerance * calculatedGrams;
}

// ================================================================== centiles

std::optional<AgeRange> ageRange(GrowthReference reference, Measure measure) {
    if (reference == GrowthReference::hadlock)
        return measure == Measure::efw ? std::optional{kHadlockWeightRange} : std::nullopt;
    return measure == Measure::efw ? kStirnemannRange : kIntergrowthBiometryRange;
}

bool standardFitsFormula(GrowthReference reference, EfwFormula formula) {
    return (reference == GrowthReference::intergrowth21st) == (formula == EfwFormula::intergrowthHcAc);
}

std::optional<EfwEstimate> standardEfw(GrowthReference reference, const Measurements& m) {
    return reference == GrowthReference::hadlock ? hadlockEfw(m) : intergrowthEfw(m);
}

CentileResult centileOf(GrowthReference reference, Measure measure, double value, double gaWeeks,
                        std::optional<EfwFormula> efwFormula) {
    const auto range = ageRange(reference, measure);
    if (!range)
        return {.unavailableReason = u"No centile: Hadlock’s biometry gives mean sizes for each week, "
                                     u"not their spread."_s};
    if (!std::isfinite(gaWeeks))
        return {.unavailableReason = u"No centile: the gestational age is not known."_s};
    if (!range->contains(gaWeeks))
        return {.unavailableReason = u"No centile: %1 is outside %2–%3, the ages %4 covers."_s.arg(
                    weeksText(gaWeeks), weeksText(range->fromWeeks), weeksText(range->toWeeks),
                    reference == GrowthReference::hadlock ? u"Hadlock’s weight standard"_s
                                                          : u"the INTERGROWTH-21st standard"_s)};
    if (measure == Measure::efw && (!efwFormula || !standardFitsFormula(reference, *efwFormula)))
        return {.unavailableReason =
                    reference == GrowthReference::hadlock
                        ? u"No centile: Hadlock’s weight standard holds for weights estimated by his own formulas."_s
                        : u"No centile: the INTERGROWTH-21st weight standard holds only for weights estimated by "
                          u"its own formula (Stirnemann 2017, from HC and AC)."_s};
    if (!std::isfinite(value) || value <= 0)
        return {.unavailableReason = u"No centile: the value is not a positive number."_s};
    const double z = zOf(reference, measure, value, gaWeeks);
    if (!std::isfinite(z))
        return {.unavailableReason = u"No centile: the value is outside what the standard describes."_s};
    return {.z = z, .centile = 100 * normalCdf(z)};
}

std::optional<double> valueAtCentile(GrowthReference reference, Measure measure, double centile, double gaWeeks) {
    const auto range = ageRange(reference, measure);
    if (!range || !range->contains(gaWeeks) || !(centile > 0 && centile < 100))
        return std::nullopt;
    // Far out in a tail (some seven SD) a model's size turns negative or undefined: no size there.
    const double value = valueAtZ(reference, measure, normalQuantile(centile / 100), gaWeeks);
    return std::isfinite(value) && value > 0 ? std::optional(value) : std::nullopt;
}

QString referenceName(GrowthReference reference) {
    return reference == GrowthReference::hadlock
               ? u"Hadlock (EFW: Hadlock et al. 1991)"_s
               : u"INTERGROWTH-21st (Papageorghiou et al. 2014; EFW: Stirnemann et al. 2017)"_s;
}

QString referenceId(GrowthReference reference) {
    return reference == GrowthReference::hadlock ? u"hadlock"_s : u"intergrowth21st"_s;
}

std::optional<GrowthReference> referenceFromId(const QString& id) {
    for (const auto reference : {GrowthReference::intergrowth21st, GrowthReference::hadlock})
        if (referenceId(reference) == id)
            return reference;
    return std::nullopt;
}

QString centileText(double centile) {
    if (centile < 1)
        return u"<1st"_s;
    if (centile > 99)
        return u">99th"_s;
    const int n = int(std::lround(centile));
    // A value just below a line the report's flags are drawn at must not read as that line: 9.6 is
    // "<10th" beside the flag that it is below the 10th, never "10th"; and so above the 90th and 97th.
    for (const int line : kCentileLines) {
        if (line < 50 && centile < line && n >= line) return u"<"_s + ordinal(line);
        if (line > 50 && centile > line && n <= line) return u">"_s + ordinal(line);
    }
    return ordinal(n);
}

bool outsideNormalBand(double centile) { return centile < 3 || centile > 97; }

std::optional<SmallForAge> smallForAge(double centile) {
    if (!std::isfinite(centile)) return std::nullopt;
    if (centile < 3) return SmallForAge::belowThird;
    if (centile < 10) return SmallForAge::belowTenth;
    return std::nullopt;
}

// ================================================================== curves

std::vector<CentileCurve> centileCurves(GrowthReference reference, Measure measure, double stepWeeks) {
    const auto range = ageRange(reference, measure);
    if (!range || !(stepWeeks > 0))
        return {};
    const double from = std::max(range->fromWeeks, kChartSpan.fromWeeks);
    const double to = std::min(range->toWeeks, kChartSpan.toWeeks);
    std::vector<CentileCurve> curves;
    for (const double centile : kChartCentiles) {
        const double z = normalQuantile(centile / 100);
        CentileCurve curve{.centile = centile, .points = {}};
        // Counted steps, so that rounding cannot drop the last age.
        const int steps = int(std::ceil((to - from) / stepWeeks - 1e-9));
        for (int i = 0; i <= steps; ++i) {
            const double t = std::min(from + i * stepWeeks, to);
            curve.points.push_back({t, valueAtZ(reference, measure, z, t)});
        }
        curves.push_back(std::move(curve));
    }
    return curves;
}

// ================================================================== age from the biometry

std::optional<BiometryAge> hadlockAge(const Measurements& m) {
    if (!positive(m.bpdMm) || !positive(m.hcMm) || !positive(m.acMm) || !positive(m.flMm))
        return std::nullopt;
    const auto& k = kHadlockAge;
    const double weeks =
        k.intercept + k.hcFl * cm(*m.hcMm) * cm(*m.flMm) + k.bpd * cm(*m.bpdMm) + k.ac * cm(*m.acMm);
    // Sizes no fetus has give ages no pregnancy has: none, never a week count rounded from them.
    if (!std::isfinite(weeks) || weeks <= 0 || weeks > kLongestPregnancyDays / 7.0 + 7) return std::nullopt;
    return BiometryAge{weeks, u"Hadlock 1984 (BPD, HC, AC, FL)"_s};
}

// ================================================================== dating across visits

std::optional<CarriedAge> carriedAge(const QDate& today, const std::vector<EarlierAge>& earlier) {
    const EarlierAge* chosen = nullptr;
    for (const EarlierAge& scan : earlier) {
        if (!scan.scanDate.isValid() || !today.isValid() || scan.scanDate > today || scan.gestationalAgeDays < 0)
            continue;
        if (scan.gestationalAgeDays + scan.scanDate.daysTo(today) > kLongestPregnancyDays)
            continue;
        // A first-trimester CRL dates a pregnancy best; among equals the earliest scan does.
        const auto better = [](const EarlierAge& a, const EarlierAge& b) {
            return a.byCrl != b.byCrl ? a.byCrl : a.scanDate < b.scanDate;
        };
        if (!chosen || better(scan, *chosen))
            chosen = &scan;
    }
    if (!chosen)
        return std::nullopt;
    const auto sourceOf = [](const EarlierAge& scan) {
        const QString date = scan.scanDate.toString(Qt::ISODate);
        return scan.byCrl ? u"by CRL of %1"_s.arg(date) : u"by the scan of %1"_s.arg(date);
    };
    const auto carried = [&today](const EarlierAge& scan) {
        return scan.gestationalAgeDays + int(scan.scanDate.daysTo(today));
    };
    CarriedAge out{.days = carried(*chosen),
                   .fromScanDate = chosen->scanDate,
                   .byCrl = chosen->byCrl,
                   .source = sourceOf(*chosen)};
    // The other earlier scan of this pregnancy that disagrees most with the chosen one, when by more
    // than the tolerance.
    for (const EarlierAge& scan : earlier) {
        if (&scan == chosen || !scan.scanDate.isValid() || scan.scanDate > today || scan.gestationalAgeDays < 0)
            continue;
        const int days = carried(scan);
        if (days > kLongestPregnancyDays || !ageDisagrees(days, out.days)) continue;
        if (!out.conflict || std::abs(days - out.days) > std::abs(out.conflict->days - out.days))
            out.conflict = DatingConflict{days, scan.scanDate, sourceOf(scan)};
    }
    return out;
}

bool ageDisagrees(int dictatedDays, int carriedDays) {
    return std::abs(dictatedDays - carriedDays) > kAgeToleranceDays;
}

}  // namespace corvanta::biometry
