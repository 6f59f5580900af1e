#pragma once
// The testing build's request hooks: control endpoints under /__control/, behind the service's key,
// a bounded log of the requests received and faults queued per path (test_controls.h).
//   POST /__control/reset     forget queued faults, the request log and enrolment counts
//   POST /__control/config    {"api_key", "max_audio_seconds", "max_audio_bytes", "assumed_bitrate_kbps",
//                             "enrol_per_minute", "health"}, any subset; answers (and GET answers)
//                             the configuration, without the key itself
//   POST /__control/faults    {"path", "faults": [...]}: misbehave on the next requests to that path
//   GET  /__control/requests  the requests received, in arrival order
// Only corvanta-reporting-service-testing links this; the service a clinic runs cannot have them.

#include "http/request_hooks.h"
#include "testing/test_controls.h"

#include <condition_variable>
#include <mutex>

class ReportingService;

class ControlHooks : public RequestHooks {
public:
    // `service` must outlive the hooks (it owns them).
    explicit ControlHooks(ReportingService& service) : service_(service) {}

    bool isControl(const std::string& path) const override;
    std::size_t controlBodyLimit() const override;
    void refused(const RequestHead& head) override;
    CallFate beforeCall(const RequestRead& request, httplib::Response& response) override;
    void control(const RequestRead& request, httplib::Response& response) override;
    void stop() override;

private:
    // True when the request is to be served as usual after the fault (a delay alone).
    bool applyFault(const Fault& fault, httplib::Response& response);
    void applyConfig(const Json& config);
    Json configJson() const;
    void pause(int milliseconds);

    ReportingService& service_;
    FaultQueues faults_;
    RequestLog log_;

    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
};
