#pragma once
// Patient data (the store, the dictations) and the logs about it are the user's alone: files the
// program makes are readable and writable by their owner only, folders usable by their owner only,
// and what an earlier version left wider is narrowed when the program next uses it.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace corvanta {

constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kPrivateFolder = kPrivateFile | QFileDevice::ExeOwner;

// Takes from the group and everyone else whatever they may do with `path`; what its owner may do
// stays as it is.
inline void narrowToOwner(const QString& path) {
    constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                                 QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions now = QFile::permissions(path);
    if (now & kOthers)
        QFile::setPermissions(path, now & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// Narrows the folder `path` and everything directly in it (the takes in the recordings folder) to
// their owner: an earlier version left them readable by everyone.
inline void narrowFolderToOwner(const QString& path) {
    if (!QFileInfo(path).isDir()) return;
    narrowToOwner(path);
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries)
        if (!entry.isSymLink()) narrowToOwner(entry.filePath());
}

// Creates the folder `path` with its missing parents (the folder itself private), or narrows it to
// its owner when it is already there. False when it cannot be created.
inline bool makePrivateFolder(const QString& path) {
    if (QFileInfo(path).isDir()) {
        narrowToOwner(path);
        return true;
    }
    if (!QDir().mkpath(path)) return false;
    QFile::setPermissions(path, kPrivateFolder);
    return true;
}

}  // namespace corvanta
