// Start-up: from nothing to the first window, in a fixed order.

#include "config/env_file.h"
#include "platform/debug_log.h"
#include "store/hive_service.h"
#include "store/storage_paths.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMessageBox>

namespace {

// The store is the one thing the program cannot start without. Say which box failed and why, and
// leave its files exactly as they are so that support can look at them.
int refuseToStart(const QString& what, const QString& reason) {
    debugLog(QStringLiteral("Start-up stopped: %1: %2").arg(what, reason));
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Corvanta"),
                    QStringLiteral("Corvanta cannot open its data (%1).").arg(what));
    box.setInformativeText(QStringLiteral("%1\n\nNo files were changed. The data folder is %2.")
                               .arg(reason, QDir::toNativeSeparators(StoragePaths::appRoot())));
    box.exec();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // 1. The UI toolkit.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvanta"));
    try {
        setDebugLogFile(QDir(StoragePaths::appRoot()).filePath(QStringLiteral("logs/corvanta.log")));
    } catch (const StoreError& e) {
        debugLog(e.message());
    }

    // 2. The packaged environment file (its absence is logged and tolerated).
    EnvTable::load(packagedEnvFilePath());

    // 3. The local store.
    try {
        HiveService::init();
    } catch (const Store::OpenError& e) {
        return refuseToStart(QStringLiteral("the box \"%1\"").arg(e.boxName), e.reason);
    } catch (const StoreError& e) {
        return refuseToStart(QStringLiteral("the data folder"), e.message());
    }

    // 9. The root view.
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Corvanta"));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
