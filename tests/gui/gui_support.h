#pragma once
// Shared pieces of the widget tests: finding widgets by name (failing loudly), and a fixture with a
// fresh store, state container and fake connectivity monitor per test.

#include "controllers/app_container.h"
#include "controllers/connectivity.h"
#include "platform/connectivity_monitor.h"
#include "records/store.h"
#include "services/session_store.h"
#include "store/storage_paths.h"
#include "test_app.h"
#include "test_support.h"

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace corvanta {

// The descendant of `root` with that object name and type; throws (failing the test) when missing.
template <class T = QWidget>
T* widget(const QWidget* root, const QString& name) {
    T* found = root->findChild<T*>(name);
    if (!found) throw std::runtime_error("no widget named " + name.toStdString());
    return found;
}

// The text a label shows: markup it renders is gone, as a screen reader hears it.
inline QString shownText(QLabel* label) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// Delivers queued events, including the deletion of replaced screens.
inline void settle() {
    processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    processEvents();
}

// A store in a temporary folder, its state container, and a fake connectivity monitor that says
// "ethernet" until told otherwise.
class GuiTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<FaultyStoreIo> io = std::make_shared<FaultyStoreIo>();
    std::unique_ptr<TestApp> testApp;

    void SetUp() override { restart(); }
    void TearDown() override {
        settle();  // let deferred deletions of screens happen while the container lives
        testApp.reset();
    }
    // Starts over with a fresh container (and `config`) over the same store folder.
    void restart(AppConfig config = {}) {
        settle();
        testApp.reset();
        testApp = std::make_unique<TestApp>(QDir(dir.path()).filePath(QStringLiteral("store")), std::move(config),
                                            Box::Options{nullptr, io});
    }
    AppContainer& container() { return *testApp->container; }
    Store& store() { return *testApp->store; }
    FakeConnectivityMonitor& monitor() { return testApp->monitor; }
};

}  // namespace corvanta
