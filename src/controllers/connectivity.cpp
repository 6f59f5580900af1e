#include "controllers/connectivity.h"

#include <QHostAddress>
#include <QUrl>

#include <algorithm>

namespace corvanta {

bool isOnline(const QList<ConnectionKind>& kinds) {
    return std::any_of(kinds.begin(), kinds.end(), [](ConnectionKind k) { return k != ConnectionKind::none; });
}

bool isLoopbackUrl(const QString& url) {
    const QUrl parsed(url.trimmed());
    if (!parsed.isValid()) return false;
    const QString host = parsed.host().toLower();
    if (host.isEmpty()) return false;
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

Connectivity::Connectivity(ConnectivityMonitor& monitor, QObject* parent) : QObject(parent), monitor_(monitor) {
    // The monitor reports changes only; a state made after its first report starts from that
    // report, or it would say online until the next change.
    if (const auto last = monitor.lastReported()) online_ = isOnline(*last);
    connect(&monitor, &ConnectivityMonitor::connectivityChanged, this, [this](const QList<ConnectionKind>& kinds) {
        online_ = isOnline(kinds);
        emit changed(online_);
    });
}

bool Connectivity::isOnlineNow() const { return isOnline(monitor_.checkConnectivity()); }

bool Connectivity::reaches(const QString& baseUrl) const {
    return online_ || (monitor_.reachesItself() && isLoopbackUrl(baseUrl));
}

bool Connectivity::reachesNow(const QString& baseUrl) const {
    return (monitor_.reachesItself() && isLoopbackUrl(baseUrl)) || isOnlineNow();
}

}  // namespace corvanta
