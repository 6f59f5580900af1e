#pragma once
// Where the stand-in's transcripts come from until it transcribes for real: a folder of fixtures,
// one text file per recording named by the SHA-256 of the audio bytes, or else a sample dictation
// that suits the template the client asked for.

#include <optional>
#include <string>
#include <string_view>

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

class TranscriptSource {
public:
    explicit TranscriptSource(std::string fixturesDir = {}) : fixturesDir_(std::move(fixturesDir)) {}

    // The text of <fixtures>/<sha256 of audio>.txt, trimmed, when there is such a file. The folder
    // is read on every call, so fixtures can be added while the service runs.
    std::optional<std::string> fixtureFor(std::string_view audio) const;

    // A plausible dictation for the template ("MSD_STAGE", "CRL_STAGE", "GENERIC_EARLY_OBS",
    // "OBSTETRIC_SCAN"), so that the program has something to show end to end.
    static std::string sampleDictation(const std::string& templateId);

private:
    std::string fixturesDir_;
};
