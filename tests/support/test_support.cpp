#include "test_support.h"

#include "store/store_value.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <stdexcept>

namespace corvanta {

void processEvents() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QByteArray readFileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void writeFileBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray hexBytes(const char* hex) {
    QByteArray digits;
    for (const char* p = hex; *p; ++p)
        if (!QChar::isSpace(uchar(*p))) digits.append(*p);
    return QByteArray::fromHex(digits);
}

namespace {
QString base(const QFile& f) { return QFileInfo(f.fileName()).fileName(); }
}  // namespace

void FaultyStoreIo::write(QFile& file, qint64 pos, const char* data, qint64 size) {
    record(QStringLiteral("write %1").arg(base(file)));
    if (killed_) throw StoreError(QStringLiteral("The program was killed (injected)"));
    if (killedAt_ > 0 && --killedAt_ == 0) {
        killed_ = true;
        if (const qint64 partial = killPartialBytes_; partial > 0)
            StoreIo::write(file, pos, data, std::min(size, partial));
        throw StoreError(QStringLiteral("The program was killed (injected)"));
    }
    if (writesUntilFailure_ > 0 && --writesUntilFailure_ == 0) {
        if (partialBytes_ > 0) StoreIo::write(file, pos, data, std::min(size, partialBytes_));
        throw StoreError(QStringLiteral("No space left on device (injected)"));
    }
    StoreIo::write(file, pos, data, size);
}

void FaultyStoreIo::truncate(QFile& file, qint64 size) {
    record(QStringLiteral("truncate %1 %2").arg(base(file)).arg(size));
    if (killed_) throw StoreError(QStringLiteral("The program was killed (injected)"));
    StoreIo::truncate(file, size);
}

void FaultyStoreIo::sync(QFile& file) {
    record(QStringLiteral("sync %1").arg(base(file)));
    if (killed_) throw StoreError(QStringLiteral("The program was killed (injected)"));
    if (failSync_) throw StoreError(QStringLiteral("I/O error (injected)"));
    if (const int ms = slowSyncMs_) QThread::msleep(ms);
    StoreIo::sync(file);
}

void FaultyStoreIo::replace(const QString& from, const QString& to) {
    record(QStringLiteral("replace %1 %2").arg(QFileInfo(from).fileName(), QFileInfo(to).fileName()));
    if (failReplace_) throw StoreError(QStringLiteral("Permission denied (injected)"));
    StoreIo::replace(from, to);
}

void FaultyStoreIo::syncDirectory(const QString& dir) {
    record(QStringLiteral("syncDirectory"));
    StoreIo::syncDirectory(dir);
}

}  // namespace corvanta
