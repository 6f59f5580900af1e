#include "services/settings_store.h"

#include "platform/debug_log.h"
#include "platform/detached.h"
#include "platform/secret_protection.h"
#include "store/box.h"

namespace corvanta {

const QString SettingsStore::kProtectedMarker = QStringLiteral("protected:v1:");

std::optional<QString> SettingsStore::text(const QString& key) const {
    if (const StoreValue* v = box_.find(key))
        if (const QString* s = v->as<QString>()) return *s;
    return std::nullopt;
}

std::optional<QString> SettingsStore::trimmedText(const QString& key) const {
    auto value = text(key);
    if (!value) return std::nullopt;
    QString trimmed = value->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

std::optional<QString> SettingsStore::apiKeyOverride() {
    const std::optional<QString> stored = text(settings_keys::kApiKeyOverride);
    // Every request asks for the key: it is opened once per stored value, not once per request.
    if (stored == keyCache_.stored) return keyCache_.key;
    keyCache_ = {stored, openKey(stored)};
    if (stored && !stored->isEmpty() && !stored->startsWith(kProtectedMarker))
        detach(protectClearTextKey(*stored), QStringLiteral("Protecting the stored key"));
    return keyCache_.key;
}

std::optional<QString> SettingsStore::openKey(const std::optional<QString>& stored) const {
    if (!stored || stored->isEmpty()) return std::nullopt;
    if (!stored->startsWith(kProtectedMarker)) return stored;  // written in clear by an older installation

    const QByteArray blob = QByteArray::fromBase64(stored->mid(kProtectedMarker.size()).toLatin1());
    std::optional<QByteArray> plain = protector_.unprotect(blob);
    if (!plain) {
        // Another user's or another machine's protection; the user has to enter the key again.
        debugLog(QStringLiteral("API key override cannot be unprotected; ignoring it."));
        return std::nullopt;
    }
    QString key = QString::fromUtf8(*plain);
    if (key.isEmpty()) return std::nullopt;
    return key;
}

QCoro::Task<void> SettingsStore::protectClearTextKey(QString key) {
    if (protecting_) co_return;
    protecting_ = true;
    // The settings outlive every task they start; `this` stays valid across the waits.
    try {
        co_await setApiKeyOverride(key);
        // The clear-text frame is dead now but still in the file until the box is rewritten.
        co_await box_.compact();
        debugLog(QStringLiteral("API key override from an older installation is now stored protected."));
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("API key override could not be stored protected yet: %1").arg(QString::fromUtf8(e.what())));
    }
    protecting_ = false;
}

QCoro::Task<void> SettingsStore::setApiKeyOverride(QString key) {
    const QByteArray blob = protector_.protect(key.toUtf8());
    return box_.put(settings_keys::kApiKeyOverride, kProtectedMarker + QString::fromLatin1(blob.toBase64()));
}

QCoro::Task<void> SettingsStore::clearApiKeyOverride() { return box_.deleteKey(settings_keys::kApiKeyOverride); }

std::optional<QString> SettingsStore::serviceAddress() const { return trimmedText(settings_keys::kServiceAddress); }
QCoro::Task<void> SettingsStore::setServiceAddress(QString url) {
    return box_.put(settings_keys::kServiceAddress, url.trimmed());
}
QCoro::Task<void> SettingsStore::clearServiceAddress() { return box_.deleteKey(settings_keys::kServiceAddress); }

std::optional<QString> SettingsStore::facilityName() const { return trimmedText(settings_keys::kFacilityName); }
QCoro::Task<void> SettingsStore::setFacilityName(QString name) { return box_.put(settings_keys::kFacilityName, std::move(name)); }
QCoro::Task<void> SettingsStore::clearFacilityName() { return box_.deleteKey(settings_keys::kFacilityName); }

std::optional<QString> SettingsStore::dicomSettingsJson() const { return text(settings_keys::kDicom); }
QCoro::Task<void> SettingsStore::setDicomSettingsJson(QString json) {
    return box_.put(settings_keys::kDicom, std::move(json));
}

std::optional<QString> SettingsStore::sonographerName() const { return trimmedText(settings_keys::kSonographerName); }
QCoro::Task<void> SettingsStore::setSonographerName(QString name) {
    return box_.put(settings_keys::kSonographerName, std::move(name));
}
QCoro::Task<void> SettingsStore::clearSonographerName() { return box_.deleteKey(settings_keys::kSonographerName); }

biometry::GrowthReference SettingsStore::growthReference() const {
    const auto stored = text(settings_keys::kGrowthReference);
    return (stored ? biometry::referenceFromId(*stored) : std::nullopt).value_or(biometry::GrowthReference::intergrowth21st);
}
QCoro::Task<void> SettingsStore::setGrowthReference(biometry::GrowthReference reference) {
    return box_.put(settings_keys::kGrowthReference, biometry::referenceId(reference));
}

std::optional<QString> SettingsStore::speechModel() const { return trimmedText(settings_keys::kSpeechModel); }
QCoro::Task<void> SettingsStore::setSpeechModel(QString name) { return box_.put(settings_keys::kSpeechModel, std::move(name)); }

dating::Rule SettingsStore::datingRule() const {
    const auto stored = text(settings_keys::kDatingRule);
    return (stored ? dating::ruleFromId(*stored) : std::nullopt).value_or(dating::kDefaultRule);
}

QCoro::Task<void> SettingsStore::setDatingRule(dating::Rule rule) {
    return box_.put(settings_keys::kDatingRule, dating::ruleId(rule));
}

std::optional<QString> SettingsStore::fhirBaseUrl() const { return trimmedText(settings_keys::kFhirBaseUrl); }
QCoro::Task<void> SettingsStore::setFhirBaseUrl(QString url) {
    return box_.put(settings_keys::kFhirBaseUrl, url.trimmed());
}
QCoro::Task<void> SettingsStore::clearFhirBaseUrl() { return box_.deleteKey(settings_keys::kFhirBaseUrl); }

std::optional<QString> SettingsStore::fhirBearerToken() const {
    // Only a protected value counts: the token is never stored in clear.
    const auto stored = text(settings_keys::kFhirToken);
    if (!stored || !stored->startsWith(kProtectedMarker)) return std::nullopt;
    const QByteArray blob = QByteArray::fromBase64(stored->mid(kProtectedMarker.size()).toLatin1());
    const std::optional<QByteArray> plain = protector_.unprotect(blob);
    if (!plain) {
        debugLog(QStringLiteral("The FHIR server's token cannot be unprotected; ignoring it."));
        return std::nullopt;
    }
    const QString token = QString::fromUtf8(*plain).trimmed();
    return token.isEmpty() ? std::nullopt : std::optional<QString>(token);
}
QCoro::Task<void> SettingsStore::setFhirBearerToken(QString token) {
    const QByteArray blob = protector_.protect(token.trimmed().toUtf8());
    return box_.put(settings_keys::kFhirToken, kProtectedMarker + QString::fromLatin1(blob.toBase64()));
}
QCoro::Task<void> SettingsStore::clearFhirBearerToken() { return box_.deleteKey(settings_keys::kFhirToken); }

std::optional<QString> SettingsStore::hl7Address() const { return trimmedText(settings_keys::kHl7Address); }
QCoro::Task<void> SettingsStore::setHl7Address(QString address) {
    return box_.put(settings_keys::kHl7Address, address.trimmed());
}
QCoro::Task<void> SettingsStore::clearHl7Address() { return box_.deleteKey(settings_keys::kHl7Address); }

bool SettingsStore::boolFlag() const { return text(settings_keys::kOfflineQueuePaused) == QStringLiteral("true"); }
QCoro::Task<void> SettingsStore::setBoolFlag(bool value) {
    return box_.put(settings_keys::kOfflineQueuePaused, value ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace corvanta
