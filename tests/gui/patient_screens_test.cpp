// The Patients screen (search, order by activity, empty states, thousands of rows) and the Patient
// detail screen (header, edit, sections, and the delete with everything that goes with the
// patient, checked against the store and the disk, also while the offline queue works).

#include "gui_support.h"

#include "app/routes.h"
#include "audio_fixtures.h"
#include "controllers/notices.h"
#include "controllers/offline_queue.h"
#include "controllers/patient_registry.h"
#include "controllers/pregnancy_list.h"
#include "models/pregnancy.h"
#include "services/pregnancy_dating.h"
#include "services/report_checks.h"
#include "controllers/recording_session.h"
#include "controllers/report_list.h"
#include "controllers/router.h"
#include "models/recording.h"
#include "models/report.h"
#include "platform/detached.h"
#include "models/report_version.h"
#include "models/uuid.h"
#include "screens/patient_detail_screen.h"
#include "screens/patients_screen.h"
#include "stand_in_service.h"
#include "theme/app_theme.h"
#include "widgets/dialogs.h"
#include "widgets/empty_state.h"
#include "widgets/recording_tile.h"
#include "widgets/text_field.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <chrono>
#include <iostream>

namespace corvanta {

namespace {

using namespace std::chrono_literals;

const DateTime kNow = DateTime::fromLocal(2026, 3, 10, 9, 30);
constexpr int64_t kHour = int64_t(3600) * 1000000;
const QString kMsd = QStringLiteral("Early OB \u2013 MSD");

// Records written straight into the store, with audio files on disk where asked.
class Seeder {
public:
    Seeder(Store& store, QString audioDir) : store_(store), audioDir_(std::move(audioDir)) {}

    Patient patient(const QString& name, const QString& hospitalId, int hoursAgo = 100, std::optional<QString> gender = std::nullopt) {
        Patient p;
        p.id = newUuidV4();
        p.fullName = name;
        p.hospitalId = hospitalId;
        p.age = 30;
        p.gender = gender;
        p.scanType = kMsd;
        p.createdAt = kNow.addMicros(-hoursAgo * kHour);
        runTask(store_.box(box_names::kPatients).putRecord(p));
        return p;
    }
    Report report(const QString& patientId, ReportStatus status = ReportStatus::draft, int hoursAgo = 10) {
        Report r;
        r.id = newUuidV4();
        r.patientId = patientId;
        r.status = status;
        r.createdAt = kNow.addMicros(-hoursAgo * kHour);
        runTask(store_.box(box_names::kReports).putRecord(r));
        if (status == ReportStatus::finalized) {
            ReportVersion v;
            v.id = newUuidV4();
            v.reportId = r.id;
            v.version = 1;
            v.finalizedAt = r.createdAt;
            runTask(store_.box(box_names::kReportVersions).putRecord(v));
        }
        return r;
    }
    // A stopped take; `audio` false leaves its file missing.
    Recording recording(const QString& patientId, std::optional<QString> reportId = std::nullopt, bool audio = true,
                        int hoursAgo = 10, Recording::Changes changes = {}) {
        Recording r;
        r.id = newUuidV4();
        r.patientId = patientId;
        r.reportId = reportId;
        r.status = RecordingStatus::stopped;
        r.createdAt = kNow.addMicros(-hoursAgo * kHour);
        r.audioFilePath = QDir(audioDir_).filePath(r.id + QStringLiteral(".wav"));
        if (audio) writeWav(*r.audioFilePath, tone(0.3, 0.2));
        r = r.copyWith(changes);
        runTask(store_.box(box_names::kRecordings).putRecord(r));
        return r;
    }

private:
    Store& store_;
    QString audioDir_;
};

// Every key of every box that holds patients' data, and the audio files in the folder.
struct Snapshot {
    std::set<QString> patients, reports, versions, recordings, files;
    bool operator==(const Snapshot&) const = default;
};
void PrintTo(const Snapshot& s, std::ostream* out) {
    auto sizes = [&](const char* what, const std::set<QString>& keys) {
        *out << what << ' ' << keys.size() << ' ';
        for (const QString& k : keys) *out << k.left(8).toStdString() << ',';
        *out << ' ';
    };
    sizes("patients", s.patients);
    sizes("reports", s.reports);
    sizes("versions", s.versions);
    sizes("recordings", s.recordings);
    sizes("files", s.files);
}
Snapshot snapshot(Store& store, const QString& audioDir) {
    Snapshot s;
    for (const auto& p : store.box(box_names::kPatients).records<Patient>()) s.patients.insert(p->id);
    for (const auto& r : store.box(box_names::kReports).records<Report>()) s.reports.insert(r->id);
    for (const auto& v : store.box(box_names::kReportVersions).records<ReportVersion>()) s.versions.insert(v->id);
    for (const auto& r : store.box(box_names::kRecordings).records<Recording>()) s.recordings.insert(r->id);
    for (const QString& f : QDir(audioDir).entryList(QDir::Files)) s.files.insert(f);
    return s;
}

class PatientScreensTest : public GuiTest {
protected:
    std::unique_ptr<AppRouter> router;
    std::unique_ptr<QWidget> screen;
    ScriptedDialogs dialogs;
    QString audioDir;
    std::unique_ptr<Seeder> seed;

    void SetUp() override {
        GuiTest::SetUp();
        Clock::setNowForTesting([] { return kNow; });
        router = std::make_unique<AppRouter>(routeDefinitions(), QStringLiteral("/patients"));
        audioDir = QDir(dir.path()).filePath(QStringLiteral("audio"));
        QDir().mkpath(audioDir);
        seed = std::make_unique<Seeder>(store(), audioDir);
    }
    void TearDown() override {
        screen.reset();
        router.reset();
        Clock::resetForTesting();
        GuiTest::TearDown();
    }
    PatientsScreen& openList() {
        settle();
        auto* s = new PatientsScreen(container(), *router);
        screen.reset(s);
        s->resize(1100, 800);
        s->show();
        settle();
        return *s;
    }
    PatientDetailScreen& openDetail(const QString& id) {
        settle();
        auto* s = new PatientDetailScreen(container(), *router, dialogs, id);
        screen.reset(s);
        s->resize(1100, 900);
        s->show();
        settle();
        return *s;
    }
    PatientDetailScreen& detail() { return *static_cast<PatientDetailScreen*>(screen.get()); }
    QStringList names() {
        QStringList out;
        const auto& m = static_cast<PatientsScreen*>(screen.get())->model();
        for (int r = 0; r < m.rowCount(); ++r) out << m.index(r, PatientsTableModel::NameColumn).data().toString();
        return out;
    }
    QString shownPage() { return widget<QStackedWidget>(screen.get(), QStringLiteral("patientsStack"))->currentWidget()->objectName(); }
    QPushButton* button(const char* name) { return widget<QPushButton>(screen.get(), QString::fromLatin1(name)); }
    QString fact(const char* name) {
        return widget<QLabel>(widget(screen.get(), QString::fromLatin1(name)), QStringLiteral("value"))->text();
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Patients

TEST_F(PatientScreensTest, AnEmptyStoreInvitesTheFirstRegistration) {
    openList();
    EXPECT_EQ(shownPage(), QStringLiteral("noPatientsPage"));
    auto* state = widget<EmptyState>(screen.get(), QStringLiteral("noPatientsState"));
    EXPECT_EQ(state->title(), QStringLiteral("No patients registered"));
    EXPECT_EQ(state->message(), QStringLiteral("Register your first patient via New Scan."));
    QTest::mouseClick(button("registerPatientButton"), Qt::LeftButton);
    EXPECT_EQ(router->location(), QStringLiteral("/new-scan"));
}

TEST_F(PatientScreensTest, SearchAndOrderByActivity) {
    const Patient old = seed->patient(QStringLiteral("Olga Old"), QStringLiteral("CV-2026-0042"), 2000);
    seed->patient(QStringLiteral("Yuri Yesterday"), QStringLiteral("Y-1"), 24);
    seed->patient(QStringLiteral("Anna Banner"), QStringLiteral("ab-7"), 48);
    seed->patient(QStringLiteral("Zed  Ann"), QStringLiteral("Z-9"), 72);
    seed->recording(old.id, std::nullopt, true, 1);  // a take an hour ago
    openList();
    const struct {
        const char* query;
        QStringList expected;
    } cases[] = {
        {"", {"Olga Old", "Yuri Yesterday", "Anna Banner", "Zed  Ann"}},
        {"0042", {"Olga Old"}},
        {"ANN", {"Anna Banner", "Zed  Ann"}},
        {"AB-", {"Anna Banner"}},
        {" ann", {"Zed  Ann"}},  // the blank is looked for too
    };
    for (const auto& c : cases) {
        auto* search = widget<QLineEdit>(screen.get(), QStringLiteral("patientSearch"));
        search->clear();
        QTest::keyClicks(search, QString::fromLatin1(c.query));
        EXPECT_EQ(names(), c.expected) << c.query;
        EXPECT_EQ(shownPage(), QStringLiteral("patientsTable"));
    }
    // The shared list keeps its own order, newest registered first.
    const auto& shared = container().patients().list();
    EXPECT_EQ(shared.front()->fullName, QStringLiteral("Yuri Yesterday"));

    auto* search = widget<QLineEdit>(screen.get(), QStringLiteral("patientSearch"));
    search->setText(QStringLiteral("<i>nobody</i>"));
    EXPECT_EQ(shownPage(), QStringLiteral("noMatchPage"));
    auto* noMatch = widget<EmptyState>(screen.get(), QStringLiteral("noMatchState"));
    EXPECT_EQ(noMatch->title(), QStringLiteral("No patients match \"<i>nobody</i>\""));
    EXPECT_EQ(noMatch->message(), QStringLiteral("Try a different name or hospital ID."));
    EXPECT_EQ(noMatch->action(), nullptr);
}

TEST_F(PatientScreensTest, TheColumnsOfARow) {
    const Patient busy = seed->patient(QStringLiteral("Bea"), QStringLiteral("B-1"), 50);
    seed->patient(QStringLiteral("Quiet"), QStringLiteral("Q-1"), 40);
    seed->report(busy.id, ReportStatus::draft, 5);
    seed->recording(busy.id, std::nullopt, true, 3);
    seed->recording(busy.id, std::nullopt, true, 30);
    openList();
    const auto& m = static_cast<PatientsScreen*>(screen.get())->model();
    auto row = [&](int r) {
        QStringList cells;
        for (int c = 0; c < PatientsTableModel::ColumnCount; ++c) cells << m.index(r, c).data().toString();
        return cells;
    };
    QStringList headings;
    for (int c = 0; c < PatientsTableModel::ColumnCount; ++c) headings << m.headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headings, (QStringList{"NAME", "HOSPITAL ID", "AGE", "SCAN TYPE", "REPORTS", "RECORDINGS", "LAST ACTIVITY"}));
    EXPECT_EQ(row(0), (QStringList{"Bea", "B-1", "30", kMsd, "1", "2", kNow.addMicros(-3 * kHour).format(QStringLiteral("yyyy-MM-dd \u00B7 HH:mm"))}));
    EXPECT_EQ(row(1), (QStringList{"Quiet", "Q-1", "30", kMsd, "0", "0", "\u2014"}));
    // A tap opens the patient.
    auto* table = widget<PatientsTableView>(screen.get(), QStringLiteral("patientsTable"));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(m.index(1, 0)).center());
    EXPECT_EQ(router->location(), QStringLiteral("/patients/") + m.patientAt(1)->id);
}

// A hospital ID is shown whole at every width: two that differ at their end must not read alike.
TEST_F(PatientScreensTest, HospitalIdsAreNeverCutShort) {
    seed->patient(QStringLiteral("Ann"), QStringLiteral("MRN-2026-000000123451"), 50);
    seed->patient(QStringLiteral("Bea"), QStringLiteral("MRN-2026-000000123452"), 40);
    PatientsScreen& list = openList();
    auto* table = widget<PatientsTableView>(&list, QStringLiteral("patientsTable"));
    const QFontMetrics metrics(AppTheme::font(AppTheme::TextStyle::bodyMedium));
    for (const int width : {1100, 700, 600, 480}) {
        SCOPED_TRACE(width);
        list.resize(width, 800);
        settle();
        EXPECT_GE(table->columnWidth(PatientsTableModel::HospitalIdColumn),
                  metrics.horizontalAdvance(QStringLiteral("MRN-2026-000000123451")) + 6);
    }
}

TEST_F(PatientScreensTest, FiveThousandPatients) {
    // Straight into the boxes in one go each, as a big practice's store would hold them. One box
    // at a time: the test file layer keeps its log unguarded.
    Box& patients = store().box(box_names::kPatients);
    Box& recordings = store().box(box_names::kRecordings);
    std::vector<QString> ids;
    for (int i = 0; i < 5000; ++i) {
        Patient p;
        p.id = newUuidV4();
        p.fullName = QStringLiteral("Patient %1").arg(i);
        p.hospitalId = QStringLiteral("H-%1").arg(i, 5, 10, QLatin1Char('0'));
        p.age = 20 + i % 30;
        p.scanType = kMsd;
        p.createdAt = kNow.addMicros(-int64_t(i) * kHour);
        detach(patients.putRecord(p), QStringLiteral("Storing a patient"));  // flushed below
        ids.push_back(p.id);
    }
    runTask(patients.flush());
    for (int i = 0; i < 5000; ++i) {
        for (int k = 0; k < 5; ++k) {
            Recording r;
            r.id = newUuidV4();
            r.patientId = ids[size_t(i)];
            r.status = RecordingStatus::stopped;
            r.createdAt = kNow.addMicros(-int64_t(i * 5 + k) * kHour);
            detach(recordings.putRecord(r), QStringLiteral("Storing a take"));  // flushed below
        }
    }
    runTask(recordings.flush());
    QElapsedTimer t;
    t.start();
    openList();
    const qint64 openMs = t.elapsed();
    auto* search = widget<QLineEdit>(screen.get(), QStringLiteral("patientSearch"));
    t.restart();
    QTest::keyClicks(search, QStringLiteral("h-0499"));
    const qint64 searchMs = t.elapsed();
    // Patient 4990 has the latest take of the ten.
    EXPECT_EQ(names().join(QLatin1Char(',')).toStdString(),
              "Patient 4990,Patient 4991,Patient 4992,Patient 4993,Patient 4994,Patient 4995,Patient 4996,Patient 4997,"
              "Patient 4998,Patient 4999");
    std::cout << "5000 patients, 25000 recordings: open " << openMs << " ms, six keystrokes of search " << searchMs << " ms\n";
}

// ---------------------------------------------------------------------------------------------
// Patient detail

TEST_F(PatientScreensTest, TheHeaderAndTheSections) {
    const Patient p = seed->patient(QStringLiteral("Fay <b>Ford</b>"), QStringLiteral("F-1"), 100, QStringLiteral("F"));
    openDetail(p.id);
    EXPECT_EQ(shownText(widget<QLabel>(screen.get(), QStringLiteral("patientName"))), p.fullName);
    EXPECT_EQ(fact("hospitalIdFact"), QStringLiteral("F-1"));
    EXPECT_EQ(fact("genderFact"), QStringLiteral("F"));
    EXPECT_EQ(fact("scanTypeFact"), kMsd);
    EXPECT_EQ(fact("joinedFact"), p.createdAt.format(QStringLiteral("yyyy-MM-dd")));
    EXPECT_THROW(widget(screen.get(), QStringLiteral("updatedFact")), std::runtime_error);
    EXPECT_EQ(widget<QLabel>(screen.get(), QStringLiteral("reportsCount"))->text(), QStringLiteral("0"));
    EXPECT_EQ(widget<QLabel>(screen.get(), QStringLiteral("noReports"))->text(), QStringLiteral("No reports yet for this patient."));
    EXPECT_EQ(widget<QLabel>(screen.get(), QStringLiteral("noRecordings"))->text(), QStringLiteral("No recordings yet."));

    // Things made elsewhere show up; taps lead to the report, or to the recording without one.
    const Report r = seed->report(p.id);
    const Recording withReport = seed->recording(p.id, r.id);
    const Recording bare = seed->recording(p.id, std::nullopt, true, 20);
    settle();
    EXPECT_EQ(widget<QLabel>(screen.get(), QStringLiteral("reportsCount"))->text(), QStringLiteral("1"));
    EXPECT_EQ(widget<QLabel>(screen.get(), QStringLiteral("recordingsCount"))->text(), QStringLiteral("2"));
    const auto tiles = screen->findChildren<RecordingTile*>(QStringLiteral("recordingTile"));
    ASSERT_EQ(tiles.size(), 2);
    tiles[0]->click();
    EXPECT_EQ(router->location(), QStringLiteral("/report-editor/") + r.id);
    tiles[1]->click();
    EXPECT_EQ(router->location(), QStringLiteral("/recordings/") + bare.id);
    widget<QAbstractButton>(screen.get(), QStringLiteral("reportRow"))->click();
    EXPECT_EQ(router->location(), QStringLiteral("/report-editor/") + r.id);
    button("newScanButton")->click();
    EXPECT_EQ(router->location(), QStringLiteral("/active-recording/") + p.id);

    // Deleted elsewhere: not found.
    runTask(container().patients().deleteWithCascade(p.id));
    settle();
    EXPECT_TRUE(widget(screen.get(), QStringLiteral("notFoundPage"))->isVisible());
    auto* nf = widget<EmptyState>(screen.get(), QStringLiteral("patientNotFound"));
    EXPECT_EQ(nf->title(), QStringLiteral("Patient not found"));
    EXPECT_EQ(nf->message(), QStringLiteral("They may have been deleted."));
    button("backToPatientsButton")->click();
    EXPECT_EQ(router->location(), QStringLiteral("/patients"));
}

// The current pregnancy on the patient's page: an impression that states a miscarriage offers it as
// the outcome (never sets it); recorded, the next scan begins a new pregnancy.
TEST_F(PatientScreensTest, ThePregnancysOutcomeIsOfferedFromTheImpressionAndRecorded) {
    Patient p = seed->patient(QStringLiteral("Ana Lima"), QStringLiteral("A-1"));
    p.dateOfBirth = QDate(1992, 2, 29);
    runTask(store().box(box_names::kPatients).putRecord(p));
    Report r = seed->report(p.id, ReportStatus::finalized);
    r.templateType = TemplateType::crl;
    r.structuredJson =
        Report::encodeStructured({{QStringLiteral("crl"), QStringLiteral("12")},
                                  {QStringLiteral("impression"), QStringLiteral("Complete miscarriage.")}},
                                 {});
    runTask(store().box(box_names::kReports).putRecord(r));
    openDetail(p.id);
    EXPECT_EQ(fact("dateOfBirthFact"), QStringLiteral("1992-02-29"));
    EXPECT_TRUE(fact("pregnancyFact").startsWith(QStringLiteral("Due "))) << fact("pregnancyFact").toStdString();
    auto* outcome = widget<QComboBox>(screen.get(), QStringLiteral("pregnancyOutcome"));
    EXPECT_EQ(outcome->currentText(), QStringLiteral("Ongoing"));
    EXPECT_TRUE(container().pregnancies().forPatient(p.id).empty());  // offered, not set
    QPushButton* offer = button("offeredOutcome");
    EXPECT_TRUE(offer->text().contains(QStringLiteral("Miscarriage")));
    offer->click();
    ASSERT_TRUE(eventually([&] { return container().pregnancies().forPatient(p.id).size() == 1; }));
    const Pregnancy stored = container().pregnancies().forPatient(p.id).front();
    EXPECT_EQ(stored.outcome, PregnancyOutcome::miscarriage);
    EXPECT_TRUE(stored.outcomeDate.has_value());
    const PregnancyDating next = container().currentPregnancy(p.id, kNow.toQDateTime().toLocalTime().date().addDays(1));
    EXPECT_FALSE(next.record);
    EXPECT_TRUE(next.beginsNewBecause.contains(QStringLiteral("miscarriage")));
}

// Correcting the current pregnancy's dating from its card: by keyboard, named for a screen reader,
// refused without a reason (said and announced), stored with the reason and the dating it replaced
// in one record. A later draft reads the new dating; the signed report keeps what it was read at.
TEST_F(PatientScreensTest, ThePregnancysDatingIsCorrectedWithAReason) {
    Patient p = seed->patient(QStringLiteral("Ana Lima"), QStringLiteral("A-1"));
    Report dating = seed->report(p.id, ReportStatus::finalized, 48);
    dating.templateType = TemplateType::crl;
    dating.structuredJson = Report::encodeStructured({{QStringLiteral("crl"), QStringLiteral("34")}}, {});
    runTask(store().box(box_names::kReports).putRecord(dating));
    const Report signedBefore = *container().reports().getReportById(dating.id);
    openDetail(p.id);
    const QString before = fact("pregnancyFact");
    EXPECT_TRUE(before.contains(QStringLiteral("by CRL"))) << before.toStdString();

    QPushButton* correct = button("correctDating");
    ASSERT_TRUE(correct->isVisible());
    EXPECT_FALSE(correct->accessibleName().isEmpty());
    EXPECT_NE(correct->focusPolicy() & Qt::TabFocus, 0);
    correct->click();
    ASSERT_TRUE(widget(screen.get(), QStringLiteral("datingCorrection"))->isVisible());
    auto* method = widget<QComboBox>(screen.get(), QStringLiteral("datingCorrectionMethod"));
    EXPECT_FALSE(method->accessibleName().isEmpty());
    EXPECT_TRUE(method->itemText(0).startsWith(QStringLiteral("CRL 34 mm"))) << method->itemText(0).toStdString();
    method->setCurrentIndex(method->findData(QStringLiteral("lmp")));
    auto* date = widget<TextField>(screen.get(), QStringLiteral("datingCorrectionDate"));
    auto* reason = widget<TextField>(screen.get(), QStringLiteral("datingCorrectionReason"));
    EXPECT_TRUE(date->isEnabled());
    date->lineEdit()->setText(QStringLiteral("2025-12-20"));

    // No reason: refused, said beside the form, nothing stored.
    button("saveDatingCorrection")->click();
    auto* problem = widget<QLabel>(screen.get(), QStringLiteral("datingCorrectionProblem"));
    ASSERT_TRUE(eventually([&] { return problem->isVisible(); }));
    EXPECT_TRUE(problem->text().contains(QStringLiteral("reason"))) << problem->text().toStdString();
    EXPECT_TRUE(container().pregnancies().forPatient(p.id).empty());

    // An LMP in the future: refused with its reason.
    reason->lineEdit()->setText(QStringLiteral("LMP confirmed from the fertility clinic"));
    date->lineEdit()->setText(QStringLiteral("2026-04-01"));
    button("saveDatingCorrection")->click();
    ASSERT_TRUE(eventually([&] { return problem->text().contains(QStringLiteral("in the future")); }))
        << problem->text().toStdString();
    EXPECT_TRUE(container().pregnancies().forPatient(p.id).empty());

    date->lineEdit()->setText(QStringLiteral("2025-12-20"));
    QTest::keyClick(reason->lineEdit(), Qt::Key_Return);  // Enter in the reason saves
    ASSERT_TRUE(eventually([&] { return container().pregnancies().forPatient(p.id).size() == 1; }));
    const Pregnancy stored = container().pregnancies().forPatient(p.id).front();
    EXPECT_EQ(stored.datedBy, QStringLiteral("lmp"));
    EXPECT_EQ(stored.edd, QDate(2025, 12, 20).addDays(280));
    EXPECT_EQ(stored.datingCorrectionReason, QStringLiteral("LMP confirmed from the fertility clinic"));
    EXPECT_TRUE(stored.datingCorrectedFrom && stored.datingCorrectedFrom->startsWith(QStringLiteral("by CRL of ")));
    // Closed once the write is synced.
    EXPECT_TRUE(eventually([&] { return !widget(screen.get(), QStringLiteral("datingCorrection"))->isVisible(); }))
        << problem->text().toStdString();
    settle();
    EXPECT_TRUE(fact("pregnancyFact").contains(QStringLiteral("by LMP (2025-12-20)")))
        << fact("pregnancyFact").toStdString();
    EXPECT_TRUE(fact("datingCorrectedFact").contains(QStringLiteral("fertility clinic")));

    // A draft made after reads the corrected dating; the signed report is as it was.
    const Report draft = seed->report(p.id, ReportStatus::draft, 1);
    const CheckContext context = container().checkContext(draft);
    ASSERT_TRUE(context.pregnancy && context.pregnancy->dated());
    EXPECT_EQ(context.pregnancy->edd, QDate(2025, 12, 20).addDays(280));
    EXPECT_EQ(*container().reports().getReportById(dating.id), signedBefore);
}

// A pregnancy nothing dates yet (a sac, which never dates) is dated from its card by an LMP.
TEST_F(PatientScreensTest, APregnancyNothingDatesIsDatedFromItsCard) {
    Patient p = seed->patient(QStringLiteral("Bea Kim"), QStringLiteral("B-1"));
    Report sac = seed->report(p.id, ReportStatus::finalized, 24);
    sac.structuredJson = Report::encodeStructured({{QStringLiteral("msd"), QStringLiteral("12")}}, {});
    runTask(store().box(box_names::kReports).putRecord(sac));
    openDetail(p.id);
    EXPECT_TRUE(fact("pregnancyFact").startsWith(QStringLiteral("Not dated yet")))
        << fact("pregnancyFact").toStdString();
    QPushButton* date = button("correctDating");
    ASSERT_TRUE(date->isVisible());
    EXPECT_EQ(date->text(), QStringLiteral("Date the pregnancy…"));
    date->click();
    auto* method = widget<QComboBox>(screen.get(), QStringLiteral("datingCorrectionMethod"));
    EXPECT_EQ(method->count(), 2);  // no scan dates it: an LMP or a due date
    method->setCurrentIndex(method->findData(QStringLiteral("lmp")));
    widget<TextField>(screen.get(), QStringLiteral("datingCorrectionDate"))
        ->lineEdit()
        ->setText(QStringLiteral("2026-01-20"));
    widget<TextField>(screen.get(), QStringLiteral("datingCorrectionReason"))
        ->lineEdit()
        ->setText(QStringLiteral("LMP from her diary"));
    button("saveDatingCorrection")->click();
    ASSERT_TRUE(eventually([&] { return container().pregnancies().forPatient(p.id).size() == 1; }));
    EXPECT_EQ(container().pregnancies().forPatient(p.id).front().edd, QDate(2026, 1, 20).addDays(280));
}

TEST_F(PatientScreensTest, EditingThePatient) {
    const struct {
        const char* name;
        const char* age;
        const char* gender;  // null: left unchosen
        bool saved;
    } cases[] = {
        {"  Fay Ford-Lee ", "130", nullptr, true},
        {"Fay", "0", "Other", true},
        {"", "44", nullptr, true},  // an empty name is taken as it is
        {"Fay", "131", nullptr, false},
        {"Fay", "-1", nullptr, false},
        {"Fay", "", nullptr, false},
        {"Fay", "4.5", nullptr, false},
    };
    for (const auto& c : cases) {
        const Patient p = seed->patient(QStringLiteral("Fay Ford"), QStringLiteral("F-1"), 100, QStringLiteral("F"));
        openDetail(p.id);
        button("editButton")->click();
        EXPECT_TRUE(detail().editing());
        auto* gender = widget<QComboBox>(screen.get(), QStringLiteral("genderEdit"));
        EXPECT_EQ(gender->currentIndex(), -1) << "F is none of the options";
        EXPECT_EQ(gender->placeholderText(), QStringLiteral("\u2014"));
        widget<QLineEdit>(screen.get(), QStringLiteral("nameEdit"))->setText(QString::fromLatin1(c.name));
        widget<QLineEdit>(screen.get(), QStringLiteral("ageEdit"))->setText(QString::fromLatin1(c.age));
        if (c.gender) {
            gender->setCurrentText(QString::fromLatin1(c.gender));
            emit gender->activated(gender->currentIndex());
        }
        container().notices().clear();
        runTask(detail().save());
        settle();
        const auto now = container().patients().getPatientById(p.id);
        ASSERT_TRUE(now);
        if (!c.saved) {
            EXPECT_EQ(container().notices().current(), QStringLiteral("Age must be between 0 and 130.")) << c.age;
            EXPECT_EQ(*now, p) << c.age;
            EXPECT_TRUE(detail().editing());
        } else {
            EXPECT_EQ(container().notices().current(), QStringLiteral("Patient updated."));
            EXPECT_EQ(now->fullName, QString::fromLatin1(c.name).trimmed());
            EXPECT_EQ(now->age, QString::fromLatin1(c.age).toInt());
            EXPECT_EQ(now->gender, c.gender ? QString::fromLatin1(c.gender) : QStringLiteral("F"));
            EXPECT_TRUE(now->updatedAt);
            EXPECT_FALSE(detail().editing());
            EXPECT_EQ(fact("updatedFact"), kNow.format(QStringLiteral("yyyy-MM-dd")));
        }
        runTask(container().patients().deleteWithCascade(p.id));
    }
}

TEST_F(PatientScreensTest, ASaveOrDeleteThatFailsIsToldAndKeepsWhatWasThere) {
    const Patient p = seed->patient(QStringLiteral("Fay Ford"), QStringLiteral("F-1"), 40, QStringLiteral("Female"));
    openDetail(p.id);
    router->go(QStringLiteral("/patients/") + p.id);
    button("editButton")->click();
    widget<QLineEdit>(screen.get(), QStringLiteral("nameEdit"))->setText(QStringLiteral("Fay Ford-Hale"));
    io->failWrite();
    runTask(detail().save());
    settle();
    EXPECT_TRUE(container().notices().current().startsWith(QStringLiteral("The changes could not be saved: ")))
        << container().notices().current().toStdString();
    EXPECT_EQ(*container().patients().getPatientById(p.id), p);
    // Still editing, with the edit in the form to save again.
    EXPECT_TRUE(detail().editing());
    EXPECT_EQ(widget<QLineEdit>(screen.get(), QStringLiteral("nameEdit"))->text(), QStringLiteral("Fay Ford-Hale"));
    EXPECT_TRUE(button("saveButton")->isEnabled());

    button("cancelEditButton")->click();
    dialogs.answerNext(DialogAnswer::confirm);
    io->failWrite();
    runTask(detail().deletePatient());
    settle();
    EXPECT_TRUE(container().notices().current().startsWith(QStringLiteral("The patient could not be deleted: ")))
        << container().notices().current().toStdString();
    EXPECT_EQ(router->location(), QStringLiteral("/patients/") + p.id);
    EXPECT_TRUE(container().patients().getPatientById(p.id));
}

TEST_F(PatientScreensTest, CancelRefillsTheFormFromTheStoredPatient) {
    const Patient p = seed->patient(QStringLiteral("Fay Ford"), QStringLiteral("F-1"));
    openDetail(p.id);
    button("editButton")->click();
    widget<QLineEdit>(screen.get(), QStringLiteral("nameEdit"))->setText(QStringLiteral("Changed"));
    button("cancelEditButton")->click();
    EXPECT_FALSE(detail().editing());
    button("editButton")->click();
    EXPECT_EQ(widget<QLineEdit>(screen.get(), QStringLiteral("nameEdit"))->text(), QStringLiteral("Fay Ford"));
    EXPECT_EQ(*container().patients().getPatientById(p.id), p);
}

TEST_F(PatientScreensTest, TheDeleteConfirmationCountsWhatGoes) {
    const struct {
        int reports, finalized, recordings;
        const char* expected;
    } cases[] = {
        {1, 0, 2, "This will permanently delete:\n\u2022 Ann Bee (A-1)\n\u2022 1 report\n\u2022 0 finalized snapshots\n"
                  "\u2022 2 recordings (audio files included)"},
        {2, 1, 1, "This will permanently delete:\n\u2022 Ann Bee (A-1)\n\u2022 2 reports\n\u2022 1 finalized snapshot\n"
                  "\u2022 1 recording (audio files included)"},
        {0, 0, 0, "This will permanently delete:\n\u2022 Ann Bee (A-1)\n\u2022 0 reports\n\u2022 0 finalized snapshots\n"
                  "\u2022 0 recordings (audio files included)"},
    };
    for (const auto& c : cases) {
        const Patient p = seed->patient(QStringLiteral("Ann Bee"), QStringLiteral("A-1"));
        for (int i = 0; i < c.reports; ++i) seed->report(p.id, i < c.finalized ? ReportStatus::finalized : ReportStatus::draft);
        for (int i = 0; i < c.recordings; ++i) seed->recording(p.id);
        openDetail(p.id);
        dialogs.asked.clear();
        runTask(detail().deletePatient());  // no answer: Cancel
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("Delete patient?"));
        EXPECT_EQ(dialogs.asked[0].text, QString::fromUtf8(c.expected));
        EXPECT_EQ(dialogs.asked[0].confirmLabel, QStringLiteral("Delete everything"));
        EXPECT_TRUE(dialogs.asked[0].destructive);
        EXPECT_TRUE(container().patients().getPatientById(p.id)) << "Cancel deletes nothing";
        dialogs.answerNext(DialogAnswer::confirm);
        runTask(detail().deletePatient());
        EXPECT_FALSE(container().patients().getPatientById(p.id));
    }
}

TEST_F(PatientScreensTest, DeletingTakesEverythingOfThePatientAndNothingElse) {
    const Patient gone = seed->patient(QStringLiteral("Gone"), QStringLiteral("G-1"));
    const Report draft = seed->report(gone.id);
    const Report final = seed->report(gone.id, ReportStatus::finalized);
    seed->recording(gone.id, draft.id);
    seed->recording(gone.id, final.id);
    seed->recording(gone.id, std::nullopt, false);  // its audio is already gone
    const Snapshot before = snapshot(store(), audioDir);

    const Patient kept = seed->patient(QStringLiteral("Kept"), QStringLiteral("K-1"));
    const Report keptReport = seed->report(kept.id, ReportStatus::finalized);
    seed->recording(kept.id, keptReport.id);
    // Another patient's take that happens to point at one of the deleted reports is left alone.
    seed->recording(kept.id, draft.id);
    const Snapshot keptOnly = [&] {
        Snapshot all = snapshot(store(), audioDir);
        Snapshot s;
        auto minus = [](const std::set<QString>& a, const std::set<QString>& b) {
            std::set<QString> out;
            std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
            return out;
        };
        s.patients = minus(all.patients, before.patients);
        s.reports = minus(all.reports, before.reports);
        s.versions = minus(all.versions, before.versions);
        s.recordings = minus(all.recordings, before.recordings);
        s.files = minus(all.files, before.files);
        return s;
    }();
    ASSERT_EQ(before.files.size(), 2u);
    Box& pregnancies = store().box(box_names::kPregnancies);
    runTask(pregnancies.putRecord(
        Pregnancy{.id = QStringLiteral("g-gone"), .patientId = gone.id, .startedOn = QDate(2026, 1, 1)}));
    runTask(pregnancies.putRecord(
        Pregnancy{.id = QStringLiteral("g-kept"), .patientId = kept.id, .startedOn = QDate(2026, 1, 1)}));

    openDetail(gone.id);
    router->go(QStringLiteral("/patients/") + gone.id);
    dialogs.answerNext(DialogAnswer::confirm);
    button("deleteButton")->click();
    ASSERT_TRUE(eventually([&] { return router->location() == QLatin1String("/patients"); }));
    runTask(store().box(box_names::kRecordings).flush());
    EXPECT_EQ(snapshot(store(), audioDir), keptOnly);
    EXPECT_FALSE(store().box(box_names::kPregnancies).containsKey(QStringLiteral("g-gone")));
    EXPECT_TRUE(store().box(box_names::kPregnancies).containsKey(QStringLiteral("g-kept")));
    // And so it stays after the store is opened again.
    screen.reset();
    restart();
    EXPECT_EQ(snapshot(store(), audioDir), keptOnly);
}

TEST_F(PatientScreensTest, ARecordingInFlightHoldsTheDeletes) {
    const Patient p = seed->patient(QStringLiteral("Hal"), QStringLiteral("H-1"));
    const Recording busy = seed->recording(p.id);
    seed->recording(p.id, std::nullopt, true, 20);
    RecordingSession& session = container().recordingSession();
    ASSERT_TRUE(session.claim(busy.id));
    openDetail(p.id);
    EXPECT_FALSE(button("deleteButton")->isEnabled());
    const auto menus = screen->findChildren<RecordingDeleteMenu*>(QStringLiteral("recordingDeleteMenu"));
    ASSERT_EQ(menus.size(), 2);
    EXPECT_FALSE(menus[0]->isEnabled()) << "the take in flight";
    EXPECT_TRUE(menus[1]->isEnabled());
    session.release(busy.id);
    settle();
    EXPECT_TRUE(button("deleteButton")->isEnabled());
    for (auto* menu : screen->findChildren<RecordingDeleteMenu*>(QStringLiteral("recordingDeleteMenu")))
        if (!menu->isHidden()) {
            EXPECT_TRUE(menu->isEnabled());
        }
}

TEST_F(PatientScreensTest, WhatAPipelineWritesLateForADeletedPatientGoesAgain) {
    const Patient p = seed->patient(QStringLiteral("Hal"), QStringLiteral("H-1"));
    const Recording busy = seed->recording(p.id);
    const Recording idle = seed->recording(p.id, std::nullopt, true, 20);
    const Patient other = seed->patient(QStringLiteral("Other"), QStringLiteral("O-1"));
    const Recording others = seed->recording(other.id);
    RecordingSession& session = container().recordingSession();
    ASSERT_TRUE(session.claim(busy.id));  // a pipeline is sending it
    const Snapshot kept = [&] {
        Snapshot s;
        s.patients = {other.id};
        s.recordings = {others.id};
        s.files = {others.id + QStringLiteral(".wav")};
        return s;
    }();
    // The controller does not wait for the pipeline; it holds the idle take while it works.
    auto deleting = container().patients().deleteWithCascade(p.id);
    EXPECT_TRUE(session.isInFlight(idle.id));
    runTask(std::move(deleting));
    EXPECT_FALSE(session.isInFlight(idle.id));
    EXPECT_TRUE(session.isInFlight(busy.id)) << "not the cascade's to let go";
    settle();
    EXPECT_EQ(snapshot(store(), audioDir), kept);
    // The pipeline then writes its take's last state and files a report, as a stale write would.
    runTask(store().box(box_names::kRecordings).putRecord(busy.copyWith({.isProcessing = false})));
    seed->report(p.id, ReportStatus::finalized);
    runTask(store().box(box_names::kPatients).putRecord(p));
    eventually([&] { return snapshot(store(), audioDir) == kept; });
    EXPECT_EQ(snapshot(store(), audioDir), kept);
    session.release(busy.id);
}

// ---------------------------------------------------------------------------------------------
// Deleting while the offline queue works

class DeleteWhileQueueWorksTest : public PatientScreensTest {
protected:
    static inline std::unique_ptr<StandInService> service;
    static void SetUpTestSuite() { service = std::make_unique<StandInService>(); }
    static void TearDownTestSuite() { service.reset(); }

    void SetUp() override {
        PatientScreensTest::SetUp();
        service->reset();
        restart(AppConfig{service->baseUrl(), {}, {}});
        seed = std::make_unique<Seeder>(store(), audioDir);
    }
    Recording pending(const QString& patientId) {
        return seed->recording(patientId, std::nullopt, true, 10,
                               {.transcriptionText = QStringLiteral("Mean sac diameter 12 millimetres."),
                                .isTranscribed = true,
                                .transcriptionSource = QStringLiteral("on_device")});
    }
    int requestsFor(const char* path) {
        int n = 0;
        for (const auto& r : service->requests())
            if (r["path"] == path) ++n;
        return n;
    }
};

TEST_F(DeleteWhileQueueWorksTest, ADeleteWaitsForTheTakeTheQueueIsSending) {
    service->addFaults(QStringLiteral("/api/v1/extractions"), nlohmann::json::array({{{"delay_ms", 800}}}));
    monitor().setKinds({ConnectionKind::none});
    const Patient p = seed->patient(QStringLiteral("Ida"), QStringLiteral("I-1"));
    const Recording take = pending(p.id);
    openDetail(p.id);
    container().offlineQueue();
    monitor().setKinds({ConnectionKind::wifi});
    ASSERT_TRUE(eventually([&] { return container().recordingSession().isInFlight(take.id); }));
    settle();
    EXPECT_FALSE(button("deleteButton")->isEnabled());
    runTask(detail().deletePatient());
    EXPECT_TRUE(dialogs.asked.empty()) << "not even asked while the take is sent";
    EXPECT_TRUE(container().patients().getPatientById(p.id));
    // The queue files its report; then the patient goes with it, and nothing comes back.
    ASSERT_TRUE(eventually([&] { return !container().recordingSession().isInFlight(take.id); }, 15000));
    settle();
    ASSERT_EQ(container().patients().cascadeCounts(p.id).reports, 1);
    dialogs.answerNext(DialogAnswer::confirm);
    runTask(detail().deletePatient());
    QTest::qWait(300);
    settle();
    const Snapshot empty{};
    EXPECT_EQ(snapshot(store(), audioDir), empty);
}

TEST_F(DeleteWhileQueueWorksTest, TheQueueCannotTakeARecordingWhileItsPatientIsDeleted) {
    monitor().setKinds({ConnectionKind::none});
    const Patient p = seed->patient(QStringLiteral("Jo"), QStringLiteral("J-1"));
    const Recording transcribed = pending(p.id);
    const Recording plain = seed->recording(p.id);  // one for the online pipeline
    RecordingSession& session = container().recordingSession();
    container().offlineQueue();
    settle();
    ASSERT_EQ(container().offlineQueue().candidates().size(), 2u);
    // The cascade runs to its first wait holding both takes; the connection returns meanwhile and a
    // retry is asked for.
    auto deleting = container().patients().deleteWithCascade(p.id);
    EXPECT_TRUE(session.isInFlight(transcribed.id));
    EXPECT_TRUE(session.isInFlight(plain.id));
    EXPECT_TRUE(container().offlineQueue().candidates().empty());
    monitor().setKinds({ConnectionKind::wifi});
    // Refused while the cascade holds the take, or nothing left to retry once the cascade has removed
    // it (how far the cascade got by now depends on the machine); either way no pipeline starts, which
    // the service's request log below shows.
    try {
        EXPECT_FALSE(runTask(session.retryPipeline(plain.id)).has_value());
    } catch (const RecordingBusy&) {
    }
    runTask(std::move(deleting));
    QTest::qWait(500);
    settle();
    EXPECT_EQ(requestsFor("/api/v1/extractions") + requestsFor("/api/v1/pipeline/audio-to-report"), 0);
    const Snapshot empty{};
    EXPECT_EQ(snapshot(store(), audioDir), empty);
    EXPECT_FALSE(session.isInFlight(plain.id));
}

}  // namespace corvanta
