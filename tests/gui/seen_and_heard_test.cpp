// What a low-vision user sees and a screen-reader user hears, over the real screens: text and
// control edges against the theme's fills (WCAG 2.2 AA), a focus ring of at least 3:1 measured in
// rendered pixels, drop-down lists that say their value, announcements that queue rather than
// overwrite each other, no flood of description changes while typing, and a mouse wheel that
// leaves an unfocused drop-down list alone.

#include "app/main_window.h"
#include "controllers/notices.h"
#include "controllers/patient_registry.h"
#include "controllers/report_list.h"
#include "models/report.h"
#include "theme/app_theme.h"
#include "controllers/service_status.h"
#include "services/api_client.h"
#include "widgets/accessibility.h"
#include "widgets/choice_box.h"
#include "widgets/template_form.h"

#include "gui_support.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace corvanta {
namespace {

// WCAG 2.x relative luminance and contrast ratio.
double luminance(const QColor& c) {
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(Contrast, TheFormulaGivesTheFiguresOfItsDefinition) {
    EXPECT_NEAR(contrast(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrast(QColor(QRgb(0x777777)), Qt::white), 4.48, 0.01);  // the usual just-fails grey
}

// Text at least 4.5:1 on every fill it stands on; a control's edge at least 3:1.
TEST(Contrast, TextAndEdgesOfTheTheme) {
    using T = AppTheme;
    struct Pair {
        const char* what;
        QColor fore, back;
        double needed;
    };
    const Pair pairs[] = {
        {"hint in an input", T::placeholder, T::secondaryContainer, 4.5},
        {"hint on a card", T::placeholder, T::card, 4.5},
        {"muted text in an input (the download's 100 %)", T::outline, T::secondaryContainer, 4.5},
        {"muted text on the window", T::outline, T::surface, 4.5},
        {"muted text on a table heading", T::outline, T::sidebarBackground, 4.5},
        {"muted text on the draft chip", T::outline, T::selectedNavBackground, 4.5},
        {"value in an input", T::onSurface, T::secondaryContainer, 4.5},
        {"label in an input", T::secondary, T::secondaryContainer, 4.5},
        {"call to action", T::onPrimaryContainer, T::primaryContainer, 4.5},
        {"teal button", T::onPrimary, T::primary, 4.5},
        {"error text", T::error, T::surface, 4.5},
        {"input edge on the window", T::fieldBorder, T::surface, 3.0},
        {"input edge on a card", T::fieldBorder, T::card, 3.0},
        {"input edge on a table heading", T::fieldBorder, T::sidebarBackground, 3.0},
        {"focus ring on the window", T::focusRing, T::surface, 3.0},
        {"focus ring on an input", T::focusRing, T::secondaryContainer, 3.0},
        {"focus ring on the call to action", T::focusRingOnLight, T::primaryContainer, 3.0},
        {"focus ring on a teal button", T::focusRingOnDark, T::primary, 3.0},
        {"focus ring on a red button", T::focusRingOnDark, T::error, 3.0},
        {"focus ring on the dark button", T::focusRingOnDark, T::tertiary, 3.0},
    };
    for (const Pair& p : pairs) {
        const double ratio = contrast(p.fore, p.back);
        std::printf("  %-50s %s on %s  %5.2f:1 (needs %.1f)\n", p.what, qPrintable(p.fore.name()),
                    qPrintable(p.back.name()), ratio, p.needed);
        EXPECT_GE(ratio, p.needed) << p.what;
    }
}

class SeenAndHeardTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        installProgramAccessibles();
        settleChoiceBoxes(*qApp);
    }
    std::unique_ptr<MainWindow> window;
    MainWindow& open(const QString& location, QSize size = {1280, 800}) {
        window.reset();
        settle();
        window = std::make_unique<MainWindow>(container(), location);
        window->resize(size);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
        return *window;
    }
    void TearDown() override {
        window.reset();
        settle();
        GuiTest::TearDown();
    }
};

// The pixels of `drawn` that change by at least 3:1 (against what they were) when `control` takes
// the focus from `elsewhere`: the indicator a user must see.
struct FocusChange {
    int pixels = 0;
    double strongest = 0;
};
FocusChange focusChange(QWidget* control, QWidget* drawn, QWidget* elsewhere) {
    elsewhere->setFocus(Qt::TabFocusReason);
    settle();
    const QImage before = drawn->grab().toImage();
    control->setFocus(Qt::TabFocusReason);
    settle();
    const QImage after = drawn->grab().toImage();
    FocusChange change;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x) {
            const double ratio = contrast(before.pixelColor(x, y), after.pixelColor(x, y));
            change.strongest = std::max(change.strongest, ratio);
            if (ratio >= 3.0) ++change.pixels;
        }
    return change;
}

TEST_F(SeenAndHeardTest, EveryFocusStopShowsARingOfAtLeastThreeToOne) {
    struct Case {
        const char* location;
        const char* control;
    };
    const Patient patient =
        runTask(container().patients().addPatient(QStringLiteral("Maria Lopez"), QStringLiteral("H-200"), 29,
                                                  QStringLiteral("Female"), QStringLiteral("Early OB – MSD")));
    const Report draft = runTask(
        container().reports().createReport(patient.id, TemplateType::msd, QStringLiteral("Mean sac diameter 12 mm.")));
    const std::string recording = "/active-recording/" + patient.id.toStdString();
    const std::string editor = "/report-editor/" + draft.id.toStdString();
    const Case cases[] = {
        {"/", "searchEdit"},
        {"/", "newScanButton"},
        {"/", "reportsTable"},
        {"/new-scan", "newScanPrimary"},
        {"/new-scan", "newScanCancel"},
        {"/new-scan", "patientField"},
        {"/settings", "growthReferenceChoice"},
        {"/settings", "modelDownloadButton"},
        {recording.c_str(), "cancelButton"},
        {recording.c_str(), "templateChecklist"},
        {recording.c_str(), "refreshDevices"},
        {editor.c_str(), "markReviewed"},
        {editor.c_str(), "templateList"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.location) + " " + c.control);
        MainWindow& w = open(QString::fromLatin1(c.location));
        QWidget* control = widget(&w, QString::fromLatin1(c.control));
        if (!control->isVisible()) {
            std::printf("  %-12.12s %-24s not shown here\n", c.location, c.control);
            continue;
        }
        // The ring of a line edit inside a box is drawn by the box.
        QWidget* drawn = control;
        if (auto* edit = qobject_cast<QLineEdit*>(control); edit && edit->property("borderless").toBool())
            drawn = control->parentWidget();
        QWidget* elsewhere = nullptr;
        for (QWidget* other = control->nextInFocusChain(); other != control; other = other->nextInFocusChain())
            if (other->isVisible() && other->isEnabled() && (other->focusPolicy() & Qt::TabFocus) &&
                !drawn->isAncestorOf(other)) {
                elsewhere = other;
                break;
            }
        ASSERT_NE(elsewhere, nullptr);
        const FocusChange change = focusChange(control, drawn, elsewhere);
        // At least a ring one pixel wide round the control, changed by 3:1 (the rounded corners
        // leave out a few pixels each).
        const int perimeter = 2 * (drawn->width() + drawn->height()) - 4 - 4 * 4;
        std::printf("  %-12.12s %-24s %6d pixels changed by >= 3:1 (perimeter %d), strongest change %.2f:1\n",
                    c.location, c.control, change.pixels, perimeter, change.strongest);
        EXPECT_GE(change.pixels, perimeter) << "the focus ring is missing or faint";
    }
}

TEST_F(SeenAndHeardTest, DropDownListsSayTheirValue) {
    MainWindow& w = open(QStringLiteral("/settings"));
    auto* choice = widget<QComboBox>(&w, QStringLiteral("growthReferenceChoice"));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(choice);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::ComboBox);
    // Named by what it chooses, its value the text it shows.
    EXPECT_EQ(a->text(QAccessible::Name), choice->accessibleName());
    EXPECT_EQ(a->text(QAccessible::Value), choice->currentText());
    ASSERT_NE(a->textInterface(), nullptr);
    EXPECT_EQ(a->textInterface()->text(0, -1), choice->currentText());
    EXPECT_TRUE(a->state().expandable);
    EXPECT_FALSE(a->state().editable);

    // Chosen with the arrow keys while closed: the new value is said.
    choice->setFocus(Qt::TabFocusReason);
    settle();
    QTest::keyClick(choice, Qt::Key_Down);
    EXPECT_EQ(a->textInterface()->text(0, -1), choice->currentText());
    EXPECT_TRUE(eventually([&] { return announced(&w).contains(choice->currentText()); }))
        << announced(&w).join(QLatin1Char('|')).toStdString();

    // Every drop-down list of New scan too (scan type, gender).
    open(QStringLiteral("/new-scan"));
    for (QComboBox* box : window->findChildren<QComboBox*>()) {
        if (!box->isVisible()) continue;
        QAccessibleInterface* b = QAccessible::queryAccessibleInterface(box);
        ASSERT_NE(b->textInterface(), nullptr) << box->objectName().toStdString();
        EXPECT_EQ(b->textInterface()->text(0, -1), box->currentText()) << box->objectName().toStdString();
        EXPECT_FALSE(b->text(QAccessible::Name).isEmpty()) << box->objectName().toStdString();
    }
}

TEST_F(SeenAndHeardTest, TheWheelChangesADropDownListOnlyWhileItHasTheFocus) {
    MainWindow& w = open(QStringLiteral("/settings"), {800, 600});
    auto* choice = widget<QComboBox>(&w, QStringLiteral("growthReferenceChoice"));
    choice->setCurrentIndex(0);
    EXPECT_FALSE(choice->focusPolicy() & Qt::WheelFocus & ~Qt::StrongFocus);
    auto* page = qobject_cast<QScrollArea*>(widget(&w, QStringLiteral("settingsScroll")));
    const int scrolledBefore = page ? page->verticalScrollBar()->value() : 0;
    const auto wheel = [&](QWidget* target) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
        settle();
    };
    w.setFocus();
    wheel(choice);
    EXPECT_EQ(choice->currentIndex(), 0) << "the wheel changed a list it only passed over";
    EXPECT_FALSE(choice->hasFocus());
    if (page && page->verticalScrollBar()->maximum() > 0) {
        EXPECT_GT(page->verticalScrollBar()->value(), scrolledBefore) << "the page did not scroll under the wheel";
    }
    choice->setFocus(Qt::TabFocusReason);
    wheel(choice);
    EXPECT_EQ(choice->currentIndex(), 1);
}

TEST_F(SeenAndHeardTest, AnnouncementsQueueInsteadOfOverwritingEachOther) {
    MainWindow& w = open(QStringLiteral("/"));
    QWidget* source = widget(&w, QStringLiteral("newScanButton"));
    announce(source, QStringLiteral("Processing"));
    announce(source, QStringLiteral("Processing"));  // the same twice in a row: said once
    announce(source, QStringLiteral("Stopped"));
    announce(source, QStringLiteral("Report opened: 3 fields still require review"));
    // At most the first is said at once (after what the focus is heard as); the others wait.
    EXPECT_GE(waitingAnnouncements(&w).size(), 2);
    EXPECT_EQ(waitingAnnouncements(&w).mid(waitingAnnouncements(&w).size() - 2),
              QStringList({QStringLiteral("Stopped"), QStringLiteral("Report opened: 3 fields still require review")}));
    ASSERT_TRUE(eventually([&] { return waitingAnnouncements(&w).isEmpty(); }, 15000));
    const QStringList said = announced(&w);
    EXPECT_EQ(said.mid(said.size() - 3), QStringList({QStringLiteral("Processing"), QStringLiteral("Stopped"),
                                                      QStringLiteral("Report opened: 3 fields still require review")}));
    // Each on a notification of its own, still there to be read when the next one comes.
    QStringList voices;
    for (QWidget* v : w.findChildren<QWidget*>(QStringLiteral("announcer"))) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(v);
        EXPECT_EQ(a->role(), QAccessible::Notification);
        voices << a->text(QAccessible::Name);
    }
    for (const QString& s : said.mid(said.size() - 3)) EXPECT_TRUE(voices.contains(s)) << s.toStdString();
}

// A notice with a button ("The report for … is ready. Open") is reached with F6 from wherever the
// keyboard is, said with the way to it, and gives the keyboard back.
TEST_F(SeenAndHeardTest, ANoticesButtonIsOneKeyAway) {
    MainWindow& w = open(QStringLiteral("/"));
    QWidget* before = widget(&w, QStringLiteral("searchEdit"));
    before->setFocus(Qt::TabFocusReason);
    bool opened = false;
    container().notices().show(QStringLiteral("The report for Ann Lee is ready."), std::chrono::seconds(10),
                               {QStringLiteral("Open"), [&] { opened = true; }});
    settle();
    EXPECT_TRUE(eventually([&] {
        return announced(&w).contains(QStringLiteral("The report for Ann Lee is ready. Open: press F6."));
    })) << announced(&w).join(QLatin1Char('|')).toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
    auto* action = widget<QPushButton>(&w, QStringLiteral("noticeAction"));
    EXPECT_EQ(QApplication::focusWidget(), action);
    QTest::keyClick(action, Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), before);
    QTest::keyClick(before, Qt::Key_F6);
    QTest::keyClick(action, Qt::Key_Space);
    EXPECT_TRUE(opened);
}

// Picking a registered patient locks the name field the keyboard was in: the keyboard goes on to
// the scan type (the one thing left to choose) and the lock is said.
TEST_F(SeenAndHeardTest, PickingAPatientKeepsTheKeyboardAndSaysTheLock) {
    runTask(container().patients().addPatient(QStringLiteral("Oona Berg"), QStringLiteral("O-1"), 31,
                                              QStringLiteral("Female"), QStringLiteral("Early OB – MSD")));
    MainWindow& w = open(QStringLiteral("/new-scan"));
    auto* name = widget<QLineEdit>(&w, QStringLiteral("patientField"));
    name->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(name, QStringLiteral("oona"));
    QTest::keyClick(name, Qt::Key_Down);
    QTest::keyClick(name, Qt::Key_Return);
    settle();
    ASSERT_FALSE(name->isEnabled()) << "not locked to the patient";
    ASSERT_NE(QApplication::focusWidget(), nullptr) << "the focus was lost";
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("scanTypeField"));
    const QStringList all = announced(&w) + waitingAnnouncements(&w);
    EXPECT_TRUE(all.contains(QStringLiteral(
        "Using Oona Berg (O-1). Hospital ID and age are locked; scan type can be changed for this visit.")))
        << all.join(QLatin1Char('|')).toStdString();
}

// A change of whether the reporting service can be reached is heard wherever the user is, once:
// an upload that could not connect says the program is offline, the next answered call that it is
// online again; the first answer after the start is only shown.
TEST_F(SeenAndHeardTest, TheConnectionGoingAndComingBackIsSaid) {
    MainWindow& w = open(QStringLiteral("/settings"));
    ServiceStatus& status = container().serviceStatus();
    ApiClient& client = container().apiClient();
    const auto heard = [&] { return announced(&w) + waitingAnnouncements(&w); };
    const auto says = [&](const QString& start) {
        return eventually([&] {
            for (const QString& s : heard())
                if (s.startsWith(start)) return true;
            return false;
        });
    };
    // The first question (to no address at all) has had its answer; then a call that was answered
    // makes it "answers".
    ASSERT_TRUE(eventually([&] { return status.state() != ServiceState::checking; }));
    emit client.reached(QStringLiteral("/api/v1/extractions"));
    ASSERT_EQ(status.state(), ServiceState::answers);
    const QStringList before = heard();

    emit client.notReached(QStringLiteral("/api/v1/pipeline/audio-to-report"));
    EXPECT_EQ(status.state(), ServiceState::unreachable);
    EXPECT_TRUE(says(QStringLiteral("Offline: the reporting service does not answer.")))
        << heard().join(u'|').toStdString();
    emit client.reached(QStringLiteral("/api/v1/pipeline/audio-to-report"));
    EXPECT_TRUE(says(QStringLiteral("Online: the reporting service answers again.")))
        << heard().join(u'|').toStdString();
    // Said once each, not again for the same state.
    emit client.reached(QStringLiteral("/api/v1/extractions"));
    settle();
    EXPECT_EQ(heard().size(), before.size() + 2) << heard().join(u'|').toStdString();
}

// Counted by the accessibility update handler, which is what the platform bridge gets.
int descriptionChanges = 0;
QAccessible::UpdateHandler previousHandler = nullptr;
void countDescriptions(QAccessibleEvent* event) {
    if (event->type() == QAccessible::DescriptionChanged) ++descriptionChanges;
    if (previousHandler) previousHandler(event);
}

TEST_F(SeenAndHeardTest, TypingInAFieldDoesNotResendEveryFieldsDescription) {
    const Patient patient =
        runTask(container().patients().addPatient(QStringLiteral("Maria Lopez"), QStringLiteral("H-200"), 29,
                                                  QStringLiteral("Female"), QStringLiteral("Early OB – MSD")));
    const Report report = runTask(
        container().reports().createReport(patient.id, TemplateType::msd, QStringLiteral("Mean sac diameter 12 mm.")));
    MainWindow& w = open(QStringLiteral("/report-editor/") + report.id);
    auto* form = widget<TemplateForm>(&w, QStringLiteral("templateForm"));
    // The editor says what opened and what awaits review, not nothing.
    EXPECT_TRUE(eventually([&] {
        for (const QString& s : announced(&w) + waitingAnnouncements(&w))
            if (s.startsWith(QStringLiteral("Report opened: ")) && s.contains(QStringLiteral("require review")))
                return true;
        return false;
    })) << (announced(&w) + waitingAnnouncements(&w)).join(QLatin1Char('|')).toStdString();
    QLineEdit* edit = nullptr;
    for (auto* e : form->findChildren<QLineEdit*>(QStringLiteral("input")))
        if (e->isVisible() && !e->isReadOnly()) {
            edit = e;
            break;
        }
    ASSERT_NE(edit, nullptr);
    edit->setFocus(Qt::TabFocusReason);
    settle();
    descriptionChanges = 0;
    previousHandler = QAccessible::installUpdateHandler(countDescriptions);
    QTest::keyClicks(edit, QStringLiteral("300"));
    settle();
    QAccessible::installUpdateHandler(previousHandler);
    previousHandler = nullptr;
    std::printf("  description changes while typing \"300\": %d\n", descriptionChanges);
    EXPECT_LE(descriptionChanges, 6);

    // A field awaiting review says so, and why, after its name.
    if (QWidget* pending = form->firstPending()) {
        QWidget* input = pending->findChild<QLineEdit*>(QStringLiteral("input"));
        if (!input) input = pending->findChild<QWidget*>(QStringLiteral("pill"));
        if (input) {
            EXPECT_TRUE(QAccessible::queryAccessibleInterface(input)
                            ->text(QAccessible::Description)
                            .startsWith(QStringLiteral("Awaits review")))
                << QAccessible::queryAccessibleInterface(input)->text(QAccessible::Description).toStdString();
        }
    }
}

}  // namespace
}  // namespace corvanta
