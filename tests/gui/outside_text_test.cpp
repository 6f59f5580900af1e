// Outside text on every screen and question of the program: names and hospital ids people typed,
// what the reporting service and the system say, the storage folder. Each holds markup and an "&"
// before a letter; none may render as markup (bold, a live link) or make that letter a shortcut.

#include "demo_store.h"
#include "shot_list.h"

#include "app/main_window.h"
#include "controllers/app_container.h"
#include "controllers/connectivity.h"
#include "controllers/notices.h"
#include "models/patient.h"
#include "models/recording.h"
#include "models/report.h"
#include "platform/audio_player.h"
#include "platform/connectivity_monitor.h"
#include "platform/file_manager.h"
#include "records/store.h"
#include "services/report_templates_data.h"
#include "services/settings_store.h"
#include "services/structured_values.h"
#include "widgets/dialogs.h"
#include "widgets/outside_text.h"
#include "test_app.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace corvanta {
namespace {

const QString kMarkup = QStringLiteral(" <b>bold</b> <a href=\"https://example.test\">link</a> &Zed");

bool rendersMarkup(const QLabel* label) {
    const Qt::TextFormat format = label->textFormat();
    return format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// A tool tip is read as markup when it looks like it: outside markup must reach it escaped.
bool tipRendersMarkup(const QString& tip) {
    return Qt::mightBeRichText(tip) && (tip.contains(QStringLiteral("<b>bold</b>")) || tip.contains(QStringLiteral("<i>store</i>")));
}

// A lone "&" before the Z of the outside text: the Z would be a shortcut key.
bool makesShortcut(QString text) { return text.replace(QStringLiteral("&&"), QString()).contains(QStringLiteral("&Z")); }

// Every label, button and menu entry shown in any window now open.
void expectShownAsWritten(const QString& where) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        QList<QWidget*> all = top->findChildren<QWidget*>();
        all.prepend(top);
        for (QWidget* w : all) {
            if (!w->isVisible()) continue;
            if (auto* label = qobject_cast<QLabel*>(w)) {
                if (showsOwnMarkup(label)) {
                    // The program's own markup, with any outside text in it escaped.
                    EXPECT_FALSE(label->text().contains(QStringLiteral("<b>bold</b>")))
                        << where.toStdString() << ": label " << label->objectName().toStdString() << " renders "
                        << label->text().toStdString();
                } else {
                    EXPECT_FALSE(label->text().contains(QLatin1Char('<')) && rendersMarkup(label))
                        << where.toStdString() << ": label " << label->objectName().toStdString() << " renders "
                        << label->text().toStdString();
                }
            }
            EXPECT_FALSE(tipRendersMarkup(w->toolTip()))
                << where.toStdString() << ": tool tip of " << w->objectName().toStdString() << " renders "
                << w->toolTip().toStdString();
            // Each view once: a header shows its table's model.
            if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model() && !qobject_cast<QHeaderView*>(w)) {
                const QAbstractItemModel* model = view->model();
                for (int r = 0; r < std::min(model->rowCount(), 20); ++r)
                    for (int c = 0; c < model->columnCount(); ++c) {
                        const QString tip = model->index(r, c).data(Qt::ToolTipRole).toString();
                        EXPECT_FALSE(tipRendersMarkup(tip))
                            << where.toStdString() << ": tool tip in " << view->objectName().toStdString() << " renders "
                            << tip.toStdString();
                    }
            }
            if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                EXPECT_FALSE(makesShortcut(button->text()))
                    << where.toStdString() << ": button " << button->objectName().toStdString() << " " << button->text().toStdString();
            }
        }
        for (QAction* action : top->findChildren<QAction*>()) {
            EXPECT_FALSE(makesShortcut(action->text())) << where.toStdString() << ": menu entry " << action->text().toStdString();
        }
    }
}

// The demo store with markup and "&" added to every text that comes from outside the program.
void addMarkupToOutsideTexts(Store& store) {
    Box& patients = store.box(box_names::kPatients);
    for (const auto& p : patients.records<Patient>()) {
        Patient changed = *p;
        changed.fullName += kMarkup;
        changed.hospitalId += kMarkup;
        runTask(patients.putRecord(changed));
    }
    Box& recordings = store.box(box_names::kRecordings);
    for (const auto& r : recordings.records<Recording>()) {
        Recording changed = *r;
        if (changed.transcriptionText) changed.transcriptionText = *changed.transcriptionText + kMarkup;
        if (changed.processingError) *changed.processingError += kMarkup;
        runTask(recordings.putRecord(changed));
    }
    Box& reports = store.box(box_names::kReports);
    for (const auto& r : reports.records<Report>()) {
        QStringList warnings = r->warnings;
        warnings << QStringLiteral("Check the heart rate") + kMarkup;
        // A stored choice that names none of the options is shown as a pill of its own.
        const ReportTemplate& form = reportTemplateForApiId(templateIdFor(*r).apiId());
        ValuesMap values = structuredValuesFor(*r, form, std::nullopt);
        for (const TemplateField& field : form.fields())
            if (field.type == FieldType::choice && !values.value(field.key).isEmpty())
                values.insert(field.key, values.value(field.key) + kMarkup);
        runTask(reports.putRecord(
            r->copyWith({.transcript = r->transcript.value_or(QString()) + kMarkup,
                         .warnings = warnings,
                         .templateSelectionReason = QStringLiteral("Chosen") + kMarkup,
                         .structuredJson = Report::encodeStructured(values, r->structuredReviewed())})));
    }
}

class OutsideTextTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    FakeConnectivityMonitor monitor;
    FakeSecretProtector protector;
    FakeFileManager fileManager;
    ScriptedDialogs dialogs;

    void SetUp() override { Dialogs::setStandardForTesting(&dialogs); }
    void TearDown() override { Dialogs::setStandardForTesting(nullptr); }

    AppContainer::Platform platform() {
        AppContainer::Platform p;
        p.connectivityMonitor = &monitor;
        p.secretProtector = &protector;
        p.fileManager = &fileManager;
        p.makeAudioPlayer = [] { return std::make_unique<SilentAudioPlayer>(); };
        return p;
    }
};

TEST_F(OutsideTextTest, EveryScreenShowsOutsideTextAsWritten) {
    // The storage folder is outside text too: it is shown on a button.
    const QString folder = QDir(scratch.path()).filePath(QStringLiteral("Clinic &Zed <i>store</i>"));
    auto store = Store::open(folder);
    const DemoIds ids = seedDemoStore(*store);
    // Every report the demo store writes finalized is one the program would let a sonographer sign.
    EXPECT_TRUE(ids.unsignable.isEmpty()) << ids.unsignable.join(QLatin1Char('\n')).toStdString();
    addMarkupToOutsideTexts(*store);
    auto emptyStore = Store::open(QDir(scratch.path()).filePath(QStringLiteral("empty &Zed")));
    for (Store* s : {store.get(), emptyStore.get()}) {
        AppContainer container(*s, AppConfig{}, platform());
        runTask(container.settings().setFacilityName(QStringLiteral("Clinic") + kMarkup));
        runTask(container.settings().setSonographerName(QStringLiteral("Dr. Sono") + kMarkup));
        runTask(container.settings().setBoolFlag(true));  // the queue sends nothing anywhere
    }

    for (const Shot& shot : screenShots(ids, QStringLiteral("The service said:") + kMarkup)) {
        SCOPED_TRACE(shot.name.toStdString());
        monitor.setKinds({shot.offline ? ConnectionKind::none : ConnectionKind::ethernet});
        AppContainer container(shot.emptyStore ? *emptyStore : *store, AppConfig{}, platform());
        container.connectivity();
        MainWindow window(container, shot.location);
        window.resize(1280, 800);
        window.show();
        settle();
        if (shot.prepare) {
            shot.prepare(window);
            settle();
        }
        // What a failed export or playback says reaches the notice bar on every screen.
        container.notices().show(QStringLiteral("Could not open file:") + kMarkup, std::chrono::seconds(10));
        settle();
        expectShownAsWritten(shot.name);
        window.close();
        settle();
    }
    runTask(store->box(box_names::kAppSettings).flush());
}

// Every question the program asks goes through the dialogs, whose texts may carry a patient's name
// or a message of the service.
TEST_F(OutsideTextTest, QuestionsShowOutsideTextAsWritten) {
    MessageBoxDialogs real;
    QWidget parent;
    showLabelsAsPlainText(*qApp);
    const auto inspectAndClose = [](const QString& where) {
        QTimer::singleShot(50, [where] {
            expectShownAsWritten(where);
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
    };
    const QString name = QStringLiteral("Amelia") + kMarkup;
    const DialogQuestion questions[] = {
        {QStringLiteral("Use the patient ") + name + QStringLiteral("?"), QStringLiteral("Hospital ID H-1") + kMarkup,
         QStringLiteral("Use"), false, false},
        {QStringLiteral("Delete ") + name + QStringLiteral("?"), QStringLiteral("Everything of") + kMarkup,
         QStringLiteral("Delete"), true, false},
        {QStringLiteral("Leave?"), QStringLiteral("Unsaved changes for") + kMarkup, QString(), false, true},
    };
    for (const DialogQuestion& q : questions) {
        inspectAndClose(q.title);
        EXPECT_EQ(real.ask(&parent, q), DialogAnswer::cancel);
    }
    TextQuestion text;
    text.title = QStringLiteral("Facility name");
    text.text = QStringLiteral("Shown on every report of") + kMarkup;
    text.initial = QStringLiteral("Clinic") + kMarkup;
    inspectAndClose(text.title);
    EXPECT_EQ(real.askText(&parent, text), std::nullopt);
}

}  // namespace
}  // namespace corvanta
