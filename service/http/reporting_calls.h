#pragma once
// The five calls of the reporting service, apart from HTTP: each takes what the request carried and
// gives the answer's JSON, or throws ServiceError with the status and error code to send.

#include "form_part.h"
#include "service_error.h"
#include "speech/transcripts.h"

#include <cstdint>
#include <string>
#include <vector>

// What the service accepts, announced on GET /health and enforced on uploads.
struct ServiceLimits {
    std::int64_t maxAudioBytes = 4450000;
    int maxAudioSeconds = 360;
    int assumedBitrateKbps = 96;
};

// GET /health: {"status", "service", "transcription", "can_transcribe", "speech_model", "limits":
// {"max_audio_bytes", "max_audio_seconds", "assumed_bitrate_kbps"}}, where "transcription" says how
// uploads are transcribed (TranscriptSource::mode), "can_transcribe" whether an upload can be
// transcribed at all, and "speech_model" the speech model's name ("base.en"; null without one). `extras`
// is merged in as a JSON merge patch (a member set to null removes it), so tests can make the answer
// say anything.
Json healthAnswer(const ServiceLimits& limits, const TranscriptSource& transcripts, const Json& extras);

// POST /api/v1/pipeline/audio-to-report, multipart parts "file", "language", "scan_type_hint",
// "case_id", "template_override".
Json audioToReport(const std::vector<FormPart>& parts, const ServiceLimits& limits, const TranscriptSource& transcripts,
                   const std::string& requestId);

// POST /api/v1/extractions {"transcript", "scan_type_hint", "patient_context"} → {"findings": {...}}
Json extractionAnswer(const Json& body);

// POST /api/v1/reports/regenerate {"previous_report", "edited_transcript", "edited_findings",
// "template_override", "instructions", "scan_type_hint"}, every member optional.
Json regenerateAnswer(const Json& body, const std::string& requestId);

// POST /api/v1/auth/enroll {"display_name"}: the trimmed name when it is a text with something in
// it; throws VALIDATION_ERROR otherwise. The answer is {"display_name", "user_id"}.
std::string enrolmentName(const Json& body);
Json enrolmentAnswer(const std::string& displayName);
