#pragma once
// The microphone: permission, the input devices, and recording one take into an AAC-LC `.m4a` file
// with pause and resume, publishing the input level at a fixed interval.
//
// The program uses the system's audio input (QtAudioRecorder). Setting the environment variable
// CORVANTA_MIC_WAV to an audio file makes it read that file in real time instead (WavFileRecorder),
// for demos and tests on machines without a microphone; the choice is written to the debug log and
// the file shows as the only input device, so it is never silent.

#include "platform/audio_codec.h"
#include "platform/error.h"

#include <QAnyStringView>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class QAudioSource;
class QIODevice;
class QTimer;

namespace corvanta {

struct AudioInputDevice {
    QString id;
    QString label;
    bool operator==(const AudioInputDevice&) const = default;
};

// How every take is recorded.
struct RecordConfig {
    int bitRate = 96000;
    int sampleRate = 44100;
    int numChannels = 2;
    std::optional<QString> deviceId;  // none: the system's default input
};

// A failure of the recorder itself (no device, the device refused, the file could not be written).
class MicrophoneError : public Error {
public:
    // Any text: a QString, or UTF-8 as FFmpeg, the engine and the standard library give it.
    explicit MicrophoneError(QAnyStringView message) : Error(QStringLiteral("microphone"), message.toString()) {}
};

class MicrophoneRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<bool> hasPermission() = 0;
    virtual QCoro::Task<QList<AudioInputDevice>> listInputDevices() = 0;
    // Recording into `path` has begun when the task completes. Throws MicrophoneError.
    virtual QCoro::Task<void> start(RecordConfig config, QString path) = 0;
    virtual QCoro::Task<void> pause() = 0;
    virtual QCoro::Task<void> resume() = 0;
    // Completes once the file is complete and playable; gives its path, or none when no take ran.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
    // Ends any take (keeping what was recorded) and releases the device.
    virtual void close() = 0;

    // `level` is emitted once per `interval` from now until stopLevelEvents().
    virtual void startLevelEvents(std::chrono::milliseconds interval) = 0;
    virtual void stopLevelEvents() = 0;

signals:
    // The input level over the last interval, in dBFS (0 is full scale; silence is kSilenceDbfs).
    void level(double currentDbfs);
    // The take cannot go on: the file cannot be written (a full disk) or the device went away.
    // Sent once per take, on the UI thread, as soon as it is known; what was recorded until then
    // stays in the file, and stop() still ends the take.
    void failed(const QString& reason);
    // The system took the input away for a while: the take is paused (nothing more reaches the
    // file) and goes on with resume(). Sent on the UI thread.
    void interrupted(const QString& reason);
};

// The root-mean-square level of interleaved s16 samples in dBFS, never below kSilenceDbfs.
inline constexpr double kSilenceDbfs = -160.0;
double levelDbfs(double sumOfSquares, qint64 sampleCount);

// The parts every recorder shares: the encoder on its worker thread, pause state and the level
// meter. A subclass supplies the PCM: it opens its source in openSource() and hands every chunk to
// deliverPcm() on the UI thread.
class PcmRecorder : public MicrophoneRecorder {
    Q_OBJECT
public:
    explicit PcmRecorder(QObject* parent = nullptr);
    ~PcmRecorder() override;

    QCoro::Task<void> start(RecordConfig config, QString path) override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> resume() override;
    QCoro::Task<std::optional<QString>> stop() override;
    void close() override;
    void startLevelEvents(std::chrono::milliseconds interval) override;
    void stopLevelEvents() override;

    bool isRecording() const { return writer_ != nullptr; }
    bool isPaused() const { return paused_; }

protected:
    // Opens the source for `config` and gives the format it will deliver; capture begins with
    // startSource(). Throws MicrophoneError.
    virtual PcmFormat openSource(const RecordConfig& config) = 0;
    virtual void startSource() = 0;
    virtual void suspendSource() = 0;
    virtual void resumeSource() = 0;
    // Stops capture, delivering what the source still holds, and releases the device.
    virtual void closeSource() = 0;

    void deliverPcm(const char* data, qint64 bytes);
    // The source stopped on its own (the device was unplugged or failed): the take cannot go on
    // and failed() tells so.
    void sourceInterrupted(const QString& reason);
    // The system took the input away for a while (another program claimed the device): the take
    // is paused, interrupted() tells so, and resume() carries it on.
    void sourceSuspended(const QString& reason);

private:
    void emitLevel();
    void reportFailure(const QString& reason);

    std::unique_ptr<BackgroundM4aWriter> writer_;
    bool failed_ = false;
    double lastLevel_ = kSilenceDbfs;
    QString path_;
    int channels_ = 1;
    bool paused_ = false;
    QTimer* levelTimer_ = nullptr;
    double sumOfSquares_ = 0;
    qint64 sampleCount_ = 0;
};

// The system's audio input through Qt Multimedia.
class QtAudioRecorder : public PcmRecorder {
    Q_OBJECT
public:
    explicit QtAudioRecorder(QObject* parent = nullptr);
    ~QtAudioRecorder() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<QList<AudioInputDevice>> listInputDevices() override;

protected:
    PcmFormat openSource(const RecordConfig& config) override;
    void startSource() override;
    void suspendSource() override;
    void resumeSource() override;
    void closeSource() override;

private:
    void readAvailable();

    QAudioSource* source_ = nullptr;
    QPointer<QIODevice> io_;
    bool suspendedByUs_ = false;
};

// Plays an audio file into the recorder in real time, as a microphone would deliver it, and
// silence once the file has ended.
class WavFileRecorder : public PcmRecorder {
    Q_OBJECT
public:
    explicit WavFileRecorder(QString audioPath, QObject* parent = nullptr);
    ~WavFileRecorder() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<QList<AudioInputDevice>> listInputDevices() override;

    static constexpr int kChunkMs = 20;

protected:
    PcmFormat openSource(const RecordConfig& config) override;
    void startSource() override;
    void suspendSource() override;
    void resumeSource() override;
    void closeSource() override;

private:
    void feed();

    QString audioPath_;
    DecodedAudio audio_;
    QTimer* feedTimer_ = nullptr;
    QElapsedTimer running_;
    qint64 runMsBefore_ = 0;  // running time of earlier stretches (before pauses)
    qint64 framesSent_ = 0;
};

// The recorder the program uses: WavFileRecorder when CORVANTA_MIC_WAV names a file, else the
// system's audio input.
std::unique_ptr<MicrophoneRecorder> createMicrophoneRecorder();

}  // namespace corvanta
