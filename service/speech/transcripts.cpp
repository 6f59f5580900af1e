/*
 * Finds the text for an uploaded recording by trying sources in a fixed order. A fixture named
 * after the recording's SHA-256 digest wins, then the one transcript file, then the speech engine.
 * Failures leave as ServiceError with a status and code, while the status queries only look at the
 * configuration and the result of the last model check.
 */
#include "speech/transcripts.h"

#include "findings/text_util.h"
#include "service_error.h"
#include "speech/speech_transcriber.h"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::optional<std::string> readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    // An empty file gives an empty string; nullopt means only that the file could not be opened.
    return trimmed(text.str());
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so byte 0x3f becomes "3f" and a digest of 32 bytes becomes 64
        // characters.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

std::optional<std::string> TranscriptSource::fixtureFor(std::string_view audio) const {
    if (fixturesDir_.empty()) return std::nullopt;
    return readText(std::filesystem::path(fixturesDir_) / (sha256Hex(audio) + ".txt"));
}

bool TranscriptSource::canTranscribe() const {
    // A fixtures folder alone does not count, since it answers only for recordings whose digest
    // names a file in it.
    return !transcriptFile_.empty() || speechModel().has_value();
}

std::optional<std::string> TranscriptSource::speechModel() const {
    if (!transcriber_ || !transcriber_->ready()) return std::nullopt;
    auto name = std::filesystem::path(transcriber_->modelFile()).filename().string();
    if (name.rfind("ggml-", 0) == 0) name.erase(0, 5);
    // With the prefix gone, "ggml-base.en.bin" is "base.en.bin" here and ends as "base.en".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) name.erase(name.size() - 4);
    return name;
}

std::string TranscriptSource::mode() const {
    if (!transcriptFile_.empty()) return "transcript-file";
    if (transcriber_ && transcriber_->ready()) return "speech-engine";
    if (!fixturesDir_.empty()) return "fixtures";
    return "none";
}

Transcript TranscriptSource::transcriptFor(const FormPart& audio) const {
    if (auto fixture = fixtureFor(audio.bytes)) return Transcript{std::move(*fixture), {}};
    if (!transcriptFile_.empty()) {
        auto text = readText(transcriptFile_);
        if (!text) {
            throw ServiceError(500, "INTERNAL_ERROR", "The transcript file of this service cannot be read.");
        }
        return Transcript{std::move(*text), {}};
    }
    if (!transcriber_ || transcriber_->modelFile().empty()) {
        throw ServiceError(503, "TRANSCRIPTION_FAILED",
                           "No speech model is installed on this reporting service, so the recording was not "
                           "transcribed. The recording is kept; it can be sent again once a model is installed.",
                           Json{{"reason", "no_speech_model"}});
    }
    try {
        // Blocks until the event loop has done the work, so calling this on the event-loop thread
        // would leave it waiting for itself.
        auto text = transcriber_->transcribe(audio.bytes, audio.fileName.value_or(""));
        Transcript transcript{std::move(text), {}};
        if (transcript.text.empty()) transcript.warnings.push_back("The speech engine heard no words in the recording.");
        return transcript;
    } catch (const SpeechTranscriber::Failure& failure) {
        // Each transcription that reaches the engine checks the model again, so ready() read here
        // can tell a model that has since gone missing from a failed run.
        throw ServiceError(503, "TRANSCRIPTION_FAILED", failure.what(),
                           Json{{"reason", transcriber_->ready() ? "speech_engine_failed" : "no_speech_model"}});
    }
}
