// Which pregnancy a scan belongs to and how it is dated: a second pregnancy after a miscarriage is
// dated by its own scan, an earlier pregnancy's CRL never dates a later one, the MSD never dates,
// a CRL past 84 mm hands over to the HC, an established dating never moves, and the bad input of
// the dating (an LMP in the future, two CRL scans of one day, a scan before the dating scan) is
// said, never silently used.

#include "services/pregnancy_dating.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvanta {

namespace {

using dating::Method;
using dating::Rule;

DatingScan scan(const QString& id, QDate day, std::optional<double> crl = std::nullopt,
                std::optional<double> hc = std::nullopt, QString lmp = {}) {
    return {.reportId = id,
            .day = day,
            .createdAt = DateTime::fromLocal(day.year(), day.month(), day.day(), 9),
            .crlMm = crl,
            .hcMm = hc,
            .lmpText = std::move(lmp),
            .finalized = true};
}

Pregnancy stored(const QString& id, QDate startedOn) {
    return {.id = id, .patientId = u"p1"_s, .startedOn = startedOn};
}

}  // namespace

TEST(PregnancyDating, ASecondPregnancyAfterAMiscarriageIsDatedByItsOwnScan) {
    // The first pregnancy: CRL 20 mm on 2026-01-10, ended by miscarriage on 2026-02-20.
    Pregnancy first = stored(u"g1"_s, QDate(2026, 1, 10));
    first.datedBy = u"crl"_s;
    first.datingReportId = u"r1"_s;
    first.datingDate = QDate(2026, 1, 10);
    first.datingAgeDays = 60;
    first.edd = dating::dueDate(QDate(2026, 1, 10), 60);
    first.outcome = PregnancyOutcome::miscarriage;
    first.outcomeDate = QDate(2026, 2, 20);
    const std::vector<DatingScan> scans{scan(u"r1"_s, QDate(2026, 1, 10), 20), scan(u"r2"_s, QDate(2026, 6, 1), 34)};

    // The second pregnancy's 20-week scan is read at the age its own CRL (34 mm, 10w 1d) gives.
    const DatingScan anatomy = scan(u"r3"_s, QDate(2026, 8, 10), std::nullopt, 175);
    const PregnancyDating p = pregnancyAt(anatomy, scans, {first}, Rule::acog);
    ASSERT_TRUE(p.dated());
    EXPECT_FALSE(p.record);
    EXPECT_EQ(p.method, Method::crl);
    EXPECT_EQ(p.datingReportId, u"r2"_s);
    EXPECT_EQ(p.ageOn(anatomy.day), 71 + 70);
    EXPECT_EQ(p.source(), u"by CRL of 2026-06-01"_s);
    EXPECT_FALSE(p.datedByThisScan);
    EXPECT_TRUE(p.beginsNewBecause.contains(u"miscarriage"_s)) << p.beginsNewBecause.toStdString();

    // The scan that found the miscarriage still belongs to the first pregnancy, with its dating.
    const PregnancyDating before = pregnancyAt(scan(u"r4"_s, QDate(2026, 2, 20)), scans, {first}, Rule::acog);
    ASSERT_TRUE(before.record);
    EXPECT_TRUE(before.established);
    EXPECT_EQ(before.edd, first.edd);
}

TEST(PregnancyDating, AnEarlierPregnancysCrlNeverDatesALaterOne) {
    // No pregnancy stored (a data folder from before they were kept): a CRL of a year ago would
    // make this fetus 60 weeks; it belongs to an earlier pregnancy, and this scan's HC dates this one.
    const std::vector<DatingScan> scans{scan(u"old"_s, QDate(2025, 3, 1), 30)};
    const DatingScan anatomy = scan(u"now"_s, QDate(2026, 3, 1), std::nullopt, 172.5);
    const PregnancyDating p = pregnancyAt(anatomy, scans, {}, Rule::acog);
    ASSERT_TRUE(p.dated());
    EXPECT_EQ(p.method, Method::hc);
    EXPECT_TRUE(p.datedByThisScan);
    EXPECT_NEAR(p.datingAgeDays, 140, 3);
    EXPECT_FALSE(p.beginsNewBecause.isEmpty());
}

TEST(PregnancyDating, WhatDatesAndWhatDoesNot) {
    const QDate day(2026, 6, 1);
    // The MSD never dates: a sac-only scan leaves the pregnancy undated.
    EXPECT_FALSE(pregnancyAt(scan(u"msd"_s, day), {}, {}, Rule::acog).dated());
    // CRL 34 mm with nothing dictated: 10w 1d by this scan, due 209 days later.
    const PregnancyDating crl = pregnancyAt(scan(u"crl"_s, day, 34), {}, {}, Rule::acog);
    ASSERT_TRUE(crl.dated());
    EXPECT_TRUE(crl.datedByThisScan);
    EXPECT_EQ(crl.datingAgeDays, 71);
    EXPECT_EQ(crl.edd, day.addDays(209));
    EXPECT_EQ(crl.datingMeasure, u"CRL 34 mm"_s);
    // A "CRL" of 95 mm is past the CRL's range: the HC of the same scan dates it.
    const PregnancyDating big = pregnancyAt(scan(u"big"_s, day, 95, 100), {}, {}, Rule::acog);
    ASSERT_TRUE(big.dated());
    EXPECT_EQ(big.method, Method::hc);
    EXPECT_FALSE(pregnancyAt(scan(u"big"_s, day, 95), {}, {}, Rule::acog).dated());
}

TEST(PregnancyDating, TheLmpStandsOrYieldsByTheClinicsRule) {
    const QDate day(2026, 6, 1);
    // CRL 34 mm is 10w 1d; an LMP giving 10w 5d is 4 days off: ACOG keeps it, NICE does not.
    const QString lmp = day.addDays(-75).toString(Qt::ISODate);
    const PregnancyDating acog = pregnancyAt(scan(u"s"_s, day, 34, std::nullopt, lmp), {}, {}, Rule::acog);
    EXPECT_EQ(acog.method, Method::lmp);
    EXPECT_EQ(acog.ageOn(day), 75);
    EXPECT_FALSE(acog.datedByThisScan);
    EXPECT_EQ(acog.datingReportId, u"s"_s);  // the scan that confirmed it
    const PregnancyDating nice = pregnancyAt(scan(u"s"_s, day, 34, std::nullopt, lmp), {}, {}, Rule::nice);
    EXPECT_EQ(nice.method, Method::crl);
    EXPECT_EQ(nice.ageOn(day), 71);
    // Eight days off at 10 weeks (more than ACOG's 7): the CRL's age.
    const QString far = day.addDays(-79).toString(Qt::ISODate);
    EXPECT_EQ(pregnancyAt(scan(u"s"_s, day, 34, std::nullopt, far), {}, {}, Rule::acog).method, Method::crl);
}

TEST(PregnancyDating, AnEstablishedDatingNeverMoves) {
    Pregnancy p = stored(u"g1"_s, QDate(2026, 6, 1));
    p.datedBy = u"crl"_s;
    p.datingReportId = u"r1"_s;
    p.datingDate = QDate(2026, 6, 1);
    p.datingAgeDays = 71;
    p.edd = QDate(2026, 6, 1).addDays(209);
    // A later CRL that would date it differently is read at the established dating.
    const DatingScan later = scan(u"r2"_s, QDate(2026, 6, 15), 60);
    const PregnancyDating got = pregnancyAt(later, {scan(u"r1"_s, QDate(2026, 6, 1), 34)}, {p}, Rule::acog);
    EXPECT_TRUE(got.established);
    EXPECT_EQ(got.edd, *p.edd);
    EXPECT_EQ(got.ageOn(later.day), 85);
    EXPECT_TRUE(got.warnings.isEmpty());
}

TEST(PregnancyDating, BadInputIsSaidNotUsed) {
    const QDate day(2026, 6, 1);
    // An LMP after the scan: warned, and the CRL dates.
    const PregnancyDating future =
        pregnancyAt(scan(u"s"_s, day, 34, std::nullopt, u"2026-07-01"_s), {}, {}, Rule::acog);
    EXPECT_EQ(future.method, Method::crl);
    ASSERT_EQ(future.warnings.size(), 1);
    EXPECT_TRUE(future.warnings.front().contains(u"after the scan date"_s));
    // An LMP that is no date.
    const PregnancyDating text = pregnancyAt(scan(u"s"_s, day, 34, std::nullopt, u"12/05"_s), {}, {}, Rule::acog);
    EXPECT_FALSE(text.warnings.isEmpty());
    // Two CRL scans of one day that disagree.
    DatingScan second = scan(u"b"_s, day, 40);
    second.createdAt = second.createdAt.addMicros(3'600'000'000);
    const PregnancyDating twice = pregnancyAt(second, {scan(u"a"_s, day, 34)}, {}, Rule::acog);
    EXPECT_EQ(twice.datingReportId, u"a"_s);
    ASSERT_EQ(twice.warnings.size(), 1);
    EXPECT_TRUE(twice.warnings.front().contains(u"Two CRL scans"_s));
    // A scan dated before the established dating scan.
    Pregnancy p = stored(u"g1"_s, QDate(2026, 5, 1));
    p.datedBy = u"crl"_s;
    p.datingReportId = u"r1"_s;
    p.datingDate = day;
    p.datingAgeDays = 71;
    p.edd = day.addDays(209);
    const PregnancyDating early = pregnancyAt(scan(u"r0"_s, QDate(2026, 5, 20)), {}, {p}, Rule::acog);
    ASSERT_EQ(early.warnings.size(), 1);
    EXPECT_TRUE(early.warnings.front().contains(u"before the scan that dated"_s));
}

TEST(PregnancyDating, PastFortyTwoWeeksOfAStoredPregnancyBeginsANewOne) {
    Pregnancy p = stored(u"g1"_s, QDate(2025, 1, 10));
    p.datedBy = u"crl"_s;
    p.datingDate = QDate(2025, 1, 10);
    p.datingAgeDays = 70;
    p.edd = QDate(2025, 1, 10).addDays(210);
    const QDate limit = dating::startOf(*p.edd).addDays(dating::kLongestPregnancyDays);
    EXPECT_TRUE(pregnancyAt(scan(u"in"_s, limit), {}, {p}, Rule::acog).record);
    const PregnancyDating after = pregnancyAt(scan(u"out"_s, limit.addDays(1), 30), {}, {p}, Rule::acog);
    EXPECT_FALSE(after.record);
    EXPECT_TRUE(after.datedByThisScan);
}

TEST(OutcomeStatedIn, ReadsOutcomesAndTheirDenials) {
    const std::vector<std::pair<QString, std::optional<PregnancyOutcome>>> cases{
        {u"Complete miscarriage."_s, PregnancyOutcome::miscarriage},
        {u"Anembryonic pregnancy."_s, PregnancyOutcome::miscarriage},
        {u"Right tubal ectopic pregnancy."_s, PregnancyOutcome::ectopicOrUnknownLocation},
        {u"Pregnancy of unknown location; follow-up hCG."_s, PregnancyOutcome::ectopicOrUnknownLocation},
        {u"No evidence of ectopic pregnancy. Viable intrauterine pregnancy."_s, std::nullopt},
        {u"Miscarriage excluded."_s, std::nullopt},
        {u"Single live intrauterine pregnancy."_s, std::nullopt},
    };
    for (const auto& [text, outcome] : cases) EXPECT_EQ(outcomeStatedIn(text), outcome) << text.toStdString();
}

// Correcting an established dating: to another of the pregnancy's scans, an LMP or a due date given,
// always with a reason, in one record that keeps the dating it replaced. What cannot date the
// pregnancy is refused with the reason, and nothing changes.
TEST(CorrectingADating, ReplacesTheDatingWithItsReasonOrRefusesWithOne) {
    // Established by the CRL of 2026-06-01 (34 mm: 10w 1d); an HC scan later, another patient's
    // scan before the pregnancy began.
    Pregnancy g = stored(u"g1"_s, QDate(2026, 6, 1));
    g.datedBy = u"crl"_s;
    g.datingReportId = u"r1"_s;
    g.datingDate = QDate(2026, 6, 1);
    g.datingAgeDays = 71;
    g.edd = dating::dueDate(QDate(2026, 6, 1), 71);
    g.createdAt = DateTime::fromLocal(2026, 6, 1, 9);
    const std::vector<DatingScan> scans{scan(u"r0"_s, QDate(2026, 3, 1), 20), scan(u"r1"_s, QDate(2026, 6, 1), 34),
                                        scan(u"r2"_s, QDate(2026, 6, 8), 45),
                                        scan(u"r3"_s, QDate(2026, 8, 10), std::nullopt, 175)};
    const QDate today(2026, 8, 20);
    const PregnancyDating current = pregnancyAt(scan(u"now"_s, today), scans, {g}, Rule::acog);
    ASSERT_TRUE(current.established);
    const std::vector<DatingOption> options = datingOptions(current, scans, today);
    ASSERT_EQ(options.size(), 3u);  // r1, r2 (CRL) and r3 (HC); never the scan before the pregnancy began
    EXPECT_EQ(options[0].reportId, u"r1"_s);
    EXPECT_EQ(options[1].label, u"CRL 45 mm on 2026-06-08 (11w 1d)"_s);
    EXPECT_EQ(options[2].method, Method::hc);
    const DateTime now = DateTime::fromLocal(2026, 8, 20, 10);

    // To the second CRL scan.
    auto c = correctedDating(current, u"p1"_s, {.method = Method::crl, .reportId = u"r2"_s}, options,
                             u"the first CRL was measured oblique"_s, today, now);
    ASSERT_TRUE(c.record) << c.problem.toStdString();
    EXPECT_EQ(c.record->id, u"g1"_s);
    EXPECT_EQ(c.record->datingReportId, u"r2"_s);
    EXPECT_EQ(c.record->edd, dating::dueDate(QDate(2026, 6, 8), 78));
    EXPECT_EQ(c.record->datingCorrectionReason, u"the first CRL was measured oblique"_s);
    EXPECT_EQ(c.record->datingCorrectedFrom, u"by CRL of 2026-06-01, due "_s + g.edd->toString(Qt::ISODate));
    EXPECT_EQ(c.record->datingCorrectedAt, now);
    EXPECT_EQ(datingText(*c.record), u"by CRL of 2026-06-08, due "_s + c.record->edd->toString(Qt::ISODate));

    // To an LMP: it becomes the pregnancy's LMP too.
    c = correctedDating(current, u"p1"_s, {.method = Method::lmp, .date = QDate(2026, 3, 25)}, options,
                        u"IVF dates from the clinic letter"_s, today, now);
    ASSERT_TRUE(c.record) << c.problem.toStdString();
    EXPECT_EQ(c.record->datedBy, u"lmp"_s);
    EXPECT_EQ(c.record->lmp, QDate(2026, 3, 25));
    EXPECT_EQ(c.record->edd, QDate(2026, 3, 25).addDays(280));
    EXPECT_FALSE(c.record->datingReportId);

    // To a due date given as it stands.
    c = correctedDating(current, u"p1"_s, {.method = Method::edd, .date = QDate(2026, 12, 30)}, options,
                        u"dated at the referring hospital"_s, today, now);
    ASSERT_TRUE(c.record) << c.problem.toStdString();
    EXPECT_EQ(c.record->edd, QDate(2026, 12, 30));
    EXPECT_EQ(c.record->datedBy, u"edd"_s);
    EXPECT_EQ(datingText(*c.record), u"by the due date given, due 2026-12-30"_s);

    struct Refused {
        const char* what;
        DatingCorrection correction;
        const char* reason;
        const char* says;
    };
    const Refused refused[] = {
        {"no reason", {.method = Method::crl, .reportId = u"r2"_s}, "  ", "reason"},
        {"a scan of before the pregnancy", {.method = Method::crl, .reportId = u"r0"_s}, "why", "does not date"},
        {"the scan as the other method", {.method = Method::hc, .reportId = u"r2"_s}, "why", "does not date"},
        {"an LMP in the future", {.method = Method::lmp, .date = QDate(2026, 8, 21)}, "why", "in the future"},
        {"an LMP after the first scan",
         {.method = Method::lmp, .date = QDate(2026, 6, 2)},
         "why",
         "after the pregnancy's first scan"},
        {"an LMP 43 weeks before it",
         {.method = Method::lmp, .date = QDate(2026, 6, 1).addDays(-301)},
         "why",
         "past 42 weeks"},
        {"an LMP that is no date", {.method = Method::lmp, .date = QDate()}, "why", "not a date"},
        {"a due date from before the first scan's pregnancy",
         {.method = Method::edd, .date = QDate(2026, 3, 1)},
         "why",
         "past 42 weeks"},
        {"a due date whose start is after the first scan",
         {.method = Method::edd, .date = QDate(2027, 3, 20)},
         "why",
         "after the pregnancy's first scan"},
        {"the dating it has", {.method = Method::crl, .reportId = u"r1"_s}, "why", "already"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        const auto got =
            correctedDating(current, u"p1"_s, r.correction, options, QString::fromUtf8(r.reason), today, now);
        EXPECT_FALSE(got.record);
        EXPECT_TRUE(got.problem.contains(QString::fromUtf8(r.says))) << got.problem.toStdString();
    }

    // Stored, the corrected dating is what every later scan is read at.
    c = correctedDating(current, u"p1"_s, {.method = Method::crl, .reportId = u"r2"_s}, options, u"oblique"_s, today,
                        now);
    const PregnancyDating later = pregnancyAt(scan(u"r9"_s, QDate(2026, 9, 1)), scans, {*c.record}, Rule::acog);
    EXPECT_EQ(later.edd, c.record->edd);
    EXPECT_EQ(later.source(), u"by CRL of 2026-06-08"_s);
}

}  // namespace corvanta
