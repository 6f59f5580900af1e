#include "controllers/notices.h"

namespace corvanta {

void Notices::show(const QString& text, std::chrono::milliseconds duration) {
    current_ = text;
    emit shown(text, duration);
}

void Notices::clear() {
    current_.clear();
    emit cleared();
}

}  // namespace corvanta
