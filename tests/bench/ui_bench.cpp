// The dashboard over a large store (25,000 reports, 5,000 patients), measured as the user meets it:
//   (a) process start to the dashboard painted for the first time (a fresh process each run),
//   (b) one keystroke in the search field until the table has been repainted,
//   (c) resident memory of the process once the dashboard is shown.
// Prints figures; never fails on speed. Runs itself as the child process for (a) and (c).
//
//   ui_bench [REPORTS]   25,000 reports by default, with a fifth as many patients; the seeded
//                        store is kept under /tmp for later runs

#include "bench_support.h"
#include "models/patient.h"
#include "models/report.h"
#include "models/uuid.h"
#include "platform/debug_log.h"
#include "platform/connectivity_monitor.h"
#include "controllers/connectivity.h"
#include "screens/dashboard_screen.h"
#include "screens/report_editor_screen.h"
#include "controllers/patient_registry.h"
#include "controllers/report_list.h"
#include "controllers/router.h"
#include "widgets/dialogs.h"
#include "widgets/template_form.h"
#include "test_app.h"
#include "screens/reports_table.h"
#include "records/store.h"
#include "store/storage_paths.h"
#include "large_store.h"
#include "test_support.h"
#include "app/main_window.h"
#include "app/startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace corvanta;


namespace {

int kPatients = 5000;
int kReports = 25000;
constexpr int kStarts = 7;


double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// Signals the first paint of a widget.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// The child: start as the program does, over the seeded store, and report once the table has
// been painted. With --keys it also times search keystrokes.
int child(QApplication& app, const QString& documents, bool keys, bool keysAtOnce) {
    QElapsedTimer sinceMain;
    sinceMain.start();
    QString startupLine;
    setDebugLogSink([&startupLine](const QString& line) {
        if (line.startsWith(QLatin1String("Start-up: "))) startupLine = line;
    });
    StoragePaths::setDocumentsDirForTesting(documents);
    FakeConnectivityMonitor monitor;  // the machine's network plays no part in these figures
    StartupOptions options;
    options.platform.connectivityMonitor = &monitor;
    options.envFile = QDir(documents).filePath(QStringLiteral("none.env"));
    options.logToFile = false;
    auto started = Startup::run(app, options);
    auto* running = std::get_if<std::unique_ptr<RunningApp>>(&started);
    if (!running) return 1;
    MainWindow& window = (*running)->window();
    auto* dashboard = qobject_cast<DashboardScreen*>(window.currentScreen());
    if (!dashboard) return 1;
    auto* table = dashboard->findChild<ReportsTableView*>(QStringLiteral("reportsTable"));
    PaintWatch watch;
    table->viewport()->installEventFilter(&watch);
    window.show();
    while (!watch.painted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("painted %.2f %.1f %d\n", double(sinceMain.nsecsElapsed()) / 1e6, residentMiB(), dashboard->visibleReportCount());
    std::printf("%s\n", qPrintable(startupLine));
    std::fflush(stdout);
    if (!keys && !keysAtOnce) return 0;

    // One keystroke at a time: the key event, the filter over every report, and the repaint.
    auto* edit = dashboard->findChild<QLineEdit*>(QStringLiteral("searchEdit"));
    edit->setFocus();
    const auto stroke = [&](auto&& press) {
        watch.painted = false;
        QElapsedTimer t;
        t.start();
        press();
        while (!watch.painted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return double(t.nsecsElapsed()) / 1e6;
    };
    if (keysAtOnce) {
        // Typing the very moment the table appears, before the search texts have been prepared.
        std::printf("atonce %.2f\n", stroke([&] { QTest::keyClick(edit, 's'); }));
        return 0;
    }
    // A person needs a moment before the first key; the table prepares its search meanwhile.
    QTest::qWait(500);
    std::vector<double> narrowing, widening;
    for (int run = 0; run < 5; ++run) {
        edit->clear();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        for (const char c : QByteArray("surname42")) narrowing.push_back(stroke([&] { QTest::keyClick(edit, c); }));
        for (int i = 0; i < 9; ++i) widening.push_back(stroke([&] { QTest::keyClick(edit, Qt::Key_Backspace); }));
    }
    std::vector<double> first(narrowing.begin(), narrowing.begin() + 1);
    for (size_t i = 9; i < narrowing.size(); i += 9) first.push_back(narrowing[i]);
    std::printf("keys %.2f %.2f %.2f %.2f\n", median(narrowing), *std::max_element(narrowing.begin(), narrowing.end()),
                median(widening), *std::max_element(widening.begin(), widening.end()));
    std::printf("firstkey %.2f\n", median(first));
    std::printf("rows %d\n", dashboard->visibleReportCount());
    return 0;
}

// The report editor on the obstetric template: one key typed into a field, from the key event to
// the screen painted again, while every other field stands on the form.
int editorTyping() {
    QTemporaryDir dir;
    TestApp app(dir.filePath(QStringLiteral("store")));
    const Patient patient = runTask(app->patients().addPatient(QStringLiteral("Bench Patient"), QStringLiteral("B-1"), 30,
                                                               std::nullopt, QStringLiteral("Obstetric")));
    const Report report = runTask(app->reports().createReport(patient.id, TemplateType::obstetric, QStringLiteral("Bench.")));
    AppRouter router(std::vector<RouteDefinition>{});
    ScriptedDialogs dialogs;
    ReportEditorScreen screen(*app, router, report.id, dialogs);
    screen.resize(1280, 800);
    screen.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const int fields = static_cast<int>(screen.form()->reportTemplate().fields().size());
    QLineEdit* edit = nullptr;
    for (const TemplateField& f : screen.form()->reportTemplate().fields())
        if (f.type == FieldType::text)
            if (TemplateFieldInput* input = screen.form()->input(f.key)) {
                edit = input->findChild<QLineEdit*>(QStringLiteral("input"));
                if (edit) break;
            }
    if (!edit) return 1;
    edit->setFocus();
    std::vector<double> strokes;
    for (int run = 0; run < 10; ++run) {
        for (const char c : QByteArray("abcdefgh")) {
            QElapsedTimer t;
            t.start();
            QTest::keyClick(edit, c);
            QCoreApplication::processEvents();
            screen.repaint();
            strokes.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        edit->clear();
    }
    std::printf("(d) editor keystroke, %d fields         %8.2f ms  median (max %.2f) — key, form update, repaint\n", fields,
                median(strokes), *std::max_element(strokes.begin(), strokes.end()));

    // A larger form than any template has today: the obstetric sections twice over, with the
    // review count worked out again on every key as the editor does.
    ReportTemplate doubled = screen.form()->reportTemplate();
    for (TemplateSection section : screen.form()->reportTemplate().sections) {
        for (TemplateField& f : section.fields) f.key += QStringLiteral("_2");
        doubled.sections << section;
    }
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* formWidget = new TemplateForm(doubled, {}, {}, true);
    area.setWidget(formWidget);
    TemplateForm& form = *formWidget;
    int pending = 0;
    QObject::connect(&form, &TemplateForm::changed, [&] { pending = int(pendingReviewKeys(doubled, form.values(), form.reviewed()).size()); });
    area.resize(900, 800);  // the form's pane in a 1280 × 800 window
    area.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QLineEdit* big = nullptr;
    for (const TemplateField& f : doubled.fields())
        if (f.type == FieldType::text && (big = form.input(f.key)->findChild<QLineEdit*>(QStringLiteral("input")))) break;
    std::vector<double> large;
    for (int run = 0; run < 10; ++run) {
        for (const char c : QByteArray("abcdefgh")) {
            QElapsedTimer t;
            t.start();
            QTest::keyClick(big, c);
            QCoreApplication::processEvents();
            area.viewport()->repaint();
            large.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        big->clear();
    }
    std::printf("    form alone, %d fields                %8.2f ms  median (max %.2f), %d awaiting review\n",
                int(doubled.fields().size()), median(large), *std::max_element(large.begin(), large.end()), pending);

    // The growth charts in view: a key in the AC field changes its centile, the weight, the
    // warnings and the charts, all drawn again.
    Report grown = *app->reports().getReportById(report.id);
    grown.structuredJson = Report::encodeStructured({{QStringLiteral("bpd"), QStringLiteral("82")}, {QStringLiteral("hc"), QStringLiteral("296")},
                                                     {QStringLiteral("ac"), QStringLiteral("245")}, {QStringLiteral("fl"), QStringLiteral("61")},
                                                     {QStringLiteral("ga"), QStringLiteral("32w 3d")}},
                                                    {});
    runTask(app->reports().updateReport(grown));
    ReportEditorScreen charts(*app, router, report.id, dialogs);
    charts.resize(1280, 800);
    charts.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    auto* panel = charts.findChild<QWidget*>(QStringLiteral("growthCharts"));
    QLineEdit* ac = charts.form()->input(QStringLiteral("ac"))->findChild<QLineEdit*>(QStringLiteral("input"));
    if (!panel || !ac || !panel->isVisible()) return 1;
    for (QScrollArea* scroll : charts.findChildren<QScrollArea*>())
        if (scroll->widget() && scroll->widget()->isAncestorOf(panel)) scroll->ensureWidgetVisible(panel, 0, 0);
    ac->setFocus();
    ac->end(false);
    std::vector<double> withCharts;
    for (int run = 0; run < 40; ++run) {
        QElapsedTimer t;
        t.start();
        QTest::keyClick(ac, run % 2 ? Qt::Key_5 : Qt::Key_Backspace);
        QCoreApplication::processEvents();
        charts.repaint();
        withCharts.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("(e) editor keystroke, charts in view    %8.2f ms  median (max %.2f) — key, centiles, charts, repaint\n",
                median(withCharts), *std::max_element(withCharts.begin(), withCharts.end()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("--child"))
        return child(app, args[2], args.contains(QStringLiteral("--keys")), args.contains(QStringLiteral("--keys-at-once")));
    if (args.contains(QStringLiteral("--editor"))) return editorTyping();
    if (args.size() >= 2 && args[1].toInt() > 0) {
        kReports = args[1].toInt();
        kPatients = std::max(1, kReports / 5);
    }

    QTemporaryDir documents;
    StoragePaths::setDocumentsDirForTesting(documents.path());
    QElapsedTimer seeding;
    seeding.start();
    copyStoreFiles(cachedLargeStore(kPatients, kReports, 7), StoragePaths::appRoot());
    std::printf("ui_bench: %d reports, %d patients (seeded in %.1f s)\n", kReports, kPatients, seeding.elapsed() / 1000.0);

    std::vector<double> outside, inside, rss, storeOpen, screenBuilt;
    QString keyLines;
    for (int run = 0; run <= kStarts + 1; ++run) {
        const bool keys = run >= kStarts;
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QStringList childArgs = {QStringLiteral("--child"), documents.path()};
        if (run == kStarts) childArgs << QStringLiteral("--keys");
        if (run == kStarts + 1) childArgs << QStringLiteral("--keys-at-once");
        QElapsedTimer t;
        t.start();
        process.start(QCoreApplication::applicationFilePath(), childArgs);
        process.waitForStarted();
        QByteArray out;
        while (!out.contains('\n') && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(30000);
            out += process.readAllStandardOutput();
        }
        const double wall = double(t.nsecsElapsed()) / 1e6;
        process.waitForFinished(120000);
        out += process.readAllStandardOutput();
        const QList<QByteArray> first = out.split('\n').first().split(' ');
        if (first.size() < 4 || first[0] != "painted") {
            std::fprintf(stderr, "ui_bench: the child did not report (%s)\n", process.readAllStandardError().constData());
            return 1;
        }
        if (run == 0) continue;  // warms the file cache
        if (!keys) {
            outside.push_back(wall);
            inside.push_back(first[1].toDouble());
            rss.push_back(first[2].toDouble());
            // "Start-up: store open after N ms, first screen built after M ms"
            const QList<QByteArray> words = out.split('\n').value(1).split(' ');
            storeOpen.push_back(words.value(4).toDouble());
            screenBuilt.push_back(words.value(10).toDouble() - words.value(4).toDouble());
        } else {
            keyLines += QString::fromUtf8(out);
        }
    }

    std::printf("(a) process start -> dashboard painted   %8.1f ms  (median of %d starts)\n", median(outside),
                int(outside.size()));
    std::printf("    of which: after main()               %8.1f ms\n", median(inside));
    std::printf("              opening the store          %8.1f ms\n", median(storeOpen));
    std::printf("              container + window built   %8.1f ms\n", median(screenBuilt));
    for (const QString& line : keyLines.split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.value(0) == QLatin1String("keys"))
            std::printf("(b) search keystroke -> table repainted  %8.2f ms  median while narrowing (max %.2f);"
                        " %.2f ms median while widening (max %.2f)\n",
                        f[1].toDouble(), f[2].toDouble(), f[3].toDouble(), f[4].toDouble());
        if (f.value(0) == QLatin1String("firstkey"))
            std::printf("    first keystroke over all %d rows     %8.2f ms  median\n", kReports, f[1].toDouble());
        if (f.value(0) == QLatin1String("atonce"))
            std::printf("    a key typed the moment it appears    %8.2f ms  (search texts not yet prepared)\n",
                        f[1].toDouble());
    }
    std::printf("(c) resident memory with the dashboard   %8.1f MiB (median)\n", median(rss));
    return editorTyping();
}
