#include "store/box.h"

#include "platform/debug_log.h"
#include "platform/file_lock.h"
#include "store/frame_codec.h"
#include "store/frame_format.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>
#include <QMutex>
#include <QPromise>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cstring>
#include <deque>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

namespace corvanta {

using namespace frame_format;

namespace {

// The bytes of a whole data file, read once at open and kept for the long texts that point into
// them. A large file gets memory of its own, in transparent huge pages where the system offers
// them: filling 100 MiB then takes a few dozen page faults instead of some 25,000.
class FileBytes {
public:
    explicit FileBytes(qsizetype size) {
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
        constexpr size_t kHugePage = size_t(2) << 20;
        if (size >= qsizetype(kHugePage)) {
            // One huge page more than needed, so that the part used can start on a boundary.
            const size_t length = (size_t(size) + 2 * kHugePage - 1) / kHugePage * kHugePage;
            void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped != MAP_FAILED) {
                mapped_ = mapped;
                mappedLength_ = length;
                const uintptr_t start = (uintptr_t(mapped) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
                madvise(reinterpret_cast<void*>(start), length - (start - uintptr_t(mapped)), MADV_HUGEPAGE);
                data_ = reinterpret_cast<char*>(start);
                return;
            }
        }
#endif
        heap_.resize(size);
        data_ = heap_.data();
    }
    ~FileBytes() {
#if defined(Q_OS_LINUX)
        if (mapped_) munmap(mapped_, mappedLength_);
#endif
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    char* data() { return data_; }

private:
    QByteArray heap_;
    void* mapped_ = nullptr;
    size_t mappedLength_ = 0;
    char* data_ = nullptr;
};

struct FrameLocation {
    int64_t offset = 0;
    uint32_t length = 0;
};

struct FileOutcome {
    QString error;  // the operation is not durable; unless `inFile`, nothing it wanted is in the file
    // A clear that reached the file but could not be synced: it cannot be taken back, so memory
    // keeps it (it is what the file holds), but it is not acknowledged.
    bool inFile = false;
    BoxFileStats stats;
};

using Frames = std::vector<std::pair<BoxKey, std::optional<StoreValue>>>;

// One operation for the worker.
struct FileRequest {
    enum Kind { append, clear, compact, stats } kind = append;
    Frames frames;  // what an append writes
    QPromise<FileOutcome> done;
};

void finish(FileRequest& request, const FileOutcome& outcome) {
    request.done.addResult(outcome);
    request.done.finish();
}

}  // namespace

// The file side of a box. Touched only by the box's worker, one operation at a time (and by `open`
// before the worker has been given anything); only the request queue is shared with the UI thread.
struct BoxFiles : std::enable_shared_from_this<BoxFiles> {
    QString name;
    QString directory;
    QString dataPath;
    QString compactionPath;
    std::shared_ptr<const AdapterRegistry> registry;
    std::shared_ptr<StoreIo> io;
    QFile data;
    int64_t writePos = 0;
    std::map<BoxKey, FrameLocation> live;  // where each live key's latest frame sits
    int64_t deadFrames = 0;
    // Set when bytes past this offset may be in the file without ever having been acknowledged (a
    // failed sync or write whose clean-up failed too): they are cut off, durably, before anything
    // else is written, so that a later sync can never make them count.
    std::optional<int64_t> cutBackTo;

    QMutex queueMutex;
    std::deque<std::shared_ptr<FileRequest>> queued;  // guarded by queueMutex
    bool draining = false;                            // guarded by queueMutex

    // UI thread: queues a request behind the earlier ones and wakes the worker if it is idle.
    QFuture<FileOutcome> submit(std::shared_ptr<FileRequest> request, QThreadPool& worker) {
        QFuture<FileOutcome> future = request->done.future();
        request->done.start();
        QMutexLocker lock(&queueMutex);
        queued.push_back(std::move(request));
        if (!draining) {
            draining = true;
            worker.start([self = shared_from_this()] { self->drain(); });
        }
        return future;
    }

    // Takes whatever has queued up, again and again until nothing has. Appends that queued up
    // together are written one after the other and share one sync; a clear or a look at the stats
    // waits until the appends before it are on disk.
    void drain() {
        for (;;) {
            std::deque<std::shared_ptr<FileRequest>> batch;
            {
                QMutexLocker lock(&queueMutex);
                if (queued.empty()) {
                    draining = false;
                    return;
                }
                batch.swap(queued);
            }
            std::vector<FileRequest*> group;
            for (const auto& request : batch) {
                if (request->kind == FileRequest::append) {
                    group.push_back(request.get());
                    continue;
                }
                commit(group);
                FileOutcome outcome;
                if (request->kind == FileRequest::clear) outcome = clear();
                if (request->kind == FileRequest::compact) {
                    try {
                        ensureOpen();
                        compact();
                    } catch (const StoreError& e) {
                        outcome.error = e.message();
                    }
                }
                outcome.stats = stats();
                finish(*request, outcome);
            }
            commit(group);
        }
    }

    void apply(const BoxKey& key, bool isDeletion, FrameLocation where) {
        if (isDeletion) {
            if (live.erase(key)) ++deadFrames;
            return;
        }
        auto [it, inserted] = live.insert_or_assign(key, where);
        if (!inserted) ++deadFrames;
    }

    BoxFileStats stats() const { return {writePos, int64_t(live.size()), deadFrames}; }

    bool compactionDue() const {
        if (deadFrames <= kCompactionDeadFrames) return false;
        return live.empty() || double(deadFrames) / double(live.size()) > kCompactionRatio;
    }

    // Writes the frames of one request at `end` and moves `end` past them; nothing is synced yet.
    // A failed write is cut off again, so that no torn frame stays behind the last good one.
    std::vector<uint32_t> writeFrames(const Frames& frames, int64_t& end) {
        QByteArray buffer;
        buffer.reserve(4096);
        std::vector<uint32_t> lengths;
        lengths.reserve(frames.size());
        for (const auto& [key, value] : frames)
            lengths.push_back(encodeFrame(buffer, *registry, key, value ? &*value : nullptr));
        try {
            io->write(data, end, buffer.constData(), buffer.size());
        } catch (const StoreError&) {
            try {
                io->truncate(data, end);
            } catch (const StoreError&) {
                cutBackTo = end;
            }
            throw;
        }
        end += buffer.size();
        return lengths;
    }

    // Writes a group of appends, syncs once, and only then counts their frames in and answers them.
    void commit(std::vector<FileRequest*>& group) {
        if (group.empty()) return;
        std::vector<FileOutcome> outcomes(group.size());
        struct Written {
            size_t request;
            int64_t at;
            std::vector<uint32_t> lengths;
        };
        std::vector<Written> written;
        int64_t end = writePos;
        for (size_t i = 0; i < group.size(); ++i) {
            try {
                ensureOpen();
                cutBack();
                const int64_t at = end;
                std::vector<uint32_t> lengths = writeFrames(group[i]->frames, end);
                written.push_back({i, at, std::move(lengths)});
            } catch (const StoreError& e) {
                outcomes[i].error = e.message();
            }
        }
        if (!written.empty()) {
            try {
                io->sync(data);
            } catch (const StoreError& e) {
                // Nothing of the group counts as written: the file goes back to where it began, now
                // or, if even that fails, before the next write.
                for (const Written& w : written) outcomes[w.request].error = e.message();
                written.clear();
                end = writePos;
                cutBackTo = writePos;
                try {
                    cutBack();
                } catch (const StoreError& cut) {
                    debugLog(QStringLiteral("Box %1 could not sync its file nor cut the unsynced writes off: %2")
                                 .arg(name, cut.message()));
                }
            }
        }
        for (const Written& w : written) {
            int64_t pos = w.at;
            const Frames& frames = group[w.request]->frames;
            for (size_t k = 0; k < frames.size(); ++k) {
                apply(frames[k].first, !frames[k].second.has_value(), {pos, w.lengths[k]});
                pos += w.lengths[k];
            }
        }
        writePos = end;
        // The group's frames are durable whatever happens to the compaction: a failed one is only
        // logged, and the next write tries again, since the dead frames are still due.
        if (!written.empty() && compactionDue()) {
            try {
                compact();
            } catch (const StoreError& e) {
                debugLog(QStringLiteral("Box %1 could not be compacted: %2").arg(name, e.message()));
            }
        }
        for (size_t i = 0; i < group.size(); ++i) {
            outcomes[i].stats = stats();
            finish(*group[i], outcomes[i]);
        }
        group.clear();
    }

    FileOutcome clear() {
        FileOutcome outcome;
        try {
            ensureOpen();
            io->truncate(data, 0);
        } catch (const StoreError& e) {
            outcome.error = e.message();
            return outcome;
        }
        writePos = 0;
        live.clear();
        deadFrames = 0;
        cutBackTo.reset();
        // The file is empty now for anyone who reads it, but a power cut could bring the old frames
        // back until it is synced: the clear is not acknowledged then, and the next write syncs the
        // empty file before it adds anything.
        try {
            io->sync(data);
        } catch (const StoreError& e) {
            cutBackTo = 0;
            outcome.error = e.message();
            outcome.inFile = true;
        }
        return outcome;
    }

    // Cuts off, durably, what a failed write could not take back when it failed.
    void cutBack() {
        if (!cutBackTo) return;
        io->truncate(data, *cutBackTo);
        io->sync(data);
        cutBackTo.reset();
    }

    // Copies the live frames, in file order, into the compaction file, makes it durable, and puts it
    // in place of the data file. A crash at any point leaves either the old data file or the complete
    // compaction file, and opening knows what to do with each.
    void compact() {
        if (deadFrames == 0) return;
        using LiveIt = std::map<BoxKey, FrameLocation>::iterator;
        std::vector<LiveIt> entries;
        entries.reserve(live.size());
        for (auto it = live.begin(); it != live.end(); ++it) entries.push_back(it);
        std::sort(entries.begin(), entries.end(), [](LiveIt a, LiveIt b) { return a->second.offset < b->second.offset; });

        QFile out(compactionPath);
        try {
            io->open(out, QIODevice::WriteOnly | QIODevice::Truncate);
        } catch (const StoreError& e) {
            throw StoreError(QStringLiteral("Could not compact box: %1").arg(e.message()));
        }
        auto abandon = [&](const QString& why) {
            out.close();
            QFile::remove(compactionPath);
            throw StoreError(why);
        };

        // Live frames come in file order, so the old file is read front to back through one window.
        QByteArray window;
        int64_t windowStart = 0;
        auto copyFrame = [&](int64_t offset, uint32_t length, char* to) {
            if (offset >= windowStart && offset + length <= windowStart + window.size()) {
                std::memcpy(to, window.constData() + (offset - windowStart), length);
                return true;
            }
            if (length >= uint32_t(kCompactionBufferSize)) return io->read(data, offset, to, length) == length;
            window.resize(kCompactionBufferSize);
            window.resize(io->read(data, offset, window.data(), kCompactionBufferSize));
            windowStart = offset;
            if (window.size() < qsizetype(length)) return false;
            std::memcpy(to, window.constData(), length);
            return true;
        };

        QByteArray buffer;
        buffer.reserve(kCompactionBufferSize * 2);
        int64_t outPos = 0;
        try {
            for (LiveIt entry : entries) {
                const FrameLocation where = entry->second;
                const qsizetype at = buffer.size();
                buffer.resize(at + where.length);
                if (!copyFrame(where.offset, where.length, buffer.data() + at))
                    abandon(QStringLiteral("Could not compact box: Unexpected EOF."));
                if (buffer.size() >= kCompactionBufferSize) {
                    io->write(out, outPos, buffer.constData(), buffer.size());
                    outPos += buffer.size();
                    buffer.clear();
                }
            }
            if (!buffer.isEmpty()) {
                io->write(out, outPos, buffer.constData(), buffer.size());
                outPos += buffer.size();
            }
            io->sync(out);
        } catch (const StoreError& e) {
            abandon(e.message());
        }
        out.close();

        data.close();
        try {
            io->replace(compactionPath, dataPath);
        } catch (const StoreError&) {
            QFile::remove(compactionPath);
            try {
                reopen();
            } catch (const StoreError&) {
                // The next write opens it again.
            }
            throw;
        }

        // From here on the data file is the compacted one, whatever fails next, so the offsets and
        // the end must describe it: frames written at the old end would sit behind a hole.
        int64_t pos = 0;
        for (LiveIt entry : entries) {
            entry->second.offset = pos;
            pos += entry->second.length;
        }
        writePos = pos;
        deadFrames = 0;
        cutBackTo.reset();  // the unacknowledged bytes stayed behind in the old file

        // The new file's content is durable already; should the rename itself be lost to a power
        // cut, the old file comes back, which holds the same live values.
        try {
            io->syncDirectory(directory);
        } catch (const StoreError& e) {
            debugLog(QStringLiteral("Box %1 was compacted, but its folder could not be synced: %2").arg(name, e.message()));
        }
        reopen();  // on failure, the next write opens it again
    }

    void reopen() {
        data.setFileName(dataPath);
        io->open(data, QIODevice::ReadWrite);
    }

    void ensureOpen() {
        if (!data.isOpen()) reopen();
    }

    // Copies the whole damaged data file beside it, durably, before opening cuts it. Returns the
    // copy's path; on failure no copy is left and the data file is untouched.
    QString keepDamagedCopy(const char* bytes, qsizetype size) {
        const QString stem = dataPath + QStringLiteral(".damaged-") + Clock::now().format(QStringLiteral("yyyy-MM-dd'T'HHmmss"));
        QString path = stem;
        for (int n = 2; QFileInfo::exists(path); ++n) path = stem + QStringLiteral("-%1").arg(n);
        QFile copy(path);
        bool created = false;
        try {
            io->open(copy, QIODevice::WriteOnly | QIODevice::NewOnly);
            created = true;
            io->write(copy, 0, bytes, size);
            io->sync(copy);
            copy.close();
            io->syncDirectory(directory);
        } catch (const StoreError&) {
            copy.close();
            if (created) QFile::remove(path);
            throw;
        }
        return path;
    }
};

Box::Box(QString directory, QString name, Options options)
    : directory_(std::move(directory)), name_(std::move(name)), options_(std::move(options)) {
    if (!options_.registry) options_.registry = std::make_shared<const AdapterRegistry>();
    if (!options_.io) options_.io = StoreIo::real();
    worker_.setMaxThreadCount(1);  // one file operation at a time, in the order asked
}

Box::~Box() {
    *alive_ = false;
    worker_.waitForDone();
}

std::unique_ptr<Box> Box::open(const QString& directory, const QString& rawName, Options options) {
    const QString name = rawName.toLower();
    std::unique_ptr<Box> box(new Box(directory, name, std::move(options)));
    createPrivateFolder(directory);
    const QDir dir(directory);

    // The lock comes first, so that a second copy of the program never touches files that the first
    // one is writing or compacting.
    QString lockError;
    const QString lockPath = dir.filePath(lockFileName(name));
    box->lock_ = FileLock::tryAcquire(lockPath, &lockError);
    if (!box->lock_) throw StoreError(QStringLiteral("The store is in use: %1.").arg(lockError));
    QFile::setPermissions(lockPath, kPrivateFile);

    auto files = std::make_shared<BoxFiles>();
    files->name = name;
    files->directory = directory;
    files->dataPath = dir.filePath(dataFileName(name));
    files->compactionPath = dir.filePath(compactionFileName(name));
    files->registry = box->options_.registry;
    files->io = box->options_.io;
    box->files_ = files;

    auto fail = [&](const QString& why) {
        files->data.close();
        box->lock_->releaseAndRemove();
        box->lock_.reset();
        throw StoreError(why);
    };

    if (QFileInfo::exists(files->dataPath)) {
        if (QFileInfo::exists(files->compactionPath)) QFile::remove(files->compactionPath);
    } else if (QFileInfo::exists(files->compactionPath)) {
        try {
            files->io->replace(files->compactionPath, files->dataPath);
        } catch (const StoreError& e) {
            fail(e.message());
        }
        debugLog(QStringLiteral("Restoring compacted file."));
    }
    try {
        files->reopen();
    } catch (const StoreError& e) {
        fail(e.message());
    }
    // Files made before the store kept them private become so now.
    QFile::setPermissions(files->dataPath, kPrivateFile);

    const qint64 size = files->data.size();
    FrameScan scan;
    // The file is read whole into one buffer that the records' long texts then point into, so that
    // they stay undecoded until read and memory follows the file's size.
    std::shared_ptr<FileBytes> buffer;  // held to the end: a damaged tail is looked at below
    const char* bytes = nullptr;
    try {
        auto onFrame = [&](ParsedFrame&& frame) {
            files->apply(frame.key, !frame.value, {frame.offset, frame.length});
            if (frame.value)
                box->index_.insert_or_assign(std::move(frame.key), std::move(*frame.value));
            else
                box->index_.erase(frame.key);
        };
        if (size > 0) {
            buffer = std::make_shared<FileBytes>(size);
            if (files->io->read(files->data, 0, buffer->data(), size) != size)
                throw StoreError(QStringLiteral("Cannot read %1.").arg(files->dataPath));
            bytes = buffer->data();
            FileReadShare share(buffer);
            scan = scanFrames(bytes, size, *files->registry, onFrame, &share);
        }
    } catch (const FrameDecodeError& e) {
        fail(QStringLiteral("%1 (frame at byte %2 of %3)").arg(e.message()).arg(e.offset).arg(dataFileName(name)));
    } catch (const StoreError& e) {
        fail(e.message());
    }

    if (scan.tailDamaged) {
        // A frame cut short at the very end is a write a crash interrupted: nothing after it was
        // ever acknowledged, so it goes quietly. Whole frames after the damage are another matter:
        // the file is kept as it was before anything is cut, or the box does not open at all.
        if (nextFrameStart(bytes, size, scan.validEnd + 1) != -1) {
            try {
                box->recovery_ = BoxRecovery{size - scan.validEnd, files->keepDamagedCopy(bytes, size)};
            } catch (const StoreError& e) {
                fail(QStringLiteral("%1 is damaged at byte %2, and the copy to keep before cutting it off could not be made: %3")
                         .arg(dataFileName(name))
                         .arg(scan.validEnd)
                         .arg(e.message()));
            }
        }
        debugLog(QStringLiteral("Recovering corrupted box."));
        if (box->recovery_)
            debugLog(QStringLiteral("Box %1: %2 bytes cut off at byte %3; the damaged file is kept as %4")
                         .arg(name)
                         .arg(box->recovery_->bytesDropped)
                         .arg(scan.validEnd)
                         .arg(box->recovery_->copyPath));
        try {
            files->io->truncate(files->data, scan.validEnd);
        } catch (const StoreError& e) {
            fail(e.message());
        }
    }
    files->writePos = scan.validEnd;
    return box;
}

const StoreValue* Box::find(const BoxKey& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second;
}

std::optional<StoreValue> Box::get(const BoxKey& key) const {
    if (const StoreValue* v = find(key)) return *v;
    return std::nullopt;
}

std::vector<BoxKey> Box::keys() const {
    std::vector<BoxKey> out;
    out.reserve(index_.size());
    for (const auto& [key, value] : index_) out.push_back(key);
    return out;
}

std::vector<StoreValue> Box::values() const {
    std::vector<StoreValue> out;
    out.reserve(index_.size());
    for (const auto& [key, value] : index_) out.push_back(value);
    return out;
}

void Box::setEntry(const BoxKey& key, std::optional<StoreValue> value) {
    if (value)
        index_.insert_or_assign(key, std::move(*value));
    else
        index_.erase(key);
}

void Box::postEvents(std::vector<BoxEvent> events) {
    if (events.empty()) return;
    // Events gather until the event loop next turns and are delivered together then: one posted
    // call per burst of writes instead of one per write.
    const bool scheduled = !queuedEvents_.empty();
    queuedEvents_.insert(queuedEvents_.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    if (scheduled) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            std::vector<BoxEvent> due;
            due.swap(queuedEvents_);
            for (const BoxEvent& e : due) emit changed(e);
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> Box::put(BoxKey key, StoreValue value) {
    // Refuse a value nobody can encode before memory changes, so a put that cannot work never shows.
    if (value.is<StoredRecord>() && !options_.registry->forValue(value))
        throw StoreError(QStringLiteral("Cannot write, unknown type: %1. Did you forget to register an adapter?")
                             .arg(storeValueTypeName(value)));
    Frames changes;
    changes.emplace_back(std::move(key), std::move(value));
    co_await write(std::move(changes), false);
}

QCoro::Task<void> Box::deleteKey(BoxKey key) {
    if (!containsKey(key)) co_return;  // nothing to delete, nothing written
    Frames changes;
    changes.emplace_back(std::move(key), std::nullopt);
    co_await write(std::move(changes), false);
}

QCoro::Task<int> Box::clear() {
    // Keys with changes still on their way are cleared too, even if memory no longer shows them:
    // should such a change fail, the key must not come back from before the clear.
    Frames changes;
    for (const auto& [key, value] : index_) changes.emplace_back(key, std::nullopt);
    for (const auto& [key, history] : inFlight_)
        if (!index_.count(key)) changes.emplace_back(key, std::nullopt);
    const int removed = size();
    co_await write(std::move(changes), true);
    co_return removed;
}

QCoro::Task<void> Box::write(Frames changes, bool isClear) {
    const uint64_t seq = ++nextSeq_;
    std::vector<BoxEvent> events;
    events.reserve(changes.size());
    for (const auto& [key, value] : changes) {
        auto [it, fresh] = inFlight_.try_emplace(key);
        if (fresh) it->second.onDisk = get(key);  // with nothing on its way, memory is what the file holds
        it->second.changes.push_back({seq, value});
        if (value || containsKey(key)) events.push_back({key, value});
        setEntry(key, value);
    }
    postEvents(std::move(events));

    auto request = std::make_shared<FileRequest>();
    request->kind = isClear ? FileRequest::clear : FileRequest::append;
    if (!isClear) request->frames = changes;
    QFuture<FileOutcome> future = files_->submit(std::move(request), worker_);
    auto alive = alive_;
    const FileOutcome outcome = co_await future;
    if (!*alive) throw StoreError(QStringLiteral("The box was closed."));

    std::vector<BoxEvent> restored;
    for (const auto& change : changes) settle(change.first, seq, outcome.error.isEmpty() || outcome.inFile, restored);
    postEvents(std::move(restored));
    if (!outcome.error.isEmpty()) throw StoreError(outcome.error);
}

void Box::settle(const BoxKey& key, uint64_t seq, bool written, std::vector<BoxEvent>& restored) {
    auto it = inFlight_.find(key);
    if (it == inFlight_.end()) return;
    KeyHistory& history = it->second;
    for (Change& c : history.changes)
        if (c.seq == seq) c.state = written ? Change::written : Change::failed;
    auto settled = history.changes.begin();
    for (; settled != history.changes.end() && settled->state != Change::pending; ++settled)
        if (settled->state == Change::written) history.onDisk = std::move(settled->value);
    history.changes.erase(history.changes.begin(), settled);
    // Memory shows the latest change that has not failed, or, with none left, what the file holds.
    const std::optional<StoreValue>* shown = &history.onDisk;
    for (auto c = history.changes.rbegin(); c != history.changes.rend(); ++c) {
        if (c->state != Change::failed) {
            shown = &c->value;
            break;
        }
    }
    const StoreValue* now = find(key);
    const bool same = *shown ? (now && *now == **shown) : !now;
    if (!same) {
        restored.push_back({key, *shown});
        setEntry(key, *shown);
    }
    if (history.changes.empty()) inFlight_.erase(it);
}

QCoro::Task<void> Box::flush() {
    co_await fileStats();
}

QCoro::Task<void> Box::compact() {
    auto request = std::make_shared<FileRequest>();
    request->kind = FileRequest::compact;
    QFuture<FileOutcome> future = files_->submit(std::move(request), worker_);
    const FileOutcome outcome = co_await future;
    if (!outcome.error.isEmpty()) throw StoreError(outcome.error);
}

QCoro::Task<BoxFileStats> Box::fileStats() {
    auto request = std::make_shared<FileRequest>();
    request->kind = FileRequest::stats;
    QFuture<FileOutcome> future = files_->submit(std::move(request), worker_);
    const FileOutcome outcome = co_await future;
    co_return outcome.stats;
}

}  // namespace corvanta
