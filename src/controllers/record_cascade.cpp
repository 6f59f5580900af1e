#include "controllers/record_cascade.h"

#include "controllers/report_versions.h"

#include "models/patient.h"
#include "models/pregnancy.h"
#include "models/recording.h"
#include "models/report.h"
#include "platform/debug_log.h"
#include "services/audio_store.h"

#include <QPointer>
#include <QSet>

#include <exception>

namespace corvanta {

using Json = nlohmann::ordered_json;

namespace {

// The plan's lists, in the order they are stored.
struct ListMember {
    const char* name;
    QStringList CascadePlan::*list;
};
constexpr ListMember kLists[] = {
    {"unlinkTakes", &CascadePlan::unlinkTakes},
    {"unlinkReports", &CascadePlan::unlinkReports},
    {"versions", &CascadePlan::versions},
    {"reports", &CascadePlan::reports},
    {"takes", &CascadePlan::takes},
    {"audio", &CascadePlan::audio},
    {"pregnancies", &CascadePlan::pregnancies},
    {"patients", &CascadePlan::patients},
};

// Waits for every task, then passes on the first failure.
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>> tasks) {
    std::exception_ptr failure;
    for (auto& task : tasks) {
        try {
            co_await task;
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void addOnce(QStringList& list, const QString& id) {
    if (!list.contains(id)) list.append(id);
}

}  // namespace

bool CascadePlan::empty() const { return size() == 0; }

qsizetype CascadePlan::size() const {
    qsizetype n = 0;
    for (const ListMember& m : kLists) n += (this->*m.list).size();
    return n;
}

QString CascadePlan::toJson() const {
    Json json = Json::object();
    json["name"] = name.toStdString();
    for (const ListMember& m : kLists) {
        Json list = Json::array();
        for (const QString& id : this->*m.list) list.push_back(id.toStdString());
        json[m.name] = std::move(list);
    }
    json["keepSigned"] = keepSigned;
    return QString::fromStdString(json.dump());
}

std::optional<CascadePlan> CascadePlan::fromJson(const QString& text) {
    const Json json = Json::parse(text.toStdString(), nullptr, false);
    if (!json.is_object() || !json.contains("name") || !json["name"].is_string()) return std::nullopt;
    CascadePlan plan;
    plan.name = QString::fromStdString(json["name"].get<std::string>());
    for (const ListMember& m : kLists) {
        const auto it = json.find(m.name);
        if (it == json.end()) continue;
        if (!it->is_array()) return std::nullopt;
        for (const Json& id : *it) {
            if (!id.is_string()) return std::nullopt;
            (plan.*m.list).append(QString::fromStdString(id.get<std::string>()));
        }
    }
    if (const auto it = json.find("keepSigned"); it != json.end() && it->is_boolean())
        plan.keepSigned = it->get<bool>();
    return plan;
}

RecordCascade::RecordCascade(Store& store, AudioStore& audio, ReportVersions& versions, QObject* parent)
    : QObject(parent), store_(store), audio_(audio), versions_(versions) {}

CascadePlan RecordCascade::forPatient(const QString& patientId) const {
    CascadePlan plan;
    plan.name = QStringLiteral("patient:") + patientId;
    QSet<QString> reportIds, takeIds;
    for (const auto& r : store_.box(box_names::kReports).records<Report>())
        if (r->patientId == patientId) {
            plan.reports.append(r->id);
            reportIds.insert(r->id);
            for (const ReportVersionPtr& v : versions_.of(r->id)) plan.versions.append(v->id);
        }
    const auto takes = store_.box(box_names::kRecordings).records<Recording>();
    for (const auto& t : takes)
        if (t->patientId == patientId) {
            plan.takes.append(t->id);
            takeIds.insert(t->id);
            if (t->audioFilePath && !t->audioFilePath->isEmpty()) plan.audio.append(*t->audioFilePath);
        }
    // Anyone's take linked to a report that goes, and anyone else's report linked to a take that goes.
    for (const auto& t : takes)
        if (t->reportId && reportIds.contains(*t->reportId)) plan.unlinkTakes.append(t->id);
    for (const auto& r : store_.box(box_names::kReports).records<Report>())
        if (r->recordingId && takeIds.contains(*r->recordingId) && !reportIds.contains(r->id))
            plan.unlinkReports.append(r->id);
    for (const auto& g : store_.box(box_names::kPregnancies).records<Pregnancy>())
        if (g->patientId == patientId) plan.pregnancies.append(g->id);
    if (store_.box(box_names::kPatients).containsKey(patientId)) plan.patients.append(patientId);
    return plan;
}

CascadePlan RecordCascade::forRecording(const QString& recordingId) const {
    CascadePlan plan;
    plan.name = QStringLiteral("recording:") + recordingId;
    plan.keepSigned = true;
    const Box& reports = store_.box(box_names::kReports);
    const auto take = store_.box(box_names::kRecordings).getRecord<Recording>(recordingId);
    if (!take) return plan;
    plan.takes.append(recordingId);
    if (take->audioFilePath && !take->audioFilePath->isEmpty()) plan.audio.append(*take->audioFilePath);
    // Its report, and any draft a run left linked to it without the take knowing.
    QStringList linked;
    if (take->reportId && reports.containsKey(*take->reportId)) linked.append(*take->reportId);
    for (const auto& r : reports.records<Report>())
        if (r->recordingId == recordingId) addOnce(linked, r->id);
    QSet<QString> going;
    for (const QString& id : linked) {
        const auto report = reports.getRecord<Report>(id);
        if (report->isSigned()) {
            if (report->recordingId == recordingId) plan.unlinkReports.append(id);
            continue;
        }
        plan.reports.append(id);
        going.insert(id);
        for (const ReportVersionPtr& v : versions_.of(id)) plan.versions.append(v->id);
    }
    if (!going.isEmpty())
        for (const auto& t : store_.box(box_names::kRecordings).records<Recording>())
            if (t->reportId && going.contains(*t->reportId)) plan.unlinkTakes.append(t->id);
    return plan;
}

CascadePlan RecordCascade::forDraftReport(const QString& reportId) const {
    CascadePlan plan;
    plan.name = QStringLiteral("report:") + reportId;
    plan.keepSigned = true;
    const auto report = store_.box(box_names::kReports).getRecord<Report>(reportId);
    if (!report || report->isSigned()) return plan;
    plan.reports.append(reportId);
    for (const ReportVersionPtr& v : versions_.of(reportId)) plan.versions.append(v->id);
    for (const auto& t : store_.box(box_names::kRecordings).records<Recording>())
        if (t->reportId == reportId) plan.unlinkTakes.append(t->id);
    return plan;
}

QCoro::Task<void> RecordCascade::run(CascadePlan plan) {
    if (plan.empty()) co_return;
    const QPointer<RecordCascade> self(this);
    Box& settings = store_.box(box_names::kAppSettings);
    // One write needs no plan kept: it is done or it is not.
    const bool keep = plan.size() > 1;
    const QString key = kPlanKeyPrefix + plan.name;
    if (keep) co_await settings.put(key, plan.toJson());
    if (!self) co_return;
    co_await execute(plan, true);
    if (!self || !keep) co_return;
    co_await settings.deleteKey(key);
}

QCoro::Task<void> RecordCascade::execute(CascadePlan plan, bool ordered) {
    const QPointer<RecordCascade> self(this);
    Box& recordings = store_.box(box_names::kRecordings);
    Box& reports = store_.box(box_names::kReports);
    Box& versions = store_.box(box_names::kReportVersions);
    Box& patients = store_.box(box_names::kPatients);
    AudioStore& audio = audio_;

    QSet<QString> goingReports(plan.reports.begin(), plan.reports.end());
    const QSet<QString> goingTakes(plan.takes.begin(), plan.takes.end());
    QStringList unlinkReports = plan.unlinkReports;
    QSet<QString> kept;
    if (plan.keepSigned)
        for (const QString& id : plan.reports)
            if (const auto r = reports.getRecord<Report>(id); r && r->isSigned()) {
                kept.insert(id);
                goingReports.remove(id);
                addOnce(unlinkReports, id);
            }

    std::vector<QCoro::Task<void>> writes;
    // 1. Links to what goes.
    for (const QString& id : plan.unlinkTakes)
        if (const auto t = recordings.getRecord<Recording>(id);
            t && t->reportId && goingReports.contains(*t->reportId)) {
            Recording next = *t;
            next.reportId.reset();
            writes.push_back(recordings.putRecord(std::move(next)));
        }
    for (const QString& id : unlinkReports)
        if (const auto r = reports.getRecord<Report>(id); r && r->recordingId && goingTakes.contains(*r->recordingId)) {
            Report next = *r;
            next.recordingId.reset();
            writes.push_back(reports.putRecord(std::move(next)));
        }
    if (ordered) {
        co_await awaitAll(std::exchange(writes, {}));
        if (!self) co_return;
    }
    // 2. Versions of the reports that go (and those whose report is already gone).
    for (const QString& id : plan.versions)
        if (const auto v = versions.getRecord<ReportVersion>(id);
            v && (goingReports.contains(v->reportId) || !reports.containsKey(v->reportId)) &&
            !kept.contains(v->reportId))
            writes.push_back(versions.deleteKey(id));
    if (ordered) {
        co_await awaitAll(std::exchange(writes, {}));
        if (!self) co_return;
    }
    // 3. Reports, 4. takes, 5. their audio, 6. the patient: each once nothing points at it.
    for (const QString& id : plan.reports)
        if (goingReports.contains(id) && reports.containsKey(id)) writes.push_back(reports.deleteKey(id));
    if (ordered) {
        co_await awaitAll(std::exchange(writes, {}));
        if (!self) co_return;
    }
    for (const QString& id : plan.takes)
        if (recordings.containsKey(id)) writes.push_back(recordings.deleteKey(id));
    if (ordered) {
        co_await awaitAll(std::exchange(writes, {}));
        if (!self) co_return;
    }
    for (const QString& reference : plan.audio) writes.push_back(audio.remove(reference));
    if (ordered) {
        co_await awaitAll(std::exchange(writes, {}));
        if (!self) co_return;
    }
    Box& pregnancies = store_.box(box_names::kPregnancies);
    for (const QString& id : plan.pregnancies)
        if (pregnancies.containsKey(id)) writes.push_back(pregnancies.deleteKey(id));
    if (ordered) {
        co_await awaitAll(std::exchange(writes, {}));
        if (!self) co_return;
    }
    for (const QString& id : plan.patients)
        if (patients.containsKey(id)) writes.push_back(patients.deleteKey(id));
    co_await awaitAll(std::exchange(writes, {}));
}

QCoro::Task<int> RecordCascade::finishInterrupted() {
    const QPointer<RecordCascade> self(this);
    Box& settings = store_.box(box_names::kAppSettings);
    std::vector<std::pair<QString, QCoro::Task<void>>> running;
    int found = 0;
    for (const BoxKey& key : settings.keys()) {
        const QString* name = std::get_if<QString>(&key);
        if (!name || !name->startsWith(kPlanKeyPrefix)) continue;
        ++found;
        const StoreValue* value = settings.find(key);
        const QString* text = value ? std::get_if<QString>(&value->v) : nullptr;
        const std::optional<CascadePlan> plan = text ? CascadePlan::fromJson(*text) : std::nullopt;
        if (!plan) {
            debugLog(QStringLiteral("An unreadable deletion left by the last run is dropped: %1").arg(*name));
            running.emplace_back(QString(), settings.deleteKey(*name));
            continue;
        }
        debugLog(QStringLiteral("Finishing the deletion of %1, which the last run could not finish.").arg(plan->name));
        running.emplace_back(*name, execute(*plan, false));
    }
    for (auto& [name, task] : running) {
        bool done = false;
        try {
            co_await task;
            done = true;
        } catch (const std::exception& e) {
            debugLog(
                QStringLiteral("The deletion %1 could not be finished: %2").arg(name, QString::fromUtf8(e.what())));
        }
        if (!self) co_return found;
        if (!done || name.isEmpty()) continue;
        try {
            co_await settings.deleteKey(name);
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("The finished deletion %1 could not be cleared: %2")
                         .arg(name, QString::fromUtf8(e.what())));
        }
        if (!self) co_return found;
    }
    co_return found;
}

}  // namespace corvanta
