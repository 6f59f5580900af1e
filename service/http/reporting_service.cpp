#include "http/reporting_service.h"

#include "http/guarded_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* controlPrefix = "/__control/";
// Each connection holds a worker while it is kept alive, and the program keeps several open besides
// the test's own; a small pool would make requests queue behind idle connections, and a pool that
// slow clients can fill would stall everyone else (GuardedServer keeps the last worker for clients
// that send their request at once).
constexpr std::size_t kWorkers = 64;
constexpr const char* uploadPath = "/api/v1/pipeline/audio-to-report";
// What the HTTP library itself will take. The service's own limits are far lower and are applied
// before the library reads a body; this only keeps the library from trusting a length without end.
constexpr std::size_t libraryBodyLimit = 256u * 1024u * 1024u;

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
    if (!nestingWithin(body, kMaxJsonDepth)) {
        throw ServiceError(400, "VALIDATION_ERROR",
                           "The request body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels.");
    }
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

// The connection is closed after an answer given without reading the body: what the client still
// sends must not be read as its next request.
ServiceError closing(ServiceError error) {
    return std::move(error.withHeader("Connection", "close"));
}

}  // namespace

// What is known of a request before its body is read.
struct ReportingService::Head {
    std::string method;
    std::string path;
    std::string remoteAddress;
    double receivedMs = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names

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
    // The length the client declared, when it declared one that reads as a number.
    std::optional<std::size_t> declaredLength() const {
        if (!hasHeader("content-length")) return std::nullopt;
        const auto text = header("content-length");
        char* end = nullptr;
        errno = 0;
        const auto value = std::strtoull(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno == ERANGE) return std::numeric_limits<std::size_t>::max();
        return std::size_t(value);
    }

    static Head of(const httplib::Request& request, double receivedMs) {
        Head head;
        head.method = request.method;
        head.path = request.path;
        head.remoteAddress = request.remote_addr;
        head.receivedMs = receivedMs;
        for (const auto& [name, value] : request.headers) {
            auto lower = name;
            for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (!isPseudoHeader(lower)) head.headers.emplace_back(std::move(lower), value);
        }
        return head;
    }
};

// A request as read: its body taken in whole, or in parts when it is a form.
struct ReportingService::Incoming {
    Head head;
    bool multipart = false;
    std::string body;
    std::vector<FormPart> parts;  // in the order they arrived
    std::size_t bodySize = 0;

    // Reads the body, refusing it with 413 once it passes `limit` bytes. `reader` is null for methods
    // without a body.
    static Incoming read(Head head, const httplib::Request& request, const httplib::ContentReader* reader,
                         std::size_t limit, const std::function<ServiceError()>& tooLarge) {
        Incoming in;
        in.head = std::move(head);
        in.multipart = request.is_multipart_form_data();
        std::size_t received = 0;
        bool over = false;
        const auto count = [&](std::size_t length) {
            received += length;
            over = over || received > limit;
            return !over;
        };
        bool readable = true;
        if (!reader) {
            in.body = request.body.substr(0, limit);
        } else if (in.multipart) {
            // The library's form parser hands the parts over one by one, in order (its own map of
            // files would sort them by name).
            readable = (*reader)(
                [&](const httplib::MultipartFormData& header) {
                    FormPart part;
                    part.name = header.name;
                    if (!header.filename.empty()) part.fileName = header.filename;
                    if (!header.content_type.empty()) part.contentType = header.content_type;
                    in.parts.push_back(std::move(part));
                    return count(header.name.size() + header.filename.size() + header.content_type.size());
                },
                [&](const char* data, std::size_t length) {
                    if (in.parts.empty() || !count(length)) return false;
                    in.parts.back().bytes.append(data, length);
                    return true;
                });
        } else {
            readable = (*reader)([&](const char* data, std::size_t length) {
                if (!count(length)) return false;
                in.body.append(data, length);
                return true;
            });
        }
        if (over) throw closing(tooLarge());
        if (!readable) throw ServiceError(400, "VALIDATION_ERROR", "The request body could not be read.");
        in.bodySize = in.body.size();
        if (in.multipart) {
            // The parts come without the form's framing: the declared length is the body's size.
            for (const auto& part : in.parts) in.bodySize += part.bytes.size();
            if (const auto declared = in.head.declaredLength()) in.bodySize = *declared;
        }
        return in;
    }
};

ReportingService::ReportingService(ServiceOptions options, SpeechTranscriber* transcriber)
    : options_(std::move(options)),
      port_(options_.port),
      server_(std::make_unique<GuardedServer>(kWorkers)),
      transcripts_(options_.fixturesDir, options_.transcriptFile, transcriber) {
    settings_.apiKey = options_.apiKey;
    settings_.limits = options_.limits;
    settings_.enrolPerMinute = options_.enrolPerMinute;

    if (!options_.logFile.empty()) {
        // The log names no patient, but it is the clinic's: readable by this user only.
        const int fd = ::open(options_.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0 && ::fchmod(fd, 0600) == 0) logFile_ = ::fdopen(fd, "a");
        if (!logFile_) {
            std::fprintf(stderr, "cannot write the log %s: %s\n", options_.logFile.c_str(), std::strerror(errno));
            if (fd >= 0) ::close(fd);
        }
    }

    server_->set_keep_alive_max_count(1000);
    server_->set_keep_alive_timeout(30);
    server_->set_read_timeout(30);
    server_->set_write_timeout(30);
    server_->set_payload_max_length(libraryBodyLimit);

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
    if (logFile_) std::fclose(logFile_);
}

int ReportingService::bind() {
    port_ = server_->bindGuarded(options_.host, port_);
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
    std::snprintf(id, sizeof id, "req-%06lld", ++lastRequestId_);
    return id;
}

ReportingService::Settings ReportingService::settings() const {
    std::lock_guard lock(settingsMutex_);
    return settings_;
}

void ReportingService::writeLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!logFile_) return;
    std::lock_guard lock(logFileMutex_);
    std::fprintf(logFile_, "%s\n", line.c_str());
    std::fflush(logFile_);
}

std::size_t ReportingService::bodyLimit(const Head& head, const Settings& current) const {
    // Tests queue faults whose bodies are large on purpose (answers nested 200,000 deep).
    if (options_.testControls && head.path.rfind(controlPrefix, 0) == 0) return kMaxControlBytes;
    if (head.path == uploadPath) {
        const auto audio = std::size_t(std::max<std::int64_t>(0, current.limits.maxAudioBytes));
        return audio + kFormAllowanceBytes;
    }
    return kMaxJsonBytes;
}

void ReportingService::checkKey(const Head& head, const Settings& current, bool withBody) {
    if (current.apiKey.empty() || head.header("x-api-key") == current.apiKey) return;
    if (options_.testControls) {
        log_.append(LoggedRequest{head.method, head.path, head.receivedMs, head.headers,
                                  head.declaredLength().value_or(0), nullptr, {}});
    }
    ServiceError refused(401, "AUTH_REQUIRED",
                         head.hasHeader("x-api-key") ? "The API key is not valid." : "An API key is required.");
    // Answered from the head, before a byte of the body is read: the connection then ends, so that
    // the body still on its way is never taken for a next request.
    throw withBody ? closing(refused) : refused;
}

void ReportingService::handle(const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader* reader) {
    const Head head = Head::of(request, millisecondsSinceStart());
    const bool control = options_.testControls && head.path.rfind(controlPrefix, 0) == 0;
    bool faulted = false;
    bool dropped = false;
    bool serve = true;
    try {
        const auto current = settings();
        checkKey(head, current, reader != nullptr);

        const auto limit = bodyLimit(head, current);
        const auto tooLarge = [&] {
            if (head.path == uploadPath) {
                return ServiceError(413, "FILE_TOO_LARGE", "The recording is larger than this service accepts.",
                                    Json{{"max_audio_seconds", current.limits.maxAudioSeconds},
                                         {"max_audio_bytes", current.limits.maxAudioBytes}});
            }
            return ServiceError(413, "REQUEST_TOO_LARGE",
                                "The request body is larger than this service accepts (" + std::to_string(limit) + " bytes).",
                                Json{{"max_body_bytes", limit}});
        };
        if (const auto declared = head.declaredLength(); reader && declared && *declared > limit) throw closing(tooLarge());
        const Incoming in = Incoming::read(head, request, reader, limit, tooLarge);

        if (control) {
            handleControl(in, response);
        } else {
            if (options_.testControls) {
                Json json = nullptr;
                if (!in.multipart && !in.body.empty() && in.body.size() <= kLoggedJsonBytes &&
                    nestingWithin(in.body, kMaxJsonDepth)) {
                    json = Json::parse(in.body, nullptr, false);
                    if (json.is_discarded()) json = nullptr;
                }
                log_.append(LoggedRequest{head.method, head.path, head.receivedMs, head.headers, in.bodySize,
                                          std::move(json), in.parts});
                const auto fault = faults_.take(head.path);
                faulted = fault.has_value();
                dropped = fault && fault->drop;
                serve = !fault || applyFault(*fault, response);
            }
            if (serve) handleCall(in, current, response);
        }
    } catch (const ServiceError& error) {
        sendError(response, error);
        for (const auto& [name, value] : error.headers) {
            if (name == "Connection" && value == "close") GuardedServer::closeAfterAnswer();
        }
    } catch (const std::exception& error) {
        sendError(response, ServiceError(500, "INTERNAL_ERROR", std::string("The reporting service failed: ") + error.what()));
    }
    if (!control) {
        const auto outcome = dropped ? std::string("dropped") : std::to_string(response.status);
        writeLine(head.method + " " + head.path + " -> " + outcome + (faulted ? " (fault)" : ""));
    }
}

bool ReportingService::applyFault(const Fault& fault, httplib::Response& response) {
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

void ReportingService::handleCall(const Incoming& in, const Settings& current, httplib::Response& response) {
    const auto requireMethod = [&](const char* method) {
        const bool matches = in.head.method == method || (std::strcmp(method, "GET") == 0 && in.head.method == "HEAD");
        if (!matches) {
            throw ServiceError(405, "METHOD_NOT_ALLOWED", in.head.path + " takes " + method + " only.").withHeader("Allow", method);
        }
    };

    const auto& path = in.head.path;
    if (path == "/health") {
        requireMethod("GET");
        sendJson(response, 200, healthAnswer(current.limits, transcripts_, current.healthExtras));
    } else if (path == uploadPath) {
        requireMethod("POST");
        if (!in.multipart) {
            throw ServiceError(422, "VALIDATION_ERROR", "Send the recording as multipart/form-data with a \"file\" part.");
        }
        sendJson(response, 200, audioToReport(in.parts, current.limits, transcripts_, nextRequestId()));
    } else if (path == "/api/v1/extractions") {
        requireMethod("POST");
        sendJson(response, 200, extractionAnswer(parseJsonBody(in.body)));
    } else if (path == "/api/v1/reports/regenerate") {
        requireMethod("POST");
        sendJson(response, 200, regenerateAnswer(parseJsonBody(in.body), nextRequestId()));
    } else if (path == "/api/v1/auth/enroll") {
        requireMethod("POST");
        const auto name = enrolmentName(parseJsonBody(in.body));
        if (const auto wait = enrolments_.admit(in.head.remoteAddress, millisecondsSinceStart() / 1000.0, current.enrolPerMinute)) {
            throw ServiceError(429, "TOO_MANY_ENROLMENTS", "Too many enrolments from this address; try again later.",
                               Json{{"retry_after_seconds", *wait}})
                .withHeader("Retry-After", std::to_string(*wait));
        }
        sendJson(response, 200, enrolmentAnswer(name));
    } else {
        throw ServiceError(404, "NOT_FOUND", "There is no " + path + " on this service.");
    }
}

void ReportingService::handleControl(const Incoming& in, httplib::Response& response) {
    const auto name = in.head.path.substr(std::strlen(controlPrefix));
    const auto& method = in.head.method;
    if (name == "reset" && method == "POST") {
        faults_.clear();
        log_.clear();
        enrolments_.clear();
        sendJson(response, 200, Json{{"reset", true}});
    } else if (name == "config" && (method == "POST" || method == "GET")) {
        if (method == "POST") applyConfig(parseJsonBody(in.body));
        sendJson(response, 200, configJson());
    } else if (name == "faults" && method == "POST") {
        const auto body = parseJsonBody(in.body);
        if (!body.is_object()) badControl("The request must be an object with \"path\" and \"faults\".");
        const auto path = body.value("path", Json()).is_string() ? body["path"].get<std::string>() : std::string();
        if (path.empty() || path.front() != '/') badControl("\"path\" must be a request path such as \"/health\".");
        if (!body.contains("faults") || !body["faults"].is_array()) badControl("\"faults\" must be a list of fault objects.");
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
    std::lock_guard lock(settingsMutex_);
    settings_ = std::move(next);
}

Json ReportingService::configJson() const {
    const auto current = settings();
    // Whether a key is needed, never the key itself.
    return Json{{"api_key_required", !current.apiKey.empty()},
                {"max_audio_seconds", current.limits.maxAudioSeconds},
                {"max_audio_bytes", current.limits.maxAudioBytes},
                {"assumed_bitrate_kbps", current.limits.assumedBitrateKbps},
                {"enrol_per_minute", current.enrolPerMinute},
                {"health", current.healthExtras}};
}
