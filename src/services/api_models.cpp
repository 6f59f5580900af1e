#include "services/api_models.h"

#include "service_wire.h"

#include <cmath>
#include <limits>
#include <string>

namespace corvanta {

using json = nlohmann::ordered_json;

std::optional<int64_t> lenientInteger(const json& value) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    if (value.is_number_unsigned()) {
        const auto n = value.get<uint64_t>();
        return n > uint64_t(kMax) ? kMax : int64_t(n);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double n = std::trunc(value.get<double>());
        if (n >= 9.2233720368547758e18) return kMax;
        if (n <= -9.2233720368547758e18) return kMin;
        return int64_t(n);
    }
    if (value.is_string()) {
        bool ok = false;
        const qlonglong n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok, 10);
        if (ok) return n;
    }
    return std::nullopt;
}

namespace {

[[noreturn]] void wrongType(const json& value, const char* key, const char* expected) {
    throw json::type_error::create(
        302, std::string("\"") + key + "\" must be " + expected + ", but is " + value.type_name(), &value);
}

// The member `key`, or nullptr when it is absent or null.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

QString text(const json& object, const char* key, const QString& fallback = {}) {
    const json* value = member(object, key);
    if (!value) return fallback;
    if (!value->is_string()) wrongType(*value, key, "a string");
    return QString::fromStdString(value->get<std::string>());
}

double number(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return 0.0;
    if (!value->is_number()) wrongType(*value, key, "a number");
    return value->get<double>();
}

bool flag(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return false;
    if (!value->is_boolean()) wrongType(*value, key, "a boolean");
    return value->get<bool>();
}

json objectMember(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return json::object();
    if (!value->is_object()) wrongType(*value, key, "an object");
    return *value;
}

// A member the call cannot do without: an answer lacking it (an empty body, say, from a connection
// cut short) is no answer at all, never an empty report.
json requiredObject(const json& object, const char* key) {
    if (!member(object, key))
        throw json::out_of_range::create(403, std::string("\"") + key + "\" is missing from the answer", &object);
    return objectMember(object, key);
}

QStringList textEntries(const json& object, const char* key) {
    const json* value = member(object, key);
    QStringList texts;
    if (!value) return texts;
    if (!value->is_array()) wrongType(*value, key, "an array");
    for (const json& entry : *value)
        if (entry.is_string()) texts << QString::fromStdString(entry.get<std::string>());
    return texts;
}

}  // namespace

json api_json::objectBody(const json& body) {
    if (body.is_null()) return json::object();
    if (!body.is_object()) wrongType(body, "body", "an object");
    return body;
}

json api_json::extractionBody(const json& body) {
    json object = objectBody(body);
    requiredObject(object, wire::answer::findings);
    return object;
}

ReportBody ReportBody::fromJson(const json& object) {
    ReportBody body;
    body.title = text(object, wire::reportBody::title);
    body.status = text(object, wire::reportBody::status, body.status);
    body.sections = objectMember(object, wire::reportBody::sections);
    body.renderedText = text(object, wire::reportBody::renderedText);
    return body;
}

json ReportBody::toJson() const {
    return json{{wire::reportBody::title, title.toStdString()},
                {wire::reportBody::status, status.toStdString()},
                {wire::reportBody::sections, sections},
                {wire::reportBody::renderedText, renderedText.toStdString()}};
}

TemplateSelection TemplateSelection::fromJson(const json& object) {
    TemplateSelection selection;
    selection.selectionReason = text(object, wire::templateChoice::selectionReason);
    selection.confidence = number(object, wire::templateChoice::confidence);
    selection.manualReviewRequired = flag(object, wire::templateChoice::manualReviewRequired);
    return selection;
}

PipelineResult PipelineResult::fromJson(const json& body) {
    const json object = api_json::objectBody(body);
    PipelineResult result;
    result.transcript = text(requiredObject(object, wire::answer::transcription), wire::answer::transcript);
    result.extractedFindings = objectMember(object, wire::answer::extractedFindings);
    result.templateSelection = TemplateSelection::fromJson(objectMember(object, wire::answer::templateChoice));
    result.report = ReportBody::fromJson(requiredObject(object, wire::answer::report));
    result.warnings = textEntries(object, wire::answer::warnings);
    result.manualReviewRequired = flag(object, wire::answer::manualReviewRequired);
    return result;
}

RegenerateResult RegenerateResult::fromJson(const json& body) {
    const json object = api_json::objectBody(body);
    RegenerateResult result;
    result.templateSelection = TemplateSelection::fromJson(objectMember(object, wire::answer::templateChoice));
    result.report = ReportBody::fromJson(requiredObject(object, wire::answer::report));
    result.warnings = textEntries(object, wire::answer::warnings);
    result.manualReviewRequired = flag(object, wire::answer::manualReviewRequired);
    return result;
}

}  // namespace corvanta
