/*
 * Builds the JSON answers of the service's calls: health, audio to report, findings extraction,
 * regeneration and enrolment. A call either returns a whole answer or throws a ServiceError with
 * status, code and details, and the functions here keep no state between calls. A report is made
 * by getting a transcript, extracting findings, choosing a template and writing, while the
 * warnings of the steps are gathered into one list. Regeneration joins that path later, with
 * findings or a transcript supplied by the client.
 */
#include "http/reporting_calls.h"

#include "findings/findings_extractor.h"
#include "findings/report_writer.h"
#include "findings/text_util.h"
#include "service_wire.h"
#include "speech/audio_probe.h"

#include <optional>

namespace wire = corvanta::wire;

namespace {

[[noreturn]] void invalid(const std::string& message, Json details = Json::object()) {
    throw ServiceError(422, "VALIDATION_ERROR", message, std::move(details));
}

// Must come before the optional readers: find on a JSON array or number finds nothing, so such a
// body would pass for an object with every member left out.
void requireObject(const Json& body) {
    if (!body.is_object()) invalid("The request body must be a JSON object.");
}

// An optional member of a given kind: absent or null is "not given", any other kind is refused.
std::optional<std::string> optionalText(const Json& body, const char* name) {
    const auto it = body.find(name);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) invalid(std::string("\"") + name + "\" must be a text.", Json{{"field", name}});
    return it->get<std::string>();
}

// Returns a copy, so the result does not depend on the body staying alive.
std::optional<Json> optionalObject(const Json& body, const char* name) {
    const auto it = body.find(name);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_object()) invalid(std::string("\"") + name + "\" must be an object.", Json{{"field", name}});
    return *it;
}

// The first part wins when a name is repeated. The pointer leads into the caller's vector and
// holds only while that vector is unchanged.
const FormPart* partNamed(const std::vector<FormPart>& parts, const std::string& name) {
    for (const auto& part : parts) {
        if (part.name == name) return &part;
    }
    return nullptr;
}

std::optional<std::string> textPart(const std::vector<FormPart>& parts, const std::string& name) {
    const auto* part = partNamed(parts, name);
    // A part sent with a file name counts as an upload, not a text field, so it is treated as not
    // given.
    if (!part || part->fileName) return std::nullopt;
    return part->bytes;
}

[[noreturn]] void tooLarge(const std::string& message, const ServiceLimits& limits, Json extra) {
    Json details{{wire::error::maxAudioSeconds, limits.maxAudioSeconds},
                 {wire::error::maxAudioBytes, limits.maxAudioBytes}};
    // The limits go into every 413, so a client can show them beside the measured value; a key in
    // extra that is already present replaces the earlier value.
    details.update(extra);
    throw ServiceError(413, "FILE_TOO_LARGE", message, std::move(details));
}

// The findings object inside an extraction answer, or the object itself when it is already one.
Json findingsOf(const Json& extraction) {
    // Accepts both shapes: {"findings": {...}} yields the inner object, while an object whose
    // findings member is missing or not an object is returned whole.
    const auto it = extraction.find(wire::answer::findings);
    if (it != extraction.end() && it->is_object()) return *it;
    return extraction;
}

Json jsonList(const std::vector<std::string>& texts) {
    Json list = Json::array();
    for (const auto& text : texts) list.push_back(text);
    return list;
}

}  // namespace

Json healthAnswer(const ServiceLimits& limits, const TranscriptSource& transcripts, const Json& extras) {
    const auto model = transcripts.speechModel();
    Json answer{{wire::health::status, "ok"},
                {wire::health::service, "corvanta-reporting-service"},
                {wire::health::transcription, transcripts.mode()},
                {wire::health::canTranscribe, transcripts.canTranscribe()},
                {wire::health::speechModel, model ? Json(*model) : Json(nullptr)},
                {wire::health::limits,
                 {{wire::health::maxAudioBytes, limits.maxAudioBytes},
                  {wire::health::maxAudioSeconds, limits.maxAudioSeconds},
                  {wire::health::assumedBitrateKbps, limits.assumedBitrateKbps}}}};
    // A merge patch works member by member and into nested objects, and a null in extras removes
    // the member it names. Anything but an object would replace the whole answer, hence the check.
    if (extras.is_object()) answer.merge_patch(extras);
    return answer;
}

Json audioToReport(const std::vector<FormPart>& parts, const ServiceLimits& limits, const TranscriptSource& transcripts,
                   const std::string& requestId) {
    const auto* file = partNamed(parts, wire::part::file);
    if (!file) invalid("The form has no \"file\" part with the audio.", Json{{"field", "file"}});
    const auto language = textPart(parts, wire::part::language).value_or("en");
    const auto hint = textPart(parts, wire::part::scanTypeHint).value_or("");
    auto requested = textPart(parts, wire::part::templateOverride);
    // An empty override means the same as none, so a form may send the field blank and leave the
    // choice to chooseTemplate.
    if (requested && requested->empty()) requested.reset();
    if (requested) knownTemplate(*requested);

    const auto size = std::int64_t(file->bytes.size());
    // The size is checked before probing, so an oversized upload is never parsed. A recording of
    // exactly the limit passes: with a limit of 1000 bytes, 1000 is accepted and 1001 refused.
    if (size > limits.maxAudioBytes) {
        tooLarge("The recording is larger than this service accepts.", limits, Json{{"size_bytes", size}});
    }
    const auto probe = probeAudio(file->bytes, file->fileName.value_or(""));
    // Tested ahead of readable, so a file the probe marks as too demanding gets this 422 and its
    // own message instead of the general 400.
    if (probe.tooDemanding) {
        throw ServiceError(422, "INVALID_AUDIO_FILE",
                           "The audio file could not be read: it would take more memory to read than this service "
                           "allows for a recording.",
                           Json{{"filename", file->fileName ? Json(*file->fileName) : Json(nullptr)}});
    }
    if (!probe.readable) {
        throw ServiceError(400, "INVALID_AUDIO_FILE", "The audio file could not be read: " + probe.problem + ".",
                           Json{{"filename", file->fileName ? Json(*file->fileName) : Json(nullptr)}});
    }
    if (probe.seconds && *probe.seconds > limits.maxAudioSeconds) {
        tooLarge("The recording is longer than this service accepts.", limits, Json{{"duration_seconds", *probe.seconds}});
    }

    auto heard = transcripts.transcriptFor(*file);
    // Points into heard, which must outlive its uses below; moving the warnings out on the next
    // line leaves the text untouched.
    const std::string* transcript = &heard.text;
    std::vector<std::string> warnings = std::move(heard.warnings);

    auto extraction = extractFindings(*transcript);
    const auto& findings = extraction.findings;
    const auto choice = chooseTemplate(requested, hint, findings);
    auto written = writeReport(choice, findings, *transcript);
    // The order is kept for the reader: transcription warnings first, then extraction, then report
    // writing.
    warnings.insert(warnings.end(), extraction.warnings.begin(), extraction.warnings.end());
    warnings.insert(warnings.end(), written.warnings.begin(), written.warnings.end());

    Json answer{
        {wire::answer::requestId, requestId},
        {wire::answer::transcription, {{wire::answer::transcript, *transcript}, {wire::answer::language, language}}},
        {wire::answer::extractedFindings, {{wire::answer::findings, findings}}},
        {wire::answer::templateChoice, templateSelectionJson(choice)},
        {wire::answer::report, std::move(written.body)},
        {wire::answer::warnings, jsonList(warnings)},
        {wire::answer::manualReviewRequired, written.manualReview || choice.manualReview || !warnings.empty()}};
    // The member is left out, not set to null, when the probe found no length.
    if (probe.seconds) answer["audio_seconds"] = *probe.seconds;
    return answer;
}

Json extractionAnswer(const Json& body) {
    requireObject(body);
    const auto transcript = optionalText(body, wire::request::transcript);
    if (!transcript) invalid("\"transcript\" is required.", Json{{"field", "transcript"}});
    // These two calls only check the kinds: a hint that is not a text or a context that is not an
    // object is refused with 422, and the values themselves are not used.
    optionalText(body, wire::request::scanTypeHint);
    optionalObject(body, wire::request::patientContext);
    auto extraction = extractFindings(*transcript);
    Json answer{{wire::answer::findings, std::move(extraction.findings)}};
    if (!extraction.warnings.empty()) answer[wire::answer::warnings] = jsonList(extraction.warnings);
    return answer;
}

Json regenerateAnswer(const Json& body, const std::string& requestId) {
    requireObject(body);
    const auto previous = optionalObject(body, wire::request::previousReport).value_or(Json::object());
    const auto transcript = optionalText(body, wire::request::editedTranscript);
    const auto editedFindings = optionalObject(body, wire::request::editedFindings);
    auto requested = optionalText(body, wire::request::templateOverride);
    if (requested && requested->empty()) requested.reset();
    const auto instructions = optionalText(body, wire::request::instructions);
    const auto hint = optionalText(body, wire::request::scanTypeHint).value_or("");

    Json findings = Json::object();
    std::vector<std::string> extractionWarnings;
    // Emptiness is tested after unwrapping, so {"findings": {}} counts as no corrections and the
    // transcript is used instead.
    if (editedFindings && !findingsOf(*editedFindings).empty()) {
        findings = findingsOf(*editedFindings);  // the user's corrections win over the dictation
    } else if (transcript) {
        auto extraction = extractFindings(*transcript);
        findings = std::move(extraction.findings);
        extractionWarnings = std::move(extraction.warnings);
    }
    const auto choice = chooseTemplate(requested, hint, findings);

    Json report;
    std::vector<std::string> warnings;
    bool manualReview = choice.manualReview;
    // Only an absent or null transcript counts as nothing given. An empty text is still a
    // transcript and leads to the branch that writes a report.
    if (findings.empty() && !transcript) {
        // Nothing new to write from: hand the previous report back rather than an empty one.
        auto member = [&](const char* name, Json fallback) {
            // A member of the previous report is taken only if its JSON type matches the
            // fallback's; a title sent as a number, for example, gives way to the template's name.
            const auto it = previous.find(name);
            return it != previous.end() && it->type() == fallback.type() ? *it : fallback;
        };
        report = Json{{wire::reportBody::title, member(wire::reportBody::title, choice.info.name)},
                      {wire::reportBody::status, "draft"},
                      {wire::reportBody::sections, member(wire::reportBody::sections, Json::object())},
                      {wire::reportBody::renderedText, member(wire::reportBody::renderedText, "")}};
        warnings.push_back("Nothing was given to regenerate from; the previous report is returned unchanged.");
    } else {
        // The transcript is passed along even when edited findings replaced the extraction, so the
        // writer sees both.
        auto written = writeReport(choice, findings, transcript.value_or(""));
        report = std::move(written.body);
        warnings = std::move(extractionWarnings);
        warnings.insert(warnings.end(), written.warnings.begin(), written.warnings.end());
        // Here a single warning is enough to ask for review; when the previous report is handed
        // back, only the template choice decides.
        manualReview = manualReview || written.manualReview || !warnings.empty();
    }

    Json answer{{wire::answer::requestId, requestId},
                {wire::answer::templateChoice, templateSelectionJson(choice)},
                {wire::answer::report, std::move(report)},
                {wire::answer::warnings, jsonList(warnings)},
                {wire::answer::manualReviewRequired, manualReview}};
    // Instructions are not applied yet; they are handed back so the client can see they arrived.
    if (instructions) answer["instructions"] = *instructions;
    return answer;
}

std::string enrolmentName(const Json& body) {
    requireObject(body);
    // Missing, null and empty names all become an empty text here and meet the same 422 below; a
    // name of another kind is already refused by optionalText.
    const auto name = trimmed(optionalText(body, wire::request::displayName).value_or(""));
    if (name.empty()) invalid("\"display_name\" must hold a name.", Json{{"field", "display_name"}});
    return name;
}

// The id is "user_" and the first 16 hex digits, or 64 bits, of the SHA-256 of the lower-cased
// name, so "Ward A" and "ward a" share one id. The displayed name keeps its own spelling. Changing
// either step would give existing names new ids.
Json enrolmentAnswer(const std::string& displayName) {
    // The same name always gets the same id, so a re-enrolment is recognisably the same person.
    return Json{{wire::answer::displayName, displayName},
                {wire::answer::userId, "user_" + sha256Hex(lowerCase(displayName)).substr(0, 16)}};
}
