#include "models/report.h"

#include "models/record_support.h"

Report Report::copyWith(const Changes& changes) const {
    Report copy = *this;
    applyChange(copy.transcript, changes.transcript);
    applyChange(copy.templateType, changes.templateType);
    applyChange(copy.status, changes.status);
    applyChange(copy.msd, changes.msd);
    applyChange(copy.crl, changes.crl);
    applyChange(copy.fhr, changes.fhr);
    applyChange(copy.gestationalAge, changes.gestationalAge);
    applyChange(copy.edd, changes.edd);
    applyChange(copy.findings, changes.findings);
    applyChange(copy.impression, changes.impression);
    applyChange(copy.updatedAt, changes.updatedAt);
    applyChange(copy.finalizedAt, changes.finalizedAt);
    applyChange(copy.yolkSacPresent, changes.yolkSacPresent);
    applyChange(copy.fetalPoleVisualized, changes.fetalPoleVisualized);
    applyChange(copy.morphologyRemarks, changes.morphologyRemarks);
    applyChange(copy.rawExtractedFindings, changes.rawExtractedFindings);
    applyChange(copy.rawReportBody, changes.rawReportBody);
    applyChange(copy.warnings, changes.warnings);
    applyChange(copy.manualReviewRequired, changes.manualReviewRequired);
    applyChange(copy.templateSelectionReason, changes.templateSelectionReason);
    applyChange(copy.templateConfidence, changes.templateConfidence);
    applyChange(copy.templateOverride, changes.templateOverride);
    applyChange(copy.structuredJson, changes.structuredJson);
    return copy;
}

nlohmann::ordered_json Report::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = recordJsonValue(id);
    json["patientId"] = recordJsonValue(patientId);
    json["transcript"] = recordJsonValue(transcript);
    json["templateType"] = recordJsonValue(templateType);
    json["status"] = recordJsonValue(status);
    json["msd"] = recordJsonValue(msd);
    json["crl"] = recordJsonValue(crl);
    json["fhr"] = recordJsonValue(fhr);
    json["gestationalAge"] = recordJsonValue(gestationalAge);
    json["edd"] = recordJsonValue(edd);
    json["findings"] = recordJsonValue(findings);
    json["impression"] = recordJsonValue(impression);
    json["createdAt"] = recordJsonValue(createdAt);
    json["updatedAt"] = recordJsonValue(updatedAt);
    json["finalizedAt"] = recordJsonValue(finalizedAt);
    json["yolkSacPresent"] = recordJsonValue(yolkSacPresent);
    json["fetalPoleVisualized"] = recordJsonValue(fetalPoleVisualized);
    json["morphologyRemarks"] = recordJsonValue(morphologyRemarks);
    json["rawExtractedFindings"] = recordJsonValue(rawExtractedFindings);
    json["rawReportBody"] = recordJsonValue(rawReportBody);
    json["warnings"] = recordJsonValue(warnings);
    json["manualReviewRequired"] = recordJsonValue(manualReviewRequired);
    json["templateSelectionReason"] = recordJsonValue(templateSelectionReason);
    json["templateConfidence"] = recordJsonValue(templateConfidence);
    json["templateOverride"] = recordJsonValue(templateOverride);
    json["structuredJson"] = recordJsonValue(structuredJson);
    return json;
}
