// The FFmpeg layer: AAC-LC .m4a encoding (directly and on the background thread), decoding to PCM,
// WAV files, and the converter that turns a recording into the speech engine's input.
#include "platform/audio_codec.h"
#include "platform/audio_converter.h"
#include "platform/debug_log.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>
#endif

namespace corvanta {

namespace {

constexpr double kAmplitude = 0.3;  // of full scale
const double kToneRms = kAmplitude / std::sqrt(2.0);

// A 440 Hz tone in every channel, or only in the first (the others silent).
std::vector<int16_t> tone(PcmFormat f, double seconds, bool firstChannelOnly = false) {
    const size_t frames = size_t(std::lround(seconds * f.sampleRate));
    std::vector<int16_t> out(frames * size_t(f.channels), 0);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = int16_t(std::lround(kAmplitude * 32767 * std::sin(2 * std::numbers::pi * 440 * double(i) / f.sampleRate)));
        for (int c = 0; c < (firstChannelOnly ? 1 : f.channels); ++c) out[i * size_t(f.channels) + size_t(c)] = v;
    }
    return out;
}

// RMS of one channel as a fraction of full scale, leaving out 0.1 s at either end.
double rms(const DecodedAudio& a, int channel) {
    const size_t frames = a.samples.size() / size_t(a.format.channels);
    const size_t edge = size_t(a.format.sampleRate / 10);
    if (frames <= 2 * edge) return 0;
    double sum = 0;
    for (size_t i = edge; i < frames - edge; ++i) {
        const double v = a.samples[i * size_t(a.format.channels) + size_t(channel)] / 32768.0;
        sum += v * v;
    }
    return std::sqrt(sum / double(frames - 2 * edge));
}

// Feeds `samples` to a new encoder `chunkFrames` frames at a time (0: all at once).
void encodeM4a(const QString& path, PcmFormat f, const std::vector<int16_t>& samples, size_t chunkFrames = 0) {
    M4aEncoder encoder;
    encoder.open(path, f);
    const size_t frames = samples.size() / size_t(f.channels);
    const size_t step = chunkFrames ? chunkFrames : frames;
    for (size_t at = 0; at < frames; at += step)
        encoder.write(samples.data() + at * size_t(f.channels), std::min(step, frames - at));
    encoder.finish();
}

QByteArray bytesOf(const std::vector<int16_t>& samples) {
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(int16_t)));
}

// What a file written for the standard M4aSettings must look like.
void expectStandardM4a(const QString& path, double seconds) {
    const AudioFileInfo info = probeAudioFile(path);
    EXPECT_TRUE(info.container.contains(QLatin1String("mp4"))) << info.container.toStdString();
    EXPECT_EQ(info.codec, QLatin1String("aac"));
    EXPECT_EQ(info.profile, QLatin1String("LC"));
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_NEAR(info.seconds, seconds, 0.1);
}

class AudioTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

// ---------------------------------------------------------------------------------------------
// M4aEncoder

TEST_F(AudioTest, EncoderRoundTripKeepsLengthLevelAndChannels) {
    struct Case {
        const char* name;
        PcmFormat input;
        double seconds;
    };
    const Case cases[] = {
        {"stereo 44.1 kHz, tone on the left only", {44100, 2}, 3.0},
        {"mono 16 kHz", {16000, 1}, 2.0},
        {"mono 48 kHz", {48000, 1}, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("take.m4a");
        const bool stereo = c.input.channels == 2;
        encodeM4a(file, c.input, tone(c.input, c.seconds, stereo));
        expectStandardM4a(file, c.seconds);

        const DecodedAudio back = decodeAudioFile(file, {44100, 2});
        EXPECT_NEAR(back.seconds(), c.seconds, 0.1);
        EXPECT_NEAR(rms(back, 0), kToneRms, 0.15 * kToneRms);
        if (stereo)  // the silent channel stays silent: no swapping or mixing of channels
            EXPECT_LT(rms(back, 1), 0.02 * kToneRms);
        else  // mono reaches both channels at full level
            EXPECT_NEAR(rms(back, 1), kToneRms, 0.15 * kToneRms);
    }
}

TEST_F(AudioTest, EncoderGivesTheSameAudioWhateverTheWriteSizes) {
    const PcmFormat mono16k{16000, 1};  // resampled, where partial chunks matter most
    const std::vector<int16_t> input = tone(mono16k, 2.0);
    encodeM4a(path("whole.m4a"), mono16k, input);
    const size_t expected = decodeAudioFile(path("whole.m4a"), {44100, 2}).samples.size();

    for (size_t chunk : {size_t(1), size_t(333), size_t(1024), size_t(4097), size_t(10007)}) {
        SCOPED_TRACE(chunk);
        const QString file = path("chunked.m4a");
        encodeM4a(file, mono16k, input, chunk);
        expectStandardM4a(file, 2.0);
        const DecodedAudio back = decodeAudioFile(file, {44100, 2});
        EXPECT_EQ(back.samples.size(), expected);
        EXPECT_NEAR(rms(back, 0), kToneRms, 0.15 * kToneRms);
    }
}

TEST_F(AudioTest, EncoderWithoutAudioStillFinishes) {
    // A recording stopped at once: the file is complete, it only holds nothing to decode.
    M4aEncoder encoder;
    encoder.open(path("empty.m4a"), {44100, 2});
    EXPECT_NO_THROW(encoder.finish());
    EXPECT_TRUE(QFile::exists(path("empty.m4a")));
    EXPECT_THROW(decodeAudioFile(path("empty.m4a"), {16000, 1}), AudioCodecError);
}

TEST_F(AudioTest, EncoderErrors) {
    const std::vector<int16_t> samples = tone({44100, 2}, 0.1);
    M4aEncoder unopened;
    EXPECT_THROW(unopened.write(samples.data(), 10), AudioCodecError);
    EXPECT_THROW(unopened.finish(), AudioCodecError);

    const QString missing = path("no/such/folder/take.m4a");
    M4aEncoder encoder;
    try {
        encoder.open(missing, {44100, 2});
        ADD_FAILURE() << "open did not throw";
    } catch (const AudioCodecError& e) {
        EXPECT_TRUE(QString::fromStdString(e.what()).contains(QDir::toNativeSeparators(missing))) << e.what();
    }

    M4aEncoder twice;
    twice.open(path("a.m4a"), {44100, 2});
    EXPECT_THROW(twice.open(path("b.m4a"), {44100, 2}), AudioCodecError);
    twice.finish();
    EXPECT_THROW(twice.write(samples.data(), 10), AudioCodecError);  // finished means closed
}

// ---------------------------------------------------------------------------------------------
// BackgroundM4aWriter

TEST_F(AudioTest, BackgroundWriterJoinsChunksThatSplitSamples) {
    const PcmFormat stereo{44100, 2};
    const std::vector<int16_t> input = tone(stereo, 2.0, true);
    encodeM4a(path("reference.m4a"), stereo, input);
    const size_t expected = decodeAudioFile(path("reference.m4a"), stereo).samples.size();
    const QByteArray bytes = bytesOf(input);

    // 3528 bytes is 20 ms; the others cut through samples and frames.
    for (qsizetype chunk : {qsizetype(1), qsizetype(3), qsizetype(3528), qsizetype(3529), qsizetype(65537)}) {
        SCOPED_TRACE(chunk);
        const QString file = path("background.m4a");
        BackgroundM4aWriter writer;
        writer.open(file, stereo);
        for (qsizetype at = 0; at < bytes.size(); at += chunk) writer.append(bytes.mid(at, chunk));
        writer.finish().waitForFinished();

        expectStandardM4a(file, 2.0);
        const DecodedAudio back = decodeAudioFile(file, stereo);
        EXPECT_EQ(back.samples.size(), expected);
        // A byte lost or doubled would turn the tone into noise in both channels.
        EXPECT_NEAR(rms(back, 0), kToneRms, 0.15 * kToneRms);
        EXPECT_LT(rms(back, 1), 0.02 * kToneRms);
    }
}

TEST_F(AudioTest, BackgroundWriterDestroyedWithoutFinishCompletesTheFile) {
    const PcmFormat mono{48000, 1};
    {
        BackgroundM4aWriter writer;
        writer.open(path("dropped.m4a"), mono);
        writer.append(bytesOf(tone(mono, 1.5)));
    }
    expectStandardM4a(path("dropped.m4a"), 1.5);
}

TEST_F(AudioTest, BackgroundWriterOpenFailsAtOnce) {
    const QString missing = path("no/such/folder/take.m4a");
    BackgroundM4aWriter writer;
    EXPECT_THROW(writer.open(missing, {44100, 2}), AudioCodecError);
    EXPECT_THROW(writer.finish().waitForFinished(), AudioCodecError);
    EXPECT_FALSE(QFile::exists(missing));
}

#ifdef Q_OS_LINUX
// A disk that fills up during a recording, played by a file size limit on this process.
TEST_F(AudioTest, BackgroundWriterReportsAWriteFailureThroughItsFuture) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    struct Restore {
        rlimit limit;
        void (*handler)(int);
        ~Restore() {
            setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, handler);
        }
    } restore{old, oldHandler};
    rlimit small = old;
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    const PcmFormat stereo{44100, 2};
    const QString file = path("full.m4a");
    BackgroundM4aWriter writer;
    writer.open(file, stereo);
    writer.append(bytesOf(tone(stereo, 10.0)));  // about 120 KB of AAC
    QFuture<void> finished = writer.finish();
    try {
        finished.waitForFinished();
        ADD_FAILURE() << "the future did not fail";
    } catch (const AudioCodecError& e) {
        EXPECT_TRUE(QString::fromStdString(e.what()).contains(file)) << e.what();
    }

}
#endif

// ---------------------------------------------------------------------------------------------
// Decoding and WAV files

// Decoding can stop at a length: a recording longer than that is refused as its decoding passes it,
// whatever its container says, and one within it decodes whole.
TEST_F(AudioTest, DecodingStopsPastTheLongestLengthAsked) {
    const PcmFormat f{16000, 1};
    const QString longer = path("three-seconds.m4a");
    encodeM4a(longer, f, tone(f, 3.0));
    EXPECT_THROW(decodeAudioFile(longer, f, 1.0), AudioCodecError);
    EXPECT_NEAR(decodeAudioFile(longer, f, 5.0).seconds(), 3.0, 0.1);
    EXPECT_NEAR(decodeAudioFile(longer, f).seconds(), 3.0, 0.1);
}

TEST_F(AudioTest, WavRoundTripIsExact) {
    const PcmFormat f{48000, 2};
    DecodedAudio audio{f, tone(f, 0.5, true)};
    writeWavFile(path("exact.wav"), audio);

    const AudioFileInfo info = probeAudioFile(path("exact.wav"));
    EXPECT_EQ(info.container, QLatin1String("wav"));
    EXPECT_EQ(info.codec, QLatin1String("pcm_s16le"));
    EXPECT_EQ(info.sampleRate, 48000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_NEAR(info.seconds, 0.5, 0.001);
    EXPECT_EQ(decodeAudioFile(path("exact.wav"), f).samples, audio.samples);
}

TEST_F(AudioTest, DecodeConvertsRateAndChannels) {
    struct Case {
        PcmFormat from, to;
    };
    const Case cases[] = {
        {{48000, 2}, {16000, 1}},
        {{44100, 2}, {16000, 1}},
        {{16000, 1}, {44100, 2}},
        {{22050, 1}, {16000, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.sampleRate << "/" << c.from.channels << " -> " << c.to.sampleRate << "/"
                                        << c.to.channels);
        writeWavFile(path("in.wav"), DecodedAudio{c.from, tone(c.from, 1.0)});
        const DecodedAudio out = decodeAudioFile(path("in.wav"), c.to);
        EXPECT_EQ(out.format, c.to);
        EXPECT_NEAR(double(out.samples.size()) / c.to.channels, c.to.sampleRate, 2);  // one second
        for (int ch = 0; ch < c.to.channels; ++ch)  // equal channels keep their level when averaged
            EXPECT_NEAR(rms(out, ch), kToneRms, 0.02 * kToneRms) << "channel " << ch;
    }
}

TEST_F(AudioTest, DecodeRefusesFilesWithoutAudio) {
    writeFileBytes(path("garbage.m4a"), QByteArray(4096, '\x5a'));
    writeFileBytes(path("empty.m4a"), {});
    writeWavFile(path("silent.wav"), DecodedAudio{{16000, 1}, {}});  // a header and no samples
    for (const char* name : {"missing.m4a", "garbage.m4a", "empty.m4a", "silent.wav"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(decodeAudioFile(path(name), {16000, 1}), AudioCodecError);
    }
    EXPECT_THROW(probeAudioFile(path("garbage.m4a")), AudioCodecError);
}

TEST_F(AudioTest, WavHeaderIsCanonicalAndReplacesAnOldFile) {
    writeFileBytes(path("out.wav"), QByteArray(1000, 'x'));
    writeWavFile(path("out.wav"), DecodedAudio{{8000, 2}, {1, -2, 0x1234, -32768}});
    EXPECT_EQ(readFileBytes(path("out.wav")), hexBytes("52494646 2c000000 57415645"   // RIFF, 36 + 8, WAVE
                                                       "666d7420 10000000 0100 0200"  // fmt, 16, PCM, 2 channels
                                                       "401f0000 007d0000 0400 1000"  // 8000 Hz, 32000 B/s, 4, 16 bit
                                                       "64617461 08000000"            // data, 8 bytes
                                                       "0100 feff 3412 0080"));
    EXPECT_EQ(files(), QStringList{QStringLiteral("out.wav")});  // no temporary file left behind
}

TEST_F(AudioTest, WavWriteFailureLeavesNoFile) {
    const QString target = path("missing/out.wav");
    EXPECT_THROW(writeWavFile(target, DecodedAudio{{16000, 1}, {1, 2, 3}}), AudioCodecError);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(files().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// FfmpegAudioConverter

class ConverterTest : public AudioTest {
protected:
    void SetUp() override {
        setDebugLogSink([this](const QString& line) { log.push_back(line); });
    }
    void TearDown() override { setDebugLogSink(nullptr); }
    QStringList log;
};

uint32_t le32(const QByteArray& b, int at) { return qFromLittleEndian<uint32_t>(b.constData() + at); }
uint16_t le16(const QByteArray& b, int at) { return qFromLittleEndian<uint16_t>(b.constData() + at); }

TEST_F(ConverterTest, WritesSixteenKilohertzMonoWav) {
    encodeM4a(path("take.m4a"), {44100, 2}, tone({44100, 2}, 2.0));
    for (bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "over an old file" : "new file");
        const QString output = path("take.wav");
        QFile::remove(output);
        if (stale) writeFileBytes(output, QByteArray(500000, 'x'));

        FfmpegAudioConverter converter;
        EXPECT_EQ(runTask(converter.convertToWav(path("take.m4a"), output)), std::optional<QString>(output));

        const QByteArray wav = readFileBytes(output);
        ASSERT_GE(wav.size(), 44);
        EXPECT_EQ(wav.left(4), QByteArray("RIFF"));
        EXPECT_EQ(le32(wav, 4), uint32_t(wav.size() - 8));
        EXPECT_EQ(wav.mid(8, 8), QByteArray("WAVEfmt "));
        EXPECT_EQ(le32(wav, 16), 16u);
        EXPECT_EQ(le16(wav, 20), 1u);  // PCM
        EXPECT_EQ(le16(wav, 22), 1u);  // channels
        EXPECT_EQ(le32(wav, 24), 16000u);
        EXPECT_EQ(le32(wav, 28), 32000u);
        EXPECT_EQ(le16(wav, 32), 2u);
        EXPECT_EQ(le16(wav, 34), 16u);
        EXPECT_EQ(wav.mid(36, 4), QByteArray("data"));
        EXPECT_EQ(le32(wav, 40), uint32_t(wav.size() - 44));
        EXPECT_NEAR((wav.size() - 44) / 32000.0, 2.0, 0.1);
        EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(ConverterTest, FailureLeavesNoOutputAndLogsOneLine) {
    writeFileBytes(path("garbage.m4a"), QByteArray(4096, '\x5a'));
    for (const char* input : {"missing.m4a", "garbage.m4a"}) {
        for (bool stale : {false, true}) {
            SCOPED_TRACE(testing::Message() << input << (stale ? ", old output present" : ""));
            log.clear();
            const QString output = path("out.wav");
            if (stale) writeFileBytes(output, QByteArray(100, 'x'));

            FfmpegAudioConverter converter;
            EXPECT_EQ(runTask(converter.convertToWav(path(input), output)), std::nullopt);
            EXPECT_FALSE(QFile::exists(output));
            ASSERT_EQ(log.size(), 1);
            EXPECT_TRUE(log[0].startsWith(QLatin1String("Audio conversion failed: "))) << log[0].toStdString();
            EXPECT_TRUE(log[0].contains(QLatin1String(input))) << log[0].toStdString();
        }
    }
    EXPECT_EQ(files(), QStringList{QStringLiteral("garbage.m4a")});
}

}  // namespace

}  // namespace corvanta
