#include "models/long_text.h"

#include <QAnyStringView>
#include <QUtf8StringView>

#include <cstring>

namespace corvanta {

LongText LongText::fromUtf8(std::shared_ptr<const void> owner, const char* data, qsizetype size) {
    LongText t;
    t.form_ = Utf8{std::shared_ptr<const char>(std::move(owner), data), size};
    return t;
}

LongText LongText::fromUtf8(const char* data, qsizetype size) {
    auto copy = std::make_shared<QByteArray>(data, size);
    const char* bytes = copy->constData();
    return fromUtf8(std::move(copy), bytes, size);
}

QString LongText::value() const {
    if (const auto* text = std::get_if<QString>(&form_)) return *text;
    if (const auto* utf8 = std::get_if<Utf8>(&form_)) return QString::fromUtf8(utf8->data.get(), utf8->size);
    throw std::bad_optional_access();
}

std::optional<QString> LongText::toOptional() const {
    if (!has_value()) return std::nullopt;
    return value();
}

QByteArray LongText::toUtf8() const {
    if (const auto* utf8 = std::get_if<Utf8>(&form_)) return QByteArray(utf8->data.get(), utf8->size);
    if (const auto* text = std::get_if<QString>(&form_)) return text->toUtf8();
    return {};
}

namespace {

QAnyStringView viewOf(const QString* text, const char* utf8, qsizetype size) {
    if (text) return QAnyStringView(*text);
    return QAnyStringView(QUtf8StringView(utf8, size));
}

}  // namespace

bool operator==(const LongText& a, const LongText& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a.has_value()) return true;
    const auto* au = std::get_if<LongText::Utf8>(&a.form_);
    const auto* bu = std::get_if<LongText::Utf8>(&b.form_);
    if (au && bu)
        return au->size == bu->size && (au->data == bu->data || std::memcmp(au->data.get(), bu->data.get(), size_t(au->size)) == 0);
    return QAnyStringView::equal(viewOf(std::get_if<QString>(&a.form_), au ? au->data.get() : nullptr, au ? au->size : 0),
                                 viewOf(std::get_if<QString>(&b.form_), bu ? bu->data.get() : nullptr, bu ? bu->size : 0));
}

bool operator==(const LongText& a, const QString& b) {
    return a.has_value() && a == LongText(b);
}

bool operator==(const LongText& a, const std::optional<QString>& b) {
    return b ? a == *b : !a.has_value();
}

}  // namespace corvanta
