#pragma once
// The printed report: one report and its patient composed as an A4 document (title band, details
// box, the template's sections, biometry table, narrative, impression, sign-off, running header
// and footer), written as PDF bytes, named for saving, and handed to the print dialog.

#include "models/patient.h"
#include "services/pdf_layout.h"

#include <QByteArray>
#include <QFont>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace corvanta {

struct Report;

// The two faces every printed text uses.
struct PdfFonts {
    QFont regular;
    QFont bold;
    bool bundled = false;  // Noto Sans from the program's assets, rather than the fallback
};

// Where the program keeps its Noto Sans faces: assets/fonts beside the executable.
QString bundledFontsFolder();

// Noto Sans Regular and Bold from `folder`; when either face is missing or unreadable, the
// platform's standard sans-serif face (Helvetica or its stand-in). Never fails.
PdfFonts notoSansOrFallback(const QString& folder = bundledFontsFolder());

// "CV-" and the first eight characters of the report's id, in capitals.
QString reportRef(const Report& report);

// A composed report as it leaves the program: its pages (to print at any paper size), the PDF
// bytes, and the file name offered when it is saved.
struct ReportExport {
    QString fileName;
    QByteArray pdf;
    std::shared_ptr<const PdfLayoutResult> document;
    // Saved beside the PDF under its name with this ending: the same report as a FHIR R4 bundle
    // (".fhir.json") and as an HL7 v2 message (".hl7").
    struct Companion {
        QString suffix;
        QByteArray bytes;
    };
    std::vector<Companion> companions{};
};

// The platform's print dialog. The program's own shows the system dialog, prints the pages scaled
// to the chosen paper, and offers the export file name when printing to a file.
class ReportPrinter {
public:
    virtual ~ReportPrinter() = default;
    // Completes once the user has printed or cancelled; a failure is thrown to the caller.
    virtual QCoro::Task<void> print(ReportExport report) = 0;
};

class PdfService {
public:
    struct Sources {
        std::function<PdfFonts()> fontLoader = [] { return notoSansOrFallback(); };
        std::function<QString()> facilityName = [] { return QString(); };
        std::function<QString()> sonographerName = [] { return QString(); };
    };

    // `printer` (which must outlive the service) is used by shareReport; without one, shareReport
    // fails.
    explicit PdfService(Sources sources, ReportPrinter* printer = nullptr);

    // The report laid out on A4 pages, with the time of composition in its footer.
    QCoro::Task<std::shared_ptr<const PdfLayoutResult>> buildReportDocument(Patient patient, Report report);
    // The same document as PDF bytes.
    QCoro::Task<QByteArray> buildReportPdf(Patient patient, Report report);
    // Pages, bytes and file name together, composed once (what a preview shows is what prints).
    QCoro::Task<ReportExport> composeReport(Patient patient, Report report);
    // Composes the report anew and shows the print dialog for it; completes when the dialog is done.
    QCoro::Task<void> shareReport(Patient patient, Report report);

    // The file name offered for saving: hospital id, name, the report's date (finalized, else
    // created) and its reference, in letters, digits, ".", "_" and "-" only; at most 100 characters.
    static QString exportFileName(const Patient& patient, const Report& report);

    // Writes laid-out pages as a PDF document (A4, text as text with its fonts embedded).
    static QByteArray writePdf(const PdfLayoutResult& document, const QString& title);

private:
    // Loaded on the first document and kept; a failed load is tried again next time.
    PdfFonts fonts();
    std::shared_ptr<const PdfLayoutResult> compose(const Patient& patient, const Report& report);

    Sources sources_;
    ReportPrinter* printer_;
    std::optional<PdfFonts> fonts_;
};

}  // namespace corvanta
