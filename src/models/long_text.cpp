#include "models/long_text.h"

#include <QAnyStringView>
#include <QUtf8StringView>

#include <cstring>

namespace corvanta {

LongText LongText::fromUtf8(std::shared_ptr<const void> owner, const char* data, qsizetype size) {
    LongText t;
    t.data_ = std::shared_ptr<const char>(std::move(owner), data);
    t.size_ = size;
    // An empty text still has somewhere to point, so that it is told from none.
    if (!t.data_) t.data_ = std::shared_ptr<const char>(std::make_shared<char>(), "");
    return t;
}

LongText LongText::fromUtf8(const char* data, qsizetype size) {
    auto copy = std::make_shared<QByteArray>(data, size);
    const char* bytes = copy->constData();
    return fromUtf8(std::move(copy), bytes, size);
}

void LongText::setText(QString text) {
    auto holder = std::make_shared<const QString>(std::move(text));
    const char* at = reinterpret_cast<const char*>(holder.get());
    data_ = std::shared_ptr<const char>(std::move(holder), at);
    size_ = kDecoded;
}

QString LongText::value() const {
    if (!has_value()) throw std::bad_optional_access();
    if (const QString* text = decoded()) return *text;
    return QString::fromUtf8(data_.get(), size_);
}

std::optional<QString> LongText::toOptional() const {
    if (!has_value()) return std::nullopt;
    return value();
}

QByteArray LongText::toUtf8() const {
    if (!has_value()) return {};
    if (const QString* text = decoded()) return text->toUtf8();
    return QByteArray(data_.get(), size_);
}

bool operator==(const LongText& a, const LongText& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a.has_value()) return true;
    const QString* at = a.decoded();
    const QString* bt = b.decoded();
    if (!at && !bt)
        return a.size_ == b.size_ && (a.data_ == b.data_ || std::memcmp(a.data_.get(), b.data_.get(), size_t(a.size_)) == 0);
    const auto view = [](const LongText& t, const QString* text) {
        return text ? QAnyStringView(*text) : QAnyStringView(QUtf8StringView(t.data_.get(), t.size_));
    };
    return QAnyStringView::equal(view(a, at), view(b, bt));
}

bool operator==(const LongText& a, const QString& b) {
    if (!a.has_value()) return false;
    if (const QString* text = a.decoded()) return *text == b;
    return QAnyStringView::equal(QUtf8StringView(a.data_.get(), a.size_), b);
}

bool operator==(const LongText& a, const std::optional<QString>& b) {
    return b ? a == *b : !a.has_value();
}

}  // namespace corvanta
