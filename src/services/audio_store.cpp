#include "services/audio_store.h"

#include "store/hive_service.h"

#include <QFile>
#include <QFileInfo>

const QString AudioStore::kWebPrefix = QStringLiteral("webaudio:");

namespace {
Box& blobs() { return HiveService::box(box_names::kAudioBlobs); }
}  // namespace

bool AudioStore::isWebRef(const QString& reference) { return reference.startsWith(kWebPrefix); }

QByteArray AudioStore::readBytes(const QString& reference) {
    if (isWebRef(reference)) {
        if (const StoreValue* v = blobs().find(reference))
            if (const QByteArray* bytes = v->as<QByteArray>()) return *bytes;
        throw AudioMissing(reference);
    }
    QFile file(reference);
    if (reference.isEmpty() || !file.open(QIODevice::ReadOnly)) throw AudioMissing(reference);
    return file.readAll();
}

bool AudioStore::existsSync(const std::optional<QString>& reference) {
    if (!reference || reference->isEmpty()) return false;
    if (isWebRef(*reference)) return blobs().containsKey(*reference);
    return QFileInfo(*reference).isFile();
}

QCoro::Task<void> AudioStore::remove(std::optional<QString> reference) {
    if (!reference || reference->isEmpty()) co_return;
    try {
        if (isWebRef(*reference)) {
            co_await blobs().deleteKey(*reference);
        } else if (QFileInfo::exists(*reference)) {
            QFile::remove(*reference);
        }
    } catch (...) {
        // Deleting audio never fails the caller: a leftover file is better than a stuck deletion.
    }
}

QString AudioStore::fileName(const QString& reference) {
    QString name = isWebRef(reference) ? reference.mid(kWebPrefix.size()) : reference;
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? name : name.mid(slash + 1);
}

QString AudioStore::extensionOf(const QString& reference) {
    const QString name = fileName(reference);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == name.size() - 1) return {};
    return name.mid(dot + 1).toLower();
}
