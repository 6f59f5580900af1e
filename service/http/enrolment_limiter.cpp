#include "http/enrolment_limiter.h"

#include <algorithm>
#include <cmath>

std::optional<int> EnrolmentLimiter::admit(const std::string& client, double nowSeconds, int perMinute) {
    constexpr double window = 60.0;
    std::lock_guard lock(mutex_);
    auto& times = admitted_[client];
    while (!times.empty() && times.front() <= nowSeconds - window) times.pop_front();
    if (int(times.size()) < perMinute) {
        times.push_back(nowSeconds);
        return std::nullopt;
    }
    // With no room at all (a limit of 0) a full window is the honest answer.
    const double freeAt = times.empty() ? nowSeconds + window : times.front() + window;
    return std::max(1, int(std::ceil(freeAt - nowSeconds)));
}

void EnrolmentLimiter::clear() {
    std::lock_guard lock(mutex_);
    admitted_.clear();
}
