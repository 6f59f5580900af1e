#include "platform/microphone_recorder.h"

#include "platform/debug_log.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvanta {

double levelDbfs(double sumOfSquares, qint64 sampleCount) {
    if (sampleCount <= 0 || sumOfSquares <= 0) return kSilenceDbfs;
    const double rms = std::sqrt(sumOfSquares / double(sampleCount)) / 32768.0;
    return std::max(kSilenceDbfs, 20.0 * std::log10(rms));
}

// ---------------------------------------------------------------------------------------------
// PcmRecorder

PcmRecorder::PcmRecorder(QObject* parent) : MicrophoneRecorder(parent), levelTimer_(new QTimer(this)) {
    levelTimer_->setTimerType(Qt::PreciseTimer);
    connect(levelTimer_, &QTimer::timeout, this, &PcmRecorder::emitLevel);
}

PcmRecorder::~PcmRecorder() = default;

QCoro::Task<void> PcmRecorder::start(RecordConfig config, QString path) {
    if (writer_) throw MicrophoneError("A recording is already running.");
    const PcmFormat format = openSource(config);
    auto writer = std::make_unique<BackgroundM4aWriter>();
    // The encoding thread tells the UI thread at once; the take is stopped there.
    QPointer<PcmRecorder> self(this);
    writer->setFailureHandler([self](const QString& reason) {
        QMetaObject::invokeMethod(
            self.get(), [self, reason] { if (self) self->reportFailure(reason); }, Qt::QueuedConnection);
    });
    try {
        writer->open(path, format, M4aSettings{config.bitRate, config.sampleRate, config.numChannels});
    } catch (const AudioCodecError& e) {
        closeSource();
        throw MicrophoneError(e.what());
    }
    writer_ = std::move(writer);
    path_ = path;
    channels_ = format.channels;
    paused_ = false;
    failed_ = false;
    lastLevel_ = kSilenceDbfs;
    sumOfSquares_ = 0;
    sampleCount_ = 0;
    try {
        startSource();
    } catch (...) {
        writer_.reset();
        QFile::remove(path);
        throw;
    }
    co_return;
}

QCoro::Task<void> PcmRecorder::pause() {
    if (writer_ && !paused_) {
        suspendSource();
        paused_ = true;
    }
    co_return;
}

QCoro::Task<void> PcmRecorder::resume() {
    if (writer_ && paused_) {
        paused_ = false;
        resumeSource();
    }
    co_return;
}

QCoro::Task<std::optional<QString>> PcmRecorder::stop() {
    if (!writer_) co_return std::nullopt;
    closeSource();
    std::unique_ptr<BackgroundM4aWriter> writer = std::move(writer_);
    paused_ = false;
    QFuture<void> finished = writer->finish();
    try {
        co_await finished;  // rethrows an encoding failure
    } catch (const AudioCodecError& e) {
        throw MicrophoneError(e.what());
    }
    co_return path_;
}

void PcmRecorder::close() {
    stopLevelEvents();
    if (writer_) {
        closeSource();
        // The destructor drains the queue and writes the trailer, so what was recorded stays playable.
        writer_.reset();
    }
}

void PcmRecorder::startLevelEvents(std::chrono::milliseconds interval) {
    sumOfSquares_ = 0;
    sampleCount_ = 0;
    levelTimer_->start(interval);
}

void PcmRecorder::stopLevelEvents() {
    levelTimer_->stop();
}

void PcmRecorder::deliverPcm(const char* data, qint64 bytes) {
    if (!writer_ || paused_ || bytes <= 0) return;
    writer_->append(QByteArray(data, bytes));
    if (!levelTimer_->isActive()) return;
    const qint64 count = bytes / qint64(sizeof(int16_t));
    double sum = 0;
    for (qint64 i = 0; i < count; ++i) {
        int16_t s;
        std::memcpy(&s, data + i * qint64(sizeof(int16_t)), sizeof s);
        sum += double(s) * double(s);
    }
    sumOfSquares_ += sum;
    sampleCount_ += count;
}

void PcmRecorder::sourceInterrupted(const QString& reason) {
    if (!writer_ || paused_) return;
    debugLog("Microphone: input interrupted: " + reason);
    paused_ = true;  // nothing more reaches the file until the take is stopped
    reportFailure(QStringLiteral("The microphone stopped delivering audio (%1).").arg(reason));
}

void PcmRecorder::sourceSuspended(const QString& reason) {
    if (!writer_ || paused_ || failed_) return;
    debugLog("Microphone: input suspended: " + reason);
    paused_ = true;
    emit interrupted(reason);
}

void PcmRecorder::reportFailure(const QString& reason) {
    if (!writer_ || failed_) return;
    failed_ = true;
    debugLog("Microphone: the take cannot go on: " + reason);
    emit failed(reason);
}

void PcmRecorder::emitLevel() {
    // A source that delivers late leaves an interval without samples: the meter keeps the last
    // level instead of dropping to silence. A paused take is silent.
    if (sampleCount_ > 0) lastLevel_ = levelDbfs(sumOfSquares_, sampleCount_);
    else if (paused_) lastLevel_ = kSilenceDbfs;
    sumOfSquares_ = 0;
    sampleCount_ = 0;
    emit level(lastLevel_);
}

// ---------------------------------------------------------------------------------------------
// QtAudioRecorder

QtAudioRecorder::QtAudioRecorder(QObject* parent) : PcmRecorder(parent) {}

QtAudioRecorder::~QtAudioRecorder() {
    close();
}

// Desktop systems grant microphone access to the process as a whole (Qt 6.4 has no permission
// request); a refusal shows up as a device that fails to open, which start() reports.
QCoro::Task<bool> QtAudioRecorder::hasPermission() {
    co_return true;
}

QCoro::Task<QList<AudioInputDevice>> QtAudioRecorder::listInputDevices() {
    QList<AudioInputDevice> devices;
    for (const QAudioDevice& d : QMediaDevices::audioInputs())
        devices.append({QString::fromUtf8(d.id()), d.description()});
    co_return devices;
}

PcmFormat QtAudioRecorder::openSource(const RecordConfig& config) {
    QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (config.deviceId) {
        const QByteArray wanted = config.deviceId->toUtf8();
        const auto inputs = QMediaDevices::audioInputs();
        auto it = std::find_if(inputs.begin(), inputs.end(), [&](const QAudioDevice& d) { return d.id() == wanted; });
        if (it == inputs.end()) throw MicrophoneError("The selected microphone is no longer connected.");
        device = *it;
    }
    if (device.isNull()) throw MicrophoneError("No microphone is connected.");

    // Ask for the encoder's own rate and channels; a mono device gets one channel and the encoder
    // up-mixes it.
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setSampleRate(config.sampleRate);
    format.setChannelCount(std::min(config.numChannels, std::max(1, device.maximumChannelCount())));
    if (!device.isFormatSupported(format)) {
        const QAudioFormat preferred = device.preferredFormat();
        format.setSampleRate(preferred.sampleRate());
        format.setChannelCount(std::clamp(preferred.channelCount(), 1, 2));
        if (!device.isFormatSupported(format))
            throw MicrophoneError("The microphone \"" + device.description().toStdString() +
                                  "\" does not deliver 16-bit audio.");
    }
    // Automatic gain, echo cancellation and noise suppression are effects the system may add on
    // its own; the raw input from Qt has none of them.
    source_ = new QAudioSource(device, format, this);
    source_->setBufferSize(format.bytesForDuration(200'000));
    connect(source_, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
        if (!source_) return;
        if (state == QAudio::SuspendedState && !suspendedByUs_)
            sourceSuspended(QStringLiteral("suspended by the system"));
        else if (state == QAudio::StoppedState && source_->error() != QAudio::NoError)
            sourceInterrupted("device error " + QString::number(int(source_->error())));
    });
    return {format.sampleRate(), format.channelCount()};
}

void QtAudioRecorder::startSource() {
    suspendedByUs_ = false;
    io_ = source_->start();
    if (!io_ || source_->error() != QAudio::NoError) {
        closeSource();
        throw MicrophoneError("The microphone could not be opened.");
    }
    connect(io_, &QIODevice::readyRead, this, &QtAudioRecorder::readAvailable);
}

void QtAudioRecorder::suspendSource() {
    if (!source_) return;
    readAvailable();
    suspendedByUs_ = true;
    source_->suspend();
}

void QtAudioRecorder::resumeSource() {
    if (!source_) return;
    suspendedByUs_ = false;
    source_->resume();
}

void QtAudioRecorder::closeSource() {
    if (!source_) return;
    readAvailable();
    QAudioSource* source = source_;
    source_ = nullptr;
    source->stop();
    source->deleteLater();
    io_ = nullptr;
}

void QtAudioRecorder::readAvailable() {
    if (!io_) return;
    const QByteArray bytes = io_->readAll();
    deliverPcm(bytes.constData(), bytes.size());
}

// ---------------------------------------------------------------------------------------------
// WavFileRecorder

WavFileRecorder::WavFileRecorder(QString audioPath, QObject* parent)
    : PcmRecorder(parent), audioPath_(std::move(audioPath)), feedTimer_(new QTimer(this)) {
    feedTimer_->setTimerType(Qt::PreciseTimer);
    feedTimer_->setInterval(kChunkMs);
    connect(feedTimer_, &QTimer::timeout, this, &WavFileRecorder::feed);
}

WavFileRecorder::~WavFileRecorder() {
    close();
}

QCoro::Task<bool> WavFileRecorder::hasPermission() {
    co_return true;
}

QCoro::Task<QList<AudioInputDevice>> WavFileRecorder::listInputDevices() {
    co_return QList<AudioInputDevice>{{QStringLiteral("wav-file"), "Audio file: " + QFileInfo(audioPath_).fileName()}};
}

PcmFormat WavFileRecorder::openSource(const RecordConfig&) {
    // A typical microphone: one channel at 44.1 kHz.
    try {
        audio_ = decodeAudioFile(audioPath_, PcmFormat{44100, 1});
    } catch (const AudioCodecError& e) {
        throw MicrophoneError(std::string("The audio file standing in for the microphone cannot be read: ") + e.what());
    }
    return audio_.format;
}

void WavFileRecorder::startSource() {
    framesSent_ = 0;
    runMsBefore_ = 0;
    running_.start();
    feedTimer_->start();
}

void WavFileRecorder::suspendSource() {
    feed();
    runMsBefore_ += running_.elapsed();
    running_.invalidate();
    feedTimer_->stop();
}

void WavFileRecorder::resumeSource() {
    running_.start();
    feedTimer_->start();
}

void WavFileRecorder::closeSource() {
    if (running_.isValid()) feed();
    feedTimer_->stop();
    running_.invalidate();
    audio_ = {};
}

// Sends whatever the running time so far calls for: the file's samples, then silence.
void WavFileRecorder::feed() {
    if (!running_.isValid()) return;
    const qint64 runMs = runMsBefore_ + running_.elapsed();
    const int channels = audio_.format.channels;
    const qint64 due = runMs * audio_.format.sampleRate / 1000;
    if (due <= framesSent_) return;
    const qint64 available = qint64(audio_.samples.size()) / channels;
    const qint64 fromFile = std::clamp<qint64>(available - framesSent_, 0, due - framesSent_);
    QByteArray chunk((due - framesSent_) * channels * qint64(sizeof(int16_t)), '\0');
    if (fromFile > 0)
        std::memcpy(chunk.data(), audio_.samples.data() + framesSent_ * channels,
                    fromFile * channels * sizeof(int16_t));
    framesSent_ = due;
    deliverPcm(chunk.constData(), chunk.size());
}

std::unique_ptr<MicrophoneRecorder> createMicrophoneRecorder() {
    const QString wav = qEnvironmentVariable("CORVANTA_MIC_WAV");
    if (!wav.isEmpty()) {
        debugLog("Microphone: CORVANTA_MIC_WAV is set, recording from the audio file " + wav);
        return std::make_unique<WavFileRecorder>(wav);
    }
    return std::make_unique<QtAudioRecorder>();
}

}  // namespace corvanta
