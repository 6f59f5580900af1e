// corvanta-shots: renders every route of the program, offscreen, into PNG files, so that a person
// without a display can look at the screens. Works on a seeded demo store in a temporary folder; the
// user's own data is never opened.
//
//   corvanta-shots --out DIR
//
// Files are named after the route (and the variant, for the dashboard's other states) and the
// window size (1280×800, 800×600 and 600×900), e.g. dashboard-1280x800.png. The reference reports' PDF pages follow, one PNG per
// page (report-msd-draft-page1.png, ...) beside the PDF (report-msd-draft.pdf), and the report
// preview window over one of them.

#include "demo_store.h"
#include "shot_list.h"
#include "reference_reports.h"

#include "config/env_file.h"
#include "platform/audio_player.h"
#include "platform/connectivity_monitor.h"
#include "platform/file_manager.h"
#include "controllers/app_container.h"
#include "controllers/connectivity.h"
#include "records/store.h"
#include "store/storage_paths.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "controllers/recording_session.h"
#include "screens/active_recording_screen.h"
#include "screens/report_editor_screen.h"
#include "widgets/dialogs.h"
#include "widgets/recording_controls.h"
#include "widgets/report_preview.h"
#include "widgets/report_printer.h"
#include "services/growth_chart.h"
#include "widgets/growth_chart_panel.h"

#include <QApplication>
#include <QBuffer>
#include <QToolButton>
#include <QElapsedTimer>
#include <QFile>
#include <QPdfDocument>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QCommandLineParser>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <functional>

using namespace corvanta;


namespace {

struct Size {
    int width;
    int height;
};

// Composes a report on a nested event loop (the service's operations are coroutines).
ReportExport runComposition(PdfService& service, const ReferenceReport& ref) {
    QEventLoop loop;
    ReportExport result;
    auto run = [](PdfService& s, Patient p, Report r, ReportExport& into, QEventLoop& l) -> QCoro::Task<void> {
        into = co_await s.composeReport(std::move(p), std::move(r));
        l.quit();
    };
    auto task = run(service, ref.patient, ref.report, result, loop);
    if (result.pdf.isEmpty()) loop.exec();
    return result;
}

// Runs the event loop for `ms` milliseconds: the PDF view draws its pages in the background.
void settleFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

bool save(const QImage& image, const QString& file) {
    if (!image.save(file)) {
        std::fprintf(stderr, "corvanta-shots: cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

// The reference reports' PDF pages at 150 dots per inch, and the preview window. Returns the
// number of files written (-1000 on a failure, so that the total shows it).
int renderReports(const QDir& out) {
    PdfService service(referenceSources());
    int written = 0;
    for (const ReferenceReport& ref : referenceReports() + findingsReports() + multipleReports()) {
        const QByteArray pdf = runComposition(service, ref).pdf;
        // The PDF itself too, for a look with a PDF reader or poppler's tools.
        QFile file(out.filePath(QStringLiteral("report-%1.pdf").arg(ref.name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size()) {
            std::fprintf(stderr, "corvanta-shots: cannot write %s\n", qPrintable(file.fileName()));
            return -1000;
        }
        file.close();
        QBuffer buffer;
        buffer.setData(pdf);
        buffer.open(QIODevice::ReadOnly);
        QPdfDocument document;
        document.load(&buffer);
        for (int page = 0; page < document.pageCount(); ++page) {
            const QSizeF points = document.pagePointSize(page);
            const QSize pixels = (points * 150.0 / 72.0).toSize();
            QImage image = document.render(page, pixels);
            const QString file = out.filePath(QStringLiteral("report-%1-page%2.png").arg(ref.name).arg(page + 1));
            if (!save(image, file)) return -1000;
            ++written;
        }
        document.close();
    }

    // The same report printed on US Letter: the A4 page scaled to fit, footer and all.
    {
        QTemporaryDir scratch;
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QDir(scratch.path()).filePath(QStringLiteral("letter.pdf")));
        printer.setPageSize(QPageSize(QPageSize::Letter));
        printReportPages(*runComposition(service, obstetricFinalizedReport()).document, printer);
        QPdfDocument document;
        document.load(printer.outputFileName());
        const QSize pixels = (document.pagePointSize(0) * 150.0 / 72.0).toSize();
        if (!save(document.render(0, pixels), out.filePath(QStringLiteral("report-obstetric-finalized-letter-page1.png"))))
            return -1000;
        ++written;
    }

    const ReferenceReport shown = obstetricFinalizedReport();
    ReportPreviewDialog preview(runComposition(service, shown), nullptr);
    preview.resize(1000, 900);
    preview.show();
    settleFor(800);
    if (!save(preview.grab().toImage(), out.filePath(QStringLiteral("reportPreview-1000x900.png")))) return -1000;
    preview.nextPage();
    settleFor(800);
    if (!save(preview.grab().toImage(), out.filePath(QStringLiteral("reportPreview-page2-1000x900.png")))) return -1000;
    return written + 2;
}

// A page of growth charts for a patient seen three times, drawn as the PDF draws it (vector, A4),
// for each reference; then each page as PNG in colour and in greyscale, as a black-and-white printer
// would put it on paper; and the editor's chart panel for the same patient. Returns the number of
// files written (-1000 on a failure).
int renderGrowthCharts(const QDir& out) {
    using namespace biometry;
    const auto at = [](int weeks, int days) { return weeks + days / 7.0; };
    int written = 0;
    for (const GrowthReference reference : {GrowthReference::intergrowth21st, GrowthReference::hadlock}) {
        const std::vector<GrowthChart> charts{
            {Measure::hc, reference, {{at(20, 2), 176}, {at(26, 0), 240}}, CurvePoint{at(31, 4), 286}},
            {Measure::ac, reference, {{at(20, 2), 150}, {at(26, 0), 206}}, CurvePoint{at(31, 4), 247}},
            {Measure::fl, reference, {{at(20, 2), 32}, {at(26, 0), 47}}, CurvePoint{at(31, 4), 59}},
            {Measure::efw, reference, {{at(22, 1), 480}, {at(26, 0), 880}}, CurvePoint{at(31, 4), 1520}},
        };
        const QString name = QStringLiteral("growth-charts-%1").arg(referenceId(reference));
        const QString pdfFile = out.filePath(name + QStringLiteral(".pdf"));
        {
            QPdfWriter writer(pdfFile);
            writer.setPageSize(QPageSize(QPageSize::A4));
            writer.setResolution(72);
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            QPainter painter(&writer);
            const QRectF page(40, 40, 595 - 80, 842 - 80);
            QFont font(QStringLiteral("Noto Sans"));
            font.setPointSizeF(8);
            paintGrowthChartPanel(painter, QRectF(page.left(), page.top(), page.width(), page.height() * 0.62), charts, 2,
                                  font);
        }
        QPdfDocument document;
        document.load(pdfFile);
        if (document.pageCount() != 1) {
            std::fprintf(stderr, "corvanta-shots: cannot read back %s\n", qPrintable(pdfFile));
            return -1000;
        }
        QImage page(document.pagePointSize(0).toSize() * 150 / 72, QImage::Format_ARGB32);
        page.fill(Qt::white);
        {
            QPainter onWhite(&page);
            onWhite.drawImage(0, 0, document.render(0, page.size()));
        }
        if (!save(page, out.filePath(name + QStringLiteral("-page1.png"))) ||
            !save(page.convertToFormat(QImage::Format_Grayscale8), out.filePath(name + QStringLiteral("-grey-page1.png"))))
            return -1000;
        written += 3;
        // The editor's chart panel at the content widths of a 1280 and a 600 pixel window.
        GrowthChartPanel panel;
        panel.setCharts(charts);
        for (const int width : {1240, 560}) {
            panel.resize(width, panel.heightForWidth(width));
            if (!save(panel.grab().toImage(), out.filePath(QStringLiteral("growthChartPanel-%1-%2.png")
                                                               .arg(referenceId(reference))
                                                               .arg(width))))
                return -1000;
            ++written;
        }
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvanta-shots"));
    silenceOffscreenSizeHints();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders every screen of Corvanta to PNG files."));
    parser.addHelpOption();
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder for the PNG files."), QStringLiteral("dir"));
    parser.addOption(outOption);
    parser.process(app);
    if (!parser.isSet(outOption)) {
        std::fprintf(stderr, "corvanta-shots: --out DIR is required\n");
        return 2;
    }
    const QDir out(parser.value(outOption));
    if (!QDir().mkpath(out.absolutePath())) {
        std::fprintf(stderr, "corvanta-shots: cannot create %s\n", qPrintable(out.absolutePath()));
        return 1;
    }

    // Nothing here may wait for a person: every question is answered "Cancel".
    ScriptedDialogs dialogs;
    Dialogs::setStandardForTesting(&dialogs);

    QTemporaryDir scratch;
    FakeConnectivityMonitor monitor;
    AppContainer::Platform platform;
    platform.connectivityMonitor = &monitor;
    // Nothing here plays a sound or opens a window of another program.
    FakeFileManager fileManager;
    platform.fileManager = &fileManager;
    platform.makeAudioPlayer = [] { return std::make_unique<SilentAudioPlayer>(); };

    const QString demoDir = QDir(scratch.path()).filePath(QStringLiteral("demo"));
    auto demoStore = Store::open(demoDir);
    const DemoIds ids = seedDemoStore(*demoStore);
    demoStore.reset();
    // A finalized fixture the program would not let a sonographer sign is a fault of the fixture.
    QStringList unsignable = ids.unsignable;
    for (const ReferenceReport& ref : referenceReports() + findingsReports()) unsignable << ref.unsignable;
    if (!unsignable.isEmpty()) {
        for (const QString& line : unsignable)
            std::fprintf(stderr, "corvanta-shots: a finalized fixture could not be signed: %s\n", qPrintable(line));
        return 1;
    }
    // Each shot starts from the demo data as seeded: the offline queue of one shot (online, with
    // no service to reach) must not leave its marks on the takes of the next.
    int copies = 0;
    const auto freshDemoStore = [&] {
        const QString copy = QDir(scratch.path()).filePath(QStringLiteral("demo-%1").arg(++copies));
        QDir().mkpath(copy);
        for (const QString& name : QDir(demoDir).entryList(QDir::Files))
            QFile::copy(QDir(demoDir).filePath(name), QDir(copy).filePath(name));
        return Store::open(copy);
    };
    auto emptyStore = Store::open(QDir(scratch.path()).filePath(QStringLiteral("empty")));

    const QList<Shot> shots = screenShots(ids);
    const Size sizes[] = {{1280, 800}, {800, 600}, {600, 900}};

    int written = 0;
    for (const Shot& shot : shots) {
        for (const Size size : sizes) {
            monitor.setKinds(shot.offline ? QList<ConnectionKind>{ConnectionKind::none}
                                          : QList<ConnectionKind>{ConnectionKind::ethernet});
            std::unique_ptr<Store> demo = shot.emptyStore ? nullptr : freshDemoStore();
            AppContainer container(shot.emptyStore ? *emptyStore : *demo, AppConfig{}, platform);
            container.connectivity();  // follow the monitor from here on
            monitor.setKinds(shot.offline ? QList<ConnectionKind>{ConnectionKind::none}
                                          : QList<ConnectionKind>{ConnectionKind::ethernet});
            MainWindow window(container, shot.location);
            window.resize(size.width, size.height);
            window.show();
            settle();
            if (shot.prepare) {
                shot.prepare(window);
                settle();
            }
            const QString file = out.filePath(QStringLiteral("%1-%2x%3.png").arg(shot.name).arg(size.width).arg(size.height));
            if (!window.grab().save(file)) {
                std::fprintf(stderr, "corvanta-shots: cannot write %s\n", qPrintable(file));
                return 1;
            }
            std::printf("%s\n", qPrintable(file));
            ++written;
            window.close();
        }
    }
    written += renderReports(out);
    written += renderGrowthCharts(out);
    std::printf("corvanta-shots: %d screenshots in %s\n", written, qPrintable(out.absolutePath()));
    return 0;
}
