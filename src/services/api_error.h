#pragma once
// The one error value of a failed call to the reporting service: its code, message, HTTP status and
// the service's details, and the message the user sees for it.

#include "services/api_client.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace corvanta {

class ApiError : public Error {
public:
    ApiError(QString code, QString message, std::optional<int> statusCode = std::nullopt,
             std::optional<nlohmann::ordered_json> details = std::nullopt);

    // From the service's error body {"error": {"code", "message", "details"}} when the answer
    // carries one, else from the kind of failure and its status.
    static ApiError fromFailure(const TransportFailure& failure);
    // A 2xx answer whose body does not have the shape the program reads ("INVALID_RESPONSE"); the
    // JSON library's own reason goes into the details.
    static ApiError invalidResponse(int statusCode, const char* reason);

    std::optional<int> statusCode() const { return statusCode_; }
    // The error body's "details" object, when it was an object.
    const std::optional<nlohmann::ordered_json>& details() const { return details_; }
    // The service refused to transcribe because it has no speech model (TRANSCRIPTION_FAILED with
    // the reason "no_speech_model"): nothing is wrong with the recording.
    bool serviceHasNoModel() const;
    static QString serviceNoModelMessage() {
        return QStringLiteral(
            "The reporting service cannot transcribe yet: no speech model is installed on it. The "
            "recording is saved and is sent again automatically once the service can transcribe.");
    }

    QString userMessage() const override;
    // The service refused the key: its own AUTH_REQUIRED, or a 401 or 403.
    bool keyRefused() const;
    // What the user is told wherever the key was refused.
    static QString keyRefusedMessage();
    // "retry_after_seconds" from the details: an integer, a number truncated towards zero, or a
    // decimal integer written as text.
    std::optional<int64_t> retryAfterSeconds() const;

    // "ApiError(" code ", " status "): " message, with an absent status written "null".
    QString toString() const override;

protected:
    QString whatText() const override { return toString(); }

private:
    // Empty, or a sentence beginning with a space: " Try again in 2 minutes."
    QString retryHint() const;
    // Empty, or " The limit is about N minutes." from "max_audio_seconds".
    QString limitSentence() const;

    std::optional<int> statusCode_;
    std::optional<nlohmann::ordered_json> details_;
};

// Reads an answer of the service with `read`. An answer of the wrong shape is the service's failure
// as much as an error status is, so it leaves as an ApiError too.
template <class Read>
auto readAnswer(const ApiResponse& response, Read read) -> decltype(read(response.data)) {
    try {
        return read(response.data);
    } catch (const nlohmann::json::exception& e) {
        throw ApiError::invalidResponse(response.statusCode, e.what());
    }
}

}  // namespace corvanta
