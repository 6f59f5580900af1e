#pragma once
// What the list controllers share: a list of records read from one box, newest first, kept up to
// date from the keys that changed rather than read again after every write.

#include "store/box.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <compare>
#include <functional>
#include <memory>
#include <vector>

namespace corvanta {

// Calls `reload` once after each burst of change events of `box` (a cascade delete or a clear is a
// burst), from the event loop.
class ReloadOnChange : public QObject {
public:
    ReloadOnChange(Box& box, std::function<void()> reload, QObject* parent) : QObject(parent), reload_(std::move(reload)) {
        connect(&box, &Box::changed, this, [this] {
            if (scheduled_) return;
            scheduled_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    scheduled_ = false;
                    reload_();
                },
                Qt::QueuedConnection);
        });
    }

private:
    std::function<void()> reload_;
    bool scheduled_ = false;
};

// Gathers the keys of a burst of change events of `box` and hands them over once, from the event
// loop, so that a cascade delete, a clear or a queue run ends in one update.
class KeysOnChange : public QObject {
public:
    KeysOnChange(Box& box, std::function<void(const QStringList&)> apply, QObject* parent)
        : QObject(parent), apply_(std::move(apply)) {
        connect(&box, &Box::changed, this, [this](const BoxEvent& event) {
            const QString* key = std::get_if<QString>(&event.key);
            if (!key) return;  // the program's lists are keyed by their records' ids
            if (!seen_.contains(*key)) {
                seen_.insert(*key);
                keys_.append(*key);
            }
            if (scheduled_) return;
            scheduled_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    scheduled_ = false;
                    QStringList keys;
                    keys.swap(keys_);
                    seen_.clear();
                    apply_(keys);
                },
                Qt::QueuedConnection);
        });
    }

private:
    std::function<void(const QStringList&)> apply_;
    QStringList keys_;
    QSet<QString> seen_;
    bool scheduled_ = false;
};

// What one update of a newest-first list did, change by change in the order they were applied to
// the list as it was before the update. A change without `before` inserted a row, one without
// `after` removed one, one with both replaced a row (and moved it when `createdAt` changed).
// `reset` means the whole list was read again: follow the new list as a whole.
template <class Record>
struct ListDelta {
    using Ptr = std::shared_ptr<const Record>;
    struct Change {
        QString key;
        Ptr before;
        Ptr after;
    };
    std::vector<Change> changes;
    bool reset = false;

    bool empty() const { return !reset && changes.empty(); }
    QStringList inserted() const { return keysWhere([](const Change& c) { return !c.before; }); }
    QStringList replaced() const { return keysWhere([](const Change& c) { return c.before && c.after; }); }
    QStringList removed() const { return keysWhere([](const Change& c) { return !c.after; }); }

private:
    template <class Pred>
    QStringList keysWhere(Pred pred) const {
        QStringList out;
        for (const Change& c : changes)
            if (pred(c)) out.append(c.key);
        return out;
    }
};

namespace newest_first {

// The row of `record` in a newest-first list, found by its `createdAt` and then by identity among
// the rows created at the same moment; -1 when it is not there.
template <class Ptr>
int rowOf(const std::vector<Ptr>& list, const Ptr& record) {
    auto it = std::partition_point(list.begin(), list.end(), [&](const Ptr& p) { return p->createdAt > record->createdAt; });
    for (; it != list.end() && std::is_eq((*it)->createdAt <=> record->createdAt); ++it)
        if (it->get() == record.get()) return int(it - list.begin());
    // Only a list that was not kept in order gets here; look everywhere rather than lose the row.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == record.get()) return int(i);
    return -1;
}

// Where a new row for `record` goes: after every row created at the same moment or later.
template <class Ptr>
int insertionRow(const std::vector<Ptr>& list, const Ptr& record) {
    return int(std::partition_point(list.begin(), list.end(), [&](const Ptr& p) { return p->createdAt >= record->createdAt; }) -
               list.begin());
}

// Where one change takes a row. `from` is the row the record had (-1 when inserted); `to` the row it
// has afterwards (-1 when removed), counted in the list once the row at `from` is gone. A record
// whose `createdAt` stayed the same keeps its row.
struct RowMove {
    int from = -1;
    int to = -1;
};

template <class Ptr>
RowMove locate(const std::vector<Ptr>& list, const Ptr& before, const Ptr& after) {
    RowMove m;
    if (before) m.from = rowOf(list, before);
    if (!after) return m;
    if (m.from >= 0 && std::is_eq(before->createdAt <=> after->createdAt)) {
        m.to = m.from;
        return m;
    }
    m.to = insertionRow(list, after);
    if (m.from >= 0 && m.to > m.from) --m.to;
    return m;
}

}  // namespace newest_first

// Every record of `Record` in a box, newest `createdAt` first (rows created at the same moment in
// no particular order), kept in step with the box key by key. Records are stored under their own
// ids (Box::putRecord). Touched on the UI thread only.
template <class Record>
class NewestFirstList {
public:
    using Ptr = std::shared_ptr<const Record>;
    // Bursts of up to this many keys are always followed row by row.
    static constexpr qsizetype kRowByRowLimit = 64;

    const std::vector<Ptr>& list() const { return list_; }
    Ptr byId(const QString& id) const { return byId_.value(id); }

    // Reads the whole box again.
    ListDelta<Record> reload(const Box& box) {
        // The program stores every record under its own id, so the id stands for the key.
        list_ = box.records<Record>();
        byId_.clear();
        byId_.reserve(qsizetype(list_.size()));
        for (const Ptr& p : list_) byId_.insert(p->id, p);
        std::sort(list_.begin(), list_.end(), [](const Ptr& a, const Ptr& b) { return a->createdAt > b->createdAt; });
        ListDelta<Record> delta;
        delta.reset = true;
        return delta;
    }

    // Brings the rows of `keys` in line with what the box holds now; keys already in line are left
    // out of the answer. A burst that touches a large share of the rows (a clear, an import) reads
    // the box again instead and answers a reset: row by row it would move the rest of the list once
    // per row.
    ListDelta<Record> sync(const Box& box, const QStringList& keys) {
        if (keys.size() > kRowByRowLimit && size_t(keys.size()) * 8 > list_.size()) return reload(box);
        ListDelta<Record> delta;
        for (const QString& key : keys) {
            Ptr before = byId_.value(key);
            Ptr after = box.getRecord<Record>(key);
            if (before.get() == after.get()) continue;
            const newest_first::RowMove m = newest_first::locate(list_, before, after);
            if (m.from >= 0) list_.erase(list_.begin() + m.from);
            if (after) {
                list_.insert(list_.begin() + m.to, after);
                byId_.insert(key, after);
            } else {
                byId_.remove(key);
            }
            delta.changes.push_back({key, std::move(before), std::move(after)});
        }
        return delta;
    }

private:
    std::vector<Ptr> list_;
    QHash<QString, Ptr> byId_;
};

// Every record of `Record` in the box, newest `createdAt` first (equal times in no particular order).
template <class Record>
std::vector<std::shared_ptr<const Record>> newestFirst(const Box& box) {
    NewestFirstList<Record> list;
    list.reload(box);
    return list.list();
}

}  // namespace corvanta
