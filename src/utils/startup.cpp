#include "utils/startup.h"

#include "config/env_file.h"
#include "platform/debug_log.h"
#include "providers/app_container.h"
#include "services/local_transcription_service.h"
#include "services/service_limits.h"
#include "services/session_store.h"
#include "store/hive_service.h"
#include "store/storage_paths.h"
#include "utils/my_app.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>

namespace {

// The store is the one thing the program cannot start without. Say which box failed and why, and
// leave its files exactly as they are so that support can look at them.
StartupFailure refuseToStart(const QString& what, const QString& reason) {
    debugLog(QStringLiteral("Start-up stopped: %1: %2").arg(what, reason));
    return StartupFailure{
        MyApp::kTitle,
        QStringLiteral("Corvanta cannot open its data (%1).").arg(what),
        QStringLiteral("%1\n\nNo files were changed. The data folder is %2.")
            .arg(reason, QDir::toNativeSeparators(StoragePaths::appRoot())),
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

RunningApp::RunningApp(std::unique_ptr<AppContainer> container, std::unique_ptr<MyApp> window)
    : container_(std::move(container)), window_(std::move(window)) {}

RunningApp::~RunningApp() {
    window_.reset();
    container_.reset();
}

std::variant<std::unique_ptr<RunningApp>, StartupFailure> Startup::run(QApplication&, const StartupOptions& options) {
    QApplication::setApplicationName(MyApp::kTitle);
    QElapsedTimer elapsed;
    elapsed.start();
    if (options.logToFile) {
        try {
            setDebugLogFile(QDir(StoragePaths::appRoot()).filePath(QStringLiteral("logs/corvanta.log")));
        } catch (const StoreError& e) {
            debugLog(e.message());
        }
    }

    // 2. The packaged environment file (its absence is logged and tolerated).
    EnvTable::load(options.envFile);

    // 3. The local store.
    try {
        HiveService::init();
    } catch (const Store::OpenError& e) {
        return refuseToStart(QStringLiteral("the box \"%1\"").arg(e.boxName), e.reason);
    } catch (const StoreError& e) {
        return refuseToStart(QStringLiteral("the data folder"), e.message());
    }

    const qint64 storeMs = elapsed.elapsed();

    // 4. The sign-in hook: completes at once, nothing is restored.
    SessionStore::restore();

    // 5. The service's limits: asked for now, answered whenever; the defaults apply meanwhile.
    ServiceLimits::refresh();

    // 6. The state container.
    auto container = std::make_unique<AppContainer>(HiveService::store());

    // 8. On-device transcription learns whether its model is here, in the background.
    container->localTranscriptionServiceProvider().warmUp();

    // 9. The root view, with its theme and locale.
    auto window = std::make_unique<MyApp>(*container, options.initialLocation);
    window->resize(kInitialWidth, kInitialHeight);
    // How long a start takes, and where: support's first question when a start feels slow.
    debugLog(QStringLiteral("Start-up: store open after %1 ms, first screen built after %2 ms")
                 .arg(storeMs)
                 .arg(elapsed.elapsed()));
    return std::make_unique<RunningApp>(std::move(container), std::move(window));
}
