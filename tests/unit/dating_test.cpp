// The dating rules against the figures their sources print: Robinson & Fleming's CRL ages, the
// INTERGROWTH-21st HC dating against the same project's HC medians, ACOG CO 700's windows at each
// of their edges, NICE, Naegele, and the checks of an LMP and a date of birth.

#include "services/dating.h"

#include <gtest/gtest.h>

#include <cmath>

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

TEST(CrlAge, NoneOutsideItsRange) {
    EXPECT_FALSE(crlAgeDays(84.1));
    EXPECT_FALSE(crlAgeDays(95));
    EXPECT_FALSE(crlAgeDays(0));
    EXPECT_FALSE(crlAgeDays(-3));
    EXPECT_FALSE(crlAgeDays(std::nan("")));
}

// The INTERGROWTH-21st HC dating equation (Papageorghiou 2016) read at the project's own HC medians
// (Papageorghiou 2014, the 50th centile table): mid-pregnancy it returns the age of the median to
// within three days.
TEST(HcAge, AgreesWithTheIntergrowthMedians) {
    struct Row {
        double medianMm;
        int weeks;
    };
    for (const Row& r : {Row{172.5, 20}, Row{250.6, 27}, Row{301.5, 33}}) {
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
