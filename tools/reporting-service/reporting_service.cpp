#include "reporting_service.h"

#include "connection_drop.h"

#include <httplib.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* controlPrefix = "/__control/";
constexpr std::size_t largestBody = 512u * 1024u * 1024u;  // far above any limit; ours answers first

void sendJson(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(dumpJson(body), "application/json");
}

void sendError(httplib::Response& response, const ServiceError& error) {
    sendJson(response, error.status, errorBody(error.code, error.message, error.details));
    for (const auto& [name, value] : error.headers) response.set_header(name, value);
}

bool isPseudoHeader(const std::string& lowerName) {
    // The HTTP library files the connection's addresses among the headers.
    return lowerName == "remote_addr" || lowerName == "remote_port" || lowerName == "local_addr" ||
           lowerName == "local_port";
}

Json parseJsonBody(const std::string& body) {
    if (body.empty()) return Json::object();
    auto json = Json::parse(body, nullptr, false);
    if (json.is_discarded()) throw ServiceError(400, "VALIDATION_ERROR", "The request body is not valid JSON.");
    return json;
}

[[noreturn]] void badControl(const std::string& message) {
    throw ServiceError(400, "VALIDATION_ERROR", message);
}

int controlInteger(const Json& value, const char* name, long long lowest) {
    if (!value.is_number_integer() || value.get<long long>() < lowest || value.get<long long>() > (1LL << 31) - 1) {
        badControl(std::string("\"") + name + "\" must be a whole number of at least " + std::to_string(lowest) + ".");
    }
    return value.get<int>();
}

}  // namespace

// A request as read: its body taken in whole, or in parts when it is a form.
struct ReportingService::Incoming {
    std::string method;
    std::string path;
    std::string remoteAddress;
    double receivedMs = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
    bool multipart = false;
    bool bodyReadable = true;
    std::string body;
    std::vector<FormPart> parts;  // in the order they arrived
    std::size_t bodySize = 0;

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

    // `reader` is null for methods without a body.
    static Incoming read(const httplib::Request& request, const httplib::ContentReader* reader, double receivedMs) {
        Incoming in;
        in.receivedMs = receivedMs;
        in.method = request.method;
        in.path = request.path;
        in.remoteAddress = request.remote_addr;
        for (const auto& [name, value] : request.headers) {
            auto lower = name;
            for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (!isPseudoHeader(lower)) in.headers.emplace_back(std::move(lower), value);
        }
        in.multipart = request.is_multipart_form_data();
        if (!reader) {
            in.body = request.body;
        } else if (in.multipart) {
            // The library's form parser hands the parts over one by one, in order (its own map of
            // files would sort them by name).
            in.bodyReadable = (*reader)(
                [&](const httplib::MultipartFormData& header) {
                    FormPart part;
                    part.name = header.name;
                    if (!header.filename.empty()) part.fileName = header.filename;
                    if (!header.content_type.empty()) part.contentType = header.content_type;
                    in.parts.push_back(std::move(part));
                    return true;
                },
                [&](const char* data, std::size_t length) {
                    if (in.parts.empty()) return false;
                    in.parts.back().bytes.append(data, length);
                    return true;
                });
        } else {
            in.bodyReadable = (*reader)([&](const char* data, std::size_t length) {
                in.body.append(data, length);
                return true;
            });
        }
        in.bodySize = in.body.size();
        if (in.multipart) {
            // The parts come without the form's framing: the declared length is the body's size.
            for (const auto& part : in.parts) in.bodySize += part.bytes.size();
            if (in.hasHeader("content-length")) in.bodySize = std::strtoull(in.header("content-length").c_str(), nullptr, 10);
        }
        return in;
    }
};

ReportingService::ReportingService(ServiceOptions options)
    : host_(options.host),
      port_(options.port),
      server_(std::make_unique<httplib::Server>()),
      transcripts_(options.fixturesDir) {
    settings_.apiKey = options.apiKey;
    settings_.limits = options.limits;
    settings_.enrolPerMinute = options.enrolPerMinute;

    // Each connection holds a worker while it is kept alive, and the program keeps several open
    // besides the test's own; a small pool would make requests queue behind idle connections.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_->set_keep_alive_max_count(1000);
    server_->set_keep_alive_timeout(30);
    server_->set_read_timeout(30);
    server_->set_write_timeout(30);
    server_->set_payload_max_length(largestBody);

    const auto plain = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response, nullptr);
    };
    const auto withBody = [this](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) { handle(request, response, &reader); };
    server_->Get(".*", plain);
    server_->Options(".*", plain);
    server_->Post(".*", withBody);
    server_->Put(".*", withBody);
    server_->Patch(".*", withBody);
    server_->Delete(".*", withBody);
}

ReportingService::~ReportingService() {
    stop();
}

int ReportingService::bind() {
    if (port_ == 0) {
        port_ = server_->bind_to_any_port(host_);
    } else if (!server_->bind_to_port(host_, port_)) {
        port_ = -1;
    }
    return port_;
}

bool ReportingService::serve() {
    return server_->listen_after_bind();
}

void ReportingService::stop() {
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    server_->stop();
}

void ReportingService::pause(int milliseconds) {
    std::unique_lock lock(stopMutex_);
    stopSignal_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_; });
}

double ReportingService::millisecondsSinceStart() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
}

std::string ReportingService::nextRequestId() {
    std::lock_guard lock(requestIdMutex_);
    char id[32];
    std::snprintf(id, sizeof id, "standin-%06lld", ++lastRequestId_);
    return id;
}

ReportingService::Settings ReportingService::settings() const {
    std::lock_guard lock(settingsMutex_);
    return settings_;
}

void ReportingService::handle(const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader* reader) {
    const Incoming in = Incoming::read(request, reader, millisecondsSinceStart());
    const bool control = in.path.rfind(controlPrefix, 0) == 0;
    bool faulted = false;
    bool dropped = false;
    try {
        if (control) {
            handleControl(in, response);
        } else {
            log_.append(LoggedRequest{in.method, in.path, in.receivedMs, in.headers, in.bodySize,
                                      in.multipart ? std::string() : in.body, in.parts});
            const auto fault = faults_.take(in.path);
            faulted = fault.has_value();
            dropped = fault && fault->drop;
            if (!fault || applyFault(*fault, request, response)) handleCall(in, response);
        }
    } catch (const ServiceError& error) {
        sendError(response, error);
    } catch (const std::exception& error) {
        sendError(response, ServiceError(500, "INTERNAL_ERROR", std::string("The stand-in service failed: ") + error.what()));
    }
    if (!control) {
        const auto outcome = dropped ? std::string("dropped") : std::to_string(response.status);
        std::fprintf(stderr, "%s %s -> %s%s\n", in.method.c_str(), in.path.c_str(), outcome.c_str(), faulted ? " (fault)" : "");
    }
}

bool ReportingService::applyFault(const Fault& fault, const httplib::Request& request, httplib::Response& response) {
    if (fault.delayMs > 0) pause(fault.delayMs);
    if (fault.drop) {
        dropConnection(request.remote_addr, request.remote_port, request.local_port);
        response.status = 500;  // never seen: the connection is gone
        return false;
    }
    if (fault.answersNormally()) return true;

    const int status = fault.status.value_or(200);
    if (fault.malformed) {
        response.status = status;
        response.set_content(R"({"request_id": "standin-broken", "transcription": {"transcript": )", "application/json");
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

void ReportingService::handleCall(const Incoming& in, httplib::Response& response) {
    if (!in.bodyReadable) throw ServiceError(400, "VALIDATION_ERROR", "The request body could not be read.");
    const auto current = settings();
    if (!current.apiKey.empty() && in.header("x-api-key") != current.apiKey) {
        throw ServiceError(401, "AUTH_REQUIRED",
                           in.hasHeader("x-api-key") ? "The API key is not valid." : "An API key is required.");
    }

    const auto requireMethod = [&](const char* method) {
        const bool matches = in.method == method || (std::strcmp(method, "GET") == 0 && in.method == "HEAD");
        if (!matches) {
            throw ServiceError(405, "METHOD_NOT_ALLOWED", in.path + " takes " + method + " only.").withHeader("Allow", method);
        }
    };

    if (in.path == "/health") {
        requireMethod("GET");
        sendJson(response, 200, healthAnswer(current.limits, current.healthExtras));
    } else if (in.path == "/api/v1/pipeline/audio-to-report") {
        requireMethod("POST");
        if (!in.multipart) {
            throw ServiceError(422, "VALIDATION_ERROR", "Send the recording as multipart/form-data with a \"file\" part.");
        }
        sendJson(response, 200, audioToReport(in.parts, current.limits, transcripts_, nextRequestId()));
    } else if (in.path == "/api/v1/extractions") {
        requireMethod("POST");
        sendJson(response, 200, extractionAnswer(parseJsonBody(in.body)));
    } else if (in.path == "/api/v1/reports/regenerate") {
        requireMethod("POST");
        sendJson(response, 200, regenerateAnswer(parseJsonBody(in.body), nextRequestId()));
    } else if (in.path == "/api/v1/auth/enroll") {
        requireMethod("POST");
        const auto name = enrolmentName(parseJsonBody(in.body));
        if (const auto wait = enrolments_.admit(in.remoteAddress, millisecondsSinceStart() / 1000.0, current.enrolPerMinute)) {
            throw ServiceError(429, "TOO_MANY_ENROLMENTS", "Too many enrolments from this address; try again later.",
                               Json{{"retry_after_seconds", *wait}})
                .withHeader("Retry-After", std::to_string(*wait));
        }
        sendJson(response, 200, enrolmentAnswer(name));
    } else {
        throw ServiceError(404, "NOT_FOUND", "There is no " + in.path + " on this service.");
    }
}

void ReportingService::handleControl(const Incoming& in, httplib::Response& response) {
    const auto name = in.path.substr(std::strlen(controlPrefix));
    if (name == "reset" && in.method == "POST") {
        faults_.clear();
        log_.clear();
        enrolments_.clear();
        sendJson(response, 200, Json{{"reset", true}});
    } else if (name == "config" && (in.method == "POST" || in.method == "GET")) {
        if (in.method == "POST") applyConfig(parseJsonBody(in.body));
        sendJson(response, 200, configJson());
    } else if (name == "faults" && in.method == "POST") {
        const auto body = parseJsonBody(in.body);
        const auto path = body.value("path", Json()).is_string() ? body["path"].get<std::string>() : std::string();
        if (path.empty() || path.front() != '/') badControl("\"path\" must be a request path such as \"/health\".");
        if (!body.contains("faults") || !body["faults"].is_array()) badControl("\"faults\" must be a list of fault objects.");
        std::vector<Fault> faults;
        for (const auto& fault : body["faults"]) faults.push_back(Fault::fromJson(fault));
        faults_.add(path, std::move(faults));
        sendJson(response, 200, Json{{"path", path}, {"queued", faults_.pending(path)}});
    } else if (name == "requests" && in.method == "GET") {
        sendJson(response, 200, log_.toJson());
    } else {
        throw ServiceError(404, "NOT_FOUND", "There is no control endpoint " + in.method + " " + in.path + ".");
    }
}

void ReportingService::applyConfig(const Json& config) {
    if (!config.is_object()) badControl("The configuration must be a JSON object.");
    auto next = settings();
    for (const auto& [key, value] : config.items()) {
        if (key == "api_key") {
            if (!value.is_string()) badControl("\"api_key\" must be a text (empty: no key needed).");
            next.apiKey = value.get<std::string>();
        } else if (key == "max_audio_seconds") {
            next.limits.maxAudioSeconds = controlInteger(value, "max_audio_seconds", 0);
        } else if (key == "max_audio_bytes") {
            if (!value.is_number_integer() || value.get<long long>() < 0) badControl("\"max_audio_bytes\" must be a whole number.");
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
    std::lock_guard lock(settingsMutex_);
    settings_ = std::move(next);
}

Json ReportingService::configJson() const {
    const auto current = settings();
    return Json{{"api_key", current.apiKey},
                {"max_audio_seconds", current.limits.maxAudioSeconds},
                {"max_audio_bytes", current.limits.maxAudioBytes},
                {"assumed_bitrate_kbps", current.limits.assumedBitrateKbps},
                {"enrol_per_minute", current.enrolPerMinute},
                {"health", current.healthExtras}};
}
