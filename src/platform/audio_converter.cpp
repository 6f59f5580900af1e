#include "platform/audio_converter.h"

#include "platform/audio_codec.h"
#include "platform/debug_log.h"

#include <QFile>
#include <QtConcurrent/QtConcurrent>

#include <QCoro/QCoroFuture>

#include <exception>

namespace corvanta {

QCoro::Task<std::optional<QString>> FfmpegAudioConverter::convertToWav(QString input, QString output) {
    // The worker gives back the reason of a failure (empty on success) rather than throwing, so that
    // the message arrives as FFmpeg worded it. The future is kept in a variable: with GCC 12,
    // co_await on the temporary (with the capturing lambda in the same expression) corrupted the heap.
    QFuture<QString> conversion = QtConcurrent::run([input, output, maxSeconds = maxSeconds_]() -> QString {
        QString reason;
        try {
            writeWavFile(output, decodeAudioFile(input, PcmFormat{16000, 1}, maxSeconds));
            return {};
        } catch (const std::exception& e) {
            reason = QString::fromStdString(e.what());
        } catch (...) {
            reason = QStringLiteral("unknown error");
        }
        // The caller takes a file at `output` for success, so one left from an earlier run must go too.
        if (QFile::exists(output) && !QFile::remove(output))
            reason += QStringLiteral(" (and the old file at %1 could not be removed)").arg(output);
        return reason;
    });
    const QString error = co_await conversion;
    if (error.isEmpty()) co_return output;
    debugLog(QStringLiteral("Audio conversion failed: ") + error);
    co_return std::nullopt;
}

}  // namespace corvanta
