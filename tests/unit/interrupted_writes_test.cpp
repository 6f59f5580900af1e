// Every write of the records that takes more than one step, killed at each of its writes in turn
// (cleanly, and torn half-way through the frame): what the disk holds then never points at a record
// that is gone, and once the next start has set it right the change is there whole or not at all.

#include "controllers/app_container.h"
#include "controllers/patient_registry.h"
#include "controllers/pregnancy_list.h"
#include "controllers/record_cascade.h"
#include "controllers/recording_session.h"
#include "controllers/report_list.h"
#include "controllers/report_versions.h"
#include "models/patient.h"
#include "models/pregnancy.h"
#include "models/recording.h"
#include "models/report.h"
#include "models/report_version.h"
#include "models/uuid.h"
#include "services/pregnancy_dating.h"
#include "test_app.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace corvanta {

namespace {

// Every link of the store to a record (or an audio file) that is not there.
QStringList danglingLinks(const Store& store) {
    QStringList out;
    const Box& patients = store.box(box_names::kPatients);
    const Box& reports = store.box(box_names::kReports);
    const Box& takes = store.box(box_names::kRecordings);
    for (const auto& v : store.box(box_names::kReportVersions).records<ReportVersion>())
        if (!reports.containsKey(v->reportId)) out << QStringLiteral("version %1 -> report").arg(v->version);
    for (const auto& r : reports.records<Report>()) {
        if (!patients.containsKey(r->patientId)) out << QStringLiteral("report -> patient");
        if (r->recordingId && !takes.containsKey(*r->recordingId)) out << QStringLiteral("report -> take");
    }
    for (const auto& t : takes.records<Recording>()) {
        if (!patients.containsKey(t->patientId)) out << QStringLiteral("take -> patient");
        if (t->reportId && !reports.containsKey(*t->reportId)) out << QStringLiteral("take -> report");
        if (t->audioFilePath && !QFile::exists(*t->audioFilePath)) out << QStringLiteral("take -> audio");
    }
    return out;
}

std::vector<int64_t> numbers(const ReportVersions& versions, const QString& reportId) {
    std::vector<int64_t> out;
    for (const auto& v : versions.of(reportId)) out.push_back(v->version);
    return out;
}

class InterruptedWritesTest : public ::testing::Test {
protected:
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<FaultyStoreIo> io;
    std::unique_ptr<Store> store;
    FakeSecretProtector protector;
    std::unique_ptr<AppContainer> container;

    void TearDown() override { close(); }
    void close() {
        container.reset();
        store.reset();
    }
    void open() {
        close();
        io = std::make_shared<FaultyStoreIo>();
        store = Store::open(dir->path(), Box::Options{nullptr, io});
        AppContainer::Platform platform;
        platform.secretProtector = &protector;
        container = std::make_unique<AppContainer>(*store, AppConfig{}, platform);
    }
    void fresh() {
        close();
        dir = std::make_unique<QTemporaryDir>();
        open();
    }
    // The next start after a kill: the store as the disk holds it, then start-up's repairs.
    void restart() {
        open();
        runTask(container->cascade().finishInterrupted());
        runTask(container->reports().repairInterruptedSignings());
    }
    ReportList& reports() { return container->reports(); }
    int keptPlans() {
        int n = 0;
        for (const BoxKey& key : box(box_names::kAppSettings).keys())
            if (const QString* name = std::get_if<QString>(&key);
                name && name->startsWith(RecordCascade::kPlanKeyPrefix))
                ++n;
        return n;
    }
    Box& box(const QString& name) { return store->box(name); }

    Patient patient(const QString& name) {
        return runTask(
            container->patients().addPatient(name, name, 30, std::nullopt, QStringLiteral("Early OB – MSD")));
    }
    Recording take(const QString& patientId) {
        Recording r;
        r.id = newUuidV4();
        r.patientId = patientId;
        r.status = RecordingStatus::stopped;
        r.audioFilePath = QDir(dir->path()).filePath(r.id + QStringLiteral(".m4a"));
        writeFileBytes(*r.audioFilePath, QByteArray("m4a"));
        r.createdAt = Clock::now();
        runTask(box(box_names::kRecordings).putRecord(r));
        return r;
    }
    // A report made from `t`, linked both ways; finalized when asked.
    Report reportOf(const Recording& t, bool finalized) {
        Report r = runTask(reports().createReport(t.patientId, TemplateType::msd, QStringLiteral("dictated")));
        r.recordingId = t.id;
        runTask(reports().updateReport(r));
        Recording linked = t;
        linked.reportId = r.id;
        runTask(box(box_names::kRecordings).putRecord(linked));
        if (finalized) runTask(reports().finalizeReport(r.id));
        return *reports().getReportById(r.id);
    }

    // Runs `make` on a fresh store, then `op` killed at its first write, second, ... until it runs
    // to its end; after each kill `check` is called twice: with the disk as the kill left it
    // (`repaired` false) and after the next start (`repaired` true), with the number of the write
    // that was killed.
    template <class Fixture>
    void killAtEveryWrite(std::function<Fixture()> make, std::function<QCoro::Task<void>(const Fixture&)> op,
                          std::function<void(const Fixture&, int killedAt, bool repaired)> check) {
        for (const qint64 torn : {qint64(0), qint64(9)}) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(testing::Message() << "killed at write " << n << (torn ? ", torn" : ""));
                fresh();
                const Fixture f = make();
                io->failWritesFrom(n, torn);
                bool finished = true;
                try {
                    runTask(op(f));
                } catch (const StoreError&) {
                    finished = false;
                }
                open();
                EXPECT_EQ(danglingLinks(*store), QStringList{});
                check(f, finished ? 0 : n, false);
                restart();
                EXPECT_EQ(danglingLinks(*store), QStringList{});
                check(f, finished ? 0 : n, true);
                if (finished) break;
                ASSERT_LT(n, 40) << "the operation never finished";
            }
        }
    }
};

struct PatientFixture {
    Patient doomed, other;
    Recording withDraft, withSigned, bare, othersTake;
    Report draft, signedReport, othersReport;
};

// A patient's deletion takes all of hers (her signed report too: the question lists it) and
// nothing of anyone else's; once its plan is on disk, the next start finishes it.
TEST_F(InterruptedWritesTest, APatientsDeletionKilledAtEveryWrite) {
    killAtEveryWrite<PatientFixture>(
        [&] {
            PatientFixture f;
            f.doomed = patient(QStringLiteral("Doomed"));
            f.other = patient(QStringLiteral("Other"));
            f.withDraft = take(f.doomed.id);
            f.draft = reportOf(f.withDraft, false);
            f.withSigned = take(f.doomed.id);
            f.signedReport = reportOf(f.withSigned, true);
            f.bare = take(f.doomed.id);
            f.othersTake = take(f.other.id);
            f.othersReport = reportOf(f.othersTake, true);
            return f;
        },
        [&](const PatientFixture& f) { return container->patients().deleteWithCascade(f.doomed.id); },
        [&](const PatientFixture& f, int killedAt, bool repaired) {
            const bool planKept = killedAt != 1;
            if (repaired) {
                const bool gone = planKept;
                EXPECT_EQ(box(box_names::kPatients).containsKey(f.doomed.id), !gone);
                for (const Recording& t : {f.withDraft, f.withSigned, f.bare}) {
                    EXPECT_EQ(box(box_names::kRecordings).containsKey(t.id), !gone);
                    EXPECT_EQ(QFile::exists(*t.audioFilePath), !gone);
                }
                EXPECT_EQ(box(box_names::kReports).containsKey(f.draft.id), !gone);
                EXPECT_EQ(box(box_names::kReports).containsKey(f.signedReport.id), !gone);
                EXPECT_EQ(container->reportVersions().count(f.signedReport.id), gone ? 0 : 1);
                EXPECT_EQ(keptPlans(), 0) << "the kept plan is cleared once done";
            }
            // Someone else's records are never touched.
            EXPECT_TRUE(box(box_names::kRecordings).containsKey(f.othersTake.id));
            const auto others = box(box_names::kReports).getRecord<Report>(f.othersReport.id);
            ASSERT_TRUE(others);
            EXPECT_EQ(others->status, ReportStatus::finalized);
            EXPECT_EQ(numbers(container->reportVersions(), f.othersReport.id), std::vector<int64_t>{1});
        });
}

struct TakeFixture {
    Recording signedTake, draftTake;
    Report signedReport, draft;
};

// A take's deletion never takes its signed report or a version of it; its draft goes with it.
TEST_F(InterruptedWritesTest, ATakesDeletionKilledAtEveryWriteNeverLosesASignedReport) {
    for (const bool ofSigned : {true, false}) {
        SCOPED_TRACE(ofSigned ? "the take of a signed report" : "the take of a draft");
        killAtEveryWrite<TakeFixture>(
            [&] {
                TakeFixture f;
                const Patient p = patient(QStringLiteral("Ann"));
                f.signedTake = take(p.id);
                f.signedReport = reportOf(f.signedTake, true);
                f.draftTake = take(p.id);
                f.draft = reportOf(f.draftTake, false);
                return f;
            },
            [&](const TakeFixture& f) {
                return container->recordingSession().deleteCascade(ofSigned ? f.signedTake.id : f.draftTake.id);
            },
            [&](const TakeFixture& f, int killedAt, bool repaired) {
                const auto signedNow = box(box_names::kReports).getRecord<Report>(f.signedReport.id);
                ASSERT_TRUE(signedNow) << "a signed report is never deleted with its take";
                EXPECT_EQ(signedNow->status, ReportStatus::finalized);
                EXPECT_EQ(numbers(container->reportVersions(), f.signedReport.id), std::vector<int64_t>{1});
                if (!repaired) return;
                const bool gone = killedAt != 1;
                const Recording& t = ofSigned ? f.signedTake : f.draftTake;
                EXPECT_EQ(box(box_names::kRecordings).containsKey(t.id), !gone);
                EXPECT_EQ(QFile::exists(*t.audioFilePath), !gone);
                if (ofSigned) {
                    EXPECT_EQ(signedNow->recordingId.has_value(), !gone);
                    EXPECT_TRUE(box(box_names::kReports).containsKey(f.draft.id));
                } else {
                    EXPECT_EQ(box(box_names::kReports).containsKey(f.draft.id), !gone);
                }
            });
    }
}

struct SigningFixture {
    QString reportId;
    std::vector<int64_t> versionsBefore;
};

// Finalizing, amending (reopen, then sign again) and adding an addendum, killed at every write:
// after the next start each report has only versions it confirms, numbered from 1 without a gap,
// and is either as it was or as the whole operation leaves it. Finalizing after a kill signs
// version 1, not 2.
TEST_F(InterruptedWritesTest, SigningKilledAtEveryWriteLeavesNoVersionThatNeverHappened) {
    enum class Op { finalize, amend, addendum };
    for (const Op op : {Op::finalize, Op::amend, Op::addendum}) {
        SCOPED_TRACE(op == Op::finalize ? "finalize" : op == Op::amend ? "amend" : "addendum");
        killAtEveryWrite<SigningFixture>(
            [&] {
                const Patient p = patient(QStringLiteral("Bea"));
                const Report r = reportOf(take(p.id), op != Op::finalize);
                return SigningFixture{r.id, op == Op::finalize ? std::vector<int64_t>{} : std::vector<int64_t>{1}};
            },
            [&](const SigningFixture& f) -> QCoro::Task<void> {
                ReportList& list = reports();
                const QString id = f.reportId;
                if (op == Op::finalize) {
                    co_await list.finalizeReport(id);
                } else if (op == Op::amend) {
                    co_await list.amendReport(id, QStringLiteral("Left ovary, not right"), QStringLiteral("Dr Lee"));
                    co_await list.finalizeReport(id);
                } else {
                    co_await list.addAddendum(id, QStringLiteral("Reviewed with the consultant."),
                                              QStringLiteral("Dr Lee"));
                }
            },
            [&](const SigningFixture& f, int killedAt, bool repaired) {
                const auto report = box(box_names::kReports).getRecord<Report>(f.reportId);
                ASSERT_TRUE(report);
                if (!repaired) return;  // a stray may stand until the start takes it back
                const std::vector<int64_t> now = numbers(container->reportVersions(), f.reportId);
                EXPECT_TRUE(container->reportVersions().unconfirmed(*report).empty());
                std::vector<int64_t> after = f.versionsBefore;
                after.push_back(int64_t(after.size()) + 1);
                const bool done = now == after;
                EXPECT_TRUE(done || now == f.versionsBefore);
                if (killedAt == 0) {
                    EXPECT_TRUE(done);
                }
                if (done) {
                    EXPECT_EQ(report->status, ReportStatus::finalized);
                    EXPECT_EQ(report->signedVersion, after.back());
                    const auto latest = container->reportVersions().latest(f.reportId);
                    if (op == Op::amend) {
                        EXPECT_TRUE(latest->isAmendment());
                        EXPECT_EQ(latest->reason, QStringLiteral("Left ovary, not right"));
                        EXPECT_EQ(latest->supersedes, 1);
                    }
                    if (op == Op::addendum) {
                        EXPECT_EQ(report->addenda.size(), 1u);
                    }
                } else if (op == Op::finalize) {
                    EXPECT_EQ(report->status, ReportStatus::draft);
                    // Finalizing later signs the first version, as if the cut-short one never was.
                    EXPECT_EQ(runTask(reports().finalizeReport(f.reportId)), 1);
                    EXPECT_EQ(numbers(container->reportVersions(), f.reportId), std::vector<int64_t>{1});
                } else if (op == Op::addendum) {
                    EXPECT_TRUE(report->addenda.empty());
                    EXPECT_EQ(report->status, ReportStatus::finalized);
                } else if (report->status == ReportStatus::draft) {
                    EXPECT_TRUE(report->amendment) << "reopened, and still to be signed again";
                }
            });
    }
}

// What an earlier program left after a kill during finalization: a draft with "version 1", and a
// report finalized later whose first "version" was such a stray. The next start takes back the
// strays and keeps what was signed; a version whose report is gone is kept (it may be the only copy).
TEST_F(InterruptedWritesTest, StartUpTakesBackTheStraysOfAnEarlierProgram) {
    fresh();
    const DateTime first = DateTime::fromLocal(2026, 12, 1, 1, 18);
    const DateTime second = DateTime::fromLocal(2026, 12, 1, 1, 38);
    const Patient p = patient(QStringLiteral("Cara"));
    const auto put = [&](ReportStatus status, std::optional<DateTime> finalizedAt) {
        Report r;
        r.id = newUuidV4();
        r.patientId = p.id;
        r.status = status;
        r.createdAt = first.addMicros(-60'000'000);
        r.finalizedAt = finalizedAt;
        runTask(box(box_names::kReports).putRecord(r));
        return r.id;
    };
    const auto version = [&](const QString& reportId, int64_t n, const DateTime& at) {
        const ReportVersion v{newUuidV4(), reportId, n, at, QStringLiteral("{}")};
        runTask(box(box_names::kReportVersions).putRecord(v));
        return v.id;
    };
    const QString draft = put(ReportStatus::draft, std::nullopt);
    version(draft, 1, first);
    const QString signedLater = put(ReportStatus::finalized, second);
    version(signedLater, 1, first);
    const QString real = version(signedLater, 2, second);
    const QString orphan = version(QStringLiteral("gone-report"), 1, first);

    restart();
    EXPECT_TRUE(container->reportVersions().of(draft).empty());
    ASSERT_EQ(container->reportVersions().of(signedLater).size(), 1u);
    EXPECT_EQ(container->reportVersions().of(signedLater)[0]->id, real);
    EXPECT_TRUE(box(box_names::kReportVersions).containsKey(orphan));
    EXPECT_EQ(runTask(reports().finalizeReport(draft)), 1);
}

struct DatingFixture {
    Patient patient;
    Pregnancy before;
};

// A pregnancy's dating corrected, killed at every write: the pregnancy then has its old dating and
// no correction, or the new dating with its reason and the dating it replaced; never a mixture.
TEST_F(InterruptedWritesTest, ADatingCorrectionKilledAtEveryWrite) {
    killAtEveryWrite<DatingFixture>(
        [&] {
            DatingFixture f;
            f.patient = patient(QStringLiteral("Dated"));
            f.before = Pregnancy{.id = QStringLiteral("g1"),
                                 .patientId = f.patient.id,
                                 .startedOn = QDate(2026, 6, 1),
                                 .datedBy = QStringLiteral("crl"),
                                 .datingReportId = QStringLiteral("r1"),
                                 .datingDate = QDate(2026, 6, 1),
                                 .datingAgeDays = 71,
                                 .edd = dating::dueDate(QDate(2026, 6, 1), 71),
                                 .createdAt = Clock::now()};
            runTask(box(box_names::kPregnancies).putRecord(f.before));
            return f;
        },
        [&](const DatingFixture& f) -> QCoro::Task<void> {
            const PregnancyDating current =
                pregnancyAt(DatingScan{.reportId = QStringLiteral("now"), .day = QDate(2026, 8, 20)}, {}, {f.before},
                            dating::Rule::acog);
            const QString refused = co_await container->pregnancies().correctDating(
                f.patient.id, current, {.method = dating::Method::lmp, .date = QDate(2026, 3, 25)}, {},
                QStringLiteral("IVF dates"), QDate(2026, 8, 20));
            EXPECT_EQ(refused, QString());
        },
        [&](const DatingFixture& f, int killedAt, bool) {
            const auto now = box(box_names::kPregnancies).getRecord<Pregnancy>(f.before.id);
            ASSERT_TRUE(now);
            if (killedAt == 0) {
                EXPECT_EQ(now->datedBy, QStringLiteral("lmp"));
                EXPECT_EQ(now->edd, QDate(2026, 3, 25).addDays(280));
                EXPECT_EQ(now->datingCorrectionReason, QStringLiteral("IVF dates"));
                EXPECT_TRUE(now->datingCorrectedFrom.has_value());
            } else {
                EXPECT_EQ(now->datedBy, f.before.datedBy);
                EXPECT_EQ(now->datingReportId, f.before.datingReportId);
                EXPECT_EQ(now->datingDate, f.before.datingDate);
                EXPECT_EQ(now->edd, f.before.edd);
                EXPECT_EQ(now->lmp, f.before.lmp);
                EXPECT_FALSE(now->datingCorrectionReason || now->datingCorrectedFrom || now->datingCorrectedAt);
            }
        });
}

}  // namespace

}  // namespace corvanta
