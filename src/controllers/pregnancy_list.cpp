#include "controllers/pregnancy_list.h"

#include "models/uuid.h"
#include "services/pregnancy_dating.h"

#include <algorithm>

namespace corvanta {

PregnancyList::PregnancyList(Store& store, QObject* parent)
    : QObject(parent), store_(store), box_(store.box(box_names::kPregnancies)) {
    connect(&box_, &Box::changed, this, [this] { emit changed(); });
}

std::vector<Pregnancy> PregnancyList::forPatient(const QString& patientId) const {
    // Sorted as pointers, then copied: sorting the records themselves moves optional texts through
    // the heap, which GCC 12 wrongly takes for reads of uninitialised memory.
    std::vector<std::shared_ptr<const Pregnancy>> mine;
    for (const auto& p : box_.records<Pregnancy>())
        if (p->patientId == patientId) mine.push_back(p);
    std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) {
        return a->startedOn != b->startedOn ? a->startedOn < b->startedOn : a->createdAt < b->createdAt;
    });
    std::vector<Pregnancy> out;
    out.reserve(mine.size());
    for (const auto& p : mine) out.push_back(*p);
    return out;
}

std::optional<Pregnancy> PregnancyList::byId(const QString& pregnancyId) const {
    const auto p = box_.getRecord<Pregnancy>(pregnancyId);
    return p ? std::optional(*p) : std::nullopt;
}

QCoro::Task<Pregnancy> PregnancyList::begin(QString patientId, QDate on, std::optional<QDate> lmp,
                                            bool assistedConception) {
    Pregnancy p;
    p.id = newUuidV4();
    p.patientId = std::move(patientId);
    p.startedOn = on;
    if (lmp && lmp->isValid()) p.lmp = lmp;
    p.assistedConception = assistedConception && p.lmp;
    p.createdAt = Clock::now();
    co_await box_.putRecord(p);
    co_return p;
}

QCoro::Task<void> PregnancyList::setOutcome(QString pregnancyId, PregnancyOutcome outcome, QDate on) {
    auto stored = box_.getRecord<Pregnancy>(pregnancyId);
    if (!stored) co_return;
    Pregnancy p = *stored;
    p.outcome = outcome;
    p.outcomeDate = outcome == PregnancyOutcome::ongoing ? std::nullopt : std::optional(on);
    p.updatedAt = Clock::now();
    co_await box_.putRecord(std::move(p));
}

QCoro::Task<void> PregnancyList::recordOutcome(QString patientId, PregnancyDating current, PregnancyOutcome outcome,
                                               QDate on) {
    if (current.record) {
        co_await setOutcome(current.record->id, outcome, on);
        co_return;
    }
    Pregnancy p = current.toRecord(patientId);
    if (!current.established) {
        p.datedBy.reset();
        p.datingReportId.reset();
        p.datingDate.reset();
        p.datingAgeDays.reset();
        p.edd.reset();
    }
    if (!current.fetuses.established) {  // nobody signed them either
        p.fetalNumber.reset();
        p.chorionicity.reset();
        p.amnionicity.reset();
        p.chorionicitySign.reset();
        p.fetusesReportId.reset();
        p.fetusesDate.reset();
    }
    p.id = newUuidV4();
    p.createdAt = Clock::now();
    p.outcome = outcome;
    p.outcomeDate = outcome == PregnancyOutcome::ongoing ? std::nullopt : std::optional(on);
    co_await box_.putRecord(std::move(p));
}

QCoro::Task<Pregnancy> PregnancyList::establish(QString patientId, PregnancyDating dating) {
    // Nothing left to store: the dating is there (or not given) and so are the fetuses (or not given).
    const auto complete = [&](const Pregnancy& stored) {
        const bool fetusesGiven = dating.fetuses.known() && !dating.fetuses.reportId.isEmpty();
        return (stored.dated() || !dating.dated()) && (stored.fetusesStated() || !fetusesGiven);
    };
    // The record as stored now, not as the caller last saw it: a dating established meanwhile stays.
    if (dating.record)
        if (const auto now = box_.getRecord<Pregnancy>(dating.record->id)) {
            if (complete(*now)) co_return *now;
            dating.record = *now;
        }
    // Not stored yet as the caller saw it, but perhaps by a call just before this one (two screens
    // checking the same report): the same pregnancy is never stored twice.
    if (!dating.record)
        for (const Pregnancy& stored : forPatient(patientId))
            if (stored.startedOn == dating.startedOn ||
                (!dating.datingReportId.isEmpty() && stored.datingReportId == dating.datingReportId)) {
                if (complete(stored)) co_return stored;
                dating.record = stored;
                break;
            }
    Pregnancy p = dating.toRecord(patientId);
    // A dating stored before stays as it was; only what the record lacked is added.
    if (dating.record && dating.record->dated()) {
        p.datedBy = dating.record->datedBy;
        p.datingReportId = dating.record->datingReportId;
        p.datingDate = dating.record->datingDate;
        p.datingAgeDays = dating.record->datingAgeDays;
        p.edd = dating.record->edd;
    }
    if (p.id.isEmpty()) {
        p.id = newUuidV4();
        p.createdAt = Clock::now();
    } else {
        p.updatedAt = Clock::now();
    }
    co_await box_.putRecord(p);
    co_return p;
}

}  // namespace corvanta
