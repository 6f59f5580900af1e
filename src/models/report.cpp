#include "models/report.h"

#include "models/record_support.h"
#include "models/value_number.h"

#include <QDate>
#include <QDateTime>

#include <cmath>

namespace corvanta {

using Json = nlohmann::ordered_json;

Report Report::copyWith(const Changes& changes) const {
    Report copy = *this;
    applyChange(copy.transcript, changes.transcript);
    applyChange(copy.templateType, changes.templateType);
    applyChange(copy.status, changes.status);
    applyChange(copy.msd, changes.msd);
    applyChange(copy.crl, changes.crl);
    applyChange(copy.fhr, changes.fhr);
    applyChange(copy.gestationalAge, changes.gestationalAge);
    applyChange(copy.edd, changes.edd);
    applyChange(copy.findings, changes.findings);
    applyChange(copy.impression, changes.impression);
    applyChange(copy.updatedAt, changes.updatedAt);
    applyChange(copy.finalizedAt, changes.finalizedAt);
    applyChange(copy.yolkSacPresent, changes.yolkSacPresent);
    applyChange(copy.fetalPoleVisualized, changes.fetalPoleVisualized);
    applyChange(copy.morphologyRemarks, changes.morphologyRemarks);
    applyChange(copy.rawExtractedFindings, changes.rawExtractedFindings);
    applyChange(copy.rawReportBody, changes.rawReportBody);
    applyChange(copy.warnings, changes.warnings);
    applyChange(copy.manualReviewRequired, changes.manualReviewRequired);
    applyChange(copy.templateSelectionReason, changes.templateSelectionReason);
    applyChange(copy.templateConfidence, changes.templateConfidence);
    applyChange(copy.templateOverride, changes.templateOverride);
    applyChange(copy.structuredJson, changes.structuredJson);
    return copy;
}

std::optional<DateTime> calendarDayIn(const QString& value) {
    const QString text = value.trimmed();
    if (text.size() < 10) return std::nullopt;
    const QDate day = QDate::fromString(text.left(10), Qt::ISODate);
    if (!day.isValid()) return std::nullopt;
    if (text.size() > 10 && !QDateTime::fromString(text, Qt::ISODateWithMs).isValid()) return std::nullopt;
    return DateTime::fromLocal(day.year(), day.month(), day.day());
}

Report Report::withMembersFromValues() const {
    const ValuesMap values = storedValues();
    // Nothing stored: a report from before structured values, whose members are its values.
    if (values.isEmpty()) return *this;
    const auto text = [&](const char* key) -> std::optional<QString> {
        const QString t = values.value(QString::fromLatin1(key)).trimmed();
        return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
    };
    const auto presence = [&](const char* key) -> std::optional<bool> {
        const QString t = values.value(QString::fromLatin1(key)).trimmed();
        if (t.compare(QStringLiteral("present"), Qt::CaseInsensitive) == 0) return true;
        if (t.compare(QStringLiteral("absent"), Qt::CaseInsensitive) == 0) return false;
        return std::nullopt;
    };
    Report out = *this;
    // The units the templates measure these in.
    out.msd = numberIn(values.value(QStringLiteral("msd")), QStringLiteral("mm"));
    out.crl = numberIn(values.value(QStringLiteral("crl")), QStringLiteral("mm"));
    const std::optional<double> fhr = numberIn(values.value(QStringLiteral("fhr")), QStringLiteral("bpm"), NumberKind::whole);
    out.fhr = fhr && std::fabs(*fhr) < 9e18 ? std::optional<int64_t>(int64_t(*fhr)) : std::nullopt;
    out.gestationalAge = text("ga");
    out.edd = calendarDayIn(values.value(QStringLiteral("edd")));
    out.impression = text("impression");
    out.yolkSacPresent = presence("yolk_sac");
    out.fetalPoleVisualized = presence("embryonic_pole");
    return out;
}

nlohmann::ordered_json Report::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = recordJsonValue(id);
    json["patientId"] = recordJsonValue(patientId);
    json["transcript"] = recordJsonValue(transcript);
    json["templateType"] = recordJsonValue(templateType);
    json["status"] = recordJsonValue(status);
    json["msd"] = recordJsonValue(msd);
    json["crl"] = recordJsonValue(crl);
    json["fhr"] = recordJsonValue(fhr);
    json["gestationalAge"] = recordJsonValue(gestationalAge);
    json["edd"] = recordJsonValue(edd);
    json["findings"] = recordJsonValue(findings);
    json["impression"] = recordJsonValue(impression);
    json["createdAt"] = recordJsonValue(createdAt);
    json["updatedAt"] = recordJsonValue(updatedAt);
    json["finalizedAt"] = recordJsonValue(finalizedAt);
    json["yolkSacPresent"] = recordJsonValue(yolkSacPresent);
    json["fetalPoleVisualized"] = recordJsonValue(fetalPoleVisualized);
    json["morphologyRemarks"] = recordJsonValue(morphologyRemarks);
    json["rawExtractedFindings"] = recordJsonValue(rawExtractedFindings);
    json["rawReportBody"] = recordJsonValue(rawReportBody);
    json["warnings"] = recordJsonValue(warnings);
    json["manualReviewRequired"] = recordJsonValue(manualReviewRequired);
    json["templateSelectionReason"] = recordJsonValue(templateSelectionReason);
    json["templateConfidence"] = recordJsonValue(templateConfidence);
    json["templateOverride"] = recordJsonValue(templateOverride);
    json["structuredJson"] = recordJsonValue(structuredJson);
    // Only where set, so that the frozen form of a report that was never amended stays as it was.
    if (signedVersion) json["signedVersion"] = *signedVersion;
    if (amendment) json["amendment"] = amendmentJson(*amendment);
    if (!addenda.empty()) json["addenda"] = addendaJson(addenda);
    return json;
}

namespace {

Json textMap(const InsertionOrderedMap<QString>& map) {
    Json out = Json::object();
    for (const auto& [key, text] : map)
        out[key.toStdString()] = text.toStdString();
    return out;
}

InsertionOrderedMap<QString> readTextMap(const Json& object) {
    InsertionOrderedMap<QString> out;
    if (!object.is_object())
        return out;
    for (const auto& [key, value] : object.items())
        if (value.is_string())
            out.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    return out;
}

Json growthJson(const GrowthReadings& growth) {
    Json out = Json::object();
    out["reference"] = growth.reference.toStdString();
    if (growth.ageDays)
        out["ageDays"] = *growth.ageDays;
    out["ageSource"] = growth.ageSource.toStdString();
    out["readings"] = textMap(growth.readings);
    Json earlier = Json::object();
    for (const auto& [key, points] : growth.earlier) {
        Json list = Json::array();
        for (const QPointF& p : points)
            list.push_back(Json::array({p.x(), p.y()}));
        earlier[key.toStdString()] = std::move(list);
    }
    out["earlier"] = std::move(earlier);
    if (!growth.caveat.isEmpty()) out["caveat"] = growth.caveat.toStdString();
    return out;
}

GrowthReadings readGrowth(const Json& stored) {
    GrowthReadings growth;
    const auto text = [&](const char* name) {
        const auto it = stored.find(name);
        return it != stored.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    growth.reference = text("reference");
    growth.ageSource = text("ageSource");
    if (const auto it = stored.find("ageDays"); it != stored.end() && it->is_number_integer())
        growth.ageDays = it->get<int>();
    if (const auto it = stored.find("readings"); it != stored.end())
        growth.readings = readTextMap(*it);
    if (const auto it = stored.find("earlier"); it != stored.end() && it->is_object())
        for (const auto& [key, list] : it->items()) {
            if (!list.is_array())
                continue;
            QList<QPointF> points;
            for (const Json& p : list)
                if (p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number())
                    points << QPointF(p[0].get<double>(), p[1].get<double>());
            growth.earlier.insert(QString::fromStdString(key), points);
        }
    growth.caveat = text("caveat");
    return growth;
}

}  // namespace

QString Report::encodeStructured(const ValuesMap& values, const ReviewedMap& reviewed, const ValueNotes& notes) {
    Json valuesJson = Json::object();
    for (const auto& [key, text] : values)
        valuesJson[key.toStdString()] = text.toStdString();
    Json reviewedJson = Json::object();
    for (const auto& [key, mark] : reviewed)
        reviewedJson[key.toStdString()] = mark;
    Json stored = Json::object();
    stored["values"] = std::move(valuesJson);
    stored["reviewed"] = std::move(reviewedJson);
    if (notes.defaults) {
        Json keys = Json::array();
        for (const QString& key : *notes.defaults)
            keys.push_back(key.toStdString());
        stored["defaults"] = std::move(keys);
    }
    if (!notes.calculated.isEmpty())
        stored["calculated"] = textMap(notes.calculated);
    if (!notes.fromScanner.isEmpty()) stored["fromScanner"] = textMap(notes.fromScanner);
    if (notes.narrativeFrom)
        stored["narrativeFrom"] = textMap(*notes.narrativeFrom);
    if (!notes.notObtained.isEmpty())
        stored["notObtained"] = textMap(notes.notObtained);
    if (notes.patientAge)
        stored["patientAge"] = *notes.patientAge;
    if (notes.growth)
        stored["growth"] = growthJson(*notes.growth);
    if (!notes.decisions.isEmpty()) stored["decisions"] = textMap(notes.decisions);
    if (!notes.narrativeCorrections.isEmpty()) {
        Json lines = Json::array();
        for (const QString& line : notes.narrativeCorrections) lines.push_back(line.toStdString());
        stored["narrativeCorrections"] = std::move(lines);
    }
    if (notes.templateVersion) stored["templateVersion"] = *notes.templateVersion;
    // Only where there are any, so that a singleton's stored values stay as they were.
    if (!notes.unattributed.isEmpty()) {
        Json list = Json::array();
        for (const UnattributedValue& u : notes.unattributed)
            list.push_back(
                {{"path", u.path.toStdString()}, {"value", u.value.toStdString()}, {"words", u.words.toStdString()}});
        stored["unattributed"] = std::move(list);
    }
    // QString::toStdString always yields valid UTF-8, so replacing never changes a text; it only
    // keeps the encoder from throwing.
    return QString::fromStdString(stored.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json Report::decodeRaw(const std::string& name) const {
    if (!structuredJson || structuredJson->isEmpty())
        return Json::object();
    Json stored = Json::parse(structuredJson->toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!stored.is_object())  // a parse failure is "discarded", which is not an object either
        return Json::object();
    const auto it = stored.find(name);
    if (it == stored.end() || !it->is_object())
        return Json::object();
    return std::move(*it);
}

ValuesMap Report::decodeStringMap() const {
    ValuesMap values;
    const Json stored = decodeRaw("values");  // kept alive for the loop: items() only refers to it
    for (const auto& [key, value] : stored.items()) {
        QString text;
        if (value.is_string())
            text = QString::fromStdString(value.get_ref<const std::string&>());
        else if (!value.is_null())
            text = QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
        values.insert(QString::fromStdString(key), text);
    }
    return values;
}

ValueNotes Report::structuredNotes() const {
    ValueNotes notes;
    if (!structuredJson || structuredJson->isEmpty())
        return notes;
    const Json stored = Json::parse(structuredJson->toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!stored.is_object())
        return notes;
    if (const auto it = stored.find("defaults"); it != stored.end() && it->is_array()) {
        notes.defaults = QStringList();
        for (const Json& key : *it)
            if (key.is_string())
                *notes.defaults << QString::fromStdString(key.get<std::string>());
    }
    if (const auto it = stored.find("calculated"); it != stored.end())
        notes.calculated = readTextMap(*it);
    if (const auto it = stored.find("fromScanner"); it != stored.end()) notes.fromScanner = readTextMap(*it);
    if (const auto it = stored.find("narrativeFrom"); it != stored.end() && it->is_object())
        notes.narrativeFrom = readTextMap(*it);
    if (const auto it = stored.find("notObtained"); it != stored.end())
        notes.notObtained = readTextMap(*it);
    if (const auto it = stored.find("patientAge"); it != stored.end() && it->is_number_integer())
        notes.patientAge = it->get<int64_t>();
    if (const auto it = stored.find("growth"); it != stored.end() && it->is_object())
        notes.growth = readGrowth(*it);
    if (const auto it = stored.find("decisions"); it != stored.end()) notes.decisions = readTextMap(*it);
    if (const auto it = stored.find("narrativeCorrections"); it != stored.end() && it->is_array())
        for (const Json& line : *it)
            if (line.is_string()) notes.narrativeCorrections << QString::fromStdString(line.get<std::string>());
    if (const auto it = stored.find("templateVersion"); it != stored.end() && it->is_number_integer())
        notes.templateVersion = it->get<int>();
    if (const auto it = stored.find("unattributed"); it != stored.end() && it->is_array())
        for (const Json& entry : *it) {
            if (!entry.is_object()) continue;
            const auto text = [&](const char* name) {
                const auto m = entry.find(name);
                return m != entry.end() && m->is_string() ? QString::fromStdString(m->get<std::string>()) : QString();
            };
            notes.unattributed.push_back({text("path"), text("value"), text("words")});
        }
    return notes;
}

ReviewedMap Report::structuredReviewed() const {
    ReviewedMap reviewed;
    const Json stored = decodeRaw("reviewed");
    for (const auto& [key, value] : stored.items())
        reviewed.insert(QString::fromStdString(key), value.is_boolean() && value.get<bool>());
    return reviewed;
}

}  // namespace corvanta
