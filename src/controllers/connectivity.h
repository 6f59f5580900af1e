#pragma once
// Whether the computer is online: the state the dashboard and the recording controller show and
// act on, and the one-off question asked at the end of a dictation.

#include "platform/connectivity_monitor.h"

#include <QObject>

namespace corvanta {

// Online when at least one active kind is not `none`.
bool isOnline(const QList<ConnectionKind>& kinds);

// Whether the host of `url` is this computer: "localhost" (or a name under it) or a loopback address.
bool isLoopbackUrl(const QString& url);

// The observable state: the monitor's latest report, or online when it has not reported yet (the
// program assumes so until told otherwise), then one value per change the monitor reports.
class Connectivity : public QObject {
    Q_OBJECT
public:
    // Follows `monitor`, which must outlive this object.
    explicit Connectivity(ConnectivityMonitor& monitor, QObject* parent = nullptr);
    bool online() const { return online_; }

    // Asks the monitor for its current list once and applies the rule.
    bool isOnlineNow() const;
    // Whether a service at `baseUrl` can be reached over the network as it is: always when the
    // address is this computer's own (loopback) and the system reaches itself, otherwise when online.
    bool reaches(const QString& baseUrl) const;
    bool reachesNow(const QString& baseUrl) const;

signals:
    // After every report of the monitor, even one that leaves the answer unchanged.
    void changed(bool online);

private:
    ConnectivityMonitor& monitor_;
    bool online_ = true;
};

}  // namespace corvanta
