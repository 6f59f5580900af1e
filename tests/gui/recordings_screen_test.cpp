// The Recordings screen: its five filters (Pending by the offline queue's own rule), the search,
// the two empty states, where a row leads, deleting from a row checked against the store and the
// audio folder, and a list of 25,000 takes.

#include "gui_support.h"
#include "stored_reports.h"

#include "app/routes.h"
#include "controllers/notices.h"
#include "controllers/offline_queue.h"
#include "controllers/patient_registry.h"
#include "controllers/recording_session.h"
#include "controllers/router.h"
#include "models/patient.h"
#include "models/report.h"
#include "models/report_version.h"
#include "models/uuid.h"
#include "screens/recordings_screen.h"
#include "widgets/dialogs.h"
#include "widgets/empty_state.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>

#include <iostream>

namespace corvanta {

namespace {

// The base from which take() counts its creation times, one minute apart.
const DateTime kNow = DateTime::fromLocal(2026, 3, 10, 9, 30);

// Fixture for the list screen, using the plain application setup. Tests fill the store through
// patient(), take() and report(), call open(), and then filter, search, click or delete. Most
// checks compare ids in the order shown, which is newest first.
class RecordingsScreenTest : public GuiTest {
protected:
    std::unique_ptr<AppRouter> router;
    std::unique_ptr<RecordingsScreen> screen;
    ScriptedDialogs dialogs;
    // Takes made so far. Each test gets a fresh fixture, so it starts at zero every time.
    int made = 0;

    void SetUp() override {
        GuiTest::SetUp();
        Clock::setNowForTesting([] { return kNow; });
        // Offline: the queue looks at takes but sends none while the screen is tested.
        monitor().setKinds({ConnectionKind::none});
        router = std::make_unique<AppRouter>(routeDefinitions(), QStringLiteral("/recordings"));
    }
    // The screen goes before the router it was given, and the base teardown comes last, after
    // everything built on the application.
    void TearDown() override {
        screen.reset();
        router.reset();
        Clock::resetForTesting();
        GuiTest::TearDown();
    }

    QString audioFolder() { return QDir(store().directory()).filePath(QStringLiteral("recordings")); }
    QStringList audioFiles() { return QDir(audioFolder()).entryList(QDir::Files, QDir::Name); }

    Patient patient(const QString& name, const QString& hospitalId) {
        Patient p;
        p.id = newUuidV4();
        p.fullName = name;
        p.hospitalId = hospitalId;
        p.scanType = QStringLiteral("Early OB \u2013 MSD");
        p.createdAt = kNow;
        runTask(store().box(box_names::kPatients).putRecord(p));
        return p;
    }
    // A stopped take, newer than the ones before it, with its audio on disk unless told otherwise.
    Recording take(const QString& patientId, Recording::Changes changes = {}, bool withAudio = true) {
        // Each take is a minute later than the one before (60,000,000 microseconds): the first is
        // at 09:31, the second at 09:32. With equal times the newest-first order that the tests
        // compare would not be determined.
        ++made;
        Recording r;
        r.id = newUuidV4();
        r.patientId = patientId;
        r.status = RecordingStatus::stopped;
        r.createdAt = kNow.addMicros(int64_t(made) * 60'000'000);
        r.duration = Duration(std::chrono::seconds(65));
        const QString path = QDir(audioFolder()).filePath(r.id + QStringLiteral(".m4a"));
        QDir().mkpath(audioFolder());
        // A few bytes are enough, as these tests look at whether the file exists and not at its
        // content.
        if (withAudio) writeFileBytes(path, QByteArrayLiteral("audio"));
        r.audioFilePath = path;
        // Applied after the defaults, so a case can replace any of them, for example the status of
        // a take that is still being captured.
        r = r.copyWith(changes);
        runTask(store().box(box_names::kRecordings).putRecord(r));
        return r;
    }
    Report report(const QString& patientId, ReportStatus status) { return putReport(store(), patientId, status, kNow); }
    ReportVersion version(const QString& reportId, int n) { return putVersion(store(), reportId, n, kNow); }
    // Settles before and after building, so that the list starts from finished writes and the
    // tests read a finished list.
    RecordingsScreen& open() {
        settle();
        screen = std::make_unique<RecordingsScreen>(container(), *router, dialogs);
        screen->resize(1000, 800);
        screen->show();
        settle();
        return *screen;
    }
    // Clicks the real chip instead of setting the filter, so the wiring from button to list is
    // covered too.
    void choose(const char* chip) {
        widget<QAbstractButton>(screen.get(), QString::fromLatin1(chip))->click();
        settle();
    }
    // Clears first, so queries do not pile up from one case to the next, then types key by key as
    // a user would. An empty query just clears the field.
    void search(const QString& query) {
        auto* edit = widget<QLineEdit>(screen.get(), QStringLiteral("searchEdit"));
        edit->clear();
        QTest::keyClicks(edit, query);
        settle();
    }
    // Gives the object name of the page on top of the stack: the list itself or one of the two
    // empty states.
    QString shownPage() { return widget<QStackedWidget>(screen.get(), QStringLiteral("listStack"))->currentWidget()->objectName(); }
};

std::optional<QString> error(const char* text) { return QString::fromUtf8(text); }

TEST_F(RecordingsScreenTest, EachFilterListsItsTakesAndPendingIsWhatTheQueueWillTake) {
    const Patient p = patient(QStringLiteral("Ada Byrne"), QStringLiteral("H-1"));
    const Report r = report(p.id, ReportStatus::draft);
    // One take and the filters it must appear under; All is left out because each take belongs
    // there.
    struct Case {
        const char* name;
        Recording::Changes changes;
        bool withAudio;
        bool pending, transcribed, failed, orphan;
    };
    // Failed follows the presence of an error, and Orphans means neither a report nor an error.
    // Pending is the subtle one: it goes by the code before the colon, so "QUOTA_EXCEEDED: network
    // quota" is not pending although its message mentions the network, while HTTP_503 and
    // OFFLINE_NO_MODEL are. It also needs a stopped take, audio on disk and no report. A take can
    // be in several lists, as the server error is in Pending and Failed.
    const Case cases[] = {
        {"plain stopped take", {}, true, true, false, false, true},
        {"server error", {.processingError = error("HTTP_503: Server returned HTTP 503.")}, true, true, false, true, false},
        {"file too large", {.processingError = error("FILE_TOO_LARGE: too long")}, true, false, false, true, false},
        {"no model yet", {.processingError = error("OFFLINE_NO_MODEL: missing")}, true, true, false, true, false},
        {"network named only in the message", {.processingError = error("QUOTA_EXCEEDED: network quota")}, true, false, false, true, false},
        {"audio removed", {}, false, false, false, false, true},
        {"still being captured", {.status = RecordingStatus::recording}, true, false, false, false, true},
        {"on-device transcript", {.transcriptionText = QStringLiteral("crl 12 mm"), .isTranscribed = true}, true, true, true, false, true},
        {"has its report", {.reportId = r.id, .isTranscribed = true}, true, false, true, false, false},
    };
    std::map<RecordingFilter, QStringList> expected;
    for (const Case& c : cases) {
        const Recording rec = take(p.id, c.changes, c.withAudio);
        expected[RecordingFilter::all].prepend(rec.id);  // newest first
        if (c.pending) expected[RecordingFilter::pending].prepend(rec.id);
        if (c.transcribed) expected[RecordingFilter::transcribed].prepend(rec.id);
        if (c.failed) expected[RecordingFilter::failed].prepend(rec.id);
        if (c.orphan) expected[RecordingFilter::orphans].prepend(rec.id);
    }
    // A take the session is processing right now is not the queue's, so not pending either.
    const Recording inFlight = take(p.id);
    // Claimed before the screen opens and put under All and Orphans alone. In its fields it equals
    // the plain stopped take, so the claim is the one thing that keeps it out of Pending.
    expected[RecordingFilter::all].prepend(inFlight.id);
    expected[RecordingFilter::orphans].prepend(inFlight.id);
    container().recordingSession().claim(inFlight.id);

    open();
    const std::pair<const char*, RecordingFilter> chips[] = {{"filterAll", RecordingFilter::all},
                                                              {"filterPending", RecordingFilter::pending},
                                                              {"filterTranscribed", RecordingFilter::transcribed},
                                                              {"filterFailed", RecordingFilter::failed},
                                                              {"filterOrphans", RecordingFilter::orphans}};
    for (const auto& [chip, filter] : chips) {
        SCOPED_TRACE(chip);
        choose(chip);
        EXPECT_EQ(screen->filter(), filter);
        // Compares order as well as membership. A filter with no expected takes would get an empty
        // list from the map, not an error.
        EXPECT_EQ(screen->visibleRecordingIds(), expected[filter]);
    }
    choose("filterPending");
    // Four takes at this point: the plain one, the server error, the missing model and the
    // on-device transcript.
    EXPECT_EQ(screen->visibleRecordingIds().size(), container().offlineQueue().state().pending)
        << "the filter and the banner count the same takes";

    // When the take leaves flight it becomes the queue's, and Pending follows.
    container().recordingSession().release(inFlight.id);
    // Lets the release reach the list; the Pending chip is still chosen, so the take has to appear
    // without another click.
    settle();
    EXPECT_TRUE(screen->visibleRecordingIds().contains(inFlight.id));
}

TEST_F(RecordingsScreenTest, SearchLooksInTranscriptNameAndHospitalId) {
    const Patient ada = patient(QStringLiteral("Ada Byrne"), QStringLiteral("H-100"));
    const Patient bo = patient(QStringLiteral("Bo"), QStringLiteral("X7"));
    const Recording a1 = take(ada.id, {.transcriptionText = QStringLiteral("Yolk sac seen")});
    // Has no transcript, so it can be found only through its patient's name or hospital id.
    const Recording a2 = take(ada.id);
    const Recording b1 = take(bo.id, {.transcriptionText = QStringLiteral("CRL twelve")});
    // Belongs to a patient id that is not in the store. It must still be listed, and its
    // transcript searched, without a name to go with it.
    const Recording lost = take(newUuidV4(), {.transcriptionText = QStringLiteral("nothing here")});
    open();
    // Results are newest first, so a2 comes before a1. "BYRNE" and "h-100" differ in case from the
    // stored text and must match all the same.
    const struct {
        const char* query;
        QStringList ids;
    } cases[] = {
        {"yolk", {a1.id}},
        {"BYRNE", {a2.id, a1.id}},
        {"h-100", {a2.id, a1.id}},  // the hospital id lists all of the patient's takes
        {" ", {lost.id, b1.id, a2.id, a1.id}},  // every text here but "Bo" and "X7" has a space
        {"x7", {b1.id}},
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        search(QString::fromUtf8(c.query));
        EXPECT_EQ(screen->visibleRecordingIds(), c.ids);
    }
    // Depends on the order of the cases: the last one, "zzz", matched nothing and its query is
    // still in the field.
    EXPECT_EQ(shownPage(), QStringLiteral("noMatchPage"));
    search(QString());
    EXPECT_EQ(shownPage(), QStringLiteral("recordingsList"));
}

TEST_F(RecordingsScreenTest, TheTwoEmptyStates) {
    open();
    // Both a query and a filter are set while the store is empty, to show that "no recordings yet"
    // wins over "no match".
    search(QStringLiteral("anything"));
    choose("filterFailed");
    EXPECT_EQ(shownPage(), QStringLiteral("noRecordingsPage")) << "an empty store says so whatever the filter";
    EXPECT_EQ(widget<EmptyState>(screen.get(), QStringLiteral("noRecordingsState"))->title(), QStringLiteral("No recordings yet"));

    // The query and the Failed filter from above still apply, and this take has no error, so the
    // page changes from one empty state to the other instead of to the list.
    take(patient(QStringLiteral("Ada"), QStringLiteral("H-1")).id);
    settle();
    EXPECT_EQ(shownPage(), QStringLiteral("noMatchPage")) << "a take added elsewhere shows up, here filtered out";
    EXPECT_EQ(widget<EmptyState>(screen.get(), QStringLiteral("noMatchState"))->title(),
              QStringLiteral("No recordings match your filters"));
}

TEST_F(RecordingsScreenTest, ARowOpensItsReportOrItsOwnPage) {
    const Patient p = patient(QStringLiteral("Ada"), QStringLiteral("H-1"));
    const Report r = report(p.id, ReportStatus::draft);
    const Recording withReport =
        take(p.id, {.reportId = r.id, .processingError = error("HTTP_503: late failure")});  // shows ERROR, opens the report
    const Recording without = take(p.id);
    open();
    auto* list = widget<QListView>(screen.get(), QStringLiteral("recordingsList"));
    // In the list the newer take without a report is row 0 and the one with a report is row 1, so
    // the loop looks up each row by id.
    const struct {
        QString id;
        QString location;
    } cases[] = {{withReport.id, "/report-editor/" + r.id}, {without.id, "/recordings/" + without.id}};
    for (const auto& c : cases) {
        const int row = int(screen->visibleRecordingIds().indexOf(c.id));
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        // Clicks go to the viewport, because that is the widget whose coordinates visualRect()
        // uses. The screen stays up after the first navigation, as the test owns it and the router
        // does not replace it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.topLeft() + QPoint(40, 20));
        settle();
        EXPECT_EQ(router->location(), c.location);
    }
    // Enter on the current row does the same.
    router->go(QStringLiteral("/recordings"));
    // The router was sent back to the list first: the last click already led to the page expected
    // below, so without that step the check would pass even if Enter did nothing.
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(router->location(), "/recordings/" + without.id);
}

// A take goes with its audio and its draft, and nothing else; a take's signed report stays, and
// the question says so.
TEST_F(RecordingsScreenTest, DeletingFromARowTakesTheTakeWithItsDraftAndAudioButNeverASignedReport) {
    const Patient p = patient(QStringLiteral("Ada"), QStringLiteral("H-1"));
    const Report gone = report(p.id, ReportStatus::draft);
    Report kept = report(p.id, ReportStatus::finalized);
    // The finalized report gets a signing time and is stored again, since the local change alone
    // would not reach the store.
    kept.finalizedAt = kNow;
    runTask(store().box(box_names::kReports).putRecord(kept));
    const ReportVersion keptVersion = version(kept.id, 1);
    const Recording doomed = take(p.id, {.reportId = gone.id});
    const Recording other = take(p.id, {.reportId = kept.id});
    open();

    // Cancel: nothing happens.
    runTask(screen->deleteMenuFor(doomed.id)->confirm());
    // No answer was scripted, so the question counts as cancelled. The size is asserted before the
    // first element is read.
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].text.toStdString(),
              "This will delete the recording, its draft report (transcript + findings), and the audio file on disk."
              "\n\nPatient information is NOT deleted.");
    EXPECT_TRUE(store().box(box_names::kRecordings).containsKey(doomed.id));

    dialogs.answerNext(DialogAnswer::confirm);
    // Asks for the menu again by id instead of keeping a pointer, as the list may have been
    // rebuilt in between.
    runTask(screen->deleteMenuFor(doomed.id)->confirm());
    settle();
    EXPECT_FALSE(store().box(box_names::kRecordings).containsKey(doomed.id));
    EXPECT_FALSE(store().box(box_names::kReports).containsKey(gone.id));
    EXPECT_TRUE(store().box(box_names::kRecordings).containsKey(other.id));
    EXPECT_TRUE(store().box(box_names::kPatients).containsKey(p.id));
    EXPECT_EQ(audioFiles(), QStringList{other.id + ".m4a"});
    EXPECT_EQ(screen->visibleRecordingIds(), QStringList{other.id}) << "the list follows by itself";
    EXPECT_EQ(router->location(), QStringLiteral("/recordings")) << "a list delete stays on the list";

    dialogs.answerNext(DialogAnswer::confirm);
    runTask(screen->deleteMenuFor(other.id)->confirm());
    settle();
    // The draft phrase drops out for a finalized report, and a single version is put in the
    // singular: "its signed version stay".
    EXPECT_EQ(
        dialogs.asked.back().text.toStdString(),
        "This will delete the recording, and the audio file on disk.\n\nIts finalized report and its signed version "
        "stay: a signed report is never deleted with its recording.\n\nPatient information is NOT deleted.");
    EXPECT_FALSE(store().box(box_names::kRecordings).containsKey(other.id));
    EXPECT_TRUE(audioFiles().isEmpty());
    // Reads the report back to check its status too, as a report that survived but lost its
    // finalized state would also be wrong.
    const auto signedReport = store().box(box_names::kReports).getRecord<Report>(kept.id);
    ASSERT_TRUE(signedReport);
    EXPECT_EQ(signedReport->status, ReportStatus::finalized);
    EXPECT_EQ(store().box(box_names::kReportVersions).size(), 1);
    EXPECT_TRUE(store().box(box_names::kReportVersions).containsKey(keptVersion.id));
}

TEST_F(RecordingsScreenTest, ATakeInFlightCannotBeDeletedFromItsRow) {
    const Patient p = patient(QStringLiteral("Ada"), QStringLiteral("H-1"));
    const Recording busy = take(p.id);
    container().recordingSession().claim(busy.id);
    open();
    RecordingDeleteMenu* menu = screen->deleteMenuFor(busy.id);
    // Emits the signal by hand so that the menu brings its actions up to date without opening on
    // screen.
    emit menu->menu()->aboutToShow();
    EXPECT_FALSE(menu->menu()->actions().first()->isEnabled());
    // With a confirmation ready, a question asked by mistake would lead to a real delete, which
    // the checks on the store and the folder would catch.
    dialogs.answerNext(DialogAnswer::confirm);
    runTask(menu->confirm());
    EXPECT_TRUE(dialogs.asked.empty()) << "no question for a take that cannot go";
    EXPECT_EQ(container().notices().current(), QStringLiteral("This recording is being recorded or processed right now."));
    EXPECT_TRUE(store().box(box_names::kRecordings).containsKey(busy.id));
    EXPECT_EQ(audioFiles(), QStringList{busy.id + ".m4a"});
    // Gives the claim back, so the take is not still marked as in flight when the application is
    // torn down.
    container().recordingSession().release(busy.id);
}

TEST_F(RecordingsScreenTest, TwentyFiveThousandTakesOpenAndFilterQuickly) {
    const Patient p = patient(QStringLiteral("Ada Byrne"), QStringLiteral("H-1"));
    Box& box = store().box(box_names::kRecordings);
    // The writes are started in the loop and awaited together afterwards, which avoids running the
    // event loop to completion 25,000 times.
    std::vector<QCoro::Task<void>> writes;
    for (int i = 0; i < 25'000; ++i) {
        Recording r;
        r.id = newUuidV4();
        r.patientId = p.id;
        r.status = RecordingStatus::stopped;
        r.createdAt = kNow.addMicros(int64_t(i) * 1'000'000);
        // Every tenth take has no report; the others point at ids with no stored report behind
        // them.
        r.reportId = i % 10 ? std::optional<QString>(newUuidV4()) : std::nullopt;
        r.transcriptionText = QStringLiteral("Crown rump length %1 mm, heart rate present.").arg(i);
        r.isTranscribed = true;
        // Every fiftieth take fails, 500 in all. Take 2450 is one of them (49 times 50), which the
        // search at the end relies on.
        if (i % 50 == 0) r.processingError = QStringLiteral("HTTP_503: busy");
        writes.push_back(box.putRecord(r));
    }
    // A task can be moved but not copied, so each one is handed over to runTask.
    for (auto& w : writes) runTask(std::move(w));
    settle();
    // Timing begins after the writes have settled, so the cost of filling the store is not
    // counted.
    QElapsedTimer t;
    t.start();
    open();
    // restart() returns the time since the last start and begins again, so each step is measured
    // on its own.
    const qint64 opening = t.restart();
    choose("filterFailed");
    const qint64 filtering = t.restart();
    // Runs with the Failed filter still on. The words around the number keep out longer numbers
    // that contain it, such as 12450 or 24500.
    search(QStringLiteral("length 2450 mm"));
    const qint64 searching = t.restart();
    std::cout << "25,000 recordings: open " << opening << " ms, Failed filter " << filtering << " ms, search "
              << searching << " ms\n";
    EXPECT_EQ(screen->visibleRecordingIds().size(), 1);  // take 2450: failed, and the only one with that length
    // A generous limit on the sum of the three steps, meant to catch a gross slowdown and not
    // small differences between machines; the printed figures show the detail.
    EXPECT_LT(opening + filtering + searching, 10'000);
}

}  // namespace

}  // namespace corvanta
