// The dictation screen while a take runs, and the wait after Stop.
//
//   dictation_bench [--seconds N] [--take-minutes M]
//
// 1. UI-thread CPU time per second of wall time with the recording screen shown, offscreen: idle
//    (no take) and while a WAV-fed take runs with the waveform drawing. The difference is what a
//    take costs the UI thread.
// 2. Stop → report: a take of M minutes (default 2) encoded as the recorder writes it, processed as
//    at the end of a dictation against the stand-in service on loopback.

#include "app/main_window.h"
#include "controllers/app_container.h"
#include "controllers/patient_registry.h"
#include "controllers/recording_session.h"
#include "services/settings_store.h"
#include "platform/audio_codec.h"
#include "store/storage_paths.h"

#include "audio_fixtures.h"
#include "bench_support.h"
#include "stand_in_service.h"
#include "test_app.h"
#include "test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

using namespace corvanta;
using namespace std::chrono_literals;

namespace {

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// UI-thread CPU seconds per wall second over `seconds`.
double uiLoad(int seconds) {
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(seconds * 1000);
    return (threadCpuSeconds() - cpuBefore) / (double(wall.elapsed()) / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    int seconds = 10;
    double takeMinutes = 2;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--seconds") seconds = std::atoi(argv[i + 1]);
        if (std::string(argv[i]) == "--take-minutes") takeMinutes = std::atof(argv[i + 1]);
    }
    std::printf("dictation_bench on %s, load %s\n", cpuModel().c_str(), loadAverage().c_str());

    QTemporaryDir dir;
    StoragePaths::setDocumentsDirForTesting(dir.path());
    StandInService service;
    const QString wav = writeWav(dir.filePath(QStringLiteral("mic.wav")), tone(seconds * 3.0, 0.3));
    qputenv("CORVANTA_MIC_WAV", wav.toLocal8Bit());
    TestApp app(dir.filePath(QStringLiteral("store")), AppConfig{service.baseUrl(), {}, {}});
    const Patient patient = runTask(app->patients().addPatient(QStringLiteral("Bench Patient"), QStringLiteral("B-1"), 30,
                                                                 std::nullopt, QStringLiteral("Early OB – CRL")));
    // The offline queue would take the bench's takes itself; it waits while the bench measures.
    runTask(app->settings().setBoolFlag(true));
    {
        MainWindow window(*app, QStringLiteral("/active-recording/") + patient.id);
        window.resize(1280, 800);
        window.show();
        QTest::qWait(500);
        const double idle = uiLoad(seconds);
        runTask(app->recordingSession().startRecording(patient.id));
        const double recording = uiLoad(seconds);
        runTask(app->recordingSession().stopWithoutGenerating());
        std::printf("UI thread while the screen is idle:      %.2f %% of one core\n", idle * 100);
        std::printf("UI thread while a take runs (waveform):  %.2f %% of one core (%.2fx idle; the take adds %.2f %%)\n",
                    recording * 100, idle > 0 ? recording / idle : 0.0, (recording - idle) * 100);
        std::fflush(stdout);
    }

    // Stop → report for a long take, encoded as the recorder encodes it.
    const QString take = dir.filePath(QStringLiteral("take.m4a"));
    {
        const DecodedAudio speech = tone(takeMinutes * 60, 0.3, PcmFormat{44100, 1});
        M4aEncoder encoder;
        encoder.open(take, speech.format);
        encoder.write(speech.samples.data(), speech.samples.size());
        encoder.finish();
    }
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        Recording r;
        r.id = QStringLiteral("bench-%1").arg(i);
        r.patientId = patient.id;
        r.status = RecordingStatus::stopped;
        r.audioFilePath = take;
        r.createdAt = Clock::now();
        runTask(app.store->box(box_names::kRecordings).putRecord(r));
        QElapsedTimer t;
        t.start();
        const auto reportId = runTask(app->recordingSession().retryPipeline(r.id));
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!reportId) std::printf("no report made\n");
    }
    std::printf("Stop → report, %.0f-minute take (%.1f MB): median %.0f ms of 3\n", takeMinutes,
                double(QFileInfo(take).size()) / 1e6, median(times));
    StoragePaths::setDocumentsDirForTesting({});
    return 0;
}
