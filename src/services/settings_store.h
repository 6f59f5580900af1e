#pragma once
// Typed access to the user's settings, kept as texts in the "app_settings" box. Getters answer from
// memory at once; setters and clearing operations complete when the change is on disk.

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace settings_keys {
inline const QString kApiKeyOverride = QStringLiteral("api_key_override");
inline const QString kFacilityName = QStringLiteral("facility_name");
inline const QString kSonographerName = QStringLiteral("sonographer_name");
inline const QString kOfflineQueuePaused = QStringLiteral("offline_queue_paused");
}  // namespace settings_keys

class SettingsStore {
public:
    // The API key to use instead of the environment file's, or none when not set or empty. The key
    // is kept protected for the current user; a clear-text value from an older installation is
    // still read. A protected value that can no longer be opened reads as none.
    static std::optional<QString> apiKeyOverride();
    static QCoro::Task<void> setApiKeyOverride(QString key);
    static QCoro::Task<void> clearApiKeyOverride();

    // Trimmed, or none when absent or blank.
    static std::optional<QString> facilityName();
    static QCoro::Task<void> setFacilityName(QString name);  // stored as given
    static QCoro::Task<void> clearFacilityName();

    static std::optional<QString> sonographerName();
    static QCoro::Task<void> setSonographerName(QString name);
    static QCoro::Task<void> clearSonographerName();

    // Whether the offline queue is paused: yes only for the exact text "true".
    static bool boolFlag();
    static QCoro::Task<void> setBoolFlag(bool value);

    // The prefix that marks a protected value in the box.
    static const QString kProtectedMarker;
};
