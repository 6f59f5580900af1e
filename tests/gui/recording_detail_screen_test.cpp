// The Recording detail screen: which actions a take offers (and which it refuses while it is in
// flight or its report is finalized), the rows and panels, playing the take, revealing its file,
// retrying against the stand-in service, and deleting checked against the store and the audio folder.

#include "gui_support.h"
#include "stored_reports.h"

#include "audio_fixtures.h"

#include "app/routes.h"
#include "controllers/notices.h"
#include "controllers/recording_session.h"
#include "controllers/router.h"
#include "models/patient.h"
#include "models/report.h"
#include "models/report_version.h"
#include "models/uuid.h"
#include "platform/audio_player.h"
#include "screens/recording_detail_screen.h"
#include "stand_in_service.h"
#include "widgets/dialogs.h"
#include "widgets/empty_state.h"
#include "widgets/outside_text.h"
#include "widgets/take_player.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <chrono>

namespace corvanta {

namespace {

using namespace std::chrono_literals;

// This program runs with the media backend absent, as on a machine with no GStreamer plugins, so that
// the real player is tried where it once crashed. Set before the first use of Qt Multimedia; the
// registry path of its own keeps the user's GStreamer cache out of it.
const bool kNoMediaPlugins = [] {
    // The lambda runs while this file's statics are initialised, ahead of the test bodies, because
    // GStreamer reads these variables when it starts up and setting them later would have no
    // effect. The returned true only gives the constant a value that a test can assert.
    qputenv("GST_PLUGIN_SYSTEM_PATH_1_0", "/nonexistent");
    qputenv("GST_PLUGIN_PATH_1_0", "");
    qputenv("GST_REGISTRY_1_0", "/nonexistent/registry.bin");
    return true;
}();

// The frozen time behind the expected strings: it must read "2026-03-10 · 09:30" in the captured
// row. It is built as local time so that those strings hold in whatever time zone the tests run.
const DateTime kNow = DateTime::fromLocal(2026, 3, 10, 9, 30);

// Fixture for one screen over one stored patient. A test writes its takes and reports into the
// store, calls open() with an id, then drives widgets or the screen's own coroutines and reads the
// result back from the store, the router, the notices or the scripted dialogs.
class RecordingDetailTest : public GuiTest {
protected:
    // Shared by the whole suite, so the server starts once; SetUp resets it so that a fault added
    // in one test does not carry over into the next.
    static inline std::unique_ptr<StandInService> service;
    static void SetUpTestSuite() { service = std::make_unique<StandInService>(); }
    static void TearDownTestSuite() { service.reset(); }

    // The screen is given references to the router and to dialogs. Members are destroyed in
    // reverse order, so dialogs would go before a screen that lived until the destructor; TearDown
    // therefore drops the screen by hand.
    std::unique_ptr<AppRouter> router;
    std::unique_ptr<RecordingDetailScreen> screen;
    ScriptedDialogs dialogs;
    Patient patient;

    void SetUp() override {
        service->reset();
        restart(AppConfig{service->baseUrl(), {}, {}});
        Clock::setNowForTesting([] { return kNow; });
        monitor().setKinds({ConnectionKind::none});  // the queue leaves the takes to the test
        router = std::make_unique<AppRouter>(routeDefinitions(), QStringLiteral("/recordings"));
        patient.id = newUuidV4();
        // The markup in the name is deliberate. Tests look for labels containing "<b>Byrne" and
        // require them to be plain text, so a name without tags would leave those loops with
        // nothing to check.
        patient.fullName = QStringLiteral("Ada <b>Byrne</b>");
        patient.hospitalId = QStringLiteral("H-1");
        patient.scanType = QStringLiteral("Early OB \u2013 CRL");
        patient.createdAt = kNow;
        runTask(store().box(box_names::kPatients).putRecord(patient));
    }
    // The order matters: the screen was built on the router and the container, so it goes first,
    // and the base class tears down last, once nothing built here still refers to the application.
    void TearDown() override {
        screen.reset();
        router.reset();
        Clock::resetForTesting();
        GuiTest::TearDown();
    }

    QString audioFolder() { return QDir(store().directory()).filePath(QStringLiteral("recordings")); }
    // Sorted by name and limited to files, so it can be compared with an exact list; a folder that
    // does not exist gives an empty list.
    QStringList audioFiles() { return QDir(audioFolder()).entryList(QDir::Files, QDir::Name); }

    // Stores a stopped take of this patient and returns it as stored. The changes are applied
    // last, so they can override any default set here. With withAudio false the path is still set
    // but no file is written, which is the "audio is gone" case; a take without a path has to be
    // reset and stored again by the test.
    Recording take(Recording::Changes changes = {}, bool withAudio = true) {
        Recording r;
        r.id = newUuidV4();
        r.patientId = patient.id;
        r.status = RecordingStatus::stopped;
        r.createdAt = kNow;
        // 307 seconds is 5 minutes and 7 seconds, the "00:05:07" expected in the duration row. It
        // is a stored value, set independently of how long the written tone is.
        r.duration = Duration(std::chrono::seconds(307));
        QDir().mkpath(audioFolder());
        const QString path = QDir(audioFolder()).filePath(r.id + QStringLiteral(".m4a"));
        // The content is WAV although the name ends in .m4a; the delete tests check the name and
        // the presence of the file, not its format.
        if (withAudio) writeWav(path, tone(0.3, 0.2));
        r.audioFilePath = path;
        r = r.copyWith(changes);
        runTask(store().box(box_names::kRecordings).putRecord(r));
        return r;
    }
    Report report(ReportStatus status) { return putReport(store(), patient.id, status, kNow); }
    void version(const QString& reportId, int n) { putVersion(store(), reportId, n, kNow); }
    // Settles before building, so that earlier writes have been dealt with, and again after
    // showing. A second call builds the new screen before the old one is destroyed, and any widget
    // pointer taken from the old screen dangles afterwards. The screen is really shown because
    // some tests check isVisible(), which is false for children of a hidden window.
    RecordingDetailScreen& open(const QString& id) {
        settle();
        screen = std::make_unique<RecordingDetailScreen>(container(), *router, id, dialogs);
        screen->resize(1000, 900);
        screen->show();
        settle();
        return *screen;
    }
    // Returns null when there is no such button, and the tests use that to tell "not offered" from
    // "offered but disabled".
    QPushButton* button(const char* name) { return screen->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // Relies on the naming scheme of the rows: the value label of "statusRow" is called
    // "statusRowValue".
    QString value(const char* row) {
        return widget<QLabel>(screen.get(), QString::fromLatin1(row) + QStringLiteral("Value"))->text();
    }
};

std::optional<QString> text(const char* t) { return QString::fromUtf8(t); }

TEST_F(RecordingDetailTest, TheActionsATakeOffers) {
    const Report draft = report(ReportStatus::draft);
    const Report final = report(ReportStatus::finalized);
    const auto offline = QStringLiteral("on_device");
    // One take and what the screen must offer for it. withAudioPath is about the stored path, not
    // the file on disk.
    struct Case {
        const char* name;
        Recording::Changes changes;
        bool withAudioPath;
        bool reTranscribe;
        const char* pipeline;  // the pipeline button's text, or null when it is not offered
    };
    // Together the rows pin two rules. Re-transcribing needs an offline transcript, an audio path
    // and no finalized report. The pipeline button needs an audio path and no existing report, and
    // its text depends on whether there is a transcript: "Generate report online" with one, "Retry
    // pipeline" without.
    const Case cases[] = {
        {"offline transcript, no report", {.transcriptionText = QStringLiteral("crl"), .transcriptionSource = offline}, true, true, "Generate report online"},
        {"no transcript", {}, true, false, "Retry pipeline"},
        {"offline transcript, draft report", {.reportId = draft.id, .transcriptionText = QStringLiteral("crl"), .transcriptionSource = offline}, true, true, nullptr},
        // A signed report keeps the transcript it was signed with.
        {"offline transcript, finalized report", {.reportId = final.id, .transcriptionText = QStringLiteral("crl"), .transcriptionSource = offline}, true, false, nullptr},
        // A link to a report that no longer exists is no report: the pipeline is offered again.
        {"report deleted", {.reportId = QStringLiteral("gone")}, true, false, "Retry pipeline"},
        {"no audio path", {.transcriptionText = QStringLiteral("crl"), .transcriptionSource = offline}, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording r = take(c.changes);
        // take() always fills in the path, so it is cleared here and the record is written again
        // under the same id.
        if (!c.withAudioPath) {
            r.audioFilePath.reset();
            runTask(store().box(box_names::kRecordings).putRecord(r));
        }
        open(r.id);
        EXPECT_EQ(button("reTranscribeButton") != nullptr, c.reTranscribe);
        QPushButton* pipeline = button("pipelineButton");
        // Compares presence first and stops the test on a mismatch, so below this point a button
        // that exists also has an expected text, and fromUtf8 is not handed a null pointer by
        // mistake.
        ASSERT_EQ(pipeline != nullptr, c.pipeline != nullptr);
        if (pipeline) {
            EXPECT_EQ(pipeline->text(), QString::fromUtf8(c.pipeline));
        }
        ASSERT_NE(button("deleteButton"), nullptr);
        EXPECT_TRUE(button("deleteButton")->isEnabled());
        EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("fileRow")) != nullptr, c.withAudioPath);
    }
}

TEST_F(RecordingDetailTest, ATakeInFlightOffersNothingThatWouldRaceItsPipeline) {
    const Recording r = take({.transcriptionText = QStringLiteral("crl"), .transcriptionSource = QStringLiteral("on_device")});
    open(r.id);
    // The take is claimed after the screen is open, so this also checks that an open screen reacts
    // to the change and not just that it is built correctly.
    container().recordingSession().claim(r.id);
    settle();
    // In flight the buttons stay in place but are disabled, unlike the cases above, where an
    // action that does not apply has no button at all.
    for (const char* name : {"reTranscribeButton", "pipelineButton", "deleteButton"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(button(name), nullptr);
        EXPECT_FALSE(button(name)->isEnabled());
    }
    // A confirmation is lined up on purpose. If confirmDelete() did ask, the delete would go
    // through and the checks below would fail, so the refusal is shown to sit in the method and
    // not just in the disabled button.
    dialogs.answerNext(DialogAnswer::confirm);
    runTask(screen->confirmDelete());
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_TRUE(store().box(box_names::kRecordings).containsKey(r.id));
    container().recordingSession().release(r.id);
    settle();
    EXPECT_TRUE(button("deleteButton")->isEnabled()) << "the screen follows the take out of flight";
}

TEST_F(RecordingDetailTest, RowsPanelsAndPlainText) {
    // Both outside texts carry tags, so a label that interpreted them would lose characters and
    // fail the comparison of the shown text below.
    const Recording r = take({.transcriptionText = QStringLiteral("<i>CRL</i> 12 mm"),
                              .processingError = text("HTTP_503: <b>busy</b>"),
                              .transcriptionSource = QStringLiteral("api")});
    open(r.id);
    EXPECT_EQ(value("capturedRow"), QStringLiteral("2026-03-10 \u00B7 09:30"));
    EXPECT_EQ(value("durationRow"), QStringLiteral("00:05:07"));
    // A passing failure: the queue will try again, so the take is pending, with what it waits for.
    EXPECT_EQ(value("statusRow"), QStringLiteral("PENDING \u2014 Waits for a network connection."));
    EXPECT_EQ(value("fileRow"), *r.audioFilePath);
    // The stored source "api" is shown to the user as "SERVER".
    EXPECT_EQ(widget<QLabel>(screen.get(), QStringLiteral("sourceChip"))->text(), QStringLiteral("SERVER"));
    for (const char* name : {"errorText", "transcriptText"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(widget<QLabel>(screen.get(), QString::fromLatin1(name))->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(shownText(widget<QLabel>(screen.get(), QStringLiteral("errorText"))), QStringLiteral("HTTP_503: <b>busy</b>"));
    // Sweeps all labels instead of a named few, so a label added later that shows the patient's
    // name or the transcript is covered as well.
    for (QLabel* label : screen->findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("<b>Byrne")) || label->text().contains(QStringLiteral("<i>"))) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    // A missing duration reads as zero, and hours are not folded into days or cut to two digits:
    // 100 hours stays "100:00:00".
    EXPECT_EQ(RecordingDetailScreen::durationText(std::nullopt), QStringLiteral("00:00:00"));
    EXPECT_EQ(RecordingDetailScreen::durationText(Duration(std::chrono::hours(100))), QStringLiteral("100:00:00"));
}

// Under the program's rule that labels show plain text, the linked report's reference still reads
// as a link (not as its markup) and opens the report.
TEST_F(RecordingDetailTest, TheLinkedReportReadsAsALinkUnderThePlainTextRule) {
    // Put in force before open(), so that the labels are built under the rule being tested.
    showLabelsAsPlainText(*qApp);
    const Report linked = report(ReportStatus::draft);
    const Recording r = take({.reportId = linked.id});
    open(r.id);
    // This local hides the fixture's value() for the rest of the test; the label itself is needed
    // here, for its format and its signal.
    auto* value = widget<QLabel>(screen.get(), QStringLiteral("linkedReportRowValue"));
    EXPECT_EQ(value->textFormat(), Qt::RichText);
    const QString shown = shownText(value);
    EXPECT_FALSE(shown.contains(QLatin1Char('<'))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" \u00B7 Draft \u00B7 2026-03-10 09:30"))) << shown.toStdString();
    // Emitting the signal stands in for a click on the link, which would need the link's position
    // inside the label.
    emit value->linkActivated(QStringLiteral("open"));
    EXPECT_EQ(router->location(), QStringLiteral("/report-editor/") + linked.id);
    // Outside text next to it stays plain.
    for (QLabel* label : screen->findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("<b>Byrne"))) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        }
}

TEST_F(RecordingDetailTest, TheTakePlaysInsideTheProgram) {
    const Recording r = take();
    open(r.id);
    auto* player = widget<TakePlayer>(screen.get(), QStringLiteral("takePlayer"));
    EXPECT_EQ(player->file(), *r.audioFilePath);
    // The unchecked cast holds only while the test application hands out SilentAudioPlayer. A test
    // that installs another makeAudioPlayer, as the next one does, must not use it.
    auto& silent = static_cast<SilentAudioPlayer&>(player->player());
    // Times are in milliseconds: 65,000 is 01:05 and the position 12,000 set below is 00:12, which
    // gives "00:12 / 01:05".
    silent.setDuration(65'000);
    widget<QToolButton>(player, QStringLiteral("playButton"))->click();
    EXPECT_EQ(silent.state(), AudioPlayer::State::playing);
    silent.setPosition(12'000);
    EXPECT_EQ(player->timeText(), QStringLiteral("00:12 / 01:05"));
    // A change of the take elsewhere rebuilds the screen but never stops the sound.
    const Recording changed = r.copyWith({.transcriptionText = QStringLiteral("later")});
    runTask(store().box(box_names::kRecordings).putRecord(changed));
    settle();
    EXPECT_EQ(silent.state(), AudioPlayer::State::playing);
    // Compares pointers: the rebuilt screen must keep the very same player widget, since a new one
    // would start out stopped.
    EXPECT_EQ(widget<TakePlayer>(screen.get(), QStringLiteral("takePlayer")), player);
}

TEST_F(RecordingDetailTest, WithoutAMediaBackendThePlayerSaysSoAndNothingCrashes) {
    ASSERT_TRUE(kNoMediaPlugins);
    EXPECT_FALSE(playbackUnavailableReason().isEmpty());
    // The program's own player over the absent backend, as the real program makes it.
    settle();
    // The old application is destroyed before the new one is built. Plain assignment would do it
    // the other way round, and two applications would exist at once.
    testApp.reset();
    AppContainer::Platform platform;
    platform.makeAudioPlayer = [] { return createSystemAudioPlayer(); };
    testApp = std::make_unique<TestApp>(QDir(dir.path()).filePath(QStringLiteral("store")), AppConfig{service->baseUrl(), {}, {}},
                                        Box::Options{nullptr, io}, ApiClient::Timeouts{}, std::move(platform));
    // SetUp set this on the application that has just been destroyed, so the new one has to be
    // told again that it is offline.
    monitor().setKinds({ConnectionKind::none});
    const Recording r = take();
    open(r.id);
    auto* player = widget<TakePlayer>(screen.get(), QStringLiteral("takePlayer"));
    EXPECT_TRUE(player->isVisible());
    // isVisible() is meaningful here because open() shows the screen and the player itself was
    // just found visible.
    EXPECT_FALSE(widget<QToolButton>(player, QStringLiteral("playButton"))->isVisible()) << "no Play that cannot work";
    auto* why = widget<QLabel>(player, QStringLiteral("playbackUnavailable"));
    EXPECT_TRUE(why->isVisible());
    EXPECT_TRUE(why->text().startsWith(QStringLiteral("Playback is not available on this computer: "))) << why->text().toStdString();
    EXPECT_EQ(container().notices().current(), QString()) << "nothing said before the user asked";
}

TEST_F(RecordingDetailTest, AFileThatFailsToLoadIsToldOnlyWhenPlayIsPressed) {
    const Recording r = take();
    open(r.id);
    auto* player = widget<TakePlayer>(screen.get(), QStringLiteral("takePlayer"));
    auto& silent = static_cast<SilentAudioPlayer&>(player->player());
    // Raises the failure by hand, as a backend would on loading a bad file. No notice may appear
    // yet; the player has to keep the reason until Play is pressed.
    emit silent.failed(QStringLiteral("Internal data stream error."));
    settle();
    EXPECT_EQ(container().notices().current(), QString());
    widget<QToolButton>(player, QStringLiteral("playButton"))->click();
    EXPECT_EQ(container().notices().current(), QStringLiteral("Could not play the recording: Internal data stream error."));
}

TEST_F(RecordingDetailTest, RevealGoesToTheFileManagerWithThePathAsItIs) {
    const Recording r = take();
    open(r.id);
    FakeFileManager& files = testApp->fileManager;
    button("revealButton")->click();
    // Compares the whole list, so it checks both that the path arrives unaltered and that one
    // click makes one request.
    EXPECT_EQ(files.shown, QStringList{*r.audioFilePath});
    // From here the fake reports a failure, whose text must reach the user behind the "Could not
    // open file: " prefix.
    files.failure = QStringLiteral("xdg-open could not be started");
    button("revealButton")->click();
    EXPECT_EQ(container().notices().current(), QStringLiteral("Could not open file: xdg-open could not be started"));
}

TEST_F(RecordingDetailTest, RetryOutcomes) {
    // The service makes a report: the editor opens.
    const Recording ok = take();
    open(ok.id);
    runTask(screen->retry());
    settle();
    // Read again from the store, because the local copy predates the retry and has no report id.
    const auto stored = store().box(box_names::kRecordings).getRecord<Recording>(ok.id);
    ASSERT_TRUE(stored && stored->reportId);
    EXPECT_EQ(router->location(), "/report-editor/" + *stored->reportId);

    // The audio is gone: the pipeline's refusal, nothing stored.
    const Recording gone = take({}, false);
    // This take has a path but no file behind it, so the refusal has to come from looking at the
    // disk and not from a missing field.
    open(gone.id);
    runTask(screen->retry());
    EXPECT_EQ(container().notices().current(),
              QStringLiteral("Retry failed: The audio for this recording is no longer available; cannot retry."));
    // The flag must drop on the failure path too, or the screen would go on treating the take as
    // being retried.
    EXPECT_FALSE(screen->retrying());

    // A service failure: its user message, and the error stays on the take.
    service->addFaults(QStringLiteral("/api/v1/pipeline/audio-to-report"),
                       {{{"status", 401}, {"body", {{"error", {{"code", "UNAUTHORIZED"}, {"message", "bad key"}}}}}}});
    // Made after the fault was added: the retry of this take gets the 401 in place of a report.
    const Recording refused = take();
    open(refused.id);
    runTask(screen->retry());
    settle();
    EXPECT_FALSE(container().notices().current().isEmpty());
    // Settling first matters, since both the stored error and the panel that shows it are read
    // after the retry has returned.
    EXPECT_TRUE(store().box(box_names::kRecordings).getRecord<Recording>(refused.id)->processingError);
    EXPECT_TRUE(screen->findChild<QWidget*>(QStringLiteral("errorPanel")));
}

TEST_F(RecordingDetailTest, ReTranscribeAsksFirstAndReplacesADraftButNeverAFinalizedReport) {
    const Report draft = report(ReportStatus::draft);
    const Recording r = take({.reportId = draft.id, .transcriptionText = QStringLiteral("offline words"),
                              .transcriptionSource = QStringLiteral("on_device")});
    open(r.id);
    // No answer is scripted, and the dialogs then count as cancelled, so the draft must still be
    // there afterwards.
    runTask(screen->confirmReTranscribe());  // cancelled
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("Re-transcribe online?"));
    EXPECT_TRUE(dialogs.asked[0].text.contains(QStringLiteral("The existing offline transcript will be lost.")));
    EXPECT_TRUE(dialogs.asked[0].text.contains(QStringLiteral("draft report")));
    EXPECT_TRUE(store().box(box_names::kReports).containsKey(draft.id));

    dialogs.answerNext(DialogAnswer::confirm);
    runTask(screen->confirmReTranscribe());
    settle();
    const auto now = store().box(box_names::kRecordings).getRecord<Recording>(r.id);
    ASSERT_TRUE(now->reportId);
    EXPECT_NE(*now->reportId, draft.id);
    EXPECT_FALSE(store().box(box_names::kReports).containsKey(draft.id)) << "the replaced draft is gone, not orphaned";
    // One report in all: the new one has taken the draft's place. Checking the draft's absence
    // alone would not notice a surplus report.
    EXPECT_EQ(store().box(box_names::kReports).size(), 1);
    EXPECT_EQ(now->transcriptionSource, QStringLiteral("api"));

    // Over a finalized report there is nothing to ask and nothing happens.
    const Report final = report(ReportStatus::finalized);
    // The trailing underscore is there because "signed" is a C++ keyword.
    const Recording signed_ = take({.reportId = final.id, .transcriptionText = QStringLiteral("offline"),
                                    .transcriptionSource = QStringLiteral("on_device")});
    open(signed_.id);
    // The list of questions grows over the whole test, so it is emptied before checking that
    // nothing is asked. The confirmation lined up next would let the action through if it did ask.
    dialogs.asked.clear();
    dialogs.answerNext(DialogAnswer::confirm);
    runTask(screen->confirmReTranscribe());
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_EQ(store().box(box_names::kRecordings).getRecord<Recording>(signed_.id)->reportId, final.id);
}

TEST_F(RecordingDetailTest, DeleteListsWhatGoesAndWhatStaysAndTakesExactlyThat) {
    const Report r1 = report(ReportStatus::finalized);
    // Two versions, so that the confirmation text has to count them and use the plural; both must
    // still be stored after the delete.
    version(r1.id, 1);
    version(r1.id, 2);
    const Recording doomed = take({.reportId = r1.id});
    const Report r2 = report(ReportStatus::draft);
    const Recording other = take({.reportId = r2.id});
    open(doomed.id);
    // Compares the full text, because the user decides on it: what goes is listed, and the
    // finalized report is named as staying.
    EXPECT_EQ(
        screen->deleteConfirmationText().toStdString(),
        "This will permanently delete:\n\u2022 1 recording (" + doomed.id.toStdString() +
            ".m4a)\n\u2022 The audio file on disk (.m4a)\n\nIts finalized report and its 2 signed versions stay: a "
            "signed report is never deleted with its recording.\n\nPatient information is NOT deleted.");
    runTask(screen->confirmDelete());  // cancelled
    EXPECT_TRUE(store().box(box_names::kRecordings).containsKey(doomed.id));

    dialogs.answerNext(DialogAnswer::confirm);
    runTask(screen->confirmDelete());
    settle();
    EXPECT_EQ(dialogs.asked.back().confirmLabel, QStringLiteral("Delete everything"));
    EXPECT_TRUE(dialogs.asked.back().destructive);
    EXPECT_EQ(router->location(), QStringLiteral("/recordings"));
    EXPECT_FALSE(store().box(box_names::kRecordings).containsKey(doomed.id));
    EXPECT_TRUE(store().box(box_names::kReports).containsKey(r1.id)) << "a signed report stays";
    EXPECT_EQ(store().box(box_names::kReportVersions).size(), 2);
    EXPECT_TRUE(store().box(box_names::kRecordings).containsKey(other.id));
    EXPECT_TRUE(store().box(box_names::kReports).containsKey(r2.id));
    EXPECT_TRUE(store().box(box_names::kPatients).containsKey(patient.id));
    // The folder must hold exactly the other take's file, which shows both that the right file
    // went and that its neighbour was left alone.
    EXPECT_EQ(audioFiles(), QStringList{other.id + ".m4a"});

    // The draft's take: the draft goes with it.
    open(other.id);
    // For a draft the report moves into the list of what is deleted, and the sentence about signed
    // versions is gone.
    EXPECT_EQ(screen->deleteConfirmationText().toStdString(),
              "This will permanently delete:\n\u2022 1 recording (" + other.id.toStdString() +
                  ".m4a)\n\u2022 1 draft report (with transcript and findings)\n\u2022 The audio file on disk (.m4a)"
                  "\n\nPatient information is NOT deleted.");
    dialogs.answerNext(DialogAnswer::confirm);
    runTask(screen->confirmDelete());
    settle();
    EXPECT_FALSE(store().box(box_names::kReports).containsKey(r2.id));

    // Without audio the first line keeps its trailing space.
    Recording bare = take({}, false);
    // Without a path there is no file extension to show and no audio line, so the blank line
    // follows the recording line directly.
    bare.audioFilePath.reset();
    runTask(store().box(box_names::kRecordings).putRecord(bare));
    open(bare.id);
    EXPECT_TRUE(screen->deleteConfirmationText().startsWith(QStringLiteral("This will permanently delete:\n\u2022 1 recording \n\n")));
}

TEST_F(RecordingDetailTest, AnUnknownIdAndATakeDeletedElsewhere) {
    open(QStringLiteral("no-such-id"));
    EXPECT_EQ(widget<EmptyState>(screen.get(), QStringLiteral("recordingNotFound"))->title(), QStringLiteral("Recording not found"));
    const Recording r = take();
    open(r.id);
    // Deletes through the session and not through the screen, so the open screen has to notice by
    // itself that its take is gone.
    runTask(container().recordingSession().deleteCascade(r.id));
    settle();
    EXPECT_NE(screen->findChild<EmptyState*>(QStringLiteral("recordingNotFound")), nullptr);
    button("backToRecordingsButton")->click();
    EXPECT_EQ(router->location(), QStringLiteral("/recordings"));
}

}  // namespace

}  // namespace corvanta
