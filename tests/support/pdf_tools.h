#pragma once
// The poppler command-line tools, run on PDF bytes: what a reader of the file would get out of it.
// The tools are part of the test setup (scripts/bootstrap installs poppler-utils); a missing tool
// throws, failing the test rather than skipping it.

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace corvanta {

// Runs `tool` with `arguments` followed by a file holding `pdf` (and by `trailing`), and returns
// what it printed. Throws when the tool cannot be run or fails.
QString runPdfTool(const QString& tool, const QStringList& arguments, const QByteArray& pdf,
                   const QStringList& trailing = {});

// `pdftotext -layout` of the document, pages separated by form feeds.
QString pdfText(const QByteArray& pdf);
// The text of each page, from 1.
QStringList pdfPages(const QByteArray& pdf);
// `pdffonts` and `pdfinfo` output.
QString pdfFonts(const QByteArray& pdf);
QString pdfInfo(const QByteArray& pdf);

// One word of `pdftotext -bbox`: its text, page (from 1) and box in points.
struct PdfWord {
    QString text;
    int page = 0;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};
struct PdfWords {
    QList<PdfWord> words;
    QList<QSizeF> pageSizes;  // points
};
PdfWords pdfWords(const QByteArray& pdf);

}  // namespace corvanta
