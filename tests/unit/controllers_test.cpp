// The patient registry and the report list: what they publish, how they follow the boxes, the
// cascade delete, finalization with versions, and the dashboard counts.

#include "controllers/app_container.h"
#include "controllers/pregnancy_list.h"
#include "controllers/patient_registry.h"
#include "controllers/report_versions.h"
#include "controllers/report_list.h"
#include "models/recording.h"
#include "models/report.h"
#include "models/report_version.h"
#include "models/uuid.h"
#include "platform/debug_log.h"
#include "platform/detached.h"
#include "services/pregnancy_dating.h"
#include "services/report_assembly.h"
#include "services/settings_store.h"
#include "test_app.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvanta {

namespace {

const DateTime kStart = DateTime::fromLocal(2026, 3, 10, 9, 0);
constexpr int64_t kDay = int64_t(24) * 3600 * 1000000;

class ControllersTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<FaultyStoreIo> io = std::make_shared<FaultyStoreIo>();
    std::unique_ptr<Store> store;
    FakeSecretProtector protector;
    std::unique_ptr<AppContainer> container;
    DateTime now = kStart;

    void SetUp() override {
        // Every reading of the clock moves it on by one second, so readings are told apart.
        Clock::setNowForTesting([this] {
            const DateTime t = now;
            now = now.addMicros(1000000);
            return t;
        });
        openStore();
    }
    void TearDown() override {
        container.reset();
        store.reset();
        Clock::resetForTesting();
    }
    void openStore() {
        container.reset();
        store.reset();
        store = Store::open(dir.path(), Box::Options{nullptr, io});
        AppContainer::Platform platform;
        platform.secretProtector = &protector;
        container = std::make_unique<AppContainer>(*store, AppConfig{}, platform);
    }
    PatientRegistry& patients() { return container->patients(); }
    ReportList& reports() { return container->reports(); }
    Box& box(const QString& name) { return store->box(name); }

    Patient addPatient(const QString& name, const QString& hospitalId = QStringLiteral("H-1")) {
        return runTask(patients().addPatient(name, hospitalId, 30, QStringLiteral("Female"), QStringLiteral("Early OB – MSD")));
    }
    Recording addRecording(const QString& patientId, const QString& audioPath, std::optional<QString> reportId = {}) {
        Recording r;
        r.id = newUuidV4();
        r.patientId = patientId;
        r.reportId = reportId;
        r.status = RecordingStatus::stopped;
        r.audioFilePath = audioPath;
        r.createdAt = Clock::now();
        r.startedAt = r.createdAt;
        runTask(box(box_names::kRecordings).putRecord(r));
        return r;
    }
    QString audioFile(const QString& name) {
        const QString path = QDir(dir.path()).filePath(name);
        writeFileBytes(path, QByteArray("m4a"));
        return path;
    }
};

std::vector<QString> names(const std::vector<PatientPtr>& list) {
    std::vector<QString> out;
    for (const auto& p : list) out.push_back(p->fullName);
    return out;
}

// A task nobody waits for still has its failure told: the failure comes after a wait, where no
// try/catch around the call could see it.
TEST(DetachedTasks, WhatEscapesATaskNobodyWaitsForIsLogged) {
    QStringList lines;
    setDebugLogSink([&](const QString& line) { lines << line; });
    const auto failing = []() -> QCoro::Task<int> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        throw std::runtime_error("the disk is full");
    };
    detach(failing(), QStringLiteral("Storing the take"));
    EXPECT_TRUE(eventually([&] { return lines.contains(QStringLiteral("Storing the take failed: the disk is full")); }));
    setDebugLogSink(nullptr);
}

TEST_F(ControllersTest, PatientsAreListedNewestFirstAndSearchedByNameOrHospitalId) {
    addPatient("Ann Lee", "MRN-00017");
    addPatient(" Bea Cruz", "abc-12");
    addPatient("Cara Diaz", "ABC-99");
    EXPECT_EQ(names(patients().list()), (std::vector<QString>{"Cara Diaz", " Bea Cruz", "Ann Lee"}));

    struct Case {
        const char* query;
        std::vector<QString> found;
    } cases[] = {
        {"", {"Cara Diaz", " Bea Cruz", "Ann Lee"}},
        {"abc", {"Cara Diaz", " Bea Cruz"}},  // capitals in the hospital id
        {"LEE", {"Ann Lee"}},
        {" bea", {" Bea Cruz"}},  // the query is not trimmed: the leading blank must match too
        {" ann", {}},
        {"mrn-000", {"Ann Lee"}},
        {"zzz", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(names(patients().searchPatients(QString::fromUtf8(c.query))), c.found) << c.query;
}

TEST_F(ControllersTest, PatientUpdateStampsTheTimeAndLookupsAnswerNoneForUnknownIds) {
    const Patient p = addPatient("Ann Lee");
    EXPECT_FALSE(p.updatedAt);
    runTask(patients().updatePatient(p.copyWith({.fullName = QStringLiteral("Ann Lee-Park")})));
    const PatientPtr stored = patients().getPatientById(p.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fullName, QStringLiteral("Ann Lee-Park"));
    ASSERT_TRUE(stored->updatedAt);
    EXPECT_GT(*stored->updatedAt, p.createdAt);
    EXPECT_EQ(container->patientById(p.id)->fullName, QStringLiteral("Ann Lee-Park"));
    EXPECT_FALSE(patients().getPatientById(QStringLiteral("nope")));
    EXPECT_FALSE(container->patientById(QStringLiteral("nope")));
}

TEST_F(ControllersTest, ListsFollowChangesMadeDirectlyInTheBoxes) {
    QSignalSpy patientSpy(&patients(), &PatientRegistry::changed);
    QSignalSpy reportSpy(&reports(), &ReportList::changed);
    Patient p;
    p.id = QStringLiteral("elsewhere");
    p.fullName = QStringLiteral("Written Elsewhere");
    p.createdAt = Clock::now();
    runTask(box(box_names::kPatients).putRecord(p));
    Report r;
    r.id = QStringLiteral("r-elsewhere");
    r.patientId = p.id;
    r.createdAt = Clock::now();
    runTask(box(box_names::kReports).putRecord(r));
    processEvents();
    ASSERT_EQ(patients().list().size(), 1u);
    EXPECT_EQ(patients().list()[0]->id, p.id);
    ASSERT_EQ(reports().list().size(), 1u);
    EXPECT_GE(patientSpy.count(), 1);
    EXPECT_GE(reportSpy.count(), 1);

    runTask(box(box_names::kReports).deleteKey(r.id));
    runTask(box(box_names::kPatients).clear());
    processEvents();
    EXPECT_TRUE(reports().list().empty());
    EXPECT_TRUE(patients().list().empty());
}

TEST_F(ControllersTest, PatientActivityIsTheLatestTouchAndFollowsTheBoxes) {
    const Patient idle = addPatient("No Activity");
    EXPECT_EQ(container->patientActivity(idle.id), (PatientActivity{std::nullopt, 0, 0}));

    const Patient p = addPatient("Busy");
    const Report first = runTask(reports().createReport(p.id, TemplateType::msd, std::nullopt));
    const Recording take = addRecording(p.id, audioFile("a.m4a"));
    const Report second = runTask(reports().createReport(p.id, TemplateType::crl, std::nullopt));
    runTask(reports().updateReport(first));  // touched last
    const DateTime firstTouched = *reports().getReportById(first.id)->updatedAt;
    EXPECT_GT(firstTouched, second.createdAt);
    EXPECT_GT(firstTouched, take.createdAt);

    const PatientActivity activity = container->patientActivity(p.id);
    EXPECT_EQ(activity, (PatientActivity{firstTouched, 1, 2}));

    // It follows the boxes: a new report, a deleted recording, a report of someone else.
    const Report third = runTask(reports().createReport(p.id, TemplateType::msd, std::nullopt));
    processEvents();
    EXPECT_EQ(container->patientActivity(p.id), (PatientActivity{third.createdAt, 1, 3}));
    runTask(box(box_names::kRecordings).deleteKey(take.id));
    runTask(reports().createReport(idle.id, TemplateType::crl, std::nullopt));
    processEvents();
    EXPECT_EQ(container->patientActivity(p.id), (PatientActivity{third.createdAt, 0, 3}));
    EXPECT_EQ(container->patientActivity(idle.id).reports, 1);
}

TEST_F(ControllersTest, CascadeDeleteTakesEverythingOfThePatientAndNothingElse) {
    const Patient p = addPatient("To Delete");
    const Patient other = addPatient("Stays");
    const Report draft = runTask(reports().createReport(p.id, TemplateType::msd, std::nullopt));
    const Report finalized = runTask(reports().createReport(p.id, TemplateType::crl, std::nullopt));
    runTask(reports().finalizeReport(finalized.id));
    const Report othersReport = runTask(reports().createReport(other.id, TemplateType::obstetric, std::nullopt));
    runTask(reports().finalizeReport(othersReport.id));

    const QString audio1 = audioFile("1.m4a"), audio2 = audioFile("2.m4a"), gone = audioFile("gone.m4a");
    addRecording(p.id, audio1, draft.id);
    addRecording(p.id, audio2);
    addRecording(p.id, gone);
    QFile::remove(gone);  // its audio is already gone; the recording must still go
    const QString othersAudio = audioFile("other.m4a");
    // Another patient's recording that points at a report being deleted is left as it is.
    const Recording othersTake = addRecording(other.id, othersAudio, draft.id);

    EXPECT_EQ(patients().cascadeCounts(p.id), (CascadeCounts{3, 2, 1}));
    runTask(patients().deleteWithCascade(p.id));

    EXPECT_FALSE(box(box_names::kPatients).containsKey(p.id));
    EXPECT_FALSE(box(box_names::kReports).containsKey(draft.id));
    EXPECT_FALSE(box(box_names::kReports).containsKey(finalized.id));
    EXPECT_EQ(box(box_names::kReportVersions).size(), 1);  // the other patient's
    EXPECT_EQ(box(box_names::kRecordings).size(), 1);
    EXPECT_TRUE(box(box_names::kRecordings).containsKey(othersTake.id));
    EXPECT_FALSE(QFile::exists(audio1));
    EXPECT_FALSE(QFile::exists(audio2));
    EXPECT_TRUE(QFile::exists(othersAudio));
    EXPECT_EQ(names(patients().list()), std::vector<QString>{"Stays"});
    EXPECT_EQ(patients().cascadeCounts(p.id), (CascadeCounts{0, 0, 0}));
}

TEST_F(ControllersTest, CascadeDeleteThatFailsHalfWayStopsThereAndKeepsTheRest) {
    const Patient p = addPatient("Half Deleted");
    const Report report = runTask(reports().createReport(p.id, TemplateType::msd, std::nullopt));
    runTask(reports().finalizeReport(report.id));
    const QString a1 = audioFile("1.m4a"), a2 = audioFile("2.m4a"), a3 = audioFile("3.m4a");
    addRecording(p.id, a1);
    addRecording(p.id, a2);
    addRecording(p.id, a3);

    // Writes in order: the kept plan, the version, then the report fails.
    io->failWrite(3);
    EXPECT_THROW(runTask(patients().deleteWithCascade(p.id)), StoreError);

    openStore();  // what is on disk is what counts
    EXPECT_EQ(box(box_names::kReportVersions).size(), 0);
    EXPECT_EQ(box(box_names::kRecordings).size(), 3);
    EXPECT_TRUE(box(box_names::kReports).containsKey(report.id));
    EXPECT_TRUE(box(box_names::kPatients).containsKey(p.id));
    EXPECT_EQ(patients().cascadeCounts(p.id), (CascadeCounts{3, 1, 0}));

    // The user can try again and finish the job.
    runTask(patients().deleteWithCascade(p.id));
    EXPECT_FALSE(box(box_names::kPatients).containsKey(p.id));
    EXPECT_EQ(box(box_names::kRecordings).size(), 0);
}

TEST_F(ControllersTest, ReportsAreCreatedAsDraftsAndListedNewestFirstPerPatient) {
    const Report a = runTask(reports().createReport("p1", TemplateType::msd, QStringLiteral("dictated")));
    const Report b = runTask(reports().createReport("p2", TemplateType::crl, std::nullopt));
    const Report c = runTask(reports().createReport("p1", TemplateType::obstetric, std::nullopt));
    EXPECT_EQ(a.status, ReportStatus::draft);
    EXPECT_EQ(a.transcript, QStringLiteral("dictated"));
    EXPECT_FALSE(a.updatedAt);
    EXPECT_EQ(*reports().getReportById(a.id), a);
    ASSERT_EQ(reports().list().size(), 3u);
    EXPECT_EQ(reports().list()[0]->id, c.id);
    const auto forP1 = reports().getReportsByPatientId("p1");
    ASSERT_EQ(forP1.size(), 2u);
    EXPECT_EQ(forP1[0]->id, c.id);
    EXPECT_EQ(forP1[1]->id, a.id);
    EXPECT_FALSE(reports().getReportById("missing"));

    runTask(reports().updateReport(b.copyWith({.impression = QStringLiteral("Normal")})));
    const ReportPtr saved = reports().getReportById(b.id);
    EXPECT_EQ(saved->impression, QStringLiteral("Normal"));
    EXPECT_TRUE(saved->updatedAt);
}

// The age a report prints is fixed the first time it is stored: re-booking the patient or
// correcting her record later moves neither a draft nor a finalized report.
TEST_F(ControllersTest, AReportKeepsThePatientsAgeOfItsDay) {
    const Patient patient = addPatient(QStringLiteral("Ana Ruiz"));
    const Report created = runTask(reports().createReport(patient.id, TemplateType::msd, std::nullopt));
    EXPECT_EQ(created.structuredNotes().patientAge, 30);
    now = now.addMicros(int64_t(800) * 24 * 3600 * 1000000);  // more than two years on
    runTask(patients().updatePatient(patient.copyWith({.age = 33, .scanType = QStringLiteral("Obstetric Scan")})));
    runTask(reports().updateReport(*reports().getReportById(created.id)));
    runTask(reports().finalizeReport(created.id));
    EXPECT_EQ(reports().getReportById(created.id)->structuredNotes().patientAge, 30);
    // A report of a patient the store does not know is stored as it is.
    const Report orphan = runTask(reports().createReport(QStringLiteral("no-such-patient"), TemplateType::msd, std::nullopt));
    EXPECT_FALSE(orphan.structuredNotes().patientAge);
}

TEST_F(ControllersTest, FinalizingFreezesOneVersionAndNeverTwice) {
    const Report draft = runTask(reports().createReport("p1", TemplateType::crl, std::nullopt));
    runTask(reports().finalizeReport(draft.id));

    const ReportPtr finalized = reports().getReportById(draft.id);
    EXPECT_EQ(finalized->status, ReportStatus::finalized);
    ASSERT_TRUE(finalized->finalizedAt && finalized->updatedAt);
    EXPECT_LT(*finalized->finalizedAt, *finalized->updatedAt);  // two readings of the clock, in order

    const auto versions = box(box_names::kReportVersions).records<ReportVersion>();
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0]->version, 1);
    EXPECT_EQ(versions[0]->reportId, draft.id);
    EXPECT_EQ(versions[0]->finalizedAt, *finalized->finalizedAt);
    const auto snapshot = nlohmann::json::parse(versions[0]->snapshotJson->toStdString());
    EXPECT_EQ(snapshot["status"], "finalized");
    EXPECT_EQ(snapshot["finalizedAt"], finalized->finalizedAt->toIso8601().toStdString());
    EXPECT_TRUE(versions[0]->snapshotJson->contains(QStringLiteral("\"status\":\"finalized\"")));

    // Again, and for an id that does not exist: nothing is written.
    const auto sizeBefore = runTask(box(box_names::kReports).fileStats()).fileSize;
    runTask(reports().finalizeReport(draft.id));
    runTask(reports().finalizeReport(QStringLiteral("no-such-report")));
    EXPECT_EQ(runTask(box(box_names::kReports).fileStats()).fileSize, sizeBefore);
    EXPECT_EQ(box(box_names::kReportVersions).size(), 1);
}

// Finalization writes the version, then the report. Whichever write fails, the report stays the
// draft it was, in memory and on disk, with no version of it left behind, and can be finalized later.
TEST_F(ControllersTest, FinalizationThatFailsAtEitherWriteLeavesTheDraftAsItWas) {
    for (const int failingWrite : {1, 2}) {
        SCOPED_TRACE(failingWrite);
        const Report draft = runTask(reports().createReport("p1", TemplateType::crl, std::nullopt));
        io->failWrite(failingWrite);
        EXPECT_THROW(runTask(reports().finalizeReport(draft.id)), StoreError);

        for (const bool reopened : {false, true}) {
            SCOPED_TRACE(reopened ? "on disk" : "in memory");
            if (reopened) openStore();
            EXPECT_EQ(reports().getReportById(draft.id)->status, ReportStatus::draft);
            EXPECT_FALSE(reports().getReportById(draft.id)->finalizedAt);
            EXPECT_TRUE(box(box_names::kReportVersions).records<ReportVersion>().empty());
        }

        runTask(reports().finalizeReport(draft.id));
        EXPECT_EQ(reports().getReportById(draft.id)->status, ReportStatus::finalized);
        const auto versions = box(box_names::kReportVersions).records<ReportVersion>();
        ASSERT_EQ(versions.size(), 1u);
        EXPECT_EQ(versions[0]->version, 1);
        runTask(box(box_names::kReportVersions).clear());
    }
}

// The store closes (the program quits) while the report's write is on its way: the finalization
// fails with the store's error and touches nothing of the closed store on its way out.
TEST_F(ControllersTest, FinalizationFailsQuietlyWhenTheStoreClosesUnderIt) {
    const Report draft = runTask(reports().createReport("p1", TemplateType::crl, std::nullopt));
    bool done = false;
    std::exception_ptr error;
    auto finalize = [](ReportList& list, QString id, bool& d, std::exception_ptr& e) -> QCoro::Task<void> {
        try {
            co_await list.finalizeReport(id);
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    };
    io->slowSync(300);
    auto running = finalize(reports(), draft.id, done, error);
    // Memory shows the finalized report as soon as its write is asked for.
    ASSERT_TRUE(eventually([&] { return reports().getReportById(draft.id)->status == ReportStatus::finalized; }));
    container.reset();
    store.reset();
    ASSERT_TRUE(eventually([&] { return done; }));
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), StoreError);
}

// The versions index answers from the box as it is after every change, whoever made it: a write
// elsewhere, a failed write taken back, a deletion, a clear.
TEST_F(ControllersTest, TheVersionsIndexFollowsTheBox) {
    ReportVersions& index = container->reportVersions();
    Box& versions = box(box_names::kReportVersions);
    const auto put = [&](const QString& reportId, int64_t n) {
        ReportVersion v{newUuidV4(), reportId, n, Clock::now(), QStringLiteral("{}")};
        runTask(versions.putRecord(v));
        return v;
    };
    const ReportVersion a2 = put("a", 2);
    const ReportVersion a1 = put("a", 1);
    put("b", 1);
    processEvents();
    std::vector<int64_t> numbers;
    for (const auto& v : index.of("a")) numbers.push_back(v->version);
    EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(index.latest("a")->id, a2.id);
    EXPECT_EQ(index.count("b"), 1);
    EXPECT_TRUE(index.of("none").empty());

    io->failWrite(1);
    EXPECT_THROW(runTask(versions.putRecord(ReportVersion{newUuidV4(), "a", 3, Clock::now(), QStringLiteral("{}")})),
                 StoreError);
    processEvents();
    EXPECT_EQ(index.count("a"), 2) << "a write that failed is not in the index";

    runTask(versions.deleteKey(a1.id));
    processEvents();
    EXPECT_EQ(index.count("a"), 1);
    runTask(versions.clear());
    processEvents();
    EXPECT_TRUE(index.reportIds().isEmpty());
}

// A signing counts its number on from the versions its report confirms; versions a signing cut
// short left behind (of a draft, or past what the report names) are taken back first.
TEST_F(ControllersTest, VersionNumbersCountOnlySigningsThatHappened) {
    const Report draft = runTask(reports().createReport("p1", TemplateType::msd, std::nullopt));
    for (int i = 1; i <= 2; ++i) {
        ReportVersion v{newUuidV4(), draft.id, i, Clock::now(), QStringLiteral("{}")};
        runTask(box(box_names::kReportVersions).putRecord(v));
    }
    EXPECT_EQ(runTask(reports().finalizeReport(draft.id)), 1);
    const auto versions = container->reportVersions().of(draft.id);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0]->version, 1);
    EXPECT_EQ(box(box_names::kReportVersions).size(), 1);

    // A confirmed chain goes on: amended, then an addendum.
    runTask(reports().amendReport(draft.id, QStringLiteral("Wrong side"), QStringLiteral("Dr Lee")));
    EXPECT_EQ(runTask(reports().finalizeReport(draft.id)), 2);
    EXPECT_EQ(runTask(reports().addAddendum(draft.id, QStringLiteral("Reviewed."), QStringLiteral("Dr Lee"))), 3);
    // A version past what the report names is a stray too.
    ReportVersion stray{newUuidV4(), draft.id, 4, Clock::now(), QStringLiteral("{}")};
    runTask(box(box_names::kReportVersions).putRecord(stray));
    EXPECT_EQ(runTask(reports().addAddendum(draft.id, QStringLiteral("Again."), QStringLiteral("Dr Lee"))), 4);
    EXPECT_FALSE(box(box_names::kReportVersions).containsKey(stray.id));
    std::vector<int64_t> numbers;
    for (const auto& v : container->reportVersions().of(draft.id)) numbers.push_back(v->version);
    EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 3, 4}));
}

// A second-trimester report of a patient with earlier scans: the age is carried from her CRL report
// and the centiles are read against the Settings' reference; with that report deleted, the next
// earlier scan dates the pregnancy; with none left, the report's own age stands.
TEST_F(ControllersTest, ASecondTrimesterReportIsDatedByThePatientsEarlierScansAsTheStoreHoldsThem) {
    const Patient p = addPatient(QStringLiteral("Dated Across Visits"));
    const auto put = [&](TemplateType type, int daysBefore, ValuesMap values, std::optional<double> crl = {}) {
        Report r;
        r.id = newUuidV4();
        r.patientId = p.id;
        r.templateType = type;
        r.status = ReportStatus::finalized;
        r.crl = crl;
        r.createdAt = kStart.addMicros(-kDay * daysBefore);
        r.structuredJson = Report::encodeStructured(values, {});
        runTask(box(box_names::kReports).putRecord(r));
        return r.id;
    };
    const QString crlId = put(TemplateType::crl, 140, {{QStringLiteral("crl"), QStringLiteral("58")},
                                                       {QStringLiteral("ga"), QStringLiteral("12w 3d")}}, 58.0);
    put(TemplateType::obstetric, 70, {{QStringLiteral("hc"), QStringLiteral("205")}, {QStringLiteral("ac"), QStringLiteral("181")},
                                      {QStringLiteral("ga"), QStringLiteral("22w 0d")}});
    processEvents();

    // Today's scan, made the way a dictation makes one: no age dictated.
    ServiceAnswer answer;
    answer.extractedFindings = nlohmann::ordered_json::parse(
        R"({"findings": {"fetal_biometry": {"bpd_mm": 82, "hc_mm": 296, "ac_mm": 280, "fl_mm": 61}}})");
    const auto assemble = [&] {
        const Report draft = ReportList::newDraft(p.id, TemplateType::obstetric, QStringLiteral("Growth scan."));
        return assembleReport(draft, answer, ScanType::obstetric, QStringLiteral("OBSTETRIC_SCAN"),
                              MorphologySource::findingsOnly, container->checkContext(draft));
    };
    Report today = assemble();
    ValuesMap values = today.storedValues();
    ValueNotes notes = today.structuredNotes();
    EXPECT_EQ(values.value(QStringLiteral("ga")), QStringLiteral("32w 3d"));
    EXPECT_TRUE(notes.calculated.value(QStringLiteral("ga")).endsWith(QStringLiteral("dated by CRL of 2025-10-21")))
        << notes.calculated.value(QStringLiteral("ga")).toStdString();
    ASSERT_TRUE(notes.growth);
    EXPECT_EQ(notes.growth->reference, biometry::referenceId(biometry::GrowthReference::intergrowth21st));
    EXPECT_EQ(notes.growth->ageDays, 32 * 7 + 3);
    EXPECT_EQ(notes.growth->earlier.value(QStringLiteral("hc")), (QList<QPointF>{QPointF((22 * 7 + 3) / 7.0, 205)}));
    // The CRL report is signed, so the dating is now the pregnancy's own.
    processEvents();
    const std::vector<Pregnancy> stored = container->pregnancies().forPatient(p.id);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().datedBy, QStringLiteral("crl"));
    EXPECT_EQ(stored.front().datingReportId, crlId);
    EXPECT_EQ(stored.front().edd, dating::dueDate(QDate(2025, 10, 21), 12 * 7 + 3));

    // The reference chosen in Settings is the one read against.
    runTask(container->settings().setGrowthReference(biometry::GrowthReference::hadlock));
    today = assemble();
    ASSERT_TRUE(today.structuredNotes().growth);
    EXPECT_EQ(today.structuredNotes().growth->reference, biometry::referenceId(biometry::GrowthReference::hadlock));

    // The CRL report deleted: the established dating stays, and the report says its report is gone.
    runTask(box(box_names::kReports).deleteKey(crlId));
    processEvents();
    today = assemble();
    EXPECT_EQ(today.storedValues().value(QStringLiteral("ga")), QStringLiteral("32w 3d"));
    EXPECT_TRUE(today.warnings.join(u' ').contains(QStringLiteral("no longer stored")))
        << today.warnings.join(u' ').toStdString();

    // Nothing stored of the pregnancy or its scans: no age is made up.
    runTask(box(box_names::kReports).clear());
    runTask(box(box_names::kPregnancies).clear());
    processEvents();
    today = assemble();
    EXPECT_TRUE(today.storedValues().value(QStringLiteral("ga")).isEmpty());
    EXPECT_FALSE(today.structuredNotes().calculated.contains(QStringLiteral("ga")));
}

// Two screens checking the same signed report at once establish its pregnancy once.
TEST_F(ControllersTest, APregnancyEstablishedTwiceAtOnceIsStoredOnce) {
    const Patient p = addPatient(QStringLiteral("Established Twice"));
    const PregnancyDating dated = pregnancyAt(
        DatingScan{.reportId = QStringLiteral("r"), .day = QDate(2026, 6, 1), .crlMm = 34}, {}, {}, dating::Rule::acog);
    auto first = container->pregnancies().establish(p.id, dated);
    auto second = container->pregnancies().establish(p.id, dated);
    runTask(std::move(first));
    runTask(std::move(second));
    const std::vector<Pregnancy> stored = container->pregnancies().forPatient(p.id);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().edd, QDate(2026, 6, 1).addDays(209));
}

// The fetuses are stored once beside a dating stored before, which stays as it was.
TEST_F(ControllersTest, APregnancysFetusesAreAddedToItsStoredDating) {
    const Patient p = addPatient(QStringLiteral("Twin Mother"));
    const PregnancyDating dated = pregnancyAt(
        DatingScan{.reportId = QStringLiteral("r"), .day = QDate(2026, 6, 1), .crlMm = 34}, {}, {}, dating::Rule::acog);
    const Pregnancy first = runTask(container->pregnancies().establish(p.id, dated));
    ASSERT_TRUE(first.dated());
    EXPECT_FALSE(first.fetusesStated());

    // A later scan states twins; its own dating (another CRL) must not move the stored one.
    DatingScan later{.reportId = QStringLiteral("r2"),
                     .day = QDate(2026, 6, 20),
                     .crlMm = 60,
                     .finalized = true,
                     .fetalNumber = 2,
                     .chorionicity = QStringLiteral("Dichorionic")};
    PregnancyDating withFetuses = pregnancyAt(later, {later}, {first}, dating::Rule::acog);
    withFetuses.edd = QDate(2030, 1, 1);  // what a stale caller might hold
    const Pregnancy stored = runTask(container->pregnancies().establish(p.id, withFetuses));
    EXPECT_EQ(stored.id, first.id);
    EXPECT_EQ(stored.edd, first.edd);
    EXPECT_EQ(stored.fetalNumber, 2);
    EXPECT_EQ(stored.chorionicity, QStringLiteral("Dichorionic"));
    EXPECT_EQ(stored.fetusesReportId, QStringLiteral("r2"));
    ASSERT_EQ(container->pregnancies().forPatient(p.id).size(), 1u);
    // Stated once: a third scan's other chorionicity is not stored.
    DatingScan third = later;
    third.reportId = QStringLiteral("r3");
    third.chorionicity = QStringLiteral("Monochorionic");
    const PregnancyDating again =
        pregnancyAt(third, {third}, container->pregnancies().forPatient(p.id), dating::Rule::acog);
    EXPECT_EQ(again.fetuses.chorionicity, QStringLiteral("Dichorionic"));
    EXPECT_EQ(runTask(container->pregnancies().establish(p.id, again)).chorionicity, QStringLiteral("Dichorionic"));
}

TEST(DashboardStatsTest, CountsDraftsTheLastSevenDaysAndAll) {
    const DateTime now = DateTime::fromLocal(2026, 3, 10, 12, 0, 0, 0, 0);
    auto report = [&](ReportStatus status, std::optional<int64_t> finalizedAgo) {
        Report r;
        r.id = newUuidV4();
        r.status = status;
        if (finalizedAgo) r.finalizedAt = now.addMicros(-*finalizedAgo);
        return std::make_shared<const Report>(r);
    };
    struct Case {
        const char* name;
        std::vector<ReportPtr> reports;
        DashboardStats expected;
    } cases[] = {
        {"one draft, finalized three and eight days ago",
         {report(ReportStatus::draft, {}), report(ReportStatus::finalized, 3 * kDay), report(ReportStatus::finalized, 8 * kDay)},
         {1, 1, 3}},
        {"exactly seven days ago does not count", {report(ReportStatus::finalized, 7 * kDay)}, {0, 0, 1}},
        {"one microsecond inside the window counts", {report(ReportStatus::finalized, 7 * kDay - 1)}, {0, 1, 1}},
        {"finalized without a time does not count", {report(ReportStatus::finalized, {})}, {0, 0, 1}},
        {"nothing", {}, {0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(computeDashboardStats(c.reports, now), c.expected) << c.name;
}

// The report list follows the box key by key: each burst of writes made elsewhere ends in one
// update that names what was inserted, replaced and removed, and leaves the list newest first. The
// dashboard counts follow the same updates and must equal counts made from scratch.
TEST_F(ControllersTest, ReportListFollowsTheChangedKeysInOrderAndInOneUpdate) {
    struct Op {
        char kind;  // 'p' put, 'd' delete, 'c' clear
        const char* id = "";
        int minute = 0;  // createdAt, minutes after the start
        ReportStatus status = ReportStatus::draft;
    };
    struct Case {
        const char* name;
        std::vector<Op> before;  // written and followed first
        std::vector<Op> change;  // written in one burst
        std::vector<const char*> order;  // newest first; rows created at the same moment in any order
        QStringList inserted, replaced, removed;
        int updates = 1;
        bool exactOrder = false;  // a replaced row keeps its place even among equal times
        bool reset = false;       // the update reads the whole list again
    };
    const ReportStatus fin = ReportStatus::finalized;
    const std::vector<Op> abc = {{'p', "a", 30}, {'p', "b", 20}, {'p', "c", 10}};
    // More rows than a burst follows one by one; only "a" stays.
    static const std::vector<std::string> manyIds = [] {
        std::vector<std::string> ids;
        for (int i = 0; i < 100; ++i) ids.push_back("m" + std::to_string(i));
        return ids;
    }();
    std::vector<Op> many = abc, dropMany;
    for (size_t i = 0; i < manyIds.size(); ++i) {
        many.push_back({'p', manyIds[i].c_str(), int(i % 7)});
        dropMany.push_back({'d', manyIds[i].c_str()});
    }
    dropMany.push_back({'d', "b"});
    dropMany.push_back({'d', "c"});
    const Case cases[] = {
        {"insert between", {{'p', "a", 30}, {'p', "c", 10}}, {{'p', "b", 20}}, {"a", "b", "c"}, {"b"}, {}, {}},
        {"insert newest and oldest", abc, {{'p', "z", 99}, {'p', "y", 0}}, {"z", "a", "b", "c", "y"}, {"z", "y"}, {}, {}},
        {"insert at an equal createdAt", abc, {{'p', "d", 20}}, {"a", "b", "d", "c"}, {"d"}, {}, {}},
        {"replace keeps its row", abc, {{'p', "b", 20, fin}}, {"a", "b", "c"}, {}, {"b"}, {}},
        {"replace among equal times keeps its row",
         {{'p', "a", 20}, {'p', "b", 20}, {'p', "c", 20}}, {{'p', "b", 20, fin}}, {"a", "b", "c"}, {}, {"b"}, {}, 1, true},
        {"replace with a later createdAt moves up", abc, {{'p', "c", 40}}, {"c", "a", "b"}, {}, {"c"}, {}},
        {"replace with an earlier createdAt moves down", abc, {{'p', "a", 5, fin}}, {"b", "c", "a"}, {}, {"a"}, {}},
        {"remove", abc, {{'d', "b"}}, {"a", "c"}, {}, {}, {"b"}},
        {"a batch of every kind", abc, {{'p', "d", 25, fin}, {'d', "a"}, {'p', "c", 5}}, {"d", "b", "c"}, {"d"}, {"c"}, {"a"}},
        {"one key written twice counts once", abc, {{'p', "b", 35}, {'p', "b", 15, fin}}, {"a", "b", "c"}, {}, {"b"}, {}},
        {"put and delete in one burst leave no trace", abc, {{'p', "n", 50}, {'d', "n"}}, {"a", "b", "c"}, {}, {}, {}, 0},
        {"clear", abc, {{'c'}}, {}, {}, {}, {"a", "b", "c"}},
        {"a burst over most rows reads the list again", many, dropMany, {"a"}, {}, {}, {}, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Box& reportsBox = box(box_names::kReports);
        runTask(reportsBox.clear());
        processEvents();
        auto apply = [&](const Op& op) -> QCoro::Task<void> {
            if (op.kind == 'd') return reportsBox.deleteKey(QString::fromUtf8(op.id));
            if (op.kind == 'c') return [](Box& b) -> QCoro::Task<void> { co_await b.clear(); }(reportsBox);
            Report r;
            r.id = QString::fromUtf8(op.id);
            r.patientId = QStringLiteral("p");
            r.status = op.status;
            r.createdAt = kStart.addMicros(int64_t(op.minute) * 60000000);
            if (op.status == ReportStatus::finalized) r.finalizedAt = kStart;
            return reportsBox.putRecord(r);
        };
        for (const Op& op : c.before) runTask(apply(op));
        processEvents();

        QSignalSpy changed(&reports(), &ReportList::changed);
        std::vector<ReportListDelta> deltas;
        auto connection = QObject::connect(&reports(), &ReportList::listChanged,
                                           [&](const ReportListDelta& d) { deltas.push_back(d); });
        {
            std::vector<QCoro::Task<void>> writes;
            for (const Op& op : c.change) writes.push_back(apply(op));  // no turn of the event loop between them
            for (auto& w : writes) runTask(std::move(w));
        }
        processEvents();
        QObject::disconnect(connection);

        EXPECT_EQ(changed.count(), c.updates);
        ASSERT_EQ(int(deltas.size()), c.updates);
        if (c.updates) {
            EXPECT_EQ(deltas[0].reset, c.reset);
        }
        if (c.updates && !c.reset) {
            EXPECT_EQ(deltas[0].inserted(), c.inserted);
            EXPECT_EQ(deltas[0].replaced(), c.replaced);
            EXPECT_EQ(deltas[0].removed(), c.removed);
        }
        const auto& list = reports().list();
        ASSERT_EQ(list.size(), c.order.size());
        QStringList got, want;
        for (size_t i = 0; i < list.size(); ++i) {
            const ReportPtr expected = reportsBox.getRecord<Report>(QString::fromUtf8(c.order[i]));
            ASSERT_TRUE(expected) << c.order[i];
            // Rows created at the same moment may come in any order; every other row has its place.
            EXPECT_EQ(list[i]->createdAt, expected->createdAt) << "row " << i;
            EXPECT_EQ(list[i].get(), reportsBox.getRecord<Report>(list[i]->id).get()) << "row " << i << " is stale";
            if (c.exactOrder) {
                EXPECT_EQ(list[i]->id, expected->id) << "row " << i;
            }
            got << list[i]->id;
            want << expected->id;
        }
        got.sort();
        want.sort();
        EXPECT_EQ(got, want);
        EXPECT_EQ(container->dashboardCounts().stats(), computeDashboardStats(list, Clock::now()));
    }
}

TEST_F(ControllersTest, DashboardStatsFollowTheReportList) {
    DashboardCounts& stats = container->dashboardCounts();
    EXPECT_EQ(stats.stats(), (DashboardStats{0, 0, 0}));
    const Report r = runTask(reports().createReport("p1", TemplateType::msd, std::nullopt));
    EXPECT_EQ(stats.stats(), (DashboardStats{1, 0, 1}));
    runTask(reports().finalizeReport(r.id));
    EXPECT_EQ(stats.stats(), (DashboardStats{0, 1, 1}));
}

}  // namespace

}  // namespace corvanta
