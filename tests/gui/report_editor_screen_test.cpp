// The report editor: editing, saving and reopening; the review count and badges; template switch;
// finalizing and what a finalized report still allows; regeneration against the stand-in service;
// reports whose patient or record is missing; and the question on leaving with unsaved edits.

#include "app/main_window.h"
#include "controllers/notices.h"
#include "controllers/patient_registry.h"
#include "controllers/pregnancy_list.h"
#include "controllers/report_list.h"
#include "controllers/report_versions.h"
#include "controllers/router.h"
#include "models/report.h"
#include "models/report_version.h"
#include "screens/report_editor_screen.h"
#include "services/report_assembly.h"
#include "services/report_checks.h"
#include "services/report_templates_data.h"
#include "services/settings_store.h"
#include "services/structured_values.h"
#include "widgets/accessibility.h"
#include "widgets/dialogs.h"
#include "controllers/recording_session.h"
#include "controllers/report_draft.h"
#include "widgets/empty_state.h"
#include "widgets/recording_tile.h"
#include "widgets/growth_chart_panel.h"
#include "widgets/report_preview.h"
#include "widgets/template_form.h"
#include "widgets/warnings_banner.h"

#include "gui_support.h"
#include "pdf_tools.h"
#include "stand_in_service.h"

#include <QApplication>
#include <QComboBox>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <functional>

namespace corvanta {
namespace {

using Json = nlohmann::ordered_json;

class ReportEditorTest : public GuiTest {
protected:
    // One service for the whole suite, created before the first test and destroyed after the last.
    // What a test leaves in it is cleared by reset() in SetUp.
    static inline std::unique_ptr<StandInService> service;
    static void SetUpTestSuite() { service = std::make_unique<StandInService>(); }
    static void TearDownTestSuite() { service.reset(); }

    Patient patient;
    // Passed to the editor and also installed as the program's standard dialogs. Answers are
    // queued before the question comes; a question without a queued answer counts as cancelled,
    // which many tests use to check that nothing happens.
    ScriptedDialogs dialogs;
    std::unique_ptr<AppRouter> router;
    std::unique_ptr<ReportEditorScreen> screen;

    void SetUp() override {
        GuiTest::SetUp();
        // The container is started again with the service's address. This has to come before the
        // patient is added and the router is made, since the tests go on to use the container that
        // is running from here on.
        restart(AppConfig{service->baseUrl(), {}, {}});
        service->reset();
        patient = runTask(container().patients().addPatient(QStringLiteral("Ana Ruiz"), QStringLiteral("H-100"), 31,
                                                            std::nullopt, QStringLiteral("Early OB – MSD")));
        // A single route, the dashboard at "/". That is where finalizing and the button on the
        // not-found page lead, so the tests can check the location without building further
        // screens.
        router = std::make_unique<AppRouter>(std::vector<RouteDefinition>{{QStringLiteral("/"), QStringLiteral("dashboard"), true, {}}});
        // Screens the window makes ask through the program's dialogs: the script answers them too, so
        // a question asked late (after a test's last step) never waits for a message box.
        Dialogs::setStandardForTesting(&dialogs);
    }
    void TearDown() override {
        // The screen is destroyed and the event loop settled while the scripted dialogs are still
        // installed, so a late question still finds the script.
        screen.reset();
        settle();
        // The standard dialogs point at a member of this fixture, so the pointer is taken back
        // before the object goes away.
        Dialogs::setStandardForTesting(nullptr);
        GuiTest::TearDown();
    }
    // A stored draft on the MSD template, made as a dictation would make it.
    Report draft(Report::Changes changes = {}) {
        // Created through the report list and then updated with the changes the test asks for, so
        // a test can also turn it into a finalized report or set raw service data.
        Report r = runTask(container().reports().createReport(patient.id, TemplateType::msd,
                                                              QStringLiteral("Mean sac diameter 12 mm.")));
        r = r.copyWith(changes);
        runTask(container().reports().updateReport(r));
        // Read back from the list, so that the caller compares later states with what was really
        // stored and not with the copy passed in.
        return *container().reports().getReportById(r.id);
    }
    // Shows a report in a new editor. The previous editor is destroyed first, so nothing of its
    // state carries over and a reopened report shows what was stored. Widget pointers taken before
    // the call are dangling afterwards and must be looked up again.
    ReportEditorScreen& open(const QString& id, int width = 1280) {
        screen.reset();
        settle();
        screen = std::make_unique<ReportEditorScreen>(container(), *router, id, dialogs);
        screen->resize(width, 900);
        screen->show();
        settle();
        return *screen;
    }
    // Dereferences the result without a check, so the id must belong to a stored report.
    Report stored(const QString& id) { return *container().reports().getReportById(id); }
    QLineEdit* line(const QString& key) { return widget<QLineEdit>(screen->form()->input(key), QStringLiteral("input")); }
    // Replaces the content with key events, so the change takes the same path as a user's typing.
    // An empty text needs the Backspace branch: keyClicks() with no characters would leave the
    // selected old text in place.
    void type(const QString& key, const QString& text) {
        QLineEdit* edit = line(key);
        edit->selectAll();
        if (text.isEmpty()) QTest::keyClick(edit, Qt::Key_Backspace);
        else QTest::keyClicks(edit, text);
    }
    QPushButton* button(const char* name) { return widget<QPushButton>(screen.get(), QString::fromLatin1(name)); }
    // Reads the values from the stored JSON without going through an editor. The result is empty
    // when the JSON can't be decoded or has no "values" object. Each value must be a string, since
    // get<std::string>() throws on another type.
    ValuesMap storedValues(const QString& id) {
        const auto json = decodeJsonMap(stored(id).structuredJson);
        ValuesMap out;
        if (json && json->contains("values"))
            for (const auto& item : (*json)["values"].items())
                out.insert(QString::fromStdString(item.key()), QString::fromStdString(item.value().get<std::string>()));
        return out;
    }
};

TEST_F(ReportEditorTest, TypedValuesAreSavedAndComeBackOnReopening) {
    const Report r = draft({.msd = 9.0});
    // The measurement member follows the value as the one number reader reads it: a decimal comma
    // is the same number, and an emptied or unreadable value empties it.
    const struct {
        const char* typed;
        std::optional<double> column;
    } cases[] = {{"12.4", 12.4}, {"12,4", 12.4}, {"", std::nullopt}, {"13", 13}, {"about 12", std::nullopt}};
    for (const auto& c : cases) {
        open(r.id);
        type(QStringLiteral("msd"), QString::fromLatin1(c.typed));
        EXPECT_TRUE(screen->hasUnsavedChanges()) << c.typed;
        // A text that is no number of mm is never skipped silently: it awaits review and says why.
        if (QString::fromLatin1(c.typed) == QStringLiteral("about 12")) {
            EXPECT_TRUE(pendingReviewKeys(reportTemplateForApiId(QStringLiteral("MSD_STAGE")), screen->values(), screen->reviewed())
                            .contains(QStringLiteral("msd")));
            EXPECT_TRUE(widget<QLabel>(screen->form()->input(QStringLiteral("msd")), QStringLiteral("fieldNote"))
                            ->text()
                            .contains(QStringLiteral("is not a number of mm")));
        }
        EXPECT_TRUE(runTask(screen->save()));
        EXPECT_FALSE(screen->hasUnsavedChanges());
        EXPECT_EQ(container().notices().current(), QStringLiteral("Report saved."));
        EXPECT_EQ(storedValues(r.id).value(QStringLiteral("msd")), QString::fromLatin1(c.typed)) << c.typed;
        EXPECT_EQ(stored(r.id).msd, c.column) << c.typed;
        open(r.id);
        EXPECT_EQ(line(QStringLiteral("msd"))->text(), QString::fromLatin1(c.typed));
    }
}

TEST_F(ReportEditorTest, TheReviewCountFollowsBadgesAndMarks) {
    const Report r = draft();
    open(r.id);
    const ReportTemplate& t = reportTemplateForApiId(QStringLiteral("MSD_STAGE"));
    // The expected keys are computed from the screen's own values, marks and notes, so the test
    // doesn't depend on how many required fields the template has.
    const QStringList pending = pendingReviewKeys(t, screen->values(), screen->reviewed(), screen->notes(), screen->plausibility());
    // At least two are needed for what follows: the plural sentence, and a first field that is not
    // also the last.
    ASSERT_GE(pending.size(), 2);
    EXPECT_EQ(screen->pendingCount(), pending.size());
    auto* summary = widget<QLabel>(screen.get(), QStringLiteral("reviewSummaryText"));
    // Compares the start of the sentence, as the summary may go on with other counts after it.
    EXPECT_TRUE(summary->text().startsWith(QStringLiteral("%1 fields still require review").arg(pending.size()))) << summary->text().toStdString();

    // The first field awaiting review has the keyboard.
    EXPECT_EQ(screen->focusWidget(), screen->form()->input(pending.first())->focusTarget());

    TemplateFieldInput* first = screen->form()->input(pending.first());
    EXPECT_TRUE(widget(first, QStringLiteral("reviewBadge"))->isVisible());
    // The button is looked up inside this one field, because each field awaiting review has a
    // button of the same name.
    widget<QToolButton>(first, QStringLiteral("markReviewed"))->click();
    EXPECT_FALSE(widget(first, QStringLiteral("reviewBadge"))->isVisible());
    // Marking is enough to bring the count down; the field's value was not touched.
    EXPECT_EQ(screen->pendingCount(), pending.size() - 1);
    EXPECT_TRUE(screen->reviewed().value(pending.first()));
    EXPECT_TRUE(screen->hasUnsavedChanges());

    // Marking all but one leaves the singular sentence; marking the last hides the summary.
    for (int i = 1; i < pending.size() - 1; ++i)
        widget<QToolButton>(screen->form()->input(pending[i]), QStringLiteral("markReviewed"))->click();
    // The loop started at the second key and stopped before the last. With five pending fields it
    // marks numbers 2 to 4, the first was marked above, and one is left for the singular.
    EXPECT_TRUE(summary->text().startsWith(QStringLiteral("1 field still requires review"))) << summary->text().toStdString();
    widget<QToolButton>(screen->form()->input(pending.last()), QStringLiteral("markReviewed"))->click();
    EXPECT_FALSE(widget(screen.get(), QStringLiteral("reviewSummary"))->isVisible());
}

TEST_F(ReportEditorTest, AChoiceOutsideItsOptionsIsMatchedOrShownAsAwaitingReview) {
    const ReportTemplate& t = reportTemplateForApiId(QStringLiteral("MSD_STAGE"));
    // A copy of the real field from the template, so the cases work with an option that is
    // actually offered instead of a made-up one.
    const TemplateField technique = *t.fieldByKey(QStringLiteral("technique"));
    ASSERT_TRUE(technique.options && !technique.options->isEmpty());
    const QString option = technique.options->first();
    const struct {
        QString stored;
        QString selectedPill;
        bool needsReview;
    } cases[] = {{option, option, false},
                 {option.toLower(), option, false},
                 {option.toUpper(), option, false},
                 {QStringLiteral("Telepathic"), QStringLiteral("Telepathic"), true}};
    for (const auto& c : cases) {
        // The field widget is built alone from a stored text, without an editor around it, to test
        // how it reads that text.
        TemplateFieldInput input(technique, c.stored, true, false);
        QStringList selected;
        for (QPushButton* pill : input.pills())
            if (pill->property("selected").toBool()) selected << pill->text();
        // The whole list is compared, so exactly one pill may be selected. An unknown text gets a
        // pill of its own and stays visible instead of being dropped.
        EXPECT_EQ(selected, QStringList{c.selectedPill}) << c.stored.toStdString();
        EXPECT_EQ(input.needsReview(), c.needsReview) << c.stored.toStdString();
    }
    // The editor stores the option's own spelling.
    const Report r = draft({.structuredJson = Report::encodeStructured({{QStringLiteral("technique"), option.toLower()}}, {})});
    open(r.id);
    // Opening is enough to turn the lower-case text into the option's spelling in the screen's
    // values.
    EXPECT_EQ(screen->values().value(QStringLiteral("technique")), option);
}

TEST_F(ReportEditorTest, SwitchingTemplateKeepsSharedValuesAppliesDefaultsAndDropsForeignMarks) {
    const Report r = draft();
    open(r.id);
    // Both templates have this key, so the typed value has to survive the switch, although it was
    // not saved before.
    type(QStringLiteral("msd"), QStringLiteral("14"));
    widget<QToolButton>(screen->form()->input(QStringLiteral("impression")), QStringLiteral("markReviewed"))->click();
    const ReportTemplate& from = reportTemplateForApiId(QStringLiteral("MSD_STAGE"));
    const ReportTemplate& to = reportTemplateForApiId(QStringLiteral("OBSTETRIC_SCAN"));

    // The switch also writes the report, which is why the stored copy is compared right after it.
    runTask(screen->changeTemplate(TemplateId::obstetricScan));
    const Report after = stored(r.id);
    EXPECT_EQ(after.templateOverride, QStringLiteral("OBSTETRIC_SCAN"));
    EXPECT_EQ(after.templateType, TemplateType::obstetric);
    EXPECT_EQ(screen->values().value(QStringLiteral("msd")), QStringLiteral("14"));
    // Only the presence of a value is checked: where the report already had one, that is kept and
    // the default is not applied.
    for (const TemplateField& f : to.fields())
        if (f.defaultValue && !screen->values().contains(f.key))
            ADD_FAILURE() << "default missing for " << f.key.toStdString();
    // The mark stays only when both templates have the very same field.
    const bool same = from.fieldByKey(QStringLiteral("impression")) == to.fieldByKey(QStringLiteral("impression"));
    // The expectation is computed from the two templates, so the test holds whether or not their
    // impression fields are equal.
    EXPECT_EQ(screen->reviewed().value(QStringLiteral("impression"), false), same);
    EXPECT_EQ(widget<QComboBox>(screen.get(), QStringLiteral("templateList"))->currentText(), QStringLiteral("Obstetric scan"));
    EXPECT_EQ(screen->form()->reportTemplate().id, to.id);

    // Choosing the template in use stores nothing.
    const DateTime before = *stored(r.id).updatedAt;
    runTask(screen->changeTemplate(TemplateId::obstetricScan));
    // An unchanged update time shows that no write took place, which comparing the values alone
    // would not.
    EXPECT_EQ(*stored(r.id).updatedAt, before);
}

// A review mark vouches for one field as it was shown. From the sac-diameter template to the CRL
// one, a key the CRL template shows as another field (another label), or one the sac template did
// not show at all, loses its mark; the very same field keeps it.
TEST_F(ReportEditorTest, ATemplateSwitchKeepsAMarkOnlyForTheVerySameField) {
    const ReportTemplate& from = reportTemplateForApiId(QStringLiteral("MSD_STAGE"));
    const ReportTemplate& to = reportTemplateForApiId(QStringLiteral("CRL_STAGE"));
    const struct {
        const char* key;
        bool kept;
    } cases[] = {
        {"impression", true},         // the same field in both
        {"intrauterine_sac", false},  // the same key, another label
        {"ga", false},                // the same key, another label
        {"crl", false},               // only the CRL template has it
    };
    ReviewedMap marks;
    // Puts a mark on each key before the report is opened, including "crl", which the first
    // template doesn't show, so the switch starts from marks of each kind.
    for (const auto& k : cases) {
        const QString key = QString::fromLatin1(k.key);
        // The fixture holds what the cases say of it: each field awaits review in the CRL template.
        const auto target = to.fieldByKey(key);
        ASSERT_TRUE(target && target->required) << k.key;
        // Fields are compared as a whole and not by key. For "crl" the first template gives no
        // field at all, and an empty optional is unequal to one with a value, so this comes out
        // false as the table says.
        EXPECT_EQ(from.fieldByKey(key) == target, k.kept) << k.key;
        marks.insert(key, true);
    }
    const Report r = draft({.structuredJson = Report::encodeStructured({}, marks)});
    open(r.id);
    runTask(screen->changeTemplate(TemplateId::crlStage));
    ASSERT_EQ(stored(r.id).templateOverride, QStringLiteral("CRL_STAGE"));
    // The marks are checked in the store as well as on the screen, because the switch writes the
    // report itself and a difference would show up on reopening.
    const ReviewedMap storedMarks = stored(r.id).structuredReviewed();
    for (const auto& k : cases) {
        const QString key = QString::fromLatin1(k.key);
        EXPECT_EQ(screen->reviewed().value(key, false), k.kept) << k.key;
        EXPECT_EQ(storedMarks.value(key, false), k.kept) << k.key;
        TemplateFieldInput* input = screen->form()->input(key);
        // isVisibleTo() asks whether the badge is shown within its own field, so the answer
        // doesn't depend on whether the widgets around the field are visible.
        EXPECT_EQ(widget(input, QStringLiteral("reviewBadge"))->isVisibleTo(input), !k.kept) << k.key;
    }
}

TEST_F(ReportEditorTest, FinalizingAsksNamesWhatIsOpenAndFreezesTheReport) {
    const Report r = draft();
    open(r.id);
    const int pending = screen->pendingCount();
    ASSERT_GT(pending, 0);

    // Cancelled: nothing happens.
    EXPECT_FALSE(runTask(screen->finalize()));
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("Finalize report?"));
    EXPECT_TRUE(dialogs.asked[0].text.contains(QStringLiteral("%1 fields still require review").arg(pending)));
    EXPECT_TRUE(dialogs.asked[0].text.contains(QStringLiteral("No impression is given.")));
    EXPECT_EQ(stored(r.id).status, ReportStatus::draft);

    // Each required field without a value is given its reason, one question per field; a reason
    // left as offered is "not obtained". Cancelling any of them finalizes nothing.
    type(QStringLiteral("msd"), QStringLiteral("11"));
    const ReportTemplate& t = reportTemplateForApiId(QStringLiteral("MSD_STAGE"));
    QStringList blank;
    for (const TemplateField& f : t.fields())
        if (f.required && screen->values().value(f.key).trimmed().isEmpty()) blank << f.key;
    ASSERT_GE(blank.size(), 2);
    EXPECT_TRUE(dialogs.asked[0].text.contains(QStringLiteral("%1 required fields have no value").arg(blank.size() + 1)))
        << dialogs.asked[0].text.toStdString();  // the MSD was blank when it was asked
    dialogs.answerNext(DialogAnswer::confirm);
    dialogs.answerTextNext(QStringLiteral("Patient declined"));
    EXPECT_FALSE(runTask(screen->finalize()));  // the second reason was not given
    EXPECT_EQ(stored(r.id).status, ReportStatus::draft);
    dialogs.answerNext(DialogAnswer::confirm);
    dialogs.answerTextNext(QStringLiteral("Patient declined"));
    for (qsizetype i = 1; i < blank.size(); ++i) dialogs.answerTextNext(QString());
    EXPECT_TRUE(runTask(screen->finalize()));
    EXPECT_EQ(stored(r.id).status, ReportStatus::finalized);
    EXPECT_EQ(stored(r.id).msd, 11.0);
    const ValueNotes notes = stored(r.id).structuredNotes();
    EXPECT_EQ(notes.notObtained.value(blank.first()), QStringLiteral("Patient declined"));
    EXPECT_EQ(notes.notObtained.value(blank.last()), QStringLiteral("not obtained"));
    EXPECT_EQ(dialogs.askedText.back().initial, QStringLiteral("not obtained"));
    EXPECT_EQ(router->location(), QStringLiteral("/"));
    const auto versions = store().box(box_names::kReportVersions).records<ReportVersion>();
    ASSERT_EQ(versions.size(), 1u);

    // Reopened: read-only, versions listed, nothing that writes is offered.
    open(r.id);
    EXPECT_TRUE(screen->isReadOnly());
    EXPECT_FALSE(screen->form()->isEditable());
    EXPECT_TRUE(line(QStringLiteral("msd"))->isReadOnly());
    EXPECT_FALSE(button("saveReport")->isEnabled());
    EXPECT_FALSE(button("regenerate")->isEnabled());
    EXPECT_FALSE(button("finalizeReport")->isVisible());
    EXPECT_TRUE(button("exportPdf")->isEnabled());
    EXPECT_FALSE(widget<QComboBox>(screen.get(), QStringLiteral("templateList"))->isEnabled());
    EXPECT_TRUE(widget<QPlainTextEdit>(screen.get(), QStringLiteral("transcript"))->isReadOnly());
    EXPECT_EQ(widget<QLabel>(screen.get(), QStringLiteral("reportStatus"))->text(), QStringLiteral("FINALIZED"));
    EXPECT_TRUE(button("reportVersion1")->text().startsWith(QStringLiteral("Version 1 · finalized ")));

    // Nothing a finalized report is asked to do writes it.
    const Report frozen = stored(r.id);
    EXPECT_FALSE(runTask(screen->save()));
    runTask(screen->regenerate());
    runTask(screen->changeTemplate(TemplateId::crlStage));
    EXPECT_EQ(stored(r.id), frozen);
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(ReportEditorTest, RegenerationCallsTheServiceAsTheTranscriptRequires) {
    // The stored extraction, as the dictation left it.
    const Json extraction = {{"findings", {{"gestational_sac", {{"msd_mm", 12}}}}}};
    const Report r = draft({.rawExtractedFindings = QString::fromStdString(extraction.dump()),
                            .rawReportBody = QStringLiteral("{\"title\":\"Old\",\"sections\":{}}")});
    open(r.id);
    type(QStringLiteral("msd"), QStringLiteral("13"));

    // Unchanged transcript with stored findings: no extraction; the user's values stay.
    runTask(screen->regenerate());
    Json log = service->requests();
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["path"], "/api/v1/reports/regenerate");
    EXPECT_FALSE(log[0]["json"].contains("edited_transcript"));
    // The narrative is written from the values as they stand, not as they were dictated.
    EXPECT_EQ(log[0]["json"]["edited_findings"], Json({{"findings", {{"gestational_sac", {{"msd_mm", 13}}}}}}));
    EXPECT_EQ(screen->values().value(QStringLiteral("msd")), QStringLiteral("13"));
    EXPECT_FALSE(screen->isRegenerating());
    EXPECT_FALSE(screen->hasUnsavedChanges());
    EXPECT_TRUE(stored(r.id).rawReportBody->contains(QStringLiteral("sections")));

    // An edited transcript, saved and reopened, still counts as edited: extraction first, and its
    // values win.
    service->reset();
    auto* transcript = widget<QPlainTextEdit>(screen.get(), QStringLiteral("transcript"));
    widget<QToolButton>(screen.get(), QStringLiteral("transcriptLock"))->click();
    transcript->setPlainText(QStringLiteral("Mean sac diameter 15 mm. No yolk sac."));
    ASSERT_TRUE(runTask(screen->save()));
    open(r.id);
    // The new values are filled into the form there is: nothing is made again for them, and the
    // keyboard stays where it was.
    const QPointer<TemplateForm> form = screen->form();
    QLineEdit* msd = line(QStringLiteral("msd"));
    runTask(screen->regenerate());
    EXPECT_EQ(screen->form(), form.data());
    EXPECT_EQ(line(QStringLiteral("msd")), msd);
    EXPECT_EQ(msd->text(), QStringLiteral("15"));
    log = service->requests();
    ASSERT_EQ(log.size(), 2u) << log.dump();
    EXPECT_EQ(log[0]["path"], "/api/v1/extractions");
    EXPECT_EQ(log[1]["path"], "/api/v1/reports/regenerate");
    EXPECT_EQ(log[1]["json"]["edited_transcript"], "Mean sac diameter 15 mm. No yolk sac.");
    EXPECT_FALSE(log[1]["json"]["edited_findings"].contains("source_transcript"));
    EXPECT_EQ(screen->values().value(QStringLiteral("msd")), QStringLiteral("15"));
    EXPECT_EQ(stored(r.id).msd, 15.0);

    // Regenerating again from the same text is no longer an edit.
    service->reset();
    runTask(screen->regenerate());
    log = service->requests();
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_FALSE(log[0]["json"].contains("edited_transcript"));
}

TEST_F(ReportEditorTest, AFailedRegenerationChangesNothingAndSaysWhy) {
    // This draft carries no stored extraction, so a regeneration has to begin with that call. That
    // is why the fault is set on the extraction path.
    const Report r = draft({.warnings = QStringList{QStringLiteral("old note")}});
    open(r.id);
    type(QStringLiteral("msd"), QStringLiteral("13"));
    const ValuesMap before = screen->values();
    // Taken after typing but before any save, so it still lacks the 13. Comparing with it later
    // shows that the failed run did not save the edit in passing.
    const Report storedBefore = stored(r.id);
    service->addFaults(QStringLiteral("/api/v1/extractions"), Json::array({{{"status", 401}}}));
    runTask(screen->regenerate());
    EXPECT_EQ(container().notices().current(), QStringLiteral("The API key is missing or was refused \u2014 set it in Settings."));
    // The typed value is still on the screen and still counts as unsaved, so the user can correct
    // the key and try again without losing work.
    EXPECT_EQ(screen->values(), before);
    EXPECT_EQ(stored(r.id), storedBefore);
    EXPECT_FALSE(screen->isRegenerating());
    EXPECT_TRUE(screen->hasUnsavedChanges());
}

// A template switch or a regeneration whose store write fails leaves the screen as it was: what the
// form shows is what a later Save writes.
TEST_F(ReportEditorTest, AnOperationWhoseWriteFailsLeavesTheFormAsItWas) {
    const Report r = draft();
    open(r.id);
    type(QStringLiteral("msd"), QStringLiteral("14"));
    widget<QToolButton>(screen->form()->input(QStringLiteral("impression")), QStringLiteral("markReviewed"))->click();
    // Copies of everything the screen shows, taken after the edits: values, marks, narrative and
    // template. The loop compares with these after each failed operation.
    const ValuesMap values = screen->values();
    const ReviewedMap reviewed = screen->reviewed();
    const QString findings = widget<QPlainTextEdit>(screen.get(), QStringLiteral("findings"))->toPlainText();
    const QString formTemplate = screen->form()->reportTemplate().id;
    const std::function<void()> operations[] = {
        [&] { runTask(screen->changeTemplate(TemplateId::obstetricScan)); },
        [&] { runTask(screen->regenerate()); },
    };
    for (const auto& operation : operations) {
        // Set again for each operation, so that both meet a failing write. The service itself
        // answers normally, so the regeneration gets as far as storing its result.
        io->failWrite(1);
        operation();
        EXPECT_EQ(screen->values(), values);
        EXPECT_EQ(screen->reviewed(), reviewed);
        EXPECT_EQ(widget<QPlainTextEdit>(screen.get(), QStringLiteral("findings"))->toPlainText(), findings);
        EXPECT_EQ(screen->form()->reportTemplate().id, formTemplate);
        // The store keeps the old template too, so screen and store still agree on which form the
        // report has.
        EXPECT_EQ(stored(r.id).templateType, TemplateType::msd);
        EXPECT_TRUE(screen->hasUnsavedChanges());
    }
    // Turns the failure off again, so that the save below shows the edits outlasted both
    // operations and can still be written.
    io->failWrite(0);
    ASSERT_TRUE(runTask(screen->save()));
    EXPECT_EQ(storedValues(r.id).value(QStringLiteral("msd")), QStringLiteral("14"));
}

// Each write of the open report failing in turn (a full disk): the user is told what failed and that
// the edits are kept, nothing half-written is shown as done, and the next try succeeds.
TEST_F(ReportEditorTest, EveryFailedWriteIsShownWithItsReasonAndTheEditsKept) {
    const Report r = draft();
    const auto reasonShown = [&](const char* start) {
        const QString notice = container().notices().current();
        EXPECT_TRUE(notice.startsWith(QString::fromUtf8(start))) << notice.toStdString();
        EXPECT_TRUE(notice.contains(QStringLiteral("Your edits are still here")) || !notice.contains(QStringLiteral("saved:")))
            << notice.toStdString();
    };
    const struct {
        const char* name;
        int failingWrite;  // 1: the next
        std::function<void()> operation;
        const char* notice;
    } cases[] = {
        {"save", 1, [&] { EXPECT_FALSE(runTask(screen->save())); }, "The report could not be saved: "},
        {"template switch", 1, [&] { runTask(screen->changeTemplate(TemplateId::obstetricScan)); },
         "The template could not be switched: "},
        {"regenerate", 1, [&] { runTask(screen->regenerate()); }, "The regenerated report could not be saved: "},
        {"finalize, its save", 1,
         [&] {
             dialogs.answerNext(DialogAnswer::confirm);
             for (qsizetype i = 0; i < screen->draft().requiredWithoutValue().size(); ++i) dialogs.answerTextNext(QString());
             EXPECT_FALSE(runTask(screen->finalize()));
         },
         "The report could not be saved: "},
        {"finalize, its version", 2,
         [&] {
             dialogs.answerNext(DialogAnswer::confirm);
             for (qsizetype i = 0; i < screen->draft().requiredWithoutValue().size(); ++i) dialogs.answerTextNext(QString());
             EXPECT_FALSE(runTask(screen->finalize()));
         },
         "The report was saved but could not be finalized: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(r.id);
        type(QStringLiteral("msd"), QStringLiteral("14"));
        // Whatever opening the editor wrote is on disk before the failure is armed: the failing write
        // is the operation's own.
        settle();
        for (const QString& box : box_names::all()) runTask(store().box(box).flush());
        io->failWrite(c.failingWrite);
        c.operation();
        io->failWrite(0);
        reasonShown(c.notice);
        EXPECT_EQ(stored(r.id).status, ReportStatus::draft);
        EXPECT_EQ(stored(r.id).templateType, TemplateType::msd);
        EXPECT_EQ(screen->values().value(QStringLiteral("msd")), QStringLiteral("14"));
        if (c.failingWrite == 1) {
            EXPECT_TRUE(screen->hasUnsavedChanges());
        }
    }

    // Answering "Save" to the leave question when the save fails keeps the user here and says why.
    open(r.id);
    router->go(QStringLiteral("/report-editor/") + r.id);
    type(QStringLiteral("msd"), QStringLiteral("15"));
    dialogs.answerNext(DialogAnswer::save);
    io->failWrite(1);
    router->go(QStringLiteral("/"));
    // The save is written on the store's own thread: the failure stays armed until it has been met.
    ASSERT_TRUE(eventually(
        [&] { return container().notices().current().startsWith(QStringLiteral("The report could not be saved: ")); }));
    settle();
    io->failWrite(0);
    EXPECT_NE(router->location(), QStringLiteral("/"));
    reasonShown("The report could not be saved: ");
    EXPECT_TRUE(screen->hasUnsavedChanges());
}

TEST_F(ReportEditorTest, NewWarningsBringADismissedBannerBack) {
    const Report r = draft({.warnings = QStringList{QStringLiteral("<b>MSD</b> unclear")}});
    open(r.id);
    auto* banner = widget<WarningsBanner>(screen.get(), QStringLiteral("warningsBanner"));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->title(), QStringLiteral("Notes from the reporting service"));
    EXPECT_EQ(banner->body(), QStringLiteral("• <b>MSD</b> unclear"));  // as written, never markup
    banner->dismiss();
    runTask(container().reports().updateReport(stored(r.id)));
    settle();
    EXPECT_FALSE(banner->isVisible());
    runTask(container().reports().updateReport(stored(r.id).copyWith({.manualReviewRequired = true})));
    settle();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->title(), QStringLiteral("Manual review required"));
}


// A CRL draft made the way a dictation makes one: the service's extraction and narrative.
Report dictatedCrlDraft(AppContainer& app, const QString& patientId, const Json& findings, const QString& narrative) {
    // The draft goes through assembleReport() with an answer filled in by hand, so the values,
    // defaults and notes arise as they do for a dictation, but no request is made and the
    // service's log stays empty.
    Report base = ReportList::newDraft(patientId, TemplateType::crl, QStringLiteral("dictation"));
    ServiceAnswer answer;
    answer.extractedFindings = Json{{"findings", findings}};
    answer.report.sections = Json{{"findings", narrative.toStdString()}};
    Report r = assembleReport(base, answer, ScanType::earlyObCrl, QStringLiteral("CRL_STAGE"));
    // newDraft() is called on the class and not on the container's list, so this update is what
    // puts the report into the store.
    runTask(app.reports().updateReport(r));
    return *app.reports().getReportById(r.id);
}

// The CRL of 23 mm and the age of 9 weeks 1 day fit together, so a draft made from this starts
// without a plausibility warning. Technique is in lower case on purpose, and uterus and adnexae
// are left out so that their defaults come in.
const Json kCrlFindings = {{"technique", "transvaginal"},
                           {"gestational_sac", {{"present", true}}},
                           {"crl_mm", 23},
                           {"gestational_age", {{"weeks", 9}, {"days", 1}}},
                           {"fetal_cardiac_activity", {{"present", true}, {"fhr_bpm", 160}}}};

TEST_F(ReportEditorTest, AChangedValueMarksTheNarrativeStaleUntilItIsWrittenAgain) {
    const Report r = dictatedCrlDraft(container(), patient.id, kCrlFindings, QStringLiteral("Live embryo, heart rate 160 bpm."));
    open(r.id);
    auto* note = widget(screen.get(), QStringLiteral("staleNarrative"));
    EXPECT_FALSE(note->isVisible());

    type(QStringLiteral("fhr"), QStringLiteral("158"));
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(widget<QLabel>(note, QStringLiteral("staleNarrativeText"))->text().contains(
        QStringLiteral("Fetal Heart Rate (FHR): 160 bpm \u2192 158 bpm")));
    // Finalizing asks first and names the field.
    EXPECT_FALSE(runTask(screen->finalize()));
    EXPECT_TRUE(dialogs.asked.back().text.contains(QStringLiteral("Fetal Heart Rate (FHR): 160 bpm \u2192 158 bpm")))
        << dialogs.asked.back().text.toStdString();

    // Written again through the service from the values as they stand.
    button("rewriteNarrative")->click();
    QTRY_VERIFY(!screen->isRegenerating());
    settle();
    const Json log = service->requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["json"]["edited_findings"]["findings"]["fetal_cardiac_activity"]["fhr_bpm"], 158);
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(screen->staleNarrativeValues().empty());
    EXPECT_EQ(stored(r.id).structuredNotes().narrativeFrom->value(QStringLiteral("fhr")), QStringLiteral("158"));

    // "Keep as written" keeps the narrative, with the correction printed beside it.
    type(QStringLiteral("fhr"), QStringLiteral("150"));
    EXPECT_TRUE(note->isVisible());
    button("keepNarrative")->click();
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(screen->notes().narrativeCorrections,
              QStringList{QStringLiteral("Fetal Heart Rate (FHR): 158 bpm \u2192 150 bpm")});
}

// A clinical finding raised by the rules is titled as the program's own check, and finalizing asks
// for the sonographer's decision on it, kept with the signed report; a narrative that predates a
// correction is signed only beside that correction.
TEST_F(ReportEditorTest, FinalizingKeepsTheDecisionOnAClinicalFindingAndTheNarrativesCorrections) {
    const Report r =
        dictatedCrlDraft(container(), patient.id, kCrlFindings, QStringLiteral("Live embryo, heart rate 160 bpm."));
    open(r.id);
    type(QStringLiteral("fhr"), QStringLiteral("85"));
    auto* banner = widget<WarningsBanner>(screen.get(), QStringLiteral("warningsBanner"));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->title(), QStringLiteral("Corvanta\u2019s checks of this report"));
    EXPECT_TRUE(banner->body().startsWith(QStringLiteral("Clinical findings to review:\n• Fetal heart rate 85 bpm")))
        << banner->body().toStdString();

    dialogs.answerNext(DialogAnswer::confirm);
    dialogs.answerTextNext(QStringLiteral("Reviewed: bradycardia seen, referred to the fetal medicine unit"));
    for (int i = 0; i < 8; ++i) dialogs.answerTextNext(QString());
    ASSERT_TRUE(runTask(screen->finalize()));
    const TextQuestion& asked = dialogs.askedText.front();
    EXPECT_EQ(asked.title, QStringLiteral("Decision on a clinical finding"));
    EXPECT_TRUE(asked.text.startsWith(QStringLiteral("Fetal heart rate 85 bpm"))) << asked.text.toStdString();

    const Report signedReport = stored(r.id);
    EXPECT_EQ(signedReport.status, ReportStatus::finalized);
    const ValueNotes notes = signedReport.structuredNotes();
    ASSERT_EQ(notes.decisions.size(), 1);
    EXPECT_TRUE(notes.decisions.begin()->first.startsWith(kClinicalPrefix));
    EXPECT_EQ(notes.decisions.begin()->second,
              QStringLiteral("Reviewed: bradycardia seen, referred to the fetal medicine unit"));
    EXPECT_EQ(notes.narrativeCorrections, QStringList{QStringLiteral("Fetal Heart Rate (FHR): 160 bpm \u2192 85 bpm")});
}

TEST_F(ReportEditorTest, TemplateDefaultsShowAsSuchAwaitReviewAndAreConfirmedAtOnce) {
    const Report r = dictatedCrlDraft(container(), patient.id, kCrlFindings, QStringLiteral("Live embryo."));
    open(r.id);
    // The dictated technique reached its field in the option's own spelling.
    EXPECT_EQ(screen->values().value(QStringLiteral("technique")), QStringLiteral("Transvaginal"));
    // Only the administrative default: no finding is filled in for the sonographer.
    EXPECT_EQ(unconfirmedDefaults(screen->values(), screen->reviewed(), screen->notes()),
              QStringList{QStringLiteral("indication")});
    EXPECT_TRUE(screen->values().value(QStringLiteral("pouch_of_douglas")).isEmpty());
    TemplateFieldInput* indication = screen->form()->input(QStringLiteral("indication"));
    EXPECT_TRUE(indication->needsReview());
    EXPECT_EQ(widget<QLabel>(indication, QStringLiteral("reviewReason"))->text(),
              QStringLiteral("DEFAULT \u2014 NOT DICTATED"));
    EXPECT_TRUE(
        widget<QLabel>(indication, QStringLiteral("fieldNote"))->text().contains(QStringLiteral("not dictated")));
    auto* summary = widget<QLabel>(screen.get(), QStringLiteral("reviewSummaryText"));
    EXPECT_TRUE(summary->text().contains(QStringLiteral("1 template default not dictated")))
        << summary->text().toStdString();
    EXPECT_FALSE(runTask(screen->finalize()));
    EXPECT_TRUE(dialogs.asked.back().text.contains(QStringLiteral("1 value comes from the template's defaults")));

    auto* confirm = button("confirmDefaults");
    EXPECT_TRUE(confirm->isVisible());
    EXPECT_EQ(confirm->text(), QStringLiteral("Confirm default"));
    confirm->click();
    EXPECT_TRUE(unconfirmedDefaults(screen->values(), screen->reviewed(), screen->notes()).isEmpty());
    EXPECT_FALSE(indication->needsReview());
    EXPECT_FALSE(confirm->isVisible());
    ASSERT_TRUE(runTask(screen->save()));
    EXPECT_TRUE(stored(r.id).structuredReviewed().value(QStringLiteral("indication")));
}

TEST_F(ReportEditorTest, APlausibilityWarningNamesTheRuleMarksTheFieldsAndIsStored) {
    const Report r = dictatedCrlDraft(container(), patient.id, kCrlFindings, QStringLiteral("Live embryo."));
    open(r.id);
    auto* banner = widget<WarningsBanner>(screen.get(), QStringLiteral("warningsBanner"));
    EXPECT_FALSE(banner->isVisible());
    // The due date is the pregnancy's, which this CRL scan dates, and says so.
    EXPECT_TRUE(screen->notes().calculated.contains(QStringLiteral("edd")));
    EXPECT_TRUE(widget<QLabel>(screen->form()->input(QStringLiteral("edd")), QStringLiteral("fieldNote"))
                    ->text()
                    .startsWith(QStringLiteral("The pregnancy's due date, dated by CRL of")))
        << widget<QLabel>(screen->form()->input(QStringLiteral("edd")), QStringLiteral("fieldNote"))
               ->text()
               .toStdString();

    type(QStringLiteral("ga"), QStringLiteral("11w 0d"));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(banner->body().contains(QStringLiteral("Robinson & Fleming 1975"))) << banner->body().toStdString();
    for (const char* key : {"crl", "ga"}) {
        TemplateFieldInput* input = screen->form()->input(QString::fromLatin1(key));
        EXPECT_TRUE(input->needsReview()) << key;
        EXPECT_EQ(widget<QLabel>(input, QStringLiteral("reviewReason"))->text(), QStringLiteral("CHECK VALUE"));
    }
    // The calculated due date followed the new age; the check changed no value by itself.
    EXPECT_EQ(screen->values().value(QStringLiteral("crl")), QStringLiteral("23"));
    ASSERT_TRUE(runTask(screen->save()));
    const QStringList warnings = stored(r.id).warnings;
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith(kPlausibilityPrefix));
    EXPECT_FALSE(runTask(screen->finalize()));
    EXPECT_TRUE(dialogs.asked.back().text.contains(QStringLiteral("Open warnings of the program's checks:")));

    // Put right, the warning goes from the screen and from the stored report.
    type(QStringLiteral("ga"), QStringLiteral("9w 1d"));
    EXPECT_FALSE(banner->isVisible());
    ASSERT_TRUE(runTask(screen->save()));
    EXPECT_TRUE(stored(r.id).warnings.isEmpty());
}

TEST_F(ReportEditorTest, AnEmptiedNarrativeIsStoredEmpty) {
    const Report r = draft({.findings = QStringLiteral("Old narrative that no longer holds.")});
    open(r.id);
    widget<QPlainTextEdit>(screen.get(), QStringLiteral("findings"))->clear();
    ASSERT_TRUE(runTask(screen->save()));
    EXPECT_EQ(container().notices().current(), QStringLiteral("Report saved."));
    // An unset narrative and an empty one are treated alike here; what matters is that the old
    // text is gone.
    EXPECT_EQ(stored(r.id).findings.value_or(QString()), QString());
    open(r.id);
    // Opened again to make sure that an empty narrative isn't filled in from elsewhere when the
    // report is loaded.
    EXPECT_TRUE(widget<QPlainTextEdit>(screen.get(), QStringLiteral("findings"))->toPlainText().isEmpty());
}

// The narrative the user types is what Save stores; a regeneration replaces it with the service's
// new narrative (its findings section, else its rendered text), stores that and shows it, and one
// that brings no narrative leaves none.
TEST_F(ReportEditorTest, TheNarrativeIsStoredAsTypedAndAsARegenerationWritesIt) {
    const Report r = draft({.findings = QStringLiteral("Old narrative.")});
    open(r.id);
    auto* findings = widget<QPlainTextEdit>(screen.get(), QStringLiteral("findings"));
    EXPECT_EQ(findings->toPlainText(), QStringLiteral("Old narrative."));
    findings->setPlainText(QStringLiteral("Typed by the sonographer."));
    EXPECT_TRUE(screen->hasUnsavedChanges());
    ASSERT_TRUE(runTask(screen->save()));
    EXPECT_EQ(stored(r.id).findings, QStringLiteral("Typed by the sonographer."));
    // The findings pointer above belongs to the editor destroyed here, so the widget is looked up
    // again afterwards.
    open(r.id);
    EXPECT_EQ(widget<QPlainTextEdit>(screen.get(), QStringLiteral("findings"))->toPlainText(),
              QStringLiteral("Typed by the sonographer."));

    const struct {
        const char* name;
        Json sections;
        const char* rendered;
        const char* narrative;
    } cases[] = {
        {"a findings section", Json{{"findings", "Single live embryo."}}, "Title\nSingle live embryo.", "Single live embryo."},
        {"rendered text only", Json::object(), "Rendered narrative.", "Rendered narrative."},
        {"no narrative", Json::object(), "", ""},
    };
    // The cases run on one open report, each replacing the narrative of the one before. The last
    // must therefore clear the text the second has put there.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A complete answer in the service's form, varied in two places: the sections and the
        // rendered text. In the first case both are given and differ, which shows that the section
        // is preferred.
        const Json answer = {{"request_id", "r"},
                             {"template", {{"selection_reason", "kept"}, {"confidence", 1.0}}},
                             {"report", {{"title", "Early pregnancy"}, {"status", "draft"}, {"sections", k.sections},
                                         {"rendered_text", k.rendered}}},
                             {"warnings", Json::array()},
                             {"manual_review_required", false}};
        // The fault list is used here to script a normal answer with status 200 for the next call
        // to this path.
        service->addFaults(QStringLiteral("/api/v1/reports/regenerate"), Json::array({{{"status", 200}, {"body", answer}}}));
        runTask(screen->regenerate());
        const QString expected = QString::fromUtf8(k.narrative);
        // Store and screen are compared with the same text, because a regeneration both writes its
        // result and shows it.
        EXPECT_EQ(stored(r.id).findings.value_or(QString()).toStdString(), expected.toStdString());
        EXPECT_EQ(widget<QPlainTextEdit>(screen.get(), QStringLiteral("findings"))->toPlainText().toStdString(),
                  expected.toStdString());
        // The result is already stored, so showing it must not count as an edit of the user's.
        EXPECT_FALSE(screen->hasUnsavedChanges());
    }
}

// The user leaves the editor while the service works on a regeneration: its answer, arriving after
// the screen is gone, is neither applied nor written, whichever call it was waiting for.
TEST_F(ReportEditorTest, ARegenerationAnsweredAfterTheEditorIsLeftIsDropped) {
    // The two calls a regeneration makes after an edited transcript. The screen is destroyed once
    // during each of them.
    const char* const calls[] = {"/api/v1/extractions", "/api/v1/reports/regenerate"};
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        service->reset();
        const Report r = draft({.findings = QStringLiteral("Narrative before.")});
        open(r.id);
        auto* transcript = widget<QPlainTextEdit>(screen.get(), QStringLiteral("transcript"));
        widget<QToolButton>(screen.get(), QStringLiteral("transcriptLock"))->click();
        // The edit makes the extraction necessary. Without it, the round for that path might wait
        // for a request that is not made.
        transcript->setPlainText(QStringLiteral("Mean sac diameter 15 mm. No yolk sac."));
        ASSERT_TRUE(runTask(screen->save()));
        const Report before = stored(r.id);
        // The answer is delayed and not refused, so a valid result does arrive after the screen is
        // gone.
        service->addFaults(QString::fromLatin1(call), Json::array({{{"delay_ms", 600}}}));
        // Started but not awaited yet: the task runs up to its first wait and is kept here, so
        // that it can be finished later.
        QCoro::Task<void> regeneration = screen->regenerate();
        // Waits until the service has logged the request, which makes sure that the screen goes
        // away during this call and not before it.
        ASSERT_TRUE(eventually([&] {
            for (const auto& request : service->requests())
                if (request["path"] == call) return true;
            return false;
        }));
        screen.reset();  // as when the window shows another screen
        // Lets the task run to its end without its screen. It must neither touch the destroyed
        // editor nor write, which the comparison below checks for the store.
        runTask(std::move(regeneration));
        settle();
        EXPECT_EQ(stored(r.id), before);
    }
}

// Export previews the report as stored. A draft is saved first, so the PDF carries what the form
// shows; a finalized report cannot be saved, and prints as it was signed without any write.
TEST_F(ReportEditorTest, ExportPreviewsTheStoredReportAndAFinalizedOneNeedsNoSave) {
    for (const bool finalized : {false, true}) {
        SCOPED_TRACE(finalized ? "finalized" : "draft");
        const Report r = draft();
        // Finalized directly through the list, without the editor's questions, as only the
        // resulting state matters here.
        if (finalized) runTask(container().reports().finalizeReport(r.id));
        open(r.id);
        ASSERT_EQ(screen->isReadOnly(), finalized);
        // Left unsaved on purpose: the export has to store it, or the PDF would lack the 17.5.
        if (!finalized) type(QStringLiteral("msd"), QStringLiteral("17.5"));
        const Report before = stored(r.id);
        runTask(screen->exportPdf());
        // The preview is a child of the screen, so it can be found by its type. If none was
        // opened, the notice in the message says why.
        auto* preview = screen->findChild<ReportPreviewDialog*>();
        ASSERT_TRUE(preview) << container().notices().current().toStdString();
        EXPECT_TRUE(preview->isVisible());
        EXPECT_FALSE(preview->report().pdf.isEmpty());
        if (finalized) {
            // The whole record is the same as before, so exporting did not even change its update
            // time.
            EXPECT_EQ(stored(r.id), before);
        } else {
            EXPECT_EQ(stored(r.id).msd, 17.5);
            EXPECT_TRUE(pdfText(preview->report().pdf).contains(QStringLiteral("17.5")));
        }
        // Closed before the next round, so that the search for a preview there can't find this
        // one.
        preview->close();
        settle();
    }
}

TEST_F(ReportEditorTest, AFinalizedReportShowsTheNameItWasSignedWithNotTodays) {
    runTask(container().settings().setSonographerName(QStringLiteral("Dr Today")));
    // Stored as already finalized and with no sonographer among its values, unlike a report
    // finalized through the editor below.
    const Report finalized = draft({.status = ReportStatus::finalized,
                                    .structuredJson = Report::encodeStructured({{QStringLiteral("msd"), QStringLiteral("12")}}, {})});
    open(finalized.id);
    // The field stays empty: filling in the current name would credit the report to someone who
    // may not have signed it.
    EXPECT_FALSE(screen->values().contains(QStringLiteral("sonographer")));

    // A draft finalized now keeps the name of this moment with it.
    const Report r = draft();
    open(r.id);
    EXPECT_EQ(screen->values().value(QStringLiteral("sonographer")), QStringLiteral("Dr Today"));
    dialogs.answerNext(DialogAnswer::confirm);
    // One empty reply for each blank field, with some to spare. Replies that are not asked for
    // stay unused.
    for (int i = 0; i < 8; ++i) dialogs.answerTextNext(QString());
    ASSERT_TRUE(runTask(screen->finalize()));
    // Changed after signing, so the last check can tell a stored name from one read out of the
    // settings.
    runTask(container().settings().setSonographerName(QStringLiteral("Dr Tomorrow")));
    open(r.id);
    EXPECT_EQ(screen->values().value(QStringLiteral("sonographer")), QStringLiteral("Dr Today"));
}

// The biometry read as the user types: each value's centile under it, the charts under the
// biometry following the new value; the draft stores what it read. Once finalized, the report shows
// what it was signed with, whatever the Settings say later.
TEST_F(ReportEditorTest, CentilesAndChartsFollowTheBiometryAndAFinalizedReportKeepsThem) {
    // Dated by the LMP (32w 3d today), which the scan's HC confirms within ACOG's 21 days: the sizes
    // are read against that age. (A first scan its HC dated would have nothing to compare them with.)
    const QString lmp = QDate::currentDate().addDays(-(32 * 7 + 3)).toString(Qt::ISODate);
    const auto biometry = [lmp](const char* ac) {
        return ValuesMap{
            {QStringLiteral("bpd"), QStringLiteral("82")},    {QStringLiteral("hc"), QStringLiteral("296")},
            {QStringLiteral("ac"), QString::fromLatin1(ac)},  {QStringLiteral("fl"), QStringLiteral("61")},
            {QStringLiteral("ga"), QStringLiteral("32w 3d")}, {QStringLiteral("lmp"), lmp}};
    };
    const Report r = draft({.templateType = TemplateType::obstetric, .structuredJson = Report::encodeStructured(biometry("280"), {})});
    open(r.id);
    const auto note = [&](const char* key) {
        return widget<QLabel>(screen->form()->input(QString::fromLatin1(key)), QStringLiteral("fieldNote"))->text();
    };
    auto* panel = widget<GrowthChartPanel>(screen.get(), QStringLiteral("growthCharts"));
    ASSERT_TRUE(panel->isVisible());
    ASSERT_EQ(panel->charts().size(), 4u);
    EXPECT_FALSE(note("ac").contains(QStringLiteral("below the 3rd")));
    const double before = panel->charts()[1].today->value;

    type(QStringLiteral("ac"), QStringLiteral("245"));
    EXPECT_TRUE(note("ac").contains(QStringLiteral("below the 3rd centile"))) << note("ac").toStdString();
    EXPECT_TRUE(note("ac").endsWith(QStringLiteral("<1st centile")));
    EXPECT_DOUBLE_EQ(panel->charts()[1].today->value, 245);
    EXPECT_NE(panel->charts()[1].today->value, before);
    ASSERT_TRUE(runTask(screen->save()));
    const ValueNotes saved = stored(r.id).structuredNotes();
    ASSERT_TRUE(saved.growth);
    EXPECT_EQ(saved.growth->readings.value(QStringLiteral("ac")), QStringLiteral("<1st centile"));

    // Finalized under INTERGROWTH-21st; a later choice of Hadlock leaves the signed centiles alone.
    dialogs.answerNext(DialogAnswer::confirm);
    for (int i = 0; i < 32; ++i) dialogs.answerTextNext(QString());
    ASSERT_TRUE(runTask(screen->finalize()));
    runTask(container().settings().setGrowthReference(biometry::GrowthReference::hadlock));
    open(r.id);
    EXPECT_TRUE(note("ac").endsWith(QStringLiteral("<1st centile")));
    EXPECT_EQ(widget<GrowthChartPanel>(screen.get(), QStringLiteral("growthCharts"))->charts().front().reference,
              biometry::GrowthReference::intergrowth21st);
}

// A signed report is amended through a reason asked for (none: nothing happens), reopens for
// correction saying what it amends, and is signed again as an amended version; an addendum is
// signed text added as the next version. Every version stays listed, each printable.
TEST_F(ReportEditorTest, ASignedReportIsAmendedWithItsReasonAndGivenAnAddendum) {
    const Report r = draft({.msd = 12.0});
    runTask(container().reports().finalizeReport(r.id));
    open(r.id);
    EXPECT_TRUE(button("amendReport")->isVisible());
    EXPECT_TRUE(button("addAddendum")->isVisible());

    // Without a signer's name nothing is asked.
    runTask(screen->amend());
    EXPECT_TRUE(dialogs.askedText.empty());
    runTask(container().settings().setSonographerName(QStringLiteral("J. Whitfield")));

    // Cancelled, or no reason: the report stays signed.
    dialogs.answerTextNext(std::nullopt);
    runTask(screen->amend());
    dialogs.answerTextNext(QStringLiteral("   "));
    runTask(screen->amend());
    ASSERT_EQ(dialogs.askedText.size(), 2u);
    EXPECT_EQ(dialogs.askedText[0].title, QStringLiteral("Amend the signed report?"));
    EXPECT_TRUE(dialogs.askedText[0].text.contains(QStringLiteral("Version 1 stays as it was signed")));
    EXPECT_EQ(stored(r.id).status, ReportStatus::finalized);

    dialogs.answerTextNext(QStringLiteral("MSD was 21 mm, not 12 mm"));
    runTask(screen->amend());
    EXPECT_EQ(stored(r.id).status, ReportStatus::draft);
    ASSERT_TRUE(stored(r.id).amendment);
    EXPECT_EQ(stored(r.id).amendment->by, QStringLiteral("J. Whitfield"));
    open(r.id);
    EXPECT_FALSE(screen->isReadOnly());
    EXPECT_TRUE(widget<QLabel>(screen.get(), QStringLiteral("amendingNote"))
                    ->text()
                    .contains(QStringLiteral("Amending version 1 (signed ")));
    EXPECT_FALSE(button("amendReport")->isVisible());
    type(QStringLiteral("msd"), QStringLiteral("21"));
    dialogs.answerNext(DialogAnswer::confirm);
    for (qsizetype i = 0; i < screen->draft().requiredWithoutValue().size(); ++i) dialogs.answerTextNext(QString());
    ASSERT_TRUE(runTask(screen->finalize()));
    const auto amended = container().reportVersions().latest(r.id);
    ASSERT_TRUE(amended);
    EXPECT_EQ(amended->version, 2);
    EXPECT_TRUE(amended->isAmendment());
    EXPECT_EQ(amended->reason, QStringLiteral("MSD was 21 mm, not 12 mm"));
    EXPECT_EQ(frozenReport(*container().reportVersions().of(r.id).front())->msd, 12.0) << "version 1 as it was signed";

    open(r.id);
    dialogs.answerTextNext(QStringLiteral("Discussed with the consultant."));
    runTask(screen->addAddendum());
    EXPECT_EQ(container().notices().current(), QStringLiteral("Addendum signed (version 3)."));
    ASSERT_EQ(stored(r.id).addenda.size(), 1u);
    EXPECT_EQ(stored(r.id).status, ReportStatus::finalized);
    EXPECT_EQ(stored(r.id).msd, 21.0);
    settle();
    EXPECT_TRUE(button("reportVersion1")->text().startsWith(QStringLiteral("Version 1 · finalized ")));
    EXPECT_TRUE(button("reportVersion2")->text().startsWith(QStringLiteral("Version 2 · amended ")));
    EXPECT_TRUE(button("reportVersion3")->text().startsWith(QStringLiteral("Version 3 · addendum ")));
}

TEST_F(ReportEditorTest, MissingReportOrPatient) {
    // An id that was never stored: the editor shows a page of its own instead of a form, with a
    // way back.
    open(QStringLiteral("no-such-report"));
    EXPECT_TRUE(screen->isMissing());
    EXPECT_EQ(widget<EmptyState>(screen.get(), QStringLiteral("reportNotFound"))->title(), QStringLiteral("Report not found"));
    widget<QPushButton>(screen.get(), QStringLiteral("backToDashboard"))->click();
    EXPECT_EQ(router->location(), QStringLiteral("/"));

    // The report exists but its patient id leads nowhere. This is a different state from a missing
    // report: the text can still be read, but not changed.
    Report orphan = runTask(container().reports().createReport(QStringLiteral("gone"), TemplateType::msd, QStringLiteral("text")));
    open(orphan.id);
    EXPECT_FALSE(screen->isMissing());
    EXPECT_TRUE(screen->isReadOnly());
    EXPECT_TRUE(widget<QLabel>(screen.get(), QStringLiteral("readOnlyNote"))->isVisible());
    EXPECT_FALSE(button("saveReport")->isEnabled());
    // Unlike a finalized report, one without its patient can't be exported either.
    EXPECT_FALSE(button("exportPdf")->isEnabled());
    EXPECT_FALSE(button("finalizeReport")->isEnabled());
    // findChild() is used directly because the card is expected to be absent.
    EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("patientSummaryCard")), nullptr);
}

TEST_F(ReportEditorTest, LeavingWithUnsavedEditsAsksFirst) {
    const struct {
        bool edit;
        std::optional<DialogAnswer> answer;  // none: no question expected
        bool leaves;
        bool saved;
    } cases[] = {{false, std::nullopt, true, false},
                 {true, DialogAnswer::cancel, false, false},
                 {true, DialogAnswer::discard, true, false},
                 {true, DialogAnswer::save, true, true}};
    for (const auto& c : cases) {
        const Report r = draft();
        open(r.id);
        // Moves the router to the editor's path, so that going to "/" below really leaves it.
        // Nothing has been edited yet, so no question comes up here.
        router->go(QStringLiteral("/report-editor/") + r.id);
        if (c.edit) type(QStringLiteral("msd"), QStringLiteral("17"));
        // The list grows over the cases, so it is cleared before the step whose question is
        // counted.
        dialogs.asked.clear();
        if (c.answer) dialogs.answerNext(*c.answer);
        router->go(QStringLiteral("/"));
        settle();
        if (c.saved) {
            // Saving takes the event loop, so the move to "/" comes some time after the answer.
            EXPECT_TRUE(QTest::qWaitFor([&] { return router->location() == QStringLiteral("/"); }, 5000));
        }
        EXPECT_EQ(dialogs.asked.size(), c.answer ? 1u : 0u);
        if (c.answer) {
            EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("Discard unsaved changes?"));
        }
        // Compared in both directions: after Cancel the location must still be the editor's. The
        // answer's number is printed to show which case failed.
        EXPECT_EQ(router->location() == QStringLiteral("/"), c.leaves) << static_cast<int>(c.answer.value_or(DialogAnswer::confirm));
        // Each case has a new draft without an MSD of 17, so finding that value shows that this
        // round stored it.
        EXPECT_EQ(stored(r.id).msd == 17.0, c.saved);
        screen.reset();
    }
}

TEST_F(ReportEditorTest, TheTemplateSelectorShowsConfidenceAndOffersThreeTemplates) {
    const struct {
        std::optional<double> confidence;
        const char* shown;  // empty: no percentage
    } cases[] = {{0.874, "87%"}, {0.875, "88%"}, {1.3, "100%"}, {0.0, "0%"}, {std::nullopt, ""}};
    for (const auto& c : cases) {
        Report r = draft();
        r.templateConfidence = c.confidence;
        runTask(container().reports().updateReport(r));
        open(r.id);
        auto* label = widget<QLabel>(screen.get(), QStringLiteral("templateConfidence"));
        EXPECT_EQ(label->isVisible(), c.confidence.has_value());
        if (c.confidence) {
            EXPECT_EQ(label->text(), QString::fromLatin1(c.shown));
        }
    }
    // A template the list does not offer shows the first, and choosing that one is a change.
    const Report generic = draft({.templateOverride = QStringLiteral("GENERIC_EARLY_OBS")});
    open(generic.id);
    auto* list = widget<QComboBox>(screen.get(), QStringLiteral("templateList"));
    EXPECT_EQ(list->count(), 3);
    // The list can't show the report's own template, so its first entry stands there although the
    // report doesn't use it.
    EXPECT_EQ(list->currentText(), QStringLiteral("MSD stage"));
    // Emitted by hand, as a combo box sends activated() for a user's choice and not when its index
    // is set by code. The index is 0 already, so a handler waiting for the index to change would
    // miss this choice.
    emit list->activated(0);
    // The handler starts a switch that ends with a write, so the stored template is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stored(generic.id).templateOverride == QStringLiteral("MSD_STAGE"); }, 5000));
}

TEST_F(ReportEditorTest, CtrlSSavesAndCtrlEnterFinalizesFromTheKeyboard) {
    const Report r = draft();
    open(r.id);
    // Keyboard shortcuts are delivered in an active window, so the test can't go on until this one
    // is.
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    type(QStringLiteral("msd"), QStringLiteral("13"));
    // Sent to the field being edited, where the user's cursor would be, so the line edit must let
    // the shortcut pass.
    QTest::keyClick(line(QStringLiteral("msd")), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->hasUnsavedChanges(); }, 5000));
    EXPECT_EQ(stored(r.id).msd, 13.0);

    // Ctrl+Enter asks the button's question: cancelled, the report stays a draft; confirmed (from the
    // keypad's Enter this time), it is finalized.
    dialogs.asked.clear();
    // The main Enter key and the keypad's have different key codes in Qt, Key_Return and
    // Key_Enter, so both are tried in this test.
    QTest::keyClick(line(QStringLiteral("msd")), Qt::Key_Return, Qt::ControlModifier);
    settle();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("Finalize report?"));
    EXPECT_EQ(stored(r.id).status, ReportStatus::draft);
    dialogs.answerNext(DialogAnswer::confirm);
    for (int i = 0; i < 8; ++i) dialogs.answerTextNext(QString());  // "not obtained" for each blank field
    QTest::keyClick(line(QStringLiteral("msd")), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    // The shortcut gives the test no task to await, so the result is looked for in the store.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stored(r.id).status == ReportStatus::finalized; }, 5000));
}

TEST_F(ReportEditorTest, ClosingTheWindowWithUnsavedEditsAsksFirst) {
    // The window asks the router before it closes (no destination); the editor answers, and after
    // a save closes its window itself.
    const struct {
        bool edit;
        std::optional<DialogAnswer> answer;  // none: no question expected
        bool mayCloseAtOnce;
        bool saved;
    } cases[] = {{false, std::nullopt, true, false},
                 {true, DialogAnswer::cancel, false, false},
                 {true, DialogAnswer::discard, true, false},
                 {true, DialogAnswer::save, false, true}};
    for (const auto& c : cases) {
        const Report r = draft();
        open(r.id);
        if (c.edit) type(QStringLiteral("msd"), QStringLiteral("17"));
        dialogs.asked.clear();
        if (c.answer) dialogs.answerNext(*c.answer);
        // An empty destination stands for closing. The reply comes at once and can't wait for a
        // write, so choosing Save answers no for now, and the editor closes the window when the
        // report is stored.
        EXPECT_EQ(router->mayLeave(QString()), c.mayCloseAtOnce);
        if (c.saved) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !screen->isVisible(); }, 15000)) << "closes once saved";
        } else {
            settle();
            // In the other cases the editor doesn't close by itself: closing is left to whoever
            // asked, according to the reply.
            EXPECT_TRUE(screen->isVisible());
        }
        EXPECT_EQ(dialogs.asked.size(), c.answer ? 1u : 0u);
        if (c.answer) {
            EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("Discard unsaved changes?"));
        }
        EXPECT_EQ(stored(r.id).msd == 17.0, c.saved);
    }
}

// A form over one section: two short numbers, a tri-state and a choice.
TemplateForm makeForm(ValuesMap values = {}, bool enabled = true) {
    // A small template of its own keeps these tests independent of the real ones. It has two
    // number fields next to each other for the row layout, and the two kinds of field that are
    // shown as pills.
    const ReportTemplate t{QStringLiteral("TEST"),
                           QStringLiteral("Test"),
                           {{QStringLiteral("Section"),
                             {{.key = QStringLiteral("a"), .label = QStringLiteral("A"), .type = FieldType::number},
                              {.key = QStringLiteral("b"), .label = QStringLiteral("B"), .type = FieldType::number},
                              {.key = QStringLiteral("heart"), .label = QStringLiteral("Heart"), .type = FieldType::tristate},
                              {.key = QStringLiteral("lie"),
                               .label = QStringLiteral("Lie"),
                               .type = FieldType::choice,
                               .options = QStringList{QStringLiteral("Longitudinal"), QStringLiteral("Transverse")}}}}}};
    // Returned as an unnamed object, which the language builds directly in the caller. Storing it
    // in a variable first would need a copy or move, and a widget has neither.
    return TemplateForm(t, std::move(values), {}, enabled);
}

TEST(TemplateFormTest, TwoShortFieldsShareARowFrom480Pixels) {
    const struct {
        int width;
        bool sideBySide;
    } cases[] = {{480, true}, {479, false}, {900, true}, {320, false}};
    // A new form for each width, so each layout is made from scratch; 480 and 479 lie on the two
    // sides of the limit.
    for (const auto& c : cases) {
        TemplateForm form = makeForm();
        form.resize(c.width, 600);
        form.show();
        settle();
        const QRect a = form.input(QStringLiteral("a"))->geometry();
        const QRect b = form.input(QStringLiteral("b"))->geometry();
        // Two fields share a row when their top edges are equal.
        EXPECT_EQ(a.top() == b.top(), c.sideBySide) << c.width;
        if (c.sideBySide) {
            // Eight pixels lie between the two fields: at 480 each is (480 - 8) / 2 = 236 wide, at
            // 900 it is 446.
            EXPECT_EQ(a.width(), (c.width - 8) / 2) << c.width;
        } else {
            EXPECT_EQ(a.width(), c.width) << c.width;
        }
        // The choice takes the whole width either way.
        EXPECT_EQ(form.input(QStringLiteral("lie"))->width(), c.width) << c.width;
    }
}

TEST(TemplateFormTest, TappingASelectedPillClearsTheField) {
    // Taps in order (field, pill index) and the value after each.
    const struct {
        const char* key;
        std::vector<std::pair<int, const char*>> taps;
    } cases[] = {
        {"heart", {{0, "present"}, {0, ""}, {1, "absent"}, {0, "present"}, {1, "absent"}, {1, ""}}},
        {"lie", {{1, "Transverse"}, {1, ""}, {0, "Longitudinal"}, {1, "Transverse"}}},
    };
    // The taps of one case go to the same form, so each starts from the value the previous one
    // left.
    for (const auto& c : cases) {
        TemplateForm form = makeForm();
        form.show();
        TemplateFieldInput* input = form.input(QString::fromLatin1(c.key));
        for (const auto& [pill, expected] : c.taps) {
            // The pills are fetched anew each time. A pointer kept from before the tap would refer
            // to a button that has since been replaced.
            input->pills()[pill]->click();
            settle();  // the pills are rebuilt after a tap
            EXPECT_EQ(form.values().value(QString::fromLatin1(c.key)), QString::fromLatin1(expected)) << c.key << " pill " << pill;
            // The tapped pill is selected unless the tap cleared the field. An empty expected text
            // begins with a zero character, so "*expected" is then false and no pill may be
            // selected.
            for (int i = 0; i < input->pills().size(); ++i)
                EXPECT_EQ(input->pills()[i]->property("selected").toBool(), i == pill && *expected) << c.key << " pill " << i;
        }
    }
    // A read-only form ignores taps.
    TemplateForm frozen = makeForm({{QStringLiteral("heart"), QStringLiteral("present")}}, false);
    // Pill 0 is the selected one, so a tap that got through would clear the value; the tap on pill
    // 1 would turn it into "absent". Both ways of changing it are tried.
    frozen.input(QStringLiteral("heart"))->pills()[0]->click();
    settle();
    frozen.input(QStringLiteral("heart"))->pills()[1]->click();
    settle();
    EXPECT_EQ(frozen.values().value(QStringLiteral("heart")), QStringLiteral("present"));
}

// A template with the pregnancy's number of fetuses and a membranes section only a multiple
// pregnancy has, then per-fetus fields (one required) and a pregnancy-level impression.
ReportTemplate fetusTemplate() {
    return {
        QStringLiteral("TEST"),
        QStringLiteral("Test"),
        {{QStringLiteral("Findings"),
          {{.key = QStringLiteral("fetal_number"),
            .label = QStringLiteral("Number of fetuses"),
            .type = FieldType::integer},
           {.key = QStringLiteral("fhr"), .label = QStringLiteral("FHR"), .type = FieldType::integer, .perFetus = true},
           {.key = QStringLiteral("presentation"),
            .label = QStringLiteral("Presentation"),
            .type = FieldType::text,
            .required = true,
            .perFetus = true}}},
         {QStringLiteral("Membranes"),
          {{.key = QStringLiteral("chorionicity"), .label = QStringLiteral("Chorionicity"), .type = FieldType::text}},
          std::pair{QStringLiteral("fetal_number"), 2.0}},
         {QStringLiteral("Impression"),
          {{.key = QStringLiteral("impression"),
            .label = QStringLiteral("Impression"),
            .type = FieldType::longText}}}}};
}

ValuesMap twinValues() {
    ValuesMap v;
    v.insert(QStringLiteral("fetal_number"), QStringLiteral("2"));
    v.insert(QStringLiteral("fetus1.label"), QStringLiteral("Twin A"));
    v.insert(QStringLiteral("fetus1.fhr"), QStringLiteral("140"));
    v.insert(QStringLiteral("fetus1.presentation"), QStringLiteral("Cephalic"));
    v.insert(QStringLiteral("fetus2.label"), QStringLiteral("Twin B"));
    v.insert(QStringLiteral("fetus2.fhr"), QStringLiteral("151"));
    return v;
}

QLineEdit* lineOf(const TemplateForm& form, const QString& key) {
    return form.input(key) ? form.input(key)->findChild<QLineEdit*>(QStringLiteral("input")) : nullptr;
}

TEST(FetusSectionsTest, ASingletonFormHasNoTabsAndItsPlainKeys) {
    ValuesMap v;
    v.insert(QStringLiteral("fetal_number"), QStringLiteral("1"));
    v.insert(QStringLiteral("fhr"), QStringLiteral("150"));
    TemplateForm form(fetusTemplate(), v, {}, true);
    form.show();
    settle();
    EXPECT_EQ(form.fetusTabs(), nullptr);
    EXPECT_EQ(form.fetusCount(), 1);
    ASSERT_TRUE(form.input(QStringLiteral("fhr")));
    EXPECT_EQ(form.input(QStringLiteral("fhr"))->value(), QStringLiteral("150"));
    EXPECT_EQ(form.input(QStringLiteral("fetus1.fhr")), nullptr);
    // The membranes of a multiple pregnancy are not asked of one fetus.
    EXPECT_EQ(form.input(QStringLiteral("chorionicity")), nullptr);
    EXPECT_EQ(form.firstPending(), form.input(QStringLiteral("presentation")));
}

TEST(FetusSectionsTest, EachFetusHasATabNamedForItsLabelAndCountAndEditsWriteItsKeys) {
    TemplateForm form(fetusTemplate(), twinValues(), {}, true);
    form.resize(700, 900);
    form.show();
    settle();
    ASSERT_TRUE(form.fetusTabs());
    QTabWidget* tabs = form.fetusTabs();
    ASSERT_EQ(tabs->count(), 2);
    // The pregnancy's fields once, each fetus's on its tab, none under the plain key.
    EXPECT_TRUE(form.input(QStringLiteral("fetal_number")));
    EXPECT_TRUE(form.input(QStringLiteral("chorionicity")));
    EXPECT_EQ(form.input(QStringLiteral("fhr")), nullptr);
    EXPECT_TRUE(tabs->widget(0)->isAncestorOf(form.input(QStringLiteral("fetus1.fhr"))));
    EXPECT_TRUE(tabs->widget(1)->isAncestorOf(form.input(QStringLiteral("fetus2.fhr"))));
    // Titles, names and the count awaiting review per fetus (Twin B's presentation is required and empty).
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Twin A"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Twin B · 1 to review"));
    EXPECT_EQ(tabs->tabBar()->accessibleTabName(0), QStringLiteral("Twin A, nothing awaits review"));
    EXPECT_EQ(tabs->tabBar()->accessibleTabName(1), QStringLiteral("Twin B, 1 field awaits review"));
    EXPECT_EQ(tabs->widget(0)->accessibleName(), QStringLiteral("Twin A findings"));
    EXPECT_EQ(form.pendingOfFetus(2), 1);
    EXPECT_EQ(form.firstPending(), form.input(QStringLiteral("fetus2.presentation")));
    // What is typed on Twin B's tab is Twin B's.
    tabs->setCurrentIndex(1);
    settle();
    QLineEdit* presentation = lineOf(form, QStringLiteral("fetus2.presentation"));
    ASSERT_TRUE(presentation);
    presentation->setFocus();
    QTest::keyClicks(presentation, QStringLiteral("Breech"));
    EXPECT_EQ(form.values().value(QStringLiteral("fetus2.presentation")), QStringLiteral("Breech"));
    EXPECT_EQ(form.values().value(QStringLiteral("fetus1.presentation")), QStringLiteral("Cephalic"));
    EXPECT_FALSE(form.values().contains(QStringLiteral("presentation")));
    form.refresh(form.values(), form.reviewed(), form.notes(), {});
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Twin B"));
    // A new label titles the tab.
    QLineEdit* label = lineOf(form, QStringLiteral("fetus2.label"));
    label->selectAll();
    QTest::keyClicks(label, QStringLiteral("Left twin"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Left twin"));
    EXPECT_EQ(tabs->widget(1)->accessibleName(), QStringLiteral("Left twin findings"));
    // The discordance between them under the tabs, as calculated.
    auto* between = widget<QLabel>(&form, QStringLiteral("fetusComparison"));
    EXPECT_FALSE(between->isVisible());
    ValuesMap v = form.values();
    v.insert(QStringLiteral("efw_discordance_1_2"), QStringLiteral("27.1"));
    form.refresh(v, form.reviewed(), form.notes(), {});
    EXPECT_TRUE(between->isVisible());
    EXPECT_EQ(between->text(), QStringLiteral("EFW discordance, Twin A – Left twin: 27.1 %"));
}

TEST(FetusSectionsTest, TheKeyboardReachesEveryFetus) {
    TemplateForm form(fetusTemplate(), twinValues(), {}, true);
    form.resize(700, 900);
    form.show();
    form.activateWindow();
    settle();
    QTabWidget* tabs = form.fetusTabs();
    ASSERT_TRUE(tabs);
    // The tab bar is a Tab stop, right before the first fetus's fields.
    const QList<QWidget*> stops = tabStopsIn(&form);
    const qsizetype bar = stops.indexOf(tabs->tabBar());
    ASSERT_GE(bar, 0);
    EXPECT_EQ(stops.value(bar + 1), lineOf(form, QStringLiteral("fetus1.label")))
        << stops.value(bar + 1)->metaObject()->className() << " " << stops.value(bar + 1)->objectName().toStdString();
    // Ctrl+PgDn goes to the same field of the next fetus, Ctrl+PgUp back; it wraps round.
    QLineEdit* fhr1 = lineOf(form, QStringLiteral("fetus1.fhr"));
    fhr1->setFocus();
    settle();
    QTest::keyClick(fhr1, Qt::Key_PageDown, Qt::ControlModifier);
    settle();
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(QApplication::focusWidget(), lineOf(form, QStringLiteral("fetus2.fhr")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown, Qt::ControlModifier);
    settle();
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), fhr1);
    QTest::keyClick(fhr1, Qt::Key_PageUp, Qt::ControlModifier);
    settle();
    EXPECT_EQ(tabs->currentIndex(), 1);
    // Said for a screen reader: which fetus, and how much awaits review there.
    EXPECT_TRUE(announced(form.window()).contains(QStringLiteral("Twin B, 1 field awaits review")));
}

// Typing on a fetus's tab and the checks that follow make and discard no widgets: a screen reader
// hears every one of them.
TEST(FetusSectionsTest, TypingOnAFetusTabMakesNoWidgets) {
    TemplateForm form(fetusTemplate(), twinValues(), {}, true);
    form.show();
    settle();
    const qsizetype widgets = form.findChildren<QWidget*>().size();
    TemplateFieldInput* fhr = form.input(QStringLiteral("fetus2.fhr"));
    QLineEdit* edit = lineOf(form, QStringLiteral("fetus2.fhr"));
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("148"));
    form.refresh(form.values(), form.reviewed(), form.notes(), {});
    settle();
    EXPECT_EQ(form.findChildren<QWidget*>().size(), widgets);
    EXPECT_EQ(form.input(QStringLiteral("fetus2.fhr")), fhr);
    EXPECT_EQ(form.values().value(QStringLiteral("fetus2.fhr")), QStringLiteral("148"));
}

TEST(FetusSectionsTest, TheNumberOfFetusesAddsAndRemovesTabsAndAsksBeforeLosingValues) {
    // {typed, answer to the question (none: not asked), tabs after, fetus 3's FHR after}
    const struct {
        const char* typed;
        std::optional<bool> answer;
        int tabs;
        const char* fhr3;
    } cases[] = {{"4", std::nullopt, 4, "160"}, {"2", false, 3, "160"}, {"2", true, 2, ""}};
    for (const auto& c : cases) {
        ValuesMap v = twinValues();
        v.insert(QStringLiteral("fetal_number"), QStringLiteral("3"));
        v.insert(QStringLiteral("fetus3.fhr"), QStringLiteral("160"));
        TemplateForm form(fetusTemplate(), v, {}, true);
        form.show();
        settle();
        ASSERT_EQ(form.fetusTabs()->count(), 3);
        QStringList askedAbout;
        form.setRemovalQuestion([&](const QStringList& labels) {
            askedAbout = labels;
            return c.answer.value_or(true);
        });
        QWidget* before = form.fetusTabs()->widget(0);
        QLineEdit* number = lineOf(form, QStringLiteral("fetal_number"));
        number->selectAll();
        QTest::keyClicks(number, QString::fromLatin1(c.typed));
        settle();
        EXPECT_EQ(form.fetusTabs()->count(), c.tabs) << c.typed;
        EXPECT_EQ(form.fetusCount(), c.tabs) << c.typed;
        EXPECT_EQ(askedAbout, c.answer ? QStringList{QStringLiteral("Fetus 3")} : QStringList()) << c.typed;
        EXPECT_EQ(form.values().value(QStringLiteral("fetus3.fhr")), QString::fromLatin1(c.fhr3)) << c.typed;
        EXPECT_EQ(form.values().value(QStringLiteral("fetal_number")), QString::number(c.tabs)) << c.typed;
        EXPECT_EQ(lineOf(form, QStringLiteral("fetal_number"))->text(), QString::number(c.tabs)) << c.typed;
        // The other fetuses keep their widgets and their values.
        EXPECT_EQ(form.fetusTabs()->widget(0), before);
        EXPECT_EQ(form.values().value(QStringLiteral("fetus2.fhr")), QStringLiteral("151"));
    }
}

TEST(FetusSectionsTest, OneFetusOrSeveralAsksForTheOtherFormAndKeepsWhatWasTyped) {
    ValuesMap v;
    v.insert(QStringLiteral("fetal_number"), QStringLiteral("1"));
    v.insert(QStringLiteral("fhr"), QStringLiteral("150"));
    TemplateForm form(fetusTemplate(), v, {}, true);
    form.show();
    settle();
    QSignalSpy rebuild(&form, &TemplateForm::singletonChanged);
    QLineEdit* number = lineOf(form, QStringLiteral("fetal_number"));
    number->selectAll();
    QTest::keyClicks(number, QStringLiteral("2"));
    settle();
    EXPECT_EQ(rebuild.count(), 1);
    EXPECT_EQ(form.values().value(QStringLiteral("fetus1.fhr")), QStringLiteral("150"));
    EXPECT_FALSE(form.values().contains(QStringLiteral("fhr")));
    EXPECT_EQ(fetusCountOf(form.values()), 2);

    // A template without the number (the early scans): a twin form still offers it, a singleton's not.
    ReportTemplate early = fetusTemplate();
    early.sections[0].fields.removeFirst();
    TemplateForm twins(early, twinValues(), {}, true);
    twins.show();
    settle();
    ASSERT_TRUE(lineOf(twins, QStringLiteral("fetal_number")));
    EXPECT_EQ(lineOf(twins, QStringLiteral("fetal_number"))->text(), QStringLiteral("2"));
    TemplateForm single(early, {}, {}, true);
    EXPECT_EQ(single.input(QStringLiteral("fetal_number")), nullptr);
    QSignalSpy toSingleton(&twins, &TemplateForm::singletonChanged);
    twins.setRemovalQuestion([](const QStringList&) { return true; });
    lineOf(twins, QStringLiteral("fetal_number"))->selectAll();
    QTest::keyClicks(lineOf(twins, QStringLiteral("fetal_number")), QStringLiteral("1"));
    settle();
    EXPECT_EQ(toSingleton.count(), 1);
    EXPECT_EQ(twins.values().value(QStringLiteral("fhr")), QStringLiteral("140"));  // Twin A's, now the pregnancy's one
    EXPECT_FALSE(twins.values().contains(QStringLiteral("fetus2.fhr")));
}

// Typing a second fetus into a singleton's report: the editor shows the fetus tabs, the values typed
// so far become the first fetus's, the keyboard stays on the number; back to one, they are plain again.
TEST_F(ReportEditorTest, TheNumberOfFetusesTurnsTheFormIntoTabsAndBack) {
    ValuesMap v;
    v.insert(QStringLiteral("fetal_number"), QStringLiteral("1"));
    v.insert(QStringLiteral("fhr"), QStringLiteral("150"));
    const Report r =
        draft({.templateType = TemplateType::obstetric, .structuredJson = Report::encodeStructured(v, {})});
    ReportEditorScreen& s = open(r.id);
    ASSERT_EQ(s.form()->fetusTabs(), nullptr);
    line(QStringLiteral("fetal_number"))->setFocus();
    type(QStringLiteral("fetal_number"), QStringLiteral("2"));
    settle();
    ASSERT_TRUE(s.form()->fetusTabs());
    EXPECT_EQ(s.form()->fetusTabs()->count(), 2);
    EXPECT_EQ(s.values().value(QStringLiteral("fetus1.fhr")), QStringLiteral("150"));
    EXPECT_FALSE(s.values().contains(QStringLiteral("fhr")));
    EXPECT_EQ(QApplication::focusWidget(), line(QStringLiteral("fetal_number")));
    // Twin B has nothing yet: going back asks nothing and the first fetus's values are the plain ones again.
    type(QStringLiteral("fetal_number"), QStringLiteral("1"));
    settle();
    EXPECT_EQ(s.form()->fetusTabs(), nullptr);
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_EQ(s.values().value(QStringLiteral("fhr")), QStringLiteral("150"));
    EXPECT_TRUE(runTask(s.save()));
    EXPECT_EQ(storedValues(r.id).value(QStringLiteral("fhr")), QStringLiteral("150"));
    EXPECT_FALSE(storedValues(r.id).contains(QStringLiteral("fetus1.fhr")));
}

// The editor over a stored twin report: the count says which fetus, and the review starts on the
// tab of the first field awaiting it.
TEST_F(ReportEditorTest, ATwinReportOpensOnTheFetusAwaitingReview) {
    ValuesMap v;
    v.insert(QStringLiteral("fetal_number"), QStringLiteral("2"));
    v.insert(QStringLiteral("fetus1.label"), QStringLiteral("Twin A"));
    v.insert(QStringLiteral("fetus2.label"), QStringLiteral("Twin B"));
    const ReportTemplate& t = reportTemplateForApiId(QStringLiteral("OBSTETRIC_SCAN"));
    for (const TemplateField& f : t.fields()) {
        if (!f.required) continue;
        if (!f.perFetus) v.insert(f.key, f.type == FieldType::integer ? QStringLiteral("2") : QStringLiteral("x"));
        for (int fetus = 1; fetus <= 2; ++fetus)
            if (f.perFetus && !(fetus == 2 && f.key == u"hc")) v.insert(fetusKey(fetus, f.key), QStringLiteral("100"));
    }
    v.insert(QStringLiteral("fetus1.presentation"), QStringLiteral("Cephalic"));
    v.insert(QStringLiteral("fetus2.presentation"), QStringLiteral("Breech"));
    v.insert(QStringLiteral("fetus1.cardiac_activity"), QStringLiteral("present"));
    v.insert(QStringLiteral("fetus2.cardiac_activity"), QStringLiteral("present"));
    const Report r =
        draft({.templateType = TemplateType::obstetric, .structuredJson = Report::encodeStructured(v, {})});
    ReportEditorScreen& s = open(r.id);
    TemplateForm* form = s.form();
    ASSERT_TRUE(form->fetusTabs());
    EXPECT_EQ(form->fetusTabs()->count(), 2);
    EXPECT_GE(form->pendingOfFetus(2), 1);
    const QStringList pending = pendingReviewKeys(t, s.values(), s.reviewed(), s.notes(), s.plausibility());
    EXPECT_TRUE(pending.contains(QStringLiteral("fetus2.hc"))) << pending.join(u',').toStdString();
    EXPECT_FALSE(pending.contains(QStringLiteral("hc")));
    auto* summary = widget<QLabel>(&s, QStringLiteral("reviewSummaryText"));
    EXPECT_TRUE(summary->text().contains(QStringLiteral("Twin B: "))) << summary->text().toStdString();
    // Stored as typed: each fetus's keys, no plain per-fetus key.
    EXPECT_EQ(storedValues(r.id).value(QStringLiteral("fetus2.presentation")), QStringLiteral("Breech"));
    EXPECT_FALSE(storedValues(r.id).contains(QStringLiteral("presentation")));
}

TEST(RecordingTileTest, DurationsBadgesAndTheDeleteSentence) {
    using namespace std::chrono;
    const struct {
        std::optional<Duration> duration;
        const char* shown;
    } durations[] = {{std::nullopt, "00:00"}, {minutes(59) + seconds(59), "59:59"}, {hours(1), "01:00:00"}, {hours(100), "100:00:00"}};
    for (const auto& d : durations) EXPECT_EQ(RecordingTile::formatDuration(d.duration), QString::fromLatin1(d.shown));

    Recording onDevice;
    onDevice.isTranscribed = true;
    onDevice.audioFilePath = QStringLiteral("a.m4a");
    EXPECT_EQ(RecordingTile::statusBadge(onDevice).text, QStringLiteral("PENDING"));
    onDevice.reportId = QStringLiteral("r");
    EXPECT_EQ(RecordingTile::statusBadge(onDevice).text, QStringLiteral("TRANSCRIBED"));
    onDevice.processingError = QStringLiteral("E: x");
    EXPECT_EQ(RecordingTile::statusBadge(onDevice).text, QStringLiteral("ERROR"));

    EXPECT_EQ(
        RecordingDeleteMenu::confirmationText({.hasAudioFile = true, .hasReport = true}),
        QStringLiteral("This will delete the recording, its draft report (transcript + findings), and the audio file "
                       "on disk.\n\nPatient information is NOT deleted."));
    EXPECT_EQ(RecordingDeleteMenu::confirmationText({.keepsSignedReport = true}),
              QStringLiteral("This will delete the recording.\n\nIts finalized report stays: a signed report is never "
                             "deleted with its recording.\n\nPatient information is NOT deleted."));
}

}  // namespace
// An impression that states an outcome offers it in the editor as on the patient's page: offered,
// never set by itself; recorded on the pregnancy this scan belongs to, the offer goes.
TEST_F(ReportEditorTest, TheOutcomeTheImpressionStatesIsOfferedForThePregnancy) {
    const Report r = draft({.structuredJson = Report::encodeStructured(
                                {{QStringLiteral("msd"), QStringLiteral("12")},
                                 {QStringLiteral("impression"), QStringLiteral("No evidence of ectopic pregnancy.")}},
                                {})});
    open(r.id);
    QPushButton* offer = button("offeredOutcome");
    EXPECT_FALSE(offer->isVisible());  // a denied outcome is no outcome

    QPlainTextEdit* impression =
        widget<QPlainTextEdit>(screen->form()->input(QStringLiteral("impression")), QStringLiteral("input"));
    impression->setPlainText(QStringLiteral("Anembryonic pregnancy: miscarriage."));
    settle();
    ASSERT_TRUE(offer->isVisible());
    EXPECT_TRUE(offer->text().contains(QStringLiteral("Miscarriage"))) << offer->text().toStdString();
    EXPECT_TRUE(container().pregnancies().forPatient(patient.id).empty());
    QTest::keyClick(offer, Qt::Key_Space);  // reachable and pressed from the keyboard
    ASSERT_TRUE(eventually([&] { return container().pregnancies().forPatient(patient.id).size() == 1; }));
    EXPECT_EQ(container().pregnancies().forPatient(patient.id).front().outcome, PregnancyOutcome::miscarriage);
    ASSERT_TRUE(eventually([&] { return !offer->isVisible(); }));
}

}  // namespace corvanta
