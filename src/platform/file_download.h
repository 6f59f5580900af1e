#pragma once
// Fetches one large file over HTTP(S) into place: the bytes go to a partial file beside the target,
// their SHA-1 is checked, and only then does the file take its final name. A failed, refused or
// interrupted download leaves nothing under that name.

#include "platform/error.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <stdexcept>

namespace corvanta {

class DownloadError : public Error {
public:
    // Any text: a QString, or UTF-8 as FFmpeg, the engine and the standard library give it.
    explicit DownloadError(QAnyStringView message, int httpStatus = 0)
        : Error(QStringLiteral("download"), message.toString()), httpStatus_(httpStatus) {}
    // The server's HTTP status when it answered with a failure, else 0.
    int httpStatus() const { return httpStatus_; }
    // Whether the server refused the file (it does not serve it, or not to us), rather than the
    // network or the disk failing.
    bool refused() const {
        return httpStatus_ == 401 || httpStatus_ == 403 || httpStatus_ == 404 || httpStatus_ == 410;
    }

private:
    int httpStatus_ = 0;
};

class FileDownload : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Downloads `url` to `destination` (replacing a file there only once the new one is complete and
    // checked). `expectedSha1Hex` empty: no check. Throws DownloadError.
    QCoro::Task<void> run(QUrl url, QString destination, QByteArray expectedSha1Hex);

    // A pause of this long with no data ends the download (unless setStallTimeout() says otherwise).
    static constexpr int kStallTimeoutMs = 60'000;
    void setStallTimeout(int ms) { stallTimeoutMs_ = ms; }
    // Sent as "Authorization: Bearer TOKEN" with the request (and never shown in an error).
    void setBearerToken(QByteArray token) { token_ = std::move(token); }
    // Ends the download under way (or the next one at its start): run() then throws DownloadError
    // with kCancelled and leaves nothing behind, not even the partial file.
    void cancel();
    static inline const QString kCancelled = QStringLiteral("The download was cancelled.");

signals:
    void cancelRequested();
    // Bytes received so far and the total (-1 while the server has not said).
    void progress(qint64 received, qint64 total);

private:
    bool cancelled_ = false;
    int stallTimeoutMs_ = kStallTimeoutMs;
    QByteArray token_;
};

}  // namespace corvanta
