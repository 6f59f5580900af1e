#pragma once
// The patient registry: registration, changes, search and the cascade delete, and the observable
// list of all patients, newest first.

#include "controllers/box_list.h"
#include "models/date_time.h"
#include "models/patient.h"
#include "records/store.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace corvanta {

class AudioStore;

using PatientPtr = std::shared_ptr<const Patient>;
using PatientListDelta = ListDelta<Patient>;

struct PatientActivity {
    std::optional<DateTime> lastActivity;  // latest last-touched time of the patient's reports and recordings
    int64_t recordings = 0;
    int64_t reports = 0;
    bool operator==(const PatientActivity&) const = default;
};
PatientActivity computePatientActivity(const Store& store, const QString& patientId);

struct CascadeCounts {
    int64_t recordings = 0;
    int64_t reports = 0;
    int64_t versions = 0;
    bool operator==(const CascadeCounts&) const = default;
};

class PatientRegistry : public QObject {
    Q_OBJECT
public:
    // Works over `store` and deletes audio through `audio`; both must outlive the registry.
    PatientRegistry(Store& store, AudioStore& audio, QObject* parent = nullptr);

    // The current list, newest `createdAt` first.
    const std::vector<PatientPtr>& list() const { return patients_.list(); }

    // Reads the whole box again and publishes the list as new (listChanged with `reset`).
    void loadPatients();
    QCoro::Task<Patient> addPatient(QString fullName, QString hospitalId, int64_t age, std::optional<QString> gender,
                                    QString scanType);
    QCoro::Task<void> updatePatient(Patient patient);
    // Patients whose name or hospital id contains the query, ignoring case; all of them for empty text.
    std::vector<PatientPtr> searchPatients(const QString& query) const;
    // Straight from the box.
    PatientPtr getPatientById(const QString& patientId) const;
    // The first patient of the current list with that id.
    PatientPtr patientInList(const QString& patientId) const;
    CascadeCounts cascadeCounts(const QString& patientId) const;
    // Deletes the patient's report versions, recordings (with their audio), reports and the patient,
    // one after the other. A failure stops there and is passed on; what was deleted stays deleted.
    QCoro::Task<void> deleteWithCascade(QString patientId);

signals:
    // What changed, row by row; emitted just before changed() and only when something did.
    void listChanged(const corvanta::PatientListDelta& delta);
    void changed();

private:
    void syncKeys(const QStringList& keys);
    void publish(const PatientListDelta& delta);

    Store& store_;
    AudioStore& audio_;
    Box& box_;
    NewestFirstList<Patient> patients_;
};

}  // namespace corvanta
