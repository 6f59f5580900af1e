#include "services/service_limits.h"

#include "platform/debug_log.h"
#include "services/api_client.h"
#include "services/api_models.h"
#include "service_wire.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace corvanta {

using json = nlohmann::ordered_json;

QCoro::Task<void> LimitsInForce::refresh() {
    QString failureText;
    try {
        const ApiResponse response = co_await client_.get(QString::fromLatin1(wire::path::health));
        const json& body = response.data;
        if (!body.is_object()) co_return;
        const auto limits = body.find(wire::health::limits);
        if (limits == body.end() || !limits->is_object()) co_return;

        const ServiceLimits old = current_;
        const auto field = [&](const char* key, int64_t fallback) {
            const auto it = limits->find(key);
            return it == limits->end() ? fallback : lenientInteger(*it).value_or(fallback);
        };
        const ServiceLimits fresh(field(wire::health::maxAudioBytes, old.maxAudioBytes()),
                                  field(wire::health::maxAudioSeconds, old.maxAudioSeconds()),
                                  field(wire::health::assumedBitrateKbps, old.assumedBitrateKbps()));
        if (fresh.maxAudioBytes() < 1 || fresh.maxAudioSeconds() < 1) co_return;
        current_ = fresh;
        // The calls' deadlines follow the audio lengths the service takes.
        client_.setAudioLimits(fresh.maxAudioBytes(), fresh.maxAudioSeconds());
        co_return;
    } catch (const TransportFailure& failure) {
        failureText = failure.toString();
    } catch (const std::exception& error) {
        failureText = QString::fromUtf8(error.what());
    }
    debugLog(QStringLiteral("Service limits unavailable, keeping %1s: %2").arg(current_.maxAudioSeconds()).arg(failureText));
}

std::chrono::seconds ServiceLimits::maxDurationAt(int64_t bitRate) const {
    const double byteBased = bitRate > 0 ? double(maxAudioBytes_) * 8.0 / double(bitRate) * 0.94
                                         : double(maxAudioSeconds_);
    const double seconds = std::floor(std::min(byteBased, double(maxAudioSeconds_)));
    return std::chrono::seconds(std::max<int64_t>(int64_t(seconds), 15));
}

}  // namespace corvanta
