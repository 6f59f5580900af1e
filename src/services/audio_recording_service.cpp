#include "services/audio_recording_service.h"

#include "models/uuid.h"
#include "store/store_io.h"
#include "services/service_limits.h"

#include <QDir>
#include <QTimer>

namespace corvanta {

AudioRecordingService::AudioRecordingService(std::unique_ptr<MicrophoneRecorder> recorder, Setup setup, QObject* parent)
    : QObject(parent), recorder_(std::move(recorder)), setup_(std::move(setup)) {
    connect(recorder_.get(), &MicrophoneRecorder::failed, this, [this](const QString& reason) {
        if (tickTimer_) tickTimer_->stop();
        if (!closed_) emit captureFailed(reason);
    });
    connect(recorder_.get(), &MicrophoneRecorder::interrupted, this, [this](const QString& reason) {
        if (tickTimer_) tickTimer_->stop();
        if (!closed_) emit captureInterrupted(reason);
    });
}

AudioRecordingService::~AudioRecordingService() {
    close();
}

QCoro::Task<bool> AudioRecordingService::requestPermission() {
    try {
        co_return co_await recorder_->hasPermission();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<QList<AudioInputDevice>> AudioRecordingService::listInputDevices() {
    try {
        // Awaited before the test, not inside it: GCC 12 never frees this coroutine's frame when
        // the co_await sits in an if condition (LeakSanitizer found it).
        const bool permitted = co_await recorder_->hasPermission();
        if (!permitted) co_return {};
        co_return co_await recorder_->listInputDevices();
    } catch (...) {
        co_return {};
    }
}

QCoro::Task<QString> AudioRecordingService::start(std::optional<QString> deviceId) {
    const bool permitted = co_await requestPermission();  // not in the if: see listInputDevices
    if (!permitted) throw AudioRecordingException(AudioRecordingException::permissionDenied());
    const QString fileName = newUuidV4() + ".m4a";
    elapsed_ = std::chrono::seconds(0);
    limitReached_ = false;
    createPrivateFolder(setup_.recordingsFolder);  // dictations are patient data: the user's alone
    const QString path = QDir(setup_.recordingsFolder).filePath(fileName);
    currentPath_ = path;
    maxDuration_ = (setup_.limits ? setup_.limits() : ServiceLimits()).maxDurationAt(kBitRate);
    // RecordConfig's defaults are the take's configuration: AAC-LC at kBitRate, 44.1 kHz stereo.
    RecordConfig config;
    config.deviceId = std::move(deviceId);
    co_await recorder_->start(std::move(config), path);
    if (!closed_) emit elapsedChanged(elapsed_);
    startTicking();
    cancelLevelSubscription();
    levelSubscription_ = connect(recorder_.get(), &MicrophoneRecorder::level, this, [this](double dbfs) {
        if (!closed_) emit amplitudeChanged(dbfs);
    });
    recorder_->startLevelEvents(kLevelInterval);
    co_return path;
}

QCoro::Task<void> AudioRecordingService::pause() {
    co_await recorder_->pause();
    if (tickTimer_) tickTimer_->stop();
}

QCoro::Task<void> AudioRecordingService::resume() {
    co_await recorder_->resume();
    if (!tickTimer_ || !tickTimer_->isActive()) startTicking();
}

QCoro::Task<RecordingArtifact> AudioRecordingService::stop() {
    // Before the first wait: a take being stopped no longer counts its time, whatever follows.
    if (tickTimer_) tickTimer_->stop();
    cancelLevelSubscription();
    std::optional<QString> path = co_await recorder_->stop();
    if (!path) path = currentPath_;
    if (!path) throw AudioRecordingException(AudioRecordingException::nothingCaptured());
    co_return RecordingArtifact{*path, elapsed_};
}

void AudioRecordingService::close() {
    if (tickTimer_) tickTimer_->stop();
    cancelLevelSubscription();
    closed_ = true;
    if (recorder_) recorder_->close();
}

void AudioRecordingService::startTicking() {
    if (!tickTimer_) {
        tickTimer_ = new QTimer(this);
        tickTimer_->setTimerType(Qt::PreciseTimer);
        tickTimer_->setInterval(setup_.tickInterval);
        connect(tickTimer_, &QTimer::timeout, this, &AudioRecordingService::tick);
    }
    tickTimer_->start();
}

void AudioRecordingService::tick() {
    elapsed_ += std::chrono::seconds(1);
    if (!closed_) emit elapsedChanged(elapsed_);
    if (maxDuration_ && !limitReached_ && elapsed_ >= *maxDuration_) {
        limitReached_ = true;
        if (!closed_) emit limitReached();
    }
}

void AudioRecordingService::cancelLevelSubscription() {
    if (levelSubscription_) {
        disconnect(levelSubscription_);
        levelSubscription_ = {};
        recorder_->stopLevelEvents();
    }
}

}  // namespace corvanta
