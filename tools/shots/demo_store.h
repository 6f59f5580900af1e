#pragma once
// A small, fixed demo data set for screenshots: a dozen patients (one with a very long name), their
// reports in every status and template, one report whose patient was deleted and one never
// updated, and takes in every state with their audio files. Times are relative to now so that the weekly figures have something to count.

#include <QString>
#include <QStringList>

namespace corvanta {

class Store;

struct DemoIds {
    QString patientId;    // a registered patient, for the patient and recording routes
    QString reportId;     // a draft report of that patient
    QString finalizedReportId;  // a finalized report of that patient
    QString dictatedReportId;   // a draft of that patient made from a dictation (defaults, calculated due date)
    QString recordingId;        // a take transcribed on this computer, not yet sent, with its audio
    QString linkedRecordingId;  // a take with its report and the service's transcript
    QString failedRecordingId;  // a take the service refused
    QString growthPatientId;    // a patient followed across visits
    QString growthReportId;     // her growth scan: age carried from her CRL scan, centiles, charts
    // What would have stood between a finalized demo report and its signing in the program; the demo
    // store signs each as the program does, and this is empty when every one could be signed.
    QStringList unsignable;
    QString twinReportId;     // a draft of a twin pregnancy (two fetuses' tabs in the editor)
    QString tripletReportId;  // a draft of a triplet pregnancy
};

// Writes the demo records into `store` and waits until they are on disk.
DemoIds seedDemoStore(Store& store);

// Runs the event loop until `task`-like work queued on the store has settled.
void settle();

}  // namespace corvanta
