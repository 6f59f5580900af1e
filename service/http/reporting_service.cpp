/*
 * Carries an HTTP request from the library to its JSON answer and its log line. The constructor
 * routes every path to handle(), which copies the request's head, checks the key, finds the path's
 * body limit, reads the body and passes it to handleCall() or, for a control path, to the hooks. A
 * step refuses a request by throwing ServiceError, which handle() turns into the answer. Requests
 * run on several workers at once, so the settings, the request numbers and the log file each have
 * a mutex. bind() must come before serve(), and so must setHooks(), because hooks_ is read without
 * a lock.
 */
#include "http/reporting_service.h"

#include "http/guarded_server.h"
#include "http/request_hooks.h"
#include "service_wire.h"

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

// Each connection holds a worker while it is kept alive, and the program keeps several open besides
// the test's own; a small pool would make requests queue behind idle connections, and a pool that
// slow clients can fill would stall everyone else (GuardedServer keeps the last worker for clients
// that send their request at once).
constexpr std::size_t kWorkers = 64;
constexpr const char* uploadPath = corvanta::wire::path::audioToReport;
// What the HTTP library itself will take. The service's own limits are far lower and are applied
// before the library reads a body; this only keeps the library from trusting a length without end.
constexpr std::size_t libraryBodyLimit = 256u * 1024u * 1024u;

void sendError(httplib::Response& response, const ServiceError& error) {
    sendJson(response, error.status, errorBody(error.code, error.message, error.details));
    for (const auto& [name, value] : error.headers) response.set_header(name, value);
}

// The test goes by name alone, so a header of one of these names is left out whoever put it there;
// the address is taken from request.remote_addr instead.
bool isPseudoHeader(const std::string& lowerName) {
    // The HTTP library files the connection's addresses among the headers.
    return lowerName == "remote_addr" || lowerName == "remote_port" || lowerName == "local_addr" ||
           lowerName == "local_port";
}

// The connection is closed after an answer given without reading the body: what the client still
// sends must not be read as its next request.
ServiceError closing(ServiceError error) { return std::move(error.withHeader("Connection", "close")); }

}  // namespace

void sendJson(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(dumpJson(body), "application/json");
}

Json parseJsonBody(const std::string& body) {
    if (body.empty()) return Json::object();
    // The depth is measured on the raw text, because the parser would already have built the
    // nested value by the time it could be looked at.
    if (!nestingWithin(body, kMaxJsonDepth)) {
        throw ServiceError(400, "VALIDATION_ERROR",
                           "The request body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels.");
    }
    // With exceptions turned off, bad text gives a discarded value, which becomes a 400 here. A
    // thrown parse error would end in handle()'s last catch and be answered as a 500.
    auto json = Json::parse(body, nullptr, false);
    if (json.is_discarded()) throw ServiceError(400, "VALIDATION_ERROR", "The request body is not valid JSON.");
    return json;
}

namespace {

// Names are lowered because RequestHead::header() compares them exactly, with names given in lower
// case. A header sent twice stays as two entries, of which header() returns the first.
RequestHead headOf(const httplib::Request& request, double receivedMs) {
    RequestHead head;
    head.method = request.method;
    head.path = request.path;
    head.remoteAddress = request.remote_addr;
    head.receivedMs = receivedMs;
    for (const auto& [name, value] : request.headers) {
        auto lower = name;
        // tolower is undefined for negative values, which a plain char may hold for bytes above
        // 127, hence the cast.
        for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (!isPseudoHeader(lower)) head.headers.emplace_back(std::move(lower), value);
    }
    return head;
}

// Reads the body, whole or in parts when it is a form, refusing it with 413 once it passes `limit`
// bytes. `reader` is null for methods without a body.
RequestRead readRequest(RequestHead head, const httplib::Request& request, const httplib::ContentReader* reader,
                        std::size_t limit, const std::function<ServiceError()>& tooLarge) {
    RequestRead in;
    in.head = std::move(head);
    in.multipart = request.is_multipart_form_data();
    std::size_t received = 0;
    bool over = false;
    // Adds to the running total and says whether reading may go on. A body of exactly `limit`
    // bytes passes and one byte more does not; once `over` is set it stays set.
    const auto count = [&](std::size_t length) {
        received += length;
        over = over || received > limit;
        return !over;
    };
    bool readable = true;
    if (!reader) {
        // Without a reader, the body is what the library already holds in the request; it is cut
        // to the limit rather than refused.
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
                // A part's name, file name and content type count towards the limit just as its
                // data does, so they cannot grow without bound either.
                return count(header.name.size() + header.filename.size() + header.content_type.size());
            },
            [&](const char* data, std::size_t length) {
                // Data belongs to the part announced last, so data that comes before any part
                // stops the reading. The count comes before the append, so no more than `limit`
                // bytes of data are ever kept.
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
    // This must be tested before `readable`: stopping at the limit also makes the reader report
    // failure, and a body that is too large would then be answered 400 instead of 413.
    if (over) throw closing(tooLarge());
    if (!readable) throw ServiceError(400, "VALIDATION_ERROR", "The request body could not be read.");
    in.bodySize = in.body.size();
    if (in.multipart) {
        // The parts come without the form's framing: the declared length is the body's size.
        for (const auto& part : in.parts) in.bodySize += part.bytes.size();
        // Without a declared length, as in a chunked upload, the sum of the parts' bytes stands,
        // without the framing.
        if (const auto declared = in.head.declaredLength()) in.bodySize = *declared;
    }
    return in;
}

}  // namespace

// Members are initialised in the order the class declares them, so options_ is filled before port_
// and transcripts_ read from it. Moving options_ below them in the header would break this.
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
        // The mode given to open() applies only when the file is created; fchmod also narrows a
        // log that already existed. If it fails, the log is not used at all.
        if (fd >= 0 && ::fchmod(fd, 0600) == 0) logFile_ = ::fdopen(fd, "a");
        if (!logFile_) {
            // The message is printed before close(), which could change errno. After a successful
            // fdopen the descriptor belongs to logFile_, and fclose in the destructor closes it.
            std::fprintf(stderr, "cannot write the log %s: %s\n", options_.logFile.c_str(), std::strerror(errno));
            if (fd >= 0) ::close(fd);
        }
    }

    // The times below are in seconds. An idle connection gives its worker back after 30 of them.
    server_->set_keep_alive_max_count(1000);
    server_->set_keep_alive_timeout(30);
    server_->set_read_timeout(30);
    server_->set_write_timeout(30);
    server_->set_payload_max_length(libraryBodyLimit);

    const auto plain = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response, nullptr);
    };
    // Handlers that take a content reader are called before the library reads the body, which lets
    // handle() refuse a request from its head alone.
    const auto withBody = [this](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) { handle(request, response, &reader); };
    // One pattern per method catches every path, so unknown paths also pass the key check, get a
    // JSON 404 and are logged.
    server_->Get(".*", plain);
    server_->Options(".*", plain);
    server_->Post(".*", withBody);
    server_->Put(".*", withBody);
    server_->Patch(".*", withBody);
    server_->Delete(".*", withBody);
}

// Serving is stopped before the log is closed, since a request still being handled may write to
// it.
ReportingService::~ReportingService() {
    stop();
    if (logFile_) std::fclose(logFile_);
}

// Port 0 in the options is replaced by the port really bound, which is what the caller gets.
int ReportingService::bind() {
    port_ = server_->bindGuarded(options_.host, port_);
    return port_;
}

bool ReportingService::serve() {
    return server_->listen_after_bind();
}

// The hooks go first, so that a worker held in one of their waits is let go before the server is
// stopped.
void ReportingService::stop() {
    if (hooks_) hooks_->stop();
    server_->stop();
}

void ReportingService::setHooks(std::unique_ptr<RequestHooks> hooks) { hooks_ = std::move(hooks); }

// Replaces everything at once: to change one value, read settings(), alter the copy and pass it
// back. Requests already under way keep the copy they took.
void ReportingService::replaceSettings(Settings settings) {
    std::lock_guard lock(settingsMutex_);
    settings_ = std::move(settings);
}

double ReportingService::millisecondsSinceStart() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
}

// Counts from 1 for the life of this object: req-000001, req-000002. Numbers above 999999 simply
// get longer, and even the largest long long fits the buffer.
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
    // Keeps lines of requests that end together from mixing in the file; the flush puts each line
    // there at once.
    std::lock_guard lock(logFileMutex_);
    std::fprintf(logFile_, "%s\n", line.c_str());
    std::fflush(logFile_);
}

std::size_t ReportingService::bodyLimit(const RequestHead& head, const Settings& current) const {
    // Control paths are looked at first, so the hooks set their own limit whatever the path is.
    if (hooks_ && hooks_->isControl(head.path)) return hooks_->controlBodyLimit();
    if (head.path == uploadPath) {
        // A negative setting would turn into a huge size_t, so it counts as 0. With the default of
        // 4450000 the limit is 4450000 + 65536 = 4515536 bytes.
        const auto audio = std::size_t(std::max<std::int64_t>(0, current.limits.maxAudioBytes));
        return audio + kFormAllowanceBytes;
    }
    return kMaxJsonBytes;
}

void ReportingService::checkKey(const RequestHead& head, const Settings& current, bool withBody) {
    // An empty configured key turns the check off. A missing header reads as an empty text, which
    // cannot equal a key that is not empty.
    if (current.apiKey.empty() || head.header(corvanta::wire::apiKeyHeader) == current.apiKey) return;
    if (hooks_) hooks_->refused(head);
    ServiceError refused(
        401, "AUTH_REQUIRED",
        head.hasHeader(corvanta::wire::apiKeyHeader) ? "The API key is not valid." : "An API key is required.");
    // Answered from the head, before a byte of the body is read: the connection then ends, so that
    // the body still on its way is never taken for a next request.
    throw withBody ? closing(refused) : refused;
}

void ReportingService::handle(const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader* reader) {
    const RequestHead head = headOf(request, millisecondsSinceStart());
    // Decided outside the try block because the log line at the end needs it even after an
    // exception.
    const bool control = hooks_ && hooks_->isControl(head.path);
    bool faulted = false;
    bool dropped = false;
    bool serve = true;
    try {
        // One copy serves the whole request, so the key, the limits and the answer agree even if
        // the settings are replaced meanwhile.
        const auto current = settings();
        checkKey(head, current, reader != nullptr);

        const auto limit = bodyLimit(head, current);
        // Builds the refusal for both size checks: the declared length here and the bytes counted
        // in readRequest(). An upload is told the audio limits, not the slightly larger body
        // limit.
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
        // A length that is not a number reads as the largest size_t and is refused here too.
        // Without a declared length the request goes on, and readRequest() does the counting.
        if (const auto declared = head.declaredLength(); reader && declared && *declared > limit) throw closing(tooLarge());
        const RequestRead in = readRequest(head, request, reader, limit, tooLarge);

        if (control) {
            hooks_->control(in, response);
        } else {
            if (hooks_) {
                const auto fate = hooks_->beforeCall(in, response);
                serve = fate.serve;
                faulted = fate.faulted;
                dropped = fate.dropped;
            }
            if (serve) handleCall(in, current, response);
        }
    } catch (const ServiceError& error) {
        sendError(response, error);
        // The header tells the client that the connection ends; this call makes the server end it.
        for (const auto& [name, value] : error.headers) {
            if (name == "Connection" && value == "close") GuardedServer::closeAfterAnswer();
        }
    } catch (const std::exception& error) {
        sendError(response, ServiceError(500, "INTERNAL_ERROR", std::string("The reporting service failed: ") + error.what()));
    }
    // Control requests leave no line, even refused ones. Other lines read like "GET /health ->
    // 200", or end in "-> 500 (fault)" when a hook caused it.
    if (!control) {
        const auto outcome = dropped ? std::string("dropped") : std::to_string(response.status);
        writeLine(head.method + " " + head.path + " -> " + outcome + (faulted ? " (fault)" : ""));
    }
}

void ReportingService::handleCall(const RequestRead& in, const Settings& current, httplib::Response& response) {
    const auto requireMethod = [&](const char* method) {
        // The library passes HEAD requests to the GET handlers, so HEAD is accepted wherever GET
        // is.
        const bool matches = in.head.method == method || (std::strcmp(method, "GET") == 0 && in.head.method == "HEAD");
        if (!matches) {
            throw ServiceError(405, "METHOD_NOT_ALLOWED", in.head.path + " takes " + method + " only.").withHeader("Allow", method);
        }
    };

    const auto& path = in.head.path;
    if (path == corvanta::wire::path::health) {
        requireMethod("GET");
        sendJson(response, 200, healthAnswer(current.limits, transcripts_, current.healthExtras));
    } else if (path == uploadPath) {
        requireMethod("POST");
        if (!in.multipart) {
            throw ServiceError(422, "VALIDATION_ERROR", "Send the recording as multipart/form-data with a \"file\" part.");
        }
        // The number is taken only after the method and form checks, so requests refused by those
        // use none up.
        sendJson(response, 200, audioToReport(in.parts, current.limits, transcripts_, nextRequestId()));
    } else if (path == corvanta::wire::path::extractions) {
        requireMethod("POST");
        sendJson(response, 200, extractionAnswer(parseJsonBody(in.body)));
    } else if (path == corvanta::wire::path::regenerate) {
        requireMethod("POST");
        sendJson(response, 200, regenerateAnswer(parseJsonBody(in.body), nextRequestId()));
    } else if (path == corvanta::wire::path::enrol) {
        requireMethod("POST");
        // The name is checked before the limiter is asked, so an enrolment with a bad name does
        // not count against the address.
        const auto name = enrolmentName(parseJsonBody(in.body));
        // admit() gives nothing when the enrolment may go ahead, otherwise the seconds to wait,
        // sent both in the details and as Retry-After. The time comes from a steady clock, so
        // setting the system clock does not disturb it.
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
