#pragma once
// What the reporting service's health answer says about transcription: whether it can turn a
// recording into text at all (a service without a speech model cannot) and with which model.
// Read leniently: "can_transcribe" (a boolean) and "speech_model" when the service gives them;
// otherwise "transcription" as a word ("speech-engine", "transcript-file", "fixtures": it can;
// "none": it cannot) or as an object with "can_transcribe" / "available" and "model".

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

namespace corvanta {

struct ServiceTranscription {
    std::optional<bool> canTranscribe;  // none: the answer does not say
    QString model;                      // e.g. "base.en"; empty when not said

    bool operator==(const ServiceTranscription&) const = default;
};

ServiceTranscription transcriptionOf(const nlohmann::ordered_json& health);

// In a sonographer's words, for the dashboard and the connection test. Empty when the answer does
// not say.
QString transcriptionSentence(const ServiceTranscription& transcription);

}  // namespace corvanta
