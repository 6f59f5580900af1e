#include "controllers/patient_registry.h"

#include "controllers/box_list.h"
#include "controllers/record_cascade.h"
#include "controllers/recording_session.h"
#include "controllers/report_versions.h"

#include "models/recording.h"
#include "models/report.h"
#include "models/report_version.h"
#include "models/uuid.h"
#include "platform/debug_log.h"
#include "platform/detached.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <set>

namespace corvanta {

namespace {

template <class Record>
DateTime lastTouched(const Record& r) {
    return r.updatedAt.value_or(r.createdAt);
}

}  // namespace

PatientActivity computePatientActivity(const Store& store, const QString& patientId) {
    PatientActivity activity;
    auto consider = [&](const DateTime& touched) {
        if (!activity.lastActivity || *activity.lastActivity < touched) activity.lastActivity = touched;
    };
    for (const auto& report : store.box(box_names::kReports).records<Report>()) {
        if (report->patientId != patientId) continue;
        ++activity.reports;
        consider(lastTouched(*report));
    }
    for (const auto& recording : store.box(box_names::kRecordings).records<Recording>()) {
        if (recording->patientId != patientId) continue;
        ++activity.recordings;
        consider(lastTouched(*recording));
    }
    return activity;
}

QHash<QString, PatientActivity> computeAllPatientActivity(const Store& store) {
    QHash<QString, PatientActivity> all;
    auto consider = [](PatientActivity& activity, const DateTime& touched) {
        if (!activity.lastActivity || *activity.lastActivity < touched) activity.lastActivity = touched;
    };
    for (const auto& report : store.box(box_names::kReports).records<Report>()) {
        PatientActivity& a = all[report->patientId];
        ++a.reports;
        consider(a, lastTouched(*report));
    }
    for (const auto& recording : store.box(box_names::kRecordings).records<Recording>()) {
        PatientActivity& a = all[recording->patientId];
        ++a.recordings;
        consider(a, lastTouched(*recording));
    }
    return all;
}

PatientRegistry::PatientRegistry(Store& store, RecordCascade& cascade, ReportVersions& versions, QObject* parent)
    : QObject(parent), store_(store), cascade_(cascade), versions_(versions), box_(store.box(box_names::kPatients)) {
    patients_.reload(box_);
    new KeysOnChange(box_, [this](const QStringList& keys) { syncKeys(keys); }, this);
    for (const QString& name : {box_names::kPatients, box_names::kReports, box_names::kReportVersions, box_names::kRecordings})
        connect(&store.box(name), &Box::changed, this, &PatientRegistry::scheduleSweep);
}

void PatientRegistry::loadPatients() { publish(patients_.reload(box_)); }

void PatientRegistry::syncKeys(const QStringList& keys) {
    const PatientListDelta delta = patients_.sync(box_, keys);
    if (!delta.empty()) publish(delta);
}

void PatientRegistry::publish(const PatientListDelta& delta) {
    emit listChanged(delta);
    emit changed();
}

QCoro::Task<Patient> PatientRegistry::addPatient(QString fullName, QString hospitalId, int64_t age,
                                                 std::optional<QString> gender, QString scanType,
                                                 std::optional<QDate> dateOfBirth) {
    Patient patient;
    patient.id = newUuidV4();
    patient.fullName = std::move(fullName);
    patient.hospitalId = std::move(hospitalId);
    patient.age = age;
    patient.scanType = std::move(scanType);
    patient.createdAt = Clock::now();
    patient.gender = std::move(gender);
    if (dateOfBirth && dateOfBirth->isValid()) patient.dateOfBirth = dateOfBirth;
    co_await box_.putRecord(patient);
    syncKeys({patient.id});
    co_return patient;
}

QCoro::Task<void> PatientRegistry::updatePatient(Patient patient) {
    const Patient updated = patient.copyWith({.updatedAt = Clock::now()});
    co_await box_.putRecord(updated);
    syncKeys({updated.id});
}

std::vector<PatientPtr> PatientRegistry::searchPatients(const QString& query) const {
    if (query.isEmpty()) return patients_.list();
    const QString needle = query.toLower();
    std::vector<PatientPtr> found;
    for (const auto& p : patients_.list())
        if (p->fullName.toLower().contains(needle) || p->hospitalId.toLower().contains(needle)) found.push_back(p);
    return found;
}

PatientPtr PatientRegistry::getPatientById(const QString& patientId) const { return box_.getRecord<Patient>(patientId); }

PatientPtr PatientRegistry::patientInList(const QString& patientId) const { return patients_.byId(patientId); }

void PatientRegistry::scheduleSweep() {
    if (deleted_.isEmpty() || sweepScheduled_) return;
    sweepScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            sweepScheduled_ = false;
            detach(sweep(), QStringLiteral("Sweeping what was written for deleted patients"));
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> PatientRegistry::sweep() {
    // A write that was under way when its patient was deleted (a report filed by a pipeline, a
    // take's last state) lands after the cascade: it goes again, with what hangs on it.
    std::vector<CascadePlan> plans;
    for (const QString& patientId : deleted_) {
        CascadePlan plan = cascade_.forPatient(patientId);
        for (const QString& id : plan.reports) deletedReports_.insert(id);
        plans.push_back(std::move(plan));
    }
    // A snapshot may also land after its report was swept.
    CascadePlan late;
    late.name = QStringLiteral("late versions");
    for (const QString& reportId : deletedReports_)
        if (!store_.box(box_names::kReports).containsKey(reportId))
            for (const ReportVersionPtr& v : versions_.of(reportId)) late.versions.append(v->id);
    plans.push_back(std::move(late));
    RecordCascade& cascade = cascade_;
    for (CascadePlan& plan : plans) {
        if (plan.empty()) continue;
        try {
            co_await cascade.run(std::move(plan));
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("Records of a deleted patient could not be removed: %1")
                         .arg(QString::fromUtf8(e.what())));
        }
    }
}

PatientPtr PatientRegistry::patientWithHospitalId(const QString& hospitalId) const {
    const QString wanted = hospitalId.trimmed();
    for (const auto& p : patients_.list())
        if (p->hospitalId.trimmed().compare(wanted, Qt::CaseInsensitive) == 0) return p;
    return nullptr;
}

CascadeCounts PatientRegistry::cascadeCounts(const QString& patientId) const {
    CascadeCounts counts;
    for (const auto& r : store_.box(box_names::kReports).records<Report>())
        if (r->patientId == patientId) {
            ++counts.reports;
            counts.versions += versions_.count(r->id);
        }
    for (const auto& r : store_.box(box_names::kRecordings).records<Recording>())
        if (r->patientId == patientId) ++counts.recordings;
    return counts;
}

QCoro::Task<void> PatientRegistry::deleteWithCascade(QString patientId) {
    // Hold the patient's idle takes before the first wait, so that no queue pass or retry starts
    // on one of them behind the cascade. A take already in flight is deleted under its pipeline,
    // which writes nothing for a recording that is gone.
    std::vector<QString> held;
    if (flight_.claim) {
        for (const auto& r : store_.box(box_names::kRecordings).records<Recording>())
            if (r->patientId == patientId && flight_.claim(r->id)) held.push_back(r->id);
    }
    const QPointer<PatientRegistry> self(this);
    CascadePlan plan = cascade_.forPatient(patientId);
    const QStringList reportIds = plan.reports;
    std::exception_ptr failure;
    try {
        co_await cascade_.run(std::move(plan));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (flight_.release)
        for (const QString& id : held) flight_.release(id);
    if (failure) std::rethrow_exception(failure);
    for (const QString& id : reportIds) deletedReports_.insert(id);
    syncKeys({patientId});
    // From here on nothing of this patient may come back: what a pipeline already under way wrote
    // during the cascade, or writes later, is swept away again.
    deleted_.insert(patientId);
    scheduleSweep();
}

}  // namespace corvanta
