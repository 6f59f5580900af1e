// The welcome screen against the stand-in reporting service: what is sent, which name is kept,
// what the settings keep, the messages under the field, and the busy state.

#include "gui_support.h"

#include "config/env_file.h"
#include "screens/dashboard_screen.h"
#include "screens/welcome_screen.h"
#include "services/api_client.h"
#include "services/settings_store.h"
#include "stand_in_service.h"
#include "app/main_window.h"
#include "widgets/text_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>

namespace corvanta {

namespace {

using json = nlohmann::json;

const QString kEnrol = QStringLiteral("/api/v1/auth/enroll");

class WelcomeScreenTest : public GuiTest {
protected:
    static inline std::unique_ptr<StandInService> service;
    std::unique_ptr<MainWindow> app;

    static void SetUpTestSuite() { service = std::make_unique<StandInService>(); }
    static void TearDownTestSuite() { service.reset(); }

    void SetUp() override {
        GuiTest::SetUp();
        service->reset();
        pointAt(service->baseUrl());
    }
    void TearDown() override {
        app.reset();
        GuiTest::TearDown();
    }
    // A fresh program whose environment file names `baseUrl`.
    void pointAt(const QString& baseUrl) {
        app.reset();
        AppConfig config;
        config.apiBaseUrl = baseUrl;
        restart(config);
    }
    SessionStore& session() { return container().session(); }
    SettingsStore& settings() { return container().settings(); }
    void openWelcome() {
        app = std::make_unique<MainWindow>(container(), QStringLiteral("/welcome"));
        app->resize(1280, 800);
        app->show();
        settle();
    }
    QLineEdit* nameEdit() { return widget<QLineEdit>(app.get(), QStringLiteral("nameEdit")); }
    QPushButton* continueButton() { return widget<QPushButton>(app.get(), QStringLiteral("continueButton")); }
    TextField* nameField() { return widget<TextField>(app.get(), QStringLiteral("nameField")); }
    void submit(const QString& name) {
        nameEdit()->setText(name);
        QTest::mouseClick(continueButton(), Qt::LeftButton);
    }
    bool signedIn() { return app->router().location() == QLatin1String("/"); }
    WelcomeScreen* screen() { return qobject_cast<WelcomeScreen*>(app->currentScreen()); }
    std::vector<json> enrolments() {
        std::vector<json> out;
        for (const json& r : service->requests())
            if (r.value("path", "") == kEnrol.toStdString()) out.push_back(r);
        return out;
    }
    // Waits until the screen shows an error and is no longer busy.
    bool errorShown() {
        return eventually([&] { return screen() && !screen()->busy() && nameField()->error().has_value(); }, 15000);
    }
};

TEST_F(WelcomeScreenTest, OpensWithTheNameFieldFocusedAndTheCardTexts) {
    openWelcome();
    EXPECT_TRUE(eventually([&] { return nameEdit()->hasFocus(); }));
    EXPECT_EQ(continueButton()->text(), QStringLiteral("Continue"));
    EXPECT_EQ(nameField()->label(), QStringLiteral("YOUR NAME"));
    QStringList texts;
    for (const QLabel* l : app->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("WELCOME")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Who is reporting?")));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("Your name goes on the reports you export on this computer. We only ask once.")));
}

TEST_F(WelcomeScreenTest, SendsTheTrimmedNameKeepsItInSettingsAndGoesToTheDashboard) {
    openWelcome();
    QSignalSpy refreshed(&app->router(), &AppRouter::refreshed);
    QSignalSpy screens(app.get(), &MainWindow::screenChanged);
    submit(QStringLiteral("   Dr. A. Lindqvist  "));
    ASSERT_TRUE(eventually([&] { return signedIn(); }, 15000));

    const auto sent = enrolments();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["json"], (json{{"display_name", "Dr. A. Lindqvist"}}));
    EXPECT_EQ(session().displayName(), QStringLiteral("Dr. A. Lindqvist"));
    EXPECT_EQ(session().revision(), 1);
    EXPECT_EQ(settings().sonographerName(), QStringLiteral("Dr. A. Lindqvist"));
    EXPECT_NE(qobject_cast<DashboardScreen*>(app->currentScreen()), nullptr);

    // The router looked again after the sign-in, and moved nothing itself: the one screen change is
    // the welcome screen's own.
    EXPECT_TRUE(eventually([&] { return refreshed.count() >= 1; }));
    settle();
    EXPECT_EQ(screens.count(), 1);
    EXPECT_EQ(app->router().location(), QStringLiteral("/"));
}

TEST_F(WelcomeScreenTest, EnterInTheNameFieldContinuesToo) {
    openWelcome();
    nameEdit()->setText(QStringLiteral("Sam Ortiz"));
    QTest::keyClick(nameEdit(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return signedIn(); }, 15000));
    EXPECT_EQ(enrolments().size(), 1u);
}

TEST_F(WelcomeScreenTest, KeepsTheNameTheServiceAnswersButStoresTheTypedOne) {
    service->addFaults(kEnrol, json::array({{{"body", {{"display_name", "  "}, {"full_name", " Dr. Astrid Lindqvist "}}}}}));
    openWelcome();
    submit(QStringLiteral("a lindqvist"));
    ASSERT_TRUE(eventually([&] { return signedIn(); }, 15000));
    EXPECT_EQ(session().displayName(), QStringLiteral("Dr. Astrid Lindqvist"));
    EXPECT_EQ(settings().sonographerName(), QStringLiteral("a lindqvist"));
}

TEST_F(WelcomeScreenTest, NeverOverwritesAKeptSonographerName) {
    runTask(settings().setSonographerName(QStringLiteral("Dr. Existing")));
    openWelcome();
    submit(QStringLiteral("Someone Else"));
    ASSERT_TRUE(eventually([&] { return signedIn(); }, 15000));
    EXPECT_EQ(session().displayName(), QStringLiteral("Someone Else"));
    EXPECT_EQ(settings().sonographerName(), QStringLiteral("Dr. Existing"));
}

TEST_F(WelcomeScreenTest, BlankNameIsRefusedWithoutARequest) {
    openWelcome();
    for (const QString& name : {QString(), QStringLiteral("   \t ")}) {
        submit(name);
        settle();
        EXPECT_EQ(nameField()->error(), QStringLiteral("Enter your name to continue."));
        EXPECT_FALSE(screen()->busy());
    }
    EXPECT_TRUE(enrolments().empty());
    EXPECT_EQ(session().revision(), 0);
}

TEST_F(WelcomeScreenTest, ServiceRefusalIsShownUnderTheFieldAndChangesNothing) {
    service->addFaults(
        kEnrol, json::array({{{"status", 429},
                              {"body", {{"error", {{"code", "TOO_MANY_ENROLMENTS"}, {"message", "slow down"},
                                                    {"details", {{"retry_after_seconds", 30}}}}}}}}}));
    openWelcome();
    submit(QStringLiteral("Dr. A. Lindqvist"));
    ASSERT_TRUE(errorShown());
    EXPECT_EQ(nameField()->error(), QStringLiteral("Too many sign-ins from this network just now. Try again in 30s."));
    EXPECT_EQ(app->router().location(), QStringLiteral("/welcome"));
    EXPECT_EQ(continueButton()->text(), QStringLiteral("Continue"));
    EXPECT_TRUE(continueButton()->isEnabled());
    EXPECT_TRUE(nameEdit()->isEnabled());
    EXPECT_FALSE(session().displayName());
    EXPECT_EQ(session().revision(), 0);
    EXPECT_FALSE(settings().sonographerName());

    // The user may simply try again.
    submit(QStringLiteral("Dr. A. Lindqvist"));
    ASSERT_TRUE(eventually([&] { return signedIn(); }, 15000));
}

TEST_F(WelcomeScreenTest, TheServicesMessageIsShownAsWrittenNeverAsMarkup) {
    const std::string said = "<b>Closed</b> for <img src=x> maintenance";
    service->addFaults(kEnrol, json::array({{{"status", 400},
                                             {"body", {{"error", {{"code", "MAINTENANCE"}, {"message", said}}}}}}}));
    openWelcome();
    submit(QStringLiteral("Dr. A. Lindqvist"));
    ASSERT_TRUE(errorShown());
    auto* error = widget<QLabel>(app.get(), QStringLiteral("errorText"));
    ASSERT_TRUE(error->text().contains(QString::fromStdString(said))) << error->text().toStdString();
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_EQ(shownText(error), error->text());
}

TEST_F(WelcomeScreenTest, UnreachableServiceGivesTheNetworkMessage) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();  // nobody listens there now
    pointAt(QStringLiteral("http://127.0.0.1:%1").arg(port));
    openWelcome();
    submit(QStringLiteral("Dr. A. Lindqvist"));
    ASSERT_TRUE(errorShown());
    EXPECT_EQ(nameField()->error(), QStringLiteral("Could not reach the server. Check your connection."));
    EXPECT_EQ(session().revision(), 0);
}

TEST_F(WelcomeScreenTest, AStoreFailureAfterEnrolmentSaysThisComputerNotTheService) {
    // The enrolment works, but the settings cannot be written: the service is not to blame.
    io->failWrite();
    openWelcome();
    submit(QStringLiteral("Dr. A. Lindqvist"));
    ASSERT_TRUE(errorShown());
    EXPECT_TRUE(nameField()->error()->startsWith(QStringLiteral("Could not save your sign-in on this computer. ")))
        << nameField()->error()->toStdString();
    EXPECT_FALSE(nameField()->error()->contains(QStringLiteral("reporting service")))
        << nameField()->error()->toStdString();
    EXPECT_GT(nameField()->error()->size(), QStringLiteral("Could not save your sign-in on this computer. ").size());
    EXPECT_EQ(app->router().location(), QStringLiteral("/welcome"));
}

TEST_F(WelcomeScreenTest, BusyWhileWaitingAndNoSecondRequest) {
    service->addFaults(kEnrol, json::array({{{"delay_ms", 1500}}}));
    openWelcome();
    submit(QStringLiteral("Dr. A. Lindqvist"));
    settle();
    ASSERT_TRUE(screen()->busy());
    EXPECT_FALSE(continueButton()->isEnabled());
    EXPECT_TRUE(continueButton()->text().isEmpty());
    EXPECT_TRUE(widget(app.get(), QStringLiteral("busyRing"))->isVisible());
    EXPECT_FALSE(nameEdit()->isEnabled());
    // Neither the button nor Enter starts a second enrolment meanwhile.
    QTest::mouseClick(continueButton(), Qt::LeftButton);
    QTest::keyClick(nameEdit(), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return signedIn(); }, 15000));
    EXPECT_EQ(enrolments().size(), 1u);
}

TEST_F(WelcomeScreenTest, LeavingWhileWaitingIsHarmless) {
    service->addFaults(kEnrol, json::array({{{"delay_ms", 800}}}));
    openWelcome();
    submit(QStringLiteral("Dr. A. Lindqvist"));
    settle();
    app->router().go(QStringLiteral("/settings"));
    settle();
    // The enrolment still completes and is kept, but the screen that started it is gone and moves
    // nobody.
    ASSERT_TRUE(eventually([&] { return session().revision() == 1; }, 15000));
    ASSERT_TRUE(eventually([&] { return settings().sonographerName().has_value(); }));
    settle();
    EXPECT_EQ(app->router().location(), QStringLiteral("/settings"));
}

}  // namespace

}  // namespace corvanta
