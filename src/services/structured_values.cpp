#include "services/structured_values.h"

#include "models/report.h"
#include "services/extraction_mapper.h"
#include "services/report_templates_data.h"

#include <QDate>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace corvanta {

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;

namespace {

const QString kDateFmt = u"yyyy-MM-dd"_s;  // the same pattern the PDF prints dates with
const QString kSonographerKey = u"sonographer"_s;

// A real as older reports wrote it: always with a digit after the point (12.0, 12.45), so a
// whole number keeps its ".0" here while the extraction mapping drops it.
QString decimalText(double value) {
    if (std::isnan(value))
        return u"NaN"_s;
    if (std::isinf(value))
        return value > 0 ? u"Infinity"_s : u"-Infinity"_s;
    std::array<char, 1200> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
    if (!text.contains(u'.'))
        text += u".0"_s;
    return text;
}

QString tristateText(bool present) { return present ? u"present"_s : u"absent"_s; }

// Values for a report stored before structured values existed: what the extracted findings give,
// completed from the record's own columns. Keys are put whether or not the template has them.
ValuesMap legacyValues(const Report& report, const ReportTemplate& reportTemplate) {
    ValuesMap values;
    if (const std::optional<Json> findings = decodeJsonMap(report.rawExtractedFindings))
        values = ExtractionMapper::fromExtraction(*findings, reportTemplate);

    // Values mapped from the extraction win over the columns.
    const auto put = [&values](const QString& key, const std::optional<QString>& text) {
        if (!text || text->trimmed().isEmpty())
            return;
        if (const QString* existing = values.find(key); existing && !existing->isEmpty())
            return;
        values.insert(key, text->trimmed());
    };
    const auto optionalText = [](const auto& value, auto toText) -> std::optional<QString> {
        if (!value)
            return std::nullopt;
        return toText(*value);
    };

    put(u"msd"_s, optionalText(report.msd, decimalText));
    put(u"crl"_s, optionalText(report.crl, decimalText));
    put(u"fhr"_s, optionalText(report.fhr, [](int64_t n) { return QString::number(n); }));
    put(u"ga"_s, report.gestationalAge);
    put(u"edd"_s, optionalText(report.edd, [](const DateTime& at) { return at.format(kDateFmt); }));
    put(u"impression"_s, report.impression);
    put(u"yolk_sac"_s, optionalText(report.yolkSacPresent, tristateText));
    put(u"embryonic_pole"_s, optionalText(report.fetalPoleVisualized, tristateText));
    return values;
}

}  // namespace

ValuesMap structuredValuesFor(const Report& report, const ReportTemplate& reportTemplate,
                              const std::optional<QString>& sonographerName) {
    const ValuesMap stored = report.decodeStringMap();
    // An empty stored object is treated like none, so such a report still shows its findings.
    ValuesMap values = stored.isEmpty() ? legacyValues(report, reportTemplate) : stored;

    const QString name = sonographerName ? sonographerName->trimmed() : QString();
    // An existing entry, even an empty one, is the user's choice and stays. A finalized report was
    // signed by whoever finalized it: today's name is not theirs.
    if (!name.isEmpty() && report.status != ReportStatus::finalized && reportTemplate.fieldByKey(kSonographerKey) && !values.contains(kSonographerKey))
        values.insert(kSonographerKey, name);

    // A finalized report says what it said when it was signed: a default of today's template that
    // it never held is not added to it.
    if (report.status == ReportStatus::finalized) return values;
    return reportTemplate.applyDefaults(values);
}

ValueNotes valueNotesFor(const Report& report, const ReportTemplate& reportTemplate, const ValuesMap& values) {
    ValueNotes notes = report.structuredNotes();
    if (report.status == ReportStatus::finalized) {
        if (!notes.defaults) notes.defaults = QStringList();
        return notes;
    }
    const ValuesMap stored = report.decodeStringMap();
    ValuesMap dictated;
    if (!notes.defaults)
        if (const std::optional<Json> findings = decodeJsonMap(report.rawExtractedFindings))
            dictated = ExtractionMapper::fromExtraction(*findings, reportTemplate);
    const bool known = notes.defaults.has_value();
    QStringList defaults = notes.defaults.value_or(QStringList());
    for (const TemplateField& f : reportTemplate.fields()) {
        // A finding's "normal" of earlier templates counts too: it was never dictated.
        const std::optional<QString> fallback = earlierDefault(f);
        if (!fallback || fallback->isEmpty() || defaults.contains(f.key)) continue;
        if (values.value(f.key) != *fallback) continue;
        const bool filledNow = !stored.contains(f.key);
        if (filledNow || (!known && !dictated.contains(f.key))) defaults << f.key;
    }
    notes.defaults = defaults;
    return notes;
}

namespace {

// Whole calendar years from `from` to `to`, negative when `to` is earlier.
int wholeYearsBetween(const QDate& from, const QDate& to) {
    if (to < from) return -wholeYearsBetween(to, from);
    int years = to.year() - from.year();
    if (to.month() < from.month() || (to.month() == from.month() && to.day() < from.day())) --years;
    return years;
}

}  // namespace

int64_t patientAgeOn(const Report& report, const Patient& patient) {
    if (const std::optional<int64_t> fixed = report.structuredNotes().patientAge) return *fixed;
    const QDate recorded = patient.updatedAt.value_or(patient.createdAt).toQDateTime().toLocalTime().date();
    const QDate scanned = report.examTime().toQDateTime().toLocalTime().date();
    if (patient.dateOfBirth && patient.dateOfBirth->isValid() && *patient.dateOfBirth <= scanned)
        return wholeYearsBetween(*patient.dateOfBirth, scanned);
    return std::max<int64_t>(0, patient.age + wholeYearsBetween(recorded, scanned));
}

std::optional<Json> decodeJsonMap(const std::optional<QString>& text) {
    if (!text || text->isEmpty())
        return std::nullopt;
    Json decoded = Json::parse(text->toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!decoded.is_object())  // also a parse failure, which reads as "discarded"
        return std::nullopt;
    return decoded;
}

int templatePendingReviewCount(const ReportTemplate& reportTemplate, const ValuesMap& values,
                               const ReviewedMap& reviewed) {
    int pending = 0;
    for (const TemplateField& field : reportTemplate.fields()) {
        if (!field.required)
            continue;
        if (!values.value(field.key).trimmed().isEmpty())
            continue;
        if (reviewed.value(field.key, false))
            continue;
        ++pending;
    }
    return pending;
}

TemplateId templateIdFor(const Report& report) {
    if (const std::optional<TemplateId> chosen = TemplateId::fromApi(report.templateOverride))
        return *chosen;
    switch (report.templateType) {
    case TemplateType::msd:
        break;
    case TemplateType::crl:
        return TemplateId::crlStage;
    case TemplateType::obstetric:
        return TemplateId::obstetricScan;
    }
    return TemplateId::msdStage;
}

const ReportTemplate& templateOf(const Report& report) {
    const QString apiId = templateIdFor(report).apiId();
    if (report.status != ReportStatus::finalized) return reportTemplateForApiId(apiId);
    return reportTemplateAt(apiId, report.structuredNotes().templateVersion.value_or(1));
}

}  // namespace corvanta
