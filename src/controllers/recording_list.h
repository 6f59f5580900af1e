#pragma once
// Every recording of the store, newest first, for the screens that list them: all of them, the one
// a report was made from, and those of one patient.

#include "models/recording.h"
#include "records/store.h"

#include <QObject>

#include <memory>
#include <vector>

namespace corvanta {

using RecordingPtr = std::shared_ptr<const Recording>;

class RecordingList : public QObject {
    Q_OBJECT
public:
    explicit RecordingList(Store& store, QObject* parent = nullptr);

    // Newest `createdAt` first.
    const std::vector<RecordingPtr>& list() const { return recordings_; }
    // The first recording of the list made into that report, or null.
    RecordingPtr forReport(const QString& reportId) const;
    // The patient's recordings, newest first.
    std::vector<RecordingPtr> forPatient(const QString& patientId) const;

signals:
    void changed();

private:
    void reload();

    Box& box_;
    std::vector<RecordingPtr> recordings_;
};

}  // namespace corvanta
