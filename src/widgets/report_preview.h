#pragma once
// The report as it will print, inside the program: the PDF's pages in a scrolling view with page
// navigation and zoom, and the two ways out, Print and Save as PDF. What the preview shows is what
// prints and what is saved: all three use the one composed document.

#include "services/pdf_service.h"

#include <QDialog>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>

class QBuffer;
class QLabel;
class QPdfDocument;
class QPdfView;
class QPushButton;
class QToolButton;

namespace corvanta {

class FileManager;

class ReportPreviewDialog : public QDialog {
    Q_OBJECT
public:
    // `printer` (may be null: Print is then unavailable) and `files` (may be null: no Show in folder
    // after saving) must outlive the dialog.
    ReportPreviewDialog(ReportExport report, ReportPrinter* printer, QWidget* parent = nullptr, FileManager* files = nullptr);
    ~ReportPreviewDialog() override;

    const ReportExport& report() const { return report_; }
    int pageCount() const;
    int currentPage() const;  // from 0
    qreal zoomFactor() const;
    bool fitsWidth() const;

    void goToPage(int page);
    void nextPage();
    void previousPage();
    void zoomIn();
    void zoomOut();
    void fitWidth();
    // Asks where to save (offering the export file name) and writes the PDF there; then says where,
    // with Show in folder.
    void saveAsPdf();
    void print();

    // Tests: instead of the file dialog, `answer` gets the suggested path and returns the chosen
    // one (empty to cancel); applies to the next save only.
    static void setNextSavePathForTesting(std::function<QString(const QString& suggested)> answer);

signals:
    void saved(const QString& path);
    void printed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> runPrint();
    void updateControls();
    void setZoom(qreal factor);
    void showStatus(const QString& text, bool error);

    ReportExport report_;
    ReportPrinter* printer_;
    FileManager* files_;
    QString savedPath_;
    QBuffer* buffer_;
    QPdfDocument* document_;
    QPdfView* view_;
    QToolButton* previous_;
    QToolButton* next_;
    QLabel* pageLabel_;
    QToolButton* zoomOut_;
    QToolButton* zoomIn_;
    QLabel* zoomLabel_;
    QPushButton* fitWidth_;
    QPushButton* save_;
    QPushButton* print_;
    QWidget* statusRow_;
    QLabel* status_;
    QPushButton* showInFolder_;
    int page_ = 0;
};

// Composes the report and opens its preview over `parent`, not modal. Completes once the preview
// is shown, with the window (it deletes itself when closed), or null when `parent` went away
// while the report was being composed. A failure to compose is thrown to the caller.
QCoro::Task<ReportPreviewDialog*> showReportPreview(QWidget* parent, PdfService& pdf, ReportPrinter* printer,
                                                    Patient patient, Report report, FileManager* files = nullptr);

}  // namespace corvanta
