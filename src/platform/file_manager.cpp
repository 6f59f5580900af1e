#include "platform/file_manager.h"

#include "platform/debug_log.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#if !defined(Q_OS_WIN)
#include <QDBusConnection>
#include <QDBusMessage>
#endif

namespace corvanta {

namespace {

// Starts `program` with `arguments` and does not wait for it.
QString startDetached(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (process.startDetached()) return {};
    return QStringLiteral("%1 could not be started: %2").arg(program, process.errorString());
}

class SystemFileManager : public FileManager {
public:
    QString showFile(const QString& path) override {
        const QFileInfo info(path);
        if (!info.exists()) return QStringLiteral("the file is no longer on disk");
#if defined(Q_OS_WIN)
        return startDetached(QStringLiteral("explorer"), {QStringLiteral("/select,"), QDir::toNativeSeparators(info.absoluteFilePath())});
#else
        // The desktop's own file manager selects the file; without one, the folder alone.
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                           QStringLiteral("/org/freedesktop/FileManager1"),
                                                           QStringLiteral("org.freedesktop.FileManager1"),
                                                           QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
            if (reply.type() == QDBusMessage::ReplyMessage) return {};
            debugLog(QStringLiteral("FileManager1.ShowItems unavailable (%1); opening the folder instead").arg(reply.errorName()));
        }
        return openFolder(info.absolutePath());
#endif
    }

    QString openFolder(const QString& path) override {
        if (!QFileInfo(path).isDir()) return QStringLiteral("the folder does not exist");
#if defined(Q_OS_WIN)
        return startDetached(QStringLiteral("explorer"), {QDir::toNativeSeparators(path)});
#else
        return startDetached(QStringLiteral("xdg-open"), {path});
#endif
    }
};

}  // namespace

std::unique_ptr<FileManager> createSystemFileManager() { return std::make_unique<SystemFileManager>(); }

}  // namespace corvanta
