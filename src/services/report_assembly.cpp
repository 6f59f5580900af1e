#include "services/report_assembly.h"

#include "models/report.h"
#include "services/api_error.h"
#include "services/extraction_mapper.h"
#include "services/report_checks.h"
#include "services/report_templates_data.h"

#include <QDate>
#include <QDateTime>

#include <cmath>

namespace corvanta {

using Json = nlohmann::ordered_json;

namespace {

[[noreturn]] void wrongType(const char* member) {
    throw ApiError(QStringLiteral("INVALID_RESPONSE"),
                   QStringLiteral("The reporting service sent an answer this program cannot read."), std::nullopt,
                   Json{{"reason", std::string("unexpected type of ") + member}});
}

const Json* member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A findings group: an object, or an empty object when absent or null.
const Json& group(const Json& parent, const char* name) {
    static const Json empty = Json::object();
    const Json* value = member(parent, name);
    if (!value) return empty;
    if (!value->is_object()) wrongType(name);
    return *value;
}

std::optional<bool> presence(const Json& groupObject, const char* name) {
    const Json* value = member(groupObject, "present");
    if (!value) return std::nullopt;
    if (!value->is_boolean()) wrongType(name);
    return value->get<bool>();
}

// A value's text form inside a section: texts as they are, numbers as JSON writes them, lists and
// objects spelled out.
QString textOf(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_array()) {
        QStringList parts;
        for (const Json& v : value) parts << textOf(v);
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    if (value.is_object()) {
        QStringList parts;
        for (auto it = value.begin(); it != value.end(); ++it)
            parts << QString::fromStdString(it.key()) + QStringLiteral(": ") + textOf(it.value());
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<QString> nonEmptyText(const Json& object, const char* name) {
    const Json* value = member(object, name);
    if (!value || !value->is_string()) return std::nullopt;
    QString text = QString::fromStdString(value->get<std::string>());
    if (text.isEmpty()) return std::nullopt;
    return text;
}

const Json* section(const ReportBody& body, const char* name) { return member(body.sections, name); }

}  // namespace

namespace findings_readers {

std::optional<double> toDouble(const Json* value) {
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_number()) wrongType("a measurement");
    return value->get<double>();
}

std::optional<int64_t> toInt(const Json* value) {
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_number()) wrongType("a measurement");
    if (value->is_number_integer()) return value->get<int64_t>();
    const double d = value->get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 9e18) return std::nullopt;
    return int64_t(std::trunc(d));
}

std::optional<QString> formatGa(const Json* object) {
    if (!object || !object->is_object()) return std::nullopt;
    const auto part = [&](const char* name, bool& given) -> std::optional<double> {
        const Json* v = member(*object, name);
        given = v != nullptr;
        if (!v) return 0.0;
        if (v->is_number()) return v->get<double>();
        if (v->is_string()) {
            bool ok = false;
            const double d = QString::fromStdString(v->get<std::string>()).trimmed().toDouble(&ok);
            if (ok && std::isfinite(d)) return d;
        }
        return std::nullopt;
    };
    bool hasWeeks = false, hasDays = false;
    const std::optional<double> weeks = part("weeks", hasWeeks);
    const std::optional<double> days = part("days", hasDays);
    // Weeks absent means no age (the user reviews it), never "0w" with the days.
    if (!hasWeeks || !weeks || !days) return std::nullopt;
    return gestationalAgeText(*weeks, *days);
}

std::optional<DateTime> parseEdd(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return calendarDayIn(QString::fromStdString(value->get<std::string>()));
}

std::optional<QString> sectionText(const Json* value) {
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_string()) {
        QString text = QString::fromStdString(value->get<std::string>());
        if (text.trimmed().isEmpty()) return std::nullopt;
        return text;
    }
    if (value->is_array()) {
        QStringList texts;
        for (const Json& entry : *value)
            if (entry.is_string()) texts << QString::fromStdString(entry.get<std::string>());
        if (texts.isEmpty()) return std::nullopt;
        return texts.join(u'\n');
    }
    return textOf(*value);
}

std::optional<QString> morphology(const Json& uterus, const Json& adnexae) {
    QStringList lines;
    if (auto text = nonEmptyText(uterus, "description")) lines << QStringLiteral("Uterus: ") + *text;
    if (const Json* ap = member(uterus, "ap_diameter_mm"); ap && ap->is_number())
        lines << QStringLiteral("Uterus AP diameter: ") + QString::number(ap->get<double>(), 'f', 1) + QStringLiteral(" mm");
    if (auto text = nonEmptyText(adnexae, "right")) lines << QStringLiteral("Right adnexa: ") + *text;
    if (auto text = nonEmptyText(adnexae, "left")) lines << QStringLiteral("Left adnexa: ") + *text;
    if (auto text = nonEmptyText(adnexae, "overall")) lines << QStringLiteral("Adnexae: ") + *text;
    if (lines.isEmpty()) return std::nullopt;
    return lines.join(u'\n');
}

void overlayNarrative(ValuesMap& values, const ReportBody& body) {
    for (const char* name : {"impression", "recommendation"})
        if (auto text = sectionText(section(body, name))) values.insert(QString::fromLatin1(name), *text);
}

}  // namespace findings_readers

ServiceAnswer ServiceAnswer::fromPipeline(const PipelineResult& result) {
    return {result.extractedFindings, result.report, result.warnings, result.manualReviewRequired,
            result.templateSelection};
}

ServiceAnswer ServiceAnswer::fromRegeneration(Json extraction, const RegenerateResult& result) {
    return {std::move(extraction), result.report, result.warnings, result.manualReviewRequired,
            result.templateSelection};
}

void fillDefaults(const ReportTemplate& reportTemplate, ValuesMap& values, ValueNotes& notes) {
    if (!notes.defaults) notes.defaults = QStringList();
    for (const TemplateField& f : reportTemplate.fields())
        if (f.defaultValue && !f.defaultValue->isEmpty() && !values.contains(f.key) && !notes.defaults->contains(f.key))
            *notes.defaults << f.key;
    values = reportTemplate.applyDefaults(values);
}

AnsweredReport applyServiceAnswer(Report report, ValuesMap values, ValueNotes notes, const ReviewedMap& reviewed,
                                  const ServiceAnswer& answer, const ReportTemplate& shown, const ValuesMap& spokenOf,
                                  const CheckContext& context, bool storeExtraction) {
    using namespace findings_readers;
    fillDefaults(shown, values, notes);
    overlayNarrative(values, answer.report);
    // The service wrote its narrative from what it was given: those are the values it speaks of.
    notes.narrativeFrom = narrativeSource(shown, spokenOf);
    notes.narrativeCorrections.clear();  // a new narrative: nothing it predates
    QStringList warnings = answer.warnings;
    std::vector<PlausibilityWarning> plausibility = recheckValues(shown, values, notes, warnings, context);

    const std::optional<QString> findingsText = sectionText(section(answer.report, "findings"));
    report.findings = findingsText ? *findingsText : answer.report.renderedText;
    if (storeExtraction)
        report.rawExtractedFindings =
            QString::fromStdString(answer.extractedFindings.dump(-1, ' ', false, Json::error_handler_t::replace));
    report.rawReportBody =
        QString::fromStdString(answer.report.toJson().dump(-1, ' ', false, Json::error_handler_t::replace));
    report.warnings = warnings;
    report.manualReviewRequired = answer.manualReviewRequired || answer.templateSelection.manualReviewRequired;
    report.templateSelectionReason = answer.templateSelection.selectionReason;
    report.templateConfidence = answer.templateSelection.confidence;
    report.structuredJson = Report::encodeStructured(values, reviewed, notes);
    return {report.withMembersFromValues(), std::move(values), std::move(notes), std::move(plausibility)};
}

Report assembleReport(Report draft, const ServiceAnswer& answer, ScanType scanType, const QString& apiId,
                      MorphologySource morphologySource, const std::optional<CheckContext>& context) {
    using namespace findings_readers;
    const Json& extraction = answer.extractedFindings;
    const Json& findings = group(extraction, "findings");
    const Json& sac = group(findings, "gestational_sac");
    const Json& cardiac = group(findings, "fetal_cardiac_activity");
    const Json& yolk = group(findings, "yolk_sac");
    const Json& pole = group(findings, "embryonic_pole");
    const Json& uterus = group(findings, "uterus");
    const Json& adnexae = group(findings, "adnexae");

    const ReportTemplate& shown = scanType.reportTemplate();
    MappedFindings mapped = ExtractionMapper::mapFindings(extraction, reportTemplateForApiId(apiId));
    const ValuesMap values = std::move(mapped.values);
    ValueNotes notes;
    notes.defaults = QStringList();
    // What names no fetus awaits the sonographer with its words (a multiple pregnancy only).
    notes.unattributed = std::move(mapped.unattributed);
    const CheckContext checks = context.value_or(CheckContext(scanDateOf(draft)));

    std::optional<QString> morphologyRemarks;
    if (morphologySource == MorphologySource::sectionFirst)
        morphologyRemarks = sectionText(section(answer.report, "morphology_remarks"));
    if (!morphologyRemarks) morphologyRemarks = morphology(uterus, adnexae);

    // The members the extraction gives are read for their types (an answer of the wrong shape is
    // refused), and then written from the values like every other report's.
    (void)group(findings, "gestational_age");
    (void)toDouble(member(sac, "msd_mm"));
    (void)toDouble(member(findings, "crl_mm"));
    (void)toInt(member(cardiac, "fhr_bpm"));
    (void)presence(yolk, "yolk_sac.present");
    (void)presence(pole, "embryonic_pole.present");

    Report report = std::move(draft);
    report.morphologyRemarks = morphologyRemarks;
    report.templateOverride = apiId;
    return applyServiceAnswer(std::move(report), values, std::move(notes), {}, answer, shown, values, checks,
                              /*storeExtraction=*/true)
        .report;
}

}  // namespace corvanta
