#pragma once
// corvanta-reporting-service: the reporting service the program talks to, run on the clinic's own
// machine. It speaks the five calls the program makes (GET /health, the audio-to-report upload,
// extractions, regeneration, enrolment), checks the "x-api-key" header when a key is configured, and
// answers failures with the service's error body.
//
// On a network it must hold up against any client, so for every request, in this order:
//   1. the API key is checked, from the headers alone: a request without it is answered 401 before a
//      byte of its body is read, and its connection ends;
//   2. the body's size is checked against the limit of the path (the upload limit for audio, 1 MiB for
//      JSON) from the declared length, before a byte of it is read; a body sent without a declared
//      length is cut off where it passes the limit;
//   3. a JSON body nested deeper than kMaxJsonDepth levels is refused before it is parsed.
// Nothing in the service recurses over the size of its input.
//
// For tests, and only when started with test controls (ServiceOptions::testControls), it keeps a
// bounded log of the requests and has control endpoints under /__control/, behind the same key:
//   POST /__control/reset     forget queued faults, the request log and enrolment counts
//   POST /__control/config    {"api_key", "max_audio_seconds", "max_audio_bytes", "enrol_per_minute",
//                             "health"}, any subset; answers (and GET answers) the configuration,
//                             without the key itself
//   POST /__control/faults    {"path", "faults": [...]}: misbehave on the next requests to that path
//   GET  /__control/requests  the requests received, in arrival order
// Fault members and the log's shape are described in test_controls.h.

#include "http/reporting_calls.h"
#include "testing/test_controls.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

class GuardedServer;
class SpeechTranscriber;

// The largest JSON body any call takes (a long dictation with its findings is a few tens of KiB).
inline constexpr std::size_t kMaxJsonBytes = 1024 * 1024;
// The largest body of a control call (tests only).
inline constexpr std::size_t kMaxControlBytes = 64 * 1024 * 1024;
// What an upload may add to the audio itself: the form's other parts and its framing.
inline constexpr std::size_t kFormAllowanceBytes = 64 * 1024;

struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = 0;                // 0: any free port
    std::string apiKey;          // empty: requests need no key
    std::string fixturesDir;     // transcripts by audio checksum
    std::string transcriptFile;  // one transcript for every upload
    std::string logFile;         // one line per request, besides the error output; empty: none
    int enrolPerMinute = 5;
    ServiceLimits limits;
    bool testControls = false;   // the /__control/ endpoints and the request log
};

class ReportingService {
public:
    // `transcriber` may be null (no speech engine); it must outlive the service.
    ReportingService(ServiceOptions options, SpeechTranscriber* transcriber);
    ~ReportingService();
    ReportingService(const ReportingService&) = delete;
    ReportingService& operator=(const ReportingService&) = delete;

    // Binds the listening socket and returns its port, or -1 when it cannot be bound.
    int bind();
    // Serves until stop() is called; false when serving could not start.
    bool serve();
    // From any thread: stops accepting, cuts injected delays short and lets serve() return.
    void stop();
    // False when --log names a file that cannot be opened (the reason is on the error output).
    bool logOpen() const { return options_.logFile.empty() || logFile_ != nullptr; }
    // How uploads are transcribed: "fixtures", "transcript-file", "speech-engine" or "none".
    std::string transcriptionMode() const { return transcripts_.mode(); }

private:
    struct Settings {
        std::string apiKey;
        ServiceLimits limits;
        int enrolPerMinute = 5;
        Json healthExtras = Json::object();
    };
    struct Head;
    struct Incoming;

    void handle(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader);
    // Throws 401 when the key is wrong or missing; a request with a body then ends its connection.
    void checkKey(const Head& head, const Settings& current, bool withBody);
    std::size_t bodyLimit(const Head& head, const Settings& current) const;
    void handleControl(const Incoming& in, httplib::Response& response);
    void handleCall(const Incoming& in, const Settings& current, httplib::Response& response);
    // True when the request is to be served as usual after the fault (a delay alone).
    bool applyFault(const Fault& fault, httplib::Response& response);
    void applyConfig(const Json& config);
    Json configJson() const;
    Settings settings() const;
    double millisecondsSinceStart() const;
    std::string nextRequestId();
    void pause(int milliseconds);
    void writeLine(const std::string& line);

    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    const ServiceOptions options_;
    int port_ = -1;
    std::unique_ptr<GuardedServer> server_;
    const TranscriptSource transcripts_;

    mutable std::mutex settingsMutex_;
    Settings settings_;
    FaultQueues faults_;
    RequestLog log_;
    EnrolmentLimiter enrolments_;

    std::mutex requestIdMutex_;
    long long lastRequestId_ = 0;

    std::mutex logFileMutex_;
    std::FILE* logFile_ = nullptr;

    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
};
