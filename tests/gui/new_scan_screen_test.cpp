// The New scan screen: the options of the patient field, validation, locking to a registered
// patient and unlocking, no made-up hospital ID, clashes of IDs and of names, one registration per press,
// and a hospital ID that is somebody's already.

#include "gui_support.h"

#include "app/routes.h"
#include "controllers/notices.h"
#include "controllers/patient_registry.h"
#include "controllers/pregnancy_list.h"
#include "models/pregnancy.h"
#include "services/dating.h"
#include "controllers/router.h"
#include "models/uuid.h"
#include "screens/new_scan_screen.h"

#include "controllers/clinic_dicom.h"

#include <QListWidget>
#include <QTcpServer>
#include "widgets/dialogs.h"
#include "widgets/patient_autocomplete_field.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

namespace corvanta {

namespace {

// 2026-03-10 09:30 local.
const DateTime kNow = DateTime::fromLocal(2026, 3, 10, 9, 30);
constexpr int64_t kHour = int64_t(3600) * 1000000;
const QString kMsd = QStringLiteral("Early OB \u2013 MSD");
const QString kCrl = QStringLiteral("Early OB \u2013 CRL");

class NewScanTest : public GuiTest {
protected:
    std::unique_ptr<AppRouter> router;
    std::unique_ptr<NewScanScreen> screen;
    ScriptedDialogs dialogs;
    int made = 0;

    void SetUp() override {
        GuiTest::SetUp();
        Clock::setNowForTesting([] { return kNow; });
        router = std::make_unique<AppRouter>(routeDefinitions(), QStringLiteral("/new-scan"));
    }
    void TearDown() override {
        screen.reset();
        router.reset();
        Clock::resetForTesting();
        GuiTest::TearDown();
    }

    // Each patient made is an hour newer than the one before.
    Patient patient(const QString& name, const QString& hospitalId, std::optional<QString> gender = std::nullopt,
                    const QString& scanType = kMsd) {
        Patient p;
        p.id = newUuidV4();
        p.fullName = name;
        p.hospitalId = hospitalId;
        p.age = 31;
        p.gender = gender;
        p.scanType = scanType;
        p.createdAt = kNow.addMicros(-(1000 - ++made) * kHour);
        runTask(store().box(box_names::kPatients).putRecord(p));
        return p;
    }
    NewScanScreen& open() {
        settle();
        screen = std::make_unique<NewScanScreen>(container(), *router, dialogs);
        screen->resize(1000, 800);
        screen->show();
        settle();
        return *screen;
    }
    QLineEdit* edit(const char* name) { return widget<QLineEdit>(screen.get(), QString::fromLatin1(name)); }
    QComboBox* combo(const char* name) { return widget<QComboBox>(screen.get(), QString::fromLatin1(name)); }
    // The label as shown: the doubled "&" that keeps it from being a shortcut marker is one.
    QString primaryLabel() { return primary()->text().replace(QStringLiteral("&&"), QStringLiteral("&")); }
    QPushButton* primary() { return widget<QPushButton>(screen.get(), QStringLiteral("newScanPrimary")); }
    PatientAutocompleteField* field() { return widget<PatientAutocompleteField>(screen.get(), QStringLiteral("patientAutocomplete")); }
    QListView* options() { return field()->optionsView(); }
    QStringList optionTexts() {
        QStringList out;
        for (int r = 0; r < options()->model()->rowCount(); ++r) out << options()->model()->index(r, 0).data().toString();
        return out;
    }
    void type(const char* name, const QString& text) {
        QLineEdit* e = edit(name);
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, text);
    }
    // The errors shown under the patient field, the hospital ID and the age, "" where none.
    QStringList errors() {
        QStringList out;
        for (const char* block : {"patientAutocomplete", "hospitalIdBlock", "ageBlock"}) {
            auto* l = widget<QLabel>(widget(screen.get(), QString::fromLatin1(block)), QStringLiteral("errorText"));
            out << (l->isVisible() ? l->text() : QString());
        }
        return out;
    }
    std::vector<std::shared_ptr<const Patient>> stored() { return store().box(box_names::kPatients).records<Patient>(); }
    QString heading() { return widget<QLabel>(screen.get(), QStringLiteral("heading"))->text(); }
};

}  // namespace

// First: the last test leaves a registration being written, which an event loop started after it
// would finish over a container already gone.
TEST_F(NewScanTest, AWorklistThatDoesNotAnswerLeavesTheScreenAsItWasWithACalmNote) {
    QTcpServer server;  // a port with nobody behind it once closed
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();
    server.close();
    dicom::DicomSettings settings = container().dicom().settings();
    settings.worklist = dicom::Peer{QStringLiteral("WORKLIST"), QStringLiteral("127.0.0.1"), port};
    ASSERT_EQ(runTask(container().dicom().saveSettings(settings)), QString());
    open();
    auto* note = widget<QLabel>(screen.get(), QStringLiteral("worklistNote"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return note->text().contains(QStringLiteral("could not be reached")); }, 20000))
        << note->text().toStdString();
    EXPECT_FALSE(widget<QListWidget>(screen.get(), QStringLiteral("worklistList"))->isVisible());
    EXPECT_TRUE(edit("patientField")->isEnabled()) << "the patient is typed as ever";
    EXPECT_EQ(heading(), QStringLiteral("Patient & Scan Selection"));
}

TEST_F(NewScanTest, OptionsOfThePatientField) {
    // Newest first: Eve, Dan, Cy, Bo, Joanne Sample, Annabel Example.
    patient(QStringLiteral("Annabel Example"), QStringLiteral("CV-2026-0042"));
    patient(QStringLiteral("Joanne Sample"), QStringLiteral("CV-2026-0100"));
    for (const char* n : {"Bo Annan", "Cy Annick", "Dan Annely", "Eve Anne"}) patient(QString::fromLatin1(n), QStringLiteral("X"));
    settle();
    const struct {
        const char* query;
        QStringList expected;
    } cases[] = {
        {"", {"Eve Anne", "Dan Annely", "Cy Annick", "Bo Annan"}},
        {"   ", {"Eve Anne", "Dan Annely", "Cy Annick", "Bo Annan"}},
        {"ann", {"Eve Anne", "Dan Annely", "Cy Annick", "Bo Annan", "Register \"ann\" as a new patient"}},
        {"sample", {"Joanne Sample", "Register \"sample\" as a new patient"}},
        // More than four match and the patient of that very name is not among them: no register option.
        {"annabel example", {"Annabel Example"}},
        {"an", {"Eve Anne", "Dan Annely", "Cy Annick", "Bo Annan", "Register \"an\" as a new patient"}},
        {"0042", {"Annabel Example", "Register \"0042\" as a new patient"}},
        {"  New Patient  ", {"Register \"New Patient\" as a new patient"}},
    };
    for (const auto& c : cases) {
        QStringList got;
        for (const auto& o : PatientOptionsModel::optionsFor(container().patients().list(), QString::fromUtf8(c.query)))
            got << (o.patient ? o.patient->fullName : PatientOptionsModel::registerText(*o.newName));
        EXPECT_EQ(got, c.expected) << c.query;
    }
    // A name equal to a patient's apart from case, with more than four others matching first.
    for (const char* n : {"Annabel Example Jr", "Annabel Examples", "Annabel Exampled", "Annabel Example B"})
        patient(QString::fromLatin1(n), QStringLiteral("Y"));
    settle();
    const auto many = PatientOptionsModel::optionsFor(container().patients().list(), QStringLiteral("annabel example"));
    EXPECT_EQ(many.size(), 4u);
    for (const auto& o : many) EXPECT_TRUE(o.patient);
    EXPECT_TRUE(PatientOptionsModel::optionsFor({}, QString()).empty());
}

TEST_F(NewScanTest, OptionsFloatBelowTheFieldAndAnswerTheKeyboard) {
    const Patient ann = patient(QStringLiteral("Annabel Example"), QStringLiteral("CV-2026-0042"), QStringLiteral("male"));
    patient(QStringLiteral("Joanne Sample"), QStringLiteral("CV-2026-0100"));
    open();
    type("patientField", QStringLiteral("ann"));
    ASSERT_TRUE(field()->optionsShown());
    EXPECT_EQ(widget<QListView>(screen.get(), QStringLiteral("patientOptions")), options());
    EXPECT_EQ(optionTexts(), (QStringList{"Joanne Sample", "Annabel Example", "Register \"ann\" as a new patient"}));
    QTest::keyClick(edit("patientField"), Qt::Key_Escape);
    EXPECT_FALSE(field()->optionsShown());
    EXPECT_EQ(edit("patientField")->text(), QStringLiteral("ann"));
    // Down, Down, Enter picks the second option.
    QTest::keyClick(edit("patientField"), Qt::Key_Down);
    QTest::keyClick(edit("patientField"), Qt::Key_Down);
    QTest::keyClick(edit("patientField"), Qt::Key_Return);
    EXPECT_FALSE(field()->optionsShown());
    EXPECT_TRUE(screen->locked());
    EXPECT_EQ(edit("patientField")->text(), ann.fullName);
    EXPECT_EQ(combo("genderField")->currentText(), QStringLiteral("Male"));
}

TEST_F(NewScanTest, ValidationMessages) {
    const struct {
        const char* name;
        const char* hospitalId;
        const char* age;
        QStringList errors;
    } cases[] = {
        {"Jane Doe", "H-1", " 42 ", {"", "", ""}},      {"Jane Doe", "H-1", "0", {"", "", ""}},
        {"Jane Doe", "H-1", "120", {"", "", ""}},       {"Jane Doe", "H-1", "121", {"", "", "Invalid"}},
        {"Jane Doe", "H-1", "-1", {"", "", "Invalid"}}, {"Jane Doe", "H-1", "4.5", {"", "", "Invalid"}},
        {"Jane Doe", "H-1", "", {"", "", "Invalid"}},   {"   ", "  ", "30", {"Required", "", ""}},
        {"Jane Doe", "  ", "30", {"", "", ""}},  // no hospital ID yet: none is made up
    };
    for (const auto& c : cases) {
        for (const auto& p : stored()) runTask(store().box(box_names::kPatients).deleteKey(p->id));
        open();
        type("patientField", QString::fromLatin1(c.name));
        type("hospitalIdField", QString::fromLatin1(c.hospitalId));
        type("ageField", QString::fromLatin1(c.age));
        EXPECT_EQ(errors(), (QStringList{"", "", ""})) << "nothing is validated while typing";
        runTask(screen->verifyAndProceed());
        EXPECT_EQ(errors(), c.errors) << c.name << "/" << c.age;
        const bool valid = c.errors == QStringList{"", "", ""};
        ASSERT_EQ(stored().size(), valid ? 1u : 0u) << c.age;
        if (valid) {
            EXPECT_EQ(stored().front()->age, QString::fromLatin1(c.age).trimmed().toInt());
        }
    }
}

TEST_F(NewScanTest, ATypedNameIsRegisteredByThePrimaryButtonAlone) {
    open();
    EXPECT_EQ(primaryLabel(), QStringLiteral("VERIFY & RECORD"));
    EXPECT_EQ(heading(), QStringLiteral("Patient & Scan Selection"));
    EXPECT_EQ(edit("hospitalIdField")->text(), QString()) << "no made-up hospital ID";
    type("hospitalIdField", QStringLiteral(" MRN-7 "));
    type("patientField", QStringLiteral("  Jane Doe "));
    type("ageField", QStringLiteral("34"));
    combo("scanTypeField")->setCurrentText(kCrl);
    QTest::mouseClick(primary(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return router->location().startsWith(QLatin1String("/active-recording/")); }));
    ASSERT_EQ(stored().size(), 1u);
    const auto& p = *stored().front();
    EXPECT_EQ(p.fullName, QStringLiteral("Jane Doe"));
    EXPECT_EQ(p.hospitalId, QStringLiteral("MRN-7"));
    EXPECT_EQ(p.age, 34);
    EXPECT_EQ(p.gender, QStringLiteral("Female"));
    EXPECT_EQ(p.scanType, kCrl);
    EXPECT_EQ(router->location(), QStringLiteral("/active-recording/") + p.id);
}

TEST_F(NewScanTest, TheLastOptionRegistersTheTypedNameWithResetInputs) {
    open();
    type("ageField", QStringLiteral("50"));
    combo("genderField")->setCurrentText(QStringLiteral("Other"));
    combo("scanTypeField")->setCurrentText(kCrl);
    type("patientField", QStringLiteral("  New Patient  "));
    ASSERT_TRUE(field()->optionsShown());
    const int last = options()->model()->rowCount() - 1;
    QTest::mouseClick(options()->viewport(), Qt::LeftButton, {}, options()->visualRect(options()->model()->index(last, 0)).center());
    EXPECT_FALSE(screen->locked());
    EXPECT_EQ(edit("patientField")->text(), QStringLiteral("New Patient"));
    EXPECT_EQ(edit("ageField")->text(), QString());
    EXPECT_EQ(combo("scanTypeField")->currentText(), kMsd);
    EXPECT_EQ(combo("genderField")->currentText(), QStringLiteral("Female"));
}

TEST_F(NewScanTest, PickingAPatientLocksTheScreenAndRegisterNewInsteadUnlocksIt) {
    const struct {
        std::optional<QString> gender;
        const char* shown;
    } genders[] = {{QStringLiteral("male"), "Male"}, {std::nullopt, "Prefer not to say"}, {QStringLiteral("F"), "Prefer not to say"},
                   {QStringLiteral("OTHER"), "Other"}};
    for (const auto& g : genders) {
        const Patient p = patient(QStringLiteral("Gita <b>Rao</b>"), QStringLiteral("H-") + QString::number(made), g.gender,
                                  QStringLiteral("early crl dating"));
        open();
        type("patientField", QStringLiteral("gita"));
        QTest::keyClick(edit("patientField"), Qt::Key_Down);
        QTest::keyClick(edit("patientField"), Qt::Key_Return);
        ASSERT_TRUE(screen->locked());
        EXPECT_EQ(combo("genderField")->currentText(), QString::fromLatin1(g.shown));
        EXPECT_EQ(combo("scanTypeField")->currentText(), kCrl);
        EXPECT_EQ(heading(), QStringLiteral("Continue with existing patient"));
        EXPECT_EQ(primaryLabel(), QStringLiteral("CONTINUE & RECORD"));
        EXPECT_FALSE(edit("patientField")->isEnabled());
        EXPECT_TRUE(edit("hospitalIdField")->isReadOnly());
        EXPECT_TRUE(edit("ageField")->isReadOnly());
        EXPECT_FALSE(combo("genderField")->isEnabled());
        EXPECT_TRUE(combo("scanTypeField")->isEnabled());
        auto* banner = widget<QLabel>(screen.get(), QStringLiteral("lockedBannerText"));
        EXPECT_EQ(banner->textFormat(), Qt::PlainText);
        EXPECT_EQ(shownText(banner), QStringLiteral("Using Gita <b>Rao</b> (") + p.hospitalId +
                                         QStringLiteral("). Hospital ID and age are locked; scan type can be changed for this visit."));
        // Unlocking keeps name and age; the hospital ID is the new patient's, empty until typed.
        QTest::mouseClick(widget<QPushButton>(screen.get(), QStringLiteral("registerNewInstead")), Qt::LeftButton);
        EXPECT_FALSE(screen->locked());
        EXPECT_EQ(edit("patientField")->text(), p.fullName);
        EXPECT_EQ(edit("ageField")->text(), QStringLiteral("31"));
        EXPECT_EQ(edit("hospitalIdField")->text(), QString());
        EXPECT_EQ(primaryLabel(), QStringLiteral("VERIFY & RECORD"));
        EXPECT_FALSE(edit("hospitalIdField")->isReadOnly());
    }
}

TEST_F(NewScanTest, ContinuingWritesTheScanTypeOnlyWhenItDiffers) {
    const struct {
        const char* stored;
        const char* chosen;  // null: left as shown
        bool written;
        QString expected;
    } cases[] = {
        {"Early OB \u2013 MSD", nullptr, false, kMsd},
        {"Early OB \u2013 MSD", "Obstetric Scan", true, QStringLiteral("Obstetric Scan")},
        {"something crl", nullptr, true, kCrl},
    };
    for (const auto& c : cases) {
        const Patient p = patient(QStringLiteral("Lee"), QStringLiteral("L-1"), std::nullopt, QString::fromUtf8(c.stored));
        open();
        type("patientField", QStringLiteral("lee"));
        QTest::keyClick(edit("patientField"), Qt::Key_Down);
        QTest::keyClick(edit("patientField"), Qt::Key_Return);
        ASSERT_TRUE(screen->locked());
        if (c.chosen) combo("scanTypeField")->setCurrentText(QString::fromUtf8(c.chosen));
        runTask(screen->verifyAndProceed());
        const auto now = container().patients().getPatientById(p.id);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->scanType, c.expected) << c.stored;
        EXPECT_EQ(now->updatedAt.has_value(), c.written) << c.stored;
        EXPECT_EQ(router->location(), QStringLiteral("/active-recording/") + p.id);
        runTask(store().box(box_names::kPatients).deleteKey(p.id));
    }
}

// A second patient of the same name is asked about where no hospital ID tells the two apart;
// with two different IDs it is plainly somebody else.
TEST_F(NewScanTest, ASecondPatientOfTheSameNameIsNeverMadeSilently) {
    const struct {
        const char* what;
        const char* existingId;
        const char* typedId;
        bool asked;
    } cases[] = {
        {"neither has an ID", "", "", true},
        {"the new one has none", "H-1", "", true},
        {"the registered one has none", "", "H-2", true},
        {"two different IDs", "H-1", "H-2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& p : stored()) runTask(store().box(box_names::kPatients).deleteKey(p->id));
        patient(QStringLiteral("Ruth Hale"), QString::fromLatin1(c.existingId));
        dialogs.asked.clear();
        dialogs.answerNext(DialogAnswer::cancel);
        open();
        type("patientField", QStringLiteral("ruth hale "));
        field()->hideOptions();
        type("hospitalIdField", QString::fromLatin1(c.typedId));
        type("ageField", QStringLiteral("44"));
        runTask(screen->verifyAndProceed());
        settle();
        ASSERT_EQ(dialogs.asked.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("A patient with this name is registered"));
            EXPECT_TRUE(dialogs.asked[0].text.contains(QStringLiteral("never merged")));
            EXPECT_EQ(stored().size(), 1u) << "cancelled: nobody registered";
        } else {
            EXPECT_EQ(stored().size(), 2u);
        }
    }
}

TEST_F(NewScanTest, APressWhileTheRegistrationIsWrittenRegistersNobodyElse) {
    open();
    type("patientField", QStringLiteral("Jane Doe"));
    type("ageField", QStringLiteral("30"));
    QTest::mouseClick(primary(), Qt::LeftButton);
    EXPECT_FALSE(primary()->isEnabled()) << "disabled while the patient is written";
    EXPECT_TRUE(screen->busy());
    QTest::mouseClick(primary(), Qt::LeftButton);
    QTest::keyClick(edit("ageField"), Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return !screen->busy(); }));
    settle();
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_TRUE(dialogs.asked.empty()) << "the second press never got as far as the hospital-ID check";
    EXPECT_TRUE(primary()->isEnabled());
}

TEST_F(NewScanTest, AHospitalIdThatIsSomebodysAlreadyIsNeverMergedSilently) {
    const Patient holder = patient(QStringLiteral("Ruth Hale"), QStringLiteral("H-500"));
    for (const DialogAnswer answer : {DialogAnswer::cancel, DialogAnswer::confirm}) {
        dialogs.asked.clear();
        dialogs.answerNext(answer);
        open();
        type("patientField", QStringLiteral("Ruth Hale-Berg"));
        type("hospitalIdField", QStringLiteral(" h-500 "));
        type("ageField", QStringLiteral("44"));
        QTest::keyClick(edit("ageField"), Qt::Key_Return);
        ASSERT_TRUE(eventually([&] { return !screen->busy(); }));
        settle();
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("Hospital ID already registered"));
        EXPECT_TRUE(dialogs.asked[0].text.contains(QStringLiteral("H-500 already belongs to Ruth Hale.")));
        EXPECT_TRUE(dialogs.asked[0].text.contains(QStringLiteral("never merged")));
        const auto patients = stored();
        if (answer == DialogAnswer::cancel) {
            EXPECT_EQ(patients.size(), 1u);
            EXPECT_EQ(router->location(), QStringLiteral("/new-scan"));
            continue;
        }
        // A second, separate patient; the first is untouched.
        ASSERT_EQ(patients.size(), 2u);
        const auto first = container().patients().getPatientById(holder.id);
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, holder);
        for (const auto& p : patients)
            if (p->id != holder.id) {
                EXPECT_EQ(p->fullName, QStringLiteral("Ruth Hale-Berg"));
                EXPECT_EQ(p->hospitalId, QStringLiteral("h-500"));
                EXPECT_EQ(router->location(), QStringLiteral("/active-recording/") + p->id);
            }
    }
}

TEST_F(NewScanTest, ThePatientLockedToIsDeletedElsewhere) {
    const Patient p = patient(QStringLiteral("Oona"), QStringLiteral("O-1"));
    open();
    type("patientField", QStringLiteral("oona"));
    QTest::keyClick(edit("patientField"), Qt::Key_Down);
    QTest::keyClick(edit("patientField"), Qt::Key_Return);
    ASSERT_TRUE(screen->locked());
    combo("scanTypeField")->setCurrentText(kCrl);
    runTask(container().patients().deleteWithCascade(p.id));
    settle();
    // Unlocked, so continuing can never write the deleted record back.
    EXPECT_FALSE(screen->locked());
    EXPECT_EQ(primaryLabel(), QStringLiteral("VERIFY & RECORD"));
    EXPECT_EQ(container().notices().current(),
              QStringLiteral("That patient was deleted meanwhile. Pick another patient or register them again."));
    runTask(screen->verifyAndProceed());
    EXPECT_FALSE(container().patients().getPatientById(p.id));
}

TEST_F(NewScanTest, AWriteThatFailsIsToldAndKeepsTheForm) {
    // Registering a new patient: nobody is stored, the screen stays with what was typed.
    open();
    type("patientField", QStringLiteral("Mara Quinn"));
    type("ageField", QStringLiteral("29"));
    io->failWrite();
    runTask(screen->verifyAndProceed());
    settle();
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(router->location(), QStringLiteral("/new-scan"));
    EXPECT_TRUE(container().notices().current().startsWith(QStringLiteral("The patient could not be registered: ")))
        << container().notices().current().toStdString();
    EXPECT_EQ(edit("patientField")->text(), QStringLiteral("Mara Quinn"));
    EXPECT_EQ(edit("ageField")->text(), QStringLiteral("29"));
    EXPECT_TRUE(primary()->isEnabled());
    // The same press once the disk takes writes again registers her.
    runTask(screen->verifyAndProceed());
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(router->location(), QStringLiteral("/active-recording/") + stored().front()->id);

    // Continuing with a registered patient whose scan type changes: the scan does not start on a
    // scan type that was never written.
    const Patient p = patient(QStringLiteral("Lee"), QStringLiteral("L-1"));
    router->go(QStringLiteral("/new-scan"));
    open();
    type("patientField", QStringLiteral("lee"));
    QTest::keyClick(edit("patientField"), Qt::Key_Down);
    QTest::keyClick(edit("patientField"), Qt::Key_Return);
    ASSERT_TRUE(screen->locked());
    combo("scanTypeField")->setCurrentText(kCrl);
    container().notices().clear();
    io->failWrite();
    runTask(screen->verifyAndProceed());
    settle();
    EXPECT_EQ(router->location(), QStringLiteral("/new-scan"));
    EXPECT_EQ(container().patients().getPatientById(p.id)->scanType, kMsd);
    EXPECT_TRUE(container().notices().current().startsWith(
        QStringLiteral("The scan type could not be saved, so the scan has not started: ")))
        << container().notices().current().toStdString();
    EXPECT_TRUE(screen->locked());
    EXPECT_EQ(combo("scanTypeField")->currentText(), kCrl);
}

TEST_F(NewScanTest, CancelLeavesForTheDashboardAndStoresNothing) {
    open();
    type("patientField", QStringLiteral("Jane"));
    QTest::mouseClick(widget<QPushButton>(screen.get(), QStringLiteral("newScanCancel")), Qt::LeftButton);
    EXPECT_EQ(router->location(), QStringLiteral("/"));
    EXPECT_TRUE(stored().empty());
}

// An existing patient's current pregnancy in words, and a new one begun with its LMP (a future LMP
// refused); a new patient's date of birth gives her age (29 February only in a leap year).
TEST_F(NewScanTest, TheCurrentPregnancyIsShownAndANewOneOffered) {
    const Patient p = patient(QStringLiteral("Maya Ortiz"), QStringLiteral("H-77"));
    const QDate crlDay(2026, 1, 6);
    const Pregnancy first{.id = QStringLiteral("g1"),
                          .patientId = p.id,
                          .startedOn = crlDay,
                          .datedBy = QStringLiteral("crl"),
                          .datingReportId = QStringLiteral("r1"),
                          .datingDate = crlDay,
                          .datingAgeDays = 87,
                          .edd = dating::dueDate(crlDay, 87),
                          .createdAt = kNow};
    runTask(store().box(box_names::kPregnancies).putRecord(first));
    open();
    type("patientField", QStringLiteral("maya"));
    QTest::keyClick(edit("patientField"), Qt::Key_Down);
    QTest::keyClick(edit("patientField"), Qt::Key_Return);
    ASSERT_TRUE(screen->locked());
    auto* said = widget<QLabel>(screen.get(), QStringLiteral("currentPregnancy"));
    EXPECT_EQ(said->text(),
              QStringLiteral("Current pregnancy: due 2026-07-18, dated by CRL of 2026-01-06; 21w 3d today."));
    EXPECT_EQ(said->accessibleName(), said->text());

    auto* begin = widget<QPushButton>(screen.get(), QStringLiteral("newPregnancyButton"));
    type("lmpField", QStringLiteral("2026-04-01"));
    QTest::mouseClick(begin, Qt::LeftButton);
    settle();
    EXPECT_EQ(container().pregnancies().forPatient(p.id).size(), 1u);  // an LMP after today is refused

    edit("lmpField")->clear();
    type("lmpField", QStringLiteral("2026-02-01"));
    dialogs.answerNext(DialogAnswer::confirm);
    QTest::mouseClick(begin, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return container().pregnancies().forPatient(p.id).size() == 2; }));
    ASSERT_TRUE(eventually([&] { return begin->isEnabled(); }));
    const Pregnancy second = container().pregnancies().forPatient(p.id).back();
    EXPECT_EQ(second.startedOn, QDate(2026, 3, 10));
    EXPECT_EQ(second.lmp, QDate(2026, 2, 1));
    EXPECT_FALSE(second.dated());  // dated once its first report is signed
    EXPECT_TRUE(said->text().startsWith(
        QStringLiteral("Current pregnancy: due 2026-11-08, dated by LMP (2026-02-01) (not yet signed)")))
        << said->text().toStdString();
}

TEST_F(NewScanTest, ADateOfBirthGivesTheAgeAndMustBeARealDate) {
    open();
    type("patientField", QStringLiteral("Leap Day"));
    type("dateOfBirthField", QStringLiteral("1990-02-29"));
    QTest::mouseClick(primary(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(stored().empty());
    edit("dateOfBirthField")->clear();
    type("dateOfBirthField", QStringLiteral("1992-02-29"));
    EXPECT_EQ(edit("ageField")->text(), QStringLiteral("34"));
    QTest::mouseClick(primary(), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return stored().size() == 1; }));
    EXPECT_EQ(stored().front()->dateOfBirth, QDate(1992, 2, 29));
    EXPECT_EQ(stored().front()->age, 34);
}

}  // namespace corvanta
