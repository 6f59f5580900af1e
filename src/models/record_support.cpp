#include "models/record_support.h"

namespace corvanta {

nlohmann::ordered_json recordJsonValue(const QString& text) {
    return text.toStdString();  // UTF-8
}

nlohmann::ordered_json recordJsonValue(const LongText& text) {
    return text ? nlohmann::ordered_json(text.toUtf8().toStdString()) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json recordJsonValue(const QStringList& texts) {
    auto array = nlohmann::ordered_json::array();
    for (const QString& text : texts)
        array.push_back(text.toStdString());
    return array;
}

nlohmann::ordered_json recordJsonValue(const DateTime& at) {
    return at.toIso8601().toStdString();
}

nlohmann::ordered_json recordJsonValue(Duration span) {
    return static_cast<int64_t>(span.count() / 1000);  // integer division truncates towards zero
}

nlohmann::ordered_json recordJsonValue(double value) {
    return value;
}

}  // namespace corvanta
