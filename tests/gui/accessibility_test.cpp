// Every screen as a screen reader meets it, through Qt's accessibility interface over a seeded store:
// each object a user can act on or move the focus to has a name, choice pills say whether they are
// chosen, descriptions carry no markup; Tab goes round each screen and out of every list without a
// trap, every stop heard by name, and the focus starts on the screen's first useful control.

#include "app/main_window.h"
#include "controllers/notices.h"
#include "controllers/patient_registry.h"
#include "controllers/report_list.h"
#include "models/recording.h"
#include "models/report.h"
#include "models/uuid.h"
#include "widgets/accessibility.h"
#include "widgets/dialogs.h"
#include "widgets/template_form.h"

#include "gui_support.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>

#include <functional>

namespace corvanta {
namespace {

// Roles a user acts on; anything focusable counts as well.
bool isInteractive(QAccessibleInterface* a) {
    switch (a->role()) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::Table:
    case QAccessible::List:
    case QAccessible::Tree:
    case QAccessible::PageTab:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Link: return true;
    default: return a->state().focusable;
    }
}

QString describe(QAccessibleInterface* a) {
    QString what = QString::number(a->role(), 16);
    if (QObject* o = a->object()) what = QString::fromLatin1(o->metaObject()->className()) + QLatin1Char('#') + o->objectName();
    return what;
}

bool looksLikeMarkup(const QString& text) {
    static const QRegularExpression tag(QStringLiteral("<\\s*/?\\s*[a-zA-Z][^>]*>"));
    return tag.match(text).hasMatch();
}

// What the accessibility tree of a window says, over its visible objects.
struct TreeSurvey {
    int interactive = 0;
    QStringList unnamed;       // interactive, focusable or a picture, without a name
    QStringList markup;        // names or descriptions with HTML in them
    QStringList silentPills;   // choice pills that do not say whether they are chosen
};

void walk(QAccessibleInterface* a, TreeSurvey& survey, int depth = 0) {
    if (!a || depth > 60) return;
    const QAccessible::State state = a->state();
    if (state.invisible) return;
    const bool unnamed = a->text(QAccessible::Name).trimmed().isEmpty();
    if (isInteractive(a)) {
        ++survey.interactive;
        if (unnamed) survey.unnamed << describe(a);
    } else if (a->role() == QAccessible::Graphic && unnamed) {
        survey.unnamed << QStringLiteral("image ") + describe(a);
    }
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description})
        if (looksLikeMarkup(a->text(t))) survey.markup << describe(a) + QStringLiteral(": ") + a->text(t);
    if (QObject* o = a->object(); o && o->objectName() == QStringLiteral("pill")) {
        const auto* pill = qobject_cast<QAbstractButton*>(o);
        if (!state.checkable || bool(state.checked) != pill->property("selected").toBool())
            survey.silentPills << pill->text();
    }
    // Item views list their cells as children: the view's own name is what matters here.
    if (a->role() == QAccessible::Table || a->role() == QAccessible::List || a->role() == QAccessible::Tree) return;
    for (int i = 0; i < a->childCount(); ++i) walk(a->child(i), survey, depth + 1);
}

TreeSurvey survey(QWidget* window) {
    TreeSurvey s;
    walk(QAccessible::queryAccessibleInterface(window), s);
    return s;
}

// One trip of the Tab key round a window, from where the focus is.
struct TabCycle {
    QList<QWidget*> stops;
    QStringList silent;        // stops a screen reader names with nothing
    QString trappedIn;         // the widget Tab could not leave, if any
    bool closed = false;       // came back to where it started
};

TabCycle tabAround(int limit = 150) {
    TabCycle cycle;
    QWidget* start = QApplication::focusWidget();
    if (!start) return cycle;
    QWidget* at = start;
    for (int i = 0; i < limit; ++i) {
        cycle.stops << at;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(at);
        if (!a || a->text(QAccessible::Name).trimmed().isEmpty()) cycle.silent << describe(a);
        QTest::keyClick(at, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        if (next == at) {
            cycle.trappedIn = describe(a);
            return cycle;
        }
        if (next == start) {
            cycle.closed = true;
            return cycle;
        }
        at = next;
    }
    return cycle;
}

// A store with one patient, a draft awaiting review, a finalized report and a stopped take.
class AccessibilityTest : public GuiTest {
protected:
    Patient patient;
    Report draftReport;
    Report finalReport;
    QString recordingId;

    void SetUp() override {
        GuiTest::SetUp();
        Dialogs::setStandardForTesting(&dialogs);
        patient = runTask(container().patients().addPatient(QStringLiteral("Maria Lopez"), QStringLiteral("H-200"), 29,
                                                            QStringLiteral("Female"), QStringLiteral("Early OB – MSD")));
        draftReport = runTask(container().reports().createReport(patient.id, TemplateType::msd,
                                                                  QStringLiteral("Mean sac diameter 12 mm.")));
        finalReport = runTask(container().reports().createReport(patient.id, TemplateType::crl,
                                                                  QStringLiteral("Crown rump length 8 mm.")));
        runTask(container().reports().finalizeReport(finalReport.id));
        Recording take;
        take.id = newUuidV4();
        take.patientId = patient.id;
        take.status = RecordingStatus::stopped;
        take.createdAt = Clock::now();
        take.audioFilePath = QDir(dir.path()).filePath(QStringLiteral("take.m4a"));
        runTask(store().box(box_names::kRecordings).putRecord(take));
        recordingId = take.id;
    }
    void TearDown() override {
        window.reset();
        settle();
        Dialogs::setStandardForTesting(nullptr);
        GuiTest::TearDown();
    }

    ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;

    MainWindow& open(const QString& location) {
        window.reset();
        settle();
        window = std::make_unique<MainWindow>(container(), location);
        window->resize(1280, 800);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
        return *window;
    }

    struct Screen {
        const char* name;
        std::function<QString(AccessibilityTest&)> location;
        const char* firstFocus;  // object name of the widget that has the focus once it is shown
    };
    static const std::vector<Screen>& screens() {
        static const std::vector<Screen> all = {
            {"dashboard", [](auto&) { return QStringLiteral("/"); }, "searchEdit"},
            {"new scan", [](auto&) { return QStringLiteral("/new-scan"); }, "patientField"},
            {"patients", [](auto&) { return QStringLiteral("/patients"); }, "patientSearch"},
            {"patient detail", [](auto& t) { return QStringLiteral("/patients/") + t.patient.id; }, nullptr},
            {"recording", [](auto& t) { return QStringLiteral("/active-recording/") + t.patient.id; }, "recordButton"},
            {"editor (draft)", [](auto& t) { return QStringLiteral("/report-editor/") + t.draftReport.id; }, nullptr},
            {"editor (finalized)", [](auto& t) { return QStringLiteral("/report-editor/") + t.finalReport.id; },
             "exportPdf"},
            // Two fetuses: the pregnancy's fields once, a tab per fetus (made here, so that the other
            // screens count the reports they always did).
            {"editor (twins)",
             [](auto& t) {
                 ValuesMap twins;
                 twins.insert(QStringLiteral("fetal_number"), QStringLiteral("2"));
                 twins.insert(QStringLiteral("fetus1.label"), QStringLiteral("Twin A"));
                 twins.insert(QStringLiteral("fetus1.fhr"), QStringLiteral("148"));
                 twins.insert(QStringLiteral("fetus2.label"), QStringLiteral("Twin B"));
                 Report r = runTask(t.container().reports().createReport(t.patient.id, TemplateType::obstetric,
                                                                         QStringLiteral("Twin pregnancy.")));
                 r = r.copyWith({.structuredJson = Report::encodeStructured(twins, {})});
                 runTask(t.container().reports().updateReport(r));
                 return QStringLiteral("/report-editor/") + r.id;
             },
             nullptr},
            {"recordings", [](auto&) { return QStringLiteral("/recordings"); }, nullptr},
            {"recording detail", [](auto& t) { return QStringLiteral("/recordings/") + t.recordingId; }, nullptr},
            {"settings", [](auto&) { return QStringLiteral("/settings"); }, nullptr},
            {"welcome", [](auto&) { return QStringLiteral("/welcome"); }, "nameEdit"},
            // Last: it empties the reports, for the dashboard's own empty state and its button.
            {"dashboard (no reports)",
             [](auto& t) {
                 runTask(t.store().box(box_names::kReports).clear());
                 return QStringLiteral("/");
             },
             "searchEdit"},
        };
        return all;
    }
};

// The figures of every screen, printed as a table for the record and held to zero.
TEST_F(AccessibilityTest, EveryScreenNamesWhatCanBeUsedAndTabGoesRoundIt) {
    std::printf("| screen | interactive objects | without a name | tab stops in one cycle |\n");
    for (const Screen& s : screens()) {
        MainWindow& w = open(s.location(*this));
        const TreeSurvey tree = survey(&w);
        // A twin obstetric form holds a few hundred stops: the trip may be that long.
        const TabCycle cycle = tabAround(400);
        std::printf("| %s | %d | %d (%s) | %d%s, %d silent |\n", s.name, tree.interactive, int(tree.unnamed.size()),
                    qPrintable(tree.unnamed.join(QStringLiteral(", "))), int(cycle.stops.size()),
                    cycle.trappedIn.isEmpty() ? (cycle.closed ? "" : " (no way back)")
                                              : qPrintable(QStringLiteral(", then trapped in ") + cycle.trappedIn),
                    int(cycle.silent.size()));
        EXPECT_TRUE(tree.unnamed.isEmpty()) << s.name << ": " << tree.unnamed.join(QStringLiteral(", ")).toStdString();
        EXPECT_TRUE(tree.markup.isEmpty()) << s.name << ": " << tree.markup.join(QStringLiteral(", ")).toStdString();
        EXPECT_TRUE(tree.silentPills.isEmpty()) << s.name << ": " << tree.silentPills.join(QStringLiteral(", ")).toStdString();
        EXPECT_TRUE(cycle.trappedIn.isEmpty()) << s.name << ": " << cycle.trappedIn.toStdString();
        EXPECT_TRUE(cycle.closed) << s.name;
        EXPECT_TRUE(cycle.silent.isEmpty()) << s.name << ": " << cycle.silent.join(QStringLiteral(", ")).toStdString();
    }
}

// After every change of screen the keyboard starts on the screen's first useful control, never on
// the navigation or a nameless filler; the sidebar says which page is shown.
TEST_F(AccessibilityTest, TheFocusStartsInsideEachNewScreen) {
    // The draft's first field awaiting review has it.
    open(QStringLiteral("/report-editor/") + draftReport.id);
    auto* form = widget<TemplateForm>(window.get(), QStringLiteral("templateForm"));
    ASSERT_NE(form->firstPending(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), form->firstPending()->focusTarget());

    for (const Screen& s : screens()) {
        MainWindow& w = open(s.location(*this));
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << s.name;
        EXPECT_TRUE(w.currentScreen()->isAncestorOf(focus)) << s.name << ": " << describe(QAccessible::queryAccessibleInterface(focus)).toStdString();
        if (s.firstFocus) {
            EXPECT_EQ(focus->objectName(), QString::fromLatin1(s.firstFocus)) << s.name;
        }
    }

    // Navigating from the sidebar moves the keyboard into the page it opens, and the sidebar says
    // which page that is.
    MainWindow& w = open(QStringLiteral("/"));
    auto* patients = widget<QAbstractButton>(&w, QStringLiteral("sidebarItem2"));
    patients->setFocus(Qt::TabFocusReason);
    QTest::keyClick(patients, Qt::Key_Space);
    settle();
    EXPECT_EQ(w.router().location(), QStringLiteral("/patients"));
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("patientSearch"));
    for (int i = 0; i < 5; ++i) {
        QAccessibleInterface* item = QAccessible::queryAccessibleInterface(widget(&w, QStringLiteral("sidebarItem%1").arg(i)));
        EXPECT_EQ(item->role(), QAccessible::PageTab);
        EXPECT_EQ(bool(item->state().selected), i == 2) << i;
    }
}

// A text field is editable or read-only, never both, as it stands now; its text is read as shown.
TEST(TextFieldAccessible, EditableOrReadOnlyNeverBoth) {
    installProgramAccessibles();
    struct Case {
        bool readOnly;
        QLineEdit::EchoMode echo;
        const char* heard;
    };
    const Case cases[] = {
        {false, QLineEdit::Normal, "23 mm"},
        {true, QLineEdit::Normal, "23 mm"},
        {false, QLineEdit::Password, "*****"},
        {false, QLineEdit::NoEcho, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heard);
        QWidget holder;
        auto* edit = new QLineEdit(QStringLiteral("23 mm"), &holder);
        edit->setEchoMode(c.echo);
        edit->setReadOnly(c.readOnly);
        holder.show();
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(edit);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::EditableText);
        EXPECT_EQ(bool(a->state().readOnly), c.readOnly);
        EXPECT_EQ(bool(a->state().editable), !c.readOnly);
        EXPECT_EQ(a->text(QAccessible::Value), QString::fromUtf8(c.heard));
        ASSERT_NE(a->textInterface(), nullptr);
        EXPECT_EQ(a->textInterface()->text(0, -1), QString::fromUtf8(c.heard));
        // Only a field that can be changed offers to be edited, and a read-only one ignores it.
        EXPECT_EQ(a->editableTextInterface() != nullptr, !c.readOnly);
        a->setText(QAccessible::Value, QStringLiteral("24 mm"));
        EXPECT_EQ(edit->text(), c.readOnly ? QStringLiteral("23 mm") : QStringLiteral("24 mm"));
        // Made read-only later: heard so at once.
        edit->setReadOnly(true);
        EXPECT_TRUE(a->state().readOnly);
        EXPECT_FALSE(a->state().editable);
    }
}

// What a screen shows in painted cards and status lines is what a screen reader hears.
TEST_F(AccessibilityTest, ShownValuesAreHeardAsShown) {
    const struct {
        const char* location;
        const char* object;
        const char* heard;
    } cases[] = {
        {"/", "activeScansCard", "Active Scans: 1, Drafts in progress"},
        // No reporting service runs here: the card says so, and is heard saying so.
        {"/", "systemStatusCard", "System Status: Offline, The reporting service does not answer · dictations are queued"},
        {"/settings", "apiKeyValue", "Not configured"},
    };
    for (const auto& c : cases) {
        open(QString::fromLatin1(c.location));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget(window.get(), QString::fromLatin1(c.object)));
        // The connection is asked for once the screen stands: its answer may come a moment later.
        eventually([&] { return a->text(QAccessible::Name) == QString::fromUtf8(c.heard); });
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(c.heard)) << c.object;
    }
}

// Tab reaches "Mark reviewed" right after its field and Space presses it; a choice pill made again
// after a choice keeps the focus and its place in the Tab order.
TEST_F(AccessibilityTest, TheReviewIsDoneByKeyboard) {
    open(QStringLiteral("/report-editor/") + draftReport.id);
    auto* form = widget<TemplateForm>(window.get(), QStringLiteral("templateForm"));
    TemplateFieldInput* first = form->firstPending();
    ASSERT_NE(first, nullptr);
    const QString key = first->field().key;
    // Tab walks the field's own controls (a text box, or its pills), then its mark.
    QWidget* mark = QApplication::focusWidget();
    for (int i = 0; i < 10 && first->isAncestorOf(mark) && mark->objectName() != QStringLiteral("markReviewed"); ++i) {
        QTest::keyClick(mark, Qt::Key_Tab);
        mark = QApplication::focusWidget();
    }
    ASSERT_EQ(mark->objectName(), QStringLiteral("markReviewed"));
    EXPECT_TRUE(first->isAncestorOf(mark));
    QTest::keyClick(mark, Qt::Key_Space);
    settle();
    EXPECT_TRUE(form->reviewed().value(key));

    // A tri-state field: Space on "Present" chooses it, the focus stays on it, and Tab goes on to
    // its neighbour, not to the end of the window.
    TemplateFieldInput* pills = nullptr;
    for (const TemplateField& f : form->reportTemplate().fields())
        if (f.type == FieldType::tristate) pills = form->input(f.key);
    ASSERT_NE(pills, nullptr);
    pills->pills().first()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pills->pills().first(), Qt::Key_Space);
    settle();
    QPushButton* chosen = pills->pills().first();
    EXPECT_EQ(QApplication::focusWidget(), chosen);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(chosen)->state().checked);
    QTest::keyClick(chosen, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), pills->pills().at(1));

}

// The last message the window announced, or will announce once the ones before it have been said
// (messages are said one after another; see SeenAndHeardTest for the queue itself).
QString heard(QWidget* window) {
    const QStringList all = announced(window) + waitingAnnouncements(window);
    return all.isEmpty() ? QString() : all.last();
}

TEST_F(AccessibilityTest, MessagesThatAppearWithoutADialogAreAnnounced) {
    open(QStringLiteral("/report-editor/") + draftReport.id);
    auto* form = widget<TemplateForm>(window.get(), QStringLiteral("templateForm"));
    const int pending = int(pendingReviewKeys(form->reportTemplate(), form->values(), form->reviewed(), form->notes()).size());
    widget<QAbstractButton>(form->firstPending(), QStringLiteral("markReviewed"))->click();
    EXPECT_TRUE(heard(window.get()).startsWith(QStringLiteral("%1 fields still require review").arg(pending - 1)))
        << heard(window.get()).toStdString();
    container().notices().show(QStringLiteral("Report saved."), std::chrono::seconds(2));
    settle();
    EXPECT_EQ(heard(window.get()), QStringLiteral("Report saved."));

    // A field's error is said when it appears and stays with the field.
    open(QStringLiteral("/new-scan"));
    QTest::keyClicks(widget(window.get(), QStringLiteral("patientField")), QStringLiteral("Ann Lee"));
    widget<QLineEdit>(window.get(), QStringLiteral("ageField"))->setText(QStringLiteral("abc"));
    QWidget* primary = widget(window.get(), QStringLiteral("newScanPrimary"));
    primary->setFocus(Qt::TabFocusReason);
    QTest::keyClick(primary, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return heard(window.get()).startsWith(QStringLiteral("Age: ")); }))
        << heard(window.get()).toStdString();
    QAccessibleInterface* age = QAccessible::queryAccessibleInterface(widget(window.get(), QStringLiteral("ageField")));
    EXPECT_EQ(age->text(QAccessible::Name), QStringLiteral("Age"));
    EXPECT_EQ(age->text(QAccessible::Description), heard(window.get()).mid(5));
}

// Return presses the focused button as Space does; the menu key opens a recording's menu without
// choosing Delete.
TEST_F(AccessibilityTest, KeysOfADesktopProgram) {
    MainWindow& w = open(QStringLiteral("/"));
    auto* newScan = widget<QAbstractButton>(&w, QStringLiteral("newScanButton"));
    newScan->setFocus(Qt::TabFocusReason);
    QTest::keyClick(newScan, Qt::Key_Return);
    EXPECT_TRUE(eventually([&] { return w.router().location() == QStringLiteral("/new-scan"); }));

    open(QStringLiteral("/recordings"));
    auto* list = widget<QAbstractItemView>(window.get(), QStringLiteral("recordingsList"));
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Menu);
    settle();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(dialogs.asked.empty());
    menu->close();
}

}  // namespace
}  // namespace corvanta
