#pragma once
// A request as the service's handling sees it: its head, known before a byte of the body is read,
// and the request once read.

#include "form_part.h"
#include "service_error.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
struct Response;
}

struct RequestHead {
    std::string method;
    std::string path;
    std::string remoteAddress;
    double receivedMs = 0;                                     // since the service started
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

    std::string header(const std::string& lowerName) const {
        for (const auto& [name, value] : headers) {
            if (name == lowerName) return value;
        }
        return {};
    }
    bool hasHeader(const std::string& lowerName) const {
        for (const auto& entry : headers) {
            if (entry.first == lowerName) return true;
        }
        return false;
    }
    // The length the client declared, when it declared one; one that does not read as a number
    // counts as larger than any limit.
    std::optional<std::size_t> declaredLength() const {
        if (!hasHeader("content-length")) return std::nullopt;
        const auto text = header("content-length");
        char* end = nullptr;
        errno = 0;
        const auto value = std::strtoull(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno == ERANGE) return std::numeric_limits<std::size_t>::max();
        return std::size_t(value);
    }
};

// A request read whole: its body, or the parts of a form in the order they arrived.
struct RequestRead {
    RequestHead head;
    bool multipart = false;
    std::string body;
    std::vector<FormPart> parts;
    std::size_t bodySize = 0;
};

// The body as JSON: an empty body is {}; one nested deeper than kMaxJsonDepth or not JSON is refused
// with 400 VALIDATION_ERROR, the first before it is parsed.
Json parseJsonBody(const std::string& body);

// Sets the answer's status and JSON body.
void sendJson(httplib::Response& response, int status, const Json& body);
