#include "http/guarded_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

bool waitFor(socket_t sock, short events, std::chrono::milliseconds timeout) {
    pollfd entry{sock, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, int(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

void endpointOf(socket_t sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int ok = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                        : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    if (ok != 0) return;
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}

// One connection's socket, read through a buffer. While a request's head is being read it must come
// within its deadline and its size; the body and the answer then have the usual time-outs.
class GuardedStream : public httplib::Stream {
public:
    GuardedStream(socket_t sock, std::chrono::milliseconds readTimeout, std::chrono::milliseconds writeTimeout)
        : sock_(sock), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

    void beginHead(std::chrono::milliseconds deadline) {
        headDone_ = false;
        headBytes_ = 0;
        matched_ = 0;
        headDeadline_ = Clock::now() + deadline;
    }
    bool headDone() const { return headDone_; }
    bool buffered() const { return pos_ < length_; }

    bool is_readable() const override {
        if (buffered()) return true;
        auto timeout = readTimeout_;
        if (!headDone_)
            timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(headDeadline_ - Clock::now()));
        return timeout.count() > 0 && waitFor(sock_, POLLIN, timeout);
    }
    bool is_writable() const override { return waitFor(sock_, POLLOUT, writeTimeout_); }

    ssize_t read(char* ptr, size_t size) override {
        if (!headDone_ && headBytes_ >= GuardedServer::kMaxHeadBytes) return -1;
        if (!buffered()) {
            if (!is_readable()) return -1;
            ssize_t n;
            do n = ::recv(sock_, buffer_, sizeof buffer_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            pos_ = 0;
            length_ = size_t(n);
        }
        size_t n = std::min(size, length_ - pos_);
        if (!headDone_) {
            n = std::min(n, GuardedServer::kMaxHeadBytes - headBytes_);
            // The head ends at the first empty line; what follows is the body's.
            for (size_t i = 0; i < n && !headDone_; ++i) {
                const char c = buffer_[pos_ + i];
                matched_ = (c == "\r\n\r\n"[matched_]) ? matched_ + 1 : (c == '\r' ? 1 : 0);
                if (matched_ == 4) {
                    headDone_ = true;
                    n = i + 1;
                }
            }
            headBytes_ += n;
        }
        std::memcpy(ptr, buffer_ + pos_, n);
        pos_ += n;
        return ssize_t(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { endpointOf(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { endpointOf(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    socket_t sock_;
    std::chrono::milliseconds readTimeout_;
    std::chrono::milliseconds writeTimeout_;
    char buffer_[4096];
    size_t pos_ = 0;
    size_t length_ = 0;
    bool headDone_ = true;
    size_t headBytes_ = 0;
    int matched_ = 0;  // how much of "\r\n\r\n" the last bytes read were
    Clock::time_point headDeadline_{};
};

// Set by the handler that refuses a request for its headers, on the worker serving it: the
// connection ends after the answer.
thread_local bool refusedHead = false;

std::chrono::milliseconds milliseconds(time_t sec, time_t usec) {
    return std::chrono::milliseconds(int64_t(sec) * 1000 + int64_t(usec) / 1000);
}

}  // namespace

GuardedServer::GuardedServer(std::size_t workers) : workers_(workers) {
    new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    // Headers beyond the head's size are refused as they come; this bounds their number too, before
    // any handler (and so the key check) runs.
    set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        if (request.headers.size() <= kMaxHeaders) return HandlerResponse::Unhandled;
        refusedHead = true;
        response.status = 431;
        response.set_header("Connection", "close");
        response.set_content(R"({"error":{"code":"HEADERS_TOO_LARGE","message":"The request has too many headers.","details":{}}})",
                             "application/json");
        return HandlerResponse::Handled;
    });
}

bool GuardedServer::waitForRequest(socket_t sock) const {
    const auto until = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    while (is_running()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        if (waitFor(sock, POLLIN, std::min(left, std::chrono::milliseconds(100)))) return true;
    }
    return false;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    GuardedStream stream(sock, milliseconds(read_timeout_sec_, read_timeout_usec_), milliseconds(write_timeout_sec_, write_timeout_usec_));
    bool ok = false;
    for (std::size_t left = keep_alive_max_count_; left > 0 && is_running(); --left) {
        if (!stream.buffered() && !waitForRequest(sock)) break;
        // A head that starts while all but one worker wait on heads already gets only a moment.
        const bool crowded = ++headsInProgress_ >= workers_ - 1;
        stream.beginHead(crowded ? kCrowdedHeadDeadline : kHeadDeadline);
        bool counted = true;
        bool closed = false;
        refusedHead = false;
        ok = process_request(stream, left == 1, closed, [&](httplib::Request&) {
            // The head is read: this worker waits on a head no longer.
            --headsInProgress_;
            counted = false;
        });
        if (counted) --headsInProgress_;
        // A head cut off at its deadline or size is answered (400) and the connection ends: what
        // follows on it is no request.
        if (!ok || closed || !stream.headDone() || refusedHead) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}
