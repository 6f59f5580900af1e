#include "controllers/offline_queue.h"

#include "controllers/app_container.h"
#include "controllers/connectivity.h"
#include "controllers/patient_registry.h"
#include "controllers/recording_list.h"
#include "controllers/recording_session.h"
#include "controllers/report_list.h"
#include "controllers/service_status.h"
#include "models/report.h"
#include "platform/debug_log.h"
#include "platform/detached.h"
#include "services/api_error.h"
#include "services/audio_store.h"
#include "services/processing_errors.h"
#include "services/report_assembly.h"
#include "services/report_generation_service.h"
#include "services/settings_store.h"
#include "store/store_value.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace corvanta {

namespace pe = processing_errors;
using RecordingPtr = std::shared_ptr<const Recording>;

namespace {

// A signal's listeners (the window's notice, the banner, the screens) run inside the emit. Whatever
// fails there is theirs: it is logged, and the queue's pass and its record of the take go on as if
// the emit had returned.
template <class Emit>
void toListeners(const char* signal, Emit emitNow) {
    try {
        emitNow();
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("OfflineQueue: a listener of %1 failed: %2").arg(QLatin1String(signal), QString::fromUtf8(e.what())));
    } catch (...) {
        debugLog(QStringLiteral("OfflineQueue: a listener of %1 failed.").arg(QLatin1String(signal)));
    }
}

// The wait after the `failures`-th failed attempt: 5 s, doubling up to 5 minutes.
std::chrono::seconds delayAfter(int failures) {
    return std::chrono::seconds(
        std::min<int64_t>(int64_t(OfflineQueue::kFirstRetryDelay.count()) << std::clamp(failures - 1, 0, 16),
                          OfflineQueue::kLongestRetryDelay.count()));
}

DateTime after(const DateTime& from, std::chrono::seconds wait) {
    return from.addMicros(int64_t(wait.count()) * 1'000'000);
}

}  // namespace

OfflineQueue::OfflineQueue(AppContainer& app, QObject* parent) : QObject(parent), app_(app), wake_(new QTimer(this)) {
    wake_->setSingleShot(true);
    connect(wake_, &QTimer::timeout, this, &OfflineQueue::kick);
    // It runs while the service answers; a change of network makes the service be asked again,
    // and its answer wakes the queue.
    connect(&app_.connectivity(), &Connectivity::changed, this, [this](bool online) {
        if (online) kick();
        else emitState();
    });
    connect(&app_.serviceStatus(), &ServiceStatus::changed, this, [this](ServiceState state) {
        if (state == ServiceState::answers) kick();
        else emitState();
    });
    connect(&app_.recordings(), &RecordingList::changed, this, &OfflineQueue::kick);
    // A take that leaves flight (its processing ended) may now be the queue's.
    connect(&app_.recordingSession(), &RecordingSession::inFlightChanged, this, &OfflineQueue::kick);
    state_.paused = paused();
    kick();
}

OfflineQueue::~OfflineQueue() { closed_ = true; }

bool OfflineQueue::paused() const { return app_.settings().boolFlag(); }

bool OfflineQueue::takes(const Recording& r) const {
    // A take is the queue's once it has been stopped; one left recording or paused was abandoned
    // and is recovered as stopped at the next start. The file check comes last: it is the dear one.
    if (r.reportId || r.status != RecordingStatus::stopped || app_.recordingSession().isInFlight(r.id)) return false;
    if (!pe::queueMayTake(r.processingError)) return false;
    return app_.audioStore().exists(r.audioFilePath);
}

bool OfflineQueue::isPending(const Recording& r) const {
    if (current_ && *current_ == r.id) return !r.reportId;
    return takes(r);
}

QString OfflineQueue::waitingFor(const Recording& r) const {
    if (!isPending(r)) return {};
    if (current_ && *current_ == r.id) return tr("Being sent to the reporting service now.");
    if (paused()) return tr("Automatic upload is paused.");
    const auto at = [](const DateTime& when) { return when.format(QStringLiteral("HH:mm")); };
    const ServiceStatus& service = app_.serviceStatus();
    switch (service.state()) {
    case ServiceState::noNetwork: return tr("Waits for a network connection.");
    case ServiceState::keyRefused: return ApiError::keyRefusedMessage();
    case ServiceState::unreachable:
        if (service.nextCheck()) return tr("The reporting service does not answer; next try at %1.").arg(at(*service.nextCheck()));
        return tr("The reporting service does not answer.");
    case ServiceState::checking:
    case ServiceState::answers: break;
    }
    const DateTime now = Clock::now();
    if (diskWaiting(now)) return tr("The data folder cannot be written; next try at %1.").arg(at(disk_.notBefore));
    const Backoff wait = backoffOf(r);
    if (wait.failures > 0 && wait.notBefore > now) return tr("Next try at %1.").arg(at(wait.notBefore));
    return tr("Next in the queue.");
}

std::vector<RecordingPtr> OfflineQueue::candidates() const {
    std::vector<RecordingPtr> out;
    for (const RecordingPtr& r : app_.store().box(box_names::kRecordings).records<Recording>())
        if (takes(*r)) out.push_back(r);
    std::stable_sort(out.begin(), out.end(), [](const RecordingPtr& a, const RecordingPtr& b) { return a->createdAt < b->createdAt; });
    return out;
}

OfflineQueue::Backoff OfflineQueue::backoffOf(const Recording& recording) const {
    if (const auto it = backoff_.constFind(recording.id); it != backoff_.cend()) return *it;
    // A processing mark left by an earlier run is one more end than the record counts so far.
    const bool markLeft =
        recording.isProcessing && !recording.reportId && !app_.recordingSession().isInFlight(recording.id);
    const int ended = pe::timesEnded(recording.processingError) + (markLeft ? 1 : 0);
    if (ended == 0) return {};
    return {ended, after(recording.updatedAt.value_or(recording.createdAt), delayAfter(ended))};
}

bool OfflineQueue::waiting(const Recording& recording, const DateTime& now) const {
    const Backoff wait = backoffOf(recording);
    return wait.failures > 0 && now < wait.notBefore;
}

std::optional<DateTime> OfflineQueue::earliestRetry(const std::vector<RecordingPtr>& pending, const DateTime& now) const {
    if (diskWaiting(now)) return disk_.notBefore;
    std::optional<DateTime> earliest;
    for (const RecordingPtr& r : pending) {
        if (!waiting(*r, now)) continue;
        const DateTime at = backoffOf(*r).notBefore;
        if (!earliest || at < *earliest) earliest = at;
    }
    return earliest;
}

void OfflineQueue::emitState() {
    if (closed_) return;
    QueueState next;
    next.processing = busy_;
    next.paused = paused();
    const auto pending = candidates();
    next.pending = int(pending.size());
    // The take being sent is in flight, so not a candidate, but still pending until its report is
    // linked: it counts once.
    if (current_) {
        const auto r = app_.store().box(box_names::kRecordings).getRecord<Recording>(*current_);
        if (r && !r->reportId) ++next.pending;
    }
    next.cannotStore = cannotStore_;
    // The clock is read once: a wait that ends between two readings must not look both over and not.
    const DateTime now = Clock::now();
    if (!busy_ && !next.paused && !pending.empty() &&
        (diskWaiting(now) ||
         std::all_of(pending.begin(), pending.end(), [&](const RecordingPtr& r) { return waiting(*r, now); })))
        next.nextAttempt = earliestRetry(pending, now);
    if (next == state_) return;
    state_ = next;
    toListeners("stateChanged", [&] { emit stateChanged(state_); });
}

void OfflineQueue::kick() {
    // A trigger comes from a signal: whatever fails in the pass is logged, never thrown into the event loop.
    detach(runPass(), QStringLiteral("OfflineQueue: a pass"));
}

QCoro::Task<void> OfflineQueue::setPaused(bool paused) {
    const QPointer<OfflineQueue> self(this);
    co_await app_.settings().setBoolFlag(paused);
    if (!self) co_return;
    emitState();
    if (!paused) kick();
}

QCoro::Task<void> OfflineQueue::runPass() {
    if (busy_ || closed_ || paused()) {
        emitState();
        co_return;
    }
    if (!app_.serviceStatus().answers() || candidates().empty()) {
        emitState();
        co_return;
    }
    busy_ = true;  // before the first wait: only one pass at a time
    emitState();
    const QPointer<OfflineQueue> self(this);
    // A pass takes each take once at most: one that is still a candidate afterwards (its failure
    // could not even be stored) must not be sent again and again in a tight loop.
    QSet<QString> tried;
    try {
        for (;;) {
            if (closed_ || paused() || !app_.serviceStatus().answers()) break;
            const auto pending = candidates();
            if (pending.empty()) break;
            const DateTime now = Clock::now();
            // The oldest that is not waiting after a passing failure; the others get their turn. While
            // the disk refuses writes, none goes: each would fail the same way.
            auto due = diskWaiting(now) ? pending.end()
                                        : std::find_if(pending.begin(), pending.end(), [&](const RecordingPtr& r) {
                                              return !tried.contains(r->id) && !waiting(*r, now);
                                          });
            if (due == pending.end()) {
                if (const auto next = earliestRetry(pending, now))
                    wake_->start(int(std::clamp<int64_t>((next->microsSinceEpoch() - now.microsSinceEpoch()) / 1000 + 1, 1,
                                                         int64_t(kLongestRetryDelay.count()) * 1000)));
                break;
            }
            tried.insert((*due)->id);
            co_await processOne(**due);
            if (!self) co_return;
        }
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("OfflineQueue: the pass stopped: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!self) co_return;
    busy_ = false;
    emitState();
}

void OfflineQueue::noteFailure(const Recording& recording) {
    // Whatever failed, the wait only grows: a failure that waits for the user keeps its count in
    // case the user sends the take back to the queue.
    Backoff next = backoffOf(recording);
    ++next.failures;
    next.notBefore = after(Clock::now(), delayAfter(next.failures));
    backoff_.insert(recording.id, next);
}

void OfflineQueue::noteDiskFailure() {
    ++disk_.failures;
    disk_.notBefore = after(Clock::now(), delayAfter(disk_.failures));
}

QCoro::Task<void> OfflineQueue::processOne(Recording recording) {
    const QPointer<OfflineQueue> self(this);
    current_ = recording.id;
    bool taken = true;
    RecordingSession& session = app_.recordingSession();
    const bool hasTranscript = recording.transcriptionText && !recording.transcriptionText->trimmed().isEmpty();
    debugLog(QStringLiteral("OfflineQueue: processing %1 (transcript=%2)")
                 .arg(recording.id, hasTranscript ? QStringLiteral("on_device") : QStringLiteral("none")));
    std::exception_ptr failure;
    try {
        if (hasTranscript) {
            co_await processFromTranscript(recording);
        } else {
            co_await session.retryPipeline(recording.id);
        }
    } catch (const RecordingBusy&) {
        taken = false;  // someone else is processing it right now: not ours to judge
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    current_.reset();
    if (!taken) co_return;
    Box& box = app_.store().box(box_names::kRecordings);
    const RecordingPtr now = box.getRecord<Recording>(recording.id);
    QString written;
    bool diskFailed = false;
    try {
        if (!failure) {
            backoff_.remove(recording.id);
            disk_ = {};
            if (now && (now->processingError || now->isProcessing)) {
                const Recording cleared = now->copyWith(
                    {.updatedAt = Clock::now(), .isProcessing = false, .processingError = std::optional<QString>()});
                co_await box.putRecord(cleared);
            }
            cannotStore_ = false;
            // Nobody watched this take become a report: say so.
            if (self && now && now->reportId)
                toListeners("reportMade", [&] { emit reportMade(recording.id, *now->reportId); });
            co_return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const ApiError& e) {
            written = pe::make(e.code(), e.message());
            debugLog(QStringLiteral("OfflineQueue: %1 failed (%2)").arg(recording.id, e.code()));
        } catch (const StoreError& e) {
            // The take is fine; the disk is not. It goes again once the disk takes writes.
            diskFailed = true;
            written = pe::storeFailed(QString::fromUtf8(e.what()));
            debugLog(QStringLiteral("OfflineQueue: %1 could not be stored: %2")
                         .arg(recording.id, QString::fromUtf8(e.what())));
        } catch (...) {
            written = pe::make(pe::kQueueError, pe::textForm(failure));
            debugLog(QStringLiteral("OfflineQueue: %1 failed (other) %2").arg(recording.id, pe::textForm(failure)));
        }
        // Counted once, before the write that records it: a write that fails must not undo it.
        noteFailure(now ? *now : recording);
        if (diskFailed) noteDiskFailure();
        app_.serviceStatus().noteFailure(written);
        // Only the box is used from here on: it belongs to the store, which outlives the queue.
        // A recording deleted meanwhile stays deleted.
        if (now) {
            const Recording marked = now->copyWith(
                {.updatedAt = Clock::now(), .isProcessing = false, .processingError = std::optional<QString>(written)});
            co_await box.putRecord(marked);
        }
        cannotStore_ = diskFailed;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("OfflineQueue: the outcome for %1 could not be stored: %2").arg(recording.id, QString::fromUtf8(e.what())));
        if (!self) co_return;
        // Unrecorded, the take still looks untried: the disk is the problem, and every take waits
        // for it (already counted above when processing failed).
        cannotStore_ = true;
        if (!failure) noteFailure(now ? *now : recording);
        if (!diskFailed) noteDiskFailure();
    }
}

QCoro::Task<void> OfflineQueue::processFromTranscript(Recording recording) {
    const QPointer<OfflineQueue> self(this);
    RecordingSession& session = app_.recordingSession();
    const QPointer<RecordingSession> sessionAlive(&session);
    if (!session.claim(recording.id)) throw RecordingBusy();
    std::exception_ptr failure;
    try {
        const PatientPtr patient = app_.patients().getPatientById(recording.patientId);
        if (!patient) throw QueueException(QueueException::patientNotFound());
        // Marked before anything is sent, so that the next start knows if this run ended on it (a
        // count of earlier such ends stays until the take is done).
        Recording::Changes mark{.updatedAt = Clock::now(), .isProcessing = true};
        if (!pe::timesEnded(recording.processingError)) mark.processingError = std::optional<QString>();
        const Recording marked = recording.copyWith(mark);
        co_await app_.store().box(box_names::kRecordings).putRecord(marked);
        if (!self) co_return;
        const QString transcript = *recording.transcriptionText;
        const ScanType scanType = session.scanTypeFor(recording);
        const QString hint = scanType.scanTypeHint();
        const QString apiId = scanType.templateApiId();
        ReportGenerationService& generation = app_.reportGeneration();
        nlohmann::ordered_json extraction = co_await generation.extract(*patient, hint, transcript);
        if (!self) co_return;
        RegenerateRequest request;
        request.editedTranscript = transcript;
        request.editedFindings = extraction;
        request.templateOverride = TemplateId::fromApi(apiId);
        request.scanTypeHint = hint;
        const RegenerateResult result = co_await generation.regenerate(std::move(request));
        if (!self) co_return;
        // Dated by the take, not by the day the queue reached it.
        Report draft = ReportList::newDraft(recording.patientId, scanType.templateType(), transcript);
        draft.scannedAt = recording.examTime();
        const Report report = assembleReport(draft, ServiceAnswer::fromRegeneration(std::move(extraction), result),
                                             scanType, apiId, MorphologySource::sectionFirst, app_.checkContext(draft));
        co_await session.fileReport(recording.id, recording.reportId, report);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !sessionAlive) co_return;
    session.release(recording.id);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace corvanta
