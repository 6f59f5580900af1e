#include "models/date_time.h"
#include "models/enums.h"
#include "models/long_text.h"
#include "models/patient.h"
#include "models/recording.h"
#include "models/report.h"
#include "models/report_version.h"
#include "models/uuid.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

std::vector<std::string> keysOf(const Json& json) {
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Compared as pretty text so that a failure shows the difference, and so that key order and
// integer-versus-real are checked too (12.0 and 12 print differently).
void expectJson(const Json& actual, const char* expected) {
    EXPECT_EQ(actual.dump(2), Json::parse(expected).dump(2));
}

// ---------------------------------------------------------------- ids and enumerations

TEST(Uuid, IsRandomVersion4InLowerCase) {
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = newUuidV4();
        EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200);
}

template <typename Enum>
void expectNames(const std::vector<const char*>& names, std::optional<Enum> (*fromName)(const QString&)) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto value = static_cast<Enum>(i);  // declaration order is the stored number
        EXPECT_EQ(enumName(value), QLatin1String(names[i]));
        EXPECT_EQ(fromName(QLatin1String(names[i])), value) << names[i];
    }
    for (const char* unknown : {"", "Ready", "Draft", "pending_sync", " msd", "MSD"})
        EXPECT_FALSE(fromName(QLatin1String(unknown)).has_value()) << unknown;
}

// A long text compares and reads the same whether it holds a decoded text or the UTF-8 it was
// stored as; none and the empty text stay apart.
TEST(LongTextTest, EqualityAndReadingAreTheSameInEitherForm) {
    const auto utf8 = [](const char* text) { return LongText::fromUtf8(text, qsizetype(std::strlen(text))); };
    const QString accented = QStringLiteral("Saco gestacional ✓ 12 mm, embrión ümlaut");
    const QByteArray accentedUtf8 = accented.toUtf8();
    const struct {
        const char* name;
        LongText a;
        LongText b;
        bool equal;
    } cases[] = {
        {"none, none", LongText(), LongText(std::nullopt), true},
        {"none, empty", LongText(), LongText(QString()), false},
        {"empty, empty bytes", LongText(QString()), utf8(""), true},
        {"text, its bytes", LongText(accented), LongText::fromUtf8(accentedUtf8.constData(), accentedUtf8.size()), true},
        {"bytes, bytes", utf8("abc"), utf8("abc"), true},
        {"bytes differ in the last", utf8("abc"), utf8("abd"), false},
        {"text, shorter bytes", LongText(QStringLiteral("abc")), utf8("ab"), false},
        {"none, bytes", LongText(), utf8(""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
        // The same answers against the plain optional it stands for.
        EXPECT_EQ(c.a == c.b.toOptional(), c.equal);
        EXPECT_EQ(c.a.toOptional() == c.b.toOptional(), c.equal);
    }
    const LongText stored = LongText::fromUtf8(accentedUtf8.constData(), accentedUtf8.size());
    EXPECT_TRUE(stored.isUndecoded());
    EXPECT_EQ(*stored, accented);
    EXPECT_EQ(stored->size(), accented.size());
    EXPECT_EQ(stored.toUtf8(), accentedUtf8);
    EXPECT_EQ(LongText().value_or(QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_THROW(LongText().value(), std::bad_optional_access);
}

TEST(Enums, NamesInDeclarationOrderAndBack) {
    expectNames<RecordingStatus>({"ready", "recording", "paused", "stopped", "processing"}, recordingStatusFromName);
    expectNames<ReportStatus>({"draft", "finalized"}, reportStatusFromName);
    expectNames<SyncStatus>({"localOnly", "synced", "pendingSync"}, syncStatusFromName);
    expectNames<TemplateType>({"msd", "crl", "obstetric"}, templateTypeFromName);
}

// ---------------------------------------------------------------- sample records

const DateTime kCreated = DateTime::fromLocal(2024, 5, 6, 9, 5, 7, 12);
const DateTime kLater = DateTime::fromLocal(2024, 5, 6, 10, 0, 0, 0, 1);

Patient samplePatient() {
    return Patient{
        .id = QStringLiteral("7f0c2a8e-3d61-4b7a-9a55-0e4f2b1c9d30"),
        .fullName = QStringLiteral("Zoë Ångström – Nair"),
        .hospitalId = QStringLiteral("MRN-0042"),
        .age = 31,
        .scanType = QStringLiteral("Early OB – MSD"),
        .createdAt = kCreated,
        .gender = QStringLiteral("Female"),
    };
}

Recording sampleRecording() {
    return Recording{
        .id = QStringLiteral("a1b2c3d4-0000-4000-8000-000000000001"),
        .patientId = QStringLiteral("7f0c2a8e-3d61-4b7a-9a55-0e4f2b1c9d30"),
        .status = RecordingStatus::stopped,
        .audioFilePath = QStringLiteral("/data/recordings/take.m4a"),
        .createdAt = kCreated,
        .startedAt = kCreated,
        .processingError = QStringLiteral("NETWORK: connection refused"),
    };
}

Report sampleReport() {
    return Report{
        .id = QStringLiteral("b2c3d4e5-0000-4000-9000-000000000002"),
        .patientId = QStringLiteral("7f0c2a8e-3d61-4b7a-9a55-0e4f2b1c9d30"),
        .templateType = TemplateType::crl,
        .status = ReportStatus::draft,
        .createdAt = kCreated,
    };
}

// ---------------------------------------------------------------- copyWith

class RecordingCopyWith : public ::testing::Test {
protected:
    const Recording failed = sampleRecording();
};

TEST_F(RecordingCopyWith, ProcessingErrorGivenAsNoneClearsIt) {
    const Recording retried = failed.copyWith({
        .updatedAt = kLater,
        .isProcessing = true,
        .processingError = std::optional<QString>{},
    });
    EXPECT_FALSE(retried.processingError.has_value());
    EXPECT_TRUE(retried.isProcessing);
}

TEST_F(RecordingCopyWith, ProcessingErrorNotGivenKeepsIt) {
    const Recording retried = failed.copyWith({.updatedAt = kLater, .isProcessing = true});
    EXPECT_EQ(retried.processingError, QStringLiteral("NETWORK: connection refused"));
    EXPECT_TRUE(retried.isProcessing);
}

TEST_F(RecordingCopyWith, ProcessingErrorGivenReplacesIt) {
    const Recording retried = failed.copyWith({.processingError = QStringLiteral("TIMEOUT: no answer")});
    EXPECT_EQ(retried.processingError, QStringLiteral("TIMEOUT: no answer"));
}

TEST_F(RecordingCopyWith, OtherOptionalFieldsCannotBeEmptied) {
    const Recording withReport = failed.copyWith({.reportId = QStringLiteral("r1"), .duration = 5s});
    const Recording copy = withReport.copyWith({.reportId = std::nullopt, .audioFilePath = std::nullopt});
    EXPECT_EQ(copy, withReport);
}

TEST_F(RecordingCopyWith, EveryAcceptedFieldChangesAndIdentityFieldsStay) {
    const Recording::Changes changes{
        .reportId = QStringLiteral("report-1"),
        .status = RecordingStatus::processing,
        .audioFilePath = QStringLiteral("webaudio:abc"),
        .duration = 1'999'600us,
        .updatedAt = kLater,
        .stoppedAt = kLater.addMicros(-5),
        .transcriptionText = QStringLiteral("crown rump length twelve"),
        .isTranscribed = true,
        .isProcessing = true,
        .processingError = QStringLiteral("QUEUE_ERROR: x"),
        .transcriptionSource = QStringLiteral("on_device"),
    };
    Recording expected = failed;
    expected.reportId = QStringLiteral("report-1");
    expected.status = RecordingStatus::processing;
    expected.audioFilePath = QStringLiteral("webaudio:abc");
    expected.duration = 1'999'600us;
    expected.updatedAt = kLater;
    expected.stoppedAt = kLater.addMicros(-5);
    expected.transcriptionText = QStringLiteral("crown rump length twelve");
    expected.isTranscribed = true;
    expected.isProcessing = true;
    expected.processingError = QStringLiteral("QUEUE_ERROR: x");
    expected.transcriptionSource = QStringLiteral("on_device");
    EXPECT_EQ(failed.copyWith(changes), expected);
    EXPECT_EQ(failed.copyWith({}), failed);
}

TEST(PatientCopyWith, GenderGivenAsNoneKeepsTheOldGender) {
    const Patient patient = samplePatient();
    const Patient copy = patient.copyWith({.updatedAt = kLater, .gender = std::nullopt});
    EXPECT_EQ(copy.gender, QStringLiteral("Female"));
    EXPECT_EQ(copy.updatedAt, kLater);
}

TEST(PatientCopyWith, EveryAcceptedFieldChangesAndIdentityFieldsStay) {
    const Patient patient = samplePatient();
    const Patient copy = patient.copyWith({
        .fullName = QStringLiteral("A"),
        .hospitalId = QStringLiteral("B"),
        .age = 40,
        .scanType = QStringLiteral("Obstetric"),
        .updatedAt = kLater,
        .gender = QStringLiteral("Male"),
    });
    const Patient expected{
        .id = patient.id,
        .fullName = QStringLiteral("A"),
        .hospitalId = QStringLiteral("B"),
        .age = 40,
        .scanType = QStringLiteral("Obstetric"),
        .createdAt = patient.createdAt,
        .updatedAt = kLater,
        .gender = QStringLiteral("Male"),
    };
    EXPECT_EQ(copy, expected);
    EXPECT_EQ(patient.copyWith({}), patient);
}

TEST(ReportCopyWith, EveryFieldButIdentityChanges) {
    const Report base = sampleReport();
    const Report::Changes changes{
        .transcript = QStringLiteral("t"),
        .templateType = TemplateType::obstetric,
        .status = ReportStatus::finalized,
        .msd = 11.5,
        .crl = 7.25,
        .fhr = 150,
        .gestationalAge = QStringLiteral("6w 3d"),
        .edd = DateTime::fromLocal(2024, 12, 24),
        .findings = QStringLiteral("f"),
        .impression = QStringLiteral("i"),
        .updatedAt = kLater,
        .finalizedAt = kLater,
        .yolkSacPresent = true,
        .fetalPoleVisualized = false,
        .morphologyRemarks = QStringLiteral("m"),
        .rawExtractedFindings = QStringLiteral("{}"),
        .rawReportBody = QStringLiteral("{\"a\":1}"),
        .warnings = QStringList{QStringLiteral("w1"), QStringLiteral("w2")},
        .manualReviewRequired = true,
        .templateSelectionReason = QStringLiteral("r"),
        .templateConfidence = 0.875,
        .templateOverride = QStringLiteral("second_trimester"),
        .structuredJson = QStringLiteral("{\"values\":{}}"),
    };
    const Report expected{
        .id = base.id,
        .patientId = base.patientId,
        .transcript = QStringLiteral("t"),
        .templateType = TemplateType::obstetric,
        .status = ReportStatus::finalized,
        .msd = 11.5,
        .crl = 7.25,
        .fhr = 150,
        .gestationalAge = QStringLiteral("6w 3d"),
        .edd = DateTime::fromLocal(2024, 12, 24),
        .findings = QStringLiteral("f"),
        .impression = QStringLiteral("i"),
        .createdAt = base.createdAt,
        .updatedAt = kLater,
        .finalizedAt = kLater,
        .yolkSacPresent = true,
        .fetalPoleVisualized = false,
        .morphologyRemarks = QStringLiteral("m"),
        .rawExtractedFindings = QStringLiteral("{}"),
        .rawReportBody = QStringLiteral("{\"a\":1}"),
        .warnings = QStringList{QStringLiteral("w1"), QStringLiteral("w2")},
        .manualReviewRequired = true,
        .templateSelectionReason = QStringLiteral("r"),
        .templateConfidence = 0.875,
        .templateOverride = QStringLiteral("second_trimester"),
        .structuredJson = QStringLiteral("{\"values\":{}}"),
    };
    const Report changed = base.copyWith(changes);
    EXPECT_EQ(changed, expected);
    // Nothing given: the copy equals the original, filled or not.
    EXPECT_EQ(base.copyWith({}), base);
    EXPECT_EQ(changed.copyWith({}), changed);
}

// The members that repeat a value are written from the values, emptied with them: a report whose
// CRL was deleted is not "dated by CRL", and an old impression no longer stands beside a new one.
TEST(ReportMembers, FollowTheStoredValuesAndEmptyWithThem) {
    const Report old{.msd = 9.0,
                     .crl = 58.0,
                     .fhr = 150,
                     .gestationalAge = QStringLiteral("12w 3d"),
                     .edd = DateTime::fromLocal(2027, 9, 1),
                     .impression = QStringLiteral("Live IUP"),
                     .yolkSacPresent = true,
                     .fetalPoleVisualized = true};
    const struct {
        const char* name;
        ValuesMap values;
        Report expected;
    } cases[] = {
        {"every value emptied",
         {{QStringLiteral("msd"), QString()}, {QStringLiteral("crl"), QStringLiteral(" ")}, {QStringLiteral("impression"), QString()}},
         Report{}},
        {"read as the checks read them",
         {{QStringLiteral("msd"), QStringLiteral("30,5")},
          {QStringLiteral("crl"), QStringLiteral("61 mm")},
          {QStringLiteral("fhr"), QStringLiteral("158 bpm")},
          {QStringLiteral("ga"), QStringLiteral(" 12w 4d ")},
          {QStringLiteral("edd"), QStringLiteral("2027-08-31")},
          {QStringLiteral("impression"), QStringLiteral("Single live IUP")},
          {QStringLiteral("yolk_sac"), QStringLiteral("absent")},
          {QStringLiteral("embryonic_pole"), QStringLiteral("Present")}},
         Report{.msd = 30.5,
                .crl = 61.0,
                .fhr = 158,
                .gestationalAge = QStringLiteral("12w 4d"),
                .edd = DateTime::fromLocal(2027, 8, 31),
                .impression = QStringLiteral("Single live IUP"),
                .yolkSacPresent = false,
                .fetalPoleVisualized = true}},
        {"not of their kind",
         {{QStringLiteral("msd"), QStringLiteral("about 12")},
          {QStringLiteral("fhr"), QStringLiteral("158.5")},
          {QStringLiteral("edd"), QStringLiteral("next spring")},
          {QStringLiteral("yolk_sac"), QStringLiteral("unsure")}},
         Report{}},
    };
    for (const auto& c : cases) {
        Report report = old;
        report.structuredJson = Report::encodeStructured(c.values, {});
        Report expected = c.expected;
        expected.structuredJson = report.structuredJson;
        EXPECT_EQ(report.withMembersFromValues(), expected) << c.name;
    }
    // A report from before structured values keeps its members: they are its values.
    EXPECT_EQ(old.withMembersFromValues(), old);
}

// The exam is dated by the take; a report stored before that was kept reads its creation.
TEST(ReportMembers, TheExamTimeIsTheTakesElseTheCreation) {
    const DateTime made = DateTime::fromLocal(2027, 3, 9, 10);
    const DateTime recorded = DateTime::fromLocal(2027, 3, 2, 9, 30);
    const Report stored{.createdAt = made};
    const Report taken{.createdAt = made, .scannedAt = recorded};
    EXPECT_EQ(stored.examTime(), made);
    EXPECT_EQ(taken.examTime(), recorded);
    // Not part of the frozen form, which stays as it was.
    EXPECT_EQ(taken.toJson(), stored.toJson());
}

// ---------------------------------------------------------------- toJson

TEST(RecordJson, KeysAreAlwaysPresentInTheirFixedOrder) {
    struct Case {
        std::string record;
        Json json;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"Patient", Patient{}.toJson(),
         {"id", "fullName", "hospitalId", "age", "scanType", "createdAt", "updatedAt", "gender"}},
        {"Recording", Recording{}.toJson(),
         {"id", "patientId", "reportId", "status", "audioFilePath", "duration", "createdAt", "updatedAt",
          "startedAt", "stoppedAt", "transcriptionText", "isTranscribed", "isProcessing", "processingError",
          "transcriptionSource"}},
        {"Report", Report{}.toJson(),
         {"id", "patientId", "transcript", "templateType", "status", "msd", "crl", "fhr", "gestationalAge", "edd",
          "findings", "impression", "createdAt", "updatedAt", "finalizedAt", "yolkSacPresent",
          "fetalPoleVisualized", "morphologyRemarks", "rawExtractedFindings", "rawReportBody", "warnings",
          "manualReviewRequired", "templateSelectionReason", "templateConfidence", "templateOverride",
          "structuredJson"}},
        {"ReportVersion", ReportVersion{}.toJson(), {"id", "reportId", "version", "finalizedAt", "snapshotJson"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keysOf(c.json), c.keys) << c.record;
}

TEST(RecordJson, NewReportHasNullsForAbsentValues) {
    expectJson(sampleReport().toJson(), R"({
        "id": "b2c3d4e5-0000-4000-9000-000000000002",
        "patientId": "7f0c2a8e-3d61-4b7a-9a55-0e4f2b1c9d30",
        "transcript": null, "templateType": "crl", "status": "draft",
        "msd": null, "crl": null, "fhr": null, "gestationalAge": null, "edd": null,
        "findings": null, "impression": null,
        "createdAt": "2024-05-06T09:05:07.012", "updatedAt": null, "finalizedAt": null,
        "yolkSacPresent": null, "fetalPoleVisualized": null, "morphologyRemarks": null,
        "rawExtractedFindings": null, "rawReportBody": null, "warnings": [],
        "manualReviewRequired": false, "templateSelectionReason": null, "templateConfidence": null,
        "templateOverride": null, "structuredJson": null
    })");
}

TEST(RecordJson, FilledReportGivesTypedValues) {
    const Report report = sampleReport().copyWith({
        .transcript = QStringLiteral("MSD 12 mm"),
        .status = ReportStatus::finalized,
        .msd = 12.0,
        .fhr = 148,
        .edd = DateTime::fromLocal(2024, 12, 24),
        .finalizedAt = kLater,
        .yolkSacPresent = false,
        .warnings = QStringList{QStringLiteral("Check CRL"), QStringLiteral("Low “confidence”")},
        .manualReviewRequired = true,
        .templateConfidence = 0.5,
    });
    expectJson(report.toJson(), R"({
        "id": "b2c3d4e5-0000-4000-9000-000000000002",
        "patientId": "7f0c2a8e-3d61-4b7a-9a55-0e4f2b1c9d30",
        "transcript": "MSD 12 mm", "templateType": "crl", "status": "finalized",
        "msd": 12.0, "crl": null, "fhr": 148, "gestationalAge": null, "edd": "2024-12-24T00:00:00.000",
        "findings": null, "impression": null,
        "createdAt": "2024-05-06T09:05:07.012", "updatedAt": null, "finalizedAt": "2024-05-06T10:00:00.000001",
        "yolkSacPresent": false, "fetalPoleVisualized": null, "morphologyRemarks": null,
        "rawExtractedFindings": null, "rawReportBody": null, "warnings": ["Check CRL", "Low “confidence”"],
        "manualReviewRequired": true, "templateSelectionReason": null, "templateConfidence": 0.5,
        "templateOverride": null, "structuredJson": null
    })");
}

TEST(RecordJson, PatientTextIsUtf8) {
    expectJson(samplePatient().toJson(), R"({
        "id": "7f0c2a8e-3d61-4b7a-9a55-0e4f2b1c9d30", "fullName": "Zoë Ångström – Nair",
        "hospitalId": "MRN-0042", "age": 31, "scanType": "Early OB – MSD",
        "createdAt": "2024-05-06T09:05:07.012", "updatedAt": null, "gender": "Female"
    })");
}

TEST(RecordJson, RecordingGivesStatusByNameAndDurationInWholeMilliseconds) {
    expectJson(sampleRecording().copyWith({.duration = 1'999'600us, .isTranscribed = true}).toJson(), R"({
        "id": "a1b2c3d4-0000-4000-8000-000000000001",
        "patientId": "7f0c2a8e-3d61-4b7a-9a55-0e4f2b1c9d30",
        "reportId": null, "status": "stopped", "audioFilePath": "/data/recordings/take.m4a", "duration": 1999,
        "createdAt": "2024-05-06T09:05:07.012", "updatedAt": null, "startedAt": "2024-05-06T09:05:07.012",
        "stoppedAt": null, "transcriptionText": null, "isTranscribed": true, "isProcessing": false,
        "processingError": "NETWORK: connection refused", "transcriptionSource": null
    })");
}

TEST(RecordJson, DurationDropsTheSubMillisecondRemainder) {
    struct Case {
        std::optional<Duration> duration;
        Json expected;
    };
    const std::vector<Case> cases = {
        {1'999'600us, 1999}, {999us, 0}, {1000us, 1}, {0us, 0}, {3'600'000'000us, 3'600'000}, {std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        Recording recording = sampleRecording();
        recording.duration = c.duration;
        EXPECT_EQ(recording.toJson()["duration"], c.expected) << c.expected.dump();
    }
}

TEST(RecordJson, ReportVersionCarriesTheSnapshotText) {
    const ReportVersion version{
        .id = QStringLiteral("c3d4e5f6-0000-4000-a000-000000000003"),
        .reportId = QStringLiteral("b2c3d4e5-0000-4000-9000-000000000002"),
        .version = 2,
        .finalizedAt = kLater,
        .snapshotJson = QString::fromStdString(sampleReport().toJson().dump()),
    };
    const Json json = version.toJson();
    EXPECT_EQ(json["version"], 2);
    EXPECT_EQ(json["finalizedAt"], "2024-05-06T10:00:00.000001");
    EXPECT_EQ(Json::parse(json["snapshotJson"].get<std::string>()), sampleReport().toJson());
}

}  // namespace

}  // namespace corvanta
