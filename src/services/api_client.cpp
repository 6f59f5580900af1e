#include "services/api_client.h"

#include "platform/debug_log.h"
#include "service_wire.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

namespace corvanta {

using json = nlohmann::ordered_json;

QString failureKindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::connectionTimeout: return QStringLiteral("connection timeout");
    case FailureKind::sendTimeout: return QStringLiteral("send timeout");
    case FailureKind::receiveTimeout: return QStringLiteral("receive timeout");
    case FailureKind::badCertificate: return QStringLiteral("bad certificate");
    case FailureKind::badResponse: return QStringLiteral("bad response");
    case FailureKind::cancelled: return QStringLiteral("cancelled");
    case FailureKind::connectionError: return QStringLiteral("connection error");
    case FailureKind::invalidAnswer: return QStringLiteral("invalid answer");
    case FailureKind::other: return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

TransportFailure::TransportFailure(FailureKind kind, std::optional<ApiResponse> response, QString message)
    : Error(QStringLiteral("transport"), std::move(message)), kind_(kind), response_(std::move(response)) {}

QString TransportFailure::toString() const {
    QString text = failureKindName(kind_);
    if (response_) text += QStringLiteral(" (HTTP %1)").arg(response_->statusCode);
    if (!message().isEmpty()) text += QStringLiteral(": ") + message();
    return text;
}

void requireHealthAnswer(const ApiResponse& response) {
    if (response.data.is_object()) return;
    throw TransportFailure(FailureKind::invalidAnswer, response,
                           QStringLiteral("The service's health answer is empty or not a JSON object."));
}

// Everything one send needs, kept whole so that a retry repeats it exactly.
struct ApiClient::Request {
    enum class Method { get, postJson, postMultipart };
    Method method = Method::get;
    QString path;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray jsonBody;
    QList<FormField> form;
    // Sends that failed so far; each request counts its own, so requests in flight never share it.
    int attempt = 0;
    // How often the request went on the wire so far, counted by sendOnce. Qt sends a request again
    // by itself when the connection closes before an answer; a body cannot be sent twice (see
    // OneShotBody), but a GET can, and each such send counts as one of the attempts.
    mutable int sends = 0;
    // When the whole call, its retries included, must be over.
    std::chrono::steady_clock::time_point deadline{};
    std::chrono::milliseconds allowed{0};

    QString methodName() const { return method == Method::get ? QStringLiteral("GET") : QStringLiteral("POST"); }

    // The bytes of audio the form carries (its files), for the call's deadline.
    int64_t uploadBytes() const {
        int64_t total = 0;
        for (const FormField& field : form) {
            const FormFile* file = std::get_if<FormFile>(&field.value);
            if (!file) continue;
            total += file->path ? QFileInfo(*file->path).size() : file->bytes.size();
        }
        return total;
    }
};

namespace {

// Transient failures (time-outs, unreachable host, 5xx) are sent again, at most three times, after
// 250, 500 and 1000 ms.
class RetryInterceptor {
public:
    static constexpr int kMaxRetries = 3;

    static bool isRetryable(const TransportFailure& failure) {
        switch (failure.kind()) {
        case FailureKind::connectionTimeout:
        case FailureKind::sendTimeout:
        case FailureKind::receiveTimeout:
        case FailureKind::connectionError:
            return true;
        default:
            return failure.response() && failure.response()->statusCode > 499;
        }
    }

    // The wait before the next send, or none when the failure goes to the caller.
    static std::optional<std::chrono::milliseconds> delayBefore(const TransportFailure& failure, int attempt) {
        if (!isRetryable(failure) || attempt >= kMaxRetries) return std::nullopt;
        return std::chrono::milliseconds(250 << attempt);
    }
};

// QCoro::sleepFor uses a coarse timer, which may fire up to 5 % early; the retry waits are part of
// the contract with the service, so they are kept precisely.
QCoro::Task<void> sleepPrecisely(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await timer;
}

// The largest answer the client reads. The service's answers are a report and its findings, a few
// kilobytes; a peer that sends more is refused before it can fill the memory.
constexpr qint64 kMaxAnswerBytes = qint64(2) << 20;
// How much of an answer the network layer may hold before this client has read it. Without a bound
// it reads the socket as fast as the peer writes, whatever the event loop has taken so far: a fast
// endless answer would fill the memory before a check on the received bytes ever ran.
constexpr qint64 kReadBufferBytes = qint64(256) << 10;

// Watches one send through its phases (connecting, sending the body, waiting for and receiving the
// answer) and aborts it when a phase takes longer than its time-out. Sending and receiving count
// pauses: every bit of progress restarts their clock, so a large upload or a long answer that keeps
// moving is never cut off by them; the call's deadline (`remaining`) cuts off one that never ends.
// It also reads the answer as it arrives, into a buffer that stops at kMaxAnswerBytes. Lives as a
// child of its reply.
class TransferWatch : public QObject {
public:
    TransferWatch(QNetworkReply* reply, const ApiClient::Timeouts& timeouts, bool hasBody,
                  std::chrono::milliseconds remaining, std::chrono::milliseconds allowed)
        : QObject(reply), timeouts_(timeouts), allowed_(allowed) {
        // The network layer takes the bound only from a request it has started: a request without a
        // body has started by now; one with a body starts from a call Qt has queued, and this one
        // follows it at once, before an answer can arrive (the first read of the answer is again
        // too late: a fast peer's bytes would have flowed unbounded meanwhile).
        reply->setReadBufferSize(kReadBufferBytes);
        QMetaObject::invokeMethod(
            this, [reply] { reply->setReadBufferSize(kReadBufferBytes); }, Qt::QueuedConnection);
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this, reply] { expire(reply); });
        deadline_.setSingleShot(true);
        deadline_.setTimerType(Qt::PreciseTimer);
        connect(&deadline_, &QTimer::timeout, this, [this, reply] {
            overall_ = true;
            expire(reply);
        });
        connect(reply, &QNetworkReply::encrypted, this, [this] { sending(); });
        connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
            if (sent <= 0) return;
            if (total > 0 && sent >= total) receiving();
            else sending();
        });
        // Emitted once the request line and headers are written: the connection stands, and a request
        // without a body has been sent whole.
        connect(reply, &QNetworkReply::requestSent, this, [this, reply, hasBody] {
            reply->setReadBufferSize(kReadBufferBytes);  // and again, should Qt have started it later
            ++sends_;  // again when Qt sends the request once more by itself
            if (hasBody)
                sending();
            else
                receiving();
        });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { receiving(); });
        // An announced length over the bound is refused before its first byte is read.
        connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
            if (!refuseIfTooLarge(reply, std::max(received, total))) receiving();
        });
        // Every answer, error answers included, is read here as it arrives, so that what is held is
        // what was counted.
        connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
            take(reply);
            receiving();
        });
        connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) { sslErrors_ = errors; });
        connect(reply, &QNetworkReply::finished, this, [this] {
            timer_.stop();
            deadline_.stop();
        });
        timer_.start(timeouts_.connect);
        deadline_.start(std::max(remaining, std::chrono::milliseconds(1)));
    }

    // The answer's body as read so far, after taking what the reply still holds; empty once it
    // grew too large.
    QByteArray body(QNetworkReply* reply) {
        take(reply);
        return tooLarge_ ? QByteArray() : body_;
    }

    std::optional<FailureKind> expired() const { return expired_; }
    // The answer grew past kMaxAnswerBytes and was cut off.
    bool tooLarge() const { return tooLarge_; }
    // Sends of this reply on the wire (at least one was tried).
    int sends() const { return std::max(sends_, 1); }
    const QList<QSslError>& sslErrors() const { return sslErrors_; }

    QString expiryMessage() const {
        using std::chrono::milliseconds;
        const auto describe = [](const char* what, milliseconds limit) {
            return QStringLiteral("%1 took longer than %2 ms.").arg(QLatin1String(what)).arg(limit.count());
        };
        if (overall_)
            return QStringLiteral("The service did not finish answering within %1 s.")
                .arg((allowed_.count() + 999) / 1000);
        switch (expired_.value_or(FailureKind::other)) {
        case FailureKind::connectionTimeout: return describe("Connecting", timeouts_.connect);
        case FailureKind::sendTimeout: return describe("Sending the request", timeouts_.send);
        default: return describe("Waiting for the answer", timeouts_.receive);
        }
    }

private:
    enum class Phase { connecting, sending, receiving };

    void expire(QNetworkReply* reply) {
        if (expired_ || reply->isFinished()) return;
        expired_ = phase_ == Phase::connecting ? FailureKind::connectionTimeout
                   : phase_ == Phase::sending  ? FailureKind::sendTimeout
                                               : FailureKind::receiveTimeout;
        timer_.stop();
        deadline_.stop();
        // Aborting finishes the reply at once, which resumes the waiting request; let this
        // timer's signal return first.
        QTimer::singleShot(0, reply, [reply] { reply->abort(); });
    }

    // Moves what the reply holds into the body, up to the bound. Past it nothing more is read: the
    // reply's own buffer fills, the network layer stops reading the socket, and the abort follows.
    void take(QNetworkReply* reply) {
        if (tooLarge_) return;
        while (reply->bytesAvailable() > 0) {
            const qint64 room = kMaxAnswerBytes + 1 - body_.size();
            body_ += reply->read(std::min(reply->bytesAvailable(), room));
            if (refuseIfTooLarge(reply, body_.size())) return;
        }
    }

    bool refuseIfTooLarge(QNetworkReply* reply, qint64 bytes) {
        if (tooLarge_) return true;
        if (bytes <= kMaxAnswerBytes) return false;
        tooLarge_ = true;
        body_ = QByteArray();
        QTimer::singleShot(0, reply, [reply] {
            if (!reply->isFinished()) reply->abort();
        });
        return true;
    }

    void sending() {
        if (phase_ == Phase::receiving || expired_) return;
        phase_ = Phase::sending;
        timer_.start(timeouts_.send);
    }
    void receiving() {
        if (expired_) return;
        phase_ = Phase::receiving;
        timer_.start(timeouts_.receive);
    }

    ApiClient::Timeouts timeouts_;
    std::chrono::milliseconds allowed_;
    int sends_ = 0;
    QTimer timer_;
    QTimer deadline_;
    bool overall_ = false;
    QByteArray body_;
    Phase phase_ = Phase::connecting;
    std::optional<FailureKind> expired_;
    bool tooLarge_ = false;
    QList<QSslError> sslErrors_;
};

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// A quoted form-data parameter, escaped the way browsers do.
QByteArray quotedParameter(const QString& value) {
    QByteArray bytes = value.toUtf8();
    bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + bytes + '"';
}

QString mediaTypeByExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    if (!extension.isEmpty()) {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
        if (type.isValid() && !type.isDefault()) return type.name();
    }
    return QStringLiteral("application/octet-stream");
}

// A request body that can be read through once. Qt sends a request once more by itself when the
// connection closes before an answer, inside each of our own attempts, rewinding the body to do so:
// an audio upload could reach the service twice per attempt. A body that refuses to rewind once
// reading began makes Qt give up with ContentReSendError instead, so only the retry policy decides
// how often the service gets it. Rewinding before the first read is harmless and allowed.
template <class Device>
class OneShotBody : public Device {
public:
    using Device::Device;
    bool reset() override { return !started_ && Device::reset(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        started_ = true;
        return Device::readData(data, maxSize);
    }

private:
    bool started_ = false;
};

// Bytes held in memory, read as a device. Not a QBuffer: Qt reads a QBuffer's bytes directly and
// would rewind them without asking the device.
class BytesDevice : public QIODevice {
public:
    explicit BytesDevice(QByteArray bytes, QObject* parent = nullptr) : QIODevice(parent), bytes_(std::move(bytes)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);  // so that pos() is where readData reads
    }
    qint64 size() const override { return bytes_.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 count = std::clamp<qint64>(bytes_.size() - pos(), 0, maxSize);
        std::memcpy(data, bytes_.constData() + pos(), size_t(count));
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
};

// A new form for every send: a streamed body cannot be streamed a second time. Every file part is
// read from a one-shot device, which keeps the whole form from being rewound.
QHttpMultiPart* buildForm(const QList<FormField>& fields) {
    auto form = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    for (const FormField& field : fields) {
        QHttpPart part;
        QByteArray disposition = "form-data; name=" + quotedParameter(field.name);
        if (const QString* text = std::get_if<QString>(&field.value)) {
            part.setRawHeader("Content-Disposition", disposition);
            part.setBody(text->toUtf8());
        } else {
            const FormFile& file = std::get<FormFile>(field.value);
            disposition += "; filename=" + quotedParameter(file.fileName);
            part.setRawHeader("Content-Disposition", disposition);
            part.setRawHeader("Content-Type", file.contentType.value_or(mediaTypeByExtension(file.fileName)).toUtf8());
            if (file.path) {
                auto* device = new OneShotBody<QFile>(*file.path, form.get());
                if (!device->open(QIODevice::ReadOnly))
                    throw TransportFailure(FailureKind::other, std::nullopt,
                                           QStringLiteral("Cannot read the file to upload (%1): %2")
                                               .arg(*file.path, device->errorString()));
                part.setBodyDevice(device);
            } else {
                part.setBodyDevice(new OneShotBody<BytesDevice>(file.bytes, form.get()));
            }
        }
        form->append(part);
    }
    return form.release();
}

bool isConnectionError(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        return true;
    default:
        return false;
    }
}

// How deeply an answer may nest arrays and objects. The service's answers nest a few levels; the
// parser itself copes with any depth, but copying a parsed value recurses once per level, so a body
// nested a few hundred thousand levels deep would overflow the stack when the answer is handed on.
// The store refuses its own values beyond the same depth.
constexpr int kMaxBodyDepth = 64;

struct BodyTooDeep {};

// An answer's body: data, not JSON (nothing), or too deep (`tooDeep` set, nothing).
struct DecodedBody {
    std::optional<json> data;
    bool tooDeep = false;
};

// An empty (or blank) body is no data; an error body that is not JSON is kept as its text.
DecodedBody decodeBody(const QByteArray& body) {
    if (body.trimmed().isEmpty()) return {json(), false};
    // The parser reports the depth of each array or object as it opens, before anything inside it
    // is read: stop there, long before the value could get dangerous.
    const json::parser_callback_t limitDepth = [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kMaxBodyDepth)
            throw BodyTooDeep();
        return true;
    };
    try {
        return {json::parse(body.constBegin(), body.constEnd(), limitDepth), false};
    } catch (const json::exception&) {
        // Not only syntax: a number beyond a double (1e400) is the parser's out_of_range.
        return {std::nullopt, false};
    } catch (const BodyTooDeep&) {
        return {std::nullopt, true};
    }
}

}  // namespace

ApiClient::ApiClient(QString baseUrl, KeySource apiKey, Timeouts timeouts, QObject* parent)
    : ApiClient(AddressSource([baseUrl = std::move(baseUrl)] { return baseUrl; }), std::move(apiKey), timeouts,
                parent) {}

ApiClient::ApiClient(AddressSource baseUrl, KeySource apiKey, Timeouts timeouts, QObject* parent)
    : QObject(parent),
      baseUrl_(std::move(baseUrl)),
      apiKey_(std::move(apiKey)),
      timeouts_(timeouts),
      network_(new QNetworkAccessManager(this)) {}

ApiClient::~ApiClient() = default;

void ApiClient::setAudioLimits(int64_t maxAudioBytes, int64_t maxAudioSeconds) {
    if (maxAudioBytes < 1 || maxAudioSeconds < 1) return;
    maxAudioBytes_ = maxAudioBytes;
    maxAudioSeconds_ = maxAudioSeconds;
}

std::chrono::milliseconds ApiClient::deadlineFor(int64_t uploadBytes) const {
    // The service transcribes an upload in about the time its audio lasts, or less; the audio's
    // length is read from the bytes at the rate the service's limits imply, and never more than
    // the longest audio it takes.
    const double seconds = uploadBytes > 0
                               ? std::min(double(uploadBytes) * double(maxAudioSeconds_) / double(maxAudioBytes_),
                                          double(maxAudioSeconds_))
                               : 0.0;
    return timeouts_.overall + std::chrono::milliseconds(int64_t(std::ceil(seconds * 1000.0)));
}

QCoro::Task<ApiResponse> ApiClient::get(QString path) {
    Request request;
    request.method = Request::Method::get;
    request.path = std::move(path);
    return send(std::move(request));
}

QCoro::Task<ApiResponse> ApiClient::postJson(QString path, json body) {
    Request request;
    request.method = Request::Method::postJson;
    request.path = std::move(path);
    request.jsonBody = QByteArray::fromStdString(body.dump());
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    return send(std::move(request));
}

QCoro::Task<ApiResponse> ApiClient::postMultipart(QString path, QList<FormField> fields) {
    Request request;
    request.method = Request::Method::postMultipart;
    request.path = std::move(path);
    request.form = std::move(fields);
    return send(std::move(request));
}

QCoro::Task<ApiResponse> ApiClient::send(Request request) {
    request.headers.prepend({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    // The key is asked for on every request, so that a key changed in Settings applies at once. An
    // empty key sends no header at all.
    const QString key = apiKey_ ? apiKey_() : QString();
    if (!key.isEmpty()) request.headers.append({QByteArray(wire::apiKeyHeader), key.toUtf8()});
    request.allowed = deadlineFor(request.uploadBytes());
    request.deadline = std::chrono::steady_clock::now() + request.allowed;

    const QPointer<ApiClient> self(this);
    // How the call ended, told to whoever follows whether the service can be reached.
    const auto ended = [&](const TransportFailure* failure) {
        if (!self) return;
        if (!failure)
            emit self->reached(request.path);
        else if (failure->kind() == FailureKind::connectionError || failure->kind() == FailureKind::connectionTimeout)
            emit self->notReached(request.path);
    };
    for (;;) {
        std::optional<TransportFailure> failure;
        try {
            ApiResponse response = co_await sendOnce(request);
            ended(nullptr);
            co_return response;
        } catch (const TransportFailure& caught) {
            failure = caught;
        }
        // The attempt that failed is the last send made, Qt's own re-sends counted.
        const int attempt = std::max(request.attempt, request.sends - 1);
        const auto delay = RetryInterceptor::delayBefore(*failure, attempt);
        if (!delay) {
            ended(&*failure);
            throw *failure;
        }
        // A retry that could not even start before the deadline is not made.
        if (std::chrono::steady_clock::now() + *delay >= request.deadline) {
            debugLog(QStringLiteral("ApiClient: no retry of %1 %2, its %3 s are spent: %4")
                         .arg(request.methodName(), request.path)
                         .arg((request.allowed.count() + 999) / 1000)
                         .arg(failure->toString()));
            ended(&*failure);
            throw *failure;
        }
        debugLog(QStringLiteral("ApiClient: retry %1 of %2 %3 in %4 ms after %5")
                     .arg(attempt + 1)
                     .arg(request.methodName(), request.path)
                     .arg(delay->count())
                     .arg(failure->toString()));
        co_await sleepPrecisely(*delay);
        request.attempt = attempt + 1;
    }
}

QCoro::Task<ApiResponse> ApiClient::sendOnce(const Request& request) {
    const QString base = baseUrl_();
    QString address = base;
    if (address.endsWith(QLatin1Char('/')) && request.path.startsWith(QLatin1Char('/'))) address.chop(1);
    const QUrl url(address + request.path);
    if (base.trimmed().isEmpty() || !url.isValid() || url.host().isEmpty())
        throw TransportFailure(FailureKind::other, std::nullopt,
                               QStringLiteral("The reporting service address (API_BASE_URL) is not configured."));

    QNetworkRequest networkRequest(url);
    for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(name, value);

    QNetworkReply* reply = nullptr;
    switch (request.method) {
    case Request::Method::get:
        reply = network_->get(networkRequest);
        break;
    case Request::Method::postJson: {
        auto* body = new OneShotBody<BytesDevice>(request.jsonBody);
        reply = network_->post(networkRequest, body);
        body->setParent(reply);
        break;
    }
    case Request::Method::postMultipart: {
        QHttpMultiPart* form = buildForm(request.form);
        reply = network_->post(networkRequest, form);
        form->setParent(reply);
        break;
    }
    }
    std::unique_ptr<QNetworkReply, DeleteLater> owner(reply);
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline - std::chrono::steady_clock::now());
    auto* watch =
        new TransferWatch(reply, timeouts_, request.method != Request::Method::get, remaining, request.allowed);

    co_await reply;
    request.sends += watch->sends();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::optional<int> status = statusAttribute.isValid() ? std::optional<int>(statusAttribute.toInt()) : std::nullopt;
    const QNetworkReply::NetworkError error = reply->error();

    // An answer that completed just as its time ran out still counts as an answer.
    if (const auto expired = watch->expired(); expired && error == QNetworkReply::OperationCanceledError)
        throw TransportFailure(*expired, status ? std::optional<ApiResponse>(ApiResponse{*status, json()}) : std::nullopt,
                               watch->expiryMessage());
    const QByteArray answer = watch->body(reply);
    if (watch->tooLarge())
        throw TransportFailure(FailureKind::invalidAnswer, std::nullopt,
                               QStringLiteral("The service sent an answer larger than %1 MiB.").arg(kMaxAnswerBytes >> 20));

    if (status && (*status < 200 || *status > 299)) {
        const QByteArray& body = answer;
        const json data = decodeBody(body).data.value_or(json(body.toStdString()));
        throw TransportFailure(FailureKind::badResponse, ApiResponse{*status, data},
                               QStringLiteral("Server returned HTTP %1.").arg(*status));
    }

    if (error == QNetworkReply::NoError && status) {
        DecodedBody decoded = decodeBody(answer);
        if (decoded.tooDeep)
            throw TransportFailure(FailureKind::invalidAnswer, ApiResponse{*status, json()},
                                   QStringLiteral("The service sent an answer nested more than %1 levels deep.")
                                       .arg(kMaxBodyDepth));
        if (!decoded.data)
            throw TransportFailure(FailureKind::invalidAnswer, ApiResponse{*status, json()},
                                   QStringLiteral("The service sent an answer that is not valid JSON."));
        co_return ApiResponse{*status, std::move(*decoded.data)};
    }

    // A body that would have been sent again by Qt itself (see OneShotBody): the connection closed.
    if (error == QNetworkReply::ContentReSendError)
        throw TransportFailure(FailureKind::connectionError, std::nullopt,
                               QStringLiteral("The connection closed before the service answered."));
    if (error == QNetworkReply::OperationCanceledError)
        throw TransportFailure(FailureKind::cancelled, std::nullopt, reply->errorString());
    if (error == QNetworkReply::SslHandshakeFailedError && !watch->sslErrors().isEmpty()) {
        QStringList reasons;
        for (const QSslError& sslError : watch->sslErrors()) reasons << sslError.errorString();
        throw TransportFailure(FailureKind::badCertificate, std::nullopt, reasons.join(QStringLiteral("; ")));
    }
    if (error == QNetworkReply::TimeoutError)
        throw TransportFailure(FailureKind::receiveTimeout, std::nullopt, reply->errorString());
    if (isConnectionError(error))
        throw TransportFailure(FailureKind::connectionError, std::nullopt, reply->errorString());
    throw TransportFailure(FailureKind::other, std::nullopt, reply->errorString());
}

}  // namespace corvanta
