#include "speech/speech_transcriber.h"

#include "platform/audio_converter.h"
#include "platform/speech_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using corvanta::FfmpegAudioConverter;
using corvanta::WhisperSpeechEngine;

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// "…/ggml-base.en.bin" → "base.en"
QString modelNameOf(const std::string& path) {
    const QString name = QFileInfo(qt(path)).fileName();
    return name.mid(5, name.size() - 9);
}

// An extension FFmpeg can take a hint from, and nothing that could make a path of it.
QString safeExtension(const std::string& fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos) return QStringLiteral("bin");
    QString extension;
    for (const char c : fileName.substr(dot + 1)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) || extension.size() >= 5) return QStringLiteral("bin");
        extension += QChar::fromLatin1(char(std::tolower(static_cast<unsigned char>(c))));
    }
    return extension.isEmpty() ? QStringLiteral("bin") : extension;
}

// Writes `bytes` to a new file that only this user can read.
bool writePrivateFile(const QString& path, std::string_view bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        written += std::size_t(n);
    }
    return ::close(fd) == 0;
}

// What one transcription came to, handed from the event-loop thread to the request thread.
struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QString text;
    std::string error;
};

}  // namespace

struct SpeechTranscriber::Impl {
    std::string modelFile;
    QString modelName;
    std::unique_ptr<WhisperSpeechEngine> engine;  // used on the event-loop thread only
    FfmpegAudioConverter converter;
    std::unique_ptr<QTemporaryDir> ownFolder;
    QString folder;
    QObject loopThread;  // queued calls to it run on the event-loop thread
    std::atomic<bool> ready{false};
    std::atomic<bool> stopping{false};
    std::mutex oneAtATime;
    long long uploads = 0;  // under oneAtATime
};

namespace {

QCoro::Task<bool> checkModel(WhisperSpeechEngine* engine, QString name) {
    bool present = false;
    try {
        auto checking = engine->checkModel(name);
        present = co_await std::move(checking);
    } catch (...) {
        present = false;  // an unreadable model is no model
    }
    co_return present;
}

// The program's own steps for one recording: check the model, convert to 16 kHz mono WAV,
// transcribe. Runs on the event-loop thread; the outcome goes to the waiting request thread.
QCoro::Task<void> transcribeOnLoop(SpeechTranscriber::Impl* impl, std::shared_ptr<Outcome> outcome, QString input,
                                   QString wav) {
    QString text;
    std::string error;
    try {
        auto checking = checkModel(impl->engine.get(), impl->modelName);
        const bool present = co_await std::move(checking);
        impl->ready = present;
        if (!present) {
            error = "The speech model " + impl->modelFile + " is missing or damaged, so the recording was not transcribed.";
        } else {
            auto converting = impl->converter.convertToWav(input, wav);
            const std::optional<QString> converted = co_await std::move(converting);
            if (!converted || !QFileInfo::exists(*converted)) {
                error = "The recording could not be prepared for the speech engine.";
            } else {
                auto running = impl->engine->transcribe(impl->engine->modelPath(impl->modelName), *converted);
                const std::optional<QString> result = co_await std::move(running);
                text = result.value_or(QString()).trimmed();
            }
        }
    } catch (const std::exception& e) {
        error = std::string("The speech engine failed: ") + e.what();
    } catch (...) {
        error = "The speech engine failed.";
    }
    {
        std::lock_guard lock(outcome->mutex);
        outcome->finished = true;
        outcome->text = text;
        outcome->error = error;
    }
    outcome->done.notify_all();
}

}  // namespace

SpeechTranscriber::SpeechTranscriber(std::string modelFile, std::string workFolder, double longestSeconds)
    : impl_(std::make_unique<Impl>()) {
    impl_->modelFile = std::move(modelFile);
    impl_->converter = FfmpegAudioConverter(longestSeconds);
    if (!impl_->modelFile.empty()) {
        impl_->modelName = modelNameOf(impl_->modelFile);
        // The published checksum and size apply to the program's own model name; a model under
        // another name is only required to exist.
        impl_->engine = std::make_unique<WhisperSpeechEngine>(QFileInfo(qt(impl_->modelFile)).absolutePath(),
                                                             WhisperSpeechEngine::defaultModelBaseUrl());
    }
    if (workFolder.empty()) {
        impl_->ownFolder = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath("corvanta-reporting-XXXXXX"));
        impl_->folder = impl_->ownFolder->path();
    } else {
        impl_->folder = qt(workFolder);
        QDir().mkpath(impl_->folder);
    }
    // Uploads are patients' dictations.
    ::chmod(QFile::encodeName(impl_->folder).constData(), 0700);
}

SpeechTranscriber::~SpeechTranscriber() = default;

bool SpeechTranscriber::isModelFileName(const std::string& path) {
    const QString name = QFileInfo(qt(path)).fileName();
    return name.startsWith(QStringLiteral("ggml-")) && name.endsWith(QStringLiteral(".bin")) && name.size() > 9;
}

const std::string& SpeechTranscriber::modelFile() const {
    return impl_->modelFile;
}

bool SpeechTranscriber::checkOnThisThread() {
    if (!impl_->engine) return false;
    impl_->ready = QCoro::waitFor(checkModel(impl_->engine.get(), impl_->modelName));
    return impl_->ready;
}

bool SpeechTranscriber::ready() const {
    return impl_->ready;
}

std::string SpeechTranscriber::transcribe(std::string_view audio, const std::string& fileName) {
    if (!impl_->engine) throw Failure("No speech model is installed on this reporting service.");
    std::lock_guard one(impl_->oneAtATime);
    if (impl_->stopping) throw Failure("The reporting service is stopping.");

    const QString base = QDir(impl_->folder).filePath(QStringLiteral("upload-%1").arg(++impl_->uploads));
    const QString input = base + "." + safeExtension(fileName);
    const QString wav = base + ".wav";
    struct Cleanup {
        QString a, b;
        ~Cleanup() {
            QFile::remove(a);
            QFile::remove(b);
        }
    } cleanup{input, wav};
    if (!writePrivateFile(input, audio)) throw Failure("The recording could not be stored for transcription.");

    auto outcome = std::make_shared<Outcome>();
    QMetaObject::invokeMethod(
        &impl_->loopThread,
        [impl = impl_.get(), outcome, input, wav] {
            QCoro::connect(transcribeOnLoop(impl, outcome, input, wav), &impl->loopThread, [] {});
        },
        Qt::QueuedConnection);

    std::unique_lock lock(outcome->mutex);
    while (!outcome->finished) {
        // Checked now and then, so that stopping the service never waits on an engine that the event
        // loop, gone, will not resume.
        if (impl_->stopping) throw Failure("The reporting service is stopping.");
        outcome->done.wait_for(lock, std::chrono::milliseconds(200));
    }
    if (!outcome->error.empty()) throw Failure(outcome->error);
    return outcome->text.toStdString();
}

void SpeechTranscriber::stop() {
    impl_->stopping = true;
}
