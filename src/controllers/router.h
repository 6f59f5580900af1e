#pragma once
// Locations and routes. A location is a path such as "/patients/<id>"; every navigation replaces the
// current location (there is no back stack). The router knows the routes it was given, their
// parameters, whether they sit inside the window frame and which navigation section they belong to;
// which widget stands for a route is the route table's business, above the screens.

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace corvanta {

struct RouteDefinition {
    QString pattern;  // segments beginning with ':' are parameters, e.g. "/patients/:patientId"
    QString name;     // e.g. "patientDetail"
    bool insideShell = true;
    QString section;  // the navigation item it belongs to, by that item's location ("/patients")
};

struct RouteMatch {
    QString location;  // as asked, query included
    QString path;      // the location without query or fragment
    QString name;      // the route's name; empty when no route matches
    QMap<QString, QString> params;
    bool insideShell = true;
    QString section;  // empty when no route matches

    bool found() const { return !name.isEmpty(); }
    QString param(const QString& key) const { return params.value(key); }
};

class AppRouter : public QObject {
    Q_OBJECT
public:
    // Decides, for a location about to be shown, whether another should be shown instead. The
    // program's hook never redirects: the welcome screen is offered, never forced.
    using RedirectHook = std::function<std::optional<QString>(const RouteMatch&)>;
    static constexpr int kMaxRedirects = 5;

    // Knows `routes`, tried in their order, and starts at `initialLocation` (normally "/").
    explicit AppRouter(std::vector<RouteDefinition> routes, const QString& initialLocation = QStringLiteral("/"),
                       QObject* parent = nullptr);

    const std::vector<RouteDefinition>& routes() const { return routes_; }
    // The route `location` names, with its parameters; a match with an empty name when none does.
    RouteMatch match(const QString& location) const;

    const RouteMatch& current() const { return current_; }
    QString location() const { return current_.location; }

    // Replaces the current location (after the redirect hook), and announces it.
    void go(const QString& location);
    // Runs the redirect hook on the current location again; moves only when it redirects.
    void refresh();

    void setRedirectHook(RedirectHook hook) { redirect_ = std::move(hook); }

    // A screen holding work that leaving would lose asks first: the guard gets the location about
    // to be shown (empty when the window closes) and says whether to go on. One guard at a time;
    // it ends with its owner.
    using LeaveGuard = std::function<bool(const QString& to)>;
    void setLeaveGuard(QObject* owner, LeaveGuard guard);
    void clearLeaveGuard(QObject* owner);
    // Whether the current screen may be left for `to`; asks its guard when it has one.
    bool mayLeave(const QString& to);

signals:
    void locationChanged(const RouteMatch& match);
    // After each refresh, whether or not it moved.
    void refreshed();

private:
    RouteMatch resolve(const QString& location) const;

    std::vector<RouteDefinition> routes_;
    RouteMatch current_;
    RedirectHook redirect_;
    QPointer<QObject> guardOwner_;
    LeaveGuard guard_;
};

}  // namespace corvanta
