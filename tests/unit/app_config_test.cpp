#include "config/app_config.h"
#include "config/env_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

class AppConfigTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        AppConfig::setApiKeyOverrideSourceForTesting(nullptr);
        EnvTable::resetForTesting();
    }

    static void useOverride(std::optional<QString> value)
    {
        AppConfig::setApiKeyOverrideSourceForTesting([value] { return value; });
    }
};

struct ConfigCase {
    const char* name;
    std::optional<EnvMap> table; // none: the file was not loaded
    std::optional<QString> keyOverride;
    std::string expectedKey;
    std::string expectedBaseUrl;
};

TEST_F(AppConfigTest, AnswersFromFileAndOverride)
{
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
        if (c.table)
            EnvTable::setForTesting(*c.table);
        else
            EnvTable::resetForTesting();
        useOverride(c.keyOverride);

        EXPECT_EQ(AppConfig::apiKey().toStdString(), c.expectedKey);
        EXPECT_EQ(AppConfig::apiBaseUrl().toStdString(), c.expectedBaseUrl);
    }
}

// The HTTP client asks for the key on every request, so a changed override must show at once.
TEST_F(AppConfigTest, KeyFollowsOverrideChanges)
{
    EnvTable::setForTesting({{QStringLiteral("API_KEY"), QStringLiteral("file-key")}});
    std::optional<QString> current = QStringLiteral("first");
    AppConfig::setApiKeyOverrideSourceForTesting([&current] { return current; });

    EXPECT_EQ(AppConfig::apiKey().toStdString(), "first");
    current = QStringLiteral("second");
    EXPECT_EQ(AppConfig::apiKey().toStdString(), "second");
    current.reset();
    EXPECT_EQ(AppConfig::apiKey().toStdString(), "file-key");
}

} // namespace
