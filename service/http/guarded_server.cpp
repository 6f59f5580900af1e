#include "http/guarded_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a wait looks whether the server is stopping.
constexpr milliseconds kStopCheck{100};
// What a stream keeps of an answer before it writes; an answer up to this size goes out whole.
constexpr std::size_t kWriteBuffer = 64 * 1024;

bool waitFor(int fd, short events, milliseconds timeout, const std::atomic<bool>& stopping) {
    const auto until = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
        if (left.count() <= 0 || stopping) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, int(std::min(left, kStopCheck).count()));
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0) return true;
    }
}

void endpointOf(int sock, bool peer, std::string& ip, int& port) {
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

std::string plainAnswer(int status, const char* reason, const char* code, const char* message) {
    const std::string body =
        std::string(R"({"error":{"code":")") + code + R"(","message":")" + message + R"(","details":{}}})";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// What the worker serving a request on this thread was asked by its handler.
struct RequestEnding {
    int sock = -1;
    bool close = false;
    bool dropped = false;
};
thread_local RequestEnding ending;

// One connection's socket for the HTTP library, read first from the bytes the gatherer already has.
// Reads and writes have the usual time-outs; writes are kept until the answer is complete (or the
// buffer is full), so that a whole answer leaves in one write.
class GuardedStream : public httplib::Stream {
public:
    GuardedStream(int sock, std::string& pending, milliseconds readTimeout, milliseconds writeTimeout,
                  const std::atomic<bool>& stopping)
        : sock_(sock), pending_(pending), readTimeout_(readTimeout), writeTimeout_(writeTimeout), stopping_(stopping) {}

    bool is_readable() const override { return !pending_.empty() || waitFor(sock_, POLLIN, readTimeout_, stopping_); }
    bool is_writable() const override { return waitFor(sock_, POLLOUT, writeTimeout_, stopping_); }

    ssize_t read(char* ptr, size_t size) override {
        if (!pending_.empty()) {
            const size_t n = std::min(size, pending_.size());
            std::memcpy(ptr, pending_.data(), n);
            pending_.erase(0, n);
            return ssize_t(n);
        }
        // What was written so far goes out before waiting to read (an interim "100 Continue", say).
        if (!out_.empty() && !flush()) return -1;
        for (;;) {
            if (!waitFor(sock_, POLLIN, readTimeout_, stopping_)) return -1;
            const ssize_t n = ::recv(sock_, ptr, size, 0);
            if (n >= 0) return n;
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        }
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (failed_) return -1;
        if (out_.size() + size > kWriteBuffer && !flush()) return -1;
        if (size > kWriteBuffer) return sendAll(ptr, size) ? ssize_t(size) : -1;
        out_.append(ptr, size);
        return ssize_t(size);
    }
    // Writes what is kept; false when the client stopped taking it.
    bool flush() {
        if (failed_) return false;
        const bool sent = sendAll(out_.data(), out_.size());
        out_.clear();
        return sent;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { endpointOf(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { endpointOf(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    bool sendAll(const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(sock_, data, size, MSG_NOSIGNAL);
            if (n > 0) {
                data += n;
                size -= size_t(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitFor(sock_, POLLOUT, writeTimeout_, stopping_)) {
                    failed_ = true;
                    return false;
                }
            } else {
                failed_ = true;
                return false;
            }
        }
        return true;
    }

    int sock_;
    std::string& pending_;
    milliseconds readTimeout_;
    milliseconds writeTimeout_;
    const std::atomic<bool>& stopping_;
    std::string out_;
    bool failed_ = false;
};

}  // namespace

struct GuardedServer::Connection {
    enum class State { gathering, lingering };

    int sock = -1;
    State state = State::gathering;
    std::string bytes;       // received and not yet served: a head, perhaps more
    std::size_t served = 0;  // requests answered on it
    bool sawByte = false;    // of the head being gathered
    Clock::time_point deadline;
    Clock::time_point idleSince = Clock::now();

    ~Connection() {
        if (sock >= 0) {
            ::shutdown(sock, SHUT_RDWR);
            ::close(sock);
        }
    }
    // The end of the head in `bytes` (just past its empty line), or npos.
    std::size_t headEnd() const {
        const auto at = bytes.find("\r\n\r\n");
        return at == std::string::npos ? at : at + 4;
    }
};

// The HTTP library's accept loop hands every connection to its task queue; this one passes it to the
// gatherer at once, and stops the gatherer and the workers when the loop ends.
class GuardedServer::Queue : public httplib::TaskQueue {
public:
    explicit Queue(GuardedServer& server) : server_(server) { server_.start(); }
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { server_.shutDown(); }

private:
    GuardedServer& server_;
};

GuardedServer::GuardedServer(std::size_t workers) : workerCount_(std::max<std::size_t>(workers, 1)) {
    new_task_queue = [this] { return new Queue(*this); };
    // Headers beyond the head's size are refused by the gatherer; this bounds their number too,
    // before any handler (and so the key check) runs.
    set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        if (request.headers.size() <= kMaxHeaders) return HandlerResponse::Unhandled;
        closeAfterAnswer();
        response.status = 431;
        response.set_header("Connection", "close");
        response.set_content(
            R"({"error":{"code":"HEADERS_TOO_LARGE","message":"The request has too many headers.","details":{}}})",
            "application/json");
        return HandlerResponse::Handled;
    });
}

GuardedServer::~GuardedServer() { shutDown(); }

int GuardedServer::bindGuarded(const std::string& host, int port) {
    if (port == 0) {
        port = bind_to_any_port(host);
    } else if (!bind_to_port(host, port)) {
        port = -1;
    }
    // The library listens with a backlog of 5, which resets connections when a few dozen clients
    // come at once; listening again sets a longer one.
    if (port >= 0 && ::listen(svr_sock_, kBacklog) != 0) return -1;
    return port;
}

void GuardedServer::closeAfterAnswer() { ending.close = true; }

void GuardedServer::dropConnection() {
    ending.dropped = true;
    if (ending.sock >= 0) ::shutdown(ending.sock, SHUT_RDWR);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    if (stopping_) {
        ::close(sock);
        return false;
    }
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_unique<Connection>();
    connection->sock = sock;
    connection->deadline = Clock::now() + kHeadDeadline;
    toGatherer(std::move(connection));
    return true;
}

void GuardedServer::start() {
    if (gatherer_.joinable()) return;
    stopping_ = false;
    if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    gatherer_ = std::thread([this] { gather(); });
    for (std::size_t i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { work(); });
}

void GuardedServer::shutDown() {
    stopping_ = true;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    {
        std::lock_guard lock(readyMutex_);
        readySignal_.notify_all();
    }
    if (gatherer_.joinable()) gatherer_.join();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
    {
        std::lock_guard lock(inboxMutex_);
        inbox_.clear();
    }
    {
        std::lock_guard lock(readyMutex_);
        ready_.clear();
    }
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void GuardedServer::toGatherer(std::unique_ptr<Connection> connection) {
    {
        std::lock_guard lock(inboxMutex_);
        inbox_.push_back(std::move(connection));
    }
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
}

void GuardedServer::gather() {
    std::vector<std::unique_ptr<Connection>> watched;
    std::vector<pollfd> entries;
    char scratch[16 * 1024];

    // Ends a connection with a short answer of our own.
    const auto refuse = [](Connection& c, const std::string& answer) {
        (void)!::send(c.sock, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(c.sock, SHUT_WR);
        c.state = Connection::State::lingering;
        c.bytes.clear();
        c.deadline = Clock::now() + kLinger;
    };

    while (!stopping_) {
        {
            std::lock_guard lock(inboxMutex_);
            for (auto& c : inbox_) {
                if (watched.size() >= kMaxConnections) {
                    // Room for the newcomer: a connection being closed goes first, then the one kept
                    // alive the longest without a request; without either the newcomer goes.
                    auto victim = watched.end();
                    for (auto it = watched.begin(); it != watched.end(); ++it) {
                        const auto& w = **it;
                        if (w.state == Connection::State::lingering) {
                            victim = it;
                            break;
                        }
                        if (!w.sawByte && w.served > 0 &&
                            (victim == watched.end() || w.idleSince < (*victim)->idleSince))
                            victim = it;
                    }
                    if (victim == watched.end()) continue;  // closed as the inbox is cleared
                    watched.erase(victim);
                }
                watched.push_back(std::move(c));
            }
            inbox_.clear();
        }

        auto now = Clock::now();
        auto next = now + kKeepAlive;
        entries.assign(1, pollfd{wake_[0], POLLIN, 0});
        for (const auto& c : watched) {
            entries.push_back(pollfd{c->sock, POLLIN, 0});
            next = std::min(next, c->deadline);
        }
        const auto wait = std::chrono::duration_cast<milliseconds>(next - now).count() + 1;
        const int ready = ::poll(entries.data(), entries.size(), int(std::clamp<long long>(wait, 0, 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (entries[0].revents) {
            while (::read(wake_[0], scratch, sizeof scratch) > 0) {}
        }

        now = Clock::now();
        for (std::size_t i = 0; i < watched.size(); ++i) {
            auto& c = *watched[i];
            if (entries[i + 1].revents == 0) continue;
            if (c.state == Connection::State::lingering) {
                ssize_t n;
                while ((n = ::recv(c.sock, scratch, sizeof scratch, 0)) > 0) {}
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c.deadline = now;
                continue;
            }
            const ssize_t n = ::recv(c.sock, scratch, sizeof scratch, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                c.state = Connection::State::lingering;  // the client went away: close it below
                c.deadline = now;
                continue;
            }
            if (n < 0) continue;
            if (!c.sawByte) {
                c.sawByte = true;
                // A connection kept alive has its head's deadline from the head's first byte.
                if (c.served > 0) c.deadline = now + kHeadDeadline;
            }
            c.bytes.append(scratch, std::size_t(n));
        }

        // Complete heads go to the workers; heads too long or too late are answered here.
        for (auto it = watched.begin(); it != watched.end();) {
            auto& c = **it;
            if (c.state == Connection::State::gathering) {
                const auto end = c.headEnd();
                const auto lineEnd = c.bytes.find("\r\n");
                if ((lineEnd == std::string::npos ? c.bytes.size() : lineEnd) > kMaxRequestLineBytes) {
                    refuse(c, plainAnswer(414, "URI Too Long", "URI_TOO_LONG",
                                          "The request's address is longer than this service accepts."));
                } else if ((end == std::string::npos ? c.bytes.size() : end) > kMaxHeadBytes) {
                    refuse(c, plainAnswer(431, "Request Header Fields Too Large", "HEADERS_TOO_LARGE",
                                          "The request's headers are larger than this service accepts."));
                } else if (end != std::string::npos) {
                    {
                        std::lock_guard lock(readyMutex_);
                        ready_.push_back(std::move(*it));
                    }
                    readySignal_.notify_one();
                    it = watched.erase(it);
                    continue;
                } else if (now >= c.deadline) {
                    if (!c.sawByte) {
                        c.state = Connection::State::lingering;  // nothing asked, nothing to answer
                    } else {
                        refuse(c, plainAnswer(408, "Request Timeout", "REQUEST_TIMEOUT",
                                              "The request's head did not arrive in time."));
                        ++it;
                        continue;
                    }
                }
            }
            if (c.state == Connection::State::lingering && now >= c.deadline) {
                it = watched.erase(it);
                continue;
            }
            ++it;
        }
    }
}

void GuardedServer::work() {
    for (;;) {
        std::unique_ptr<Connection> connection;
        {
            std::unique_lock lock(readyMutex_);
            readySignal_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
            if (stopping_) return;
            connection = std::move(ready_.front());
            ready_.pop_front();
        }
        serve(std::move(connection));
    }
}

void GuardedServer::serve(std::unique_ptr<Connection> connection) {
    auto& c = *connection;
    const auto timeout = [](time_t sec, time_t usec) {
        return milliseconds(int64_t(sec) * 1000 + int64_t(usec) / 1000);
    };
    GuardedStream stream(c.sock, c.bytes, timeout(read_timeout_sec_, read_timeout_usec_),
                         timeout(write_timeout_sec_, write_timeout_usec_), stopping_);
    ending = RequestEnding{c.sock, false, false};
    bool closed = false;
    const bool last = c.served + 1 >= keep_alive_max_count_;
    const bool ok = process_request(stream, last, closed, nullptr);
    const bool flushed = !ending.dropped && stream.flush();
    ++c.served;
    const auto asked = ending;
    ending = RequestEnding{};

    if (asked.dropped || !ok || !flushed || stopping_) {
        return;  // closed with the connection
    }
    if (asked.close || closed || last) {
        ::shutdown(c.sock, SHUT_WR);
        c.state = Connection::State::lingering;
        c.bytes.clear();
        c.deadline = Clock::now() + kLinger;
    } else {
        c.state = Connection::State::gathering;
        c.sawByte = !c.bytes.empty();
        c.idleSince = Clock::now();
        c.deadline = c.idleSince + (c.sawByte ? kHeadDeadline : std::chrono::duration_cast<milliseconds>(kKeepAlive));
    }
    toGatherer(std::move(connection));
}
