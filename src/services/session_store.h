#pragma once
// Who is reporting in this run of the program: the display name the reporting service accepted at
// sign-in (enrolment). Held in memory only; every start begins signed out with revision 0.

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

// An enrolment that did not succeed; carries the message to show.
class SessionException : public std::runtime_error {
public:
    explicit SessionException(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

class SessionStore : public QObject {
    Q_OBJECT
public:
    // The object whose revisionChanged signal the router listens to.
    static SessionStore& instance();

    // Start-up hook: completes at once; nothing is restored from disk.
    static QCoro::Task<void> restore();
    // Registers `name` (trimmed) with the reporting service and makes the name it answers current.
    // Throws SessionException for a blank name and for service and network failures; any other
    // failure passes through unchanged.
    static QCoro::Task<void> enroll(QString name);

    static std::optional<QString> displayName();
    // Increases by exactly 1 whenever the display name changes.
    static int revision();

    static void resetForTesting();

signals:
    // Delivered queued, after the change, with the revision it made.
    void revisionChanged(int revision);

private:
    SessionStore() = default;

    // The first of "display_name", "full_name", "name" that holds a non-blank text, trimmed.
    static std::optional<QString> nameFrom(const nlohmann::ordered_json& body);
    static void set(const QString& name);

    std::optional<QString> displayName_;
    int revision_ = 0;
};
