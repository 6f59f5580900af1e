#pragma once
// Where the reporting service lives, which key to send to it and where the speech model comes from,
// as the packaged environment file says. Read once at start-up; the Settings override of the key is
// applied by whoever sends requests (it can change while the program runs), and so is the Settings
// address of the service.

#include "config/env_file.h"

#include <QString>

#include <optional>

namespace corvanta {

struct AppConfig {
    QString apiBaseUrl;  // API_BASE_URL
    QString fileApiKey;  // API_KEY
    // WHISPER_MODEL_BASE_URL (for a mirror); empty means the engine's public model repository.
    QString speechModelBaseUrl;

    static AppConfig fromEnv(const EnvTable& table);

    // The key to send: the Settings override when it is set to non-empty text, else the file's.
    QString apiKey(const std::optional<QString>& settingsOverride) const;

    // The service's address: the Settings one when it is a service address, else the file's.
    QString baseUrl(const std::optional<QString>& settingsOverride) const;
    // An http or https address with a host, and nothing after the path (no query, no fragment, no
    // user name or password in it).
    static bool isServiceAddress(const QString& url);
};

}  // namespace corvanta
