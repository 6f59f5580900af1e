// The report PDF: time from a report to its PDF bytes (composition, page layout and writing), for
// a typical report and for a 20-page one (the longest narrative, a long impression), with the
// split between laying out and writing. Prints figures; never fails on speed.

#include "bench_support.h"
#include "reference_reports.h"
#include "test_support.h"

#include "services/pdf_service.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace corvanta;

namespace {

template <class F>
double timeMs(F&& f) {
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

struct Figures {
    int pages = 0;
    qsizetype bytes = 0;
    std::vector<double> total, layout, write;
};

Figures measure(PdfService& service, const ReferenceReport& ref, int runs) {
    Figures f;
    for (int i = 0; i < runs; ++i) {
        QByteArray pdf;
        f.total.push_back(timeMs([&] { pdf = runTask(service.buildReportPdf(ref.patient, ref.report)); }));
        std::shared_ptr<const PdfLayoutResult> document;
        f.layout.push_back(timeMs([&] { document = runTask(service.buildReportDocument(ref.patient, ref.report)); }));
        f.write.push_back(timeMs([&] { pdf = PdfService::writePdf(*document, QStringLiteral("bench")); }));
        f.pages = document->pageCount();
        f.bytes = pdf.size();
    }
    return f;
}

// The long report with as many impression items as make it 20 pages.
ReferenceReport twentyPages(PdfService& service) {
    int items = 60;
    for (int step = 0; step < 40; ++step) {
        const ReferenceReport ref = longObstetricReport(items);
        const int pages = runTask(service.buildReportDocument(ref.patient, ref.report))->pageCount();
        if (pages == 20)
            return ref;
        items += pages < 20 ? std::max(1, (20 - pages) * 5) : -std::max(1, (pages - 20) * 3);
    }
    return longObstetricReport(items);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);  // fonts need the GUI application
    std::printf("pdf_bench on %s, load %s\n\n", cpuModel().c_str(), loadAverage().c_str());

    PdfService service(referenceSources());
    const ReferenceReport typical = obstetricFinalizedReport();
    const double first = timeMs([&] { (void)runTask(service.buildReportPdf(typical.patient, typical.report)); });

    const ReferenceReport long20 = twentyPages(service);
    const Figures small = measure(service, typical, 25);
    const Figures large = measure(service, long20, 9);
    const Figures early = measure(service, crlFinalizedReport(), 25);
    const Figures growth = measure(service, growthReport(), 25);

    Table table({"report", "pages", "PDF bytes", "report→bytes median", "min", "max", "layout", "write"});
    const auto row = [&table](const char* name, const Figures& f) {
        table.row({name, format("%d", f.pages), format("%lld", static_cast<long long>(f.bytes)),
                   format("%.1f ms", median(f.total)), format("%.1f ms", *std::min_element(f.total.begin(), f.total.end())),
                   format("%.1f ms", *std::max_element(f.total.begin(), f.total.end())), format("%.1f ms", median(f.layout)),
                   format("%.1f ms", median(f.write))});
    };
    row("CRL, one page", early);
    row("second trimester (typical)", small);
    row("second trimester with growth charts", growth);
    row("second trimester, long", large);
    table.print();
    std::printf("\nfirst document of the run (loads the fonts): %.1f ms\n", first);
    return 0;
}
