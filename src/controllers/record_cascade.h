#pragma once
// Deleting a record with everything that hangs on it, in one place: a patient with her reports,
// their versions, her takes and their audio; a take with its draft report (never a signed one); a
// draft report.
//
// Records point at each other (a version at its report, a report and a take at their patient and
// at each other, a take at its audio). A deletion is written as a plan kept in the store until it
// is done, then step by step so that a crash between any two steps leaves nothing pointing at a
// record already deleted: links to what goes are cleared first, then versions, reports, takes,
// audio and the patient go in that order. The next start finishes a plan a crash interrupted.

#include "records/store.h"

#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace corvanta {

class AudioStore;
class ReportVersions;

// What one deletion does, record by record. Every list holds ids, but `audio` holds audio references.
struct CascadePlan {
    QString name;               // what it deletes, e.g. "patient:<id>"; names the kept plan
    QStringList unlinkTakes;    // takes whose report goes: their link is cleared first
    QStringList unlinkReports;  // reports that stay while their take goes: their link is cleared first
    QStringList versions;
    QStringList reports;
    QStringList takes;
    QStringList audio;
    QStringList pregnancies;  // the patient's, deleted just before her
    QStringList patients;
    // A report of `reports` found signed when the step comes is kept, with its versions, and only
    // unlinked from the takes that go (a take's deletion never takes a signed report).
    bool keepSigned = false;

    bool empty() const;
    // How many records it writes, at most.
    qsizetype size() const;
    QString toJson() const;
    static std::optional<CascadePlan> fromJson(const QString& text);
    bool operator==(const CascadePlan&) const = default;
};

class RecordCascade : public QObject {
    Q_OBJECT
public:
    // The key prefix of kept plans in the "app_settings" box.
    static inline const QString kPlanKeyPrefix = QStringLiteral("pendingDeletion:");

    // Works over `store` and deletes audio through `audio`; all three must outlive the cascade.
    RecordCascade(Store& store, AudioStore& audio, ReportVersions& versions, QObject* parent = nullptr);

    // Everything of the patient: reports (signed ones too: the question lists them), their
    // versions, takes with their audio, and the patient.
    CascadePlan forPatient(const QString& patientId) const;
    // The take and its audio, and its report when that is a draft; a signed report stays.
    CascadePlan forRecording(const QString& recordingId) const;
    // A draft report with any versions it does not confirm; nothing for a signed report.
    CascadePlan forDraftReport(const QString& reportId) const;

    // Runs the plan. A plan of more than one write is kept in the store first and removed last.
    // A failure stops there and is passed on; what was done stays done, and the kept plan is
    // finished at the next start (or by running a plan of the same name again).
    QCoro::Task<void> run(CascadePlan plan);
    // At start-up: finishes every plan a run left behind; every change is made in memory before
    // the first wait, so nothing that looks at the store afterwards sees a half-deleted record.
    // Gives how many plans it found.
    QCoro::Task<int> finishInterrupted();

private:
    // Makes the changes of `plan`, each step's writes handed out together; with `ordered`, each
    // step waits for the one before it to reach the disk, else every change is made in memory
    // before the first wait.
    QCoro::Task<void> execute(CascadePlan plan, bool ordered);

    Store& store_;
    AudioStore& audio_;
    ReportVersions& versions_;
};

}  // namespace corvanta
