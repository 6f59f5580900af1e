#pragma once
// The HTTP server of the reporting service, guarded against clients that hold connections open
// without sending requests.
//
// The HTTP library gives each connection a worker thread for as long as it stays open, waiting for
// its requests: connections that send nothing, or their request's head a byte at a time, would hold
// every worker and leave none for anyone else. Here one thread (the gatherer) watches every open
// connection without blocking: it gathers each request's head and hands the connection to a worker
// only once the whole head has arrived; after the answer, a connection kept alive goes back to it.
// A worker therefore serves requests whose heads are complete, and idle or slow connections hold
// nothing but a socket:
//   - a head must arrive whole within kHeadDeadline of the connection's opening, or, on a connection
//     kept alive (which may wait kKeepAlive for its next request), of its first byte; a head cut off
//     is answered 408;
//   - a head is at most kMaxHeadBytes (431), its request line at most kMaxRequestLineBytes (414),
//     with at most kMaxHeaders headers (431);
//   - at most kMaxConnections are open at once: beyond that the connection idle the longest is
//     closed, or the new one when none is idle.
// A handler can end its connection after the answer (closeAfterAnswer): what the client still sends
// is then read and dropped for a moment, by the gatherer, so that the answer is not lost to a reset.
// Answers go out in one write where they fit the stream's buffer, with Nagle's algorithm off, so that
// a call on a connection kept alive is as quick as one on a new connection.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class GuardedServer : public httplib::Server {
public:
    // The request line and all headers together.
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    static constexpr std::size_t kMaxRequestLineBytes = 8 * 1024;
    static constexpr std::size_t kMaxHeaders = 100;
    static constexpr std::chrono::milliseconds kHeadDeadline{5000};
    static constexpr std::chrono::seconds kKeepAlive{30};
    static constexpr std::chrono::milliseconds kLinger{2000};
    static constexpr std::size_t kMaxConnections = 512;
    // Connections waiting to be accepted; far more than the workers, since accepting costs nothing
    // and a burst of clients is then served instead of refused.
    static constexpr int kBacklog = 512;

    explicit GuardedServer(std::size_t workers);
    ~GuardedServer() override;
    GuardedServer(const GuardedServer&) = delete;
    GuardedServer& operator=(const GuardedServer&) = delete;

    // Binds as bind_to_port / bind_to_any_port do, then listens with kBacklog; -1 on failure.
    int bindGuarded(const std::string& host, int port);

    // From a handler, on the worker that serves the request. The connection ends once the answer is
    // written (what the client still sends is not taken for a next request).
    static void closeAfterAnswer();
    // The connection ends now, without an answer.
    static void dropConnection();

    struct Connection;

private:
    class Queue;

    bool process_and_close_socket(socket_t sock) override;
    void start();
    void shutDown();
    void gather();
    void work();
    // Hands a connection to the gatherer (from any thread).
    void toGatherer(std::unique_ptr<Connection> connection);
    void serve(std::unique_ptr<Connection> connection);

    const std::size_t workerCount_;
    std::atomic<bool> stopping_{false};
    int wake_[2] = {-1, -1};  // a pipe: a byte in it wakes the gatherer

    std::mutex inboxMutex_;
    std::vector<std::unique_ptr<Connection>> inbox_;  // for the gatherer

    std::mutex readyMutex_;
    std::condition_variable readySignal_;
    std::deque<std::unique_ptr<Connection>> ready_;  // heads complete, for the workers

    std::thread gatherer_;
    std::vector<std::thread> workers_;
};
