#pragma once
// Speech to text on this computer, for dictations made without a network: whether the speech model
// is here, fetching it once, and transcribing a recording with it.

#include "platform/error.h"
#include "platform/audio_converter.h"
#include "platform/speech_engine.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>
#include <optional>
#include <stdexcept>

namespace corvanta {

enum class ModelStatus { unknown, notDownloaded, downloading, ready, downloadFailed, unsupported };

// What the Settings screen shows for each status of the model `name`.
QString modelStatusText(ModelStatus status, const QString& name = QStringLiteral("base.en"));

// An English speech model the user may choose, with what it costs here.
struct SpeechModelChoice {
    QString name;   // "base.en"
    qint64 bytes;   // its file's size
    QString speed;  // in words, as measured on a two-core machine ("about 4 s for a 1-minute dictation")
};

class LocalTranscriptionUnavailable : public Error {
public:
    explicit LocalTranscriptionUnavailable(const QString& message)
        : Error(QStringLiteral("local_transcription_unavailable"), message) {}
    QString toString() const override { return "LocalTranscriptionUnavailable: " + message(); }

    static QString noModel() {
        return QStringLiteral(
            "Offline transcription model is not downloaded yet. Connect to the internet once to set it up.");
    }
    static QString conversionFailed() { return QStringLiteral("Could not prepare audio for offline transcription."); }
    static QString noResult() { return QStringLiteral("Offline transcription returned no result."); }
};

class LocalTranscriptionService : public QObject {
    Q_OBJECT
public:
    // The model used unless the user chose another: the best balance of accuracy and speed.
    static inline const QString kModelName = QStringLiteral("base.en");
    // tiny.en, base.en, small.en: smallest and fastest first.
    static const std::vector<SpeechModelChoice>& modelChoices();
    static bool isKnownModel(const QString& name);

    QString modelName() const { return modelName_; }
    // Uses another model from now on (a known one; others are ignored). Its status is "checking"
    // until warmUp() has looked for it; a download under way for the previous one is cancelled.
    void setModelName(const QString& name);

    LocalTranscriptionService(std::unique_ptr<SpeechEngine> engine, std::unique_ptr<AudioConverter> converter,
                              QObject* parent = nullptr);
    ~LocalTranscriptionService() override;

    ModelStatus status() const { return status_; }
    std::optional<QString> modelPath() const { return modelPath_; }
    bool isDownloading() const { return downloading_; }

    // Learns whether the model is here. Never fails.
    QCoro::Task<void> warmUp();
    // Makes the model present, downloading it when needed. Never fails; false when it is not ready.
    QCoro::Task<bool> ensureModelReady();
    // Stops the download under way; ensureModelReady() then answers false with the model not
    // downloaded (a choice of the user, not a failure) and nothing of it on disk.
    void cancelDownload();
    // The transcript of `audioPath`, trimmed. Throws LocalTranscriptionUnavailable, or the engine's
    // own failure.
    QCoro::Task<QString> transcribeAudio(QString audioPath);

    SpeechEngine& engine() { return *engine_; }

signals:
    void statusChanged(ModelStatus status);
    // While the model downloads: bytes so far and the total (-1 when unknown).
    void downloadProgress(qint64 received, qint64 total);

private:
    void setStatus(ModelStatus status);

    std::unique_ptr<SpeechEngine> engine_;
    QString modelName_ = kModelName;
    std::unique_ptr<AudioConverter> converter_;
    ModelStatus status_ = ModelStatus::unknown;
    std::optional<QString> modelPath_;
    bool downloading_ = false;
    bool cancelled_ = false;
};

}  // namespace corvanta
