#include "controllers/recording_session.h"

#include "controllers/app_container.h"
#include "controllers/connectivity.h"
#include "controllers/input_devices.h"
#include "controllers/notices.h"
#include "controllers/patient_registry.h"
#include "controllers/record_cascade.h"
#include "controllers/report_list.h"
#include "controllers/report_versions.h"
#include "controllers/service_status.h"
#include "models/report.h"
#include "models/report_version.h"
#include "models/uuid.h"
#include "platform/audio_codec.h"
#include "platform/debug_log.h"
#include "platform/detached.h"
#include "platform/worker.h"
#include "services/api_error.h"
#include "services/audio_import.h"
#include "services/audio_recording_service.h"
#include "services/audio_store.h"
#include "services/local_transcription_service.h"
#include "services/pipeline_service.h"
#include "services/processing_errors.h"
#include "services/report_assembly.h"
#include "services/service_limits.h"
#include "store/storage_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace corvanta {

namespace pe = processing_errors;
using namespace std::chrono_literals;

namespace {

QString capturedUntilThen(const QString& reason) {
    return QCoreApplication::translate("RecordingSession", "The recording stopped: %1 What was recorded until then is kept.")
        .arg(reason);
}

QString interruptedMessage(const QString& reason) {
    return QCoreApplication::translate("RecordingSession",
                                       "Another program took the microphone (%1). The take is paused and what was "
                                       "recorded is kept; resume when the microphone is free.")
        .arg(reason);
}

// How long a stored take lasts, read from its file (none when it cannot be read).
std::optional<Duration> fileDuration(const std::optional<QString>& path) {
    if (!path || path->isEmpty() || !QFileInfo::exists(*path)) return std::nullopt;
    try {
        return Duration(int64_t(probeAudioFile(*path).seconds * 1e6));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// How long a stopped take lasts: the capture's own count when the stop completed, else what the
// file holds, else the running clock.
Duration takeDuration(const std::optional<RecordingArtifact>& artifact, const Recording& take,
                      std::chrono::seconds elapsed) {
    if (artifact) return std::chrono::duration_cast<Duration>(artifact->duration);
    return fileDuration(take.audioFilePath).value_or(std::chrono::duration_cast<Duration>(elapsed));
}

}  // namespace

std::optional<std::chrono::seconds> RecordingState::remaining() const {
    if (!maxDuration) return std::nullopt;
    return std::max(0s, *maxDuration - duration.value_or(0s));
}

RecordingSession::RecordingSession(AppContainer& app, QObject* parent) : QObject(parent), app_(app) {}

RecordingSession::~RecordingSession() { unsubscribe(); }

Box& RecordingSession::recordingsBox() const { return app_.store().box(box_names::kRecordings); }

std::shared_ptr<const Recording> RecordingSession::stored(const QString& id) const {
    return recordingsBox().getRecord<Recording>(id);
}

Recording RecordingSession::changed(const Recording& recording, Recording::Changes changes) {
    changes.updatedAt = Clock::now();
    return recording.copyWith(changes);
}

// Callers pass a named record, never a temporary: GCC 12 may destroy a temporary argument of a
// coroutine call inside co_await twice.
QCoro::Task<Recording> RecordingSession::save(Recording next) {
    co_await recordingsBox().putRecord(next);
    co_return next;
}

void RecordingSession::setState(RecordingState state) {
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged(state_);
}

bool RecordingSession::claim(const QString& recordingId) {
    if (inFlight_.contains(recordingId)) return false;
    inFlight_.insert(recordingId);
    emit inFlightChanged();
    return true;
}

void RecordingSession::release(const QString& recordingId) {
    if (inFlight_.remove(recordingId)) emit inFlightChanged();
}

ScanType RecordingSession::scanTypeFor(const Recording& recording) const {
    if (recording.scanType) return ScanType::fromStored(recording.scanType);
    const PatientPtr patient = app_.patients().getPatientById(recording.patientId);
    return ScanType::fromStored(patient ? std::optional<QString>(patient->scanType) : std::nullopt);
}

void RecordingSession::subscribe() {
    unsubscribe();
    AudioRecordingService& audio = app_.audioRecordingService();
    const quint64 take = take_;
    subscriptions_ << connect(&audio, &AudioRecordingService::elapsedChanged, this, [this, take](std::chrono::seconds s) {
        applyIf(take, [&](RecordingState& st) { st.duration = s; });
    });
    subscriptions_ << connect(&audio, &AudioRecordingService::amplitudeChanged, this, [this, take](double dbfs) {
        applyIf(take, [&](RecordingState& st) { st.amplitude = dbfs; });
    });
    subscriptions_ << connect(&audio, &AudioRecordingService::limitReached, this, [this, take] {
        applyIf(take, [&](RecordingState& st) { st.limitReached = true; });
    });
    subscriptions_ << connect(&audio, &AudioRecordingService::captureFailed, this, [this, take](const QString& reason) {
        detach(endAfterCaptureFailure(take, reason), QStringLiteral("Ending a take after its capture failed"));
    });
    subscriptions_ << connect(&audio, &AudioRecordingService::captureInterrupted, this, [this, take](const QString& reason) {
        detach(pauseAfterInterruption(take, reason), QStringLiteral("Pausing a take the system interrupted"));
    });
}

void RecordingSession::unsubscribe() {
    for (const auto& c : std::as_const(subscriptions_)) disconnect(c);
    subscriptions_.clear();
}

// ---------------------------------------------------------------------------------------------
// Capture

QCoro::Task<void> RecordingSession::startRecording(QString patientId) {
    const RecordingStatus status = state_.status;
    if (step_ != Step::idle || status == RecordingStatus::recording || status == RecordingStatus::paused ||
        status == RecordingStatus::processing)
        co_return;
    step_ = Step::starting;
    const quint64 take = ++take_;
    const QPointer<RecordingSession> self(this);

    InputDevices& devices = app_.inputDevices();
    const std::optional<QString> device = devices.deviceForTake();
    if (devices.selected() && !device)
        app_.notices().show(QCoreApplication::translate("RecordingSession",
                                                        "The chosen microphone is not connected; recording with the "
                                                        "system default."),
                            5s);

    AudioRecordingService& audio = app_.audioRecordingService();
    QString path;
    std::exception_ptr failure;
    try {
        path = co_await audio.start(device);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        step_ = Step::idle;
        applyIf(take, [&](RecordingState& st) { st.error = userMessageOf(failure); });
        co_return;
    }

    const DateTime now = Clock::now();
    const PatientPtr patient = app_.patients().getPatientById(patientId);
    Recording recording{.id = newUuidV4(),
                        .patientId = patientId,
                        .status = RecordingStatus::recording,
                        .audioFilePath = path,
                        .createdAt = now,
                        .startedAt = now,
                        .scanType = patient ? std::optional<QString>(patient->scanType) : std::nullopt};
    claim(recording.id);
    try {
        co_await recordingsBox().putRecord(recording);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        // Without its record the take could not be found again: stop it now; the file stays.
        try {
            co_await audio.stop();
        } catch (const std::exception&) {
        }
        if (!self) co_return;
        release(recording.id);
        step_ = Step::idle;
        applyIf(take, [&](RecordingState& st) {
            st.error = QCoreApplication::translate("RecordingSession", "Could not save the recording: %1")
                           .arg(userMessageOf(failure));
        });
        co_return;
    }
    if (take != take_) {
        // Reset while the microphone was opening: the take is abandoned as soon as it exists.
        step_ = Step::idle;
        co_await abandonCapture(recording);
        co_return;
    }
    subscribe();
    RecordingState next;
    next.status = RecordingStatus::recording;
    next.currentRecording = recording;
    next.duration = 0s;
    next.maxDuration = audio.maxDuration();
    setState(next);
    step_ = Step::idle;
}

QCoro::Task<void> RecordingSession::pauseRecording() { return switchCapture(RecordingStatus::paused); }

QCoro::Task<void> RecordingSession::resumeRecording() { return switchCapture(RecordingStatus::recording); }

// Pause (to `paused`) or resume (to `recording`) the running take.
QCoro::Task<void> RecordingSession::switchCapture(RecordingStatus to) {
    const bool pausing = to == RecordingStatus::paused;
    const RecordingStatus from = pausing ? RecordingStatus::recording : RecordingStatus::paused;
    if (step_ != Step::idle || state_.status != from || !state_.currentRecording) co_return;
    step_ = pausing ? Step::pausing : Step::resuming;
    const quint64 take = take_;
    const QPointer<RecordingSession> self(this);

    Recording current = *state_.currentRecording;
    AudioRecordingService& audio = app_.audioRecordingService();
    std::exception_ptr failure;
    try {
        if (pausing) {
            co_await audio.pause();
        } else {
            co_await audio.resume();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    step_ = Step::idle;
    if (failure) {
        const QString reason = userMessageOf(failure);
        co_await endAfterCaptureFailure(take, reason);
        co_return;
    }
    if (take != take_) {
        co_await abandonCapture(current);
        co_return;
    }
    applyIf(take, [&](RecordingState& st) {
        st.status = to;
        if (!pausing) st.error.reset();  // an interruption told of before is over
    });
    try {
        const Recording next = changed(current, {.status = to});
        current = co_await save(next);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("Recording %1: the %2 could not be stored: %3")
                     .arg(current.id, pausing ? QStringLiteral("pause") : QStringLiteral("resume"), QString::fromUtf8(e.what())));
    }
    if (!self) co_return;
    applyIf(take, [&](RecordingState& st) { st.currentRecording = current; });
}

QCoro::Task<Recording> RecordingSession::storeStopped(Recording recording, Recording::Changes changes) {
    changes.status = RecordingStatus::stopped;
    changes.stoppedAt = Clock::now();
    // The user may have deleted it meanwhile; a stopped take is then not brought back.
    const auto now = stored(recording.id);
    const Recording next = changed(now ? *now : recording, changes);
    if (now) co_await save(next);
    co_return next;
}

QCoro::Task<void> RecordingSession::pauseAfterInterruption(quint64 take, QString reason) {
    if (take != take_ || state_.status != RecordingStatus::recording) co_return;
    const QPointer<RecordingSession> self(this);
    // The microphone is paused already; this pauses the take as the pause button would.
    co_await switchCapture(RecordingStatus::paused);
    if (!self) co_return;
    applyIf(take, [&](RecordingState& st) {
        if (st.status == RecordingStatus::paused) st.error = interruptedMessage(reason);
    });
}

QCoro::Task<void> RecordingSession::endAfterCaptureFailure(quint64 take, QString reason) {
    const RecordingStatus status = state_.status;
    if (take != take_ || !state_.currentRecording || step_ != Step::idle ||
        (status != RecordingStatus::recording && status != RecordingStatus::paused))
        co_return;
    step_ = Step::stopping;
    const QPointer<RecordingSession> self(this);
    const Recording current = *state_.currentRecording;
    unsubscribe();
    AudioRecordingService& audio = app_.audioRecordingService();
    const std::chrono::seconds elapsed = audio.elapsed();
    std::optional<RecordingArtifact> artifact;
    try {
        artifact = co_await audio.stop();
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("Recording %1: stopping after a failure failed too: %2").arg(current.id, QString::fromUtf8(e.what())));
    }
    if (!self) co_return;
    Recording::Changes changes{.isProcessing = false,
                               .processingError = std::optional<QString>(pe::make(pe::kCaptureFailed, reason))};
    changes.audioFilePath = artifact ? artifact->path : current.audioFilePath.value_or(QString());
    changes.duration = takeDuration(artifact, current, elapsed);
    Recording result = current;
    QString message = capturedUntilThen(reason);
    try {
        result = co_await storeStopped(current, changes);
    } catch (const std::exception& e) {
        message += u' ' + QCoreApplication::translate("RecordingSession", "Could not save the recording: %1")
                              .arg(QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
    release(current.id);
    step_ = Step::idle;
    applyIf(take, [&](RecordingState& st) {
        st.status = RecordingStatus::stopped;
        st.currentRecording = result;
        st.duration = artifact ? artifact->duration : elapsed;
        st.error = message;
    });
}

QCoro::Task<StopOutcome> RecordingSession::stopRecording() {
    const RecordingStatus status = state_.status;
    if (!state_.currentRecording || step_ != Step::idle ||
        (status != RecordingStatus::recording && status != RecordingStatus::paused))
        co_return StopOutcome{};
    step_ = Step::stopping;
    const quint64 take = take_;
    const QPointer<RecordingSession> self(this);
    const Recording current = *state_.currentRecording;
    applyIf(take, [](RecordingState& st) { st.status = RecordingStatus::processing; });

    AudioRecordingService& audio = app_.audioRecordingService();
    const std::chrono::seconds elapsed = audio.elapsed();
    RecordingArtifact artifact;
    std::exception_ptr failure;
    try {
        artifact = co_await audio.stop();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return StopOutcome{};
    unsubscribe();
    if (failure) {
        // The file holds what was captured; the take is kept and its failure shown.
        const QString reason = userMessageOf(failure);
        Recording result = current;
        try {
            const Recording::Changes changes{
                .duration = takeDuration(std::nullopt, current, elapsed),
                .isProcessing = false,
                .processingError = std::optional<QString>(pe::make(pe::kCaptureFailed, reason))};
            result = co_await storeStopped(current, changes);
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("Recording %1: the failed stop could not be stored: %2").arg(current.id, QString::fromUtf8(e.what())));
        }
        if (!self) co_return StopOutcome{};
        release(current.id);
        step_ = Step::idle;
        applyIf(take, [&](RecordingState& st) {
            st.status = RecordingStatus::stopped;
            st.currentRecording = result;
            st.error = reason;
        });
        co_return StopOutcome{};
    }

    const Duration duration = std::chrono::duration_cast<Duration>(artifact.duration);
    Recording recording = current;
    try {
        const Recording::Changes changes{.audioFilePath = artifact.path, .duration = duration, .isProcessing = true};
        recording = co_await storeStopped(current, changes);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return StopOutcome{};
    step_ = Step::idle;
    if (failure) {
        release(current.id);
        applyIf(take, [&](RecordingState& st) {
            st.status = RecordingStatus::stopped;
            st.error = QCoreApplication::translate("RecordingSession", "Could not save the recording: %1")
                           .arg(userMessageOf(failure));
        });
        co_return StopOutcome{};
    }
    applyIf(take, [&](RecordingState& st) {
        st.status = RecordingStatus::processing;
        st.currentRecording = recording;
        st.duration = artifact.duration;
    });

    StopOutcome outcome;
    // The on-device road whenever the service cannot be expected to answer: no network now, or the
    // service did not answer its last question (or refused the key). The user then has a transcript
    // at once instead of a wait for retries that would fail, and the queue makes the report later.
    if (!app_.serviceStatus().reachableNow() || !app_.serviceStatus().worthCalling()) {
        outcome = co_await stopOffline(take, recording, artifact.path);
        if (!self) co_return StopOutcome{};
        release(recording.id);
        co_return outcome;
    }
    std::optional<QString> reportId;
    try {
        reportId = co_await processPipeline(recording, artifact.path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return StopOutcome{};
    release(recording.id);
    const auto now = stored(recording.id);
    const Recording shown = now ? *now : recording;
    if (failure) {
        QString message;
        try {
            std::rethrow_exception(failure);
        } catch (const ApiError& e) {
            message = e.userMessage();
        } catch (...) {
            message = QCoreApplication::translate("RecordingSession", "Could not generate report: %1")
                          .arg(pe::textForm(failure));
        }
        // A failure the queue retries by itself leaves a saved, queued take, not an error.
        const bool queued = now && pe::queueMayTake(now->processingError);
        applyIf(take, [&](RecordingState& st) {
            st.status = RecordingStatus::stopped;
            st.currentRecording = shown;
            if (!queued) st.error = message;
        });
        if (queued) outcome.queuedRecordingId = recording.id;
        co_return outcome;
    }
    applyIf(take, [&](RecordingState& st) {
        st.status = RecordingStatus::stopped;
        st.currentRecording = shown;
        st.transcriptPreview = shown.transcriptionText;
    });
    outcome.reportId = reportId;
    co_return outcome;
}

QCoro::Task<StopOutcome> RecordingSession::stopOffline(quint64 take, Recording recording, QString audioPath) {
    const QPointer<RecordingSession> self(this);
    QString text;
    std::exception_ptr failure;
    try {
        text = co_await app_.localTranscriptionService().transcribeAudio(audioPath);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return StopOutcome{};
    StopOutcome outcome;
    outcome.queuedRecordingId = recording.id;
    Recording::Changes changes{.isProcessing = false};
    std::optional<QString> error;
    if (!failure) {
        changes.transcriptionText = text;
        changes.transcriptionSource = QStringLiteral("on_device");
        changes.isTranscribed = true;
        changes.processingError = std::optional<QString>();
    } else {
        // Only a missing model waits for the queue by itself; a failed preparation or run is a
        // failure the user sees (the queue may still send the intact audio to the service).
        bool noModel = false;
        try {
            std::rethrow_exception(failure);
        } catch (const LocalTranscriptionUnavailable& e) {
            noModel = e.message() == LocalTranscriptionUnavailable::noModel();
        } catch (...) {
        }
        if (noModel) {
            changes.processingError = std::optional<QString>(pe::make(pe::kOfflineNoModel, userMessageOf(failure)));
            error = userMessageOf(failure);
        } else {
            changes.processingError =
                std::optional<QString>(pe::make(pe::kOfflineTranscribeFailed, pe::textForm(failure)));
            error = QCoreApplication::translate("RecordingSession", "Offline transcription failed: %1")
                        .arg(pe::textForm(failure));
        }
    }
    const auto now = stored(recording.id);
    if (!now) {
        // Deleted while it was being transcribed: nothing is written back.
        applyIf(take, [&](RecordingState& st) { st.status = RecordingStatus::stopped; });
        co_return StopOutcome{};
    }
    Recording result = *now;
    std::exception_ptr saveFailure;
    try {
        const Recording next = changed(*now, changes);
        result = co_await save(next);
    } catch (...) {
        saveFailure = std::current_exception();
    }
    if (!self) co_return StopOutcome{};
    if (saveFailure)
        error = QCoreApplication::translate("RecordingSession", "Could not save the recording: %1").arg(userMessageOf(saveFailure));
    applyIf(take, [&](RecordingState& st) {
        st.status = RecordingStatus::stopped;
        st.currentRecording = result;
        if (!failure) st.transcriptPreview = text;
        st.error = error;
    });
    co_return outcome;
}

QCoro::Task<std::optional<Recording>> RecordingSession::stopWithoutGenerating() {
    const RecordingStatus status = state_.status;
    if (!state_.currentRecording || step_ != Step::idle ||
        (status != RecordingStatus::recording && status != RecordingStatus::paused))
        co_return std::nullopt;
    step_ = Step::stopping;
    const quint64 take = take_;
    const QPointer<RecordingSession> self(this);
    const Recording current = *state_.currentRecording;
    AudioRecordingService& audio = app_.audioRecordingService();
    const std::chrono::seconds elapsed = audio.elapsed();
    RecordingArtifact artifact;
    std::exception_ptr failure;
    try {
        artifact = co_await audio.stop();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return std::nullopt;
    unsubscribe();
    Recording::Changes changes{.isProcessing = false};
    if (failure) {
        changes.duration = takeDuration(std::nullopt, current, elapsed);
        changes.processingError = std::optional<QString>(pe::make(pe::kCaptureFailed, userMessageOf(failure)));
    } else {
        changes.audioFilePath = artifact.path;
        changes.duration = std::chrono::duration_cast<Duration>(artifact.duration);
    }
    Recording result = current;
    std::exception_ptr saveFailure;
    try {
        result = co_await storeStopped(current, changes);
    } catch (...) {
        saveFailure = std::current_exception();
    }
    if (!self) co_return std::nullopt;
    release(current.id);
    step_ = Step::idle;
    applyIf(take, [&](RecordingState& st) {
        st.status = RecordingStatus::stopped;
        st.currentRecording = result;
        st.duration = failure ? elapsed : artifact.duration;
        if (failure) st.error = userMessageOf(failure);
        if (saveFailure)
            st.error = QCoreApplication::translate("RecordingSession", "Could not save the recording: %1")
                           .arg(userMessageOf(saveFailure));
    });
    if (failure || saveFailure) co_return std::nullopt;
    co_return result;
}

QCoro::Task<void> RecordingSession::cancelTake() {
    const RecordingStatus status = state_.status;
    const std::optional<Recording> current = state_.currentRecording;
    const bool capturing = current && (status == RecordingStatus::recording || status == RecordingStatus::paused);
    ++take_;
    unsubscribe();
    setState(RecordingState{});
    // A step still waiting (a start, pause or resume) sees the new take number and abandons the
    // capture itself when it completes; a stop in progress finishes its work unseen.
    if (capturing && step_ == Step::idle) co_await abandonCapture(*current);
}

void RecordingSession::reset() { detach(cancelTake(), QStringLiteral("Cancelling the take")); }

QCoro::Task<void> RecordingSession::abandonCapture(Recording current) {
    const QPointer<RecordingSession> self(this);
    step_ = Step::stopping;
    AudioRecordingService& audio = app_.audioRecordingService();
    const std::chrono::seconds elapsed = audio.elapsed();
    std::optional<RecordingArtifact> artifact;
    try {
        artifact = co_await audio.stop();
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("Recording %1: stopping the abandoned take failed: %2").arg(current.id, QString::fromUtf8(e.what())));
    }
    if (!self) co_return;
    Recording::Changes changes{
        .isProcessing = false,
        .processingError = std::optional<QString>(pe::make(
            pe::kInterrupted, QCoreApplication::translate("RecordingSession",
                                                          "The take was cancelled. Its audio is kept; generate the "
                                                          "report from it only if it belongs to this patient.")))};
    changes.duration = takeDuration(artifact, current, elapsed);
    try {
        co_await storeStopped(current, changes);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("Recording %1: the abandoned take could not be stored: %2").arg(current.id, QString::fromUtf8(e.what())));
    }
    if (!self) co_return;
    release(current.id);
    step_ = Step::idle;
}

QCoro::Task<void> RecordingSession::fileUnlinkedReports() {
    // Every change is made in memory before the first wait, so that nothing looking at the store
    // afterwards (the offline queue) sees a take without the report already made from it.
    Box& recordings = recordingsBox();
    Box& reports = app_.store().box(box_names::kReports);
    std::vector<QCoro::Task<void>> writes;
    for (const auto& report : reports.records<Report>()) {
        if (!report->recordingId || report->isSigned()) continue;
        const auto recording = stored(*report->recordingId);
        if (recording && recording->reportId == report->id) continue;
        if (recording && !recording->reportId && !isInFlight(recording->id)) {
            debugLog(QStringLiteral("Report %1 is linked to recording %2, as the last run could not.").arg(report->id, recording->id));
            writes.push_back(recordings.putRecord(
                changed(*recording, {.reportId = report->id, .isProcessing = false, .processingError = std::optional<QString>()})));
        } else if (!recording || recording->reportId) {
            // Its take is gone, or has another report: this one was never filed and goes.
            debugLog(QStringLiteral("Report %1, never filed with recording %2, is removed.").arg(report->id, *report->recordingId));
            writes.push_back(reports.deleteKey(report->id));
        }
    }
    for (auto& write : writes) {
        try {
            co_await write;
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("An unfiled report could not be set right: %1").arg(QString::fromUtf8(e.what())));
        }
    }
}

QCoro::Task<int> RecordingSession::recoverAbandonedTakes() {
    const QPointer<RecordingSession> self(this);
    co_await fileUnlinkedReports();
    if (!self) co_return 0;
    int recovered = 0;
    const QString why = QCoreApplication::translate(
        "RecordingSession",
        "The take was not stopped (the program closed). Its audio is kept; generate the report from it when you "
        "are ready.");
    for (const auto& r : recordingsBox().records<Recording>()) {
        if (isInFlight(r->id)) continue;
        const bool abandoned = r->status == RecordingStatus::recording || r->status == RecordingStatus::paused;
        if (!abandoned && !r->isProcessing) continue;
        Recording::Changes changes{.isProcessing = false};
        if (abandoned) {
            changes.status = RecordingStatus::stopped;
            changes.stoppedAt = r->updatedAt.value_or(r->startedAt.value_or(r->createdAt));
            changes.duration = fileDuration(r->audioFilePath);
            changes.processingError = std::optional<QString>(pe::make(pe::kInterrupted, why));
        } else if (!r->reportId) {
            // Its processing never finished: the take may be what ended the program. It counts as a
            // failed attempt, and the queue waits longer each time before it sends it again.
            changes.processingError =
                std::optional<QString>(pe::processingEnded(pe::timesEnded(r->processingError) + 1));
        }
        try {
            const Recording next = changed(*r, changes);
            co_await save(next);
            if (abandoned) ++recovered;
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("Recording %1 could not be recovered: %2").arg(r->id, QString::fromUtf8(e.what())));
        }
        if (!self) co_return recovered;
    }
    if (recovered) debugLog(QStringLiteral("Recovered %1 take(s) left unstopped by the last run.").arg(recovered));
    co_return recovered;
}

// ---------------------------------------------------------------------------------------------
// Processing

QCoro::Task<StopOutcome> RecordingSession::importRecording(QString patientId, QString sourcePath) {
    const QPointer<RecordingSession> self(this);
    const QString id = newUuidV4();
    const QString destination = QDir(StoragePaths::recordings()).filePath(id + QStringLiteral(".m4a"));
    const qint64 maxSeconds = qint64(app_.limits().maxDurationAt(96'000).count());
    // Checked and written as a take before any record names it: a refused file leaves nothing.
    auto importing = runOnWorker(
        [sourcePath, destination, maxSeconds] { return importAudioFile(sourcePath, destination, maxSeconds); });
    const ImportedAudio imported = co_await std::move(importing);
    if (!self) co_return StopOutcome{};
    const DateTime now = Clock::now();
    const PatientPtr patient = app_.patients().getPatientById(patientId);
    Recording recording{.id = id,
                        .patientId = patientId,
                        .status = RecordingStatus::stopped,
                        .audioFilePath = destination,
                        .duration = Duration(qint64(imported.seconds * 1e6)),
                        .createdAt = now,
                        .stoppedAt = now,
                        .scanType = patient ? std::optional<QString>(patient->scanType) : std::nullopt};
    // In flight from before it is stored: the queue, woken by the new record, leaves it to this call.
    claim(id);
    std::exception_ptr failure;
    try {
        co_await recordingsBox().putRecord(recording);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self) release(id);
        QFile::remove(destination);
        std::rethrow_exception(failure);
    }
    if (!self) co_return StopOutcome{};
    std::optional<QString> reportId;
    try {
        const Recording marked = co_await save(changed(recording, {.isProcessing = true}));
        reportId = co_await processPipeline(marked, destination);
    } catch (...) {
        // Kept on the take (as at a stop): the queue finishes it when it can.
        debugLog(QStringLiteral("RecordingSession: the imported take %1 waits for the queue: %2")
                     .arg(id, processing_errors::textForm(std::current_exception())));
    }
    if (!self) co_return StopOutcome{};
    release(id);
    if (reportId) co_return StopOutcome{.reportId = reportId};
    co_return StopOutcome{.queuedRecordingId = id};
}

QCoro::Task<std::optional<QString>> RecordingSession::retryPipeline(QString recordingId) {
    const auto recording = stored(recordingId);
    if (!recording) co_return std::nullopt;
    if (isInFlight(recordingId)) throw RecordingBusy();
    if (!recording->audioFilePath || recording->audioFilePath->isEmpty())
        throw PipelineRefusal(PipelineRefusal::noAudioPath());
    if (!app_.audioStore().exists(recording->audioFilePath)) throw PipelineRefusal(PipelineRefusal::audioGone());
    refuseToReplaceFinalized(recording->reportId);
    claim(recordingId);
    const QPointer<RecordingSession> self(this);
    std::optional<QString> reportId;
    std::exception_ptr failure;
    try {
        // Marked before anything is sent, so that the next start knows if this run ended on it; a
        // count of earlier such ends stays until the take is done.
        Recording::Changes mark{.isProcessing = true};
        if (!pe::timesEnded(recording->processingError)) mark.processingError = std::optional<QString>();
        const Recording markedChange = changed(*recording, mark);
        const Recording marked = co_await save(markedChange);
        reportId = co_await processPipeline(marked, *recording->audioFilePath);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return std::nullopt;
    release(recordingId);
    if (failure) std::rethrow_exception(failure);
    co_return reportId;
}

QCoro::Task<std::optional<QString>> RecordingSession::processPipeline(Recording recording, QString audioPath) {
    const QPointer<RecordingSession> self(this);
    std::exception_ptr failure;
    try {
        const ScanType scanType = scanTypeFor(recording);
        const QString apiId = scanType.templateApiId();
        const std::optional<QString> hint = scanType.scanTypeHint();
        const std::optional<TemplateId> templateOverride = TemplateId::fromApi(apiId);
        const PipelineResult result =
            co_await app_.pipeline().audioToReport(audioPath, recording.id, hint, templateOverride);
        if (!self) co_return std::nullopt;
        const auto now = stored(recording.id);
        if (!now) co_return std::nullopt;  // deleted while the service worked: nothing is written
        if (now->reportId != recording.reportId) co_return now->reportId;
        refuseToReplaceFinalized(recording.reportId);  // its transcript stays the one it was signed with
        const Recording transcribed = changed(*now, {.transcriptionText = result.transcript,
                                                     .isTranscribed = true,
                                                     .processingError = std::optional<QString>(),
                                                     .transcriptionSource = QStringLiteral("api")});
        co_await save(transcribed);
        if (!self) co_return std::nullopt;
        Report draft = ReportList::newDraft(recording.patientId, scanType.templateType(), result.transcript);
        draft.scannedAt = recording.examTime();
        const Report report = assembleReport(draft, ServiceAnswer::fromPipeline(result), scanType, apiId,
                                             MorphologySource::findingsOnly, app_.checkContext(draft));
        co_return co_await fileReport(recording.id, recording.reportId, report);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return std::nullopt;
    app_.serviceStatus().noteFailure(pe::recordedText(failure));
    // The recording as it was handed in, with why it failed, unless it is gone.
    if (stored(recording.id)) {
        try {
            const Recording failed =
                changed(recording, {.isProcessing = false, .processingError = std::optional<QString>(pe::recordedText(failure))});
            co_await save(failed);
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("Recording %1: its failure could not be stored: %2").arg(recording.id, QString::fromUtf8(e.what())));
        }
    }
    std::rethrow_exception(failure);
}

void RecordingSession::refuseToReplaceFinalized(const std::optional<QString>& reportId) const {
    if (!reportId) return;
    const ReportPtr report = app_.reports().getReportById(*reportId);
    // Reopened for amendment counts too: its signed versions hang on it.
    if (report && report->isSigned()) throw PipelineRefusal(PipelineRefusal::reportFinalized());
}

QCoro::Task<std::optional<QString>> RecordingSession::fileReport(QString recordingId, std::optional<QString> replacing,
                                                                 Report report) {
    const QPointer<RecordingSession> self(this);
    ReportList& reports = app_.reports();
    report.recordingId = recordingId;
    co_await reports.updateReport(report);
    if (!self) co_return std::nullopt;
    std::exception_ptr failure;
    std::optional<QString> linked = report.id;
    try {
        // The user may have finalized the draft being replaced while the service worked: a signed
        // report keeps its recording, and the new draft goes again.
        refuseToReplaceFinalized(replacing);
        const auto now = stored(recordingId);
        if (!now || now->reportId != replacing) {
            linked = now ? now->reportId : std::nullopt;
        } else {
            const Recording linkedRecording =
                changed(*now, {.reportId = report.id, .isProcessing = false, .processingError = std::optional<QString>()});
            co_await save(linkedRecording);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return std::nullopt;
    if (failure || linked != report.id) {
        // No report without its recording: the one just made goes again.
        try {
            RecordCascade& cascade = app_.cascade();
            co_await cascade.run(cascade.forDraftReport(report.id));
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("Report %1 of recording %2 could not be taken back: %3")
                         .arg(report.id, recordingId, QString::fromUtf8(e.what())));
        }
        if (failure) std::rethrow_exception(failure);
        co_return linked;
    }
    if (replacing && *replacing != report.id) {
        const ReportPtr old = reports.getReportById(*replacing);
        if (old && !old->isSigned()) {
            try {
                RecordCascade& cascade = app_.cascade();
                co_await cascade.run(cascade.forDraftReport(*replacing));
            } catch (const std::exception& e) {
                debugLog(QStringLiteral("The replaced draft %1 could not be deleted: %2").arg(*replacing, QString::fromUtf8(e.what())));
            }
        }
    }
    co_return report.id;
}

// ---------------------------------------------------------------------------------------------
// Deleting

RecordingCascadeCounts RecordingSession::cascadeCounts(const QString& recordingId) const {
    const auto recording = stored(recordingId);
    if (!recording) return {};
    RecordingCascadeCounts counts;
    counts.hasAudioFile = app_.audioStore().exists(recording->audioFilePath);
    if (recording->reportId) {
        if (const ReportPtr report = app_.reports().getReportById(*recording->reportId)) {
            const int64_t versions = app_.reportVersions().count(report->id);
            if (report->isSigned()) {
                counts.keepsSignedReport = true;
                counts.keptVersions = versions;
            } else {
                counts.hasReport = true;
                counts.versions = versions;
            }
        }
    }
    return counts;
}

QCoro::Task<void> RecordingSession::deleteCascade(QString recordingId) {
    const auto recording = stored(recordingId);
    if (!recording) co_return;
    if (isInFlight(recordingId)) throw RecordingBusy();
    // Held while it goes, so that no retry or queue pass starts on it behind the cascade.
    claim(recordingId);
    const QPointer<RecordingSession> self(this);
    RecordCascade& cascade = app_.cascade();
    std::exception_ptr failure;
    try {
        co_await cascade.run(cascade.forRecording(recordingId));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) release(recordingId);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace corvanta
