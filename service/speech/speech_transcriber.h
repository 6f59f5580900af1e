#pragma once
// Transcription of uploaded dictations on this machine, with the program's own speech engine: the
// same whisper.cpp engine, model check and audio conversion as the program's on-device transcription
// (src/platform: WhisperSpeechEngine, FfmpegAudioConverter), not a copy of them.
//
// The engine is a Qt object that works through the Qt event loop of the thread that made it, and the
// service answers requests on threads of its own. So the transcriber is made and driven on the main
// thread, which runs the Qt event loop (`QCoreApplication::exec`), and `transcribe` — called from any
// request thread — hands the work over to that thread and waits for the result. Transcriptions run one
// at a time: each loads the model, and a clinic machine has memory for one.
//
// The model is a whisper.cpp model file named "ggml-NAME.bin". A file named "ggml-base.en.bin" is the
// program's own model and is checked as the program checks it (size and published SHA-1); like the
// program, the engine deletes a damaged copy so that it can be fetched again.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

class SpeechTranscriber {
public:
    // Why a transcription did not happen, in words for the sonographer.
    class Failure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // `modelFile` empty: no model. Must be called on the thread that will run the Qt event loop,
    // after the QCoreApplication exists. `workFolder` holds the uploads while they are transcribed
    // (made readable by this user only); empty: a folder of its own under the system's temporary
    // folder. A recording whose audio runs longer than `longestSeconds` (above 0) fails as soon as
    // its decoding passes that length, whatever its container claims.
    SpeechTranscriber(std::string modelFile, std::string workFolder = {}, double longestSeconds = 0);
    ~SpeechTranscriber();
    SpeechTranscriber(const SpeechTranscriber&) = delete;
    SpeechTranscriber& operator=(const SpeechTranscriber&) = delete;

    // A file name of the form ggml-NAME.bin, as the engine names its models (checked before use).
    static bool isModelFileName(const std::string& path);

    // The model file given, empty when none.
    const std::string& modelFile() const;

    // Whether the model is here and fit to load, checked by the engine (the first check of a run
    // reads the whole file). From the event-loop thread only, before the loop runs or inside it.
    bool checkOnThisThread();
    // The last answer of a check: whether uploads can be transcribed. Any thread.
    bool ready() const;

    // The recognised text of `audio` (any format FFmpeg reads), trimmed; empty when the engine heard
    // no words. Throws Failure when there is no usable model, the audio cannot be converted, the
    // engine fails, or the service is stopping. Any thread except the event-loop thread.
    std::string transcribe(std::string_view audio, const std::string& fileName);

    // Fails the transcriptions waiting and those to come, so that request threads can finish.
    void stop();

    struct Impl;  // defined with the engine, out of sight of the service's plain C++

private:
    std::unique_ptr<Impl> impl_;
};
