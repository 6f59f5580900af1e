#pragma once
// Every recording of the store, newest first, for the screens that list them: all of them, the one
// a report was made from, and those of one patient.

#include "controllers/box_list.h"
#include "models/recording.h"
#include "records/store.h"

#include <QObject>

#include <memory>
#include <vector>

namespace corvanta {

using RecordingPtr = std::shared_ptr<const Recording>;
using RecordingListDelta = ListDelta<Recording>;

class RecordingList : public QObject {
    Q_OBJECT
public:
    explicit RecordingList(Store& store, QObject* parent = nullptr);

    // Newest `createdAt` first.
    const std::vector<RecordingPtr>& list() const { return recordings_.list(); }
    // The first recording of the list made into that report, or null.
    RecordingPtr forReport(const QString& reportId) const;
    // The patient's recordings, newest first.
    std::vector<RecordingPtr> forPatient(const QString& patientId) const;

signals:
    // What changed, row by row; emitted just before changed() and only when something did.
    void listChanged(const corvanta::RecordingListDelta& delta);
    void changed();

private:
    void syncKeys(const QStringList& keys);

    Box& box_;
    NewestFirstList<Recording> recordings_;
};

}  // namespace corvanta
