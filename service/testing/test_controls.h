#pragma once
// What tests steer and inspect through the control endpoints: faults queued per path, and the log
// of every request the service received.

#include "form_part.h"
#include "service_error.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One planned misbehaviour for one request. Members of its JSON form:
//   "delay_ms": N      wait first (alone: then answer normally)
//   "drop": true       close the connection without any answer
//   "status": N        answer with that status: "body" (any JSON) if given, else "raw_body" (text, with
//                      "content_type", default text/plain), else the error body with code "HTTP_<N>";
//                      "body" or "raw_body" without a status are sent with 200
//   "malformed": true  a body that is not JSON, with status 200 unless "status" says otherwise
//   "headers": {...}   extra response headers, e.g. {"Retry-After": "3"}
struct Fault {
    int delayMs = 0;
    bool drop = false;
    std::optional<int> status;
    std::optional<Json> body;
    std::optional<std::string> rawBody;
    std::string contentType = "text/plain";
    bool malformed = false;
    std::vector<std::pair<std::string, std::string>> headers;

    // Only a delay: after it the request is served as usual.
    bool answersNormally() const { return !drop && !status && !malformed && !body && !rawBody; }

    // Throws ServiceError (400 VALIDATION_ERROR) for anything that is not a fault object.
    static Fault fromJson(const Json& json);
};

// First in, first out, per request path. Safe to use from several connection threads.
class FaultQueues {
public:
    void add(const std::string& path, std::vector<Fault> faults);
    std::optional<Fault> take(const std::string& path);
    std::size_t pending(const std::string& path) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<Fault>> queues_;
};

struct LoggedRequest {
    std::string method;
    std::string path;
    double receivedMs = 0;                                     // since the service started
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::size_t bodySize = 0;
    Json json;                                                 // the body when it was small JSON, else null
    std::vector<FormPart> parts;                               // in the order they arrived

    // {"method", "path", "received_ms", "headers", "body_size", "json", "parts": [{"name", "filename",
    //  "content_type", "size", "sha256", "text"}]}; a text part longer than kLoggedTextBytes is cut
    // there and has "text_truncated": true.
    Json toJson() const;
};

// The requests the service received, for tests to inspect. Bounded, so that a service left running
// with test controls does not grow without end: it keeps the last kLoggedRequests requests, a JSON
// body only up to kLoggedJsonBytes, text parts only up to kLoggedTextBytes, and of files only their
// size and checksum.
inline constexpr std::size_t kLoggedRequests = 500;
inline constexpr std::size_t kLoggedJsonBytes = 64 * 1024;
inline constexpr std::size_t kLoggedTextBytes = 4 * 1024;

class RequestLog {
public:
    void append(const LoggedRequest& request);
    Json toJson() const;  // an array, oldest first
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<Json> entries_;
};
