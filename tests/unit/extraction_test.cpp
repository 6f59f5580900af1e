// The reporting service's reading of dictations, in process: spoken numbers and dates, the field
// rules (negation and its scope, units, corrections, twins), and the figures over the dictation
// fixtures. The same extraction over HTTP is in reporting_service_test.
#include "extraction_score.h"
#include "findings/findings_extractor.h"
#include "findings/report_writer.h"
#include "findings/spoken_numbers.h"
#include "findings/tokenizer.h"
#include "services/extraction_mapper.h"
#include "services/report_checks.h"
#include "services/report_templates_data.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace corvanta {

namespace {

using nlohmann::json;

// ---- numbers -------------------------------------------------------------------------------

TEST(SpokenNumbers, ReadsNumbersAsPeopleSayAndWriteThem) {
    struct Case {
        const char* text;
        double value;
        std::size_t tokens;  // how many tokens the number takes
    };
    const Case cases[] = {
        {"twelve point four millimetres", 12.4, 3},
        {"12 point 4 mm", 12.4, 3},
        {"12.4 mm", 12.4, 1},
        {"point five centimetres", 0.5, 2},
        {"zero point eight", 0.8, 3},
        {"nought point eight", 0.8, 3},
        {"ten point oh five", 10.05, 4},
        {"ten point oh millimetres", 10.0, 3},
        {"two point three centimetres", 2.3, 3},
        {"forty six point two", 46.2, 4},
        {"point twenty five", 0.25, 3},
        {"twelve point four five", 12.45, 4},
        {"one hundred and sixty four beats", 164, 5},
        {"one hundred sixty four", 164, 4},
        {"a hundred and forty", 140, 4},
        {"a hundred and fifty two beats per minute", 152, 5},
        {"three hundred and fifty grams", 350, 4},
        {"one forty two", 142, 3},  // the way heart rates are said
        {"one fifty", 150, 2},
        {"one oh five", 105, 3},
        {"twenty-eight, no, twenty-six", 28, 2},  // a correction is the field rules' business
        {"one hundred and 52", 152, 4},           // half in words, half in digits
        {"2 thousand 100 grams", 2100, 3},
        {"twelve hundred grams", 1200, 2},
        {"twelve hundred and fifty", 1250, 4},
        {"two thousand one hundred grams", 2100, 4},
        {"a thousand grams", 1000, 2},
        {"two thousand and twenty six", 2026, 5},
        {"1,200 grams", 1200, 1},
        {"seven and a half", 7.5, 4},
        {"nine weeks and one day", 9, 1},
        {"fourteen", 14, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Tokens tokens = tokenize(c.text);
        const auto number = readNumber(tokens, 0, tokens.size());
        ASSERT_TRUE(number);
        EXPECT_DOUBLE_EQ(number->value, c.value);
        EXPECT_EQ(number->end, c.tokens);
    }
}

TEST(SpokenNumbers, WordsThatAreNoNumberReadAsNone) {
    for (const char* text : {"oh", "point", "a", "the hundred", "hundred", "first", "15th", "no"}) {
        SCOPED_TRACE(text);
        const Tokens tokens = tokenize(text);
        EXPECT_FALSE(readNumber(tokens, 0, tokens.size()));
    }
}

TEST(SpokenNumbers, ReadsDatesInEitherOrderAndLeavesAmbiguousOnesOut) {
    struct Case {
        const char* text;
        const char* iso;  // nullptr: no date; "?": ambiguous
    };
    const Case cases[] = {
        {"the fifteenth of March twenty twenty-seven", "2027-03-15"},
        {"fifteenth March 2027", "2027-03-15"},
        {"15 March 2027", "2027-03-15"},
        {"March 15th, 2027", "2027-03-15"},
        {"March the fifteenth twenty twenty seven", "2027-03-15"},
        {"March 3rd, 2027", "2027-03-03"},
        {"September 9, two thousand and twenty six", "2026-09-09"},
        {"the twenty first of June twenty twenty six", "2026-06-21"},
        {"the second of August 2026", "2026-08-02"},
        {"14/03/2026", "2026-03-14"},
        {"03/14/2026", "2026-03-14"},
        {"14.03.26", "2026-03-14"},
        {"2026-03-14", "2026-03-14"},
        {"05/05/2027", "2027-05-05"},
        {"04/05/2027", "?"},
        {"29/02/2027", nullptr},  // not a leap year
        {"the thirty first of April 2027", nullptr},
        {"March 15", nullptr},  // no year: not guessed
        {"the fifteenth", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Tokens tokens = tokenize(c.text);
        const auto date = readDate(tokens, 0, tokens.size());
        if (!c.iso) {
            EXPECT_FALSE(date) << date->iso();
        } else if (std::string(c.iso) == "?") {
            ASSERT_TRUE(date);
            EXPECT_EQ(date->status, DateReading::Status::ambiguous);
        } else {
            ASSERT_TRUE(date);
            EXPECT_EQ(date->status, DateReading::Status::found);
            EXPECT_EQ(date->iso(), c.iso);
        }
    }
}

// ---- field rules ---------------------------------------------------------------------------

struct RuleCase {
    const char* transcript;
    const char* pointer;  // into the findings
    json expected;        // null: nothing there
};

void expectFindings(const RuleCase& c) {
    SCOPED_TRACE(std::string(c.transcript) + " → " + c.pointer);
    const auto findings = extractFindings(c.transcript).findings;
    const json::json_pointer pointer(c.pointer);
    const json plain = json::parse(findings.dump());
    if (c.expected.is_null()) {
        EXPECT_FALSE(plain.contains(pointer)) << plain.dump();
    } else {
        ASSERT_TRUE(plain.contains(pointer)) << plain.dump();
        EXPECT_EQ(plain[pointer], c.expected) << plain.dump();
    }
}

TEST(FieldRules, PresenceAndAbsenceInTheirUsualForms) {
    const RuleCase cases[] = {
        {"A yolk sac is seen.", "/yolk_sac/present", true},
        {"Yolk sac.", "/yolk_sac/present", true},
        {"No yolk sac is seen.", "/yolk_sac/present", false},
        {"Embryonic pole not yet visualised.", "/embryonic_pole/present", false},
        {"The yolk sac is absent.", "/yolk_sac/present", false},
        {"The embryo cannot be seen.", "/embryonic_pole/present", false},
        {"Cardiac activity is not identified.", "/fetal_cardiac_activity/present", false},
        {"Fetal heart motion isn't seen.", "/fetal_cardiac_activity/present", false},
        {"There is no evidence of free fluid.", "/pouch_of_douglas/free_fluid", false},
        {"Pouch of Douglas is clear.", "/pouch_of_douglas/free_fluid", false},
        {"Small amount of free fluid in the pouch of Douglas.", "/pouch_of_douglas/free_fluid", true},
        {"Neither a yolk sac nor an embryonic pole is seen.", "/yolk_sac/present", false},
        {"Neither a yolk sac nor an embryonic pole is seen.", "/embryonic_pole/present", false},
        {"No yolk sac or fetal pole.", "/embryonic_pole/present", false},
        {"No intrauterine pregnancy is seen.", "/gestational_sac/present", false},
        {"Single live intrauterine pregnancy.", "/gestational_sac/present", nullptr},  // says nothing of a sac
        {"Single live intrauterine pregnancy.", "/fetal_cardiac_activity/present", true},
        {"Non viable pregnancy.", "/fetal_cardiac_activity/present", nullptr},
        {"Fetal heart rate 150.", "/fetal_cardiac_activity/present", true},  // implied by the rate
        {"Fetal heart rate not recorded.", "/fetal_cardiac_activity/present", nullptr},
        {"No placenta praevia.", "/placenta/previa", false},
        {"The placenta is well clear of the internal os.", "/placenta/previa", false},
        {"Major placenta praevia.", "/placenta/previa", true},
        // A fetal death says there is no heartbeat; a denial of one, or a plan to exclude one, says nothing.
        {"Findings consistent with intrauterine fetal death.", "/fetal_cardiac_activity/present", false},
        {"Missed miscarriage.", "/fetal_cardiac_activity/present", false},
        {"No evidence of fetal demise.", "/fetal_cardiac_activity/present", nullptr},
        {"Scan to exclude fetal demise.", "/fetal_cardiac_activity/present", nullptr},
        // A misheard "no" beside the death: the two conflict and await review.
        {"Nefetal cardiac activity is seen, consistent with intrauterine fetal death.",
         "/fetal_cardiac_activity/present", nullptr},
    };
    for (const auto& c : cases) expectFindings(c);
}

TEST(FieldRules, ANegationStaysInItsStatement) {
    const RuleCase cases[] = {
        {"No embryonic pole. Yolk sac is seen.", "/yolk_sac/present", true},
        {"No free fluid, yolk sac seen.", "/yolk_sac/present", true},
        {"Yolk sac seen but no embryonic pole.", "/yolk_sac/present", true},
        {"Yolk sac seen but no embryonic pole.", "/embryonic_pole/present", false},
        {"Yolk sac seen and no embryonic pole yet.", "/embryonic_pole/present", false},
        {"yolk sac seen no embryonic pole seen", "/yolk_sac/present", true},  // unpunctuated
        {"yolk sac seen no embryonic pole seen", "/embryonic_pole/present", false},
        {"Gestational sac containing no yolk sac.", "/gestational_sac/present", true},
        {"Gestational sac containing no yolk sac.", "/yolk_sac/present", false},
        {"Intrauterine gestational sac without an embryonic pole.", "/gestational_sac/present", true},
        {"Intrauterine gestational sac without an embryonic pole.", "/embryonic_pole/present", false},
        {"The placenta is posterior, not low lying.", "/placenta/location", "Posterior"},
    };
    for (const auto& c : cases) expectFindings(c);
}

// Text as speech engines write it and sonographers say it: numbers half in words, no punctuation,
// shorthand, abbreviations first and sound-alike spellings.
TEST(FieldRules, NumbersHalfInWordsAreReadWholeOrLeftForReview) {
    const RuleCase cases[] = {
        {"Fetal heart rate one hundred and 52 beats per minute.", "/fetal_cardiac_activity/fhr_bpm", 152},
        {"Heart rate a hundred 48 bpm.", "/fetal_cardiac_activity/fhr_bpm", 148},
        {"Heart rate 1 hundred and fifty.", "/fetal_cardiac_activity/fhr_bpm", 150},
        {"Estimated fetal weight two thousand 150 grams.", "/efw_g", 2150},
        {"Estimated fetal weight 2 thousand and 40 grams.", "/efw_g", 2040},
        // The same written in digits by a speech engine, as heard.
        {"Abdominal circumference 100 and 55 mm.", "/fetal_biometry/ac_mm", 155},
        {"Estimated fetal weight 300 and 50 grams.", "/efw_g", 350},
        {"HC 200 and seventy mm.", "/fetal_biometry/hc_mm", 270},
        {"Estimated fetal weight 2000 and 150 grams.", "/efw_g", 2150},
        {"Head circumference 100 and 728 mm.", "/fetal_biometry/hc_mm", nullptr},
        {"Femur length 100 and a half mm.", "/fetal_biometry/fl_mm", nullptr},  // out of range, never 100
        // Never the part that could be read: 100 would be a false bradycardia.
        {"Fetal heart rate one hundred and, um, fifty two.", "/fetal_cardiac_activity/fhr_bpm", nullptr},
        {"Fetal heart rate one hundred and.", "/fetal_cardiac_activity/fhr_bpm", nullptr},
        {"Fetal heart rate one 52.", "/fetal_cardiac_activity/fhr_bpm", nullptr},
        {"Biparietal diameter twenty 5 mm.", "/fetal_biometry/bpd_mm", nullptr},
        {"CRL 1 52 mm.", "/crl_mm", nullptr},
        // Said again, readable: the unreadable one still is not replaced silently.
        {"Heart rate one hundred and. Heart rate 152.", "/fetal_cardiac_activity/fhr_bpm", nullptr},
        {"CRL twelve, sorry, one hundred and mm.", "/crl_mm", nullptr},
    };
    for (const auto& c : cases) expectFindings(c);

    const auto extraction = extractFindings("Fetal heart rate one hundred and, um, fifty two.");
    ASSERT_EQ(extraction.warnings.size(), 1u);
    EXPECT_NE(extraction.warnings[0].find("the fetal heart rate"), std::string::npos) << extraction.warnings[0];
    EXPECT_NE(extraction.warnings[0].find("left for review"), std::string::npos);
}

TEST(FieldRules, UnpunctuatedDictationKeepsEachNegationInItsStatement) {
    const char* dictation =
        "transvaginal scan no free fluid uterus anteverted gestational sac seen yolk sac present "
        "cardiac activity present heart rate 152 no adnexal mass";
    const RuleCase cases[] = {
        {dictation, "/pouch_of_douglas/free_fluid", false},
        {dictation, "/gestational_sac/present", true},
        {dictation, "/yolk_sac/present", true},
        {dictation, "/fetal_cardiac_activity/present", true},
        {dictation, "/fetal_cardiac_activity/fhr_bpm", 152},
        {"no free fluid cardiac activity present", "/fetal_cardiac_activity/present", true},
        {"no free fluid cardiac activity present", "/pouch_of_douglas/free_fluid", false},
        // A list under one "no" stays one statement.
        {"no gestational sac yolk sac or fetal pole seen", "/yolk_sac/present", false},
        {"no gestational sac yolk sac or fetal pole seen", "/embryonic_pole/present", false},
        {"no evidence of free fluid in the pouch of douglas", "/pouch_of_douglas/free_fluid", false},
    };
    for (const auto& c : cases) expectFindings(c);
}

TEST(FieldRules, ClinicalShorthandAndAbbreviationsFirst) {
    const RuleCase cases[] = {
        // the age: weeks + days without units, "/40", the days unit dropped
        {"Gestational age 12+3.", "/gestational_age", json{{"weeks", 12}, {"days", 3}}},
        {"Dates by CRL to 12 plus 3.", "/gestational_age", json{{"weeks", 12}, {"days", 3}}},
        {"GA 32/40.", "/gestational_age", json{{"weeks", 32}, {"days", 0}}},
        {"Consistent with 32+4/40.", "/gestational_age", json{{"weeks", 32}, {"days", 4}}},
        {"Gestational age 12 weeks 3.", "/gestational_age", json{{"weeks", 12}, {"days", 3}}},
        {"Measures 12 weeks 3 by CRL.", "/gestational_age", json{{"weeks", 12}, {"days", 3}}},
        {"Gestational age 12 weeks 3 vessel cord.", "/gestational_age", json{{"weeks", 12}, {"days", 0}}},
        {"Heart rate 12 plus 3 mm.", "/gestational_age", nullptr},
        // the fetal heart
        {"FH 152 bpm.", "/fetal_cardiac_activity/fhr_bpm", 152},
        {"FH seen.", "/fetal_cardiac_activity/present", true},
        {"No FH.", "/fetal_cardiac_activity/present", false},
        // the uterus
        {"Uterus AP 85 mm.", "/uterus/ap_diameter_mm", 85},
        {"Uterus anteverted, uterus AP diameter 7.2 cm.", "/uterus/ap_diameter_mm", 72},
        // the due date
        {"Due 14 March 2027.", "/edd", "2027-03-14"},
        {"Due on the fifteenth of March twenty twenty seven.", "/edd", "2027-03-15"},
        {"Pain due to a fibroid.", "/edd", nullptr},
        // the pouch of Douglas, abbreviation first
        {"POD free fluid nil.", "/pouch_of_douglas/free_fluid", false},
        {"POD fluid small amount.", "/pouch_of_douglas/free_fluid", true},
        {"POD FF none.", "/pouch_of_douglas/free_fluid", false},
        // the placenta
        {"Placenta anterior not low lying.", "/placenta/previa", false},
        {"Placenta posterior, non low-lying.", "/placenta/previa", false},
        {"Placenta posterior, non low-lying.", "/placenta/location", "Posterior"},
        {"Placenta low lying.", "/placenta/previa", nullptr},
    };
    for (const auto& c : cases) expectFindings(c);
}

TEST(FieldRules, SoundAlikeSpellingsOfStructures) {
    const RuleCase cases[] = {
        {"Yoke sac seen.", "/yolk_sac/present", true},
        {"Gestational sack seen.", "/gestational_sac/present", true},
        {"Fetal poll seen.", "/embryonic_pole/present", true},
        {"By parietal diameter 48 mm.", "/fetal_biometry/bpd_mm", 48},
        {"Mean sack diameter 12 mm.", "/gestational_sac/msd_mm", 12},
        {"Breach presentation.", "/presentation", "Breech"},
        {"They breach the rules.", "/presentation", nullptr},
        {"Liquer volume normal.", "/liquor/volume", "Normal"},
        {"Mean sac, diameter 2.1 cm.", "/gestational_sac/msd_mm", 21},  // a comma where the speaker paused
        {"Uterine, AP diameter 5.8 cm.", "/uterus/ap_diameter_mm", 58},
        {"Transbaginal scan.", "/technique", "Transvaginal"},
        {"Transaddominal scan.", "/technique", "Transabdominal"},
        {"Fetus incephalic presentation.", "/presentation", "Cephalic"},
        {"Addominal circumference 155 mm.", "/fetal_biometry/ac_mm", 155},
        // as speech engines wrote them for voices read aloud
        {"Yoq sac, fetal pole not seen.", "/yolk_sac/present", true},
        {"Both yoch sacs are seen.", "/yolk_sac/present", true},
        {"You sack is seen.", "/yolk_sac/present", nullptr},  // "you" is no yolk
        {"Transaginal scan.", "/technique", "Transvaginal"},
        {"Biparetal diameter 48 mm.", "/fetal_biometry/bpd_mm", 48},
        {"Free vessel cord.", "/cord/vessels", "3 vessels"},
        {"Two vessel cord.", "/cord/vessels", "2 vessels"},
        {"Free fluid, no vessel seen.", "/cord/vessels", nullptr},
        {"Transvaginal scan, single live, intrauterine pregnancy.", "/fetal_number", 1},
        {"The estimated date of delivery for 21st of June, 2026.", "/edd", "2026-06-21"},
        {"Average gestational age 20 weeks, and 4 days.", "/gestational_age", json{{"weeks", 20}, {"days", 4}}},
        {"Presentation is cephalic, sorry, breach.", "/presentation", "Breech"},
        {"Known free fluid in the pouch of Douglas.", "/pouch_of_douglas/free_fluid", false},
        {"Head circumference (200) and 85 mm.", "/fetal_biometry/hc_mm", 285},
        {"Encephalic presentation, iparietal diameter 74 mm.", "/fetal_biometry/bpd_mm", 74},
        {"Encephalic presentation, iparietal diameter 74 mm.", "/presentation", "Cephalic"},
        {"Twin pregnancy (DCDA) Lambda-sign scene. Twin one in cephalic presentation.", "/chorionicity_sign", "lambda"},
        {"DCDA twins, with a lambda psi at the membrane insertion.", "/chorionicity_sign", "lambda"},
        {"Known fetal anomaly.", "/pouch_of_douglas/free_fluid", nullptr},
    };
    for (const auto& c : cases) expectFindings(c);
}

TEST(FieldRules, SacDiametersAndRomanNumeralTwins) {
    const RuleCase cases[] = {
        {"The gestational sac measures 12 by 10 by 14 mm.", "/gestational_sac/msd_mm", 12},
        {"Sac diameters 11 x 13 x 15 millimetres.", "/gestational_sac/msd_mm", 13},
        {"Gestational sac 1.1 by 1.3 by 1.6 cm.", "/gestational_sac/msd_mm", 13.333},
        {"MSD 12 by 10 by 14 mm.", "/gestational_sac/msd_mm", 12},
        {"Gestational sac 12 by 10 mm.", "/gestational_sac/msd_mm", nullptr},  // two diameters are no mean
        {"Gestational sac seen measuring 12 mm.", "/gestational_sac/msd_mm", nullptr},
        {"Twin I cephalic, twin II breech.", "/fetuses/0/presentation", "Cephalic"},
        {"Twin I cephalic, twin II breech.", "/fetuses/1/presentation", "Breech"},
        {"Twin I heart rate 150. Twin II heart rate 142.", "/fetuses/1/fetal_cardiac_activity/fhr_bpm", 142},
    };
    for (const auto& c : cases) expectFindings(c);
}

TEST(FieldRules, PlansDoubtsQuestionsAndThePastStateNothing) {
    const RuleCase cases[] = {
        {"Repeat scan to confirm cardiac activity.", "/fetal_cardiac_activity", nullptr},
        {"An embryonic pole cannot be excluded.", "/embryonic_pole", nullptr},
        {"Possible yolk sac.", "/yolk_sac", nullptr},
        {"Is there a yolk sac?", "/yolk_sac", nullptr},
        {"The fetus was breech at the previous scan.", "/presentation", nullptr},
        {"Repeat scan in 2 weeks.", "/gestational_age", nullptr},
        {"Rescan at 32 weeks.", "/gestational_age", nullptr},
        {"She had a scan two weeks ago.", "/gestational_age", nullptr},
        {"By dates she is 10 weeks.", "/gestational_age", nullptr},
        // A number no age reaches (found by the fuzzer: it does not even fit an int).
        {"Gestational age 1111111111111111111111111111111111111111111111111111111 weeks.", "/gestational_age", nullptr},
        {"EDD by dates 14 March 2027.", "/edd", nullptr},
    };
    for (const auto& c : cases) expectFindings(c);
}

TEST(FieldRules, MeasurementsInTheUnitOfTheirField) {
    const RuleCase cases[] = {
        {"Mean sac diameter twelve point four millimetres.", "/gestational_sac/msd_mm", 12.4},
        {"MSD of 1.24 cm.", "/gestational_sac/msd_mm", 12.4},
        {"Mean sac diameter is 2 point 1 centimetres.", "/gestational_sac/msd_mm", 21},
        {"The gestational sac has a mean diameter of 16 mm.", "/gestational_sac/msd_mm", 16},
        {"The ovarian cyst has a mean diameter of 30 mm.", "/gestational_sac/msd_mm", nullptr},
        {"Yolk sac diameter 4 mm.", "/gestational_sac/msd_mm", nullptr},
        {"Yolk sac mean diameter 4 mm.", "/gestational_sac/msd_mm", nullptr},
        {"Crown rump length measures two point three centimetres.", "/crl_mm", 23},
        {"Crown-rump length of the embryo is 12 mm.", "/crl_mm", 12},
        {"CRL 2.3.", "/crl_mm", 2.3},                             // no unit: the field's own
        {"Femur length 3.3.", "/fetal_biometry/fl_mm", nullptr},  // 3.3 mm cannot be a femur
        {"Femur length 3.3 cm.", "/fetal_biometry/fl_mm", 33},
        {"Estimated fetal weight 1.2 kg.", "/efw_g", 1200},
        {"Estimated fetal weight one point nine kilograms.", "/efw_g", 1900},
        {"EFW 1,250 grams.", "/efw_g", 1250},
        {"Amniotic fluid index 85 millimetres.", "/liquor/afi_cm", 8.5},
        {"Deepest vertical pocket 52 mm.", "/liquor/dvp_cm", 5.2},
        {"Uterine AP diameter 5.8 cm.", "/uterus/ap_diameter_mm", 58},
        {"Cervical length thirty six millimetres.", "/cervix/length_mm", 36},
        {"Heart rate one hundred and sixty four beats per minute.", "/fetal_cardiac_activity/fhr_bpm", 164},
        {"FHR one forty two.", "/fetal_cardiac_activity/fhr_bpm", 142},
        {"The fetal heart rate is a hundred and fifty two bpm.", "/fetal_cardiac_activity/fhr_bpm", 152},
        {"Heartbeat seen, rate one forty eight.", "/fetal_cardiac_activity/fhr_bpm", 148},
        {"Maternal heart rate 88.", "/fetal_cardiac_activity/fhr_bpm", nullptr},
        {"Heart rate 150 mm.", "/fetal_cardiac_activity/fhr_bpm", nullptr},
        {"CRL 8 weeks.", "/crl_mm", nullptr},
        {"Gestational sac 12 by 10 by 14 mm, mean sac diameter 12 x 10 x 14 mm.", "/gestational_sac/msd_mm",
         12},  // their mean
        {"Gestational sac 12 by 10 by 14 by 9 mm.", "/gestational_sac/msd_mm", nullptr},
        {"Crown rump length was not measured.", "/crl_mm", nullptr},
    };
    for (const auto& c : cases) expectFindings(c);
}

TEST(FieldRules, CorrectionsKeepTheLaterValue) {
    const RuleCase cases[] = {
        {"Mean sac diameter twelve, sorry, thirteen millimetres.", "/gestational_sac/msd_mm", 13},
        {"Crown rump length twenty-eight, no, twenty-six millimetres.", "/crl_mm", 26},
        {"Head circumference 188 mm, I mean 189 mm.", "/fetal_biometry/hc_mm", 189},
        {"Crown rump length 32 millimetres. Sorry, correction, crown rump length 23 millimetres.", "/crl_mm", 23},
        {"Presentation is cephalic, sorry, breech.", "/presentation", "Breech"},
        {"Yolk sac seen. Correction, no yolk sac.", "/yolk_sac/present", false},
        // Said twice differently without a correction: left for the sonographer.
        {"CRL 12 mm. Impression: CRL 14 mm.", "/crl_mm", nullptr},
        {"Heart rate 150 bpm. Heart rate 150 bpm.", "/fetal_cardiac_activity/fhr_bpm", 150},
    };
    for (const auto& c : cases) expectFindings(c);
}

TEST(FieldRules, GestationalAgeAndDueDateInTheirUsualWordings) {
    const RuleCase cases[] = {
        {"Consistent with nine weeks and one day.", "/gestational_age", {{"weeks", 9}, {"days", 1}}},
        {"Gestational age 9w 1d.", "/gestational_age", {{"weeks", 9}, {"days", 1}}},
        {"CRL 23 mm, 9 weeks 1 day.", "/gestational_age", {{"weeks", 9}, {"days", 1}}},
        {"Dates the pregnancy at nine plus one weeks.", "/gestational_age", {{"weeks", 9}, {"days", 1}}},
        {"Gestational age 9+1 weeks.", "/gestational_age", {{"weeks", 9}, {"days", 1}}},
        {"This corresponds to a gestational age of seven weeks.", "/gestational_age", {{"weeks", 7}, {"days", 0}}},
        {"Measures nine weeks.", "/gestational_age", {{"weeks", 9}, {"days", 0}}},
        {"Nine weeks.", "/gestational_age", nullptr},  // weeks alone need a word that makes them an age
        {"Gestational age 9 weeks 8 days.", "/gestational_age", nullptr},
        {"Estimated due date is the fifteenth of March twenty twenty-seven.", "/edd", "2027-03-15"},
        {"EDD 14/03/2026.", "/edd", "2026-03-14"},
        {"EDD 03/14/2026.", "/edd", "2026-03-14"},
        {"Due date November 30th 2026.", "/edd", "2026-11-30"},
        {"EDD 04/05/2027.", "/edd", nullptr},
    };
    for (const auto& c : cases) expectFindings(c);
}

// An age by dates and this scan's age said together are kept apart: "gestational_age" is the age
// by dates, "gestational_age_by_biometry" the age the sizes are consistent with. One age alone reads
// as it always has.
TEST(FieldRules, AgeByDatesAndAgeByBiometryAreKeptApart) {
    const char* growthScan =
        "Growth scan. Gestational age by dates 32 weeks 3 days. BPD 79 mm, HC 288 mm, AC 241 mm, "
        "femur 58 mm. Biometry consistent with 30 weeks 2 days.";
    const char* lmp = "By LMP 20+1, measuring 19+5.";
    const RuleCase cases[] = {
        {growthScan, "/gestational_age", {{"weeks", 32}, {"days", 3}}},
        {growthScan, "/gestational_age_by_biometry", {{"weeks", 30}, {"days", 2}}},
        {lmp, "/gestational_age", {{"weeks", 20}, {"days", 1}}},
        {lmp, "/gestational_age_by_biometry", {{"weeks", 19}, {"days", 5}}},
        {"By dates 10 weeks, by CRL 9 weeks 1 day.", "/gestational_age", {{"weeks", 10}, {"days", 0}}},
        {"By dates 10 weeks, by CRL 9 weeks 1 day.", "/gestational_age_by_biometry", {{"weeks", 9}, {"days", 1}}},
        // The "by dates" after the age.
        {"Biometry consistent with 30 weeks 2 days; 32 weeks 3 days by dates.",
         "/gestational_age",
         {{"weeks", 32}, {"days", 3}}},
        {"Biometry consistent with 30 weeks 2 days; 32 weeks 3 days by dates.",
         "/gestational_age_by_biometry",
         {{"weeks", 30}, {"days", 2}}},
        // One age: as before, and no age by biometry beside it.
        {"Biometry consistent with 30 weeks 2 days.", "/gestational_age", {{"weeks", 30}, {"days", 2}}},
        {"Biometry consistent with 30 weeks 2 days.", "/gestational_age_by_biometry", nullptr},
        {"By dates she is 10 weeks.", "/gestational_age", nullptr},
        {"By dates she is 10 weeks.", "/gestational_age_by_dates", nullptr},
        {"The fetus is 32 weeks 3 days by dates.", "/gestational_age", {{"weeks", 32}, {"days", 3}}},
        // Two ages by biometry that disagree: neither stands, and the age by dates still does.
        {"By dates 20 weeks 1 day. Measuring 19 weeks 5 days. Consistent with 18 weeks 2 days.",
         "/gestational_age",
         {{"weeks", 20}, {"days", 1}}},
        {"By dates 20 weeks 1 day. Measuring 19 weeks 5 days. Consistent with 18 weeks 2 days.",
         "/gestational_age_by_biometry", nullptr},
    };
    for (const auto& c : cases) expectFindings(c);
    const auto twoAges =
        extractFindings("By dates 20 weeks 1 day. Measuring 19 weeks 5 days. Consistent with 18 weeks 2 days.");
    ASSERT_EQ(twoAges.warnings.size(), 1u);
    EXPECT_NE(twoAges.warnings.front().find("the gestational age by biometry"), std::string::npos);
}

TemplateChoice knownTemplateChoice(const char* id) { return {knownTemplate(id), "asked for", 1.0, false}; }

// The dictation of a growth scan with no earlier dating scan and no LMP typed: the centiles are
// read at the age by dates it gives, not at the age its own sizes are consistent with, so an AC far
// below its centile for the dates is flagged; the due date follows the dates; the age by biometry
// stands beside the one the program reads from the sizes.
TEST(DictationToReport, CentilesAreReadAtTheAgeByDatesNotAtTheAgeTheSizesGave) {
    const auto extraction = extractFindings(
        "Growth scan. Gestational age by dates 32 weeks 3 days. BPD 79 mm, HC 288 mm, AC 241 mm, femur 58 mm. "
        "Biometry consistent with 30 weeks 2 days.");
    const ReportTemplate& obstetric = reportTemplateForApiId(QStringLiteral("OBSTETRIC_SCAN"));
    ValuesMap values = ExtractionMapper::fromExtraction(extraction.findings, obstetric);
    EXPECT_EQ(values.value(QStringLiteral("ga")), QStringLiteral("32w 3d"));
    EXPECT_EQ(values.value(QStringLiteral("ga_biometry")), QStringLiteral("30w 2d"));

    const QDate scanDay(2027, 3, 1);
    ValueNotes notes;
    QStringList warnings;
    const auto found = recheckValues(obstetric, values, notes, warnings, CheckContext(scanDay));
    ASSERT_TRUE(notes.growth.has_value());
    EXPECT_EQ(notes.growth->ageDays, 32 * 7 + 3);
    EXPECT_EQ(notes.growth->ageSource, QStringLiteral("by dates as dictated"));
    EXPECT_EQ(notes.growth->readings.value(QStringLiteral("ga")),
              QStringLiteral("the age by dates, as dictated; no dating of the pregnancy is on record"));
    bool acFlagged = false;
    for (const auto& w : found)
        if (w.rule == QStringLiteral("small-for-age") && w.fields.contains(QStringLiteral("ac"))) acFlagged = true;
    EXPECT_TRUE(acFlagged) << warnings.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(notes.growth->readings.value(QStringLiteral("ac")).startsWith(QStringLiteral("<")))
        << notes.growth->readings.value(QStringLiteral("ac")).toStdString();
    // The due date by the dates, never moved by the sizes.
    EXPECT_EQ(values.value(QStringLiteral("edd")), scanDay.addDays(280 - (32 * 7 + 3)).toString(Qt::ISODate));
    // The program's own age by biometry beside the dictated one.
    EXPECT_TRUE(notes.growth->readings.value(QStringLiteral("ga_biometry"))
                    .startsWith(QStringLiteral("from these measurements: ")));

    // The report the service writes says both, and its impression the age the sizes are consistent with.
    const WrittenReport written =
        writeReport(knownTemplateChoice("OBSTETRIC_SCAN"), extraction.findings, "Growth scan.");
    const std::string body = written.body.dump();
    EXPECT_NE(body.find("Gestational age by dates 32 weeks 3 days."), std::string::npos) << body;
    EXPECT_NE(body.find("Gestational age by biometry 30 weeks 2 days."), std::string::npos) << body;
    EXPECT_EQ(body.find("consistent with 32 weeks"), std::string::npos) << body;

    // The early templates have no age by biometry of their own: theirs is the scan's age, never the dates'.
    const ReportTemplate& crl = reportTemplateForApiId(QStringLiteral("CRL_STAGE"));
    const auto early = extractFindings("By dates 10 weeks. CRL 34 mm consistent with 10 weeks 1 day.");
    EXPECT_EQ(ExtractionMapper::fromExtraction(early.findings, crl).value(QStringLiteral("ga")),
              QStringLiteral("10w 1d"));
}

TEST(FieldRules, ChoicesOfTheTemplates) {
    const RuleCase cases[] = {
        {"Cephalic presentation.", "/presentation", "Cephalic"},
        {"Vertex presentation.", "/presentation", "Cephalic"},
        {"The fetus is breech.", "/presentation", "Breech"},
        {"Presentation is transverse.", "/presentation", "Transverse"},
        {"Transverse lie.", "/lie", "Transverse"},
        {"Transverse lie.", "/presentation", nullptr},
        {"Single live fetus lying obliquely.", "/lie", "Oblique"},
        {"Longitudinal lie.", "/lie", "Longitudinal"},
        {"Placenta is posterior and fundal.", "/placenta/location", "Posterior"},
        {"Placenta is anterior and low lying.", "/placenta/location", "Low-lying"},
        {"Placenta right lateral.", "/placenta/location", "Right lateral"},
        {"The anterior abdominal wall is intact.", "/placenta/location", nullptr},
        {"Two placentas, one anterior and one posterior.", "/placenta/location", nullptr},
        {"Placenta grade two.", "/placenta/grade", "II"},
        {"Placenta posterior, grade II.", "/placenta/grade", "II"},
        {"Three vessel cord.", "/cord/vessels", "3 vessels"},
        {"Umbilical cord has three vessels.", "/cord/vessels", "3 vessels"},
        {"Single umbilical artery.", "/cord/vessels", "2 vessels"},
        {"Single umbilical artery.", "/fetal_number", nullptr},
        {"Singleton pregnancy.", "/fetal_number", 1},
        {"Dichorionic diamniotic twin pregnancy.", "/fetal_number", 2},
        {"Fetal sex is female.", "/fetal_sex", "Female"},
        {"The baby is a boy.", "/fetal_sex", "Male"},
        {"Sex not disclosed.", "/fetal_sex", nullptr},
        {"Female pelvis.", "/fetal_sex", nullptr},
        {"There is oligohydramnios.", "/liquor/volume", "Reduced"},
        {"Liquor volume normal.", "/liquor/volume", "Normal"},
        {"No polyhydramnios.", "/liquor/volume", nullptr},
        {"Internal os closed.", "/cervix/internal_os", "Closed"},
        {"Cervix 38 mm long and closed.", "/cervix/internal_os", "Long and closed"},
        {"Internal os is not dilated.", "/cervix/internal_os", "Not dilated"},
        {"Transvaginal scan.", "/technique", "Transvaginal"},
        {"Trans abdominal scan.", "/technique", "Transabdominal"},
        {"Transabdominal and transvaginal scan.", "/technique", nullptr},
    };
    for (const auto& c : cases) expectFindings(c);
}

TEST(FieldRules, DescriptionsAreKeptAsDictated) {
    const RuleCase cases[] = {
        {"The uterus is bulky with homogeneous myometrial echotexture.", "/uterus/description",
         "Bulky with homogeneous myometrial echotexture"},
        {"Uterus anteverted, normal size.", "/uterus/description", "Anteverted, normal size"},
        {"The uterus is anteverted measuring 80 mm.", "/uterus/description", "Anteverted"},
        {"Both adnexae appear normal.", "/adnexae/overall", "Both adnexae appear normal"},
        {"Right ovary normal, left ovary contains a simple cyst.", "/adnexae/right", "Right ovary normal"},
        {"Right ovary normal, left ovary contains a simple cyst.", "/adnexae/left", "Left ovary contains a simple cyst"},
    };
    for (const auto& c : cases) expectFindings(c);
}

TEST(FieldRules, TwinsHaveOneSetOfFindingsEach) {
    const auto extraction = extractFindings(
        "Dichorionic diamniotic twin pregnancy. Twin one: cephalic presentation, fetal heart rate 150 bpm, BPD 47 mm. "
        "Twin two is breech, heart rate one hundred and forty four. BPD 46 millimetres. "
        "Deepest vertical pocket for twin A 5 cm and for twin B 4 cm. Placenta anterior.");
    const json findings = json::parse(extraction.findings.dump());
    EXPECT_EQ(findings["fetal_number"], 2);
    ASSERT_TRUE(findings["fetuses"].is_array());
    ASSERT_EQ(findings["fetuses"].size(), 2u);
    EXPECT_EQ(findings["fetuses"][0], (json{{"label", "Twin 1"},
                                            {"presentation", "Cephalic"},
                                            {"fetal_cardiac_activity", {{"present", true}, {"fhr_bpm", 150}}},
                                            {"fetal_biometry", {{"bpd_mm", 47}}},
                                            {"liquor", {{"dvp_cm", 5}}}}));
    EXPECT_EQ(findings["fetuses"][1], (json{{"label", "Twin 2"},
                                            {"presentation", "Breech"},
                                            {"fetal_cardiac_activity", {{"present", true}, {"fhr_bpm", 144}}},
                                            {"fetal_biometry", {{"bpd_mm", 46}}},
                                            {"liquor", {{"dvp_cm", 4}}}}));
    // What both share is a finding of the pregnancy; what differs is not guessed at the top.
    EXPECT_EQ(findings["fetal_cardiac_activity"], (json{{"present", true}}));
    EXPECT_FALSE(findings.contains("presentation"));
    EXPECT_FALSE(findings.contains("fetal_biometry"));
    EXPECT_EQ(findings["placenta"]["location"], "Anterior");
    EXPECT_TRUE(extraction.warnings.empty());
}

TEST(FieldRules, WhatIsLeftOutIsSaidInAWarning) {
    const auto extraction = extractFindings("CRL 12 mm. Later CRL 14 mm. EDD 04/05/2027.");
    EXPECT_FALSE(extraction.findings.contains("crl_mm"));
    ASSERT_EQ(extraction.warnings.size(), 2u);
    EXPECT_NE(extraction.warnings[0].find("04/05/2027"), std::string::npos);
    EXPECT_NE(extraction.warnings[1].find("crown–rump length"), std::string::npos);
}

TEST(FieldRules, NothingStatedNothingFound) {
    for (const char* text : {"", "   ", "Thank you.", "Patient consented to a transvaginal scan being offered later?"}) {
        SCOPED_TRACE(text);
        const auto extraction = extractFindings(text);
        EXPECT_TRUE(extraction.findings.empty()) << extraction.findings.dump();
    }
}

TEST(FieldRules, LongAndOddInputIsReadInOnePass) {
    // Long runs of one character, unpunctuated speech and runs of names without values: each once
    // crashed a reader that recursed over its input. Here they only have to come back.
    const std::string cases[] = {
        std::string(60000, ' ') + "yolk sac seen",
        std::string(60000, ','),
        std::string(60000, '.'),
        std::string(20000, '-') + "x",
        [] {
            std::string text;
            while (text.size() < 200000) text += "heart rate heart rate one hundred and ";
            return text;
        }(),
        [] {
            std::string text;
            while (text.size() < 200000) text += "twin one twin two no not ";
            return text;
        }(),
    };
    for (const auto& text : cases) {
        const auto extraction = extractFindings(text);
        EXPECT_TRUE(extraction.findings.is_object());
    }
    EXPECT_EQ(extractFindings(cases[0]).findings["yolk_sac"]["present"], true);
}

// ---- the anatomy checklists and the measures beside them -----------------------------------

// Each item as the dictation states it, negation and scope per clause; what says nothing of an item
// leaves it out (not assessed).
TEST(Checklists, EachItemAsTheDictationStatesIt) {
    const RuleCase cases[] = {
        // A statement about the whole survey fills every item, marked so; one about an item wins.
        {"Fetal anatomy appears normal.", "/anatomy/spine", "Normal (whole survey)"},
        {"Fetal anatomy appears normal.", "/anatomy/anomaly", false},
        {"Normal anatomy survey.", "/anatomy/three_vessel_trachea", "Normal (whole survey)"},
        {"No structural abnormality seen.", "/anatomy/cerebellum", "Normal (whole survey)"},
        {"Normal anatomy survey. Open spina bifida.", "/anatomy/spine", "Abnormal: Open spina bifida"},
        {"Normal anatomy survey. Open spina bifida.", "/anatomy/heart", "Normal (whole survey)"},
        {"Normal anatomy survey. Open spina bifida.", "/anatomy/anomaly", true},
        {"Absent stomach, otherwise no other anomaly seen.", "/anatomy/stomach", "Abnormal: Absent stomach"},
        {"Absent stomach, otherwise no other anomaly seen.", "/anatomy/kidneys", "Normal (whole survey)"},
        // Lists take the status said of them, before or after.
        {"The stomach, kidneys and bladder appear normal.", "/anatomy/stomach", "Normal"},
        {"The stomach, kidneys and bladder appear normal.", "/anatomy/kidneys", "Normal"},
        {"Normal stomach, kidneys and bladder.", "/anatomy/bladder", "Normal"},
        // Two statements in one sentence, each its own.
        {"Spine normal but the stomach is not seen.", "/anatomy/spine", "Normal"},
        {"Spine normal but the stomach is not seen.", "/anatomy/stomach", "Not seen"},
        // A negated abnormality is a normal finding; a negation far from its noun still counts.
        {"No evidence of spina bifida.", "/anatomy/spine", "Normal"},
        {"There is no evidence of any ventriculomegaly.", "/anatomy/cranium", "Normal"},
        {"Neck: no masses.", "/anatomy/neck", "Normal"},
        {"Cerebellum and cisterna magna could not be assessed due to fetal position.", "/anatomy/cerebellum",
         "Not assessed"},
        {"Cerebellum and cisterna magna could not be assessed due to fetal position.", "/anatomy/cisterna_magna",
         "Not assessed"},
        {"Three vessel trachea view normal.", "/anatomy/three_vessel_trachea", "Normal"},
        {"Four chamber view of the heart is normal.", "/anatomy/heart", "Normal"},
        {"Placental cord insertion is central.", "/anatomy/placental_cord_insertion", nullptr},
        // Neither a heart rate, a head measurement, a plan nor the mother's organs are the anatomy.
        {"Fetal heart rate 150 bpm.", "/anatomy/heart", nullptr},
        {"Fetal heart seen beating.", "/anatomy/heart", nullptr},
        {"Head circumference 180 mm.", "/anatomy/cranium", nullptr},
        {"Recommend repeat scan to assess the heart.", "/anatomy/heart", nullptr},
        {"No adnexal abnormality.", "/anatomy", nullptr},
        {"Maternal bladder full.", "/anatomy", nullptr},
        // Said both ways: awaiting review with the words.
        {"The spine appears normal. Open spina bifida is seen.", "/anatomy/spine",
         "Review: said as \"spine appears normal\" and \"Open spina bifida is seen\""},
    };
    for (const auto& c : cases) expectFindings(c);
}

TEST(Checklists, WhatNamesNoItemIsLeftForReviewWithItsWords) {
    const auto scan = extractFindings("Normal scan.");
    EXPECT_FALSE(scan.findings.contains("anatomy")) << scan.findings.dump();
    ASSERT_EQ(scan.warnings.size(), 1u);
    EXPECT_NE(scan.warnings[0].find("\"Normal scan\""), std::string::npos) << scan.warnings[0];

    const auto ears = extractFindings("The ears appear normal.");
    EXPECT_FALSE(ears.findings.contains("anatomy"));
    ASSERT_EQ(ears.warnings.size(), 1u);
    EXPECT_NE(ears.warnings[0].find("ears appear normal"), std::string::npos) << ears.warnings[0];

    const auto both = extractFindings("The spine appears normal. Open spina bifida is seen.");
    ASSERT_EQ(both.warnings.size(), 1u);
    EXPECT_NE(both.warnings[0].find("contradictory"), std::string::npos) << both.warnings[0];
}

TEST(Checklists, PlacentaCervixFirstTrimesterAndTheClinicalDetails) {
    const RuleCase cases[] = {
        {"The placental edge is 15 mm from the internal os.", "/placenta/edge_to_os_mm", 15},
        {"Placenta posterior, lower edge 2.5 cm from the internal os.", "/placenta/edge_to_os_mm", 25},
        {"The placenta covers the internal os.", "/placenta/previa", true},
        {"Placenta anterior, not low lying.", "/placenta/previa", false},
        {"Transvaginal cervical length 22 mm.", "/cervix/method", "Transvaginal"},
        {"Transvaginal cervical length 22 mm.", "/cervix/length_mm", 22},
        // How the cervix was measured is not the technique of the scan.
        {"Transabdominal scan. Transvaginal cervical length 22 mm.", "/technique", "Transabdominal"},
        {"Nuchal translucency measures 3.8 mm.", "/nuchal_translucency_mm", 3.8},
        {"NT 1.6 mm. Nasal bone present.", "/nasal_bone/present", true},
        {"The nasal bone is absent.", "/nasal_bone/present", false},
        {"Nasal bone not assessed.", "/nasal_bone/present", nullptr},
        {"Indication: reduced fetal movements.", "/indication", "Reduced fetal movements"},
        {"Referred by Dr Jones for a growth scan.", "/referrer", "Dr Jones"},
        {"Referred by Dr Jones for a growth scan.", "/indication", "Growth scan"},
        {"Referrer: Dr. Amir Haddad.", "/referrer", "Dr. Amir Haddad"},
        {"Views limited by maternal habitus.", "/limitations", "Views limited by maternal habitus"},
        {"Limitations: fetal position.", "/limitations", "Fetal position"},
        // "External cephalic version" names a procedure, not the presentation.
        {"Breech presentation. External cephalic version was discussed.", "/presentation", "Breech"},
    };
    for (const auto& c : cases) expectFindings(c);
}

// ---- several fetuses -----------------------------------------------------------------------

// Each fetus under its label as the sonographer says it, in the order the dictation introduces
// them; a later mention by the same name (or the same order: "twin one", "twin A") is the same fetus.
TEST(SeveralFetuses, EachFetusUnderItsLabelAsDictated) {
    const RuleCase cases[] = {
        {"Twin one heart rate 150. Twin two heart rate 144.", "/fetuses/0/label", "Twin 1"},
        {"Twin one heart rate 150. Twin two heart rate 144.", "/fetuses/1/fetal_cardiac_activity/fhr_bpm", 144},
        {"Twin A heart rate 150. Twin B heart rate 144.", "/fetuses/1/label", "Twin B"},
        {"twin a heart rate 150. twin b heart rate 144.", "/fetuses/0/label", "Twin A"},
        {"Twin I heart rate 150. Twin II heart rate 144.", "/fetuses/1/label", "Twin II"},
        {"The first twin is cephalic. The second twin is breech.", "/fetuses/1/presentation", "Breech"},
        {"The first twin is cephalic. The second twin is breech.", "/fetuses/1/label", "Twin 2"},
        {"The presenting twin is cephalic. The non-presenting twin is breech.", "/fetuses/0/label", "Presenting twin"},
        {"The presenting twin is cephalic. The non-presenting twin is breech.", "/fetuses/1/label",
         "Non-presenting twin"},
        {"The left twin is cephalic. The right twin is breech.", "/fetuses/1/label", "Right twin"},
        {"The twin on the maternal left is cephalic. The twin on the maternal right is breech.", "/fetuses/0/label",
         "Left twin"},
        {"Fetus 1 heart rate 150. Fetus 2 heart rate 144. Fetus 3 heart rate 140.", "/fetuses/2/label", "Fetus 3"},
        {"Fetus 1 heart rate 150. Fetus 2 heart rate 144. Fetus 3 heart rate 140.", "/fetal_number", 3},
        {"Triplet A is cephalic. Triplet B is breech. Triplet C is cephalic.", "/fetuses/2/label", "Triplet C"},
        {"Triplet A is cephalic. Triplet B is breech. Triplet C is cephalic.", "/fetal_number", 3},
        // Later mentions by the same name, or by the same order said another way.
        {"Twin one is cephalic. Twin two is breech. Twin one heart rate 150.",
         "/fetuses/0/fetal_cardiac_activity/fhr_bpm", 150},
        {"Twin one is cephalic. Twin two is breech. Twin one heart rate 150.", "/fetuses/1/fetal_cardiac_activity",
         nullptr},
        {"Twin one is cephalic. Twin two is breech. DVP for twin A 5 cm and for twin B 4 cm.",
         "/fetuses/1/liquor/dvp_cm", 4},
        // A description said beside a name is that fetus, then and later.
        {"Twin A, the presenting twin, is cephalic. Twin B is breech. The presenting twin has a BPD of 50 mm.",
         "/fetuses/0/fetal_biometry/bpd_mm", 50},
        {"Twin A, the presenting twin, is cephalic. Twin B is breech. The presenting twin has a BPD of 50 mm.",
         "/fetuses/2", nullptr},
        // The name after the value.
        {"DCDA twins. Deepest vertical pocket 5 cm for twin A and 4 cm for twin B.", "/fetuses/0/liquor/dvp_cm", 5},
        {"DCDA twins. Deepest vertical pocket 5 cm for twin A and 4 cm for twin B.", "/fetuses/1/liquor/dvp_cm", 4},
        // Each fetus's own placenta, cord and anatomy; a description of both is each one's.
        {"Twin A: placenta anterior. Twin B: placenta posterior.", "/fetuses/1/placenta/location", "Posterior"},
        {"Twin A: placenta anterior. Twin B: placenta posterior.", "/placenta", nullptr},
        {"Twin pregnancy. First twin cephalic. The second twin has a single umbilical artery.",
         "/fetuses/1/cord/vessels", "2 vessels"},
        {"Twin pregnancy. First twin cephalic. The second twin has a single umbilical artery.", "/fetuses/0/cord",
         nullptr},
        {"DCDA twins. Twin A: spine normal. Twin B: open spina bifida.", "/fetuses/0/anatomy/spine", "Normal"},
        {"DCDA twins. Twin A: spine normal. Twin B: open spina bifida.", "/fetuses/1/anatomy/spine",
         "Abnormal: open spina bifida"},
        {"DCDA twins. Twin A: spine normal. Twin B: open spina bifida.", "/fetuses/1/anatomy/anomaly", true},
        {"Twin A and twin B are both cephalic.", "/fetuses/1/presentation", "Cephalic"},
        {"DCDA twins. Twin A: heart rate 150. Twin B: heart rate 144. Both yolk sacs are seen.",
         "/fetuses/1/yolk_sac/present", true},
        // The second twin's name as a speech engine hears it; "twin to twin" is no name.
        {"Twin one is cephalic. Twin to is breech.", "/fetuses/1/presentation", "Breech"},
        {"Twin A is cephalic. Twin be is breech.", "/fetuses/1/label", "Twin B"},
        {"Twin pregnancy, no sign of twin to twin transfusion.", "/fetuses", nullptr},
        // "a twin pregnancy" names no fetus.
        {"A twin pregnancy with a single placenta.", "/fetuses", nullptr},
        {"A twin pregnancy with a single placenta.", "/fetal_number", 2},
    };
    for (const auto& c : cases) expectFindings(c);
}

TEST(SeveralFetuses, ChorionicityAmnionicityAndTheirSign) {
    const RuleCase cases[] = {
        {"Dichorionic diamniotic twin pregnancy.", "/chorionicity", "dichorionic"},
        {"Dichorionic diamniotic twin pregnancy.", "/amnionicity", "diamniotic"},
        {"DCDA twins.", "/chorionicity", "dichorionic"},
        {"DCDA twins.", "/fetal_number", 2},
        {"MCDA pregnancy.", "/amnionicity", "diamniotic"},
        {"MCDA pregnancy.", "/fetal_number", 2},
        {"MCMA twins.", "/amnionicity", "monoamniotic"},
        {"MC/DA twins.", "/chorionicity", "monochorionic"},
        {"Mono-di twins.", "/chorionicity", "monochorionic"},
        {"Di-di twins.", "/amnionicity", "diamniotic"},
        {"DCTA triplets.", "/chorionicity", "dichorionic"},
        {"DCTA triplets.", "/amnionicity", "triamniotic"},
        {"DCTA triplets.", "/fetal_number", 3},
        {"TCTA pregnancy.", "/chorionicity", "trichorionic"},
        {"Trichorionic triamniotic triplet pregnancy.", "/fetal_number", 3},
        // "twin" and "dichorionic" in a sentence of triplets say nothing of the number.
        {"Dichorionic triamniotic triplet pregnancy with a monochorionic twin pair.", "/fetal_number", 3},
        {"Dichorionic twins, the lambda sign is seen.", "/chorionicity_sign", "lambda"},
        {"Dichorionic twins with a twin peak sign.", "/chorionicity_sign", "lambda"},
        {"Monochorionic diamniotic twins, T-sign seen.", "/chorionicity_sign", "T"},
        {"Monochorionic twins. No lambda sign.", "/chorionicity_sign", nullptr},
        {"Probably dichorionic twins.", "/chorionicity", nullptr},
        // A singleton dictation holds none of it.
        {"A named lambda in the code.", "/chorionicity_sign", nullptr},
        {"Single live intrauterine pregnancy.", "/chorionicity", nullptr},
    };
    for (const auto& c : cases) expectFindings(c);
}

// What a multiple pregnancy's dictation says badly is said in a warning and merged into nothing.
TEST(SeveralFetuses, BadInputIsWarnedOfAndNothingMerged) {
    struct Case {
        const char* transcript;
        const char* warning;  // a part of one warning
        const char* pointer;  // and what the findings then hold there
        json expected;        // null: nothing
    };
    const Case cases[] = {
        {"Twin pregnancy. Twin one heart rate 150. Twin two heart rate 144. Twin three heart rate 140.",
         "says twins (\"Twin pregnancy\") but names three fetuses (Twin 1, Twin 2 and Twin 3)", "/fetal_number",
         nullptr},
        {"Twin pregnancy. Twin one heart rate 150. Twin two heart rate 144. Twin three heart rate 140.", "names three",
         "/fetuses/2/fetal_cardiac_activity/fhr_bpm", 140},
        {"DCDA twins. Twin one heart rate 150, twin two heart rate 144. Twin three.",
         "names Twin 3 (\"Twin three\") once and says nothing of it", "/fetuses/2/label", "Twin 3"},
        {"Dichorionic twins. Twin A heart rate 150. Twin B heart rate 144. Monochorionic placenta.",
         "more than one value for the chorionicity", "/chorionicity", nullptr},
        {"DCDA twins. Twin A: BPD 47 mm, HC 175 mm. Twin A: BPD 52 mm, HC 190 mm.",
         "more than one value for the biparietal diameter of Twin A", "/fetuses/0/fetal_biometry", nullptr},
        {"DCDA twins. Twin A: BPD 47 mm, HC 175 mm. Twin A: BPD 52 mm, HC 190 mm.", "names only Twin A", "/fetuses/1",
         nullptr},
        {"MCDA twins with the lambda sign.", "lambda sign, which does not go with a monochorionic pregnancy",
         "/chorionicity_sign", nullptr},
        {"Dichorionic monoamniotic twins.", "cannot both be", "/amnionicity", nullptr},
        {"Trichorionic twins.", "fewer chorions", "/chorionicity", nullptr},
        {"Dichorionic diamniotic twin pregnancy. Twin A, the presenting twin, is cephalic. Twin B is breech. Twin B "
         "is the presenting twin, deepest vertical pocket 4 cm.",
         "calls Twin B \"presenting twin\", which it has called Twin A before", "/unattributed/0/path",
         "liquor.dvp_cm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transcript);
        const auto extraction = extractFindings(c.transcript);
        const json findings = json::parse(extraction.findings.dump());
        std::string all;
        for (const auto& w : extraction.warnings) all += w + "\n";
        EXPECT_NE(all.find(c.warning), std::string::npos) << all;
        const json::json_pointer pointer(c.pointer);
        if (c.expected.is_null()) {
            EXPECT_FALSE(findings.contains(pointer)) << findings.dump();
        } else {
            ASSERT_TRUE(findings.contains(pointer)) << findings.dump();
            EXPECT_EQ(findings[pointer], c.expected);
        }
    }
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string demoDir = std::string(CORVANTA_SOURCE_DIR) + "/assets/demo/";

// Whole dictations of several fetuses and every finding and warning they give.
TEST(SeveralFetuses, DictationsOfTwinsAndTripletsGiveEachFetusItsOwnFindings) {
    struct Case {
        const char* name;
        std::string transcript;
        const char* findings;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"dichorionic twins, two biometry sets, discordant estimated weights (the demo's)",
         fileText(demoDir + "dictation-twins.txt"),
         R"j({"technique":"Transabdominal","fetal_number":2,"chorionicity":"dichorionic","amnionicity":"diamniotic",
             "chorionicity_sign":"lambda","fetal_cardiac_activity":{"present":true},"placenta":{"previa":false},
             "cervix":{"length_mm":34},
             "fetuses":[
               {"label":"Twin 1","presentation":"Cephalic","lie":"Longitudinal",
                "fetal_cardiac_activity":{"present":true,"fhr_bpm":148},
                "fetal_biometry":{"bpd_mm":78,"hc_mm":285,"ac_mm":270,"fl_mm":58},"efw_g":1650,
                "placenta":{"location":"Anterior","previa":false},"liquor":{"dvp_cm":5.1},"cord":{"vessels":"3 vessels"}},
               {"label":"Twin 2","presentation":"Breech","fetal_cardiac_activity":{"present":true,"fhr_bpm":152},
                "fetal_biometry":{"bpd_mm":74,"hc_mm":270,"ac_mm":235,"fl_mm":54},"efw_g":1200,
                "placenta":{"location":"Posterior","previa":false},"liquor":{"dvp_cm":3.8},"cord":{"vessels":"3 vessels"}}]})j",
         {}},
        {"monochorionic diamniotic twins with the T sign",
         "Transvaginal scan. Monochorionic diamniotic twin pregnancy; a T sign is seen at the membrane insertion. Twin "
         "one: crown rump length sixty two millimetres, fetal heart rate one hundred and fifty eight beats per minute, "
         "nuchal translucency one point eight millimetres. Twin two: crown rump length fifty nine millimetres, fetal "
         "heart rate one hundred and sixty one beats per minute, nuchal translucency two point one millimetres. A "
         "single posterior placenta. Both yolk sacs are seen.",
         R"j({"technique":"Transvaginal","fetal_number":2,"chorionicity":"monochorionic","amnionicity":"diamniotic",
             "chorionicity_sign":"T","gestational_sac":{"present":true},"yolk_sac":{"present":true},
             "embryonic_pole":{"present":true},"fetal_cardiac_activity":{"present":true},"placenta":{"location":"Posterior"},
             "fetuses":[
               {"label":"Twin 1","yolk_sac":{"present":true},"embryonic_pole":{"present":true},"crl_mm":62,
                "fetal_cardiac_activity":{"present":true,"fhr_bpm":158},"nuchal_translucency_mm":1.8},
               {"label":"Twin 2","yolk_sac":{"present":true},"embryonic_pole":{"present":true},"crl_mm":59,
                "fetal_cardiac_activity":{"present":true,"fhr_bpm":161},"nuchal_translucency_mm":2.1}]})j",
         {}},
        {"trichorionic triplets (the demo's)",
         fileText(demoDir + "dictation-triplets.txt"),
         R"j({"technique":"Transabdominal","fetal_number":3,"chorionicity":"trichorionic","amnionicity":"triamniotic",
             "chorionicity_sign":"lambda","fetal_cardiac_activity":{"present":true},"cervix":{"length_mm":38},
             "fetuses":[
               {"label":"Triplet 1","presentation":"Cephalic","fetal_cardiac_activity":{"present":true,"fhr_bpm":150},
                "fetal_biometry":{"bpd_mm":47,"hc_mm":175,"ac_mm":150,"fl_mm":32},"efw_g":330,
                "placenta":{"location":"Anterior"},"liquor":{"dvp_cm":4.2}},
               {"label":"Triplet 2","presentation":"Breech","fetal_cardiac_activity":{"present":true,"fhr_bpm":144},
                "fetal_biometry":{"bpd_mm":46,"hc_mm":172,"ac_mm":148,"fl_mm":31},"efw_g":310,
                "placenta":{"location":"Posterior"},"liquor":{"dvp_cm":3.9}},
               {"label":"Triplet 3","lie":"Transverse","fetal_cardiac_activity":{"present":true,"fhr_bpm":156},
                "fetal_biometry":{"bpd_mm":45,"hc_mm":168,"ac_mm":142,"fl_mm":30},"efw_g":290,
                "placenta":{"location":"Fundal"},"liquor":{"dvp_cm":4.5}}]})j",
         {}},
        {"values said of no fetus in particular",
         "Transabdominal scan. Dichorionic diamniotic twins. Twin A: cephalic presentation, fetal heart rate 148 bpm. "
         "Twin B: breech presentation, fetal heart rate 152 bpm. The placentas are anterior and posterior. Abdominal "
         "circumference 240 mm. Cervical length 36 mm.",
         R"j({"technique":"Transabdominal","fetal_number":2,"chorionicity":"dichorionic","amnionicity":"diamniotic",
             "fetal_cardiac_activity":{"present":true},"cervix":{"length_mm":36},
             "fetuses":[
               {"label":"Twin A","presentation":"Cephalic","fetal_cardiac_activity":{"present":true,"fhr_bpm":148}},
               {"label":"Twin B","presentation":"Breech","fetal_cardiac_activity":{"present":true,"fhr_bpm":152}}],
             "unattributed":[
               {"path":"placenta.location","value":"Anterior","words":"The placentas are anterior and posterior"},
               {"path":"placenta.location","value":"Posterior","words":"The placentas are anterior and posterior"},
               {"path":"fetal_biometry.ac_mm","value":240,"words":"Abdominal circumference 240 mm"}]})j",
         {"\"The placentas are anterior and posterior\" gives the placental site (Anterior) and the placental site "
          "(Posterior) without saying which fetus they belong to; they await review.",
          "\"Abdominal circumference 240 mm\" gives the abdominal circumference (240 mm) without saying which fetus it "
          "belongs to; it awaits review."}},
        {"twin B introduced first, and named again by a description",
         "Dichorionic diamniotic twin pregnancy. Twin B, the presenting twin, is cephalic with a heart rate of 150 bpm "
         "and a BPD of 48 mm. Twin A is breech with a heart rate of 144 bpm and a BPD of 46 mm. The presenting twin "
         "has a deepest vertical pocket of 5 cm.",
         R"j({"fetal_number":2,"chorionicity":"dichorionic","amnionicity":"diamniotic",
             "fetal_cardiac_activity":{"present":true},
             "fetuses":[
               {"label":"Twin B","presentation":"Cephalic","fetal_cardiac_activity":{"present":true,"fhr_bpm":150},
                "fetal_biometry":{"bpd_mm":48},"liquor":{"dvp_cm":5}},
               {"label":"Twin A","presentation":"Breech","fetal_cardiac_activity":{"present":true,"fhr_bpm":144},
                "fetal_biometry":{"bpd_mm":46}}]})j",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.transcript.empty());
        const auto extraction = extractFindings(c.transcript);
        // Member order is part of the answer: the pregnancy first, then the fetuses, then what awaits review.
        EXPECT_EQ(extraction.findings.dump(), Json::parse(c.findings).dump());
        EXPECT_EQ(extraction.warnings, c.warnings);
    }
}

// ---- one fetus, exactly as before ----------------------------------------------------------

// A singleton's findings are what they were before several fetuses were read: member for member,
// in the same order, with the same warnings. The demo's dictation and a dictation of each template.
TEST(OneFetus, FindingsAreExactlyAsBefore) {
    struct Case {
        std::string transcript;
        const char* findings;
    };
    const Case cases[] = {
        {fileText(demoDir + "dictation.txt"),
         R"j({"technique":"Transvaginal","fetal_number":1,"gestational_sac":{"present":true},"yolk_sac":{"present":true},"embryonic_pole":{"present":true},"crl_mm":23,"fetal_cardiac_activity":{"present":true,"fhr_bpm":164},"gestational_age":{"weeks":9,"days":1},"uterus":{"description":"Anteverted with homogeneous myometrium"},"adnexae":{"overall":"Both ovaries appear normal"},"pouch_of_douglas":{"free_fluid":false}})j"},
        {"Transvaginal scan. There is a single intrauterine gestational sac. The mean sac diameter is twelve point "
         "four "
         "millimetres. A yolk sac is seen. No embryonic pole is seen. Gestational age by sac is six weeks and one day. "
         "The uterus is anteverted with a homogeneous myometrium. Both adnexae appear normal. No free fluid in the "
         "pouch of Douglas.",
         R"j({"technique":"Transvaginal","gestational_sac":{"present":true,"msd_mm":12.4},"yolk_sac":{"present":true},"embryonic_pole":{"present":false},"gestational_age":{"weeks":6,"days":1},"uterus":{"description":"Anteverted with a homogeneous myometrium"},"adnexae":{"overall":"Both adnexae appear normal"},"pouch_of_douglas":{"free_fluid":false}})j"},
        {"Transabdominal scan. Single live intrauterine fetus in cephalic presentation with a longitudinal lie. Fetal "
         "heart rate 146 beats per minute. The placenta is anterior, grade one, and not low lying. Amniotic fluid "
         "index "
         "fourteen centimetres. Biparietal diameter forty eight millimetres. Head circumference one hundred and "
         "seventy "
         "eight millimetres. Abdominal circumference one hundred and fifty five millimetres. Femur length thirty three "
         "millimetres. Estimated fetal weight three hundred and fifty grams. Average gestational age twenty weeks and "
         "four days. Three vessel cord. Cervical length thirty six millimetres, internal os closed.",
         R"j({"technique":"Transabdominal","fetal_number":1,"presentation":"Cephalic","lie":"Longitudinal","fetal_cardiac_activity":{"present":true,"fhr_bpm":146},"fetal_biometry":{"bpd_mm":48,"hc_mm":178,"ac_mm":155,"fl_mm":33},"efw_g":350,"gestational_age":{"weeks":20,"days":4},"placenta":{"location":"Anterior","grade":"I","previa":false},"liquor":{"afi_cm":14},"cord":{"vessels":"3 vessels"},"cervix":{"length_mm":36,"internal_os":"Closed"}})j"},
        {"Transabdominal scan. Single live fetus. Normal anatomy survey. Open spina bifida. Nuchal translucency 1.6 "
         "mm, "
         "nasal bone present. Both kidneys appear normal. Placenta posterior, lower edge 2.5 cm from the internal os. "
         "Views limited by maternal habitus.",
         R"j({"technique":"Transabdominal","fetal_number":1,"fetal_cardiac_activity":{"present":true},"placenta":{"location":"Posterior","edge_to_os_mm":25},"nuchal_translucency_mm":1.6,"nasal_bone":{"present":true},"limitations":"Views limited by maternal habitus","anatomy":{"abdominal_wall":"Normal (whole survey)","anomaly":true,"bladder":"Normal (whole survey)","bowel":"Normal (whole survey)","cavum_septi_pellucidi":"Normal (whole survey)","cerebellum":"Normal (whole survey)","chest":"Normal (whole survey)","choroid_plexus":"Normal (whole survey)","cisterna_magna":"Normal (whole survey)","cranium":"Normal (whole survey)","heart":"Normal (whole survey)","kidneys":"Normal","limbs":"Normal (whole survey)","lips":"Normal (whole survey)","neck":"Normal (whole survey)","orbits":"Normal (whole survey)","outflow_tracts":"Normal (whole survey)","placental_cord_insertion":"Normal (whole survey)","spine":"Abnormal: Open spina bifida","stomach":"Normal (whole survey)","three_vessel_trachea":"Normal (whole survey)"}})j"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transcript.substr(0, 60));
        ASSERT_FALSE(c.transcript.empty());
        const auto extraction = extractFindings(c.transcript);
        EXPECT_EQ(extraction.findings.dump(), c.findings);
        EXPECT_TRUE(extraction.warnings.empty());
    }
}

// ---- the dictation fixtures ----------------------------------------------------------------

// The figures when the fixtures were last scored. Raise them as the rules improve; a change that
// lowers them is a change to fix, not a floor to move.
struct Floor {
    const char* templateId;
    double precision;
    double f1;
};
const Floor floors[] = {
    {"CRL_STAGE", 1.0, 1.0},
    {"MSD_STAGE", 1.0, 1.0},
    {"OBSTETRIC_SCAN", 1.0, 1.0},
};

TEST(DictationFixtures, ExtractionHoldsItsPrecisionAndRecallPerTemplate) {
    const auto scores = scoreDictations(CORVANTA_FIXTURES_DIR);
    ASSERT_EQ(scores.size(), std::size(floors));
    int dictations = 0;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        const auto& score = scores[i];
        SCOPED_TRACE(score.templateId);
        EXPECT_EQ(score.templateId, floors[i].templateId);
        dictations += score.dictations;
        std::string misses;
        for (const auto& m : score.mismatches) {
            misses += m.dictation + " " + m.path + ": expected " + m.expected + ", extracted " + m.extracted + "\n";
        }
        EXPECT_GE(score.score.precision(), floors[i].precision) << misses;
        EXPECT_GE(score.score.f1(), floors[i].f1) << misses;
    }
    EXPECT_GE(dictations, 40);
}

}  // namespace

}  // namespace corvanta
