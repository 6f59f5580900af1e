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
// A testing build adds control endpoints, a request log and faults through RequestHooks
// (http/request_hooks.h, testing/control_hooks.h); the service a clinic runs has none.

#include "http/enrolment_limiter.h"
#include "http/reporting_calls.h"
#include "http/request.h"

#include <chrono>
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
class RequestHooks;
class SpeechTranscriber;

// The largest JSON body any call takes (a long dictation with its findings is a few tens of KiB).
inline constexpr std::size_t kMaxJsonBytes = 1024 * 1024;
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

    // Installs what a testing build adds (before serve()); the service owns them.
    void setHooks(std::unique_ptr<RequestHooks> hooks);

    // What may change while the service runs (through a testing build's controls only).
    struct Settings {
        std::string apiKey;
        ServiceLimits limits;
        int enrolPerMinute = 5;
        Json healthExtras = Json::object();  // merged into the health answer
    };
    Settings settings() const;
    void replaceSettings(Settings settings);
    void forgetEnrolments() { enrolments_.clear(); }

private:
    void handle(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader);
    // Throws 401 when the key is wrong or missing; a request with a body then ends its connection.
    void checkKey(const RequestHead& head, const Settings& current, bool withBody);
    std::size_t bodyLimit(const RequestHead& head, const Settings& current) const;
    void handleCall(const RequestRead& in, const Settings& current, httplib::Response& response);
    double millisecondsSinceStart() const;
    std::string nextRequestId();
    void writeLine(const std::string& line);

    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    const ServiceOptions options_;
    int port_ = -1;
    std::unique_ptr<GuardedServer> server_;
    const TranscriptSource transcripts_;

    mutable std::mutex settingsMutex_;
    Settings settings_;
    EnrolmentLimiter enrolments_;
    std::unique_ptr<RequestHooks> hooks_;

    std::mutex requestIdMutex_;
    long long lastRequestId_ = 0;

    std::mutex logFileMutex_;
    std::FILE* logFile_ = nullptr;
};
