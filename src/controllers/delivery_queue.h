#pragma once
// Sends every signed report to the hospital's systems set in Settings (a FHIR server, an HL7 v2
// receiver) and keeps at it until each has confirmed it: the messages are built once when the
// report is signed (or amended, or added to) and kept in the outbox of the data folder, so a report
// signed while a server is away, or while the program is closed, goes when it answers again. A
// passing failure waits 5 s, 10 s, … up to 5 minutes before the next attempt; a refusal waits for the
// user, with the receiver's words. One message at a time, oldest first; a report's later version
// never overtakes its earlier one.

#include "services/report_delivery.h"

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace corvanta {

class AppContainer;

class DeliveryQueue : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kFirstRetryDelay{5};
    static constexpr std::chrono::seconds kLongestRetryDelay{300};

    // Works over `app` (which must outlive it) and the outbox in its data folder; starts a pass at
    // once, finishing what an earlier run left.
    explicit DeliveryQueue(AppContainer& app, QObject* parent = nullptr);
    ~DeliveryQueue() override;

    // Queues signed version `version` of the report for each destination set now (nothing when none
    // is set); a version already queued is not queued again. Throws what building or storing the
    // messages throws; the report itself is signed either way.
    QCoro::Task<void> queueVersion(QString reportId, int64_t version);

    std::vector<DeliveryEntry> entriesFor(const QString& reportId) const;
    // What was sent when, one line per message, newest version first: "Version 2 — FHIR server: sent
    // 2027-01-04 09:12." / "…: waiting, next try at 09:15 (the server cannot be reached: …)".
    QStringList summaryFor(const QString& reportId) const;
    // Sends a held message again (the user has fixed what the receiver refused).
    void retry(const QString& entryId);
    // Starts a pass unless one is running.
    void kick();
    // Nothing is being sent and nothing is due (tests and the demo wait for this).
    bool idle() const;
    const ReportOutbox& outbox() const { return outbox_; }
    void setLimitsForTesting(SendLimits limits) { limits_ = limits; }
    void setRetryDelaysForTesting(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
        firstDelay_ = first;
        longestDelay_ = longest;
    }

signals:
    void changed();

private:
    QCoro::Task<void> pass();
    QCoro::Task<SendResult> attempt(const DeliveryEntry& entry, const QByteArray& message);
    std::chrono::milliseconds delayAfter(int attempts) const;
    void schedule();
    void store(const DeliveryEntry& entry);
    std::optional<DateTime> watermark() const;
    void advanceWatermark(const DateTime& signedAt);
    void catchUp();

    AppContainer& app_;
    ReportOutbox outbox_;
    std::unique_ptr<QNetworkAccessManager> network_;
    QTimer timer_;
    bool running_ = false;
    bool again_ = false;
    SendLimits limits_{};
    std::chrono::milliseconds firstDelay_ = kFirstRetryDelay;
    std::chrono::milliseconds longestDelay_ = kLongestRetryDelay;
};

}  // namespace corvanta
