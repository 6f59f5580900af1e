// The offline queue against the stand-in reporting service: which takes it takes, in what order,
// pausing, waiting after passing failures, and never two reports for one take however often it
// is woken.

#include "controllers/app_container.h"
#include "controllers/offline_queue.h"
#include "controllers/patient_registry.h"
#include "controllers/recording_session.h"
#include "models/report.h"
#include "models/uuid.h"
#include "platform/detached.h"
#include "services/processing_errors.h"
#include "services/report_checks.h"
#include "services/settings_store.h"
#include "store/storage_paths.h"

#include "audio_fixtures.h"
#include "stand_in_service.h"
#include "test_app.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* kExtractions = "/api/v1/extractions";
constexpr const char* kAudioToReport = "/api/v1/pipeline/audio-to-report";

// The real file layer, except that the recordings box's writes can be made to fail as on a full disk.
class DiskFullIo : public StoreIo {
public:
    std::atomic<bool> full = false;         // the recordings box
    std::atomic<bool> reportsFull = false;  // the reports box
    void write(QFile& file, qint64 pos, const char* data, qint64 size) override {
        if ((full && file.fileName().endsWith(QStringLiteral("recordings.box"))) ||
            (reportsFull && file.fileName().endsWith(QStringLiteral("reports.box"))))
            throw StoreError(QStringLiteral("No space left on device"));
        StoreIo::write(file, pos, data, size);
    }
};

class OfflineQueueTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<StandInService> service;
    static void SetUpTestSuite() { service = std::make_unique<StandInService>(); }
    static void TearDownTestSuite() { service.reset(); }

    QTemporaryDir dir;
    std::shared_ptr<DiskFullIo> io = std::make_shared<DiskFullIo>();
    std::unique_ptr<TestApp> app;
    Patient patient;
    int made = 0;

    void SetUp() override {
        service->reset();
        StoragePaths::setDocumentsDirForTesting(dir.path());
        app = std::make_unique<TestApp>(dir.filePath(QStringLiteral("store")), AppConfig{service->baseUrl(), {}, {}},
                                        Box::Options{nullptr, io}, ApiClient::Timeouts{2000ms, 5000ms, 10000ms});
        patient = runTask(c().patients().addPatient(QStringLiteral("Bea Lund"), QStringLiteral("H-7"), 29, std::nullopt,
                                                    QStringLiteral("Early OB – MSD")));
    }
    void TearDown() override {
        app.reset();
        StoragePaths::setDocumentsDirForTesting({});
    }

    AppContainer& c() { return *app->container; }
    Box& recordings() { return c().store().box(box_names::kRecordings); }
    Box& reports() { return c().store().box(box_names::kReports); }
    void goOffline() { app->monitor.setKinds({ConnectionKind::none}); }
    void goOnline() { app->monitor.setKinds({ConnectionKind::wifi}); }

    // A stopped take with audio on disk, made `made` minutes after a fixed time (so oldest first is
    // the order of making).
    Recording take(Recording::Changes changes = {}, bool withAudio = true) {
        ++made;
        Recording r;
        r.id = newUuidV4();
        r.patientId = patient.id;
        r.status = RecordingStatus::stopped;
        r.createdAt = DateTime::fromLocal(2026, 12, 1, 9, made);
        const QString path = dir.filePath(r.id + QStringLiteral(".wav"));
        if (withAudio) writeWav(path, tone(0.3, 0.2));
        r.audioFilePath = path;
        r = r.copyWith(changes);
        runTask(recordings().putRecord(r));
        return r;
    }
    Recording transcribed(const QString& text) {
        return take({.transcriptionText = text, .isTranscribed = true, .transcriptionSource = QStringLiteral("on_device")});
    }
    std::shared_ptr<const Recording> get(const QString& id) { return recordings().getRecord<Recording>(id); }
    static std::vector<std::string> extractedTranscripts() {
        std::vector<std::string> out;
        for (const auto& r : service->requests())
            if (r["path"] == kExtractions) out.push_back(r["json"]["transcript"].get<std::string>());
        return out;
    }
    static int requestsTo(const char* path) {
        int n = 0;
        for (const auto& r : service->requests())
            if (r["path"] == path) ++n;
        return n;
    }
    std::vector<QString> candidateIds() {
        std::vector<QString> ids;
        for (const auto& r : c().offlineQueue().candidates()) ids.push_back(r->id);
        return ids;
    }
};

TEST_F(OfflineQueueTest, TheCandidateRule) {
    goOffline();  // nothing is processed while the rule is looked at
    const struct {
        const char* name;
        Recording::Changes changes;
        bool withAudio;
        bool candidate;
    } cases[] = {
        {"plain stopped take", {}, true, true},
        {"server error",
         {.processingError = std::optional<QString>(QStringLiteral("HTTP_503: unavailable"))},
         true,
         true},
        {"refused key",
         {.processingError = std::optional<QString>(QStringLiteral("HTTP_401: unauthorized"))},
         true,
         false},
        {"no model yet",
         {.processingError = std::optional<QString>(QStringLiteral("OFFLINE_NO_MODEL: missing"))},
         true,
         true},
        {"failed on-device run",
         {.processingError = std::optional<QString>(QStringLiteral("OFFLINE_TRANSCRIBE_FAILED: bad file"))},
         true,
         true},
        {"quota mentioning the network",
         {.processingError = std::optional<QString>(QStringLiteral("QUOTA_EXCEEDED: network quota used"))},
         true,
         false},
        {"abandoned take",
         {.processingError = std::optional<QString>(QStringLiteral("INTERRUPTED: cancelled"))},
         true,
         false},
        {"has a report", {.reportId = QStringLiteral("r1")}, true, false},
        {"audio gone", {}, false, false},
        {"still recording", {.status = RecordingStatus::recording}, true, false},
        {"left paused", {.status = RecordingStatus::paused}, true, false},
        {"processing flag left by a run that ended", {.isProcessing = true}, true, true},
        {"the program ended while processing it",
         {.processingError = std::optional<QString>(processing_errors::processingEnded(2))},
         true,
         true},
        {"its outcome could not be stored",
         {.processingError =
              std::optional<QString>(processing_errors::storeFailed(QStringLiteral("No space left on device")))},
         true,
         true},
        {"an older version's record of a full disk",
         {.processingError = std::optional<QString>(
              QStringLiteral("QUEUE_ERROR: Cannot write /data/recordings.box: No space left on device"))},
         true,
         true},
    };
    std::vector<QString> expected;
    for (const auto& c : cases) {
        const Recording r = take(c.changes, c.withAudio);
        if (c.candidate) expected.push_back(r.id);
    }
    EXPECT_EQ(candidateIds(), expected);
    // A take in flight in this run is not the queue's.
    ASSERT_TRUE(c().recordingSession().claim(expected.front()));
    EXPECT_EQ(candidateIds(), std::vector<QString>(expected.begin() + 1, expected.end()));
    EXPECT_EQ(c().offlineQueue().state().pending, int(expected.size()) - 1);
}

TEST_F(OfflineQueueTest, ThreeTakesOldestFirstOneAtATimeAndAPauseBetweenThem) {
    goOffline();
    const Recording a = transcribed(QStringLiteral("first take"));
    const Recording b = transcribed(QStringLiteral("second take"));
    const Recording d = transcribed(QStringLiteral("third take"));
    OfflineQueue& queue = c().offlineQueue();
    EXPECT_EQ(queue.state(), (QueueState{false, 3, false, std::nullopt}));

    service->addFaults(QString::fromLatin1(kExtractions), json::array({{{"delay_ms", 600}}, {{"delay_ms", 600}}}));
    std::vector<QueueState> states;
    QObject::connect(&queue, &OfflineQueue::stateChanged, [&](const QueueState& s) { states.push_back(s); });
    goOnline();
    ASSERT_TRUE(eventually([&] { return requestsTo(kExtractions) == 1; }));
    EXPECT_TRUE(queue.state().processing);
    EXPECT_EQ(queue.state().pending, 3);
    // Paused during the first: it finishes, the second does not start.
    runTask(queue.setPaused(true));
    ASSERT_TRUE(eventually([&] { return get(a.id)->reportId.has_value(); }));
    QTest::qWait(800);
    EXPECT_EQ(requestsTo(kExtractions), 1);
    EXPECT_FALSE(get(b.id)->reportId);
    EXPECT_EQ(queue.state(), (QueueState{false, 2, true, std::nullopt}));
    EXPECT_TRUE(c().settings().boolFlag());  // survives a restart

    runTask(queue.setPaused(false));
    ASSERT_TRUE(eventually([&] { return get(d.id)->reportId.has_value(); }, 10000));
    EXPECT_EQ(extractedTranscripts(), (std::vector<std::string>{"first take", "second take", "third take"}));
    EXPECT_EQ(requestsTo(kAudioToReport), 0);  // transcribed takes go as text
    EXPECT_EQ(reports().size(), 3);
    EXPECT_TRUE(eventually([&] { return queue.state() == QueueState{}; }));
    // The count went down as reports appeared.
    std::vector<int> pendingWhileUploading;
    for (const QueueState& s : states)
        if (s.processing && s.pending > 0 && (pendingWhileUploading.empty() || pendingWhileUploading.back() != s.pending))
            pendingWhileUploading.push_back(s.pending);
    EXPECT_EQ(pendingWhileUploading, (std::vector<int>{3, 2, 1}));
}

TEST_F(OfflineQueueTest, APassingFailureWaitsAndLetsTheOthersGoFirst) {
    goOffline();
    const Recording failing = transcribed(QStringLiteral("fails first"));
    const Recording fine = transcribed(QStringLiteral("goes through"));
    OfflineQueue& queue = c().offlineQueue();
    // The first attempt and the client's three retries all meet a server error.
    service->addFaults(QString::fromLatin1(kExtractions),
                       json::array({{{"status", 503}}, {{"status", 503}}, {{"status", 503}}, {{"status", 503}}}));
    goOnline();
    ASSERT_TRUE(eventually([&] { return get(fine.id)->reportId.has_value(); }, 15000));
    EXPECT_TRUE(get(failing.id)->processingError->startsWith(QStringLiteral("HTTP_503")));
    EXPECT_FALSE(get(failing.id)->reportId);
    // It waits (about 5 s) instead of being taken again at once, and the banner can say until when.
    ASSERT_TRUE(eventually([&] { return !queue.state().processing; }));
    EXPECT_EQ(queue.state().pending, 1);
    ASSERT_TRUE(queue.state().nextAttempt);
    const int attempts = requestsTo(kExtractions);
    QTest::qWait(1500);
    EXPECT_EQ(requestsTo(kExtractions), attempts);
    // Then it is tried again and goes through.
    ASSERT_TRUE(eventually([&] { return get(failing.id)->reportId.has_value(); }, 15000));
    EXPECT_EQ(get(failing.id)->processingError, std::nullopt);
    EXPECT_EQ(reports().size(), 2);
}

TEST_F(OfflineQueueTest, ATakeWhosePatientIsGoneWaitsForTheUser) {
    goOffline();
    Recording orphan = take({.transcriptionText = QStringLiteral("text")});
    orphan.patientId = QStringLiteral("nobody");
    runTask(recordings().putRecord(orphan));
    c().offlineQueue();
    goOnline();
    ASSERT_TRUE(eventually([&] { return get(orphan.id)->processingError.has_value(); }));
    EXPECT_EQ(get(orphan.id)->processingError, QStringLiteral("QUEUE_ERROR: Patient not found for queued recording."));
    EXPECT_TRUE(eventually([&] { return c().offlineQueue().state() == QueueState{}; }));
}

// On a disk that cannot take the mark a take gets before it is sent, the take is not sent: it waits
// like a passing failure, and the banner says why.
TEST_F(OfflineQueueTest, ATakeWhoseMarkCannotBeStoredIsNotSent) {
    goOffline();
    const Recording t = transcribed(QStringLiteral("refused by the service"));
    OfflineQueue& queue = c().offlineQueue();
    service->addFaults(QString::fromLatin1(kExtractions),
                       json::array({{{"status", 422}, {"body", {{"error", {{"code", "VALIDATION_ERROR"}, {"message", "bad"}}}}}}}));
    io->full = true;
    goOnline();
    ASSERT_TRUE(eventually([&] { return queue.state().cannotStore && !queue.state().processing; }));
    QTest::qWait(1500);
    EXPECT_EQ(requestsTo(kExtractions), 0);
    EXPECT_FALSE(get(t.id)->processingError);  // nothing could be written
    EXPECT_TRUE(queue.state().cannotStore);
    EXPECT_TRUE(queue.state().nextAttempt);
    // Once the disk takes writes again, the take goes at its next turn (and meets the service's
    // refusal, which waits for the user).
    io->full = false;
    ASSERT_TRUE(eventually([&] { return get(t.id)->processingError.has_value(); }, 15000));
    EXPECT_TRUE(get(t.id)->processingError->startsWith(QStringLiteral("VALIDATION_ERROR")));
    EXPECT_EQ(requestsTo(kExtractions), 1);
    EXPECT_TRUE(eventually([&] { return !queue.state().cannotStore; }));
}

// A full disk: the queue's wait grows 5, 10, 20 s … whatever failed (the mark, the report, the
// record of the failure), never going back to the first step, and the takes go through once the
// disk takes writes again. A take whose outcome could not be filed is marked as waiting for the disk
// and goes again by itself.
TEST_F(OfflineQueueTest, UnderAFullDiskTheWaitGrowsAndTheTakesGoOnceSpaceReturns) {
    DateTime now = Clock::now();
    Clock::setNowForTesting([&now] { return now; });
    const auto secondsToNextAttempt = [&] {
        const auto next = c().offlineQueue().state().nextAttempt;
        return next ? (next->microsSinceEpoch() - now.microsSinceEpoch()) / 1'000'000 : -1;
    };
    goOffline();
    std::vector<Recording> takes;
    for (int i = 0; i < 6; ++i) takes.push_back(transcribed(QStringLiteral("take %1").arg(i)));
    OfflineQueue& queue = c().offlineQueue();
    io->full = true;
    goOnline();
    ASSERT_TRUE(eventually([&] { return queue.state().cannotStore && !queue.state().processing; }));
    std::vector<qint64> waits{secondsToNextAttempt()};
    for (int step = 0; step < 3; ++step) {
        now = now.addMicros((waits.back() + 1) * 1'000'000);
        queue.kick();
        ASSERT_TRUE(eventually([&] { return !queue.state().processing && secondsToNextAttempt() > waits.back(); }));
        waits.push_back(secondsToNextAttempt());
    }
    EXPECT_EQ(waits, (std::vector<qint64>{5, 10, 20, 40}));
    EXPECT_EQ(requestsTo(kExtractions), 0) << "nothing is sent that could not be marked first";

    // The recordings can be written, the reports cannot: the service is asked, the report cannot be
    // filed, and the take says it waits for the disk.
    io->full = false;
    io->reportsFull = true;
    now = now.addMicros(41 * 1'000'000);
    queue.kick();
    ASSERT_TRUE(
        eventually([&] { return get(takes[0].id)->processingError.has_value() && !queue.state().processing; }, 15000));
    EXPECT_TRUE(processing_errors::forWantOfDisk(*get(takes[0].id)->processingError))
        << get(takes[0].id)->processingError->toStdString();
    EXPECT_EQ(secondsToNextAttempt(), 80);
    EXPECT_EQ(requestsTo(kExtractions), 1) << "one take tried, the others wait for the disk";

    io->reportsFull = false;
    now = now.addMicros(81 * 1'000'000);
    queue.kick();
    ASSERT_TRUE(eventually(
        [&] {
            return std::all_of(takes.begin(), takes.end(),
                               [&](const Recording& t) { return get(t.id)->reportId.has_value(); });
        },
        20000));
    for (const Recording& t : takes) EXPECT_FALSE(get(t.id)->processingError);
    EXPECT_TRUE(eventually([&] { return !queue.state().cannotStore; }));
    Clock::resetForTesting();
}

// A take the program ended on (it was being sent when the process was killed or crashed: an
// endless answer, say) is not sent again at once at the next start: it counts as a failed attempt,
// its wait grows with each such end, and the count survives the restarts.
TEST_F(OfflineQueueTest, ATakeThatEndedTheProgramIsRetriedAfterAGrowingWait) {
    goOffline();
    const DateTime started = Clock::now();
    // As a run that ended while sending them leaves them: marked in progress, once before and never.
    const Recording once = transcribed(QStringLiteral("ended the program once"));
    runTask(recordings().putRecord(once.copyWith({.updatedAt = started, .isProcessing = true})));
    const Recording thrice = transcribed(QStringLiteral("ended the program three times"));
    runTask(recordings().putRecord(
        thrice.copyWith({.updatedAt = started,
                         .isProcessing = true,
                         .processingError = std::optional<QString>(processing_errors::processingEnded(2))})));

    runTask(c().recordingSession().recoverAbandonedTakes());
    EXPECT_EQ(get(once.id)->processingError, processing_errors::processingEnded(1));
    EXPECT_EQ(get(thrice.id)->processingError, processing_errors::processingEnded(3));
    EXPECT_FALSE(get(once.id)->isProcessing);
    OfflineQueue& queue = c().offlineQueue();

    service->addFaults(QString::fromLatin1(kExtractions), json::array({{{"delay_ms", 1500}}}));
    goOnline();
    QTest::qWait(2000);
    EXPECT_EQ(requestsTo(kExtractions), 0) << "not sent again blindly";
    EXPECT_TRUE(queue.waitingFor(*get(once.id)).startsWith(QStringLiteral("Next try at ")))
        << queue.waitingFor(*get(once.id)).toStdString();
    ASSERT_TRUE(queue.state().nextAttempt);
    const qint64 wait =
        (queue.state().nextAttempt->microsSinceEpoch() - get(once.id)->updatedAt->microsSinceEpoch()) / 1000;
    EXPECT_NEAR(wait, 5000, 50);

    // Its turn comes: it is marked in progress before it is sent, its count kept until it is done.
    ASSERT_TRUE(eventually([&] { return requestsTo(kExtractions) == 1; }, 10000));
    EXPECT_TRUE(get(once.id)->isProcessing);
    EXPECT_EQ(get(once.id)->processingError, processing_errors::processingEnded(1));
    ASSERT_TRUE(eventually([&] { return get(once.id)->reportId.has_value(); }, 10000));
    EXPECT_FALSE(get(once.id)->processingError);
    EXPECT_FALSE(get(once.id)->isProcessing);
    // The one that ended the program three times waits 20 s from the start that found it.
    EXPECT_FALSE(get(thrice.id)->reportId);
    EXPECT_TRUE(eventually([&] { return !queue.state().processing && queue.state().nextAttempt.has_value(); }));
    const qint64 longer =
        (queue.state().nextAttempt->microsSinceEpoch() - get(thrice.id)->updatedAt->microsSinceEpoch()) / 1000;
    EXPECT_NEAR(longer, 20000, 50);
}

// A take keeps the scan type it was dictated for: the queue makes its report from that, not from
// the patient's scan type as it is now (the sac-diameter scan here) nor from the
// default. Both roads: a take transcribed on this computer goes as text, one without as audio.
TEST_F(OfflineQueueTest, EachTakeIsReportedAsTheScanItWasDictatedFor) {
    goOffline();
    const struct {
        const char* name;
        bool transcribedHere;
        const char* scanType;
        TemplateType templateType;
        const char* templateOverride;
    } cases[] = {
        {"text, CRL", true, "Early OB – CRL", TemplateType::crl, "CRL_STAGE"},
        {"text, obstetric", true, "Obstetric Scan", TemplateType::obstetric, "OBSTETRIC_SCAN"},
        {"audio, CRL", false, "Early OB – CRL", TemplateType::crl, "CRL_STAGE"},
        {"audio, obstetric", false, "Obstetric Scan", TemplateType::obstetric, "OBSTETRIC_SCAN"},
    };
    std::vector<QString> ids;
    for (const auto& k : cases) {
        Recording::Changes changes{.scanType = std::optional<QString>(QString::fromUtf8(k.scanType))};
        if (k.transcribedHere) {
            changes.transcriptionText = QStringLiteral("Crown rump length 45 millimetres.");
            changes.isTranscribed = true;
            changes.transcriptionSource = QStringLiteral("on_device");
        }
        ids.push_back(take(changes).id);
    }
    ASSERT_EQ(patient.scanType, QStringLiteral("Early OB – MSD"));
    c().offlineQueue();
    goOnline();
    ASSERT_TRUE(eventually(
        [&] { return std::all_of(ids.begin(), ids.end(), [&](const QString& id) { return get(id)->reportId.has_value(); }); },
        20000));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto report = reports().getRecord<Report>(*get(ids[i])->reportId);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->templateType, cases[i].templateType);
        EXPECT_EQ(report->templateOverride, std::optional<QString>(QString::fromUtf8(cases[i].templateOverride)));
    }
}

// A take the queue reaches days later is reported as the scan of its own day: the exam time is the
// take's, and the due date is counted from that day, not from the day the queue ran.
TEST_F(OfflineQueueTest, AReportMadeLaterKeepsTheDayOfItsScan) {
    goOffline();
    const Recording r = transcribed(QStringLiteral("Mean sac diameter 20 millimetres. Gestational age 8 weeks 0 days."));
    c().offlineQueue();
    goOnline();
    ASSERT_TRUE(eventually([&] { return get(r.id)->reportId.has_value(); }, 20000));
    const auto report = reports().getRecord<Report>(*get(r.id)->reportId);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->scannedAt, r.createdAt);
    EXPECT_NE(report->createdAt.toQDateTime().date(), r.createdAt.toQDateTime().date());
    EXPECT_EQ(scanDateOf(*report), QDate(2026, 12, 1));
    const ValuesMap values = report->storedValues();
    ASSERT_EQ(values.value(QStringLiteral("ga")), QStringLiteral("8w 0d")) << report->structuredJson->toStdString();
    // 280 days from the last period, 8 weeks of them gone on the day of the scan.
    EXPECT_EQ(values.value(QStringLiteral("edd")), QDate(2026, 12, 1).addDays(280 - 56).toString(Qt::ISODate))
        << report->structuredJson->toStdString();
}

// Whoever listens to the queue (the window's notice, the banner, the screens) may fail; the queue
// neither stops nor takes that for a failure of its own: every take gets its report, none is marked,
// and the queue ends idle with nothing said about the disk.
TEST_F(OfflineQueueTest, AListenerThatFailsDoesNotStopThePass) {
    const struct {
        const char* name;
        bool onReport;
        bool onState;
    } cases[] = {
        {"the report's announcement", true, false},
        {"the state's announcement", false, true},
    };
    const auto run = [&](const auto& k) {
        goOffline();
        const Recording first = transcribed(QStringLiteral("first take"));
        const Recording second = transcribed(QStringLiteral("second take"));
        OfflineQueue& queue = c().offlineQueue();
        int announced = 0;
        const QMetaObject::Connection a = QObject::connect(&queue, &OfflineQueue::reportMade, [&] {
            ++announced;
            if (k.onReport) throw std::runtime_error("the notice could not be shown");
        });
        const QMetaObject::Connection b = QObject::connect(&queue, &OfflineQueue::stateChanged, [&] {
            if (k.onState) throw std::runtime_error("the banner could not be drawn");
        });
        goOnline();
        ASSERT_TRUE(eventually([&] { return get(first.id)->reportId && get(second.id)->reportId; }, 15000));
        EXPECT_FALSE(get(first.id)->processingError);
        EXPECT_FALSE(get(second.id)->processingError);
        EXPECT_TRUE(eventually([&] { return announced == 2 && !queue.state().processing; }));
        EXPECT_FALSE(queue.state().cannotStore);
        EXPECT_EQ(queue.state().pending, 0);
        // And it takes the next take as ever.
        const Recording third = transcribed(QStringLiteral("third take"));
        EXPECT_TRUE(eventually([&] { return get(third.id)->reportId.has_value(); }, 15000));
        EXPECT_TRUE(eventually([&] { return announced == 3; }));
        QObject::disconnect(a);
        QObject::disconnect(b);
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        app.reset();
        app = std::make_unique<TestApp>(dir.filePath(QStringLiteral("store-") + QString::fromUtf8(k.name)),
                                        AppConfig{service->baseUrl(), {}, {}}, Box::Options{nullptr, io},
                                        ApiClient::Timeouts{2000ms, 5000ms, 10000ms});
        patient = runTask(c().patients().addPatient(QStringLiteral("Bea Lund"), QStringLiteral("H-7"), 29, std::nullopt,
                                                    QStringLiteral("Early OB – MSD")));
        run(k);
    }
}

TEST_F(OfflineQueueTest, HowEverOftenItIsWokenOneTakeGetsOneReport) {
    goOffline();
    std::vector<Recording> takes;
    for (int i = 0; i < 5; ++i) takes.push_back(transcribed(QStringLiteral("take %1").arg(i)));
    takes.push_back(take());  // one without a transcript goes with its audio
    OfflineQueue& queue = c().offlineQueue();
    RecordingSession& session = c().recordingSession();
    goOnline();
    const Recording unrelated = take({.reportId = QStringLiteral("elsewhere")});
    for (int i = 0; i < 300; ++i) {
        queue.kick();
        if (i % 25 == 0) (i % 50 == 0 ? goOffline() : goOnline());
        if (i % 10 == 0) runTask(recordings().putRecord(get(unrelated.id)->copyWith({.updatedAt = Clock::now()})));
        if (i % 7 == 0) {
            // The user retries a take the queue may be working on.
            detach(session.retryPipeline(takes[size_t(i) % takes.size()].id), QStringLiteral("Retrying a take"));
        }
        processEvents();
    }
    goOnline();
    ASSERT_TRUE(eventually(
        [&] {
            for (const Recording& t : takes)
                if (!get(t.id)->reportId) return false;
            return !queue.state().processing && !session.isInFlight(takes.back().id);
        },
        30000));
    QTest::qWait(500);
    EXPECT_EQ(reports().size(), int(takes.size()));
    std::set<QString> linked;
    for (const Recording& t : takes) linked.insert(*get(t.id)->reportId);
    EXPECT_EQ(linked.size(), takes.size());
    for (const QString& id : linked) EXPECT_TRUE(reports().containsKey(id));
}

}  // namespace
}  // namespace corvanta
