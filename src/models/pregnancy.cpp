#include "models/pregnancy.h"

#include "models/record_support.h"

using namespace Qt::StringLiterals;

namespace corvanta {

namespace {

nlohmann::ordered_json dateJson(const std::optional<QDate>& date) {
    if (!date || !date->isValid()) return nullptr;
    return date->toString(Qt::ISODate).toStdString();
}

constexpr PregnancyOutcome kOutcomes[] = {PregnancyOutcome::ongoing, PregnancyOutcome::miscarriage,
                                          PregnancyOutcome::ectopicOrUnknownLocation, PregnancyOutcome::termination,
                                          PregnancyOutcome::birth};

}  // namespace

QString outcomeId(PregnancyOutcome outcome) {
    switch (outcome) {
    case PregnancyOutcome::ongoing: return u"ongoing"_s;
    case PregnancyOutcome::miscarriage: return u"miscarriage"_s;
    case PregnancyOutcome::ectopicOrUnknownLocation: return u"ectopic_pul"_s;
    case PregnancyOutcome::termination: return u"termination"_s;
    case PregnancyOutcome::birth: return u"birth"_s;
    }
    return u"ongoing"_s;
}

PregnancyOutcome outcomeFromId(const QString& id) {
    for (const PregnancyOutcome o : kOutcomes)
        if (outcomeId(o) == id) return o;
    return PregnancyOutcome::ongoing;
}

QString outcomeLabel(PregnancyOutcome outcome) {
    switch (outcome) {
    case PregnancyOutcome::ongoing: return u"Ongoing"_s;
    case PregnancyOutcome::miscarriage: return u"Miscarriage"_s;
    case PregnancyOutcome::ectopicOrUnknownLocation: return u"Ectopic or pregnancy of unknown location"_s;
    case PregnancyOutcome::termination: return u"Termination"_s;
    case PregnancyOutcome::birth: return u"Birth"_s;
    }
    return {};
}

nlohmann::ordered_json Pregnancy::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = recordJsonValue(id);
    json["patientId"] = recordJsonValue(patientId);
    json["startedOn"] = dateJson(startedOn);
    json["lmp"] = dateJson(lmp);
    json["assistedConception"] = assistedConception;
    json["datedBy"] = datedBy ? nlohmann::ordered_json(datedBy->toStdString()) : nullptr;
    json["datingReportId"] = datingReportId ? nlohmann::ordered_json(datingReportId->toStdString()) : nullptr;
    json["datingDate"] = dateJson(datingDate);
    json["datingAgeDays"] = datingAgeDays ? nlohmann::ordered_json(*datingAgeDays) : nullptr;
    json["edd"] = dateJson(edd);
    json["fetalNumber"] = fetalNumber ? nlohmann::ordered_json(*fetalNumber) : nullptr;
    json["chorionicity"] = chorionicity ? nlohmann::ordered_json(chorionicity->toStdString()) : nullptr;
    json["amnionicity"] = amnionicity ? nlohmann::ordered_json(amnionicity->toStdString()) : nullptr;
    json["chorionicitySign"] = chorionicitySign ? nlohmann::ordered_json(chorionicitySign->toStdString()) : nullptr;
    json["fetusesReportId"] = fetusesReportId ? nlohmann::ordered_json(fetusesReportId->toStdString()) : nullptr;
    json["fetusesDate"] = dateJson(fetusesDate);
    json["outcome"] = outcomeId(outcome).toStdString();
    json["outcomeDate"] = dateJson(outcomeDate);
    json["createdAt"] = recordJsonValue(createdAt);
    json["updatedAt"] = recordJsonValue(updatedAt);
    return json;
}

}  // namespace corvanta
