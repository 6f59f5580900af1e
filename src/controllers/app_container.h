#pragma once
// The state container: created once by start-up (and once per test), it owns every service and
// controller of the program and creates each on first use, over the open store and the platform
// pieces it was given. Screens and services receive what they use from here; nothing else in the
// program is process-wide.
//
// Adding an entry is a member, an accessor and a line in the .cpp that makes it:
//     Foo& AppContainer::foo() { return made(foo_, [&] { return std::make_unique<Foo>(store()); }); }
// Members are declared in the order they may depend on each other, so they are destroyed the other
// way round.

#include "config/app_config.h"
#include "services/api_client.h"
#include "records/store.h"

#include <QDate>
#include <QHash>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace corvanta {

class AudioConverter;
class ClinicDicom;
class AudioPlayer;
class AudioRecordingService;
class FileManager;
class AudioStore;
class Connectivity;
class ConnectivityMonitor;
class DashboardCounts;
class InputDevices;
class Notices;
class OfflineQueue;
class DeliveryQueue;
class RecordingList;
class RecordingSession;
class LimitsInForce;
class LocalTranscriptionService;
class MicrophoneRecorder;
class PatientRegistry;
class PdfService;
class PregnancyList;
class PipelineService;
class ReportGenerationService;
class RecordCascade;
class ReportList;
class ReportVersions;
class ReportPrinter;
class SecretProtector;
class ServiceStatus;
class SessionStore;
class SettingsStore;
class SpeechEngine;
struct CheckContext;
struct Patient;
struct PatientActivity;
struct PregnancyDating;
struct Report;

// What touches the machine, as the container is given it. Each piece left empty is the real one.
struct AppPlatform {
    ConnectivityMonitor* connectivityMonitor = nullptr;  // not owned; must outlive the container
    SecretProtector* secretProtector = nullptr;          // not owned; must outlive the container
    std::function<std::unique_ptr<MicrophoneRecorder>()> makeRecorder;
    // The print dialog; a user interface makes it (the container sits below the widgets). Without
    // one, printing a report fails.
    std::function<std::unique_ptr<ReportPrinter>()> makeReportPrinter;
    FileManager* fileManager = nullptr;                  // not owned; must outlive the container
    // A player for one take at a time; without one, the system's.
    std::function<std::unique_ptr<AudioPlayer>()> makeAudioPlayer;
    // The on-device speech engine and the converter that prepares its audio; without them,
    // whisper.cpp with the model in the store's folder, and FFmpeg.
    std::function<std::unique_ptr<SpeechEngine>()> makeSpeechEngine;
    std::function<std::unique_ptr<AudioConverter>()> makeAudioConverter;
    ApiTimeouts apiTimeouts{};
    std::chrono::milliseconds recordingTick{1000};
};

class AppContainer : public QObject {
    Q_OBJECT
public:
    using Platform = AppPlatform;

    // Works over `store`, which must outlive the container.
    AppContainer(Store& store, AppConfig config, Platform platform = {}, QObject* parent = nullptr);
    ~AppContainer() override;

    Store& store() const { return store_; }
    const AppConfig& config() const { return config_; }

    SettingsStore& settings();
    AudioStore& audioStore();
    // The one client of the reporting service; sends the Settings key when set, else the file's.
    ApiClient& apiClient();
    SessionStore& session();
    LimitsInForce& limits();
    PipelineService& pipeline();
    ReportGenerationService& reportGeneration();
    // The one PDF service: the report document with the Settings' facility and sonographer names.
    PdfService& pdf();
    // The print dialog the PDF service hands reports to, or null when the platform has none.
    ReportPrinter* reportPrinter();

    // The frozen versions of every report, by report.
    ReportVersions& reportVersions();
    // Every deletion of records that hang together (a patient, a take, a draft report).
    RecordCascade& cascade();
    PatientRegistry& patients();
    ReportList& reports();
    // The patients' pregnancies and their dating.
    PregnancyList& pregnancies();
    DashboardCounts& dashboardCounts();
    Connectivity& connectivity();
    // Whether the reporting service answers; asked first when made.
    ServiceStatus& serviceStatus();
    // The one capture service; its recorder is closed when the container ends.
    AudioRecordingService& audioRecordingService();
    // The one on-device transcription service (status unknown until warmUp()).
    LocalTranscriptionService& localTranscriptionService();
    // Every recording, newest first.
    RecordingList& recordings();
    // The microphones and the one chosen.
    InputDevices& inputDevices();
    // The dictation controller.
    RecordingSession& recordingSession();
    // The offline queue; made (and its first pass started) on first use.
    OfflineQueue& offlineQueue();
    // The clinic's DICOM systems: worklist, scanner, archive.
    ClinicDicom& dicom();
    // The short messages at the bottom of the window.
    Notices& notices();
    // The desktop's file manager.
    FileManager& fileManager();
    // Sends signed reports to the FHIR server and HL7 receiver set in Settings; made (and its first
    // pass started) on first use.
    DeliveryQueue& deliveryQueue();
    // A new player for a take (the caller owns it).
    std::unique_ptr<AudioPlayer> makeAudioPlayer();

    // The patient of the current list with that id, or null.
    std::shared_ptr<const Patient> patientById(const QString& patientId);
    // The patient's recordings, reports and latest activity, as the boxes hold them now.
    PatientActivity patientActivity(const QString& patientId);
    // What the checks of `report` know beyond its values: the Settings' growth reference, and the
    // pregnancy the scan belongs to with its dating (by the Settings' rule) as the store holds them
    // now. A dating whose dating report is finalized is established on the pregnancy here, once.
    CheckContext checkContext(const Report& report);
    // The pregnancy a scan of the patient on `day` would belong to, and its dating, as the store
    // holds them now (every stored report counts).
    PregnancyDating currentPregnancy(const QString& patientId, const QDate& day);

private:
    template <class T, class Make>
    static T& made(std::unique_ptr<T>& slot, Make make) {
        if (!slot) slot = make();
        return *slot;
    }

    Store& store_;
    AppConfig config_;
    Platform platform_;
    std::unique_ptr<ConnectivityMonitor> systemMonitor_;
    std::unique_ptr<SecretProtector> userProtector_;
    std::unique_ptr<FileManager> systemFileManager_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<AudioStore> audioStore_;
    std::unique_ptr<ApiClient> apiClient_;
    std::unique_ptr<SessionStore> session_;
    std::unique_ptr<LimitsInForce> limits_;
    std::unique_ptr<PipelineService> pipeline_;
    std::unique_ptr<ReportGenerationService> reportGeneration_;
    std::unique_ptr<ReportPrinter> reportPrinter_;
    bool reportPrinterMade_ = false;
    std::unique_ptr<PdfService> pdf_;
    std::unique_ptr<ReportVersions> reportVersions_;
    std::unique_ptr<RecordCascade> cascade_;
    std::unique_ptr<PatientRegistry> patients_;
    std::unique_ptr<ReportList> reports_;
    std::unique_ptr<PregnancyList> pregnancies_;
    std::unique_ptr<DashboardCounts> dashboardCounts_;
    std::unique_ptr<Connectivity> connectivity_;
    std::unique_ptr<ServiceStatus> serviceStatus_;
    std::unique_ptr<AudioRecordingService> audioRecording_;
    std::unique_ptr<LocalTranscriptionService> localTranscription_;
    std::unique_ptr<Notices> notices_;
    std::unique_ptr<RecordingList> recordings_;
    std::unique_ptr<InputDevices> inputDevices_;
    std::unique_ptr<RecordingSession> recordingSession_;
    std::unique_ptr<DeliveryQueue> deliveryQueue_;
    std::unique_ptr<OfflineQueue> offlineQueue_;
    std::unique_ptr<ClinicDicom> dicom_;
    // Activity per patient id, dropped whenever reports or recordings change.
    QHash<QString, PatientActivity> activity_;
    bool activityWatched_ = false;
};

}  // namespace corvanta
