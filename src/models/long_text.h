#pragma once
// A long text of a record (a transcript, findings, a JSON body): present or absent like a
// std::optional<QString>, but a text read from the store stays the UTF-8 it was stored as, a slice
// of the bytes the store read, and is decoded each time it is asked for. Tens of thousands of
// records then take about the memory of their file, and a text nobody opens is never decoded.
//
// Reading gives a QString by value. Copies are cheap and share the bytes; a LongText never changes
// after it is made, so it can be read from any thread.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace corvanta {

class LongText {
public:
    LongText() = default;
    LongText(std::nullopt_t) {}
    LongText(const QString& text) { setText(text); }
    LongText(QString&& text) { setText(std::move(text)); }
    LongText(const std::optional<QString>& text) {
        if (text) setText(*text);
    }
    LongText(std::optional<QString>&& text) {
        if (text) setText(std::move(*text));
    }
    // `size` bytes of valid UTF-8 at `data`, which `owner` keeps alive (the caller has checked them).
    static LongText fromUtf8(std::shared_ptr<const void> owner, const char* data, qsizetype size);
    // A copy of `size` bytes of valid UTF-8.
    static LongText fromUtf8(const char* data, qsizetype size);

    bool has_value() const { return data_ != nullptr; }
    explicit operator bool() const { return has_value(); }

    // The text; throws std::bad_optional_access when there is none.
    QString value() const;
    QString operator*() const { return value(); }
    QString value_or(const QString& fallback) const { return has_value() ? value() : fallback; }
    std::optional<QString> toOptional() const;
    operator std::optional<QString>() const { return toOptional(); }

    // For member calls on the decoded text: `text->isEmpty()`.
    struct Decoded {
        QString text;
        const QString* operator->() const { return &text; }
    };
    Decoded operator->() const { return {value()}; }

    void reset() { *this = LongText(); }

    // The UTF-8 form, copied from the stored bytes when the text is kept as those.
    QByteArray toUtf8() const;
    // Whether the text is kept undecoded (for tests and measurements).
    bool isUndecoded() const { return has_value() && size_ != kDecoded; }

    friend bool operator==(const LongText& a, const LongText& b);
    friend bool operator==(const LongText& a, const QString& b);
    friend bool operator==(const LongText& a, const std::optional<QString>& b);
    friend bool operator==(const LongText& a, std::nullopt_t) { return !a.has_value(); }

private:
    static constexpr qsizetype kDecoded = -1;
    void setText(QString text);
    const QString* decoded() const { return size_ == kDecoded ? reinterpret_cast<const QString*>(data_.get()) : nullptr; }

    // None: null. Otherwise `size_` bytes of UTF-8, or with size_ == kDecoded, a QString. Either way
    // the pointer owns what it points to, and the whole stays as small as an optional QString.
    std::shared_ptr<const char> data_;
    qsizetype size_ = 0;
};

}  // namespace corvanta
