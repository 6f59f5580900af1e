#include "services/service_limits.h"

#include "platform/debug_log.h"
#include "services/api_client.h"
#include "services/api_models.h"

#include <algorithm>
#include <cmath>
#include <exception>

using json = nlohmann::ordered_json;

namespace {
ServiceLimits& inForce() {
    static ServiceLimits limits;
    return limits;
}
}  // namespace

ServiceLimits ServiceLimits::current() { return inForce(); }

void ServiceLimits::resetForTesting() { inForce() = ServiceLimits(); }

void ServiceLimits::setCurrentForTesting(const ServiceLimits& limits) { inForce() = limits; }

std::optional<int64_t> ServiceLimits::toInt(const json& value) { return lenientInteger(value); }

QCoro::Task<void> ServiceLimits::refresh() {
    QString failureText;
    try {
        const ApiResponse response = co_await ApiClient::instance().get(QStringLiteral("/health"));
        const json& body = response.data;
        if (!body.is_object()) co_return;
        const auto limits = body.find("limits");
        if (limits == body.end() || !limits->is_object()) co_return;

        const ServiceLimits old = inForce();
        const auto field = [&](const char* key, int64_t fallback) {
            const auto it = limits->find(key);
            return it == limits->end() ? fallback : toInt(*it).value_or(fallback);
        };
        const ServiceLimits fresh(field("max_audio_bytes", old.maxAudioBytes()),
                                  field("max_audio_seconds", old.maxAudioSeconds()),
                                  field("assumed_bitrate_kbps", old.assumedBitrateKbps()));
        if (fresh.maxAudioBytes() < 1 || fresh.maxAudioSeconds() < 1) co_return;
        inForce() = fresh;
        co_return;
    } catch (const TransportFailure& failure) {
        failureText = failure.toString();
    } catch (const std::exception& error) {
        failureText = QString::fromUtf8(error.what());
    }
    debugLog(QStringLiteral("Service limits unavailable, keeping %1s: %2").arg(inForce().maxAudioSeconds()).arg(failureText));
}

std::chrono::seconds ServiceLimits::maxDurationAt(int64_t bitRate) {
    const ServiceLimits limits = inForce();
    const double byteBased = bitRate > 0 ? double(limits.maxAudioBytes()) * 8.0 / double(bitRate) * 0.94
                                         : double(limits.maxAudioSeconds());
    const double seconds = std::floor(std::min(byteBased, double(limits.maxAudioSeconds())));
    return std::chrono::seconds(std::max<int64_t>(int64_t(seconds), 15));
}
