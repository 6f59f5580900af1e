#include "dicom/dicom_settings.h"

#include "services/settings_store.h"

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace corvanta::dicom {

namespace {

nlohmann::ordered_json peerJson(const std::optional<Peer>& peer) {
    if (!peer) return nullptr;
    return {{"ae", peer->aeTitle.toStdString()}, {"host", peer->host.toStdString()}, {"port", peer->port}};
}

std::optional<Peer> peerFrom(const nlohmann::ordered_json& j) {
    if (!j.is_object() || !j.contains("ae") || !j["ae"].is_string() || !j.contains("host") || !j["host"].is_string() ||
        !j.contains("port") || !j["port"].is_number_integer())
        return std::nullopt;
    Peer peer{QString::fromStdString(j["ae"].get<std::string>()), QString::fromStdString(j["host"].get<std::string>()),
              j["port"].get<int>()};
    if (peerProblem(peer)) return std::nullopt;
    return peer;
}

}  // namespace

QString dicomSettingsJson(const DicomSettings& s) {
    nlohmann::ordered_json j;
    j["ae"] = s.aeTitle.toStdString();
    j["listenPort"] = s.listenPort;
    j["listenOnNetwork"] = s.listenOnNetwork;
    j["acceptedCallers"] = nlohmann::ordered_json::array();
    for (const QString& c : s.acceptedCallers) j["acceptedCallers"].push_back(c.toStdString());
    j["worklist"] = peerJson(s.worklist);
    j["archive"] = peerJson(s.archive);
    j["archiveSince"] = s.archiveSince ? nlohmann::ordered_json(s.archiveSince->toString(Qt::ISODate).toStdString())
                                       : nlohmann::ordered_json(nullptr);
    return QString::fromStdString(j.dump());
}

std::optional<DicomSettings> dicomSettingsFromJson(const QString& json) {
    const auto j = nlohmann::ordered_json::parse(json.toStdString(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    DicomSettings s;
    if (j.contains("ae") && j["ae"].is_string()) s.aeTitle = QString::fromStdString(j["ae"].get<std::string>());
    if (j.contains("listenPort") && j["listenPort"].is_number_integer()) s.listenPort = j["listenPort"].get<int>();
    if (j.contains("listenOnNetwork") && j["listenOnNetwork"].is_boolean())
        s.listenOnNetwork = j["listenOnNetwork"].get<bool>();
    if (j.contains("acceptedCallers") && j["acceptedCallers"].is_array())
        for (const auto& c : j["acceptedCallers"])
            if (c.is_string()) s.acceptedCallers << QString::fromStdString(c.get<std::string>());
    if (j.contains("worklist")) s.worklist = peerFrom(j["worklist"]);
    if (j.contains("archive")) s.archive = peerFrom(j["archive"]);
    if (j.contains("archiveSince") && j["archiveSince"].is_string()) {
        const QDateTime since =
            QDateTime::fromString(QString::fromStdString(j["archiveSince"].get<std::string>()), Qt::ISODate);
        if (since.isValid()) s.archiveSince = since;
    }
    if (dicomSettingsProblem(s)) return std::nullopt;
    return s;
}

DicomSettings readDicomSettings(const SettingsStore& settings) {
    if (const auto json = settings.dicomSettingsJson())
        if (auto s = dicomSettingsFromJson(*json)) return *s;
    return {};
}

std::optional<QString> dicomSettingsProblem(const DicomSettings& s) {
    if (auto p = aeTitleProblem(s.aeTitle)) return u"This program’s AE title: "_s + *p;
    if (s.listenPort < 0 || s.listenPort > 65535)
        return u"The listening port is a number from 1 to 65535 (0: do not listen)."_s;
    if (s.listenPort > 0 && s.acceptedCallers.isEmpty())
        return u"Name at least one AE title (the scanner’s) the program takes reports from."_s;
    for (const QString& c : s.acceptedCallers)
        if (auto p = aeTitleProblem(c)) return u"Accepted AE title “%1”: "_s.arg(outsideText(c, 16)) + *p;
    if (s.worklist)
        if (auto p = peerProblem(*s.worklist)) return u"Worklist server: "_s + *p;
    if (s.archive)
        if (auto p = peerProblem(*s.archive)) return u"Archive: "_s + *p;
    return std::nullopt;
}

}  // namespace corvanta::dicom
