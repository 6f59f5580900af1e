// The dictation screen: what it shows for each state of a take, the automatic stop at the limit,
// the microphone choice, the keyboard, and a whole take from the space bar to the report editor.

#include "app/main_window.h"
#include "controllers/input_devices.h"
#include "controllers/notices.h"
#include "controllers/patient_registry.h"
#include "controllers/recording_session.h"
#include "controllers/router.h"
#include "controllers/service_status.h"
#include "platform/microphone_recorder.h"
#include "screens/active_recording_screen.h"
#include "widgets/dialogs.h"
#include "widgets/recording_controls.h"

#include "audio_fixtures.h"
#include "gui_support.h"
#include "stand_in_service.h"

#include <QComboBox>
#include <QStackedWidget>
#include <QToolButton>

namespace corvanta {
namespace {

using namespace std::chrono_literals;

class ActiveRecordingScreenTest : public GuiTest {
protected:
    Patient patient;
    std::unique_ptr<ActiveRecordingScreen> screen;
    std::unique_ptr<AppRouter> router;
    ScriptedDialogs dialogs;

    void SetUp() override {
        GuiTest::SetUp();
        patient = runTask(container().patients().addPatient(QStringLiteral("Ana Ruiz"), QStringLiteral("H-100"), 31,
                                                            std::nullopt, QStringLiteral("Early OB – CRL")));
    }
    void TearDown() override {
        screen.reset();
        GuiTest::TearDown();
    }
    void open(int width = 1200) {
        router = std::make_unique<AppRouter>(std::vector<RouteDefinition>{});
        screen = std::make_unique<ActiveRecordingScreen>(container(), *router, patient.id, dialogs);
        screen->resize(width, 800);
        screen->show();
        settle();
    }
    QLabel* label(const char* name) { return widget<QLabel>(screen.get(), QString::fromLatin1(name)); }
    bool shown(const char* name) { return widget(screen.get(), QString::fromLatin1(name))->isVisible(); }
    RecordingState state(RecordingStatus status, std::optional<std::chrono::seconds> remaining = std::nullopt) {
        RecordingState s;
        s.status = status;
        s.duration = 125s;
        if (remaining) s.maxDuration = 125s + *remaining;
        return s;
    }
};

TEST_F(ActiveRecordingScreenTest, ShowsTheStateOfTheTake) {
    // Online means the reporting service answers: one is there to answer.
    StandInService service;
    restart(AppConfig{service.baseUrl(), {}, {}});
    open();
    ASSERT_TRUE(eventually([&] { return container().serviceStatus().answers(); }));
    EXPECT_EQ(label("recordingTitle")->text(), QStringLiteral("Ana Ruiz · H-100"));
    EXPECT_EQ(label("statusWord")->text(), QStringLiteral("Ready"));
    EXPECT_EQ(label("durationLabel")->text(), QStringLiteral("00:00:00"));
    EXPECT_EQ(screen->transcriptText(), QStringLiteral("Pick a microphone above, then press the record button to start."));
    EXPECT_EQ(label("templateName")->text(), QStringLiteral("Early OB – CRL · ") + ScanType(ScanType::earlyObCrl).reportTemplate().title);

    // The warning of the remaining time: only while recording, from 60 s down.
    const struct {
        RecordingStatus status;
        std::chrono::seconds remaining;
        bool warns;
    } cases[] = {{RecordingStatus::recording, 61s, false},
                 {RecordingStatus::recording, 60s, true},
                 {RecordingStatus::paused, 30s, false},
                 {RecordingStatus::recording, 0s, true}};
    for (const auto& c : cases) {
        screen->showState(state(c.status, c.remaining));
        EXPECT_EQ(shown("remainingWarning"), c.warns) << c.remaining.count();
    }
    screen->showState(state(RecordingStatus::recording, 60s));
    EXPECT_EQ(widget<QWidget>(screen.get(), QStringLiteral("remainingWarning"))->findChildren<QLabel*>().last()->text(),
              QStringLiteral("60s left — the report generates automatically at the limit"));
    EXPECT_EQ(label("durationLabel")->text(), QStringLiteral("00:02:05"));

    // Processing: the veil over the panes, and no new take nor cancel until it is done. The
    // keyboard, on Stop, waits on the veil's message rather than falling out of the screen.
    auto* record = widget<RecordButton>(screen.get(), QStringLiteral("recordButton"));
    screen->activateWindow();
    record->setFocus(Qt::TabFocusReason);
    screen->showState(state(RecordingStatus::processing));
    auto* overlay = widget<TranscribingOverlay>(screen.get(), QStringLiteral("transcribingOverlay"));
    EXPECT_TRUE(overlay->isVisible());
    if (QApplication::focusWidget()) {
        EXPECT_EQ(QApplication::focusWidget(), overlay);
        EXPECT_EQ(overlay->accessibleName(), overlay->message());
    }
    EXPECT_EQ(overlay->message(), QStringLiteral("Transcribing and generating report…"));
    EXPECT_FALSE(widget<RecordButton>(screen.get(), QStringLiteral("recordButton"))->isEnabled());
    EXPECT_FALSE(widget<QToolButton>(screen.get(), QStringLiteral("cancelButton"))->isEnabled());
    monitor().setKinds({ConnectionKind::none});
    EXPECT_EQ(overlay->message(), QStringLiteral("Transcribing on this device…"));
    EXPECT_TRUE(shown("offlineLine"));

    // An error lies over the panes; the controls offer a new take.
    RecordingState failed = state(RecordingStatus::stopped);
    failed.error = QStringLiteral("Could not generate report: boom");
    screen->showState(failed);
    EXPECT_TRUE(shown("errorBanner"));
    EXPECT_EQ(label("errorText")->text(), *failed.error);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(widget<RecordButton>(screen.get(), QStringLiteral("recordButton"))->isEnabled());
    if (QApplication::focusWidget()) {
        EXPECT_EQ(QApplication::focusWidget(), record) << "the keyboard goes back to the record button";
    }
    EXPECT_FALSE(widget<QPushButton>(screen.get(), QStringLiteral("pauseButton"))->isEnabled());
}

TEST_F(ActiveRecordingScreenTest, PanesStackBelow900Pixels) {
    open(900);
    EXPECT_TRUE(screen->sideBySide());
    screen->resize(899, 800);
    settle();
    EXPECT_FALSE(screen->sideBySide());
}

TEST_F(ActiveRecordingScreenTest, TheLimitStopsTheTakeOnce) {
    open();
    int notices = 0;
    QObject::connect(&container().notices(), &Notices::shown, [&](const QString& text, auto) {
        if (text == QStringLiteral("Maximum recording length reached — generating the report now.")) ++notices;
    });
    RecordingState s = state(RecordingStatus::recording, 0s);
    s.limitReached = true;
    screen->showState(s);
    screen->showState(s);
    s.status = RecordingStatus::paused;
    screen->showState(s);
    EXPECT_EQ(notices, 1);
}

TEST_F(ActiveRecordingScreenTest, AnUnpluggedMicrophoneShowsAsTheDefault) {
    open();
    InputDevices& devices = container().inputDevices();
    ASSERT_TRUE(eventually([&] { return devices.load() == InputDevices::Load::loaded; }));
    devices.select(AudioInputDevice{QStringLiteral("usb-1"), QStringLiteral("USB headset")});
    devices.refresh();
    ASSERT_TRUE(eventually([&] { return devices.load() == InputDevices::Load::loaded; }));
    // Not in the list: the choice reads "System default" and a take starts with the default.
    const QString shownChoice = devices.devices().isEmpty()
                                    ? widget<QLabel>(screen.get(), QStringLiteral("deviceNote"))->text()
                                    : widget<QComboBox>(screen.get(), QStringLiteral("deviceList"))->currentText();
    EXPECT_EQ(shownChoice, QStringLiteral("System default"));
    EXPECT_EQ(devices.deviceForTake(), std::nullopt);
    EXPECT_TRUE(devices.selected().has_value());  // kept until another is picked
}

// A whole take in the real window: space starts it, space stops it, the editor opens.
class DictationInWindowTest : public ActiveRecordingScreenTest {
protected:
    static inline std::unique_ptr<StandInService> service;
    static inline QTemporaryDir* audio = nullptr;
    static void SetUpTestSuite() {
        service = std::make_unique<StandInService>();
        audio = new QTemporaryDir;
        qputenv("CORVANTA_MIC_WAV", writeWav(audio->filePath(QStringLiteral("mic.wav")), tone(20.0, 0.3)).toLocal8Bit());
    }
    static void TearDownTestSuite() {
        qunsetenv("CORVANTA_MIC_WAV");
        service.reset();
        delete audio;
    }
    void SetUp() override {
        GuiTest::SetUp();
        restart(AppConfig{service->baseUrl(), {}, {}});
        patient = runTask(container().patients().addPatient(QStringLiteral("Ana Ruiz"), QStringLiteral("H-100"), 31,
                                                            std::nullopt, QStringLiteral("Early OB – CRL")));
    }
};

TEST_F(DictationInWindowTest, SpaceStartsAndStopsATakeAndTheEditorOpens) {
    MainWindow window(container(), QStringLiteral("/active-recording/") + patient.id);
    window.resize(1200, 800);
    window.show();
    settle();
    auto* screen = widget<ActiveRecordingScreen>(&window, QStringLiteral("activeRecordingScreen"));
    EXPECT_TRUE(widget<QWidget>(&window, QStringLiteral("recordButton"))->toolTip().contains(QStringLiteral("Space")));
    QTest::keyClick(screen, Qt::Key_Space);
    ASSERT_TRUE(eventually([&] { return container().recordingSession().state().status == RecordingStatus::recording; }));
    QTest::qWait(400);
    QTest::keyClick(screen, Qt::Key_P);
    ASSERT_TRUE(eventually([&] { return container().recordingSession().state().status == RecordingStatus::paused; }));
    QTest::keyClick(screen, Qt::Key_P);
    ASSERT_TRUE(eventually([&] { return container().recordingSession().state().status == RecordingStatus::recording; }));
    QTest::qWait(400);
    QTest::keyClick(screen, Qt::Key_Space);
    ASSERT_TRUE(eventually([&] { return window.findChild<QWidget*>(QStringLiteral("activeRecordingScreen")) == nullptr; }, 15000))
        << container().recordingSession().state().error.value_or(QString()).toStdString();
    const auto recordings = store().box(box_names::kRecordings).records<Recording>();
    ASSERT_EQ(recordings.size(), 1u);
    ASSERT_TRUE(recordings[0]->reportId);
}

TEST_F(DictationInWindowTest, AFailedOfflineTranscriptionIsSaidAsSuch) {
    MainWindow window(container(), QStringLiteral("/active-recording/") + patient.id);
    window.resize(1200, 800);
    window.show();
    settle();
    monitor().setKinds({ConnectionKind::none});
    auto* screen = widget<ActiveRecordingScreen>(&window, QStringLiteral("activeRecordingScreen"));
    screen->onStart();
    ASSERT_TRUE(eventually([&] { return container().recordingSession().state().status == RecordingStatus::recording; }));
    QTest::qWait(300);
    screen->onStop();
    ASSERT_TRUE(eventually([&] { return !container().notices().current().isEmpty(); }, 10000));
    // No model on this machine: the notice says so instead of "transcription saved".
    EXPECT_FALSE(container().notices().current().contains(QStringLiteral("transcription saved")));
    EXPECT_TRUE(eventually([&] { return window.findChild<QWidget*>(QStringLiteral("activeRecordingScreen")) == nullptr; }));
}

TEST_F(DictationInWindowTest, EscLeavesAsCancelDoesAndAsksFirstWhileATakeRuns) {
    Dialogs::setStandardForTesting(&dialogs);
    struct Restore {
        ~Restore() { Dialogs::setStandardForTesting(nullptr); }
    } restore;
    MainWindow window(container(), QStringLiteral("/active-recording/") + patient.id);
    window.resize(1200, 800);
    window.show();
    settle();
    auto* screen = widget<ActiveRecordingScreen>(&window, QStringLiteral("activeRecordingScreen"));
    screen->onStart();
    ASSERT_TRUE(eventually([&] { return container().recordingSession().state().status == RecordingStatus::recording; }));
    // Kept recording: asked, answered no, nothing changed.
    QTest::keyClick(screen, Qt::Key_Escape);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("Leave this dictation?"));
    settle();
    EXPECT_EQ(container().recordingSession().state().status, RecordingStatus::recording);
    // Left: the take is kept, not processed, and the window goes back to the dashboard.
    dialogs.answerNext(DialogAnswer::confirm);
    QTest::keyClick(screen, Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return window.findChild<QWidget*>(QStringLiteral("activeRecordingScreen")) == nullptr; }));
    const auto takes = store().box(box_names::kRecordings).records<Recording>();
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_FALSE(takes[0]->reportId);
    // With no take running, Esc leaves at once.
    window.router().go(QStringLiteral("/active-recording/") + patient.id);
    settle();
    QTest::keyClick(widget<ActiveRecordingScreen>(&window, QStringLiteral("activeRecordingScreen")), Qt::Key_Escape);
    EXPECT_TRUE(eventually([&] { return window.findChild<QWidget*>(QStringLiteral("activeRecordingScreen")) == nullptr; }));
    EXPECT_EQ(dialogs.asked.size(), 2u);
}

}  // namespace
}  // namespace corvanta
