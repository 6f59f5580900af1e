#include "services/audio_import.h"

#include "platform/audio_codec.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>

namespace corvanta {

QString AudioImportError::tooLong(qint64 seconds, qint64 limitSeconds) {
    const auto minutes = [](qint64 s) {
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    };
    return QStringLiteral(
               "This recording lasts %1, longer than the %2 the reporting service accepts. Split it into "
               "shorter recordings.")
        .arg(minutes(seconds), minutes(limitSeconds));
}

ImportedAudio importAudioFile(const QString& source, const QString& destination, qint64 maxSeconds) {
    const QFileInfo info(source);
    if (!info.isFile() || !info.isReadable()) throw AudioImportError(AudioImportError::unreadable());
    if (info.size() > kMaxImportBytes) throw AudioImportError(AudioImportError::tooLarge());

    // The container's own length first, so that a long file is refused before it is decoded.
    AudioFileInfo probed;
    try {
        probed = probeAudioFile(source);
    } catch (const AudioCodecError&) {
        throw AudioImportError(AudioImportError::unreadable());
    }
    if (probed.seconds > double(maxSeconds) + 0.5)
        throw AudioImportError(AudioImportError::tooLong(qint64(probed.seconds), maxSeconds));

    // Mono at the takes' rate: what a dictation needs, and a bounded amount of memory.
    const PcmFormat format{44100, 1};
    DecodedAudio audio;
    try {
        audio = decodeAudioFile(source, format);
    } catch (const AudioCodecError&) {
        throw AudioImportError(AudioImportError::unreadable());
    }
    const double seconds = audio.seconds();
    if (seconds > double(maxSeconds) + 0.5)
        throw AudioImportError(AudioImportError::tooLong(qint64(seconds), maxSeconds));
    if (seconds < 1.0) throw AudioImportError(AudioImportError::tooShort());
    int peak = 0;
    for (const int16_t s : audio.samples) peak = std::max(peak, std::abs(int(s)));
    if (peak < kSilencePeak) throw AudioImportError(AudioImportError::silent());

    const QString part = destination + QStringLiteral(".part");
    try {
        M4aEncoder encoder;
        encoder.open(part, format);
        encoder.write(audio.samples.data(), audio.samples.size() / size_t(format.channels));
        encoder.finish();
    } catch (...) {
        QFile::remove(part);
        throw;
    }
    QFile::remove(destination);
    if (!QFile::rename(part, destination)) {
        QFile::remove(part);
        throw AudioImportError(QStringLiteral("The recording could not be stored in the program's recordings folder."));
    }
    return ImportedAudio{seconds};
}

}  // namespace corvanta
