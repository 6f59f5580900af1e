#include "services/service_health.h"

#include <QCoreApplication>

namespace corvanta {

namespace {

QString textAt(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
    // A model is a short name ("base.en"), never a file path of the service's machine.
    if (text.size() > 40 || text.contains(u'/') || text.contains(u'\\')) return {};
    return text;
}

std::optional<bool> flagAt(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace

ServiceTranscription transcriptionOf(const nlohmann::ordered_json& health) {
    ServiceTranscription out;
    if (!health.is_object()) return out;
    out.canTranscribe = flagAt(health, "can_transcribe");
    out.model = textAt(health, "speech_model");
    const auto it = health.find("transcription");
    if (it != health.end() && it->is_object()) {
        if (!out.canTranscribe) out.canTranscribe = flagAt(*it, "can_transcribe");
        if (!out.canTranscribe) out.canTranscribe = flagAt(*it, "available");
        if (out.model.isEmpty()) out.model = textAt(*it, "model");
    } else if (it != health.end() && it->is_string() && !out.canTranscribe) {
        const std::string mode = it->get<std::string>();
        if (mode == "none")
            out.canTranscribe = false;
        else if (mode == "speech-engine" || mode == "transcript-file" || mode == "fixtures")
            out.canTranscribe = true;
    }
    if (out.model.isEmpty()) out.model = textAt(health, "model");
    return out;
}

QString transcriptionSentence(const ServiceTranscription& t) {
    if (!t.canTranscribe) return {};
    if (!*t.canTranscribe)
        return QCoreApplication::translate("ServiceHealth",
                                           "It cannot transcribe dictations yet: no speech model is installed on it. "
                                           "Dictations are kept and sent again once it can.");
    if (t.model.isEmpty()) return QCoreApplication::translate("ServiceHealth", "It transcribes dictations.");
    return QCoreApplication::translate("ServiceHealth", "It transcribes dictations (speech model %1).").arg(t.model);
}

}  // namespace corvanta
