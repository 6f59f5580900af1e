#include "services/report_delivery.h"

#include "services/hl7_report.h"

#include "platform/debug_log.h"
#include "platform/private_files.h"
#include "store/store_value.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroAbstractSocket>
#include <QCoro/QCoroSignal>

#include <nlohmann/json.hpp>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace corvanta {

QString channelName(DeliveryChannel channel) { return channel == DeliveryChannel::fhir ? u"fhir"_s : u"hl7"_s; }
QString channelLabel(DeliveryChannel channel) {
    return channel == DeliveryChannel::fhir ? u"FHIR server"_s : u"HL7 receiver"_s;
}

QString deliveryStateName(DeliveryEntry::State state) {
    switch (state) {
    case DeliveryEntry::State::pending: return u"pending"_s;
    case DeliveryEntry::State::sending: return u"sending"_s;
    case DeliveryEntry::State::sent: return u"sent"_s;
    case DeliveryEntry::State::held: return u"held"_s;
    }
    return u"pending"_s;
}

namespace {

std::optional<DeliveryEntry::State> stateFromName(const QString& name) {
    for (const auto s : {DeliveryEntry::State::pending, DeliveryEntry::State::sending, DeliveryEntry::State::sent,
                         DeliveryEntry::State::held})
        if (deliveryStateName(s) == name) return s;
    return std::nullopt;
}

json timeJson(const std::optional<DateTime>& t) { return t ? json(t->microsSinceEpoch()) : json(nullptr); }
std::optional<DateTime> timeFrom(const json& j) {
    if (!j.is_number_integer()) return std::nullopt;
    return DateTime::fromMicrosSinceEpoch(j.get<int64_t>());
}

QByteArray encode(const DeliveryEntry& e) {
    const json j{{"id", e.id.toStdString()},
                 {"reportId", e.reportId.toStdString()},
                 {"version", e.version},
                 {"channel", channelName(e.channel).toStdString()},
                 {"destination", e.destination.toStdString()},
                 {"messageId", e.messageId.toStdString()},
                 {"state", deliveryStateName(e.state).toStdString()},
                 {"attempts", e.attempts},
                 {"queuedAt", e.queuedAt.microsSinceEpoch()},
                 {"lastAttemptAt", timeJson(e.lastAttemptAt)},
                 {"nextAttemptAt", timeJson(e.nextAttemptAt)},
                 {"sentAt", timeJson(e.sentAt)},
                 {"outcome", e.outcome.toStdString()}};
    return QByteArray::fromStdString(j.dump());
}

std::optional<DeliveryEntry> decode(const QByteArray& bytes) {
    const json j = json::parse(bytes.toStdString(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    try {
        const QString channel = QString::fromStdString(j.at("channel").get<std::string>());
        const auto state = stateFromName(QString::fromStdString(j.at("state").get<std::string>()));
        if (!state || (channel != u"fhir"_s && channel != u"hl7"_s)) return std::nullopt;
        return DeliveryEntry{.id = QString::fromStdString(j.at("id").get<std::string>()),
                             .reportId = QString::fromStdString(j.at("reportId").get<std::string>()),
                             .version = j.at("version").get<int64_t>(),
                             .channel = channel == u"fhir"_s ? DeliveryChannel::fhir : DeliveryChannel::hl7,
                             .destination = QString::fromStdString(j.value("destination", "")),
                             .messageId = QString::fromStdString(j.value("messageId", "")),
                             .state = *state,
                             .attempts = j.value("attempts", 0),
                             .queuedAt = DateTime::fromMicrosSinceEpoch(j.at("queuedAt").get<int64_t>()),
                             .lastAttemptAt = timeFrom(j.value("lastAttemptAt", json())),
                             .nextAttemptAt = timeFrom(j.value("nextAttemptAt", json())),
                             .sentAt = timeFrom(j.value("sentAt", json())),
                             .outcome = QString::fromStdString(j.value("outcome", ""))};
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Temporary name, sync, rename: the file is the old one or the new one, never part of either.
void writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw StoreError(u"The outbox file %1 cannot be written: %2"_s.arg(path, file.errorString()));
    file.setPermissions(kPrivateFile);
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw StoreError(u"The outbox file %1 cannot be written: %2"_s.arg(path, file.errorString()));
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0) throw StoreError(u"The outbox file %1 cannot be synced."_s.arg(path));
#endif
    if (!file.commit()) throw StoreError(u"The outbox file %1 cannot be written: %2"_s.arg(path, file.errorString()));
}

std::optional<QByteArray> readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

}  // namespace

ReportOutbox::ReportOutbox(QString folder) : folder_(std::move(folder)) {}

std::optional<QString> ReportOutbox::entryId(const QString& reportId, int64_t version, DeliveryChannel channel) {
    static const QRegularExpression safe(u"^[A-Za-z0-9-]{1,64}$"_s);
    if (!safe.match(reportId).hasMatch() || version < 0) return std::nullopt;
    return u"%1.v%2.%3"_s.arg(reportId).arg(version).arg(channelName(channel));
}

std::vector<DeliveryEntry> ReportOutbox::entries() const {
    load();
    return *cache_;
}

void ReportOutbox::load() const {
    if (cache_) return;
    std::vector<DeliveryEntry> out;
    const QDir dir(folder_);
    for (const QString& name : dir.entryList({u"*.json"_s}, QDir::Files, QDir::Name)) {
        const auto bytes = readWhole(dir.filePath(name));
        auto entry = bytes ? decode(*bytes) : std::nullopt;
        if (!entry || entry->id + u".json"_s != name) {
            debugLog(u"Outbox: the entry %1 cannot be read; it is left as it is."_s.arg(name));
            continue;
        }
        out.push_back(std::move(*entry));
    }
    std::stable_sort(out.begin(), out.end(), [](const DeliveryEntry& a, const DeliveryEntry& b) {
        return a.queuedAt.microsSinceEpoch() < b.queuedAt.microsSinceEpoch();
    });
    cache_ = std::move(out);
}

std::vector<DeliveryEntry> ReportOutbox::entriesFor(const QString& reportId) const {
    std::vector<DeliveryEntry> out;
    for (DeliveryEntry& e : entries())
        if (e.reportId == reportId) out.push_back(std::move(e));
    return out;
}

std::optional<DeliveryEntry> ReportOutbox::find(const QString& id) const {
    load();
    for (const DeliveryEntry& e : *cache_)
        if (e.id == id) return e;
    return std::nullopt;
}

std::optional<QByteArray> ReportOutbox::message(const QString& id) const {
    return readWhole(QDir(folder_).filePath(id + u".msg"_s));
}

bool ReportOutbox::add(const DeliveryEntry& entry, const QByteArray& message) {
    if (!makePrivateFolder(folder_)) throw StoreError(u"The outbox folder %1 cannot be made."_s.arg(folder_));
    const QDir dir(folder_);
    if (find(entry.id) || QFile::exists(dir.filePath(entry.id + u".json"_s))) return false;
    writeWhole(dir.filePath(entry.id + u".msg"_s), message);
    writeWhole(dir.filePath(entry.id + u".json"_s), encode(entry));
    load();
    cache_->push_back(entry);
    return true;
}

void ReportOutbox::writeMarker(const QString& name, const QByteArray& bytes) {
    if (!makePrivateFolder(folder_)) throw StoreError(u"The outbox folder %1 cannot be made."_s.arg(folder_));
    writeWhole(QDir(folder_).filePath(name), bytes);
}

void ReportOutbox::update(const DeliveryEntry& entry) {
    writeWhole(QDir(folder_).filePath(entry.id + u".json"_s), encode(entry));
    load();
    for (DeliveryEntry& e : *cache_)
        if (e.id == entry.id) e = entry;
}

std::optional<std::pair<QString, quint16>> parseHostPort(const QString& text) {
    const QString t = text.trimmed();
    const qsizetype colon = t.lastIndexOf(u':');
    if (colon <= 0 || colon == t.size() - 1) return std::nullopt;
    QString host = t.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    static const QRegularExpression hostPattern(u"^[A-Za-z0-9.:-]{1,253}$"_s);
    if (!hostPattern.match(host).hasMatch()) return std::nullopt;
    bool ok = false;
    const int port = t.mid(colon + 1).toInt(&ok);
    if (!ok || port < 1 || port > 65535) return std::nullopt;
    return std::pair{host, quint16(port)};
}

bool isAcceptableFhirBase(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    if (url.scheme() == u"https"_s) return true;
    if (url.scheme() != u"http"_s) return false;
    const QHostAddress address(url.host());
    return url.host() == u"localhost"_s || (!address.isNull() && address.isLoopback());
}

namespace {

// Reads a reply's answer as it arrives, up to a bound, and ends the reply at its deadline.
class BoundedReply : public QObject {
public:
    BoundedReply(QNetworkReply* reply, const SendLimits& limits) : QObject(reply), limit_(limits.maxAnswerBytes) {
        reply->setReadBufferSize(qint64(64) << 10);
        connect(reply, &QNetworkReply::readyRead, this, [this, reply] { take(reply); });
        connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 got, qint64 total) {
            if (std::max(got, total) > limit_) refuse(reply);
        });
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this, reply] {
            timedOut_ = true;
            if (!reply->isFinished()) reply->abort();
        });
        timer_.start(limits.deadline);
    }
    QByteArray body(QNetworkReply* reply) {
        take(reply);
        return body_;
    }
    bool tooLarge() const { return tooLarge_; }
    bool timedOut() const { return timedOut_; }

private:
    void take(QNetworkReply* reply) {
        while (!tooLarge_ && reply->bytesAvailable() > 0) {
            body_ += reply->read(std::min(reply->bytesAvailable(), limit_ + 1 - body_.size()));
            if (body_.size() > limit_) refuse(reply);
        }
    }
    void refuse(QNetworkReply* reply) {
        if (tooLarge_) return;
        tooLarge_ = true;
        body_.clear();
        QTimer::singleShot(0, reply, [reply] {
            if (!reply->isFinished()) reply->abort();
        });
    }
    qint64 limit_;
    QByteArray body_;
    QTimer timer_;
    bool tooLarge_ = false;
    bool timedOut_ = false;
};

// What a transaction-response says: every entry's status 2xx, else the first that is not.
std::optional<QString> refusedEntry(const json& response) {
    if (!response.is_object() || response.value("resourceType", "") != "Bundle") return u"no transaction response"_s;
    for (const auto& e : response.value("entry", json::array())) {
        const std::string status = e.value("response", json::object()).value("status", "");
        if (status.empty() || status[0] != '2') return QString::fromStdString(status.empty() ? "no status" : status);
    }
    return std::nullopt;
}

// The first issue's words of an OperationOutcome, bounded.
QString outcomeWords(const QByteArray& body) {
    const json j = json::parse(body.toStdString(), nullptr, false);
    if (!j.is_object() || j.value("resourceType", "") != "OperationOutcome") return {};
    for (const auto& issue : j.value("issue", json::array())) {
        std::string text = issue.value("diagnostics", "");
        if (text.empty()) text = issue.value("details", json::object()).value("text", "");
        if (!text.empty()) return QString::fromStdString(text).left(300);
    }
    return {};
}

}  // namespace

QCoro::Task<SendResult> sendFhirBundle(QNetworkAccessManager& network, QUrl base, std::optional<QString> token,
                                       QByteArray bundle, SendLimits limits) {
    if (!isAcceptableFhirBase(base))
        co_return SendResult{
            SendResult::Kind::held,
            u"The FHIR server address is not one reports may go to (https, or http on this computer only)."_s};
    QNetworkRequest request(base);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/fhir+json; charset=utf-8"_s);
    request.setRawHeader("Accept", "application/fhir+json");
    request.setRawHeader("Prefer", "return=minimal");
    if (token) request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    // Never follow a redirect: the token would go wherever it points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(limits.deadline.count()));
    // The network manager owns the reply: should it go while this waits, the wait never resumes.
    QNetworkReply* reply = network.post(request, bundle);
    struct Later {
        QPointer<QNetworkReply> reply;
        ~Later() {
            if (reply) reply->deleteLater();
        }
    } later{reply};
    auto* watch = new BoundedReply(reply, limits);
    co_await qCoro(reply).waitForFinished(limits.deadline + std::chrono::seconds(5));
    const QByteArray body = watch->body(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (watch->tooLarge())
        co_return SendResult{
            SendResult::Kind::retry,
            u"The FHIR server's answer was larger than %1 KiB and was not read; it is sent again (the server updates what it has, it makes no second report)."_s
                .arg(limits.maxAnswerBytes >> 10)};
    if (status >= 300 && status < 400) {
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        co_return SendResult{
            SendResult::Kind::retry,
            u"The FHIR server redirects (HTTP %1) to %2; the report was not sent there. Check the address in Settings."_s
                .arg(status)
                .arg(base.resolved(target).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery))};
    }
    if (status == 0 || reply->error() == QNetworkReply::OperationCanceledError ||
        (reply->error() != QNetworkReply::NoError && status == 0)) {
        if (watch->timedOut())
            co_return SendResult{SendResult::Kind::retry,
                                 u"The FHIR server did not answer within %1 s."_s.arg(limits.deadline.count() / 1000)};
        const bool tls = reply->error() == QNetworkReply::SslHandshakeFailedError;
        co_return SendResult{SendResult::Kind::retry, (tls ? u"The FHIR server's certificate is not trusted: "_s
                                                           : u"The FHIR server cannot be reached: "_s) +
                                                          reply->errorString()};
    }
    if (status >= 200 && status < 300) {
        const json response = json::parse(body.toStdString(), nullptr, false);
        // With return=minimal a server may answer the transaction without bodies: its entries still
        // carry their statuses.
        if (const auto refused = refusedEntry(response))
            co_return SendResult{
                SendResult::Kind::held,
                u"The FHIR server answered %1 but not with a complete transaction response (%2)."_s.arg(status).arg(
                    *refused)};
        co_return SendResult{SendResult::Kind::delivered, u"Accepted by the FHIR server (HTTP %1)."_s.arg(status)};
    }
    const QString words = outcomeWords(body);
    const QString said = words.isEmpty() ? QString() : u": "_s + words;
    if (status == 408 || status == 429 || status >= 500)
        co_return SendResult{SendResult::Kind::retry,
                             u"The FHIR server answered HTTP %1%2; it is sent again later."_s.arg(status).arg(said)};
    if (status == 401 || status == 403)
        co_return SendResult{
            SendResult::Kind::held,
            u"The FHIR server refused the token (HTTP %1)%2. Check the token in Settings."_s.arg(status).arg(said)};
    co_return SendResult{SendResult::Kind::held,
                         u"The FHIR server refused the report (HTTP %1)%2."_s.arg(status).arg(said)};
}

namespace {

constexpr char kStartBlock = 0x0b;
const QByteArray kEndBlock = QByteArrayLiteral("\x1c\r");

}  // namespace

QCoro::Task<SendResult> sendMllp(QString host, quint16 port, QByteArray message, QString controlId, SendLimits limits) {
    using Kind = SendResult::Kind;
    QTcpSocket socket;
    socket.setReadBufferSize(qint64(64) << 10);
    const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    co_await qCoro(socket).connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol, left());
    if (socket.state() != QAbstractSocket::ConnectedState)
        co_return SendResult{Kind::retry, u"The HL7 receiver at %1:%2 cannot be reached: %3"_s.arg(host).arg(port).arg(
                                              socket.errorString())};
    socket.write(QByteArray(1, kStartBlock) + message + kEndBlock);
    QByteArray answer;
    bool closed = false;
    while (!answer.contains(kEndBlock)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            co_return SendResult{
                Kind::retry,
                u"The HL7 receiver did not acknowledge within %1 s; it is sent again (with the same control ID)."_s.arg(
                    limits.deadline.count() / 1000)};
        }
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) {
            closed = true;
            break;
        }
        if (socket.bytesAvailable() == 0) co_await qCoro(socket).waitForReadyRead(left());
        answer += socket.read(std::min(socket.bytesAvailable(), limits.maxAnswerBytes + 1 - answer.size()));
        if (answer.size() > limits.maxAnswerBytes) {
            socket.abort();
            co_return SendResult{Kind::retry,
                                 u"The HL7 receiver's answer was larger than %1 KiB and was not read."_s.arg(
                                     limits.maxAnswerBytes >> 10)};
        }
    }
    socket.disconnectFromHost();
    if (closed && !answer.contains(kEndBlock))
        co_return SendResult{
            Kind::retry,
            u"The HL7 receiver closed the connection without an acknowledgement; it is sent again (with the same control ID)."_s};
    const qsizetype start = answer.indexOf(kStartBlock);
    const QByteArray framed =
        answer.mid(start < 0 ? 0 : start + 1, answer.indexOf(kEndBlock) - (start < 0 ? 0 : start + 1));
    const auto ack = parseHl7Ack(framed);
    if (!ack)
        co_return SendResult{Kind::retry,
                             u"The HL7 receiver answered with something that is not an acknowledgement."_s};
    if (ack->controlId != controlId)
        co_return SendResult{
            Kind::retry,
            u"The HL7 receiver acknowledged another message (%1); it is sent again."_s.arg(ack->controlId.left(40))};
    const QString said = ack->text.isEmpty() ? QString() : u": "_s + ack->text.left(300);
    switch (ack->code) {
    case Hl7Ack::Code::accepted: co_return SendResult{Kind::delivered, u"Acknowledged by the HL7 receiver (AA)."_s};
    case Hl7Ack::Code::error:
        co_return SendResult{Kind::held, u"The HL7 receiver could not take the report (AE)%1."_s.arg(said)};
    case Hl7Ack::Code::rejected:
        co_return SendResult{Kind::held, u"The HL7 receiver rejected the report (AR)%1."_s.arg(said)};
    }
    co_return SendResult{Kind::retry, QString()};
}

}  // namespace corvanta
