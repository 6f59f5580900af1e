#include "services/session_store.h"

#include "services/api_client.h"
#include "services/api_error.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <string>

using json = nlohmann::ordered_json;

SessionStore& SessionStore::instance() {
    static SessionStore* store = new SessionStore();  // lives as long as the process
    return *store;
}

QCoro::Task<void> SessionStore::restore() { co_return; }

QCoro::Task<void> SessionStore::enroll(QString name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) throw SessionException(QStringLiteral("Enter your name to continue."));

    json body = json::object();
    body["display_name"] = trimmed.toStdString();
    std::optional<ApiResponse> response;
    try {
        response = co_await ApiClient::instance().postJson(QStringLiteral("/api/v1/auth/enroll"), std::move(body));
    } catch (const TransportFailure& failure) {
        throw SessionException(ApiError::fromFailure(failure).userMessage());
    }
    set(nameFrom(response->data).value_or(trimmed));
}

std::optional<QString> SessionStore::displayName() { return instance().displayName_; }

int SessionStore::revision() { return instance().revision_; }

void SessionStore::resetForTesting() {
    instance().displayName_.reset();
    instance().revision_ = 0;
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
    SessionStore& store = instance();
    if (store.displayName_ == name) return;
    store.displayName_ = name;
    const int revision = ++store.revision_;
    QMetaObject::invokeMethod(&store, [revision] { emit instance().revisionChanged(revision); }, Qt::QueuedConnection);
}
