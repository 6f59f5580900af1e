// The report's own arithmetic and checks: the plausibility rules against their published figures
// and silent on every consistent dictation, the calculated due date, what awaits review, and when
// a narrative no longer matches its values.
#include "services/extraction_mapper.h"
#include "services/fetus_values.h"
#include "services/report_checks.h"
#include "services/report_templates_data.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace corvanta {

namespace {

using Json = nlohmann::ordered_json;

const ReportTemplate& crlTemplate() { return reportTemplateForApiId(QStringLiteral("CRL_STAGE")); }
const ReportTemplate& msdTemplate() { return reportTemplateForApiId(QStringLiteral("MSD_STAGE")); }
const ReportTemplate& obstetricTemplate() { return reportTemplateForApiId(QStringLiteral("OBSTETRIC_SCAN")); }

const QDate kScanDay(2026, 12, 15);

QStringList rulesFor(const ReportTemplate& t, const ValuesMap& values, const ValueNotes& notes = {}) {
    QStringList ids;
    for (const PlausibilityWarning& w : checkPlausibility(t, values, notes, kScanDay)) ids << w.rule;
    return ids;
}

TEST(GestationalAge, ReadsTheWaysAnAgeIsWritten) {
    EXPECT_EQ(gestationalAgeDays(QStringLiteral("9w 1d")), 64);
    EXPECT_EQ(gestationalAgeDays(QStringLiteral("9w")), 63);
    EXPECT_EQ(gestationalAgeDays(QStringLiteral("11 weeks 2 days")), 79);
    EXPECT_EQ(gestationalAgeDays(QStringLiteral("11w+2d")), 79);
    EXPECT_FALSE(gestationalAgeDays(QStringLiteral("about nine weeks")));
    EXPECT_FALSE(gestationalAgeDays(QStringLiteral("9w 8d")));
    EXPECT_EQ(gestationalAgeFromDays(64), QStringLiteral("9w 1d"));
}

// Robinson & Fleming's table (Br J Obstet Gynaecol 1975): the regression gives these ages; a
// dictated age within a week of them is consistent, one further off is a slip worth a look.
TEST(Plausibility, CrlAgainstAgeFollowsRobinsonAndFleming) {
    struct Case {
        const char* crl;
        const char* ga;
        bool warns;
    };
    const Case cases[] = {
        {"23", "9w 1d", false},   // 8.052·√23 + 23.73 = 62.3 days, 8w 6d
        {"23", "8w 0d", false},   // 6 days apart
        {"23", "11w 0d", true},   // the slip of the issue: 15 days apart
        {"23", "7w 6d", false},   // a week short: still within
        {"23", "7w 5d", true},    // 8 days short
        {"45", "11w 2d", false},  // 77.7 days, 11w 1d
        {"45", "12w 2d", true},
        {"10", "7w 1d", false},   // 49.2 days, 7w 0d
        {"84", "13w 6d", false},  // 97.5 days, 14w 0d: the end of the dating range
        {"4.5", "11w 0d", true},  // a slipped unit: 4.5 for 45 mm
    };
    for (const Case& c : cases) {
        const ValuesMap values{{QStringLiteral("crl"), QString::fromLatin1(c.crl)}, {QStringLiteral("ga"), QString::fromLatin1(c.ga)}};
        EXPECT_EQ(rulesFor(crlTemplate(), values).contains(QStringLiteral("crl-age")), c.warns) << c.crl << " mm at " << c.ga;
    }
}

TEST(Plausibility, EachRuleFiresOnItsPublishedThresholdAndNotBelow) {
    struct Case {
        const char* what;
        const ReportTemplate& t;
        ValuesMap values;
        QStringList expected;
    };
    const auto v = [](std::initializer_list<std::pair<const char*, const char*>> entries) {
        ValuesMap m;
        for (const auto& [k, text] : entries) m.insert(QString::fromLatin1(k), QString::fromLatin1(text));
        return m;
    };
    const Case cases[] = {
        {"CRL over 84 mm", crlTemplate(), v({{"crl", "85"}}), {QStringLiteral("crl-range")}},
        {"MSD + 30 within a week", msdTemplate(), v({{"msd", "12"}, {"ga", "6w 0d"}}), {}},
        {"MSD + 30 eight days off", msdTemplate(), v({{"msd", "12"}, {"ga", "7w 1d"}}), {QStringLiteral("msd-age")}},
        // 2026-12-15 + (280 − 64) days is 2027-07-19.
        {"due date as the age gives", crlTemplate(), v({{"ga", "9w 1d"}, {"edd", "2027-07-19"}}), {}},
        {"due date 3 days off", crlTemplate(), v({{"ga", "9w 1d"}, {"edd", "2027-07-22"}}), {}},
        {"due date 4 days off",
         crlTemplate(),
         v({{"ga", "9w 1d"}, {"edd", "2027-07-23"}}),
         {QStringLiteral("edd-age")}},
        {"heart rate 90", crlTemplate(), v({{"fhr", "90"}}), {}},
        {"heart rate 200", crlTemplate(), v({{"fhr", "200"}}), {}},
        {"heart rate 89", crlTemplate(), v({{"fhr", "89"}}), {QStringLiteral("fhr-for-age")}},
        {"heart rate 201", crlTemplate(), v({{"fhr", "201"}}), {QStringLiteral("fhr-for-age")}},
        {"MSD 24 mm, no pole", msdTemplate(), v({{"msd", "24"}, {"embryonic_pole", "absent"}}), {}},
        {"MSD 25 mm, no pole",
         msdTemplate(),
         v({{"msd", "25"}, {"embryonic_pole", "absent"}}),
         {QStringLiteral("msd-no-embryo")}},
        {"CRL 6.9 mm, no heartbeat", crlTemplate(), v({{"crl", "6.9"}, {"cardiac_activity", "absent"}}), {}},
        {"CRL 7 mm, no heartbeat",
         crlTemplate(),
         v({{"crl", "7"}, {"cardiac_activity", "absent"}}),
         {QStringLiteral("crl-no-heartbeat")}},
        // The sonographer named it already: the criterion has nothing to add.
        {"CRL 9 mm, no heartbeat, missed miscarriage",
         crlTemplate(),
         v({{"crl", "9"}, {"cardiac_activity", "absent"}, {"impression", "Consistent with a missed miscarriage."}}),
         {}},
        {"MSD 31 mm, no pole, anembryonic",
         msdTemplate(),
         v({{"msd", "31"}, {"embryonic_pole", "absent"}, {"impression", "Concerning for anembryonic pregnancy."}}),
         {}},
        {"BPD 4.5 for 45 mm", obstetricTemplate(), v({{"bpd", "4.5"}}), {QStringLiteral("measurement-range")}},
        {"BPD 45 mm", obstetricTemplate(), v({{"bpd", "45"}}), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(rulesFor(c.t, c.values), c.expected) << c.what;
}

TEST(Plausibility, AWarningNamesFieldsFiguresRuleAndSourceAndIsToldFromTheServices) {
    const ValuesMap values{{QStringLiteral("crl"), QStringLiteral("23")}, {QStringLiteral("ga"), QStringLiteral("11w 0d")}};
    const auto found = checkPlausibility(crlTemplate(), values, {}, kScanDay);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].fields, (QStringList{QStringLiteral("crl"), QStringLiteral("ga")}));
    for (const char* part : {"CRL 23 mm", "8w 6d", "11w 0d", "15 days", "Robinson & Fleming 1975", "8.052"})
        EXPECT_TRUE(found[0].text.contains(QString::fromUtf8(part))) << part << " in " << found[0].text.toStdString();

    // A second check replaces the first's warnings and keeps the service's.
    const QStringList once = withPlausibilityWarnings({QStringLiteral("Low confidence in FHR")}, found);
    EXPECT_EQ(once, (QStringList{QStringLiteral("Low confidence in FHR"), found[0].text}));
    EXPECT_EQ(withPlausibilityWarnings(once, {}), QStringList{QStringLiteral("Low confidence in FHR")});
}

// An older draft's default "absent" for the embryonic pole was never said: the pole is unknown,
// not absent, and the criterion asks for it rather than falling silent.
TEST(Plausibility, ADefaultNobodyDictatedIsUnknownNotAbsent) {
    const ValuesMap values{{QStringLiteral("msd"), QStringLiteral("30")}, {QStringLiteral("embryonic_pole"), QStringLiteral("absent")}};
    ValueNotes notes;
    notes.defaults = QStringList{QStringLiteral("embryonic_pole")};
    const auto found = checkPlausibility(msdTemplate(), values, notes, kScanDay);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rule, QStringLiteral("msd-no-embryo"));
    EXPECT_TRUE(found[0].text.contains(QStringLiteral("not stated"))) << found[0].text.toStdString();
}

// Every dictation of the reporting service's fixtures states consistent findings; none may draw a
// warning. The dictations carry no scan date, so the due-date rule is held by the cases above; a
// report's impression carries the dictation's own words (a failed pregnancy named as such).
TEST(Plausibility, SilentOnEveryConsistentDictationFixture) {
    const QDir folder(QStringLiteral(CORVANTA_SOURCE_DIR "/tests/fixtures/dictations"));
    const QStringList files = folder.entryList({QStringLiteral("*.json")}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    int checked = 0;
    for (const QString& name : files) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const Json fixture = Json::parse(file.readAll().toStdString());
        const ReportTemplate& t = reportTemplateForApiId(QString::fromStdString(fixture["template"].get<std::string>()));
        for (const Json& dictation : fixture["dictations"]) {
            const ValuesMap said = ExtractionMapper::fromExtraction(dictation["findings"], t);
            ValueNotes notes;
            notes.defaults = QStringList();
            for (const TemplateField& f : t.fields())
                if (f.defaultValue && !said.contains(f.key)) *notes.defaults << f.key;
            ValuesMap values = t.applyDefaults(said);
            values.insert(QStringLiteral("impression"), QString::fromStdString(dictation["transcript"].get<std::string>()));
            QStringList warnings;
            const auto found = recheckValues(t, values, notes, warnings, QDate());
            for (const PlausibilityWarning& w : found)
                ADD_FAILURE() << dictation["id"].get<std::string>() << ": " << w.text.toStdString();
            ++checked;
        }
    }
    EXPECT_GE(checked, 60);
}

TEST(Calculation, DueDateFromTheAgeOnTheScanDayShownAsCalculatedNeverOverADictatedOne) {
    ValuesMap values{{QStringLiteral("ga"), QStringLiteral("9w 1d")}};
    ValueNotes notes;
    applyCalculations(crlTemplate(), values, notes, kScanDay);
    EXPECT_EQ(values.value(QStringLiteral("edd")), QStringLiteral("2027-07-19"));
    ASSERT_TRUE(notes.calculated.contains(QStringLiteral("edd")));
    // No CRL on the report: the age rests on the dictation, whatever the template's label says.
    EXPECT_EQ(notes.calculated.value(QStringLiteral("edd")),
              QStringLiteral("calculated from GA 9w 1d as dictated on 2026-12-15 (280 days)"));
    ValuesMap withCrl{{QStringLiteral("ga"), QStringLiteral("9w 1d")}, {QStringLiteral("crl"), QStringLiteral("23")}};
    ValueNotes withCrlNotes;
    applyCalculations(crlTemplate(), withCrl, withCrlNotes, kScanDay);
    EXPECT_EQ(withCrlNotes.calculated.value(QStringLiteral("edd")),
              QStringLiteral("calculated from GA 9w 1d by CRL on 2026-12-15 (280 days)"));

    // It follows the age while it stays the program's, and goes with it.
    values.insert(QStringLiteral("ga"), QStringLiteral("9w 3d"));
    applyCalculations(crlTemplate(), values, notes, kScanDay);
    EXPECT_EQ(values.value(QStringLiteral("edd")), QStringLiteral("2027-07-17"));
    values.insert(QStringLiteral("ga"), QString());
    applyCalculations(crlTemplate(), values, notes, kScanDay);
    EXPECT_TRUE(values.value(QStringLiteral("edd")).isEmpty());
    EXPECT_FALSE(notes.calculated.contains(QStringLiteral("edd")));

    // A dictated due date stays as dictated.
    ValuesMap dictated{{QStringLiteral("ga"), QStringLiteral("9w 1d")}, {QStringLiteral("edd"), QStringLiteral("2027-07-20")}};
    ValueNotes none;
    applyCalculations(crlTemplate(), dictated, none, kScanDay);
    EXPECT_EQ(dictated.value(QStringLiteral("edd")), QStringLiteral("2027-07-20"));
    EXPECT_TRUE(none.calculated.isEmpty());
}

// One action confirms the administrative defaults (the indication); a finding an older template
// filled by default ("Bulky" uterus) awaits its own review and is never confirmed with them.
TEST(Review, DefaultsAndWarnedFieldsAwaitReviewUntilConfirmed) {
    const ReportTemplate& t = crlTemplate();
    ValuesMap values = t.applyDefaults({{QStringLiteral("technique"), QStringLiteral("Transvaginal")},
                                        {QStringLiteral("intrauterine_sac"), QStringLiteral("present")},
                                        {QStringLiteral("crl"), QStringLiteral("23")},
                                        {QStringLiteral("ga"), QStringLiteral("11w 0d")},
                                        {QStringLiteral("cardiac_activity"), QStringLiteral("present")},
                                        {QStringLiteral("impression"), QStringLiteral("Live pregnancy")}});
    values.insert(QStringLiteral("uterus_description"), QStringLiteral("Bulky, homogeneous myometrial echotexture"));
    ValueNotes notes;
    notes.defaults = QStringList{QStringLiteral("indication"), QStringLiteral("uterus_description")};
    const auto warnings = checkPlausibility(t, values, notes, kScanDay);
    ReviewedMap reviewed;
    EXPECT_EQ(pendingReviewKeys(t, values, reviewed, notes, warnings),
              (QStringList{QStringLiteral("indication"), QStringLiteral("crl"), QStringLiteral("ga"),
                           QStringLiteral("uterus_description")}));
    EXPECT_EQ(unconfirmedDefaults(values, reviewed, notes), QStringList{QStringLiteral("indication")});
    EXPECT_EQ(openWarnings(warnings, reviewed).size(), 1u);

    for (const QString& key : unconfirmedDefaults(values, reviewed, notes)) reviewed.insert(key, true);
    reviewed.insert(QStringLiteral("crl"), true);
    EXPECT_EQ(pendingReviewKeys(t, values, reviewed, notes, warnings),
              (QStringList{QStringLiteral("ga"), QStringLiteral("uterus_description")}));
    reviewed.insert(QStringLiteral("ga"), true);
    EXPECT_TRUE(openWarnings(warnings, reviewed).empty());
}

TEST(Narrative, StaleOnceAValueItWasWrittenFromChanges) {
    const ReportTemplate& t = crlTemplate();
    ValuesMap values{{QStringLiteral("fhr"), QStringLiteral("160")}, {QStringLiteral("crl"), QStringLiteral("23")}};
    ValueNotes notes;
    EXPECT_TRUE(staleNarrative(t, values, notes).empty());  // not known: nothing claimed
    notes.narrativeFrom = narrativeSource(t, values);
    EXPECT_TRUE(staleNarrative(t, values, notes).empty());

    values.insert(QStringLiteral("fhr"), QStringLiteral("158"));
    values.insert(QStringLiteral("yolk_sac"), QStringLiteral("present"));  // added: contradicts nothing
    const auto stale = staleNarrative(t, values, notes);
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(staleLines(stale), QStringList{QStringLiteral("Fetal Heart Rate (FHR): 160 bpm \u2192 158 bpm")});
    values.insert(QStringLiteral("crl"), QString());
    EXPECT_EQ(staleNarrative(t, values, notes).size(), 2u);  // a cleared value is a change too
}


// ---------------------------------------------------------------- fetal biometry

using biometry::GrowthReference;
using biometry::Measure;

QString q(const char* s) { return QString::fromUtf8(s); }

// A second-trimester scan at 22 weeks: Hadlock's four-parameter weight for these is 465.7 g, so a
// dictated weight is within 15 % of it from 395.8 g to 535.5 g.
ValuesMap biometryAt22Weeks() {
    return {{q("bpd"), q("53")}, {q("hc"), q("196")}, {q("ac"), q("172")}, {q("fl"), q("37")}, {q("ga"), q("22w 0d")}};
}

bool hasRule(const std::vector<PlausibilityWarning>& found, const char* rule) {
    return std::any_of(found.begin(), found.end(), [&](const PlausibilityWarning& w) { return w.rule == q(rule); });
}

TEST(Calculation, WeightByHadlockWhenNotDictatedAndADictatedOneCheckedAgainstIt) {
    struct Case {
        const char* efw;  // dictated; empty: not dictated
        const char* shown;
        bool warns;
    };
    const Case cases[] = {
        {"", "466", false}, {"470", "470", false}, {"535", "535", false},
        {"536", "536", true}, {"396", "396", false}, {"395", "395", true},
    };
    const CheckContext hadlock(kScanDay, GrowthReference::hadlock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.efw);
        ValuesMap values = biometryAt22Weeks();
        if (*c.efw) values.insert(q("efw"), q(c.efw));
        ValueNotes notes;
        QStringList warnings;
        const auto found = recheckValues(obstetricTemplate(), values, notes, warnings, hadlock);
        EXPECT_EQ(values.value(q("efw")), q(c.shown));
        EXPECT_EQ(
            notes.calculated.value(q("efw")),
            *c.efw ? QString()
                   : q("calculated by Hadlock 1985 (BPD, HC, AC, FL), the weight Hadlock's 1991 standard is built on"));
        EXPECT_EQ(hasRule(found, "efw-calculated"), c.warns);
    }

    // Fewer measurements: the two-parameter form; without FL, no weight at all.
    ValuesMap values{{q("ac"), q("172")}, {q("fl"), q("37")}};
    ValueNotes notes;
    applyCalculations(obstetricTemplate(), values, notes, hadlock);
    EXPECT_TRUE(notes.calculated.value(q("efw")).startsWith(q("calculated by Hadlock 1985 (AC, FL)")));
    values.insert(q("fl"), QString());
    applyCalculations(obstetricTemplate(), values, notes, hadlock);
    EXPECT_TRUE(values.value(q("efw")).isEmpty());
    EXPECT_FALSE(notes.calculated.contains(q("efw")));
}

// One weight per report: under INTERGROWTH-21st the weight printed is Stirnemann's (from HC and AC),
// the one its standard reads; a dictated weight keeps its figure and gets no centile of another's.
TEST(Calculation, TheWeightPrintedIsTheWeightWhoseCentileIsPrinted) {
    ValuesMap values = biometryAt22Weeks();
    ValueNotes notes;
    QStringList warnings;
    recheckValues(obstetricTemplate(), values, notes, warnings, kScanDay);
    const auto own = biometry::intergrowthEfw({.hcMm = 196, .acMm = 172});
    EXPECT_EQ(values.value(q("efw")), QString::number(std::lround(own->grams)));
    EXPECT_TRUE(
        notes.calculated.value(q("efw")).startsWith(q("calculated by INTERGROWTH-21st, Stirnemann 2017 (HC, AC)")));
    const QString reading = notes.growth->readings.value(q("efw"));
    EXPECT_TRUE(reading.endsWith(q(" centile")) && !reading.contains(q(" g"))) << reading.toStdString();

    values.insert(q("efw"), q("470"));
    notes.calculated.remove(q("efw"));
    recheckValues(obstetricTemplate(), values, notes, warnings, kScanDay);
    EXPECT_EQ(values.value(q("efw")), q("470"));
    EXPECT_TRUE(notes.growth->readings.value(q("efw")).startsWith(q("No centile: INTERGROWTH-21st's weight standard")))
        << notes.growth->readings.value(q("efw")).toStdString();
}

TEST(Centiles, EachBiometricValueReadsAgainstTheChosenReferenceAtTheReportsAge) {
    const double weeks = 22;
    const auto at = [&](Measure m, double centile) {
        return QString::number(std::lround(*biometry::valueAtCentile(GrowthReference::intergrowth21st, m, centile, weeks)));
    };
    ValuesMap values{{q("bpd"), at(Measure::bpd, 50)}, {q("hc"), at(Measure::hc, 50)},
                     {q("ac"), at(Measure::ac, 1)},    {q("fl"), at(Measure::fl, 99.5)},
                     {q("ga"), q("22w 0d")}};
    ValueNotes notes;
    QStringList warnings;
    const auto found = recheckValues(obstetricTemplate(), values, notes, warnings, kScanDay);
    ASSERT_TRUE(notes.growth);
    EXPECT_EQ(notes.growth->reference, biometry::referenceId(GrowthReference::intergrowth21st));
    EXPECT_EQ(notes.growth->ageDays, 22 * 7);
    EXPECT_EQ(notes.growth->ageSource, q("as stated on the report"));
    EXPECT_TRUE(notes.growth->readings.value(q("bpd")).endsWith(q(" centile")) && !notes.growth->readings.value(q("bpd")).contains(q(":")))
        << notes.growth->readings.value(q("bpd")).toStdString();
    EXPECT_EQ(notes.growth->readings.value(q("ac")), q("1st centile"));
    EXPECT_EQ(notes.growth->readings.value(q("fl")), q(">99th centile"));
    // The calculated weight is the one INTERGROWTH-21st's standard holds for, and its centile is its own.
    EXPECT_TRUE(notes.calculated.value(q("efw")).contains(q("Stirnemann 2017")));
    EXPECT_TRUE(notes.growth->readings.value(q("efw")).endsWith(q(" centile")));
    // The age the biometry suggests has its own row beside the stated one, which stays as it was,
    // with its published uncertainty at that age (± 14 days from 22 weeks, ACOG CO 700).
    // The value is an age the editor reads; its uncertainty goes with its method.
    const QString byBiometry = values.value(kAgeByBiometryKey);
    EXPECT_TRUE(gestationalAgeDays(byBiometry)) << byBiometry.toStdString();
    EXPECT_TRUE(notes.calculated.value(kAgeByBiometryKey).startsWith(q("± 14 days: Hadlock 1984 (BPD, HC, AC, FL); ")))
        << notes.calculated.value(kAgeByBiometryKey).toStdString();
    // The stated age says where it stands: nothing on record dates the pregnancy.
    EXPECT_EQ(notes.growth->readings.value(q("ga")), q("as dictated; no dating of the pregnancy is on record"));
    EXPECT_EQ(values.value(q("ga")), q("22w 0d"));
    // Without the measurements it is calculated from, it goes.
    {
        ValuesMap without = values;
        ValueNotes withoutNotes = notes;
        for (const char* key : {"bpd", "hc", "ac", "fl"}) without.insert(q(key), QString());
        QStringList ignored;
        recheckValues(obstetricTemplate(), without, withoutNotes, ignored, kScanDay);
        EXPECT_TRUE(without.value(kAgeByBiometryKey).isEmpty());
        EXPECT_FALSE(withoutNotes.calculated.contains(kAgeByBiometryKey));
    }

    // Above the 97th: a warning for review and never a diagnosis. The small AC (and the small weight
    // it makes) have their own: below the 3rd is small for gestational age and an FGR criterion.
    const auto band = std::find_if(found.begin(), found.end(), [](const auto& w) { return w.rule == q("centile-band"); });
    ASSERT_NE(band, found.end());
    EXPECT_EQ(band->fields, (QStringList{q("fl")}));
    EXPECT_TRUE(band->text.contains(q("above the 97th centile")));
    const auto small =
        std::find_if(found.begin(), found.end(), [](const auto& w) { return w.rule == q("small-for-age"); });
    ASSERT_NE(small, found.end());
    EXPECT_EQ(small->fields, (QStringList{q("ac"), q("efw")}));
    EXPECT_TRUE(small->text.contains(q("below the 3rd centile"))) << small->text.toStdString();
    EXPECT_TRUE(small->text.contains(q("fetal growth restriction")));
    EXPECT_TRUE(small->text.contains(q("RCOG Green-top Guideline 31")));
    EXPECT_TRUE(band->text.contains(q("not a diagnosis")));
    EXPECT_TRUE(band->text.contains(biometry::referenceName(GrowthReference::intergrowth21st)));
    // Both are findings about the fetus for the sonographer to review, not slips in the figures.
    for (const auto& w : {*band, *small}) {
        EXPECT_EQ(w.kind, WarningKind::clinical) << w.rule.toStdString();
        EXPECT_TRUE(w.text.startsWith(kClinicalPrefix)) << w.text.toStdString();
    }
}

TEST(Centiles, NoCentileSaysWhy) {
    struct Case {
        GrowthReference reference;
        const char* ga;
        const char* key;
        const char* says;
    };
    const Case cases[] = {
        {GrowthReference::intergrowth21st, "12w 0d", "hc", "outside"},    // before the standard's range
        {GrowthReference::intergrowth21st, "", "hc", "not known"},         // no age to read at
        {GrowthReference::hadlock, "22w 0d", "ac", "mean sizes"},         // Hadlock's biometry has no spread
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ValuesMap values = biometryAt22Weeks();
        values.insert(q("ga"), q(c.ga));
        ValueNotes notes;
        QStringList warnings;
        recheckValues(obstetricTemplate(), values, notes, warnings, CheckContext(kScanDay, c.reference));
        ASSERT_TRUE(notes.growth);
        const QString reading = notes.growth->readings.value(q(c.key));
        EXPECT_TRUE(reading.startsWith(q("No centile: ")) && reading.contains(q(c.says))) << reading.toStdString();
    }
    // Under Hadlock the weight has its centile, of the weight the program calculated his way.
    ValuesMap values = biometryAt22Weeks();
    ValueNotes notes;
    QStringList warnings;
    recheckValues(obstetricTemplate(), values, notes, warnings, CheckContext(kScanDay, GrowthReference::hadlock));
    EXPECT_TRUE(notes.growth->readings.value(q("efw")).endsWith(q(" centile")) && !notes.growth->readings.value(q("efw")).contains(q(":")))
        << notes.growth->readings.value(q("efw")).toStdString();
    // An early-pregnancy template has no biometry to read, only the CRL's own age beside the stated one.
    ValuesMap early{{q("crl"), q("23")}, {q("ga"), q("9w 1d")}};
    ValueNotes earlyNotes;
    recheckValues(crlTemplate(), early, earlyNotes, warnings, kScanDay);
    ASSERT_TRUE(earlyNotes.growth);
    EXPECT_EQ(earlyNotes.growth->readings.keys(), QStringList{q("ga")});
    EXPECT_TRUE(earlyNotes.growth->readings.value(q("ga")).startsWith(q("By CRL: 8w 6d ± 5 days")))
        << earlyNotes.growth->readings.value(q("ga")).toStdString();
}

TEST(Dating, TheAgeCarriedFromAnEarlierScanIsOfferedAndADictatedOneCheckedAgainstIt) {
    // 12w 3d at the CRL scan of 2026-10-06, 70 days before the scan day: 22w 3d today.
    const biometry::CarriedAge dating{.days = 22 * 7 + 3, .fromScanDate = QDate(2026, 10, 6), .byCrl = true,
                                      .source = q("by CRL of 2026-10-06")};
    const CheckContext context(kScanDay, GrowthReference::intergrowth21st, dating);

    ValuesMap values = biometryAt22Weeks();
    values.insert(q("ga"), QString());
    ValueNotes notes;
    QStringList warnings;
    auto found = recheckValues(obstetricTemplate(), values, notes, warnings, context);
    EXPECT_EQ(values.value(q("ga")), q("22w 3d"));
    EXPECT_EQ(notes.calculated.value(q("ga")), q("dated by CRL of 2026-10-06: 12w 3d then, 70 days since"));
    EXPECT_EQ(notes.calculated.value(q("edd")), q("calculated from GA 22w 3d by CRL of 2026-10-06 on 2026-12-15 (280 days)"));
    EXPECT_EQ(notes.growth->ageDays, 22 * 7 + 3);
    EXPECT_EQ(notes.growth->ageSource, q("by CRL of 2026-10-06"));
    EXPECT_FALSE(hasRule(found, "age-earlier-scan"));

    // A dictated age stays; more than a scan's uncertainty at 22 weeks (14 days, ACOG CO 700) from
    // the dating, it is a warning; the centiles are read at the dated age either way.
    struct Case {
        const char* ga;
        bool warns;
    };
    for (const Case& c : {Case{"20w 3d", false}, Case{"24w 3d", false}, Case{"20w 2d", true}, Case{"24w 4d", true}}) {
        SCOPED_TRACE(c.ga);
        ValuesMap dictated = biometryAt22Weeks();
        dictated.insert(q("ga"), q(c.ga));
        ValueNotes dictatedNotes;
        found = recheckValues(obstetricTemplate(), dictated, dictatedNotes, warnings, context);
        EXPECT_EQ(dictated.value(q("ga")), q(c.ga));
        EXPECT_EQ(hasRule(found, "age-earlier-scan"), c.warns);
        EXPECT_EQ(dictatedNotes.growth->ageDays, 22 * 7 + 3);
    }
}

// The pregnancy's dating as the checks see it, from scans described by their figures.
CheckContext pregnancyContext(const std::vector<DatingScan>& earlier, const DatingScan& today) {
    CheckContext context(today.day);
    context.pregnancy = pregnancyAt(today, earlier, {}, dating::Rule::acog);
    const PregnancyDating& p = *context.pregnancy;
    if (p.dated() && !p.datedByThisScan)
        context.dating = biometry::CarriedAge{.days = p.ageOn(today.day),
                                              .fromScanDate = p.datingDate,
                                              .byCrl = p.method == dating::Method::crl,
                                              .source = p.source()};
    return context;
}

DatingScan crlScan(const QString& id, QDate day, double crl) { return {.reportId = id, .day = day, .crlMm = crl}; }

// A growth scan "by dates 32w 3d, biometry consistent with 30w 2d": the centiles are read at the
// age by dates, so an AC at the 1st centile for its dates is flagged, and the dictated biometric
// age changes neither the age nor the due date.
TEST(PregnancyDating, CentilesAreReadAtTheAgeByDatesNotAtTheScansOwnAge) {
    const QDate crlDay = kScanDay.addDays(-(32 * 7 + 3 - 71));  // CRL 34 mm (10w 1d) then: 32w 3d today
    const CheckContext context =
        pregnancyContext({crlScan(q("crl"), crlDay, 34)}, DatingScan{.reportId = q("now"), .day = kScanDay});
    const auto at = [&](Measure m, double centile) {
        return QString::number(
            std::lround(*biometry::valueAtCentile(GrowthReference::intergrowth21st, m, centile, 32.43)));
    };
    ValuesMap values{{q("bpd"), at(Measure::bpd, 50)}, {q("hc"), at(Measure::hc, 50)}, {q("ac"), at(Measure::ac, 1)},
                     {q("fl"), at(Measure::fl, 50)},   {q("ga"), q("30w 2d")},         {q("edd"), QString()}};
    ValueNotes notes;
    QStringList warnings;
    const auto found = recheckValues(obstetricTemplate(), values, notes, warnings, context);
    EXPECT_EQ(notes.growth->ageDays, 32 * 7 + 3);
    EXPECT_EQ(notes.growth->ageSource, q("by CRL of ") + crlDay.toString(Qt::ISODate));
    EXPECT_EQ(notes.growth->readings.value(q("ac")), q("1st centile"));
    EXPECT_TRUE(hasRule(found, "small-for-age"));
    EXPECT_FALSE(hasRule(found, "age-earlier-scan"));  // 8 days off at 32 weeks is within 21
    // Both ages stand on the report; the due date is the pregnancy's.
    EXPECT_TRUE(notes.growth->readings.value(q("ga")).startsWith(q("By dates: 32w 3d by CRL of ")))
        << notes.growth->readings.value(q("ga")).toStdString();
    EXPECT_TRUE(gestationalAgeDays(values.value(kAgeByBiometryKey).section(q(" ± "), 0, 0)))
        << values.value(kAgeByBiometryKey).toStdString();
    EXPECT_EQ(values.value(q("edd")), dating::dueDate(crlDay, 71).toString(Qt::ISODate));
    EXPECT_TRUE(notes.calculated.value(q("edd")).startsWith(q("the pregnancy's due date, dated by CRL of ")));
}

TEST(PregnancyDating, ADictatedDueDateThatDiffersIsAWarningNamingBoth) {
    const QDate crlDay = kScanDay.addDays(-70);
    const CheckContext context =
        pregnancyContext({crlScan(q("crl"), crlDay, 34)}, DatingScan{.reportId = q("now"), .day = kScanDay});
    const QString ours = dating::dueDate(crlDay, 71).toString(Qt::ISODate);
    ValuesMap values = biometryAt22Weeks();
    values.insert(q("ga"), q("20w 1d"));
    values.insert(q("edd"), q("2027-05-20"));
    ValueNotes notes;
    QStringList warnings;
    const auto found = recheckValues(obstetricTemplate(), values, notes, warnings, context);
    EXPECT_EQ(values.value(q("edd")), q("2027-05-20"));  // never replaced
    const auto w = std::find_if(found.begin(), found.end(), [](const auto& w) { return w.rule == q("edd-pregnancy"); });
    ASSERT_NE(w, found.end());
    EXPECT_TRUE(w->text.contains(q("2027-05-20")) && w->text.contains(ours)) << w->text.toStdString();
    EXPECT_FALSE(hasRule(found, "edd-age"));  // the age's own arithmetic does not push a correction
    // The pregnancy's own due date dictated: nothing to say.
    values.insert(q("edd"), ours);
    EXPECT_FALSE(hasRule(recheckValues(obstetricTemplate(), values, notes, warnings, context), "edd-pregnancy"));
}

TEST(PregnancyDating, AScanThatDatesThePregnancyGetsItsAgeAndNoCentiles) {
    // CRL 34 mm with no age dictated: 10w 1d from the CRL, and the due date from it.
    const CheckContext crl = pregnancyContext({}, crlScan(q("now"), kScanDay, 34));
    ValuesMap early{{q("crl"), q("34")}, {q("ga"), QString()}, {q("edd"), QString()}};
    ValueNotes notes;
    QStringList warnings;
    recheckValues(crlTemplate(), early, notes, warnings, crl);
    EXPECT_EQ(early.value(q("ga")), q("10w 1d"));
    EXPECT_TRUE(notes.calculated.value(q("ga")).startsWith(q("from CRL 34 mm (Robinson & Fleming 1975)")));
    EXPECT_EQ(early.value(q("edd")), kScanDay.addDays(209).toString(Qt::ISODate));
    // The CRL corrected in the editor: the age and the due date follow the value now shown.
    early.insert(q("crl"), q("45"));
    recheckValues(crlTemplate(), early, notes, warnings, crl);
    EXPECT_EQ(early.value(q("ga")), q("11w 1d"));
    EXPECT_EQ(early.value(q("edd")), kScanDay.addDays(280 - 78).toString(Qt::ISODate));

    // A first scan at 20 weeks dated by its HC: its sizes cannot be compared with that age.
    const CheckContext hc = pregnancyContext({}, DatingScan{.reportId = q("now"), .day = kScanDay, .hcMm = 196});
    ValuesMap values = biometryAt22Weeks();
    values.insert(q("ac"), q("120"));  // small, but there is no age to call it small against
    ValueNotes hcNotes;
    const auto found = recheckValues(obstetricTemplate(), values, hcNotes, warnings, hc);
    for (const char* key : {"bpd", "hc", "ac", "fl", "efw"})
        EXPECT_TRUE(hcNotes.growth->readings.value(q(key)).startsWith(q("Not compared: this scan dates the pregnancy")))
            << key << hcNotes.growth->readings.value(q(key)).toStdString();
    EXPECT_FALSE(hasRule(found, "small-for-age"));
    EXPECT_FALSE(hasRule(found, "centile-band"));
}

TEST(PregnancyDating, WhatTheDatingCouldNotUseIsAWarning) {
    const CheckContext context = pregnancyContext(
        {}, DatingScan{.reportId = q("now"), .day = kScanDay, .crlMm = 34, .lmpText = q("2027-01-10")});
    ValuesMap early{{q("crl"), q("34")}, {q("lmp"), q("2027-01-10")}};
    ValueNotes notes;
    QStringList warnings;
    const auto found = recheckValues(crlTemplate(), early, notes, warnings, context);
    const auto w =
        std::find_if(found.begin(), found.end(), [](const auto& w) { return w.rule == q("pregnancy-dating"); });
    ASSERT_NE(w, found.end());
    EXPECT_TRUE(w->fields.contains(q("lmp")));
    EXPECT_TRUE(w->text.contains(q("after the scan date"))) << w->text.toStdString();
}

// Absurd inputs (1e19 mm, typed or sent by the reporting service; an age of 0w 0d): no calculation
// is made from them, each is said in a warning, and no figure is rounded out of range into
// nonsense such as -9223372036854775808 g. (An exponent is no number at all to this program: such a
// value awaits review as unreadable, and the calculations do without it.)
TEST(Calculation, NothingIsCalculatedFromAbsurdInputsAndAWarningSaysSo) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> changes;
        const char* rule;  // the warning that says what is wrong; none: the value is unreadable or fine
        bool efw, byBiometry, edd;
    };
    const std::string huge = "1" + std::string(308, '0');  // 1e308, written out
    const Case cases[] = {
        {"the plausible biometry", {}, nullptr, true, true, true},
        {"an AC of 1e19 mm", {{"ac", "10000000000000000000"}}, "measurement-range", false, false, true},
        {"an FL of 9.3e18 mm", {{"fl", "9300000000000000000"}}, "measurement-range", false, false, true},
        {"a BPD of 1e308 mm", {{"bpd", huge.c_str()}}, "measurement-range", false, false, true},
        {"an HC of 0.000001 mm", {{"hc", "0.000001"}}, "measurement-range", false, false, true},
        {"a dictated EFW of 1e19 g", {{"efw", "10000000000000000000"}}, "measurement-range", false, true, true},
        {"a BPD written 1e300", {{"bpd", "1e300"}}, nullptr, true, false, true},
        {"an age of 0w 0d", {{"ga", "0w 0d"}}, "ga-range", true, true, false},
        {"an age of 99w 6d", {{"ga", "99w 6d"}}, "ga-range", true, true, false},
        {"an age of 3w 6d", {{"ga", "3w 6d"}}, "ga-range", true, true, false},
        {"an age of 4w 0d", {{"ga", "4w 0d"}}, nullptr, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ValuesMap values = biometryAt22Weeks();
        for (const auto& [key, text] : c.changes) values.insert(q(key), q(text));
        const bool efwDictated = values.contains(q("efw"));
        ValueNotes notes;
        QStringList warnings;
        const auto found = recheckValues(obstetricTemplate(), values, notes, warnings, kScanDay);
        EXPECT_EQ(notes.calculated.contains(q("efw")), c.efw) << values.value(q("efw")).toStdString();
        if (!c.efw && !efwDictated) {
            EXPECT_TRUE(values.value(q("efw")).isEmpty());
        }
        EXPECT_EQ(notes.calculated.contains(kAgeByBiometryKey), c.byBiometry)
            << values.value(kAgeByBiometryKey).toStdString();
        EXPECT_EQ(notes.calculated.contains(q("edd")), c.edd) << values.value(q("edd")).toStdString();
        if (c.rule) {
            const auto w = std::find_if(found.begin(), found.end(), [&](const auto& w) { return w.rule == q(c.rule); });
            ASSERT_NE(w, found.end());
            EXPECT_TRUE(w->text.contains(q("calculated"))) << w->text.toStdString();
        }
        // Nothing anywhere that came out of rounding a huge number to an integer.
        QStringList everything = warnings;
        for (const auto& [key, value] : values) everything << value;
        if (notes.growth)
            for (const auto& [key, reading] : notes.growth->readings) everything << reading;
        for (const QString& text : everything) {
            EXPECT_FALSE(text.contains(q("9223372036854775808"))) << text.toStdString();
            EXPECT_FALSE(text.contains(q("w -"))) << text.toStdString();
        }
        // An absurd measurement has no centile, and the reading says why.
        if (c.rule && std::string_view(c.rule) == "measurement-range") {
            const QString key = q(c.changes.front().first);
            if (key != q("efw")) {
                ASSERT_TRUE(notes.growth);
                EXPECT_TRUE(notes.growth->readings.value(key).contains(q("outside the plausible")))
                    << notes.growth->readings.value(key).toStdString();
            }
        }
    }
}

// Two earlier scans of this pregnancy that date it more than a week apart: the dating carried
// forward is the CRL scan's, and the disagreement is a warning on the age.
TEST(Dating, ContradictoryEarlierDatingsAreFlagged) {
    const std::vector<biometry::EarlierAge> scans{
        {.scanDate = QDate(2026, 10, 6), .gestationalAgeDays = 12 * 7 + 3, .byCrl = true},    // 22w 3d today
        {.scanDate = QDate(2026, 11, 10), .gestationalAgeDays = 19 * 7 + 2, .byCrl = false},  // 24w 2d today
    };
    const auto dating = biometry::carriedAge(kScanDay, scans);
    ASSERT_TRUE(dating);
    EXPECT_EQ(dating->days, 22 * 7 + 3);
    ASSERT_TRUE(dating->conflict);
    EXPECT_EQ(dating->conflict->days, 24 * 7 + 2);
    ValuesMap values = biometryAt22Weeks();
    values.insert(q("ga"), QString());
    ValueNotes notes;
    QStringList warnings;
    const auto found = recheckValues(obstetricTemplate(), values, notes, warnings,
                                     CheckContext(kScanDay, GrowthReference::intergrowth21st, dating));
    const auto w =
        std::find_if(found.begin(), found.end(), [](const auto& w) { return w.rule == q("dating-conflict"); });
    ASSERT_NE(w, found.end());
    EXPECT_EQ(w->fields, QStringList{q("ga")});
    EXPECT_TRUE(w->text.contains(
        q("by CRL of 2026-10-06 gives 22w 3d today, by the scan of 2026-11-10 gives 24w 2d (13 days apart")))
        << w->text.toStdString();

    // A week apart or less is no contradiction; a scan of an earlier pregnancy is not one either.
    for (const auto& other : {biometry::EarlierAge{.scanDate = QDate(2026, 11, 10), .gestationalAgeDays = 18 * 7 + 3},
                              biometry::EarlierAge{.scanDate = QDate(2025, 3, 1), .gestationalAgeDays = 20 * 7}}) {
        const auto agreeing = biometry::carriedAge(kScanDay, {scans.front(), other});
        ASSERT_TRUE(agreeing);
        EXPECT_FALSE(agreeing->conflict);
    }
}

}  // namespace

// The LMP is a date: one typed as a date (a remark after it allowed) is read; anything else, such as
// a report's free text from before, is kept as typed and awaits review with the reason; a date
// after the scan or more than 42 weeks before it is a warning naming both dates.
TEST(Lmp, ADateIsReadAndAnythingElseIsKeptForReview) {
    const TemplateField lmp = *obstetricTemplate().fieldByKey(q("lmp"));
    EXPECT_EQ(lmp.type, FieldType::date);
    struct Case {
        const char* typed;
        bool readable;
    };
    for (const Case& c :
         {Case{"2026-08-01", true}, Case{"2026-08-01 (patient-reported)", true}, Case{"2026/8/1", true}, Case{"", true},
          Case{"unknown", false}, Case{"01/08/2026", false}, Case{"2026-02-30", false}, Case{"early August", false}}) {
        SCOPED_TRACE(c.typed);
        const ValuesMap values{{q("lmp"), q(c.typed)}};
        EXPECT_EQ(unreadableNumber(lmp, q(c.typed)).isEmpty(), c.readable);
        const FieldReview review = reviewOf(lmp, values, {}, {}, {});
        EXPECT_EQ(review.pending(), !c.readable);
        if (!c.readable) {
            EXPECT_TRUE(review.unreadable.contains(q(c.typed))) << review.unreadable.toStdString();
        }
    }

    struct Dated {
        const char* lmp;
        bool warns;
    };
    for (const Dated& c : {Dated{"2026-06-01", false}, Dated{"2026-12-15", false}, Dated{"2026-12-16", true},
                           Dated{"2027-03-01", true}, Dated{"2026-02-24", false}, Dated{"2026-02-23", true}}) {
        SCOPED_TRACE(c.lmp);
        const QStringList rules = rulesFor(obstetricTemplate(), {{q("lmp"), q(c.lmp)}});
        EXPECT_EQ(rules.contains(q("lmp-date")), c.warns) << rules.join(q(", ")).toStdString();
    }
}

// A dictated age by biometry stands beside the program's own from the same sizes, and beyond the
// uncertainty of a scan's age at that age (ACOG CO 700: ±10 days from 16w 0d to 21w 6d, ±14 to
// 27w 6d) the two are a warning; the centiles are read at the age by dates either way.
TEST(Plausibility, DictatedAgeByBiometryAgainstTheProgramsOwn) {
    ValuesMap values = biometryAt22Weeks();
    ValueNotes notes;
    QStringList warnings;
    values.insert(q("ga_biometry"), q("21w 4d"));
    auto found = recheckValues(obstetricTemplate(), values, notes, warnings, CheckContext(kScanDay));
    EXPECT_FALSE(hasRule(found, "biometry-age-dictated"));
    ASSERT_TRUE(notes.growth);
    EXPECT_EQ(notes.growth->ageDays, 22 * 7);
    EXPECT_TRUE(notes.growth->readings.value(q("ga_biometry")).startsWith(q("from these measurements: ")));
    EXPECT_FALSE(notes.growth->readings.value(q("ga")).contains(q("By biometry")));

    values.insert(q("ga_biometry"), q("26w 0d"));
    found = recheckValues(obstetricTemplate(), values, notes, warnings, CheckContext(kScanDay));
    EXPECT_TRUE(hasRule(found, "biometry-age-dictated")) << warnings.join(q("\n")).toStdString();
    EXPECT_EQ(notes.growth->ageDays, 22 * 7);

    // No age by dates: the age by biometry is no age to read centiles at.
    values.remove(q("ga"));
    found = recheckValues(obstetricTemplate(), values, notes, warnings, CheckContext(kScanDay));
    ASSERT_TRUE(notes.growth);
    EXPECT_FALSE(notes.growth->ageDays);
    EXPECT_FALSE(hasRule(found, "small-for-age"));
}

using namespace Qt::StringLiterals;

// The number of fetuses changed: nothing typed is lost or given to another fetus.
TEST(FetusCount, ValuesMarksAndNotesFollowTheirFetus) {
    const ReportTemplate t{u"TEST"_s,
                           u"Test"_s,
                           {{u"Findings"_s,
                             {{.key = u"fetal_number"_s, .label = u"Number"_s, .type = FieldType::integer},
                              {.key = u"cervix"_s, .label = u"Cervix"_s, .type = FieldType::number},
                              {.key = u"fhr"_s, .label = u"FHR"_s, .type = FieldType::integer, .perFetus = true},
                              {.key = u"efw"_s, .label = u"EFW"_s, .type = FieldType::number, .perFetus = true}}}}};
    const auto mapOf = [](std::initializer_list<std::pair<QString, QString>> entries) {
        ValuesMap v;
        for (const auto& [k, x] : entries) v.insert(k, x);
        return v;
    };
    const struct {
        const char* name;
        ValuesMap before;
        int count;
        ValuesMap after;
    } cases[] = {
        {"one to two", mapOf({{u"fetal_number"_s, u"1"_s}, {u"cervix"_s, u"35"_s}, {u"fhr"_s, u"150"_s}}), 2,
         mapOf({{u"fetal_number"_s, u"2"_s}, {u"cervix"_s, u"35"_s}, {u"fetus1.fhr"_s, u"150"_s}})},
        {"two to one",
         mapOf({{u"fetal_number"_s, u"2"_s},
                {u"fetus1.fhr"_s, u"150"_s},
                {u"fetus1.label"_s, u"Twin A"_s},
                {u"fetus2.fhr"_s, u"141"_s}}),
         1, mapOf({{u"fetal_number"_s, u"1"_s}, {u"fhr"_s, u"150"_s}})},
        {"three to two",
         mapOf({{u"fetal_number"_s, u"3"_s},
                {u"fetus1.fhr"_s, u"150"_s},
                {u"fetus2.fhr"_s, u"141"_s},
                {u"fetus3.fhr"_s, u"160"_s}}),
         2, mapOf({{u"fetal_number"_s, u"2"_s}, {u"fetus1.fhr"_s, u"150"_s}, {u"fetus2.fhr"_s, u"141"_s}})},
        {"two to four", mapOf({{u"fetal_number"_s, u"2"_s}, {u"fetus2.fhr"_s, u"141"_s}}), 4,
         mapOf({{u"fetal_number"_s, u"4"_s}, {u"fetus2.fhr"_s, u"141"_s}})},
    };
    for (const auto& c : cases) {
        ValuesMap values = c.before;
        ReviewedMap reviewed;
        ValueNotes notes;
        for (const auto& [key, value] : c.before)
            if (key.endsWith(u"fhr"_s)) reviewed.insert(key, true);
        setFetusCount(t, values, reviewed, notes, c.count);
        QStringList got, want;
        for (const auto& [k, v] : values) got << k + u'=' + v;
        for (const auto& [k, v] : c.after) want << k + u'=' + v;
        got.sort();
        want.sort();
        EXPECT_EQ(got, want) << c.name;
        EXPECT_EQ(fetusCountOf(values), c.count) << c.name;
        // The marks move with their values; a removed fetus takes its own.
        for (const auto& [key, value] : values)
            if (key.endsWith(u"fhr"_s)) {
                EXPECT_TRUE(reviewed.value(key, false)) << c.name << " " << key.toStdString();
            }
        for (const QString& key : reviewed.keys())
            EXPECT_TRUE(values.contains(key)) << c.name << " " << key.toStdString();
    }
    // A calculated value's note moves with it from the singleton's key.
    ValuesMap values{{u"efw"_s, u"900"_s}};
    ReviewedMap reviewed;
    ValueNotes notes;
    notes.calculated.insert(u"efw"_s, u"calculated from …"_s);
    setFetusCount(t, values, reviewed, notes, 2);
    EXPECT_TRUE(notes.calculated.contains(u"fetus1.efw"_s));
    EXPECT_FALSE(notes.calculated.contains(u"efw"_s));
    EXPECT_EQ(fetusKeysWithValues(values, 1), QStringList{u"fetus1.efw"_s});
    EXPECT_TRUE(fetusKeysWithValues(values, 2).isEmpty());
}

// Each fetus's required fields await review under its own key; a singleton's as before.
TEST(FetusCount, ReviewAwaitsEachFetusUnderItsKey) {
    const ReportTemplate t{
        u"TEST"_s,
        u"Test"_s,
        {{u"Findings"_s,
          {{.key = u"cervix"_s, .label = u"Cervix"_s, .type = FieldType::number, .required = true},
           {.key = u"fhr"_s, .label = u"FHR"_s, .type = FieldType::integer, .required = true, .perFetus = true}}}}};
    ValuesMap twins{{u"fetal_number"_s, u"2"_s}, {u"cervix"_s, u"35"_s}, {u"fetus1.fhr"_s, u"150"_s}};
    EXPECT_EQ(pendingReviewKeys(t, twins, {}), QStringList{u"fetus2.fhr"_s});
    ReviewedMap marked{{u"fetus2.fhr"_s, true}};
    EXPECT_TRUE(pendingReviewKeys(t, twins, marked).isEmpty());
    EXPECT_EQ(pendingReviewKeys(t, ValuesMap{{u"cervix"_s, u"35"_s}}, {}), QStringList{u"fhr"_s});
}

}  // namespace corvanta
