#include "services/session_store.h"

#include "services/api_client.h"
#include "services/api_error.h"
#include "service_wire.h"

#include <QMetaObject>

#include <string>

namespace corvanta {

using json = nlohmann::ordered_json;

QCoro::Task<void> SessionStore::enroll(QString name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) throw SessionException(QStringLiteral("Enter your name to continue."));

    json body = json::object();
    body[wire::request::displayName] = trimmed.toStdString();
    std::optional<ApiResponse> response;
    try {
        response = co_await client_.postJson(QString::fromLatin1(wire::path::enrol), std::move(body));
    } catch (const TransportFailure& failure) {
        throw SessionException(ApiError::fromFailure(failure).userMessage());
    }
    set(nameFrom(response->data).value_or(trimmed));
}

std::optional<QString> SessionStore::nameFrom(const json& body) {
    if (!body.is_object()) return std::nullopt;
    for (const char* key : {"display_name", "full_name", "name"}) {
        const auto it = body.find(key);
        if (it == body.end() || !it->is_string()) continue;
        const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
        if (!text.isEmpty()) return text;
    }
    return std::nullopt;
}

void SessionStore::set(const QString& name) {
    if (displayName_ == name) return;
    displayName_ = name;
    const int revision = ++revision_;
    QMetaObject::invokeMethod(this, [this, revision] { emit revisionChanged(revision); }, Qt::QueuedConnection);
}

}  // namespace corvanta
