#pragma once
// The upload limits of the reporting service: built-in defaults, replaced at start-up by what the
// service announces on its health endpoint. The capture service turns them into the longest take
// it allows, so that a recording stops before the service would refuse it.

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

class ServiceLimits {
public:
    ServiceLimits() = default;
    ServiceLimits(int64_t maxAudioBytes, int64_t maxAudioSeconds, int64_t assumedBitrateKbps)
        : maxAudioBytes_(maxAudioBytes), maxAudioSeconds_(maxAudioSeconds), assumedBitrateKbps_(assumedBitrateKbps) {}

    int64_t maxAudioBytes() const { return maxAudioBytes_; }
    int64_t maxAudioSeconds() const { return maxAudioSeconds_; }
    // Kept with the others; nothing in the program computes with it.
    int64_t assumedBitrateKbps() const { return assumedBitrateKbps_; }

    // The limits in force for the whole process.
    static ServiceLimits current();

    // Asks the health endpoint for the service's limits and adopts them when they are usable. Never
    // fails: a failed request writes one debug line and keeps the limits in force.
    static QCoro::Task<void> refresh();

    // The longest recording the limits in force allow at `bitRate` bit/s: the smaller of the
    // byte-based length (with 6 % headroom for the container) and the time limit, in whole seconds,
    // never under 15 s.
    static std::chrono::seconds maxDurationAt(int64_t bitRate);

    static void resetForTesting();
    static void setCurrentForTesting(const ServiceLimits& limits);

    bool operator==(const ServiceLimits&) const = default;

private:
    static std::optional<int64_t> toInt(const nlohmann::ordered_json& value);

    int64_t maxAudioBytes_ = 4450000;
    int64_t maxAudioSeconds_ = 360;
    int64_t assumedBitrateKbps_ = 96;
};
