#include "platform/hub_environment.h"

#include <QHostAddress>

namespace corvanta {

HubEnvironment HubEnvironment::fromProcess() {
    return from([](const QString& name) {
        const QByteArray key = name.toLatin1();
        return qEnvironmentVariableIsSet(key.constData()) ? qEnvironmentVariable(key.constData()) : QString();
    });
}

QUrl HubEnvironment::resolveUrl(const QString& repo, const QString& revision) const {
    return QUrl(endpoint.toString() + u'/' + repo + QStringLiteral("/resolve/") + revision);
}

bool HubEnvironment::mayCarryToken(const QUrl& url) const {
    if (token.isEmpty()) return false;
    if (url.host() != endpoint.host() || url.port() != endpoint.port()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    // In the clear only to a mirror on this very machine.
    const QHostAddress address(url.host());
    return url.scheme() == QLatin1String("http") && (address.isLoopback() || url.host() == QLatin1String("localhost"));
}

}  // namespace corvanta
