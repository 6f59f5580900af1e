#include "platform/ffmpeg_support.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <vector>

namespace corvanta {

using namespace ffmpeg;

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

DecodedAudio decodeAudioFile(const QString& path, PcmFormat format, double maxSeconds) {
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
    const double longest = maxSeconds > 0 ? maxSeconds * format.sampleRate * format.channels : 0;
    while ((ret = av_read_frame(input.get(), packet.get())) >= 0) {
        if (packet->stream_index == index) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) lastError = sent;
            receiveFrames();
        }
        av_packet_unref(packet.get());
        if (longest > 0 && double(audio.samples.size()) > longest)
            throw AudioCodecError(QStringLiteral("The recording %1 is longer than %2 s").arg(path).arg(maxSeconds));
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

}  // namespace corvanta
