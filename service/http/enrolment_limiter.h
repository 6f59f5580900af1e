#pragma once
// The limit on sign-ups (enrolments) per client address.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Sign-ups allowed per minute and per client address, over a sliding window.
class EnrolmentLimiter {
public:
    // Counts an enrolment of `client` at `nowSeconds` when fewer than `perMinute` were counted in
    // the last 60 s, and returns nothing; otherwise counts nothing and returns the whole seconds
    // until the next one will be allowed (at least 1).
    std::optional<int> admit(const std::string& client, double nowSeconds, int perMinute);
    void clear();

private:
    std::mutex mutex_;
    std::map<std::string, std::deque<double>> admitted_;
};
