#include "config/app_config.h"

#include "config/env_file.h"
#include "services/settings_store.h"

#include <utility>

namespace {

std::function<std::optional<QString>()>& overrideSourceForTesting()
{
    static std::function<std::optional<QString>()> source;
    return source;
}

} // namespace

QString AppConfig::apiBaseUrl()
{
    return fromDotenv(QStringLiteral("API_BASE_URL"));
}

QString AppConfig::apiKey()
{
    const auto& testSource = overrideSourceForTesting();
    const std::optional<QString> override = testSource ? testSource() : SettingsStore::apiKeyOverride();
    if (override && !override->isEmpty())
        return *override;
    return fromDotenv(QStringLiteral("API_KEY"));
}

QString AppConfig::speechModelBaseUrl()
{
    return fromDotenv(QStringLiteral("WHISPER_MODEL_BASE_URL"));
}

void AppConfig::setApiKeyOverrideSourceForTesting(std::function<std::optional<QString>()> source)
{
    overrideSourceForTesting() = std::move(source);
}

QString AppConfig::fromDotenv(const QString& key)
{
    return EnvTable::value(key);
}
