#pragma once
// A dictation recorded elsewhere (a handheld recorder, a phone: WAV, MP3, M4A, Ogg/Opus, FLAC, any
// file FFmpeg reads) made into a take of the program's own: checked, then written as the program
// writes its takes (AAC-LC .m4a), so that it goes through the same pipeline and queue.

#include "platform/error.h"

#include <QString>

namespace corvanta {

class AudioImportError : public Error {
public:
    explicit AudioImportError(const QString& message) : Error(QStringLiteral("audio_import"), message) {}
    QString userMessage() const override { return message(); }

    static QString unreadable() {
        return QStringLiteral(
            "This file could not be read as a sound recording. Choose a WAV, MP3, M4A, Ogg/Opus or "
            "FLAC file.");
    }
    static QString tooShort() { return QStringLiteral("This recording is too short to hold a dictation."); }
    static QString silent() {
        return QStringLiteral(
            "This recording is silent: no speech could be heard in it. Check that it is the right file.");
    }
    static QString tooLong(qint64 seconds, qint64 limitSeconds);
    static QString tooLarge() { return QStringLiteral("This file is too large to be a dictation (over 500 MB)."); }
};

struct ImportedAudio {
    double seconds = 0;
};

// The longest file read at all, whatever its length says.
inline constexpr qint64 kMaxImportBytes = 500LL * 1000 * 1000;
// Quieter than this at its loudest (about −46 dB below full scale) is silence, not a dictation.
inline constexpr int kSilencePeak = 164;

// Reads `source`, refuses it (AudioImportError) when it cannot be read, holds no more than a
// second of sound, is silent or lasts longer than `maxSeconds`, and otherwise writes it to
// `destination` as an .m4a take. `destination` exists only once it is complete: it is written
// beside it first and renamed, and removed again on any failure. Synchronous (call it on a worker).
ImportedAudio importAudioFile(const QString& source, const QString& destination, qint64 maxSeconds);

}  // namespace corvanta
