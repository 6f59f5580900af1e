#include "speech/audio_probe.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <semaphore>

namespace {

// Containers a dictation can reasonably arrive in. Anything else (playlists, concat lists, images)
// is refused, since FFmpeg would otherwise follow references inside them.
constexpr const char* allowedFormats = "wav,w64,mov,mp4,m4a,matroska,webm,ogg,mp3,aac,flac,caf,amr";

// What reading a container may take. A few kilobytes of a crafted header can otherwise make FFmpeg's
// probing allocate hundreds of megabytes, and several uploads at once several times that:
//   - it reads at most kProbeBytes of the upload and kAnalyseMicroseconds of its audio to find the
//     streams (a dictation's header and first packets are far smaller);
//   - no single allocation of FFmpeg's may pass kLargestAllocation (the largest a dictation needs is
//     a packet of a few hundred kilobytes);
//   - a container may declare at most kMaxStreams streams;
//   - at most kConcurrentProbes uploads are probed at once; the others wait their turn.
constexpr const char* kProbeBytes = "1048576";
constexpr const char* kAnalyseMicroseconds = "5000000";
constexpr std::size_t kLargestAllocation = 32u * 1024u * 1024u;
constexpr unsigned kMaxStreams = 8;
constexpr std::ptrdiff_t kConcurrentProbes = 2;
std::counting_semaphore<kConcurrentProbes> probing(kConcurrentProbes);

struct ProbeTurn {
    ProbeTurn() { probing.acquire(); }
    ~ProbeTurn() { probing.release(); }
    ProbeTurn(const ProbeTurn&) = delete;
    ProbeTurn& operator=(const ProbeTurn&) = delete;
};

struct MemoryReader {
    const unsigned char* data;
    std::int64_t size;
    std::int64_t position = 0;
};

int readPacket(void* opaque, uint8_t* buffer, int bufferSize) {
    auto* reader = static_cast<MemoryReader*>(opaque);
    const auto count = std::min<std::int64_t>(bufferSize, reader->size - reader->position);
    if (count <= 0) return AVERROR_EOF;
    std::memcpy(buffer, reader->data + reader->position, size_t(count));
    reader->position += count;
    return int(count);
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
    auto* reader = static_cast<MemoryReader*>(opaque);
    if (whence & AVSEEK_SIZE) return reader->size;
    std::int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = reader->position + offset; break;
    case SEEK_END: target = reader->size + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (target < 0 || target > reader->size) return AVERROR(EINVAL);
    reader->position = target;
    return target;
}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct IoContextDeleter {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);  // FFmpeg may have replaced the buffer we gave it
        avio_context_free(&io);
    }
};

struct FormatContextDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

std::string extensionHint(const std::string& fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos) return "upload";
    std::string extension = fileName.substr(dot + 1);
    const bool plain = std::all_of(extension.begin(), extension.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
    return plain && !extension.empty() ? "upload." + extension : "upload";
}

}  // namespace

AudioProbe probeAudio(std::string_view bytes, const std::string& fileName) {
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_max_alloc(kLargestAllocation);
    });

    AudioProbe probe;
    if (bytes.empty()) {
        probe.problem = "the file is empty";
        return probe;
    }

    const ProbeTurn turn;
    MemoryReader reader{reinterpret_cast<const unsigned char*>(bytes.data()), std::int64_t(bytes.size())};
    constexpr int bufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (!buffer) {
        probe.problem = "out of memory";
        return probe;
    }
    std::unique_ptr<AVIOContext, IoContextDeleter> io(
        avio_alloc_context(buffer, bufferSize, 0, &reader, readPacket, nullptr, seekTo));
    if (!io) {
        av_free(buffer);
        probe.problem = "out of memory";
        return probe;
    }

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        probe.problem = "out of memory";
        return probe;
    }
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->max_streams = kMaxStreams;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", allowedFormats, 0);
    av_dict_set(&options, "probesize", kProbeBytes, 0);
    av_dict_set(&options, "analyzeduration", kAnalyseMicroseconds, 0);
    const int opened = avformat_open_input(&raw, extensionHint(fileName).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {  // FFmpeg has freed the context
        probe.tooDemanding = opened == AVERROR(ENOMEM);
        probe.problem = "not a recognised audio container (" + errorText(opened) + ")";
        return probe;
    }
    std::unique_ptr<AVFormatContext, FormatContextDeleter> format(raw);

    const int found = avformat_find_stream_info(format.get(), nullptr);
    if (found < 0) {
        probe.tooDemanding = found == AVERROR(ENOMEM);
        probe.problem = "the streams could not be read (" + errorText(found) + ")";
        return probe;
    }
    const int audio = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio < 0) {
        probe.problem = "there is no audio stream";
        return probe;
    }

    probe.readable = true;
    if (format->duration != AV_NOPTS_VALUE && format->duration >= 0) {
        probe.seconds = double(format->duration) / AV_TIME_BASE;
    } else if (const AVStream* stream = format->streams[audio]; stream->duration != AV_NOPTS_VALUE) {
        probe.seconds = double(stream->duration) * av_q2d(stream->time_base);
    }
    return probe;
}
