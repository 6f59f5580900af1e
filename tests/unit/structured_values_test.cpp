// A report's structured values: how they are stored in the record, read back, rebuilt for
// reports stored before they existed, and counted for review.

#include "models/report.h"
#include "services/report_templates_data.h"
#include "services/structured_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvanta {

namespace {

using Json = nlohmann::ordered_json;
using Entries = std::vector<std::pair<std::string, std::string>>;
using Marks = std::vector<std::pair<std::string, bool>>;

static_assert(std::is_aggregate_v<Report>, "reports are built with designated initialisers");

std::string str(const QString& text) { return text.toStdString(); }
QString q(const char* text) { return QString::fromUtf8(text); }

Entries entries(const ValuesMap& values) {
    Entries out;
    for (const auto& [key, text] : values)
        out.emplace_back(str(key), str(text));
    return out;
}

Marks marks(const ReviewedMap& reviewed) {
    Marks out;
    for (const auto& [key, mark] : reviewed)
        out.emplace_back(str(key), mark);
    return out;
}

ValuesMap valuesOf(const Entries& list) {
    ValuesMap values;
    for (const auto& [key, text] : list)
        values.insert(q(key.c_str()), q(text.c_str()));
    return values;
}

const ReportTemplate& msdTemplate() { return reportTemplateForApiId(QStringLiteral("MSD_STAGE")); }

// No fields: no defaults and no sonographer, so the stored values come back unchanged.
const ReportTemplate kBareTemplate{.id = QStringLiteral("BARE")};

// A measurement, a field with a default and the sign-off field.
const ReportTemplate kSmallTemplate{
    .id = QStringLiteral("SMALL"),
    .sections = {{.title = QStringLiteral("Findings"),
                  .fields = {{.key = QStringLiteral("msd"), .type = FieldType::number},
                             {.key = QStringLiteral("note"), .defaultValue = QStringLiteral("Nothing to note")}}},
                 {.title = QStringLiteral("Sign-off"), .fields = {{.key = QStringLiteral("sonographer")}}}},
};

// Three fields filled from extracted findings, no defaults.
const ReportTemplate kMappedTemplate{
    .id = QStringLiteral("MAPPED"),
    .sections = {{.title = QStringLiteral("Findings"),
                  .fields = {{.key = QStringLiteral("intrauterine_sac"),
                              .type = FieldType::tristate,
                              .path = QStringLiteral("gestational_sac.present")},
                             {.key = QStringLiteral("msd"),
                              .type = FieldType::number,
                              .path = QStringLiteral("gestational_sac.msd_mm")},
                             {.key = QStringLiteral("yolk_sac"),
                              .type = FieldType::tristate,
                              .path = QStringLiteral("yolk_sac.present")}}}},
};

Report reportWith(std::optional<QString> structuredJson) {
    return Report{.id = QStringLiteral("5b0c6d1e-8f2a-4c3b-9d4e-0a1b2c3d4e5f"),
                  .patientId = QStringLiteral("7f0c2a8e-3d61-4b7a-9a55-0e4f2b1c9d30"),
                  .createdAt = DateTime::fromLocal(2026, 3, 14, 9, 0),
                  .structuredJson = std::move(structuredJson)};
}

// ---------------------------------------------------------------- storing and reading the maps

TEST(StructuredJson, EncodesCompactlyInInsertionOrder) {
    const ValuesMap values = valuesOf({{"msd", "12"},
                                       {"impression", "1. Single live IUP.\n2. Said \"no\" \\ slash"},
                                       {"edd", "2026-03-14"},
                                       {"z_last–key", "± 2 weeks"}});
    ReviewedMap reviewed;
    reviewed.insert(QStringLiteral("ga"), true);
    reviewed.insert(QStringLiteral("msd"), false);
    EXPECT_EQ(str(Report::encodeStructured(values, reviewed)),
              R"({"values":{"msd":"12","impression":"1. Single live IUP.\n2. Said \"no\" \\ slash",)"
              R"("edd":"2026-03-14","z_last–key":"± 2 weeks"},"reviewed":{"ga":true,"msd":false}})");
    EXPECT_EQ(str(Report::encodeStructured({}, {})), R"({"values":{},"reviewed":{}})");
}

TEST(StructuredJson, ReadsBackWhatWasWritten) {
    const ValuesMap values = valuesOf({{"z", "last first"}, {"a", ""}, {"ga", "7w 1d"}, {"note", "Zoë – “quoted”"}});
    ReviewedMap reviewed;
    reviewed.insert(QStringLiteral("msd"), true);
    reviewed.insert(QStringLiteral("ga"), false);
    const Report report = reportWith(Report::encodeStructured(values, reviewed));
    EXPECT_EQ(entries(structuredValuesFor(report, kBareTemplate, std::nullopt)), entries(values));
    EXPECT_EQ(marks(report.structuredReviewed()), (Marks{{"msd", true}, {"ga", false}}));
}

TEST(StructuredJson, TurnsStoredValuesIntoTextAndOnlyTrueIntoReviewed) {
    const Report report = reportWith(
        q(R"({"values":{"a":null,"b":12,"c":12.5,"d":true,"e":"x","f":[1,"2"],"g":{"h":1},"i":12.0},)"
          R"("reviewed":{"r1":"true","r2":true,"r3":1,"r4":null,"r5":false,"r6":{}}})"));
    EXPECT_EQ(entries(structuredValuesFor(report, kBareTemplate, std::nullopt)),
              (Entries{{"a", ""},
                       {"b", "12"},
                       {"c", "12.5"},
                       {"d", "true"},
                       {"e", "x"},
                       {"f", R"([1,"2"])"},
                       {"g", R"({"h":1})"},
                       {"i", "12.0"}}));
    EXPECT_EQ(marks(report.structuredReviewed()),
              (Marks{{"r1", false}, {"r2", true}, {"r3", false}, {"r4", false}, {"r5", false}, {"r6", false}}));
}

TEST(StructuredJson, UnreadableTextReadsAsNoStoredValues) {
    const std::optional<QString> unreadable[] = {
        std::nullopt,
        QString(),
        q("   "),
        q("not json"),
        q(R"({"values":{"msd":"1"})"),  // cut short
        q(R"({"values":{"msd":"1"}} trailing)"),
        q("[1, 2]"),
        q(R"("text")"),
        q("null"),
        q(R"({"values":[{"msd":"1"}],"reviewed":"all"})"),
        q(R"({"values":"msd","reviewed":[true]})"),
        q(R"({"other":{"msd":"1"}})"),
        q(R"({"values":{"msd":1e400}})"),  // out of range: the whole text is unreadable
        QString(QChar(0xD800)) + q("{}"),    // a lone surrogate
    };
    for (const std::optional<QString>& text : unreadable) {
        SCOPED_TRACE(text ? str(*text) : "(none)");
        Report report = reportWith(text);
        report.msd = 9.5;  // shows through the rebuilt values
        EXPECT_EQ(entries(structuredValuesFor(report, kBareTemplate, std::nullopt)), (Entries{{"msd", "9.5"}}));
        EXPECT_TRUE(report.structuredReviewed().isEmpty());
    }
}

// ---------------------------------------------------------------- the values to show

TEST(StructuredValuesFor, UsesStoredValuesAndIgnoresTheColumns) {
    Report report = reportWith(Report::encodeStructured(valuesOf({{"msd", "12.3"}, {"other_template_key", "kept"}}), {}));
    report.msd = 99.0;
    report.impression = QStringLiteral("From the column");
    EXPECT_EQ(entries(structuredValuesFor(report, kSmallTemplate, std::nullopt)),
              (Entries{{"msd", "12.3"}, {"other_template_key", "kept"}, {"note", "Nothing to note"}}));
}

TEST(StructuredValuesFor, FillsTheSonographerOnlyWhenAbsent) {
    const struct {
        const char* name;  // trace only
        Entries stored;
        std::optional<QString> sonographer;
        const ReportTemplate* reportTemplate;
        Entries expected;
    } cases[] = {
        {"absent, name trimmed", {{"msd", "1"}}, q(" Dr Ama Mensah "), &kSmallTemplate,
         {{"msd", "1"}, {"sonographer", "Dr Ama Mensah"}, {"note", "Nothing to note"}}},
        {"emptied by the user", {{"msd", "1"}, {"sonographer", ""}}, q("Dr Ama Mensah"), &kSmallTemplate,
         {{"msd", "1"}, {"sonographer", ""}, {"note", "Nothing to note"}}},
        {"already named", {{"sonographer", "Dr B"}}, q("Dr Ama Mensah"), &kSmallTemplate,
         {{"sonographer", "Dr B"}, {"note", "Nothing to note"}}},
        {"blank name", {{"msd", "1"}}, q("   "), &kSmallTemplate, {{"msd", "1"}, {"note", "Nothing to note"}}},
        {"no name", {{"msd", "1"}}, std::nullopt, &kSmallTemplate, {{"msd", "1"}, {"note", "Nothing to note"}}},
        {"template without sign-off", {{"msd", "1"}}, q("Dr Ama Mensah"), &kBareTemplate, {{"msd", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Report report = reportWith(Report::encodeStructured(valuesOf(c.stored), {}));
        EXPECT_EQ(entries(structuredValuesFor(report, *c.reportTemplate, c.sonographer)), c.expected);
    }
}

// A finalized report was signed by whoever finalized it: today's name is never added to it.
TEST(StructuredValuesFor, AFinalizedReportKeepsOnlyTheNameItWasFinalizedWith) {
    Report report = reportWith(Report::encodeStructured(valuesOf({{"msd", "1"}}), {}));
    report.status = ReportStatus::finalized;
    // Nor a default of today's template it never held.
    EXPECT_EQ(entries(structuredValuesFor(report, kSmallTemplate, q("Dr Today"))), (Entries{{"msd", "1"}}));
    report = reportWith(Report::encodeStructured(valuesOf({{"sonographer", "Dr Then"}}), {}));
    report.status = ReportStatus::finalized;
    EXPECT_EQ(structuredValuesFor(report, kSmallTemplate, q("Dr Today")).value(q("sonographer")), q("Dr Then"));
}

// The age printed is the one of the report's day: fixed when the report was first stored, and
// for an older report worked out from the record as before.
TEST(PatientAgeOn, TheFixedAgeWinsOverTheRecordToday) {
    Patient patient;
    patient.age = 30;
    patient.createdAt = DateTime::fromLocal(2024, 3, 1, 9, 0);
    patient.updatedAt = DateTime::fromLocal(2026, 4, 1, 9, 0);  // re-booked: the record moved on
    Report report = reportWith(std::nullopt);
    report.createdAt = DateTime::fromLocal(2024, 3, 1, 10, 0);
    EXPECT_EQ(patientAgeOn(report, patient), 28);  // what older reports could only work out
    ValueNotes notes;
    notes.patientAge = 30;
    report.structuredJson = Report::encodeStructured({}, {}, notes);
    EXPECT_EQ(patientAgeOn(report, patient), 30);
}

// A draft stored before the program listed its defaults: a value equal to its field's default
// that the extraction did not give is taken for one; a listed report says for itself.
TEST(ValueNotesFor, KnowsTheDefaultsOfOlderDraftsAndNotOfFinalizedOnes) {
    const ReportTemplate& t = reportTemplateForApiId(q("CRL_STAGE"));
    const QString bulky = q("Bulky, homogeneous myometrial echotexture");  // the default of earlier templates
    Report older = reportWith(Report::encodeStructured(
        ValuesMap{{q("crl"), q("23")}, {q("uterus_description"), bulky}, {q("adnexae"), q("Both adnexae appear normal")}}, {}));
    older.rawExtractedFindings = q(R"({"findings": {"adnexae": {"overall": "Both adnexae appear normal"}}})");
    ValuesMap values = structuredValuesFor(older, t, std::nullopt);
    const QStringList defaults = valueNotesFor(older, t, values).defaults.value();
    EXPECT_TRUE(defaults.contains(q("uterus_description")));  // stored as the default, never dictated
    EXPECT_FALSE(values.contains(q("pouch_of_douglas")));     // a finding is never filled by a default now
    EXPECT_FALSE(defaults.contains(q("adnexae")));  // dictated, even if in the default's words

    older.status = ReportStatus::finalized;
    EXPECT_TRUE(valueNotesFor(older, t, values).defaults.value().isEmpty());
}

TEST(StructuredValuesFor, RebuildsOlderReportsFromTheirColumns) {
    // Stored before structured values existed, or with an empty stored object: both are rebuilt.
    for (const std::optional<QString>& stored : {std::optional<QString>(), std::optional(q(R"({"values":{},"reviewed":{}})"))}) {
        SCOPED_TRACE(stored ? str(*stored) : "(none)");
        Report report = reportWith(stored);
        report.msd = 12.0;
        report.crl = 45.25;  // kept although the template has no such field
        report.fhr = 142;
        report.gestationalAge = QStringLiteral(" 7w 1d ");
        report.edd = DateTime::fromLocal(2026, 10, 3, 23, 30);
        report.impression = QStringLiteral("Single live intrauterine pregnancy.");
        report.yolkSacPresent = true;
        report.fetalPoleVisualized = false;
        EXPECT_EQ(entries(structuredValuesFor(report, msdTemplate(), q("Dr Ama Mensah"))),
                  (Entries{{"msd", "12.0"},
                           {"crl", "45.25"},
                           {"fhr", "142"},
                           {"ga", "7w 1d"},
                           {"edd", "2026-10-03"},
                           {"impression", "Single live intrauterine pregnancy."},
                           {"yolk_sac", "present"},
                           {"embryonic_pole", "absent"},
                           {"sonographer", "Dr Ama Mensah"},
                           {"indication", "Positive pregnancy test / routine early scan"}}));
    }
}

TEST(StructuredValuesFor, ExtractedFindingsWinOverTheColumns) {
    Report report = reportWith(std::nullopt);
    report.rawExtractedFindings =
        q(R"({"findings":{"gestational_sac":{"present":true,"msd_mm":12.0},"yolk_sac":{"present":"no"}}})");
    report.msd = 11.0;
    report.yolkSacPresent = true;
    report.impression = QStringLiteral("   ");  // blank columns add nothing
    report.gestationalAge = QString();
    // The extracted 12.0 is written without its point; the column's 11.0 would have kept it.
    EXPECT_EQ(entries(structuredValuesFor(report, kMappedTemplate, std::nullopt)),
              (Entries{{"intrauterine_sac", "present"}, {"msd", "12"}, {"yolk_sac", "absent"}}));
}

TEST(StructuredValuesFor, UnreadableFindingsLeaveTheColumns) {
    for (const char* findings : {"", "{bad", "[]", "null", R"("text")", R"({"gestational_sac":{"msd_mm":1e999}})"}) {
        SCOPED_TRACE(findings);
        Report report = reportWith(std::nullopt);
        report.rawExtractedFindings = q(findings);
        report.msd = 11.0;
        EXPECT_EQ(entries(structuredValuesFor(report, kBareTemplate, std::nullopt)), (Entries{{"msd", "11.0"}}));
    }
}

// ---------------------------------------------------------------- decoding JSON texts

TEST(DecodeJsonMap, GivesOnlyTopLevelObjects) {
    for (const std::optional<QString>& text :
         {std::optional<QString>(), std::optional(QString()), std::optional(q("  ")), std::optional(q("null")),
          std::optional(q("[]")), std::optional(q("1")), std::optional(q(R"("x")")), std::optional(q("{")),
          std::optional(q("{} x")), std::optional(q(R"({"a":1,})"))}) {
        SCOPED_TRACE(text ? str(*text) : "(none)");
        EXPECT_FALSE(decodeJsonMap(text).has_value());
    }
    EXPECT_EQ(decodeJsonMap(q(" {} ")), Json::object());
    const std::optional<Json> decoded = decodeJsonMap(q(R"({"b":1,"a":{"c":[true]}})"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->dump(), R"({"b":1,"a":{"c":[true]}})");  // member order kept
}

// ---------------------------------------------------------------- review count and template choice

TEST(TemplatePendingReviewCount, CountsRequiredBlankUnreviewedFields) {
    // The MSD template's required fields: technique, intrauterine_sac, msd, ga, impression.
    const Entries allRequired{{"technique", "Transvaginal"},
                              {"intrauterine_sac", "present"},
                              {"msd", "12"},
                              {"ga", "6w 0d"},
                              {"impression", "Early IUP."}};
    const auto without = [&](const char* key, const char* replacement) {
        Entries changed;
        for (const auto& [k, v] : allRequired) {
            if (k != key)
                changed.emplace_back(k, v);
            else if (replacement)
                changed.emplace_back(k, replacement);
        }
        return changed;
    };
    const struct {
        const char* name;
        Entries values;
        Marks reviewed;
        int expected;
    } cases[] = {
        {"nothing filled", {}, {}, 5},
        {"all filled", allRequired, {}, 0},
        {"blank spaces count as empty", without("msd", "   "), {}, 1},
        {"missing", without("msd", nullptr), {}, 1},
        {"blank but reviewed", without("msd", "  "), {{"msd", true}}, 0},
        {"reviewed false", without("msd", nullptr), {{"msd", false}}, 1},
        {"another key reviewed", without("msd", nullptr), {{"ga", true}}, 1},
        {"all reviewed, nothing filled", {}, {{"technique", true}, {"intrauterine_sac", true}, {"msd", true},
                                              {"ga", true}, {"impression", true}}, 0},
        {"optional fields never count", allRequired, {{"referrer", false}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewedMap reviewed;
        for (const auto& [key, mark] : c.reviewed)
            reviewed.insert(q(key.c_str()), mark);
        EXPECT_EQ(templatePendingReviewCount(msdTemplate(), valuesOf(c.values), reviewed), c.expected);
    }
}

TEST(TemplateIdFor, PrefersAKnownOverrideOverTheTemplateFamily) {
    const struct {
        std::optional<QString> templateOverride;
        TemplateType templateType;
        TemplateId expected;
    } cases[] = {
        {std::nullopt, TemplateType::msd, TemplateId::msdStage},
        {std::nullopt, TemplateType::crl, TemplateId::crlStage},
        {std::nullopt, TemplateType::obstetric, TemplateId::obstetricScan},
        {q("CRL_STAGE"), TemplateType::msd, TemplateId::crlStage},
        {q("GENERIC_EARLY_OBS"), TemplateType::crl, TemplateId::genericEarlyObs},
        {q("MSD_STAGE"), TemplateType::obstetric, TemplateId::msdStage},
        {q("crl_stage"), TemplateType::obstetric, TemplateId::obstetricScan},
        {QString(), TemplateType::crl, TemplateId::crlStage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templateOverride ? str(*c.templateOverride) : "(none)");
        Report report = reportWith(std::nullopt);
        report.templateOverride = c.templateOverride;
        report.templateType = c.templateType;
        EXPECT_EQ(templateIdFor(report), c.expected);
    }
}

}  // namespace

}  // namespace corvanta
