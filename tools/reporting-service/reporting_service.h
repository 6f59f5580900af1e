#pragma once
// corvanta-reporting-service: a stand-in for the remote reporting service, so that the program runs
// end to end and its client is tested over real HTTP on this machine.
//
// It speaks the five calls the program makes (GET /health, the audio-to-report upload, extractions,
// regeneration, enrolment), checks the "x-api-key" header when a key is configured, and answers
// failures with the service's error body. For tests it has control endpoints under /__control/
// that never need the key:
//   POST /__control/reset     forget queued faults, the request log and enrolment counts
//   POST /__control/config    {"api_key", "max_audio_seconds", "max_audio_bytes", "enrol_per_minute",
//                             "health"}, any subset; answers (and GET answers) the whole configuration
//   POST /__control/faults    {"path", "faults": [...]}: misbehave on the next requests to that path
//   GET  /__control/requests  every other request received, in arrival order
// Fault members and the log's shape are described in test_controls.h.

#include "reporting_calls.h"
#include "test_controls.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = 0;         // 0: any free port
    std::string apiKey;   // empty: requests need no key
    std::string fixturesDir;
    int enrolPerMinute = 5;
    ServiceLimits limits;
};

class ReportingService {
public:
    explicit ReportingService(ServiceOptions options);
    ~ReportingService();
    ReportingService(const ReportingService&) = delete;
    ReportingService& operator=(const ReportingService&) = delete;

    // Binds the listening socket and returns its port, or -1 when it cannot be bound.
    int bind();
    // Serves until stop() is called; false when serving could not start.
    bool serve();
    // From any thread: stops accepting, cuts injected delays short and lets serve() return.
    void stop();

private:
    struct Settings {
        std::string apiKey;
        ServiceLimits limits;
        int enrolPerMinute = 5;
        Json healthExtras = Json::object();
    };
    struct Incoming;

    void handle(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader);
    void handleControl(const Incoming& in, httplib::Response& response);
    void handleCall(const Incoming& in, httplib::Response& response);
    // True when the request is to be served as usual after the fault (a delay alone).
    bool applyFault(const Fault& fault, const httplib::Request& request, httplib::Response& response);
    void applyConfig(const Json& config);
    Json configJson() const;
    Settings settings() const;
    double millisecondsSinceStart() const;
    std::string nextRequestId();
    void pause(int milliseconds);

    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    const std::string host_;
    int port_ = -1;
    std::unique_ptr<httplib::Server> server_;
    const TranscriptSource transcripts_;

    mutable std::mutex settingsMutex_;
    Settings settings_;
    FaultQueues faults_;
    RequestLog log_;
    EnrolmentLimiter enrolments_;

    std::mutex requestIdMutex_;
    long long lastRequestId_ = 0;

    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
};
