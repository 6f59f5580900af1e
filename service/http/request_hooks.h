#pragma once
// What a testing build of the service adds to the handling of requests: control endpoints, a log of
// the requests received, and faults on the next requests to a path. The service a clinic runs has
// no hooks at all; only the testing variant of the executable (testing/, built as
// corvanta-reporting-service-testing) links an implementation and installs it.

#include "http/request.h"

#include <cstddef>
#include <string>

// What became of a call before it was served.
struct CallFate {
    bool serve = true;     // serve it as usual (perhaps after a delay)
    bool faulted = false;  // a fault was applied
    bool dropped = false;  // the connection was cut without an answer
};

class RequestHooks {
public:
    virtual ~RequestHooks() = default;

    // Whether `path` is one of the hooks' control endpoints, and the largest body those take.
    virtual bool isControl(const std::string& path) const = 0;
    virtual std::size_t controlBodyLimit() const = 0;
    // A request refused for want of the key, before its body was read.
    virtual void refused(const RequestHead& head) = 0;
    // A call read whole, before it is served; unless it is to be served as usual, `response` holds
    // the answer (or the connection was cut).
    virtual CallFate beforeCall(const RequestRead& request, httplib::Response& response) = 0;
    // Answers a control request (after the key check); throws ServiceError.
    virtual void control(const RequestRead& request, httplib::Response& response) = 0;
    // The service is stopping: waits end now.
    virtual void stop() = 0;
};
