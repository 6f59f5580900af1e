#include "platform/file_download.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>

#include <atomic>
#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <io.h>
#endif

namespace corvanta {

namespace {

// The file side of one download. A model is 142 MiB: writing it chunk by chunk, hashing it and
// syncing it to disk would stall the window on a slow disk, so all of that runs on one worker
// thread of its own, job after job in the order they were handed in. The UI thread only receives
// from the network and hands the bytes over.
class PartFile {
public:
    explicit PartFile(QString path) : state_(std::make_shared<State>(std::move(path))) {
        worker_.setMaxThreadCount(1);  // one job at a time, in order
    }

    // Creates the folder and the empty partial file. Throws DownloadError.
    QCoro::Task<void> open() {
        QFuture<QString> opening = QtConcurrent::run(&worker_, [state = state_] {
            QDir().mkpath(QFileInfo(state->path).absolutePath());
            if (state->file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
            return "Cannot write " + state->path + ": " + state->file.errorString();
        });
        const QString error = co_await opening;
        if (!error.isEmpty()) throw DownloadError(error.toStdString());
    }

    // Queues `bytes` for writing after those handed in before.
    void write(QByteArray bytes) {
        worker_.start([state = state_, bytes = std::move(bytes)] {
            if (state->failed) return;
            if (state->file.write(bytes) != bytes.size()) {
                state->writeError = state->file.errorString();
                state->failed = true;
                return;
            }
            state->sha1.addData(bytes);
        });
    }

    // True once a write has failed; safe to ask from any thread.
    bool failed() const { return state_->failed; }

    // After the last write: syncs and closes the partial file, then either gives it the final name
    // `destination` (when `failure` is empty and the content matches `expectedSha1Hex`) or deletes it.
    // Gives the reason of a failure, or an empty text.
    QCoro::Task<QString> finish(QString destination, QString failure, QByteArray expectedSha1Hex, QString url) {
        QFuture<QString> finishing = QtConcurrent::run(&worker_, [state = state_, destination, failure, expectedSha1Hex, url] {
            QFile& file = state->file;
            if (!state->failed && !file.flush()) {
                state->writeError = file.errorString();
                state->failed = true;
            }
            // On disk before it takes the final name, so a power cut cannot leave a torn model behind it.
#ifdef Q_OS_UNIX
            ::fsync(file.handle());
#elif defined(Q_OS_WIN)
            ::_commit(file.handle());
#endif
            file.close();

            QString why;
            if (state->failed)
                why = "Cannot write " + state->path + ": " + state->writeError;
            else if (!failure.isEmpty())
                why = failure;
            else if (!expectedSha1Hex.isEmpty() && state->sha1.result().toHex() != expectedSha1Hex.toLower())
                why = "Download of " + url + " does not match its published SHA-1 checksum";
            if (why.isEmpty()) {
                QFile::remove(destination);
                if (!QFile::rename(state->path, destination)) why = "Cannot move the download into place at " + destination;
            }
            if (!why.isEmpty()) QFile::remove(state->path);
            return why;
        });
        co_return co_await finishing;
    }

private:
    // Touched only by the worker's jobs, one at a time; `failed` is also read by the UI thread.
    struct State {
        explicit State(QString p) : path(std::move(p)), file(path) {}
        QString path;
        QFile file;
        QCryptographicHash sha1{QCryptographicHash::Sha1};
        QString writeError;
        std::atomic<bool> failed{false};
    };
    std::shared_ptr<State> state_;
    // Declared last, so destroyed first: it waits for the jobs still queued (a download abandoned
    // half-way) while their state is still here.
    QThreadPool worker_;
};

}  // namespace

void FileDownload::cancel() {
    cancelled_ = true;
    emit cancelRequested();
}

QCoro::Task<void> FileDownload::run(QUrl url, QString destination, QByteArray expectedSha1Hex) {
    PartFile part(destination + ".part");
    co_await part.open();
    if (cancelled_) {
        const QString why = co_await part.finish(destination, kCancelled, expectedSha1Hex, url.toString());
        throw DownloadError(why);
    }

    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(stallTimeoutMs_);
    if (!token_.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token_);
    // The bytes as they are: a model does not compress, and a compressed answer comes without its
    // length, so the download could not say how far it has got.
    request.setRawHeader("Accept-Encoding", "identity");
    std::unique_ptr<QNetworkReply> reply(network.get(request));

    qint64 received = 0;
    qint64 total = -1;
    QPointer<FileDownload> self(this);
    auto drain = [&] {
        if (part.failed()) {
            // The disk refused a chunk: stop fetching what cannot be kept.
            if (reply->isRunning()) reply->abort();
            return;
        }
        QByteArray bytes = reply->readAll();
        if (bytes.isEmpty()) return;
        received += bytes.size();
        part.write(std::move(bytes));
        if (total < 0) {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > 0) total = length.toLongLong();
        }
        // After the bytes are counted: the network's own progress signal may come before them, and
        // a download that stalls would otherwise show less than it has.
        if (self) emit progress(received, total);
    };
    connect(reply.get(), &QNetworkReply::readyRead, this, drain);
    connect(this, &FileDownload::cancelRequested, reply.get(), [&] {
        if (reply->isRunning()) reply->abort();
    });
    connect(reply.get(), &QNetworkReply::downloadProgress, this, [&](qint64, qint64 announced) {
        total = announced > 0 ? announced : -1;
        if (self) emit progress(received, total);
    });

    co_await reply.get();
    drain();

    QString failure;
    if (cancelled_) failure = kCancelled;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!failure.isEmpty()) {
    } else if (reply->error() != QNetworkReply::NoError)
        failure = "Download of " + url.toString() + " failed: " + reply->errorString();
    else if (status != 0 && (status < 200 || status >= 300))
        failure = "Download of " + url.toString() + " failed with HTTP status " + QString::number(status);
    else if (length.isValid() && length.toLongLong() != received)
        failure = "Download of " + url.toString() + " ended after " + QString::number(received) + " of " +
                  length.toString() + " bytes";

    const bool answeredWithFailure = !cancelled_ && status != 0 && (status < 200 || status >= 300);
    const QString why = co_await part.finish(destination, failure, expectedSha1Hex, url.toString());
    if (!why.isEmpty()) throw DownloadError(why.toStdString(), answeredWithFailure ? status : 0);
}

}  // namespace corvanta
