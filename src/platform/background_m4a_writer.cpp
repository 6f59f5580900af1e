#include "platform/ffmpeg_support.h"

#include <QPromise>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace corvanta {

using namespace ffmpeg;

struct BackgroundM4aWriter::State {
    M4aEncoder encoder;
    size_t frameBytes = 0;

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<QByteArray> queue;  // under `mutex`
    bool closing = false;           // under `mutex`

    std::thread worker;
    QPromise<void> promise;  // finished by the worker
    QFuture<void> future;
    bool opened = false;     // the caller's thread only
    bool finishing = false;  // the caller's thread only
    std::function<void(const QString&)> onFailure;  // set before the worker starts

    void run();
    void feed(const QByteArray& chunk, QByteArray& carry);
};

// Hands whole sample frames to the encoder; a partial frame waits in `carry` for the next chunk.
void BackgroundM4aWriter::State::feed(const QByteArray& chunk, QByteArray& carry) {
    QByteArray joined;
    const QByteArray* bytes = &chunk;
    if (!carry.isEmpty()) {
        joined = carry + chunk;
        bytes = &joined;
    }
    const size_t size = size_t(bytes->size());
    const size_t whole = size / frameBytes * frameBytes;
    if (whole > 0) {
        const char* data = bytes->constData();
        QByteArray aligned;
        if (reinterpret_cast<uintptr_t>(data) % alignof(int16_t) != 0) {  // e.g. QByteArray::fromRawData
            aligned = QByteArray(data, qsizetype(whole));
            data = aligned.constData();
        }
        encoder.write(reinterpret_cast<const int16_t*>(data), whole / frameBytes);
    }
    carry = whole < size ? QByteArray(bytes->constData() + whole, qsizetype(size - whole)) : QByteArray();
}

void BackgroundM4aWriter::State::run() {
    std::exception_ptr error;
    QByteArray carry;
    std::vector<QByteArray> batch;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return !queue.empty() || closing; });
            if (queue.empty()) break;  // closing, and everything before it is encoded
            batch.swap(queue);
        }
        // After a failure the rest is only dropped, so that memory does not pile up.
        if (!error) {
            try {
                for (const QByteArray& chunk : batch) feed(chunk, carry);
            } catch (const std::exception& e) {
                error = std::current_exception();
                if (onFailure) onFailure(QString::fromUtf8(e.what()));
            }
        }
        batch.clear();
    }
    // A partial frame left in `carry` at the very end cannot be encoded and is dropped.
    if (!error) {
        try {
            encoder.finish();
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (error) promise.setException(error);
    promise.finish();
}

BackgroundM4aWriter::BackgroundM4aWriter() = default;

BackgroundM4aWriter::~BackgroundM4aWriter() {
    if (!d_ || !d_->worker.joinable()) return;
    {
        std::lock_guard lock(d_->mutex);
        d_->closing = true;
    }
    d_->wake.notify_one();
    // Destroyed from a continuation on the worker itself: it cannot wait for itself, and it holds the
    // state alive until it ends.
    if (d_->worker.get_id() == std::this_thread::get_id())
        d_->worker.detach();
    else
        d_->worker.join();
}

void BackgroundM4aWriter::open(const QString& path, PcmFormat input, M4aSettings settings) {
    if (d_) fail(QStringLiteral("The audio writer is already open."));
    auto s = std::make_shared<State>();
    s->encoder.open(path, input, settings);
    s->frameBytes = size_t(input.channels) * sizeof(int16_t);
    s->onFailure = std::move(pendingFailureHandler_);
    s->promise.start();
    s->future = s->promise.future();
    try {
        s->worker = std::thread([s] { s->run(); });
    } catch (const std::system_error& e) {
        fail(QStringLiteral("Cannot start the audio encoding thread: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    s->opened = true;
    d_ = std::move(s);
}

void BackgroundM4aWriter::append(const QByteArray& pcm) {
    if (!d_ || !d_->opened || d_->finishing || pcm.isEmpty()) return;
    {
        std::lock_guard lock(d_->mutex);
        d_->queue.push_back(pcm);  // shares the bytes; no copy
    }
    d_->wake.notify_one();
}

void BackgroundM4aWriter::setFailureHandler(std::function<void(const QString& reason)> handler) {
    if (!d_) pendingFailureHandler_ = std::move(handler);
}

QFuture<void> BackgroundM4aWriter::finish() {
    if (!d_ || !d_->opened) {
        QPromise<void> failed;
        failed.start();
        failed.setException(std::make_exception_ptr(AudioCodecError("The audio writer is not open.")));
        failed.finish();
        return failed.future();
    }
    if (!d_->finishing) {
        d_->finishing = true;
        {
            std::lock_guard lock(d_->mutex);
            d_->closing = true;
        }
        d_->wake.notify_one();
    }
    return d_->future;
}

}  // namespace corvanta
