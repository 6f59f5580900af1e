#pragma once
// The print dialog for reports: the system's dialog on a printer set to A4, the pages scaled to
// whatever paper the user picks, and the report's file name offered when printing to a file.

#include "services/pdf_service.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QPrinter;

namespace corvanta {

// Paints every page of `document` onto `printer`, each page scaled down to fit the paper and
// kept inside the printer's printable area, so that nothing (the footer least of all) is cut
// off. Throws when the printer cannot be started.
void printReportPages(const PdfLayoutResult& document, QPrinter& printer);

class PrintDialogReportPrinter : public ReportPrinter {
public:
    // The dialog is shown over `parent`, or over the active window when there is none.
    explicit PrintDialogReportPrinter(QWidget* parent = nullptr) : parent_(parent) {}

    QCoro::Task<void> print(ReportExport report) override;

    // Tests: the next dialog is not shown; `answer` gets the printer as the dialog would have set
    // it up and says whether the user pressed Print (after changing the printer as a user would).
    static void setNextAnswerForTesting(std::function<bool(QPrinter&)> answer);

private:
    QPointer<QWidget> parent_;
};

}  // namespace corvanta
