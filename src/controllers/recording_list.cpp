/*
 * Mirrors the recordings box in memory and reports changes to it: the constructor loads the list
 * once, then the changed keys go through syncKeys, which updates the rows and emits. The lookups
 * walk this list and leave the store alone.
 */
#include "controllers/recording_list.h"

#include "controllers/box_list.h"

namespace corvanta {

RecordingList::RecordingList(Store& store, QObject* parent)
    : QObject(parent), box_(store.box(box_names::kRecordings)) {
    recordings_.reload(box_);
    new KeysOnChange(box_, [this](const QStringList& keys) { syncKeys(keys); }, this);
}

void RecordingList::syncKeys(const QStringList& keys) {
    const RecordingListDelta delta = recordings_.sync(box_, keys);
    // Keys that alter no row end here, so listeners don't redraw for nothing.
    if (delta.empty()) return;
    emit listChanged(delta);
    emit changed();
}

RecordingPtr RecordingList::forReport(const QString& reportId) const {
    for (const RecordingPtr& r : recordings_.list())
        if (r->reportId == reportId) return r;
    return nullptr;
}

std::vector<RecordingPtr> RecordingList::forPatient(const QString& patientId) const {
    std::vector<RecordingPtr> out;
    for (const RecordingPtr& r : recordings_.list())
        if (r->patientId == patientId) out.push_back(r);
    return out;
}

}  // namespace corvanta
