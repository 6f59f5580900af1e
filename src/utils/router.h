#pragma once
// Locations and routes. A location is a path such as "/patients/<id>"; every navigation replaces the
// current location (there is no back stack). Which widget stands for a route is decided by the
// screen factory; the router only knows the routes, their parameters and whether they sit inside
// the window frame.

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

struct RouteDefinition {
    QString pattern;  // segments beginning with ':' are parameters, e.g. "/patients/:patientId"
    QString name;     // e.g. "patientDetail"
    bool insideShell = true;
};

struct RouteMatch {
    QString location;  // as asked, query included
    QString path;      // the location without query or fragment
    QString name;      // the route's name; empty when no route matches
    QMap<QString, QString> params;
    bool insideShell = true;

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

    // The ten routes, in the order they are tried.
    static const std::vector<RouteDefinition>& routes();
    // The route `location` names, with its parameters; a match with an empty name when none does.
    static RouteMatch match(const QString& location);

    // Starts at `initialLocation` (normally "/"). Listens to the sign-in revision and runs the
    // redirect hook again after each change.
    explicit AppRouter(const QString& initialLocation = QStringLiteral("/"), QObject* parent = nullptr);

    const RouteMatch& current() const { return current_; }
    QString location() const { return current_.location; }

    // Replaces the current location (after the redirect hook), and announces it.
    void go(const QString& location);
    // Runs the redirect hook on the current location again; moves only when it redirects.
    void refresh();

    void setRedirectHook(RedirectHook hook) { redirect_ = std::move(hook); }

signals:
    void locationChanged(const RouteMatch& match);
    // After each refresh, whether or not it moved.
    void refreshed();

private:
    RouteMatch resolve(const QString& location) const;

    RouteMatch current_;
    RedirectHook redirect_;
};
