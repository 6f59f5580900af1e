// The program's own conversion of a Whisper checkpoint: the same bytes as the project's Python
// converter (over a checkpoint of the test's own with values float16 must round, and over the real
// tiny.en where the hub's cache holds it), a checkpoint it cannot read refused with its reason and
// nothing left behind, and the model download making the engine's file from the checkpoint when the
// hub refuses the file itself.
#include "platform/file_download.h"
#include "platform/speech_engine.h"
#include "platform/whisper_checkpoint.h"
#include "test_support.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace corvanta {

namespace {

struct Fixture {
    QJsonObject config{{"vocab_size", 7},
                       {"max_source_positions", 3},
                       {"d_model", 4},
                       {"encoder_attention_heads", 1},
                       {"encoder_layers", 1},
                       {"max_target_positions", 5},
                       {"decoder_attention_heads", 1},
                       {"decoder_layers", 1},
                       {"num_mel_bins", 80}};
    QJsonObject vocab{
        {"a", 0}, {"b", 1}, {QStringLiteral("\u0120c"), 2}, {QStringLiteral("\u010a"), 3}, {"<|endoftext|>", 4}};
    // Tensor name → shape; values are made up per tensor.
    std::vector<std::pair<QString, std::vector<int>>> tensors;
    QString dtypeOverride;                    // a tensor's dtype as written, when set
    std::function<void(QByteArray&)> damage;  // applied to the safetensors bytes

    Fixture() {
        const int d = 4;
        tensors = {{"model.encoder.embed_positions.weight", {3, d}},
                   {"model.encoder.conv1.weight", {d, 80, 3}},
                   {"model.encoder.conv1.bias", {d}},
                   {"model.encoder.conv2.weight", {d, d, 3}},
                   {"model.encoder.conv2.bias", {d}}};
        const auto block = [&](const QString& prefix, bool cross) {
            QStringList attention{"self_attn"};
            if (cross) attention << "encoder_attn";
            for (const QString& a : attention) {
                for (const char* p : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
                    tensors.push_back({prefix + a + "." + p + ".weight", {d, d}});
                    if (QLatin1String(p) != QLatin1String("k_proj"))
                        tensors.push_back({prefix + a + "." + p + ".bias", {d}});
                }
                tensors.push_back({prefix + a + "_layer_norm.weight", {d}});
                tensors.push_back({prefix + a + "_layer_norm.bias", {d}});
            }
            tensors.push_back({prefix + "fc1.weight", {4 * d, d}});
            tensors.push_back({prefix + "fc1.bias", {4 * d}});
            tensors.push_back({prefix + "fc2.weight", {d, 4 * d}});
            tensors.push_back({prefix + "fc2.bias", {d}});
            tensors.push_back({prefix + "final_layer_norm.weight", {d}});
            tensors.push_back({prefix + "final_layer_norm.bias", {d}});
        };
        block("model.encoder.layers.0.", false);
        tensors.push_back({"model.encoder.layer_norm.weight", {d}});
        tensors.push_back({"model.encoder.layer_norm.bias", {d}});
        tensors.push_back({"model.decoder.embed_positions.weight", {5, d}});
        tensors.push_back({"model.decoder.embed_tokens.weight", {7, d}});
        block("model.decoder.layers.0.", true);
        tensors.push_back({"model.decoder.layer_norm.weight", {d}});
        tensors.push_back({"model.decoder.layer_norm.bias", {d}});
    }

    void write(const QString& dir) const {
        const auto put = [](const QString& path, const QByteArray& bytes) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        put(dir + "/config.json", QJsonDocument(config).toJson());
        put(dir + "/vocab.json", QJsonDocument(vocab).toJson());
        QJsonObject header;
        QByteArray body;
        int seed = 1;
        for (const auto& [name, shape] : tensors) {
            int count = 1;
            QJsonArray dims;
            for (const int s : shape) {
                count *= s;
                dims.append(s);
            }
            for (int i = 0; i < count; ++i, ++seed) {
                // Values float16 must round: halfway cases, tiny ones that become subnormal or zero,
                // large ones, and ordinary ones with more bits than a half holds.
                static const float special[] = {
                    1.0f + 0x1p-11f, 1.0f + 3 * 0x1p-11f, 0x1p-20f, 3e-8f, -0x1p-25f, 65519.0f, 70000.0f, -2.5f, 0.1f,
                    1.0f / 3};
                const float v = seed % 7 == 0 ? special[(seed / 7) % 10] : float(std::sin(seed * 0.77) * 1.7);
                body.append(reinterpret_cast<const char*>(&v), 4);
            }
            header.insert(name, QJsonObject{{"dtype", dtypeOverride.isEmpty() ? QStringLiteral("F32") : dtypeOverride},
                                            {"shape", dims},
                                            {"data_offsets", QJsonArray{body.size() - 4 * count, body.size()}}});
        }
        const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
        const quint64 length = quint64(json.size());
        QByteArray file(reinterpret_cast<const char*>(&length), 8);
        file += json + body;
        if (damage) damage(file);
        put(dir + "/model.safetensors", file);
    }
};

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList filesIn(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden); }

TEST(WhisperCheckpoint, TheConversionWritesThePythonConvertersBytes) {
    QTemporaryDir dir;
    Fixture().write(dir.path());
    const QString out = dir.filePath("ggml-test.bin");
    const QByteArray sha1 = convertWhisperCheckpoint(dir.path(), out);
    const QByteArray bytes = fileBytes(out);
    EXPECT_EQ(sha1, QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());

    // The layout, read back: magic, the eleven numbers, the filter bank, the vocabulary's bytes.
    ASSERT_GT(bytes.size(), 48 + 80 * 201 * 4);
    const auto intAt = [&](qsizetype at) {
        qint32 v;
        std::memcpy(&v, bytes.constData() + at, 4);
        return v;
    };
    EXPECT_EQ(intAt(0), 0x67676D6C);
    EXPECT_EQ(intAt(4 * 10), 80);
    EXPECT_EQ(intAt(4 * 11), 1);
    EXPECT_EQ(intAt(48), 80);
    EXPECT_EQ(intAt(52), 201);
    qsizetype at = 56 + 80 * 201 * 4;
    EXPECT_EQ(intAt(at), 5);
    at += 4;
    QList<QByteArray> tokens;
    for (int i = 0; i < 5; ++i) {
        const int length = intAt(at);
        tokens << bytes.mid(at + 4, length);
        at += 4 + length;
    }
    EXPECT_EQ(tokens, (QList<QByteArray>{"a", "b", " c", "\n", "<|endoftext|>"}));

    // The same bytes as the project's Python converter, where its tools are at hand (scripts/test
    // makes them and names their python).
    const QString python = qEnvironmentVariable("CORVANTA_TEST_SPEECH_PYTHON");
    if (python.isEmpty() || !QFile::exists(python))
        GTEST_SKIP() << "no speech tools venv: the byte comparison is skipped";
    const QString script = QStringLiteral(CORVANTA_SOURCE_DIR "/tools/whisper-convert/hf_to_ggml.py");
    const QString theirs = dir.filePath("ggml-python.bin");
    QProcess p;
    p.start(python, {script, "--dir", dir.path(), "--out", theirs});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QByteArray expected = fileBytes(theirs);
    ASSERT_EQ(bytes.size(), expected.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], expected[i]) << "first differing byte at " << i;
}

TEST(WhisperCheckpoint, TheRealTinyModelConvertsToItsKnownChecksum) {
    // The hub's client keeps what it fetched under HF_HOME (default ~/.cache/huggingface).
    QString home = qEnvironmentVariable("HF_HOME");
    if (home.isEmpty()) home = QDir::homePath() + "/.cache/huggingface";
    QString checkpoint;
    QDirIterator it(home + "/hub/models--openai--whisper-tiny.en/snapshots", QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString d = it.next();
        if (QFile::exists(d + "/model.safetensors") && QFile::exists(d + "/vocab.json") &&
            QFile::exists(d + "/config.json"))
            checkpoint = d;
    }
    if (checkpoint.isEmpty()) GTEST_SKIP() << "openai/whisper-tiny.en is not in the hub's cache here";
    QTemporaryDir out;
    const QByteArray expected = WhisperSpeechEngine::convertedChecksums().value("tiny.en");
    EXPECT_EQ(convertWhisperCheckpoint(checkpoint, out.filePath("ggml-tiny.en.bin"), expected), expected);
}

TEST(WhisperCheckpoint, ACheckpointItCannotReadIsRefusedWithItsReasonAndNothingLeft) {
    struct Case {
        const char* what;
        std::function<void(Fixture&)> spoil;
        const char* says;
        QByteArray expectedSha1 = {};
    };
    const Case cases[] = {
        {"a tensor missing", [](Fixture& f) { f.tensors.pop_back(); }, "has no tensor model.decoder.layer_norm.bias"},
        {"a header longer than the file", [](Fixture& f) { f.damage = [](QByteArray& b) { b[5] = char(0x7f); }; },
         "header length"},
        {"a file cut short", [](Fixture& f) { f.damage = [](QByteArray& b) { b.chop(40); }; }, "outside the file"},
        {"an unsupported type", [](Fixture& f) { f.dtypeOverride = "I64"; }, "unsupported type"},
        {"a gap in the vocabulary", [](Fixture& f) { f.vocab.insert("z", 9); }, "without gaps"},
        {"a token outside the byte alphabet", [](Fixture& f) { f.vocab.insert(QStringLiteral("\u4e2d"), 5); },
         "byte alphabet"},
        {"no number of mel bins", [](Fixture& f) { f.config.remove("num_mel_bins"); }, "num_mel_bins"},
        {"a checksum that differs", [](Fixture&) {}, "not the expected", QByteArray(40, 'a')},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        Fixture f;
        c.spoil(f);
        f.write(dir.path());
        const QStringList before = filesIn(dir.path());
        try {
            convertWhisperCheckpoint(dir.path(), dir.filePath("ggml-x.bin"), c.expectedSha1);
            ADD_FAILURE() << c.what << ": converted";
        } catch (const WhisperError& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.says))) << c.what << ": " << e.message().toStdString();
        }
        EXPECT_EQ(filesIn(dir.path()), before) << c.what;
    }
}

// A hub on loopback: the engine's file at /ggerganov/whisper.cpp/resolve/main/ggml-NAME.bin answers
// `ggmlStatus`; the checkpoint's files at /openai/whisper-NAME/resolve/REV/FILE are those of `dir`.
class Hub {
public:
    Hub(QString dir, int ggmlStatus) : dir_(std::move(dir)) {
        server_.Get(R"(/ggerganov/whisper\.cpp/resolve/main/(.+))",
                    [this, ggmlStatus](const httplib::Request&, httplib::Response& r) {
                        ++ggmlRequests;
                        r.status = ggmlStatus;
                    });
        server_.Get(R"(/openai/whisper-tiny\.en/resolve/(\w+)/([\w.]+))",
                    [this](const httplib::Request& q, httplib::Response& r) {
                        ++checkpointRequests;
                        QFile f(dir_ + "/" + QString::fromStdString(q.matches[2]));
                        if (q.matches[1] != "rev1" || !f.open(QIODevice::ReadOnly)) {
                            r.status = 404;
                            return;
                        }
                        r.set_content(f.readAll().toStdString(), "application/octet-stream");
                    });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
        saved_ = qgetenv("HF_ENDPOINT");
        qputenv("HF_ENDPOINT", QByteArray("http://127.0.0.1:") + QByteArray::number(port_));
    }
    ~Hub() {
        qputenv("HF_ENDPOINT", saved_);
        server_.stop();
        thread_.join();
    }
    std::atomic<int> ggmlRequests{0};
    std::atomic<int> checkpointRequests{0};

private:
    QString dir_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    QByteArray saved_;
};

TEST(WhisperCheckpoint, AModelTheHubServesOnlyAsItsCheckpointIsConvertedIntoPlace) {
    QTemporaryDir source;
    Fixture().write(source.path());
    QTemporaryDir scratch;
    const QByteArray sha1 = convertWhisperCheckpoint(source.path(), scratch.filePath("reference.bin"));
    const QByteArray model = fileBytes(scratch.filePath("reference.bin"));

    struct Case {
        const char* what;
        int ggmlStatus;
        QByteArray sha1;  // what the converted file must have
        bool installed;
        bool checkpointAsked;  // whether the checkpoint was fetched at all
        const char* says = "";
    };
    const Case cases[] = {
        {"the file refused (403)", 403, sha1, true, true},
        {"the file missing (404)", 404, sha1, true, true},
        {"a conversion whose checksum differs", 403, QByteArray(40, 'b'), false, true, "converting it failed"},
        {"a server failure is no refusal", 500, sha1, false, false, "Internal Server Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hub hub(source.path(), c.ggmlStatus);
        QTemporaryDir models;
        WhisperSpeechEngine engine(models.path(), WhisperSpeechEngine::defaultModelBaseUrl(),
                                   {{"tiny.en", QByteArray(40, 'c')}}, {});
        engine.setCheckpoints({{"tiny.en", {"openai/whisper-tiny.en", "rev1", c.sha1}}});
        qint64 lastProgress = 0;
        QObject::connect(&engine, &SpeechEngine::downloadProgress,
                         [&](qint64 received, qint64) { lastProgress = received; });
        QString failure;
        try {
            EXPECT_EQ(runTask(engine.downloadModel("tiny.en")), engine.modelPath("tiny.en"));
        } catch (const DownloadError& e) {
            failure = e.message();
        }
        EXPECT_EQ(hub.ggmlRequests.load(), 1);
        EXPECT_EQ(hub.checkpointRequests.load() > 0, c.checkpointAsked);
        if (c.installed) {
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
            EXPECT_EQ(fileBytes(engine.modelPath("tiny.en")), model);
            EXPECT_GT(lastProgress, 0);
            EXPECT_TRUE(runTask(engine.checkModel("tiny.en"))) << "a converted model counts as sound";
        } else {
            EXPECT_TRUE(failure.contains(QLatin1String(c.says))) << failure.toStdString();
            EXPECT_FALSE(QFile::exists(engine.modelPath("tiny.en")));
        }
        // Neither the checkpoint's folder nor a partial file stays behind.
        const QStringList left = QDir(models.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(left, c.installed ? QStringList{"ggml-tiny.en.bin"} : QStringList{}) << left.join(", ").toStdString();
    }
}

}  // namespace

}  // namespace corvanta
