#include "services/api_error.h"

#include "services/api_models.h"
#include "service_wire.h"

#include <cmath>
#include <string>

namespace corvanta {

using json = nlohmann::ordered_json;

namespace {

// The service's contract makes "code" and "message" texts; anything else counts as absent so that
// building the error never fails.
std::optional<QString> textMember(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

ApiError::ApiError(QString code, QString message, std::optional<int> statusCode, std::optional<json> details)
    : Error(std::move(code), std::move(message)), statusCode_(statusCode), details_(std::move(details)) {}

ApiError ApiError::invalidResponse(int statusCode, const char* reason) {
    return ApiError(QStringLiteral("INVALID_RESPONSE"),
                    QStringLiteral("The reporting service sent an answer this program cannot read."), statusCode,
                    json{{"reason", reason}});
}

ApiError ApiError::fromFailure(const TransportFailure& failure) {
    const std::optional<ApiResponse>& response = failure.response();

    // The service's own error body comes first, whatever the kind of failure.
    if (response && response->data.is_object()) {
        const auto error = response->data.find(wire::error::error);
        if (error != response->data.end() && error->is_object()) {
            std::optional<json> details;
            if (const auto it = error->find(wire::error::details); it != error->end() && it->is_object()) details = *it;
            return ApiError(
                textMember(*error, wire::error::code).value_or(QStringLiteral("UNKNOWN")),
                textMember(*error, wire::error::message).value_or(QStringLiteral("The server reported an error.")),
                response->statusCode, std::move(details));
        }
    }

    const std::optional<int> status = response ? std::optional<int>(response->statusCode) : std::nullopt;
    switch (failure.kind()) {
    case FailureKind::connectionTimeout:
    case FailureKind::sendTimeout:
    case FailureKind::receiveTimeout:
        return ApiError(QStringLiteral("TIMEOUT"), QStringLiteral("The request took too long. Try again."), status);
    case FailureKind::badCertificate:
        return ApiError(QStringLiteral("BAD_CERTIFICATE"), QStringLiteral("Server SSL certificate could not be verified."));
    case FailureKind::cancelled:
        return ApiError(QStringLiteral("CANCELLED"), QStringLiteral("Request cancelled."));
    case FailureKind::connectionError:
        return ApiError(QStringLiteral("NETWORK"), QStringLiteral("Could not reach the server. Check your connection."));
    case FailureKind::invalidAnswer:
        return ApiError(QStringLiteral("INVALID_RESPONSE"),
                        QStringLiteral("The reporting service sent an answer this program cannot read."), status,
                        json{{"reason", failure.message().toStdString()}});
    case FailureKind::badResponse:
    case FailureKind::other:
        break;
    }
    if (status == 413)
        return ApiError(QStringLiteral("FILE_TOO_LARGE"), QStringLiteral("The recording is too large to upload."), 413);
    if (!status)
        return ApiError(QStringLiteral("UNKNOWN"),
                        failure.message().isEmpty() ? QStringLiteral("Unexpected error.") : failure.message());
    return ApiError(QStringLiteral("HTTP_%1").arg(*status), QStringLiteral("Server returned HTTP %1.").arg(*status), status);
}

QString ApiError::userMessage() const {
    const auto is = [this](std::initializer_list<const char*> codes) {
        for (const char* c : codes)
            if (code() == QLatin1String(c)) return true;
        return false;
    };
    if (keyRefused()) return keyRefusedMessage();
    if (is({"INVALID_AUDIO_FILE"}))
        return QStringLiteral("The audio file could not be read. Re-record and try again.");
    if (is({"FILE_TOO_LARGE", "HTTP_413"}))
        return QStringLiteral("This recording is too large to upload.") + limitSentence() +
               QStringLiteral(" The audio is saved — split it into shorter takes.");
    if (is({"TOO_MANY_ENROLMENTS"}))
        return QStringLiteral("Too many sign-ins from this network just now.") + retryHint();
    if (is({"QUOTA_EXCEEDED"}))
        return QStringLiteral("You have reached today's transcription limit. The recording is saved — retry it from "
                              "Recordings once the limit resets.") +
               retryHint();
    if (is({"SERVICE_QUOTA_EXCEEDED"}))
        return QStringLiteral("Corvanta has reached its transcription limit for today. The recording is saved — retry "
                              "it from Recordings once the limit resets.") +
               retryHint();
    if (is({"TRANSCRIPTION_FAILED"}))
        return QStringLiteral("Transcription service failed. Try again, or contact support if it persists.");
    if (is({"EXTRACTION_FAILED"})) return QStringLiteral("Could not parse findings from this transcript.");
    if (is({"REPORT_GENERATION_FAILED"}))
        return QStringLiteral("Report generation failed. The transcript was saved; try Regenerate.");
    if (is({"UNSUPPORTED_TEMPLATE"})) return QStringLiteral("Selected template isn't supported for this scan type.");
    if (is({"VALIDATION_ERROR", "TIMEOUT", "NETWORK", "BAD_CERTIFICATE", "CANCELLED"})) return message();
    if (code().startsWith(QLatin1String("HTTP_"))) return QStringLiteral("Server error (%1). ").arg(code()) + message();
    if (!message().isEmpty()) return message();
    return QStringLiteral("Unexpected error (%1).").arg(code());
}

bool ApiError::keyRefused() const {
    // A service code of its own on a 403 (a quota, say) is not about the key; a 401 always is.
    return code() == QLatin1String("AUTH_REQUIRED") || code() == QLatin1String("HTTP_401") ||
           code() == QLatin1String("HTTP_403") || statusCode_ == 401;
}

QString ApiError::keyRefusedMessage() {
    return QStringLiteral("The API key is missing or was refused \u2014 set it in Settings.");
}

std::optional<int64_t> ApiError::retryAfterSeconds() const {
    if (!details_) return std::nullopt;
    const auto it = details_->find(wire::error::retryAfterSeconds);
    if (it == details_->end()) return std::nullopt;
    return lenientInteger(*it);
}

QString ApiError::retryHint() const {
    const std::optional<int64_t> seconds = retryAfterSeconds();
    if (!seconds || *seconds <= 0) return {};
    if (*seconds < 90) return QStringLiteral(" Try again in %1s.").arg(*seconds);
    const int64_t minutes = *seconds / 60 + (*seconds % 60 != 0);
    if (minutes < 90) return QStringLiteral(" Try again in %1 minute%2.").arg(minutes).arg(minutes == 1 ? "" : "s");
    const int64_t hours = minutes / 60 + (minutes % 60 != 0);
    return QStringLiteral(" Try again in %1 hour%2.").arg(hours).arg(hours == 1 ? "" : "s");
}

QString ApiError::limitSentence() const {
    if (!details_) return {};
    const auto it = details_->find(wire::error::maxAudioSeconds);
    if (it == details_->end() || !it->is_number()) return {};
    const double minutes = std::floor(it->get<double>() / 60.0);
    return QStringLiteral(" The limit is about %1 minutes.").arg(minutes, 0, 'f', 0);
}

QString ApiError::toString() const {
    const QString status = statusCode_ ? QString::number(*statusCode_) : QStringLiteral("null");
    return QStringLiteral("ApiError(%1, %2): %3").arg(code(), status, message());
}

}  // namespace corvanta
