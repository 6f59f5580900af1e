#include "testing/test_controls.h"

#include "speech/transcripts.h"

#include <algorithm>
#include <cmath>

namespace {

[[noreturn]] void badFault(const std::string& why) {
    throw ServiceError(400, "VALIDATION_ERROR", "Bad fault: " + why);
}

}  // namespace

Fault Fault::fromJson(const Json& json) {
    if (!json.is_object()) badFault("each fault must be an object");
    Fault fault;
    for (const auto& [key, value] : json.items()) {
        if (key == "delay_ms") {
            if (!value.is_number() || value.get<double>() < 0) badFault("\"delay_ms\" must be a number of milliseconds");
            fault.delayMs = int(value.get<double>());
        } else if (key == "drop") {
            if (!value.is_boolean()) badFault("\"drop\" must be true or false");
            fault.drop = value.get<bool>();
        } else if (key == "status") {
            if (!value.is_number_integer() || value.get<int>() < 100 || value.get<int>() > 599) {
                badFault("\"status\" must be an HTTP status between 100 and 599");
            }
            fault.status = value.get<int>();
        } else if (key == "body") {
            fault.body = value;
        } else if (key == "raw_body") {
            if (!value.is_string()) badFault("\"raw_body\" must be a text");
            fault.rawBody = value.get<std::string>();
        } else if (key == "content_type") {
            if (!value.is_string()) badFault("\"content_type\" must be a text");
            fault.contentType = value.get<std::string>();
        } else if (key == "malformed") {
            if (!value.is_boolean()) badFault("\"malformed\" must be true or false");
            fault.malformed = value.get<bool>();
        } else if (key == "headers") {
            if (!value.is_object()) badFault("\"headers\" must be an object of texts");
            for (const auto& [name, text] : value.items()) {
                if (!text.is_string()) badFault("\"headers\" must be an object of texts");
                fault.headers.emplace_back(name, text.get<std::string>());
            }
        } else {
            badFault("unknown member \"" + key + "\"");
        }
    }
    return fault;
}

void FaultQueues::add(const std::string& path, std::vector<Fault> faults) {
    std::lock_guard lock(mutex_);
    auto& queue = queues_[path];
    for (auto& fault : faults) queue.push_back(std::move(fault));
}

std::optional<Fault> FaultQueues::take(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto it = queues_.find(path);
    if (it == queues_.end() || it->second.empty()) return std::nullopt;
    Fault fault = std::move(it->second.front());
    it->second.pop_front();
    return fault;
}

std::size_t FaultQueues::pending(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = queues_.find(path);
    return it == queues_.end() ? 0 : it->second.size();
}

void FaultQueues::clear() {
    std::lock_guard lock(mutex_);
    queues_.clear();
}

Json LoggedRequest::toJson() const {
    Json headerObject = Json::object();
    for (const auto& [name, value] : headers) {
        // A header sent twice reads as one, its values joined as HTTP allows.
        auto& slot = headerObject[name];
        slot = slot.is_null() ? Json(value) : Json(slot.get<std::string>() + ", " + value);
    }
    Json partArray = Json::array();
    for (const auto& part : parts) {
        Json entry{{"name", part.name},
                   {"filename", part.fileName ? Json(*part.fileName) : Json(nullptr)},
                   {"content_type", part.contentType ? Json(*part.contentType) : Json(nullptr)},
                   {"size", part.bytes.size()},
                   {"sha256", sha256Hex(part.bytes)},
                   {"text", part.fileName ? Json(nullptr) : Json(part.bytes.substr(0, kLoggedTextBytes))}};
        if (!part.fileName && part.bytes.size() > kLoggedTextBytes) entry["text_truncated"] = true;
        partArray.push_back(std::move(entry));
    }
    return Json{{"method", method},      {"path", path}, {"received_ms", receivedMs}, {"headers", headerObject},
                {"body_size", bodySize}, {"json", json}, {"parts", partArray}};
}

void RequestLog::append(const LoggedRequest& request) {
    auto entry = request.toJson();
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    while (entries_.size() > kLoggedRequests) entries_.pop_front();
}

Json RequestLog::toJson() const {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    for (const auto& entry : entries_) list.push_back(entry);
    return list;
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}
