#pragma once
// The patient registry: registration, changes, search and the cascade delete, and the observable
// list of all patients, newest first.

#include "controllers/box_list.h"
#include "models/date_time.h"
#include "models/patient.h"
#include "records/store.h"

#include <QHash>
#include <QSet>
#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace corvanta {

class RecordCascade;
class ReportVersions;

using PatientPtr = std::shared_ptr<const Patient>;
using PatientListDelta = ListDelta<Patient>;

struct PatientActivity {
    std::optional<DateTime> lastActivity;  // latest last-touched time of the patient's reports and recordings
    int64_t recordings = 0;
    int64_t reports = 0;
    bool operator==(const PatientActivity&) const = default;
};
PatientActivity computePatientActivity(const Store& store, const QString& patientId);
// Every patient's activity in one pass over the reports and recordings (patients without either
// are absent): a list of thousands of patients asks for all of them at once.
QHash<QString, PatientActivity> computeAllPatientActivity(const Store& store);

struct CascadeCounts {
    int64_t recordings = 0;
    int64_t reports = 0;
    int64_t versions = 0;
    bool operator==(const CascadeCounts&) const = default;
};

class PatientRegistry : public QObject {
    Q_OBJECT
public:
    // Works over `store`, deletes through `cascade` and counts versions in `versions`; all three
    // must outlive the registry.
    PatientRegistry(Store& store, RecordCascade& cascade, ReportVersions& versions, QObject* parent = nullptr);

    // The current list, newest `createdAt` first.
    const std::vector<PatientPtr>& list() const { return patients_.list(); }

    // Reads the whole box again and publishes the list as new (listChanged with `reset`).
    void loadPatients();
    QCoro::Task<Patient> addPatient(QString fullName, QString hospitalId, int64_t age, std::optional<QString> gender,
                                    QString scanType, std::optional<QDate> dateOfBirth = std::nullopt);
    QCoro::Task<void> updatePatient(Patient patient);
    // Patients whose name or hospital id contains the query, ignoring case; all of them for empty text.
    std::vector<PatientPtr> searchPatients(const QString& query) const;
    // Straight from the box.
    PatientPtr getPatientById(const QString& patientId) const;
    // The first patient of the current list with that id.
    PatientPtr patientInList(const QString& patientId) const;
    // The first patient of the current list whose hospital id equals `hospitalId`, ignoring case
    // and surrounding blanks; null when none.
    PatientPtr patientWithHospitalId(const QString& hospitalId) const;
    CascadeCounts cascadeCounts(const QString& patientId) const;
    // Deletes the patient's reports with their versions, recordings with their audio, and the
    // patient, through the cascade (so a crash on the way is finished at the next start). A
    // failure stops there and is passed on; what was deleted stays deleted.
    // The patient's idle recordings are held in flight until the cascade ends, so no retry or
    // queue pass starts on one of them behind it; and for the rest of the run, anything of the
    // patient that a pipeline already under way writes late (a report, a take) is deleted again.
    QCoro::Task<void> deleteWithCascade(QString patientId);

    // How recordings are held in flight (the dictation controller's claim and release). Without
    // it the cascade holds nothing.
    struct FlightControl {
        std::function<bool(const QString&)> claim;
        std::function<void(const QString&)> release;
    };
    void setFlightControl(FlightControl control) { flight_ = std::move(control); }

signals:
    // What changed, row by row; emitted just before changed() and only when something did.
    void listChanged(const corvanta::PatientListDelta& delta);
    void changed();

private:
    void syncKeys(const QStringList& keys);
    void publish(const PatientListDelta& delta);
    void scheduleSweep();
    QCoro::Task<void> sweep();

    Store& store_;
    RecordCascade& cascade_;
    ReportVersions& versions_;
    Box& box_;
    NewestFirstList<Patient> patients_;
    FlightControl flight_;
    QSet<QString> deleted_;         // patients deleted in this run
    QSet<QString> deletedReports_;  // their reports
    bool sweepScheduled_ = false;
};

}  // namespace corvanta
