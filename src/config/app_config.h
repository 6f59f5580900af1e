#pragma once

#include <QString>

#include <functional>
#include <optional>

// Answers where the reporting service lives and which key to send to it. Holds no state: every
// call reads the environment table and the Settings override afresh, so a changed override
// applies to the next request.
class AppConfig {
public:
    static QString apiBaseUrl();
    // The Settings override when it is set to non-empty text, else the file's API_KEY.
    static QString apiKey();
    // Where the on-device speech model is downloaded from: the file's WHISPER_MODEL_BASE_URL (for a
    // mirror), else empty and the engine's public model repository is used.
    static QString speechModelBaseUrl();

    // Replaces the Settings store as the source of the override; nullptr restores it.
    static void setApiKeyOverrideSourceForTesting(std::function<std::optional<QString>()> source);

private:
    static QString fromDotenv(const QString& key);
};
