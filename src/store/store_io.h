#pragma once
// The file operations of the store, behind one small interface so that tests can make any of them
// fail. Every method throws StoreError on failure.

#include "platform/private_files.h"

#include <QFile>
#include <QString>

#include <memory>

namespace corvanta {

// Creates the folder `path` (and any missing parents) unless it exists; the folder itself is made
// private, and one that is already there is narrowed to its owner (makePrivateFolder).
void createPrivateFolder(const QString& path);

class StoreIo {
public:
    virtual ~StoreIo() = default;
    // Opens `file` (unbuffered: the store does its own buffering) with `mode`; a file this creates
    // is readable and writable by the user only.
    virtual void open(QFile& file, QIODevice::OpenMode mode);
    // Writes all `size` bytes at `pos`.
    virtual void write(QFile& file, qint64 pos, const char* data, qint64 size);
    virtual qint64 read(QFile& file, qint64 pos, char* data, qint64 size);
    virtual void truncate(QFile& file, qint64 size);
    virtual void sync(QFile& file);
    // Renames `from` to `to`, replacing `to` in one step.
    virtual void replace(const QString& from, const QString& to);
    virtual void syncDirectory(const QString& dir);

    static std::shared_ptr<StoreIo> real();
};

}  // namespace corvanta

