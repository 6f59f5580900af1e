#pragma once
// The patients' pregnancies (box "pregnancies"): beginning one, recording its LMP and how it ended,
// and establishing its dating once. Nothing here re-dates a pregnancy whose dating is established.

#include "models/pregnancy.h"
#include "records/store.h"

#include <QDate>
#include <QObject>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace corvanta {

struct PregnancyDating;

class PregnancyList : public QObject {
    Q_OBJECT
public:
    // Works over `store`, which must outlive the list.
    explicit PregnancyList(Store& store, QObject* parent = nullptr);

    // The patient's pregnancies, earliest first.
    std::vector<Pregnancy> forPatient(const QString& patientId) const;
    std::optional<Pregnancy> byId(const QString& pregnancyId) const;

    // A new pregnancy of the patient beginning on `on`, with its LMP when known (an invalid date
    // for none). A pregnancy still open is left as it is: its later scans simply belong to the new one.
    QCoro::Task<Pregnancy> begin(QString patientId, QDate on, std::optional<QDate> lmp,
                                 bool assistedConception = false);
    // How the pregnancy ended, on `on`; ongoing reopens it. A pregnancy that is gone is left alone.
    QCoro::Task<void> setOutcome(QString pregnancyId, PregnancyOutcome outcome, QDate on);
    // How the pregnancy `current` describes ended (or that it goes on), on `on`: stored on its record,
    // which is made first when the pregnancy was not stored yet (without a dating nobody signed).
    QCoro::Task<void> recordOutcome(QString patientId, PregnancyDating current, PregnancyOutcome outcome, QDate on);
    // Stores the dating `dating` gives as the pregnancy's own, once: a pregnancy already dated keeps
    // its dating. Likewise its fetuses (number, chorionicity, amnionicity, sign) when `dating` gives
    // them from a scan and the pregnancy holds none yet. Creates the record when the pregnancy was not
    // stored yet. Returns what is stored.
    QCoro::Task<Pregnancy> establish(QString patientId, PregnancyDating dating);

signals:
    void changed();

private:
    Store& store_;
    Box& box_;
};

}  // namespace corvanta
