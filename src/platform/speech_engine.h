#pragma once
// The on-device speech-to-text engine: where a model lives, fetching it once, and transcribing a
// 16 kHz mono WAV file with it.

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QHash>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <atomic>
#include <memory>
#include <optional>

namespace corvanta {

class FileDownload;

class SpeechEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The full path of the model's file, whether or not it exists.
    virtual QString modelPath(const QString& modelName) const = 0;
    // Makes the model's file exist at modelPath() and gives that path. Throws on failure.
    virtual QCoro::Task<QString> downloadModel(QString modelName) = 0;
    // English, no translation, no timestamps. The recognised text, or none when the engine could not
    // decode the audio. Throws when the model or the file cannot be read.
    virtual QCoro::Task<std::optional<QString>> transcribe(QString modelPath, QString wavPath) = 0;
    // Whether the model's file is here and fit to load. This default only asks whether it exists.
    virtual QCoro::Task<bool> checkModel(QString modelName);
    // Ends a download under way: downloadModel() then throws and leaves no partial model. Engines
    // that fetch nothing ignore it.
    virtual void cancelDownload() {}

signals:
    void downloadProgress(qint64 received, qint64 total);
};

// whisper.cpp. Models are the engine's ggml files ("ggml-" + name + ".bin") in `modelDir`, fetched
// from `modelBaseUrl` + "/ggml-" + name + ".bin" and checked against their published SHA-1 and size.
// A model file on disk is trusted once its SHA-1 matches (checked once per engine, on a worker
// thread) and as long as its size stays what it was then (checked before every load; before the
// first check, against the published size). A file that fails either is deleted, so the model counts
// as not downloaded and the next download replaces it. A model without a known checksum or size is
// not checked for it.
//
// Destroying the engine, or the application quitting, stops a transcription under way: it then fails
// promptly instead of keeping the process alive until the end of the recording.
class WhisperSpeechEngine : public SpeechEngine {
    Q_OBJECT
public:
    WhisperSpeechEngine(QString modelDir, QUrl modelBaseUrl, QMap<QString, QByteArray> sha1 = publishedChecksums(),
                        QMap<QString, qint64> sizes = publishedSizes(), QObject* parent = nullptr);
    ~WhisperSpeechEngine() override;

    QString modelPath(const QString& modelName) const override;
    QCoro::Task<QString> downloadModel(QString modelName) override;
    QCoro::Task<std::optional<QString>> transcribe(QString modelPath, QString wavPath) override;
    QCoro::Task<bool> checkModel(QString modelName) override;
    void cancelDownload() override;

    // The engine's public model repository on the model hub (HF_ENDPOINT, see hub_environment.h).
    static QUrl defaultModelBaseUrl();
    // SHA-1 of the published model files this program knows, by model name.
    static QMap<QString, QByteArray> publishedChecksums();
    // Sizes in bytes of the same files.
    static QMap<QString, qint64> publishedSizes();
    // SHA-1 of the same models converted from the original checkpoints by the project's converter;
    // a model file on disk that matches one of these is as sound as the published one.
    static QMap<QString, QByteArray> convertedChecksums();

    // Where the hub serves only a model's original checkpoint (the engine's file is refused or
    // missing), the download fetches the checkpoint from this repository at this revision and converts
    // it (whisper_checkpoint.h); the result must have the SHA-1 given.
    struct Checkpoint {
        QString repo;      // "openai/whisper-base.en"
        QString revision;  // a commit, so that the bytes are the ones the SHA-1 was taken of
        QByteArray sha1;   // of the converted file
    };
    static QMap<QString, Checkpoint> knownCheckpoints();
    void setCheckpoints(QMap<QString, Checkpoint> checkpoints) { checkpoints_ = std::move(checkpoints); }

private:
    // The size the file at `path` must have: the size it had when its SHA-1 matched this run, else
    // the published size of `name`'s model; none when neither is known.
    std::optional<qint64> expectedSize(const QString& name, const QString& path) const;
    void discardDamaged(const QString& path, const QString& why);
    // Fetches `name`'s checkpoint into a folder of its own beside the models, converts it to `path`
    // and removes the folder, whatever happens. Throws DownloadError.
    QCoro::Task<void> convertFromCheckpoint(QString name, QString path);

    QString modelDir_;
    QUrl modelBaseUrl_;
    QMap<QString, QByteArray> sha1_;
    QMap<QString, qint64> sizes_;
    // Model files whose SHA-1 matched since this engine was made, with their size then.
    QHash<QString, qint64> verified_;
    // Shared with the transcriptions on worker threads, which may outlive the engine.
    std::shared_ptr<std::atomic<bool>> stopping_;
    QMap<QString, Checkpoint> checkpoints_ = knownCheckpoints();
    QPointer<FileDownload> download_;  // the download under way
    bool cancelPending_ = false;        // cancelled before its bytes started to come
    // Set by cancelDownload() while a checkpoint is converted (on a worker thread).
    std::shared_ptr<std::atomic<bool>> conversionCancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace corvanta
