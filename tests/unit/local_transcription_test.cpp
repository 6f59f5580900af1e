// On-device transcription: the model's status, its download (against a local HTTP server), and the
// path from a recording through the converter to the engine and back, with the temporary WAV file
// removed in every case.

#include "audio_fixtures.h"
#include "platform/audio_codec.h"
#include "platform/audio_converter.h"
#include "platform/debug_log.h"
#include "platform/file_download.h"
#include "platform/speech_engine.h"
#include "services/local_transcription_service.h"
#include "store/storage_paths.h"
#include "test_support.h"
#include "tiny_whisper_model.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace corvanta {

namespace {

// Serves model files at /<variant>/ggml-base.en.bin:
//   ok        the model bytes                  wrongsum  other bytes of the same length
//   cut       half the bytes, then a closed connection
//   slow      the model bytes after 300 ms      anything else: 404
class ModelServer {
public:
    explicit ModelServer(std::string model) : model_(std::move(model)) {
        server_.Get(R"(/(\w+)/ggml-base\.en\.bin)", [this](const httplib::Request& request, httplib::Response& response) {
            ++requests_;
            const std::string variant = request.matches[1];
            if (variant == "ok") {
                response.set_content(model_, "application/octet-stream");
            } else if (variant == "wrongsum") {
                response.set_content(std::string(model_.size(), 'x'), "application/octet-stream");
            } else if (variant == "slow") {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                response.set_content(model_, "application/octet-stream");
            } else if (variant == "cut") {
                response.set_content_provider(model_.size(), "application/octet-stream",
                                              [this](size_t offset, size_t, httplib::DataSink& sink) {
                                                  if (offset >= model_.size() / 2) return false;  // drop the connection
                                                  sink.write(model_.data(), model_.size() / 2);
                                                  return true;
                                              });
            } else {
                response.status = 404;
            }
        });
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~ModelServer() {
        server_.stop();
        thread_.join();
    }
    QUrl url(const QString& variant) const { return QUrl(QStringLiteral("http://127.0.0.1:%1/%2/").arg(port_).arg(variant)); }
    int requests() const { return requests_; }

private:
    std::string model_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> requests_{0};
};

// An engine whose transcription the test decides; it records the WAV file it was given.
class ScriptedEngine : public SpeechEngine {
public:
    explicit ScriptedEngine(QString modelDir) : modelDir_(std::move(modelDir)) {}
    std::optional<QString> result;
    bool throws = false;
    bool modelPathThrows = false;
    QByteArray wavHeader;  // the first 44 bytes of the WAV at the time of the call

    QString modelPath(const QString& name) const override {
        if (modelPathThrows) throw std::runtime_error("no model folder");
        return QDir(modelDir_).filePath("ggml-" + name + ".bin");
    }
    QCoro::Task<QString> downloadModel(QString name) override { co_return modelPath(name); }
    QCoro::Task<std::optional<QString>> transcribe(QString, QString wavPath) override {
        wavHeader = readFileBytes(wavPath).left(44);
        if (throws) throw std::runtime_error("engine exploded");
        co_return result;
    }

private:
    QString modelDir_;
};

class LocalTranscriptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        StoragePaths::setDocumentsDirForTesting(dir_.filePath("documents"));
        QDir().mkpath(modelDir());
        setDebugLogSink([this](const QString& line) { log_.append(line); });
    }
    void TearDown() override {
        setDebugLogSink(nullptr);
        StoragePaths::setDocumentsDirForTesting({});
    }

    QString modelDir() const { return dir_.filePath("models"); }
    QString modelFile() const { return QDir(modelDir()).filePath("ggml-base.en.bin"); }
    QStringList recordingsWithSuffix(const QString& suffix) const {
        return QDir(StoragePaths::recordings()).entryList({"*" + suffix}, QDir::Files);
    }

    // A take as the recorder makes it: spoken dictation encoded into an .m4a in the recordings folder.
    QString recordTake(const QString& name = "3f1c2b9e-0000-4000-8000-000000000001") {
        const DecodedAudio speech = decodeAudioFile(speakDictation(dir_.filePath("speech.wav")), {44100, 1});
        const QString path = QDir(StoragePaths::recordings()).filePath(name + ".m4a");
        M4aEncoder encoder;
        encoder.open(path, speech.format);
        encoder.write(speech.samples.data(), speech.samples.size());
        encoder.finish();
        return path;
    }

    // The real engine; an empty checksum or a negative size leaves that check out.
    std::unique_ptr<LocalTranscriptionService> realService(const QUrl& base, QByteArray sha1 = {}, qint64 size = -1) {
        QMap<QString, qint64> sizes;
        if (size >= 0) sizes.insert("base.en", size);
        auto engine = std::make_unique<WhisperSpeechEngine>(modelDir(), base,
                                                            QMap<QString, QByteArray>{{"base.en", sha1}}, sizes);
        // A refused file is not made from the hub's checkpoint here (whisper_checkpoint_test does that).
        engine->setCheckpoints({});
        return std::make_unique<LocalTranscriptionService>(std::move(engine), std::make_unique<FfmpegAudioConverter>());
    }
    std::pair<std::unique_ptr<LocalTranscriptionService>, ScriptedEngine*> scriptedService() {
        auto engine = std::make_unique<ScriptedEngine>(modelDir());
        ScriptedEngine* raw = engine.get();
        return {std::make_unique<LocalTranscriptionService>(std::move(engine), std::make_unique<FfmpegAudioConverter>()),
                raw};
    }

    QTemporaryDir dir_;
    QStringList log_;
};

std::string modelBytes() {
    std::string bytes(600 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919) >> 3);
    return bytes;
}

QByteArray sha1Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha1).toHex();
}

TEST_F(LocalTranscriptionTest, WarmUpFindsTheModelFileOrItsAbsence) {
    auto [service, engine] = scriptedService();
    EXPECT_EQ(service->status(), ModelStatus::unknown);
    runTask(service->warmUp());
    EXPECT_EQ(service->status(), ModelStatus::notDownloaded);
    EXPECT_EQ(service->modelPath(), modelFile());

    writeFileBytes(modelFile(), "model");
    runTask(service->warmUp());
    EXPECT_EQ(service->status(), ModelStatus::ready);
    EXPECT_TRUE(runTask(service->ensureModelReady()));

    auto [broken, brokenEngine] = scriptedService();
    brokenEngine->modelPathThrows = true;
    runTask(broken->warmUp());
    EXPECT_EQ(broken->status(), ModelStatus::notDownloaded);
    EXPECT_TRUE(log_.contains("LocalTranscriptionService.warmUp failed: no model folder"));
}

TEST_F(LocalTranscriptionTest, DownloadReportsProgressAndPutsTheCheckedModelInPlace) {
    const std::string model = modelBytes();
    ModelServer server(model);
    auto service = realService(server.url("ok"), sha1Hex(model));
    std::vector<std::pair<qint64, qint64>> progress;
    QObject::connect(service.get(), &LocalTranscriptionService::downloadProgress,
                     [&](qint64 received, qint64 total) { progress.push_back({received, total}); });
    std::vector<ModelStatus> statuses;
    QObject::connect(service.get(), &LocalTranscriptionService::statusChanged,
                     [&](ModelStatus s) { statuses.push_back(s); });

    EXPECT_TRUE(runTask(service->ensureModelReady()));
    EXPECT_EQ(service->status(), ModelStatus::ready);
    EXPECT_EQ(statuses, (std::vector<ModelStatus>{ModelStatus::downloading, ModelStatus::ready}));
    EXPECT_EQ(readFileBytes(modelFile()).toStdString(), model);
    EXPECT_FALSE(QFileInfo::exists(modelFile() + ".part"));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (std::pair<qint64, qint64>{qint64(model.size()), qint64(model.size())}));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    EXPECT_TRUE(runTask(service->ensureModelReady()));
    EXPECT_EQ(server.requests(), 1) << "a ready model is not fetched again";
}

TEST_F(LocalTranscriptionTest, AFailedDownloadLeavesNoModelAndTheNextCallTriesAgain) {
    const std::string model = modelBytes();
    ModelServer server(model);
    const struct {
        const char* name;
        const char* variant;
    } cases[] = {{"wrong checksum", "wrongsum"}, {"cut connection", "cut"}, {"not found", "missing"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = realService(server.url(c.variant), sha1Hex(model));
        const int before = server.requests();
        log_.clear();
        EXPECT_FALSE(runTask(service->ensureModelReady()));
        const int afterFirst = server.requests();
        EXPECT_GT(afterFirst, before);
        EXPECT_EQ(service->status(), ModelStatus::downloadFailed);
        EXPECT_FALSE(service->isDownloading());
        EXPECT_FALSE(QFileInfo::exists(modelFile()));
        EXPECT_FALSE(QFileInfo::exists(modelFile() + ".part"));
        ASSERT_FALSE(log_.isEmpty());
        EXPECT_TRUE(log_[0].startsWith("LocalTranscriptionService.ensureModelReady failed: ")) << log_[0].toStdString();

        EXPECT_FALSE(runTask(service->ensureModelReady()));
        EXPECT_GT(server.requests(), afterFirst) << "the second call tried again";
    }
}

TEST_F(LocalTranscriptionTest, ACancelledDownloadLeavesNoModelAndIsNoFailure) {
    const std::string model = modelBytes();
    ModelServer server(model);
    // At once (before any byte came) and while the server keeps it waiting.
    for (const int afterMs : {0, 100}) {
        SCOPED_TRACE(afterMs);
        auto service = realService(server.url("slow"), sha1Hex(model));
        log_.clear();
        auto running = service->ensureModelReady();
        if (afterMs) QTest::qWait(afterMs);
        service->cancelDownload();
        EXPECT_FALSE(runTask(std::move(running)));
        EXPECT_EQ(service->status(), ModelStatus::notDownloaded) << "the user's choice, not a failed download";
        EXPECT_FALSE(service->isDownloading());
        EXPECT_FALSE(QFileInfo::exists(modelFile()));
        EXPECT_FALSE(QFileInfo::exists(modelFile() + ".part"));
        ASSERT_FALSE(log_.isEmpty());
        EXPECT_EQ(log_.back(), "LocalTranscriptionService: the model download was cancelled");
    }
}

#ifdef Q_OS_UNIX
TEST_F(LocalTranscriptionTest, TheDownloadsDiskWorkNeverHoldsUpThisThread) {
    // The partial file is a named pipe emptied by a slow reader: a disk that takes its time. Opening
    // it waits until the reader comes, and each write waits for room, so any of that done on this
    // thread would stop its event loop for as long.
    const std::string model = modelBytes();
    ModelServer server(model);
    const QString destination = modelFile();
    const QString part = destination + ".part";
    ASSERT_EQ(::mkfifo(QFile::encodeName(part).constData(), 0600), 0);
    std::atomic<qint64> drained{0};
    QByteArray received;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // busy with something else first
        QFile pipe(part);
        if (!pipe.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return;
        char buffer[16 * 1024];
        for (qint64 n; (n = pipe.read(buffer, sizeof buffer)) > 0;) {
            received.append(buffer, n);
            drained += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    ticker.start(10);
    std::vector<qint64> progress;
    FileDownload download;
    QObject::connect(&download, &FileDownload::progress, [&](qint64 bytes, qint64) { progress.push_back(bytes); });
    std::optional<std::string> failure;
    try {
        runTask(download.run(server.url("ok").resolved(QUrl("ggml-base.en.bin")), destination, sha1Hex(model)));
    } catch (const DownloadError& e) {
        failure = e.what();
    }
    ticker.stop();
    reader.join();

    EXPECT_FALSE(failure) << *failure;
    EXPECT_GE(clock.elapsed(), 1500);
    EXPECT_LT(longestGap, 500) << "this thread waited for the disk";
    EXPECT_EQ(drained.load(), qint64(model.size()));
    EXPECT_EQ(received.toStdString(), model) << "every chunk, in order";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), qint64(model.size()));
    EXPECT_TRUE(QFileInfo::exists(destination));
    EXPECT_FALSE(QFileInfo::exists(part));
}
#endif

TEST_F(LocalTranscriptionTest, TwoCallsAtOnceStartOneDownload) {
    const std::string model = modelBytes();
    ModelServer server(model);
    auto service = realService(server.url("slow"), sha1Hex(model));

    QCoro::Task<bool> first = service->ensureModelReady();
    EXPECT_EQ(service->status(), ModelStatus::downloading);
    EXPECT_FALSE(runTask(service->ensureModelReady())) << "the second call answers no at once";
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_EQ(service->status(), ModelStatus::ready);
    EXPECT_EQ(server.requests(), 1);
}

TEST_F(LocalTranscriptionTest, WithoutTheModelNothingIsConvertedOrFetched) {
    ModelServer server(modelBytes());
    auto service = realService(server.url("ok"));
    const QString take = recordTake();
    try {
        runTask(service->transcribeAudio(take));
        FAIL() << "transcribed without a model";
    } catch (const LocalTranscriptionUnavailable& e) {
        EXPECT_EQ(e.toString(),
                  "LocalTranscriptionUnavailable: Offline transcription model is not downloaded yet. "
                  "Connect to the internet once to set it up.");
    }
    EXPECT_EQ(service->status(), ModelStatus::notDownloaded);
    EXPECT_TRUE(recordingsWithSuffix(".wav").isEmpty());
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(LocalTranscriptionTest, TheTemporaryWavIsMadeFreshAndRemovedWhateverTheEngineSays) {
    const QString take = recordTake("6c7a1d2e-1111-4222-8333-444455556666");
    const QString wav = QDir(StoragePaths::recordings()).filePath("6c7a1d2e-1111-4222-8333-444455556666.wav");
    const struct {
        const char* name;
        std::optional<QString> result;
        bool throws;
        std::optional<QString> text;  // none: the call fails
        QString failure;
    } cases[] = {
        {"text", QString("  Crown rump length 12 mm.\n"), false, QString("Crown rump length 12 mm."), {}},
        {"only white space", QString(" \n\t "), false, QString(""), {}},
        {"no result", std::nullopt, false, std::nullopt, "Offline transcription returned no result."},
        {"engine failure", QString("x"), true, std::nullopt, "engine exploded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [service, engine] = scriptedService();
        writeFileBytes(modelFile(), "model");
        writeFileBytes(wav, "left over from an earlier run");
        engine->result = c.result;
        engine->throws = c.throws;
        try {
            const QString text = runTask(service->transcribeAudio(take));
            ASSERT_TRUE(c.text.has_value()) << "succeeded with " << text.toStdString();
            EXPECT_EQ(text, *c.text);
        } catch (const std::exception& e) {
            ASSERT_FALSE(c.text.has_value()) << e.what();
            EXPECT_EQ(QString::fromUtf8(e.what()), c.failure);
        }
        // The engine saw a converted file (16 kHz mono PCM), not the stale one, which is gone now.
        ASSERT_EQ(engine->wavHeader.size(), 44);
        EXPECT_EQ(engine->wavHeader.left(4), "RIFF");
        EXPECT_FALSE(QFileInfo::exists(wav));
        EXPECT_TRUE(QFileInfo::exists(take));
    }
}

TEST_F(LocalTranscriptionTest, AnUnreadableRecordingFailsToConvertAndLeavesNoWav) {
    auto [service, engine] = scriptedService();
    writeFileBytes(modelFile(), "model");
    const QString take = QDir(StoragePaths::recordings()).filePath("broken.m4a");
    writeFileBytes(take, "not audio at all");
    writeFileBytes(QDir(StoragePaths::recordings()).filePath("broken.wav"), "stale");
    try {
        runTask(service->transcribeAudio(take));
        FAIL() << "an unreadable recording was transcribed";
    } catch (const LocalTranscriptionUnavailable& e) {
        EXPECT_EQ(e.message(), "Could not prepare audio for offline transcription.");
    }
    EXPECT_TRUE(engine->wavHeader.isEmpty()) << "the engine was not called";
    EXPECT_TRUE(recordingsWithSuffix(".wav").isEmpty());
}

TEST_F(LocalTranscriptionTest, ADamagedModelIsNotDownloadedAndTheNextDownloadReplacesIt) {
    writeTinyWhisperModel(modelFile());
    const QByteArray whole = readFileBytes(modelFile());
    ModelServer server(whole.toStdString());
    QByteArray flipped = whole;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x01);
    const struct {
        const char* name;
        QByteArray onDisk;
        bool ready;
    } cases[] = {
        {"whole", whole, true},
        {"cut short", whole.left(whole.size() - 1), false},
        {"grown", whole + '\0', false},
        {"empty", QByteArray(), false},
        {"one bit changed, same size", flipped, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(modelFile(), c.onDisk);
        auto service = realService(server.url("ok"), sha1Hex(whole.toStdString()), whole.size());
        QCoro::Task<void> warming = service->warmUp();
        // A file of the right size has its checksum read on a worker thread: the call has usually
        // not finished on this one, unless the worker was done before the call waited for it (a
        // busy machine), and then it has its answer already; it never reads as anything else.
        if (c.onDisk.size() == whole.size()) {
            const ModelStatus meanwhile = service->status();
            EXPECT_TRUE(meanwhile == ModelStatus::unknown ||
                        meanwhile == (c.ready ? ModelStatus::ready : ModelStatus::notDownloaded));
        }
        runTask(std::move(warming));
        EXPECT_EQ(service->status(), c.ready ? ModelStatus::ready : ModelStatus::notDownloaded);
        // A damaged file is gone, so that a download puts a good one in its place.
        EXPECT_EQ(QFileInfo::exists(modelFile()), c.ready);
        EXPECT_TRUE(runTask(service->ensureModelReady()));
        EXPECT_EQ(readFileBytes(modelFile()), whole);
    }
    EXPECT_EQ(server.requests(), 4);
}

TEST_F(LocalTranscriptionTest, TheChecksumIsReadOncePerStartAndTheSizeBeforeEveryLoad) {
    writeTinyWhisperModel(modelFile());
    const QByteArray whole = readFileBytes(modelFile());
    auto service = realService(QUrl("http://127.0.0.1:9/"), sha1Hex(whole.toStdString()), whole.size());
    runTask(service->warmUp());
    ASSERT_EQ(service->status(), ModelStatus::ready);

    // Damage of the same size after the check goes unseen until the next start...
    QByteArray flipped = whole;
    flipped[100] = char(flipped[100] ^ 0x01);
    writeFileBytes(modelFile(), flipped);
    EXPECT_TRUE(runTask(service->engine().checkModel("base.en")));
    auto nextStart = realService(QUrl("http://127.0.0.1:9/"), sha1Hex(whole.toStdString()), whole.size());
    runTask(nextStart->warmUp());
    EXPECT_EQ(nextStart->status(), ModelStatus::notDownloaded);
    EXPECT_FALSE(QFileInfo::exists(modelFile()));

    // ...but a file cut short is refused before the engine loads it, and removed.
    writeFileBytes(modelFile(), whole.left(whole.size() / 2));
    const QString wav = writeWav(dir_.filePath("tone.wav"), tone(1, 0.3, {16000, 1}));
    try {
        runTask(service->engine().transcribe(modelFile(), wav));
        FAIL() << "transcribed with a damaged model";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "The speech model file is damaged: " + modelFile().toStdString());
    }
    EXPECT_FALSE(QFileInfo::exists(modelFile()));
}

TEST_F(LocalTranscriptionTest, TheChecksumOutranksThePublishedSize) {
    // Were the published size ever wrong, a model whose SHA-1 matches is still whole: it is kept and
    // used, and not fetched again at every start.
    writeTinyWhisperModel(modelFile());
    const QByteArray whole = readFileBytes(modelFile());
    auto service = realService(QUrl("http://127.0.0.1:9/"), sha1Hex(whole.toStdString()), whole.size() + 1);
    runTask(service->warmUp());
    EXPECT_EQ(service->status(), ModelStatus::ready);
    EXPECT_EQ(readFileBytes(modelFile()), whole);
    const QString wav = writeWav(dir_.filePath("tone.wav"), tone(1, 0.3, {16000, 1}));
    EXPECT_EQ(runTask(service->engine().transcribe(modelFile(), wav)), tinyWhisperModelText());
}

// A WAV file of `seconds` of quiet noise at 16 kHz mono, written straight (long files in no time).
QString longWav(const QString& path, int seconds) {
    const qint64 samples = qint64(seconds) * 16000;
    QByteArray bytes;
    bytes.reserve(44 + samples * 2);
    const auto u32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) bytes.append(char((v >> (8 * i)) & 0xff)); };
    const auto u16 = [&](quint16 v) { for (int i = 0; i < 2; ++i) bytes.append(char((v >> (8 * i)) & 0xff)); };
    bytes.append("RIFF");
    u32(quint32(36 + samples * 2));
    bytes.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    bytes.append("data");
    u32(quint32(samples * 2));
    quint32 noise = 1;
    for (qint64 i = 0; i < samples; ++i) {
        noise = noise * 1664525u + 1013904223u;
        u16(quint16(qint16((noise >> 16) % 2001) - 1000));
    }
    writeFileBytes(path, bytes);
    return path;
}

TEST_F(LocalTranscriptionTest, ATranscriptionUnderWayStopsWhenTheEngineGoesOrTheApplicationQuits) {
    writeTinyWhisperModel(modelFile());
    // Long enough that running to the end would take many seconds even on a fast machine.
    const QString wav = longWav(dir_.filePath("long.wav"), 30 * 60);
    const struct {
        const char* name;
        bool quit;  // else the engine is destroyed
    } cases[] = {{"engine destroyed", false}, {"application quits", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_unique<WhisperSpeechEngine>(modelDir(), QUrl("http://127.0.0.1:9/"),
                                                            QMap<QString, QByteArray>{}, QMap<QString, qint64>{});
        QCoro::Task<std::optional<QString>> running = engine->transcribe(modelFile(), wav);
        QTest::qWait(300);  // under way on its worker thread
        QElapsedTimer clock;
        clock.start();
        if (c.quit) {
            // What QCoreApplication::exec emits on its way out.
            QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
        } else {
            engine.reset();
        }
        try {
            runTask(std::move(running));
            FAIL() << "ran to the end";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "The transcription was stopped before it ended.");
        }
        // Running to the end would take minutes; the bound only tells "stopped" from "ran on", with
        // room for a sanitizer build on a busy machine (3-5 s seen there).
        EXPECT_LT(clock.elapsed(), 15000);
    }
}

// The real engine on a real recording. The model is generated (tiny, random weights), so the text
// means nothing: this proves the wiring from recording to engine, not the recognition.
TEST_F(LocalTranscriptionTest, TheEngineRunsOnARealRecordingWithAGeneratedModel) {
    writeTinyWhisperModel(modelFile());
    auto service = realService(QUrl("http://127.0.0.1:9/"));
    const QString take = recordTake();
    try {
        const QString text = runTask(service->transcribeAudio(take));
        EXPECT_EQ(text, text.trimmed());
    } catch (const LocalTranscriptionUnavailable& e) {
        EXPECT_EQ(e.message(), "Offline transcription returned no result.");
    }
    EXPECT_EQ(service->status(), ModelStatus::ready);
    EXPECT_TRUE(recordingsWithSuffix(".wav").isEmpty());
}

}  // namespace

}  // namespace corvanta
