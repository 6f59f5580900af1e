#include "services/local_transcription_service.h"

#include "platform/debug_log.h"
#include "store/storage_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <exception>

namespace corvanta {

namespace {

QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace

QString modelStatusText(ModelStatus status, const QString& name) {
    switch (status) {
    case ModelStatus::unknown: return QStringLiteral("Whisper %1 — checking…").arg(name);
    case ModelStatus::notDownloaded: return QStringLiteral("Whisper %1 — not yet downloaded (connect to internet)").arg(name);
    case ModelStatus::downloading: return QStringLiteral("Whisper %1 — downloading…").arg(name);
    case ModelStatus::ready: return QStringLiteral("Whisper %1 — installed").arg(name);
    case ModelStatus::downloadFailed: return QStringLiteral("Whisper %1 — download failed; tap to retry").arg(name);
    case ModelStatus::unsupported:
        return QStringLiteral("Not available in the browser — recordings are queued and transcribed online");
    }
    return {};
}

// Sizes as the engine's model repository lists the files; the speed as measured with the engine on
// two cores of a busy build machine (a 60-second dictation through the reporting service: 3.5, 6 and
// 18 s): a quiet machine is faster.
const std::vector<SpeechModelChoice>& LocalTranscriptionService::modelChoices() {
    static const std::vector<SpeechModelChoice> choices = {
        {QStringLiteral("tiny.en"), 77'704'715,
         QStringLiteral("fastest, least accurate: about %1 s per minute of dictation").arg(4)},
        {QStringLiteral("base.en"), 147'964'211,
         QStringLiteral("recommended: about %1 s per minute of dictation").arg(7)},
        {QStringLiteral("small.en"), 487'614'201,
         QStringLiteral("most accurate, slowest: about %1 s per minute of dictation").arg(20)},
    };
    return choices;
}

bool LocalTranscriptionService::isKnownModel(const QString& name) {
    const auto& choices = modelChoices();
    return std::any_of(choices.begin(), choices.end(), [&](const SpeechModelChoice& c) { return c.name == name; });
}

void LocalTranscriptionService::setModelName(const QString& name) {
    if (!isKnownModel(name) || name == modelName_) return;
    if (downloading_) cancelDownload();
    modelName_ = name;
    modelPath_.reset();
    setStatus(ModelStatus::unknown);
}

LocalTranscriptionService::LocalTranscriptionService(std::unique_ptr<SpeechEngine> engine,
                                                     std::unique_ptr<AudioConverter> converter, QObject* parent)
    : QObject(parent), engine_(std::move(engine)), converter_(std::move(converter)) {
    connect(engine_.get(), &SpeechEngine::downloadProgress, this, &LocalTranscriptionService::downloadProgress);
}

LocalTranscriptionService::~LocalTranscriptionService() = default;

void LocalTranscriptionService::setStatus(ModelStatus status) {
    if (status_ == status) return;
    status_ = status;
    emit statusChanged(status);
}

QCoro::Task<void> LocalTranscriptionService::warmUp() {
    std::exception_ptr failure;
    QPointer<LocalTranscriptionService> self(this);
    try {
        modelPath_ = engine_->modelPath(modelName_);
        // Not mere presence: a damaged model file would stop the engine, so the engine checks it
        // (the first check of a run reads the whole file, off this thread).
        auto checking = engine_->checkModel(modelName_);
        const bool present = co_await std::move(checking);
        if (!self) co_return;
        // A download under way keeps saying so until it ends.
        if (present || !downloading_) setStatus(present ? ModelStatus::ready : ModelStatus::notDownloaded);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        debugLog("LocalTranscriptionService.warmUp failed: " + describe(failure));
        setStatus(ModelStatus::notDownloaded);
    }
    co_return;
}

QCoro::Task<bool> LocalTranscriptionService::ensureModelReady() {
    if (status_ == ModelStatus::ready) co_return true;
    if (downloading_) co_return false;
    downloading_ = true;
    cancelled_ = false;
    setStatus(ModelStatus::downloading);
    std::exception_ptr failure;
    bool ready = false;
    try {
        const QString path = co_await engine_->downloadModel(modelName_);
        modelPath_ = path;
        ready = !path.isEmpty() && QFileInfo::exists(path);
    } catch (...) {
        failure = std::current_exception();
    }
    downloading_ = false;
    if (cancelled_ && !ready) {
        debugLog(QStringLiteral("LocalTranscriptionService: the model download was cancelled"));
        setStatus(ModelStatus::notDownloaded);
        co_return false;
    }
    if (failure) debugLog("LocalTranscriptionService.ensureModelReady failed: " + describe(failure));
    setStatus(ready ? ModelStatus::ready : ModelStatus::downloadFailed);
    co_return ready;
}

void LocalTranscriptionService::cancelDownload() {
    if (!downloading_) return;
    cancelled_ = true;
    engine_->cancelDownload();
}

QCoro::Task<QString> LocalTranscriptionService::transcribeAudio(QString audioPath) {
    if (status_ != ModelStatus::ready) {
        co_await warmUp();
        if (status_ != ModelStatus::ready) throw LocalTranscriptionUnavailable(LocalTranscriptionUnavailable::noModel());
    }
    const QString wavPath = QDir(StoragePaths::recordings()).filePath(QFileInfo(audioPath).completeBaseName() + ".wav");

    std::exception_ptr failure;
    QString text;
    try {
        const std::optional<QString> converted = co_await converter_->convertToWav(audioPath, wavPath);
        if (!converted || !QFileInfo::exists(*converted))
            throw LocalTranscriptionUnavailable(LocalTranscriptionUnavailable::conversionFailed());
        const std::optional<QString> result = co_await engine_->transcribe(*modelPath_, *converted);
        if (!result) throw LocalTranscriptionUnavailable(LocalTranscriptionUnavailable::noResult());
        text = result->trimmed();
    } catch (...) {
        failure = std::current_exception();
    }
    if (QFileInfo::exists(wavPath)) QFile::remove(wavPath);
    if (failure) std::rethrow_exception(failure);
    co_return text;
}

}  // namespace corvanta
