// A patient's earlier reports as the current scan sees them: the age carried from a CRL report (or,
// with that report deleted, from the next scan), and the earlier biometry placed on that dating.

#include "models/report.h"
#include "services/growth_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace corvanta {

namespace {

using biometry::Measure;

std::shared_ptr<const Report> crlReport(const DateTime& at, const QString& age) {
    return std::make_shared<const Report>(Report{.id = u"crl-"_s + at.toIso8601(),
                                                 .patientId = u"p"_s,
                                                 .templateType = TemplateType::crl,
                                                 .crl = 58.0,
                                                 .gestationalAge = age,
                                                 .createdAt = at});
}

std::shared_ptr<const Report> anatomyReport(const DateTime& at, const QString& age, const QString& hc,
                                            const QString& efw) {
    return std::make_shared<const Report>(Report{
        .id = u"anatomy-"_s + at.toIso8601(),
        .patientId = u"p"_s,
        .templateType = TemplateType::obstetric,
        .createdAt = at,
        .structuredJson = Report::encodeStructured(
            {{u"bpd"_s, u"48"_s}, {u"hc"_s, hc}, {u"ac"_s, u"150 mm"_s}, {u"fl"_s, u""_s}, {u"efw"_s, efw},
             {u"ga"_s, age}},
            {}),
    });
}

Report currentReport(const DateTime& at) {
    return Report{.id = u"current"_s, .patientId = u"p"_s, .templateType = TemplateType::obstetric, .createdAt = at};
}

}  // namespace

TEST(GrowthHistory, DatesTheScanByTheCrlReportAndPlacesEarlierBiometryOnIt) {
    const auto crl = crlReport(DateTime::fromLocal(2027, 3, 2, 9, 30), u"12w 3d"_s);
    // 56 days after the CRL scan, so 20w 3d by CRL; the sonographer dictated 20w 2d.
    const auto anatomy = anatomyReport(DateTime::fromLocal(2027, 4, 27, 11), u"20w 2d"_s, u"176"_s, u"340"_s);
    const Report current = currentReport(DateTime::fromLocal(2027, 6, 8, 10));  // 98 days after the CRL scan
    const auto later = anatomyReport(DateTime::fromLocal(2027, 6, 9), u"26w 4d"_s, u"250"_s, u"900"_s);

    const GrowthHistory history = growthHistory({later, anatomy, crl}, current);
    ASSERT_TRUE(history.dating);
    EXPECT_EQ(history.dating->days, 26 * 7 + 3);
    EXPECT_EQ(history.dating->source, u"by CRL of 2027-03-02"_s);

    ASSERT_EQ(history.hc.size(), 1u);  // the later report is not history
    EXPECT_DOUBLE_EQ(history.hc[0].gaWeeks, (20 * 7 + 3) / 7.0);
    EXPECT_DOUBLE_EQ(history.hc[0].value, 176);
    ASSERT_EQ(history.ac.size(), 1u);
    EXPECT_DOUBLE_EQ(history.ac[0].value, 150);  // read past the unit
    EXPECT_TRUE(history.fl.empty());             // an empty value is no measurement
    // The weight is the one INTERGROWTH-21st's standard holds for, from HC and AC, not the 340 g the
    // report printed; Hadlock's needs FL, which that scan did not measure.
    ASSERT_EQ(history.points(Measure::efw).size(), 1u);
    EXPECT_DOUBLE_EQ(history.points(Measure::efw)[0].value,
                     biometry::intergrowthEfw({.hcMm = 176, .acMm = 150})->grams);
    EXPECT_TRUE(growthHistory({later, anatomy, crl}, current, biometry::GrowthReference::hadlock).efw.empty());
}

TEST(GrowthHistory, WithTheCrlReportDeletedTheFirstScansHcDatesThePregnancy) {
    // Not its dictated 20w 2d: a later first scan is dated by its HC on the INTERGROWTH-21st chart.
    const auto anatomy = anatomyReport(DateTime::fromLocal(2027, 4, 27, 11), u"20w 2d"_s, u"176"_s, u"340"_s);
    const Report current = currentReport(DateTime::fromLocal(2027, 6, 8, 10));

    const GrowthHistory history = growthHistory({anatomy}, current);
    ASSERT_TRUE(history.dating);
    const int byHc = int(std::lround(*dating::hcAgeDays(176)));
    EXPECT_EQ(history.dating->days, byHc + 42);
    EXPECT_EQ(history.dating->source, u"by HC of 2027-04-27"_s);
    EXPECT_FALSE(history.dating->byCrl);
    ASSERT_EQ(history.hc.size(), 1u);
    EXPECT_DOUBLE_EQ(history.hc[0].gaWeeks, byHc / 7.0);

    const GrowthHistory none = growthHistory({}, current);
    EXPECT_FALSE(none.dating);
    EXPECT_TRUE(none.hc.empty());
}

TEST(GrowthHistory, LeavesAnEarlierPregnancyOut) {
    const auto previousCrl = crlReport(DateTime::fromLocal(2025, 1, 10), u"12w 0d"_s);
    const auto previousAnatomy = anatomyReport(DateTime::fromLocal(2025, 3, 7), u"20w 0d"_s, u"175"_s, u"330"_s);
    const auto crl = crlReport(DateTime::fromLocal(2027, 3, 2), u"12w 3d"_s);
    const Report current = currentReport(DateTime::fromLocal(2027, 6, 8));

    const GrowthHistory history = growthHistory({previousCrl, previousAnatomy, crl}, current);
    ASSERT_TRUE(history.dating);
    EXPECT_EQ(history.dating->source, u"by CRL of 2027-03-02"_s);
    EXPECT_TRUE(history.hc.empty());

    // Only the earlier pregnancy's reports: nothing dates this one.
    EXPECT_FALSE(growthHistory({previousCrl, previousAnatomy}, current).dating);
}

// A CRL emptied on the report (the member kept by an older editor) dates nothing: the values are the
// report's truth, and a stated age without the CRL it came from dates no pregnancy.
TEST(GrowthHistory, ACrlEmptiedFromTheValuesNoLongerDatesByCrl) {
    Report emptied = *crlReport(DateTime::fromLocal(2027, 3, 2, 9, 30), u"12w 3d"_s);
    emptied.structuredJson = Report::encodeStructured({{u"crl"_s, u""_s}, {u"ga"_s, u"12w 3d"_s}}, {});
    const Report current = currentReport(DateTime::fromLocal(2027, 6, 8, 10));

    const GrowthHistory history = growthHistory({std::make_shared<const Report>(emptied)}, current);
    EXPECT_FALSE(history.dating);
    EXPECT_FALSE(history.pregnancy.dated());
}

// A report the offline queue made after the current one still comes before it when its scan did.
TEST(GrowthHistory, AScanCountsByWhenItWasRecordedNotWhenItsReportWasMade) {
    Report queued = *anatomyReport(DateTime::fromLocal(2027, 6, 9), u"20w 2d"_s, u"176"_s, u"340"_s);
    queued.scannedAt = DateTime::fromLocal(2027, 4, 27, 11);
    const Report current = currentReport(DateTime::fromLocal(2027, 6, 8, 10));

    const GrowthHistory history = growthHistory({std::make_shared<const Report>(queued)}, current);
    ASSERT_TRUE(history.dating);
    EXPECT_EQ(history.dating->source, u"by HC of 2027-04-27"_s);
    ASSERT_EQ(history.hc.size(), 1u);
}

// Two CRL scans of one pregnancy more than a week apart: the first dates it, and the second is named
// as disagreeing (the warning says so); it never re-dates.
TEST(GrowthHistory, ASecondCrlThatDisagreesIsNamedNotUsed) {
    const auto first = crlReport(DateTime::fromLocal(2027, 3, 2, 9, 30), u"12w 3d"_s);
    // Two weeks later, a CRL report stating 12w 3d again: 14 days from the dating.
    const auto second = crlReport(DateTime::fromLocal(2027, 3, 16, 9, 30), u"12w 3d"_s);
    const Report current = currentReport(DateTime::fromLocal(2027, 6, 8, 10));
    const GrowthHistory history = growthHistory({first, second}, current);
    ASSERT_TRUE(history.dating);
    EXPECT_EQ(history.dating->source, u"by CRL of 2027-03-02"_s);
    EXPECT_EQ(history.dating->days, 12 * 7 + 3 + 98);
    ASSERT_TRUE(history.dating->conflict);
    EXPECT_EQ(history.dating->conflict->scanDate, QDate(2027, 3, 16));
    EXPECT_EQ(history.dating->conflict->days, 12 * 7 + 3 + 84);
}

}  // namespace corvanta
