#include "platform/ffmpeg_support.h"
#include "platform/private_files.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/samplefmt.h>
}

#include <QDir>
#include <QFile>

#include <algorithm>
#include <vector>

namespace corvanta {

using namespace ffmpeg;

// The file is fragmented MPEG-4: an empty index up front, then a self-describing fragment for about
// every second of audio, each written out (and so on disk for any reader) as soon as it is complete.
// A take cut short by a crash, a power cut or a full disk is therefore playable up to its last
// whole fragment; a file with one index at the end would be unreadable without that end. Every
// player and FFmpeg itself read fragmented files.
constexpr int64_t kFragmentMicros = 1'000'000;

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

        // FFmpeg would create the file as the umask allows (readable by everyone, usually); a take is
        // patient audio, so the file is made the user's alone first and FFmpeg opens that.
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kPrivateFile))
                fail(QStringLiteral("Cannot create the audio file"), path, AVERROR(EACCES));
            created = true;
            file.setPermissions(kPrivateFile);  // one that was there keeps its mode on open
        }
        if ((ret = avio_open(&s->muxer->pb, fileUrl(path).constData(), AVIO_FLAG_WRITE)) < 0)
            fail(QStringLiteral("Cannot create the audio file"), path, ret);
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "+empty_moov+default_base_moof", 0);
        av_dict_set_int(&options, "frag_duration", kFragmentMicros, 0);
        // Each fragment goes to the file when the muxer finishes it, not when a 32 KiB buffer fills.
        av_dict_set(&options, "flush_packets", "1", 0);
        ret = avformat_write_header(s->muxer, &options);
        av_dict_free(&options);
        if (ret < 0) fail(QStringLiteral("Cannot write"), path, ret);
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

}  // namespace corvanta
