#include "services/processing_errors.h"

#include "services/api_error.h"

#include <algorithm>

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
           code.startsWith(QStringLiteral("HTTP_5")) || code == kOfflineNoModel || code == kProcessingEnded;
}

bool queueMayTake(const std::optional<QString>& error) {
    return !error || isTransient(*error) || codeOf(*error) == kOfflineTranscribeFailed || forWantOfDisk(*error);
}

namespace {

const QString kStoreFailedLead = QStringLiteral("The outcome could not be stored: ");

QString detailOf(const QString& error) {
    const qsizetype colon = error.indexOf(QStringLiteral(": "));
    return colon < 0 ? QString() : error.mid(colon + 2);
}

}  // namespace

bool forWantOfDisk(const QString& error) {
    if (codeOf(error) != kQueueError) return false;
    const QString detail = detailOf(error);
    // Earlier versions wrote the store's own words ("Cannot write …: No space left on device").
    return detail.startsWith(kStoreFailedLead) || detail.startsWith(QStringLiteral("Cannot write ")) ||
           detail.contains(QStringLiteral("No space left on device"));
}

QString storeFailed(const QString& why) { return make(kQueueError, kStoreFailedLead + why); }

QString processingEnded(int times) {
    return make(kProcessingEnded,
                times == 1
                    ? QStringLiteral("The program ended while this take was being processed (once).")
                    : QStringLiteral("The program ended while this take was being processed (%1 times).").arg(times));
}

int timesEnded(const std::optional<QString>& error) {
    if (!error || codeOf(*error) != kProcessingEnded) return 0;
    const QString detail = detailOf(*error);
    if (detail.contains(QStringLiteral("(once)"))) return 1;
    const qsizetype open = detail.lastIndexOf(QLatin1Char('('));
    bool ok = false;
    const int times = open < 0 ? 0 : detail.mid(open + 1).section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok && times > 0 ? std::min(times, 1000) : 1;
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
        return make(e.code(), e.message());
    } catch (...) {
        return textForm(failure);
    }
}

}  // namespace corvanta::processing_errors
