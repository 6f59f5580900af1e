#pragma once
// A small, fixed demo data set for screenshots: a dozen patients (one with a very long name), their
// reports in every status and template, one report whose patient was deleted and one never
// updated. Times are relative to now so that the weekly figures have something to count.

#include <QString>

namespace corvanta {

class Store;

struct DemoIds {
    QString patientId;    // a registered patient, for the patient and recording routes
    QString reportId;     // a draft report of that patient
    QString finalizedReportId;  // a finalized report of that patient
    QString recordingId;  // an id for the recording routes (no recording is stored)
};

// Writes the demo records into `store` and waits until they are on disk.
DemoIds seedDemoStore(Store& store);

// Runs the event loop until `task`-like work queued on the store has settled.
void settle();

}  // namespace corvanta
