#include "config/app_config.h"

namespace corvanta {

AppConfig AppConfig::fromEnv(const EnvTable& table) {
    return AppConfig{table.value(QStringLiteral("API_BASE_URL")), table.value(QStringLiteral("API_KEY")),
                     table.value(QStringLiteral("WHISPER_MODEL_BASE_URL"))};
}

QString AppConfig::apiKey(const std::optional<QString>& settingsOverride) const {
    if (settingsOverride && !settingsOverride->isEmpty()) return *settingsOverride;
    return fileApiKey;
}

}  // namespace corvanta
