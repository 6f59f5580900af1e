#pragma once
// The names the reporting service and the program's client agree on: the calls' paths, the key's
// header, the members of requests and answers, the parts of the upload form, the error body and the
// findings the program reads itself. The service (service/) and the client (src/services: ApiClient's
// callers, api_models, api_error, service_limits) both spell them through these constants, so that
// neither side writes a name by hand. Plain C++ without dependencies, for both.

namespace corvanta::wire {

namespace path {
inline constexpr const char* health = "/health";
inline constexpr const char* audioToReport = "/api/v1/pipeline/audio-to-report";
inline constexpr const char* extractions = "/api/v1/extractions";
inline constexpr const char* regenerate = "/api/v1/reports/regenerate";
inline constexpr const char* enrol = "/api/v1/auth/enroll";
}  // namespace path

// The request header that carries the key (HTTP header names are read without regard to case).
inline constexpr const char* apiKeyHeader = "x-api-key";

// The parts of the audio-to-report form.
namespace part {
inline constexpr const char* file = "file";
inline constexpr const char* language = "language";
inline constexpr const char* scanTypeHint = "scan_type_hint";
inline constexpr const char* caseId = "case_id";
inline constexpr const char* templateOverride = "template_override";
}  // namespace part

// The members of the JSON requests: extractions, regeneration, enrolment.
namespace request {
inline constexpr const char* transcript = "transcript";
inline constexpr const char* scanTypeHint = "scan_type_hint";
inline constexpr const char* patientContext = "patient_context";
inline constexpr const char* previousReport = "previous_report";
inline constexpr const char* editedTranscript = "edited_transcript";
inline constexpr const char* editedFindings = "edited_findings";
inline constexpr const char* templateOverride = "template_override";
inline constexpr const char* instructions = "instructions";
inline constexpr const char* displayName = "display_name";
}  // namespace request

// The members of the answers to the audio-to-report, extraction, regeneration and enrolment calls.
namespace answer {
inline constexpr const char* requestId = "request_id";
inline constexpr const char* transcription = "transcription";  // {"transcript", "language"}
inline constexpr const char* transcript = "transcript";
inline constexpr const char* language = "language";
inline constexpr const char* extractedFindings = "extracted_findings";  // {"findings": {...}}
inline constexpr const char* findings = "findings";
inline constexpr const char* templateChoice = "template";  // {"id", "name", "selection_reason", ...}
inline constexpr const char* report = "report";            // the report body, below
inline constexpr const char* warnings = "warnings";
inline constexpr const char* manualReviewRequired = "manual_review_required";
inline constexpr const char* userId = "user_id";
inline constexpr const char* displayName = "display_name";
}  // namespace answer

// The template the service chose.
namespace templateChoice {
inline constexpr const char* id = "id";
inline constexpr const char* name = "name";
inline constexpr const char* selectionReason = "selection_reason";
inline constexpr const char* confidence = "confidence";
inline constexpr const char* manualReviewRequired = "manual_review_required";
}  // namespace templateChoice

// The report body the service writes.
namespace reportBody {
inline constexpr const char* title = "title";
inline constexpr const char* status = "status";
inline constexpr const char* sections = "sections";
inline constexpr const char* renderedText = "rendered_text";
}  // namespace reportBody

// GET /health.
namespace health {
inline constexpr const char* status = "status";
inline constexpr const char* service = "service";
inline constexpr const char* transcription = "transcription";   // how uploads are transcribed
inline constexpr const char* canTranscribe = "can_transcribe";  // whether they can be at all
inline constexpr const char* speechModel = "speech_model";      // the model's name, null without one
inline constexpr const char* limits = "limits";
inline constexpr const char* maxAudioBytes = "max_audio_bytes";
inline constexpr const char* maxAudioSeconds = "max_audio_seconds";
inline constexpr const char* assumedBitrateKbps = "assumed_bitrate_kbps";
}  // namespace health

// The error body {"error": {"code", "message", "details"}} and the details the client reads.
namespace error {
inline constexpr const char* error = "error";
inline constexpr const char* code = "code";
inline constexpr const char* message = "message";
inline constexpr const char* details = "details";
inline constexpr const char* reason = "reason";
inline constexpr const char* retryAfterSeconds = "retry_after_seconds";
inline constexpr const char* maxAudioSeconds = "max_audio_seconds";
inline constexpr const char* maxAudioBytes = "max_audio_bytes";
}  // namespace error

}  // namespace corvanta::wire
