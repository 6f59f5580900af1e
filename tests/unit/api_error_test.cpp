// ApiError: how a failed request becomes an error value, and what the user reads for it.

#include "services/api_error.h"

#include <gtest/gtest.h>

namespace corvanta {

namespace {

using json = nlohmann::ordered_json;

ApiResponse answer(int status, json data) { return ApiResponse{status, std::move(data)}; }

TEST(ApiErrorFromFailure, ServiceErrorBodyWinsWhateverTheKind) {
    const json details = {{"max_audio_seconds", 360}};
    struct Case {
        const char* name;
        FailureKind kind;
        json body;
        QString code, message;
        std::optional<json> details;
    } cases[] = {
        {"complete body", FailureKind::badResponse,
         {{"error", {{"code", "QUOTA_EXCEEDED"}, {"message", "Daily limit"}, {"details", details}}}},
         "QUOTA_EXCEEDED", "Daily limit", details},
        {"code and message missing", FailureKind::badResponse, {{"error", json::object()}},
         "UNKNOWN", "The server reported an error.", std::nullopt},
        {"details not an object", FailureKind::badResponse,
         {{"error", {{"code", "X"}, {"message", "m"}, {"details", json::array({1})}}}}, "X", "m", std::nullopt},
        {"code and message of the wrong type", FailureKind::badResponse,
         {{"error", {{"code", 7}, {"message", false}}}}, "UNKNOWN", "The server reported an error.", std::nullopt},
        {"on a time-out with an answer", FailureKind::receiveTimeout,
         {{"error", {{"code", "TRANSCRIPTION_FAILED"}, {"message", "engine"}}}}, "TRANSCRIPTION_FAILED", "engine",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ApiError error = ApiError::fromFailure(TransportFailure(c.kind, answer(422, c.body), QStringLiteral("own")));
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.statusCode(), 422);
        EXPECT_EQ(error.details(), c.details);
    }
}

TEST(ApiErrorFromFailure, WithoutAnErrorObjectTheKindAndStatusDecide) {
    struct Case {
        const char* name;
        FailureKind kind;
        std::optional<ApiResponse> response;
        QString ownMessage;
        QString code, message;
        std::optional<int> status;
    } cases[] = {
        {"connect time-out", FailureKind::connectionTimeout, std::nullopt, "slow", "TIMEOUT",
         "The request took too long. Try again.", std::nullopt},
        {"send time-out", FailureKind::sendTimeout, std::nullopt, "", "TIMEOUT", "The request took too long. Try again.",
         std::nullopt},
        {"receive time-out after the status", FailureKind::receiveTimeout, answer(200, nullptr), "", "TIMEOUT",
         "The request took too long. Try again.", 200},
        {"bad certificate", FailureKind::badCertificate, std::nullopt, "self-signed", "BAD_CERTIFICATE",
         "Server SSL certificate could not be verified.", std::nullopt},
        {"cancelled", FailureKind::cancelled, std::nullopt, "", "CANCELLED", "Request cancelled.", std::nullopt},
        {"connection error", FailureKind::connectionError, std::nullopt, "refused", "NETWORK",
         "Could not reach the server. Check your connection.", std::nullopt},
        {"bare 413", FailureKind::badResponse, answer(413, nullptr), "", "FILE_TOO_LARGE",
         "The recording is too large to upload.", 413},
        {"401 without a body", FailureKind::badResponse, answer(401, nullptr), "", "HTTP_401",
         "Server returned HTTP 401.", 401},
        {"502 with a text body", FailureKind::badResponse, answer(502, "Bad gateway"), "", "HTTP_502",
         "Server returned HTTP 502.", 502},
        {"error member is a text", FailureKind::badResponse, answer(500, {{"error", "boom"}}), "", "HTTP_500",
         "Server returned HTTP 500.", 500},
        {"error body is a list", FailureKind::badResponse, answer(503, json::array({{{"error", {{"code", "X"}}}}})),
         "", "HTTP_503", "Server returned HTTP 503.", 503},
        {"other with a status", FailureKind::other, answer(418, nullptr), "", "HTTP_418", "Server returned HTTP 418.",
         418},
        {"other with its own message", FailureKind::other, std::nullopt, "No route", "UNKNOWN", "No route",
         std::nullopt},
        {"other without any message", FailureKind::other, std::nullopt, "", "UNKNOWN", "Unexpected error.",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ApiError error = ApiError::fromFailure(TransportFailure(c.kind, c.response, c.ownMessage));
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.statusCode(), c.status);
        EXPECT_EQ(error.details(), std::nullopt);
    }
}

TEST(ApiErrorUserMessage, EveryCodeInOrder) {
    const QString saved = QStringLiteral(" The audio is saved — split it into shorter takes.");
    struct Case {
        QString code;
        QString message;
        std::optional<json> details;
        QString shown;
    } cases[] = {
        {"AUTH_REQUIRED", "key missing", std::nullopt,
         "The API key is missing or was refused \u2014 set it in Settings."},
        {"HTTP_401", "Server returned HTTP 401.", std::nullopt,
         "The API key is missing or was refused \u2014 set it in Settings."},
        {"HTTP_403", "x", std::nullopt, "The API key is missing or was refused \u2014 set it in Settings."},
        {"INVALID_AUDIO_FILE", "x", std::nullopt, "The audio file could not be read. Re-record and try again."},
        {"FILE_TOO_LARGE", "x", json{{"max_audio_seconds", 360}},
         "This recording is too large to upload. The limit is about 6 minutes." + saved},
        {"FILE_TOO_LARGE", "x", json{{"max_audio_seconds", 179}},
         "This recording is too large to upload. The limit is about 2 minutes." + saved},
        {"FILE_TOO_LARGE", "x", json{{"max_audio_seconds", 119.9}},
         "This recording is too large to upload. The limit is about 1 minutes." + saved},
        {"FILE_TOO_LARGE", "x", json{{"max_audio_seconds", "360"}}, "This recording is too large to upload." + saved},
        {"FILE_TOO_LARGE", "x", std::nullopt, "This recording is too large to upload." + saved},
        {"HTTP_413", "x", json{{"max_audio_seconds", 600}},
         "This recording is too large to upload. The limit is about 10 minutes." + saved},
        {"TOO_MANY_ENROLMENTS", "x", json{{"retry_after_seconds", 42}},
         "Too many sign-ins from this network just now. Try again in 42s."},
        {"QUOTA_EXCEEDED", "x", std::nullopt,
         "You have reached today's transcription limit. The recording is saved — retry it from Recordings once the "
         "limit resets."},
        {"SERVICE_QUOTA_EXCEEDED", "x", json{{"retry_after_seconds", 7200}},
         "Corvanta has reached its transcription limit for today. The recording is saved — retry it from Recordings "
         "once the limit resets. Try again in 2 hours."},
        // The service's own text may name files of its machine; the user is told what happened.
        {"TRANSCRIPTION_FAILED", "The speech model /srv/models/ggml-base.en.bin is missing",
         json{{"reason", "speech_engine_failed"}},
         "The reporting service could not transcribe this recording. The recording is saved — retry it from "
         "Recordings, or "
         "contact support if it persists."},
        {"TRANSCRIPTION_FAILED", "No speech model is installed", json{{"reason", "no_speech_model"}},
         "The reporting service cannot transcribe yet: no speech model is installed on it. The recording is saved and "
         "is "
         "sent again automatically once the service can transcribe."},
        {"EXTRACTION_FAILED", "x", std::nullopt, "Could not parse findings from this transcript."},
        {"REPORT_GENERATION_FAILED", "x", std::nullopt,
         "Report generation failed. The transcript was saved; try Regenerate."},
        {"UNSUPPORTED_TEMPLATE", "x", std::nullopt, "Selected template isn't supported for this scan type."},
        {"VALIDATION_ERROR", "transcript is required", std::nullopt, "transcript is required"},
        {"TIMEOUT", "The request took too long. Try again.", std::nullopt, "The request took too long. Try again."},
        {"NETWORK", "own", std::nullopt, "own"},
        {"BAD_CERTIFICATE", "own", std::nullopt, "own"},
        {"CANCELLED", "", std::nullopt, ""},
        {"HTTP_502", "Server returned HTTP 502.", std::nullopt, "Server error (HTTP_502). Server returned HTTP 502."},
        {"HTTP_500", "", std::nullopt, "Server error (HTTP_500). "},
        {"MAINTENANCE", "Back at noon.", std::nullopt, "Back at noon."},
        {"MAINTENANCE", "", std::nullopt, "Unexpected error (MAINTENANCE)."},
        {"UNKNOWN", "Unexpected error.", std::nullopt, "Unexpected error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.toStdString() + " " + (c.details ? c.details->dump() : ""));
        EXPECT_EQ(ApiError(c.code, c.message, 400, c.details).userMessage(), c.shown);
    }
}

TEST(ApiErrorUserMessage, RetryAfterAndItsHint) {
    const QString base = QStringLiteral("You have reached today's transcription limit. The recording is saved — retry "
                                        "it from Recordings once the limit resets.");
    struct Case {
        json value;
        std::optional<int64_t> seconds;
        QString hint;
    } cases[] = {
        {45, 45, " Try again in 45s."},
        {1, 1, " Try again in 1s."},
        {89, 89, " Try again in 89s."},
        {90, 90, " Try again in 2 minutes."},
        {91, 91, " Try again in 2 minutes."},
        {60 * 60, 3600, " Try again in 60 minutes."},
        {61 * 60, 3660, " Try again in 61 minutes."},
        {5341, 5341, " Try again in 2 hours."},  // 90 minutes → hours
        {89 * 60, 5340, " Try again in 89 minutes."},
        {3 * 3600 + 1, 10801, " Try again in 4 hours."},
        {"120", 120, " Try again in 2 minutes."},
        {" 75 ", 75, " Try again in 75s."},
        {45.9, 45, " Try again in 45s."},
        {-45.9, -45, ""},
        {0, 0, ""},
        {-5, -5, ""},
        {"soon", std::nullopt, ""},
        {"12.5", std::nullopt, ""},
        {true, std::nullopt, ""},
        {nullptr, std::nullopt, ""},
        {json::array({30}), std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        const ApiError error(QStringLiteral("QUOTA_EXCEEDED"), QString(), 429, json{{"retry_after_seconds", c.value}});
        EXPECT_EQ(error.retryAfterSeconds(), c.seconds);
        EXPECT_EQ(error.userMessage(), base + c.hint);
    }
    EXPECT_EQ(ApiError(QStringLiteral("QUOTA_EXCEEDED"), QString(), 429).retryAfterSeconds(), std::nullopt);
    EXPECT_EQ(ApiError(QStringLiteral("QUOTA_EXCEEDED"), QString(), 429, json{{"other", 1}}).retryAfterSeconds(),
              std::nullopt);
}

TEST(ApiErrorText, WritesAnAbsentStatusAsNull) {
    const ApiError network = ApiError::fromFailure(TransportFailure(FailureKind::connectionError, std::nullopt, {}));
    EXPECT_EQ(network.toString(), QStringLiteral("ApiError(NETWORK, null): Could not reach the server. Check your connection."));
    EXPECT_STREQ(network.what(), "ApiError(NETWORK, null): Could not reach the server. Check your connection.");
    const ApiError status = ApiError::fromFailure(TransportFailure(FailureKind::badResponse, answer(502, nullptr), {}));
    EXPECT_EQ(status.toString(), QStringLiteral("ApiError(HTTP_502, 502): Server returned HTTP 502."));
}

}  // namespace

}  // namespace corvanta
