#pragma once
// The HTTP server of the reporting service, guarded against clients that never finish a request's
// head. The library reads the request line and the headers with no limit of their own: a client
// could send headers without end (each kept in memory before any handler, and so before the key
// check, runs) or send them a byte at a time, holding a worker for as long as each byte comes
// within the read time-out. Here every request's head has a deadline and a size of its own, and a
// head that starts when nearly every worker is already waiting on one gets only a moment, so that
// a client that sends its request at once always finds a worker.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>

class GuardedServer : public httplib::Server {
public:
    // The request line and all headers together.
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    static constexpr std::size_t kMaxHeaders = 100;
    static constexpr std::chrono::milliseconds kHeadDeadline{5000};
    // For a head begun while all but one worker wait on heads already.
    static constexpr std::chrono::milliseconds kCrowdedHeadDeadline{250};

    explicit GuardedServer(std::size_t workers);

private:
    bool process_and_close_socket(socket_t sock) override;
    // Waits up to the keep-alive time for the next request's first byte.
    bool waitForRequest(socket_t sock) const;

    const std::size_t workers_;
    std::atomic<std::size_t> headsInProgress_{0};
};
