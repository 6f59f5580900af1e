#include "services/report_record.h"

#include "models/report_version.h"
#include "models/value_number.h"
#include "services/fetal_biometry.h"
#include "services/report_checks.h"
#include "services/report_templates_data.h"
#include "services/structured_values.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace corvanta {

codes::Code obstetricUltrasoundReportCode() {
    return {u"11525-3"_s, codes::kLoinc, u"US Pelvis Fetus for pregnancy"_s};
}

namespace {

// "45th centile", "<1st centile", "EFW (Stirnemann 2017): >99th centile" as readCentiles wrote it.
struct PrintedCentile {
    double value = 0;
    QString comparator;
};

std::optional<PrintedCentile> printedCentile(const QString& reading) {
    static const QRegularExpression pattern(u"(?:^|: )([<>]?)(\\d{1,2})(?:st|nd|rd|th) centile$"_s);
    const auto match = pattern.match(reading.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    return PrintedCentile{match.captured(2).toDouble(), match.captured(1)};
}

std::optional<biometry::Measure> measureOf(const QString& key) {
    using enum biometry::Measure;
    for (const auto m : {bpd, hc, ac, fl, efw})
        if (codes::measureKey(m) == key) return m;
    return std::nullopt;
}

// The number as written, times the table's factor to its unit (1 for every field today).
QString scaledText(const ValueNumber& number, double toUnit) {
    if (toUnit == 1.0) return number.text;
    return QString::number(number.value * toUnit, 'g', 12);
}

std::optional<RecordValue> valueOf(const codes::FieldCode& code, const TemplateField& field, const QString& key,
                                   int fetus, const QString& text, const ValueNotes& notes) {
    RecordValue out{.key = key,
                    .fieldKey = code.key,
                    .fetus = fetus,
                    .code = code.code,
                    .display = code.display,
                    .label = field.label};
    if (const QString* method = notes.calculated.find(key)) out.method = *method;
    if (code.kind == codes::ValueKind::date) {
        const auto day = calendarDayIn(text);
        if (!day) return std::nullopt;
        out.kind = SentValue::date;
        out.date = day->toQDateTime().date();
        return out;
    }
    out.ucum = code.unit.value;
    out.unitText = code.unit.value;
    if (field.type == FieldType::gestationalAge) {
        // "21w 4d" is sent as days, the unit the table gives it.
        const auto days = gestationalAgeDays(text);
        if (!days) return std::nullopt;
        out.number = *days;
        out.numberText = QString::number(*days);
        return out;
    }
    const NumberReading reading =
        readNumber(text, field.unit,
                   field.type == FieldType::integer || code.kind == codes::ValueKind::count ? NumberKind::whole
                                                                                            : NumberKind::decimal);
    if (!reading.number) return std::nullopt;
    out.number = reading.number->value * code.toUnit;
    out.numberText = scaledText(*reading.number, code.toUnit);
    if (field.unit && code.toUnit == 1.0) out.unitText = *field.unit;
    return out;
}

}  // namespace

std::vector<RecordValue> recordValues(const Report& report) {
    const ReportTemplate& reportTemplate = reportTemplateForApiId(templateIdFor(report).apiId());
    const ValuesMap values = report.storedValues();
    const ValueNotes notes = report.structuredNotes();
    const int fetuses = fetusCountOf(values);
    const auto readReference = notes.growth ? biometry::referenceFromId(notes.growth->reference) : std::nullopt;
    const bool hasReference = readReference.has_value();
    const biometry::GrowthReference reference = readReference.value_or(biometry::GrowthReference::intergrowth21st);

    std::vector<RecordValue> out;
    for (int fetus = 0; fetus <= (fetuses > 1 ? fetuses : 0); ++fetus) {
        for (const codes::FieldCode& code : codes::fieldCodes()) {
            const auto field = reportTemplate.fieldByKey(code.key);
            if (!field) continue;
            // A multiple pregnancy keeps each fetus's values under its own keys; its plain keys are
            // the pregnancy's.
            const QString key = fetus == 0 ? code.key : fetusKey(fetus, code.key);
            const QString* text = values.find(key);
            if (!text || text->trimmed().isEmpty()) continue;
            auto value = valueOf(code, *field, key, fetus, *text, notes);
            if (!value) continue;
            out.push_back(*value);
            if (!notes.growth || !hasReference) continue;
            const QString* reading = notes.growth->readings.find(key);
            const auto centile = reading ? printedCentile(*reading) : std::nullopt;
            if (!centile) continue;
            const auto measure = measureOf(code.key);
            if (!measure) continue;
            const codes::Code rankCode = codes::centileConcept(*measure);
            RecordValue rank{.key = key,
                             .fieldKey = code.key,
                             .fetus = fetus,
                             .code = rankCode,
                             .display = rankCode.meaning + u" ("_s + code.display + u")"_s,
                             .label = field->label + u" centile"_s,
                             .kind = SentValue::quantity,
                             .number = centile->value,
                             .numberText = QString::number(int(centile->value)),
                             .ucum = u"%"_s,
                             .unitText = u"centile"_s,
                             .centile = true,
                             .comparator = centile->comparator,
                             .rankedKey = key};
            QString method = biometry::referenceName(reference);
            if (notes.growth->ageDays)
                method += u", read at "_s + gestationalAgeFromDays(*notes.growth->ageDays) +
                          (notes.growth->ageSource.isEmpty() ? QString() : u" ("_s + notes.growth->ageSource + u")"_s);
            if (reading->contains(u": "_s)) method += u"; "_s + reading->section(u": "_s, 0, 0);
            rank.method = method;
            rank.methodCode = codes::growthTableCode(reference, *measure);
            out.push_back(rank);
        }
    }
    return out;
}

ReportRecord reportRecordFor(const Patient& patient, const Report& report, QByteArray pdf, const QString& facility) {
    if (report.status != ReportStatus::finalized)
        return reportRecordFor(patient, report, nullptr, std::move(pdf), facility);
    const ValuesMap values = report.storedValues();
    const QString sonographer = values.value(u"sonographer"_s).trimmed();
    ReportVersion version{.reportId = report.id,
                          .version = report.signedVersion.value_or(1),
                          .finalizedAt = report.finalizedAt.value_or(report.updatedAt.value_or(report.createdAt))};
    if (report.amendment) {
        version.kind = ReportVersion::kAmended;
        version.reason = report.amendment->reason;
    }
    if (!sonographer.isEmpty()) version.signedBy = sonographer;
    return reportRecordFor(patient, report, &version, std::move(pdf), facility);
}

ReportRecord reportRecordFor(const Patient& patient, const Report& report, const ReportVersion* version, QByteArray pdf,
                             const QString& facility) {
    const ReportTemplate& reportTemplate = reportTemplateForApiId(templateIdFor(report).apiId());
    const ValuesMap values = report.storedValues();
    ReportRecord record{.patient = patient, .report = report};
    if (version) {
        record.version = version->version;
        record.status = version->isAmendment()  ? ResultStatus::amended
                        : version->isAddendum() ? ResultStatus::appended
                                                : ResultStatus::final;
        record.issued = version->finalizedAt;
        record.performer = version->signedBy.value_or(values.value(u"sonographer"_s).trimmed());
        record.amendmentReason = version->reason;
    } else {
        record.status = ResultStatus::preliminary;
        record.issued = report.updatedAt.value_or(report.createdAt);
        record.performer = values.value(u"sonographer"_s).trimmed();
    }
    record.facility = facility;
    record.title = reportTitle(reportTemplate, values);
    record.impression = values.value(u"impression"_s).trimmed();
    if (record.impression.isEmpty()) record.impression = report.impression.value_or(QString()).trimmed();
    if (const QString accession = values.value(u"accession"_s).trimmed(); !accession.isEmpty())
        record.accession = accession;
    const int fetuses = fetusCountOf(values);
    if (fetuses > 1)
        for (int n = 1; n <= fetuses; ++n) {
            const QString label = values.value(fetusKey(n, fetusLabelKey)).trimmed();
            record.fetusLabels.push_back(label.isEmpty() ? u"Fetus %1"_s.arg(n) : label);
        }
    record.values = recordValues(report);
    record.pdf = std::move(pdf);
    return record;
}

}  // namespace corvanta
