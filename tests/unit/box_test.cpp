// Writing to boxes: memory first, then the file in order; failed writes, compaction, clearing,
// locking, change events, and the six boxes of the program's store.

#include "models/patient.h"
#include "models/date_time.h"
#include "platform/audio_codec.h"
#include "platform/debug_log.h"
#include "store/box.h"
#include "records/store.h"
#include "store/storage_paths.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <random>

#include <gtest/gtest.h>

using namespace corvanta;

namespace {

StoreValue text(const QString& s) { return StoreValue(s); }
QString key(int i) { return QStringLiteral("key-%1").arg(i, 4, 10, QLatin1Char('0')); }

// A file layer that logs every call as "<operation> <file name>" and fails the calls a test arms:
// the n-th call from now that equals a given line. It can also hold the worker inside a call until
// the test lets it go, so that the test decides which writes queue up behind it.
class StepIo : public StoreIo {
public:
    QStringList calls;

    void failAt(const QString& call, int nth = 1) { armed_.push_back({call, nth}); }
    void holdAt(const QString& call) { hold_ = call; }
    void release() { gate_.release(); }

    void open(QFile& f, QIODevice::OpenMode mode) override {
        step("open " + name(f.fileName()));
        StoreIo::open(f, mode);
    }
    void write(QFile& f, qint64 pos, const char* data, qint64 size) override {
        step("write " + name(f.fileName()));
        StoreIo::write(f, pos, data, size);
    }
    void truncate(QFile& f, qint64 size) override {
        step("truncate " + name(f.fileName()));
        StoreIo::truncate(f, size);
    }
    void sync(QFile& f) override {
        step("sync " + name(f.fileName()));
        StoreIo::sync(f);
    }
    void replace(const QString& from, const QString& to) override {
        step("replace " + name(from));
        StoreIo::replace(from, to);
    }
    void syncDirectory(const QString& dir) override {
        step(QStringLiteral("syncDirectory"));
        StoreIo::syncDirectory(dir);
    }

private:
    static QString name(const QString& path) { return QFileInfo(path).fileName(); }
    void step(const QString& call) {
        {
            QMutexLocker lock(&mutex_);
            calls << call;
        }
        if (call == hold_) {
            hold_.clear();
            gate_.acquire();
        }
        QMutexLocker lock(&mutex_);
        bool fail = false;
        for (auto& [armedCall, countdown] : armed_)
            if (armedCall == call && --countdown == 0) fail = true;
        if (fail) throw StoreError(QStringLiteral("Injected failure of \"%1\"").arg(call));
    }
    QMutex mutex_;
    std::vector<std::pair<QString, int>> armed_;
    QString hold_;
    QSemaphore gate_;
};

using Snapshot = std::map<BoxKey, StoreValue>;

Snapshot snapshot(const Box& box) {
    Snapshot out;
    for (const BoxKey& k : box.keys()) out.emplace(k, *box.get(k));
    return out;
}

std::string describe(const Snapshot& s) {
    std::string out;
    for (const auto& [k, v] : s) {
        const QString* t = v.as<QString>();
        out += boxKeyToString(k).toStdString() + "=" + (t ? t->toStdString() : std::string("?")) + " ";
    }
    return out;
}

// Closes the box and opens its files again: memory must have said what the file reads back.
void expectMemoryMatchesFile(std::unique_ptr<Box>& box, const QString& directory) {
    const Snapshot memory = snapshot(*box);
    box.reset();
    const Snapshot file = snapshot(*Box::open(directory, "b"));
    EXPECT_EQ(describe(memory), describe(file));
}

class BoxTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<FaultyStoreIo> io = std::make_shared<FaultyStoreIo>();

    std::unique_ptr<Box> open(const QString& name = QStringLiteral("b")) {
        return Box::open(dir.path(), name, Box::Options{nullptr, io});
    }
    QString dataPath(const QString& name = QStringLiteral("b")) const { return QDir(dir.path()).filePath(name + ".box"); }
    QByteArray fileBytes() const { return readFileBytes(dataPath()); }
};

TEST_F(BoxTest, PutIsVisibleAtOnceAndReachesTheFileInOrder) {
    auto box = open();
    auto first = box->put(QStringLiteral("a"), text("1"));
    auto second = box->put(QStringLiteral("a"), text("2"));
    EXPECT_EQ(*box->get(QStringLiteral("a")), text("2"));  // before anything is on disk
    runTask(std::move(first));
    runTask(std::move(second));
    box.reset();
    auto again = open();
    EXPECT_EQ(*again->get(QStringLiteral("a")), text("2"));
    EXPECT_EQ(runTask(again->fileStats()).deadFrames, 1);
}

TEST_F(BoxTest, PutThenDeleteLeavesTwoFramesAndOneDeadFrame) {
    {
        auto box = open();
        runTask(box->put(QStringLiteral("k"), text("v")));
        const auto sizeAfterPut = runTask(box->fileStats()).fileSize;
        runTask(box->deleteKey(QStringLiteral("k")));
        const auto stats = runTask(box->fileStats());
        EXPECT_EQ(stats.deadFrames, 1);
        EXPECT_EQ(stats.liveFrames, 0);
        EXPECT_EQ(stats.fileSize - sizeAfterPut, 4 + 1 + 1 + 1 + 4);  // deletion frame for "k"
        // Deleting a key that is not there writes nothing.
        runTask(box->deleteKey(QStringLiteral("missing")));
        EXPECT_EQ(runTask(box->fileStats()).fileSize, stats.fileSize);
    }
    auto box = open();
    EXPECT_FALSE(box->containsKey(QStringLiteral("k")));
    EXPECT_EQ(runTask(box->fileStats()).deadFrames, 1);
}

TEST_F(BoxTest, ChangeEventsArriveAfterTheCallOnePerKey) {
    auto box = open();
    std::vector<BoxEvent> events;
    QObject::connect(box.get(), &Box::changed, [&](const BoxEvent& e) { events.push_back(e); });
    auto put = box->put(QStringLiteral("a"), text("1"));
    EXPECT_TRUE(events.empty());  // never inside the call
    auto del = box->deleteKey(QStringLiteral("a"));
    runTask(std::move(put));
    runTask(std::move(del));
    processEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].key, BoxKey(QStringLiteral("a")));
    EXPECT_EQ(*events[0].value, text("1"));
    EXPECT_TRUE(events[1].deleted());
}

TEST_F(BoxTest, FailedWriteLeavesMemoryAndDiskAsBefore) {
    struct Case {
        const char* name;
        qint64 partialBytes;
        bool isDelete;
    } cases[] = {{"nothing written", 0, false}, {"torn write", 5, false}, {"failed delete", 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir d;
        auto box = Box::open(d.path(), "b", Box::Options{nullptr, io});
        runTask(box->put(QStringLiteral("a"), text("old")));
        runTask(box->put(QStringLiteral("other"), text("kept")));
        const QByteArray before = readFileBytes(QDir(d.path()).filePath("b.box"));
        processEvents();  // the events of the puts above are not part of this case
        std::vector<BoxEvent> events;
        QObject::connect(box.get(), &Box::changed, [&](const BoxEvent& e) { events.push_back(e); });

        io->failWrite(1, c.partialBytes);
        auto task = c.isDelete ? box->deleteKey(QStringLiteral("a")) : box->put(QStringLiteral("a"), text("new"));
        EXPECT_THROW(runTask(std::move(task)), StoreError);
        processEvents();

        EXPECT_EQ(*box->get(QStringLiteral("a")), text("old"));
        EXPECT_EQ(readFileBytes(QDir(d.path()).filePath("b.box")), before);
        ASSERT_EQ(events.size(), 2u);  // the change, then its undoing
        EXPECT_EQ(*events[1].value, text("old"));

        // The box goes on working, and what it writes next lands where it should.
        runTask(box->put(QStringLiteral("b"), text("after")));
        box.reset();
        auto again = Box::open(d.path(), "b");
        EXPECT_EQ(*again->get(QStringLiteral("a")), text("old"));
        EXPECT_EQ(*again->get(QStringLiteral("other")), text("kept"));
        EXPECT_EQ(*again->get(QStringLiteral("b")), text("after"));
    }
}

TEST_F(BoxTest, FailedWriteDoesNotUndoALaterChangeOfTheSameKey) {
    auto box = open();
    runTask(box->put(QStringLiteral("a"), text("old")));
    io->failWrite(1);
    auto failing = box->put(QStringLiteral("a"), text("lost"));
    auto later = box->put(QStringLiteral("a"), text("latest"));
    EXPECT_THROW(runTask(std::move(failing)), StoreError);
    runTask(std::move(later));
    EXPECT_EQ(*box->get(QStringLiteral("a")), text("latest"));
    box.reset();
    EXPECT_EQ(*open()->get(QStringLiteral("a")), text("latest"));
}

TEST_F(BoxTest, ValueWithoutEncoderFailsBeforeMemoryChanges) {
    auto box = Box::open(dir.path(), "b", Box::Options{std::make_shared<AdapterRegistry>(), io});
    Patient p;
    p.id = QStringLiteral("p");
    EXPECT_THROW(runTask(box->put(QStringLiteral("p"), recordValue(p))), StoreError);
    EXPECT_FALSE(box->containsKey(QStringLiteral("p")));
}

TEST_F(BoxTest, CompactionStartsAboveSixtyDeadFramesAndFifteenPercent) {
    struct Case {
        int liveKeys;
        int overwrites;
        bool compacted;
    } cases[] = {{100, 60, false}, {100, 61, true}, {500, 61, false}, {0, 61, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.liveKeys << " live, " << c.overwrites << " dead");
        QTemporaryDir d;
        auto box = Box::open(d.path(), "b");
        std::vector<QCoro::Task<void>> tasks;
        for (int i = 0; i < c.liveKeys; ++i) tasks.push_back(box->put(key(i), text("v")));
        if (c.liveKeys == 0) {
            // With no live keys, every dead frame is a deleted one.
            for (int i = 0; i < c.overwrites; ++i) {
                tasks.push_back(box->put(key(i), text("v")));
                tasks.push_back(box->deleteKey(key(i)));
            }
        } else {
            for (int i = 0; i < c.overwrites; ++i) tasks.push_back(box->put(key(i), text("w")));
        }
        for (auto& t : tasks) runTask(std::move(t));
        const auto stats = runTask(box->fileStats());
        EXPECT_EQ(stats.deadFrames, c.compacted ? 0 : c.overwrites);
        box.reset();
        auto again = Box::open(d.path(), "b");
        EXPECT_EQ(again->size(), c.liveKeys);
        if (c.liveKeys > 0) {
            EXPECT_EQ(*again->get(key(0)), text("w"));
        }
        EXPECT_EQ(runTask(again->fileStats()).deadFrames, c.compacted ? 0 : c.overwrites);
    }
}

TEST_F(BoxTest, CompactionMakesTheNewFileDurableBeforeItReplacesTheOld) {
    auto box = open();
    for (int i = 0; i < 62; ++i) runTask(box->put(QStringLiteral("k"), text(QString::number(i))));
    const auto at = io->calls.indexOf(QStringLiteral("sync b.boxc"));
    ASSERT_GE(at, 0) << io->calls.join('\n').toStdString();
    EXPECT_EQ(io->calls.value(at + 1), QStringLiteral("replace b.boxc b.box"));
    EXPECT_EQ(io->calls.value(at + 2), QStringLiteral("syncDirectory"));
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath("b.boxc")));
}

TEST_F(BoxTest, FailedCompactionKeepsTheWriteAndTheOldFile) {
    auto steps = std::make_shared<StepIo>();
    auto box = Box::open(dir.path(), "b", Box::Options{nullptr, steps});
    for (int i = 0; i < 61; ++i) runTask(box->put(QStringLiteral("k"), text(QString::number(i))));
    steps->failAt(QStringLiteral("sync b.boxc"));
    // The put's frame is durable: the compaction's failure is not the put's.
    EXPECT_NO_THROW(runTask(box->put(QStringLiteral("k"), text("last"))));
    EXPECT_EQ(*box->get(QStringLiteral("k")), text("last"));
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath("b.boxc")));
    // The dead frames are still due, so the next write compacts.
    runTask(box->put(QStringLiteral("other"), text("x")));
    EXPECT_EQ(runTask(box->fileStats()).deadFrames, 0);
    box.reset();
    EXPECT_EQ(*open()->get(QStringLiteral("k")), text("last"));
}

TEST_F(BoxTest, CrashDuringCompactionRecoversEitherFile) {
    {
        auto box = open();
        runTask(box->put(QStringLiteral("k"), text("data file")));
    }
    const QString compaction = QDir(dir.path()).filePath("b.boxc");

    // A leftover compaction file beside the data file is an unfinished compaction: dropped.
    writeFileBytes(compaction, QByteArray("half-written"));
    {
        auto box = open();
        EXPECT_EQ(*box->get(QStringLiteral("k")), text("data file"));
        EXPECT_FALSE(QFile::exists(compaction));
    }

    // A compaction file alone is a finished one whose rename did not happen: moved into place.
    QFile::rename(dataPath(), compaction);
    std::vector<QString> log;
    setDebugLogSink([&](const QString& line) { log.push_back(line); });
    {
        auto box = open();
        EXPECT_EQ(*box->get(QStringLiteral("k")), text("data file"));
    }
    setDebugLogSink(nullptr);
    EXPECT_TRUE(QFile::exists(dataPath()));
    EXPECT_FALSE(QFile::exists(compaction));
    EXPECT_NE(std::find(log.begin(), log.end(), QStringLiteral("Restoring compacted file.")), log.end());
}

TEST_F(BoxTest, SecondOpenerIsRefusedByTheLockAndTouchesNothing) {
    auto box = open();
    runTask(box->put(QStringLiteral("k"), text("v")));
    const QString compaction = QDir(dir.path()).filePath("b.boxc");
    writeFileBytes(compaction, QByteArray("a compaction in progress"));
    EXPECT_THROW(open(), StoreError);
    EXPECT_TRUE(QFile::exists(compaction));  // the first opener's file is left alone
    box.reset();
    EXPECT_NO_THROW(open());
}

TEST_F(BoxTest, ClearEmptiesMemoryAndFileAndReportsEachKey) {
    auto box = open();
    runTask(box->put(QStringLiteral("a"), text("1")));
    runTask(box->put(QStringLiteral("b"), text("2")));
    runTask(box->put(QStringLiteral("a"), text("3")));
    processEvents();
    std::vector<BoxEvent> events;
    QObject::connect(box.get(), &Box::changed, [&](const BoxEvent& e) { events.push_back(e); });
    EXPECT_EQ(runTask(box->clear()), 2);
    processEvents();
    EXPECT_EQ(box->size(), 0);
    EXPECT_EQ(events.size(), 2u);
    const auto stats = runTask(box->fileStats());
    EXPECT_EQ(stats.fileSize, 0);
    EXPECT_EQ(stats.deadFrames, 0);
    EXPECT_EQ(QFileInfo(dataPath()).size(), 0);
}

// Writes still on their way to disk when earlier ones fail: whatever order the failures come in,
// memory ends up holding exactly what the file will read back.
TEST(BoxInFlightFailures, MemoryAlwaysEqualsWhatTheFileReadsBack) {
    enum Kind { put, del, clear };
    struct Op {
        Kind kind;
        const char* key;
        const char* value;
        bool fails;
    };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        // Which calls fail: a failed write also truncates its torn bytes away, which counts as a
        // truncate call before a clear's own.
        std::vector<std::pair<const char*, int>> failures;
        const char* expected;  // the box afterwards
    } cases[] = {
        {"two failing puts of one key", {{put, "a", "v1", true}, {put, "a", "v2", true}},
         {{"write b.box", 1}, {"write b.box", 2}}, "a=v0 b=w0 "},
        {"failing put, then a good one", {{put, "a", "v1", true}, {put, "a", "v2", false}},
         {{"write b.box", 1}}, "a=v2 b=w0 "},
        {"good put, then a failing one", {{put, "a", "v1", false}, {put, "a", "v2", true}},
         {{"write b.box", 2}}, "a=v1 b=w0 "},
        {"failing delete, then a failing put", {{del, "a", "", true}, {put, "a", "v2", true}},
         {{"write b.box", 1}, {"write b.box", 2}}, "a=v0 b=w0 "},
        {"failing put, then a failing delete", {{put, "a", "v1", true}, {del, "a", "", true}},
         {{"write b.box", 1}, {"write b.box", 2}}, "a=v0 b=w0 "},
        {"failing clear, then a failing put", {{clear, "", "", true}, {put, "a", "v1", true}},
         {{"truncate b.box", 1}, {"write b.box", 1}}, "a=v0 b=w0 "},
        {"failing put, then a failing clear", {{put, "a", "v1", true}, {clear, "", "", true}},
         {{"write b.box", 1}, {"truncate b.box", 2}}, "a=v0 b=w0 "},
        {"failing delete, a clear, then a put", {{del, "b", "", true}, {clear, "", "", false}, {put, "a", "v3", false}},
         {{"write b.box", 1}}, "a=v3 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        auto io = std::make_shared<StepIo>();
        auto box = Box::open(dir.path(), "b", Box::Options{nullptr, io});
        runTask(box->put(QStringLiteral("a"), text("v0")));
        runTask(box->put(QStringLiteral("b"), text("w0")));
        for (const auto& [call, nth] : c.failures) io->failAt(QString::fromLatin1(call), nth);

        std::vector<QCoro::Task<void>> puts;
        std::vector<QCoro::Task<int>> clears;
        std::vector<bool> putFails, clearFails;
        for (const Op& op : c.ops) {
            const QString k = QString::fromLatin1(op.key);
            if (op.kind == clear) {
                clears.push_back(box->clear());
                clearFails.push_back(op.fails);
            } else {
                puts.push_back(op.kind == put ? box->put(k, text(QString::fromLatin1(op.value))) : box->deleteKey(k));
                putFails.push_back(op.fails);
            }
        }
        for (size_t i = 0; i < puts.size(); ++i) {
            if (putFails[i])
                EXPECT_THROW(runTask(std::move(puts[i])), StoreError);
            else
                EXPECT_NO_THROW(runTask(std::move(puts[i])));
        }
        for (size_t i = 0; i < clears.size(); ++i) {
            if (clearFails[i])
                EXPECT_THROW(runTask(std::move(clears[i])), StoreError);
            else
                EXPECT_NO_THROW(runTask(std::move(clears[i])));
        }
        EXPECT_EQ(describe(snapshot(*box)), c.expected);
        expectMemoryMatchesFile(box, dir.path());
    }
}

// A put is acknowledged only once its frame is on disk; puts queued together share one sync.
TEST(BoxDurability, PutsCompleteAfterTheirFramesAreSyncedOneSyncPerBatch) {
    QTemporaryDir dir;
    auto io = std::make_shared<StepIo>();
    auto box = Box::open(dir.path(), "b", Box::Options{nullptr, io});

    runTask(box->put(QStringLiteral("one"), text("1")));
    ASSERT_GE(io->calls.size(), 2);
    EXPECT_EQ(io->calls.mid(io->calls.size() - 2), (QStringList{"write b.box", "sync b.box"}));

    // The worker is held inside the first write while the other puts queue up behind it: they go
    // to disk in at most two batches (whatever the worker had taken before it was held, and the rest).
    io->calls.clear();
    io->holdAt(QStringLiteral("write b.box"));
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < 100; ++i) tasks.push_back(box->put(key(i), text("v")));
    io->release();
    for (auto& t : tasks) runTask(std::move(t));
    EXPECT_EQ(io->calls.count(QStringLiteral("write b.box")), 100);
    EXPECT_GE(io->calls.count(QStringLiteral("sync b.box")), 1);
    EXPECT_LE(io->calls.count(QStringLiteral("sync b.box")), 2);
    EXPECT_EQ(io->calls.last(), QStringLiteral("sync b.box"));
}

TEST(BoxDurability, FailedSyncFailsTheBatchAndLeavesMemoryAndFileAsBefore) {
    QTemporaryDir dir;
    auto io = std::make_shared<StepIo>();
    auto box = Box::open(dir.path(), "b", Box::Options{nullptr, io});
    runTask(box->put(QStringLiteral("a"), text("old")));
    const QByteArray before = readFileBytes(QDir(dir.path()).filePath("b.box"));

    io->failAt(QStringLiteral("sync b.box"));
    EXPECT_THROW(runTask(box->put(QStringLiteral("a"), text("new"))), StoreError);
    EXPECT_EQ(*box->get(QStringLiteral("a")), text("old"));
    EXPECT_EQ(readFileBytes(QDir(dir.path()).filePath("b.box")), before);

    runTask(box->put(QStringLiteral("b"), text("after")));
    expectMemoryMatchesFile(box, dir.path());
}

// A write that could not be made durable is never acknowledged, also when the clean-up after the
// failure fails too; what it left in the file is cut off before the next write counts.
TEST(BoxDurability, WhatCannotBeMadeDurableIsNotAcknowledged) {
    enum Kind { put, clear };
    struct Case {
        const char* name;
        Kind kind;
        std::vector<std::pair<const char*, int>> failures;
        int laterFailures;  // how many later puts fail too (their cut-back fails)
        const char* expected;
    } cases[] = {
        {"put: sync and its clean-up fail", put, {{"sync b.box", 1}, {"truncate b.box", 1}}, 0, "a=old later=1 "},
        {"put: the next put's cut-back fails as well", put, {{"sync b.box", 1}, {"truncate b.box", 1}, {"truncate b.box", 2}}, 1,
         "a=old later=2 "},
        {"put: a write and its clean-up fail", put, {{"write b.box", 1}, {"truncate b.box", 1}}, 0, "a=old later=1 "},
        {"clear: sync fails", clear, {{"sync b.box", 1}}, 0, "later=1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        auto io = std::make_shared<StepIo>();
        auto box = Box::open(dir.path(), "b", Box::Options{nullptr, io});
        runTask(box->put(QStringLiteral("a"), text("old")));
        for (const auto& [call, nth] : c.failures) io->failAt(QString::fromLatin1(call), nth);
        if (c.kind == put) {
            EXPECT_THROW(runTask(box->put(QStringLiteral("a"), text("new"))), StoreError);
        } else {
            EXPECT_THROW(runTask(box->clear()), StoreError);
        }
        int n = 1;
        for (int i = 0; i < c.laterFailures; ++i, ++n)
            EXPECT_THROW(runTask(box->put(QStringLiteral("later"), text(QString::number(n)))), StoreError);
        EXPECT_NO_THROW(runTask(box->put(QStringLiteral("later"), text(QString::number(n)))));
        EXPECT_EQ(describe(snapshot(*box)), c.expected);
        expectMemoryMatchesFile(box, dir.path());
    }
}

// Compaction is several steps; whichever of them fails, the box goes on writing where the file
// really ends, and a fresh open reads back what memory says (a failed directory sync only warns).
TEST(BoxCompactionFailures, EachStepFailingInTurnLosesNothing) {
    const char* steps[] = {"open b.boxc", "write b.boxc", "sync b.boxc", "replace b.boxc", "syncDirectory", "open b.box"};
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        QTemporaryDir dir;
        auto io = std::make_shared<StepIo>();
        auto box = Box::open(dir.path(), "b", Box::Options{nullptr, io});
        for (int i = 0; i < 10; ++i) runTask(box->put(key(i), text("live")));
        for (int i = 0; i < 61; ++i) runTask(box->put(QStringLiteral("hot"), text(QString::number(i))));
        io->calls.clear();
        io->failAt(QString::fromLatin1(step));
        // Brings the box due for compaction; the put's own frame is on disk whatever comes of it.
        EXPECT_NO_THROW(runTask(box->put(QStringLiteral("hot"), text("62"))));
        EXPECT_TRUE(io->calls.contains(QString::fromLatin1(step))) << io->calls.join(", ").toStdString();
        for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(runTask(box->put(key(100 + i), text("after"))));
        EXPECT_EQ(*box->get(QStringLiteral("hot")), text("62"));
        expectMemoryMatchesFile(box, dir.path());
    }
}

#ifdef Q_OS_UNIX
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Boxes hold patient data: the folder the store makes and every file it writes are the user's alone.
TEST(BoxFilePermissions, FolderAndFilesAreTheUsersAlone) {
    QTemporaryDir root;
    const QString dir = QDir(root.path()).filePath("store");
    auto box = Box::open(dir, "b");
    for (int i = 0; i < 62; ++i) runTask(box->put(QStringLiteral("k"), text(QString::number(i))));  // compacts once
    struct Case {
        QString path;
        mode_t mode;
    } cases[] = {{dir, 0700}, {QDir(dir).filePath("b.box"), 0600}, {QDir(dir).filePath("b.lock"), 0600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(modeOf(c.path), c.mode);
    }
}
#endif

// Damage in a data file: opening cuts the file at the first bad frame, but when whole frames follow
// the damage it first copies the whole file aside, so that they can still be read. A write cut short
// at the very end is dropped quietly, with no copy.
TEST(BoxRecovery, DamageBeforeWholeFramesIsCopiedAsideBeforeTheCut) {
    Clock::setNowForTesting([] { return DateTime::fromLocal(2026, 12, 15, 9, 30, 12); });
    QTemporaryDir dir;
    const QString data = QDir(dir.path()).filePath("b.box");
    {
        auto box = Box::open(dir.path(), "b");
        for (const char* k : {"a", "b", "c"}) runTask(box->put(QString::fromLatin1(k), text("v")));
    }
    const QByteArray good = readFileBytes(data);
    const int frame = int(good.size() / 3);  // three frames of one size

    struct Case {
        const char* name;
        QByteArray damaged;
        int kept;     // whole frames before the damage
        bool copied;  // whole frames after it
    };
    QByteArray flipped = good;
    flipped[frame + 6] = char(flipped[frame + 6] ^ 0x01);
    QByteArray lastChecksum = good;
    lastChecksum[good.size() - 1] = char(lastChecksum[good.size() - 1] ^ 0x01);
    const Case cases[] = {
        {"one flipped byte in the second frame", flipped, 1, true},
        {"stray bytes after the first frame", good.left(frame) + QByteArray("\x01\x02", 2) + good.mid(frame), 1, true},
        {"last frame cut short", good.left(good.size() - 3), 2, false},
        {"last frame's checksum wrong", lastChecksum, 2, false},
    };
    const QString copyPath = data + ".damaged-2026-12-15T093012";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(copyPath);
        writeFileBytes(data, c.damaged);
        auto box = Box::open(dir.path(), "b");
        EXPECT_EQ(box->size(), c.kept);
        EXPECT_EQ(readFileBytes(data), good.left(c.kept * frame));
        ASSERT_EQ(box->recovery().has_value(), c.copied);
        EXPECT_EQ(QFile::exists(copyPath), c.copied);
        if (!c.copied) continue;
        EXPECT_EQ(box->recovery()->copyPath, copyPath);
        EXPECT_EQ(box->recovery()->bytesDropped, c.damaged.size() - c.kept * frame);
        EXPECT_EQ(readFileBytes(copyPath), c.damaged);
#ifdef Q_OS_UNIX
        EXPECT_EQ(modeOf(copyPath), mode_t(0600));
#endif
    }

    // A second recovery in the same second keeps the first one's copy.
    QFile::remove(copyPath);
    for (const QString& expected : {copyPath, copyPath + "-2"}) {
        writeFileBytes(data, flipped);
        EXPECT_EQ(Box::open(dir.path(), "b")->recovery()->copyPath, expected);
    }
    Clock::resetForTesting();
}

// What follows damage is searched for whole frames with bounded work, whatever the bytes: binary
// values full of numbers that look like lengths, or bytes built so that every fourth position
// looks like a frame (the search then gives up and the file is kept, as if frames followed).
TEST(BoxRecovery, SearchingPastDamageIsBoundedWhateverTheBytes) {
    QTemporaryDir dir;
    const QString data = QDir(dir.path()).filePath("b.box");
    std::mt19937 random(26);
    QByteArray noise(1 << 20, Qt::Uninitialized);
    {
        auto box = Box::open(dir.path(), "b");
        for (int i = 0; i < 12; ++i) {
            for (char& byte : noise) byte = char(random());
            runTask(box->put(key(i), StoreValue(noise)));
        }
    }
    QByteArray binary = readFileBytes(data);
    binary[20] = char(binary[20] ^ 0x01);  // inside the first value
    QByteArray lookalike;
    {
        QTemporaryDir other;
        runTask(Box::open(other.path(), "b")->put(QStringLiteral("a"), text("v")));
        lookalike = readFileBytes(QDir(other.path()).filePath("b.box"));
    }
    const int firstFrame = int(lookalike.size());
    for (int i = 0; i < (8 << 20) / 4; ++i) lookalike.append("\x00\x00\x20\x00", 4);  // 2 MiB lengths, number keys

    const struct {
        const char* name;
        QByteArray bytes;
        qsizetype kept;
    } cases[] = {{"binary values", binary, 0}, {"bytes that look like frames everywhere", lookalike, firstFrame}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& f : QDir(dir.path()).entryList({"b.box.damaged-*"})) QFile::remove(QDir(dir.path()).filePath(f));
        writeFileBytes(data, c.bytes);
        QElapsedTimer timer;
        timer.start();
        auto box = Box::open(dir.path(), "b");
        EXPECT_LT(timer.elapsed(), 20000);
        EXPECT_EQ(QFileInfo(data).size(), c.kept);
        ASSERT_TRUE(box->recovery().has_value());
        EXPECT_EQ(readFileBytes(box->recovery()->copyPath), c.bytes);
    }
}

// Copying aside is a multi-step write; whichever step fails, nothing is cut, no half copy is left
// and the box refuses to open, saying why.
TEST(BoxRecovery, CopyThatCannotBeMadeLeavesTheFileAndRefusesToOpen) {
    Clock::setNowForTesting([] { return DateTime::fromLocal(2026, 12, 15, 9, 30, 12); });
    const QString copy = QStringLiteral("b.box.damaged-2026-12-15T093012");
    for (const QString& step : {"open " + copy, "write " + copy, "sync " + copy, QStringLiteral("syncDirectory")}) {
        SCOPED_TRACE(step.toStdString());
        QTemporaryDir dir;
        const QString data = QDir(dir.path()).filePath("b.box");
        {
            auto box = Box::open(dir.path(), "b");
            for (const char* k : {"a", "b", "c"}) runTask(box->put(QString::fromLatin1(k), text("v")));
        }
        QByteArray damaged = readFileBytes(data);
        damaged[6] = char(damaged[6] ^ 0x01);
        writeFileBytes(data, damaged);

        auto io = std::make_shared<StepIo>();
        io->failAt(step);
        try {
            Box::open(dir.path(), "b", Box::Options{nullptr, io});
            ADD_FAILURE() << "opened";
        } catch (const StoreError& e) {
            EXPECT_TRUE(e.message().contains("damaged")) << e.message().toStdString();
        }
        EXPECT_TRUE(io->calls.contains(step)) << io->calls.join(", ").toStdString();
        EXPECT_EQ(readFileBytes(data), damaged);
        EXPECT_EQ(QDir(dir.path()).entryList({"*.damaged-*"}), QStringList());

        // Once the copy can be made, the box opens.
        auto box = Box::open(dir.path(), "b");
        EXPECT_TRUE(box->recovery());
    }
    Clock::resetForTesting();
}

class StoreTest : public ::testing::Test {
protected:
    QTemporaryDir documents;
    std::unique_ptr<Store> store;
    void SetUp() override { StoragePaths::setDocumentsDirForTesting(documents.path()); }
    void TearDown() override {
        store.reset();
        StoragePaths::setDocumentsDirForTesting({});
    }
    void open() { store = Store::open(StoragePaths::appRoot()); }
};

TEST_F(StoreTest, OpensTheSixBoxesInTheApplicationDirectory) {
    open();
    const QString root = QDir(documents.path()).filePath("Corvanta");
    EXPECT_EQ(StoragePaths::appRoot(), root);
    for (const QString& name : box_names::all()) {
        EXPECT_EQ(store->box(name).name(), name);
        EXPECT_TRUE(QFile::exists(QDir(root).filePath(name + ".box")));
        EXPECT_TRUE(QFile::exists(QDir(root).filePath(name + ".lock")));
    }
    EXPECT_EQ(&store->box("Reports"), &store->box("reports"));
    EXPECT_THROW(store->box("unknown"), StoreError);
}

TEST_F(StoreTest, ClearAllKeepsSettingsAndEmptiesTheRest) {
    open();
    for (const QString& name : box_names::all()) runTask(store->box(name).put(QStringLiteral("k"), text("v")));
    runTask(store->clearAll());
    for (const QString& name : box_names::all()) {
        SCOPED_TRACE(name.toStdString());
        const bool settings = name == box_names::kAppSettings;
        EXPECT_EQ(store->box(name).size(), settings ? 1 : 0);
        EXPECT_EQ(QFileInfo(QDir(StoragePaths::appRoot()).filePath(name + ".box")).size() == 0, !settings);
    }
}

TEST_F(StoreTest, BoxThatCannotOpenIsNamedInTheError) {
    const QString root = StoragePaths::appRoot();
    // A checksummed frame with an unknown key kind in "recordings".
    writeFileBytes(QDir(root).filePath("recordings.box"), hexBytes("0d000000 07 00000000 e92f66a5"));
    try {
        open();
        ADD_FAILURE() << "opened";
    } catch (const Store::OpenError& e) {
        EXPECT_EQ(e.boxName, QStringLiteral("recordings"));
    } catch (const StoreError& e) {
        ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(store, nullptr);
}

#ifdef Q_OS_UNIX
TEST_F(StoreTest, ApplicationFoldersAreTheUsersAlone) {
    for (const QString& folder : {StoragePaths::appRoot(), StoragePaths::recordings()}) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(modeOf(folder), mode_t(0700));
    }
}

// Patient audio and the logs are the user's alone however wide the umask, and an install made
// before the program kept them so is narrowed when the program next uses its folders.
TEST_F(StoreTest, AudioAndLogsAreTheUsersAloneOnNewAndExistingInstalls) {
    const mode_t umaskBefore = ::umask(0022);
    const QString root = StoragePaths::appRootPath();
    const QString logs = QDir(root).filePath("logs");
    ASSERT_TRUE(QDir().mkpath(QDir(root).filePath("recordings")));
    ASSERT_TRUE(QDir().mkpath(logs));
    for (const QString& folder : {root, QDir(root).filePath("recordings"), logs}) ::chmod(QFile::encodeName(folder).constData(), 0755);
    const QString log = QDir(logs).filePath("corvanta.log");
    writeFileBytes(log, "an older line\n");
    ::chmod(QFile::encodeName(log).constData(), 0644);

    open();
    setDebugLogFile(log);
    debugLog(QStringLiteral("a line"));
    setDebugLogFile({});
    const QString take = QDir(StoragePaths::recordings()).filePath("take.m4a");
    {
        M4aEncoder encoder;
        encoder.open(take, PcmFormat{44100, 2});
        const std::vector<int16_t> silence(44100 * 2, 0);
        encoder.write(silence.data(), 44100);
        encoder.finish();
    }
    ::umask(umaskBefore);
    const struct {
        QString path;
        mode_t mode;
    } cases[] = {{root, 0700}, {StoragePaths::recordings(), 0700}, {take, 0600}, {logs, 0700}, {log, 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(modeOf(c.path), c.mode);
    }
}
#endif

TEST_F(StoreTest, RecordingsFolderIsCreatedAgainAfterItWasDeleted) {
    const QString recordings = StoragePaths::recordings();
    ASSERT_TRUE(QDir(recordings).removeRecursively());
    EXPECT_EQ(StoragePaths::recordings(), recordings);
    EXPECT_TRUE(QDir(recordings).exists());
}

}  // namespace
