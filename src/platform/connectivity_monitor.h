#pragma once
// Which network connections the computer has right now. It tells whether an interface is up, not
// whether the reporting service answers.
//
// The program uses SystemConnectivityMonitor; tests hand in FakeConnectivityMonitor and set its
// list themselves.

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QTimer;

namespace corvanta {

enum class ConnectionKind { none, ethernet, wifi, mobile, bluetooth, vpn, other };

QString connectionKindName(ConnectionKind kind);

class ConnectivityMonitor : public QObject {
    Q_OBJECT
public:
    explicit ConnectivityMonitor(QObject* parent = nullptr);
    // The active connection kinds now; the single kind `none` when there are none.
    virtual QList<ConnectionKind> checkConnectivity() = 0;
    // The list of the latest connectivityChanged, or none before the first. A listener that starts
    // late begins from here, not from a guess.
    std::optional<QList<ConnectionKind>> lastReported() const { return lastReported_; }
    // Whether this computer reaches itself (the loopback interface), which the list above leaves
    // out: a service on this computer answers with no network at all.
    virtual bool reachesItself() const { return true; }

signals:
    // Each time the list of active kinds changes, with the new list.
    void connectivityChanged(const QList<ConnectionKind>& kinds);

private:
    std::optional<QList<ConnectionKind>> lastReported_;
};

// The platform's network information where it has a working backend (Network Manager on Linux,
// Network List Manager on Windows), otherwise the list of up, non-loopback interfaces that carry a
// routable address, polled.
class SystemConnectivityMonitor : public ConnectivityMonitor {
    Q_OBJECT
public:
    explicit SystemConnectivityMonitor(QObject* parent = nullptr);
    QList<ConnectionKind> checkConnectivity() override;

    static constexpr int kPollIntervalMs = 3000;

private:
    void recheck();
    static QList<ConnectionKind> fromInterfaces();

    QTimer* poll_ = nullptr;
    QList<ConnectionKind> last_;
    bool reported_ = false;
};

class FakeConnectivityMonitor : public ConnectivityMonitor {
    Q_OBJECT
public:
    explicit FakeConnectivityMonitor(QList<ConnectionKind> kinds = {ConnectionKind::ethernet}, QObject* parent = nullptr)
        : ConnectivityMonitor(parent), kinds_(std::move(kinds)) {}
    QList<ConnectionKind> checkConnectivity() override {
        ++checks;
        return kinds_;
    }
    // Changes the list and reports it, as the platform would.
    void setKinds(const QList<ConnectionKind>& kinds) {
        kinds_ = kinds;
        emit connectivityChanged(kinds_);
    }
    bool reachesItself() const override { return loopback; }
    int checks = 0;
    // Off by default: "no network" in a test then cuts off a stand-in service on this computer too.
    bool loopback = false;

private:
    QList<ConnectionKind> kinds_;
};

}  // namespace corvanta
