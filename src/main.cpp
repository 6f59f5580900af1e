// Start-up: from nothing to the first window, in a fixed order (the steps after the UI toolkit
// live in Startup::run, which the tests run too).

#include "app/main_window.h"
#include "app/model_fetch.h"
#include "app/startup.h"
#include "widgets/outside_text.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

using namespace corvanta;


int main(int argc, char** argv) {
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
        return list;
    }();
    // Installs the on-device speech model and ends; no window (scripts/run fetches it this way).
    if (arguments.contains(QStringLiteral("--fetch-model"))) {
        QCoreApplication core(argc, argv);
        return fetchSpeechModel(StartupOptions::fromArguments(QCoreApplication::arguments()).envFile);
    }
    // Says whether a window can be shown here (exit code 0) and ends; scripts/run asks before it
    // starts the program. The minimal platform is the fallback, so a missing display is an answer,
    // not the toolkit's abort.
    if (arguments.contains(QStringLiteral("--check-display"))) {
        QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if (platform.isEmpty()) platform = "xcb";
        qputenv("QT_QPA_PLATFORM", platform + ";minimal");
        QApplication probe(argc, argv);
        return QGuiApplication::platformName() == QLatin1String("minimal") ? 1 : 0;
    }

    // The UI toolkit. Whatever a window or a question shows of a path or a message, it shows as written.
    QApplication app(argc, argv);
    showLabelsAsPlainText(app);

    // Then configuration, store, state container, service limits, model check and the root view.
    auto started = Startup::run(app, StartupOptions::fromArguments(QApplication::arguments()));
    if (const auto* failure = std::get_if<StartupFailure>(&started)) {
        QMessageBox box(QMessageBox::Critical, failure->title, failure->text);
        box.setInformativeText(failure->informativeText);
        box.exec();
        return 1;
    }
    RunningApp& running = *std::get<std::unique_ptr<RunningApp>>(started);
    running.window().show();
    // Repairs made while opening the store are told once the window is up.
    QTimer::singleShot(0, &running.window(), [&running] {
        for (const QString& notice : running.notices())
            QMessageBox::warning(&running.window(), running.window().windowTitle(), notice);
    });
    return app.exec();
}
