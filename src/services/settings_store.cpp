#include "services/settings_store.h"

#include "platform/debug_log.h"
#include "platform/secret_protection.h"
#include "store/hive_service.h"

const QString SettingsStore::kProtectedMarker = QStringLiteral("protected:v1:");

namespace {

Box& settingsBox() { return HiveService::box(box_names::kAppSettings); }

std::optional<QString> text(const QString& key) {
    if (const StoreValue* v = settingsBox().find(key))
        if (const QString* s = v->as<QString>()) return *s;
    return std::nullopt;
}

std::optional<QString> trimmedText(const QString& key) {
    auto value = text(key);
    if (!value) return std::nullopt;
    QString trimmed = value->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

}  // namespace

std::optional<QString> SettingsStore::apiKeyOverride() {
    auto stored = text(settings_keys::kApiKeyOverride);
    if (!stored || stored->isEmpty()) return std::nullopt;
    if (!stored->startsWith(kProtectedMarker)) return stored;  // written in clear by an older installation

    const QByteArray blob = QByteArray::fromBase64(stored->mid(kProtectedMarker.size()).toLatin1());
    std::optional<QByteArray> plain = secretProtector().unprotect(blob);
    if (!plain) {
        // Another user's or another machine's protection; the user has to enter the key again.
        debugLog(QStringLiteral("API key override cannot be unprotected; ignoring it."));
        return std::nullopt;
    }
    QString key = QString::fromUtf8(*plain);
    if (key.isEmpty()) return std::nullopt;
    return key;
}

QCoro::Task<void> SettingsStore::setApiKeyOverride(QString key) {
    const QByteArray blob = secretProtector().protect(key.toUtf8());
    return settingsBox().put(settings_keys::kApiKeyOverride, kProtectedMarker + QString::fromLatin1(blob.toBase64()));
}

QCoro::Task<void> SettingsStore::clearApiKeyOverride() { return settingsBox().deleteKey(settings_keys::kApiKeyOverride); }

std::optional<QString> SettingsStore::facilityName() { return trimmedText(settings_keys::kFacilityName); }
QCoro::Task<void> SettingsStore::setFacilityName(QString name) { return settingsBox().put(settings_keys::kFacilityName, std::move(name)); }
QCoro::Task<void> SettingsStore::clearFacilityName() { return settingsBox().deleteKey(settings_keys::kFacilityName); }

std::optional<QString> SettingsStore::sonographerName() { return trimmedText(settings_keys::kSonographerName); }
QCoro::Task<void> SettingsStore::setSonographerName(QString name) {
    return settingsBox().put(settings_keys::kSonographerName, std::move(name));
}
QCoro::Task<void> SettingsStore::clearSonographerName() { return settingsBox().deleteKey(settings_keys::kSonographerName); }

bool SettingsStore::boolFlag() { return text(settings_keys::kOfflineQueuePaused) == QStringLiteral("true"); }
QCoro::Task<void> SettingsStore::setBoolFlag(bool value) {
    return settingsBox().put(settings_keys::kOfflineQueuePaused, value ? QStringLiteral("true") : QStringLiteral("false"));
}
