#include "services/processing_errors.h"

#include "services/api_error.h"

namespace corvanta::processing_errors {

QString make(const QString& code, const QString& detail) { return code + QStringLiteral(": ") + detail; }

QString codeOf(const QString& error) {
    const qsizetype colon = error.indexOf(QStringLiteral(": "));
    const QString code = (colon < 0 ? error : error.left(colon)).trimmed().toUpper();
    // A code is one word ("HTTP_503"); a sentence is no code at all.
    for (const QChar c : code)
        if (c.isSpace()) return {};
    return code;
}

bool isTransient(const QString& error) {
    const QString code = codeOf(error);
    return code.contains(QStringLiteral("NETWORK")) || code.contains(QStringLiteral("TIMEOUT")) ||
           code.startsWith(QStringLiteral("HTTP_5")) || code == kOfflineNoModel;
}

bool queueMayTake(const std::optional<QString>& error) {
    return !error || isTransient(*error) || codeOf(*error) == kOfflineTranscribeFailed ||
           codeOf(*error) == kServiceNoModel;
}

QString textForm(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

QString recordedText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        if (e.serviceHasNoModel()) return make(kServiceNoModel, ApiError::serviceNoModelMessage());
        if (e.code() == QLatin1String("TRANSCRIPTION_FAILED")) return make(e.code(), e.userMessage());
        return make(e.code(), e.message());
    } catch (...) {
        return textForm(failure);
    }
}

}  // namespace corvanta::processing_errors
