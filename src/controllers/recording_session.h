#pragma once
// The dictation controller: one take from the press of the record button to its draft report. It
// drives the capture service, keeps the take's Recording in the store in step with it, and
// publishes a RecordingState for the recording screen. At the stop it either sends the audio to
// the reporting service and files the report at once (online), or transcribes on this computer
// and leaves the report to the offline queue. It also retries and deletes recordings.
//
// One recording, one pipeline: a recording is "in flight" from the start of its capture to the end
// of its processing, in this run of the program. Nothing else processes or deletes a recording in
// flight; the stored isProcessing flag only tells the screens (it survives a quit).

#include "models/recording.h"
#include "platform/error.h"
#include "services/scan_type.h"

#include <QObject>
#include <QSet>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <optional>

namespace corvanta {

struct Report;

class AppContainer;
class Box;

struct RecordingState {
    RecordingStatus status = RecordingStatus::ready;
    std::optional<Recording> currentRecording{};
    std::optional<std::chrono::seconds> duration{};
    std::optional<QString> transcriptPreview{};
    std::optional<QString> error{};
    double amplitude = 0.0;  // dBFS
    std::optional<std::chrono::seconds> maxDuration{};
    bool limitReached = false;

    // maxDuration − duration, never below zero; none without a maximum.
    std::optional<std::chrono::seconds> remaining() const;
    bool operator==(const RecordingState&) const = default;
};

struct StopOutcome {
    std::optional<QString> reportId{};           // the draft made on the online road
    std::optional<QString> queuedRecordingId{};  // the take left for the offline queue
    bool operator==(const StopOutcome&) const = default;
};

// What deleting a take removes, and what it keeps.
struct RecordingCascadeCounts {
    bool hasAudioFile = false;
    bool hasReport = false;          // a draft report goes with it
    int64_t versions = 0;            // versions of that draft (none but from a signing cut short)
    bool keepsSignedReport = false;  // its signed report stays, with every version
    int64_t keptVersions = 0;
    bool operator==(const RecordingCascadeCounts&) const = default;
};

// retryPipeline and deleteCascade refuse; the text form is the message alone.
class PipelineRefusal : public Error {
public:
    explicit PipelineRefusal(const QString& message) : Error(QStringLiteral("pipeline_refused"), message) {}

    static QString noAudioPath() { return QStringLiteral("Recording has no audio file path on disk."); }
    static QString audioGone() {
        return QStringLiteral("The audio for this recording is no longer available; cannot retry.");
    }
    static QString reportFinalized() {
        return QStringLiteral("The report of this recording is finalized; it cannot be replaced by a new one.");
    }
};

// The recording is being captured or processed right now.
class RecordingBusy : public PipelineRefusal {
public:
    RecordingBusy() : PipelineRefusal(QStringLiteral("This recording is being recorded or processed right now.")) {}
};

class RecordingSession : public QObject {
    Q_OBJECT
public:
    // Reaches the services through `app`, which must outlive the session.
    explicit RecordingSession(AppContainer& app, QObject* parent = nullptr);
    ~RecordingSession() override;

    const RecordingState& state() const { return state_; }

    // Each operation checks the status it needs and does nothing otherwise, so a double click
    // never starts two takes or stops one twice.
    QCoro::Task<void> startRecording(QString patientId);
    QCoro::Task<void> pauseRecording();
    QCoro::Task<void> resumeRecording();
    QCoro::Task<StopOutcome> stopRecording();
    // Stops and keeps the take without processing it now.
    QCoro::Task<std::optional<Recording>> stopWithoutGenerating();
    // The initial state. A take being captured is abandoned: the capture stops and the take is kept
    // as a stopped recording that is processed only when the user asks. A take still starting is
    // abandoned as soon as its start completes. The task ends when the take is stored.
    QCoro::Task<void> cancelTake();
    // Processes a stored recording from its audio again; gives its report id (none when the
    // recording does not exist or was deleted meanwhile). A draft already made from it is
    // replaced. Throws PipelineRefusal, and the pipeline's failures.
    QCoro::Task<std::optional<QString>> retryPipeline(QString recordingId);
    // Deletes the recording and its audio, and its report when that is a draft; a signed report
    // (finalized, or reopened for amendment) stays with its versions, no longer linked to the take.
    // Through the cascade, so a crash on the way is finished at the next start. Throws
    // RecordingBusy while it is in flight.
    QCoro::Task<void> deleteCascade(QString recordingId);
    RecordingCascadeCounts cascadeCounts(const QString& recordingId) const;
    // cancelTake() without waiting for it.
    void reset();

    // At start-up: a draft stored by a program that ended before it could link its take is linked
    // to it (or removed, when the take is gone or has another report); takes left recording or
    // paused by a program that ended without stopping them become stopped recordings with their
    // audio, marked so that only the user has them processed; processing flags left set are
    // cleared. Gives how many takes were recovered.
    QCoro::Task<int> recoverAbandonedTakes();

    bool isInFlight(const QString& recordingId) const { return inFlight_.contains(recordingId); }
    // Marks a recording in flight for work done elsewhere (the offline queue); false when it
    // already is.
    bool claim(const QString& recordingId);
    void release(const QString& recordingId);

    // The scan type of a take: the one kept with it, else its patient's.
    ScanType scanTypeFor(const Recording& recording) const;
    // Stores `report` (complete, in one write) and links it to the recording, unless the recording
    // is gone or was linked to another report than `replacing` meanwhile; then the report is
    // removed again and the recording's own link (or none) is given. A failure after the report
    // was stored removes it. A replaced draft is deleted.
    QCoro::Task<std::optional<QString>> fileReport(QString recordingId, std::optional<QString> replacing, Report report);

signals:
    void stateChanged(const RecordingState& state);
    void inFlightChanged();

private:
    enum class Step { idle, starting, pausing, resuming, stopping };

    QCoro::Task<void> switchCapture(RecordingStatus to);
    QCoro::Task<std::optional<QString>> processPipeline(Recording recording, QString audioPath);
    QCoro::Task<StopOutcome> stopOffline(quint64 take, Recording recording, QString audioPath);
    // Ends a take whose capture failed part-way (a writer or device failure, a failed pause or
    // resume): keeps the file as far as it got and shows why.
    QCoro::Task<void> endAfterCaptureFailure(quint64 take, QString reason);
    // Pauses a take whose microphone the system took away for a while, and says so.
    QCoro::Task<void> pauseAfterInterruption(quint64 take, QString reason);
    // The take's record, stopped with what the capture service knows, as one store change.
    QCoro::Task<Recording> storeStopped(Recording recording, Recording::Changes changes);
    QCoro::Task<void> abandonCapture(Recording current);
    QCoro::Task<void> fileUnlinkedReports();

    void subscribe();
    void unsubscribe();
    void setState(RecordingState state);
    // Applies `change` to the state only while `take` is still the current one.
    template <class F>
    void applyIf(quint64 take, F change) {
        if (take != take_) return;
        RecordingState next = state_;
        change(next);
        setState(std::move(next));
    }
    // Throws PipelineRefusal when `reportId` names a finalized report: it is never replaced.
    void refuseToReplaceFinalized(const std::optional<QString>& reportId) const;
    Box& recordingsBox() const;
    std::shared_ptr<const Recording> stored(const QString& id) const;
    // `recording` with `changes`, updated now.
    static Recording changed(const Recording& recording, Recording::Changes changes);
    // Stores a record and gives it back.
    QCoro::Task<Recording> save(Recording next);

    AppContainer& app_;
    RecordingState state_;
    quint64 take_ = 0;  // a new number at each start and reset: results of an older take are not shown
    Step step_ = Step::idle;
    QSet<QString> inFlight_;
    QList<QMetaObject::Connection> subscriptions_;
};

}  // namespace corvanta
