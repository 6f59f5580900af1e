#include "platform/debug_log.h"

#include "platform/private_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <utility>

namespace corvanta {

namespace {

constexpr qint64 kMaxLogFileBytes = 1024 * 1024;

struct LogState {
    QMutex mutex;
    QString filePath;
    std::function<void(const QString&)> sink;
};

LogState& logState() {
    static LogState state;
    return state;
}

// A log line must stay one line, whatever the caller's error text contains.
QString singleLine(const QString& line) {
    QString out = line;
    out.replace(QLatin1String("\r\n"), QLatin1String(" "));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return out;
}

// Caller holds the lock. Failures are dropped: there is nowhere left to report them.
void appendToFile(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    if (info.exists() && info.size() > 0 && info.size() + bytes.size() > kMaxLogFileBytes) {
        const QString previous = path + QLatin1String(".1");
        QFile::remove(previous);
        QFile::rename(path, previous);
    }
    // Opened per line so that rotation never has to rename an open file (Windows refuses that).
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append, kPrivateFile)) file.write(bytes);
}

}  // namespace

void debugLog(const QString& line) {
    const QString text = singleLine(line);
    LogState& state = logState();
    QMutexLocker lock(&state.mutex);

    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);

    if (!state.filePath.isEmpty()) {
        const QString stamped =
            QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + text + QLatin1Char('\n');
        appendToFile(state.filePath, stamped.toUtf8());
    }
    if (state.sink) state.sink(text);
}

void setDebugLogFile(const QString& path) {
    LogState& state = logState();
    QMutexLocker lock(&state.mutex);
    state.filePath = path;
    if (path.isEmpty()) return;
    // The log names patients' recordings and what became of them: the user's alone, also where an
    // earlier version made the folder and files readable by others.
    makePrivateFolder(QFileInfo(path).absolutePath());
    for (const QString& file : {path, path + QLatin1String(".1")})
        if (QFileInfo::exists(file)) narrowToOwner(file);
}

void setDebugLogSink(std::function<void(const QString&)> sink) {
    LogState& state = logState();
    QMutexLocker lock(&state.mutex);
    state.sink = std::move(sink);
}

}  // namespace corvanta
