#include "providers/app_container.h"

#include "providers/connectivity_provider.h"
#include "providers/patient_provider.h"
#include "providers/report_provider.h"

#include "config/app_config.h"
#include "platform/audio_converter.h"
#include "platform/microphone_recorder.h"
#include "platform/speech_engine.h"
#include "services/audio_recording_service.h"
#include "services/local_transcription_service.h"
#include "store/storage_paths.h"

#include <QDir>

AppContainer::AppContainer(Store& store, QObject* parent) : QObject(parent), store_(store) {}

AppContainer::~AppContainer() {
    // Later entries may hold on to earlier ones, so they go first.
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) entries_.at(*it).destroy();
}

PatientListNotifier& AppContainer::patientListProvider() {
    return entry<PatientListNotifier>([&] { return std::make_unique<PatientListNotifier>(store_); });
}

ReportListNotifier& AppContainer::reportListProvider() {
    return entry<ReportListNotifier>([&] { return std::make_unique<ReportListNotifier>(store_); });
}

DashboardStatsNotifier& AppContainer::dashboardStatsProvider() {
    return entry<DashboardStatsNotifier>([&] { return std::make_unique<DashboardStatsNotifier>(reportListProvider()); });
}

ConnectivityNotifier& AppContainer::connectivityProvider() {
    return entry<ConnectivityNotifier>([] { return std::make_unique<ConnectivityNotifier>(connectivityMonitor()); });
}

AudioRecordingService& AppContainer::audioRecordingServiceProvider() {
    return entry<AudioRecordingService>([] { return std::make_unique<AudioRecordingService>(createMicrophoneRecorder()); });
}

LocalTranscriptionService& AppContainer::localTranscriptionServiceProvider() {
    return entry<LocalTranscriptionService>([] {
        const QString mirror = AppConfig::speechModelBaseUrl();
        auto engine = std::make_unique<WhisperSpeechEngine>(
            QDir(StoragePaths::appRoot()).filePath("models"),
            mirror.isEmpty() ? WhisperSpeechEngine::defaultModelBaseUrl() : QUrl(mirror));
        return std::make_unique<LocalTranscriptionService>(std::move(engine), std::make_unique<FfmpegAudioConverter>());
    });
}

std::shared_ptr<const Patient> AppContainer::patientByIdProvider(const QString& patientId) {
    return patientListProvider().patientInList(patientId);
}

const PatientActivity& AppContainer::patientActivityProvider(const QString& patientId) {
    return entry<PatientActivity>(
        [&] { return std::make_unique<PatientActivity>(computePatientActivity(store_, patientId)); }, patientId);
}
