#pragma once
// Turns a recording into the input the speech engine reads: a WAV file of 16 kHz, one channel,
// signed 16-bit little-endian PCM.

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace corvanta {

class AudioConverter {
public:
    virtual ~AudioConverter() = default;
    // Converts `input` into a WAV file at `output`, replacing an existing file there. Gives the
    // output path on success; on failure no result and no file at `output`.
    virtual QCoro::Task<std::optional<QString>> convertToWav(QString input, QString output) = 0;
};

// FFmpeg in process, on a worker thread. A failure writes one debug line with FFmpeg's reason.
// With `maxSeconds` above 0, a recording longer than that fails as soon as its decoding passes it.
class FfmpegAudioConverter : public AudioConverter {
public:
    explicit FfmpegAudioConverter(double maxSeconds = 0) : maxSeconds_(maxSeconds) {}
    QCoro::Task<std::optional<QString>> convertToWav(QString input, QString output) override;

private:
    double maxSeconds_;
};

}  // namespace corvanta
