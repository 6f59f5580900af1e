#pragma once

// The values a report shows and prints, the count of required fields awaiting review, and the
// template a report uses. Shared by the editor and the PDF so that both see the same values.

#include "models/patient.h"
#include "models/report_template.h"
#include "models/value_notes.h"
#include "services/scan_type.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace corvanta {

struct Report;

// The values map to show or print for `report` with `reportTemplate`: the stored values, or, when
// none are stored (or the stored object is empty), values rebuilt from the extracted findings and
// the record's own columns. On a draft, `sonographerName` (the settings' name, passed by the
// caller) fills "sonographer" when the template has that field and the map has no entry for it; a
// finalized report keeps the name it was finalized with, or none. Finally, on a draft, the
// template's defaults fill absent keys.
ValuesMap structuredValuesFor(const Report& report, const ReportTemplate& reportTemplate,
                              const std::optional<QString>& sonographerName);

// The notes to show `values` (from structuredValuesFor) with. On a draft, a key the template's
// default filled in only now counts as a default too; a draft stored before the program kept the
// list counts each value that equals its field's default and that the extraction did not give.
ValueNotes valueNotesFor(const Report& report, const ReportTemplate& reportTemplate, const ValuesMap& values);

// The patient's age on the report's date: the age fixed when the report was first stored, else
// the age the patient record gives for that day (whole years from the record's last change).
int64_t patientAgeOn(const Report& report, const Patient& patient);

// The JSON object in `text`; nothing for no text, an empty text, unreadable JSON or a top level
// that is not an object. Never throws.
std::optional<nlohmann::ordered_json> decodeJsonMap(const std::optional<QString>& text);

// The required fields of `reportTemplate` whose value is missing or blank and that are not marked
// reviewed.
int templatePendingReviewCount(const ReportTemplate& reportTemplate, const ValuesMap& values,
                               const ReviewedMap& reviewed);

// The template a report uses: its override when that names a known template, else the one of its
// template family.
TemplateId templateIdFor(const Report& report);

// The template a report is shown and printed with: for a finalized report the version of its
// template it was signed with (version 1 when it was signed before templates had versions), for a
// draft today's.
const ReportTemplate& templateOf(const Report& report);

}  // namespace corvanta
