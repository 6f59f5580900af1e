#pragma once
// A store in a folder of the test's own with a state container over it, wired to fakes: a secret
// protector that needs no key file, a connectivity monitor the test controls, and short time-outs
// for the reporting-service client. What the test does not set is the program's default.

#include "controllers/app_container.h"
#include "platform/audio_player.h"
#include "platform/connectivity_monitor.h"
#include "platform/file_manager.h"
#include "platform/secret_protection.h"
#include "records/store.h"

#include <QDir>

#include <memory>

namespace corvanta {

// Seals by marking, so that a test can tell sealed bytes from clear ones; opens only its own marks.
class FakeSecretProtector : public SecretProtector {
public:
    QByteArray protect(const QByteArray& plain) override { return QByteArrayLiteral("sealed:") + plain.toBase64(); }
    std::optional<QByteArray> unprotect(const QByteArray& blob) override {
        if (!blob.startsWith("sealed:")) return std::nullopt;
        return QByteArray::fromBase64(blob.mid(7));
    }
};

class TestApp {
public:
    // Opens the store in `directory` (created when missing).
    // `platform` supplies what the test wants of its own (a recorder, the recording clock); the
    // connectivity monitor and the secret protector are always the fakes below.
    explicit TestApp(const QString& directory, AppConfig config = {}, Box::Options options = {},
                     ApiClient::Timeouts timeouts = {}, AppContainer::Platform platform = {}) {
        QDir().mkpath(directory);
        store = Store::open(directory, std::move(options));
        platform.connectivityMonitor = &monitor;
        platform.secretProtector = &protector;
        if (!platform.fileManager) platform.fileManager = &fileManager;
        if (!platform.makeAudioPlayer) platform.makeAudioPlayer = [] { return std::make_unique<SilentAudioPlayer>(); };
        platform.apiTimeouts = timeouts;
        container = std::make_unique<AppContainer>(*store, std::move(config), std::move(platform));
    }
    ~TestApp() {
        container.reset();
        store.reset();
    }

    AppContainer& operator*() { return *container; }
    AppContainer* operator->() { return container.get(); }

    FakeConnectivityMonitor monitor;
    FakeSecretProtector protector;
    FakeFileManager fileManager;
    std::unique_ptr<Store> store;
    std::unique_ptr<AppContainer> container;
};

}  // namespace corvanta
