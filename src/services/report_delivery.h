#pragma once
// Sending signed reports to the hospital's systems: the outbox that keeps every message until it
// was delivered (files in the data folder, each written whole before it counts), and the two ways a
// message leaves (a FHIR transaction posted over HTTPS, an HL7 v2 message over MLLP).
//
// A message is built once, when the report is signed, and every attempt sends the same bytes: the
// FHIR bundle writes on its resources' business identifiers and the HL7 message keeps its control
// ID, so that a retry after a lost answer updates what the first attempt wrote instead of adding a
// second report.

#include "models/date_time.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace corvanta {

enum class DeliveryChannel { fhir, hl7 };
QString channelName(DeliveryChannel channel);  // "fhir", "hl7"
// As the report says it: "FHIR server", "HL7 receiver".
QString channelLabel(DeliveryChannel channel);

struct DeliveryEntry {
    enum class State {
        pending,  // waiting for its first or next attempt
        sending,  // an attempt began; one the program ended on counts as failed at the next start
        sent,     // the receiver confirmed it
        held,     // the receiver refused it: it waits for the user, with the reason
    };
    QString id{};  // "<report id>.v<version>.<channel>"
    QString reportId{};
    int64_t version = 0;
    DeliveryChannel channel = DeliveryChannel::fhir;
    QString destination{};  // the address it goes to, as set when it was queued
    QString messageId{};    // the bundle's identifier or the message's control ID
    State state = State::pending;
    int attempts = 0;
    DateTime queuedAt{};
    std::optional<DateTime> lastAttemptAt{};
    std::optional<DateTime> nextAttemptAt{};
    std::optional<DateTime> sentAt{};
    QString outcome{};  // the last attempt's outcome, in words

    bool operator==(const DeliveryEntry&) const = default;
};

QString deliveryStateName(DeliveryEntry::State state);

// The entries and their messages, one pair of files each in `folder`: "<id>.msg" (the message,
// written once) and "<id>.json" (its state, rewritten whole on every change). Each file is written
// to a temporary name, synced and renamed, so a kill leaves the old file or the new, never part of
// one; an entry counts once its state file exists, which is written after its message.
class ReportOutbox {
public:
    explicit ReportOutbox(QString folder);
    const QString& folder() const { return folder_; }

    // Every readable entry, oldest first. A state file that cannot be read is skipped and logged.
    std::vector<DeliveryEntry> entries() const;
    std::vector<DeliveryEntry> entriesFor(const QString& reportId) const;
    std::optional<DeliveryEntry> find(const QString& id) const;
    // The message of entry `id`; none when its file is missing or unreadable.
    std::optional<QByteArray> message(const QString& id) const;

    // Adds `entry` with its message unless an entry of that id exists (false then). Throws
    // StoreError when the files cannot be written.
    bool add(const DeliveryEntry& entry, const QByteArray& message);
    // Rewrites the state of an existing entry. Throws StoreError when it cannot be written.
    void update(const DeliveryEntry& entry);

    // Writes a small file of the outbox's own (not an entry) whole. Throws StoreError.
    void writeMarker(const QString& name, const QByteArray& bytes);

    // The id of an entry: report ids are the program's UUIDs; anything else that could reach a
    // file name is refused (none).
    static std::optional<QString> entryId(const QString& reportId, int64_t version, DeliveryChannel channel);

private:
    void load() const;

    QString folder_;
    // The entries as their files say, read once and kept in step with every write.
    mutable std::optional<std::vector<DeliveryEntry>> cache_;
};

// How one attempt ended.
struct SendResult {
    enum class Kind {
        delivered,  // the receiver confirmed it
        retry,      // it may have failed for a passing reason (no answer, a server error): try again later
        held,       // the receiver refused it: sending the same again will not help
    };
    Kind kind = Kind::retry;
    QString words;  // what happened, in the user's words (never the token)
};

struct SendLimits {
    std::chrono::milliseconds deadline{60000};  // the whole attempt, answer included
    qint64 maxAnswerBytes = qint64(1) << 20;    // an answer larger than this is not read
};

// Posts a FHIR transaction bundle to `base` (https, or http on this machine only) with the token as
// a bearer token. Certificates are checked; a redirect is not followed (the token would go with
// it) and counts as a passing failure, saying where it points; 2xx with a transaction-response is
// delivered, 408, 429 and 5xx are passing, other answers are refusals.
QCoro::Task<SendResult> sendFhirBundle(QNetworkAccessManager& network, QUrl base, std::optional<QString> token,
                                       QByteArray bundle, SendLimits limits = {});

// Sends an HL7 v2 message over MLLP to host:port and reads the acknowledgement: AA (CA) delivered,
// AE (CE) and AR (CR) refusals held with the receiver's words, an acknowledgement of another
// message, no answer, a dropped connection or an answer past the bound passing failures.
QCoro::Task<SendResult> sendMllp(QString host, quint16 port, QByteArray message, QString controlId,
                                 SendLimits limits = {});

// "host:port" as typed in Settings; none when it is not one (a port of 1–65535).
std::optional<std::pair<QString, quint16>> parseHostPort(const QString& text);
// Whether `url` may receive reports: https anywhere, http only on this machine (loopback).
bool isAcceptableFhirBase(const QUrl& url);

}  // namespace corvanta
