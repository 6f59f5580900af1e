#pragma once

#include "models/date_time.h"
#include "models/enums.h"
#include "models/long_text.h"
#include "models/report_template.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace corvanta {

// What the program knows about the values of a report besides the values themselves, kept beside
// them in structuredJson so that the document a sonographer signs can say where each value came
// from. Every member is optional in the stored text; an older report reads as "nothing known".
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

    bool operator==(const GrowthReadings&) const = default;
};

struct ValueNotes {
    // Keys whose value is the template's default: nobody dictated or typed it. Such a value
    // awaits review until it is confirmed (marked reviewed) or edited. None: not known (a report
    // stored before the program kept this).
    std::optional<QStringList> defaults{};
    // Key → the method by which the program calculated the value ("280 days from GA …"). A value
    // the user types is no longer calculated.
    InsertionOrderedMap<QString> calculated{};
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

    bool operator==(const ValueNotes&) const = default;
};

// One structured scan report (box "reports"). Every member has an initialiser so that designated
// initialisers may leave members out.
struct Report {
    QString id{};
    QString patientId{};
    LongText transcript{};
    TemplateType templateType = TemplateType::msd;
    ReportStatus status = ReportStatus::draft;  // a finalized report never returns to draft
    std::optional<double> msd{};                // mean sac diameter, mm
    std::optional<double> crl{};                // crown-rump length, mm
    std::optional<int64_t> fhr{};               // fetal heart rate, beats per minute
    std::optional<QString> gestationalAge{};
    std::optional<DateTime> edd{};  // estimated date of delivery
    LongText findings{};
    LongText impression{};
    DateTime createdAt{};
    std::optional<DateTime> updatedAt{};
    std::optional<DateTime> finalizedAt{};  // the latest finalization
    std::optional<bool> yolkSacPresent{};
    std::optional<bool> fetalPoleVisualized{};
    LongText morphologyRemarks{};
    LongText rawExtractedFindings{};  // JSON text from the reporting service
    LongText rawReportBody{};         // JSON text from the reporting service
    QStringList warnings{};
    bool manualReviewRequired = false;
    LongText templateSelectionReason{};
    std::optional<double> templateConfidence{};
    std::optional<QString> templateOverride{};  // service identifier of the chosen template
    LongText structuredJson{};    // structured values and review marks, JSON text
    // The take the report was made from, so that a report stored by a run that ended before it could
    // link the take to it is found at the next start. Not part of the frozen form.
    std::optional<QString> recordingId{};

    // What copyWith may change (everything but id, patientId and createdAt); a member left empty
    // keeps the current value, so copyWith cannot empty a field.
    struct Changes {
        std::optional<QString> transcript{};
        std::optional<TemplateType> templateType{};
        std::optional<ReportStatus> status{};
        std::optional<double> msd{};
        std::optional<double> crl{};
        std::optional<int64_t> fhr{};
        std::optional<QString> gestationalAge{};
        std::optional<DateTime> edd{};
        std::optional<QString> findings{};
        std::optional<QString> impression{};
        std::optional<DateTime> updatedAt{};
        std::optional<DateTime> finalizedAt{};
        std::optional<bool> yolkSacPresent{};
        std::optional<bool> fetalPoleVisualized{};
        std::optional<QString> morphologyRemarks{};
        std::optional<QString> rawExtractedFindings{};
        std::optional<QString> rawReportBody{};
        std::optional<QStringList> warnings{};
        std::optional<bool> manualReviewRequired{};
        std::optional<QString> templateSelectionReason{};
        std::optional<double> templateConfidence{};
        std::optional<QString> templateOverride{};
        std::optional<QString> structuredJson{};
    };

    Report copyWith(const Changes& changes) const;
    // Keys in a fixed order; absent values are null. A finalization freezes this form.
    nlohmann::ordered_json toJson() const;

    bool operator==(const Report&) const = default;

    // The structuredJson text for a values map and a reviewed map: compact JSON
    // {"values":{key:text,…},"reviewed":{key:true|false,…}}, members in the maps' order.
    // The notes follow as further members ("defaults", "calculated", "narrativeFrom",
    // "notObtained", "patientAge"), each only when it holds something.
    static QString encodeStructured(const ValuesMap& values, const ReviewedMap& reviewed, const ValueNotes& notes = {});
    // The stored notes; members that are missing or of the wrong shape read as empty.
    ValueNotes structuredNotes() const;

    // The stored review marks. Only the JSON value true marks a key reviewed (the string "true"
    // does not); missing or unreadable structuredJson reads as no marks.
    ReviewedMap structuredReviewed() const;
    // The stored values as they are (no defaults added, nothing rebuilt).
    ValuesMap storedValues() const { return decodeStringMap(); }

private:
    // The stored object's member `name` when structuredJson holds an object with that member as an
    // object; an empty object otherwise (absent, empty or unreadable text included).
    nlohmann::ordered_json decodeRaw(const std::string& name) const;
    // The stored values with every value as text: null as the empty text, numbers and booleans as
    // written in JSON.
    ValuesMap decodeStringMap() const;

    // Assembles the values to show; reads the stored map through decodeStringMap.
    friend ValuesMap structuredValuesFor(const Report& report, const ReportTemplate& reportTemplate,
                                         const std::optional<QString>& sonographerName);
    friend ValueNotes valueNotesFor(const Report& report, const ReportTemplate& reportTemplate, const ValuesMap& values);
};

}  // namespace corvanta
