// The router's routes, and the window frame around the screens: sidebar or bottom bar by width, the
// highlighted item per location, navigation by the frame, full-window screens and unknown locations.

#include "gui_support.h"

#include "screens/dashboard_screen.h"
#include "app/main_window.h"
#include "app/routes.h"
#include "controllers/router.h"
#include "theme/app_theme.h"
#include "widgets/app_shell.h"
#include "widgets/empty_state.h"
#include "widgets/offline_queue_banner.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>

namespace corvanta {

namespace {

struct MatchCase {
    const char* location;
    const char* name;  // empty: no route
    const char* paramKey;
    const char* paramValue;
    bool insideShell;
};

class RouterMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RouterMatch, FindsTheRouteAndItsParameter) {
    const MatchCase c = GetParam();
    const AppRouter router(routeDefinitions());
    const RouteMatch m = router.match(QString::fromUtf8(c.location));
    EXPECT_EQ(m.name, QString::fromUtf8(c.name));
    EXPECT_EQ(m.found(), *c.name != 0);
    if (*c.paramKey) {
        EXPECT_EQ(m.param(QString::fromUtf8(c.paramKey)), QString::fromUtf8(c.paramValue));
    } else {
        EXPECT_TRUE(m.params.isEmpty());
    }
    EXPECT_EQ(m.insideShell, c.insideShell);
}

INSTANTIATE_TEST_SUITE_P(
    Locations, RouterMatch,
    ::testing::Values(MatchCase{"/", "dashboard", "", "", true}, MatchCase{"/welcome", "welcome", "", "", false},
                      MatchCase{"/new-scan", "newScan", "", "", true},
                      MatchCase{"/report-editor/r-1", "reportEditor", "reportId", "r-1", true},
                      MatchCase{"/settings", "settings", "", "", true}, MatchCase{"/patients", "patients", "", "", true},
                      MatchCase{"/patients/p-7", "patientDetail", "patientId", "p-7", true},
                      MatchCase{"/patients/p-7/?tab=notes", "patientDetail", "patientId", "p-7", true},
                      MatchCase{"/recordings", "recordings", "", "", true},
                      MatchCase{"/recordings/c-3", "recordingDetail", "recordingId", "c-3", true},
                      MatchCase{"/active-recording/p-9", "activeRecording", "patientId", "p-9", false},
                      // Detail routes need their id, and nothing nests deeper.
                      MatchCase{"/report-editor", "", "", "", true}, MatchCase{"/report-editor/", "", "", "", true},
                      MatchCase{"/patients/p-7/reports", "", "", "", true}, MatchCase{"/nowhere", "", "", "", true}));

class AppShellTest : public GuiTest {
protected:
    std::unique_ptr<MainWindow> app;

    MainWindow& open(const QString& location, int width = 1280, int height = 800) {
        app = std::make_unique<MainWindow>(container(), location);
        app->resize(width, height);
        app->show();
        settle();
        return *app;
    }
    void TearDown() override {
        app.reset();
        GuiTest::TearDown();
    }
    int highlighted(const QString& bar) {
        int found = -1;
        for (int i = 0; i < 5; ++i) {
            if (widget(app.get(), QStringLiteral("%1%2").arg(bar).arg(i))->property("selected").toBool()) {
                EXPECT_EQ(found, -1) << "two items highlighted";
                found = i;
            }
        }
        return found;
    }
};

TEST_F(AppShellTest, SidebarFromExactly720PixelsAndBottomBarBelow) {
    struct Case {
        int width;
        bool wide;
    };
    for (const Case c : {Case{720, true}, Case{719, false}, Case{1280, true}, Case{360, false}}) {
        SCOPED_TRACE(c.width);
        open(QStringLiteral("/"), c.width);
        AppShell* shell = app->shell();
        EXPECT_EQ(shell->width(), c.width);
        EXPECT_EQ(shell->isWide(), c.wide);
        EXPECT_EQ(widget(shell, QStringLiteral("sidebar"))->isVisible(), c.wide);
        EXPECT_EQ(widget(shell, QStringLiteral("bottomBar"))->isVisible(), !c.wide);
        if (c.wide) {
            EXPECT_EQ(widget(shell, QStringLiteral("sidebar"))->width(), AppShell::kSidebarWidth);
        }
    }
}

TEST_F(AppShellTest, SwitchesWhenTheWindowIsResizedAcross720) {
    open(QStringLiteral("/"), 720);
    QWidget* sidebar = widget(app.get(), QStringLiteral("sidebar"));
    app->resize(719, 800);
    settle();
    EXPECT_FALSE(sidebar->isVisible());
    EXPECT_TRUE(widget(app.get(), QStringLiteral("bottomBar"))->isVisible());
    app->resize(720, 800);
    settle();
    EXPECT_TRUE(sidebar->isVisible());
}

TEST_F(AppShellTest, HighlightsTheItemTheLocationBelongsTo) {
    struct Case {
        const char* location;
        int index;
    };
    const Case cases[] = {
        {"/", 0},           {"/new-scan", 1},           {"/patients", 2},       {"/patients/p-1", 2},
        {"/recordings", 3}, {"/recordings/c-1", 3},     {"/settings", 4},       {"/report-editor/r-1", 0},
        {"/nowhere", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        open(QString::fromUtf8(c.location), 1280);
        EXPECT_EQ(highlighted(QStringLiteral("sidebarItem")), c.index);
        EXPECT_EQ(highlighted(QStringLiteral("bottomBarItem")), c.index);
    }
}

TEST_F(AppShellTest, TappingTheCurrentItemDoesNothing) {
    open(QStringLiteral("/settings"));
    QWidget* before = app->currentScreen();
    QSignalSpy moves(&app->router(), &AppRouter::locationChanged);
    QTest::mouseClick(widget(app.get(), QStringLiteral("sidebarItem4")), Qt::LeftButton);
    settle();
    EXPECT_EQ(moves.count(), 0);
    EXPECT_EQ(app->currentScreen(), before);
}

TEST_F(AppShellTest, TappingAnotherItemReplacesTheScreenInsideTheSameFrame) {
    for (const int width : {1280, 600}) {
        SCOPED_TRACE(width);
        open(QStringLiteral("/"), width);
        AppShell* shell = app->shell();
        QPointer<QWidget> dashboard = app->currentScreen();
        const QString bar = width >= AppTheme::kWideFrom ? QStringLiteral("sidebarItem") : QStringLiteral("bottomBarItem");
        QTest::mouseClick(widget(app.get(), bar + QStringLiteral("2")), Qt::LeftButton);
        settle();
        EXPECT_EQ(app->router().location(), QStringLiteral("/patients"));
        EXPECT_EQ(app->shell(), shell);
        EXPECT_TRUE(dashboard.isNull()) << "the old screen is gone";
        EXPECT_EQ(highlighted(bar), 2);
    }
}

TEST_F(AppShellTest, WelcomeAndActiveRecordingFillTheWindowWithoutFrame) {
    for (const char* location : {"/welcome", "/active-recording/p-1"}) {
        SCOPED_TRACE(location);
        open(QString::fromUtf8(location));
        EXPECT_FALSE(widget(app.get(), QStringLiteral("titleBar"))->isVisible());
        EXPECT_FALSE(widget(app.get(), QStringLiteral("sidebar"))->isVisible());
        EXPECT_FALSE(widget(app.get(), QStringLiteral("bottomBar"))->isVisible());
        EXPECT_FALSE(widget(app.get(), QStringLiteral("bannerSlot"))->isVisible());
        EXPECT_TRUE(app->currentScreen()->isVisible());
    }
}

TEST_F(AppShellTest, FramedScreensShowTheTitleBar) {
    open(QStringLiteral("/"));
    EXPECT_TRUE(widget(app.get(), QStringLiteral("titleBar"))->isVisible());
    EXPECT_EQ(widget<QLabel>(app.get(), QStringLiteral("titleLabel"))->text(), QStringLiteral("Corvanta"));
    EXPECT_EQ(app->windowTitle(), QStringLiteral("Corvanta"));
    EXPECT_NE(qobject_cast<DashboardScreen*>(app->currentScreen()), nullptr);
}

TEST_F(AppShellTest, UnknownLocationOffersTheWayBackToTheDashboard) {
    open(QStringLiteral("/no/such/page"));
    EXPECT_EQ(widget<EmptyState>(app.get(), QStringLiteral("emptyState"))->title(), QStringLiteral("Page not found"));
    EXPECT_TRUE(widget(app.get(), QStringLiteral("sidebar"))->isVisible()) << "the navigation stays at hand";
    QTest::mouseClick(widget(app.get(), QStringLiteral("backToDashboardButton")), Qt::LeftButton);
    settle();
    EXPECT_EQ(app->router().location(), QStringLiteral("/"));
    EXPECT_NE(qobject_cast<DashboardScreen*>(app->currentScreen()), nullptr);
}

TEST_F(AppShellTest, UnknownLocationIsQuotedAsWrittenNeverAsMarkup) {
    open(QStringLiteral("/<b>x</b>"));
    auto* message = widget<QLabel>(app.get(), QStringLiteral("emptyStateMessage"));
    const QString expected = QStringLiteral("There is nothing at \u201C/<b>x</b>\u201D.");
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(message->text(), expected);
    EXPECT_EQ(shownText(message), expected);
}

TEST_F(AppShellTest, TheFullWindowRecordingScreenLeadsBackIntoTheFrame) {
    open(QStringLiteral("/active-recording/p-1"));
    EXPECT_FALSE(widget(app.get(), QStringLiteral("titleBar"))->isVisible());
    QTest::mouseClick(widget(app.get(), QStringLiteral("cancelButton")), Qt::LeftButton);
    settle();
    EXPECT_TRUE(widget(app.get(), QStringLiteral("titleBar"))->isVisible());
    EXPECT_NE(qobject_cast<DashboardScreen*>(app->currentScreen()), nullptr);
}

// When the queue's outcomes cannot be stored, the banner says the disk is the problem, whatever
// else it says.
TEST(OfflineQueueBannerText, SaysWhenResultsCannotBeStored) {
    for (const QueueState& s : {QueueState{false, 1, false, std::nullopt, true}, QueueState{true, 2, false, std::nullopt, true},
                                QueueState{false, 1, true, std::nullopt, true}}) {
        EXPECT_TRUE(OfflineQueueBanner::textFor(s).contains(QStringLiteral("disk may be full"))) << OfflineQueueBanner::textFor(s).toStdString();
        QueueState fine = s;
        fine.cannotStore = false;
        EXPECT_FALSE(OfflineQueueBanner::textFor(fine).contains(QStringLiteral("disk")));
    }
}

TEST_F(AppShellTest, RedirectHookRunsAgainButNeverMoves) {
    open(QStringLiteral("/patients/p-1"));
    QWidget* before = app->currentScreen();
    QSignalSpy moves(&app->router(), &AppRouter::locationChanged);
    app->router().refresh();
    EXPECT_EQ(moves.count(), 0);
    EXPECT_EQ(app->router().location(), QStringLiteral("/patients/p-1"));
    EXPECT_EQ(app->currentScreen(), before);
}

TEST_F(AppShellTest, RedirectChainStopsAfterFiveHops) {
    AppRouter router(routeDefinitions(), QStringLiteral("/"));
    int calls = 0;
    router.setRedirectHook([&calls](const RouteMatch& m) -> std::optional<QString> {
        ++calls;
        return m.path == QLatin1String("/settings") ? QStringLiteral("/patients") : QStringLiteral("/settings");
    });
    router.go(QStringLiteral("/recordings"));
    EXPECT_EQ(calls, AppRouter::kMaxRedirects);
    EXPECT_TRUE(router.current().found());
}

}  // namespace

}  // namespace corvanta
