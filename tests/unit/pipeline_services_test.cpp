// The audio-to-report, extraction and regeneration calls: what they send, over real HTTP to the
// stand-in service, and how they read the answers.

#include "config/app_config.h"
#include "config/env_file.h"
#include "models/patient.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/api_models.h"
#include "services/audio_store.h"
#include "services/pipeline_service.h"
#include "services/report_generation_service.h"
#include "stand_in_service.h"
#include "records/store.h"
#include "test_app.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <thread>

namespace corvanta {

namespace {

using json = nlohmann::ordered_json;

json toOrdered(const nlohmann::json& value) { return json::parse(value.dump()); }
// For comparing request bodies whatever their key order (the service's log sorts keys).
nlohmann::json sorted(const json& value) { return nlohmann::json::parse(value.dump()); }

// A playable WAV file: 16 kHz, mono, 16-bit silence.
QByteArray wavBytes(double seconds) {
    const quint32 samples = quint32(16000 * seconds);
    const quint32 dataSize = samples * 2;
    QByteArray bytes;
    const auto u32 = [&bytes](quint32 v) { for (int i = 0; i < 4; ++i) bytes.append(char((v >> (8 * i)) & 0xff)); };
    const auto u16 = [&bytes](quint16 v) { bytes.append(char(v & 0xff)).append(char(v >> 8)); };
    bytes.append("RIFF");
    u32(36 + dataSize);
    bytes.append("WAVEfmt ");
    u32(16);
    u16(1);          // PCM
    u16(1);          // mono
    u32(16000);      // sample rate
    u32(16000 * 2);  // byte rate
    u16(2);          // block align
    u16(16);         // bits per sample
    bytes.append("data");
    u32(dataSize);
    bytes.append(QByteArray(int(dataSize), '\0'));
    return bytes;
}

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// ---- Reading the answers -------------------------------------------------------------------

// An answer without the members a call cannot do without (an empty body from a connection cut short,
// say) is no answer: never an empty report.
TEST(PipelineResultParsing, AnAnswerWithoutWhatTheCallNeedsIsNoAnswer) {
    const json cases[] = {json(), json::object(), json{{"report", json::object()}}, json{{"transcription", json::object()}},
                          json{{"transcription", json::object()}, {"report", nullptr}}};
    for (const json& body : cases) {
        SCOPED_TRACE(body.dump());
        EXPECT_THROW(PipelineResult::fromJson(body), json::out_of_range);
    }
    for (const json& body : {json(), json::object(), json{{"template", json::object()}}}) {
        SCOPED_TRACE(body.dump());
        EXPECT_THROW(RegenerateResult::fromJson(body), json::out_of_range);
    }
    for (const json& body : {json(), json::object(), json{{"other", 1}}}) {
        SCOPED_TRACE(body.dump());
        EXPECT_THROW(api_json::extractionBody(body), json::out_of_range);
    }
}

TEST(PipelineResultParsing, DefaultsForAnAnswerWithOnlyWhatIsNeeded) {
    {
        const json body = {{"transcription", json::object()}, {"report", json::object()}};
        const PipelineResult result = PipelineResult::fromJson(body);
        EXPECT_EQ(result.transcript, QString());
        EXPECT_EQ(result.extractedFindings, json::object());
        EXPECT_EQ(result.templateSelection, TemplateSelection{});
        EXPECT_EQ(result.templateSelection.confidence, 0.0);
        EXPECT_EQ(result.report.title, QString());
        EXPECT_EQ(result.report.status, QStringLiteral("draft"));
        EXPECT_EQ(result.report.sections, json::object());
        EXPECT_EQ(result.report.renderedText, QString());
        EXPECT_TRUE(result.warnings.isEmpty());
        EXPECT_FALSE(result.manualReviewRequired);

        const RegenerateResult regenerated = RegenerateResult::fromJson(json{{"report", json::object()}});
        EXPECT_EQ(regenerated.report, ReportBody{});
        EXPECT_EQ(regenerated.templateSelection, TemplateSelection{});
        EXPECT_TRUE(regenerated.warnings.isEmpty());
        EXPECT_FALSE(regenerated.manualReviewRequired);
    }
}

TEST(PipelineResultParsing, ReadsEveryMember) {
    const json body = json::parse(R"({
        "request_id": "r1",
        "transcription": {"transcript": "CRL 12 mm", "language": "en"},
        "extracted_findings": {"findings": {"crl_mm": 12}, "extra": [1]},
        "template": {"id": "CRL_STAGE", "name": "CRL", "selection_reason": "CRL given", "confidence": 1,
                     "manual_review_required": true},
        "report": {"title": "Early OB", "status": "final", "sections": {"findings": ["a", "b"], "impression": "ok"},
                   "rendered_text": "Findings: a"},
        "warnings": ["a", 3, null, "b", {"x": 1}],
        "manual_review_required": true
    })");
    const PipelineResult result = PipelineResult::fromJson(body);
    EXPECT_EQ(result.transcript, QStringLiteral("CRL 12 mm"));
    EXPECT_EQ(result.extractedFindings, body["extracted_findings"]);
    EXPECT_EQ(result.templateSelection.selectionReason, QStringLiteral("CRL given"));
    EXPECT_EQ(result.templateSelection.confidence, 1.0);
    EXPECT_TRUE(result.templateSelection.manualReviewRequired);
    EXPECT_EQ(result.report.title, QStringLiteral("Early OB"));
    EXPECT_EQ(result.report.status, QStringLiteral("final"));
    EXPECT_EQ(result.report.sections, body["report"]["sections"]);
    EXPECT_EQ(result.report.renderedText, QStringLiteral("Findings: a"));
    EXPECT_EQ(result.warnings, QStringList({"a", "b"}));
    EXPECT_TRUE(result.manualReviewRequired);

    // Stored as the report's raw body, keys in this order.
    EXPECT_EQ(result.report.toJson().dump(),
              R"({"title":"Early OB","status":"final","sections":{"findings":["a","b"],"impression":"ok"},"rendered_text":"Findings: a"})");
    // Null members count as absent.
    const PipelineResult nulls = PipelineResult::fromJson(json::parse(
        R"({"transcription": {"transcript": null}, "report": {"status": null}, "template": {"confidence": null}, "warnings": null})"));
    EXPECT_EQ(nulls.report.status, QStringLiteral("draft"));
    EXPECT_EQ(nulls.templateSelection.confidence, 0.0);
}

TEST(PipelineResultParsing, AMemberOfTheWrongTypeIsATypeError) {
    const char* bodies[] = {
        R"([])",
        R"("text")",
        R"({"transcription": {"transcript": 5}})",
        R"({"transcription": "CRL 12 mm"})",
        R"({"extracted_findings": [1]})",
        R"({"template": "CRL_STAGE"})",
        R"({"template": {"confidence": "0.9"}})",
        R"({"template": {"selection_reason": 1}})",
        R"({"template": {"manual_review_required": "yes"}})",
        R"({"report": []})",
        R"({"report": {"title": 1}})",
        R"({"report": {"status": false}})",
        R"({"report": {"sections": ["findings"]}})",
        R"({"report": {"rendered_text": {}}})",
        R"({"warnings": "careful"})",
        R"({"manual_review_required": 1})",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        // Over an answer that has what the call needs, so that only the wrong type is wrong.
        json answer = json::parse(body);
        if (answer.is_object()) {
            json whole = {{"transcription", json::object()}, {"report", json::object()}};
            whole.update(answer);
            answer = whole;
        }
        EXPECT_THROW(PipelineResult::fromJson(answer), json::type_error);
    }
    EXPECT_THROW(RegenerateResult::fromJson(json::parse(R"({"report": {"title": 1}})")), json::type_error);
    EXPECT_THROW(RegenerateResult::fromJson(json::parse(R"({"report": {}, "manual_review_required": "no"})")), json::type_error);
}

// ---- Calls over HTTP -----------------------------------------------------------------------

class ServiceCallTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<StandInService> service;

    static void SetUpTestSuite() { service = std::make_unique<StandInService>(); }
    static void TearDownTestSuite() { service.reset(); }

    QTemporaryDir files;

    QTemporaryDir storeDir;
    std::unique_ptr<TestApp> app;

    void SetUp() override {
        service->reset();
        pointAt(service->baseUrl());
    }
    void TearDown() override { app.reset(); }

    // The program started again with `url` in its environment file.
    void pointAt(const QString& url) {
        app.reset();
        app = std::make_unique<TestApp>(storeDir.path(), AppConfig{url, {}, {}});
    }

    QString writeAudio(const QString& name, const QByteArray& bytes) {
        const QString path = files.filePath(name);
        writeFileBytes(path, bytes);
        return path;
    }

    static json requestsTo(const std::string& path) {
        json matching = json::array();
        for (const auto& request : service->requests())
            if (request["path"] == path) matching.push_back(toOrdered(request));
        return matching;
    }

    static json textPart(const char* name, const char* text) {
        return json{{"name", name}, {"filename", nullptr}, {"content_type", nullptr}, {"text", text}};
    }
    // The parts as the service saw them, without sizes and hashes.
    static json partsSeen(const json& request) {
        json parts = json::array();
        for (const json& part : request["parts"])
            parts.push_back(json{{"name", part["name"]}, {"filename", part["filename"]},
                                 {"content_type", part["content_type"]}, {"text", part["text"]}});
        return parts;
    }

    PipelineService& pipeline() { return app->container->pipeline(); }
    ReportGenerationService& generation() { return app->container->reportGeneration(); }
};

constexpr const char* kAudioPath = "/api/v1/pipeline/audio-to-report";
const QString kCaseId = QStringLiteral("0b5c2a4e-8f7d-4c1e-9a3b-2d6e8f1a7c90");

TEST_F(ServiceCallTest, AudioToReportSendsThePartsInOrderAndReadsTheAnswer) {
    const QByteArray audio = wavBytes(1.0);
    const QString path = writeAudio(QStringLiteral("Take 1.M4A"), audio);

    const PipelineResult result = runTask(pipeline().audioToReport(path, kCaseId, QStringLiteral("early_obstetric"),
                                                                   TemplateId(TemplateId::crlStage)));
    EXPECT_FALSE(result.transcript.isEmpty());
    EXPECT_TRUE(result.extractedFindings.contains("findings"));
    EXPECT_FALSE(result.report.renderedText.isEmpty());

    runTask(pipeline().audioToReport(path, kCaseId));  // no hint, no override

    const json log = requestsTo(kAudioPath);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["headers"]["content-type"].get<std::string>().rfind("multipart/form-data; boundary=", 0), 0u);
    const json file = {{"name", "file"}, {"filename", "Take 1.M4A"}, {"content_type", "audio/mp4"}, {"text", nullptr}};
    EXPECT_EQ(partsSeen(log[0]), json::array({textPart("language", "en"), textPart("scan_type_hint", "early_obstetric"),
                                              textPart("case_id", kCaseId.toUtf8().constData()),
                                              textPart("template_override", "CRL_STAGE"), file}));
    EXPECT_EQ(partsSeen(log[1]),
              json::array({textPart("language", "en"), textPart("case_id", kCaseId.toUtf8().constData()), file}));
    EXPECT_EQ(log[0]["parts"][4]["size"], audio.size());
    EXPECT_EQ(log[0]["parts"][4]["sha256"], sha256(audio).toStdString());
}

TEST_F(ServiceCallTest, MediaTypeFollowsTheExtension) {
    const QByteArray audio = wavBytes(0.5);
    struct Case {
        const char* fileName;
        const char* mediaType;
    } cases[] = {
        {"a.m4a", "audio/mp4"},   {"a.MP4", "audio/mp4"},    {"a.aac", "audio/mp4"},   {"a.webm", "audio/webm"},
        {"a.wav", "audio/wav"},   {"a.Ogg", "audio/ogg"},    {"a.opus", "audio/ogg"},  {"a.mp3", "audio/mpeg"},
        {"a.flac", "audio/flac"},  // not ours: the registered type of the extension
        {"dictation", "application/octet-stream"},
        {"dictation.", "application/octet-stream"},
        {"a.qqqzz", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        service->reset();
        const QString path = writeAudio(QString::fromUtf8(c.fileName), audio);
        try {
            runTask(pipeline().audioToReport(path, kCaseId));
        } catch (const ApiError&) {
            // Whether the service can read the audio under that name does not matter here.
        }
        const json log = requestsTo(kAudioPath);
        ASSERT_EQ(log.size(), 1u);
        const json& part = log[0]["parts"].back();
        EXPECT_EQ(part["name"], "file");
        EXPECT_EQ(part["filename"], c.fileName);
        EXPECT_EQ(part["content_type"], c.mediaType);
    }
}

TEST_F(ServiceCallTest, EveryRetryCarriesTheWholeForm) {
    const QByteArray audio = wavBytes(1.5);
    const QString path = writeAudio(QStringLiteral("take.wav"), audio);
    service->addFaults(kAudioPath, nlohmann::json::array({{{"status", 503}}, {{"drop", true}}, {{"status", 500}}}));

    const PipelineResult result = runTask(pipeline().audioToReport(path, kCaseId, QStringLiteral("obstetric")));
    EXPECT_FALSE(result.transcript.isEmpty());

    const json log = requestsTo(kAudioPath);
    ASSERT_EQ(log.size(), 4u);
    for (const json& request : log) {
        EXPECT_EQ(request["parts"], log[0]["parts"]);
        EXPECT_EQ(request["body_size"], log[0]["body_size"]);
    }
    EXPECT_EQ(log[0]["parts"].size(), 4u);
    EXPECT_EQ(log[0]["parts"][3]["sha256"], sha256(audio).toStdString());
}

TEST_F(ServiceCallTest, StoredAudioIsSentFromTheStore) {
    const QByteArray audio = wavBytes(0.5);
    const QString reference = QStringLiteral("webaudio:rec-42.webm");
    runTask(app->store->box(box_names::kAudioBlobs).put(reference, audio));

    try {
        runTask(pipeline().audioToReport(reference, kCaseId));
    } catch (const ApiError&) {
        // WAV bytes under a .webm name: the service may refuse them; the upload is what counts.
    }
    const json log = requestsTo(kAudioPath);
    ASSERT_EQ(log.size(), 1u);
    const json& part = log[0]["parts"].back();
    EXPECT_EQ(part["filename"], "rec-42.webm");
    EXPECT_EQ(part["content_type"], "audio/webm");
    EXPECT_EQ(part["sha256"], sha256(audio).toStdString());

    EXPECT_THROW(runTask(pipeline().audioToReport(QStringLiteral("webaudio:gone"), kCaseId)), AudioMissing);
}

TEST_F(ServiceCallTest, AudioToReportFailures) {
    // Missing audio: the store's own error, and nothing is sent.
    try {
        runTask(pipeline().audioToReport(files.filePath(QStringLiteral("gone.m4a")), kCaseId));
        ADD_FAILURE() << "no error";
    } catch (const AudioMissing& missing) {
        EXPECT_TRUE(missing.message().contains(QStringLiteral("gone.m4a")));
    }
    EXPECT_EQ(requestsTo(kAudioPath).size(), 0u);

    // The service's own limit.
    service->configure({{"max_audio_seconds", 1}});
    const QString longTake = writeAudio(QStringLiteral("long.wav"), wavBytes(2.0));
    try {
        runTask(pipeline().audioToReport(longTake, kCaseId));
        ADD_FAILURE() << "no error";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), QStringLiteral("FILE_TOO_LARGE"));
        EXPECT_EQ(error.statusCode(), 413);
        EXPECT_EQ(error.userMessage(), QStringLiteral("This recording is too large to upload. The limit is about 0 "
                                                      "minutes. The audio is saved — split it into shorter takes."));
    }
    service->configure({{"max_audio_seconds", 360}});

    // An answer with a member of the wrong type is the service's failure: an ApiError saying so,
    // with the JSON library's reason in its details.
    const QString take = writeAudio(QStringLiteral("take.wav"), wavBytes(0.5));
    service->addFaults(kAudioPath, nlohmann::json::array({{{"status", 200}, {"body", {{"transcription", {{"transcript", 5}}}}}}}));
    try {
        runTask(pipeline().audioToReport(take, kCaseId));
        ADD_FAILURE() << "no error";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), QStringLiteral("INVALID_RESPONSE"));
        EXPECT_EQ(error.statusCode(), 200);
        EXPECT_EQ(error.userMessage(), QStringLiteral("The reporting service sent an answer this program cannot read."));
        ASSERT_TRUE(error.details());
        EXPECT_TRUE(error.details()->contains("reason"));
    }

    // An empty answer (what a connection cut short inside its chunks can leave) is no answer.
    for (const nlohmann::json& fault : {nlohmann::json{{"status", 200}, {"raw_body", ""}}, nlohmann::json{{"status", 200}, {"body", nlohmann::json::object()}}}) {
        SCOPED_TRACE(fault.dump());
        service->addFaults(kAudioPath, nlohmann::json::array({fault}));
        try {
            runTask(pipeline().audioToReport(take, kCaseId));
            ADD_FAILURE() << "an empty answer was taken for a result";
        } catch (const ApiError& error) {
            EXPECT_EQ(error.code(), QStringLiteral("INVALID_RESPONSE"));
        }
    }
}

TEST_F(ServiceCallTest, ExtractSendsThePatientContext) {
    struct Case {
        int64_t age;
        bool sent;
    } cases[] = {{35, true}, {0, true}, {130, true}, {131, false}, {-1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        service->reset();
        const Patient patient{.id = QStringLiteral("p1"), .fullName = QStringLiteral("Åsa Lindqvist"),
                              .hospitalId = QStringLiteral("H-77"), .age = c.age};
        const json findings = runTask(generation().extract(patient, QStringLiteral("early_obstetric"),
                                                           QStringLiteral("CRL 12 mm, heart rate 150")));
        EXPECT_TRUE(findings.contains("findings"));
        const json log = requestsTo("/api/v1/extractions");
        ASSERT_EQ(log.size(), 1u);
        json context = {{"name", "Åsa Lindqvist"}, {"patient_id", "H-77"}};
        if (c.sent) context["age"] = c.age;
        EXPECT_EQ(sorted(log[0]["json"]), sorted(json{{"transcript", "CRL 12 mm, heart rate 150"},
                                                      {"scan_type_hint", "early_obstetric"},
                                                      {"patient_context", context}}));
    }
}

TEST_F(ServiceCallTest, ExtractAnswers) {
    const Patient patient{.fullName = QStringLiteral("A"), .hospitalId = QStringLiteral("H"), .age = 30};
    const auto extract = [&] { return runTask(generation().extract(patient, QStringLiteral("obstetric"), QStringLiteral("x"))); };

    // No findings, or not an object: the service's failure, never an empty set of findings.
    for (const nlohmann::json& fault : {nlohmann::json{{"status", 200}, {"raw_body", ""}}, nlohmann::json{{"status", 200}, {"body", {1, 2}}},
                                        nlohmann::json{{"status", 200}, {"body", {{"warnings", nlohmann::json::array()}}}}}) {
        SCOPED_TRACE(fault.dump());
        service->addFaults("/api/v1/extractions", nlohmann::json::array({fault}));
        try {
            extract();
            ADD_FAILURE() << "no error";
        } catch (const ApiError& error) {
            EXPECT_EQ(error.code(), QStringLiteral("INVALID_RESPONSE"));
        }
    }

    service->addFaults("/api/v1/extractions",
                       nlohmann::json::array({{{"status", 422},
                                               {"body", {{"error", {{"code", "EXTRACTION_FAILED"}, {"message", "no"}}}}}}}));
    try {
        extract();
        ADD_FAILURE() << "no error";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.userMessage(), QStringLiteral("Could not parse findings from this transcript."));
    }
}

TEST_F(ServiceCallTest, RegenerateSendsOnlyWhatIsGiven) {
    const json previous = {{"title", "Old"}, {"sections", {{"findings", "x"}}}};
    const json edited = {{"findings", {{"crl_mm", 12}}}};
    struct Case {
        const char* name;
        RegenerateRequest request;
        json body;
    } cases[] = {
        {"previous report only", {.previousReport = previous}, json{{"previous_report", previous}}},
        {"empty instructions are sent", {.previousReport = json::object(), .instructions = QString()},
         json{{"instructions", ""}, {"previous_report", json::object()}}},
        {"everything",
         {.previousReport = previous, .editedTranscript = QStringLiteral("CRL 12 mm"), .editedFindings = edited,
          .templateOverride = TemplateId(TemplateId::genericEarlyObs), .instructions = QStringLiteral("Be brief"),
          .scanTypeHint = QStringLiteral("early_obstetric")},
         json{{"edited_findings", edited}, {"edited_transcript", "CRL 12 mm"}, {"instructions", "Be brief"},
              {"previous_report", previous}, {"scan_type_hint", "early_obstetric"},
              {"template_override", "GENERIC_EARLY_OBS"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->reset();
        const RegenerateResult result = runTask(generation().regenerate(c.request));
        EXPECT_FALSE(result.report.title.isEmpty());
        const json log = requestsTo("/api/v1/reports/regenerate");
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(sorted(log[0]["json"]), sorted(c.body));
    }
}

// Catches raw request bodies, for what the stand-in's log cannot show: the order of JSON keys.
class RawCapture {
public:
    explicit RawCapture(std::string answer) {
        server_.Post(".*", [this, answer](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            bodies_.push_back(request.body);
            response.set_content(answer, "application/json");
        });
        server_.set_keep_alive_max_count(1);  // so that stopping never waits for an idle connection
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();  // so that stop() always finds it running
    }
    ~RawCapture() {
        server_.stop();
        thread_.join();
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> bodies_;
};

TEST_F(ServiceCallTest, RequestBodiesKeepTheirKeyOrder) {
    RawCapture capture(R"({"report": {}, "findings": {}})");
    pointAt(capture.baseUrl());
    const RegenerateResult empty = runTask(generation().regenerate(
        {.previousReport = json{{"z", 1}, {"a", 2}}, .editedTranscript = QStringLiteral("t"),
         .editedFindings = json::object(), .templateOverride = TemplateId(TemplateId::obstetricScan),
         .instructions = QStringLiteral("i"), .scanTypeHint = QStringLiteral("obstetric")}));
    EXPECT_EQ(empty.report, ReportBody{});  // an empty report gives the defaults
    EXPECT_EQ(empty.templateSelection.confidence, 0.0);

    const Patient patient{.fullName = QStringLiteral("N"), .hospitalId = QStringLiteral("H"), .age = 40};
    runTask(generation().extract(patient, QStringLiteral("obstetric"), QStringLiteral("t")));

    const auto bodies = capture.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], R"({"previous_report":{"z":1,"a":2},"edited_transcript":"t","edited_findings":{},)"
                         R"("template_override":"OBSTETRIC_SCAN","instructions":"i","scan_type_hint":"obstetric"})");
    EXPECT_EQ(bodies[1], R"({"transcript":"t","scan_type_hint":"obstetric",)"
                         R"("patient_context":{"name":"N","patient_id":"H","age":40}})");
}

}  // namespace

}  // namespace corvanta
