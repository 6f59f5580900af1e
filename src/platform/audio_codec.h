#pragma once
// Audio files through FFmpeg, in process: the AAC-LC MPEG-4 audio encoder that dictation takes are
// written with, decoding any audio file to plain PCM, and plain WAV files.
//
// Everything here is synchronous and may be called from any thread; the recorder runs the encoder
// on a worker thread through BackgroundM4aWriter so that the UI thread only hands over bytes.

#include "platform/error.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QFuture>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace corvanta {

class AudioCodecError : public Error {
public:
    // Any text: a QString, or UTF-8 as FFmpeg, the engine and the standard library give it.
    explicit AudioCodecError(QAnyStringView message) : Error(QStringLiteral("audio_codec"), message.toString()) {}
};

// Interleaved signed 16-bit samples at this rate and channel count.
struct PcmFormat {
    int sampleRate = 44100;
    int channels = 2;
    bool operator==(const PcmFormat&) const = default;
};

struct M4aSettings {
    int bitRate = 96000;
    int sampleRate = 44100;
    int channels = 2;
};

// Encodes interleaved s16 PCM into an AAC-LC `.m4a` file. Input of another rate or channel count
// is resampled (a mono microphone is up-mixed to both channels).
class M4aEncoder {
public:
    M4aEncoder();
    ~M4aEncoder();
    M4aEncoder(const M4aEncoder&) = delete;
    M4aEncoder& operator=(const M4aEncoder&) = delete;

    // Creates (or truncates) the file and writes its header. Throws AudioCodecError.
    void open(const QString& path, PcmFormat input, M4aSettings settings = {});
    // Encodes `frames` frames (frames × channels samples). Throws AudioCodecError.
    void write(const int16_t* samples, size_t frames);
    // Drains the encoder and writes the trailer: the file is complete and playable afterwards.
    // Throws AudioCodecError. Destroying an encoder that was not finished closes the file as is.
    // After any error in write() or finish() the file is closed as is and the encoder is closed
    // (later calls throw until it is opened again).
    void finish();

private:
    struct State;
    std::unique_ptr<State> d_;
};

// An M4aEncoder on a thread of its own. `append` never waits for encoding.
class BackgroundM4aWriter {
public:
    BackgroundM4aWriter();
    ~BackgroundM4aWriter();  // finishes the file (waiting for it) when finish() was not called
    BackgroundM4aWriter(const BackgroundM4aWriter&) = delete;
    BackgroundM4aWriter& operator=(const BackgroundM4aWriter&) = delete;

    // Opens the file on the calling thread, so that a failure reaches the caller at once (throws
    // AudioCodecError), then starts the encoding thread.
    void open(const QString& path, PcmFormat input, M4aSettings settings = {});
    // Queues interleaved s16 bytes in the input format (any length; a partial frame is kept for
    // the next call).
    void append(const QByteArray& pcm);
    // Called once, on the encoding thread, when an encoding or writing step fails (a full disk):
    // the file keeps what was written before, and everything after is dropped. Set before open().
    void setFailureHandler(std::function<void(const QString& reason)> handler);
    // Encodes what is queued, writes the trailer and ends the thread. The future fails with
    // AudioCodecError when any encoding step failed, or when the writer was never opened. Calling
    // it again gives the same future.
    QFuture<void> finish();

private:
    struct State;
    std::shared_ptr<State> d_;
    std::function<void(const QString&)> pendingFailureHandler_;
};

// Decodes the first audio stream of any file FFmpeg reads, converted to `format`.
struct DecodedAudio {
    PcmFormat format;
    std::vector<int16_t> samples;  // interleaved
    double seconds() const {
        return format.sampleRate > 0 && format.channels > 0
                   ? double(samples.size()) / format.channels / format.sampleRate
                   : 0.0;
    }
};
// Throws AudioCodecError when the file cannot be opened or holds no decodable audio, or, when
// `maxSeconds` is above 0, as soon as the decoded audio passes that length (a few megabytes of
// compressed silence can hold hours, and this keeps it all in memory).
DecodedAudio decodeAudioFile(const QString& path, PcmFormat format, double maxSeconds = 0);

// Writes a canonical RIFF/WAVE file (PCM, s16le) of `audio`, replacing any file at `path`. Writes
// to a temporary file beside it first, so a failure never leaves a partial file under that name.
// Throws AudioCodecError.
void writeWavFile(const QString& path, const DecodedAudio& audio);

// What FFmpeg reports of a file's first audio stream (for tests and tools).
struct AudioFileInfo {
    QString container;  // FFmpeg's format name, e.g. "mov,mp4,m4a,3gp,3g2,mj2" or "wav"
    QString codec;      // e.g. "aac", "pcm_s16le"
    QString profile;    // e.g. "LC" (empty when the codec has none)
    int sampleRate = 0;
    int channels = 0;
    double seconds = 0;     // container duration
    int64_t bitRate = 0;    // the stream's nominal bit rate, 0 when unknown
};
// Throws AudioCodecError.
AudioFileInfo probeAudioFile(const QString& path);

}  // namespace corvanta
