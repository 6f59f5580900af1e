#include "controllers/delivery_queue.h"

#include "controllers/clinic_dicom.h"

#include "controllers/app_container.h"
#include "controllers/report_versions.h"
#include "models/report.h"
#include "models/report_version.h"
#include "platform/debug_log.h"
#include "platform/detached.h"
#include "records/store.h"
#include "services/fhir_report.h"
#include "services/hl7_report.h"
#include "services/pdf_service.h"
#include "services/report_record.h"
#include "services/settings_store.h"
#include "store/store_value.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvanta {

namespace {

QString timeText(const DateTime& t) { return t.format(u"yyyy-MM-dd HH:mm"_s); }

bool waiting(const DeliveryEntry& e) {
    return e.state == DeliveryEntry::State::pending || e.state == DeliveryEntry::State::sending;
}

}  // namespace

DeliveryQueue::DeliveryQueue(AppContainer& app, QObject* parent)
    : QObject(parent),
      app_(app),
      outbox_(QDir(app.store().directory()).filePath(u"outbox"_s)),
      network_(std::make_unique<QNetworkAccessManager>()) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { kick(); });
    // An attempt the program ended on counts as failed; it is sent again like any passing failure.
    for (DeliveryEntry e : outbox_.entries()) {
        if (e.state != DeliveryEntry::State::sending) continue;
        e.state = DeliveryEntry::State::pending;
        e.outcome =
            u"The program ended during an attempt; it is sent again (the receiver updates what it has, no second report)."_s;
        e.nextAttemptAt = Clock::now();
        store(e);
    }
    QTimer::singleShot(0, this, [this] {
        catchUp();
        kick();
    });
}

// The newest signing the queue has dealt with (queued, or seen while nothing was set), kept in the
// outbox: a signing after it that has no message was cut off between the signing and its queueing
// (the program ended there) and is queued now.
std::optional<DateTime> DeliveryQueue::watermark() const {
    QFile file(QDir(outbox_.folder()).filePath(u"watermark"_s));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    bool ok = false;
    const qint64 micros = file.readAll().trimmed().toLongLong(&ok);
    return ok ? std::optional<DateTime>(DateTime::fromMicrosSinceEpoch(micros)) : std::nullopt;
}

void DeliveryQueue::advanceWatermark(const DateTime& signedAt) {
    const auto now = watermark();
    if (now && now->microsSinceEpoch() >= signedAt.microsSinceEpoch()) return;
    try {
        outbox_.writeMarker(u"watermark"_s, QByteArray::number(qint64(signedAt.microsSinceEpoch())));
    } catch (const StoreError& e) {
        debugLog(u"Outbox: %1"_s.arg(e.message()));
    }
}

void DeliveryQueue::catchUp() {
    const auto mark = watermark();
    if (!mark) return;  // nothing was ever sent from this data folder
    ReportVersions& versions = app_.reportVersions();
    const Box& reports = app_.store().box(box_names::kReports);
    for (const QString& reportId : versions.reportIds()) {
        const auto report = reports.getRecord<Report>(reportId);
        if (!report) continue;
        for (const ReportVersionPtr& v : versions.of(reportId)) {
            if (v->finalizedAt.microsSinceEpoch() <= mark->microsSinceEpoch()) continue;
            if (!ReportVersions::confirms(*report, *v)) continue;
            bool queued = false;
            for (const DeliveryEntry& e : outbox_.entriesFor(reportId)) queued = queued || e.version == v->version;
            if (queued) continue;
            debugLog(u"Outbox: version %1 of report %2 was signed but not queued; queueing it now."_s.arg(v->version)
                         .arg(reportId));
            detach(queueVersion(reportId, v->version), u"Queueing a signed report"_s);
        }
    }
}

DeliveryQueue::~DeliveryQueue() = default;

void DeliveryQueue::store(const DeliveryEntry& entry) {
    try {
        outbox_.update(entry);
    } catch (const StoreError& e) {
        // The message stays in the outbox as it was; it is tried again from what the file says.
        debugLog(u"Outbox: %1"_s.arg(e.message()));
    }
}

QCoro::Task<void> DeliveryQueue::queueVersion(QString reportId, int64_t number) {
    SettingsStore& settings = app_.settings();
    const auto fhirBase = settings.fhirBaseUrl();
    const auto hl7Address = settings.hl7Address();

    const auto report = app_.store().box(box_names::kReports).getRecord<Report>(reportId);
    if (!report) co_return;
    ReportVersionPtr version;
    for (const ReportVersionPtr& v : app_.reportVersions().of(reportId))
        if (v->version == number) version = v;
    if (!version) co_return;
    if (!fhirBase && !hl7Address) {
        // Signed while nothing was set: never sent later by surprise.
        if (watermark()) advanceWatermark(version->finalizedAt);
        co_return;
    }
    const auto frozen = frozenReport(*version);
    const auto patient = app_.patientById(report->patientId);
    if (!frozen || !patient) co_return;

    QPointer<DeliveryQueue> self(this);
    const QByteArray pdf = co_await app_.pdf().buildReportPdf(*patient, *frozen);
    if (!self) co_return;
    ReportRecord record =
        reportRecordFor(*patient, *frozen, version.get(), pdf, settings.facilityName().value_or(QString()));
    // The accession number of the worklist entry the report was made from (OBR-3, the FHIR accession).
    if (!record.accession)
        if (const auto study = app_.dicom().studyOf(reportId); study && !study->accessionNumber.trimmed().isEmpty())
            record.accession = study->accessionNumber.trimmed();
    const DateTime now = Clock::now();

    const auto add = [&](DeliveryChannel channel, const QString& destination, const QString& messageId,
                         const QByteArray& message) {
        const auto id = ReportOutbox::entryId(reportId, number, channel);
        if (!id) return;
        const DeliveryEntry entry{.id = *id,
                                  .reportId = reportId,
                                  .version = number,
                                  .channel = channel,
                                  .destination = destination,
                                  .messageId = messageId,
                                  .queuedAt = now,
                                  .nextAttemptAt = now,
                                  .outcome = u"Waiting to be sent."_s};
        outbox_.add(entry, message);
    };
    if (fhirBase)
        add(DeliveryChannel::fhir, *fhirBase, fhirBundleId(record),
            QByteArray::fromStdString(fhirTransactionBundle(record).dump()));
    if (hl7Address)
        add(DeliveryChannel::hl7, *hl7Address, hl7ControlId(record), hl7OruMessage(record, Hl7Options{}, now));
    advanceWatermark(version->finalizedAt);
    emit changed();
    kick();
}

std::vector<DeliveryEntry> DeliveryQueue::entriesFor(const QString& reportId) const {
    return outbox_.entriesFor(reportId);
}

QStringList DeliveryQueue::summaryFor(const QString& reportId) const {
    std::vector<DeliveryEntry> entries = entriesFor(reportId);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DeliveryEntry& a, const DeliveryEntry& b) { return a.version > b.version; });
    QStringList lines;
    for (const DeliveryEntry& e : entries) {
        QString line = u"Version %1 — %2: "_s.arg(e.version).arg(channelLabel(e.channel));
        switch (e.state) {
        case DeliveryEntry::State::sent: line += u"sent %1."_s.arg(e.sentAt ? timeText(*e.sentAt) : QString()); break;
        case DeliveryEntry::State::held: line += u"not sent — "_s + e.outcome + u" It waits for Send again."_s; break;
        case DeliveryEntry::State::sending: line += u"sending…"_s; break;
        case DeliveryEntry::State::pending:
            line += e.attempts == 0
                        ? u"waiting to be sent."_s
                        : u"waiting, next try at %1 (%2)"_s.arg(
                              e.nextAttemptAt ? e.nextAttemptAt->format(u"HH:mm:ss"_s) : QString(), e.outcome);
            break;
        }
        lines << line;
    }
    return lines;
}

void DeliveryQueue::retry(const QString& entryId) {
    auto e = outbox_.find(entryId);
    if (!e || e->state != DeliveryEntry::State::held) return;
    e->state = DeliveryEntry::State::pending;
    e->nextAttemptAt = Clock::now();
    store(*e);
    emit changed();
    kick();
}

void DeliveryQueue::kick() {
    if (running_) {
        again_ = true;
        return;
    }
    detach(pass(), u"Sending signed reports"_s);
}

bool DeliveryQueue::idle() const {
    if (running_) return false;
    const DateTime now = Clock::now();
    for (const DeliveryEntry& e : outbox_.entries())
        if (waiting(e) && (!e.nextAttemptAt || e.nextAttemptAt->microsSinceEpoch() <= now.microsSinceEpoch()))
            return false;
    return true;
}

std::chrono::milliseconds DeliveryQueue::delayAfter(int attempts) const {
    auto delay = firstDelay_;
    for (int i = 1; i < attempts && delay < longestDelay_; ++i) delay *= 2;
    return std::min(delay, longestDelay_);
}

void DeliveryQueue::schedule() {
    std::optional<int64_t> soonest;
    for (const DeliveryEntry& e : outbox_.entries())
        if (waiting(e) && e.nextAttemptAt)
            soonest =
                std::min(soonest.value_or(e.nextAttemptAt->microsSinceEpoch()), e.nextAttemptAt->microsSinceEpoch());
    if (!soonest) return;
    const int64_t ms = std::max<int64_t>(0, (*soonest - Clock::now().microsSinceEpoch()) / 1000);
    timer_.start(int(std::min<int64_t>(ms + 10, 24 * 3600 * 1000)));
}

QCoro::Task<SendResult> DeliveryQueue::attempt(const DeliveryEntry& entry, const QByteArray& message) {
    SettingsStore& settings = app_.settings();
    if (entry.channel == DeliveryChannel::fhir) {
        // The address as set now: a corrected address takes the waiting messages along.
        const QString base = settings.fhirBaseUrl().value_or(entry.destination);
        co_return co_await sendFhirBundle(*network_, QUrl(base), settings.fhirBearerToken(), message, limits_);
    }
    const QString address = settings.hl7Address().value_or(entry.destination);
    const auto hostPort = parseHostPort(address);
    if (!hostPort)
        co_return SendResult{SendResult::Kind::held,
                             u"The HL7 receiver's address “%1” is not host:port."_s.arg(address.left(100))};
    co_return co_await sendMllp(hostPort->first, hostPort->second, message, entry.messageId, limits_);
}

QCoro::Task<void> DeliveryQueue::pass() {
    running_ = true;
    QPointer<DeliveryQueue> self(this);
    do {
        again_ = false;
        const std::vector<DeliveryEntry> entries = outbox_.entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            DeliveryEntry e = entries[i];
            if (!waiting(e)) continue;
            if (e.nextAttemptAt && e.nextAttemptAt->microsSinceEpoch() > Clock::now().microsSinceEpoch()) continue;
            // A report's earlier version that still waits goes first.
            const bool earlierWaits =
                std::any_of(entries.begin(), entries.begin() + std::ptrdiff_t(i), [&](const DeliveryEntry& o) {
                    return o.reportId == e.reportId && o.channel == e.channel && waiting(o);
                });
            if (earlierWaits) continue;
            const auto message = outbox_.message(e.id);
            if (!message) {
                e.state = DeliveryEntry::State::held;
                e.outcome = u"Its message is missing from the outbox."_s;
                store(e);
                continue;
            }
            // Marked before it goes, so that an attempt the program ends on is counted.
            e.state = DeliveryEntry::State::sending;
            e.attempts += 1;
            e.lastAttemptAt = Clock::now();
            store(e);
            emit changed();
            const SendResult result = co_await attempt(e, *message);
            if (!self) co_return;
            e.outcome = result.words;
            switch (result.kind) {
            case SendResult::Kind::delivered:
                e.state = DeliveryEntry::State::sent;
                e.sentAt = Clock::now();
                e.nextAttemptAt.reset();
                break;
            case SendResult::Kind::retry:
                e.state = DeliveryEntry::State::pending;
                e.nextAttemptAt = Clock::now().addMicros(int64_t(delayAfter(e.attempts).count()) * 1000);
                break;
            case SendResult::Kind::held:
                e.state = DeliveryEntry::State::held;
                e.nextAttemptAt.reset();
                break;
            }
            debugLog(u"Outbox: %1 → %2 (%3)"_s.arg(e.id, deliveryStateName(e.state), e.outcome));
            store(e);
            emit changed();
        }
    } while (again_);
    running_ = false;
    schedule();
    emit changed();
}

}  // namespace corvanta
