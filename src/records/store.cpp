#include "records/store.h"

#include "records/record_codecs.h"

namespace corvanta {

QStringList box_names::all() {
    return {kPatients, kReports, kRecordings, kReportVersions, kAppSettings, kAudioBlobs, kPregnancies};
}

std::unique_ptr<Store> Store::open(const QString& directory, Box::Options options) {
    if (!options.registry) options.registry = recordRegistry();
    auto store = std::make_unique<Store>();
    store->directory_ = directory;
    for (const QString& name : box_names::all()) {
        try {
            store->boxes_[name] = Box::open(directory, name, options);
        } catch (const StoreError& e) {
            throw OpenError(name, e.message());
        }
    }
    return store;
}

Box& Store::box(const QString& name) const {
    auto it = boxes_.find(name.toLower());
    if (it == boxes_.end()) throw StoreError(QStringLiteral("Box not found: %1. It was never opened.").arg(name));
    return *it->second;
}

QCoro::Task<void> Store::clearAll() {
    for (const QString& name : {box_names::kPatients, box_names::kReports, box_names::kRecordings,
                                box_names::kReportVersions, box_names::kAudioBlobs, box_names::kPregnancies})
        co_await box(name).clear();
}

}  // namespace corvanta
