#pragma once
// Typed access to the user's settings, kept as texts in the "app_settings" box. Getters answer from
// memory at once; setters and clearing operations complete when the change is on disk.

#include "services/dating.h"
#include "services/fetal_biometry.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace corvanta {

class Box;
class SecretProtector;

namespace settings_keys {
inline const QString kApiKeyOverride = QStringLiteral("api_key_override");
inline const QString kServiceAddress = QStringLiteral("service_base_url");
inline const QString kFacilityName = QStringLiteral("facility_name");
inline const QString kSonographerName = QStringLiteral("sonographer_name");
inline const QString kFhirBaseUrl = QStringLiteral("fhir_base_url");
inline const QString kFhirToken = QStringLiteral("fhir_bearer_token");
inline const QString kHl7Address = QStringLiteral("hl7_address");
inline const QString kOfflineQueuePaused = QStringLiteral("offline_queue_paused");
inline const QString kGrowthReference = QStringLiteral("growth_reference");
inline const QString kSpeechModel = QStringLiteral("speech_model");
inline const QString kDatingRule = QStringLiteral("dating_rule");
inline const QString kDicom = QStringLiteral("dicom");
}  // namespace settings_keys

class SettingsStore {
public:
    // Works over the settings box; seals the API key with `protector`. Both must outlive the store.
    SettingsStore(Box& box, SecretProtector& protector) : box_(box), protector_(protector) {}

    // The API key to use instead of the environment file's, or none when not set or empty. The key
    // is kept protected for the current user. A clear-text value from an older installation is
    // still read, and stored again protected (the box is then rewritten without the clear text). A
    // protected value that can no longer be opened reads as none.
    std::optional<QString> apiKeyOverride();
    QCoro::Task<void> setApiKeyOverride(QString key);
    QCoro::Task<void> clearApiKeyOverride();

    // The reporting service's address to use instead of the environment file's: trimmed, or none
    // when absent or blank. Whoever stores one checks it first (AppConfig::isServiceAddress).
    std::optional<QString> serviceAddress() const;
    QCoro::Task<void> setServiceAddress(QString url);
    QCoro::Task<void> clearServiceAddress();

    // Trimmed, or none when absent or blank.
    std::optional<QString> facilityName() const;
    QCoro::Task<void> setFacilityName(QString name);  // stored as given
    QCoro::Task<void> clearFacilityName();

    std::optional<QString> sonographerName() const;
    QCoro::Task<void> setSonographerName(QString name);
    QCoro::Task<void> clearSonographerName();

    // Where signed reports go: the FHIR server's base URL (a transaction bundle is posted to it), the
    // bearer token it wants (kept protected like the API key, never shown or logged), and the HL7 v2
    // receiver as "host:port" (MLLP). Each trimmed, or none when absent or blank.
    std::optional<QString> fhirBaseUrl() const;
    QCoro::Task<void> setFhirBaseUrl(QString url);
    QCoro::Task<void> clearFhirBaseUrl();
    std::optional<QString> fhirBearerToken() const;
    QCoro::Task<void> setFhirBearerToken(QString token);
    QCoro::Task<void> clearFhirBearerToken();
    std::optional<QString> hl7Address() const;
    QCoro::Task<void> setHl7Address(QString address);
    QCoro::Task<void> clearHl7Address();

    // The growth standard centiles and growth charts are read against: INTERGROWTH-21st unless
    // another was chosen (an unknown stored id reads as the default).
    biometry::GrowthReference growthReference() const;
    QCoro::Task<void> setGrowthReference(biometry::GrowthReference reference);
    // Whether the LMP stands within ACOG's windows or the dating scan's age always wins (NICE);
    // ACOG until the clinic chooses.
    dating::Rule datingRule() const;
    QCoro::Task<void> setDatingRule(dating::Rule rule);

    // The on-device speech model chosen in Settings ("tiny.en", "base.en", "small.en"), or none. The
    // caller decides what an unknown name means.
    std::optional<QString> speechModel() const;
    QCoro::Task<void> setSpeechModel(QString name);

    // The clinic's DICOM systems and this program's place among them, as one JSON text (read and
    // checked by the DICOM layer), or none.
    std::optional<QString> dicomSettingsJson() const;
    QCoro::Task<void> setDicomSettingsJson(QString json);

    // Whether the offline queue is paused: yes only for the exact text "true".
    bool boolFlag() const;
    QCoro::Task<void> setBoolFlag(bool value);

    // The prefix that marks a protected value in the box.
    static const QString kProtectedMarker;

private:
    std::optional<QString> text(const QString& key) const;
    std::optional<QString> openKey(const std::optional<QString>& stored) const;
    QCoro::Task<void> protectClearTextKey(QString key);
    std::optional<QString> trimmedText(const QString& key) const;

    Box& box_;
    SecretProtector& protector_;
    // The key as last opened, with the stored text it came from.
    struct KeyCache {
        std::optional<QString> stored;
        std::optional<QString> key;
    } keyCache_;
    bool protecting_ = false;
};

}  // namespace corvanta
