// Online or offline: the rule over connection kinds, the notifier that starts online and follows
// the monitor, and the one-off question; and whether the reporting service answers, which is what
// the screens call online.

#include "platform/connectivity_monitor.h"
#include "controllers/app_container.h"
#include "controllers/connectivity.h"
#include "controllers/service_status.h"
#include "models/date_time.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "stand_in_service.h"
#include "test_app.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvanta {

namespace {

using K = ConnectionKind;

TEST(ConnectivityRule, OnlineWhenAnyKindIsNotNone) {
    struct Case {
        QList<K> kinds;
        bool online;
    };
    const Case cases[] = {
        {{K::none}, false},
        {{}, false},
        {{K::none, K::ethernet}, true},
        {{K::wifi}, true},
        {{K::mobile, K::vpn}, true},
        {{K::none, K::none}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isOnline(c.kinds), c.online);
}

class ConnectivityTest : public ::testing::Test {
protected:
    FakeConnectivityMonitor monitor{{K::none}};
};

TEST_F(ConnectivityTest, SaysOnlineUntilTheMonitorReports) {
    // The monitor would answer "none" if asked, but nobody asks: the stream starts with yes.
    Connectivity notifier(monitor);
    EXPECT_TRUE(notifier.online());
    EXPECT_EQ(monitor.checks, 0);

    QSignalSpy changes(&notifier, &Connectivity::changed);
    monitor.setKinds({K::none});
    monitor.setKinds({K::none, K::ethernet});
    monitor.setKinds({K::wifi});
    ASSERT_EQ(changes.count(), 3);  // one value per report
    EXPECT_FALSE(changes[0][0].toBool());
    EXPECT_TRUE(changes[1][0].toBool());
    EXPECT_TRUE(changes[2][0].toBool());
    EXPECT_TRUE(notifier.online());
}

TEST_F(ConnectivityTest, StateMadeAfterAReportStartsFromIt) {
    // The system monitor reports its first reading as soon as the event loop runs, usually before
    // the dashboard or the offline queue makes its notifier.
    struct Case {
        const char* name;
        QList<QList<K>> reports;  // before the notifier is made
        bool online;
    };
    const Case cases[] = {
        {"no report yet", {}, true},
        {"offline", {{K::none}}, false},
        {"offline, then back", {{K::none}, {K::none, K::ethernet}}, true},
        {"online, then gone", {{K::wifi}, {K::none}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConnectivityMonitor late{{K::none}};
        for (const QList<K>& kinds : c.reports) late.setKinds(kinds);
        Connectivity notifier(late);
        EXPECT_EQ(notifier.online(), c.online);
        EXPECT_EQ(late.checks, 0) << "learnt from the reports, not by asking";

        // And it follows the reports after that as before.
        QSignalSpy changes(&notifier, &Connectivity::changed);
        late.setKinds({K::none});
        late.setKinds({K::mobile});
        ASSERT_EQ(changes.count(), 2);
        EXPECT_FALSE(changes[0][0].toBool());
        EXPECT_TRUE(notifier.online());
    }
}

TEST_F(ConnectivityTest, IsOnlineNowAsksTheMonitorEachTime) {
    const Connectivity connectivity(monitor);
    EXPECT_FALSE(connectivity.isOnlineNow());
    monitor.setKinds({K::ethernet});
    EXPECT_TRUE(connectivity.isOnlineNow());
    EXPECT_EQ(monitor.checks, 2);
}

TEST_F(ConnectivityTest, ContainerKeepsOneStateOnItsMonitor) {
    QTemporaryDir dir;
    TestApp app(dir.path());
    Connectivity& a = app->connectivity();
    EXPECT_EQ(&a, &app->connectivity());
    app.monitor.setKinds({K::none});
    EXPECT_FALSE(a.online());
}

TEST(SystemConnectivityMonitor, AnswersWithAtLeastOneKind) {
    // Whatever this machine has, the answer is never an empty list: no connection is "none".
    SystemConnectivityMonitor monitor;
    const QList<K> kinds = monitor.checkConnectivity();
    ASSERT_FALSE(kinds.isEmpty());
    if (kinds.contains(K::none)) {
        EXPECT_EQ(kinds.size(), 1);
    }
    // And it reports its first reading by itself.
    QSignalSpy reports(&monitor, &ConnectivityMonitor::connectivityChanged);
    EXPECT_TRUE(reports.wait(2000));
}

// The service's answer to its health call, as the screens show it, against the stand-in service.
class ServiceStatusTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<StandInService> service;
    static void SetUpTestSuite() { service = std::make_unique<StandInService>(); }
    static void TearDownTestSuite() { service.reset(); }

    QTemporaryDir dir;
    std::unique_ptr<TestApp> app;

    void SetUp() override {
        service->reset();
        service->configure({{"api_key", ""}});
    }
    ServiceStatus& start(const QString& baseUrl, QList<K> kinds = {K::ethernet}, bool reachesItself = false) {
        app.reset();  // its store folder is the next one's
        app = std::make_unique<TestApp>(dir.filePath(QStringLiteral("store")), AppConfig{baseUrl, {}, {}}, Box::Options{},
                                        ApiClient::Timeouts{std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
                                                            std::chrono::milliseconds(2000)});
        app->monitor.loopback = reachesItself;
        app->monitor.setKinds(kinds);
        return (*app)->serviceStatus();
    }
    static bool settlesOn(ServiceStatus& status, ServiceState state) {
        return eventually([&] { return status.state() == state; });
    }
};

TEST_F(ServiceStatusTest, OnlineMeansTheServiceAnswersNotThatANetworkIsUp) {
    {
        SCOPED_TRACE("answers");
        ServiceStatus& status = start(service->baseUrl());
        EXPECT_EQ(status.state(), ServiceState::checking);
        EXPECT_TRUE(status.worthCalling()) << "not heard from yet: a stop still tries the service";
        ASSERT_TRUE(settlesOn(status, ServiceState::answers));
        EXPECT_EQ(status.nextCheck(), std::nullopt);
    }
    {
        SCOPED_TRACE("nobody listens at the address");
        ServiceStatus& status = start(QStringLiteral("http://127.0.0.1:1"));
        ASSERT_TRUE(settlesOn(status, ServiceState::unreachable));
        EXPECT_FALSE(status.worthCalling());
        // Asked again by itself, after the first pause.
        ASSERT_TRUE(status.nextCheck());
        const qint64 wait = status.nextCheck()->microsSinceEpoch() - Clock::now().microsSinceEpoch();
        EXPECT_GT(wait, 3'000'000);
        EXPECT_LE(wait, 5'000'000);
    }
    {
        SCOPED_TRACE("the key is refused");
        service->configure({{"api_key", "the-clinic-key"}});
        ServiceStatus& status = start(service->baseUrl());
        ASSERT_TRUE(settlesOn(status, ServiceState::keyRefused));
        EXPECT_FALSE(status.worthCalling());
        service->configure({{"api_key", ""}});
        // A new key in Settings asks again at once.
        status.recheck();
        EXPECT_TRUE(settlesOn(status, ServiceState::answers));
    }
    {
        SCOPED_TRACE("no network");
        const int before = int(service->requests().size());
        ServiceStatus& status = start(service->baseUrl(), {K::none});
        EXPECT_EQ(status.state(), ServiceState::noNetwork);
        QTest::qWait(300);
        EXPECT_EQ(int(service->requests().size()), before) << "nobody is asked without a network";
        // The network comes back: the service is asked at once.
        app->monitor.setKinds({K::wifi});
        EXPECT_TRUE(settlesOn(status, ServiceState::answers));
        app->monitor.setKinds({K::none});
        EXPECT_EQ(status.state(), ServiceState::noNetwork);
    }
}

TEST(LoopbackUrl, TellsThisComputersOwnAddresses) {
    struct Case {
        const char* url;
        bool loopback;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8000", true},
        {"http://localhost:8000/api", true},
        {"https://LOCALHOST", true},
        {"http://127.8.9.10", true},
        {"http://[::1]:8000", true},
        {"http://reports.localhost", true},
        {"http://192.168.1.20:8000", false},
        {"https://reports.example.org", false},
        {"http://localhost.example.org", false},
        {"", false},
        {"not a url", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isLoopbackUrl(QString::fromLatin1(c.url)), c.loopback) << c.url;
}

TEST_F(ServiceStatusTest, AServiceOnThisComputerIsAskedWithNoNetwork) {
    {
        SCOPED_TRACE("only loopback: the local service answers, so the program is not offline");
        ServiceStatus& status = start(service->baseUrl(), {K::none}, true);
        EXPECT_TRUE(status.reachable());
        EXPECT_TRUE(status.reachableNow()) << "a stop takes the service's road";
        ASSERT_TRUE(settlesOn(status, ServiceState::answers));
        // A cable plugged in and pulled out again changes nothing for it.
        app->monitor.setKinds({K::ethernet});
        app->monitor.setKinds({K::none});
        QTest::qWait(100);
        EXPECT_TRUE(settlesOn(status, ServiceState::answers));
    }
    {
        SCOPED_TRACE("a service elsewhere is not asked without a network");
        const int before = int(service->requests().size());
        ServiceStatus& status = start(QStringLiteral("http://192.0.2.1:8000"), {K::none}, true);
        EXPECT_EQ(status.state(), ServiceState::noNetwork);
        EXPECT_FALSE(status.reachableNow());
        QTest::qWait(200);
        EXPECT_EQ(status.state(), ServiceState::noNetwork);
        EXPECT_EQ(int(service->requests().size()), before);
    }
}

TEST_F(ServiceStatusTest, AServiceThatStopsAnsweringIsNoticedFromAFailedCall) {
    ServiceStatus& status = start(service->baseUrl());
    ASSERT_TRUE(settlesOn(status, ServiceState::answers));
    // Every attempt of the next health call fails; a call elsewhere that met a passing failure
    // makes the state be checked at once instead of a minute later.
    service->addFaults(QStringLiteral("/health"), nlohmann::json::array({{{"drop", true}}, {{"drop", true}}, {{"drop", true}}, {{"drop", true}}}));
    status.noteFailure(QStringLiteral("VALIDATION_ERROR: a bad request says nothing about the service"));
    QTest::qWait(200);
    EXPECT_EQ(status.state(), ServiceState::answers);
    status.noteFailure(QStringLiteral("NETWORK: Could not reach the server. Check your connection."));
    EXPECT_TRUE(settlesOn(status, ServiceState::unreachable));
}

// Whatever call meets it: an upload, an extraction or a regeneration that cannot connect moves the
// state at once (not at the next health check, a minute away), and the next call answered brings
// it back.
TEST_F(ServiceStatusTest, AnyCallThatCannotConnectSaysSoAtOnceAndTheNextAnsweredOneBringsItBack) {
    ServiceStatus& status = start(service->baseUrl());
    ASSERT_TRUE(settlesOn(status, ServiceState::answers));
    ApiClient& client = (*app)->apiClient();
    const QString path = QStringLiteral("/api/v1/extractions");
    const nlohmann::ordered_json body = {{"transcript", "CRL 23 mm."}, {"scan_type_hint", "Early OB – CRL"}};
    QSignalSpy changes(&status, &ServiceStatus::changed);

    // Every attempt of the call is cut off before an answer: the service cannot be reached.
    service->addFaults(path,
                       nlohmann::json::array({{{"drop", true}}, {{"drop", true}}, {{"drop", true}}, {{"drop", true}}}));
    EXPECT_THROW(runTask(client.postJson(path, body)), TransportFailure);
    EXPECT_EQ(status.state(), ServiceState::unreachable) << "as soon as the call has failed";
    ASSERT_TRUE(status.nextCheck().has_value());
    EXPECT_LE(status.nextCheck()->millisSinceEpoch() - Clock::now().millisSinceEpoch(),
              std::chrono::milliseconds(ServiceStatus::kFirstRetry).count() + 1000)
        << "asked again soon, not in a minute";
    ASSERT_GE(changes.count(), 1);

    // A refusal that is an answer (a bad request) says nothing of the connection either way.
    service->addFaults(path, nlohmann::json::array({{{"status", 422}}}));
    EXPECT_THROW(runTask(client.postJson(path, body)), TransportFailure);
    EXPECT_EQ(status.state(), ServiceState::unreachable);

    // The next call the service answers: it is reached again.
    EXPECT_NO_THROW(runTask(client.postJson(path, body)));
    EXPECT_EQ(status.state(), ServiceState::answers);
    EXPECT_EQ(status.nextCheck(), std::nullopt);
}

TEST(ApiErrorKeyWords, ARefusedKeyIsSaidTheSameWayWhateverTheCall) {
    const QString words = QStringLiteral("The API key is missing or was refused \u2014 set it in Settings.");
    EXPECT_EQ(ApiError::keyRefusedMessage(), words);
    EXPECT_EQ(ApiError(QStringLiteral("UNAUTHORIZED"), QStringLiteral("no"), 401).userMessage(), words);
    EXPECT_EQ(ApiError(QStringLiteral("HTTP_403"), QStringLiteral("x"), 403).userMessage(), words);
    // A 403 with a code of the service's own is about that, not the key.
    EXPECT_FALSE(ApiError(QStringLiteral("QUOTA_EXCEEDED"), QStringLiteral("x"), 403).keyRefused());
}

}  // namespace

}  // namespace corvanta
