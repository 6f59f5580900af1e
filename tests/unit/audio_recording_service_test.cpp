// The capture service over the WAV-fed recorder (real encoder, real timers) and over a scripted
// recorder for permission and failure paths.

#include "audio_fixtures.h"
#include "platform/audio_codec.h"
#include "platform/microphone_recorder.h"
#include "services/audio_recording_service.h"
#include "services/service_limits.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvanta {

using namespace std::chrono_literals;

namespace {

// Everything the service sent, with the time it arrived.
struct Streams {
    explicit Streams(AudioRecordingService& service) {
        clock.start();
        QObject::connect(&service, &AudioRecordingService::elapsedChanged, &service,
                         [this](std::chrono::seconds s) { elapsed.push_back({clock.elapsed(), s}); });
        QObject::connect(&service, &AudioRecordingService::amplitudeChanged, &service,
                         [this](double db) { levels.push_back({clock.elapsed(), db}); });
        QObject::connect(&service, &AudioRecordingService::limitReached, &service,
                         [this] { limits.push_back(elapsed.empty() ? -1s : elapsed.back().second); });
    }
    QElapsedTimer clock;
    std::vector<std::pair<qint64, std::chrono::seconds>> elapsed;
    std::vector<std::pair<qint64, double>> levels;
    std::vector<std::chrono::seconds> limits;  // the elapsed value at each limit event
    bool empty() const { return elapsed.empty() && levels.empty() && limits.empty(); }
};

// A recorder that does what the test says and records nothing.
class ScriptedRecorder : public MicrophoneRecorder {
public:
    bool permission = true;
    bool permissionThrows = false;
    std::optional<QString> stopPath;
    int starts = 0;

    QCoro::Task<bool> hasPermission() override {
        if (permissionThrows) throw MicrophoneError("the platform refused to say");
        co_return permission;
    }
    QCoro::Task<QList<AudioInputDevice>> listInputDevices() override {
        if (permissionThrows) throw MicrophoneError("no devices");
        co_return QList<AudioInputDevice>{{"mic-1", "Desk microphone"}};
    }
    QCoro::Task<void> start(RecordConfig, QString) override {
        ++starts;
        co_return;
    }
    QCoro::Task<void> pause() override { co_return; }
    QCoro::Task<void> resume() override { co_return; }
    QCoro::Task<std::optional<QString>> stop() override { co_return stopPath; }
    void close() override {}
    void startLevelEvents(std::chrono::milliseconds) override {}
    void stopLevelEvents() override {}
};

// The WAV-fed microphone whose device refuses to start the first time it is asked.
class RefusingOnceRecorder : public WavFileRecorder {
public:
    using WavFileRecorder::WavFileRecorder;
    bool refuse = true;

protected:
    void startSource() override {
        if (refuse) {
            refuse = false;
            closeSource();
            throw MicrophoneError("The device could not be opened.");
        }
        WavFileRecorder::startSource();
    }
};

class AudioRecordingServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Takes go to the recordings folder, with the limits and tick the test chose.
    AudioRecordingService::Setup setup() const {
        return {[limits = limits_] { return limits; }, recordings(), tick_};
    }
    QString recordings() const { return dir_.filePath("recordings"); }

    // A service whose microphone plays `audio` (or the file at `wavPath`).
    std::unique_ptr<AudioRecordingService> wavService(const DecodedAudio& audio) {
        return std::make_unique<AudioRecordingService>(
            std::make_unique<WavFileRecorder>(writeWav(dir_.filePath("input.wav"), audio)), setup());
    }

    QStringList recordingsOnDisk() const { return QDir(recordings()).entryList(QDir::Files); }

    ServiceLimits limits_;
    std::chrono::milliseconds tick_ = AudioRecordingService::kTickInterval;

    QTemporaryDir dir_;
};

TEST_F(AudioRecordingServiceTest, DictationThroughPauseAndResumeGivesAnAacFileOfTheRunningTime) {
    const QString spoken = speakDictation(dir_.filePath("dictation.wav"));
    AudioRecordingService service(std::make_unique<WavFileRecorder>(spoken), setup());

    const QString path = runTask(service.start());
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(recordings()).absoluteFilePath());
    EXPECT_TRUE(path.endsWith(".m4a"));
    EXPECT_TRUE(QFileInfo::exists(path));

    QElapsedTimer stretch;
    stretch.start();
    QTest::qWait(1300);
    runTask(service.pause());
    qint64 runningMs = stretch.elapsed();
    QTest::qWait(600);
    runTask(service.resume());
    stretch.restart();
    QTest::qWait(900);
    const RecordingArtifact artifact = runTask(service.stop());
    runningMs += stretch.elapsed();

    EXPECT_EQ(artifact.path, path);
    const AudioFileInfo info = probeAudioFile(path);
    EXPECT_EQ(info.codec, "aac");
    EXPECT_EQ(info.profile, "LC");
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_NEAR(info.seconds, runningMs / 1000.0, 0.15);

    // The speech is in the file, in both channels, and continues across the pause.
    const DecodedAudio decoded = decodeAudioFile(path, {44100, 2});
    EXPECT_GT(rmsDbfs(decoded), -35.0);
    const DecodedAudio original = decodeAudioFile(spoken, {44100, 2});
    EXPECT_GT(rmsDbfs(decoded, 1.4, 2.1), -45.0) << "the second stretch holds speech as well";
    EXPECT_LT(decoded.seconds(), original.seconds());
}

TEST_F(AudioRecordingServiceTest, LevelsArriveFivePerSecondAndFollowTheInput) {
    DecodedAudio input = tone(1.0, 0.5);
    const DecodedAudio quiet = tone(2.0, 0.0);
    input.samples.insert(input.samples.end(), quiet.samples.begin(), quiet.samples.end());
    auto service = wavService(input);
    Streams streams(*service);

    runTask(service->start());
    QTest::qWait(2000);
    runTask(service->stop());

    ASSERT_GE(streams.levels.size(), 9u);
    EXPECT_LE(streams.levels.size(), 11u);
    for (const auto& [ms, db] : streams.levels) {
        // A half-scale sine has an RMS level of about -9 dBFS; silence is the floor.
        if (ms < 900) {
            EXPECT_NEAR(db, -9.0, 1.5) << "at " << ms << " ms";
        } else if (ms > 1300) {
            EXPECT_EQ(db, kSilenceDbfs) << "at " << ms << " ms";
        }
    }
    const size_t count = streams.levels.size();
    QTest::qWait(500);
    EXPECT_EQ(streams.levels.size(), count) << "no levels after the stop";
}

TEST_F(AudioRecordingServiceTest, LimitEventComesOnceAtTheTickThatReachesItAndCaptureGoesOn) {
    tick_ = 20ms;
    limits_ = ServiceLimits(4450000, 5, 96);  // under 15 s: the floor of 15 s holds
    auto service = wavService(tone(1.0, 0.2));
    Streams streams(*service);

    runTask(service->start());
    EXPECT_EQ(service->maxDuration(), 15s);
    ASSERT_TRUE(eventually([&] { return service->elapsed() >= 22s; }));
    const RecordingArtifact artifact = runTask(service->stop());

    ASSERT_EQ(streams.limits.size(), 1u);
    EXPECT_EQ(streams.limits[0], 15s);
    EXPECT_TRUE(service->isLimitReached());
    EXPECT_GE(artifact.duration, 22s);
    EXPECT_TRUE(QFileInfo::exists(artifact.path));
}

TEST_F(AudioRecordingServiceTest, StopBeforeTheFirstTickAndASecondTake) {
    tick_ = 50ms;
    limits_ = ServiceLimits(4450000, 5, 96);
    auto service = wavService(tone(0.5, 0.2));
    Streams streams(*service);

    const QString first = runTask(service->start());
    const RecordingArtifact quick = runTask(service->stop());
    EXPECT_EQ(quick.duration, 0s);
    EXPECT_EQ(quick.path, first);
    ASSERT_EQ(streams.elapsed.size(), 1u);
    EXPECT_EQ(streams.elapsed[0].second, 0s);

    // Run the first take past its limit, then start again.
    runTask(service->start());
    ASSERT_TRUE(eventually([&] { return service->isLimitReached(); }));
    runTask(service->stop());
    streams.elapsed.clear();
    const QString third = runTask(service->start());
    EXPECT_EQ(service->elapsed(), 0s);
    EXPECT_FALSE(service->isLimitReached());
    ASSERT_FALSE(streams.elapsed.empty());
    EXPECT_EQ(streams.elapsed[0].second, 0s);
    runTask(service->stop());

    EXPECT_NE(first, third);
    EXPECT_EQ(recordingsOnDisk().size(), 3);
}

TEST_F(AudioRecordingServiceTest, PauseStopsTheCountAndTheNextTickComesAFullIntervalAfterResume) {
    tick_ = 200ms;
    auto service = wavService(tone(3.0, 0.2));
    Streams streams(*service);

    runTask(service->start());
    ASSERT_TRUE(eventually([&] { return service->elapsed() >= 2s; }));
    QTest::qWait(120);  // part of a tick, which is not counted
    runTask(service->pause());
    const auto atPause = service->elapsed();
    QTest::qWait(500);
    EXPECT_EQ(service->elapsed(), atPause);

    const qint64 resumedAt = streams.clock.elapsed();
    runTask(service->resume());
    ASSERT_TRUE(eventually([&] { return service->elapsed() > atPause; }));
    EXPECT_EQ(service->elapsed(), atPause + 1s);
    EXPECT_GE(streams.elapsed.back().first - resumedAt, 190);
    runTask(service->stop());
}

TEST_F(AudioRecordingServiceTest, WithoutPermissionNothingStartsAndNoDevicesAreListed) {
    auto recorder = std::make_unique<ScriptedRecorder>();
    recorder->permission = false;
    ScriptedRecorder& scripted = *recorder;
    AudioRecordingService service(std::move(recorder), setup());
    Streams streams(service);

    EXPECT_FALSE(runTask(service.requestPermission()));
    EXPECT_TRUE(runTask(service.listInputDevices()).isEmpty());
    try {
        runTask(service.start());
        FAIL() << "start succeeded without permission";
    } catch (const AudioRecordingException& e) {
        EXPECT_EQ(e.message(), "Microphone permission denied. Enable it in system settings.");
        EXPECT_EQ(e.toString(), "AudioRecordingException: Microphone permission denied. Enable it in system settings.");
    }
    QTest::qWait(100);
    EXPECT_EQ(scripted.starts, 0);
    EXPECT_TRUE(streams.empty());
    EXPECT_TRUE(recordingsOnDisk().isEmpty());

    // A permission check that fails outright counts as no.
    scripted.permissionThrows = true;
    EXPECT_FALSE(runTask(service.requestPermission()));
    EXPECT_TRUE(runTask(service.listInputDevices()).isEmpty());
}

// A device that will not start: the caller is told, no half-made file stays, nothing is counted,
// and the microphone is free for the next take.
TEST_F(AudioRecordingServiceTest, ADeviceThatWillNotStartIsReportedAndLeavesNothing) {
    tick_ = 50ms;
    AudioRecordingService service(std::make_unique<RefusingOnceRecorder>(writeWav(dir_.filePath("input.wav"), tone(1.0, 0.2))),
                                  setup());
    Streams streams(service);
    try {
        runTask(service.start());
        FAIL() << "start succeeded on a device that would not start";
    } catch (const MicrophoneError& e) {
        EXPECT_EQ(e.message(), "The device could not be opened.");
    }
    QTest::qWait(200);
    EXPECT_TRUE(streams.empty());
    EXPECT_TRUE(recordingsOnDisk().isEmpty()) << recordingsOnDisk().join(' ').toStdString();

    const QString path = runTask(service.start());
    QTest::qWait(200);
    const RecordingArtifact take = runTask(service.stop());
    EXPECT_EQ(take.path, path);
    EXPECT_GT(probeAudioFile(path).seconds, 0.1);
    EXPECT_EQ(recordingsOnDisk().size(), 1);
}

TEST_F(AudioRecordingServiceTest, StopUsesTheCurrentPathWhenTheRecorderGivesNone) {
    auto recorder = std::make_unique<ScriptedRecorder>();
    AudioRecordingService service(std::move(recorder), setup());

    try {
        runTask(service.stop());
        FAIL() << "stop without any take succeeded";
    } catch (const AudioRecordingException& e) {
        EXPECT_EQ(e.message(), "Recording stopped before any audio was captured.");
    }

    EXPECT_EQ(runTask(service.listInputDevices()), (QList<AudioInputDevice>{{"mic-1", "Desk microphone"}}));
    const QString path = runTask(service.start(QString("mic-1")));
    EXPECT_EQ(runTask(service.stop()).path, path);
}

}  // namespace

}  // namespace corvanta
