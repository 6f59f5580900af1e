// The service limits: the built-in defaults, what a health answer may change, and the longest take
// they allow.

#include "config/app_config.h"
#include "config/env_file.h"
#include "platform/debug_log.h"
#include "services/api_client.h"
#include "services/service_health.h"
#include "services/service_limits.h"
#include "stand_in_service.h"
#include "test_support.h"

#include <QStringList>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <mutex>

namespace corvanta {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ServiceLimitsTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<StandInService> service;

    static void SetUpTestSuite() { service = std::make_unique<StandInService>(); }
    static void TearDownTestSuite() { service.reset(); }

    std::mutex logMutex;
    QStringList log;

    std::unique_ptr<ApiClient> client;
    std::unique_ptr<LimitsInForce> limits;

    void SetUp() override {
        service->reset();
        pointAt(service->baseUrl());
        setDebugLogSink([this](const QString& line) {
            std::lock_guard lock(logMutex);
            if (line.startsWith(QLatin1String("Service limits"))) log << line;
        });
    }
    void TearDown() override {
        setDebugLogSink(nullptr);
        limits.reset();
        client.reset();
    }

    // A new client for `url`, and the built-in limits again.
    void pointAt(const QString& url) {
        limits.reset();
        client = std::make_unique<ApiClient>(url, nullptr);
        resetLimits();
    }
    void resetLimits() { limits = std::make_unique<LimitsInForce>(*client); }
    QStringList lines() {
        std::lock_guard lock(logMutex);
        return log;
    }
};

TEST_F(ServiceLimitsTest, DefaultsAllow348SecondsAt96Kbps) {
    EXPECT_EQ(limits->current(), ServiceLimits(4450000, 360, 96));
    EXPECT_EQ(limits->maxDurationAt(96000), 348s);
    EXPECT_EQ(limits->maxDurationAt(0), 360s);  // no bit rate: only the time limit counts
}

TEST_F(ServiceLimitsTest, HealthAnswerDecidesTheLimits) {
    const ServiceLimits defaults;
    struct Case {
        const char* name;
        json health;
        ServiceLimits limits;
        std::chrono::seconds longestTake;
    } cases[] = {
        {"bytes and seconds", {{"limits", {{"max_audio_bytes", 10000000}, {"max_audio_seconds", 600}}}},
         ServiceLimits(10000000, 600, 96), 600s},
        {"numeric text", {{"limits", {{"max_audio_seconds", "300"}}}}, ServiceLimits(4450000, 300, 96), 300s},
        {"real numbers are truncated",
         {{"limits", {{"max_audio_bytes", 5000000.9}, {"max_audio_seconds", 299.99}, {"assumed_bitrate_kbps", 128.5}}}},
         ServiceLimits(5000000, 299, 128), 299s},
        {"a tiny byte limit is raised to 15 s", {{"limits", {{"max_audio_bytes", 100000}, {"max_audio_seconds", 600}}}},
         ServiceLimits(100000, 600, 96), 15s},
        {"unusable values keep the field", {{"limits", {{"max_audio_bytes", "lots"}, {"max_audio_seconds", true},
                                                        {"assumed_bitrate_kbps", nullptr}}}},
         defaults, 348s},
        {"bit rate has no lower bound", {{"limits", {{"assumed_bitrate_kbps", -5}}}}, ServiceLimits(4450000, 360, -5), 348s},
        {"zero bytes: all ignored", {{"limits", {{"max_audio_bytes", 0}, {"max_audio_seconds", 600}}}}, defaults, 348s},
        {"negative seconds: all ignored", {{"limits", {{"max_audio_seconds", -1}, {"assumed_bitrate_kbps", 64}}}},
         defaults, 348s},
        {"no limits", {{"status", "ok"}}, defaults, 348s},
        {"limits not an object", {{"limits", json::array({1, 2})}}, defaults, 348s},
        {"answer not an object", json::array({{{"limits", {{"max_audio_seconds", 10}}}}}), defaults, 348s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetLimits();
        service->addFaults("/health", json::array({{{"status", 200}, {"body", c.health}}}));
        runTask(limits->refresh());
        EXPECT_EQ(limits->current(), c.limits);
        EXPECT_EQ(limits->maxDurationAt(96000), c.longestTake);
    }
    EXPECT_TRUE(lines().isEmpty());  // an answer without usable limits is ignored quietly

    // The stand-in's own health answer carries the limits it is configured with.
    service->configure({{"max_audio_seconds", 200}, {"max_audio_bytes", 3000000}, {"assumed_bitrate_kbps", 64}});
    runTask(limits->refresh());
    EXPECT_EQ(limits->current(), ServiceLimits(3000000, 200, 64));
    EXPECT_EQ(limits->maxDurationAt(96000), 200s);
    service->configure({{"max_audio_seconds", 360}, {"max_audio_bytes", 4450000}, {"assumed_bitrate_kbps", 96}});
}

TEST_F(ServiceLimitsTest, FailedRequestKeepsTheLimitsAndLogsWhy) {
    service->addFaults("/health", json::array({{{"status", 200}, {"body", {{"limits", {{"max_audio_seconds", 240}}}}}}}));
    runTask(limits->refresh());
    ASSERT_EQ(limits->current().maxAudioSeconds(), 240);

    const json fourTimes503 = json::array({{{"status", 503}}, {{"status", 503}}, {{"status", 503}}, {{"status", 503}}});
    struct Case {
        const char* name;
        json faults;
        const char* said;
    } cases[] = {
        {"error status", fourTimes503, "bad response (HTTP 503)"},
        {"not JSON", json::array({{{"malformed", true}}}), "not valid JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->reset();
        service->addFaults("/health", c.faults);
        runTask(limits->refresh());  // never throws
        EXPECT_EQ(limits->current().maxAudioSeconds(), 240);
        const QStringList said = lines();
        ASSERT_FALSE(said.isEmpty());
        EXPECT_TRUE(said.last().startsWith(QStringLiteral("Service limits unavailable, keeping 240s: "))) << said.last().toStdString();
        EXPECT_TRUE(said.last().contains(QLatin1String(c.said))) << said.last().toStdString();
    }

    // Unreachable at start: the built-in limits apply.
    resetLimits();
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    pointAt(QStringLiteral("http://127.0.0.1:%1").arg(port));
    runTask(limits->refresh());
    EXPECT_EQ(limits->maxDurationAt(96000), 348s);
    EXPECT_TRUE(lines().last().startsWith(QStringLiteral("Service limits unavailable, keeping 360s: connection error")))
        << lines().last().toStdString();
}

// What the health answer says about transcribing, read from the forms a service may give it.
TEST(ServiceHealth, SaysWhetherTheServiceCanTranscribeAndWithWhichModel) {
    const struct {
        json health;
        std::optional<bool> can;
        const char* model;
    } cases[] = {
        {json{{"status", "ok"}}, std::nullopt, ""},  // an older service says nothing
        {json{{"transcription", "none"}}, false, ""},
        {json{{"transcription", "speech-engine"}}, true, ""},
        {json{{"transcription", "transcript-file"}}, true, ""},
        {json{{"transcription", "something new"}}, std::nullopt, ""},
        {json{{"transcription", "speech-engine"}, {"can_transcribe", false}}, false, ""},  // the flag has the last word
        {json{{"can_transcribe", true}, {"speech_model", "base.en"}}, true, "base.en"},
        {json{{"transcription", {{"available", false}}}}, false, ""},
        {json{{"transcription", {{"can_transcribe", true}, {"model", "small.en"}}}}, true, "small.en"},
        // A path of the service's machine is no model name and never reaches a screen.
        {json{{"can_transcribe", true}, {"speech_model", "/srv/models/ggml-base.en.bin"}}, true, ""},
        {json::array(), std::nullopt, ""},
        {json{{"can_transcribe", "yes"}}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.health.dump());
        const ServiceTranscription t = transcriptionOf(nlohmann::ordered_json::parse(c.health.dump()));
        EXPECT_EQ(t.canTranscribe, c.can);
        EXPECT_EQ(t.model, QString::fromUtf8(c.model));
    }
}

}  // namespace

}  // namespace corvanta
