#pragma once
// Where the values of a report came from, kept beside them: on its own so that the code that checks
// and calculates values reads it without the whole report.

#include "models/report_template.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace corvanta {

// The biometry of a report read against a growth reference.
struct GrowthReadings {
    QString reference;              // the reference's id
    std::optional<int> ageDays{};   // the gestational age the values were read at
    QString ageSource{};            // where that age comes from: "by CRL of 2027-03-02"
    // Key → what the value reads as: "45th centile" or why there is none; for the age, the age the
    // biometry suggests, for comparison.
    InsertionOrderedMap<QString> readings{};
    // Key → the patient's earlier measurements as (weeks, value), oldest first, for the charts.
    InsertionOrderedMap<QList<QPointF>> earlier{};
    // What the reader of the centiles must know about the reference, when it is not made for this
    // pregnancy ("singleton reference; twins are smaller in late pregnancy"); empty for a singleton.
    QString caveat{};

    bool operator==(const GrowthReadings&) const = default;
};

// A value the reporting service heard in a multiple pregnancy's dictation without the fetus it
// belongs to (or stated twice with two values): kept with the words that named it, never given to a
// fetus, until the sonographer enters it where it belongs.
struct UnattributedValue {
    QString path;   // the member path a singleton's findings would hold it at: "fetal_biometry.ac_mm"
    QString value;  // as the service sent it: "172", "dichorionic"
    QString words;  // the dictation's words that named it

    bool operator==(const UnattributedValue&) const = default;
};

// What the program knows about the values of a report besides the values themselves, kept beside
// them in structuredJson so that the document a sonographer signs can say where each value came
// from. Every member is optional in the stored text; an older report reads as "nothing known".
struct ValueNotes {
    // Keys whose value is the template's default: nobody dictated or typed it. Such a value
    // awaits review until it is confirmed (marked reviewed) or edited. None: not known (a report
    // stored before the program kept this).
    std::optional<QStringList> defaults{};
    // Key → the method by which the program calculated the value ("280 days from GA …"). A value
    // the user types is no longer calculated.
    InsertionOrderedMap<QString> calculated{};
    // Key → the number the ultrasound machine sent for it, in the field's unit ("52.3"): the value
    // came from the scanner. A value that differs from it (dictated or typed) is a warning naming
    // both, until the two agree.
    InsertionOrderedMap<QString> fromScanner{};
    // The values the narrative findings were written from, when known: a narrative is stale once
    // one of these differs from the current value.
    std::optional<ValuesMap> narrativeFrom{};
    // Key → why a required field has no value on a finalized report ("not obtained").
    InsertionOrderedMap<QString> notObtained{};
    // The patient's age in years on the report's date, fixed when the report was first stored.
    std::optional<int64_t> patientAge{};
    // What the biometry read as against the growth reference when the draft was last checked; a
    // finalized report keeps what it was signed with.
    std::optional<GrowthReadings> growth{};
    // Warning rule id → the sonographer's decision on that warning ("reviewed: why"), kept with the
    // report and frozen with each version it is signed in.
    InsertionOrderedMap<QString> decisions{};
    // The corrections made after the narrative was written ("Fetal Heart Rate (FHR): 160 bpm → 152
    // bpm"), when the sonographer signed the narrative as written: printed beside it, so that the
    // signed report says which of its figures the narrative predates.
    QStringList narrativeCorrections{};
    // The version of its template the report was signed with (ReportTemplate::version), set at each
    // signing: a signed report prints with that version's labels. None: signed before templates were
    // versioned, which is their version 1.
    std::optional<int> templateVersion{};
    // The values of a multiple pregnancy's dictation that name no fetus, as the service set them
    // aside; each is a warning on the fields it may belong to until they are reviewed.
    QList<UnattributedValue> unattributed{};

    bool operator==(const ValueNotes&) const = default;
};

}  // namespace corvanta
