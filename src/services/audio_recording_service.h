#pragma once
// One audio file per dictation take: permission, the input devices, start/pause/resume/stop into a
// fresh ".m4a" file in the recordings directory, the running time in whole seconds, the input level
// five times a second, and one event when a take reaches the longest length the reporting service
// accepts.
//
// The three streams are signals: every connected listener gets the events sent after it connected.
// After dispose() nothing more is sent.

#include "platform/microphone_recorder.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class QTimer;

struct RecordingArtifact {
    QString path;
    std::chrono::seconds duration{0};
};

class AudioRecordingException : public std::runtime_error {
public:
    explicit AudioRecordingException(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
    QString toString() const { return "AudioRecordingException: " + message(); }

    static QString permissionDenied() { return QStringLiteral("Microphone permission denied. Enable it in system settings."); }
    static QString nothingCaptured() { return QStringLiteral("Recording stopped before any audio was captured."); }
};

class AudioRecordingService : public QObject {
    Q_OBJECT
public:
    // The service owns `recorder` and disposes it with itself.
    explicit AudioRecordingService(std::unique_ptr<MicrophoneRecorder> recorder, QObject* parent = nullptr);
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
    QCoro::Task<RecordingArtifact> stop();
    void dispose();

    std::chrono::seconds elapsed() const { return elapsed_; }
    std::optional<QString> currentPath() const { return currentPath_; }
    std::optional<std::chrono::seconds> maxDuration() const { return maxDuration_; }
    bool isLimitReached() const { return limitReached_; }

    // The configuration every take is recorded with.
    static RecordConfig recordConfig(std::optional<QString> deviceId);

    // Tests run the one-second tick faster; a zero interval restores the second.
    static void setTickIntervalForTesting(std::chrono::milliseconds interval);

signals:
    void elapsedChanged(std::chrono::seconds elapsed);
    void amplitudeChanged(double currentDbfs);
    void limitReached();

private:
    void tick();
    void startTicking();
    void cancelLevelSubscription();

    std::unique_ptr<MicrophoneRecorder> recorder_;
    QTimer* tickTimer_ = nullptr;
    QMetaObject::Connection levelSubscription_;
    std::chrono::seconds elapsed_{0};
    std::optional<QString> currentPath_;
    std::optional<std::chrono::seconds> maxDuration_;
    bool limitReached_ = false;
    bool closed_ = false;
};
