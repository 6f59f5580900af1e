#include "pdf_tools.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSizeF>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <stdexcept>

namespace corvanta {

QString runPdfTool(const QString& tool, const QStringList& arguments, const QByteArray& pdf,
                   const QStringList& trailing) {
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        throw std::runtime_error(tool.toStdString() + " is not installed (scripts/bootstrap installs poppler-utils)");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("document.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        throw std::runtime_error("cannot write the PDF for " + tool.toStdString());
    file.close();
    QProcess process;
    process.start(program, arguments + QStringList{path} + trailing);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(tool.toStdString() + " failed: " + process.readAllStandardError().toStdString());
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString pdfText(const QByteArray& pdf) {
    return runPdfTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8")},
                      pdf, {QStringLiteral("-")});
}

QStringList pdfPages(const QByteArray& pdf) {
    QStringList pages = pdfText(pdf).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();  // the text ends with a form feed
    return pages;
}

QString pdfFonts(const QByteArray& pdf) { return runPdfTool(QStringLiteral("pdffonts"), {}, pdf); }

QString pdfInfo(const QByteArray& pdf) { return runPdfTool(QStringLiteral("pdfinfo"), {}, pdf); }

PdfWords pdfWords(const QByteArray& pdf) {
    const QString html = runPdfTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-enc"), QStringLiteral("UTF-8")},
                                    pdf, {QStringLiteral("-")});
    PdfWords out;
    QXmlStreamReader xml(html);
    int page = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto attrs = xml.attributes();
        if (xml.name() == QLatin1String("page")) {
            ++page;
            out.pageSizes.append(QSizeF(attrs.value(QLatin1String("width")).toDouble(),
                                        attrs.value(QLatin1String("height")).toDouble()));
        } else if (xml.name() == QLatin1String("word")) {
            PdfWord word;
            word.page = page;
            word.xMin = attrs.value(QLatin1String("xMin")).toDouble();
            word.yMin = attrs.value(QLatin1String("yMin")).toDouble();
            word.xMax = attrs.value(QLatin1String("xMax")).toDouble();
            word.yMax = attrs.value(QLatin1String("yMax")).toDouble();
            word.text = xml.readElementText();
            out.words.append(word);
        }
    }
    return out;
}

}  // namespace corvanta
