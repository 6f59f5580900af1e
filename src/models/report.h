#pragma once

#include "models/date_time.h"
#include "models/enums.h"
#include "models/long_text.h"
#include "models/report_signing.h"
#include "models/report_template.h"
#include "models/value_notes.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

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
    // When the dictation the report was made from was recorded: the time of the examination, which
    // dates the scan (its gestational age, its due date, the patient's age) even when the report was
    // made later (by the offline queue). None in a report stored before it was kept, and in one made
    // without a take: examTime() is then its creation. Not part of the frozen form.
    std::optional<DateTime> scannedAt{};
    // The number of the version its signed content was frozen as: written with every signing, and
    // kept while an amendment reopens it. A version numbered higher was never confirmed by its
    // report (a signing cut short). None in reports never signed, and in those stored before it was kept.
    std::optional<int64_t> signedVersion{};
    // Why and by whom it was reopened after signing; kept through its next signing.
    std::optional<Amendment> amendment{};
    // Signed text added after signing, oldest first.
    std::vector<Addendum> addenda{};

    // Signed now, or reopened for amendment after a signing: a record that is kept, never replaced
    // or deleted with its recording.
    bool isSigned() const { return status == ReportStatus::finalized || signedVersion.has_value(); }

    // What copyWith may change (everything but id, patientId, createdAt, recordingId and scannedAt);
    // a member left empty keeps the current value, so copyWith cannot empty a field: the members
    // that repeat a value are emptied with it by withMembersFromValues.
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
    // The time of the examination: when its dictation was recorded, else when the report was made.
    DateTime examTime() const { return scannedAt.value_or(createdAt); }
    // This report with the members that repeat a structured value (msd, crl, fhr, gestationalAge,
    // edd, impression, yolkSacPresent, fetalPoleVisualized) written from the stored values, so that
    // the two never disagree: a value that is absent, blank or not of its kind (readNumber, a
    // calendar date, "present"/"absent") empties its member. A report without stored values (made
    // before they existed) keeps its members, which are then its values.
    Report withMembersFromValues() const;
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

// The calendar day a date value names: an ISO 8601 date ("2027-03-02"), or a date-time whose day as
// written is kept (its zone does not move it to another day); none for anything else.
std::optional<DateTime> calendarDayIn(const QString& text);

}  // namespace corvanta
