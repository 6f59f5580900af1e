#pragma once
// The offline queue finishes, in the background, every take that has audio but no report: takes
// stopped while offline, takes whose processing failed for a passing reason, takes saved without
// generating. It runs while the reporting service answers and the user has not paused it, one
// recording at a time, oldest first. A take transcribed on this computer goes to the service as text; one
// without a transcript goes with its audio, as at the end of a dictation.
//
// It never takes a recording in flight (being captured or processed in this run), nor a take that
// was abandoned, and a recording that keeps failing for a passing reason waits longer each time.

#include "models/date_time.h"
#include "models/recording.h"
#include "platform/error.h"

#include <QHash>
#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace corvanta {

class AppContainer;

struct QueueState {
    bool processing = false;  // a pass is running
    int pending = 0;          // recordings the queue will process
    bool paused = false;      // the user paused it (a setting that survives restarts)
    // When the next attempt is due, while every pending recording waits after a passing failure.
    std::optional<DateTime> nextAttempt{};
    // The last outcome could not be stored (the disk is full or failing): the take waits as after
    // a passing failure, and the banner says the disk is the problem.
    bool cannotStore = false;
    bool operator==(const QueueState&) const = default;
};

class QueueException : public Error {
public:
    explicit QueueException(const QString& message) : Error(QStringLiteral("queue"), message) {}
    static QString patientNotFound() { return QStringLiteral("Patient not found for queued recording."); }
};

class OfflineQueue : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kFirstRetryDelay{5};
    static constexpr std::chrono::seconds kLongestRetryDelay{300};

    // Watches connectivity, the recordings and the recording session of `app` (which must outlive
    // the queue) and makes a first pass at once.
    explicit OfflineQueue(AppContainer& app, QObject* parent = nullptr);
    ~OfflineQueue() override;

    const QueueState& state() const { return state_; }
    // Stores the setting; resuming starts a pass.
    QCoro::Task<void> setPaused(bool paused);
    // Starts a pass unless one is running (then only the state is refreshed).
    void kick();
    // The recordings the queue will process, oldest first (including those waiting to be retried).
    std::vector<std::shared_ptr<const Recording>> candidates() const;
    // Whether the queue would take `recording` on its own: the one rule behind candidates().
    bool takes(const Recording& recording) const;
    // Pending as the banner counts it: a recording the queue would take, or the one it is sending.
    bool isPending(const Recording& recording) const;
    // What a pending take waits for, in words ("Next try at 14:05."); empty for one that is not.
    QString waitingFor(const Recording& recording) const;

signals:
    void stateChanged(const QueueState& state);
    // The queue made the report of a take.
    void reportMade(const QString& recordingId, const QString& reportId);

private:
    struct Backoff {
        int failures = 0;
        DateTime notBefore;
    };

    QCoro::Task<void> runPass();
    // Never fails: what goes wrong is written on the recording.
    QCoro::Task<void> processOne(Recording recording);
    QCoro::Task<void> processFromTranscript(Recording recording);
    bool paused() const;
    void emitState();
    // The wait of `recording`: the one noted in this run, else the one its record implies (a take
    // whose processing ended the program counts each such end as a failed attempt).
    Backoff backoffOf(const Recording& recording) const;
    // One more failed attempt of `recording` (whatever failed), from `now` on.
    void noteFailure(const Recording& recording);
    // The store could not write (a full or failing disk): every take waits, longer each time.
    void noteDiskFailure();
    bool diskWaiting(const DateTime& now) const { return now < disk_.notBefore; }
    // Whether `recording` waits after a passing failure at `now`.
    bool waiting(const Recording& recording, const DateTime& now) const;
    // When the first of `pending` that waits at `now` may go again; none when none waits.
    std::optional<DateTime> earliestRetry(const std::vector<std::shared_ptr<const Recording>>& pending,
                                          const DateTime& now) const;

    AppContainer& app_;
    QueueState state_;
    bool busy_ = false;
    bool cannotStore_ = false;
    std::optional<QString> current_;  // the take being processed by the queue
    bool closed_ = false;
    QHash<QString, Backoff> backoff_;
    Backoff disk_;
    QTimer* wake_;
};

}  // namespace corvanta
