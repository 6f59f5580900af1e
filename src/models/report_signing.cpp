#include "models/report_signing.h"

#include <QRegularExpression>

namespace corvanta {

using Json = nlohmann::ordered_json;

namespace {

QString textOf(const Json& json, const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

std::optional<DateTime> microsOf(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) return std::nullopt;
    return DateTime::fromMicrosSinceEpoch(it->get<int64_t>());
}

std::optional<DateTime> recordTimeOf(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return dateTimeFromRecordText(QString::fromStdString(it->get<std::string>()));
}

Json parsed(const QString& text) {
    if (text.isEmpty()) return Json();
    return Json::parse(text.toStdString(), nullptr, false);
}

}  // namespace

QString encodeAmendment(const Amendment& a) {
    Json json = Json::object();
    json["supersedesVersion"] = a.supersedesVersion;
    json["supersedesFinalizedAt"] = a.supersedesFinalizedAt.microsSinceEpoch();
    json["reason"] = a.reason.toStdString();
    json["by"] = a.by.toStdString();
    json["at"] = a.at.microsSinceEpoch();
    return QString::fromStdString(json.dump());
}

std::optional<Amendment> decodeAmendment(const QString& text) {
    const Json json = parsed(text);
    if (!json.is_object()) return std::nullopt;
    const auto version = json.find("supersedesVersion");
    const auto signedAt = microsOf(json, "supersedesFinalizedAt");
    const auto at = microsOf(json, "at");
    if (version == json.end() || !version->is_number_integer() || !signedAt || !at) return std::nullopt;
    return Amendment{version->get<int64_t>(), *signedAt, textOf(json, "reason"), textOf(json, "by"), *at};
}

QString encodeAddenda(const std::vector<Addendum>& addenda) {
    Json list = Json::array();
    for (const Addendum& a : addenda)
        list.push_back(
            Json{{"text", a.text.toStdString()}, {"by", a.by.toStdString()}, {"at", a.at.microsSinceEpoch()}});
    return QString::fromStdString(list.dump());
}

std::vector<Addendum> decodeAddenda(const QString& text) {
    std::vector<Addendum> out;
    const Json json = parsed(text);
    if (!json.is_array()) return out;
    for (const Json& item : json) {
        if (!item.is_object()) continue;
        const auto at = microsOf(item, "at");
        if (!at) continue;
        out.push_back({textOf(item, "text"), textOf(item, "by"), *at});
    }
    return out;
}

Json amendmentJson(const Amendment& a) {
    Json json = Json::object();
    json["supersedesVersion"] = a.supersedesVersion;
    json["supersedesFinalizedAt"] = a.supersedesFinalizedAt.toIso8601().toStdString();
    json["reason"] = a.reason.toStdString();
    json["by"] = a.by.toStdString();
    json["at"] = a.at.toIso8601().toStdString();
    return json;
}

Json addendaJson(const std::vector<Addendum>& addenda) {
    Json list = Json::array();
    for (const Addendum& a : addenda)
        list.push_back(
            Json{{"text", a.text.toStdString()}, {"by", a.by.toStdString()}, {"at", a.at.toIso8601().toStdString()}});
    return list;
}

std::optional<Amendment> amendmentFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto version = json.find("supersedesVersion");
    const auto signedAt = recordTimeOf(json, "supersedesFinalizedAt");
    const auto at = recordTimeOf(json, "at");
    if (version == json.end() || !version->is_number_integer() || !signedAt || !at) return std::nullopt;
    return Amendment{version->get<int64_t>(), *signedAt, textOf(json, "reason"), textOf(json, "by"), *at};
}

std::vector<Addendum> addendaFromJson(const Json& json) {
    std::vector<Addendum> out;
    if (!json.is_array()) return out;
    for (const Json& item : json) {
        if (!item.is_object()) continue;
        const auto at = recordTimeOf(item, "at");
        if (!at) continue;
        out.push_back({textOf(item, "text"), textOf(item, "by"), *at});
    }
    return out;
}

std::optional<DateTime> dateTimeFromRecordText(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})(\d{3})?(Z?)$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const auto n = [&](int i) { return m.captured(i).toInt(); };
    const int micro = m.captured(8).isEmpty() ? 0 : n(8);
    if (!m.captured(9).isEmpty()) {
        const QDateTime utc(QDate(n(1), n(2), n(3)), QTime(n(4), n(5), n(6), n(7)), Qt::UTC);
        if (!utc.isValid()) return std::nullopt;
        return DateTime::fromMicrosSinceEpoch(utc.toMSecsSinceEpoch() * 1000 + micro, true);
    }
    if (!QDate(n(1), n(2), n(3)).isValid() || !QTime(n(4), n(5), n(6), n(7)).isValid()) return std::nullopt;
    return DateTime::fromLocal(n(1), n(2), n(3), n(4), n(5), n(6), n(7), micro);
}

}  // namespace corvanta
