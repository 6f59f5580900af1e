/*
 * Turns location strings into route matches and holds the current one. A new location first passes
 * the leave guard, is then matched against the route table, and may be sent on by the redirect,
 * which leads to another match. The outcome becomes current_ and is announced.
 */
#include "controllers/router.h"

#include "platform/debug_log.h"

namespace corvanta {

namespace {

// Empty parts are skipped, so "/" has no segments and "/a//b" equals "/a/b".
QStringList segmentsOf(const QString& path) { return path.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

// "/patients/abc/?tab=1#x" → "/patients/abc": no query, no fragment, no trailing slash.
QString pathOf(const QString& location) {
    QString path = location;
    for (const QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype cut = path.indexOf(stop);
        if (cut >= 0) path.truncate(cut);
    }
    // An empty location becomes "/", which the size check below keeps from being chopped away.
    if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

}  // namespace

// The first fitting route wins, so "/patients/new" must stand before "/patients/:id" in the table.
// For "/patients/abc" the latter gives id = "abc".
RouteMatch AppRouter::match(const QString& location) const {
    RouteMatch result;
    result.location = location;
    result.path = pathOf(location);
    const QStringList segments = segmentsOf(result.path);
    for (const RouteDefinition& route : routes_) {
        const QStringList pattern = segmentsOf(route.pattern);
        if (pattern.size() != segments.size()) continue;
        QMap<QString, QString> params;
        bool matches = true;
        for (qsizetype i = 0; i < pattern.size() && matches; ++i) {
            if (pattern[i].startsWith(QLatin1Char(':')))
                params.insert(pattern[i].mid(1), segments[i]);
            else
                matches = pattern[i] == segments[i];
        }
        if (!matches) continue;
        result.name = route.name;
        result.params = params;
        result.insideShell = route.insideShell;
        result.section = route.section;
        return result;
    }
    // A location nobody knows is shown inside the frame, so the navigation stays at hand.
    result.insideShell = true;
    return result;
}

AppRouter::AppRouter(std::vector<RouteDefinition> routes, const QString& initialLocation, QObject* parent)
    : QObject(parent), routes_(std::move(routes)), redirect_([](const RouteMatch&) { return std::nullopt; }) {
    // The redirect does nothing yet, so the initial location is only matched.
    current_ = resolve(initialLocation);
}

RouteMatch AppRouter::resolve(const QString& location) const {
    RouteMatch m = match(location);
    // Two locations that redirect to each other would go round forever; at the limit the last
    // match is used as it is.
    for (int hops = 0; hops < kMaxRedirects; ++hops) {
        const std::optional<QString> next = redirect_ ? redirect_(m) : std::nullopt;
        if (!next || *next == m.location) return m;
        m = match(*next);
    }
    debugLog(QStringLiteral("Router: more than %1 redirects in a row, stopping at %2").arg(kMaxRedirects).arg(m.location));
    return m;
}

void AppRouter::setLeaveGuard(QObject* owner, LeaveGuard guard) {
    guardOwner_ = owner;
    guard_ = std::move(guard);
}

void AppRouter::clearLeaveGuard(QObject* owner) {
    // Another owner's guard stays, so a screen that clears late cannot remove its successor's.
    if (guardOwner_ != owner && guardOwner_) return;
    guardOwner_ = nullptr;
    guard_ = nullptr;
}

bool AppRouter::mayLeave(const QString& to) {
    if (!guardOwner_ || !guard_) return true;
    // The guard may navigate itself (after saving); it runs on a copy so that it may clear itself.
    const LeaveGuard guard = guard_;
    return guard(to);
}

void AppRouter::go(const QString& location) {
    // The guard sees the location as requested, before redirects; a refusal changes nothing and
    // emits nothing.
    if (!mayLeave(location)) return;
    current_ = resolve(location);
    emit locationChanged(current_);
}

void AppRouter::refresh() {
    // Asks the redirect again without consulting the leave guard. refreshed() follows even when
    // the location stays the same.
    const RouteMatch m = resolve(current_.location);
    if (m.location != current_.location) {
        current_ = m;
        emit locationChanged(current_);
    }
    emit refreshed();
}

}  // namespace corvanta
