#pragma once
// Where the transcript of an upload comes from, most particular first:
//   1. a fixture: <fixtures>/<sha256 of the audio bytes>.txt, the text recorded for that very audio;
//   2. the transcript file (--transcript FILE): one text for every upload, for demonstrations and tests;
//   3. the speech engine, when a model is installed;
//   4. none of these: the upload is refused with TRANSCRIPTION_FAILED, saying that no speech model is
//      installed. No sample text is ever passed off as what was dictated.

#include "form_part.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SpeechTranscriber;

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

struct Transcript {
    std::string text;
    std::vector<std::string> warnings;  // e.g. that the engine heard no words
};

class TranscriptSource {
public:
    // Any of the three may be empty or null. The folder and the file are read on every upload, so
    // they can change while the service runs.
    TranscriptSource(std::string fixturesDir, std::string transcriptFile, SpeechTranscriber* transcriber)
        : fixturesDir_(std::move(fixturesDir)), transcriptFile_(std::move(transcriptFile)), transcriber_(transcriber) {}

    // Throws ServiceError: TRANSCRIPTION_FAILED (503) without a source, or when the engine fails;
    // INTERNAL_ERROR when the transcript file cannot be read.
    Transcript transcriptFor(const FormPart& audio) const;

    // The text of <fixtures>/<sha256 of audio>.txt, trimmed, when there is such a file.
    std::optional<std::string> fixtureFor(std::string_view audio) const;

    // How uploads are transcribed, for the health answer and the start-up line: "fixtures",
    // "transcript-file", "speech-engine" or "none" (fixtures are named only when they are all).
    std::string mode() const;
    // Whether an upload can be transcribed: by the speech engine with a usable model, or from the
    // transcript file. Fixtures alone answer only the recordings they were made for.
    bool canTranscribe() const;
    // The speech engine's model by its name ("base.en" for ggml-base.en.bin) when it is usable; no
    // path, which means nothing on the program's machine.
    std::optional<std::string> speechModel() const;

private:
    std::string fixturesDir_;
    std::string transcriptFile_;
    SpeechTranscriber* transcriber_;
};
