#include "controllers/app_container.h"

#include "controllers/clinic_dicom.h"
#include "store/storage_paths.h"
#include <QDir>

#include "controllers/connectivity.h"
#include "controllers/input_devices.h"
#include "controllers/notices.h"
#include "controllers/delivery_queue.h"
#include "controllers/offline_queue.h"
#include "controllers/patient_registry.h"
#include "controllers/pregnancy_list.h"
#include "controllers/record_cascade.h"
#include "controllers/recording_list.h"
#include "controllers/recording_session.h"
#include "controllers/report_list.h"
#include "controllers/report_versions.h"
#include "controllers/service_status.h"

#include "models/report.h"
#include "platform/audio_converter.h"
#include "platform/audio_player.h"
#include "platform/connectivity_monitor.h"
#include "platform/detached.h"
#include "platform/file_manager.h"
#include "platform/microphone_recorder.h"
#include "platform/secret_protection.h"
#include "platform/speech_engine.h"
#include "services/audio_recording_service.h"
#include "services/audio_store.h"
#include "services/growth_history.h"
#include "services/local_transcription_service.h"
#include "services/pdf_service.h"
#include "services/pipeline_service.h"
#include "services/report_generation_service.h"
#include "services/service_limits.h"
#include "services/session_store.h"
#include "services/settings_store.h"

#include <QDir>

namespace corvanta {

AppContainer::AppContainer(Store& store, AppConfig config, Platform platform, QObject* parent)
    : QObject(parent), store_(store), config_(std::move(config)), platform_(std::move(platform)) {}

// The members go in reverse order of declaration: users before what they use.
AppContainer::~AppContainer() = default;

SettingsStore& AppContainer::settings() {
    return made(settings_, [&] {
        SecretProtector* protector = platform_.secretProtector;
        if (!protector) {
            userProtector_ = std::make_unique<PlatformSecretProtector>();
            protector = userProtector_.get();
        }
        return std::make_unique<SettingsStore>(store_.box(box_names::kAppSettings), *protector);
    });
}

AudioStore& AppContainer::audioStore() {
    return made(audioStore_, [&] { return std::make_unique<AudioStore>(store_.box(box_names::kAudioBlobs)); });
}

ApiClient& AppContainer::apiClient() {
    return made(apiClient_, [&] {
        SettingsStore& settingsStore = settings();
        return std::make_unique<ApiClient>(
            ApiClient::AddressSource(
                [this, &settingsStore] { return config_.baseUrl(settingsStore.serviceAddress()); }),
            [this, &settingsStore] { return config_.apiKey(settingsStore.apiKeyOverride()); }, platform_.apiTimeouts);
    });
}

SessionStore& AppContainer::session() {
    return made(session_, [&] { return std::make_unique<SessionStore>(apiClient()); });
}

LimitsInForce& AppContainer::limits() {
    return made(limits_, [&] { return std::make_unique<LimitsInForce>(apiClient()); });
}

PipelineService& AppContainer::pipeline() {
    return made(pipeline_, [&] { return std::make_unique<PipelineService>(apiClient(), audioStore()); });
}

ReportGenerationService& AppContainer::reportGeneration() {
    return made(reportGeneration_, [&] { return std::make_unique<ReportGenerationService>(apiClient()); });
}

ReportPrinter* AppContainer::reportPrinter() {
    if (!reportPrinterMade_) {
        reportPrinterMade_ = true;
        if (platform_.makeReportPrinter) reportPrinter_ = platform_.makeReportPrinter();
    }
    return reportPrinter_.get();
}

PdfService& AppContainer::pdf() {
    return made(pdf_, [&] {
        SettingsStore& settingsStore = settings();
        PdfService::Sources sources;
        sources.facilityName = [&settingsStore] { return settingsStore.facilityName().value_or(QString()); };
        sources.sonographerName = [&settingsStore] { return settingsStore.sonographerName().value_or(QString()); };
        return std::make_unique<PdfService>(std::move(sources), reportPrinter());
    });
}

ReportVersions& AppContainer::reportVersions() {
    return made(reportVersions_,
                [&] { return std::make_unique<ReportVersions>(store_.box(box_names::kReportVersions)); });
}

RecordCascade& AppContainer::cascade() {
    return made(cascade_, [&] { return std::make_unique<RecordCascade>(store_, audioStore(), reportVersions()); });
}

PatientRegistry& AppContainer::patients() {
    return made(patients_, [&] {
        auto registry = std::make_unique<PatientRegistry>(store_, cascade(), reportVersions());
        // A patient's cascade holds the patient's recordings the way a take or the queue does.
        registry->setFlightControl({[this](const QString& id) { return recordingSession().claim(id); },
                                    [this](const QString& id) { recordingSession().release(id); }});
        return registry;
    });
}

ReportList& AppContainer::reports() {
    return made(reports_, [&] { return std::make_unique<ReportList>(store_, reportVersions()); });
}

DashboardCounts& AppContainer::dashboardCounts() {
    return made(dashboardCounts_, [&] { return std::make_unique<DashboardCounts>(reports()); });
}

Connectivity& AppContainer::connectivity() {
    return made(connectivity_, [&] {
        ConnectivityMonitor* monitor = platform_.connectivityMonitor;
        if (!monitor) {
            systemMonitor_ = std::make_unique<SystemConnectivityMonitor>();
            monitor = systemMonitor_.get();
        }
        return std::make_unique<Connectivity>(*monitor);
    });
}

ServiceStatus& AppContainer::serviceStatus() {
    return made(serviceStatus_, [&] { return std::make_unique<ServiceStatus>(connectivity(), apiClient()); });
}

AudioRecordingService& AppContainer::audioRecordingService() {
    return made(audioRecording_, [&] {
        LimitsInForce& inForce = limits();
        AudioRecordingService::Setup setup;
        setup.limits = [&inForce] { return inForce.current(); };
        setup.recordingsFolder = QDir(store_.directory()).filePath(QStringLiteral("recordings"));
        setup.tickInterval = platform_.recordingTick;
        return std::make_unique<AudioRecordingService>(
            platform_.makeRecorder ? platform_.makeRecorder() : createMicrophoneRecorder(), std::move(setup));
    });
}

LocalTranscriptionService& AppContainer::localTranscriptionService() {
    return made(localTranscription_, [&] {
        std::unique_ptr<SpeechEngine> engine;
        if (platform_.makeSpeechEngine) {
            engine = platform_.makeSpeechEngine();
        } else {
            const QString& mirror = config_.speechModelBaseUrl;
            engine = std::make_unique<WhisperSpeechEngine>(
                QDir(store_.directory()).filePath(QStringLiteral("models")),
                mirror.isEmpty() ? WhisperSpeechEngine::defaultModelBaseUrl() : QUrl(mirror));
        }
        std::unique_ptr<AudioConverter> converter =
            platform_.makeAudioConverter ? platform_.makeAudioConverter() : std::make_unique<FfmpegAudioConverter>();
        auto service = std::make_unique<LocalTranscriptionService>(std::move(engine), std::move(converter));
        // The model chosen in Settings; an unknown stored name leaves the default.
        if (const auto chosen = settings().speechModel()) service->setModelName(*chosen);
        return service;
    });
}

RecordingList& AppContainer::recordings() {
    return made(recordings_, [&] { return std::make_unique<RecordingList>(store_); });
}

InputDevices& AppContainer::inputDevices() {
    return made(inputDevices_, [&] { return std::make_unique<InputDevices>(audioRecordingService()); });
}

RecordingSession& AppContainer::recordingSession() {
    return made(recordingSession_, [&] { return std::make_unique<RecordingSession>(*this); });
}

ClinicDicom& AppContainer::dicom() {
    return made(dicom_, [&] {
        return std::make_unique<ClinicDicom>(*this, QDir(StoragePaths::appRoot()).filePath(QStringLiteral("dicom")));
    });
}

OfflineQueue& AppContainer::offlineQueue() {
    return made(offlineQueue_, [&] { return std::make_unique<OfflineQueue>(*this); });
}

DeliveryQueue& AppContainer::deliveryQueue() {
    return made(deliveryQueue_, [&] { return std::make_unique<DeliveryQueue>(*this); });
}

Notices& AppContainer::notices() {
    return made(notices_, [&] { return std::make_unique<Notices>(); });
}

FileManager& AppContainer::fileManager() {
    if (platform_.fileManager) return *platform_.fileManager;
    return made(systemFileManager_, [] { return createSystemFileManager(); });
}

std::unique_ptr<AudioPlayer> AppContainer::makeAudioPlayer() {
    return platform_.makeAudioPlayer ? platform_.makeAudioPlayer() : createSystemAudioPlayer();
}

std::shared_ptr<const Patient> AppContainer::patientById(const QString& patientId) {
    return patients().patientInList(patientId);
}

PregnancyList& AppContainer::pregnancies() {
    return made(pregnancies_, [&] { return std::make_unique<PregnancyList>(store_); });
}

PregnancyDating AppContainer::currentPregnancy(const QString& patientId, const QDate& day) {
    std::vector<DatingScan> scans;
    for (const auto& report : reports().getReportsByPatientId(patientId))
        if (report) scans.push_back(datingScanOf(*report));
    const DatingScan today{.day = day, .createdAt = Clock::now()};
    return pregnancyAt(today, scans, pregnancies().forPatient(patientId), settings().datingRule());
}

CheckContext AppContainer::checkContext(const Report& report) {
    const std::vector<Pregnancy> pregnancies = this->pregnancies().forPatient(report.patientId);
    CheckContext context = checkContextFor(report, reports().getReportsByPatientId(report.patientId),
                                           settings().growthReference(), pregnancies, settings().datingRule());
    if (!context.pregnancy) return context;
    PregnancyDating& p = *context.pregnancy;
    // The report that dated a stored pregnancy, since moved to another patient: the dating stays as
    // established, and the sonographer is told.
    if (p.established && !p.datingReportId.isEmpty() && p.datingReportId != report.id) {
        const auto dating = reports().getReportById(p.datingReportId);
        if (!dating || dating->patientId != report.patientId)
            p.warnings << QStringLiteral(
                              "The report that dated this pregnancy (%1) %2; the due date stays as established "
                              "until the pregnancy is corrected.")
                              .arg(p.datingDate.toString(Qt::ISODate),
                                   dating ? QStringLiteral("now belongs to another patient")
                                          : QStringLiteral("is no longer stored"));
    }
    // Established once: when the report that dated it (or, for the LMP alone, this report) is signed;
    // the fetuses likewise, when the report that first stated them is signed.
    const auto signedHere = [&](const QString& reportId) {
        const auto signer = reports().getReportById(reportId.isEmpty() ? report.id : reportId);
        return signer && signer->status == ReportStatus::finalized && signer->patientId == report.patientId;
    };
    const bool datingToStore = p.dated() && !p.established && signedHere(p.datingReportId);
    const bool fetusesToStore =
        p.fetuses.known() && !p.fetuses.established && !p.fetuses.reportId.isEmpty() && signedHere(p.fetuses.reportId);
    if (datingToStore || fetusesToStore) {
        PregnancyDating toStore = p;
        if (!datingToStore) toStore.method.reset();  // not signed yet: not stored
        if (!fetusesToStore) toStore.fetuses = {};
        detach(this->pregnancies().establish(report.patientId, std::move(toStore)),
               QStringLiteral("Establishing the pregnancy's dating"));
    }
    return context;
}

PatientActivity AppContainer::patientActivity(const QString& patientId) {
    if (!activityWatched_) {
        // Any change of a report or a recording may move someone's activity.
        for (const QString& name : {box_names::kReports, box_names::kRecordings})
            connect(&store_.box(name), &Box::changed, this, [this] { activity_.clear(); });
        activityWatched_ = true;
    }
    auto it = activity_.find(patientId);
    if (it == activity_.end()) it = activity_.insert(patientId, computePatientActivity(store_, patientId));
    return *it;
}

}  // namespace corvanta
