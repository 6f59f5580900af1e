#include "services/pdf_service.h"

#include "services/fhir_report.h"
#include "services/hl7_report.h"
#include "services/report_record.h"

#include "models/report.h"
#include "platform/debug_log.h"
#include "services/growth_chart.h"
#include "services/report_checks.h"
#include "services/report_templates_data.h"
#include "services/report_text.h"
#include "services/scan_type.h"
#include "services/structured_values.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace corvanta {

using namespace Qt::StringLiterals;

namespace {

// ------------------------------------------------------------------ the document's words

namespace text {
const QString wordmark = u"CORVANTA"_s;
const QString refPrefix = u"Ref: "_s;
const QString hospital = u"Hospital"_s;
const QString patientName = u"Patient Name"_s;
const QString patientId = u"Patient ID"_s;
const QString age = u"Age"_s;
const QString years = u" years"_s;
const QString gender = u"Gender"_s;
const QString scan = u"Scan"_s;
const QString referrer = u"Referrer"_s;
const QString indication = u"Indication"_s;
const QString lmp = u"LMP"_s;
const QString technique = u"Technique"_s;
const QString reportDate = u"Report Date"_s;
const QString examDate = u"Exam Date"_s;
const QString requiresReview = u"[REQUIRES REVIEW]"_s;
const QString notObtained = u"Not obtained"_s;
const QString notObtainedDefaultReason = u"not obtained"_s;
const QString templateDefault = u"template default \u2014 not dictated"_s;
const QString notAssessed = u"[Not assessed]"_s;
const QString wholeSurvey = u"stated for the whole survey, not item by item"_s;
const QString noneStated = u"None stated"_s;
const QString decisions = u"Clinical findings reviewed"_s;
const QString decision = u"Decision: "_s;
const QString corrections = u"Dictated before these corrections, which the figures above include:"_s;
const QString asDictated = u"as dictated"_s;
const QString exam = u"Exam "_s;
const QString parameter = u"Parameter"_s;
const QString measurement = u"Measurement"_s;
const QString centile = u"Centile"_s;
const QString centilesRead = u"Centiles: %1, at %2."_s;
const QString centilesNoAge = u"Centiles: %1; the gestational age is not known."_s;
const QString growthCharts = u"Growth Charts"_s;
const QString narrative = u"Findings \u2014 Narrative"_s;
const QString signOff = u"Sign-off"_s;
const QString sonographer = u"Sonographer"_s;
const QString dateTime = u"Date / Time"_s;
const QString signature = u"Signature"_s;
const QString headerSeparator = u"  \u00B7  "_s;
const QString printedAt = u"Printed "_s;
const QString printedBy = u" by Corvanta"_s;
const QString draftStamp = u"DRAFT \u2014 NOT FOR CLINICAL USE"_s;
const QString draftWatermark = u"DRAFT \u2014 not for clinical use"_s;
const QString page = u"Page "_s;
const QString of = u" of "_s;
const QString missing = u"\u2014"_s;
const QString amendedReport = u"Amended report \u2014 supersedes version %1 of %2"_s;
const QString amendmentReason = u"Reason: %1"_s;
const QString amendedBy = u"Amended by %1, %2"_s;
const QString amendedOn = u"Amended %1"_s;
const QString addenda = u"Addenda"_s;
const QString addendumSigned = u"Addendum \u2014 signed by %1, %2"_s;
const QString addendumDated = u"Addendum \u2014 %1"_s;
const QString finding = u"Finding"_s;
const QString result = u"Result"_s;
const QString fetuses = u"Fetuses"_s;
const QString between = u"Between the fetuses"_s;
const QString cutForPrint = u"[Cut for print: %1 more characters of this value are kept in the report in Corvanta.]"_s;
}  // namespace text

// The most of one value a document prints, about 17 pages of running text. A dictated finding runs
// to a few thousand characters; a value far longer (a runaway answer of the reporting service, a
// pasted file) would otherwise fill hundreds of pages. What is cut says so where it ends.
constexpr qsizetype kMaxPrintedValue = 30000;

QString printable(const QString& text) {
    const qsizetype bound = kMaxPrintedValue;
    if (text.size() <= bound) return text;
    const QString kept = leftByCharacters(text, bound);
    return kept + u"\u2026\n\n"_s +
           text::cutForPrint.arg(QLocale(QLocale::English).toString(text.size() - kept.size()));
}

const QString kDateFmt = u"yyyy-MM-dd"_s;
const QString kDateTimeFmt = u"yyyy-MM-dd HH:mm"_s;

namespace colour {
const QColor ink(0x13, 0x23, 0x38);
const QColor muted(0x4E, 0x6A, 0x7F);
const QColor teal(0x1B, 0x66, 0x65);
const QColor cyan(0x14, 0xB8, 0xD1);
const QColor amber(0xB4, 0x53, 0x09);
const QColor amberTint(0xFF, 0xF4, 0xD6);
const QColor hairline(0xC3, 0xCE, 0xDA);
const QColor panel(0xF5, 0xF6, 0xF8);
const QColor bandSecondary(0x8F, 0xA3, 0xB8);
const QColor white(0xFF, 0xFF, 0xFF);
}  // namespace colour

const QString kNotoRegularFile = u"NotoSans-Regular.ttf"_s;
const QString kNotoBoldFile = u"NotoSans-Bold.ttf"_s;

// The keys whose values the details box shows instead of a section of their own.
const QStringList kPromotedKeys = {u"technique"_s, u"referrer"_s, u"indication"_s, u"lmp"_s};
// The biometry table's rows, in this order.
const QStringList kBiometryKeys = {u"bpd"_s, u"hc"_s, u"ac"_s, u"fl"_s, u"efw"_s};

// A face registered with the font database, or nothing.
std::optional<QString> registerFace(const QString& path) {
    if (!QFileInfo::exists(path))
        return std::nullopt;
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0)
        return std::nullopt;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return std::nullopt;
    return families.first();
}

QFont face(const QString& family, QFont::Weight weight) {
    QFont font(family);
    font.setWeight(weight);
    font.setStyle(QFont::StyleNormal);
    font.setStretch(QFont::Unstretched);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// The scan a report describes follows from its own template, not from the scan type its patient
// was last registered for: a patient's early scan stays an early scan when the same patient comes
// back for the 20-week scan.
ScanType scanTypeOf(TemplateId id) {
    switch (id) {
    case TemplateId::msdStage:
    case TemplateId::genericEarlyObs:
        break;
    case TemplateId::crlStage:
        return ScanType::earlyObCrl;
    case TemplateId::obstetricScan:
        return ScanType::obstetric;
    }
    return ScanType::earlyObMsd;
}

// One printable row of a field.
struct FieldRow {
    TemplateField field;
    QString raw;      // the trimmed stored value, empty when none
    QString display;  // the text to print
    bool flagged = false;  // a required value is missing and not reviewed
    QString note{};        // printed under the value: how it was calculated, or that nobody dictated it
    bool annotation = false;  // the value is the program's remark ("Not obtained", "[Not assessed]"), not a finding
};

// Composes one report. Made for each document: holds what the document is built from.
class ReportComposer {
public:
    ReportComposer(const PdfFonts& fonts, const Patient& patient, const Report& report, const QString& facility,
                   const QString& sonographerName)
        : fonts_(fonts),
          patient_(patient),
          report_(report),
          templateId_(templateIdFor(report)),
          template_(templateOf(report)),  // a signed report prints with the labels it was signed with
          values_(structuredValuesFor(report, template_, sonographerName)),
          reviewed_(report.structuredReviewed()),
          notes_(valueNotesFor(report, template_, values_)),
          facility_(facility.trimmed()),
          generatedAt_(Clock::now()) {
        initStyles();
    }

    const ReportTemplate& reportTemplate() const { return template_; }

    PdfLayoutResult layout() const {
        PdfLayoutResult result = layoutPdfFlow(
            PdfPageSetup{}, body(), [this](int page, int count) { return runningHeader(page, count); },
            [this](int page, int count) { return runningFooter(page, count); });
        if (report_.status == ReportStatus::draft) {
            // Across every page, so that no page of a draft can pass for a signed report.
            QFont font = fonts_.bold;
            font.setPointSizeF(40);
            result.overlay = [font](QPainter& painter, const QSizeF& page) {
                painter.save();
                painter.setFont(font);
                QColor ink = colour::amber;
                ink.setAlphaF(0.16);
                painter.setPen(ink);
                painter.translate(page.width() / 2, page.height() / 2);
                painter.rotate(-std::atan2(page.height(), page.width()) * 180.0 / M_PI);
                const QRectF box(-page.height() / 2, -40, page.height(), 80);
                painter.drawText(box, Qt::AlignCenter, text::draftWatermark);
                painter.restore();
            };
        }
        return result;
    }

private:
    // ---------------------------------------------------------------- styles

    PdfTextStyle style(qreal size, bool bold, const QColor& colour, qreal letterSpacing = 0, qreal lineHeight = 0) const {
        QFont font = bold ? fonts_.bold : fonts_.regular;
        font.setPointSizeF(size);
        if (letterSpacing != 0)
            font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
        return PdfTextStyle{font, colour, lineHeight};
    }

    void initStyles() {
        wordmark_ = style(11, true, colour::cyan, 2.4);
        docTitle_ = style(12.5, true, colour::white, 0.4);
        bandText_ = style(8, false, colour::bandSecondary);
        sectionTitle_ = style(9, true, colour::teal, 1.4);
        demoLabel_ = style(9, true, colour::muted);
        body_ = style(9.5, false, colour::ink);
        prose_ = style(9.5, false, colour::ink, 0, 1.35);
        mutedValue_ = style(9.5, false, colour::muted);
        valueBold_ = style(9.5, true, colour::ink);
        valueFlagged_ = style(9.5, true, colour::amber);
        listMarker_ = style(9.5, true, colour::teal);
        tableHead_ = style(7.5, true, colour::white, 1.0);
        microCaps_ = style(7.5, true, colour::muted, 1.4);
        signatureValue_ = style(10, false, colour::ink);
        headerFooter_ = style(8, false, colour::muted);
        draftStamp_ = style(8, true, colour::amber);
        noteStyle_ = style(7.5, false, colour::muted);
        annotation_ = style(9.5, false, colour::ink);
    }

    // ---------------------------------------------------------------- body

    std::vector<PdfNode> body() const {
        std::vector<PdfNode> blocks;
        blocks.push_back(masthead());
        if (report_.amendment) {
            blocks.push_back(pdfSpace(8));
            blocks.push_back(amendmentBlock(*report_.amendment));
        }
        blocks.push_back(pdfSpace(10));
        blocks.push_back(demographicsBlock());

        QList<TemplateSection> heldBack;
        // A multiple pregnancy prints what is said of the pregnancy once, up to the last section with
        // findings of one fetus, then a table per fetus, then the rest (the mother, the impression).
        const int fetuses = fetusCountOf(values_);
        qsizetype lastOfFetus = -1;
        for (qsizetype i = 0; i < template_.sections.size(); ++i)
            for (const TemplateField& f : template_.sections.at(i).fields)
                if (f.perFetus) lastOfFetus = i;
        for (qsizetype index = 0; index < template_.sections.size(); ++index) {
            TemplateSection section = template_.sections.at(index);
            const bool shown = shownForAnyFetus(section);
            if (fetuses > 1) section.fields.removeIf([](const TemplateField& f) { return f.perFetus; });
            const bool skip = section.fields.isEmpty() || !shown ||  // the 11–14-week items below a CRL of 45 mm
                              (section.fields.size() == 1 &&
                               section.fields.front().key == u"sonographer"_s);  // the sign-off prints it
            if (!skip) {
                if (allLongText(section))
                    heldBack.append(section);
                else
                    append(blocks, sectionBlocks(section));
            }
            if (fetuses > 1 && index == lastOfFetus) append(blocks, fetusBlocks(fetuses));
        }
        if (const std::optional<QString> narrative = narrativeFindings(report_)) {
            append(blocks, proseBlocks(text::narrative, *narrative, false));
            // Signed as written after its figures changed: the narrative says so beside it.
            if (!notes_.narrativeCorrections.isEmpty()) blocks.push_back(correctionNote());
        }
        for (const TemplateSection& section : heldBack)
            append(blocks, sectionBlocks(section));
        // What the program's clinical rules raised and what the sonographer decided, as signed.
        if (!notes_.decisions.isEmpty()) append(blocks, decisionBlocks());
        // The sign-off stays with the last of the findings, never alone on a page of its own.
        PdfNode last = blocks.back();
        blocks.pop_back();
        blocks.push_back(pdfKeepTogether({last, signOffBlock()}));
        // Added after signing, each signed and dated; the findings above stay as they were signed.
        if (!report_.addenda.empty()) {
            std::vector<PdfNode> items;
            for (const Addendum& a : report_.addenda) {
                const QString when = a.at.format(kDateTimeFmt);
                const QString head = a.by.trimmed().isEmpty() ? text::addendumDated.arg(when)
                                                              : text::addendumSigned.arg(a.by.trimmed(), when);
                items.push_back(pdfColumn(
                    {pdfText(head, valueBold_), pdfSpace(3), pdfText(printable(a.text), prose_), pdfSpace(6)}));
            }
            blocks.push_back(leadGroup(text::addenda, {items.front()}));
            blocks.insert(blocks.end(), items.begin() + 1, items.end());
        }
        if (std::optional<PdfNode> charts = chartPage())
            blocks.push_back(std::move(*charts));
        return blocks;
    }

    static void append(std::vector<PdfNode>& to, const std::vector<PdfNode>& more) {
        to.insert(to.end(), more.begin(), more.end());
    }

    static bool allLongText(const TemplateSection& section) {
        return !section.fields.isEmpty() && std::all_of(section.fields.begin(), section.fields.end(), [](const auto& f) {
            return f.type == FieldType::longText;
        });
    }

    // ---------------------------------------------------------------- masthead

    PdfNode masthead() const {
        std::vector<PdfNode> left{pdfText(text::wordmark, wordmark_)};
        if (!facility_.isEmpty()) {
            left.push_back(pdfSpace(2));
            left.push_back(pdfText(facility_, bandText_));
        }
        left.push_back(pdfSpace(4));
        left.push_back(pdfText(reportTitle(template_, values_).toUpper(), docTitle_));

        PdfNode right = pdfColumn({
            pdfAligned(statusChip(), PdfAlign::end),
            pdfSpace(4),
            pdfText(text::refPrefix + reportRef(report_), bandText_, {.align = PdfAlign::end}),
        });
        return pdfBox(pdfRow({{.node = pdfColumn(std::move(left)), .flex = 1}, pdfGap(16),
                              {.node = std::move(right), .flex = 0, .natural = true}},
                             PdfCrossAlign::top),
                      {.padding = QMarginsF(14, 10, 14, 11), .fill = colour::ink});
    }

    // What an amended report supersedes, and why: under the masthead, where a reader sees it first.
    PdfNode amendmentBlock(const Amendment& a) const {
        std::vector<PdfNode> lines{
            pdfText(text::amendedReport.arg(a.supersedesVersion).arg(a.supersedesFinalizedAt.format(kDateTimeFmt)),
                    valueFlagged_)};
        if (!a.reason.trimmed().isEmpty()) {
            lines.push_back(pdfSpace(2));
            lines.push_back(pdfText(printable(text::amendmentReason.arg(a.reason.trimmed())), body_));
        }
        lines.push_back(pdfSpace(2));
        lines.push_back(pdfText(a.by.trimmed().isEmpty()
                                    ? text::amendedOn.arg(a.at.format(kDateTimeFmt))
                                    : text::amendedBy.arg(a.by.trimmed(), a.at.format(kDateTimeFmt)),
                                mutedValue_));
        return pdfBox(pdfColumn(std::move(lines)), {.padding = QMarginsF(10, 6, 10, 6), .fill = colour::amberTint});
    }

    PdfNode statusChip() const {
        const bool draft = report_.status == ReportStatus::draft;
        const PdfTextStyle label = style(7.5, true, draft ? colour::amber : colour::ink, 1.2);
        return pdfBox(pdfText(enumName(report_.status).toUpper(), label, {.singleLine = true}),
                      {.padding = QMarginsF(6, 3, 6, 3), .fill = draft ? colour::amberTint : colour::cyan});
    }

    // ---------------------------------------------------------------- details box

    PdfNode demographicsBlock() const {
        std::vector<PdfNode> lines;
        const auto line = [&](const QString& label, const QString& value) { lines.push_back(demoLine(label, value)); };
        const auto optionalLine = [&](const QString& label, const std::optional<QString>& value) {
            if (value && !value->trimmed().isEmpty())
                line(label, value->trimmed());
        };
        const auto orMissing = [](const QString& value) {
            const QString trimmed = value.trimmed();
            return trimmed.isEmpty() ? text::missing : trimmed;
        };

        optionalLine(text::hospital, facility_);
        line(text::patientName, orMissing(patient_.fullName));
        line(text::patientId, orMissing(patient_.hospitalId));
        line(text::age, QString::number(patientAgeOn(report_, patient_)) + text::years);
        optionalLine(text::gender, patient_.gender);
        line(text::scan, scanTypeOf(templateId_).label());
        optionalLine(text::referrer, fieldValue(u"referrer"_s));
        optionalLine(text::indication, fieldValue(u"indication"_s));
        optionalLine(text::lmp, fieldValue(u"lmp"_s));
        optionalLine(text::technique, fieldValue(u"technique"_s));
        // A report made after the day of its scan (the offline queue) says both days.
        if (const QString exam = report_.examTime().format(kDateFmt); exam != report_.createdAt.format(kDateFmt))
            line(text::examDate, exam);
        line(text::reportDate, report_.createdAt.format(kDateFmt));

        PdfBoxStyle box{.padding = QMarginsF(12, 9, 12, 9), .fill = colour::panel};
        box.left = {2, colour::cyan};
        return pdfBox(pdfColumn(std::move(lines)), box);
    }

    std::optional<QString> fieldValue(const QString& key) const {
        const QString value = values_.value(key).trimmed();
        if (value.isEmpty())
            return std::nullopt;
        QString shown = value;
        if (const std::optional<TemplateField> field = template_.fieldByKey(key))
            shown = displayValue(*field, value);
        shown = printable(shown);
        if (notes_.defaults && notes_.defaults->contains(key) && !reviewed_.value(key, false))
            shown += u" ("_s + text::templateDefault + u')';
        return shown;
    }

    PdfNode demoLine(const QString& label, const QString& value) const {
        return pdfColumn({
            pdfSpace(2.4),
            pdfRow({{.node = pdfText(label + u':', demoLabel_), .width = 108}, {.node = pdfText(value, body_), .flex = 1}},
                   PdfCrossAlign::baseline),
            pdfSpace(2.4),
        });
    }

    // ---------------------------------------------------------------- sections

    std::vector<PdfNode> sectionBlocks(const TemplateSection& section) const {
        if (isPromoted(section))
            return {};
        for (const TemplateField& field : section.fields) {
            if (field.key == u"bpd"_s)
                return biometryBlocks(section);
        }
        if (isImpression(section))
            return impressionBlocks(section);
        return fieldListBlocks(section);
    }

    static bool isPromoted(const TemplateSection& section) {
        return !section.fields.isEmpty() && std::all_of(section.fields.begin(), section.fields.end(), [](const auto& f) {
            return kPromotedKeys.contains(f.key);
        });
    }

    static bool isImpression(const TemplateSection& section) { return allLongText(section); }

    std::vector<FieldRow> rowsFor(const TemplateSection& section) const {
        std::vector<FieldRow> rows;
        const bool finalized = report_.status == ReportStatus::finalized;
        for (const TemplateField& field : section.fields) {
            const QString raw = values_.value(field.key).trimmed();
            if (!raw.isEmpty()) {
                FieldRow row{field, raw, printable(displayValue(field, raw))};
                if (const QString* method = notes_.calculated.find(field.key))
                    row.note = *method;
                else if (field.key == u"edd"_s)
                    row.note = text::asDictated;  // a due date always says where it comes from
                if (notes_.defaults && notes_.defaults->contains(field.key) && !reviewed_.value(field.key, false))
                    row.note = text::templateDefault;
                // What the value reads as, where the biometry table does not say it (the age by biometry).
                if (notes_.growth &&
                    !kBiometryKeys.contains(splitFetusKey(field.key).value_or(std::pair{0, field.key}).second))
                    if (const QString* reading = notes_.growth->readings.find(field.key))
                        row.note = row.note.isEmpty() ? *reading : row.note + u"; "_s + *reading;
                row.annotation = field.type == FieldType::choice && raw.compare(u"not assessed"_s, Qt::CaseInsensitive) == 0;
                if (row.annotation)
                    row.display = u'[' + row.display + u']';
                if (raw == kWholeSurveyNormal) {
                    row.display = u"Normal"_s;
                    row.note = row.note.isEmpty() ? text::wholeSurvey : row.note + u"; "_s + text::wholeSurvey;
                }
                rows.push_back(row);
                continue;
            }
            if (!field.required) {
                // A finding nobody stated was not examined, and says so.
                if (field.finding) rows.push_back({field, QString(), text::notAssessed, false, {}, true});
                continue;
            }
            if (finalized) {
                // A finalized report says plainly that the value was not obtained, and why.
                const QString reason = notes_.notObtained.value(field.key).trimmed();
                const bool plain = reason.isEmpty() || reason.compare(text::notObtainedDefaultReason, Qt::CaseInsensitive) == 0;
                rows.push_back({field, QString(), plain ? text::notObtained : text::notObtained + u" \u2014 "_s + reason, false,
                                {}, true});
                continue;
            }
            if (reviewed_.value(field.key, false))
                continue;
            rows.push_back({field, QString(), text::requiresReview, true});
        }
        return rows;
    }

    // The heading stands with the first two rows; every further row is a block of its own.
    std::vector<PdfNode> fieldListBlocks(const TemplateSection& section) const {
        std::vector<PdfNode> lead;
        std::vector<PdfNode> flow;
        int rowsInLead = 2;
        for (const FieldRow& row : rowsFor(section)) {
            std::vector<PdfNode> parts = fieldRow(row);
            if (rowsInLead > 0) {
                // The later pieces of a long value need not keep the heading company, and once a
                // row had to be cut the heading has company enough.
                lead.push_back(parts.front());
                flow.insert(flow.end(), parts.begin() + 1, parts.end());
                rowsInLead = parts.size() > 1 ? 0 : rowsInLead - 1;
                continue;
            }
            flow.insert(flow.end(), parts.begin(), parts.end());
        }
        if (lead.empty())
            return {};
        std::vector<PdfNode> blocks{leadGroup(section.title, std::move(lead))};
        blocks.insert(blocks.end(), flow.begin(), flow.end());
        return blocks;
    }

    // One block per piece of the value: a value too long for one piece continues in rows of its own
    // below, without the label, so that the page flow can move on between them.
    std::vector<PdfNode> fieldRow(const FieldRow& row) const {
        QStringList pieces{row.display};
        if (row.display.size() > kMaxPieceLength)
            pieces = paragraphChunks(row.display);
        if (pieces.isEmpty())
            pieces = {row.display};
        std::vector<PdfNode> blocks;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            PdfBoxStyle box{.padding = QMarginsF(6, 3.5, 6, 3.5)};
            box.bottom = {0.4, colour::hairline};
            if (row.flagged) {
                box.fill = colour::amberTint;
                box.left = {2.5, colour::amber};
            }
            PdfNode value = pdfText(pieces.at(i), valueStyle(row));
            if (i + 1 == pieces.size() && !row.note.isEmpty())
                value = pdfColumn({value, pdfSpace(1.5), pdfText(u'(' + row.note + u')', noteStyle_)});
            blocks.push_back(pdfBox(pdfRow({{.node = pdfText(i == 0 ? row.field.label : QString(), body_), .flex = 52},
                                            pdfGap(10),
                                            {.node = value, .flex = 48}},
                                           PdfCrossAlign::top),
                                    box));
        }
        return blocks;
    }

    const PdfTextStyle& valueStyle(const FieldRow& row) const {
        if (row.flagged)
            return valueFlagged_;
        if (row.annotation)
            return annotation_;
        switch (row.field.type) {
        case FieldType::number:
        case FieldType::integer:
        case FieldType::gestationalAge:
        case FieldType::date:
            return valueBold_;
        case FieldType::text:
        case FieldType::longText:
            return body_;
        case FieldType::tristate:
        case FieldType::choice:
            return valueBold_;  // "absent" is a finding like any other
        }
        return body_;
    }

    // ---------------------------------------------------------------- fetuses

    // Whether a section is shown for the singleton, or for at least one fetus of a multiple
    // pregnancy (its condition read on that fetus's values).
    bool shownForAnyFetus(const TemplateSection& section) const {
        const int count = fetusCountOf(values_);
        if (count < 2) return sectionShown(section, values_);
        for (int fetus = 1; fetus <= count; ++fetus)
            if (sectionShown(section, fetusValues(values_, fetus))) return true;
        return false;
    }

    // The per-fetus fields of a section under fetus `fetus`'s keys; empty when it has none or its
    // condition is not met for that fetus.
    TemplateSection fetusSection(const TemplateSection& section, int fetus) const {
        TemplateSection own{section.title, {}, {}};
        if (!sectionShown(section, fetusValues(values_, fetus))) return own;
        for (TemplateField f : section.fields)
            if (f.perFetus) {
                f.key = fetusKey(fetus, f.key);
                own.fields.append(f);
            }
        return own;
    }

    // One table of a section's findings of one fetus: the biometry with its centiles, the rest as
    // finding and result.
    PdfNode fetusTable(const TemplateSection& section, int fetus) const {
        return fetusTable(section, fetus, rowsFor(section));
    }

    // The table of `rows`, a section's findings of one fetus: the biometry with its centiles (a
    // reading all rows share, such as why none was read, said once under the table), the rest as
    // finding and result.
    PdfNode fetusTable(const TemplateSection& section, int fetus, const std::vector<FieldRow>& rows) const {
        if (rows.empty()) return nullptr;
        const bool biometry = std::any_of(section.fields.begin(), section.fields.end(), [](const TemplateField& f) {
            return kBiometryKeys.contains(splitFetusKey(f.key).value_or(std::pair{0, f.key}).second);
        });
        const auto readingOf = [this](const FieldRow& row) {
            return row.raw.isEmpty() || !notes_.growth ? QString() : notes_.growth->readings.value(row.field.key);
        };
        QStringList readings;
        for (const FieldRow& row : rows)
            if (const QString r = readingOf(row); !r.isEmpty() && !readings.contains(r)) readings << r;
        const bool centiles = biometry && notes_.growth.has_value() && !readings.isEmpty();
        // A centile is never said once for all: only a reason that none was read.
        const bool shared =
            centiles && readings.size() == 1 && rows.size() > 1 && !readings.first().endsWith(u"centile"_s) &&
            std::all_of(rows.begin(), rows.end(),
                        [&](const FieldRow& r) { return r.raw.isEmpty() || readingOf(r) == readings.first(); });
        const bool column = centiles && !shared;
        std::vector<std::vector<PdfNode>> cells;
        for (const FieldRow& row : rows) {
            PdfNode value = pdfText(row.display, valueStyle(row));
            if (!row.note.isEmpty())
                value = pdfColumn({value, pdfSpace(1.5), pdfText(u'(' + row.note + u')', noteStyle_)});
            std::vector<PdfNode> line{pdfText(row.field.label, body_), value};
            if (column) line.push_back(pdfText(readingOf(row), body_));
            cells.push_back(std::move(line));
        }
        // Each table names its fetus: a table continued on the next page is not read as another's.
        std::vector<PdfNode> heading{th(printable(fetusLabelOf(values_, fetus)) + u" \u00B7 "_s + section.title),
                                     th(biometry ? text::measurement : text::result)};
        if (column) heading.push_back(th(text::centile));
        PdfNode table =
            pdfTable(std::move(heading), std::move(cells),
                     PdfTableStyle{.columnFlex = column ? std::vector<qreal>{5, 4, 4} : std::vector<qreal>{3, 2},
                                   .cellPadding = QMarginsF(5, 4, 5, 4),
                                   .headingFill = colour::ink,
                                   .outer = {0.5, colour::hairline},
                                   .inner = {0.4, colour::hairline}});
        if (!shared) return table;
        return pdfColumn({table, pdfSpace(2), pdfText(printable(readings.first()), noteStyle_)});
    }

    // Two fetuses' rows of one section, row for row: a finding printed for one fetus is printed for
    // the other too (as "—" when it has none), so that the tables side by side line up.
    std::pair<std::vector<FieldRow>, std::vector<FieldRow>> pairedRows(const TemplateSection& a,
                                                                       const TemplateSection& b) const {
        const std::vector<FieldRow> first = rowsFor(a), second = rowsFor(b);
        const auto find = [](const std::vector<FieldRow>& rows, const QString& key) -> const FieldRow* {
            for (const FieldRow& r : rows)
                if (r.field.key == key) return &r;
            return nullptr;
        };
        std::pair<std::vector<FieldRow>, std::vector<FieldRow>> out;
        for (qsizetype i = 0; i < a.fields.size() && i < b.fields.size(); ++i) {
            const FieldRow* x = find(first, a.fields.at(i).key);
            const FieldRow* y = find(second, b.fields.at(i).key);
            if (!x && !y) continue;
            out.first.push_back(x ? *x : FieldRow{a.fields.at(i), QString(), text::missing, false, {}, true});
            out.second.push_back(y ? *y : FieldRow{b.fields.at(i), QString(), text::missing, false, {}, true});
        }
        return out;
    }

    // The fetus's label as its tables' title, in the section heading's style.
    PdfNode fetusTitle(int fetus) const {
        return pdfKeepTogether({pdfText(printable(fetusLabelOf(values_, fetus)).toUpper(), sectionTitle_), pdfSpace(4),
                                pdfRule(1.2, colour::teal), pdfSpace(5)});
    }

    // A table per fetus and section: two fetuses side by side (each table beside the other fetus's
    // of the same section), more one after the other; then what compares the fetuses.
    std::vector<PdfNode> fetusBlocks(int count) const {
        std::vector<PdfNode> blocks;
        QList<TemplateSection> sections;
        for (const TemplateSection& section : template_.sections)
            if (std::any_of(section.fields.begin(), section.fields.end(), [](const auto& f) { return f.perFetus; }))
                sections << section;
        if (count == 2) {
            blocks.push_back(pdfSpace(12));
            std::vector<PdfNode> first;
            for (const TemplateSection& section : sections) {
                const TemplateSection one = fetusSection(section, 1), two = fetusSection(section, 2);
                const auto [rowsA, rowsB] = one.fields.size() == two.fields.size()
                                                ? pairedRows(one, two)
                                                : std::pair{rowsFor(one), rowsFor(two)};
                PdfNode a = fetusTable(one, 1, rowsA);
                PdfNode b = fetusTable(two, 2, rowsB);
                if (!a && !b) continue;
                PdfNode row = pdfRow(
                    {{.node = a ? a : pdfSpace(0), .flex = 1}, pdfGap(12), {.node = b ? b : pdfSpace(0), .flex = 1}});
                blocks.push_back(first.empty() ? pdfKeepTogether({pdfRow({{.node = fetusTitle(1), .flex = 1},
                                                                          pdfGap(12),
                                                                          {.node = fetusTitle(2), .flex = 1}}),
                                                                  row})
                                               : pdfColumn({pdfSpace(8), row}));
                first.push_back(row);
            }
        } else {
            for (int fetus = 1; fetus <= count; ++fetus) {
                bool titled = false;
                for (const TemplateSection& section : sections) {
                    PdfNode table = fetusTable(fetusSection(section, fetus), fetus);
                    if (!table) continue;
                    blocks.push_back(titled ? pdfColumn({pdfSpace(8), table})
                                            : pdfColumn({pdfSpace(12), pdfKeepTogether({fetusTitle(fetus), table})}));
                    titled = true;
                }
            }
        }
        if (const auto& growth = notes_.growth) {
            const QString line = centilesLine(*growth);
            // A singleton reference read for twins says so.
            QString caveat = growth->caveat.left(1).toUpper() + growth->caveat.mid(1);
            if (!caveat.isEmpty() && !caveat.endsWith(u'.')) caveat += u'.';
            blocks.push_back(
                pdfColumn({pdfSpace(3), pdfText(caveat.isEmpty() ? line : line + u" "_s + caveat, noteStyle_)}));
        }
        append(blocks, comparisonBlocks());
        return blocks;
    }

    // "Centiles: REFERENCE, at AGE SOURCE.": what the centiles were read against, at which age.
    static QString centilesLine(const GrowthReadings& growth) {
        const auto reference = biometry::referenceFromId(growth.reference);
        const QString name = reference ? biometry::referenceName(*reference) : growth.reference;
        if (growth.ageDays)
            return text::centilesRead.arg(name, gestationalAgeFromDays(*growth.ageDays) + u" "_s + growth.ageSource);
        return growth.ageSource.isEmpty() ? text::centilesNoAge.arg(name)
                                          : u"Centiles: %1; %2."_s.arg(name, growth.ageSource);
    }

    // What the program worked out between the fetuses (the discordance of their weights or
    // lengths), printed as calculated, with how.
    std::vector<PdfNode> comparisonBlocks() const {
        std::vector<FieldRow> rows;
        for (const auto& [key, value] : values_) {
            if (!discordanceOf(key) || value.trimmed().isEmpty()) continue;
            FieldRow row{TemplateField{.key = key, .label = discordanceLabel(key, values_)}, value.trimmed(),
                         printable(value.trimmed()) + u" %"_s};
            if (const QString* method = notes_.calculated.find(key))
                row.note = method->startsWith(u'(') ? u"calculated as "_s + *method : *method;
            rows.push_back(row);
        }
        std::vector<PdfNode> parts;
        for (const FieldRow& row : rows) append(parts, fieldRow(row));
        return leadBlocks(text::between, std::move(parts));
    }

    // ---------------------------------------------------------------- biometry

    std::vector<PdfNode> biometryBlocks(const TemplateSection& section) const {
        const std::vector<FieldRow> rows = rowsFor(section);
        std::vector<FieldRow> tableRows;
        for (const QString& key : kBiometryKeys) {
            for (const FieldRow& row : rows) {
                if (row.field.key == key)
                    tableRows.push_back(row);
            }
        }
        if (tableRows.empty())
            return fieldListBlocks(section);
        std::vector<FieldRow> others;
        for (const FieldRow& row : rows) {
            if (!kBiometryKeys.contains(row.field.key))
                others.push_back(row);
        }
        std::vector<PdfNode> first{biometryTable(tableRows)};
        if (const auto& growth = notes_.growth) {
            const QString line = centilesLine(*growth);
            first.push_back(pdfColumn({pdfSpace(3), pdfText(line, noteStyle_)}));
        }
        std::vector<PdfNode> blocks{leadGroup(section.title, std::move(first))};
        for (const FieldRow& row : others)
            append(blocks, fieldRow(row));
        return blocks;
    }

    PdfNode biometryTable(const std::vector<FieldRow>& rows) const {
        const std::optional<GrowthReadings>& growth = notes_.growth;
        std::vector<std::vector<PdfNode>> cells;
        for (const FieldRow& row : rows) {
            PdfNode value = pdfText(row.display, row.flagged ? valueFlagged_ : row.annotation ? annotation_ : valueBold_);
            if (!row.note.isEmpty())
                value = pdfColumn({value, pdfSpace(1.5), pdfText(u'(' + row.note + u')', noteStyle_)});
            std::vector<PdfNode> line{pdfText(row.field.label, body_), value};
            if (growth)
                line.push_back(pdfText(row.raw.isEmpty() ? QString() : growth->readings.value(row.field.key), body_));
            cells.push_back(std::move(line));
        }
        std::vector<PdfNode> heading{th(text::parameter), th(text::measurement)};
        if (growth)
            heading.push_back(th(text::centile));
        return pdfTable(std::move(heading), std::move(cells),
                        PdfTableStyle{.columnFlex = growth ? std::vector<qreal>{5, 4, 5} : std::vector<qreal>{3, 2},
                                      .cellPadding = QMarginsF(6, 5, 6, 5),
                                      .headingFill = colour::ink,
                                      .outer = {0.5, colour::hairline},
                                      .inner = {0.4, colour::hairline}});
    }

    // The growth charts on a page of their own after the sign-off: two by two, the reference
    // named under them. None for a report without biometry read against a reference.
    std::optional<PdfNode> chartPage() const {
        std::vector<GrowthChart> charts = growthChartsFor(values_, notes_.growth);
        if (charts.empty())
            return std::nullopt;
        QFont font = fonts_.regular;
        font.setPointSizeF(7.5);
        // Tall enough that it never shares a page with the findings.
        constexpr qreal kChartsHeight = 600;
        return pdfKeepTogether({sectionHeader(text::growthCharts), pdfSpace(6),
                                pdfPicture(kChartsHeight, [charts = std::move(charts), font](QPainter& painter, const QRectF& rect) {
                                    paintGrowthChartPanel(painter, rect, charts, 2, font);
                                })});
    }

    PdfNode th(const QString& label) const { return pdfText(label.toUpper(), tableHead_); }

    // ---------------------------------------------------------------- impression and prose

    std::vector<PdfNode> impressionBlocks(const TemplateSection& section) const {
        std::vector<PdfNode> blocks;
        for (const TemplateField& field : section.fields) {
            const QString value = printable(values_.value(field.key).trimmed());
            if (value.isEmpty()) {
                // A required text left empty prints why, as the other fields do; the limitations say none were stated.
                if (field.required) {
                    for (const FieldRow& row : rowsFor(TemplateSection{section.title, {field}}))
                        append(blocks, leadBlocks(field.label, fieldRow(row)));
                } else if (field.key == u"limitations"_s) {
                    append(blocks, proseBlocks(field.label, text::noneStated, true));
                }
                continue;
            }
            if (field.key == u"impression"_s)
                append(blocks, numberedBlocks(field.label, splitImpressionItems(value)));
            else
                append(blocks, proseBlocks(field.label, value, true));
        }
        return blocks;
    }

    // A heading over blocks of its own: the first kept with it.
    std::vector<PdfNode> leadBlocks(const QString& title, std::vector<PdfNode> rows) const {
        if (rows.empty()) return {};
        std::vector<PdfNode> rest(rows.begin() + 1, rows.end());
        std::vector<PdfNode> blocks{leadGroup(title, {rows.front()})};
        blocks.insert(blocks.end(), rest.begin(), rest.end());
        return blocks;
    }

    std::vector<PdfNode> decisionBlocks() const {
        std::vector<PdfNode> rows;
        for (const auto& [warning, decided] : notes_.decisions)
            rows.push_back(pdfColumn({pdfSpace(3), pdfText(warningSentence(warning), body_), pdfSpace(1.5),
                                      pdfText(text::decision + decided, valueBold_), pdfSpace(3)}));
        return leadBlocks(text::decisions, std::move(rows));
    }

    // The corrections made after the narrative was written, when it was signed as written.
    PdfNode correctionNote() const {
        std::vector<PdfNode> lines{pdfText(text::corrections, valueBold_)};
        for (const QString& line : notes_.narrativeCorrections) lines.push_back(pdfText(u"\u2022 "_s + line, body_));
        PdfBoxStyle box{.padding = QMarginsF(8, 6, 8, 6), .fill = colour::amberTint};
        box.left = {2.5, colour::amber};
        return pdfColumn({pdfSpace(4), pdfBox(pdfColumn(std::move(lines)), box)});
    }

    std::vector<PdfNode> proseBlocks(const QString& title, const QString& value, bool boxed) const {
        const QStringList pieces = paragraphChunks(value);
        if (pieces.isEmpty())
            return {};
        if (boxed && pieces.size() == 1) {
            PdfBoxStyle box{.padding = QMarginsF(8, 8, 8, 8), .fill = colour::panel};
            box.left = {2, colour::cyan};
            return {leadGroup(title, {pdfBox(pdfText(pieces.first(), prose_), box)})};
        }
        const auto paragraph = [this](const QString& piece) { return pdfColumn({pdfText(piece, prose_), pdfSpace(6)}); };
        std::vector<PdfNode> blocks{leadGroup(title, {paragraph(pieces.first())})};
        for (qsizetype i = 1; i < pieces.size(); ++i)
            blocks.push_back(paragraph(pieces.at(i)));
        return blocks;
    }

    std::vector<PdfNode> numberedBlocks(const QString& title, const QStringList& items) const {
        // The numbers' column is 16 points wide, wider only when a number would not fit ("10." and
        // on), so that a number never wraps.
        const qreal markerWidth =
            std::max<qreal>(16, pdfText(QString::number(items.size()) + u'.', listMarker_)->naturalWidth() + 3);
        std::vector<PdfNode> lines;
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QStringList pieces = paragraphChunks(items.at(i));
            for (qsizetype p = 0; p < pieces.size(); ++p)
                lines.push_back(numberedItem(p == 0 ? QString::number(i + 1) + u'.' : QString(), pieces.at(p), markerWidth));
        }
        if (lines.empty())
            return {};
        std::vector<PdfNode> blocks{leadGroup(title, {lines.front()})};
        blocks.insert(blocks.end(), lines.begin() + 1, lines.end());
        return blocks;
    }

    PdfNode numberedItem(const QString& marker, const QString& piece, qreal markerWidth) const {
        return pdfColumn({
            pdfSpace(2.5),
            pdfRow({{.node = pdfText(marker, listMarker_), .width = markerWidth}, {.node = pdfText(piece, prose_), .flex = 1}},
                   PdfCrossAlign::baseline),
            pdfSpace(2.5),
        });
    }

    // ---------------------------------------------------------------- headings and sign-off

    // Kept on one page when it fits on one; when a long value makes it taller than a page, it is
    // cut only after the heading's first block has begun.
    PdfNode leadGroup(const QString& title, std::vector<PdfNode> first) const {
        std::vector<PdfNode> group{pdfSpace(12)};
        if (first.empty()) {
            group.push_back(sectionHeader(title));
        } else {
            group.push_back(pdfKeepTogether({sectionHeader(title), first.front()}));
            group.insert(group.end(), first.begin() + 1, first.end());
        }
        return pdfColumn(std::move(group));
    }

    PdfNode sectionHeader(const QString& title) const {
        return pdfKeepTogether(
            {pdfText(title.toUpper(), sectionTitle_), pdfSpace(4), pdfRule(1.2, colour::teal), pdfSpace(5)});
    }

    PdfNode signOffBlock() const {
        const DateTime signedAt = report_.finalizedAt.value_or(report_.updatedAt.value_or(report_.createdAt));
        return pdfKeepTogether({
            pdfSpace(16),
            sectionHeader(text::signOff),
            pdfRow({{.node = sigField(text::sonographer, values_.value(u"sonographer"_s).trimmed()), .flex = 1},
                    pdfGap(24),
                    {.node = sigField(text::dateTime, signedAt.format(kDateTimeFmt)), .flex = 1}},
                   PdfCrossAlign::bottom),
            pdfSpace(14),
            sigField(text::signature, QString()),
        });
    }

    PdfNode sigField(const QString& caption, const QString& value) const {
        return pdfColumn({
            pdfText(value.isEmpty() ? u" "_s : value, signatureValue_),
            pdfSpace(3),
            pdfRule(0.8, colour::muted),
            pdfSpace(3),
            pdfText(caption.toUpper(), microCaps_),
        });
    }

    // ---------------------------------------------------------------- header and footer

    PdfNode runningHeader(int page, int) const {
        if (page <= 1)
            return nullptr;
        const QString who = patient_.fullName + text::headerSeparator + patient_.hospitalId + text::headerSeparator +
                            text::exam + report_.examTime().format(kDateFmt) + text::headerSeparator + reportRef(report_);
        return pdfColumn({
            pdfRow({{.node = pdfText(who, headerFooter_, {.singleLine = true}), .flex = 6},
                    {.node = pdfText(reportTitle(template_, values_), headerFooter_,
                                     {.align = PdfAlign::end, .singleLine = true}),
                     .flex = 4}},
                   PdfCrossAlign::center),
            pdfSpace(5),
            pdfRule(0.5, colour::hairline),
            pdfSpace(8),
        });
    }

    PdfNode runningFooter(int page, int count) const {
        const bool draft = report_.status == ReportStatus::draft;
        return pdfColumn({
            pdfRule(0.5, colour::hairline),
            pdfSpace(5),
            pdfRow({{.node = pdfText(text::printedAt + generatedAt_.format(kDateTimeFmt) + text::printedBy, headerFooter_,
                                     {.singleLine = true}),
                     .flex = 4},
                    {.node = draft ? pdfText(text::draftStamp, draftStamp_, {.align = PdfAlign::center, .singleLine = true})
                                   : pdfSpace(0),
                     .flex = 3},
                    {.node = pdfText(text::page + QString::number(page) + text::of + QString::number(count),
                                     headerFooter_, {.align = PdfAlign::end, .singleLine = true}),
                     .flex = 2}},
                   PdfCrossAlign::center),
        });
    }

    PdfFonts fonts_;
    const Patient& patient_;
    const Report& report_;
    TemplateId templateId_;
    const ReportTemplate& template_;
    ValuesMap values_;
    ReviewedMap reviewed_;
    ValueNotes notes_;
    QString facility_;
    DateTime generatedAt_;

    PdfTextStyle wordmark_, docTitle_, bandText_, sectionTitle_, demoLabel_, body_, prose_, mutedValue_, valueBold_,
        valueFlagged_, listMarker_, tableHead_, microCaps_, signatureValue_, headerFooter_, draftStamp_, noteStyle_,
        annotation_;
};

// The file-name rules: runs of anything but A–Z, a–z, 0–9, ".", "_" and "-" become one "-"; no
// doubled "-"; no "-" or "." at either end (a leading "." hides a file on Linux).
QString fileNameSafe(const QString& text) {
    static const QRegularExpression unsafe(u"[^A-Za-z0-9._-]+"_s);
    static const QRegularExpression dashes(u"-{2,}"_s);
    static const QRegularExpression ends(u"^[-.]+|[-.]+$"_s);
    QString out = text;
    out.replace(unsafe, u"-"_s);
    out.replace(dashes, u"-"_s);
    out.replace(ends, QString());
    return out;
}

constexpr qsizetype kMaxFileNameLength = 100;

}  // namespace

// ------------------------------------------------------------------ fonts

QString bundledFontsFolder() { return QCoreApplication::applicationDirPath() + u"/assets/fonts"_s; }

PdfFonts notoSansOrFallback(const QString& folder) {
    const QDir dir(folder);
    const std::optional<QString> regular = registerFace(dir.filePath(kNotoRegularFile));
    const std::optional<QString> bold = registerFace(dir.filePath(kNotoBoldFile));
    if (regular && bold)
        return PdfFonts{face(*regular, QFont::Normal), face(*bold, QFont::Bold), true};
    debugLog(u"PdfService: Noto Sans not found in %1, printing with the standard sans-serif face"_s.arg(folder));
    return PdfFonts{face(u"Helvetica"_s, QFont::Normal), face(u"Helvetica"_s, QFont::Bold), false};
}

// ------------------------------------------------------------------ naming

QString reportRef(const Report& report) { return u"CV-"_s + leftByCharacters(report.id, 8).toUpper(); }

QString PdfService::exportFileName(const Patient& patient, const Report& report) {
    const DateTime dated = report.finalizedAt.value_or(report.createdAt);
    // The reference tells apart two reports of one patient on one day; a draft says so, so that
    // its print never takes the name (or the place) of the signed report.
    const QString tail = fileNameSafe(dated.format(kDateFmt) + u'-' + reportRef(report) +
                                      (report.status == ReportStatus::finalized ? QString() : u"-DRAFT"_s));
    QString head = fileNameSafe(patient.hospitalId + u'-' + patient.fullName);
    const qsizetype room = kMaxFileNameLength - 4 /* ".pdf" */ - tail.size() - 1;
    if (head.size() > room)
        head = fileNameSafe(head.left(std::max<qsizetype>(room, 0)));
    QString stem = fileNameSafe(head.isEmpty() ? tail : head + u'-' + tail);
    // Windows reserves device names even with an extension after them ("NUL.x-2026….pdf").
    static const QRegularExpression device(u"^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])\\."_s,
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = device.match(stem);
    if (match.hasMatch())
        stem[match.capturedEnd(1)] = u'-';
    if (stem.isEmpty())
        stem = u"report"_s;
    return stem + u".pdf"_s;
}

// ------------------------------------------------------------------ the service

PdfService::PdfService(Sources sources, ReportPrinter* printer) : sources_(std::move(sources)), printer_(printer) {}

PdfFonts PdfService::fonts() {
    if (!fonts_)
        fonts_ = sources_.fontLoader();  // a load that throws is not kept, and is tried again next time
    return *fonts_;
}

std::shared_ptr<const PdfLayoutResult> PdfService::compose(const Patient& patient, const Report& report) {
    const PdfFonts faces = fonts();
    const QString sonographer = sources_.sonographerName();
    const ReportComposer composer(faces, patient, report, sources_.facilityName(), sonographer);
    return std::make_shared<const PdfLayoutResult>(composer.layout());
}

QCoro::Task<std::shared_ptr<const PdfLayoutResult>> PdfService::buildReportDocument(Patient patient, Report report) {
    co_return compose(patient, report);
}

QCoro::Task<QByteArray> PdfService::buildReportPdf(Patient patient, Report report) {
    const ReportExport composed = co_await composeReport(std::move(patient), std::move(report));
    co_return composed.pdf;
}

QCoro::Task<ReportExport> PdfService::composeReport(Patient patient, Report report) {
    ReportExport out;
    out.document = compose(patient, report);
    out.fileName = exportFileName(patient, report);
    out.pdf = writePdf(*out.document, reportTemplateForApiId(templateIdFor(report).apiId()).title + u" \u00B7 "_s +
                                          reportRef(report));
    const ReportRecord record = reportRecordFor(patient, report, out.pdf, sources_.facilityName());
    out.companions.push_back({u".fhir.json"_s, QByteArray::fromStdString(fhirTransactionBundle(record).dump(2))});
    out.companions.push_back({u".hl7"_s, hl7OruMessage(record, Hl7Options{}, Clock::now())});
    co_return out;
}

QCoro::Task<void> PdfService::shareReport(Patient patient, Report report) {
    ReportExport composed = co_await composeReport(std::move(patient), std::move(report));
    if (!printer_)
        throw std::runtime_error("No print dialog is available");
    co_await printer_->print(std::move(composed));
}

QByteArray PdfService::writePdf(const PdfLayoutResult& document, const QString& title) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);  // one device unit is one point, the unit of the layout
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                         QPageLayout::Point));
        writer.setTitle(title);
        writer.setCreator(u"Corvanta"_s);
        QPainter painter(&writer);
        for (int i = 0; i < document.pageCount(); ++i) {
            if (i > 0)
                writer.newPage();
            document.paintPage(painter, i);
        }
        painter.end();
    }
    buffer.close();
    return bytes;
}

}  // namespace corvanta
