#include "platform/speech_engine.h"

#include "platform/debug_log.h"
#include "platform/file_download.h"
#include "platform/hub_environment.h"
#include "platform/whisper_checkpoint.h"
#include "platform/whisper_runner.h"
#include "platform/worker.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace corvanta {

QCoro::Task<bool> SpeechEngine::checkModel(QString modelName) { co_return QFileInfo::exists(modelPath(modelName)); }

WhisperSpeechEngine::WhisperSpeechEngine(QString modelDir, QUrl modelBaseUrl, QMap<QString, QByteArray> sha1,
                                         QMap<QString, qint64> sizes, QObject* parent)
    : SpeechEngine(parent),
      modelDir_(std::move(modelDir)),
      modelBaseUrl_(std::move(modelBaseUrl)),
      sha1_(std::move(sha1)),
      sizes_(std::move(sizes)),
      stopping_(std::make_shared<std::atomic<bool>>(false)) {
    // Qt waits for its worker threads when the application object goes; a transcription left running
    // would keep the process (and the store's locks) alive for as long as the recording takes.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [stopping = stopping_] { stopping->store(true); });
}

WhisperSpeechEngine::~WhisperSpeechEngine() { stopping_->store(true); }

QUrl WhisperSpeechEngine::defaultModelBaseUrl() {
    return HubEnvironment::fromProcess().resolveUrl(QStringLiteral("ggerganov/whisper.cpp"));
}

// The English models as published in the repository above: their SHA-1 as listed in whisper.cpp's
// models/README.md, and their sizes in bytes as the repository lists the files.
QMap<QString, QByteArray> WhisperSpeechEngine::publishedChecksums() {
    return {{QStringLiteral("tiny.en"), QByteArrayLiteral("c78c86eb1a8faa21b369bcd33207cc90d64ae9df")},
            {QStringLiteral("base.en"), QByteArrayLiteral("137c40403d78fd54d454da0f9bd998f78703390c")},
            {QStringLiteral("small.en"), QByteArrayLiteral("db8a495a91d927739e50b3fc1cc4c6b8f6c2d022")}};
}

QMap<QString, qint64> WhisperSpeechEngine::publishedSizes() {
    return {{QStringLiteral("tiny.en"), 77'704'715},
            {QStringLiteral("base.en"), 147'964'211},
            {QStringLiteral("small.en"), 487'614'201}};
}

// The same models made by tools/whisper-convert/hf_to_ggml.py from the original checkpoints
// (openai/whisper-NAME at the revisions that tool's README names). The file has the published
// file's layout and size; the bytes differ in rounding only, so its SHA-1 is its own.
QMap<QString, QByteArray> WhisperSpeechEngine::convertedChecksums() {
    return {{QStringLiteral("tiny.en"), QByteArrayLiteral("cbf5e1fa3e9ee1676b86237eaa54cb06f81a0f3f")},
            {QStringLiteral("base.en"), QByteArrayLiteral("d3ab92d56297310cca9d7e55b4790cbe609a2fc1")},
            {QStringLiteral("small.en"), QByteArrayLiteral("526dcf20952f885045ecf5e73fc7c7a160f7a812")}};
}

QMap<QString, WhisperSpeechEngine::Checkpoint> WhisperSpeechEngine::knownCheckpoints() {
    const QMap<QString, QByteArray> converted = convertedChecksums();
    const auto at = [&](const char* name, const char* revision) {
        return Checkpoint{QStringLiteral("openai/whisper-") + QLatin1String(name), QString::fromLatin1(revision),
                          converted.value(QLatin1String(name))};
    };
    return {{QStringLiteral("tiny.en"), at("tiny.en", "87c7102498dcde7456f24cfd30239ca606ed9063")},
            {QStringLiteral("base.en"), at("base.en", "911407f4214e0e1d82085af863093ec0b66f9cd6")},
            {QStringLiteral("small.en"), at("small.en", "e8727524f962ee844a7319d92be39ac1bd25655a")}};
}

QString WhisperSpeechEngine::modelPath(const QString& modelName) const {
    return QDir(modelDir_).filePath("ggml-" + modelName + ".bin");
}

void WhisperSpeechEngine::discardDamaged(const QString& path, const QString& why) {
    // A damaged model would stop the engine with an assertion that ends the whole program. Deleting
    // it makes the model "not downloaded", and the next download fetches a good copy.
    debugLog(QStringLiteral("WhisperSpeechEngine: %1 %2; deleted").arg(path, why));
    QFile::remove(path);
    verified_.remove(path);
}

std::optional<qint64> WhisperSpeechEngine::expectedSize(const QString& name, const QString& path) const {
    // The SHA-1 has the last word: a file that matched it this run keeps the size it had then, even
    // if the published size were ever wrong.
    if (const auto verified = verified_.constFind(path); verified != verified_.constEnd()) return *verified;
    if (const auto published = sizes_.constFind(name); published != sizes_.constEnd()) return *published;
    return std::nullopt;
}

QCoro::Task<bool> WhisperSpeechEngine::checkModel(QString modelName) {
    const QString path = modelPath(modelName);
    if (!QFileInfo::exists(path)) co_return false;
    const qint64 size = QFileInfo(path).size();
    const std::optional<qint64> expectedBytes = expectedSize(modelName, path);
    const bool sizeMatches = !expectedBytes || size == *expectedBytes;
    const QByteArray expected = sha1_.value(modelName).toLower();
    if (expected.isEmpty() || verified_.contains(path)) {
        if (sizeMatches) co_return true;
        discardDamaged(path, QStringLiteral("has %1 bytes instead of %2").arg(size).arg(*expectedBytes));
        co_return false;
    }

    // Reading 142 MiB takes a while on a slow disk: on a worker thread, so the window stays live.
    QPointer<WhisperSpeechEngine> self(this);
    auto hashing = runOnWorker([path]() -> QByteArray {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return {};
        QCryptographicHash sha1(QCryptographicHash::Sha1);
        if (!sha1.addData(&file)) return {};
        return sha1.result().toHex();
    });
    const QByteArray actual = co_await std::move(hashing);
    if (!self) co_return false;
    if (actual.isEmpty()) co_return false;  // unreadable now: not usable, but not known to be damaged
    if (actual != expected && actual != checkpoints_.value(modelName).sha1) {
        discardDamaged(path, QStringLiteral("does not match its published SHA-1"));
        co_return false;
    }
    if (!sizeMatches)
        debugLog(QStringLiteral("WhisperSpeechEngine: %1 matches its SHA-1 but has %2 bytes, not the published %3")
                     .arg(path)
                     .arg(size)
                     .arg(*expectedBytes));
    verified_.insert(path, size);
    co_return true;
}

void WhisperSpeechEngine::cancelDownload() {
    conversionCancelled_->store(true);
    if (download_) download_->cancel();
    else cancelPending_ = true;
}

QCoro::Task<QString> WhisperSpeechEngine::downloadModel(QString modelName) {
    cancelPending_ = false;
    conversionCancelled_->store(false);
    const QString path = modelPath(modelName);
    // A whole model is kept; a damaged one is deleted by the check and fetched again.
    QPointer<WhisperSpeechEngine> self(this);
    auto checking = checkModel(modelName);
    const bool whole = co_await std::move(checking);  // not in an if condition: GCC 12 leaks the frame
    if (whole) co_return path;
    if (!self) throw DownloadError("The speech engine was closed during the download.");
    if (!sha1_.contains(modelName))
        throw DownloadError(("No published checksum is known for the model " + modelName).toStdString());
    const HubEnvironment hub = HubEnvironment::fromProcess();
    if (hub.offline)
        throw DownloadError(QStringLiteral("The model hub is switched off on this computer (HF_HUB_OFFLINE), so the "
                                           "speech model %1 cannot be fetched.")
                                .arg(modelName));
    QString base = modelBaseUrl_.toString();
    while (base.endsWith('/')) base.chop(1);
    const QUrl url(base + "/ggml-" + modelName + ".bin");
    FileDownload download;
    if (hub.downloadTimeoutMs) download.setStallTimeout(*hub.downloadTimeoutMs);
    if (hub.mayCarryToken(url)) download.setBearerToken(hub.token);
    connect(&download, &FileDownload::progress, this, &SpeechEngine::downloadProgress);
    download_ = &download;
    if (cancelPending_) download.cancel();
    bool refused = false;
    try {
        co_await download.run(url, path, sha1_.value(modelName));
    } catch (const DownloadError& e) {
        // A hub that serves only the original checkpoints refuses the engine's file: make it here.
        if (!e.refused() || !checkpoints_.contains(modelName)) throw;
        refused = true;
    }
    if (!self) throw DownloadError("The speech engine was closed during the download.");
    download_ = nullptr;
    if (refused) {
        debugLog(QStringLiteral("WhisperSpeechEngine: %1 is refused; converting %2 instead")
                     .arg(url.toString(), checkpoints_.value(modelName).repo));
        co_await convertFromCheckpoint(modelName, path);
    }
    if (self) verified_.insert(path, QFileInfo(path).size());  // its SHA-1 was checked
    co_return path;
}

QCoro::Task<void> WhisperSpeechEngine::convertFromCheckpoint(QString name, QString path) {
    const Checkpoint checkpoint = checkpoints_.value(name);
    const HubEnvironment hub = HubEnvironment::fromProcess();
    const QString folder = QDir(modelDir_).filePath(QStringLiteral(".checkpoint-") + name);
    const auto removeFolder = [folder] { QDir(folder).removeRecursively(); };
    removeFolder();  // what an interrupted run left
    if (!QDir().mkpath(folder)) throw DownloadError(QStringLiteral("The folder %1 cannot be made.").arg(folder));
    QPointer<WhisperSpeechEngine> self(this);
    try {
        QString base = hub.resolveUrl(checkpoint.repo, checkpoint.revision).toString();
        while (base.endsWith(u'/')) base.chop(1);
        for (const char* file : kWhisperCheckpointFiles) {
            const QUrl url(base + u'/' + QLatin1String(file));
            FileDownload download;
            if (hub.downloadTimeoutMs) download.setStallTimeout(*hub.downloadTimeoutMs);
            if (hub.mayCarryToken(url)) download.setBearerToken(hub.token);
            // The weights are nearly all of the bytes: their progress is the download's.
            if (QLatin1String(file) == QLatin1String("model.safetensors"))
                connect(&download, &FileDownload::progress, this, &SpeechEngine::downloadProgress);
            download_ = &download;
            if (cancelPending_ || conversionCancelled_->load()) download.cancel();
            // No checksum of its own: the converted file's SHA-1 checks every byte that went into it.
            co_await download.run(url, QDir(folder).filePath(QLatin1String(file)), {});
            if (!self) throw DownloadError("The speech engine was closed during the download.");
            download_ = nullptr;
        }
        auto converting = runOnWorker([folder, path, sha1 = checkpoint.sha1, cancelled = conversionCancelled_,
                                       stopping = stopping_] {
            // A cancel, or the engine going away, stops it.
            return convertWhisperCheckpoint(folder, path, sha1, [&] { return cancelled->load() || stopping->load(); });
        });
        co_await std::move(converting);
    } catch (const WhisperError& e) {
        removeFolder();
        if (self) download_ = nullptr;
        throw DownloadError(QStringLiteral("The model hub serves the speech model %1 only as its original checkpoint, "
                                           "and converting it failed: %2")
                                .arg(name, e.message()));
    } catch (...) {
        removeFolder();
        if (self) download_ = nullptr;
        throw;
    }
    removeFolder();
}

QCoro::Task<std::optional<QString>> WhisperSpeechEngine::transcribe(QString modelPath, QString wavPath) {
    // Cheap enough to do before every load: a model cut short is the common damage, and the engine
    // does not survive loading one.
    for (auto it = sizes_.constBegin(); it != sizes_.constEnd(); ++it) {
        if (this->modelPath(it.key()) != modelPath || !QFileInfo::exists(modelPath)) continue;
        const qint64 size = QFileInfo(modelPath).size();
        if (const auto expected = expectedSize(it.key(), modelPath); expected && size != *expected) {
            discardDamaged(modelPath, QStringLiteral("has %1 bytes instead of %2").arg(size).arg(*expected));
            throw WhisperError("The speech model file is damaged: " + modelPath.toStdString());
        }
    }
    // The task is held in a variable: GCC 12 mishandles a lambda temporary inside a co_await expression.
    auto running = runOnWorker([modelPath, wavPath, stopping = stopping_] {
        WhisperOptions options;
        options.stop = stopping.get();
        options.prompt = QString::fromLatin1(kDictationPrompt);
        return whisperTranscribeWav(modelPath, wavPath, options);
    });
    co_return co_await std::move(running);
}

}  // namespace corvanta
