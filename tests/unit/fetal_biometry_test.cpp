// Fetal biometry against the tables its papers print: the INTERGROWTH-21st size standards, the
// INTERGROWTH-21st and Hadlock weight standards, Hadlock's weight and age formulas, and the age
// carried forward from an earlier scan.

#include "services/fetal_biometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvanta::biometry {

namespace {

double normalCdfPercent(double z) { return 50 * std::erfc(-z / std::sqrt(2.0)); }

const char* measureName(Measure m) {
    switch (m) {
    case Measure::bpd: return "BPD";
    case Measure::hc: return "HC";
    case Measure::ac: return "AC";
    case Measure::fl: return "FL";
    case Measure::efw: return "EFW";
    }
    return "?";
}

}  // namespace

// ---------------------------------------------------------------- INTERGROWTH-21st sizes

// Rows of the INTERGROWTH-21st fetal growth standards' z-score tables (mm, printed to 0.1 mm) that
// accompany Papageorghiou et al., Lancet 2014: the size at −3, −2, −1, 0, +1, +2 and +3 SD.
struct SizeRow {
    Measure measure;
    int weeks;
    std::array<double, 7> mm;
};

const std::vector<SizeRow> kIntergrowthZTable{
    {Measure::bpd, 14, {24.4, 26.1, 27.9, 29.6, 31.4, 33.1, 34.8}},
    {Measure::bpd, 20, {41.5, 43.8, 46.1, 48.4, 50.7, 53.0, 55.3}},
    {Measure::bpd, 27, {62.0, 64.8, 67.7, 70.6, 73.5, 76.3, 79.2}},
    {Measure::bpd, 33, {76.2, 79.4, 82.7, 85.9, 89.2, 92.4, 95.7}},
    {Measure::bpd, 40, {83.1, 87.1, 91.0, 94.9, 98.8, 102.7, 106.7}},
    {Measure::hc, 14, {81.1, 86.7, 92.3, 97.9, 103.5, 109.0, 114.6}},
    {Measure::hc, 20, {150.2, 157.6, 165.0, 172.5, 179.9, 187.4, 194.8}},
    {Measure::hc, 27, {224.3, 233.1, 241.9, 250.6, 259.4, 268.2, 277.0}},
    {Measure::hc, 33, {272.0, 281.8, 291.7, 301.5, 311.4, 321.2, 331.1}},
    {Measure::hc, 40, {295.2, 308.1, 321.0, 333.9, 346.9, 359.8, 372.7}},
    {Measure::ac, 14, {68.2, 72.4, 76.5, 80.6, 84.7, 88.9, 93.0}},
    {Measure::ac, 20, {124.8, 132.5, 140.1, 147.7, 155.4, 163.0, 170.6}},
    {Measure::ac, 27, {190.4, 201.3, 212.1, 222.9, 233.7, 244.5, 255.4}},
    {Measure::ac, 33, {240.9, 255.2, 269.5, 283.8, 298.2, 312.5, 326.8}},
    {Measure::ac, 40, {282.6, 305.0, 327.4, 349.8, 372.2, 394.6, 417.1}},
    {Measure::fl, 14, {8.6, 10.1, 11.6, 13.1, 14.6, 16.1, 17.7}},
    {Measure::fl, 20, {26.0, 27.7, 29.5, 31.3, 33.1, 34.8, 36.6}},
    {Measure::fl, 27, {42.8, 44.9, 47.0, 49.1, 51.1, 53.2, 55.3}},
    {Measure::fl, 33, {53.9, 56.4, 58.9, 61.3, 63.8, 66.2, 68.7}},
    {Measure::fl, 40, {62.5, 65.7, 68.9, 72.1, 75.4, 78.6, 81.8}},
};

TEST(IntergrowthSizes, ReproduceThePublishedZScoreTables) {
    for (const SizeRow& row : kIntergrowthZTable) {
        for (int i = 0; i < 7; ++i) {
            const int z = i - 3;
            SCOPED_TRACE(std::string(measureName(row.measure)) + " at " + std::to_string(row.weeks) + " weeks, z " +
                         std::to_string(z));
            const auto mm = valueAtCentile(GrowthReference::intergrowth21st, row.measure, normalCdfPercent(z), row.weeks);
            ASSERT_TRUE(mm);
            // The tables print 0.1 mm; a few entries lie on a rounding edge the printed coefficients
            // miss by up to 0.006 mm, so agreement is to 0.06 mm.
            EXPECT_NEAR(*mm, row.mm[i], 0.06);
            // And back: the printed size reads as its z-score, within what those 0.06 mm move it.
            const auto result = centileOf(GrowthReference::intergrowth21st, row.measure, row.mm[i], row.weeks);
            ASSERT_TRUE(result.z);
            const double sd = (row.mm[6] - row.mm[0]) / 6;
            EXPECT_NEAR(*result.z, z, 0.061 / sd);
        }
    }
}

TEST(IntergrowthSizes, GiveNoCentileOutsideFourteenToFortyWeeksAndSayWhy) {
    for (const double weeks : {13.0 + 6.0 / 7, 40.0 + 1.0 / 7}) {
        const auto result = centileOf(GrowthReference::intergrowth21st, Measure::ac, 100, weeks);
        EXPECT_FALSE(result.centile);
        EXPECT_TRUE(result.unavailableReason.contains(u"outside 14w 0d–40w 0d"_s))
            << result.unavailableReason.toStdString();
    }
    const auto atEdge = centileOf(GrowthReference::intergrowth21st, Measure::ac, 80.6, 14);
    ASSERT_TRUE(atEdge.centile);
    EXPECT_NEAR(*atEdge.centile, 50, 1);
}

// ---------------------------------------------------------------- weight standards

// Hadlock et al., Radiology 1991, Table 1: 3rd, 10th, 50th, 90th and 97th centile weights (g). The
// paper prints 1,649 g for the 97th centile at 30 weeks, below its own 90th; the value its 25 % band
// gives, 1,949 g, stands here.
struct WeightRow {
    int weeks;
    std::array<double, 5> grams;
};

const std::vector<WeightRow> kHadlockTable1{
    {10, {26, 29, 35, 41, 44}},          {15, {88, 97, 117, 137, 146}},
    {20, {248, 275, 331, 387, 414}},     {25, {589, 652, 785, 918, 981}},
    {30, {1169, 1294, 1559, 1824, 1949}}, {35, {1946, 2154, 2595, 3036, 3244}},
    {40, {2714, 3004, 3619, 4234, 4524}},
};

TEST(HadlockWeightStandard, ReproducesTable1) {
    constexpr std::array centiles{3.0, 10.0, 50.0, 90.0, 97.0};
    for (const WeightRow& row : kHadlockTable1) {
        const double median = row.grams[2];
        for (size_t i = 0; i < centiles.size(); ++i) {
            SCOPED_TRACE(std::to_string(row.weeks) + " weeks, centile " + std::to_string(centiles[i]));
            const auto grams = valueAtCentile(GrowthReference::hadlock, Measure::efw, centiles[i], row.weeks);
            ASSERT_TRUE(grams);
            // The table's bands are whole per cents of the median (17 %, 25 %), taken from a median it
            // has already rounded to the gram; one SD of 13.3 % meets both bands to within 0.05 % of
            // the median.
            EXPECT_NEAR(*grams, row.grams[i], 1 + 0.0005 * median);
        }
    }
}

TEST(IntergrowthWeightStandard, ReproducesThePapersWorkedExample) {
    // Stirnemann et al. 2017: a fetus with AC 26 cm and HC 29 cm weighs an estimated 1,499 g, and the
    // 3rd centile at 30 weeks is 1,106 g.
    const auto efw = intergrowthEfw({.hcMm = 290, .acMm = 260});
    ASSERT_TRUE(efw);
    EXPECT_NEAR(efw->grams, 1499, 0.5);
    EXPECT_EQ(efw->formula, EfwFormula::intergrowthHcAc);
    const auto third = valueAtCentile(GrowthReference::intergrowth21st, Measure::efw, 3, 30);
    ASSERT_TRUE(third);
    EXPECT_NEAR(*third, 1106, 0.5);
    // The weight at the 3rd centile reads back as the 3rd centile.
    const auto back = centileOf(GrowthReference::intergrowth21st, Measure::efw, *third, 30, EfwFormula::intergrowthHcAc);
    ASSERT_TRUE(back.centile);
    EXPECT_NEAR(*back.centile, 3, 1e-6);
}

TEST(WeightStandards, GiveNoWeightFarOutInATailWhereTheirModelsBreakDown) {
    for (const auto reference : {GrowthReference::intergrowth21st, GrowthReference::hadlock}) {
        EXPECT_FALSE(valueAtCentile(reference, Measure::efw, 1e-14, 40)) << referenceId(reference).toStdString();
        EXPECT_FALSE(valueAtCentile(reference, Measure::efw, 0, 30));
        EXPECT_FALSE(valueAtCentile(reference, Measure::efw, 100, 30));
    }
}

TEST(WeightStandards, AcceptOnlyTheWeightTheyWereBuiltOnAndOnlyInTheirRange) {
    struct Case {
        GrowthReference reference;
        EfwFormula formula;
        double weeks;
        bool centile;
    };
    const std::vector<Case> cases{
        {GrowthReference::intergrowth21st, EfwFormula::intergrowthHcAc, 30, true},
        {GrowthReference::intergrowth21st, EfwFormula::hadlockBpdHcAcFl, 30, false},
        {GrowthReference::intergrowth21st, EfwFormula::intergrowthHcAc, 21.5, false},  // the standard starts at 22
        {GrowthReference::hadlock, EfwFormula::hadlockHcAcFl, 30, true},
        {GrowthReference::hadlock, EfwFormula::hadlockAcFl, 10, true},
        {GrowthReference::hadlock, EfwFormula::intergrowthHcAc, 30, false},
        {GrowthReference::hadlock, EfwFormula::hadlockBpdHcAcFl, 40.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(referenceId(c.reference).toStdString() + " " + formulaName(c.formula).toStdString() + " at " +
                     std::to_string(c.weeks));
        const auto result = centileOf(c.reference, Measure::efw, 1400, c.weeks, c.formula);
        EXPECT_EQ(result.centile.has_value(), c.centile);
        EXPECT_EQ(result.unavailableReason.isEmpty(), c.centile);
    }
    EXPECT_FALSE(centileOf(GrowthReference::hadlock, Measure::efw, 1400, 30).centile) << "a weight without its formula";
}

TEST(HadlockSizes, HaveNoCentileBecauseThePapersPrintNoSpread) {
    for (const Measure m : {Measure::bpd, Measure::hc, Measure::ac, Measure::fl}) {
        EXPECT_FALSE(ageRange(GrowthReference::hadlock, m));
        const auto result = centileOf(GrowthReference::hadlock, m, 200, 30);
        EXPECT_FALSE(result.centile);
        EXPECT_FALSE(result.unavailableReason.isEmpty());
        EXPECT_TRUE(centileCurves(GrowthReference::hadlock, m).empty());
    }
}

// ---------------------------------------------------------------- Hadlock's weight formulas

TEST(HadlockEfw, UsesTheFullestFormTheMeasurementsAllow) {
    struct Case {
        Measurements m;
        std::optional<EfwFormula> formula;
    };
    const std::vector<Case> cases{
        {{.bpdMm = 79, .hcMm = 278, .acMm = 254, .flMm = 56}, EfwFormula::hadlockBpdHcAcFl},
        {{.hcMm = 278, .acMm = 254, .flMm = 56}, EfwFormula::hadlockHcAcFl},
        {{.bpdMm = 79, .acMm = 254, .flMm = 56}, EfwFormula::hadlockBpdAcFl},
        {{.acMm = 254, .flMm = 56}, EfwFormula::hadlockAcFl},
        {{.bpdMm = 79, .hcMm = 278, .flMm = 56}, std::nullopt},  // every form needs AC
        {{.bpdMm = 79, .hcMm = 278, .acMm = 254}, std::nullopt},  // and FL
        {{.bpdMm = 0, .hcMm = 278, .acMm = 254, .flMm = 56}, std::nullopt},
        {{.hcMm = 278, .acMm = -254, .flMm = 56}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto efw = hadlockEfw(c.m);
        ASSERT_EQ(efw.has_value(), c.formula.has_value());
        if (efw) {
            EXPECT_EQ(efw->formula, *c.formula);
        }
    }
}

TEST(HadlockEfw, AgreesWithHadlocksOwnWeightStandardForATypicalFetus) {
    // The INTERGROWTH-21st median sizes at an age describe a typical fetus; each of Hadlock's forms
    // must weigh it inside his own 1991 standard's 10th–90th band for that age. A millimetre read as
    // a centimetre, or a coefficient off by a digit, lands far outside it.
    for (const int weeks : {22, 30, 40}) {
        const auto median = [&](Measure m) {
            return *valueAtCentile(GrowthReference::intergrowth21st, m, 50, weeks);
        };
        const Measurements all{.bpdMm = median(Measure::bpd), .hcMm = median(Measure::hc), .acMm = median(Measure::ac),
                               .flMm = median(Measure::fl)};
        const double low = *valueAtCentile(GrowthReference::hadlock, Measure::efw, 10, weeks);
        const double high = *valueAtCentile(GrowthReference::hadlock, Measure::efw, 90, weeks);
        for (const Measurements& m : {all, Measurements{.hcMm = all.hcMm, .acMm = all.acMm, .flMm = all.flMm},
                                      Measurements{.bpdMm = all.bpdMm, .acMm = all.acMm, .flMm = all.flMm},
                                      Measurements{.acMm = all.acMm, .flMm = all.flMm}}) {
            const auto efw = hadlockEfw(m);
            ASSERT_TRUE(efw);
            SCOPED_TRACE(std::to_string(weeks) + " weeks, " + formulaName(efw->formula).toStdString());
            EXPECT_GT(efw->grams, low);
            EXPECT_LT(efw->grams, high);
        }
    }
}

TEST(HadlockEfw, ADictatedWeightDisagreesBeyondFifteenPerCent) {
    EXPECT_FALSE(efwDisagrees(1150, 1000));
    EXPECT_FALSE(efwDisagrees(850, 1000));
    EXPECT_TRUE(efwDisagrees(1151, 1000));
    EXPECT_TRUE(efwDisagrees(849, 1000));
}

TEST(HadlockAge, ReadsATypicalFetusNearItsAge) {
    // Hadlock 1984 puts two SD of his composite age at 1.2–1.9 weeks from 18 to 30 weeks.
    for (const int weeks : {20, 30}) {
        const auto median = [&](Measure m) {
            return *valueAtCentile(GrowthReference::intergrowth21st, m, 50, weeks);
        };
        const auto age = hadlockAge({.bpdMm = median(Measure::bpd), .hcMm = median(Measure::hc),
                                     .acMm = median(Measure::ac), .flMm = median(Measure::fl)});
        ASSERT_TRUE(age);
        EXPECT_NEAR(age->weeks, weeks, 1.0);
    }
    EXPECT_FALSE(hadlockAge({.hcMm = 278, .acMm = 254, .flMm = 56}));
}

// ---------------------------------------------------------------- how a centile reads

TEST(CentileText, RoundsToAWholeCentileButNeverAcrossAFlagLine) {
    const std::vector<std::pair<double, std::string>> cases{
        {0.4, "<1st"},  {1.2, "1st"},    {2.2, "2nd"},   {2.7, "<3rd"},   {3.0, "3rd"},   {9.4, "9th"},
        {9.6, "<10th"}, {10.0, "10th"},  {11.4, "11th"}, {12.0, "12th"},  {13.0, "13th"}, {21.0, "21st"},
        {45.2, "45th"}, {89.6, "90th"},  {90.0, "90th"}, {90.3, ">90th"}, {90.6, "91st"}, {96.6, "97th"},
        {97.0, "97th"}, {97.2, ">97th"}, {97.6, "98th"}, {99.2, ">99th"},
    };
    for (const auto& [centile, text] : cases) {
        EXPECT_EQ(centileText(centile).toStdString(), text) << centile;
        EXPECT_EQ(outsideNormalBand(centile), centile < 3 || centile > 97) << centile;
    }
}

// RCOG GTG 31 (SGA below the 10th) and the Gordijn 2016 consensus (FGR criterion below the 3rd).
TEST(SmallForAge, FlagsBelowTheTenthAndTheThird) {
    EXPECT_EQ(smallForAge(9.6), SmallForAge::belowTenth);
    EXPECT_EQ(smallForAge(3.0), SmallForAge::belowTenth);
    EXPECT_EQ(smallForAge(2.99), SmallForAge::belowThird);
    EXPECT_FALSE(smallForAge(10.0));
    EXPECT_FALSE(smallForAge(std::nan("")));
}

// ---------------------------------------------------------------- chart curves

TEST(CentileCurves, SpanTheReferencesAgesInOrder) {
    struct Case {
        GrowthReference reference;
        Measure measure;
        double from;
    };
    for (const Case& c : {Case{GrowthReference::intergrowth21st, Measure::hc, 14},
                          Case{GrowthReference::intergrowth21st, Measure::efw, 22},
                          Case{GrowthReference::hadlock, Measure::efw, 14}}) {
        const auto curves = centileCurves(c.reference, c.measure, 0.5);
        ASSERT_EQ(curves.size(), 5u);
        for (const auto& curve : curves) {
            ASSERT_FALSE(curve.points.empty());
            EXPECT_DOUBLE_EQ(curve.points.front().gaWeeks, c.from);
            EXPECT_DOUBLE_EQ(curve.points.back().gaWeeks, 40);
            ASSERT_EQ(curve.points.size(), curves.front().points.size());
        }
        for (size_t i = 0; i < curves.front().points.size(); ++i)
            for (size_t k = 1; k < curves.size(); ++k)
                EXPECT_LT(curves[k - 1].points[i].value, curves[k].points[i].value);
    }
}

// ---------------------------------------------------------------- dating across visits

TEST(CarriedAge, TakesTheCrlScanForwardToToday) {
    const QDate today(2027, 5, 11);
    const EarlierAge crl{QDate(2027, 3, 2), 12 * 7 + 3, true};
    const EarlierAge later{QDate(2027, 4, 13), 17 * 7, false};
    const EarlierAge earliest{QDate(2027, 2, 16), 10 * 7, false};

    // The CRL scan wins over a later scan and over an earlier one without CRL.
    const auto carried = carriedAge(today, {later, earliest, crl});
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->days, 22 * 7 + 3);  // 12w 3d and 70 days
    EXPECT_EQ(carried->source, u"by CRL of 2027-03-02"_s);
    EXPECT_TRUE(carried->byCrl);

    // Without the CRL report (deleted), the earliest remaining scan dates the pregnancy.
    const auto withoutCrl = carriedAge(today, {later, earliest});
    ASSERT_TRUE(withoutCrl);
    EXPECT_EQ(withoutCrl->days, 10 * 7 + 84);
    EXPECT_EQ(withoutCrl->source, u"by the scan of 2027-02-16"_s);
    EXPECT_FALSE(withoutCrl->byCrl);
}

TEST(CarriedAge, IgnoresScansThatCannotDateThisPregnancy) {
    const QDate today(2027, 5, 11);
    const EarlierAge previousPregnancy{QDate(2025, 6, 1), 12 * 7, true};
    const EarlierAge tomorrow{QDate(2027, 5, 12), 22 * 7, true};
    EXPECT_FALSE(carriedAge(today, {}));
    EXPECT_FALSE(carriedAge(today, {previousPregnancy, tomorrow}));
    const EarlierAge sameDay{today, 22 * 7, false};
    const auto carried = carriedAge(today, {previousPregnancy, sameDay});
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->days, 22 * 7);
}

TEST(CarriedAge, ADictatedAgeMoreThanSevenDaysAwayDisagrees) {
    EXPECT_FALSE(ageDisagrees(157, 157));
    EXPECT_FALSE(ageDisagrees(164, 157));
    EXPECT_FALSE(ageDisagrees(150, 157));
    EXPECT_TRUE(ageDisagrees(165, 157));
    EXPECT_TRUE(ageDisagrees(149, 157));
}

TEST(GrowthReferenceIds, RoundTrip) {
    for (const auto reference : {GrowthReference::intergrowth21st, GrowthReference::hadlock})
        EXPECT_EQ(referenceFromId(referenceId(reference)), reference);
    EXPECT_FALSE(referenceFromId(u"who"_s));
}

}  // namespace corvanta::biometry
