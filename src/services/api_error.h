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

class ApiError : public std::exception {
public:
    ApiError(QString code, QString message, std::optional<int> statusCode = std::nullopt,
             std::optional<nlohmann::ordered_json> details = std::nullopt);

    // From the service's error body {"error": {"code", "message", "details"}} when the answer
    // carries one, else from the kind of failure and its status.
    static ApiError fromFailure(const TransportFailure& failure);

    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    std::optional<int> statusCode() const { return statusCode_; }
    // The error body's "details" object, when it was an object.
    const std::optional<nlohmann::ordered_json>& details() const { return details_; }

    QString userMessage() const;
    // "retry_after_seconds" from the details: an integer, a number truncated towards zero, or a
    // decimal integer written as text.
    std::optional<int64_t> retryAfterSeconds() const;

    // "ApiError(" code ", " status "): " message, with an absent status written "null".
    QString toString() const;
    const char* what() const noexcept override { return text_.c_str(); }

private:
    // Empty, or a sentence beginning with a space: " Try again in 2 minutes."
    QString retryHint() const;
    // Empty, or " The limit is about N minutes." from "max_audio_seconds".
    QString limitSentence() const;

    QString code_;
    QString message_;
    std::optional<int> statusCode_;
    std::optional<nlohmann::ordered_json> details_;
    std::string text_;
};
