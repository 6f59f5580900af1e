// The report's own arithmetic and checks: the plausibility rules against their published figures
// and silent on every consistent dictation, the calculated due date, what awaits review, and when
// a narrative no longer matches its values.
#include "services/extraction_mapper.h"
#include "services/report_checks.h"
#include "services/report_templates_data.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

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
        {"due date 4 days off", crlTemplate(), v({{"ga", "9w 1d"}, {"edd", "2027-07-23"}}), {QStringLiteral("edd-age")}},
        {"heart rate 90", crlTemplate(), v({{"fhr", "90"}}), {}},
        {"heart rate 200", crlTemplate(), v({{"fhr", "200"}}), {}},
        {"heart rate 89", crlTemplate(), v({{"fhr", "89"}}), {QStringLiteral("fhr-range")}},
        {"heart rate 201", crlTemplate(), v({{"fhr", "201"}}), {QStringLiteral("fhr-range")}},
        {"MSD 24 mm, no pole", msdTemplate(), v({{"msd", "24"}, {"embryonic_pole", "absent"}}), {}},
        {"MSD 25 mm, no pole", msdTemplate(), v({{"msd", "25"}, {"embryonic_pole", "absent"}}), {QStringLiteral("msd-no-embryo")}},
        {"CRL 6.9 mm, no heartbeat", crlTemplate(), v({{"crl", "6.9"}, {"cardiac_activity", "absent"}}), {}},
        {"CRL 7 mm, no heartbeat", crlTemplate(), v({{"crl", "7"}, {"cardiac_activity", "absent"}}), {QStringLiteral("crl-no-heartbeat")}},
        // The sonographer named it already: the criterion has nothing to add.
        {"CRL 9 mm, no heartbeat, missed miscarriage", crlTemplate(),
         v({{"crl", "9"}, {"cardiac_activity", "absent"}, {"impression", "Consistent with a missed miscarriage."}}), {}},
        {"MSD 31 mm, no pole, anembryonic", msdTemplate(),
         v({{"msd", "31"}, {"embryonic_pole", "absent"}, {"impression", "Concerning for anembryonic pregnancy."}}), {}},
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

// The template's default "absent" for the embryonic pole was never said: no criterion rests on it.
TEST(Plausibility, ADefaultNobodyDictatedIsNoFinding) {
    const ValuesMap values{{QStringLiteral("msd"), QStringLiteral("30")}, {QStringLiteral("embryonic_pole"), QStringLiteral("absent")}};
    ValueNotes notes;
    notes.defaults = QStringList{QStringLiteral("embryonic_pole")};
    EXPECT_TRUE(rulesFor(msdTemplate(), values, notes).isEmpty());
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
    EXPECT_EQ(notes.calculated.value(QStringLiteral("edd")), QStringLiteral("calculated from GA 9w 1d by CRL on 2026-12-15 (280 days)"));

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

TEST(Review, DefaultsAndWarnedFieldsAwaitReviewUntilConfirmed) {
    const ReportTemplate& t = crlTemplate();
    ValuesMap values = t.applyDefaults({{QStringLiteral("technique"), QStringLiteral("Transvaginal")},
                                        {QStringLiteral("intrauterine_sac"), QStringLiteral("present")},
                                        {QStringLiteral("crl"), QStringLiteral("23")},
                                        {QStringLiteral("ga"), QStringLiteral("11w 0d")},
                                        {QStringLiteral("cardiac_activity"), QStringLiteral("present")},
                                        {QStringLiteral("impression"), QStringLiteral("Live pregnancy")}});
    ValueNotes notes;
    notes.defaults = QStringList{QStringLiteral("uterus_description"), QStringLiteral("adnexae"), QStringLiteral("pouch_of_douglas")};
    const auto warnings = checkPlausibility(t, values, notes, kScanDay);
    ReviewedMap reviewed;
    EXPECT_EQ(pendingReviewKeys(t, values, reviewed, notes, warnings),
              (QStringList{QStringLiteral("crl"), QStringLiteral("ga"), QStringLiteral("uterus_description"),
                           QStringLiteral("adnexae"), QStringLiteral("pouch_of_douglas")}));
    EXPECT_EQ(unconfirmedDefaults(values, reviewed, notes).size(), 3);
    EXPECT_EQ(openWarnings(warnings, reviewed).size(), 1u);

    for (const QString& key : unconfirmedDefaults(values, reviewed, notes)) reviewed.insert(key, true);
    reviewed.insert(QStringLiteral("crl"), true);
    EXPECT_EQ(pendingReviewKeys(t, values, reviewed, notes, warnings), QStringList{QStringLiteral("ga")});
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

}  // namespace

}  // namespace corvanta
