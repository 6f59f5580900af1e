#pragma once
#include "platform/error.h"
#include "services/service_limits.h"
// One audio file per dictation take: permission, the input devices, start/pause/resume/stop into a
// fresh ".m4a" file in the recordings directory, the running time in whole seconds, the input level
// five times a second, and one event when a take reaches the longest length the reporting service
// accepts.
//
// The three streams are signals: every connected listener gets the events sent after it connected.
// After close() nothing more is sent.

#include "platform/microphone_recorder.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QTimer;

namespace corvanta {

struct RecordingArtifact {
    QString path;
    std::chrono::seconds duration{0};
};

class AudioRecordingException : public Error {
public:
    explicit AudioRecordingException(const QString& message) : Error(QStringLiteral("recording"), message) {}
    QString toString() const override { return "AudioRecordingException: " + message(); }

    static QString permissionDenied() { return QStringLiteral("Microphone permission denied. Enable it in system settings."); }
    static QString nothingCaptured() { return QStringLiteral("Recording stopped before any audio was captured."); }
};

class AudioRecordingService : public QObject {
    Q_OBJECT
public:
    // Where a service's settings come from; `limits` is asked at the start of every take.
    struct Setup {
        std::function<ServiceLimits()> limits;
        QString recordingsFolder;
        std::chrono::milliseconds tickInterval = kTickInterval;
    };

    // The service owns `recorder` and closes it with itself.
    AudioRecordingService(std::unique_ptr<MicrophoneRecorder> recorder, Setup setup, QObject* parent = nullptr);
    ~AudioRecordingService() override;

    static constexpr int kBitRate = 96000;
    static constexpr std::chrono::milliseconds kTickInterval{1000};
    static constexpr std::chrono::milliseconds kLevelInterval{200};

    // Any failure gives false.
    QCoro::Task<bool> requestPermission();
    // Empty without permission or on any failure.
    QCoro::Task<QList<AudioInputDevice>> listInputDevices();
    // Starts a take and gives its file path. Throws AudioRecordingException without permission;
    // a recorder failure passes through unchanged.
    QCoro::Task<QString> start(std::optional<QString> deviceId = std::nullopt);
    QCoro::Task<void> pause();
    QCoro::Task<void> resume();
    // Ends the take. The clock and the level events stop even when the recorder fails to finish
    // the file; its failure then passes through.
    QCoro::Task<RecordingArtifact> stop();
    // Stops listening to the recorder and closes it; nothing is sent afterwards.
    void close();

    std::chrono::seconds elapsed() const { return elapsed_; }
    std::optional<QString> currentPath() const { return currentPath_; }
    std::optional<std::chrono::seconds> maxDuration() const { return maxDuration_; }
    bool isLimitReached() const { return limitReached_; }

signals:
    void elapsedChanged(std::chrono::seconds elapsed);
    void amplitudeChanged(double currentDbfs);
    void limitReached();
    // The running take cannot go on (the file cannot be written, the microphone went away); stop()
    // still ends it and keeps what was recorded.
    void captureFailed(const QString& reason);
    // The system took the microphone away for a while: the take is paused, its time stands still,
    // and resume() carries it on.
    void captureInterrupted(const QString& reason);

private:
    void tick();
    void startTicking();
    void cancelLevelSubscription();

    std::unique_ptr<MicrophoneRecorder> recorder_;
    Setup setup_;
    QTimer* tickTimer_ = nullptr;
    QMetaObject::Connection levelSubscription_;
    std::chrono::seconds elapsed_{0};
    std::optional<QString> currentPath_;
    std::optional<std::chrono::seconds> maxDuration_;
    bool limitReached_ = false;
    bool closed_ = false;
};

}  // namespace corvanta
