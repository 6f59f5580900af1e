#include "config/app_config.h"
#include "config/env_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvanta {

namespace {

struct ConfigCase {
    const char* name;
    std::optional<EnvMap> table;  // none: the file was not loaded
    std::optional<QString> keyOverride;
    std::string expectedKey;
    std::string expectedBaseUrl;
};

TEST(AppConfigTest, AnswersFromFileAndOverride) {
    const EnvMap file = {{QStringLiteral("API_BASE_URL"), QStringLiteral("https://svc.example")},
                         {QStringLiteral("API_KEY"), QStringLiteral("file-key")}};
    const std::vector<ConfigCase> cases = {
        {"no override", file, std::nullopt, "file-key", "https://svc.example"},
        {"empty override ignored", file, QString(), "file-key", "https://svc.example"},
        {"override wins", file, QStringLiteral("user-key"), "user-key", "https://svc.example"},
        {"keys missing from file", EnvMap{}, std::nullopt, "", ""},
        {"not loaded", std::nullopt, std::nullopt, "", ""},
        {"not loaded, override", std::nullopt, QStringLiteral("user-key"), "user-key", ""},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AppConfig config = AppConfig::fromEnv(c.table ? EnvTable(*c.table) : EnvTable());
        EXPECT_EQ(config.apiKey(c.keyOverride).toStdString(), c.expectedKey);
        EXPECT_EQ(config.apiBaseUrl.toStdString(), c.expectedBaseUrl);
    }
}

TEST(AppConfigTest, TheSettingsAddressWinsOnlyWhenItIsAServiceAddress) {
    const AppConfig config{QStringLiteral("https://svc.example"), {}, {}};
    struct Case {
        const char* stored;  // null: none stored
        bool address;
        const char* used;
    };
    const Case cases[] = {
        {nullptr, false, "https://svc.example"},
        {"http://127.0.0.1:8000", true, "http://127.0.0.1:8000"},
        {"  https://reports.example.org/api/ ", true, "https://reports.example.org/api/"},
        {"HTTP://[::1]:8000", true, "HTTP://[::1]:8000"},
        {"ftp://reports.example.org", false, "https://svc.example"},
        {"http://", false, "https://svc.example"},
        {"reports.example.org:8000", false, "https://svc.example"},
        {"http://user:secret@reports.example.org", false, "https://svc.example"},
        {"http://reports.example.org/?a=1", false, "https://svc.example"},
        {"http://reports example.org", false, "https://svc.example"},
        {"", false, "https://svc.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "none");
        const std::optional<QString> stored = c.stored ? std::optional(QString::fromLatin1(c.stored)) : std::nullopt;
        if (stored) {
            EXPECT_EQ(AppConfig::isServiceAddress(*stored), c.address);
        }
        EXPECT_EQ(config.baseUrl(stored).toStdString(), c.used);
    }
}

TEST(AppConfigTest, ModelMirrorComesFromTheFile) {
    EXPECT_TRUE(AppConfig::fromEnv(EnvTable()).speechModelBaseUrl.isEmpty());
    const EnvTable table({{QStringLiteral("WHISPER_MODEL_BASE_URL"), QStringLiteral("http://mirror.local/models")}});
    EXPECT_EQ(AppConfig::fromEnv(table).speechModelBaseUrl, QStringLiteral("http://mirror.local/models"));
}

}  // namespace

}  // namespace corvanta
