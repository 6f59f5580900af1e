#pragma once
// Runs the reporting service as a separate process for a test, on a free loopback port: its testing
// variant (bin/corvanta-reporting-service-testing) with its test controls on, steered through its
// control endpoints, or the executable a clinic runs (bin/corvanta-reporting-service). The
// process ends with the object.
//
//   StandInService service;                                     // or ({"--api-key", "k1"})
//   service.addFaults("/health", {{{"status", 503}}, {{"drop", true}}});
//   ... point the client at service.baseUrl() ...
//   auto log = service.requests();                              // what the service received
//
// Unless the test chooses how uploads are transcribed (--transcript, --fixtures or --model), the
// service answers every upload with defaultTranscript() and never looks for the user's speech model.
// Control calls carry the API key the service was started or configured with; they are synchronous
// and throw std::runtime_error when the service refuses them.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

class QProcess;
class QTemporaryDir;

namespace corvanta {

class StandInService {
public:
    // Extra command-line options, e.g. {"--max-audio-seconds", "2", "--fixtures", dir}. Waits up to
    // 10 s for the service to listen; throws std::runtime_error when it does not. Without test
    // controls the executable a clinic runs is started, and the control calls below fail.
    explicit StandInService(QStringList extraArgs = {}, bool testControls = true);
    ~StandInService();
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    QString baseUrl() const;  // "http://127.0.0.1:<port>", no trailing slash
    int port() const;

    // The dictation every upload is answered with when the test did not choose: an early scan with a
    // crown–rump length, a heart rate and a gestational age.
    static QString defaultTranscript();

    // Forgets queued faults, the request log and enrolment counts; the configuration stays.
    void reset();
    // Any subset of {"api_key", "max_audio_seconds", "max_audio_bytes", "assumed_bitrate_kbps",
    // "enrol_per_minute", "health"}; "health" is merged into the health answer.
    void configure(const nlohmann::json& config);
    // Appends to the fault queue of `path` (e.g. "/api/v1/extractions"); `faults` is an array of fault
    // objects: "status", "body", "raw_body", "content_type", "delay_ms", "drop", "malformed", "headers".
    void addFaults(const QString& path, const nlohmann::json& faults);
    // Every request received apart from control calls, in arrival order: {"method", "path",
    // "received_ms", "headers", "body_size", "json", "parts"}.
    nlohmann::json requests();

private:
    nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);

    std::unique_ptr<QProcess> process_;
    std::unique_ptr<QTemporaryDir> files_;
    std::string host_;
    int port_ = 0;
    std::string apiKey_;
};

}  // namespace corvanta
