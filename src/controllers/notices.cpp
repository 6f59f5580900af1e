#include "controllers/notices.h"

namespace corvanta {

void Notices::show(const QString& text, std::chrono::milliseconds duration, NoticeAction action) {
    current_ = text;
    action_ = std::move(action);
    emit shown(text, duration);
}

void Notices::clear() {
    current_.clear();
    action_ = {};
    emit cleared();
}

void Notices::runAction() {
    // Taken out first: what it runs may show the next notice.
    const std::function<void()> run = std::move(action_.run);
    clear();
    if (run) run();
}

}  // namespace corvanta
