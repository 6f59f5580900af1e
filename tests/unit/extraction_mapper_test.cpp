// Mapping extracted findings onto template values: the formatting rule of each field type, the
// accepted wrappers, and findings of any shape at all.

#include "services/extraction_mapper.h"
#include "services/report_templates_data.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace corvanta {

namespace {

using Json = nlohmann::ordered_json;
using Entries = std::vector<std::pair<std::string, std::string>>;

std::string str(const QString& text) { return text.toStdString(); }

Entries entries(const ValuesMap& values) {
    Entries out;
    for (const auto& [key, text] : values)
        out.emplace_back(str(key), str(text));
    return out;
}

const ReportTemplate& msdTemplate() { return reportTemplateForApiId(QStringLiteral("MSD_STAGE")); }
const ReportTemplate& crlTemplate() { return reportTemplateForApiId(QStringLiteral("CRL_STAGE")); }
const ReportTemplate& obstetricTemplate() { return reportTemplateForApiId(QStringLiteral("OBSTETRIC_SCAN")); }

Entries map(const char* findingsJson, const ReportTemplate& reportTemplate) {
    return entries(ExtractionMapper::fromExtraction(Json::parse(findingsJson), reportTemplate));
}

// ---------------------------------------------------------------- wrappers and paths

TEST(ExtractionMapper, AcceptsTheWholeResponseOrTheFindingsAlone) {
    const Json findings = Json::parse(R"({"gestational_sac": {"present": true, "msd_mm": 12}})");
    const Entries expected{{"intrauterine_sac", "present"}, {"msd", "12"}};
    EXPECT_EQ(entries(ExtractionMapper::fromExtraction(findings, msdTemplate())), expected);
    const Json response = {{"transcript", "…"}, {"findings", findings}, {"warnings", Json::array()}};
    EXPECT_EQ(entries(ExtractionMapper::fromExtraction(response, msdTemplate())), expected);
}

TEST(ExtractionMapper, AFindingsMemberThatIsNotAnObjectIsIgnored) {
    // Null or any other non-object "findings" is read as no wrapper, so the object itself is
    // searched (a findings object may carry a narrative "findings" text of its own).
    for (const char* findings : {"null", "\"Normal early pregnancy.\"", "[1, 2]", "7", "false"}) {
        SCOPED_TRACE(findings);
        const std::string json = std::string(R"({"findings": )") + findings + R"(, "crl_mm": 8.4, "edd": "2026-10-01"})";
        EXPECT_EQ(map(json.c_str(), crlTemplate()), (Entries{{"crl", "8.4"}, {"edd", "2026-10-01"}}));
    }
}

TEST(ExtractionMapper, FieldsFollowTemplateOrderAndOnlyPathsFill) {
    // Members in a different order than the template's fields; the referrer has no path.
    EXPECT_EQ(map(R"({"technique": "Transvaginal", "edd": "2026-10-01", "gestational_age": {"weeks": 6, "days": 2},
                      "gestational_sac": {"msd_mm": 11.5, "present": true},
                      "cervix": {"internal_os": "closed"}, "unrelated": 1})",
                  msdTemplate()),
              (Entries{{"technique", "Transvaginal"},
                       {"intrauterine_sac", "present"},
                       {"msd", "11.5"},
                       {"ga", "6w 2d"},
                       {"edd", "2026-10-01"},
                       {"internal_os", "closed"}}));
}

TEST(ExtractionMapper, APathThroughANonObjectGivesNoEntry) {
    for (const char* sac : {"5", "\"present\"", "[true, 12]", "null", "true", "{}"}) {
        SCOPED_TRACE(sac);
        const std::string json = std::string(R"({"gestational_sac": )") + sac + R"(, "edd": "2026-10-01"})";
        EXPECT_EQ(map(json.c_str(), msdTemplate()), (Entries{{"edd", "2026-10-01"}}));
    }
}

// ---------------------------------------------------------------- formatting by field type

// One value placed at a field's path, and what the field gets ("" = no entry).
struct FormatCase {
    const char* value;  // JSON text
    const char* expected;
};

void expectFormats(const ReportTemplate& reportTemplate, const char* key, const std::vector<FormatCase>& cases) {
    const std::optional<TemplateField> field = reportTemplate.fieldByKey(QString::fromLatin1(key));
    ASSERT_TRUE(field && field->path);
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::string(key) + " <- " + c.value);
        // Build the nesting the path names, innermost member last.
        Json findings = Json::parse(c.value);
        const QStringList names = field->path->split(u'.');
        for (auto it = names.crbegin(); it != names.crend(); ++it)
            findings = Json{{it->toStdString(), findings}};
        const ValuesMap values = ExtractionMapper::fromExtraction(findings, reportTemplate);
        if (*c.expected) {
            EXPECT_EQ(entries(values), (Entries{{key, c.expected}}));
        } else {
            EXPECT_TRUE(values.isEmpty()) << str(values.keys().join(u','));
        }
    }
}

TEST(ExtractionMapper, NumberFieldsWriteTheShortestDecimal) {
    expectFormats(msdTemplate(), "msd",
                  {
                      {"12", "12"},
                      {"12.0", "12"},
                      {"12.45", "12.45"},
                      {"0.5", "0.5"},
                      {"-0.0", "0"},
                      {"0.30000000000000004", "0.30000000000000004"},
                      {"1e-7", "0.0000001"},
                      {"1e21", "1000000000000000000000"},
                      {"18446744073709551615", "18446744073709551616"},  // read as a double
                      // texts that read as numbers
                      {"\"12.50\"", "12.5"},
                      {"\" 7 \"", "7"},
                      {"\"+3.\"", "3"},
                      {"\"-.25\"", "-0.25"},
                      {"\"1e3\"", "1000"},
                      // anything else is kept as text, trimmed
                      {"\" about 12 mm \"", "about 12 mm"},
                      {"\"12,5\"", "12,5"},
                      {"\"NaN\"", "NaN"},
                      {"\"Infinity\"", "Infinity"},
                      {"\"1e400\"", "1e400"},
                      {"\"0x1F\"", "0x1F"},
                      {"\"1e\"", "1e"},
                      {"\"-\"", "-"},
                      {"true", "true"},
                      {"[12]", "[12]"},
                      // no value
                      {"null", ""},
                      {"\"\"", ""},
                      {"\"   \"", ""},
                  });
}

TEST(ExtractionMapper, IntegerFieldsTruncateTowardZero) {
    expectFormats(crlTemplate(), "fhr",
                  {
                      {"142", "142"},
                      {"142.7", "142"},
                      {"-3.9", "-3"},
                      {"-0.5", "0"},
                      {"\"142\"", "142"},
                      {"\" 142.9 \"", "142"},
                      {"9007199254740993", "9007199254740993"},  // integers are kept exact
                      {"-9223372036854775808", "-9223372036854775808"},
                      {"18446744073709551615", "18446744073709551615"},
                      {"\"about 140\"", "about 140"},
                      {"false", "false"},
                      {"null", ""},
                  });
    // A huge real is written with all its digits rather than failing.
    const ValuesMap huge = ExtractionMapper::fromExtraction(
        Json{{"fetal_cardiac_activity", {{"fhr_bpm", 1e300}}}}, crlTemplate());
    EXPECT_EQ(huge.value(QStringLiteral("fhr")).size(), 301);
    EXPECT_TRUE(huge.value(QStringLiteral("fhr")).startsWith(QStringLiteral("10000000000000000525047602552044")));
}

TEST(ExtractionMapper, GestationalAgeJoinsWeeksAndDays) {
    expectFormats(msdTemplate(), "ga",
                  {
                      {R"({"weeks": 7, "days": 1})", "7w 1d"},
                      {R"({"weeks": 7})", "7w 0d"},
                      // without weeks there is no age, whatever the days say
                      {R"({"days": 3})", ""},
                      // fractions are whole days, rounded, and days carry into weeks
                      {R"({"weeks": 7.9, "days": 2.2})", "8w 2d"},
                      {R"({"weeks": 9.8})", "9w 6d"},
                      {R"({"weeks": 6, "days": 9})", "7w 2d"},
                      {R"({"weeks": 6, "days": 6.6})", "7w 0d"},
                      // an age no pregnancy reaches is a misheard number, left for review
                      {R"({"weeks": -1})", ""},
                      {R"({"weeks": 600})", ""},
                      {R"({"weeks": 12, "days": null})", "12w 0d"},
                      {R"({})", ""},
                      {R"({"weeks": null, "days": null})", ""},
                      // parts given as numeric text are read as number fields read text
                      {R"({"weeks": "7", "days": 3})", "7w 3d"},
                      {R"({"weeks": 7, "days": "3"})", "7w 3d"},
                      {R"({"weeks": " 12.6 ", "days": "+2"})", "12w 6d"},
                      {R"({"weeks": "9"})", "9w 0d"},
                      {R"({"days": "4", "weeks": null})", ""},
                      // a part that is given but unreadable leaves the age out, so it needs review
                      // instead of showing a confident 0
                      {R"({"weeks": "seven", "days": 3})", ""},
                      {R"({"weeks": 7, "days": "three"})", ""},
                      {R"({"weeks": "", "days": 2})", ""},
                      {R"({"weeks": "7w", "days": 1})", ""},
                      {R"({"weeks": "NaN", "days": 1})", ""},
                      {R"({"weeks": "1e400", "days": 1})", ""},
                      {R"({"weeks": 7, "days": [1]})", ""},
                      {R"({"weeks": {"value": 7}, "days": 1})", ""},
                      {R"({"weeks": true})", ""},
                      {R"({"weeks": 8, "days": false})", ""},
                      // anything but an object is kept as text
                      {"\" e.g. 7w 1d \"", "e.g. 7w 1d"},
                      {"5", "5"},
                      {"[7, 1]", "[7,1]"},
                  });
}

TEST(ExtractionMapper, TristateFieldsReadBooleansAndYesNoWords) {
    expectFormats(msdTemplate(), "yolk_sac",
                  {
                      {"true", "present"},
                      {"false", "absent"},
                      {"\"yes\"", "present"},
                      {"\"YeS\"", "present"},
                      {"\" Present \"", "present"},
                      {"\"TRUE\"", "present"},
                      {"\"NO\"", "absent"},
                      {"\"absent\"", "absent"},
                      {"\"False\"", "absent"},
                      {"\"maybe\"", ""},
                      {"\"y\"", ""},
                      {"1", ""},
                      {"0", ""},
                      {"{}", ""},
                      {"\"\"", ""},
                  });
}

TEST(ExtractionMapper, TextDateAndChoiceFieldsTakeTheTextAsGiven) {
    expectFormats(msdTemplate(), "internal_os", {{"\"  not dilated \"", "not dilated"}, {"12.0", "12.0"}, {"\" \"", ""}});
    expectFormats(msdTemplate(), "edd", {{"\"14/03/2026\"", "14/03/2026"}, {"\"2026-03-14\"", "2026-03-14"}});
    // A choice takes the option it names in the template's spelling; anything else stays as said.
    expectFormats(obstetricTemplate(), "presentation", {{"\"Sideways\"", "Sideways"}, {"\"breech\"", "Breech"}});
    expectFormats(msdTemplate(), "technique", {{"\"transvaginal\"", "Transvaginal"}, {"\"TRANSABDOMINAL\"", "Transabdominal"},
                                               {"\"Transrectal\"", "Transrectal"}});
    expectFormats(obstetricTemplate(), "placenta_grade", {{"2", "2"}, {"\"II\"", "II"}});
}

// Written back into the service's shape, the values read back as themselves, and what the
// template does not know stays as it was.
TEST(ExtractionMapper, ValuesGoBackIntoTheFindingsTheyCameFrom) {
    const ReportTemplate& t = reportTemplateForApiId(QStringLiteral("CRL_STAGE"));
    const Json base = Json::parse(R"({"findings": {"crl_mm": 23, "fetal_cardiac_activity": {"present": true, "fhr_bpm": 160},
                                                    "yolk_sac": {"present": true}, "fetal_number": 1}, "confidence": 0.9})");
    const ValuesMap values{{QStringLiteral("crl"), QStringLiteral("23.5")}, {QStringLiteral("fhr"), QStringLiteral("158")},
                           {QStringLiteral("ga"), QStringLiteral("9w 1d")}, {QStringLiteral("technique"), QStringLiteral("Transvaginal")},
                           {QStringLiteral("cardiac_activity"), QStringLiteral("present")}, {QStringLiteral("yolk_sac"), QString()}};
    const Json back = ExtractionMapper::toExtraction(values, t, base);
    EXPECT_EQ(back["findings"]["crl_mm"], 23.5);
    EXPECT_EQ(back["findings"]["fetal_cardiac_activity"]["fhr_bpm"], 158);
    EXPECT_EQ(back["findings"]["gestational_age"], Json({{"weeks", 9}, {"days", 1}}));
    EXPECT_EQ(back["findings"]["technique"], "Transvaginal");
    EXPECT_TRUE(back["findings"]["yolk_sac"]["present"].is_null());  // cleared: the narrative must not say it
    EXPECT_EQ(back["findings"]["fetal_number"], 1);
    EXPECT_EQ(back["confidence"], 0.9);
    ValuesMap again = ExtractionMapper::fromExtraction(back, t);
    for (const auto& [key, value] : values)
        if (!value.isEmpty()) {
            EXPECT_EQ(again.value(key), value) << key.toStdString();
        }
    // The form's numbers are read as the checks read them: a decimal comma, the unit after it.
    const Json typed = ExtractionMapper::toExtraction(
        {{QStringLiteral("crl"), QStringLiteral("23,5 mm")}, {QStringLiteral("fhr"), QStringLiteral("158 bpm")}}, t, base);
    EXPECT_EQ(typed["findings"]["crl_mm"], 23.5);
    EXPECT_EQ(typed["findings"]["fetal_cardiac_activity"]["fhr_bpm"], 158);
}

// The age by dates and this scan's age, given apart: the obstetric template keeps both; an early
// template, whose age is the CRL's or the sac's, takes the scan's and writes it back there, leaving
// the age by dates as it came.
TEST(ExtractionMapper, AnAgeByDatesIsNeverAnEarlyTemplatesScanAge) {
    const Json both = Json::parse(R"({"findings": {"crl_mm": 34, "gestational_age": {"weeks": 10, "days": 0},
                                                    "gestational_age_by_biometry": {"weeks": 10, "days": 1}}})");
    const ValuesMap early = ExtractionMapper::fromExtraction(both, crlTemplate());
    EXPECT_EQ(early.value(QStringLiteral("ga")), QStringLiteral("10w 1d"));
    const ValuesMap late = ExtractionMapper::fromExtraction(both, obstetricTemplate());
    EXPECT_EQ(late.value(QStringLiteral("ga")), QStringLiteral("10w 0d"));
    EXPECT_EQ(late.value(QStringLiteral("ga_biometry")), QStringLiteral("10w 1d"));
    // One age alone: every template's age, as before.
    const Json one = Json::parse(R"({"findings": {"gestational_age": {"weeks": 9, "days": 1}}})");
    EXPECT_EQ(ExtractionMapper::fromExtraction(one, crlTemplate()).value(QStringLiteral("ga")),
              QStringLiteral("9w 1d"));
    EXPECT_FALSE(ExtractionMapper::fromExtraction(one, obstetricTemplate()).contains(QStringLiteral("ga_biometry")));

    const Json back =
        ExtractionMapper::toExtraction({{QStringLiteral("ga"), QStringLiteral("10w 2d")}}, crlTemplate(), both);
    EXPECT_EQ(back["findings"]["gestational_age_by_biometry"], Json({{"weeks", 10}, {"days", 2}}));
    EXPECT_EQ(back["findings"]["gestational_age"], Json({{"weeks", 10}, {"days", 0}}));
}

TEST(ExtractionMapper, NonFiniteNumbersFromABuiltObject) {
    // Parsed JSON never holds these, but a caller-built object can.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto mapped = [](Json findings, const ReportTemplate& t) {
        return entries(ExtractionMapper::fromExtraction(findings, t));
    };
    EXPECT_EQ(mapped({{"crl_mm", nan}}, crlTemplate()), (Entries{{"crl", "NaN"}}));
    EXPECT_EQ(mapped({{"crl_mm", -inf}}, crlTemplate()), (Entries{{"crl", "-Infinity"}}));
    // An integer field has no whole number to give, so it stays empty.
    EXPECT_EQ(mapped({{"fetal_cardiac_activity", {{"fhr_bpm", nan}}}}, crlTemplate()), Entries{});
    EXPECT_EQ(mapped({{"fetal_cardiac_activity", {{"fhr_bpm", inf}}}}, crlTemplate()), Entries{});
    // Nor does a gestational age with a part that is no number: it is left for review.
    EXPECT_EQ(mapped({{"gestational_age", {{"weeks", inf}, {"days", 2}}}}, crlTemplate()), Entries{});
    EXPECT_EQ(mapped({{"gestational_age", {{"weeks", 7}, {"days", nan}}}}, crlTemplate()), Entries{});
}

TEST(ExtractionMapper, SharedPathsFillEachTemplatesOwnKey) {
    const char* findings = R"({"cervix": {"internal_os": "Closed", "length_mm": 35}, "efw_g": 350.0,
                               "fetal_biometry": {"bpd_mm": 45.2}, "placenta": {"previa": "no"}})";
    EXPECT_EQ(map(findings, msdTemplate()), (Entries{{"internal_os", "Closed"}}));
    EXPECT_EQ(map(findings, obstetricTemplate()),
              (Entries{{"placenta_previa", "absent"}, {"cervix_length", "35"}, {"cervix_os", "Closed"},
                       {"bpd", "45.2"}, {"efw", "350"}}));
}

// ---------------------------------------------------------------- findings of any shape

// Values that have broken parsers before: wrong types, nulls, extremes, look-alikes of numbers.
std::vector<Json> oddValues() {
    std::vector<Json> values = {
        nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::uint64_t>::max(), 1e308, -1e308, 5e-324, 0.1,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        "", " ", "NaN", "-Infinity", "1e999999", "١٢", "\u00a0 12 \u00a0", "yes", "{", std::string(1, '\0'), std::string("\xff\xfe 12"),
        Json::array(), Json::object(), Json::array({nullptr}), Json{{"weeks", "x"}, {"days", Json::object()}},
    };
    return values;
}

// Random trees built from the member names the templates look for, so that walks go deep.
Json randomTree(std::mt19937& random, int depth) {
    static const char* names[] = {"findings", "gestational_sac", "present", "msd_mm", "gestational_age", "weeks",
                                  "days", "fetal_cardiac_activity", "fhr_bpm", "placenta", "grade", "cervix",
                                  "internal_os", "fetal_biometry", "bpd_mm", "edd", "crl_mm", "fetal_number"};
    const std::vector<Json> odd = oddValues();
    std::uniform_int_distribution<int> kind(0, depth > 0 ? 3 : 1);
    switch (kind(random)) {
    case 0:
    case 1:
        return odd[std::uniform_int_distribution<std::size_t>(0, odd.size() - 1)(random)];
    case 2: {
        Json array = Json::array();
        for (int i = std::uniform_int_distribution<int>(0, 3)(random); i > 0; --i)
            array.push_back(randomTree(random, depth - 1));
        return array;
    }
    default: {
        Json object = Json::object();
        for (int i = std::uniform_int_distribution<int>(0, 6)(random); i > 0; --i)
            object[names[std::uniform_int_distribution<std::size_t>(0, std::size(names) - 1)(random)]] =
                randomTree(random, depth - 1);
        return object;
    }
    }
}

void expectSaneValues(const Json& extraction) {
    for (const CatalogueEntry& entry : reportTemplateCatalogue()) {
        ValuesMap values;
        ASSERT_NO_THROW(values = ExtractionMapper::fromExtraction(extraction, *entry.reportTemplate))
            << extraction.dump(-1, ' ', false, Json::error_handler_t::replace);
        for (const auto& [key, text] : values) {
            const std::optional<TemplateField> field = entry.reportTemplate->fieldByKey(key);
            ASSERT_TRUE(field && field->path) << str(key);
            EXPECT_FALSE(text.isEmpty()) << str(key);
            if (field->type == FieldType::tristate) {
                EXPECT_TRUE(text == QStringLiteral("present") || text == QStringLiteral("absent")) << str(text);
            }
        }
    }
}

TEST(ExtractionMapper, NeverFailsOnOddValuesAtAnyLevel) {
    // The extraction itself, the findings wrapper, and every member on every template path.
    for (const Json& odd : oddValues()) {
        expectSaneValues(odd);
        expectSaneValues(Json{{"findings", odd}});
        for (const CatalogueEntry& entry : reportTemplateCatalogue()) {
            for (const TemplateField& field : entry.reportTemplate->fields()) {
                if (!field.path)
                    continue;
                const QStringList names = field.path->split(u'.');
                for (qsizetype cut = 1; cut <= names.size(); ++cut) {
                    Json findings = odd;
                    for (qsizetype i = cut - 1; i >= 0; --i)
                        findings = Json{{names[i].toStdString(), findings}};
                    expectSaneValues(findings);
                }
            }
        }
    }
}

TEST(ExtractionMapper, NeverFailsOnRandomTrees) {
    std::mt19937 random(20240506);  // fixed, so a failure can be replayed
    for (int i = 0; i < 3000; ++i)
        expectSaneValues(randomTree(random, 5));
}

TEST(ExtractionMapper, NeverFailsOnDeepNesting) {
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += R"({"gestational_sac":)";
    deep += "1";
    deep += std::string(20000, '}');
    const Json findings = Json::parse(deep);
    EXPECT_TRUE(ExtractionMapper::fromExtraction(findings, msdTemplate()).isEmpty());
}

}  // namespace

}  // namespace corvanta
