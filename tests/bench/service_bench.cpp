// Times the reporting service over loopback, the real executable as a clinic runs it:
//   - an extraction call on a new connection each time, and on one connection kept alive;
//   - GET /health on new connections while 64 connections send nothing and 100 clients without the
//     key send their bodies a byte every 200 ms.
//
//   build/bin/service_bench [--calls N] 2>/dev/null    (the service's log lines go to the error output)

#include "bench_support.h"
#include "stand_in_service.h"

#include <QCoreApplication>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using corvanta::format;
using corvanta::median;

double millisecondsSince(Clock::time_point started) {
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

void row(const char* what, const std::vector<double>& ms, int failed) {
    std::printf("%-58s %9.2f %9.2f %9.2f %7d\n", what, median(ms), percentile(ms, 0.95),
                ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), failed);
}

// Times `calls` extraction calls, each on a new connection or all on one kept alive.
void extractionCalls(int port, int calls, bool keptAlive) {
    const std::string body = R"({"transcript": "Crown rump length 12.4 mm. Fetal heart rate 152 bpm."})";
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(keptAlive);
    // As the program's client (Qt's) does: a request's head and body then leave without waiting for
    // the service's acknowledgement of the head.
    client.set_tcp_nodelay(true);
    std::vector<double> ms;
    int failed = 0;
    client.Post("/api/v1/extractions", body, "application/json");  // the first call opens the connection
    for (int i = 0; i < calls; ++i) {
        const auto started = Clock::now();
        const auto result = client.Post("/api/v1/extractions", body, "application/json");
        if (result && result->status == 200)
            ms.push_back(millisecondsSince(started));
        else
            ++failed;
    }
    row(keptAlive ? "extraction call, one connection kept alive" : "extraction call, a new connection each", ms,
        failed);
}

void underSiege(int port, int calls) {
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) idle.push_back(connectTo(port));
    std::vector<int> dripping;
    const std::string head =
        "POST /api/v1/extractions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json"
        "\r\nContent-Length: 100000\r\n\r\n";
    for (int i = 0; i < 100; ++i) {
        const int fd = connectTo(port);
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        dripping.push_back(fd);
    }
    std::atomic<bool> done = false;
    std::thread drip([&] {
        while (!done) {
            for (int fd : dripping) ::send(fd, " ", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; i < calls; ++i) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(30);
        const auto started = Clock::now();
        const auto result = client.Get("/health", {{"x-api-key", "bench-key"}});
        if (result && result->status == 200)
            ms.push_back(millisecondsSince(started));
        else
            ++failed;
    }
    done = true;
    drip.join();
    for (int fd : idle) ::close(fd);
    for (int fd : dripping) ::close(fd);
    row("GET /health, new connection, 64 idle + 100 dripping clients", ms, failed);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int calls = 200;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--calls") calls = std::max(1, std::atoi(argv[i + 1]));
    std::printf("machine: %s, load %s\n", corvanta::cpuModel().c_str(), corvanta::loadAverage().c_str());
    std::printf("%-58s %9s %9s %9s %7s\n", "milliseconds", "median", "p95", "max", "failed");
    try {
        corvanta::StandInService open({}, false);
        extractionCalls(open.port(), calls, false);
        extractionCalls(open.port(), calls, true);
        corvanta::StandInService keyed({"--api-key", "bench-key"}, false);
        underSiege(keyed.port(), std::min(calls, 50));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "service_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
