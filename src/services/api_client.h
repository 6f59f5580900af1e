#pragma once
// The one HTTP client of the reporting service. Every call (audio-to-report, extraction,
// regeneration, health, enrolment) goes through it: base URL, time-outs, the API key and the retry
// of transient failures live here, so the calling services only name a path and a body.

#include "platform/error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

class QNetworkAccessManager;

namespace corvanta {

// A decoded answer: the status and the body as JSON (null for an empty body).
struct ApiResponse {
    int statusCode = 0;
    nlohmann::ordered_json data;
};

// How a request failed, as the calling services see it.
enum class FailureKind {
    connectionTimeout,  // the connection was not established in time
    sendTimeout,        // the request body stalled while being sent
    receiveTimeout,     // the answer did not come, or stalled, in time
    badCertificate,     // the server's TLS certificate was not accepted
    badResponse,        // an answer with a status outside 200 to 299
    cancelled,
    connectionError,  // the host could not be reached or dropped the connection
    invalidAnswer,    // an answer that is not JSON, nests too deeply or is larger than the client reads
    other,
};

QString failureKindName(FailureKind kind);

// A failed request: its kind, the answer when one arrived (for a bad response its status and decoded
// body; a body that is not JSON is kept as a JSON string) and a message of its own.
class TransportFailure : public Error {
public:
    TransportFailure(FailureKind kind, std::optional<ApiResponse> response, QString message);

    FailureKind kind() const { return kind_; }
    const std::optional<ApiResponse>& response() const { return response_; }

    // e.g. "connection error: Connection refused" or "bad response (HTTP 503): ...".
    QString toString() const override;

protected:
    QString whatText() const override { return toString(); }

private:
    FailureKind kind_;
    std::optional<ApiResponse> response_;
};

// A health answer counts only when it says something: a JSON object. An empty answer (as a
// connection cut short or garbled framing leaves) is a failure of kind `invalidAnswer`.
void requireHealthAnswer(const ApiResponse& response);

// A file part of a multipart form. A file on disk is opened afresh for every send and streamed from
// there; stored audio is sent from its bytes.
struct FormFile {
    QString fileName;                    // sent as given, capitals included
    std::optional<QString> contentType;  // none: looked up from the file name's extension
    std::optional<QString> path;         // the file to stream, or none to send `bytes`
    QByteArray bytes;
};

// One named part of a multipart form: a text or a file.
struct FormField {
    QString name;
    std::variant<QString, FormFile> value;
};

// How long a request may take, phase by phase, and as a whole.
struct ApiTimeouts {
    std::chrono::milliseconds connect{30000};   // establishing the connection
    std::chrono::milliseconds send{60000};      // longest pause while sending the body
    std::chrono::milliseconds receive{120000};  // longest wait for the answer, or pause within it
    // The whole call, its retries included, for a request without audio; an upload gets as long
    // again as the audio it carries lasts (estimated from the service's limits). A peer that keeps
    // an answer trickling in never meets the pause time-outs above, but meets this one.
    std::chrono::milliseconds overall{30000};
};

class ApiClient : public QObject {
    Q_OBJECT
public:
    using Timeouts = ApiTimeouts;

    // Where the key comes from; asked before every request.
    using KeySource = std::function<QString()>;

    // Where the service is; asked before every request too.
    using AddressSource = std::function<QString()>;

    ApiClient(QString baseUrl, KeySource apiKey, Timeouts timeouts = {}, QObject* parent = nullptr);
    ApiClient(AddressSource baseUrl, KeySource apiKey, Timeouts timeouts = {}, QObject* parent = nullptr);

    QString baseUrl() const { return baseUrl_(); }

    // The service's upload limits, which tell how long the audio of an upload lasts: an upload of
    // `maxAudioBytes` is taken to hold `maxAudioSeconds` of audio. Ignored unless both are positive.
    void setAudioLimits(int64_t maxAudioBytes, int64_t maxAudioSeconds);
    // How long a whole call with a body of `uploadBytes` audio bytes may take.
    std::chrono::milliseconds deadlineFor(int64_t uploadBytes) const;

    // Each completes with the decoded answer of a 2xx status and throws TransportFailure otherwise
    // (after the retries of transient failures). A form file that cannot be opened for a send is a
    // failure of kind `other`, never retried.
    QCoro::Task<ApiResponse> get(QString path);
    QCoro::Task<ApiResponse> postJson(QString path, nlohmann::ordered_json body);
    QCoro::Task<ApiResponse> postMultipart(QString path, QList<FormField> fields);

    ~ApiClient() override;

signals:
    // A call (after its retries) was answered with success: the service can be reached.
    void reached(const QString& path);
    // A call failed for want of a connection (refused, unreachable, not made in time): the service
    // cannot be reached as things are.
    void notReached(const QString& path);

private:
    struct Request;
    QCoro::Task<ApiResponse> send(Request request);
    QCoro::Task<ApiResponse> sendOnce(const Request& request);

    AddressSource baseUrl_;
    KeySource apiKey_;
    Timeouts timeouts_;
    int64_t maxAudioBytes_ = 4450000;
    int64_t maxAudioSeconds_ = 360;
    QNetworkAccessManager* network_;
};

}  // namespace corvanta
