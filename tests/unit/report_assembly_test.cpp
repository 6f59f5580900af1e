// Turning a service answer into a draft report: the readers of the findings and the assembled
// report, including answers nobody expected (nulls, wrong types, empty bodies).

#include "models/report.h"
#include "services/api_error.h"
#include "services/processing_errors.h"
#include "services/report_assembly.h"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

using Json = nlohmann::ordered_json;
using namespace findings_readers;

Json parse(const char* text) { return Json::parse(text); }

TEST(FindingsReaders, Numbers) {
    const Json twelve = 12, twelveFive = 12.5, minus = -7.9, null = nullptr;
    EXPECT_EQ(toDouble(nullptr), std::nullopt);
    EXPECT_EQ(toDouble(&null), std::nullopt);  // JSON null is absent
    EXPECT_EQ(toDouble(&twelve), 12.0);
    EXPECT_EQ(toDouble(&twelveFive), 12.5);
    EXPECT_EQ(toInt(&twelveFive), 12);
    EXPECT_EQ(toInt(&minus), -7);  // towards zero
    EXPECT_EQ(toInt(&null), std::nullopt);
    for (const char* wrong : {R"("12")", "true", "[1]", "{}"}) {
        const Json value = parse(wrong);
        EXPECT_THROW(toDouble(&value), ApiError) << wrong;
        EXPECT_THROW(toInt(&value), ApiError) << wrong;
    }
}

TEST(FindingsReaders, GestationalAge) {
    const struct {
        const char* json;
        std::optional<QString> expected;
    } cases[] = {
        {R"({"weeks": 6, "days": 3})", QStringLiteral("6w 3d")},
        {R"({"weeks": 7})", QStringLiteral("7w 0d")},
        {R"({"weeks": 9.8})", QStringLiteral("9w 6d")},  // 68.6 days, rounded
        {R"({"weeks": 6, "days": 9})", QStringLiteral("7w 2d")},
        // without weeks there is no age (awaiting review), never "0w 4d"
        {R"({"weeks": null, "days": 4})", std::nullopt},
        {R"({"days": 4})", std::nullopt},
        {R"({"weeks": null, "days": null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"weeks": "seven"})", std::nullopt},
    };
    for (const auto& c : cases) {
        const Json value = parse(c.json);
        EXPECT_EQ(formatGa(&value), c.expected) << c.json;
    }
}

TEST(FindingsReaders, DueDateKeepsItsWrittenDay) {
    const struct {
        const char* json;
        std::optional<DateTime> expected;
    } cases[] = {
        {R"("2026-03-14")", DateTime::fromLocal(2026, 3, 14)},
        {R"("2026-03-14T23:30:00-11:00")", DateTime::fromLocal(2026, 3, 14)},
        {R"("2026-03-14T00:15:00Z")", DateTime::fromLocal(2026, 3, 14)},
        {R"("14/03/2026")", std::nullopt},
        {R"("2026-02-30")", std::nullopt},
        {R"("2026-03-14 and more")", std::nullopt},
        {R"("")", std::nullopt},
        {"20260314", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        const Json value = parse(c.json);
        EXPECT_EQ(parseEdd(&value), c.expected) << c.json;
    }
}

TEST(FindingsReaders, SectionText) {
    const struct {
        const char* json;
        std::optional<QString> expected;
    } cases[] = {
        {R"("Normal early pregnancy.")", QStringLiteral("Normal early pregnancy.")},
        {R"("   ")", std::nullopt},
        {"null", std::nullopt},
        {R"(["First.", 3, "Second."])", QStringLiteral("First.\nSecond.")},
        {"[1, 2]", std::nullopt},
        {"42", QStringLiteral("42")},
        {"true", QStringLiteral("true")},
        {R"({"a": 1, "b": "x"})", QStringLiteral("{a: 1, b: x}")},
    };
    for (const auto& c : cases) {
        const Json value = parse(c.json);
        EXPECT_EQ(sectionText(&value), c.expected) << c.json;
    }
    EXPECT_EQ(sectionText(nullptr), std::nullopt);
}

TEST(FindingsReaders, MorphologyLines) {
    EXPECT_EQ(morphology(parse(R"({"description": "Anteverted", "ap_diameter_mm": 72})"),
                         parse(R"({"right": "Normal", "left": "", "overall": "Unremarkable"})")),
              QStringLiteral("Uterus: Anteverted\nUterus AP diameter: 72.0 mm\nRight adnexa: Normal\nAdnexae: Unremarkable"));
    EXPECT_EQ(morphology(parse(R"({"description": null, "ap_diameter_mm": null})"), parse("{}")), std::nullopt);
}

ServiceAnswer answerFrom(const char* extraction, const char* sections = "{}") {
    ServiceAnswer answer;
    answer.extractedFindings = parse(extraction);
    answer.report.sections = parse(sections);
    return answer;
}

Report draft() {
    Report r;
    r.id = QStringLiteral("r1");
    r.patientId = QStringLiteral("p1");
    return r;
}

TEST(AssembleReport, AnEmptyAnswerGivesAnEmptyDraftNotAFailure) {
    const Report r = assembleReport(draft(), ServiceAnswer{}, ScanType::earlyObMsd, QStringLiteral("MSD_STAGE"));
    EXPECT_EQ(r.findings, QString());
    EXPECT_EQ(r.impression, std::nullopt);
    EXPECT_EQ(r.msd, std::nullopt);
    EXPECT_EQ(r.templateConfidence, 0.0);
    EXPECT_TRUE(r.warnings.isEmpty());
    EXPECT_EQ(r.templateOverride, QStringLiteral("MSD_STAGE"));
    ASSERT_TRUE(r.structuredJson);
}

TEST(AssembleReport, NullsAreAbsentEverywhere) {
    const Report r = assembleReport(
        draft(),
        answerFrom(R"({"findings": {"gestational_sac": null, "crl_mm": null, "yolk_sac": {"present": null},
                                    "gestational_age": null, "edd": null, "uterus": null}})",
                   R"({"impression": null, "findings": null, "recommendation": null})"),
        ScanType::earlyObCrl, QStringLiteral("CRL_STAGE"));
    EXPECT_EQ(r.crl, std::nullopt);
    EXPECT_EQ(r.yolkSacPresent, std::nullopt);
    EXPECT_EQ(r.gestationalAge, std::nullopt);
    EXPECT_EQ(r.impression, std::nullopt);
    EXPECT_FALSE(r.structuredJson->contains(QStringLiteral("null"))) << r.structuredJson->toStdString();
    const Report all = assembleReport(draft(), answerFrom(R"({"findings": null})"), ScanType::obstetric,
                                      QStringLiteral("OBSTETRIC_SCAN"));
    EXPECT_EQ(all.msd, std::nullopt);
}

TEST(AssembleReport, FillsEveryFieldFromTheAnswer) {
    ServiceAnswer answer = answerFrom(
        R"({"findings": {"gestational_sac": {"msd_mm": 11.5}, "crl_mm": 4.2, "edd": "2026-10-01",
                         "fetal_cardiac_activity": {"fhr_bpm": 154.7}, "gestational_age": {"weeks": 6, "days": 2},
                         "yolk_sac": {"present": true}, "embryonic_pole": {"present": false},
                         "uterus": {"description": "Anteverted"}}})",
        R"({"findings": "A gestational sac is seen.", "impression": ["Early pregnancy.", 7, "Viable."],
            "recommendation": "Rescan in 2 weeks.", "morphology_remarks": "From the section."})");
    answer.warnings = {QStringLiteral("check CRL")};
    answer.templateSelection.manualReviewRequired = true;
    answer.templateSelection.confidence = 0.82;
    answer.templateSelection.selectionReason = QStringLiteral("CRL measured");
    Report scannedDraft = draft();
    scannedDraft.createdAt = DateTime::fromLocal(2026, 2, 7, 9, 0);  // the day the dictated due date fits
    const Report r = assembleReport(scannedDraft, answer, ScanType::earlyObMsd, QStringLiteral("MSD_STAGE"));
    EXPECT_EQ(r.msd, 11.5);
    // The members repeat the report's values: the MSD template shows no CRL and no heart rate, so
    // the report holds none (the extraction keeps what was said).
    EXPECT_EQ(r.crl, std::nullopt);
    EXPECT_EQ(r.fhr, std::nullopt);
    EXPECT_EQ(assembleReport(scannedDraft, answer, ScanType::earlyObCrl, QStringLiteral("CRL_STAGE")).crl, 4.2);
    EXPECT_EQ(r.gestationalAge, QStringLiteral("6w 2d"));
    EXPECT_EQ(r.edd, DateTime::fromLocal(2026, 10, 1));
    EXPECT_EQ(r.findings, QStringLiteral("A gestational sac is seen."));
    EXPECT_EQ(r.impression, QStringLiteral("Early pregnancy.\nViable."));
    EXPECT_EQ(r.yolkSacPresent, true);
    EXPECT_EQ(r.fetalPoleVisualized, false);
    EXPECT_EQ(r.morphologyRemarks, QStringLiteral("Uterus: Anteverted"));
    EXPECT_TRUE(r.manualReviewRequired);
    EXPECT_EQ(r.templateConfidence, 0.82);
    EXPECT_EQ(r.warnings, QStringList{QStringLiteral("check CRL")});
    // The dictated impression (list joined) is also the template value.
    EXPECT_TRUE(r.structuredJson->contains(QStringLiteral(R"("impression":"Early pregnancy.\nViable.")")))
        << r.structuredJson->toStdString();
    // The queue reads the morphology section first.
    const Report fromQueue =
        assembleReport(draft(), answer, ScanType::earlyObMsd, QStringLiteral("MSD_STAGE"), MorphologySource::sectionFirst);
    EXPECT_EQ(fromQueue.morphologyRemarks, QStringLiteral("From the section."));
}

// What the draft knows of its values: the dictated technique in its field, which values are the
// template's defaults, what the narrative was written from, the calculated due date, and the
// plausibility warnings beside the service's.
TEST(AssembleReport, RecordsWhereEachValueCameFromAndChecksThem) {
    ServiceAnswer answer = answerFrom(
        R"({"findings": {"technique": "transvaginal", "crl_mm": 23, "gestational_age": {"weeks": 11, "days": 0},
                         "fetal_cardiac_activity": {"present": true, "fhr_bpm": 160}}})",
        R"({"findings": "Heart rate 160 bpm."})");
    answer.warnings = {QStringLiteral("check CRL")};
    Report draftReport = draft();
    draftReport.createdAt = DateTime::fromLocal(2026, 12, 15, 9, 0);
    const Report r = assembleReport(draftReport, answer, ScanType::earlyObCrl, QStringLiteral("CRL_STAGE"));
    const ValueNotes notes = r.structuredNotes();
    const ValuesMap values = r.storedValues();
    EXPECT_EQ(values.value(QStringLiteral("technique")), QStringLiteral("Transvaginal"));
    // Only the administrative default: no finding is filled by default.
    EXPECT_EQ(notes.defaults, QStringList{QStringLiteral("indication")});
    EXPECT_FALSE(values.contains(QStringLiteral("adnexae")));
    ASSERT_TRUE(notes.narrativeFrom);
    EXPECT_EQ(notes.narrativeFrom->value(QStringLiteral("fhr")), QStringLiteral("160"));
    EXPECT_FALSE(notes.narrativeFrom->contains(QStringLiteral("indication")));  // a default is nothing dictated
    const QDate scanned = draftReport.createdAt.toQDateTime().date();
    EXPECT_EQ(values.value(QStringLiteral("edd")), scanned.addDays(280 - 77).toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_TRUE(notes.calculated.value(QStringLiteral("edd")).startsWith(QStringLiteral("calculated from GA 11w 0d by CRL")));
    ASSERT_EQ(r.warnings.size(), 2);
    EXPECT_EQ(r.warnings[0], QStringLiteral("check CRL"));
    EXPECT_TRUE(r.warnings[1].startsWith(QStringLiteral("Check of the dictated figures: CRL 23 mm")));
}

TEST(AssembleReport, AMemberOfTheWrongTypeFailsAsAnUnreadableAnswer) {
    for (const char* bad : {R"({"findings": {"gestational_sac": {"msd_mm": "12"}}})", R"({"findings": []})",
                            R"({"findings": {"yolk_sac": "seen"}})", R"({"findings": {"yolk_sac": {"present": "yes"}}})"}) {
        try {
            assembleReport(draft(), answerFrom(bad), ScanType::earlyObMsd, QStringLiteral("MSD_STAGE"));
            ADD_FAILURE() << "accepted " << bad;
        } catch (const ApiError& e) {
            EXPECT_EQ(e.code(), QStringLiteral("INVALID_RESPONSE")) << bad;
        }
    }
}

TEST(ProcessingErrors, TheQueueJudgesByTheCodeAlone) {
    const struct {
        const char* error;
        bool transient;
        bool queueMayTake;
    } cases[] = {
        {"NETWORK_ERROR: connection refused", true, true},
        {"TIMEOUT: no answer", true, true},
        {"HTTP_503: unavailable", true, true},
        {"HTTP_401: unauthorized", false, false},
        {"OFFLINE_NO_MODEL: model missing", true, true},
        {"OFFLINE_TRANSCRIBE_FAILED: conversion", false, true},  // the audio is intact: the service may try
        {"QUOTA_EXCEEDED: network quota reached, try after the timeout", false, false},
        {"QUEUE_ERROR: Patient not found for queued recording.", false, false},
        {"INTERRUPTED: the take was cancelled", false, false},
        {"CAPTURE_FAILED: disk full", false, false},
        {"something without a code mentioning NETWORK", false, false},
    };
    for (const auto& c : cases) {
        const QString error = QString::fromUtf8(c.error);
        EXPECT_EQ(processing_errors::isTransient(error), c.transient) << c.error;
        EXPECT_EQ(processing_errors::queueMayTake(error), c.queueMayTake) << c.error;
    }
    EXPECT_TRUE(processing_errors::queueMayTake(std::nullopt));
}

}  // namespace
}  // namespace corvanta
