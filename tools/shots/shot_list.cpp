#include "shot_list.h"

#include "app/main_window.h"
#include "controllers/recording_session.h"
#include "screens/active_recording_screen.h"
#include "screens/report_editor_screen.h"

#include <QTabBar>
#include <QTabWidget>
#include "widgets/recording_controls.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTableView>
#include <QToolButton>

#include <cmath>

namespace corvanta {

namespace {

// The dictation screen showing a take in `status` (two minutes in, 45 s before the limit), with
// a waveform of speech-like levels.
// Types `text` into the line of the form field named `fieldName`, as the user would (each key an edit).
void typeInto(MainWindow& w, const QString& fieldName, const QString& text) {
    auto* field = w.findChild<QWidget*>(fieldName);
    auto* line = field ? field->findChild<QLineEdit*>(QStringLiteral("input")) : nullptr;
    if (!line) return;
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, text);
}

// Scrolls the editor's form so that the widget named `name` is in view.
void showField(MainWindow& w, const QString& name) {
    auto* target = w.findChild<QWidget*>(name);
    if (!target) return;
    for (QScrollArea* area : w.findChildren<QScrollArea*>())
        if (area->isVisible() && area->widget() && area->widget()->isAncestorOf(target)) area->ensureWidgetVisible(target, 0, 120);
}

std::function<void(MainWindow&)> takeIn(RecordingStatus status, const QString& error = {}) {
    return [status, error](MainWindow& w) {
        auto* screen = w.findChild<ActiveRecordingScreen*>();
        if (!screen) return;
        if (auto* wave = w.findChild<WaveformVisualizer*>())
            for (int i = 0; i < WaveformVisualizer::kBars; ++i) wave->pushLevel(-42.0 + 30.0 * std::abs(std::sin(i * 0.45)));
        RecordingState state;
        state.status = status;
        state.duration = std::chrono::seconds(135);
        state.maxDuration = std::chrono::seconds(180);
        if (!error.isEmpty()) state.error = error;
        screen->showState(state);
    };
}

}  // namespace

QList<Shot> screenShots(const DemoIds& ids, const QString& serviceError) {
    return {
        {QStringLiteral("welcome"), QStringLiteral("/welcome"), {}},
        {QStringLiteral("welcome-error"), QStringLiteral("/welcome"),
         [](MainWindow& w) {
             if (auto* b = w.findChild<QPushButton*>(QStringLiteral("continueButton"))) b->click();
         }},
        {QStringLiteral("dashboard"), QStringLiteral("/"), {}},
        {QStringLiteral("dashboard-search"), QStringLiteral("/"),
         [](MainWindow& w) {
             if (auto* e = w.findChild<QLineEdit*>(QStringLiteral("searchEdit"))) e->setText(QStringLiteral("crl"));
         }},
        {QStringLiteral("dashboard-nomatch"), QStringLiteral("/"),
         [](MainWindow& w) {
             if (auto* e = w.findChild<QLineEdit*>(QStringLiteral("searchEdit"))) e->setText(QStringLiteral("zzz"));
         }},
        {QStringLiteral("dashboard-scrolled"), QStringLiteral("/"),
         [](MainWindow& w) {
             // The oldest rows: the very long name, and the report whose patient was deleted.
             if (auto* t = w.findChild<QTableView*>(QStringLiteral("reportsTable"))) t->scrollToBottom();
         }},
        {QStringLiteral("dashboard-offline"), QStringLiteral("/"), {}, false, true},
        {QStringLiteral("dashboard-empty"), QStringLiteral("/"), {}, true},
        {QStringLiteral("newScan"), QStringLiteral("/new-scan"), {}},
        {QStringLiteral("newScan-options"), QStringLiteral("/new-scan"),
         [](MainWindow& w) {
             if (auto* e = w.findChild<QLineEdit*>(QStringLiteral("patientField"))) e->setText(QStringLiteral("an"));
         }},
        {QStringLiteral("newScan-invalid"), QStringLiteral("/new-scan"),
         [](MainWindow& w) {
             if (auto* e = w.findChild<QLineEdit*>(QStringLiteral("hospitalIdField"))) e->clear();
             if (auto* e = w.findChild<QLineEdit*>(QStringLiteral("ageField"))) e->setText(QStringLiteral("130"));
             if (auto* b = w.findChild<QPushButton*>(QStringLiteral("newScanPrimary"))) b->click();
         }},
        {QStringLiteral("newScan-locked"), QStringLiteral("/new-scan"),
         [](MainWindow& w) {
             auto* e = w.findChild<QLineEdit*>(QStringLiteral("patientField"));
             if (!e) return;
             e->setText(QStringLiteral("a"));
             for (const int key : {int(Qt::Key_Down), int(Qt::Key_Return)}) {
                 QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
                 QCoreApplication::sendEvent(e, &press);
             }
         }},
        {QStringLiteral("reportEditor"), QStringLiteral("/report-editor/") + ids.reportId, {}},
        {QStringLiteral("reportEditor-reviewed"), QStringLiteral("/report-editor/") + ids.reportId,
         [](MainWindow& w) {
             // Every open field marked, one at a time as the user would.
             for (int i = 0; i < 100; ++i) {
                 auto* mark = w.findChild<QToolButton*>(QStringLiteral("markReviewed"));
                 if (!mark) break;
                 mark->click();
                 mark->setObjectName(QString());
             }
         }},
        {QStringLiteral("reportEditor-finalized"), QStringLiteral("/report-editor/") + ids.finalizedReportId, {}},
        {QStringLiteral("reportEditor-regenerating"), QStringLiteral("/report-editor/") + ids.reportId,
         [](MainWindow& w) {
             if (auto* editor = w.findChild<ReportEditorScreen*>()) editor->setRegenerating(true);
         }},
        {QStringLiteral("reportEditor-missing"), QStringLiteral("/report-editor/no-such-report"), {}},
        // The dictated draft: template defaults nobody dictated await review, the due date shows
        // how it was calculated.
        {QStringLiteral("reportEditor-defaults"), QStringLiteral("/report-editor/") + ids.dictatedReportId,
         [](MainWindow& w) { showField(w, QStringLiteral("field_uterus_description")); }},
        // The heart rate edited after the narrative was written: the note where the narrative stands.
        {QStringLiteral("reportEditor-staleNarrative"), QStringLiteral("/report-editor/") + ids.dictatedReportId,
         [](MainWindow& w) {
             typeInto(w, QStringLiteral("field_fhr"), QStringLiteral("158"));
             showField(w, QStringLiteral("staleNarrative"));
         }},
        // A slip the program can see: CRL 23 mm at "11 weeks".
        {QStringLiteral("reportEditor-plausibility"), QStringLiteral("/report-editor/") + ids.dictatedReportId,
         [](MainWindow& w) {
             typeInto(w, QStringLiteral("field_ga"), QStringLiteral("11w 0d"));
             showField(w, QStringLiteral("field_crl"));
         }},
        // A growth scan: the age carried from the CRL scan, the weight calculated, the centiles beside
        // the values and the charts under them.
        {QStringLiteral("reportEditor-growth"), QStringLiteral("/report-editor/") + ids.growthReportId,
         [](MainWindow& w) { showField(w, QStringLiteral("field_ac")); }},
        {QStringLiteral("reportEditor-growthCharts"), QStringLiteral("/report-editor/") + ids.growthReportId,
         [](MainWindow& w) { showField(w, QStringLiteral("growthCharts")); }},
        // The anatomy checklist of the mid-trimester survey: every item "Not assessed" until dictated
        // or set one by one.
        {QStringLiteral("reportEditor-anatomyChecklist"), QStringLiteral("/report-editor/") + ids.growthReportId,
         [](MainWindow& w) { showField(w, QStringLiteral("field_anat_spine")); }},
        // A multiple pregnancy: the pregnancy's fields once, one tab per fetus.
        {QStringLiteral("reportEditor-twins"), QStringLiteral("/report-editor/") + ids.twinReportId,
         [](MainWindow& w) { showField(w, QStringLiteral("fetusTabBar")); }},
        {QStringLiteral("reportEditor-twinB"), QStringLiteral("/report-editor/") + ids.twinReportId,
         [](MainWindow& w) {
             if (auto* tabs = w.findChild<QTabWidget*>(QStringLiteral("fetusTabs"))) tabs->setCurrentIndex(1);
             showField(w, QStringLiteral("field_fetus2.bpd"));
         }},
        {QStringLiteral("reportEditor-twinTabFocus"), QStringLiteral("/report-editor/") + ids.twinReportId,
         [](MainWindow& w) {
             if (auto* tabs = w.findChild<QTabWidget*>(QStringLiteral("fetusTabs"))) tabs->tabBar()->setFocus();
             showField(w, QStringLiteral("fetusTabBar"));
         }},
        {QStringLiteral("reportEditor-twinCharts"), QStringLiteral("/report-editor/") + ids.twinReportId,
         [](MainWindow& w) { showField(w, QStringLiteral("growthCharts")); }},
        {QStringLiteral("reportEditor-triplets"), QStringLiteral("/report-editor/") + ids.tripletReportId,
         [](MainWindow& w) { showField(w, QStringLiteral("fetusTabBar")); }},
        {QStringLiteral("settings"), QStringLiteral("/settings"), {}},
        {QStringLiteral("settings-growthReference"), QStringLiteral("/settings"),
         [](MainWindow& w) { showField(w, QStringLiteral("growthReferenceChoice")); }},
        {QStringLiteral("patients"), QStringLiteral("/patients"), {}},
        {QStringLiteral("patients-search"), QStringLiteral("/patients"),
         [](MainWindow& w) {
             if (auto* e = w.findChild<QLineEdit*>(QStringLiteral("patientSearch"))) e->setText(QStringLiteral("ma"));
         }},
        {QStringLiteral("patients-nomatch"), QStringLiteral("/patients"),
         [](MainWindow& w) {
             if (auto* e = w.findChild<QLineEdit*>(QStringLiteral("patientSearch"))) e->setText(QStringLiteral("zzz"));
         }},
        {QStringLiteral("patients-empty"), QStringLiteral("/patients"), {}, true},
        {QStringLiteral("patientDetail"), QStringLiteral("/patients/") + ids.patientId, {}},
        {QStringLiteral("patientDetail-edit"), QStringLiteral("/patients/") + ids.patientId,
         [](MainWindow& w) {
             if (auto* b = w.findChild<QPushButton*>(QStringLiteral("editButton"))) b->click();
         }},
        {QStringLiteral("patientDetail-correctDating"), QStringLiteral("/patients/") + ids.patientId,
         [](MainWindow& w) {
             if (auto* b = w.findChild<QPushButton*>(QStringLiteral("correctDating"))) b->click();
         }},
        {QStringLiteral("patientDetail-missing"), QStringLiteral("/patients/no-such-patient"), {}},
        {QStringLiteral("recordings"), QStringLiteral("/recordings"), {}},
        // Offline, so that the queue (with no service to reach here) leaves the pending takes pending.
        {QStringLiteral("recordings-pending"), QStringLiteral("/recordings"),
         [](MainWindow& w) {
             if (auto* b = w.findChild<QPushButton*>(QStringLiteral("filterPending"))) b->click();
         },
         false, true},
        {QStringLiteral("recordingDetail-offline"), QStringLiteral("/recordings/") + ids.recordingId, {}, false, true},
        {QStringLiteral("recordings-nomatch"), QStringLiteral("/recordings"),
         [](MainWindow& w) {
             if (auto* e = w.findChild<QLineEdit*>(QStringLiteral("searchEdit"))) e->setText(QStringLiteral("zzz"));
         }},
        {QStringLiteral("recordings-empty"), QStringLiteral("/recordings"), {}, true},
        {QStringLiteral("recordingDetail"), QStringLiteral("/recordings/") + ids.recordingId, {}},
        {QStringLiteral("recordingDetail-linked"), QStringLiteral("/recordings/") + ids.linkedRecordingId, {}},
        {QStringLiteral("recordingDetail-failed"), QStringLiteral("/recordings/") + ids.failedRecordingId, {}},
        {QStringLiteral("recordingDetail-missing"), QStringLiteral("/recordings/no-such-recording"), {}},
        {QStringLiteral("settings-empty"), QStringLiteral("/settings"), {}, true},
        {QStringLiteral("activeRecording"), QStringLiteral("/active-recording/") + ids.patientId, {}},
        {QStringLiteral("activeRecording-recording"), QStringLiteral("/active-recording/") + ids.patientId,
         takeIn(RecordingStatus::recording)},
        {QStringLiteral("activeRecording-paused"), QStringLiteral("/active-recording/") + ids.patientId,
         takeIn(RecordingStatus::paused)},
        {QStringLiteral("activeRecording-processing"), QStringLiteral("/active-recording/") + ids.patientId,
         takeIn(RecordingStatus::processing)},
        {QStringLiteral("activeRecording-error"), QStringLiteral("/active-recording/") + ids.patientId,
         takeIn(RecordingStatus::stopped, serviceError)},
        {QStringLiteral("notFound"), QStringLiteral("/no-such-page"), {}},
    };
}

}  // namespace corvanta
