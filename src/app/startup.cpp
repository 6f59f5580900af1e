#include "app/startup.h"

#include "config/env_file.h"
#include "platform/debug_log.h"
#include "platform/private_files.h"
#include "controllers/app_container.h"
#include "controllers/offline_queue.h"
#include "controllers/record_cascade.h"
#include "controllers/recording_session.h"
#include "controllers/report_list.h"
#include "platform/detached.h"
#include "services/local_transcription_service.h"
#include "services/service_limits.h"
#include "services/session_store.h"
#include "config/app_config.h"
#include "records/store.h"
#include "store/storage_paths.h"
#include "app/main_window.h"
#include "widgets/report_printer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>

namespace corvanta {

namespace {

// The store is the one thing the program cannot start without. Say what failed, why, and where the
// data folder is, so that support can look at it. `consequence` says what became of the files.
StartupFailure refuseToStart(const QString& what, const QString& reason, const QString& consequence,
                             const QString& dataFolder) {
    debugLog(QStringLiteral("Start-up stopped: %1: %2").arg(what, reason));
    return StartupFailure{
        MainWindow::kTitle,
        QCoreApplication::translate("Startup", "Corvanta cannot open its data (%1).").arg(what),
        reason + QStringLiteral("\n\n") + (consequence.isEmpty() ? QString() : consequence + QLatin1Char(' ')) +
            QCoreApplication::translate("Startup", "The data folder is %1.").arg(QDir::toNativeSeparators(dataFolder)),
    };
}

}  // namespace

StartupOptions StartupOptions::fromArguments(const QStringList& arguments) {
    StartupOptions options;
    options.envFile = packagedEnvFilePath();
    QCommandLineParser parser;
    const QCommandLineOption location(QStringLiteral("location"), QStringLiteral("The first location to show."),
                                      QStringLiteral("path"), QStringLiteral("/"));
    parser.addOption(location);
    // Unknown options (the platform's own, say) are not ours to refuse.
    (void)parser.parse(arguments);
    if (parser.isSet(location)) options.initialLocation = parser.value(location);
    return options;
}

RunningApp::RunningApp(std::unique_ptr<Store> store, std::unique_ptr<AppContainer> container,
                       std::unique_ptr<MainWindow> window)
    : store_(std::move(store)), container_(std::move(container)), window_(std::move(window)) {}

RunningApp::~RunningApp() {
    window_.reset();
    container_.reset();
    store_.reset();
}

std::variant<std::unique_ptr<RunningApp>, StartupFailure> Startup::run(QApplication&, const StartupOptions& options) {
    QApplication::setApplicationName(MainWindow::kTitle);
    QElapsedTimer elapsed;
    elapsed.start();
    // Where the data lives; nothing is created yet.
    const QString dataFolder = StoragePaths::appRootPath();
    QString folderError;
    try {
        StoragePaths::appRoot();
    } catch (const StoreError& e) {
        folderError = e.message();
    }
    if (options.logToFile && folderError.isEmpty())
        setDebugLogFile(QDir(dataFolder).filePath(QStringLiteral("logs/corvanta.log")));

    // The packaged environment file (its absence is logged and tolerated).
    const AppConfig config = AppConfig::fromEnv(EnvTable::load(options.envFile));

    // The local store.
    if (!folderError.isEmpty())
        return refuseToStart(QCoreApplication::translate("Startup", "the data folder"), folderError,
                             QCoreApplication::translate("Startup", "Nothing was written."), dataFolder);
    std::unique_ptr<Store> store;
    try {
        store = Store::open(dataFolder);
    } catch (const Store::OpenError& e) {
        // A box that will not open is left as it is; boxes opened before it may have been repaired.
        return refuseToStart(QCoreApplication::translate("Startup", "the box \"%1\"").arg(e.boxName), e.reason,
                             QCoreApplication::translate("Startup", "The files of that box were left as they are."),
                             dataFolder);
    } catch (const StoreError& e) {
        return refuseToStart(QCoreApplication::translate("Startup", "the data folder"), e.message(), QString(),
                             dataFolder);
    }

    const qint64 storeMs = elapsed.elapsed();

    // The takes are patient data: what an earlier version left readable by everyone (the folder
    // 0755, its audio 0644) becomes the user's alone before anything else reads it.
    narrowFolderToOwner(QDir(dataFolder).filePath(QStringLiteral("recordings")));

    // The state container. Nothing of the sign-in is restored: every start begins signed out.
    AppContainer::Platform platform = options.platform;
    if (!platform.makeReportPrinter)
        platform.makeReportPrinter = [] { return std::make_unique<PrintDialogReportPrinter>(); };
    auto container = std::make_unique<AppContainer>(*store, config, std::move(platform));

    // The service's limits: asked for now, answered whenever; the defaults apply meanwhile.
    detach(container->limits().refresh(), QStringLiteral("The service limits request"));

    // Takes a crash or power cut left unstopped become stopped recordings with their audio, which
    // the user is offered to finish; then the offline queue starts watching for pending takes
    // before the first screen shows.
    // Before them, what a crash cut short is set right: deletions are finished and versions of
    // signings that never completed are taken back. Each makes its changes in memory before its
    // first wait, so what comes after sees the store as set right.
    detach(container->cascade().finishInterrupted(), QStringLiteral("Finishing interrupted deletions"));
    detach(container->reports().repairInterruptedSignings(), QStringLiteral("Taking back interrupted signings"));
    detach(container->recordingSession().recoverAbandonedTakes(), QStringLiteral("Recovering abandoned takes"));
    container->offlineQueue();
    container->deliveryQueue();

    // On-device transcription learns whether its model is here, in the background.
    detach(container->localTranscriptionService().warmUp(), QStringLiteral("The on-device model warm-up"));

    // The root view, with its theme and locale.
    auto window = std::make_unique<MainWindow>(*container, options.initialLocation);
    window->resize(kInitialWidth, kInitialHeight);
    // How long a start takes, and where: support's first question when a start feels slow.
    debugLog(QStringLiteral("Start-up: store open after %1 ms, first screen built after %2 ms")
                 .arg(storeMs)
                 .arg(elapsed.elapsed()));
    auto running = std::make_unique<RunningApp>(std::move(store), std::move(container), std::move(window));
    for (const QString& name : box_names::all()) {
        const std::optional<BoxRecovery>& recovery = running->store().box(name).recovery();
        if (!recovery) continue;
        const QString notice =
            QCoreApplication::translate("Startup",
                                        "Part of the box \"%1\" was damaged and could not be read (%2 bytes). Corvanta "
                                        "repaired the box and kept a copy of the damaged file at %3.")
                .arg(name)
                .arg(recovery->bytesDropped)
                .arg(QDir::toNativeSeparators(recovery->copyPath));
        debugLog(notice);
        running->addNotice(notice);
    }
    return running;
}

namespace {
QtMessageHandler beforeSilencing = nullptr;
void dropSizeHintWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    if (beforeSilencing) beforeSilencing(type, context, message);
}
}  // namespace

void silenceOffscreenSizeHints() { beforeSilencing = qInstallMessageHandler(dropSizeHintWarnings); }

}  // namespace corvanta
