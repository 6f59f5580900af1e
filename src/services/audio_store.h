#pragma once
// Audio references, as kept in Recording::audioFilePath: a file path, or a key of the "audio_blobs"
// box beginning "webaudio:". The program reads, checks and deletes stored audio but never adds any.

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

// The audio of a reference is gone.
class AudioMissing : public std::runtime_error {
public:
    explicit AudioMissing(QString reference)
        : std::runtime_error(QStringLiteral("Audio is no longer available (%1).").arg(reference).toStdString()),
          reference(std::move(reference)) {}
    QString message() const { return QString::fromStdString(what()); }
    QString reference;
};

class AudioStore {
public:
    static const QString kWebPrefix;  // "webaudio:"

    static bool isWebRef(const QString& reference);
    // The audio bytes; throws AudioMissing when there is no such entry or file.
    static QByteArray readBytes(const QString& reference);
    static bool existsSync(const std::optional<QString>& reference);
    // Removes the audio; never fails (errors are ignored), does nothing for an empty reference.
    static QCoro::Task<void> remove(std::optional<QString> reference);
    // The reference without "webaudio:", after its last "/" or "\".
    static QString fileName(const QString& reference);
    // Lower-case extension of fileName(); empty when there is no "." or it is the last character.
    static QString extensionOf(const QString& reference);
};
