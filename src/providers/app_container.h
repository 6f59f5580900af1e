#pragma once
// The state container: created once by start-up (and once per test), it holds the open store and
// creates each controller and service on first use, keeping it for its own lifetime.
//
// Adding an entry is one accessor that names its type and how to make it:
//     Foo& fooProvider() { return entry<Foo>([&] { return std::make_unique<Foo>(store()); }); }
// Families (one value per parameter) pass a key as well.

#include "store/hive_service.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <typeindex>

class PatientListNotifier;
class ReportListNotifier;
class DashboardStatsNotifier;
class ConnectivityNotifier;
class AudioRecordingService;
class LocalTranscriptionService;
struct Patient;
struct PatientActivity;

class AppContainer : public QObject {
    Q_OBJECT
public:
    // Works over `store`, which must outlive the container.
    explicit AppContainer(Store& store, QObject* parent = nullptr);
    ~AppContainer() override;

    Store& store() const { return store_; }

    PatientListNotifier& patientListProvider();
    ReportListNotifier& reportListProvider();
    DashboardStatsNotifier& dashboardStatsProvider();
    // Online or not, following the process's connectivity monitor.
    ConnectivityNotifier& connectivityProvider();
    // The one capture service; its recorder is released when the container ends.
    AudioRecordingService& audioRecordingServiceProvider();
    // The one on-device transcription service (status unknown until warmUp()).
    LocalTranscriptionService& localTranscriptionServiceProvider();
    // The patient of the current list with that id, or null.
    std::shared_ptr<const Patient> patientByIdProvider(const QString& patientId);
    // Computed from the boxes the first time an id is asked for, then kept.
    const PatientActivity& patientActivityProvider(const QString& patientId);

protected:
    template <class T>
    T& entry(const std::function<std::unique_ptr<T>()>& make, const QString& key = {}) {
        const Slot slot{std::type_index(typeid(T)), key};
        auto it = entries_.find(slot);
        if (it == entries_.end()) {
            std::unique_ptr<T> made = make();
            T* raw = made.get();
            entries_.emplace(slot, Entry{raw, [p = made.release()]() mutable { delete p; }});
            order_.push_back(slot);
            return *raw;
        }
        return *static_cast<T*>(it->second.object);
    }

private:
    struct Slot {
        std::type_index type;
        QString key;
        bool operator<(const Slot& o) const { return type != o.type ? type < o.type : key < o.key; }
    };
    struct Entry {
        void* object;
        std::function<void()> destroy;
    };

    Store& store_;
    std::map<Slot, Entry> entries_;
    std::vector<Slot> order_;  // creation order; entries are destroyed in reverse
};
