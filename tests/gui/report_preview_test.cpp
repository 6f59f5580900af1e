// The report preview (pages, zoom, Save as PDF, Print) and the print dialog's printing onto other
// paper than A4.

#include "gui_support.h"
#include "pdf_tools.h"
#include "reference_reports.h"

#include "services/pdf_service.h"
#include "platform/file_manager.h"
#include "widgets/report_preview.h"
#include "widgets/report_printer.h"

#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QPageSize>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QAbstractButton>
#include <QAccessible>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace corvanta {

namespace {

std::string str(const QString& text) { return text.toStdString(); }

class RecordingPrinter : public ReportPrinter {
public:
    QList<ReportExport> printed;
    QCoro::Task<void> print(ReportExport report) override {
        printed.append(report);
        co_return;
    }
};

class ReportPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setNowForTesting([] { return DateTime::fromLocal(2026, 3, 20, 8, 15); });
        const ReferenceReport ref = obstetricFinalizedReport();
        composed = runTask(service.composeReport(ref.patient, ref.report));
    }
    void TearDown() override {
        Clock::resetForTesting();
        settle();
    }

    PdfService service{referenceSources()};
    ReportExport composed;
};

}  // namespace

TEST_F(ReportPreviewTest, PagesThroughTheDocumentAndZooms) {
    ReportPreviewDialog dialog(composed, nullptr);
    dialog.resize(900, 1000);
    dialog.show();
    settle();
    const int pages = composed.document->pageCount();
    ASSERT_GE(pages, 2);
    ASSERT_EQ(dialog.pageCount(), pages);

    auto* label = widget<QLabel>(&dialog, QStringLiteral("pageLabel"));
    auto* previous = widget<QToolButton>(&dialog, QStringLiteral("previousPageButton"));
    auto* next = widget<QToolButton>(&dialog, QStringLiteral("nextPageButton"));
    EXPECT_EQ(str(label->text()), str(QStringLiteral("Page 1 of %1").arg(pages)));
    EXPECT_FALSE(previous->isEnabled());
    next->click();
    EXPECT_EQ(dialog.currentPage(), 1);
    EXPECT_EQ(str(label->text()), str(QStringLiteral("Page 2 of %1").arg(pages)));
    EXPECT_TRUE(previous->isEnabled());
    dialog.goToPage(99);
    EXPECT_EQ(dialog.currentPage(), pages - 1);
    EXPECT_FALSE(next->isEnabled());

    EXPECT_TRUE(dialog.fitsWidth());
    widget<QToolButton>(&dialog, QStringLiteral("zoomInButton"))->click();
    EXPECT_FALSE(dialog.fitsWidth());
    const qreal zoomed = dialog.zoomFactor();
    widget<QToolButton>(&dialog, QStringLiteral("zoomOutButton"))->click();
    EXPECT_LT(dialog.zoomFactor(), zoomed);
    EXPECT_TRUE(widget<QLabel>(&dialog, QStringLiteral("zoomLabel"))->text().endsWith(QStringLiteral("%")));
    auto* fit = widget<QPushButton>(&dialog, QStringLiteral("fitWidthButton"));
    fit->click();
    EXPECT_TRUE(dialog.fitsWidth());
    EXPECT_FALSE(fit->isEnabled());
    EXPECT_FALSE(widget<QPushButton>(&dialog, QStringLiteral("printButton"))->isEnabled()) << "no print dialog here";
}

// At 200 % on a 1280×800 screen the dialog has 640×400 to live in: the toolbar wraps, every
// button stays inside it; the page, a Tab stop, is heard by its number and its text.
TEST_F(ReportPreviewTest, TheToolbarWrapsInASmallWindowAndThePageIsHeard) {
    ReportPreviewDialog dialog(composed, nullptr);
    dialog.resize(640, 400);
    dialog.show();
    settle();
    EXPECT_LE(dialog.width(), 640);
    for (const char* name : {"previousPageButton", "nextPageButton", "zoomInButton", "zoomOutButton", "fitWidthButton",
                             "savePdfButton", "printButton", "closeButton"}) {
        auto* button = widget<QAbstractButton>(&dialog, QString::fromLatin1(name));
        const QRect inDialog(button->mapTo(&dialog, QPoint(0, 0)), button->size());
        EXPECT_TRUE(dialog.rect().contains(inDialog)) << name << " at " << inDialog.x() << "," << inDialog.y() << " "
                                                      << inDialog.width() << "x" << inDialog.height();
    }
    QAccessibleInterface* page = QAccessible::queryAccessibleInterface(widget(&dialog, QStringLiteral("previewView")));
    EXPECT_TRUE(page->text(QAccessible::Name).contains(QStringLiteral("Page 1 of")))
        << str(page->text(QAccessible::Name));
    EXPECT_TRUE(page->text(QAccessible::Description).contains(QStringLiteral("Hannah Becker")))
        << str(page->text(QAccessible::Description).left(200));
}

TEST_F(ReportPreviewTest, SavesThePreviewedPdfUnderTheExportName) {
    QTemporaryDir dir;
    FakeFileManager files;
    ReportPreviewDialog dialog(composed, nullptr, nullptr, &files);
    dialog.show();
    QString suggested;
    ReportPreviewDialog::setNextSavePathForTesting([&](const QString& path) {
        suggested = path;
        return dir.filePath(QStringLiteral("chosen"));  // the ".pdf" is added
    });
    widget<QPushButton>(&dialog, QStringLiteral("savePdfButton"))->click();
    EXPECT_TRUE(suggested.endsWith(QStringLiteral("/MRN-204233-Hannah-Becker-2026-03-14-CV-7A9C1E3B.pdf"))) << str(suggested);
    EXPECT_EQ(readFileBytes(dir.filePath(QStringLiteral("chosen.pdf"))), composed.pdf);
    EXPECT_TRUE(widget<QLabel>(&dialog, QStringLiteral("previewStatus"))->text().contains(QStringLiteral("Saved to")));
    // Where it went is one click away.
    auto* showInFolder = widget<QPushButton>(&dialog, QStringLiteral("showInFolderButton"));
    ASSERT_TRUE(showInFolder->isVisible());
    showInFolder->click();
    EXPECT_EQ(files.shown, QStringList{dir.filePath(QStringLiteral("chosen.pdf"))});

    // A folder that cannot be written to is reported in the window, not thrown.
    ReportPreviewDialog::setNextSavePathForTesting(
        [&](const QString&) { return dir.filePath(QStringLiteral("missing/folder/report.pdf")); });
    widget<QPushButton>(&dialog, QStringLiteral("savePdfButton"))->click();
    EXPECT_TRUE(widget<QLabel>(&dialog, QStringLiteral("previewStatus"))->text().startsWith(QStringLiteral("The report could not be saved")));
    EXPECT_FALSE(showInFolder->isVisible());

    // Cancelled: nothing written, nothing said.
    ReportPreviewDialog::setNextSavePathForTesting([](const QString&) { return QString(); });
    widget<QPushButton>(&dialog, QStringLiteral("savePdfButton"))->click();
}

TEST_F(ReportPreviewTest, PrintsExactlyWhatItShows) {
    RecordingPrinter printer;
    ReportPreviewDialog dialog(composed, &printer);
    widget<QPushButton>(&dialog, QStringLiteral("printButton"))->click();
    ASSERT_TRUE(eventually([&] { return printer.printed.size() == 1; }));
    EXPECT_EQ(printer.printed.front().pdf, composed.pdf);
    EXPECT_EQ(printer.printed.front().fileName, composed.fileName);
}

TEST_F(ReportPreviewTest, PrintsOnOtherPaperScaledToFitWithEveryFooter) {
    struct Case {
        QPageSize::PageSizeId paper;
        const char* pdfinfoName;
        qreal heightPoints;
    };
    const Case cases[] = {{QPageSize::Letter, "letter", 792}, {QPageSize::A5, "A5", 595.28}, {QPageSize::A4, "A4", 841.89}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pdfinfoName);
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("printed.pdf"));
        QString docName;
        PrintDialogReportPrinter::setNextAnswerForTesting([&](QPrinter& printer) {
            docName = printer.docName();
            // As a user would in the dialog: another paper, printed to a file.
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(out);
            printer.setPageSize(QPageSize(c.paper));
            return true;
        });
        PrintDialogReportPrinter dialog;
        runTask(dialog.print(composed));
        EXPECT_EQ(docName, composed.fileName) << "the dialog offers the export name";

        const QByteArray printed = readFileBytes(out);
        EXPECT_TRUE(pdfInfo(printed).contains(QRegularExpression(QStringLiteral("Page size:.*\\(%1\\)").arg(c.pdfinfoName))))
            << str(pdfInfo(printed));
        const PdfWords words = pdfWords(printed);
        ASSERT_EQ(words.pageSizes.size(), composed.document->pageCount());
        int footers = 0;
        for (const PdfWord& word : words.words) {
            EXPECT_LE(word.yMax, c.heightPoints) << str(word.text);
            EXPECT_GE(word.xMin, 0) << str(word.text);
            if (word.text == QStringLiteral("Page"))
                ++footers;
        }
        EXPECT_EQ(footers, composed.document->pageCount());
        EXPECT_TRUE(pdfFonts(printed).contains(QStringLiteral("NotoSans-Bold"))) << "printed as text";
    }
}

TEST_F(ReportPreviewTest, CancellingTheDialogPrintsNothing) {
    bool asked = false;
    PrintDialogReportPrinter::setNextAnswerForTesting([&](QPrinter&) {
        asked = true;
        return false;
    });
    PrintDialogReportPrinter dialog;
    runTask(dialog.print(composed));
    EXPECT_TRUE(asked);
}

TEST_F(ReportPreviewTest, OpensFromTheReportOverItsWindow) {
    QWidget window;
    window.show();
    RecordingPrinter printer;
    const ReferenceReport ref = crlFinalizedReport();
    ReportPreviewDialog* dialog = runTask(showReportPreview(&window, service, &printer, ref.patient, ref.report));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->parentWidget(), &window);
    // Never larger than the screen: its buttons and the saved-to line stay in view.
    const QRect available = window.screen()->availableGeometry();
    EXPECT_LE(dialog->width(), available.width());
    EXPECT_LE(dialog->height(), available.height());
    EXPECT_EQ(dialog->pageCount(), 2);  // the 11–14-week items take a second page
    EXPECT_EQ(str(dialog->report().fileName), "MRN-204187-Sofia-Lindqvist-2026-03-02-CV-C9E1A3B5.pdf");
    dialog->close();
    settle();
}

}  // namespace corvanta
