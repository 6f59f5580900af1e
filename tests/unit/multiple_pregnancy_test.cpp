// Twins and triplets in the program's model: the service's fetuses mapped to each fetus's keys (and
// back), what names no fetus kept apart with its words, the calculations and checks on each fetus's
// own findings, the discordance of each pair, the pregnancy's fetuses carried from the scan that
// first stated them, the warnings for input that disagrees with itself or with the pregnancy, and a
// singleton exactly as before.

#include "models/report.h"
#include "records/record_codecs.h"
#include "services/extraction_mapper.h"
#include "services/growth_history.h"
#include "services/pregnancy_dating.h"
#include "services/report_assembly.h"
#include "services/report_checks.h"
#include "services/report_templates_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvanta {

namespace {

using Json = nlohmann::ordered_json;
using Entries = std::vector<std::pair<std::string, std::string>>;

const ReportTemplate& crlTemplate() { return reportTemplateForApiId(u"CRL_STAGE"_s); }
const ReportTemplate& obstetricTemplate() { return reportTemplateForApiId(u"OBSTETRIC_SCAN"_s); }

const QDate kScanDay(2026, 12, 15);

Entries entries(const ValuesMap& values) {
    Entries out;
    for (const auto& [key, text] : values) out.emplace_back(key.toStdString(), text.toStdString());
    return out;
}

ValuesMap valuesOf(std::initializer_list<std::pair<const char*, const char*>> list) {
    ValuesMap values;
    for (const auto& [key, value] : list) values.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return values;
}

// The warnings of the checks, after the calculations, for these values.
struct Checked {
    ValuesMap values;
    ValueNotes notes;
    std::vector<PlausibilityWarning> warnings;

    const PlausibilityWarning* rule(const char* id) const {
        for (const PlausibilityWarning& w : warnings)
            if (w.rule == QLatin1String(id)) return &w;
        return nullptr;
    }
    int count(const char* id) const {
        return int(std::count_if(warnings.begin(), warnings.end(),
                                 [&](const PlausibilityWarning& w) { return w.rule == QLatin1String(id); }));
    }
};

Checked check(const ReportTemplate& t, ValuesMap values, ValueNotes notes = {},
              CheckContext context = CheckContext(kScanDay)) {
    QStringList warnings;
    std::vector<PlausibilityWarning> found = recheckValues(t, values, notes, warnings, context);
    return {std::move(values), std::move(notes), std::move(found)};
}

// ---------------------------------------------------------------- mapping

TEST(MultipleMapping, EachFetusUnderItsOwnKeysWithItsLabel) {
    const Json findings = Json::parse(R"({"findings": {
        "fetal_number": 2, "chorionicity": "dichorionic", "amnionicity": "diamniotic", "chorionicity_sign": "lambda",
        "cervix": {"length_mm": 38},
        "fetuses": [
            {"label": "Twin A", "presentation": "cephalic", "fetal_biometry": {"ac_mm": 250, "hc_mm": 270}, "efw_g": 1510,
             "fetal_cardiac_activity": {"present": true, "fhr_bpm": 142}},
            {"label": "Twin B", "presentation": "breech", "fetal_biometry": {"ac_mm": 231}, "liquor": {"dvp_cm": 4.1}}
        ]}})");
    const MappedFindings mapped = ExtractionMapper::mapFindings(findings, obstetricTemplate());
    EXPECT_EQ(entries(mapped.values), (Entries{{"fetal_number", "2"},
                                               {"cervix_length", "38"},
                                               {"chorionicity", "Dichorionic"},
                                               {"amnionicity", "Diamniotic"},
                                               {"chorionicity_sign", "Lambda"},
                                               {"fetus1.label", "Twin A"},
                                               {"fetus1.presentation", "Cephalic"},
                                               {"fetus1.cardiac_activity", "present"},
                                               {"fetus1.fhr", "142"},
                                               {"fetus1.hc", "270"},
                                               {"fetus1.ac", "250"},
                                               {"fetus1.efw", "1510"},
                                               {"fetus2.label", "Twin B"},
                                               {"fetus2.presentation", "Breech"},
                                               {"fetus2.dvp", "4.1"},
                                               {"fetus2.ac", "231"}}));
    EXPECT_TRUE(mapped.unattributed.isEmpty());

    // Back to the service's shape and read again: the same values, each fetus in its own entry.
    const Json back = ExtractionMapper::toExtraction(mapped.values, obstetricTemplate(), findings);
    // (at(), not [] on a const value: a missing member is an exception, not a read past the end.)
    const Json& written = back.at("findings");
    EXPECT_FALSE(written.contains("fetal_biometry") && written.at("fetal_biometry").contains("ac_mm"));
    EXPECT_EQ(written.at("fetuses").at(1).at("fetal_biometry").at("ac_mm"), 231);
    EXPECT_EQ(written.at("fetuses").at(0).at("label"), "Twin A");
    EXPECT_EQ(entries(ExtractionMapper::mapFindings(back, obstetricTemplate()).values), entries(mapped.values));
}

TEST(MultipleMapping, WhatNamesNoFetusIsGivenToNone) {
    struct Case {
        const char* what;
        const char* findings;
        Entries values;
        std::vector<std::string> unattributed;  // "path=value|words"
    };
    const Case cases[] = {
        {"said of all: one placenta, hearts seen; a fetus's own placenta stays its own",
         R"({"placenta": {"location": "posterior"}, "fetal_cardiac_activity": {"present": true},
             "fetuses": [{"label": "Twin 1"}, {"label": "Twin 2", "placenta": {"location": "anterior"}}]})",
         {{"fetus1.label", "Twin 1"},
          {"fetus1.cardiac_activity", "present"},
          {"fetus1.placenta_location", "Posterior"},
          {"fetus2.label", "Twin 2"},
          {"fetus2.cardiac_activity", "present"},
          {"fetus2.placenta_location", "Anterior"},
          {"fetal_number", "2"}},
         {}},
        {"a measurement of no fetus, and the service's own list with its words",
         R"({"fetal_biometry": {"ac_mm": 172}, "fetuses": [{"label": "Twin A"}, {"label": "Twin B"}],
             "unattributed": [{"path": "fetal_cardiac_activity.fhr_bpm", "value": 150, "words": "heart rate 150"},
                              {"path": "fetal_cardiac_activity.present", "value": false, "words": "no heartbeat"}]})",
         {{"fetus1.label", "Twin A"}, {"fetus2.label", "Twin B"}, {"fetal_number", "2"}},
         {"fetal_biometry.ac_mm=172|", "fetal_cardiac_activity.fhr_bpm=150|heart rate 150",
          "fetal_cardiac_activity.present=absent|no heartbeat"}},
        {"two numbers of fetuses set aside: none is made up from the list",
         R"({"fetuses": [{"label": "Twin A"}, {"label": "Twin B"}],
             "unattributed": [{"path": "fetal_number", "value": 2, "words": "twins"},
                              {"path": "fetal_number", "value": 3, "words": "triplets"}]})",
         {{"fetus1.label", "Twin A"}, {"fetus2.label", "Twin B"}},
         {"fetal_number=2|twins", "fetal_number=3|triplets"}},
        {"a fifth fetus: more than a report holds, kept aside with its name",
         R"({"fetuses": [{}, {}, {}, {"fetal_biometry": {"ac_mm": 200}}, {"label": "Fetus E", "fetal_biometry": {"ac_mm": 190}}]})",
         {{"fetus4.ac", "200"}, {"fetal_number", "4"}},
         {"fetal_biometry.ac_mm=190|Fetus E"}},
        {"one fetus listed with a stated number of two is a multiple pregnancy",
         R"({"fetal_number": 2, "fetuses": [{"label": "Twin A", "fetal_biometry": {"fl_mm": 40}}]})",
         {{"fetal_number", "2"}, {"fetus1.label", "Twin A"}, {"fetus1.fl", "40"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MappedFindings mapped = ExtractionMapper::mapFindings(Json::parse(c.findings), obstetricTemplate());
        EXPECT_EQ(entries(mapped.values), c.values);
        std::vector<std::string> aside;
        for (const UnattributedValue& u : mapped.unattributed)
            aside.push_back((u.path + u'=' + u.value + u'|' + u.words).toStdString());
        EXPECT_EQ(aside, c.unattributed);
    }
}

TEST(MultipleMapping, ASingletonMapsAsItAlwaysDid) {
    const char* findings = R"({"fetal_number": 1, "presentation": "cephalic", "fetal_biometry": {"ac_mm": 250},
                               "placenta": {"location": "anterior"}})";
    const Entries expected{
        {"fetal_number", "1"}, {"presentation", "Cephalic"}, {"placenta_location", "Anterior"}, {"ac", "250"}};
    EXPECT_EQ(entries(ExtractionMapper::fromExtraction(Json::parse(findings), obstetricTemplate())), expected);
    const MappedFindings mapped = ExtractionMapper::mapFindings(Json::parse(findings), obstetricTemplate());
    EXPECT_EQ(entries(mapped.values), expected);
    EXPECT_TRUE(mapped.unattributed.isEmpty());
    // A single fetus listed: its findings are the pregnancy's plain keys, no label, no fetus keys.
    EXPECT_EQ(entries(ExtractionMapper::fromExtraction(
                  Json::parse(R"({"fetuses": [{"label": "Fetus 1", "fetal_biometry": {"ac_mm": 250}}]})"),
                  obstetricTemplate())),
              (Entries{{"ac", "250"}}));
    // The way back writes no fetus list for a singleton.
    const Json back = ExtractionMapper::toExtraction(mapped.values, obstetricTemplate(), Json::object());
    EXPECT_FALSE(back.contains("fetuses"));
    EXPECT_EQ(back.at("fetal_biometry").at("ac_mm"), 250);
}

// A singleton's report is stored byte for byte as before fetuses were counted (the text below is
// what the program stored for this answer without them, its row for the age by biometry included).
const std::string kSingletonStored =
    R"json({"values":{"technique":"Transabdominal","fetal_number":"1","presentation":"Cephalic","lie":"Longitudinal","car)json"
    R"json(diac_activity":"present","fhr":"148","placenta_location":"Posterior","placenta_previa":"absent","liquor_volume)json"
    R"json(":"Normal","dvp":"5.2","bpd":"48","hc":"178","ac":"155","fl":"33","ga":"20w 3d","anat_heart":"Normal","anat_sp)json"
    R"json(ine":"Normal","indication":"Routine mid-trimester / anomaly scan","ga_biometry":"20w 1d","efw":"449","edd":"20)json"
    R"json(27-05-01"},"reviewed":{},"defaults":["indication"],"calculated":{"ga_biometry":"± 10 days: Hadlock 1984 (BPD, )json"
    R"json(HC, AC, FL); the uncertainty of a biometric age at 20 weeks, as ACOG CO 700","efw":"calculated by INTERGROWTH-)json"
    R"json(21st, Stirnemann 2017 (HC, AC), the weight the INTERGROWTH-21st standard is built on","edd":"calculated from G)json"
    R"json(A 20w 3d as dictated on 2026-12-15 (280 days)"},"narrativeFrom":{"technique":"Transabdominal","fetal_number":")json"
    R"json(1","presentation":"Cephalic","lie":"Longitudinal","cardiac_activity":"present","fhr":"148","placenta_location")json"
    R"json(:"Posterior","placenta_previa":"absent","liquor_volume":"Normal","dvp":"5.2","bpd":"48","hc":"178","ac":"155",)json"
    R"json("fl":"33","ga":"20w 3d","anat_heart":"Normal","anat_spine":"Normal"},"growth":{"reference":"intergrowth21st",")json"
    R"json(ageDays":143,"ageSource":"as stated on the report","readings":{"bpd":"22nd centile","hc":"52nd centile","ac":")json"
    R"json(63rd centile","fl":"61st centile","efw":"No centile: 20w 3d is outside 22w 0d–40w 0d, the ages the INTERGROWTH)json"
    R"json(-21st standard covers.","ga":"as dictated; no dating of the pregnancy is on record"},"earlier":{}}})json";

TEST(MultipleMapping, ASingletonReportIsStoredAsBefore) {
    ServiceAnswer answer;
    answer.extractedFindings = Json::parse(R"({"findings": {"technique": "Transabdominal", "fetal_number": 1,
        "presentation": "cephalic", "lie": "longitudinal", "fetal_cardiac_activity": {"present": true, "fhr_bpm": 148},
        "placenta": {"location": "posterior", "previa": false}, "liquor": {"volume": "normal", "dvp_cm": 5.2},
        "fetal_biometry": {"bpd_mm": 48, "hc_mm": 178, "ac_mm": 155, "fl_mm": 33},
        "gestational_age": {"weeks": 20, "days": 3}, "anatomy": {"heart": "normal", "spine": "normal"}}})");
    Report draft{.id = u"r-single"_s,
                 .patientId = u"p-single"_s,
                 .templateType = TemplateType::obstetric,
                 .createdAt = DateTime::fromLocal(2026, 12, 15, 9, 0)};
    const Report r = assembleReport(draft, answer, ScanType::obstetric, u"OBSTETRIC_SCAN"_s);
    ASSERT_TRUE(r.structuredJson);
    EXPECT_EQ(r.structuredJson->toStdString(), kSingletonStored);
}

// ---------------------------------------------------------------- discordance

TEST(Discordance, EachPairOfWeightsWithTheGuidelinesThreshold) {
    struct Case {
        const char* what;
        ValuesMap values;
        Entries discordance;               // key → per cent
        std::vector<std::string> flagged;  // the fields of each warning, joined
    };
    const Case cases[] = {
        {"a quarter lighter: flagged",
         valuesOf({{"fetal_number", "2"}, {"fetus1.efw", "2000"}, {"fetus2.efw", "1500"}}),
         {{"efw_discordance_1_2", "25.0"}},
         {"fetus1.efw fetus2.efw"}},
        {"the smaller listed first",
         valuesOf({{"fetal_number", "2"}, {"fetus1.efw", "1500"}, {"fetus2.efw", "2000"}}),
         {{"efw_discordance_1_2", "25.0"}},
         {"fetus1.efw fetus2.efw"}},
        {"just under",
         valuesOf({{"fetal_number", "2"}, {"fetus1.efw", "2000"}, {"fetus2.efw", "1520"}}),
         {{"efw_discordance_1_2", "24.0"}},
         {}},
        {"equal weights",
         valuesOf({{"fetal_number", "2"}, {"fetus1.efw", "1800"}, {"fetus2.efw", "1800"}}),
         {{"efw_discordance_1_2", "0.0"}},
         {}},
        {"one twin's weight missing: none stated", valuesOf({{"fetal_number", "2"}, {"fetus1.efw", "1800"}}), {}, {}},
        {"an implausible weight: none stated",
         valuesOf({{"fetal_number", "2"}, {"fetus1.efw", "1800"}, {"fetus2.efw", "18"}}),
         {},
         {}},
        {"triplets: every pair",
         valuesOf({{"fetal_number", "3"}, {"fetus1.efw", "2000"}, {"fetus2.efw", "1500"}, {"fetus3.efw", "1900"}}),
         {{"efw_discordance_1_2", "25.0"}, {"efw_discordance_1_3", "5.0"}, {"efw_discordance_2_3", "21.1"}},
         {"fetus1.efw fetus2.efw"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Checked got = check(obstetricTemplate(), c.values);
        Entries discordance;
        for (const auto& [key, value] : got.values)
            if (discordanceOf(key)) {
                discordance.emplace_back(key.toStdString(), value.toStdString());
                // A calculated value with its method named.
                EXPECT_TRUE(got.notes.calculated.value(key).contains(u"(larger − smaller) / larger"_s));
            }
        EXPECT_EQ(discordance, c.discordance);
        std::vector<std::string> flagged;
        for (const PlausibilityWarning& w : got.warnings)
            if (w.rule == u"efw-discordance"_s) {
                flagged.push_back(w.fields.join(u' ').toStdString());
                EXPECT_EQ(w.kind, WarningKind::clinical);
                EXPECT_TRUE(w.text.contains(u"Khalil"_s)) << w.text.toStdString();
            }
        EXPECT_EQ(flagged, c.flagged);
    }
}

TEST(Discordance, NamedByTheFetusesAndGoneWithItsInputs) {
    ValuesMap values = valuesOf({{"fetal_number", "2"},
                                 {"fetus1.label", "Twin A"},
                                 {"fetus1.efw", "2100"},
                                 {"fetus2.label", "Twin B"},
                                 {"fetus2.efw", "1500"}});
    Checked got = check(obstetricTemplate(), values);
    EXPECT_EQ(discordanceLabel(u"efw_discordance_1_2"_s, got.values), u"EFW discordance, Twin A – Twin B"_s);
    EXPECT_EQ(got.values.value(u"efw_discordance_1_2"_s), u"28.6"_s);
    EXPECT_TRUE(got.notes.calculated.value(u"efw_discordance_1_2"_s).contains(u"Twin A 2,100 g and Twin B 1,500 g"_s))
        << got.notes.calculated.value(u"efw_discordance_1_2"_s).toStdString();
    ASSERT_TRUE(got.rule("efw-discordance"));
    EXPECT_TRUE(got.rule("efw-discordance")->text.contains(u"Twin A and Twin B is 28.6 %"_s))
        << got.rule("efw-discordance")->text.toStdString();
    // Twin B's weight cleared: the discordance goes with it.
    got.values.insert(u"fetus2.efw"_s, QString());
    const Checked again = check(obstetricTemplate(), got.values, got.notes);
    EXPECT_FALSE(again.values.contains(u"efw_discordance_1_2"_s));
    EXPECT_FALSE(again.notes.calculated.contains(u"efw_discordance_1_2"_s));
    EXPECT_FALSE(again.rule("efw-discordance"));
}

TEST(Discordance, CrlInTheFirstTrimester) {
    const struct {
        const char* a;
        const char* b;
        const char* percent;
        bool flagged;
    } cases[] = {{"60", "53", "11.7", true},
                 {"60", "54", "10.0", true},
                 {"60", "55", "8.3", false},
                 {"95", "80", "", false}};  // past the CRL's range: not the first trimester's measure
    for (const auto& c : cases) {
        SCOPED_TRACE(c.b);
        const Checked got = check(crlTemplate(), valuesOf({{"fetus1.crl", c.a}, {"fetus2.crl", c.b}}));
        EXPECT_EQ(got.values.value(u"crl_discordance_1_2"_s).toStdString(), c.percent);
        EXPECT_EQ(got.rule("crl-discordance") != nullptr, c.flagged);
    }
}

// ---------------------------------------------------------------- each fetus's own calculations and checks

TEST(PerFetusChecks, EachFetusIsCalculatedAndCheckedOnItsOwnFindings) {
    // Twin A's biometry is whole, Twin B's AC was misheard (4.5 for 45 cm?): only Twin B is flagged,
    // only Twin A's weight is calculated, and the centiles say the reference is a singleton one.
    const ValuesMap values = valuesOf({{"fetal_number", "2"},
                                       {"ga", "32w 0d"},
                                       {"fetus1.label", "Twin A"},
                                       {"fetus1.bpd", "82"},
                                       {"fetus1.hc", "296"},
                                       {"fetus1.ac", "280"},
                                       {"fetus1.fl", "61"},
                                       {"fetus2.label", "Twin B"},
                                       {"fetus2.bpd", "80"},
                                       {"fetus2.hc", "290"},
                                       {"fetus2.ac", "4.5"},
                                       {"fetus2.fl", "60"}});
    const Checked got = check(obstetricTemplate(), values);
    EXPECT_FALSE(got.values.value(u"fetus1.efw"_s).isEmpty());
    EXPECT_TRUE(got.notes.calculated.contains(u"fetus1.efw"_s));
    EXPECT_TRUE(got.values.value(u"fetus2.efw"_s).isEmpty());
    EXPECT_FALSE(got.values.contains(u"efw"_s));  // nothing under a singleton's key
    const PlausibilityWarning* range = got.rule("measurement-range");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->fields, QStringList{u"fetus2.ac"_s});
    EXPECT_TRUE(range->text.contains(u"Twin B: AC 4.5 mm"_s)) << range->text.toStdString();
    EXPECT_EQ(got.count("measurement-range"), 1);
    ASSERT_TRUE(got.notes.growth);
    EXPECT_TRUE(got.notes.growth->readings.contains(u"fetus1.ac"_s));
    EXPECT_TRUE(got.notes.growth->readings.contains(u"fetus2.hc"_s));
    EXPECT_FALSE(got.notes.growth->readings.contains(u"ac"_s));
    EXPECT_EQ(got.notes.growth->caveat, u"singleton reference; twins are smaller in late pregnancy"_s);
    // Review: each fetus's required fields, never the singleton's plain ones.
    const QStringList pending = pendingReviewKeys(obstetricTemplate(), got.values, {}, got.notes, got.warnings);
    EXPECT_TRUE(pending.contains(u"fetus2.ac"_s));
    EXPECT_TRUE(pending.contains(u"fetus1.cardiac_activity"_s));
    EXPECT_TRUE(pending.contains(u"fetus2.presentation"_s));
    EXPECT_FALSE(pending.contains(u"ac"_s));
    EXPECT_FALSE(pending.contains(u"fetus1.ac"_s));
}

TEST(PerFetusChecks, ASmallFetusIsFlaggedByNameWithTheReferencesCaveat) {
    const Checked got = check(obstetricTemplate(), valuesOf({{"fetal_number", "2"},
                                                             {"ga", "32w 0d"},
                                                             {"fetus1.label", "Twin A"},
                                                             {"fetus1.ac", "280"},
                                                             {"fetus2.label", "Twin B"},
                                                             {"fetus2.ac", "230"}}));
    const PlausibilityWarning* small = got.rule("small-for-age");
    ASSERT_TRUE(small);
    EXPECT_EQ(got.count("small-for-age"), 1);
    EXPECT_EQ(small->fields, QStringList{u"fetus2.ac"_s});
    EXPECT_TRUE(small->text.startsWith(kClinicalPrefix + u"Twin B: "_s)) << small->text.toStdString();
    EXPECT_TRUE(
        small->text.contains(u"(singleton reference; twins are smaller in late pregnancy) — to look at again"_s))
        << small->text.toStdString();
}

TEST(PerFetusChecks, APregnancyLevelCheckIsSaidOnce) {
    // The due date against the age is the pregnancy's: one warning, naming no fetus.
    const Checked got = check(obstetricTemplate(), valuesOf({{"fetal_number", "2"},
                                                             {"ga", "20w 0d"},
                                                             {"edd", "2027-01-01"},
                                                             {"fetus1.fl", "33"},
                                                             {"fetus2.fl", "32"}}));
    ASSERT_EQ(got.count("edd-age"), 1);
    EXPECT_FALSE(got.rule("edd-age")->text.contains(u"Fetus"_s));
}

TEST(PerFetusChecks, TheAgeOfThisScanIsTheLargestFetussCrl) {
    // NICE NG137: twins are dated by the larger CRL.
    const ValuesMap values =
        ExtractionMapper::fromExtraction(Json::parse(R"({"chorionicity": "monochorionic", "amnionicity": "diamniotic",
            "fetuses": [{"label": "Twin A", "crl_mm": 52}, {"label": "Twin B", "crl_mm": 58}]})"),
                                         crlTemplate());
    // The first-trimester scan, where the membranes are best told, says them once; the number of
    // fetuses is kept though the template has no field for it.
    EXPECT_EQ(entries(values), (Entries{{"chorionicity", "Monochorionic"},
                                        {"amnionicity", "Diamniotic"},
                                        {"fetus1.label", "Twin A"},
                                        {"fetus1.crl", "52"},
                                        {"fetus2.label", "Twin B"},
                                        {"fetus2.crl", "58"},
                                        {"fetal_number", "2"}}));
    const Report report{.id = u"r-twins"_s,
                        .patientId = u"p"_s,
                        .templateType = TemplateType::crl,
                        .createdAt = DateTime::fromLocal(2026, 12, 15, 9, 0),
                        .structuredJson = Report::encodeStructured(values, {})};
    const DatingScan scan = datingScanOf(report);
    EXPECT_EQ(scan.crlMm, 58);
    EXPECT_EQ(scan.fetalNumber, 2);
    EXPECT_EQ(scan.chorionicity, u"Monochorionic"_s);
    EXPECT_EQ(scan.fetusLabels, (QStringList{u"Twin A"_s, u"Twin B"_s}));
    CheckContext context(kScanDay);
    context.pregnancy = pregnancyAt(scan, {}, {}, dating::Rule::acog);
    ASSERT_TRUE(context.pregnancy->datedByThisScan);
    const Checked got = check(crlTemplate(), values, {}, context);
    EXPECT_EQ(got.values.value(u"ga"_s), gestationalAgeFromDays(int(std::lround(*dating::crlAgeDays(58)))));
    EXPECT_TRUE(got.notes.calculated.value(u"ga"_s).contains(u"the largest fetus (Twin B), as NICE NG137"_s))
        << got.notes.calculated.value(u"ga"_s).toStdString();
}

TEST(PerFetusChecks, DatedByTheLargestFetusTheOthersAreReadAtItsAge) {
    // The first scan of a twin pregnancy at 31 weeks dates it by the larger HC (NICE NG137): the
    // smaller twin's sizes are read at that age, and a small one is flagged; the larger twin's own
    // sizes gave the age, so they are not compared with it.
    const ValuesMap values = valuesOf({{"fetal_number", "2"},
                                       {"fetus1.label", "Twin A"},
                                       {"fetus1.hc", "285"},
                                       {"fetus1.ac", "270"},
                                       {"fetus2.label", "Twin B"},
                                       {"fetus2.hc", "270"},
                                       {"fetus2.ac", "230"}});
    const Report report{.id = u"r-twins-late"_s,
                        .patientId = u"p"_s,
                        .templateType = TemplateType::obstetric,
                        .createdAt = DateTime::fromLocal(2026, 12, 15, 9, 0),
                        .structuredJson = Report::encodeStructured(values, {})};
    CheckContext context(kScanDay);
    context.pregnancy = pregnancyAt(datingScanOf(report), {}, {}, dating::Rule::acog);
    ASSERT_TRUE(context.pregnancy->datedByThisScan);
    const Checked got = check(obstetricTemplate(), values, {}, context);
    ASSERT_TRUE(got.notes.growth);
    const auto& readings = got.notes.growth->readings;
    EXPECT_TRUE(readings.value(u"fetus1.ac"_s).startsWith(u"Not compared"_s))
        << readings.value(u"fetus1.ac"_s).toStdString();
    EXPECT_TRUE(readings.value(u"fetus2.ac"_s).endsWith(u"centile"_s)) << readings.value(u"fetus2.ac"_s).toStdString();
    EXPECT_TRUE(got.notes.growth->ageSource.contains(u"of Twin A, this scan's largest fetus"_s))
        << got.notes.growth->ageSource.toStdString();
    const PlausibilityWarning* small = got.rule("small-for-age");
    ASSERT_TRUE(small);
    EXPECT_TRUE(small->fields.contains(u"fetus2.ac"_s));
    for (const QString& field : small->fields) EXPECT_TRUE(field.startsWith(u"fetus2."_s)) << field.toStdString();
}

// ---------------------------------------------------------------- bad input

TEST(MultipleBadInput, EachIsSaidAndNothingMerged) {
    struct Case {
        const char* what;
        ValuesMap values;
        ValueNotes notes;
        const char* rule;
        const char* says;
        QStringList fields;
    };
    ValueNotes twoChorionicities;
    twoChorionicities.unattributed = {{u"chorionicity"_s, u"Dichorionic"_s, u"dichorionic twins"_s},
                                      {u"chorionicity"_s, u"Monochorionic"_s, u"a monochorionic placenta"_s}};
    ValueNotes heartOfNoFetus;
    heartOfNoFetus.unattributed = {{u"fetal_cardiac_activity.fhr_bpm"_s, u"150"_s, u"heart rate 150"_s}};
    const Case cases[] = {
        {"three fetuses named on a two-fetus pregnancy",
         valuesOf({{"fetal_number", "2"},
                   {"fetus1.ac", "250"},
                   {"fetus2.ac", "240"},
                   {"fetus3.label", "Twin C"},
                   {"fetus3.ac", "245"}}),
         {},
         "fetus-count",
         "The findings name 3 fetuses, but the number of fetuses is 2",
         {u"fetal_number"_s}},
        {"a fetus named once and never again",
         valuesOf({{"fetal_number", "3"}, {"fetus1.ac", "250"}, {"fetus2.ac", "240"}, {"fetus3.label", "Triplet C"}}),
         {},
         "fetus-count",
         "Triplet C is named, but nothing else is said of it",
         {u"fetal_number"_s, u"fetus3.label"_s}},
        {"two fetuses of one name",
         valuesOf({{"fetus1.label", "Twin A"}, {"fetus1.ac", "250"}, {"fetus2.label", "twin a"}, {"fetus2.ac", "240"}}),
         {},
         "fetus-count",
         "Two fetuses are both named twin a",
         {u"fetus2.label"_s}},
        {"two chorionicities in one dictation",
         valuesOf({{"fetal_number", "2"}, {"fetus1.ac", "250"}, {"fetus2.ac", "240"}}),
         twoChorionicities,
         "unattributed",
         "The dictation gives Chorionicity as Dichorionic (“dichorionic twins”) and as Monochorionic (“a monochorionic "
         "placenta”)",
         {u"chorionicity"_s}},
        {"a heart rate of no fetus",
         valuesOf({{"fetal_number", "2"}, {"fetus1.ac", "250"}, {"fetus2.ac", "240"}}),
         heartOfNoFetus,
         "unattributed",
         "Fetal Heart Rate (FHR): 150 bpm (“heart rate 150”) was said of no one fetus",
         {u"fetus1.fhr"_s, u"fetus2.fhr"_s}},
        {"membranes that cannot be",
         valuesOf({{"fetal_number", "2"},
                   {"chorionicity", "Dichorionic"},
                   {"amnionicity", "Monoamniotic"},
                   {"fetus1.ac", "250"},
                   {"fetus2.ac", "240"}}),
         {},
         "membranes",
         "Dichorionic and monoamniotic cannot both be",
         {u"chorionicity"_s, u"amnionicity"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Checked got = check(obstetricTemplate(), c.values, c.notes);
        const auto it = std::find_if(got.warnings.begin(), got.warnings.end(), [&](const PlausibilityWarning& w) {
            return w.rule == QLatin1String(c.rule) && w.text.contains(QString::fromUtf8(c.says));
        });
        ASSERT_NE(it, got.warnings.end()) << [&] {
            std::string all;
            for (const PlausibilityWarning& w : got.warnings) all += w.text.toStdString() + "\n";
            return all;
        }();
        EXPECT_EQ(it->fields, c.fields);
        // Those fields await review until the sonographer has looked.
        const QStringList pending = pendingReviewKeys(obstetricTemplate(), got.values, {}, got.notes, got.warnings);
        for (const QString& field : c.fields) EXPECT_TRUE(pending.contains(field)) << field.toStdString();
    }
}

// ---------------------------------------------------------------- the pregnancy's fetuses

DatingScan twinScan(const char* id, QDate day, QString chorionicity, QStringList labels,
                    QList<QStringList> features = {}) {
    return {.reportId = QString::fromLatin1(id),
            .day = day,
            .createdAt = DateTime::fromLocal(day.year(), day.month(), day.day(), 9),
            .finalized = true,
            .fetalNumber = 2,
            .chorionicity = std::move(chorionicity),
            .fetusLabels = std::move(labels),
            .fetusFeatures = std::move(features)};
}

TEST(PregnancyFetuses, SetByTheFirstScanThatStatesThemAndCarried) {
    const DatingScan first = twinScan("r1", QDate(2026, 9, 1), u"Dichorionic"_s, {u"Twin A"_s, u"Twin B"_s});
    const DatingScan later = twinScan("r2", QDate(2026, 12, 15), u"Monochorionic"_s, {u"Twin A"_s, u"Twin B"_s});
    PregnancyDating p = pregnancyAt(later, {first, later}, {}, dating::Rule::acog);
    EXPECT_EQ(p.fetuses.number, 2);
    EXPECT_EQ(p.fetuses.chorionicity, u"Dichorionic"_s);
    EXPECT_EQ(p.fetuses.reportId, u"r1"_s);
    EXPECT_FALSE(p.fetuses.byThisScan);
    EXPECT_EQ(p.fetuses.earlierLabels, (QStringList{u"Twin A"_s, u"Twin B"_s}));

    // Stored with the pregnancy, and read back from it even when the first scan is gone.
    const Pregnancy record = p.toRecord(u"patient"_s);
    EXPECT_EQ(record.fetalNumber, 2);
    EXPECT_EQ(record.chorionicity, u"Dichorionic"_s);
    EXPECT_EQ(record.fetusesReportId, u"r1"_s);
    EXPECT_EQ(record.fetusesDate, QDate(2026, 9, 1));
    p = pregnancyAt(later, {later}, {record}, dating::Rule::acog);
    EXPECT_TRUE(p.fetuses.established);
    EXPECT_EQ(p.fetuses.chorionicity, u"Dichorionic"_s);

    // This scan's other chorionicity is a warning, and the pregnancy's stands.
    CheckContext context(kScanDay);
    context.pregnancy = p;
    const Checked got = check(
        obstetricTemplate(),
        valuesOf(
            {{"fetal_number", "2"}, {"chorionicity", "Monochorionic"}, {"fetus1.ac", "250"}, {"fetus2.ac", "240"}}),
        {}, context);
    const PlausibilityWarning* w = got.rule("fetuses-pregnancy");
    ASSERT_TRUE(w);
    EXPECT_TRUE(
        w->text.contains(u"This scan says monochorionic; the pregnancy is dichorionic (the scan of 2026-09-01)"_s))
        << w->text.toStdString();
    EXPECT_EQ(w->fields, QStringList{u"chorionicity"_s});
    EXPECT_EQ(got.values.value(u"chorionicity"_s), u"Monochorionic"_s);  // nothing is replaced

    // Three fetuses named on this twin pregnancy at an early scan, whose template has no number of
    // fetuses: the names await review.
    const Checked three =
        check(crlTemplate(),
              valuesOf({{"fetal_number", "3"}, {"fetus1.crl", "60"}, {"fetus2.crl", "61"}, {"fetus3.crl", "59"}}), {},
              context);
    ASSERT_TRUE(three.rule("fetuses-pregnancy"));
    EXPECT_TRUE(three.rule("fetuses-pregnancy")->text.contains(u"This scan gives 3 fetuses; the pregnancy has 2"_s));
    EXPECT_EQ(three.rule("fetuses-pregnancy")->fields,
              (QStringList{u"fetus1.label"_s, u"fetus2.label"_s, u"fetus3.label"_s}));

    // A singleton scan of a twin pregnancy is said too.
    const Checked single = check(obstetricTemplate(), valuesOf({{"fetal_number", "1"}, {"ac", "250"}}), {}, context);
    ASSERT_TRUE(single.rule("fetuses-pregnancy"));
    EXPECT_TRUE(single.rule("fetuses-pregnancy")->text.contains(u"This scan gives 1 fetuses; the pregnancy has 2"_s));
}

TEST(PregnancyFetuses, NamesSwitchedOrChangedBetweenVisitsAreSaid) {
    const QList<QStringList> before{{u"male"_s, u"anterior"_s}, {u"female"_s, u"posterior"_s}};
    const DatingScan first = twinScan("r1", QDate(2026, 9, 1), u"Dichorionic"_s, {u"Twin A"_s, u"Twin B"_s}, before);
    struct Case {
        const char* what;
        ValuesMap values;
        const char* says;  // nullptr: no warning
    };
    const Case cases[] = {
        {"the same names and features",
         valuesOf({{"fetus1.label", "Twin A"},
                   {"fetus1.fetal_gender", "Male"},
                   {"fetus2.label", "Twin B"},
                   {"fetus2.fetal_gender", "Female"}}),
         nullptr},
        {"listed the other way round, each as before",
         valuesOf({{"fetus1.label", "Twin B"},
                   {"fetus1.fetal_gender", "Female"},
                   {"fetus2.label", "Twin A"},
                   {"fetus2.fetal_gender", "Male"}}),
         nullptr},
        {"each name now has the other's sex and placenta",
         valuesOf({{"fetus1.label", "Twin A"},
                   {"fetus1.fetal_gender", "Female"},
                   {"fetus1.placenta_location", "Posterior"},
                   {"fetus2.label", "Twin B"},
                   {"fetus2.fetal_gender", "Male"},
                   {"fetus2.placenta_location", "Anterior"}}),
         "are the names of the fetuses switched?"},
        {"other names", valuesOf({{"fetus1.label", "Twin 1"}, {"fetus2.label", "Twin 2"}}),
         "The fetuses are named Twin 1, Twin 2 here but Twin A, Twin B at the scan of 2026-09-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ValuesMap values = c.values;
        values.insert(u"fetal_number"_s, u"2"_s);
        const Report report{.id = u"r2"_s,
                            .patientId = u"p"_s,
                            .templateType = TemplateType::obstetric,
                            .createdAt = DateTime::fromLocal(2026, 12, 15, 9, 0),
                            .structuredJson = Report::encodeStructured(values, {})};
        CheckContext context(kScanDay);
        context.pregnancy = pregnancyAt(datingScanOf(report), {first}, {}, dating::Rule::acog);
        const Checked got = check(obstetricTemplate(), values, {}, context);
        const PlausibilityWarning* w = got.rule("fetuses-pregnancy");
        if (!c.says) {
            EXPECT_FALSE(w) << w->text.toStdString();
            continue;
        }
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->text.contains(QString::fromUtf8(c.says))) << w->text.toStdString();
        EXPECT_EQ(w->fields, (QStringList{u"fetus1.label"_s, u"fetus2.label"_s}));
    }
}

// Each fetus's earlier measurements follow its name, not its place in the list.
TEST(PregnancyFetuses, EarlierMeasurementsFollowEachFetussName) {
    const auto report = [](const char* id, int day, ValuesMap values) {
        values.insert(u"fetal_number"_s, u"2"_s);
        return std::make_shared<const Report>(Report{.id = QString::fromLatin1(id),
                                                     .patientId = u"p"_s,
                                                     .templateType = TemplateType::obstetric,
                                                     .createdAt = DateTime::fromLocal(2026, 12, day, 9, 0),
                                                     .structuredJson = Report::encodeStructured(values, {})});
    };
    const auto earlier = report("r1", 1,
                                valuesOf({{"ga", "28w 0d"},
                                          {"fetus1.label", "Twin A"},
                                          {"fetus1.ac", "240"},
                                          {"fetus2.label", "Twin B"},
                                          {"fetus2.ac", "220"}}));
    const auto today = report("r2", 15,
                              valuesOf({{"ga", "30w 0d"},
                                        {"fetus1.label", "Twin B"},
                                        {"fetus1.ac", "235"},
                                        {"fetus2.label", "Twin A"},
                                        {"fetus2.ac", "260"}}));
    const GrowthHistory history = growthHistory({earlier, today}, *today);
    ASSERT_EQ(history.fetuses.value(u"fetus1.ac"_s).size(), 1u);
    EXPECT_EQ(history.fetuses.value(u"fetus1.ac"_s).front().value, 220);  // Twin B then
    EXPECT_EQ(history.fetuses.value(u"fetus2.ac"_s).front().value, 240);  // Twin A then
    EXPECT_TRUE(history.ac.empty());                                      // nothing on a singleton's line
}

// A pregnancy stored before it held its fetuses reads as one with none stated, and one stored with
// them reads them back.
TEST(PregnancyFetuses, TheRecordReadsOldAndNewPregnancies) {
    const auto registry = recordRegistry();
    const TypeAdapter* adapter = registry->forTypeId(type_ids::kPregnancy);
    ASSERT_TRUE(adapter);
    // The fourteen fields as the program wrote them before.
    QByteArray old;
    {
        ByteWriter writer(*registry, old);
        RecordFieldWriter w(writer, 14);
        w.field(0, u"g1"_s);
        w.field(1, u"p1"_s);
        w.field(2, u"2026-09-01"_s);
        w.field(3, std::optional<QString>());
        w.field(4, false);
        w.field(5, std::optional<QString>(u"crl"_s));
        w.field(6, std::optional<QString>(u"r1"_s));
        w.field(7, std::optional<QString>(u"2026-09-01"_s));
        w.field(8, std::optional<int64_t>(84));
        w.field(9, std::optional<QString>(u"2027-03-25"_s));
        w.field(10, u"ongoing"_s);
        w.field(11, std::optional<QString>());
        w.field(12, DateTime::fromLocal(2026, 9, 1, 9));
        w.field(13, std::optional<DateTime>());
    }
    ByteReader reader(*registry, old.constData(), old.size());
    const Pregnancy before = *adapter->read(reader).as<Pregnancy>();
    EXPECT_EQ(before.datedBy, u"crl"_s);
    EXPECT_EQ(before.edd, QDate(2027, 3, 25));
    EXPECT_FALSE(before.fetusesStated());
    EXPECT_FALSE(before.chorionicity);
    // And a pregnancy with no fetuses stated is written byte for byte as before.
    QByteArray rewritten;
    ByteWriter rewriter(*registry, rewritten);
    adapter->write(rewriter, StoreValue(before));
    EXPECT_EQ(rewritten.toHex(), old.toHex());

    Pregnancy twins = before;
    twins.fetalNumber = 2;
    twins.chorionicity = u"Monochorionic"_s;
    twins.amnionicity = u"Diamniotic"_s;
    twins.chorionicitySign = u"T"_s;
    twins.fetusesReportId = u"r1"_s;
    twins.fetusesDate = QDate(2026, 9, 1);
    QByteArray now;
    ByteWriter writer(*registry, now);
    adapter->write(writer, StoreValue(twins));
    ByteReader again(*registry, now.constData(), now.size());
    EXPECT_EQ(*adapter->read(again).as<Pregnancy>(), twins);
}

}  // namespace

}  // namespace corvanta
