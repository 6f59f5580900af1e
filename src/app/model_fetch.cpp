#include "app/model_fetch.h"

#include "config/app_config.h"
#include "platform/speech_engine.h"
#include "services/local_transcription_service.h"
#include "store/storage_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <exception>

namespace corvanta {

namespace {

void print(const QString& text, bool newline = true) {
    std::fprintf(stdout, newline ? "%s\n" : "%s", qPrintable(text));
    std::fflush(stdout);
}

// Whether the model is sound, else fetches it; the error's text when that fails, empty on success.
QCoro::Task<void> install(SpeechEngine& engine, const QString& name, QString& error, bool& fetched) {
    try {
        const bool ready = co_await engine.checkModel(name);
        if (ready) co_return;
        co_await engine.downloadModel(name);
        fetched = true;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
}

}  // namespace

int fetchSpeechModel(const QString& envFile) {
    const AppConfig config = AppConfig::fromEnv(EnvTable::load(envFile));
    const QString& mirror = config.speechModelBaseUrl;
    const QString name = LocalTranscriptionService::kModelName;
    // The same folder the program transcribes from.
    WhisperSpeechEngine engine(QDir(StoragePaths::appRoot()).filePath(QStringLiteral("models")),
                               mirror.isEmpty() ? WhisperSpeechEngine::defaultModelBaseUrl() : QUrl(mirror));
    int shown = -1;
    QObject::connect(&engine, &SpeechEngine::downloadProgress, &engine, [&](qint64 received, qint64 total) {
        if (total <= 0) return;
        const int percent = static_cast<int>(received * 100 / total);
        if (percent == shown) return;
        shown = percent;
        print(QStringLiteral("\rFetching the speech model (%1): %2 %").arg(name).arg(percent), false);
    });

    QString error;
    bool fetched = false;
    bool done = false;
    QEventLoop loop;
    auto run = [&]() -> QCoro::Task<void> {
        co_await install(engine, name, error, fetched);
        done = true;
        loop.quit();
    };
    auto task = run();
    if (!done) loop.exec();
    if (shown >= 0) print(QString());
    if (!error.isEmpty()) {
        print(QStringLiteral("The speech model could not be fetched: %1").arg(error));
        return 1;
    }
    print(fetched ? QStringLiteral("The speech model is installed: %1").arg(engine.modelPath(name))
                  : QStringLiteral("The speech model is already installed: %1").arg(engine.modelPath(name)));
    return 0;
}

}  // namespace corvanta
