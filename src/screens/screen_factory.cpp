/*
 * Builds the widget for a route by comparing the match's name with the known route names in turn
 * and returning at the first hit. Welcome and dashboard get screens of their own, the other known
 * names a PlaceholderScreen with a fixed title. None of the widgets is given a parent here, so the
 * caller has to take ownership of the result.
 */
#include "screens/screen_factory.h"

#include "screens/dashboard_screen.h"
#include "screens/placeholder_screen.h"
#include "screens/welcome_screen.h"
#include "utils/router.h"

QWidget* buildScreen(const RouteMatch& match, const ScreenContext& context) {
    const QString& name = match.name;
    if (name == QLatin1String("welcome")) return new WelcomeScreen(context.router);
    if (name == QLatin1String("dashboard")) return new DashboardScreen(context.container, context.router);
    if (name == QLatin1String("newScan")) return new PlaceholderScreen(QStringLiteral("New scan"), {});
    // The id from the route becomes the second text: a reportId of "42" gives "Report 42".
    if (name == QLatin1String("reportEditor"))
        return new PlaceholderScreen(QStringLiteral("Report editor"), QStringLiteral("Report %1").arg(match.param(QStringLiteral("reportId"))));
    if (name == QLatin1String("settings")) return new PlaceholderScreen(QStringLiteral("Settings"), {});
    if (name == QLatin1String("patients")) return new PlaceholderScreen(QStringLiteral("Patients"), {});
    if (name == QLatin1String("patientDetail"))
        return new PlaceholderScreen(QStringLiteral("Patient detail"), QStringLiteral("Patient %1").arg(match.param(QStringLiteral("patientId"))));
    if (name == QLatin1String("recordings")) return new PlaceholderScreen(QStringLiteral("Recordings"), {});
    if (name == QLatin1String("recordingDetail"))
        return new PlaceholderScreen(QStringLiteral("Recording detail"),
                                     QStringLiteral("Recording %1").arg(match.param(QStringLiteral("recordingId"))));
    if (name == QLatin1String("activeRecording"))
        return new PlaceholderScreen(QStringLiteral("Active recording"),
                                     QStringLiteral("Patient %1").arg(match.param(QStringLiteral("patientId"))), &context.router);
    // Reached when no comparison above matched. They are exact and case-sensitive, so "newscan"
    // ends here as well.
    return new NotFoundScreen(match.location, context.router);
}
