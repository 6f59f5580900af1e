// The Settings screen: the key's mask, its dialog (opens empty, never shows, logs or names the key,
// stores it protected), the text settings, the connection test with its timing, the model download
// with its progress and its cancelling, the queue's switch, the storage folder, and clearing local
// data checked against the store and the audio folder, also while the queue is working.

#include "gui_support.h"
#include "widgets/outside_text.h"

#include "app/routes.h"
#include "controllers/notices.h"
#include "controllers/offline_queue.h"
#include "controllers/router.h"
#include "models/patient.h"
#include "models/report.h"
#include "models/uuid.h"
#include "platform/debug_log.h"
#include "screens/settings_screen.h"
#include "services/local_transcription_service.h"
#include "services/settings_store.h"
#include "stand_in_service.h"
#include "widgets/dialogs.h"

#include "audio_fixtures.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace corvanta {

namespace {

using namespace std::chrono_literals;

const QString kKey = QStringLiteral("ck_live_7Q2mX9vR4tLp");

class SettingsScreenTest : public GuiTest {
protected:
    static inline std::unique_ptr<StandInService> service;
    static void SetUpTestSuite() { service = std::make_unique<StandInService>(); }
    static void TearDownTestSuite() { service.reset(); }

    std::unique_ptr<AppRouter> router;
    std::unique_ptr<SettingsScreen> screen;
    ScriptedDialogs dialogs;
    QStringList log;
    std::mutex logLock;

    void SetUp() override {
        service->reset();
        start(AppConfig{service->baseUrl(), QStringLiteral("env_file_key_1234"), {}});
        setDebugLogSink([this](const QString& line) {
            std::lock_guard lock(logLock);
            log << line;
        });
    }
    void start(AppConfig config) {
        screen.reset();
        restart(std::move(config));
        monitor().setKinds({ConnectionKind::none});
        router = std::make_unique<AppRouter>(routeDefinitions(), QStringLiteral("/settings"));
    }
    void TearDown() override {
        setDebugLogSink(nullptr);
        screen.reset();
        router.reset();
        GuiTest::TearDown();
    }
    SettingsScreen& open() {
        settle();
        screen = std::make_unique<SettingsScreen>(container(), *router, dialogs);
        screen->resize(1000, 1400);
        screen->show();
        settle();
        return *screen;
    }
    QString label(const char* name) { return widget<QLabel>(screen.get(), QString::fromLatin1(name))->text(); }
    QPushButton* button(const char* name) { return widget<QPushButton>(screen.get(), QString::fromLatin1(name)); }
    // Every name, description and tooltip a screen reader or a hover could reveal under `root`.
    static QStringList spokenTexts(QWidget* root) {
        QStringList out;
        QList<QWidget*> all = root->findChildren<QWidget*>();
        all << root;
        for (QWidget* w : all) {
            out << w->accessibleName() << w->accessibleDescription() << w->toolTip() << w->windowTitle();
            if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w))
                out << a->text(QAccessible::Name) << a->text(QAccessible::Description);
        }
        return out;
    }
};

TEST_F(SettingsScreenTest, TheKeyMaskShowsTheLastFourOnlyOfALongKey) {
    const struct {
        const char* key;
        const char* shown;
    } cases[] = {
        {"", "Not configured"},
        {"abc123", "\u2022\u2022\u2022\u2022\u2022\u2022"},
        {"abcdefg", "\u2022\u2022\u2022\u2022\u2022\u2022"},        // seven: four would be most of it
        {"abcdefghijk", "\u2022\u2022\u2022\u2022\u2022\u2022"},    // eleven
        {"abcdefghijkl", "\u2022\u2022\u2022\u2022\u2022\u2022ijkl"},  // twelve
        {"ck_live_7Q2mX9vR4tLp", "\u2022\u2022\u2022\u2022\u2022\u20224tLp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(SettingsScreen::mask(QString::fromUtf8(c.key)), QString::fromUtf8(c.shown));
    }
}

TEST_F(SettingsScreenTest, TheKeyDialogOpensEmptyAndTheKeyIsStoredProtectedAndNeverLoggedOrNamed) {
    runTask(container().settings().setApiKeyOverride(QStringLiteral("old_key_abcdefgh")));
    open();
    EXPECT_EQ(label("apiKeyValue"), QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022efgh"));
    EXPECT_TRUE(widget<QLabel>(screen.get(), QStringLiteral("apiKeyOverridden"))->isVisibleTo(screen.get()));

    {
        std::lock_guard lock(logLock);
        log.clear();
    }
    dialogs.answerTextNext(QString(kKey));  // as Save gives it: trimmed
    runTask(screen->editApiKey());
    ASSERT_EQ(dialogs.askedText.size(), 1u);
    const TextQuestion& q = dialogs.askedText[0];
    EXPECT_EQ(q.title, QStringLiteral("Update API key"));
    EXPECT_TRUE(q.initial.isEmpty()) << "the stored key is never put back on screen";
    EXPECT_TRUE(q.secret);
    EXPECT_TRUE(q.enterSaves);
    // In a user's words: no header names, file names or "bundled" keys.
    EXPECT_EQ(q.clearLabel, QStringLiteral("Use the set-up key"));
    for (const char* jargon : {"x-api-key", ".env", "bundled", "override"})
        EXPECT_FALSE(q.text.contains(QLatin1String(jargon), Qt::CaseInsensitive)) << jargon;

    EXPECT_EQ(container().settings().apiKeyOverride(), kKey);
    const auto raw = store().box(box_names::kAppSettings).get(settings_keys::kApiKeyOverride);
    ASSERT_TRUE(raw && raw->as<QString>());
    const QString rawText = *raw->as<QString>();
    EXPECT_FALSE(rawText.contains(kKey)) << "stored protected, not as clear text";
    EXPECT_EQ(label("apiKeyValue"), SettingsScreen::mask(kKey));

    // The key goes out with requests that fail and are retried (each retry a log line), and still
    // reaches no log line.
    service->addFaults(QStringLiteral("/health"), {{{"status", 503}}, {{"status", 503}}});
    runTask(screen->testConnection());
    EXPECT_EQ(service->requests().back()["headers"]["x-api-key"], kKey.toStdString());

    // The real dialog, typed into, hidden and shown.
    TextQuestion asked = q;
    TextInputDialog dialog(asked);
    dialog.show();
    QTest::keyClicks(dialog.field(), kKey);
    EXPECT_TRUE(dialog.obscured());
    EXPECT_EQ(dialog.showButton()->toolTip(), QStringLiteral("Show"));
    QStringList spoken = spokenTexts(&dialog);
    dialog.showButton()->click();
    EXPECT_FALSE(dialog.obscured());
    EXPECT_EQ(dialog.showButton()->toolTip(), QStringLiteral("Hide"));
    spoken << spokenTexts(&dialog) << spokenTexts(screen.get());
    for (const QString& s : spoken) EXPECT_FALSE(s.contains(kKey)) << s.toStdString();
    std::lock_guard lock(logLock);
    ASSERT_FALSE(log.isEmpty()) << "the log was listened to";
    for (const QString& line : log) EXPECT_FALSE(line.contains(kKey)) << line.toStdString();
}

TEST_F(SettingsScreenTest, TheTextDialogFollowsItsTextAndItsKeys) {
    struct Case {
        const char* name;
        bool secret;
        bool enterSaves;
    };
    for (const Case c : {Case{"key", true, false}, Case{"name", false, true}}) {
        SCOPED_TRACE(c.name);
        TextQuestion q;
        q.title = QStringLiteral("T");
        q.clearLabel = QStringLiteral("Clear");
        q.secret = c.secret;
        q.enterSaves = c.enterSaves;
        TextInputDialog dialog(q);
        dialog.show();
        EXPECT_FALSE(dialog.saveButton()->isEnabled());
        QTest::keyClicks(dialog.field(), QStringLiteral("   "));
        EXPECT_FALSE(dialog.saveButton()->isEnabled()) << "blanks are no value";
        QTest::keyClicks(dialog.field(), QStringLiteral("Lark "));
        EXPECT_TRUE(dialog.saveButton()->isEnabled());
        QTest::keyClick(dialog.field(), Qt::Key_Return);
        EXPECT_EQ(dialog.isVisible(), !c.enterSaves);
        EXPECT_EQ(dialog.answer(), c.enterSaves ? std::optional<QString>(QStringLiteral("Lark")) : std::nullopt);
        if (!c.enterSaves) {
            QTest::keyClick(dialog.field(), Qt::Key_Escape);
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.answer(), std::nullopt);
        }
    }
    TextQuestion q;
    q.clearLabel = QStringLiteral("Reset to .env");
    TextInputDialog dialog(q);
    dialog.clearButton()->click();
    EXPECT_EQ(dialog.answer(), QString());
}

TEST_F(SettingsScreenTest, ResetAndTheNamesOnReports) {
    runTask(container().settings().setApiKeyOverride(kKey));
    open();
    dialogs.answerTextNext(QString());  // Reset to .env
    runTask(screen->editApiKey());
    EXPECT_EQ(container().settings().apiKeyOverride(), std::nullopt);
    EXPECT_EQ(label("apiKeyValue"), SettingsScreen::mask(QStringLiteral("env_file_key_1234")));
    EXPECT_FALSE(widget<QLabel>(screen.get(), QStringLiteral("apiKeyOverridden"))->isVisibleTo(screen.get()));

    EXPECT_EQ(label("facilityValue"), QStringLiteral("Not set"));
    EXPECT_EQ(button("facilityEditButton")->text(), QStringLiteral("Set"));
    dialogs.answerTextNext(QStringLiteral("Larchfield <b>Clinic</b>"));
    runTask(screen->editFacilityName());
    EXPECT_EQ(label("facilityValue"), QStringLiteral("Larchfield <b>Clinic</b>"));
    EXPECT_EQ(widget<QLabel>(screen.get(), QStringLiteral("facilityValue"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(button("facilityEditButton")->text(), QStringLiteral("Edit"));
    EXPECT_EQ(dialogs.askedText.back().clearLabel, QStringLiteral("Clear"));
    dialogs.answerTextNext(QStringLiteral("T. Castellan"));
    runTask(screen->editSonographerName());
    EXPECT_EQ(dialogs.askedText.back().initial, QString());
    dialogs.answerTextNext(QString());  // Clear
    runTask(screen->editFacilityName());
    EXPECT_EQ(dialogs.askedText.back().initial, QStringLiteral("Larchfield <b>Clinic</b>"));
    EXPECT_EQ(label("facilityValue"), QStringLiteral("Not set"));
    EXPECT_EQ(container().settings().sonographerName(), QStringLiteral("T. Castellan"));
    dialogs.answerTextNext(std::nullopt);  // Cancel
    runTask(screen->editSonographerName());
    EXPECT_EQ(container().settings().sonographerName(), QStringLiteral("T. Castellan"));
}

// The growth reference: INTERGROWTH-21st until another is chosen; the choice is stored and shown
// again.
TEST_F(SettingsScreenTest, TheGrowthReferenceIsChosenFromTheListAndStored) {
    open();
    auto* choice = widget<QComboBox>(screen.get(), QStringLiteral("growthReferenceChoice"));
    EXPECT_EQ(choice->currentData().toString(), biometry::referenceId(biometry::GrowthReference::intergrowth21st));
    EXPECT_FALSE(choice->accessibleName().isEmpty());
    const int hadlock = choice->findData(biometry::referenceId(biometry::GrowthReference::hadlock));
    ASSERT_GE(hadlock, 0);
    choice->setCurrentIndex(hadlock);
    emit choice->activated(hadlock);
    settle();
    EXPECT_EQ(container().settings().growthReference(), biometry::GrowthReference::hadlock);
    open();
    EXPECT_EQ(widget<QComboBox>(screen.get(), QStringLiteral("growthReferenceChoice"))->currentIndex(), hadlock);
}

TEST_F(SettingsScreenTest, TheSpeechModelIsChosenWithItsSizeAndSpeedAndStored) {
    open();
    auto* choice = widget<QComboBox>(screen.get(), QStringLiteral("speechModelChoice"));
    EXPECT_FALSE(choice->accessibleName().isEmpty());
    ASSERT_EQ(choice->count(), 3);
    EXPECT_EQ(choice->currentData().toString(), QStringLiteral("base.en"));  // the default
    for (int i = 0; i < choice->count(); ++i) {
        SCOPED_TRACE(choice->itemText(i).toStdString());
        EXPECT_TRUE(choice->itemText(i).contains(QStringLiteral(" MB")));
        EXPECT_TRUE(choice->itemText(i).contains(QStringLiteral("per minute of dictation")));
    }
    const int small = choice->findData(QStringLiteral("small.en"));
    ASSERT_GE(small, 0);
    choice->setCurrentIndex(small);
    emit choice->activated(small);
    settle();
    EXPECT_EQ(container().localTranscriptionService().modelName(), QStringLiteral("small.en"));
    EXPECT_EQ(container().settings().speechModel(), QStringLiteral("small.en"));
    EXPECT_TRUE(eventually([&] { return label("modelStatus").startsWith(QStringLiteral("Whisper small.en")); }))
        << label("modelStatus").toStdString();
    // The next start uses it; a name the program does not know leaves the default.
    start(AppConfig{service->baseUrl(), {}, {}});
    EXPECT_EQ(container().localTranscriptionService().modelName(), QStringLiteral("small.en"));
    runTask(container().settings().setSpeechModel(QStringLiteral("../../evil")));
    start(AppConfig{service->baseUrl(), {}, {}});
    EXPECT_EQ(container().localTranscriptionService().modelName(), QStringLiteral("base.en"));
}

// ACOG CO 700 until the clinic chooses; NICE chosen is stored and shown again.
TEST_F(SettingsScreenTest, TheDatingRuleIsAcogUntilTheClinicChoosesNice) {
    open();
    auto* choice = widget<QComboBox>(screen.get(), QStringLiteral("datingRuleChoice"));
    EXPECT_EQ(choice->currentData().toString(), QStringLiteral("acog"));
    EXPECT_FALSE(choice->accessibleName().isEmpty());
    const int nice = choice->findData(QStringLiteral("nice"));
    ASSERT_GE(nice, 0);
    choice->setCurrentIndex(nice);
    emit choice->activated(nice);
    settle();
    EXPECT_EQ(container().settings().datingRule(), dating::Rule::nice);
    open();
    EXPECT_EQ(widget<QComboBox>(screen.get(), QStringLiteral("datingRuleChoice"))->currentIndex(), nice);
}

TEST_F(SettingsScreenTest, TheServiceAddressIsSetHereCheckedAndTested) {
    const QString fileAddress = QStringLiteral("http://127.0.0.1:9");  // nobody answers there
    start(AppConfig{fileAddress, {}, {}});
    open();
    EXPECT_EQ(label("serviceAddressValue"), fileAddress);
    EXPECT_FALSE(widget<QLabel>(screen.get(), QStringLiteral("serviceAddressOverridden"))->isVisibleTo(screen.get()));
    EXPECT_EQ(button("serviceAddressEditButton")->accessibleName(), QStringLiteral("Edit service address"));

    // Two mistakes, each asked for again with what was typed, then the stand-in service's address.
    dialogs.answerTextNext(QStringLiteral("ftp://reports.example.org"));
    dialogs.answerTextNext(QStringLiteral("127.0.0.1:8000"));
    dialogs.answerTextNext(QStringLiteral(" ") + service->baseUrl() + QStringLiteral(" "));
    runTask(screen->editServiceAddress());
    ASSERT_EQ(dialogs.askedText.size(), 3u);
    EXPECT_TRUE(dialogs.askedText[0].initial.isEmpty());
    EXPECT_FALSE(dialogs.askedText[0].text.contains(QStringLiteral("not a service address")));
    EXPECT_EQ(dialogs.askedText[1].initial, QStringLiteral("ftp://reports.example.org"));
    EXPECT_TRUE(dialogs.askedText[1].text.startsWith(QStringLiteral("That is not a service address")));
    EXPECT_EQ(dialogs.askedText[2].initial, QStringLiteral("127.0.0.1:8000"));
    EXPECT_EQ(container().settings().serviceAddress(), service->baseUrl());
    EXPECT_EQ(label("serviceAddressValue"), service->baseUrl());
    EXPECT_TRUE(widget<QLabel>(screen.get(), QStringLiteral("serviceAddressOverridden"))->isVisibleTo(screen.get()));

    // The connection test asks the new address at once, with no restart.
    const size_t before = service->requests().size();
    button("testConnectionButton")->click();
    ASSERT_TRUE(eventually([&] { return screen->health().kind == SettingsScreen::HealthKind::ok; }));
    EXPECT_GT(service->requests().size(), before);

    // A mistake then Cancel leaves the stored address as it was.
    dialogs.answerTextNext(QStringLiteral("http://"));
    dialogs.answerTextNext(std::nullopt);
    runTask(screen->editServiceAddress());
    EXPECT_EQ(container().settings().serviceAddress(), service->baseUrl());

    // Back to the set-up address.
    dialogs.answerTextNext(QString());
    runTask(screen->editServiceAddress());
    EXPECT_EQ(container().settings().serviceAddress(), std::nullopt);
    EXPECT_EQ(label("serviceAddressValue"), fileAddress);
    EXPECT_EQ(container().apiClient().baseUrl(), fileAddress);
}

TEST_F(SettingsScreenTest, TheHospitalsSystemsAreSetHereCheckedAndTheTokenNeverShown) {
    open();
    EXPECT_EQ(label("fhirServerValue"), QStringLiteral("Not set"));
    EXPECT_EQ(button("hl7ReceiverEditButton")->accessibleName(), QStringLiteral("Set HL7 receiver"));

    // Patient data never goes in clear over the network: plain http only on this computer.
    dialogs.answerTextNext(QStringLiteral("http://fhir.example.org/r4"));
    dialogs.answerTextNext(QStringLiteral(" https://fhir.example.org/r4 "));
    runTask(screen->editFhirServer());
    ASSERT_EQ(dialogs.askedText.size(), 2u);
    EXPECT_TRUE(dialogs.askedText[1].text.startsWith(QStringLiteral("That is not an https address")));
    EXPECT_EQ(container().settings().fhirBaseUrl(), QStringLiteral("https://fhir.example.org/r4"));
    EXPECT_EQ(label("fhirServerValue"), QStringLiteral("https://fhir.example.org/r4"));

    const QString token = QStringLiteral("eyJhbGciOi.secret-token-value");
    dialogs.answerTextNext(token);
    runTask(screen->editFhirToken());
    EXPECT_TRUE(dialogs.askedText[2].secret);
    EXPECT_TRUE(dialogs.askedText[2].initial.isEmpty());
    EXPECT_EQ(container().settings().fhirBearerToken(), token);
    EXPECT_EQ(label("fhirTokenValue"), QString(6, QChar(0x2022)));
    for (const QString& spoken : spokenTexts(screen.get()))
        EXPECT_FALSE(spoken.contains(QStringLiteral("secret-token")));
    {
        std::lock_guard lock(logLock);
        for (const QString& line : log)
            EXPECT_FALSE(line.contains(QStringLiteral("secret-token"))) << line.toStdString();
    }

    dialogs.answerTextNext(QStringLiteral("ris.example.org"));
    dialogs.answerTextNext(QStringLiteral("ris.example.org:2575"));
    runTask(screen->editHl7Receiver());
    EXPECT_TRUE(dialogs.askedText[4].text.startsWith(QStringLiteral("That is not host:port")));
    EXPECT_EQ(container().settings().hl7Address(), QStringLiteral("ris.example.org:2575"));
    EXPECT_EQ(button("hl7ReceiverEditButton")->accessibleName(), QStringLiteral("Edit HL7 receiver"));

    // Cleared: nothing more is sent there.
    dialogs.answerTextNext(QString());
    runTask(screen->editHl7Receiver());
    EXPECT_EQ(container().settings().hl7Address(), std::nullopt);
    EXPECT_EQ(label("hl7ReceiverValue"), QStringLiteral("Not set"));
}

TEST_F(SettingsScreenTest, TheConnectionTestShowsItsTiming) {
    open();
    service->addFaults(QStringLiteral("/health"), {{{"delay_ms", 300}}});
    auto running = screen->testConnection();
    EXPECT_EQ(screen->health().kind, SettingsScreen::HealthKind::testing);
    EXPECT_EQ(button("testConnectionButton")->text(), QStringLiteral("Testing\u2026"));
    EXPECT_FALSE(button("testConnectionButton")->isEnabled());
    EXPECT_EQ(label("healthIndicator"), QStringLiteral("Calling /health\u2026"));
    runTask(screen->testConnection());  // a second press while testing does nothing
    runTask(std::move(running));
    EXPECT_EQ(screen->health().kind, SettingsScreen::HealthKind::ok);
    EXPECT_EQ(screen->health().statusCode, 200);
    EXPECT_GE(screen->health().elapsed, 300ms);
    // Connected, and what the service says of transcribing (the test's service answers with a transcript file).
    EXPECT_EQ(label("healthIndicator"), QStringLiteral("\u2713 Connected in %1 ms. It transcribes dictations.")
                                            .arg(qint64(screen->health().elapsed.count())));
    EXPECT_EQ(service->requests().size(), 1u);
    EXPECT_TRUE(button("testConnectionButton")->isEnabled());

    const struct {
        ServiceTranscription transcription;
        const char* shown;
    } answers[] = {
        {{}, "\u2713 Connected in 1234 ms."},  // a service that does not say
        {{true, QStringLiteral("base.en")},
         "\u2713 Connected in 1234 ms. It transcribes dictations (speech model base.en)."},
        {{false, {}},
         "\u26A0 Connected in 1234 ms. It cannot transcribe dictations yet: no speech model is installed on it. "
         "Dictations "
         "are kept and sent again once it can."},
    };
    for (const auto& a : answers)
        EXPECT_EQ(SettingsScreen::healthText({SettingsScreen::HealthKind::ok, 200, 1234ms, {}, a.transcription}),
                  QString::fromUtf8(a.shown));

    // A failure shows the reason, in red, and the button is usable again.
    start(AppConfig{QStringLiteral("http://127.0.0.1:9"), {}, {}});
    open();
    runTask(screen->testConnection());
    EXPECT_EQ(screen->health().kind, SettingsScreen::HealthKind::error);
    EXPECT_TRUE(label("healthIndicator").startsWith(QStringLiteral("\u2717 ")));
    EXPECT_TRUE(button("testConnectionButton")->isEnabled());

    // A long reason: at most three whole lines of it, ended with an ellipsis, never a line cut through.
    auto* indicator = widget<ClampedLabel>(screen.get(), QStringLiteral("healthIndicator"));
    QString reason;
    for (int i = 0; i < 60; ++i) reason += QStringLiteral("word%1 ").arg(i);
    indicator->setFullText(reason);
    const QString shown = indicator->text();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    const int width = indicator->contentsRect().width();
    const auto height = [&](const QString& text) {
        return indicator->fontMetrics().boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text).height();
    };
    const int threeLines = height(QStringLiteral("a\nb\nc"));
    EXPECT_EQ(height(shown), threeLines) << shown.toStdString();  // the three lines are used, no more
    EXPECT_LE(indicator->heightForWidth(indicator->width()), threeLines + 4);
    indicator->setFullText(QStringLiteral("short"));
    EXPECT_EQ(indicator->text(), QStringLiteral("short"));
}

// However long the storage folder's path, the screen keeps to a small window: the link gives up the
// middle of the path, which stays whole for the tool tip and screen readers.
TEST_F(SettingsScreenTest, ALongStoragePathKeepsToASmallWindow) {
    screen.reset();
    settle();
    const QString folder = QDir(dir.path()).filePath(QString(120, QLatin1Char('d')) + QStringLiteral("/store"));
    testApp.reset();
    testApp = std::make_unique<TestApp>(folder, AppConfig{service->baseUrl(), {}, {}}, Box::Options{nullptr, io});
    monitor().setKinds({ConnectionKind::none});
    screen = std::make_unique<SettingsScreen>(container(), *router, dialogs);
    screen->resize(600, 900);
    screen->show();
    settle();
    QPushButton* link = button("storagePathLink");
    EXPECT_LE(link->geometry().right(), link->parentWidget()->width() - 1);
    EXPECT_TRUE(link->text().contains(QChar(0x2026))) << link->text().toStdString();
    QWidget* content = widget(screen.get(), QStringLiteral("scrollContent"));
    EXPECT_LE(content->width(), content->parentWidget()->width());
    EXPECT_EQ(link->accessibleName(), store().directory());
    EXPECT_EQ(link->accessibleDescription(), store().directory());
}

TEST_F(SettingsScreenTest, TheQueueSwitchAndTheStorageFolder) {
    runTask(container().offlineQueue().setPaused(true));
    open();
    auto* toggle = widget<QCheckBox>(screen.get(), QStringLiteral("autoUploadSwitch"));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggle->text(), QStringLiteral("Paused \u2014 recordings stay local until resumed"));
    toggle->click();
    EXPECT_TRUE(eventually([&] { return toggle->text() == QStringLiteral("Auto-upload pending recordings when online"); }));
    EXPECT_FALSE(container().settings().boolFlag());
    EXPECT_TRUE(toggle->isChecked());

    button("storagePathLink")->click();
    EXPECT_EQ(testApp->fileManager.opened, QStringList{store().directory()});
    testApp->fileManager.failure = QStringLiteral("xdg-open could not be started");
    button("storagePathLink")->click();
    EXPECT_EQ(container().notices().current(), QStringLiteral("Could not open folder: xdg-open could not be started"));
}

// Serves a model of 1,000,000 bytes: the first 300,000 at once, then nothing until the client goes.
class StallingModelServer {
public:
    StallingModelServer() {
        server_.Get(R"(/ggml-base\.en\.bin)", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(1'000'000, "application/octet-stream",
                                          [this](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset == 0) {
                                                  const std::string chunk(300'000, 'm');
                                                  sink.write(chunk.data(), chunk.size());
                                                  return true;
                                              }
                                              while (!stopping_) std::this_thread::sleep_for(20ms);
                                              return false;
                                          });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~StallingModelServer() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

TEST_F(SettingsScreenTest, AModelDownloadShowsItsPercentAndCancelledLeavesNoPartialModel) {
    StallingModelServer models;
    start(AppConfig{service->baseUrl(), {}, models.url()});
    LocalTranscriptionService& model = container().localTranscriptionService();
    runTask(model.warmUp());
    open();
    EXPECT_EQ(label("modelStatus"), QStringLiteral("Whisper base.en \u2014 not yet downloaded (connect to internet)"));
    EXPECT_TRUE(button("modelDownloadButton")->isVisibleTo(screen.get()));

    std::vector<std::pair<qint64, qint64>> progress;
    QObject::connect(&model, &LocalTranscriptionService::downloadProgress,
                     [&](qint64 received, qint64 total) { progress.push_back({received, total}); });
    auto downloading = screen->downloadModel();
    EXPECT_TRUE(eventually([&] { return !progress.empty() && progress.back().first == 300'000; }))
        << (progress.empty() ? -2 : progress.back().first) << " of " << (progress.empty() ? -2 : progress.back().second);
    EXPECT_TRUE(eventually([&] { return label("modelPercent") == QStringLiteral("30 %"); }))
        << label("modelPercent").toStdString() << " after " << progress.back().first << " of " << progress.back().second
        << " status " << int(model.status());
    EXPECT_EQ(label("modelStatus"), QStringLiteral("Whisper base.en \u2014 downloading\u2026"));
    EXPECT_FALSE(button("modelDownloadButton")->isVisibleTo(screen.get()));
    EXPECT_EQ(widget<QProgressBar>(screen.get(), QStringLiteral("modelProgress"))->value(), 30);
    button("modelCancelButton")->click();
    runTask(std::move(downloading));

    EXPECT_EQ(model.status(), ModelStatus::notDownloaded);
    EXPECT_EQ(label("modelStatus"), QStringLiteral("Whisper base.en \u2014 not yet downloaded (connect to internet)"));
    EXPECT_TRUE(button("modelDownloadButton")->isVisibleTo(screen.get()));
    const QDir models_(QDir(store().directory()).filePath(QStringLiteral("models")));
    EXPECT_TRUE(models_.entryList(QDir::Files).isEmpty()) << models_.entryList(QDir::Files).join(", ").toStdString();
}

class ClearTest : public SettingsScreenTest {
protected:
    QString audioFolder() { return QDir(store().directory()).filePath(QStringLiteral("recordings")); }
    QStringList audioFiles() { return QDir(audioFolder()).entryList(QDir::Files, QDir::Name); }
    Patient addPatient() {
        Patient p;
        p.id = newUuidV4();
        p.fullName = QStringLiteral("Ada");
        p.hospitalId = QStringLiteral("H-1");
        p.scanType = QStringLiteral("Early OB \u2013 CRL");
        p.createdAt = DateTime::fromLocal(2026, 3, 1, 9, 0);
        runTask(store().box(box_names::kPatients).putRecord(p));
        return p;
    }
    Recording addTake(const QString& patientId, Recording::Changes changes = {}) {
        Recording r;
        r.id = newUuidV4();
        r.patientId = patientId;
        r.status = RecordingStatus::stopped;
        r.createdAt = DateTime::fromLocal(2026, 3, 1, 9, 5);
        QDir().mkpath(audioFolder());
        r.audioFilePath = QDir(audioFolder()).filePath(r.id + QStringLiteral(".m4a"));
        writeWav(*r.audioFilePath, tone(0.3, 0.2));
        r = r.copyWith(changes);
        runTask(store().box(box_names::kRecordings).putRecord(r));
        return r;
    }
    void expectCleared(const QStringList& filesKept) {
        for (const QString& box : {box_names::kPatients, box_names::kReports, box_names::kRecordings, box_names::kReportVersions,
                                   box_names::kAudioBlobs})
            EXPECT_EQ(store().box(box).size(), 0) << box.toStdString();
        EXPECT_EQ(audioFiles(), filesKept);
        EXPECT_EQ(container().settings().facilityName(), QStringLiteral("Larchfield"));
        EXPECT_EQ(container().settings().apiKeyOverride(), kKey);
    }
};

TEST_F(ClearTest, ClearingAsksThenTakesTheRecordsAndTheirAudioAndKeepsTheSettings) {
    runTask(container().settings().setFacilityName(QStringLiteral("Larchfield")));
    runTask(container().settings().setApiKeyOverride(kKey));
    const Patient p = addPatient();
    addTake(p.id);
    addTake(p.id);
    writeFileBytes(QDir(audioFolder()).filePath(QStringLiteral("notes.txt")), "not a take");
    open();
    EXPECT_EQ(label("patientsCount"), QStringLiteral("1"));
    EXPECT_EQ(label("recordingsCount"), QStringLiteral("2"));

    runTask(screen->confirmClear());  // cancelled
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("Clear all local data?"));
    EXPECT_EQ(dialogs.asked[0].confirmLabel, QStringLiteral("Clear"));
    EXPECT_TRUE(dialogs.asked[0].destructive);
    EXPECT_EQ(store().box(box_names::kRecordings).size(), 2);

    dialogs.answerNext(DialogAnswer::confirm);
    runTask(screen->confirmClear());
    settle();
    expectCleared({QStringLiteral("notes.txt")});
    for (const char* name : {"patientsCount", "reportsCount", "recordingsCount"}) EXPECT_EQ(label(name), QStringLiteral("0"));
}

TEST_F(ClearTest, AReportTheQueueFinishesAfterTheClearNeverComesBack) {
    runTask(container().settings().setFacilityName(QStringLiteral("Larchfield")));
    runTask(container().settings().setApiKeyOverride(kKey));
    const Patient p = addPatient();
    addTake(p.id, {.transcriptionText = QStringLiteral("Crown rump length 12 mm."), .isTranscribed = true,
                   .transcriptionSource = QStringLiteral("on_device")});
    service->addFaults(QStringLiteral("/api/v1/reports/regenerate"), {{{"delay_ms", 600}}});
    open();
    OfflineQueue& queue = container().offlineQueue();
    monitor().setKinds({ConnectionKind::wifi});
    ASSERT_TRUE(eventually([&] { return queue.state().processing; }));
    dialogs.answerNext(DialogAnswer::confirm);
    runTask(screen->confirmClear());
    ASSERT_TRUE(eventually([&] { return !queue.state().processing; }, 15000));
    settle();
    EXPECT_GE(service->requests().size(), 2u) << "the queue was really working";
    expectCleared({});
}

}  // namespace

}  // namespace corvanta
