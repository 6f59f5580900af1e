// The shared HTTP client over real HTTP on loopback: retries and their waits, the API key header,
// certificate checks, the three time-outs, and the errors built from real answers.

#include "config/app_config.h"
#include "config/env_file.h"
#include "platform/debug_log.h"
#include "platform/secret_protection.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/settings_store.h"
#include "stand_in_service.h"
#include "records/store.h"
#include "test_app.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#if defined(Q_OS_LINUX)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <iostream>
#include <mutex>
#include <string_view>
#include <thread>

namespace corvanta {

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

json toOrdered(const nlohmann::json& value) { return json::parse(value.dump()); }

// Runs a request and hands back how it failed, or none when it succeeded.
std::optional<TransportFailure> failureOf(QCoro::Task<ApiResponse>&& task) {
    try {
        runTask(std::move(task));
    } catch (const TransportFailure& failure) {
        return failure;
    }
    return std::nullopt;
}

// Counts the client's retry lines in the debug log.
class RetryCounter {
public:
    RetryCounter() {
        setDebugLogSink([this](const QString& line) {
            std::lock_guard lock(mutex_);
            if (line.startsWith(QLatin1String("ApiClient: retry"))) ++count_;
        });
    }
    ~RetryCounter() { setDebugLogSink(nullptr); }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    int count_ = 0;
};

class ApiClientTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<StandInService> service;

    static void SetUpTestSuite() { service = std::make_unique<StandInService>(); }
    static void TearDownTestSuite() { service.reset(); }

    void SetUp() override {
        service->reset();
        service->configure({{"api_key", ""}});
        pointAt(service->baseUrl());
    }
    void TearDown() override { client_.reset(); }

    // A fresh client for `url`, as after a start with that environment file; its key is the Settings
    // override (`keyOverride`, asked on every request) when set, else `key`.
    void pointAt(const QString& url, const QString& key = {}) {
        const AppConfig config{url, key, {}};
        client_ = std::make_unique<ApiClient>(
            url, [this, config] { return config.apiKey(keyOverride ? keyOverride() : std::nullopt); }, timeouts);
    }

    static json requestsTo(const std::string& path) {
        json matching = json::array();
        for (const auto& request : service->requests())
            if (request["path"] == path) matching.push_back(toOrdered(request));
        return matching;
    }

    ApiClient& client() { return *client_; }

    std::function<std::optional<QString>()> keyOverride;
    ApiClient::Timeouts timeouts;

private:
    std::unique_ptr<ApiClient> client_;
};

TEST_F(ApiClientTest, TransientFailuresAreRetriedAfter250And500And1000Ms) {
    service->addFaults("/health", nlohmann::json::array({{{"status", 503}},
                                                         {{"status", 503}},
                                                         {{"status", 503}},
                                                         {{"status", 200}, {"body", {{"answer", "fourth"}}}}}));
    const ApiResponse response = runTask(client().get(QStringLiteral("/health")));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.data, json({{"answer", "fourth"}}));

    const json log = requestsTo("/health");
    ASSERT_EQ(log.size(), 4u);
    for (int retry = 1; retry <= 3; ++retry) {
        const double gap = log[retry]["received_ms"].get<double>() - log[retry - 1]["received_ms"].get<double>();
        const double wait = 250 << (retry - 1);
        EXPECT_GE(gap, wait - 1) << "retry " << retry;
        EXPECT_LT(gap, wait + 200) << "retry " << retry;
    }
}

TEST_F(ApiClientTest, WhichAnswersAreRetriedAndWhatTheCallerGets) {
    const nlohmann::json sent = {{"transcript", "CRL 12 mm"}, {"scan_type_hint", "early_obstetric"}};
    const auto times = [](int n, nlohmann::json fault) { return std::vector<nlohmann::json>(n, fault); };
    struct Case {
        const char* name;
        std::vector<nlohmann::json> faults;
        std::size_t sends;
        std::optional<FailureKind> kind;  // none: success
        std::optional<int> status;
        std::optional<json> data;
    } cases[] = {
        {"500 four times: the fourth failure",
         {{{"status", 500}, {"body", {{"error", {{"code", "FIRST"}}}}}},
          {{"status", 500}},
          {{"status", 500}},
          {{"status", 500}, {"body", {{"error", {{"code", "FOURTH"}}}}}}},
         4, FailureKind::badResponse, 500, json{{"error", {{"code", "FOURTH"}}}}},
        {"404 is not retried", times(4, {{"status", 404}, {"raw_body", ""}}), 1, FailureKind::badResponse, 404, json()},
        {"413 is not retried", times(4, {{"status", 413}, {"raw_body", "too big"}}), 1, FailureKind::badResponse, 413,
         json("too big")},
        {"400 is not retried", times(4, {{"status", 400}, {"body", {{"error", "no"}}}}), 1, FailureKind::badResponse,
         400, json{{"error", "no"}}},
        {"a dropped connection is retried", {{{"drop", true}}, {{"status", 200}, {"body", {{"ok", true}}}}}, 2,
         std::nullopt, 200, json{{"ok", true}}},
        {"502 then success", {{{"status", 502}}, {{"status", 201}, {"body", json::array({1, 2})}}}, 2, std::nullopt, 201,
         json::array({1, 2})},
        {"an empty answer is no data", {{{"status", 200}, {"raw_body", ""}}}, 1, std::nullopt, 200, json()},
        {"a blank answer is no data", {{{"status", 200}, {"raw_body", " \n"}}}, 1, std::nullopt, 200, json()},
        {"a malformed answer is not retried", times(4, {{"malformed", true}}), 1, FailureKind::invalidAnswer, 200, json()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->reset();
        service->addFaults("/api/v1/extractions", c.faults);
        std::optional<TransportFailure> failure;
        std::optional<ApiResponse> response;
        try {
            response = runTask(client().postJson(QStringLiteral("/api/v1/extractions"), toOrdered(sent)));
        } catch (const TransportFailure& caught) {
            failure = caught;
        }
        const json log = requestsTo("/api/v1/extractions");
        ASSERT_EQ(log.size(), c.sends);
        for (const json& request : log) EXPECT_EQ(request["json"], toOrdered(sent));  // the whole body every time
        if (c.kind) {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->kind(), *c.kind) << failure->toString().toStdString();
            EXPECT_EQ(failure->response().has_value(), c.status.has_value());
            if (c.status && failure->response()) {
                EXPECT_EQ(failure->response()->statusCode, *c.status);
                EXPECT_EQ(failure->response()->data, *c.data);
            }
        } else {
            ASSERT_TRUE(response) << failure->toString().toStdString();
            EXPECT_EQ(response->statusCode, *c.status);
            EXPECT_EQ(response->data, *c.data);
        }
    }
}

TEST_F(ApiClientTest, EverySendOnTheWireIsOneOfTheFourAttempts) {
    // A connection that closes before any answer, after the service has the whole request (an
    // audio upload included). Qt would send the request once more by itself within an attempt.
    QTemporaryDir dir;
    const QString audio = dir.filePath(QStringLiteral("take.m4a"));
    {
        QFile file(audio);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(256 * 1024, 'a'));
    }
    const QString path = QStringLiteral("/api/v1/pipeline/audio-to-report");
    const auto get = [&] { return client().get(path); };
    const auto postJson = [&] { return client().postJson(path, json{{"transcript", "CRL 12 mm"}}); };
    const auto upload = [&] {
        return client().postMultipart(
            path, {{QStringLiteral("audio"), FormFile{.fileName = QStringLiteral("take.m4a"), .contentType = std::nullopt,
                                                      .path = audio, .bytes = {}}},
                   {QStringLiteral("scan_type_hint"), QStringLiteral("early_obstetric")}});
    };
    const auto uploadBytes = [&] {
        return client().postMultipart(
            path, {{QStringLiteral("audio"), FormFile{.fileName = QStringLiteral("take.m4a"), .contentType = std::nullopt,
                                                      .path = std::nullopt, .bytes = QByteArray(64 * 1024, 'b')}}});
    };
    const std::vector<nlohmann::json> dropped(8, {{"drop", true}});
    std::vector<nlohmann::json> droppedLast(3, {{"status", 503}});
    droppedLast.insert(droppedLast.end(), 5, {{"drop", true}});
    struct Case {
        const char* name;
        std::function<QCoro::Task<ApiResponse>()> send;
        const std::vector<nlohmann::json>& faults;
    } cases[] = {
        {"GET, dropped every time", get, dropped},
        {"JSON, dropped every time", postJson, dropped},
        {"upload from a file, dropped every time", upload, dropped},
        {"upload of bytes, dropped every time", uploadBytes, dropped},
        // A body is never sent a fifth time (a GET could be: it changes nothing at the service).
        {"JSON, dropped at the last attempt", postJson, droppedLast},
        {"upload, dropped at the last attempt", upload, droppedLast},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->reset();
        service->addFaults(path, c.faults);
        RetryCounter retries;
        const auto failure = failureOf(c.send());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), FailureKind::connectionError) << failure->toString().toStdString();
        EXPECT_EQ(requestsTo(path.toStdString()).size(), 4u);
        EXPECT_LE(retries.count(), 3) << "Qt's own re-sends leave fewer retries";
    }
}

TEST_F(ApiClientTest, RefusedConnectionIsTriedFourTimes) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();  // nothing listens there any more
    pointAt(QStringLiteral("http://127.0.0.1:%1").arg(port));

    RetryCounter retries;
    QElapsedTimer clock;
    clock.start();
    const auto failure = failureOf(client().get(QStringLiteral("/health")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), FailureKind::connectionError) << failure->toString().toStdString();
    EXPECT_FALSE(failure->response());
    EXPECT_EQ(retries.count(), 3);
    EXPECT_GE(clock.elapsed(), 1750 - 5);
    const ApiError error = ApiError::fromFailure(*failure);
    EXPECT_EQ(error.toString(), QStringLiteral("ApiError(NETWORK, null): Could not reach the server. Check your connection."));
}

TEST_F(ApiClientTest, NoBaseUrlFailsWithoutSending) {
    pointAt(QString());
    RetryCounter retries;
    const auto failure = failureOf(client().get(QStringLiteral("/health")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), FailureKind::other);
    EXPECT_EQ(retries.count(), 0);
    EXPECT_EQ(ApiError::fromFailure(*failure).code(), QStringLiteral("UNKNOWN"));
}

TEST_F(ApiClientTest, ApiKeyIsReadForEachRequestAndLeftOutWhenEmpty) {
    // No key anywhere: no header at all, not an empty one.
    runTask(client().get(QStringLiteral("/health")));
    json log = requestsTo("/health");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0]["headers"].contains("x-api-key"));
    EXPECT_EQ(log[0]["headers"]["accept"], "application/json");

    // The environment file's key.
    service->reset();
    pointAt(service->baseUrl(), QStringLiteral("env-key"));
    runTask(client().postJson(QStringLiteral("/api/v1/extractions"), json{{"transcript", ""}}));
    log = requestsTo("/api/v1/extractions");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["headers"]["x-api-key"], "env-key");
    EXPECT_EQ(log[0]["headers"]["accept"], "application/json");
    EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");

    // A key that changes between requests: each request reads it once, and its retries repeat what
    // its first send carried.
    service->reset();
    int reads = 0;
    keyOverride = [&reads] { return std::optional<QString>(QStringLiteral("k%1").arg(++reads)); };
    service->addFaults("/health", nlohmann::json::array({{{"status", 503}}, {{"status", 503}}}));
    runTask(client().get(QStringLiteral("/health")));
    runTask(client().get(QStringLiteral("/health")));
    log = requestsTo("/health");
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0]["headers"]["x-api-key"], "k1");
    EXPECT_EQ(log[1]["headers"]["x-api-key"], "k1");
    EXPECT_EQ(log[2]["headers"]["x-api-key"], "k1");
    EXPECT_EQ(log[3]["headers"]["x-api-key"], "k2");
}

// A file part that cannot be opened is the client's own failure: nothing is sent, nothing retried,
// and it is not mistaken for the service's answer or for a storage error.
TEST_F(ApiClientTest, UploadFileThatCannotBeOpenedFailsBeforeAnythingIsSent) {
    QTemporaryDir dir;
    FormFile file;
    file.fileName = QStringLiteral("gone.m4a");
    file.path = QDir(dir.path()).filePath(QStringLiteral("gone.m4a"));
    const auto failure = failureOf(
        client().postMultipart(QStringLiteral("/api/v1/pipeline/audio-to-report"), {{QStringLiteral("file"), file}}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), FailureKind::other);
    EXPECT_TRUE(failure->message().startsWith(QStringLiteral("Cannot read the file to upload"))) << failure->toString().toStdString();
    EXPECT_TRUE(requestsTo("/api/v1/pipeline/audio-to-report").empty());
}

TEST_F(ApiClientTest, KeyChangedInSettingsAppliesToTheNextRequest) {
    // The program's own wiring: the container's client asks the Settings store.
    QTemporaryDir storeDir;
    TestApp app(storeDir.path(), AppConfig{service->baseUrl(), QStringLiteral("stale-key"), {}});
    service->configure({{"api_key", "from-settings"}});
    ApiClient& client = app->apiClient();
    SettingsStore& settings = app->settings();

    const auto rejected = failureOf(client.get(QStringLiteral("/health")));
    ASSERT_TRUE(rejected);
    const ApiError error = ApiError::fromFailure(*rejected);
    EXPECT_EQ(error.code(), QStringLiteral("AUTH_REQUIRED"));
    EXPECT_EQ(error.statusCode(), 401);
    EXPECT_EQ(error.userMessage(), QStringLiteral("The API key is missing or was refused \u2014 set it in Settings."));

    runTask(settings.setApiKeyOverride(QStringLiteral("from-settings")));
    EXPECT_EQ(runTask(client.get(QStringLiteral("/health"))).statusCode, 200);
    runTask(settings.clearApiKeyOverride());
    EXPECT_TRUE(failureOf(client.get(QStringLiteral("/health"))));

    const json log = requestsTo("/health");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["headers"]["x-api-key"], "stale-key");
    EXPECT_EQ(log[1]["headers"]["x-api-key"], "from-settings");
    EXPECT_EQ(log[2]["headers"]["x-api-key"], "stale-key");
}

// A self-signed certificate for 127.0.0.1, made for this run.
std::pair<QSslKey, QSslCertificate> selfSignedCertificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());

    const auto pem = [](auto write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        QByteArray bytes(data, int(size));
        BIO_free(bio);
        return bytes;
    };
    const QByteArray keyPem = pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
    const QByteArray certPem = pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
    X509_free(cert);
    EVP_PKEY_free(key);
    return {QSslKey(keyPem, QSsl::Ec), QSslCertificate(certPem)};
}

TEST_F(ApiClientTest, UntrustedCertificateIsABadCertificateAndNotRetried) {
    const auto [key, certificate] = selfSignedCertificate();
    ASSERT_FALSE(key.isNull());
    ASSERT_FALSE(certificate.isNull());
    QSslServer server;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(configuration);
    int handshakes = 0;
    QObject::connect(&server, &QSslServer::startedEncryptionHandshake, [&handshakes] { ++handshakes; });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    pointAt(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()));

    RetryCounter retries;
    const auto failure = failureOf(client().get(QStringLiteral("/health")));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), FailureKind::badCertificate) << failure->toString().toStdString();
    EXPECT_EQ(retries.count(), 0);
    processEvents();
    EXPECT_EQ(handshakes, 1);
    const ApiError error = ApiError::fromFailure(*failure);
    EXPECT_EQ(error.code(), QStringLiteral("BAD_CERTIFICATE"));
    EXPECT_EQ(error.statusCode(), std::nullopt);
    EXPECT_EQ(error.userMessage(), QStringLiteral("Server SSL certificate could not be verified."));
}

#if defined(Q_OS_LINUX)
// A listening socket whose accept queue is full: the kernel drops further connection attempts, so a
// client's connect never completes.
class SaturatedListener {
public:
    SaturatedListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 3; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(filler);
        }
    }
    ~SaturatedListener() {
        for (int filler : fillers_) ::close(filler);
        ::close(fd_);
    }
    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
    std::vector<int> fillers_;
};
#endif

TEST_F(ApiClientTest, EachTimeOutIsItsOwnLimitAndIsRetried) {
    timeouts = {.connect = 300ms, .send = 300ms, .receive = 300ms};
    pointAt(service->baseUrl());
    const auto expectTimeout = [](QCoro::Task<ApiResponse>&& task, FailureKind kind) {
        RetryCounter retries;
        QElapsedTimer clock;
        clock.start();
        const auto failure = failureOf(std::move(task));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), kind) << failure->toString().toStdString();
        EXPECT_EQ(retries.count(), 3);
        EXPECT_GE(clock.elapsed(), 4 * 250 + 1750);  // coarse timers may fire a little early
        const ApiError error = ApiError::fromFailure(*failure);
        EXPECT_EQ(error.code(), QStringLiteral("TIMEOUT"));
        EXPECT_EQ(error.userMessage(), QStringLiteral("The request took too long. Try again."));
    };

    {
        SCOPED_TRACE("a server slower than the receive time-out");
        service->addFaults("/health", nlohmann::json::array({{{"delay_ms", 1500}}, {{"delay_ms", 1500}},
                                                             {{"delay_ms", 1500}}, {{"delay_ms", 1500}}}));
        expectTimeout(client().get(QStringLiteral("/health")), FailureKind::receiveTimeout);
        EXPECT_EQ(requestsTo("/health").size(), 4u);
    }
    {
        SCOPED_TRACE("a slow answer within the time-out");
        service->reset();
        service->addFaults("/health", nlohmann::json::array({{{"delay_ms", 150}}}));
        EXPECT_EQ(runTask(client().get(QStringLiteral("/health"))).statusCode, 200);
    }
#if defined(Q_OS_LINUX)
    {
        SCOPED_TRACE("a server that never reads the body");
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        server.pauseAccepting();  // connections wait in the kernel's queue and nobody reads them
        // A small receive buffer (inherited by those connections) so that the body stalls soon.
        const int bufferSize = 64 * 1024;
        ::setsockopt(int(server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
        pointAt(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
        FormFile file{.fileName = QStringLiteral("big.bin"), .contentType = std::nullopt, .path = std::nullopt,
                      .bytes = QByteArray(16 * 1024 * 1024, 'a')};
        expectTimeout(client().postMultipart(QStringLiteral("/upload"), {{QStringLiteral("file"), file}}),
                      FailureKind::sendTimeout);
    }
    {
        SCOPED_TRACE("a host that never completes the connection");
        SaturatedListener listener;
        pointAt(QStringLiteral("http://127.0.0.1:%1").arg(listener.port()));
        expectTimeout(client().get(QStringLiteral("/health")), FailureKind::connectionTimeout);
    }
#endif
}

TEST_F(ApiClientTest, ErrorsAndUserMessagesFromRealAnswers) {
    const QString saved = QStringLiteral(" The audio is saved — split it into shorter takes.");
    const QString unreadable = QStringLiteral("The reporting service sent an answer this program cannot read.");
    const auto error = [](const char* code, const char* message, nlohmann::json details = nullptr) {
        nlohmann::json body = {{"error", {{"code", code}, {"message", message}}}};
        if (!details.is_null()) body["error"]["details"] = details;
        return body;
    };
    struct Case {
        const char* name;
        nlohmann::json fault;  // sent four times, so that retried statuses fail for good
        QString code;
        std::optional<int> status;
        QString shown;
    } cases[] = {
        {"413 with the service's limit", {{"status", 413}, {"body", error("FILE_TOO_LARGE", "Too long", {{"max_audio_seconds", 360}})}},
         "FILE_TOO_LARGE", 413, "This recording is too large to upload. The limit is about 6 minutes." + saved},
        {"bare 413", {{"status", 413}, {"raw_body", ""}}, "FILE_TOO_LARGE", 413,
         "This recording is too large to upload." + saved},
        {"401 without a body", {{"status", 401}, {"raw_body", ""}}, "HTTP_401", 401,
         "The API key is missing or was refused \u2014 set it in Settings."},
        {"502 with an HTML page", {{"status", 502}, {"raw_body", "<html>Bad gateway</html>"}, {"content_type", "text/html"}},
         "HTTP_502", 502, "Server error (HTTP_502). Server returned HTTP 502."},
        {"500 with a text body", {{"status", 500}, {"raw_body", "oops"}}, "HTTP_500", 500,
         "Server error (HTTP_500). Server returned HTTP 500."},
        {"error member that is a text", {{"status", 400}, {"body", {{"error", "bad things"}}}}, "HTTP_400", 400,
         "Server error (HTTP_400). Server returned HTTP 400."},
        {"error body that is a list", {{"status", 409}, {"body", nlohmann::json::array({"error"})}}, "HTTP_409", 409,
         "Server error (HTTP_409). Server returned HTTP 409."},
        {"quota with a retry time as text",
         {{"status", 429}, {"body", error("QUOTA_EXCEEDED", "Daily limit", {{"retry_after_seconds", "120"}})}},
         "QUOTA_EXCEEDED", 429,
         "You have reached today's transcription limit. The recording is saved — retry it from Recordings once the "
         "limit resets. Try again in 2 minutes."},
        {"service quota on a retried status",
         {{"status", 503}, {"body", error("SERVICE_QUOTA_EXCEEDED", "Service limit", {{"retry_after_seconds", 5341}})}},
         "SERVICE_QUOTA_EXCEEDED", 503,
         "Corvanta has reached its transcription limit for today. The recording is saved — retry it from Recordings "
         "once the limit resets. Try again in 2 hours."},
        {"validation error", {{"status", 422}, {"body", error("VALIDATION_ERROR", "\"transcript\" is required.")}},
         "VALIDATION_ERROR", 422, "\"transcript\" is required."},
        {"unknown code without a message", {{"status", 400}, {"body", error("MAINTENANCE", "")}}, "MAINTENANCE", 400,
         "Unexpected error (MAINTENANCE)."},
        {"unknown code with a message", {{"status", 400}, {"body", error("MAINTENANCE", "Back at noon.")}},
         "MAINTENANCE", 400, "Back at noon."},
        // Whatever is wrong with the JSON of a success, the caller gets one error for it.
        {"success that is not JSON", {{"malformed", true}}, "INVALID_RESPONSE", 200, unreadable},
        {"success nested far too deep",
         {{"status", 200}, {"raw_body", std::string(200'000, '[') + std::string(200'000, ']')}, {"content_type", "application/json"}},
         "INVALID_RESPONSE", 200, unreadable},
        {"success with a number beyond a double",
         {{"status", 200}, {"raw_body", R"({"crl_mm": 1e400})"}, {"content_type", "application/json"}}, "INVALID_RESPONSE",
         200, unreadable},
        // ... and an error status stays what it is, retried where it is retried.
        {"503 with a number beyond a double",
         {{"status", 503}, {"raw_body", R"({"error": {"code": "X", "details": {"n": 1e400}}})"}, {"content_type", "application/json"}},
         "HTTP_503", 503, "Server error (HTTP_503). Server returned HTTP 503."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->reset();
        service->addFaults("/api/v1/extractions", nlohmann::json::array({c.fault, c.fault, c.fault, c.fault}));
        const auto failure = failureOf(client().postJson(QStringLiteral("/api/v1/extractions"), json{{"transcript", "x"}}));
        ASSERT_TRUE(failure);
        const ApiError e = ApiError::fromFailure(*failure);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.statusCode(), c.status);
        EXPECT_EQ(e.userMessage(), c.shown);
    }
}

// An answer larger than the client reads is cut off as it arrives and refused, never kept whole.
TEST_F(ApiClientTest, AnswersLargerThanTheClientReadsAreRefused) {
    struct Case {
        const char* name;
        int status;
        qsizetype size;
        bool accepted;
    } cases[] = {
        {"just under the bound", 200, (qsizetype(2) << 20) - 64, true},
        {"just over the bound", 200, (qsizetype(2) << 20) + 64, false},
        {"an error answer over the bound", 500, (qsizetype(3) << 20), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->reset();
        // A JSON text of the given size: one long string.
        const std::string body = "\"" + std::string(size_t(c.size) - 2, 'x') + "\"";
        service->addFaults("/api/v1/extractions",
                           nlohmann::json::array({{{"status", c.status}, {"raw_body", body}, {"content_type", "application/json"}}}));
        const auto failure = failureOf(client().postJson(QStringLiteral("/api/v1/extractions"), json{{"transcript", "x"}}));
        EXPECT_EQ(requestsTo("/api/v1/extractions").size(), 1u) << "not retried";
        if (c.accepted) {
            EXPECT_FALSE(failure) << failure->toString().toStdString();
            continue;
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), FailureKind::invalidAnswer);
        EXPECT_EQ(ApiError::fromFailure(*failure).code(), QStringLiteral("INVALID_RESPONSE"));
    }
}

// Nesting the service's answers may not exceed: deeper ones are refused as a failure of the call,
// never parsed into a value whose copy or destruction would overflow the stack.
TEST_F(ApiClientTest, AnswersNestedTooDeeplyAreRefused) {
    const auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const auto objects = [](int depth) {
        std::string text;
        for (int i = 0; i < depth - 1; ++i) text += R"({"a":)";
        text += "{}";
        return text + std::string(depth - 1, '}');
    };
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool accepted;  // a 2xx answer handed back as data
    } cases[] = {
        {"64 arrays", 200, arrays(64), true},
        {"64 objects", 200, objects(64), true},
        {"65 arrays", 200, arrays(65), false},
        {"65 objects", 200, objects(65), false},
        {"200000 arrays", 200, arrays(200'000), false},
        {"200000 objects", 201, objects(200'000), false},
        {"deep but never closed", 200, std::string(100'000, '['), false},
        {"deep inside a string is only text", 200, "[\"" + arrays(100'000) + "\"]", true},
        {"an error answer nested deep", 400, arrays(200'000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service->reset();
        service->addFaults("/api/v1/extractions",
                           nlohmann::json::array({{{"status", c.status}, {"raw_body", c.body}, {"content_type", "application/json"}}}));
        std::optional<ApiResponse> response;
        std::optional<TransportFailure> failure;
        try {
            response = runTask(client().postJson(QStringLiteral("/api/v1/extractions"), json{{"transcript", "x"}}));
        } catch (const TransportFailure& caught) {
            failure = caught;
        }
        EXPECT_EQ(requestsTo("/api/v1/extractions").size(), 1u) << "not retried";
        if (c.accepted) {
            ASSERT_TRUE(response) << failure->toString().toStdString();
            EXPECT_EQ(response->data.dump(), json::parse(c.body).dump());
            continue;
        }
        ASSERT_TRUE(failure);
        const ApiError error = ApiError::fromFailure(*failure);
        if (c.status >= 300) {
            // The status still tells what happened; the body is kept as its text.
            EXPECT_EQ(failure->kind(), FailureKind::badResponse);
            ASSERT_TRUE(failure->response());
            EXPECT_EQ(failure->response()->statusCode, c.status);
            EXPECT_EQ(failure->response()->data, json(c.body));
            EXPECT_EQ(error.code(), QStringLiteral("HTTP_%1").arg(c.status));
        } else {
            EXPECT_EQ(failure->kind(), FailureKind::invalidAnswer);
            EXPECT_EQ(error.code(), QStringLiteral("INVALID_RESPONSE"));
            EXPECT_FALSE(error.message().isEmpty());
        }
    }
}

#if defined(Q_OS_LINUX)
// A peer on loopback that reads each request's head (and its announced body) and then answers as
// `answer` says, on a thread of its own, so that it can keep writing while the client's event loop
// runs. It counts the bytes it managed to write; it gives up writing after `writeBudget` bytes or
// `timeBudget`, so that a client that never hangs up cannot keep a test running for ever.
class HostilePeer {
public:
    // Writes the answer on `fd`; returns when done, when a write fails or when `stop` is set.
    using Answer = std::function<void(HostilePeer& peer, int fd)>;

    explicit HostilePeer(Answer answer, qint64 writeBudget = qint64(1) << 30,
                         std::chrono::milliseconds timeBudget = 30s)
        : answer_(std::move(answer)), writeBudget_(writeBudget), timeBudget_(timeBudget) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HostilePeer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    qint64 written() const { return written_; }
    int requests() const { return requests_; }
    bool stopping() const { return stop_; }

    // Writes `bytes` whole; false once the client hung up or a budget ran out.
    bool write(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            if (stop_ || written_ >= writeBudget_ || std::chrono::steady_clock::now() - started_ > timeBudget_)
                return false;
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            written_ += n;
            bytes.remove_prefix(size_t(n));
        }
        return true;
    }

private:
    void serve() {
        for (;;) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            if (stop_) {
                ::close(client);
                return;
            }
            if (readRequest(client)) {
                ++requests_;
                started_ = std::chrono::steady_clock::now();
                answer_(*this, client);
            }
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }

    // Reads the head and as many body bytes as its Content-Length announces.
    static bool readRequest(int fd) {
        std::string data;
        char buffer[4096];
        size_t headEnd = std::string::npos;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            data.append(buffer, size_t(n));
        }
        size_t bodyLength = 0;
        std::string head = data.substr(0, headEnd);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (const size_t at = head.find("content-length:"); at != std::string::npos)
            bodyLength = size_t(std::strtoull(head.c_str() + at + 15, nullptr, 10));
        while (data.size() < headEnd + 4 + bodyLength) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            data.append(buffer, size_t(n));
        }
        return true;
    }

    Answer answer_;
    qint64 writeBudget_;
    std::chrono::milliseconds timeBudget_;
    int fd_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> written_{0};
    std::atomic<int> requests_{0};
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// The process's resident memory in bytes, from the kernel's own count.
qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

constexpr std::string_view kChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";

// A chunked answer that never ends, written as fast as the client takes it: the client reads no
// more than its bound, hangs up, and its memory does not grow with what the peer sends.
TEST_F(ApiClientTest, EndlessChunkedAnswerIsCutOffAtTheBound) {
    // Each way a call is made: Qt starts a request with a body later than one without.
    const FormFile audio{.fileName = QStringLiteral("take.m4a"),
                         .contentType = std::nullopt,
                         .path = std::nullopt,
                         .bytes = QByteArray(20000, 'a')};
    const std::function<QCoro::Task<ApiResponse>(ApiClient&)> calls[] = {
        [](ApiClient& c) {
            return c.postJson(QStringLiteral("/api/v1/extractions"), json{{"transcript", "x"}});
        },
        [audio](ApiClient& c) {
            return c.postMultipart(QStringLiteral("/api/v1/pipeline/audio-to-report"),
                                   {{QStringLiteral("file"), audio}});
        },
        [](ApiClient& c) { return c.get(QStringLiteral("/health")); },
    };
    for (const auto& call : calls) {
        std::atomic<qint64> peakResident{0};
        HostilePeer peer([](HostilePeer& p, int fd) {
            if (!p.write(fd, kChunkedHead)) return;
            const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
            if (!p.write(fd, "1\r\n[\r\n")) return;
            while (p.write(fd, chunk)) {}
        });
        pointAt(peer.url());
        const qint64 before = residentBytes();
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout,
                         [&] { peakResident = std::max<qint64>(peakResident, residentBytes()); });
        sampler.start(5);
        QElapsedTimer clock;
        clock.start();
        const auto failure = failureOf(call(client()));
        sampler.stop();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), FailureKind::invalidAnswer) << failure->toString().toStdString();
        EXPECT_EQ(peer.requests(), 1) << "not retried";
        EXPECT_LT(clock.elapsed(), 10'000);
        // What the peer got to write: the bound, what the kernel's buffers on both sides hold, and
        // the client's small read buffer.
        std::cout << "endless answer: peer wrote " << peer.written() << " bytes, resident grew by "
                  << (peakResident - before) << " bytes\n";
        EXPECT_LT(peer.written(), qint64(32) << 20);
        EXPECT_LT(peakResident - before, qint64(64) << 20);
    }
}

// An answer that trickles in (a byte every 100 ms here) never pauses long enough for the receive
// time-out, but the call's deadline ends it, and no retry begins after the deadline.
TEST_F(ApiClientTest, TricklingAnswerEndsAtTheCallsDeadline) {
    timeouts = {.connect = 2s, .send = 2s, .receive = 1s, .overall = 2s};
    HostilePeer peer(
        [](HostilePeer& p, int fd) {
            if (!p.write(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n"))
                return;
            for (int i = 0; i < 400 && !p.stopping(); ++i) {
                if (!p.write(fd, " ")) return;
                std::this_thread::sleep_for(100ms);
            }
        },
        qint64(1) << 20, 45s);
    pointAt(peer.url());
    QElapsedTimer clock;
    clock.start();
    const auto failure = failureOf(client().get(QStringLiteral("/health")));
    const qint64 took = clock.elapsed();
    std::cout << "trickling answer: the call ended after " << took << " ms\n";
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), FailureKind::receiveTimeout) << failure->toString().toStdString();
    EXPECT_EQ(ApiError::fromFailure(*failure).code(), QStringLiteral("TIMEOUT"));
    EXPECT_GE(took, 1900);
    EXPECT_LT(took, 4000);
    EXPECT_EQ(peer.requests(), 1);

    // An upload's deadline grows with the audio it carries, at the rate the service's limits imply.
    client().setAudioLimits(1'000'000, 100);
    EXPECT_EQ(client().deadlineFor(0), 2s);
    EXPECT_EQ(client().deadlineFor(50'000), 7s);
    EXPECT_EQ(client().deadlineFor(5'000'000), 102s);  // never past the longest audio taken
}

// A chunk size that is not a number must not pass for the end of an empty answer: whatever the
// transport makes of it, the health call (the service status and "Test connection") does not count
// it as a service that works.
TEST_F(ApiClientTest, MalformedChunkSizesAreNotAWorkingService) {
    timeouts.overall = 3s;
    const char* answers[] = {
        "zz\r\n{}\r\n0\r\n\r\n",
        "-5\r\n{}\r\n0\r\n\r\n",
        "\r\n\r\n",
        "fffffffffffffffffffff\r\n{}\r\n0\r\n\r\n",
    };
    for (const char* chunks : answers) {
        SCOPED_TRACE(chunks);
        HostilePeer peer([chunks](HostilePeer& p, int fd) {
            if (p.write(fd, kChunkedHead)) p.write(fd, chunks);
        });
        pointAt(peer.url());
        std::optional<TransportFailure> failure;
        try {
            requireHealthAnswer(runTask(client().get(QStringLiteral("/health"))));
        } catch (const TransportFailure& caught) {
            failure = caught;
        }
        ASSERT_TRUE(failure);
        std::cout << "malformed chunk size: " << failure->toString().toStdString() << "\n";
        // Garbled framing that reads as an empty answer, or one that never ends.
        const QString code = ApiError::fromFailure(*failure).code();
        EXPECT_TRUE(code == QStringLiteral("INVALID_RESPONSE") || code == QStringLiteral("TIMEOUT"))
            << code.toStdString();
    }
    // A real health answer, chunked or not, is one.
    HostilePeer good([](HostilePeer& p, int fd) {
        if (p.write(fd, kChunkedHead)) p.write(fd, "10\r\n{\"status\": \"ok\"}\r\n0\r\n\r\n");
    });
    pointAt(good.url());
    EXPECT_NO_THROW(requireHealthAnswer(runTask(client().get(QStringLiteral("/health")))));
}
#endif

}  // namespace

}  // namespace corvanta
