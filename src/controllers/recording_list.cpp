#include "controllers/recording_list.h"

#include "controllers/box_list.h"

namespace corvanta {

RecordingList::RecordingList(Store& store, QObject* parent)
    : QObject(parent), box_(store.box(box_names::kRecordings)) {
    recordings_ = newestFirst<Recording>(box_);
    new ReloadOnChange(box_, [this] { reload(); }, this);
}

void RecordingList::reload() {
    recordings_ = newestFirst<Recording>(box_);
    emit changed();
}

RecordingPtr RecordingList::forReport(const QString& reportId) const {
    for (const RecordingPtr& r : recordings_)
        if (r->reportId == reportId) return r;
    return nullptr;
}

std::vector<RecordingPtr> RecordingList::forPatient(const QString& patientId) const {
    std::vector<RecordingPtr> out;
    for (const RecordingPtr& r : recordings_)
        if (r->patientId == patientId) out.push_back(r);
    return out;
}

}  // namespace corvanta
