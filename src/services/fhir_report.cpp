#include "services/fhir_report.h"

#include <QUrl>
#include <QUuid>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace corvanta {

namespace {

// The name space of the program's name-based UUIDs (its own random UUID, fixed once).
const QUuid kNamespace{u"6f1c2a8e-5b7d-4e3f-9a61-2c4d8b0e7f15"_s};

std::string s(const QString& text) { return text.toStdString(); }

QString uuidFor(const QString& name) {
    return u"urn:uuid:"_s + QUuid::createUuidV5(kNamespace, name).toString(QUuid::WithoutBraces);
}

// FHIR times need their offset from UTC: the local wall clock with the offset it had then.
QString fhirDateTime(const DateTime& time) {
    const QDateTime local = time.toQDateTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// A search value inside a conditional URL: the identifier's system and value, URL-encoded.
QString identifierQuery(const QString& system, const QString& value) {
    return u"identifier="_s + QString::fromLatin1(QUrl::toPercentEncoding(system + u"|"_s + value));
}

QString xhtmlEscaped(const QString& text) { return text.toHtmlEscaped(); }

json coding(const codes::Code& code) {
    return {{"system", s(codes::fhirSystem(code.scheme))}, {"code", s(code.value)}, {"display", s(code.meaning)}};
}

json codeableConcept(const codes::Code& code, const QString& text = {}) {
    json out{{"coding", json::array({coding(code)})}};
    if (!text.isEmpty()) out["text"] = s(text);
    return out;
}

std::optional<std::string> fhirGender(const std::optional<QString>& gender) {
    if (!gender) return std::nullopt;
    const QString g = gender->trimmed().toLower();
    if (g == u"female"_s || g == u"male"_s || g == u"other"_s) return s(g);
    if (g == u"prefer not to say"_s) return "unknown";
    return std::nullopt;
}

json quantity(const RecordValue& v) {
    json q;
    if (!v.comparator.isEmpty()) q["comparator"] = s(v.comparator);
    // A whole number stays an integer in the JSON (142, not 142.0).
    if (!v.numberText.contains(u'.') && v.number == double(int64_t(v.number)))
        q["value"] = int64_t(v.number);
    else
        q["value"] = v.number;
    q["unit"] = s(v.unitText);
    q["system"] = s(codes::fhirSystem(codes::kUcum));
    q["code"] = s(v.ucum);
    return q;
}

json entry(const QString& fullUrl, json resource, json request) {
    return {{"fullUrl", s(fullUrl)}, {"resource", std::move(resource)}, {"request", std::move(request)}};
}

// A fetus as a body structure of the mother, coded as the FHIR R4 BodyStructure example "fetus"
// codes it: SNOMED CT 83418008.
json fetusLocation() {
    return {{"coding", json::array({{{"system", "http://snomed.info/sct"},
                                     {"code", "83418008"},
                                     {"display", "Entire fetus (body structure)"}}})}};
}

}  // namespace

QString fhirStatus(ResultStatus status) {
    switch (status) {
    case ResultStatus::preliminary: return u"preliminary"_s;
    case ResultStatus::final: return u"final"_s;
    case ResultStatus::amended: return u"amended"_s;
    case ResultStatus::appended: return u"appended"_s;
    }
    return u"preliminary"_s;
}

QString fhirBundleId(const ReportRecord& record) {
    return uuidFor(u"bundle/%1/%2/%3"_s.arg(record.report.id).arg(record.version).arg(fhirStatus(record.status)));
}

json fhirTransactionBundle(const ReportRecord& record, const FhirOptions& options) {
    const QString reportId = record.report.id;
    // The patient is found by the hospital's ID; a patient registered without one by this program's
    // own record id, so that a repeat still finds the patient the first send made.
    const QString hospitalId = record.patient.hospitalId.trimmed();
    const QString idSystem = hospitalId.isEmpty() ? options.programPatientIdSystem : options.patientIdSystem;
    const QString idValue = hospitalId.isEmpty() ? record.patient.id : hospitalId;
    const QString patientUrl = uuidFor(u"patient/"_s + idSystem + u"|"_s + idValue);
    const QString reportUrl = uuidFor(u"report/"_s + reportId);
    const QString status = fhirStatus(record.status);
    // An addendum adds text to the report; its values stand as signed (Observation has no "appended").
    const QString observationStatus = record.status == ResultStatus::appended ? u"final"_s : status;
    const QString effective = fhirDateTime(record.report.examTime());
    const QString issued = fhirDateTime(record.issued);
    const json subject{{"reference", s(patientUrl)}, {"display", s(record.patient.fullName)}};
    json performer = json::array();
    if (!record.performer.isEmpty()) performer.push_back({{"display", s(record.performer)}});

    json entries = json::array();

    // The patient: created only when the server has none with this patient ID; the transaction's
    // references to it then point at the one it has.
    {
        json patient{{"resourceType", "Patient"},
                     {"identifier", json::array({{{"system", s(idSystem)}, {"value", s(idValue)}}})},
                     {"name", json::array({{{"text", s(record.patient.fullName)}}})}};
        if (const auto g = fhirGender(record.patient.gender)) patient["gender"] = *g;
        if (record.patient.dateOfBirth) patient["birthDate"] = s(record.patient.dateOfBirth->toString(Qt::ISODate));
        entries.push_back(
            entry(patientUrl, std::move(patient),
                  {{"method", "POST"}, {"url", "Patient"}, {"ifNoneExist", s(identifierQuery(idSystem, idValue))}}));
    }

    // One body structure per fetus of a multiple pregnancy.
    std::vector<QString> fetusUrls;
    for (size_t n = 1; n <= record.fetusLabels.size(); ++n) {
        const QString id = u"%1/fetus/%2"_s.arg(reportId).arg(n);
        const QString url = uuidFor(u"fetus/"_s + id);
        fetusUrls.push_back(url);
        json fetus{{"resourceType", "BodyStructure"},
                   {"identifier", json::array({{{"system", s(options.reportIdSystem)}, {"value", s(id)}}})},
                   {"location", fetusLocation()},
                   {"description", s(record.fetusLabels[n - 1])},
                   {"patient", subject}};
        entries.push_back(
            entry(url, std::move(fetus),
                  {{"method", "PUT"}, {"url", s(u"BodyStructure?"_s + identifierQuery(options.reportIdSystem, id))}}));
    }

    // The observations, each updated in place by its identifier: the report's id and the value's key.
    json results = json::array();
    QHash<QString, QString> measurementUrls;
    for (const RecordValue& v : record.values) {
        const QString id = reportId + u"/"_s + v.key + (v.centile ? u"/centile"_s : QString());
        const QString url = uuidFor(u"observation/"_s + id);
        json obs{{"resourceType", "Observation"},
                 {"identifier", json::array({{{"system", s(options.reportIdSystem)}, {"value", s(id)}}})},
                 {"status", s(observationStatus)},
                 {"category",
                  json::array({{{"coding",
                                 json::array({{{"system", "http://terminology.hl7.org/CodeSystem/observation-category"},
                                               {"code", "imaging"},
                                               {"display", "Imaging"}}})}}})},
                 {"code", codeableConcept(v.code, v.label)},
                 {"subject", subject}};
        if (v.fetus > 0 && size_t(v.fetus) <= fetusUrls.size())
            obs["focus"] = json::array({{{"reference", s(fetusUrls[size_t(v.fetus) - 1])},
                                         {"display", s(record.fetusLabels[size_t(v.fetus) - 1])}}});
        obs["effectiveDateTime"] = s(effective);
        obs["issued"] = s(issued);
        if (!performer.empty()) obs["performer"] = performer;
        if (v.kind == SentValue::date && v.date)
            obs["valueDateTime"] = s(v.date->toString(Qt::ISODate));
        else
            obs["valueQuantity"] = quantity(v);
        if (v.methodCode)
            obs["method"] = codeableConcept(*v.methodCode, v.method.value_or(QString()));
        else if (v.method)
            obs["method"] = {{"text", s(*v.method)}};
        if (v.centile)
            if (const auto it = measurementUrls.constFind(v.rankedKey); it != measurementUrls.cend())
                obs["derivedFrom"] = json::array({{{"reference", s(*it)}}});
        if (!v.centile) measurementUrls.insert(v.key, url);
        results.push_back({{"reference", s(url)}});
        entries.push_back(
            entry(url, std::move(obs),
                  {{"method", "PUT"}, {"url", s(u"Observation?"_s + identifierQuery(options.reportIdSystem, id))}}));
    }

    // The report itself, updated in place by its id: an amendment replaces the signed version.
    {
        QString narrative =
            u"<div xmlns=\"http://www.w3.org/1999/xhtml\"><p><b>"_s + xhtmlEscaped(record.title) + u"</b></p>"_s;
        if (!record.impression.isEmpty()) narrative += u"<p>"_s + xhtmlEscaped(record.impression) + u"</p>"_s;
        narrative += u"</div>"_s;
        json identifiers = json::array({{{"system", s(options.reportIdSystem)}, {"value", s(reportId)}}});
        if (record.accession)
            identifiers.push_back(
                {{"type",
                  {{"coding",
                    json::array({{{"system", "http://terminology.hl7.org/CodeSystem/v2-0203"}, {"code", "ACSN"}}})}}},
                 {"system", s(options.accessionSystem)},
                 {"value", s(*record.accession)}});
        json report{{"resourceType", "DiagnosticReport"},
                    {"text", {{"status", "generated"}, {"div", s(narrative)}}},
                    {"identifier", std::move(identifiers)},
                    {"status", s(status)},
                    {"category",
                     json::array({{{"coding", json::array({{{"system", "http://terminology.hl7.org/CodeSystem/v2-0074"},
                                                            {"code", "RUS"},
                                                            {"display", "Radiology Ultrasound"}}})}}})},
                    {"code", codeableConcept(obstetricUltrasoundReportCode(), record.title)},
                    {"subject", subject},
                    {"effectiveDateTime", s(effective)},
                    {"issued", s(issued)}};
        if (!performer.empty()) report["performer"] = performer;
        if (!results.empty()) report["result"] = results;
        if (!record.impression.isEmpty()) report["conclusion"] = s(record.impression);
        json form{{"contentType", "application/pdf"},
                  {"language", "en"},
                  {"data", record.pdf.toBase64().toStdString()},
                  {"title", s(record.title + u".pdf"_s)},
                  {"creation", s(issued)}};
        report["presentedForm"] = json::array({std::move(form)});
        entries.push_back(
            entry(reportUrl, std::move(report),
                  {{"method", "PUT"},
                   {"url", s(u"DiagnosticReport?"_s + identifierQuery(options.reportIdSystem, reportId))}}));
    }

    return {{"resourceType", "Bundle"},
            {"identifier", {{"system", "urn:ietf:rfc:3986"}, {"value", s(fhirBundleId(record))}}},
            {"type", "transaction"},
            {"timestamp", s(issued)},
            {"entry", std::move(entries)}};
}

}  // namespace corvanta
