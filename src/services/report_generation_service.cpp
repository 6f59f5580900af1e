#include "services/report_generation_service.h"

#include "services/api_error.h"
#include "service_wire.h"

namespace corvanta {

using json = nlohmann::ordered_json;

QCoro::Task<ApiResponse> ReportGenerationService::post(QString path, json body) {
    std::optional<ApiResponse> response;
    try {
        response = co_await client_.postJson(std::move(path), std::move(body));
    } catch (const TransportFailure& failure) {
        throw ApiError::fromFailure(failure);
    }
    co_return std::move(*response);
}

namespace {

// Built outside the coroutines: GCC 12 mishandles brace-initialised JSON inside a coroutine body.
json extractionBody(const Patient& patient, const QString& scanTypeHint, const QString& transcript) {
    json context = {{"name", patient.fullName.toStdString()}, {"patient_id", patient.hospitalId.toStdString()}};
    // An age outside 0 to 130 is a typing slip rather than a fact worth sending.
    if (patient.age >= 0 && patient.age <= 130) context["age"] = patient.age;
    return json{{wire::request::transcript, transcript.toStdString()},
                {wire::request::scanTypeHint, scanTypeHint.toStdString()},
                {wire::request::patientContext, std::move(context)}};
}

}  // namespace

QCoro::Task<json> ReportGenerationService::extract(Patient patient, QString scanTypeHint, QString transcript) {
    const ApiResponse response =
        co_await post(QString::fromLatin1(wire::path::extractions), extractionBody(patient, scanTypeHint, transcript));
    co_return readAnswer(response, [](const json& data) { return api_json::extractionBody(data); });
}

QCoro::Task<RegenerateResult> ReportGenerationService::regenerate(RegenerateRequest request) {
    json body = json::object();
    body[wire::request::previousReport] = request.previousReport;
    if (request.editedTranscript) body[wire::request::editedTranscript] = request.editedTranscript->toStdString();
    if (request.editedFindings) body[wire::request::editedFindings] = *request.editedFindings;
    if (request.templateOverride)
        body[wire::request::templateOverride] = request.templateOverride->apiId().toStdString();
    if (request.instructions) body[wire::request::instructions] = request.instructions->toStdString();
    if (request.scanTypeHint) body[wire::request::scanTypeHint] = request.scanTypeHint->toStdString();
    const ApiResponse response = co_await post(QString::fromLatin1(wire::path::regenerate), std::move(body));
    co_return readAnswer(response, [](const json& data) { return RegenerateResult::fromJson(data); });
}

}  // namespace corvanta
