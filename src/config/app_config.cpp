#include "config/app_config.h"

#include <QUrl>

namespace corvanta {

AppConfig AppConfig::fromEnv(const EnvTable& table) {
    return AppConfig{table.value(QStringLiteral("API_BASE_URL")), table.value(QStringLiteral("API_KEY")),
                     table.value(QStringLiteral("WHISPER_MODEL_BASE_URL"))};
}

QString AppConfig::apiKey(const std::optional<QString>& settingsOverride) const {
    if (settingsOverride && !settingsOverride->isEmpty()) return *settingsOverride;
    return fileApiKey;
}

QString AppConfig::baseUrl(const std::optional<QString>& settingsOverride) const {
    if (settingsOverride && isServiceAddress(*settingsOverride)) return settingsOverride->trimmed();
    return apiBaseUrl;
}

bool AppConfig::isServiceAddress(const QString& url) {
    const QString text = url.trimmed();
    if (text.isEmpty() || text.contains(QLatin1Char(' '))) return false;
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isRelative()) return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    return !parsed.host().isEmpty() && parsed.userInfo().isEmpty() && !parsed.hasQuery() && !parsed.hasFragment();
}

}  // namespace corvanta
