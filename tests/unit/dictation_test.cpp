// A dictation from the record button to its draft report, against the stand-in reporting service
// on loopback and a microphone fed from a WAV file: the online road, the offline road and the
// queue that finishes it, failures of every step, and takes that must never be lost or doubled.

#include "controllers/app_container.h"
#include "controllers/offline_queue.h"
#include "controllers/patient_registry.h"
#include "controllers/recording_list.h"
#include "controllers/recording_session.h"
#include "controllers/report_list.h"
#include "controllers/service_status.h"
#include "models/report.h"
#include "models/report_version.h"
#include "platform/audio_codec.h"
#include "platform/audio_converter.h"
#include "platform/microphone_recorder.h"
#include "platform/speech_engine.h"
#include "services/api_error.h"
#include "services/audio_recording_service.h"
#include "services/local_transcription_service.h"
#include "services/processing_errors.h"
#include "services/settings_store.h"
#include "store/storage_paths.h"

#include "audio_fixtures.h"
#include "stand_in_service.h"
#include "test_app.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace pe = processing_errors;

constexpr const char* kAudioToReport = "/api/v1/pipeline/audio-to-report";
constexpr const char* kExtractions = "/api/v1/extractions";

// A WAV-fed microphone whose start, pause, resume and stop can be made to fail.
class TestRecorder : public WavFileRecorder {
public:
    using WavFileRecorder::WavFileRecorder;
    bool failStart = false;
    bool failPause = false;
    bool failResume = false;
    bool failStop = false;
    QCoro::Task<void> start(RecordConfig config, QString path) override {
        if (failStart) throw MicrophoneError("The device refused to start.");
        co_await WavFileRecorder::start(std::move(config), std::move(path));
    }
    QCoro::Task<void> pause() override {
        if (failPause) throw MicrophoneError("The device refused to pause.");
        co_await WavFileRecorder::pause();
    }
    QCoro::Task<void> resume() override {
        if (failResume) throw MicrophoneError("The device refused to resume.");
        co_await WavFileRecorder::resume();
    }
    // The file is closed as a real stop would, and the failure given afterwards.
    QCoro::Task<std::optional<QString>> stop() override {
        const std::optional<QString> path = co_await WavFileRecorder::stop();
        if (failStop) throw MicrophoneError("The device refused to stop.");
        co_return path;
    }
    // As when another program takes the device for a while.
    void suspendBySystem() { sourceSuspended(QStringLiteral("suspended by the system")); }
};

// The on-device road with its steps scripted: whether the model is here, whether preparing the
// audio works, and what the engine does with it.
struct OnDeviceScript {
    bool modelPresent = true;
    bool conversionFails = false;
    bool engineThrows = false;
    std::optional<QString> result = QStringLiteral("Crown rump length 45 millimetres.");
};

class ScriptedEngine : public SpeechEngine {
public:
    ScriptedEngine(QString modelDir, const OnDeviceScript& script) : modelDir_(std::move(modelDir)), script_(script) {}
    QString modelPath(const QString& name) const override { return QDir(modelDir_).filePath("ggml-" + name + ".bin"); }
    QCoro::Task<QString> downloadModel(QString name) override { co_return modelPath(name); }
    QCoro::Task<std::optional<QString>> transcribe(QString, QString) override {
        if (script_.engineThrows) throw std::runtime_error("the model could not be read");
        co_return script_.result;
    }

private:
    QString modelDir_;
    const OnDeviceScript& script_;
};

class ScriptedConverter : public AudioConverter {
public:
    explicit ScriptedConverter(const OnDeviceScript& script) : script_(script) {}
    QCoro::Task<std::optional<QString>> convertToWav(QString, QString output) override {
        if (script_.conversionFails) co_return std::nullopt;
        QFile file(output);
        if (!file.open(QIODevice::WriteOnly)) co_return std::nullopt;
        file.write("RIFF");
        co_return output;
    }

private:
    const OnDeviceScript& script_;
};

class DictationTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<StandInService> service;
    static inline QTemporaryDir* audioDir = nullptr;
    static inline QString microphoneWav;

    // The child of TakeKilledMidWayPlaysAndIsRecovered runs no service: it would outlive the kill.
    static bool isKilledChild() { return qEnvironmentVariableIsSet("CORVANTA_TAKE_STORE"); }
    static QString serviceUrl() { return service ? service->baseUrl() : QStringLiteral("http://127.0.0.1:9"); }

    static void SetUpTestSuite() {
        if (!isKilledChild()) service = std::make_unique<StandInService>();
        audioDir = new QTemporaryDir;
        microphoneWav = writeWav(audioDir->filePath(QStringLiteral("mic.wav")), tone(30.0, 0.3));
    }
    static void TearDownTestSuite() {
        service.reset();
        delete audioDir;
    }

    QTemporaryDir dir;
    std::unique_ptr<TestApp> app;
    TestRecorder* recorder = nullptr;  // owned by the capture service
    Patient patient;
    // When set before open(), the on-device road follows it instead of whisper.cpp and FFmpeg.
    std::optional<OnDeviceScript> onDevice;

    void SetUp() override {
        if (service) service->reset();
        StoragePaths::setDocumentsDirForTesting(dir.path());
        open();
    }
    void TearDown() override {
        app.reset();
        StoragePaths::setDocumentsDirForTesting({});
    }

    // The program (again) over the test's store.
    void open() {
        app.reset();
        AppContainer::Platform platform;
        platform.makeRecorder = [this] {
            auto r = std::make_unique<TestRecorder>(microphoneWav);
            recorder = r.get();
            return r;
        };
        platform.recordingTick = 100ms;  // a "second" of the take's clock
        if (onDevice) {
            const QString models = dir.filePath(QStringLiteral("scripted-models"));
            QDir().mkpath(models);
            QFile model(QDir(models).filePath(QStringLiteral("ggml-base.en.bin")));
            if (onDevice->modelPresent) {
                if (model.open(QIODevice::WriteOnly)) model.write("model");
            } else {
                model.remove();
            }
            platform.makeSpeechEngine = [this, models] { return std::make_unique<ScriptedEngine>(models, *onDevice); };
            platform.makeAudioConverter = [this] { return std::make_unique<ScriptedConverter>(*onDevice); };
        }
        app = std::make_unique<TestApp>(dir.filePath(QStringLiteral("store")), AppConfig{serviceUrl(), {}, {}},
                                        Box::Options{}, ApiClient::Timeouts{2000ms, 5000ms, 10000ms}, platform);
        if (patient.id.isEmpty())
            patient = runTask(patients().addPatient(QStringLiteral("Ana Ruiz"), QStringLiteral("H-100"), 31, std::nullopt,
                                                    QStringLiteral("Early OB – CRL")));
    }

    AppContainer& c() { return *app->container; }
    PatientRegistry& patients() { return c().patients(); }
    RecordingSession& session() { return c().recordingSession(); }
    Box& recordingsBox() { return c().store().box(box_names::kRecordings); }
    Box& reportsBox() { return c().store().box(box_names::kReports); }
    void goOffline() { app->monitor.setKinds({ConnectionKind::none}); }
    void goOnline() { app->monitor.setKinds({ConnectionKind::wifi}); }

    std::shared_ptr<const Recording> recording(const QString& id) { return recordingsBox().getRecord<Recording>(id); }
    std::vector<std::shared_ptr<const Report>> reportsOf(const QString& recordingId) {
        std::vector<std::shared_ptr<const Report>> out;
        const auto r = recording(recordingId);
        for (const auto& report : reportsBox().records<Report>())
            if (r && r->reportId == report->id) out.push_back(report);
        return out;
    }
    static int requestsTo(const char* path) {
        int n = 0;
        for (const auto& request : service->requests())
            if (request["path"] == path) ++n;
        return n;
    }

    // Starts a take and lets it run for `ms` of real time.
    Recording record(int ms = 700) {
        runTask(session().startRecording(patient.id));
        EXPECT_EQ(session().state().status, RecordingStatus::recording) << session().state().error.value_or(QString()).toStdString();
        QTest::qWait(ms);
        return *session().state().currentRecording;
    }
};

TEST_F(DictationTest, OnlineTakeBecomesADraftReport) {
    const Recording take = record();
    EXPECT_EQ(recording(take.id)->status, RecordingStatus::recording);
    EXPECT_TRUE(session().isInFlight(take.id));
    EXPECT_EQ(recording(take.id)->scanType, QStringLiteral("Early OB – CRL"));  // kept with the take

    const StopOutcome outcome = runTask(session().stopRecording());
    ASSERT_TRUE(outcome.reportId) << session().state().error.value_or(QString()).toStdString();
    EXPECT_FALSE(outcome.queuedRecordingId);
    const auto stored = recording(take.id);
    EXPECT_EQ(stored->status, RecordingStatus::stopped);
    EXPECT_EQ(stored->reportId, outcome.reportId);
    EXPECT_FALSE(stored->isProcessing);
    EXPECT_EQ(stored->processingError, std::nullopt);
    EXPECT_EQ(stored->transcriptionSource, QStringLiteral("api"));
    EXPECT_TRUE(stored->duration && *stored->duration > 0us);
    EXPECT_FALSE(session().isInFlight(take.id));
    const auto report = reportsBox().getRecord<Report>(*outcome.reportId);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->templateType, TemplateType::crl);
    EXPECT_EQ(report->templateOverride, QStringLiteral("CRL_STAGE"));
    EXPECT_TRUE(report->structuredJson);
    EXPECT_EQ(reportsBox().size(), 1);
    EXPECT_EQ(session().state().status, RecordingStatus::stopped);
    EXPECT_EQ(session().state().transcriptPreview, stored->transcriptionText);
    // The take was uploaded as recorded: a playable file.
    EXPECT_GT(probeAudioFile(*stored->audioFilePath).seconds, 0.4);
}

TEST_F(DictationTest, OfflineTakeWithoutAModelWaitsForTheQueueWhichFinishesItOnReconnection) {
    c().offlineQueue();  // as at start-up
    goOffline();
    const Recording take = record();
    const StopOutcome outcome = runTask(session().stopRecording());
    EXPECT_EQ(outcome.queuedRecordingId, take.id);
    EXPECT_FALSE(outcome.reportId);
    const auto stored = recording(take.id);
    ASSERT_TRUE(stored->processingError);
    EXPECT_TRUE(stored->processingError->startsWith(QStringLiteral("OFFLINE_NO_MODEL: ")));
    EXPECT_FALSE(stored->isProcessing);
    EXPECT_TRUE(session().state().error);  // the screen says why, not that a transcript was saved
    EXPECT_EQ(c().offlineQueue().state().pending, 1);
    EXPECT_EQ(requestsTo(kAudioToReport), 0);

    goOnline();
    ASSERT_TRUE(eventually([&] { return recording(take.id)->reportId.has_value(); }, 15000));
    EXPECT_EQ(reportsOf(take.id).size(), 1u);
    EXPECT_EQ(recording(take.id)->processingError, std::nullopt);
    EXPECT_TRUE(eventually([&] { return c().offlineQueue().state() == QueueState{}; }));
    EXPECT_EQ(reportsBox().size(), 1);
}

// Offline, only a missing model is a passing wait; audio that cannot be prepared, an engine that
// fails and an engine that hears nothing are failures the user is told of. Either way the audio is
// intact, so the queue may still send it to the service.
TEST_F(DictationTest, OnDeviceFailuresAreToldApartFromAMissingModel) {
    struct Case {
        const char* name;
        OnDeviceScript script;
        QString code;
    };
    const Case cases[] = {
        {"the model is missing", {.modelPresent = false}, pe::kOfflineNoModel},
        {"the audio cannot be prepared", {.conversionFails = true}, pe::kOfflineTranscribeFailed},
        {"the engine fails", {.engineThrows = true}, pe::kOfflineTranscribeFailed},
        {"the engine hears nothing", {.result = std::nullopt}, pe::kOfflineTranscribeFailed},
    };
    // One case per call, so that a case that fails leaves the others to run.
    const auto run = [&](const Case& k) {
        onDevice = k.script;
        open();
        goOffline();
        const Recording take = record(300);
        const StopOutcome outcome = runTask(session().stopRecording());
        EXPECT_EQ(outcome.queuedRecordingId, take.id);
        const auto stored = recording(take.id);
        ASSERT_TRUE(stored->processingError);
        EXPECT_EQ(pe::codeOf(*stored->processingError).toStdString(), k.code.toStdString());
        EXPECT_FALSE(stored->transcriptionText);
        EXPECT_FALSE(stored->isProcessing);
        ASSERT_TRUE(session().state().error);
        if (k.code == pe::kOfflineTranscribeFailed) {
            EXPECT_TRUE(session().state().error->startsWith(QStringLiteral("Offline transcription failed")))
                << session().state().error->toStdString();
        }
        EXPECT_TRUE(c().offlineQueue().takes(*stored));
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        run(k);
    }
}

TEST_F(DictationTest, WhenTheServiceDoesNotAnswerATakeIsSavedQueuedAndItsReportAnnounced) {
    // Every attempt of one health call, or of one upload, meets a closed connection.
    const json silent = json::array({{{"drop", true}}, {{"drop", true}}, {{"drop", true}}, {{"drop", true}}});
    service->addFaults(QStringLiteral("/health"), silent);
    OfflineQueue& queue = c().offlineQueue();  // as at start-up: the service is asked at once
    QSignalSpy announced(&queue, &OfflineQueue::reportMade);
    ServiceStatus& status = c().serviceStatus();
    ASSERT_TRUE(eventually([&] { return status.state() == ServiceState::unreachable; }));

    // Known not to answer: the on-device road (no model here), nothing sent, the take queued.
    const Recording first = record();
    StopOutcome outcome = runTask(session().stopRecording());
    EXPECT_EQ(outcome.queuedRecordingId, first.id);
    EXPECT_EQ(requestsTo(kAudioToReport), 0);
    EXPECT_TRUE(queue.isPending(*recording(first.id)));
    EXPECT_TRUE(queue.waitingFor(*recording(first.id)).startsWith(QStringLiteral("The reporting service does not answer; next try at ")))
        << queue.waitingFor(*recording(first.id)).toStdString();

    // It answers again at its next question, by itself; the queue makes the report and says so.
    ASSERT_TRUE(eventually([&] { return recording(first.id)->reportId.has_value(); }, 20000));
    ASSERT_TRUE(eventually([&] { return announced.count() == 1; }));
    EXPECT_EQ(announced[0][0].toString(), first.id);
    EXPECT_EQ(announced[0][1].toString(), *recording(first.id)->reportId);

    // It stops answering during an upload: the take is saved and queued, not an error on screen.
    service->addFaults(QString::fromLatin1(kAudioToReport), silent);
    service->addFaults(QStringLiteral("/health"), silent);
    const Recording second = record();
    outcome = runTask(session().stopRecording());
    EXPECT_EQ(outcome.queuedRecordingId, second.id);
    EXPECT_FALSE(outcome.reportId);
    EXPECT_EQ(session().state().error, std::nullopt);
    ASSERT_TRUE(recording(second.id)->processingError);
    EXPECT_TRUE(recording(second.id)->processingError->startsWith(QStringLiteral("NETWORK: ")));
    EXPECT_TRUE(queue.isPending(*recording(second.id)));
    EXPECT_TRUE(eventually([&] { return status.state() == ServiceState::unreachable; }));
    ASSERT_TRUE(eventually([&] { return recording(second.id)->reportId.has_value(); }, 20000));
    EXPECT_EQ(recording(second.id)->processingError, std::nullopt);
    EXPECT_TRUE(eventually([&] { return announced.count() == 2; }));
    EXPECT_EQ(reportsBox().size(), 2);
}

TEST_F(DictationTest, AQuotaErrorOnStopKeepsTheTakeWithoutAReport) {
    c().offlineQueue();
    service->addFaults(QString::fromLatin1(kAudioToReport),
                       json::array({{{"status", 429},
                                     {"body", {{"error", {{"code", "QUOTA_EXCEEDED"}, {"message", "Daily network quota used up."}}}}}}}));
    const Recording take = record();
    const StopOutcome outcome = runTask(session().stopRecording());
    EXPECT_EQ(outcome, StopOutcome{});
    const auto stored = recording(take.id);
    EXPECT_EQ(stored->processingError, QStringLiteral("QUOTA_EXCEEDED: Daily network quota used up."));
    EXPECT_FALSE(stored->reportId);
    EXPECT_FALSE(stored->isProcessing);
    EXPECT_EQ(session().state().status, RecordingStatus::stopped);
    ASSERT_TRUE(session().state().error);
    // Not a passing failure, whatever its message says: the queue leaves it to the user.
    processEvents();
    EXPECT_EQ(c().offlineQueue().state().pending, 0);
    QTest::qWait(300);
    EXPECT_EQ(requestsTo(kAudioToReport), 1);
}

TEST_F(DictationTest, RetryRefusesWhatCannotBeRetried) {
    const Recording take = record(400);
    runTask(session().stopWithoutGenerating());
    const auto before = recording(take.id);
    QFile::remove(*before->audioFilePath);
    try {
        runTask(session().retryPipeline(take.id));
        ADD_FAILURE() << "retried without audio";
    } catch (const PipelineRefusal& refusal) {
        EXPECT_EQ(refusal.message(), PipelineRefusal::audioGone());
    }
    EXPECT_EQ(*recording(take.id), *before);  // nothing stored
    EXPECT_EQ(runTask(session().retryPipeline(QStringLiteral("no-such-id"))), std::nullopt);
}

TEST_F(DictationTest, RetryReplacesADraftButNeverAFinalizedReport) {
    const Recording take = record(400);
    const QString first = *runTask(session().stopRecording()).reportId;
    const QString second = *runTask(session().retryPipeline(take.id));
    EXPECT_NE(first, second);
    EXPECT_FALSE(reportsBox().containsKey(first));  // the old draft went, nothing is orphaned
    EXPECT_EQ(recording(take.id)->reportId, second);
    EXPECT_EQ(reportsBox().size(), 1);

    runTask(c().reports().finalizeReport(second));
    EXPECT_THROW(runTask(session().retryPipeline(take.id)), PipelineRefusal);
    EXPECT_EQ(recording(take.id)->reportId, second);
    EXPECT_EQ(reportsBox().size(), 1);
}

// The draft being replaced is finalized while the service works on the retry: the signed report
// keeps its recording and its transcript, and the new draft is not kept.
TEST_F(DictationTest, ARetryNeverReplacesADraftFinalizedWhileTheServiceWorked) {
    const Recording take = record(400);
    const QString draft = *runTask(session().stopRecording()).reportId;
    const auto before = recording(take.id);
    service->addFaults(QString::fromLatin1(kAudioToReport), json::array({{{"delay_ms", 1000}}}));
    bool refused = false, done = false;
    const auto retry = [&]() -> QCoro::Task<void> {
        try {
            co_await session().retryPipeline(take.id);
        } catch (const PipelineRefusal&) {
            refused = true;
        }
        done = true;
    };
    auto retrying = retry();
    ASSERT_TRUE(eventually([&] { return requestsTo(kAudioToReport) == 2; }));
    runTask(c().reports().finalizeReport(draft));
    ASSERT_TRUE(eventually([&] { return done; }, 10000));
    EXPECT_TRUE(refused);
    EXPECT_EQ(recording(take.id)->reportId, draft);
    EXPECT_EQ(recording(take.id)->transcriptionText, before->transcriptionText);
    EXPECT_EQ(reportsBox().size(), 1);
    EXPECT_EQ(reportsBox().getRecord<Report>(draft)->status, ReportStatus::finalized);
}

TEST_F(DictationTest, ARecordingDeletedWhileTheServiceWorksStaysDeleted) {
    service->addFaults(QString::fromLatin1(kAudioToReport), json::array({{{"delay_ms", 1500}}}));
    const Recording take = record(400);
    bool done = false;
    StopOutcome outcome;
    // A named lambda: the coroutine keeps referring to its captures.
    const auto stop = [&]() -> QCoro::Task<void> {
        outcome = co_await session().stopRecording();
        done = true;
    };
    auto stopping = stop();
    ASSERT_TRUE(eventually([&] { return requestsTo(kAudioToReport) == 1; }));
    // The patient's cascade delete does not wait for the pipeline.
    runTask(patients().deleteWithCascade(patient.id));
    ASSERT_TRUE(eventually([&] { return done; }, 10000));
    EXPECT_FALSE(outcome.reportId);
    EXPECT_FALSE(recording(take.id));
    EXPECT_EQ(reportsBox().size(), 0);
}

TEST_F(DictationTest, AReportIsNotLinkedOverAnotherOne) {
    const Recording take = record(400);
    runTask(session().stopWithoutGenerating());
    const Report mine = ReportList::newDraft(patient.id, TemplateType::crl, std::nullopt);
    // Someone linked the recording meanwhile: the new report goes again and the link stays.
    runTask(recordingsBox().putRecord(recording(take.id)->copyWith({.reportId = QStringLiteral("theirs")})));
    EXPECT_EQ(runTask(session().fileReport(take.id, std::nullopt, mine)), QStringLiteral("theirs"));
    EXPECT_FALSE(reportsBox().containsKey(mine.id));
    EXPECT_EQ(recording(take.id)->reportId, QStringLiteral("theirs"));
}

TEST_F(DictationTest, OperationsAreGuardedByTheState) {
    // Stop with no take.
    EXPECT_EQ(runTask(session().stopRecording()), StopOutcome{});
    EXPECT_EQ(session().state(), RecordingState{});
    // A double click starts one take.
    auto first = session().startRecording(patient.id);
    auto second = session().startRecording(patient.id);
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(recordingsBox().size(), 1);
    QTest::qWait(300);
    // Two stops: the second finds nothing to stop.
    auto stopA = session().stopWithoutGenerating();
    auto stopB = session().stopWithoutGenerating();
    EXPECT_TRUE(runTask(std::move(stopA)).has_value());
    EXPECT_FALSE(runTask(std::move(stopB)).has_value());
}

TEST_F(DictationTest, AResetWhileStartingAbandonsTheTakeOnceItStarts) {
    auto starting = session().startRecording(patient.id);
    session().reset();
    runTask(std::move(starting));
    ASSERT_TRUE(eventually([&] { return recordingsBox().size() == 1 && recordingsBox().records<Recording>()[0]->status == RecordingStatus::stopped; }));
    const auto take = recordingsBox().records<Recording>()[0];
    EXPECT_TRUE(take->processingError->startsWith(pe::kInterrupted));
    EXPECT_FALSE(session().isInFlight(take->id));
    EXPECT_EQ(session().state(), RecordingState{});
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(DictationTest, ACaptureFailurePartWayStopsTheTakeAndKeepsIt) {
    const Recording take = record(600);
    emit recorder->failed(QStringLiteral("No space left on device."));
    ASSERT_TRUE(eventually([&] { return session().state().status == RecordingStatus::stopped; }));
    const auto stored = recording(take.id);
    EXPECT_TRUE(stored->processingError->startsWith(pe::kCaptureFailed));
    EXPECT_TRUE(session().state().error->contains(QStringLiteral("No space left on device.")));
    EXPECT_GT(probeAudioFile(*stored->audioFilePath).seconds, 0.3);
    EXPECT_FALSE(session().isInFlight(take.id));
    // The clock of the stopped take stops too.
    const auto duration = session().state().duration;
    QTest::qWait(300);
    EXPECT_EQ(session().state().duration, duration);
    // A failed pause ends the next take the same way, never in a permanent processing state.
    recorder->failPause = true;
    const Recording next = record(300);
    runTask(session().pauseRecording());
    EXPECT_EQ(session().state().status, RecordingStatus::stopped);
    EXPECT_TRUE(recording(next.id)->processingError->startsWith(pe::kCaptureFailed));
}

TEST_F(DictationTest, AMicrophoneThatWillNotStartIsToldAndLeavesNoTake) {
    c().audioRecordingService();  // makes the microphone
    ASSERT_TRUE(recorder);
    recorder->failStart = true;
    runTask(session().startRecording(patient.id));
    EXPECT_NE(session().state().status, RecordingStatus::recording);
    ASSERT_TRUE(session().state().error);
    EXPECT_TRUE(session().state().error->contains(QStringLiteral("refused to start"))) << session().state().error->toStdString();
    EXPECT_FALSE(session().state().currentRecording);
    EXPECT_EQ(recordingsBox().size(), 0);
    // Nothing is left half-started: the next start works.
    recorder->failStart = false;
    const Recording take = record(300);
    EXPECT_FALSE(session().state().error);
    EXPECT_EQ(recording(take.id)->status, RecordingStatus::recording);
}

// A resume or a stop the microphone refuses ends the take as a failed capture: it is kept, the
// user is told why, and nothing is sent to the service as if the take had ended well.
TEST_F(DictationTest, AFailedResumeOrStopIsToldAndKeepsTheTake) {
    struct Case {
        const char* name;
        bool failResume;
        bool failStop;
        bool saveOnly;  // stopped with "save without generating"
        const char* reason;
    };
    const Case cases[] = {
        {"resume", true, false, false, "refused to resume"},
        {"stop", false, true, false, "refused to stop"},
        {"stop without generating", false, true, true, "refused to stop"},
    };
    // One case per call, so that a case that fails leaves the others to run.
    const auto run = [&](const Case& k) {
        open();
        const int uploadsBefore = requestsTo(kAudioToReport);
        const Recording take = record(300);
        recorder->failResume = k.failResume;
        recorder->failStop = k.failStop;
        if (k.failResume) {
            runTask(session().pauseRecording());
            ASSERT_EQ(session().state().status, RecordingStatus::paused);
            runTask(session().resumeRecording());
        } else if (k.saveOnly) {
            EXPECT_FALSE(runTask(session().stopWithoutGenerating()));
        } else {
            const StopOutcome outcome = runTask(session().stopRecording());
            EXPECT_FALSE(outcome.reportId);
            EXPECT_FALSE(outcome.queuedRecordingId);
        }
        EXPECT_EQ(session().state().status, RecordingStatus::stopped);
        ASSERT_TRUE(session().state().error);
        EXPECT_TRUE(session().state().error->contains(QString::fromUtf8(k.reason))) << session().state().error->toStdString();
        const auto stored = recording(take.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, RecordingStatus::stopped);
        ASSERT_TRUE(stored->processingError);
        EXPECT_EQ(pe::codeOf(*stored->processingError).toStdString(), pe::kCaptureFailed.toStdString());
        EXPECT_FALSE(stored->isProcessing);
        EXPECT_FALSE(stored->reportId);
        EXPECT_FALSE(session().isInFlight(take.id));
        EXPECT_EQ(requestsTo(kAudioToReport), uploadsBefore);
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        run(k);
    }
}

// Another program takes the microphone for a while: the take is paused, not ended, the user is told,
// and it goes on when the user resumes it.
TEST_F(DictationTest, AnInterruptionBySystemPausesTheTakeUntilTheUserResumes) {
    const Recording take = record(400);
    recorder->suspendBySystem();
    ASSERT_TRUE(eventually([&] { return session().state().error.has_value(); }));
    EXPECT_EQ(session().state().status, RecordingStatus::paused);
    EXPECT_TRUE(session().state().error->contains(QStringLiteral("paused"))) << session().state().error->toStdString();
    ASSERT_TRUE(eventually([&] { return recording(take.id)->status == RecordingStatus::paused; }));
    EXPECT_FALSE(recording(take.id)->processingError);
    const auto pausedAt = session().state().duration;
    QTest::qWait(300);
    EXPECT_EQ(session().state().duration, pausedAt);  // its time stands still

    runTask(session().resumeRecording());
    EXPECT_EQ(session().state().status, RecordingStatus::recording);
    EXPECT_FALSE(session().state().error);
    QTest::qWait(300);
    const StopOutcome outcome = runTask(session().stopRecording());
    ASSERT_TRUE(outcome.reportId);
    EXPECT_FALSE(recording(take.id)->processingError);
}

// A take's draft goes with it; a signed report stays, with its versions, no longer linked to it.
TEST_F(DictationTest, DeletingATakeTakesItsDraftButNeverItsSignedReport) {
    const Recording take = record(400);
    EXPECT_THROW(runTask(session().deleteCascade(take.id)), RecordingBusy);  // still being captured
    const QString reportId = *runTask(session().stopRecording()).reportId;
    EXPECT_EQ(session().cascadeCounts(take.id), (RecordingCascadeCounts{.hasAudioFile = true, .hasReport = true}));
    runTask(c().reports().finalizeReport(reportId));
    EXPECT_EQ(session().cascadeCounts(take.id),
              (RecordingCascadeCounts{.hasAudioFile = true, .keepsSignedReport = true, .keptVersions = 1}));
    const QString audio = *recording(take.id)->audioFilePath;
    runTask(session().deleteCascade(take.id));
    EXPECT_FALSE(recording(take.id));
    EXPECT_FALSE(QFile::exists(audio));
    const auto kept = reportsBox().getRecord<Report>(reportId);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, ReportStatus::finalized);
    EXPECT_FALSE(kept->recordingId) << "nothing points at the deleted take";
    EXPECT_EQ(c().store().box(box_names::kReportVersions).size(), 1);
    EXPECT_EQ(session().cascadeCounts(take.id), RecordingCascadeCounts{});

    const Recording second = record(300);
    const QString draftId = *runTask(session().stopRecording()).reportId;
    runTask(session().deleteCascade(second.id));
    EXPECT_FALSE(recording(second.id));
    EXPECT_FALSE(reportsBox().containsKey(draftId));
    EXPECT_TRUE(reportsBox().containsKey(reportId));
}

// A run that ended between storing a draft and linking its take to it: the next start links the
// draft (so the queue does not make a second one), or removes it when its take is gone or has
// another report.
TEST_F(DictationTest, AReportStoredButNeverLinkedIsFiledAtTheNextStart) {
    const Recording filed = record(400);
    const QString filedReport = *runTask(session().stopRecording()).reportId;
    EXPECT_EQ(reportsBox().getRecord<Report>(filedReport)->recordingId, filed.id);  // the report knows its take
    goOffline();
    const Recording unlinked = record(400);
    runTask(session().stopWithoutGenerating());
    const auto draftFor = [&](const QString& recordingId) {
        Report r = ReportList::newDraft(patient.id, TemplateType::crl, QStringLiteral("CRL 12 mm"));
        r.recordingId = recordingId;
        runTask(reportsBox().putRecord(r));
        return r.id;
    };
    const QString crashed = draftFor(unlinked.id);
    const QString second = draftFor(filed.id);
    const QString ofNobody = draftFor(QStringLiteral("a-take-deleted-since"));

    open();
    runTask(session().recoverAbandonedTakes());
    EXPECT_EQ(recording(unlinked.id)->reportId, crashed);
    EXPECT_EQ(recording(filed.id)->reportId, filedReport);
    EXPECT_TRUE(reportsBox().containsKey(crashed));
    EXPECT_TRUE(reportsBox().containsKey(filedReport));
    EXPECT_FALSE(reportsBox().containsKey(second));
    EXPECT_FALSE(reportsBox().containsKey(ofNobody));

    // Back online, the queue has nothing left to make a report for.
    const int uploads = requestsTo(kAudioToReport);
    c().offlineQueue();
    goOnline();
    QTest::qWait(500);
    EXPECT_EQ(requestsTo(kAudioToReport), uploads);
    EXPECT_EQ(reportsBox().size(), 2);
}

TEST_F(DictationTest, AbandonedTakesAreRecoveredButProcessedOnlyWhenAsked) {
    const Recording take = record(600);
    // The program ends without stopping the take (the file is closed as far as it got).
    recorder->close();
    const auto left = recording(take.id);
    ASSERT_EQ(left->status, RecordingStatus::recording);
    open();
    c().offlineQueue();
    EXPECT_EQ(runTask(session().recoverAbandonedTakes()), 1);
    const auto recovered = recording(take.id);
    EXPECT_EQ(recovered->status, RecordingStatus::stopped);
    EXPECT_TRUE(recovered->processingError->startsWith(pe::kInterrupted));
    EXPECT_TRUE(recovered->duration && *recovered->duration > 300ms);
    processEvents();
    EXPECT_EQ(c().offlineQueue().state().pending, 0);
    QTest::qWait(200);
    EXPECT_EQ(requestsTo(kAudioToReport), 0);
    // Asked for, it is processed.
    EXPECT_TRUE(runTask(session().retryPipeline(take.id)));
}

// The child half of the next test: records until it is killed.
TEST_F(DictationTest, ChildRecordsUntilKilled) {
    const QByteArray into = qgetenv("CORVANTA_TAKE_STORE");
    if (into.isEmpty()) GTEST_SKIP() << "run by TakeKilledMidWayPlaysAndIsRecovered";
    app.reset();
    AppContainer::Platform platform;
    platform.makeRecorder = [] { return std::make_unique<WavFileRecorder>(microphoneWav); };
    TestApp child(QString::fromLocal8Bit(into), AppConfig{serviceUrl(), {}, {}}, Box::Options{}, {}, platform);
    const Patient p = runTask(child->patients().addPatient(QStringLiteral("Kill Me"), QStringLiteral("K-1"), 30,
                                                            std::nullopt, QStringLiteral("Early OB – MSD")));
    runTask(child->recordingSession().startRecording(p.id));
    std::fputs("RECORDING\n", stdout);
    std::fflush(stdout);
    QTest::qWait(60000);
}

TEST_F(DictationTest, TakeKilledMidWayPlaysAndIsRecovered) {
    const QString childStore = dir.filePath(QStringLiteral("child"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVANTA_TAKE_STORE"), childStore);
    // The child is killed: its temporary folders go inside this test's own, which is removed.
    const QString childTemp = dir.filePath(QStringLiteral("child-tmp"));
    QDir().mkpath(childTemp);
    env.insert(QStringLiteral("TMPDIR"), childTemp);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DictationTest.ChildRecordsUntilKilled")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(eventually([&] { return child.readAllStandardOutput().contains("RECORDING") || child.state() != QProcess::Running; }, 20000));
    QTest::qWait(3500);
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();

    app.reset();
    TestApp after(childStore, AppConfig{serviceUrl(), {}, {}});
    auto takes = after.store->box(box_names::kRecordings).records<Recording>();
    ASSERT_EQ(takes.size(), 1u);
    ASSERT_EQ(takes[0]->status, RecordingStatus::recording);
    // Everything up to about a second before the kill decodes.
    const DecodedAudio audio = decodeAudioFile(*takes[0]->audioFilePath, PcmFormat{16000, 1});
    EXPECT_GT(audio.seconds(), 2.0);
    EXPECT_EQ(runTask(after->recordingSession().recoverAbandonedTakes()), 1);
    const auto recovered = after.store->box(box_names::kRecordings).getRecord<Recording>(takes[0]->id);
    EXPECT_EQ(recovered->status, RecordingStatus::stopped);
    EXPECT_GT(std::chrono::duration<double>(*recovered->duration).count(), 2.0);
}

}  // namespace
}  // namespace corvanta
