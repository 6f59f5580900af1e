// The one reader of a value's number, and that every part of the program reads the same text as the
// same number: the checks, the growth charts, the printed value and the review marks.
#include "models/value_number.h"
#include "services/growth_history.h"
#include "services/report_checks.h"
#include "services/report_templates_data.h"
#include "services/report_text.h"

#include <gtest/gtest.h>

namespace corvanta {

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

}  // namespace

TEST(ReadNumber, DecimalPointOrCommaWithOrWithoutTheUnitAndJunkRefused) {
    const struct {
        const char* text;
        const char* unit;  // null: the field has none
        NumberKind kind;
        std::optional<double> value;
        const char* shown;    // the number's text, when read
        const char* problem;  // the reason, when refused; empty for a blank text
    } cases[] = {
        {"30.5", "mm", NumberKind::decimal, 30.5, "30.5", ""},
        {"30,5", "mm", NumberKind::decimal, 30.5, "30.5", ""},
        {" 30,5 mm ", "mm", NumberKind::decimal, 30.5, "30.5", ""},
        {"172 mm", "mm", NumberKind::decimal, 172, "172", ""},
        {"172mm", "mm", NumberKind::decimal, 172, "172", ""},
        {"172 MM", "mm", NumberKind::decimal, 172, "172", ""},
        {"12.40", "mm", NumberKind::decimal, 12.4, "12.40", ""},
        {",5", "mm", NumberKind::decimal, 0.5, "0.5", ""},
        {"+3", "mm", NumberKind::decimal, 3, "3", ""},
        {"\u2212" "2", nullptr, NumberKind::decimal, -2, "-2", ""},
        {"-0", nullptr, NumberKind::decimal, 0, "0", ""},
        {"158 bpm", "bpm", NumberKind::whole, 158, "158", ""},
        {"158,0", "bpm", NumberKind::whole, 158, "158", ""},
        {"", "mm", NumberKind::decimal, std::nullopt, "", ""},
        {"   ", "mm", NumberKind::decimal, std::nullopt, "", ""},
        {"about 12", "mm", NumberKind::decimal, std::nullopt, "", "“about 12” is not a number of mm."},
        {"12 cm", "mm", NumberKind::decimal, std::nullopt, "", "“12 cm” is not in mm."},
        {"12 mm", nullptr, NumberKind::decimal, std::nullopt, "", "“12 mm” is not a number."},
        {"12 mm mm", "mm", NumberKind::decimal, std::nullopt, "", "“12 mm mm” is not a number of mm."},
        {"1,234.5", "mm", NumberKind::decimal, std::nullopt, "", "“1,234.5” is not a number of mm."},
        {"12.", "mm", NumberKind::decimal, std::nullopt, "", "“12.” is not a number of mm."},
        {"1e3", "mm", NumberKind::decimal, std::nullopt, "", "“1e3” is not a number of mm."},
        {"NaN", "mm", NumberKind::decimal, std::nullopt, "", "“NaN” is not a number of mm."},
        {"Infinity", "mm", NumberKind::decimal, std::nullopt, "", "“Infinity” is not a number of mm."},
        {"\u0661\u0662", "mm", NumberKind::decimal, std::nullopt, "", "“\u0661\u0662” is not a number of mm."},
        {"158,5", "bpm", NumberKind::whole, std::nullopt, "", "“158,5” is not a whole number."},
    };
    for (const auto& c : cases) {
        const std::optional<QString> unit = c.unit ? std::optional<QString>(q(c.unit)) : std::nullopt;
        const NumberReading reading = readNumber(q(c.text), unit, c.kind);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(reading.number.has_value(), c.value.has_value());
        if (reading.number && c.value) {
            EXPECT_DOUBLE_EQ(reading.number->value, *c.value);
            EXPECT_EQ(reading.number->text, q(c.shown));
        }
        EXPECT_EQ(reading.problem, q(c.problem));
        EXPECT_EQ(numberIn(q(c.text), unit, c.kind), c.value);
    }
}

TEST(ReadNumber, TheChecksTheChartsThePrintAndTheReviewReadOneTextAlike) {
    const ReportTemplate& t = reportTemplateForApiId(QStringLiteral("OBSTETRIC_SCAN"));
    const TemplateField hc = *t.fieldByKey(QStringLiteral("hc"));
    const ValueNotes notes;
    const CheckContext context(QDate(2026, 12, 15));
    const struct {
        const char* text;
        std::optional<double> mm;
        const char* printed;
        bool awaitsReview;
    } cases[] = {
        {"172", 172, "172 mm", false},
        {"172 mm", 172, "172 mm", false},  // the checks read no number here before
        {"172,5", 172.5, "172.5 mm", false},  // neither the checks nor the charts read one here before
        {"about 172", std::nullopt, "about 172", true},  // the charts read 172 here before
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ValuesMap values{{QStringLiteral("hc"), q(c.text)}};
        const ReportFacts facts{t, values, notes, context};
        EXPECT_EQ(facts.number(QStringLiteral("hc")), c.mm);
        EXPECT_EQ(measurementsIn(values).hcMm, c.mm);
        EXPECT_EQ(displayValue(hc, q(c.text)), q(c.printed));
        const FieldReview review = reviewOf(hc, values, {}, notes, {});
        EXPECT_EQ(review.pending(), c.awaitsReview);
        EXPECT_EQ(review.unreadable.isEmpty(), !c.awaitsReview);
        EXPECT_EQ(pendingReviewKeys(t, values, {}).contains(QStringLiteral("hc")), c.awaitsReview);
        // Once the user has looked at it, it no longer waits.
        EXPECT_FALSE(reviewOf(hc, values, {{QStringLiteral("hc"), true}}, notes, {}).pending());
    }
    // An age the checks cannot read waits for the user in the same way.
    const TemplateField ga = *t.fieldByKey(QStringLiteral("ga"));
    const ValuesMap unreadableAge{{QStringLiteral("ga"), QStringLiteral("about nine weeks")}};
    EXPECT_EQ(reviewOf(ga, unreadableAge, {}, notes, {}).unreadable,
              QStringLiteral("“about nine weeks” is not a gestational age such as 9w 1d."));
    EXPECT_TRUE(reviewOf(ga, unreadableAge, {}, notes, {}).pending());
    EXPECT_FALSE(reviewOf(ga, {{QStringLiteral("ga"), QStringLiteral("20w 3d")}}, {}, notes, {}).pending());
}

}  // namespace corvanta
