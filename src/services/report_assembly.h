#pragma once
// Turns what the reporting service answered for one dictation into a complete draft report: the
// measurements and flags read from the extracted findings, the template values, the narrative
// sections and what the service said about its choice of template. Used when a take is processed
// right after it stops, when it is retried, and when the offline queue finishes it from its
// transcript.

#include "models/date_time.h"
#include "models/value_notes.h"
#include "models/report.h"
#include "services/api_models.h"
#include "services/report_checks.h"
#include "services/scan_type.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace corvanta {

// The parts of an answer a report is made from.
struct ServiceAnswer {
    nlohmann::ordered_json extractedFindings = nlohmann::ordered_json::object();
    ReportBody report;
    QStringList warnings;
    bool manualReviewRequired = false;
    TemplateSelection templateSelection;

    static ServiceAnswer fromPipeline(const PipelineResult& result);
    // An extraction followed by a regeneration from it.
    static ServiceAnswer fromRegeneration(nlohmann::ordered_json extraction, const RegenerateResult& result);
};

// Notes each default of `reportTemplate` that fills a key absent from `values` as a default (nobody
// dictated it: it awaits confirmation) and fills it in. A key present with an empty text stays empty.
void fillDefaults(const ReportTemplate& reportTemplate, ValuesMap& values, ValueNotes& notes);

// A report with an answer of the reporting service applied, and what the checks found.
struct AnsweredReport {
    Report report;
    ValuesMap values;
    ValueNotes notes;
    std::vector<PlausibilityWarning> plausibility;
};

// The one place an answer of the service is written on a report, for the pipeline's assembly, the
// offline queue and the open report's regeneration. `values` and `notes` are the report's values as
// they are to stand (the answer's extraction mapped in by the caller as it sees fit); `spokenOf` are
// the values the service wrote its narrative from. Fills the template's defaults (known as defaults),
// lays the dictated impression and recommendation over the values, notes what the narrative was
// written from, runs the calculations and checks in `context` (their warnings after the answer's),
// and writes the narrative findings (the "findings" section, else the rendered text), the answer's
// body, warnings and template choice, the stored values with `reviewed`, and the members that repeat
// them. The extraction is stored only with `storeExtraction` (a regeneration from the form's values
// keeps the one the report was made from). The template members are the caller's.
AnsweredReport applyServiceAnswer(Report report, ValuesMap values, ValueNotes notes, const ReviewedMap& reviewed,
                                  const ServiceAnswer& answer, const ReportTemplate& shown, const ValuesMap& spokenOf,
                                  const CheckContext& context, bool storeExtraction);

// Where the morphology remarks come from: the uterus and adnexae findings only, or the service's
// "morphology_remarks" section first.
enum class MorphologySource { findingsOnly, sectionFirst };

// `draft` (a new report: id, patient, template type, transcript, creation time) with every field
// the answer gives. `apiId` is the template the program asked for. JSON null counts as absent
// everywhere. Throws ApiError "INVALID_RESPONSE" when a member the report reads has the wrong JSON
// type (a measurement sent as text, a findings group that is not an object). The values are checked
// in `context` (the patient's earlier scans, the growth reference); without one, against the draft's
// scan date alone.
Report assembleReport(Report draft, const ServiceAnswer& answer, ScanType scanType, const QString& apiId,
                      MorphologySource morphology = MorphologySource::findingsOnly,
                      const std::optional<CheckContext>& context = std::nullopt);

// The readers, one per kind of member; `value` is null when the member is absent.
namespace findings_readers {
using Json = nlohmann::ordered_json;
// A number as a real; absent or null gives none; another type throws.
std::optional<double> toDouble(const Json* value);
// A number truncated towards zero; absent or null gives none; another type throws.
std::optional<int64_t> toInt(const Json* value);
// {"weeks", "days"} as "Ww Dd" in whole days (see gestationalAgeText); none when both are absent
// or a part cannot be read as a number.
std::optional<QString> formatGa(const Json* object);
// An ISO 8601 date, or a date-time whose calendar day as written is kept (its zone does not move
// it to another day); anything else gives none.
std::optional<DateTime> parseEdd(const Json* value);
// A section as text: a non-blank text as it is, a list's texts joined by line breaks, any other
// value in its text form; absent, null, blank or a list without texts gives none.
std::optional<QString> sectionText(const Json* value);
// The uterus and adnexae findings as lines, or none.
std::optional<QString> morphology(const Json& uterus, const Json& adnexae);
// The dictated impression and recommendation of `body` replace those values when given.
void overlayNarrative(ValuesMap& values, const ReportBody& body);
}  // namespace findings_readers

}  // namespace corvanta
