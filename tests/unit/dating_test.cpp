// The dating rules against the figures their sources print: Robinson & Fleming's CRL ages, the
// INTERGROWTH-21st HC dating against the same project's HC medians, ACOG CO 700's windows at each
// of their edges, NICE, Naegele, and the checks of an LMP and a date of birth.

#include "services/dating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>

using namespace Qt::StringLiterals;

namespace corvanta::dating {

// Robinson & Fleming 1975: their regression, days = 8.052 √CRL + 23.73, at the CRLs their age table
// is read at most often (7w 0d at 10 mm, 11w 1d at 45 mm, 14w 0d at the 84 mm limit).
TEST(CrlAge, RobinsonFlemingAges) {
    struct Row {
        double mm;
        int days;
    };
    for (const Row& r : {Row{5, 42}, Row{10, 49}, Row{20, 60}, Row{34, 71}, Row{45, 78}, Row{60, 86}, Row{84, 98}}) {
        const auto got = crlAgeDays(r.mm);
        ASSERT_TRUE(got) << r.mm;
        EXPECT_EQ(std::lround(*got), r.days) << r.mm;
    }
    // The example: CRL 34 mm is 10w 1d.
    EXPECT_EQ(ageText(int(std::lround(*crlAgeDays(34)))), u"10w 1d"_s);
}

// Robinson & Fleming 1975, the table of their measurements: each week and day of menstrual
// maturity with the mean CRL measured then and its 2 SD (13w 4d and 13w 5d have none). The age
// their regression gives at each row's mean CRL lies within the ±4.7 days (2 SD) the paper gives for
// one measurement, and over the rows it is neither early nor late (mean difference within half a day).
TEST(CrlAge, RobinsonFlemingTableOfMeasurements) {
    // Where each row is printed.
    static const char* const kRf =
        "Robinson & Fleming, Br J Obstet Gynaecol 1975;82:702, table of menstrual maturity "
        "against mean CRL (as reproduced at medicalalgorithms.com/crown-rump-length)";
    struct Row {
        int weeks, days;
        double meanCrlMm, twoSdMm;
        const char* source;
    };
    const Row rows[] = {
        {6, 2, 7.0, 3.3, kRf},   {6, 3, 6.5, 1.4, kRf},    {6, 4, 7.0, 4.6, kRf},   {6, 5, 6.5, 4.2, kRf},
        {6, 6, 10.0, 2.6, kRf},  {7, 0, 9.3, 2.3, kRf},    {7, 1, 10.3, 8.0, kRf},  {7, 2, 11.8, 5.7, kRf},
        {7, 3, 12.8, 4.8, kRf},  {7, 4, 13.4, 6.7, kRf},   {7, 5, 15.4, 3.6, kRf},  {7, 6, 15.4, 4.4, kRf},
        {8, 0, 17.0, 4.9, kRf},  {8, 1, 19.5, 5.7, kRf},   {8, 2, 19.4, 6.2, kRf},  {8, 3, 20.4, 5.0, kRf},
        {8, 4, 21.3, 3.8, kRf},  {8, 5, 20.9, 2.4, kRf},   {8, 6, 23.2, 3.6, kRf},  {9, 0, 25.8, 6.0, kRf},
        {9, 1, 25.4, 4.6, kRf},  {9, 2, 26.7, 4.4, kRf},   {9, 3, 27.0, 2.8, kRf},  {9, 4, 32.5, 4.2, kRf},
        {9, 5, 30.0, 10.0, kRf}, {9, 6, 31.3, 5.5, kRf},   {10, 0, 33.0, 7.2, kRf}, {10, 1, 33.8, 7.6, kRf},
        {10, 2, 35.2, 7.3, kRf}, {10, 3, 36.0, 7.9, kRf},  {10, 4, 37.3, 9.7, kRf}, {10, 5, 43.4, 7.7, kRf},
        {10, 6, 40.1, 7.1, kRf}, {11, 0, 46.7, 6.1, kRf},  {11, 1, 43.6, 7.2, kRf}, {11, 2, 47.5, 6.2, kRf},
        {11, 3, 48.8, 5.9, kRf}, {11, 4, 49.0, 9.5, kRf},  {11, 5, 54.0, 9.8, kRf}, {11, 6, 56.2, 9.5, kRf},
        {12, 0, 58.3, 9.4, kRf}, {12, 1, 56.8, 7.2, kRf},  {12, 2, 59.4, 6.6, kRf}, {12, 3, 62.6, 8.6, kRf},
        {12, 4, 63.5, 9.5, kRf}, {12, 5, 67.7, 6.4, kRf},  {12, 6, 66.5, 8.2, kRf}, {13, 0, 72.5, 4.2, kRf},
        {13, 1, 69.7, 8.5, kRf}, {13, 2, 73.0, 15.1, kRf}, {13, 3, 77.0, 8.5, kRf}, {13, 6, 76.0, 5.7, kRf},
        {14, 0, 79.6, 7.8, kRf},
    };
    double sum = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.weeks) + "w" + std::to_string(r.days) + "d, " + r.source);
        const auto got = crlAgeDays(r.meanCrlMm);
        ASSERT_TRUE(got);
        const double difference = *got - (r.weeks * 7 + r.days);
        EXPECT_LE(std::fabs(difference), 4.7) << r.meanCrlMm << " mm gives " << *got << " days";
        sum += difference;
    }
    EXPECT_NEAR(sum / double(std::size(rows)), 0, 0.5);
}

TEST(CrlAge, NoneOutsideItsRange) {
    EXPECT_FALSE(crlAgeDays(84.1));
    EXPECT_FALSE(crlAgeDays(95));
    EXPECT_FALSE(crlAgeDays(0));
    EXPECT_FALSE(crlAgeDays(-3));
    EXPECT_FALSE(crlAgeDays(std::nan("")));
}

// The INTERGROWTH-21st HC dating equation (Papageorghiou 2016: loge(GA in days) = 0.05970 × (loge
// HC)² + 0.000000006409 × HC³ + 3.3258, as dating.cpp takes it from the paper) held to figures the
// same project printed: the 50th centile of HC at 14, 20, 27 and 33 weeks (Papageorghiou 2014) dates
// to its week within three days. (The 2016 paper's own table of ages by HC was not at hand. At 40
// weeks the median, 333.9 mm, dates to 37w 6d: late in pregnancy an HC dates loosely, so no later row
// is held to three days.)
TEST(HcAge, AgreesWithTheIntergrowthMedians) {
    static const char* const kMedians = "Papageorghiou et al., Lancet 2014;384:869, HC centiles by week, 50th";
    struct Row {
        double medianMm;
        int weeks;
        const char* source;
    };
    for (const Row& r :
         {Row{97.9, 14, kMedians}, Row{172.5, 20, kMedians}, Row{250.6, 27, kMedians}, Row{301.5, 33, kMedians}}) {
        SCOPED_TRACE(r.source);
        const auto got = hcAgeDays(r.medianMm);
        ASSERT_TRUE(got) << r.medianMm;
        EXPECT_NEAR(*got, r.weeks * 7, 3) << r.medianMm;
    }
    EXPECT_FALSE(hcAgeDays(60));  // before 14 weeks: not what the chart was built on
    EXPECT_FALSE(hcAgeDays(0));
}

// ACOG CO 700 Table 1 at both sides of every edge: the window, and whether the scan replaces the LMP.
TEST(AcogRule, WindowsAtEachEdge) {
    struct Row {
        int scanDays;
        int window;
    };
    for (const Row& r : {Row{6 * 7, 5}, Row{8 * 7 + 6, 5}, Row{9 * 7, 7}, Row{13 * 7 + 6, 7}, Row{14 * 7, 7},
                         Row{15 * 7 + 6, 7}, Row{16 * 7, 10}, Row{21 * 7 + 6, 10}, Row{22 * 7, 14}, Row{27 * 7 + 6, 14},
                         Row{28 * 7, 21}, Row{40 * 7, 21}}) {
        EXPECT_EQ(acogWindowDays(r.scanDays), r.window) << r.scanDays;
        const UltrasoundAge scan{Method::crl, r.scanDays};
        // Exactly the window apart: the LMP stands; one day more: the scan's age is used.
        const auto keeps = decide(Rule::acog, r.scanDays - r.window, scan);
        ASSERT_TRUE(keeps);
        EXPECT_EQ(keeps->method, Method::lmp) << r.scanDays;
        EXPECT_EQ(keeps->ageDays, r.scanDays - r.window);
        const auto replaces = decide(Rule::acog, r.scanDays + r.window + 1, scan);
        EXPECT_EQ(replaces->method, Method::crl) << r.scanDays;
        EXPECT_EQ(replaces->ageDays, r.scanDays);
        EXPECT_EQ(replaces->differenceDays, -(r.window + 1));
    }
}

TEST(DatingDecision, NiceAssistedAndMissingHalves) {
    const UltrasoundAge scan{Method::hc, 20 * 7};
    // NICE: the scan's age even one day from the LMP.
    EXPECT_EQ(decide(Rule::nice, 20 * 7 + 1, scan)->method, Method::hc);
    // Assisted conception stands whatever the scan says.
    const auto assisted = decide(Rule::acog, 20 * 7 + 30, scan, true);
    EXPECT_EQ(assisted->method, Method::assisted);
    EXPECT_EQ(assisted->ageDays, 20 * 7 + 30);
    EXPECT_EQ(decide(Rule::acog, std::nullopt, scan)->method, Method::hc);
    EXPECT_EQ(decide(Rule::acog, 70, std::nullopt)->method, Method::lmp);
    EXPECT_FALSE(decide(Rule::acog, std::nullopt, std::nullopt));
    EXPECT_EQ(ruleFromId(ruleId(Rule::nice)), Rule::nice);
    EXPECT_FALSE(ruleFromId(u"who"_s));
}

TEST(DueDate, NaegeleAndBack) {
    const QDate scan(2027, 3, 2);
    const QDate due = dueDate(scan, 10 * 7 + 1);  // 10w 1d on 2 March
    EXPECT_EQ(due, QDate(2027, 9, 27));
    EXPECT_EQ(startOf(due), QDate(2026, 12, 21));
    EXPECT_EQ(ageOn(due, scan), 71);
    EXPECT_EQ(ageOn(due, QDate(2027, 5, 4)), 71 + 63);
}

TEST(LmpCheck, FutureAndImplausiblyOld) {
    const QDate scan(2027, 3, 2);
    EXPECT_FALSE(lmpProblem(QDate(2026, 12, 21), scan));
    EXPECT_TRUE(lmpProblem(QDate(2027, 3, 3), scan));
    EXPECT_FALSE(lmpProblem(scan.addDays(-kLongestPregnancyDays), scan));
    EXPECT_TRUE(lmpProblem(scan.addDays(-kLongestPregnancyDays - 1), scan));
    EXPECT_TRUE(lmpProblem(QDate(), scan));
}

TEST(PatientAge, DateOfBirthAndLeapDays) {
    EXPECT_FALSE(QDate::fromString(u"1990-02-29"_s, Qt::ISODate).isValid());
    const QDate leap = QDate::fromString(u"1992-02-29"_s, Qt::ISODate);
    ASSERT_TRUE(leap.isValid());
    EXPECT_EQ(ageInYears(leap, QDate(2027, 2, 28)), 34);
    EXPECT_EQ(ageInYears(leap, QDate(2027, 3, 1)), 35);
    EXPECT_EQ(ageInYears(leap, QDate(2028, 2, 29)), 36);
    EXPECT_EQ(ageInYears(QDate(1990, 6, 15), QDate(2027, 6, 14)), 36);
    EXPECT_EQ(ageInYears(QDate(1990, 6, 15), QDate(2027, 6, 15)), 37);
    const QDate today(2027, 1, 4);
    EXPECT_FALSE(dateOfBirthProblem(leap, today));
    EXPECT_TRUE(dateOfBirthProblem(QDate(2027, 1, 5), today));
    EXPECT_TRUE(dateOfBirthProblem(QDate(1900, 1, 1), today));
    EXPECT_TRUE(dateOfBirthProblem(QDate(), today));
}

TEST(DatingTable, EveryRowNamesItsSource) {
    for (const RuleRow& row : datingRules()) {
        EXPECT_FALSE(row.what.isEmpty()) << row.id.toStdString();
        EXPECT_FALSE(row.source.isEmpty()) << row.id.toStdString();
    }
    EXPECT_EQ(datingRule(u"acog-window"_s).id, u"acog-window"_s);
}

}  // namespace corvanta::dating
