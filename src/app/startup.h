#pragma once
// From a running QApplication to the first window, in a fixed order: the environment file, the
// local store, the state container, the service limits (asked for, not awaited), the on-device
// model check, and the root view. The executable's main() makes the QApplication and shows what this returns;
// tests run the same sequence.

#include "controllers/app_container.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <variant>

class QApplication;

namespace corvanta {

class MainWindow;
class Store;

struct StartupOptions {
    QString envFile;                               // the packaged environment file
    QString initialLocation = QStringLiteral("/");  // where the router starts
    bool logToFile = true;                          // the debug log also goes to the data folder
    AppContainer::Platform platform;                // the real machine unless a test says otherwise

    // The packaged file, and "--location <path>" from the command line when given.
    static StartupOptions fromArguments(const QStringList& arguments);
};

// For the tools that draw the real screens without a display: drops the offscreen platform's
// warning about every window size hint it cannot pass on (nothing anyone could act on).
void silenceOffscreenSizeHints();

// Why the program cannot start: what the message box says.
struct StartupFailure {
    QString title;
    QString text;
    QString informativeText;
};

// The open store, the state container and the root view, alive together; they end in the other order.
class RunningApp {
public:
    RunningApp(std::unique_ptr<Store> store, std::unique_ptr<AppContainer> container, std::unique_ptr<MainWindow> window);
    ~RunningApp();
    Store& store() { return *store_; }
    // What the user must be told once the window shows: boxes repaired at opening, and where the
    // copies of their damaged files are.
    const QStringList& notices() const { return notices_; }
    void addNotice(const QString& text) { notices_ << text; }
    AppContainer& container() { return *container_; }
    MainWindow& window() { return *window_; }

private:
    std::unique_ptr<Store> store_;
    std::unique_ptr<AppContainer> container_;
    std::unique_ptr<MainWindow> window_;
    QStringList notices_;
};

class Startup {
public:
    static constexpr int kInitialWidth = 1280;
    static constexpr int kInitialHeight = 800;

    // Runs every step after the UI toolkit's own; the window is built but not yet shown.
    static std::variant<std::unique_ptr<RunningApp>, StartupFailure> run(QApplication& app, const StartupOptions& options);
};

}  // namespace corvanta
