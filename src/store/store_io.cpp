#include "store/store_io.h"

#include "platform/file_lock.h"
#include "store/store_value.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace corvanta {

void createPrivateFolder(const QString& path) {
    if (!makePrivateFolder(path)) throw StoreError(QStringLiteral("Cannot create the folder %1.").arg(path));
}

void StoreIo::open(QFile& file, QIODevice::OpenMode mode) {
    if (!file.open(mode | QIODevice::Unbuffered, kPrivateFile))
        throw StoreError(QStringLiteral("Cannot open %1: %2").arg(file.fileName(), file.errorString()));
}

void StoreIo::write(QFile& file, qint64 pos, const char* data, qint64 size) {
    if (!file.seek(pos)) throw StoreError(QStringLiteral("Cannot seek in %1: %2").arg(file.fileName(), file.errorString()));
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.write(data + done, size - done);
        if (n <= 0) throw StoreError(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
        done += n;
    }
    if (!file.flush()) throw StoreError(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

qint64 StoreIo::read(QFile& file, qint64 pos, char* data, qint64 size) {
    if (!file.seek(pos)) throw StoreError(QStringLiteral("Cannot seek in %1: %2").arg(file.fileName(), file.errorString()));
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(data + done, size - done);
        if (n < 0) throw StoreError(QStringLiteral("Cannot read %1: %2").arg(file.fileName(), file.errorString()));
        if (n == 0) break;
        done += n;
    }
    return done;
}

void StoreIo::truncate(QFile& file, qint64 size) {
    if (!file.resize(size)) throw StoreError(QStringLiteral("Cannot truncate %1: %2").arg(file.fileName(), file.errorString()));
}

void StoreIo::sync(QFile& file) {
    file.flush();
    if (!syncFileDescriptor(file.handle()))
        throw StoreError(QStringLiteral("Cannot flush %1 to disk.").arg(file.fileName()));
}

void StoreIo::replace(const QString& from, const QString& to) {
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()), ec);
    if (ec)
        throw StoreError(QStringLiteral("Cannot rename %1 to %2: %3").arg(from, to, QString::fromStdString(ec.message())));
}

void StoreIo::syncDirectory(const QString& dir) {
    if (!corvanta::syncDirectory(dir)) throw StoreError(QStringLiteral("Cannot flush the directory %1 to disk.").arg(dir));
}

std::shared_ptr<StoreIo> StoreIo::real() {
    static const auto io = std::make_shared<StoreIo>();
    return io;
}

}  // namespace corvanta
