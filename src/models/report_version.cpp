#include "models/report_version.h"

#include "models/record_support.h"
#include "models/report.h"

namespace corvanta {

nlohmann::ordered_json ReportVersion::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = recordJsonValue(id);
    json["reportId"] = recordJsonValue(reportId);
    json["version"] = recordJsonValue(version);
    json["finalizedAt"] = recordJsonValue(finalizedAt);
    json["snapshotJson"] = recordJsonValue(snapshotJson);
    if (kind) json["kind"] = recordJsonValue(*kind);
    if (signedBy) json["signedBy"] = recordJsonValue(*signedBy);
    if (reason) json["reason"] = recordJsonValue(*reason);
    if (supersedes) json["supersedes"] = *supersedes;
    return json;
}

namespace {

using Json = nlohmann::ordered_json;

std::optional<QString> textAt(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}
std::optional<double> numberAt(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}
std::optional<int64_t> wholeAt(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
}
std::optional<bool> boolAt(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}
std::optional<DateTime> timeAt(const Json& json, const char* key) {
    const auto text = textAt(json, key);
    return text ? dateTimeFromRecordText(*text) : std::nullopt;
}

}  // namespace

std::optional<Report> frozenReport(const ReportVersion& version) {
    if (!version.snapshotJson) return std::nullopt;
    const Json json = Json::parse(version.snapshotJson.toUtf8().toStdString(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    Report r;
    r.id = textAt(json, "id").value_or(version.reportId);
    r.patientId = textAt(json, "patientId").value_or(QString());
    r.transcript = textAt(json, "transcript");
    if (const auto t = textAt(json, "templateType"))
        r.templateType = templateTypeFromName(*t).value_or(TemplateType::msd);
    if (const auto s = textAt(json, "status")) r.status = reportStatusFromName(*s).value_or(ReportStatus::finalized);
    r.msd = numberAt(json, "msd");
    r.crl = numberAt(json, "crl");
    r.fhr = wholeAt(json, "fhr");
    r.gestationalAge = textAt(json, "gestationalAge");
    r.edd = timeAt(json, "edd");
    r.findings = textAt(json, "findings");
    r.impression = textAt(json, "impression");
    r.createdAt = timeAt(json, "createdAt").value_or(version.finalizedAt);
    r.updatedAt = timeAt(json, "updatedAt");
    r.finalizedAt = timeAt(json, "finalizedAt").value_or(version.finalizedAt);
    r.yolkSacPresent = boolAt(json, "yolkSacPresent");
    r.fetalPoleVisualized = boolAt(json, "fetalPoleVisualized");
    r.morphologyRemarks = textAt(json, "morphologyRemarks");
    r.rawExtractedFindings = textAt(json, "rawExtractedFindings");
    r.rawReportBody = textAt(json, "rawReportBody");
    if (const auto it = json.find("warnings"); it != json.end() && it->is_array())
        for (const Json& w : *it)
            if (w.is_string()) r.warnings << QString::fromStdString(w.get<std::string>());
    r.manualReviewRequired = boolAt(json, "manualReviewRequired").value_or(false);
    r.templateSelectionReason = textAt(json, "templateSelectionReason");
    r.templateConfidence = numberAt(json, "templateConfidence");
    r.templateOverride = textAt(json, "templateOverride");
    r.structuredJson = textAt(json, "structuredJson");
    r.signedVersion = wholeAt(json, "signedVersion").value_or(version.version);
    if (const auto it = json.find("amendment"); it != json.end()) r.amendment = amendmentFromJson(*it);
    if (const auto it = json.find("addenda"); it != json.end()) r.addenda = addendaFromJson(*it);
    return r;
}

}  // namespace corvanta
