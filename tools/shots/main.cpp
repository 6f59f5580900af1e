// corvanta-shots: renders every route of the program, offscreen, into PNG files, so that a person
// without a display can look at the screens. Works on a seeded demo store in a temporary folder; the
// user's own data is never opened.
//
//   corvanta-shots --out DIR
//
// Files are named after the route (and the variant, for the dashboard's other states) and the
// window size, e.g. dashboard-1280x800.png.

#include "demo_store.h"

#include "config/env_file.h"
#include "platform/connectivity_monitor.h"
#include "controllers/app_container.h"
#include "controllers/connectivity.h"
#include "records/store.h"
#include "store/storage_paths.h"
#include "app/main_window.h"
#include "controllers/recording_session.h"
#include "screens/active_recording_screen.h"
#include "widgets/recording_controls.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <functional>

using namespace corvanta;


namespace {

struct Shot {
    QString name;
    QString location;
    std::function<void(MainWindow&)> prepare;  // run once the screen is shown
    bool emptyStore = false;
    bool offline = false;
};

struct Size {
    int width;
    int height;
};

// The dictation screen showing a take in `status` (two minutes in, 45 s before the limit), with
// a waveform of speech-like levels.
std::function<void(MainWindow&)> takeIn(RecordingStatus status, const QString& error = {}) {
    return [status, error](MainWindow& w) {
        auto* screen = w.findChild<ActiveRecordingScreen*>();
        if (!screen) return;
        if (auto* wave = w.findChild<WaveformVisualizer*>())
            for (int i = 0; i < WaveformVisualizer::kBars; ++i) wave->pushLevel(-42.0 + 30.0 * std::abs(std::sin(i * 0.45)));
        RecordingState state;
        state.status = status;
        state.duration = std::chrono::seconds(135);
        state.maxDuration = std::chrono::seconds(180);
        if (!error.isEmpty()) state.error = error;
        screen->showState(state);
    };
}

QtMessageHandler previousHandler = nullptr;

// The offscreen platform warns about every window size hint it cannot pass on; nothing to act on.
void quietOffscreenWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvanta-shots"));
    previousHandler = qInstallMessageHandler(quietOffscreenWarnings);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders every screen of Corvanta to PNG files."));
    parser.addHelpOption();
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder for the PNG files."), QStringLiteral("dir"));
    parser.addOption(outOption);
    parser.process(app);
    if (!parser.isSet(outOption)) {
        std::fprintf(stderr, "corvanta-shots: --out DIR is required\n");
        return 2;
    }
    const QDir out(parser.value(outOption));
    if (!QDir().mkpath(out.absolutePath())) {
        std::fprintf(stderr, "corvanta-shots: cannot create %s\n", qPrintable(out.absolutePath()));
        return 1;
    }

    QTemporaryDir scratch;
    FakeConnectivityMonitor monitor;
    AppContainer::Platform platform;
    platform.connectivityMonitor = &monitor;

    auto demoStore = Store::open(QDir(scratch.path()).filePath(QStringLiteral("demo")));
    const DemoIds ids = seedDemoStore(*demoStore);
    auto emptyStore = Store::open(QDir(scratch.path()).filePath(QStringLiteral("empty")));

    const QList<Shot> shots = {
        {QStringLiteral("welcome"), QStringLiteral("/welcome"), {}},
        {QStringLiteral("welcome-error"), QStringLiteral("/welcome"),
         [](MainWindow& w) {
             if (auto* b = w.findChild<QPushButton*>(QStringLiteral("continueButton"))) b->click();
         }},
        {QStringLiteral("dashboard"), QStringLiteral("/"), {}},
        {QStringLiteral("dashboard-search"), QStringLiteral("/"),
         [](MainWindow& w) {
             if (auto* e = w.findChild<QLineEdit*>(QStringLiteral("searchEdit"))) e->setText(QStringLiteral("crl"));
         }},
        {QStringLiteral("dashboard-nomatch"), QStringLiteral("/"),
         [](MainWindow& w) {
             if (auto* e = w.findChild<QLineEdit*>(QStringLiteral("searchEdit"))) e->setText(QStringLiteral("zzz"));
         }},
        {QStringLiteral("dashboard-scrolled"), QStringLiteral("/"),
         [](MainWindow& w) {
             // The oldest rows: the very long name, and the report whose patient was deleted.
             if (auto* t = w.findChild<QTableView*>(QStringLiteral("reportsTable"))) t->scrollToBottom();
         }},
        {QStringLiteral("dashboard-offline"), QStringLiteral("/"), {}, false, true},
        {QStringLiteral("dashboard-empty"), QStringLiteral("/"), {}, true},
        {QStringLiteral("newScan"), QStringLiteral("/new-scan"), {}},
        {QStringLiteral("reportEditor"), QStringLiteral("/report-editor/") + ids.reportId, {}},
        {QStringLiteral("settings"), QStringLiteral("/settings"), {}},
        {QStringLiteral("patients"), QStringLiteral("/patients"), {}},
        {QStringLiteral("patientDetail"), QStringLiteral("/patients/") + ids.patientId, {}},
        {QStringLiteral("recordings"), QStringLiteral("/recordings"), {}},
        {QStringLiteral("recordingDetail"), QStringLiteral("/recordings/") + ids.recordingId, {}},
        {QStringLiteral("activeRecording"), QStringLiteral("/active-recording/") + ids.patientId, {}},
        {QStringLiteral("activeRecording-recording"), QStringLiteral("/active-recording/") + ids.patientId,
         takeIn(RecordingStatus::recording)},
        {QStringLiteral("activeRecording-paused"), QStringLiteral("/active-recording/") + ids.patientId,
         takeIn(RecordingStatus::paused)},
        {QStringLiteral("activeRecording-processing"), QStringLiteral("/active-recording/") + ids.patientId,
         takeIn(RecordingStatus::processing)},
        {QStringLiteral("activeRecording-error"), QStringLiteral("/active-recording/") + ids.patientId,
         takeIn(RecordingStatus::stopped, QStringLiteral("Could not reach the reporting service. Check the connection "
                                                         "and try again."))},
        {QStringLiteral("notFound"), QStringLiteral("/no-such-page"), {}},
    };
    const Size sizes[] = {{1280, 800}, {600, 900}};

    int written = 0;
    for (const Shot& shot : shots) {
        for (const Size size : sizes) {
            monitor.setKinds(shot.offline ? QList<ConnectionKind>{ConnectionKind::none}
                                          : QList<ConnectionKind>{ConnectionKind::ethernet});
            AppContainer container(shot.emptyStore ? *emptyStore : *demoStore, AppConfig{}, platform);
            container.connectivity();  // follow the monitor from here on
            monitor.setKinds(shot.offline ? QList<ConnectionKind>{ConnectionKind::none}
                                          : QList<ConnectionKind>{ConnectionKind::ethernet});
            MainWindow window(container, shot.location);
            window.resize(size.width, size.height);
            window.show();
            settle();
            if (shot.prepare) {
                shot.prepare(window);
                settle();
            }
            const QString file = out.filePath(QStringLiteral("%1-%2x%3.png").arg(shot.name).arg(size.width).arg(size.height));
            if (!window.grab().save(file)) {
                std::fprintf(stderr, "corvanta-shots: cannot write %s\n", qPrintable(file));
                return 1;
            }
            std::printf("%s\n", qPrintable(file));
            ++written;
            window.close();
        }
    }
    std::printf("corvanta-shots: %d screenshots in %s\n", written, qPrintable(out.absolutePath()));
    return 0;
}
