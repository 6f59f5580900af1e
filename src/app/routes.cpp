#include "app/routes.h"

#include "controllers/app_container.h"
#include "screens/active_recording_screen.h"
#include "screens/dashboard_screen.h"
#include "screens/new_scan_screen.h"
#include "screens/patient_detail_screen.h"
#include "screens/patients_screen.h"
#include "screens/not_found_screen.h"
#include "screens/recording_detail_screen.h"
#include "screens/recordings_screen.h"
#include "screens/settings_screen.h"
#include "screens/report_editor_screen.h"
#include "widgets/dialogs.h"
#include "screens/welcome_screen.h"
#include "theme/app_icons.h"

namespace corvanta {

namespace {

QString title(const char* text) { return QCoreApplication::translate("Screens", text); }

}  // namespace

const std::vector<ScreenEntry>& screenEntries() {
    static const std::vector<ScreenEntry> entries = {
        {{QStringLiteral("/welcome"), QStringLiteral("welcome"), false, {}},
         std::nullopt,
         [](const RouteMatch&, const ScreenContext& c) -> QWidget* {
             return new WelcomeScreen(c.container.session(), c.container.settings(), c.router);
         }},
        {{QStringLiteral("/"), QStringLiteral("dashboard"), true, QStringLiteral("/")},
         NavItem{Icon::dashboardOutlined, Icon::dashboard, title("Dashboard"), QStringLiteral("/")},
         [](const RouteMatch&, const ScreenContext& c) -> QWidget* { return new DashboardScreen(c.container, c.router); }},
        {{QStringLiteral("/new-scan"), QStringLiteral("newScan"), true, QStringLiteral("/new-scan")},
         NavItem{Icon::addCircleOutlined, Icon::addCircle, title("New Scan"), QStringLiteral("/new-scan")},
         [](const RouteMatch&, const ScreenContext& c) -> QWidget* {
             return new NewScanScreen(c.container, c.router, Dialogs::standard());
         }},
        {{QStringLiteral("/patients"), QStringLiteral("patients"), true, QStringLiteral("/patients")},
         NavItem{Icon::peopleOutlined, Icon::people, title("Patients"), QStringLiteral("/patients")},
         [](const RouteMatch&, const ScreenContext& c) -> QWidget* { return new PatientsScreen(c.container, c.router); }},
        {{QStringLiteral("/patients/:patientId"), QStringLiteral("patientDetail"), true, QStringLiteral("/patients")},
         std::nullopt,
         [](const RouteMatch& m, const ScreenContext& c) -> QWidget* {
             return new PatientDetailScreen(c.container, c.router, Dialogs::standard(), m.param(QStringLiteral("patientId")));
         }},
        {{QStringLiteral("/recordings"), QStringLiteral("recordings"), true, QStringLiteral("/recordings")},
         NavItem{Icon::micOutlined, Icon::mic, title("Recordings"), QStringLiteral("/recordings")},
         [](const RouteMatch&, const ScreenContext& c) -> QWidget* {
             return new RecordingsScreen(c.container, c.router, Dialogs::standard());
         }},
        {{QStringLiteral("/recordings/:recordingId"), QStringLiteral("recordingDetail"), true, QStringLiteral("/recordings")},
         std::nullopt,
         [](const RouteMatch& m, const ScreenContext& c) -> QWidget* {
             return new RecordingDetailScreen(c.container, c.router, m.param(QStringLiteral("recordingId")), Dialogs::standard());
         }},
        {{QStringLiteral("/settings"), QStringLiteral("settings"), true, QStringLiteral("/settings")},
         NavItem{Icon::settingsOutlined, Icon::settings, title("Settings"), QStringLiteral("/settings")},
         [](const RouteMatch&, const ScreenContext& c) -> QWidget* {
             return new SettingsScreen(c.container, c.router, Dialogs::standard());
         }},
        // Reports are reached from the dashboard, so they keep its item selected.
        {{QStringLiteral("/report-editor/:reportId"), QStringLiteral("reportEditor"), true, QStringLiteral("/")},
         std::nullopt,
         [](const RouteMatch& m, const ScreenContext& c) -> QWidget* {
             return new ReportEditorScreen(c.container, c.router, m.param(QStringLiteral("reportId")), Dialogs::standard());
         }},
        {{QStringLiteral("/active-recording/:patientId"), QStringLiteral("activeRecording"), false, {}},
         std::nullopt,
         [](const RouteMatch& m, const ScreenContext& c) -> QWidget* {
             return new ActiveRecordingScreen(c.container, c.router, m.param(QStringLiteral("patientId")), Dialogs::standard());
         }},
    };
    return entries;
}

std::vector<RouteDefinition> routeDefinitions() {
    std::vector<RouteDefinition> routes;
    for (const ScreenEntry& e : screenEntries()) routes.push_back(e.route);
    return routes;
}

QList<NavItem> navItems() {
    QList<NavItem> items;
    for (const ScreenEntry& e : screenEntries())
        if (e.nav) items << *e.nav;
    return items;
}

QWidget* buildScreen(const RouteMatch& match, const ScreenContext& context) {
    for (const ScreenEntry& e : screenEntries())
        if (e.route.name == match.name) return e.make(match, context);
    return new NotFoundScreen(match.location, context.router);
}

}  // namespace corvanta
