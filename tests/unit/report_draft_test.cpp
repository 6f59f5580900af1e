// The open report without a screen: what it holds, how an edit is checked, and that save, finalize
// and a failed write each end in a result or a failure in the user's words.

#include "controllers/app_container.h"
#include "controllers/patient_registry.h"
#include "controllers/report_draft.h"
#include "controllers/report_list.h"
#include "models/report.h"
#include "test_app.h"
#include "test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvanta {

namespace {

class ReportDraftTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<FaultyStoreIo> io = std::make_shared<FaultyStoreIo>();
    std::unique_ptr<Store> store;
    FakeSecretProtector protector;
    std::unique_ptr<AppContainer> container;
    Patient patient;

    void SetUp() override {
        store = Store::open(dir.path(), Box::Options{nullptr, io});
        AppContainer::Platform platform;
        platform.secretProtector = &protector;
        container = std::make_unique<AppContainer>(*store, AppConfig{}, platform);
        patient = runTask(container->patients().addPatient(QStringLiteral("Ana Ruiz"), QStringLiteral("H-1"), 30,
                                                           QStringLiteral("Female"), QStringLiteral("Early OB – MSD")));
    }
    void TearDown() override {
        container.reset();
        store.reset();
    }
    Report stored(const QString& id) { return *container->reports().getReportById(id); }
    QString newReport() {
        return runTask(container->reports().createReport(patient.id, TemplateType::msd, QStringLiteral("Sac 30 mm."))).id;
    }
};

}  // namespace

TEST_F(ReportDraftTest, EditsAreCheckedSavedAndFinalizedWithoutAScreen) {
    const QString id = newReport();
    ReportDraft draft(*container, id);
    ASSERT_FALSE(draft.isMissing());
    EXPECT_FALSE(draft.isReadOnly());
    EXPECT_FALSE(draft.hasUnsavedChanges());

    ValuesMap values = draft.values();
    values.insert(QStringLiteral("msd"), QStringLiteral("30,5"));
    values.insert(QStringLiteral("impression"), QStringLiteral("Intrauterine gestational sac."));
    draft.setFormState(values, draft.reviewed(), draft.notes());
    EXPECT_TRUE(draft.hasUnsavedChanges());
    ASSERT_TRUE(runTask(draft.save()).done());
    EXPECT_FALSE(draft.hasUnsavedChanges());
    EXPECT_EQ(stored(id).msd, 30.5);
    EXPECT_EQ(stored(id).impression, QStringLiteral("Intrauterine gestational sac."));

    // Emptied on the form, emptied everywhere.
    values.insert(QStringLiteral("impression"), QString());
    draft.setFormState(values, draft.reviewed(), draft.notes());
    ASSERT_TRUE(runTask(draft.save()).done());
    EXPECT_EQ(stored(id).impression, std::nullopt);
    EXPECT_TRUE(draft.openBeforeFinalizing().contains(QStringLiteral("No impression is given.")));

    // A failed write says what failed and leaves store and draft as they were.
    values.insert(QStringLiteral("msd"), QStringLiteral("31"));
    draft.setFormState(values, draft.reviewed(), draft.notes());
    io->failWrite(1);
    const DraftOutcome failed = runTask(draft.save());
    io->failWrite(0);
    EXPECT_TRUE(failed.failure.startsWith(QStringLiteral("The report could not be saved: "))) << failed.failure.toStdString();
    EXPECT_EQ(stored(id).msd, 30.5);
    EXPECT_TRUE(draft.hasUnsavedChanges());

    InsertionOrderedMap<QString> reasons;
    for (const TemplateField& f : draft.requiredWithoutValue()) reasons.insert(f.key, QStringLiteral("not obtained"));
    const DraftOutcome finalized = runTask(draft.finalize(reasons));
    ASSERT_TRUE(finalized.done()) << finalized.failure.toStdString();
    EXPECT_EQ(finalized.version, 1);
    EXPECT_EQ(stored(id).status, ReportStatus::finalized);
    EXPECT_EQ(stored(id).msd, 31.0);
    EXPECT_TRUE(draft.isReadOnly());
    EXPECT_EQ(draft.versions().size(), 1u);
    EXPECT_FALSE(runTask(draft.save()).done());
}

TEST_F(ReportDraftTest, AMissingReportIsMissingAndChangesNothing) {
    ReportDraft draft(*container, QStringLiteral("no-such-report"));
    EXPECT_TRUE(draft.isMissing());
    EXPECT_TRUE(draft.isReadOnly());
    EXPECT_EQ(draft.pendingCount(), 0);
    EXPECT_FALSE(runTask(draft.save()).done());
    EXPECT_FALSE(runTask(draft.changeTemplate(TemplateId::obstetricScan)).done());
}

TEST_F(ReportDraftTest, TheScannersNumbersFillTheDraftAndADifferentOneIsAWarningNamingBoth) {
    const QString id = newReport();
    ReportDraft draft(*container, id);
    dicom::ScannerReport scanner{.patientId = QStringLiteral("H-1")};
    scanner.values = {{QStringLiteral("msd"), 0, 31.2, QStringLiteral("3.12 cm")}};
    const QStringList lines = draft.applyScannerReport(scanner);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("1 value filled from the scanner."));
    EXPECT_EQ(draft.values().value(QStringLiteral("msd")), QStringLiteral("31.2"));
    EXPECT_TRUE(draft.hasUnsavedChanges());
    ASSERT_TRUE(runTask(draft.save()).done());
    EXPECT_EQ(stored(id).msd, 31.2);
    EXPECT_EQ(stored(id).structuredNotes().fromScanner.value(QStringLiteral("msd")), QStringLiteral("31.2"));

    const auto scannerWarnings = [&] {
        QStringList out;
        for (const PlausibilityWarning& w : draft.plausibility())
            if (w.rule == QStringLiteral("scanner_disagrees")) out << w.text;
        return out;
    };
    EXPECT_TRUE(scannerWarnings().isEmpty());
    ValuesMap values = draft.values();
    values.insert(QStringLiteral("msd"), QStringLiteral("28"));
    draft.setFormState(values, draft.reviewed(), draft.notes());
    ASSERT_EQ(scannerWarnings().size(), 1);
    EXPECT_TRUE(scannerWarnings()[0].contains(QStringLiteral("28 mm in the report, 31.2 mm from the scanner")))
        << scannerWarnings()[0].toStdString();
}

}  // namespace corvanta
