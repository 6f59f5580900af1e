#pragma once

// Which pregnancy a scan belongs to and how that pregnancy is dated. The dating is established once
// — by the rule the clinic chose, from the pregnancy's dating scan (a CRL, else a later first scan's
// HC, never the MSD) and its LMP — and every scan after it is read at the age its due date gives.
// A scan after an outcome, or past 42 weeks from the due date's start, belongs to a new pregnancy;
// earlier pregnancies never date a later one. Pure functions over the scans and the stored pregnancies.

#include "models/date_time.h"
#include "models/pregnancy.h"
#include "services/dating.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvanta {

struct Report;

// One scan as the dating reads it.
struct DatingScan {
    QString reportId{};
    QDate day{};
    DateTime createdAt{};  // the exam time: orders scans of one day
    std::optional<double> crlMm{};
    // The age dictated (or typed) at a CRL scan: the scanner's own CRL age, used in place of
    // Robinson & Fleming's when the CRL is within its range.
    std::optional<int> crlAgeDays{};
    std::optional<double> hcMm{};
    QString lmpText{};  // the LMP as typed on the report, if any
    bool finalized = false;
    // What the scan says of the pregnancy's fetuses: their number and membranes as stated (empty
    // when not), and for a multiple pregnancy each fetus's name, sex and placenta site, in the
    // order listed.
    std::optional<int> fetalNumber{};
    QString chorionicity{};
    QString amnionicity{};
    QString chorionicitySign{};
    QStringList fetusLabels{};
    QList<QStringList> fetusFeatures{};  // per fetus: {sex, placenta location}, lower case
};

// What the pregnancy's scans say of its fetuses, set by the first scan that states them (stored
// with the pregnancy once that report is signed, like the dating) and carried to every later scan.
struct PregnancyFetuses {
    std::optional<int> number{};
    QString chorionicity{};  // "Dichorionic", as the template spells it
    QString amnionicity{};
    QString sign{};            // "Lambda", "T"
    QString reportId{};        // the scan that stated them; empty when none has
    QDate date{};              // its day
    bool established = false;  // stored with the pregnancy
    bool byThisScan = false;   // the scan being read is the one that states them
    // The names of the fetuses at the pregnancy's latest earlier scan that named them, in its order,
    // with each one's {sex, placenta location}, and that scan's day.
    QStringList earlierLabels{};
    QList<QStringList> earlierFeatures{};
    QDate earlierLabelsDate{};

    bool known() const { return number || !chorionicity.isEmpty() || !amnionicity.isEmpty(); }
};

// The scan a report describes: its day, its CRL and HC (as shown), the age stated with a CRL, the
// LMP typed on it.
DatingScan datingScanOf(const Report& report);

// An LMP as typed: an ISO date ("2026-08-01" or "2026/08/01"), a remark after it allowed; none for
// anything else.
std::optional<QDate> lmpFromText(const QString& text);

struct PregnancyDating {
    // The stored pregnancy the scan belongs to; none when it is not stored yet (or begins a new one).
    std::optional<Pregnancy> record{};
    QDate startedOn;
    std::optional<QDate> lmp{};
    bool assisted = false;

    // The dating; none while nothing dates the pregnancy.
    std::optional<dating::Method> method{};
    QString datingReportId;  // the scan that dated it (or confirmed the LMP); empty for the LMP alone
    QDate datingDate;        // that scan's day, or the LMP's for an LMP dating
    int datingAgeDays = 0;   // the age on datingDate
    QDate edd;
    QString reason;            // how the rule decided: "no LMP given", "established"
    bool established = false;  // stored with the pregnancy: it never moves again
    bool datedByThisScan = false;
    // The dating scan's own measurement: "CRL 34 mm", "HC 172 mm".
    QString datingMeasure;

    // What the scan's dating could not use, each a sentence for the report's warnings.
    QStringList warnings;
    // Why this scan begins a new pregnancy, when it does: "after the miscarriage recorded on …".
    QString beginsNewBecause;
    // Its fetuses: how many, their membranes and names.
    PregnancyFetuses fetuses;

    bool dated() const { return method.has_value() && edd.isValid(); }
    // The age by dates on `day`.
    int ageOn(const QDate& day) const { return dating::ageOn(edd, day); }
    // "by CRL of 2026-10-21", "by LMP (2026-08-01)", "by assisted conception (2026-08-01)".
    QString source() const;
    // The stored form of the dating, for establishing it on `record` (or a new record).
    Pregnancy toRecord(const QString& patientId) const;
};

// The pregnancy `current` belongs to among the patient's stored `pregnancies` and other scans, and
// its dating: the stored one when established, else the one the rule gives from the scans of this
// pregnancy up to and including `current`. Scans after `current` never count.
PregnancyDating pregnancyAt(const DatingScan& current, const std::vector<DatingScan>& scans,
                            const std::vector<Pregnancy>& pregnancies, dating::Rule rule);

// The outcome an impression states in words ("complete miscarriage", "ectopic pregnancy"), to offer
// the sonographer; none when it states none.
std::optional<PregnancyOutcome> outcomeStatedIn(const QString& impression);

}  // namespace corvanta
