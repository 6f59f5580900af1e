#pragma once

// What a patient's earlier reports tell about the current scan: the gestational age carried forward
// from them (a first-trimester CRL report above all) and the biometry they measured, placed on the
// same dating, for the growth charts.

#include "services/fetal_biometry.h"
#include "services/report_checks.h"

#include <memory>
#include <optional>
#include <vector>

namespace corvanta {

struct Report;

struct GrowthHistory {
    // The pregnancy the current scan belongs to, and its dating.
    PregnancyDating pregnancy{};
    // The age by dates at the current scan, when an earlier scan or the LMP dated the pregnancy.
    std::optional<biometry::CarriedAge> dating{};
    // Earlier measurements of each measure, oldest first, each at the age its scan had: by the
    // dating when there is one (scans from before the pregnancy it dates are left out), else by the
    // age that report stated.
    std::vector<biometry::CurvePoint> bpd, hc, ac, fl, efw;
    // In a multiple pregnancy, each fetus's earlier measurements under its fetus key at the current
    // scan ("fetus2.ac"): an earlier scan's fetus is the current one of the same name (the names
    // are the sonographer's, NICE NG137), or of the same place when neither scan names them.
    InsertionOrderedMap<std::vector<biometry::CurvePoint>> fetuses{};

    const std::vector<biometry::CurvePoint>& points(biometry::Measure measure) const;
};

// The history of `current` among `patientReports` (the patient's reports as the store holds them
// now: a deleted report is simply not among them) in the pregnancy it belongs to among the
// patient's stored `pregnancies`, dated by `rule`. Only scans of that pregnancy made before the one
// of `current` count; a value that is not a positive number is left out.
// The weights are those the reference's own standard holds for, estimated from each scan's
// measurements (Stirnemann's for INTERGROWTH-21st, Hadlock's for Hadlock), not the weight the
// report printed: a chart line joins like with like.
GrowthHistory growthHistory(const std::vector<std::shared_ptr<const Report>>& patientReports, const Report& current,
                            biometry::GrowthReference reference = biometry::GrowthReference::intergrowth21st,
                            const std::vector<Pregnancy>& pregnancies = {}, dating::Rule rule = dating::kDefaultRule);

// What the checks of `report` know beyond its values: its scan date, the growth reference, its
// pregnancy and that pregnancy's dating, with the earlier measurements of it for the charts.
CheckContext checkContextFor(const Report& report, const std::vector<std::shared_ptr<const Report>>& patientReports,
                             biometry::GrowthReference reference, const std::vector<Pregnancy>& pregnancies = {},
                             dating::Rule rule = dating::kDefaultRule);

// The biometry among a report's shown values, in mm: each a positive number as readNumber reads it
// ("172", "172,5" or "172 mm"), else none.
biometry::Measurements measurementsIn(const ValuesMap& values);

// The biometry and age a report holds, read from its shown values: measurements in mm.
struct ReportBiometry {
    biometry::Measurements sizes;
    std::optional<double> crlMm{};  // the crown-rump length, which dates a pregnancy
    std::optional<int> gestationalAgeDays{};
    // A multiple pregnancy's fetuses, in the order listed: each one's name and sizes (`sizes` is
    // then empty).
    std::vector<std::pair<QString, biometry::Measurements>> fetuses{};
};
ReportBiometry reportBiometry(const Report& report);

}  // namespace corvanta
