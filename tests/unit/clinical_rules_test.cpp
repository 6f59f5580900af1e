// The clinical rules of guidance against the figures their sources print: each fires at its
// threshold and not short of it, says what it is, names its source, and falls silent only when the
// report already names what it points at (never on a denial of it).
#include "services/clinical_rules.h"
#include "services/report_templates_data.h"

#include <gtest/gtest.h>

namespace corvanta {

namespace {

const ReportTemplate& crlTemplate() { return reportTemplateForApiId(QStringLiteral("CRL_STAGE")); }
const ReportTemplate& msdTemplate() { return reportTemplateForApiId(QStringLiteral("MSD_STAGE")); }
const ReportTemplate& obstetricTemplate() { return reportTemplateForApiId(QStringLiteral("OBSTETRIC_SCAN")); }

ValuesMap v(std::initializer_list<std::pair<const char*, const char*>> entries) {
    ValuesMap m;
    for (const auto& [k, text] : entries) m.insert(QString::fromUtf8(k), QString::fromUtf8(text));
    return m;
}

std::vector<PlausibilityWarning> clinical(const ReportTemplate& t, const ValuesMap& values,
                                          const ValueNotes& notes = {}) {
    std::vector<PlausibilityWarning> out;
    for (PlausibilityWarning& w : checkPlausibility(t, values, notes, QDate(2026, 12, 15)))
        if (w.rule != QStringLiteral("measurement-range")) out.push_back(std::move(w));
    return out;
}

QStringList ids(const std::vector<PlausibilityWarning>& warnings) {
    QStringList out;
    for (const PlausibilityWarning& w : warnings) out << w.rule;
    return out;
}

struct Case {
    const char* what;
    const ReportTemplate& t;
    ValuesMap values;
    QStringList expected;
    const char* says = nullptr;  // a part of the warning's sentence
};

TEST(ClinicalRules, EachRuleFiresAtTheThresholdItsSourcePrints) {
    const QString msd = QStringLiteral("msd-no-embryo"), crl = QStringLiteral("crl-no-heartbeat"),
                  fhr = QStringLiteral("fhr-for-age"), liquor = QStringLiteral("liquor"),
                  cervix = QStringLiteral("short-cervix"), placenta = QStringLiteral("placenta-os"),
                  nt = QStringLiteral("nt-thick");
    const Case cases[] = {
        // Doubilet et al. 2013: MSD of 25 mm or more with no embryo; CRL of 7 mm or more with no heartbeat.
        {"MSD 25, no pole, TVS",
         msdTemplate(),
         v({{"technique", "Transvaginal"}, {"msd", "25"}, {"embryonic_pole", "absent"}}),
         {msd},
         "at least 7 days later"},
        {"MSD 24.9, no pole", msdTemplate(), v({{"msd", "24.9"}, {"embryonic_pole", "absent"}}), {}},
        {"MSD 25, no pole, TAS",
         msdTemplate(),
         v({{"technique", "Transabdominal"}, {"msd", "25"}, {"embryonic_pole", "absent"}}),
         {msd},
         "at least 14 days later"},
        // An undictated pole is unknown, not absent.
        {"MSD 30, pole not stated", msdTemplate(), v({{"msd", "30"}}), {msd}, "not stated"},
        {"MSD 30, pole seen", msdTemplate(), v({{"msd", "30"}, {"embryonic_pole", "present"}}), {}},
        // A denial of a miscarriage does not silence the criterion; naming one does.
        {"no evidence of miscarriage",
         msdTemplate(),
         v({{"msd", "27"}, {"embryonic_pole", "absent"}, {"impression", "No evidence of miscarriage."}}),
         {msd}},
        {"miscarriage excluded",
         crlTemplate(),
         v({{"crl", "8"}, {"cardiac_activity", "absent"}, {"impression", "Miscarriage is excluded."}}),
         {crl}},
        {"consistent with miscarriage",
         msdTemplate(),
         v({{"msd", "27"}, {"embryonic_pole", "absent"}, {"impression", "Findings consistent with a miscarriage."}}),
         {}},
        {"CRL 7, no heartbeat",
         crlTemplate(),
         v({{"crl", "7"}, {"cardiac_activity", "absent"}}),
         {crl},
         "second opinion"},
        {"CRL 6.9, no heartbeat", crlTemplate(), v({{"crl", "6.9"}, {"cardiac_activity", "absent"}}), {}},
        // Doubilet & Benson 1995: slow below 100 bpm to 6w 2d, below 120 bpm to 7w 0d.
        {"6w 2d at 99", crlTemplate(), v({{"ga", "6w 2d"}, {"fhr", "99"}}), {fhr}, "slow"},
        {"6w 2d at 100", crlTemplate(), v({{"ga", "6w 2d"}, {"fhr", "100"}}), {}},
        {"6w 3d at 119", crlTemplate(), v({{"ga", "6w 3d"}, {"fhr", "119"}}), {fhr}},
        {"7w 0d at 120", crlTemplate(), v({{"ga", "7w 0d"}, {"fhr", "120"}}), {}},
        {"8w 0d at 95", crlTemplate(), v({{"ga", "8w 0d"}, {"fhr", "95"}}), {}},
        // From 20 weeks, a baseline of 110–160 bpm.
        {"22w at 109", obstetricTemplate(), v({{"ga", "22w 0d"}, {"fhr", "109"}}), {fhr}, "110–160 bpm"},
        {"22w at 110", obstetricTemplate(), v({{"ga", "22w 0d"}, {"fhr", "110"}}), {}},
        {"22w at 161", obstetricTemplate(), v({{"ga", "22w 0d"}, {"fhr", "161"}}), {fhr}, "fast"},
        {"22w at 160", obstetricTemplate(), v({{"ga", "22w 0d"}, {"fhr", "160"}}), {}},
        // AFI below 5 cm or 25 cm or more; DVP below 2 cm or 8 cm or more.
        {"AFI 4.9", obstetricTemplate(), v({{"afi", "4.9"}}), {liquor}, "oligohydramnios"},
        {"AFI 5", obstetricTemplate(), v({{"afi", "5"}}), {}},
        {"AFI 25", obstetricTemplate(), v({{"afi", "25"}}), {liquor}, "polyhydramnios"},
        {"AFI 24.9", obstetricTemplate(), v({{"afi", "24.9"}}), {}},
        {"DVP 1.9", obstetricTemplate(), v({{"dvp", "1.9"}}), {liquor}},
        {"DVP 2", obstetricTemplate(), v({{"dvp", "2"}}), {}},
        {"DVP 8", obstetricTemplate(), v({{"dvp", "8"}}), {liquor}},
        {"DVP 7.9", obstetricTemplate(), v({{"dvp", "7.9"}}), {}},
        {"AFI 4 stated reduced", obstetricTemplate(), v({{"afi", "4"}, {"liquor_volume", "Reduced"}}), {}},
        {"AFI 14 stated reduced",
         obstetricTemplate(),
         v({{"afi", "14"}, {"liquor_volume", "Reduced"}}),
         {liquor},
         "normal range"},
        // NICE NG25: below 25 mm before 24 weeks, by a transvaginal measurement.
        {"cervix 24 at 20w",
         obstetricTemplate(),
         v({{"ga", "20w 0d"}, {"cervix_length", "24"}, {"cervix_method", "Transvaginal"}}),
         {cervix},
         "short"},
        {"cervix 25 at 20w", obstetricTemplate(), v({{"ga", "20w 0d"}, {"cervix_length", "25"}}), {}},
        {"cervix 24 at 23w 6d",
         obstetricTemplate(),
         v({{"ga", "23w 6d"}, {"cervix_length", "24"}, {"cervix_method", "Transvaginal"}}),
         {cervix}},
        {"cervix 24 at 24w 0d", obstetricTemplate(), v({{"ga", "24w 0d"}, {"cervix_length", "24"}}), {}},
        {"cervix 20 by TAS",
         obstetricTemplate(),
         v({{"ga", "20w 0d"}, {"cervix_length", "20"}, {"cervix_method", "Transabdominal"}}),
         {cervix},
         "transvaginal measurement"},
        // RCOG 27a: low-lying under 20 mm from the os, praevia over it; a scan again at 32 weeks.
        {"edge 19 mm at 20w",
         obstetricTemplate(),
         v({{"ga", "20w 3d"}, {"placenta_os_distance", "19"}}),
         {placenta},
         "32 weeks"},
        {"edge 20 mm", obstetricTemplate(), v({{"ga", "20w 3d"}, {"placenta_os_distance", "20"}}), {}},
        {"edge 0 mm", obstetricTemplate(), v({{"ga", "20w 3d"}, {"placenta_os_distance", "0"}}), {placenta}, "praevia"},
        {"edge 30 mm stated low-lying",
         obstetricTemplate(),
         v({{"placenta_location", "Low-lying"}, {"placenta_os_distance", "30"}}),
         {placenta},
         "not low-lying"},
        {"edge 0 mm, praevia stated absent",
         obstetricTemplate(),
         v({{"placenta_os_distance", "0"}, {"placenta_previa", "absent"}, {"impression", "Placenta praevia."}}),
         {placenta}},
        {"edge 15 mm named low-lying",
         obstetricTemplate(),
         v({{"placenta_os_distance", "15"}, {"impression", "Low-lying placenta; rescan at 32 weeks."}}),
         {}},
        // NT of 3.5 mm or more (above the 99th centile), measured at a CRL of 45–84 mm.
        {"NT 3.5",
         crlTemplate(),
         v({{"crl", "60"}, {"nt", "3.5"}, {"cardiac_activity", "present"}}),
         {nt},
         "99th centile"},
        {"NT 3.4", crlTemplate(), v({{"crl", "60"}, {"nt", "3.4"}, {"cardiac_activity", "present"}}), {}},
        {"NT at CRL 40",
         crlTemplate(),
         v({{"crl", "40"}, {"nt", "1.2"}, {"cardiac_activity", "present"}}),
         {QStringLiteral("nt-crl-range")}},
        // A heart rate beside a heartbeat recorded absent, in the findings or the impression.
        {"FHR with cardiac activity absent",
         obstetricTemplate(),
         v({{"fhr", "146"}, {"cardiac_activity", "absent"}}),
         {QStringLiteral("heartbeat-contradiction")},
         "one of them is wrong"},
        {"FHR, impression no cardiac activity",
         obstetricTemplate(),
         v({{"fhr", "146"}, {"impression", "No fetal cardiac activity seen."}}),
         {QStringLiteral("heartbeat-contradiction")}},
        {"FHR, impression intrauterine death",
         obstetricTemplate(),
         v({{"fhr", "146"}, {"impression", "Findings consistent with intrauterine fetal death."}}),
         {QStringLiteral("heartbeat-contradiction")}},
        {"FHR, impression IUFD denied",
         obstetricTemplate(),
         v({{"fhr", "146"}, {"impression", "No evidence of intrauterine death."}}),
         {}},
        {"cardiac activity present, impression fetal death",
         obstetricTemplate(),
         v({{"cardiac_activity", "present"}, {"impression", "Consistent with intrauterine fetal death."}}),
         {QStringLiteral("heartbeat-contradiction")},
         "Cardiac activity is recorded as present"},
        {"FHR, impression normal heart",
         obstetricTemplate(),
         v({{"fhr", "146"}, {"cardiac_activity", "present"}, {"impression", "No abnormality of the fetal heart."}}),
         {}},
        // The summary against the checklist.
        {"anomaly denied beside an abnormal item",
         obstetricTemplate(),
         v({{"anat_spine", "Abnormal: open spina bifida"}, {"anat_anomaly", "absent"}}),
         {QStringLiteral("anatomy-summary")}},
    };
    for (const Case& c : cases) {
        const auto found = clinical(c.t, c.values);
        EXPECT_EQ(ids(found), c.expected) << c.what;
        if (c.says && !found.empty()) {
            EXPECT_TRUE(found.front().text.contains(QString::fromUtf8(c.says)))
                << c.what << ": " << found.front().text.toStdString();
        }
    }
}

TEST(ClinicalRules, AWarningSaysWhatItIsAndNamesItsSource) {
    for (const ClinicalRule& rule : clinicalRules()) EXPECT_FALSE(rule.source.isEmpty()) << rule.id.toStdString();
    const auto found = clinical(msdTemplate(), v({{"msd", "26"}, {"embryonic_pole", "absent"}}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, WarningKind::clinical);
    EXPECT_TRUE(found[0].text.startsWith(kClinicalPrefix));
    EXPECT_TRUE(found[0].text.contains(QStringLiteral("N Engl J Med 2013")));
    EXPECT_TRUE(found[0].fields.contains(QStringLiteral("embryonic_pole")));
    // A check of the figures says so, and both kinds are the program's own, as are the older reports' checks.
    const auto figures =
        checkPlausibility(crlTemplate(), v({{"crl", "23"}, {"ga", "11w 0d"}}), {}, QDate(2026, 12, 15));
    ASSERT_FALSE(figures.empty());
    EXPECT_EQ(figures[0].kind, WarningKind::figures);
    EXPECT_TRUE(figures[0].text.startsWith(kPlausibilityPrefix));
    for (const QString& w : {found[0].text, figures[0].text, QStringLiteral("Plausibility check: CRL 4 mm")})
        EXPECT_TRUE(isProgramWarning(w)) << w.toStdString();
    EXPECT_FALSE(isProgramWarning(QStringLiteral("Low confidence in FHR")));
    EXPECT_EQ(withPlausibilityWarnings({QStringLiteral("Plausibility check: old"), QStringLiteral("from the service")},
                                       found),
              (QStringList{QStringLiteral("from the service"), found[0].text}));
}

TEST(ClinicalRules, ANegationInItsClauseDeniesWhatFollowsIt) {
    struct Denial {
        const char* text;
        bool states;
    };
    const Denial cases[] = {
        {"Missed miscarriage.", true},
        {"No evidence of miscarriage.", false},
        {"Not a miscarriage.", false},
        {"Miscarriage is excluded.", false},
        {"No embryonic pole is seen, which is suspicious for a miscarriage.", true},
        {"Yolk sac seen; no miscarriage. Later: miscarriage confirmed.", true},
        {"Without signs of miscarriage", false},
    };
    for (const Denial& c : cases)
        EXPECT_EQ(statesWithoutNegation(QString::fromUtf8(c.text), QStringLiteral("miscarriage")), c.states) << c.text;
}

TEST(ClinicalRules, ANarrativeStatingAMeasureNotObtainedBesideItsValueIsFound) {
    const ReportTemplate& t = obstetricTemplate();
    const QString narrative = QStringLiteral(
        "Biometry is consistent with dates. The abdominal circumference could not be "
        "measured reliably because of the fetal position. BPD 82 mm.");
    const QStringList lines = narrativeDenials(t, v({{"ac", "245"}, {"bpd", "82"}}), narrative);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Abdominal Circumference (AC): the narrative says")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("the report has 245 mm"))) << lines[0].toStdString();
    EXPECT_TRUE(narrativeDenials(t, v({{"bpd", "82"}}), narrative).isEmpty());  // no AC: the narrative is right
    EXPECT_TRUE(narrativeDenials(t, v({{"ac", "245"}}), QStringLiteral("AC 245 mm was measured.")).isEmpty());
    EXPECT_EQ(narrativeDenials(t, v({{"ac", "245"}}), QStringLiteral("The AC was not obtained.")).size(), 1);
}

// The anatomy the narrative calls normal is the anatomy the checklist holds as normal: an item it
// leaves not assessed, not seen or abnormal is named; a denial, an abnormality or a statement about
// the whole survey in the clause claims no item.
TEST(ClinicalRules, ANarrativeCallingNormalWhatTheChecklistDoesNotHoldIsFound) {
    const ReportTemplate& t = obstetricTemplate();
    struct NarrativeCase {
        const char* what;
        ValuesMap values;
        const char* narrative;
        const char* names;  // the start of the one line found; none: nothing found
    };
    const NarrativeCase cases[] = {
        {"the heart not assessed", v({{"anat_heart", "Not assessed"}}),
         "The four-chamber view of the heart is normal with the apex to the left; the outflow tracts were not fully "
         "assessed.",
         "Heart: four-chamber view, apex left: the narrative says"},
        {"the heart blank", v({}), "Normal four-chamber view.", "Heart: four-chamber view, apex left"},
        {"the heart normal", v({{"anat_heart", "Normal"}}), "The four-chamber view of the heart is normal.", nullptr},
        {"the spine abnormal", v({{"anat_spine", "Abnormal: open spina bifida"}}), "The spine appears normal.",
         "Spine: the narrative says \u201CThe spine appears normal.\u201D; the checklist has \u201CAbnormal"},
        {"a list in one clause", v({{"anat_orbits", "Normal"}, {"anat_lips", "Normal"}}),
         "Both orbits and the upper lip appear normal, as do the neck.", "Neck"},
        {"a denial in the clause", v({}), "The stomach was not seen as normal.", nullptr},
        {"an abnormality in the clause", v({}), "No abnormality of the kidneys was seen.", nullptr},
        {"the outflow tracts not obtained", v({}), "The outflow tracts could not be obtained.", nullptr},
        {"the whole survey", v({}), "The fetal anatomy appears normal.", nullptr},
        {"the whole survey filled", v({{"anat_spine", "Normal (whole survey)"}}), "The spine is normal.", nullptr},
    };
    for (const NarrativeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList lines = narrativeDenials(t, c.values, QString::fromUtf8(c.narrative));
        if (!c.names) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
            continue;
        }
        ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8(c.names))) << lines[0].toStdString();
    }
}

TEST(ClinicalRules, TheTitleFollowsTheTrimesterOrTheGrowthScan) {
    const ReportTemplate& t = obstetricTemplate();
    EXPECT_EQ(reportTitle(t, v({{"ga", "13w 6d"}})), QStringLiteral("Obstetric Ultrasound Report (First Trimester)"));
    EXPECT_EQ(reportTitle(t, v({{"ga", "20w 4d"}})), QStringLiteral("Obstetric Ultrasound Report (Second Trimester)"));
    EXPECT_EQ(reportTitle(t, v({{"ga", "27w 6d"}})), QStringLiteral("Obstetric Ultrasound Report (Second Trimester)"));
    EXPECT_EQ(reportTitle(t, v({{"ga", "36w 0d"}})), QStringLiteral("Obstetric Ultrasound Report (Third Trimester)"));
    EXPECT_EQ(reportTitle(t, v({{"ga", "32w 1d"}, {"indication", "Serial growth scan"}})),
              QStringLiteral("Obstetric Ultrasound Report (Growth Scan)"));
    EXPECT_EQ(reportTitle(t, {}), QStringLiteral("Obstetric Ultrasound Report"));
    EXPECT_EQ(reportTitle(crlTemplate(), v({{"ga", "36w 0d"}})), crlTemplate().title);
}

// The liquor volume is derived from the AFI and DVP when it was not said, with its method named; a
// volume said stays and, where the measures contradict it, the warning names both; nothing is
// derived from nothing. A derived oligohydramnios or polyhydramnios is still a finding to review.
TEST(ClinicalRules, TheLiquorVolumeIsDerivedFromItsMeasuresAndAVolumeSaidAgainstThemIsNamed) {
    struct LiquorCase {
        const char* what;
        ValuesMap values;
        const char* volume;   // the value after the checks
        const char* derived;  // a part of the method printed beside a derived value; none: not derived
        const char* warns;    // a part of the liquor warning; none: no warning
    };
    const LiquorCase cases[] = {
        {"both normal", v({{"afi", "14.2"}, {"dvp", "5.1"}}), "Normal", "AFI 14.2 cm (normal from 5 to under 25 cm",
         nullptr},
        {"AFI at 5", v({{"afi", "5"}}), "Normal", "Moore & Cayle 1990", nullptr},
        {"AFI 4.9", v({{"afi", "4.9"}}), "Reduced", "oligohydramnios below 5 cm", "oligohydramnios: AFI 4.9 cm"},
        {"DVP 1.9 beside a normal AFI", v({{"afi", "6"}, {"dvp", "1.9"}}), "Reduced",
         "DVP 1.9 cm (oligohydramnios below 2 cm; Chamberlain 1984)", "DVP 1.9 cm (below 2 cm)"},
        {"AFI 25", v({{"afi", "25"}}), "Increased", "polyhydramnios from 25 cm", "polyhydramnios"},
        {"DVP 8", v({{"dvp", "8"}}), "Increased", "polyhydramnios from 8 cm", "DVP 8 cm (8 cm or more)"},
        {"low and high at once", v({{"afi", "30"}, {"dvp", "1.5"}}), "", nullptr, "oligohydramnios"},
        {"nothing measured", v({{"fhr", "140"}}), "", nullptr, nullptr},
        {"an unreadable AFI", v({{"afi", "fourteen"}}), "", nullptr, nullptr},
        {"an AFI in mm", v({{"afi", "142"}}), "", nullptr, "polyhydramnios"},
        {"said normal, measures normal", v({{"afi", "14"}, {"liquor_volume", "Normal"}}), "Normal", nullptr, nullptr},
        {"said reduced, AFI normal", v({{"afi", "14"}, {"liquor_volume", "Reduced"}}), "Reduced", nullptr,
         "stated reduced but AFI 14 cm is in the normal range"},
        {"said normal, AFI 3", v({{"afi", "3"}, {"liquor_volume", "Normal"}}), "Normal", nullptr,
         "oligohydramnios: AFI 3 cm (below 5 cm). The liquor volume is stated normal."},
    };
    for (const LiquorCase& c : cases) {
        SCOPED_TRACE(c.what);
        ValuesMap values = c.values;
        ValueNotes notes;
        QStringList warnings;
        const auto found =
            recheckValues(obstetricTemplate(), values, notes, warnings, CheckContext(QDate(2026, 3, 14)));
        EXPECT_EQ(values.value(QStringLiteral("liquor_volume")).toStdString(), c.volume);
        const QString* method = notes.calculated.find(QStringLiteral("liquor_volume"));
        EXPECT_EQ(method != nullptr, c.derived != nullptr);
        if (method && c.derived) {
            EXPECT_TRUE(method->contains(QString::fromUtf8(c.derived))) << method->toStdString();
        }
        QString liquor;
        for (const PlausibilityWarning& w : found)
            if (w.rule == QStringLiteral("liquor")) liquor = w.text;
        EXPECT_EQ(!liquor.isEmpty(), c.warns != nullptr) << liquor.toStdString();
        if (c.warns) {
            EXPECT_TRUE(liquor.contains(QString::fromUtf8(c.warns))) << liquor.toStdString();
        }
    }
    // A derived value follows its measures, and goes with them.
    ValuesMap values = v({{"afi", "14"}});
    ValueNotes notes;
    QStringList warnings;
    recheckValues(obstetricTemplate(), values, notes, warnings, CheckContext(QDate(2026, 3, 14)));
    values.insert(QStringLiteral("afi"), QStringLiteral("3"));
    recheckValues(obstetricTemplate(), values, notes, warnings, CheckContext(QDate(2026, 3, 14)));
    EXPECT_EQ(values.value(QStringLiteral("liquor_volume")).toStdString(), "Reduced");
    values.insert(QStringLiteral("afi"), QString());
    recheckValues(obstetricTemplate(), values, notes, warnings, CheckContext(QDate(2026, 3, 14)));
    EXPECT_TRUE(values.value(QStringLiteral("liquor_volume")).isEmpty());
    EXPECT_FALSE(notes.calculated.contains(QStringLiteral("liquor_volume")));
}

}  // namespace

}  // namespace corvanta
