#include "testing/control_hooks.h"

#include "http/guarded_server.h"
#include "http/reporting_service.h"

#include <httplib.h>

#include <chrono>
#include <cstring>

namespace {

constexpr const char* controlPrefix = "/__control/";
// Tests queue faults whose bodies are large on purpose (answers nested 200,000 deep).
constexpr std::size_t kMaxControlBytes = 64 * 1024 * 1024;

[[noreturn]] void badControl(const std::string& message) { throw ServiceError(400, "VALIDATION_ERROR", message); }

int controlInteger(const Json& value, const char* name, long long lowest) {
    if (!value.is_number_integer() || value.get<long long>() < lowest || value.get<long long>() > (1LL << 31) - 1) {
        badControl(std::string("\"") + name + "\" must be a whole number of at least " + std::to_string(lowest) + ".");
    }
    return value.get<int>();
}

}  // namespace

bool ControlHooks::isControl(const std::string& path) const { return path.rfind(controlPrefix, 0) == 0; }

std::size_t ControlHooks::controlBodyLimit() const { return kMaxControlBytes; }

void ControlHooks::refused(const RequestHead& head) {
    log_.append(LoggedRequest{
        head.method, head.path, head.receivedMs, head.headers, head.declaredLength().value_or(0), nullptr, {}});
}

CallFate ControlHooks::beforeCall(const RequestRead& in, httplib::Response& response) {
    Json json = nullptr;
    if (!in.multipart && !in.body.empty() && in.body.size() <= kLoggedJsonBytes &&
        nestingWithin(in.body, kMaxJsonDepth)) {
        json = Json::parse(in.body, nullptr, false);
        if (json.is_discarded()) json = nullptr;
    }
    log_.append(LoggedRequest{in.head.method, in.head.path, in.head.receivedMs, in.head.headers, in.bodySize,
                              std::move(json), in.parts});
    const auto fault = faults_.take(in.head.path);
    if (!fault) return {};
    CallFate fate;
    fate.faulted = true;
    fate.dropped = fault->drop;
    fate.serve = applyFault(*fault, response);
    return fate;
}

void ControlHooks::stop() {
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
}

void ControlHooks::pause(int milliseconds) {
    std::unique_lock lock(stopMutex_);
    stopSignal_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_; });
}

bool ControlHooks::applyFault(const Fault& fault, httplib::Response& response) {
    if (fault.delayMs > 0) pause(fault.delayMs);
    if (fault.drop) {
        GuardedServer::dropConnection();
        response.status = 500;  // never seen: the connection is gone
        return false;
    }
    if (fault.answersNormally()) return true;

    const int status = fault.status.value_or(200);
    if (fault.malformed) {
        response.status = status;
        response.set_content(R"({"request_id": "req-broken", "transcription": {"transcript": )", "application/json");
    } else if (fault.body) {
        sendJson(response, status, *fault.body);
    } else if (fault.rawBody) {
        response.status = status;
        response.set_content(*fault.rawBody, fault.contentType);
    } else {
        sendJson(response, status, errorBody("HTTP_" + std::to_string(status), "Injected failure"));
    }
    for (const auto& [name, value] : fault.headers) response.set_header(name, value);
    return false;
}

void ControlHooks::control(const RequestRead& in, httplib::Response& response) {
    const auto name = in.head.path.substr(std::strlen(controlPrefix));
    const auto& method = in.head.method;
    if (name == "reset" && method == "POST") {
        faults_.clear();
        log_.clear();
        service_.forgetEnrolments();
        sendJson(response, 200, Json{{"reset", true}});
    } else if (name == "config" && (method == "POST" || method == "GET")) {
        if (method == "POST") applyConfig(parseJsonBody(in.body));
        sendJson(response, 200, configJson());
    } else if (name == "faults" && method == "POST") {
        const auto body = parseJsonBody(in.body);
        if (!body.is_object()) badControl("The request must be an object with \"path\" and \"faults\".");
        const auto path = body.value("path", Json()).is_string() ? body["path"].get<std::string>() : std::string();
        if (path.empty() || path.front() != '/') badControl("\"path\" must be a request path such as \"/health\".");
        if (!body.contains("faults") || !body["faults"].is_array())
            badControl("\"faults\" must be a list of fault objects.");
        std::vector<Fault> faults;
        for (const auto& fault : body["faults"]) faults.push_back(Fault::fromJson(fault));
        faults_.add(path, std::move(faults));
        sendJson(response, 200, Json{{"path", path}, {"queued", faults_.pending(path)}});
    } else if (name == "requests" && method == "GET") {
        sendJson(response, 200, log_.toJson());
    } else {
        throw ServiceError(404, "NOT_FOUND", "There is no control endpoint " + method + " " + in.head.path + ".");
    }
}

void ControlHooks::applyConfig(const Json& config) {
    if (!config.is_object()) badControl("The configuration must be a JSON object.");
    auto next = service_.settings();
    for (const auto& [key, value] : config.items()) {
        if (key == "api_key") {
            if (!value.is_string()) badControl("\"api_key\" must be a text (empty: no key needed).");
            next.apiKey = value.get<std::string>();
        } else if (key == "max_audio_seconds") {
            next.limits.maxAudioSeconds = controlInteger(value, "max_audio_seconds", 0);
        } else if (key == "max_audio_bytes") {
            if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > (1LL << 40)) {
                badControl("\"max_audio_bytes\" must be a whole number.");
            }
            next.limits.maxAudioBytes = value.get<long long>();
        } else if (key == "assumed_bitrate_kbps") {
            next.limits.assumedBitrateKbps = controlInteger(value, "assumed_bitrate_kbps", 0);
        } else if (key == "enrol_per_minute") {
            next.enrolPerMinute = controlInteger(value, "enrol_per_minute", 0);
        } else if (key == "health") {
            if (!value.is_object()) badControl("\"health\" must be an object to merge into the health answer.");
            next.healthExtras = value;
        } else {
            badControl("Unknown configuration member \"" + key + "\".");
        }
    }
    service_.replaceSettings(std::move(next));
}

Json ControlHooks::configJson() const {
    const auto current = service_.settings();
    // Whether a key is needed, never the key itself.
    return Json{
        {"api_key_required", !current.apiKey.empty()},     {"max_audio_seconds", current.limits.maxAudioSeconds},
        {"max_audio_bytes", current.limits.maxAudioBytes}, {"assumed_bitrate_kbps", current.limits.assumedBitrateKbps},
        {"enrol_per_minute", current.enrolPerMinute},      {"health", current.healthExtras}};
}
