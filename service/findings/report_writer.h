#pragma once
// Chooses the report template for a scan and writes the report body from the findings.
//
// The report body is what the program shows and stores:
//   {"title", "status": "draft", "sections": {"findings": [...], "impression": [...],
//    "recommendation": "...", "morphology_remarks": "..."}, "rendered_text"}
// Sections that would be empty are left out, so that the program keeps what the user has.

#include "service_error.h"

#include <optional>
#include <string>
#include <vector>

// The service's template identifiers and names.
struct TemplateInfo {
    std::string id;    // "MSD_STAGE", "CRL_STAGE", "GENERIC_EARLY_OBS", "OBSTETRIC_SCAN"
    std::string name;
};
// The template with that identifier (exact, case-sensitive), or nullptr.
const TemplateInfo* templateById(const std::string& id);
// The same, throwing ServiceError UNSUPPORTED_TEMPLATE (422) for an identifier the service lacks.
const TemplateInfo& knownTemplate(const std::string& id);

struct TemplateChoice {
    TemplateInfo info;
    std::string reason;
    double confidence = 0.0;
    bool manualReview = false;
};

// A requested template wins; otherwise the scan-type hint ("obstetric", "early_obstetric") and the
// findings decide. Throws ServiceError UNSUPPORTED_TEMPLATE for an identifier the service lacks.
TemplateChoice chooseTemplate(const std::optional<std::string>& requestedId, const std::string& scanTypeHint,
                              const Json& findings);

// {"id", "name", "selection_reason", "confidence", "manual_review_required"}
Json templateSelectionJson(const TemplateChoice& choice);

struct WrittenReport {
    Json body;
    std::vector<std::string> warnings;
    bool manualReview = false;  // a key measurement of the template is missing, or nothing was found
};

// `findings` is the findings object itself (not the wrapper holding "findings"); `transcript` is
// searched for a dictated impression ("Impression: ...") and recommendation ("Recommend ...").
WrittenReport writeReport(const TemplateChoice& choice, const Json& findings, const std::string& transcript);
