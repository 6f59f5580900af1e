#pragma once
// The one way a call of the stand-in says no: an HTTP status with the error body every client of the
// reporting service reads, {"error": {"code", "message", "details"}}.

#include "service_wire.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using Json = nlohmann::ordered_json;

class ServiceError : public std::runtime_error {
public:
    ServiceError(int status, std::string code, std::string message, Json details = Json::object())
        : std::runtime_error(message),
          status(status),
          code(std::move(code)),
          message(std::move(message)),
          details(std::move(details)) {}

    ServiceError& withHeader(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }

    int status;
    std::string code;
    std::string message;
    Json details;
    std::vector<std::pair<std::string, std::string>> headers;  // extra response headers, e.g. Retry-After
};

inline Json errorBody(const std::string& code, const std::string& message, Json details = Json::object()) {
    namespace error = corvanta::wire::error;
    return Json{{error::error, {{error::code, code}, {error::message, message}, {error::details, std::move(details)}}}};
}

// Compact JSON text; text that is not valid UTF-8 (a fixture file in another encoding, say) is
// repaired rather than turned into an exception halfway through an answer.
inline std::string dumpJson(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The deepest nesting of arrays and objects a request body may have. Parsing is iterative, but
// copying, printing and freeing a JSON value recurse once per level, so a body nested 200,000 deep
// would end the process.
inline constexpr int kMaxJsonDepth = 64;

// Whether the JSON text `text` nests no deeper than `maxDepth`, found by counting brackets outside
// strings, without parsing. (Brackets of malformed text are counted too; the parser refuses it after.)
inline bool nestingWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}
