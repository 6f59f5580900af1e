#pragma once
// Shared helpers for the tests: running tasks to completion, files, and a file layer that fails
// on demand.

#include "store/store_io.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTest>

#include <QCoro/QCoroTask>

#include <atomic>
#include <exception>
#include <functional>
#include <optional>

namespace corvanta {

// Runs a task to completion on a nested event loop and returns its result, rethrowing its error.
// (QCoro::waitFor never returns when the task throws.)
template <class T>
T runTask(QCoro::Task<T>&& task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [](QCoro::Task<T> t, QEventLoop& l, bool& d, std::exception_ptr& e, auto& r) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                r.emplace(true);
            } else {
                r.emplace(co_await std::move(t));
            }
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
        l.quit();
    };
    auto running = runner(std::move(task), loop, done, error, result);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Lets queued events (such as box change events) be delivered.
void processEvents();

// Waits (running the event loop) until `done` holds, up to `ms` milliseconds.
template <class F>
bool eventually(F&& done, int ms = 5000) {
    return QTest::qWaitFor(std::forward<F>(done), ms);
}

QByteArray readFileBytes(const QString& path);
void writeFileBytes(const QString& path, const QByteArray& bytes);
// Hex digits with any white space between them.
QByteArray hexBytes(const char* hex);

// A file layer that fails the operations a test asks for and logs what it was asked to do.
class FaultyStoreIo : public StoreIo {
public:
    // Fail the n-th write from now (1 = the next); with `partialBytes` > 0, that many bytes reach the
    // file before the failure, as in a torn write.
    void failWrite(int n = 1, qint64 partialBytes = 0) {
        writesUntilFailure_ = n;
        partialBytes_ = partialBytes;
    }
    // As a program killed at its n-th write from now (1 = the next): that write and every later one
    // fail, none reaching the file but for `partialBytes` of the n-th (a torn write).
    void failWritesFrom(int n, qint64 partialBytes = 0) {
        killedAt_ = n;
        killPartialBytes_ = partialBytes;
    }
    void failSync(bool on = true) { failSync_ = on; }
    void failReplace(bool on = true) { failReplace_ = on; }
    // Every sync from now takes `ms` milliseconds longer, so that a test can act while a write is
    // on its way.
    void slowSync(int ms) { slowSyncMs_ = ms; }

    // "write <file>", "sync <file>", "replace <from> <to>", "syncDirectory <dir>", ...; the boxes'
    // workers add to it from their own threads, so read it once they are idle.
    QStringList calls;

    void write(QFile& file, qint64 pos, const char* data, qint64 size) override;
    void truncate(QFile& file, qint64 size) override;
    void sync(QFile& file) override;
    void replace(const QString& from, const QString& to) override;
    void syncDirectory(const QString& dir) override;

private:
    void record(const QString& call) {
        const QMutexLocker lock(&callsMutex_);
        calls << call;
    }

    QMutex callsMutex_;
    std::atomic<int> writesUntilFailure_ = 0;
    std::atomic<int> killedAt_ = 0;  // 0: not killed; else writes left until the kill, counting down to 1
    std::atomic<qint64> killPartialBytes_ = 0;
    std::atomic<bool> killed_ = false;
    qint64 partialBytes_ = 0;
    bool failSync_ = false;
    bool failReplace_ = false;
    std::atomic<int> slowSyncMs_ = 0;
};

}  // namespace corvanta
