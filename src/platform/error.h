#pragma once
// The one base of the program's errors: a short code a caller can act on, a message for the log, and
// the message the user sees (the log message unless the error knows better).

#include <QString>

#include <exception>
#include <string>

namespace corvanta {

class Error : public std::exception {
public:
    Error(QString code, QString message) : code_(std::move(code)), message_(std::move(message)) {}

    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    virtual QString userMessage() const { return message_; }
    // One line for the log.
    virtual QString toString() const { return message_; }

    // The message in UTF-8, unless an error says otherwise.
    const char* what() const noexcept override {
        if (what_.empty()) what_ = whatText().toStdString();
        return what_.c_str();
    }

protected:
    virtual QString whatText() const { return message_; }

private:
    QString code_;
    QString message_;
    mutable std::string what_;
};

// The message a failure shows the user: an Error's user message, else what().
inline QString userMessageOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        return e.userMessage();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown failure.");
    }
}

}  // namespace corvanta
