#include "platform/ffmpeg_support.h"
#include "platform/private_files.h"

#include <QDir>
#include <QSaveFile>
#include <QtEndian>

#include <cstring>
#include <vector>

namespace corvanta {

using namespace ffmpeg;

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
    file.setPermissions(kPrivateFile);  // a take's audio converted for the speech engine: patient data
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

}  // namespace corvanta
