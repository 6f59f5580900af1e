#include "platform/audio_codec.h"

#include <QDir>
#include <QFile>
#include <QPromise>
#include <QSaveFile>
#include <QtEndian>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr int kMaxChannels = 8;

// FFmpeg logs at "info" level by default, which includes a line of encoder statistics every time an
// AAC encoder closes. Only errors are worth a line on stderr here; a level someone chose on purpose
// (anything but the default) is left alone.
void quietFfmpegLogs() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    });
}

QString ffmpegReason(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

[[noreturn]] void fail(const QString& what) { throw AudioCodecError(what.toStdString()); }

[[noreturn]] void fail(const QString& what, const QString& path, int code) {
    fail(QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), ffmpegReason(code)));
}

// An explicit "file:" URL, so that a name with a colon in it is never taken for a protocol.
QByteArray fileUrl(const QString& path) {
#ifdef Q_OS_WIN
    return "file:" + QDir::toNativeSeparators(path).toUtf8();  // FFmpeg expects UTF-8 on Windows
#else
    return "file:" + QFile::encodeName(path);
#endif
}

AVChannelLayout defaultLayout(int channels) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    return layout;
}

void checkFormat(const PcmFormat& format, const char* what) {
    if (format.sampleRate <= 0 || format.channels <= 0 || format.channels > kMaxChannels)
        fail(QStringLiteral("Unsupported %1: %2 Hz, %3 channels").arg(QLatin1String(what)).arg(format.sampleRate).arg(format.channels));
}

struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

struct InputDeleter {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// A resampler between two layouts. Going from one channel to several, the one channel is copied to
// every output channel at full level (FFmpeg's own matrix would lower it by 3 dB as a centre
// channel); going down to mono, channels are averaged.
SwrPtr makeResampler(const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate,
                     const AVChannelLayout& outLayout, AVSampleFormat outFormat, int outRate, const QString& path) {
    SwrContext* raw = nullptr;
    // FFmpeg 5 takes the layouts by non-const pointer but only reads them.
    int ret = swr_alloc_set_opts2(&raw, const_cast<AVChannelLayout*>(&outLayout), outFormat, outRate,
                                  const_cast<AVChannelLayout*>(&inLayout), inFormat, inRate, 0, nullptr);
    SwrPtr swr(raw);
    if (ret < 0) fail(QStringLiteral("Cannot set up the resampler for"), path, ret);
    if (inLayout.nb_channels == 1 && outLayout.nb_channels > 1) {
        std::vector<double> matrix(size_t(outLayout.nb_channels), 1.0);
        if ((ret = swr_set_matrix(swr.get(), matrix.data(), 1)) < 0)
            fail(QStringLiteral("Cannot set up the resampler for"), path, ret);
    }
    if ((ret = swr_init(swr.get())) < 0) fail(QStringLiteral("Cannot set up the resampler for"), path, ret);
    return swr;
}

// Opens `path` for reading and finds its first audio stream (-1 when there is none). Only local
// files are read: a playlist inside the file cannot make FFmpeg go to the network.
InputPtr openInput(const QString& path, int* audioStream) {
    quietFfmpegLogs();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    int ret = avformat_open_input(&raw, fileUrl(path).constData(), nullptr, &options);
    av_dict_free(&options);
    if (ret < 0) fail(QStringLiteral("Cannot open the audio file"), path, ret);
    InputPtr input(raw);
    if ((ret = avformat_find_stream_info(input.get(), nullptr)) < 0) fail(QStringLiteral("Cannot read the audio file"), path, ret);
    *audioStream = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            *audioStream = int(i);
            break;
        }
    }
    if (*audioStream < 0) fail(QStringLiteral("No audio stream in %1").arg(QDir::toNativeSeparators(path)));
    return input;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// M4aEncoder
//
// The moov atom (the index) goes at the end of the file, where the MPEG-4 muxer writes it by
// default. Every player of local files seeks to it. "+faststart" would move it to the front, but
// only by reading the whole finished file back and rewriting it in place during the trailer: twice
// the work at the end of every recording, and a failure half way through that pass would damage a
// file that was complete a moment before.

struct M4aEncoder::State {
    QString path;
    PcmFormat input;
    AVFormatContext* muxer = nullptr;
    CodecPtr encoder;
    AVStream* stream = nullptr;
    SwrPtr resampler;
    AVAudioFifo* fifo = nullptr;
    FramePtr frame;
    PacketPtr packet;
    int frameSize = 0;
    bool smallLastFrame = false;
    int64_t nextPts = 0;               // in samples at the output rate
    std::vector<std::vector<float>> planes;  // resampler output, one plane per channel

    ~State() {
        if (fifo) av_audio_fifo_free(fifo);
        if (muxer) {
            if (muxer->pb) avio_closep(&muxer->pb);
            avformat_free_context(muxer);
        }
    }

    void sendFrame(int samples);
    void drainPackets();
    void convert(const uint8_t* const* in, int inFrames);
    void encodeWholeFrames();
};

void M4aEncoder::State::sendFrame(int samples) {
    int ret = av_frame_make_writable(frame.get());
    if (ret < 0) fail(QStringLiteral("Cannot encode"), path, ret);
    frame->nb_samples = samples;
    if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), samples) != samples)
        fail(QStringLiteral("Cannot encode"), path, AVERROR_BUG);
    if (samples < frameSize && !smallLastFrame) {
        // An encoder that wants whole frames gets silence after the end.
        for (int c = 0; c < encoder->ch_layout.nb_channels; ++c)
            std::fill_n(reinterpret_cast<float*>(frame->data[c]) + samples, frameSize - samples, 0.0f);
        frame->nb_samples = frameSize;
    }
    frame->pts = nextPts;
    nextPts += samples;
    if ((ret = avcodec_send_frame(encoder.get(), frame.get())) < 0) fail(QStringLiteral("Cannot encode"), path, ret);
    drainPackets();
}

void M4aEncoder::State::drainPackets() {
    for (;;) {
        int ret = avcodec_receive_packet(encoder.get(), packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
        if (ret < 0) fail(QStringLiteral("Cannot encode"), path, ret);
        packet->stream_index = stream->index;
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        ret = av_interleaved_write_frame(muxer, packet.get());  // takes the packet's data, leaves it blank
        if (ret < 0) fail(QStringLiteral("Cannot write"), path, ret);
    }
}

void M4aEncoder::State::convert(const uint8_t* const* in, int inFrames) {
    const int capacity = swr_get_out_samples(resampler.get(), inFrames);
    if (capacity < 0) fail(QStringLiteral("Cannot resample for"), path, capacity);
    std::vector<uint8_t*> out(planes.size());
    for (size_t c = 0; c < planes.size(); ++c) {
        if (planes[c].size() < size_t(capacity)) planes[c].resize(size_t(capacity));
        out[c] = reinterpret_cast<uint8_t*>(planes[c].data());
    }
    const int got = swr_convert(resampler.get(), out.data(), capacity, const_cast<const uint8_t**>(in), inFrames);
    if (got < 0) fail(QStringLiteral("Cannot resample for"), path, got);
    if (got > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(out.data()), got) != got)
        fail(QStringLiteral("Cannot encode"), path, AVERROR(ENOMEM));
}

void M4aEncoder::State::encodeWholeFrames() {
    while (av_audio_fifo_size(fifo) >= frameSize) sendFrame(frameSize);
}

M4aEncoder::M4aEncoder() = default;
M4aEncoder::~M4aEncoder() = default;

void M4aEncoder::open(const QString& path, PcmFormat input, M4aSettings settings) {
    quietFfmpegLogs();
    if (d_) fail(QStringLiteral("The audio encoder is already open."));
    checkFormat(input, "input format");
    checkFormat(PcmFormat{settings.sampleRate, settings.channels}, "output format");
    if (settings.bitRate <= 0) fail(QStringLiteral("Unsupported bit rate %1").arg(settings.bitRate));

    auto s = std::make_unique<State>();
    s->path = path;
    s->input = input;
    bool created = false;
    try {
        int ret = avformat_alloc_output_context2(&s->muxer, nullptr, "ipod", fileUrl(path).constData());
        if (ret < 0 || !s->muxer) fail(QStringLiteral("Cannot set up the MPEG-4 muxer for"), path, ret < 0 ? ret : AVERROR_MUXER_NOT_FOUND);

        // FFmpeg's own AAC encoder by name: another "aac" encoder that happens to be installed
        // would have other options and quirks.
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec) fail(QStringLiteral("Cannot set up the AAC encoder for"), path, AVERROR_ENCODER_NOT_FOUND);
        s->encoder.reset(avcodec_alloc_context3(codec));
        if (!s->encoder) fail(QStringLiteral("Cannot set up the AAC encoder for"), path, AVERROR(ENOMEM));
        AVCodecContext* enc = s->encoder.get();
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc->sample_rate = settings.sampleRate;
        enc->ch_layout = defaultLayout(settings.channels);
        enc->bit_rate = settings.bitRate;
        enc->profile = FF_PROFILE_AAC_LOW;
        enc->time_base = AVRational{1, settings.sampleRate};
        if (s->muxer->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((ret = avcodec_open2(enc, codec, nullptr)) < 0) fail(QStringLiteral("Cannot set up the AAC encoder for"), path, ret);
        s->frameSize = enc->frame_size > 0 ? enc->frame_size : 1024;
        s->smallLastFrame = (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;

        s->stream = avformat_new_stream(s->muxer, nullptr);
        if (!s->stream) fail(QStringLiteral("Cannot set up the MPEG-4 muxer for"), path, AVERROR(ENOMEM));
        if ((ret = avcodec_parameters_from_context(s->stream->codecpar, enc)) < 0)
            fail(QStringLiteral("Cannot set up the MPEG-4 muxer for"), path, ret);
        s->stream->time_base = enc->time_base;

        s->resampler = makeResampler(defaultLayout(input.channels), AV_SAMPLE_FMT_S16, input.sampleRate, enc->ch_layout,
                                     AV_SAMPLE_FMT_FLTP, settings.sampleRate, path);
        s->planes.resize(size_t(settings.channels));
        s->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings.channels, s->frameSize * 2);
        s->frame.reset(av_frame_alloc());
        s->packet.reset(av_packet_alloc());
        if (!s->fifo || !s->frame || !s->packet) fail(QStringLiteral("Cannot set up the AAC encoder for"), path, AVERROR(ENOMEM));
        s->frame->format = AV_SAMPLE_FMT_FLTP;
        s->frame->sample_rate = settings.sampleRate;
        s->frame->nb_samples = s->frameSize;
        if ((ret = av_channel_layout_copy(&s->frame->ch_layout, &enc->ch_layout)) < 0 ||
            (ret = av_frame_get_buffer(s->frame.get(), 0)) < 0)
            fail(QStringLiteral("Cannot set up the AAC encoder for"), path, ret);

        if ((ret = avio_open(&s->muxer->pb, fileUrl(path).constData(), AVIO_FLAG_WRITE)) < 0)
            fail(QStringLiteral("Cannot create the audio file"), path, ret);
        created = true;
        if ((ret = avformat_write_header(s->muxer, nullptr)) < 0) fail(QStringLiteral("Cannot write"), path, ret);
    } catch (...) {
        s.reset();  // closes the file
        if (created) QFile::remove(path);
        throw;
    }
    d_ = std::move(s);
}

void M4aEncoder::write(const int16_t* samples, size_t frames) {
    if (!d_) fail(QStringLiteral("The audio encoder is not open."));
    try {
        // In slices, so that a long buffer never needs a converted copy of its own.
        constexpr size_t kSlice = 4096;
        const size_t channels = size_t(d_->input.channels);
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min(kSlice, frames - done);
            const auto* in = reinterpret_cast<const uint8_t*>(samples + done * channels);
            d_->convert(&in, int(n));
            d_->encodeWholeFrames();
            done += n;
        }
    } catch (...) {
        d_.reset();  // an encoder that failed once is not trusted with more: the file is closed as is
        throw;
    }
}

void M4aEncoder::finish() {
    if (!d_) fail(QStringLiteral("The audio encoder is not open."));
    std::unique_ptr<State> s = std::move(d_);
    // The resampler holds back a few samples of look-ahead; then the short last frame, then the
    // encoder's own delay.
    for (;;) {
        const size_t before = size_t(av_audio_fifo_size(s->fifo));
        s->convert(nullptr, 0);
        if (size_t(av_audio_fifo_size(s->fifo)) == before) break;
    }
    s->encodeWholeFrames();
    if (const int rest = av_audio_fifo_size(s->fifo); rest > 0) s->sendFrame(rest);
    int ret = avcodec_send_frame(s->encoder.get(), nullptr);
    if (ret < 0) fail(QStringLiteral("Cannot encode"), s->path, ret);
    s->drainPackets();
    if ((ret = av_write_trailer(s->muxer)) < 0) fail(QStringLiteral("Cannot write"), s->path, ret);
    if ((ret = avio_closep(&s->muxer->pb)) < 0) fail(QStringLiteral("Cannot write"), s->path, ret);
}

// ---------------------------------------------------------------------------------------------
// BackgroundM4aWriter

struct BackgroundM4aWriter::State {
    M4aEncoder encoder;
    size_t frameBytes = 0;

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<QByteArray> queue;  // under `mutex`
    bool closing = false;           // under `mutex`

    std::thread worker;
    QPromise<void> promise;  // finished by the worker
    QFuture<void> future;
    bool opened = false;     // the caller's thread only
    bool finishing = false;  // the caller's thread only

    void run();
    void feed(const QByteArray& chunk, QByteArray& carry);
};

// Hands whole sample frames to the encoder; a partial frame waits in `carry` for the next chunk.
void BackgroundM4aWriter::State::feed(const QByteArray& chunk, QByteArray& carry) {
    QByteArray joined;
    const QByteArray* bytes = &chunk;
    if (!carry.isEmpty()) {
        joined = carry + chunk;
        bytes = &joined;
    }
    const size_t size = size_t(bytes->size());
    const size_t whole = size / frameBytes * frameBytes;
    if (whole > 0) {
        const char* data = bytes->constData();
        QByteArray aligned;
        if (reinterpret_cast<uintptr_t>(data) % alignof(int16_t) != 0) {  // e.g. QByteArray::fromRawData
            aligned = QByteArray(data, qsizetype(whole));
            data = aligned.constData();
        }
        encoder.write(reinterpret_cast<const int16_t*>(data), whole / frameBytes);
    }
    carry = whole < size ? QByteArray(bytes->constData() + whole, qsizetype(size - whole)) : QByteArray();
}

void BackgroundM4aWriter::State::run() {
    std::exception_ptr error;
    QByteArray carry;
    std::vector<QByteArray> batch;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return !queue.empty() || closing; });
            if (queue.empty()) break;  // closing, and everything before it is encoded
            batch.swap(queue);
        }
        // After a failure the rest is only dropped, so that memory does not pile up.
        if (!error) {
            try {
                for (const QByteArray& chunk : batch) feed(chunk, carry);
            } catch (...) {
                error = std::current_exception();
            }
        }
        batch.clear();
    }
    // A partial frame left in `carry` at the very end cannot be encoded and is dropped.
    if (!error) {
        try {
            encoder.finish();
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (error) promise.setException(error);
    promise.finish();
}

BackgroundM4aWriter::BackgroundM4aWriter() = default;

BackgroundM4aWriter::~BackgroundM4aWriter() {
    if (!d_ || !d_->worker.joinable()) return;
    {
        std::lock_guard lock(d_->mutex);
        d_->closing = true;
    }
    d_->wake.notify_one();
    // Destroyed from a continuation on the worker itself: it cannot wait for itself, and it holds the
    // state alive until it ends.
    if (d_->worker.get_id() == std::this_thread::get_id())
        d_->worker.detach();
    else
        d_->worker.join();
}

void BackgroundM4aWriter::open(const QString& path, PcmFormat input, M4aSettings settings) {
    if (d_) fail(QStringLiteral("The audio writer is already open."));
    auto s = std::make_shared<State>();
    s->encoder.open(path, input, settings);
    s->frameBytes = size_t(input.channels) * sizeof(int16_t);
    s->promise.start();
    s->future = s->promise.future();
    try {
        s->worker = std::thread([s] { s->run(); });
    } catch (const std::system_error& e) {
        fail(QStringLiteral("Cannot start the audio encoding thread: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    s->opened = true;
    d_ = std::move(s);
}

void BackgroundM4aWriter::append(const QByteArray& pcm) {
    if (!d_ || !d_->opened || d_->finishing || pcm.isEmpty()) return;
    {
        std::lock_guard lock(d_->mutex);
        d_->queue.push_back(pcm);  // shares the bytes; no copy
    }
    d_->wake.notify_one();
}

QFuture<void> BackgroundM4aWriter::finish() {
    if (!d_ || !d_->opened) {
        QPromise<void> failed;
        failed.start();
        failed.setException(std::make_exception_ptr(AudioCodecError("The audio writer is not open.")));
        failed.finish();
        return failed.future();
    }
    if (!d_->finishing) {
        d_->finishing = true;
        {
            std::lock_guard lock(d_->mutex);
            d_->closing = true;
        }
        d_->wake.notify_one();
    }
    return d_->future;
}

// ---------------------------------------------------------------------------------------------
// Decoding, WAV files, probing

namespace {

// Converts decoded frames to the wanted format, appending to `out`. Builds its resampler from the
// first frame and builds a new one should the stream change its format part way.
class FrameConverter {
public:
    FrameConverter(PcmFormat format, std::vector<int16_t>& out, const QString& path)
        : format_(format), outLayout_(defaultLayout(format.channels)), out_(out), path_(path) {}
    ~FrameConverter() { av_channel_layout_uninit(&inLayout_); }

    void add(const AVFrame* frame) {
        AVChannelLayout layout{};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
            layout = defaultLayout(frame->ch_layout.nb_channels);
        if (!swr_ || frame->format != inFormat_ || frame->sample_rate != inRate_ ||
            av_channel_layout_compare(&layout, &inLayout_) != 0) {
            flush();
            swr_ = makeResampler(layout, AVSampleFormat(frame->format), frame->sample_rate, outLayout_, AV_SAMPLE_FMT_S16,
                                 format_.sampleRate, path_);
            inFormat_ = frame->format;
            inRate_ = frame->sample_rate;
            av_channel_layout_uninit(&inLayout_);
            inLayout_ = layout;
        } else {
            av_channel_layout_uninit(&layout);
        }
        convert(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    }

    void flush() {
        if (!swr_) return;
        while (convert(nullptr, 0) > 0) {
        }
    }

private:
    int convert(const uint8_t** in, int frames) {
        const int capacity = swr_get_out_samples(swr_.get(), frames);
        if (capacity < 0) fail(QStringLiteral("Cannot resample"), path_, capacity);
        if (capacity == 0) return 0;
        const size_t at = out_.size();
        out_.resize(at + size_t(capacity) * size_t(format_.channels));
        auto* dst = reinterpret_cast<uint8_t*>(out_.data() + at);
        const int got = swr_convert(swr_.get(), &dst, capacity, in, frames);
        if (got < 0) fail(QStringLiteral("Cannot resample"), path_, got);
        out_.resize(at + size_t(got) * size_t(format_.channels));
        return got;
    }

    PcmFormat format_;
    AVChannelLayout outLayout_;
    std::vector<int16_t>& out_;
    const QString& path_;
    SwrPtr swr_;
    int inFormat_ = -1;
    int inRate_ = 0;
    AVChannelLayout inLayout_{};
};

}  // namespace

DecodedAudio decodeAudioFile(const QString& path, PcmFormat format) {
    checkFormat(format, "output format");
    int index = -1;
    InputPtr input = openInput(path, &index);
    AVStream* stream = input->streams[index];
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (int(i) != index) input->streams[i]->discard = AVDISCARD_ALL;

    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) fail(QStringLiteral("Cannot decode"), path, AVERROR_DECODER_NOT_FOUND);
    CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) fail(QStringLiteral("Cannot decode"), path, AVERROR(ENOMEM));
    int ret = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (ret < 0 || (ret = avcodec_open2(decoder.get(), codec, nullptr)) < 0) fail(QStringLiteral("Cannot decode"), path, ret);

    DecodedAudio audio;
    audio.format = format;
    if (input->duration > 0)  // a guess that saves growing the buffer again and again
        audio.samples.reserve(size_t(double(input->duration) / AV_TIME_BASE * format.sampleRate * 1.02 + 4096) *
                              size_t(format.channels));
    FrameConverter converter(format, audio.samples, path);
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame) fail(QStringLiteral("Cannot decode"), path, AVERROR(ENOMEM));

    // A damaged packet here and there is skipped; the last reason is kept in case nothing decodes.
    int lastError = 0;
    bool decodedAny = false;
    auto receiveFrames = [&] {
        for (;;) {
            const int r = avcodec_receive_frame(decoder.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) {
                lastError = r;
                return;
            }
            decodedAny = true;
            converter.add(frame.get());
            av_frame_unref(frame.get());
        }
    };
    while ((ret = av_read_frame(input.get(), packet.get())) >= 0) {
        if (packet->stream_index == index) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) lastError = sent;
            receiveFrames();
        }
        av_packet_unref(packet.get());
    }
    if (ret != AVERROR_EOF) fail(QStringLiteral("Cannot read the audio file"), path, ret);
    avcodec_send_packet(decoder.get(), nullptr);
    receiveFrames();
    converter.flush();

    if (!decodedAny || audio.samples.empty())
        fail(QStringLiteral("No decodable audio in"), path, lastError < 0 ? lastError : AVERROR_INVALIDDATA);
    audio.samples.shrink_to_fit();
    return audio;
}

void writeWavFile(const QString& path, const DecodedAudio& audio) {
    const PcmFormat f = audio.format;
    checkFormat(f, "WAV format");
    if (audio.samples.size() % size_t(f.channels) != 0) fail(QStringLiteral("Audio for %1 ends in a partial frame").arg(path));
    const uint64_t dataBytes = uint64_t(audio.samples.size()) * sizeof(int16_t);
    if (dataBytes > 0xFFFFFFFFull - 36) fail(QStringLiteral("Too much audio for a WAV file: %1").arg(path));

    char header[44];
    auto put = [&header](int at, auto value) { qToLittleEndian(value, header + at); };
    std::memcpy(header, "RIFF", 4);
    put(4, uint32_t(36 + dataBytes));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put(16, uint32_t(16));  // size of the fmt chunk
    put(20, uint16_t(1));   // PCM
    put(22, uint16_t(f.channels));
    put(24, uint32_t(f.sampleRate));
    put(28, uint32_t(f.sampleRate * f.channels * 2));  // bytes per second
    put(32, uint16_t(f.channels * 2));                 // bytes per frame
    put(34, uint16_t(16));                             // bits per sample
    std::memcpy(header + 36, "data", 4);
    put(40, uint32_t(dataBytes));

    QSaveFile file(path);  // a temporary file beside `path`, renamed over it by commit()
    auto failed = [&] { fail(QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString())); };
    if (!file.open(QIODevice::WriteOnly)) failed();
    if (file.write(header, sizeof header) != qint64(sizeof header)) failed();
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        if (file.write(reinterpret_cast<const char*>(audio.samples.data()), qint64(dataBytes)) != qint64(dataBytes)) failed();
    } else {
        std::vector<int16_t> le(audio.samples.size());
        qToLittleEndian<int16_t>(audio.samples.data(), qsizetype(le.size()), le.data());
        if (file.write(reinterpret_cast<const char*>(le.data()), qint64(dataBytes)) != qint64(dataBytes)) failed();
    }
    if (!file.commit()) failed();
}

AudioFileInfo probeAudioFile(const QString& path) {
    int index = -1;
    InputPtr input = openInput(path, &index);
    const AVCodecParameters* par = input->streams[index]->codecpar;
    AudioFileInfo info;
    info.container = QString::fromUtf8(input->iformat->name);
    info.codec = QString::fromUtf8(avcodec_get_name(par->codec_id));
    if (const char* profile = avcodec_profile_name(par->codec_id, par->profile)) info.profile = QString::fromUtf8(profile);
    info.sampleRate = par->sample_rate;
    info.channels = par->ch_layout.nb_channels;
    const AVStream* stream = input->streams[index];
    if (input->duration != AV_NOPTS_VALUE)
        info.seconds = double(input->duration) / AV_TIME_BASE;
    else if (stream->duration != AV_NOPTS_VALUE)
        info.seconds = double(stream->duration) * av_q2d(stream->time_base);
    info.bitRate = par->bit_rate;
    return info;
}
