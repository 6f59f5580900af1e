#include "widgets/report_printer.h"

#include <QApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <QCoro/QCoroSignal>

#include <memory>
#include <stdexcept>

namespace corvanta {

namespace {

std::function<bool(QPrinter&)>& nextAnswer() {
    static std::function<bool(QPrinter&)> answer;
    return answer;
}

}  // namespace

void PrintDialogReportPrinter::setNextAnswerForTesting(std::function<bool(QPrinter&)> answer) {
    nextAnswer() = std::move(answer);
}

void printReportPages(const PdfLayoutResult& document, QPrinter& printer) {
    QPainter painter;
    if (!painter.begin(&printer))
        throw std::runtime_error("The printer could not be started");
    const int resolution = printer.resolution();
    const QPageLayout layout = printer.pageLayout();
    // The painter's origin is the corner of the printable area unless the printer prints the
    // full page.
    const QRectF paper = layout.fullRectPixels(resolution);
    const QRectF printable = printer.fullPage() ? paper : QRectF(layout.paintRectPixels(resolution));
    const QTransform fit = pageFitTransform(document.setup.size, document.setup.margins, paper, printable,
                                            resolution / 72.0);
    const QTransform toPainter =
        printer.fullPage() ? fit : fit * QTransform::fromTranslate(-printable.left(), -printable.top());
    for (int i = 0; i < document.pageCount(); ++i) {
        if (i > 0 && !printer.newPage())
            throw std::runtime_error("The printer could not start a new page");
        painter.setTransform(toPainter);
        document.paintPage(painter, i);
    }
    if (!painter.end())
        throw std::runtime_error("The printer could not finish the document");
}

QCoro::Task<void> PrintDialogReportPrinter::print(ReportExport report) {
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    // The document is composed on A4; another paper is the user's choice in the dialog.
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageOrientation(QPageLayout::Portrait);
    // The print-to-file choice and the system's "print to PDF" printers offer this name.
    printer->setDocName(report.fileName);
    printer->setCreator(QStringLiteral("Corvanta"));

    bool accepted = false;
    if (std::function<bool(QPrinter&)> answer = std::exchange(nextAnswer(), nullptr)) {
        accepted = answer(*printer);
    } else {
        QWidget* parent = parent_ ? parent_.data() : QApplication::activeWindow();
        QPointer<QPrintDialog> dialog = new QPrintDialog(printer.get(), parent);
        dialog->setWindowTitle(QCoreApplication::translate("ReportPrinter", "Print report"));
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->open();
        const int result = co_await qCoro(dialog.data(), &QDialog::finished);
        accepted = result == QDialog::Accepted;
        if (dialog)
            dialog->deleteLater();
    }
    if (accepted)
        printReportPages(*report.document, *printer);
}

}  // namespace corvanta
