#pragma once
// The whisper.cpp engine behind one synchronous call. Runs on whatever thread calls it (the speech
// engine calls it from a worker thread); loads the model from its file on every call.

#include "platform/error.h"

#include <QAnyStringView>
#include <QString>

#include <atomic>
#include <cstddef>
#include <optional>
#include <stdexcept>

namespace corvanta {

struct WhisperOptions {
    QString language = QStringLiteral("en");
    bool translate = false;
    bool timestamps = false;
    int threads = 0;  // 0: a sensible number for this machine
    // Text the engine takes as what was said just before: the words it should expect and how to
    // write them (kDictationPrompt for dictations). Empty: none.
    QString prompt = QString();
    // Set (from any thread) to stop a transcription under way: the engine gives up at its next step
    // and the call throws WhisperError. None: runs to the end.
    const std::atomic<bool>* stop = nullptr;
};

class WhisperError : public Error {
public:
    // Any text: a QString, or UTF-8 as FFmpeg, the engine and the standard library give it.
    explicit WhisperError(QAnyStringView message) : Error(QStringLiteral("speech_engine"), message.toString()) {}
};

// The report templates' vocabulary, written the way the reports write it: the engine spells the
// terms, abbreviations and numbers of a dictation as the extraction reads them ("CRL 12.4 mm",
// "fetal heart rate 152 bpm", "12 weeks 3 days", "praevia") instead of sound-alike words.
inline constexpr const char* kDictationPrompt =
    "Obstetric ultrasound dictation. Transabdominal and transvaginal scan. Gestational sac, mean sac diameter "
    "(MSD) 12.4 mm, yolk sac, fetal pole, crown rump length (CRL) 45 mm, fetal heart rate 152 bpm, "
    "biparietal diameter (BPD), head circumference (HC), abdominal circumference (AC), femur length (FL), "
    "estimated fetal weight 350 grams, gestational age 12 weeks 3 days, amniotic fluid index (AFI), "
    "deepest vertical pocket, placenta anterior, posterior, fundal, low-lying, praevia, cephalic, breech, "
    "cervical length, internal os, uterus, adnexae, ovaries, pouch of Douglas, free fluid, estimated due date.";

// The shortest audio worth handing to the engine: 0.1 s at 16 kHz.
inline constexpr std::size_t kWhisperMinSamples = 1600;

// Transcribes a 16 kHz mono s16le WAV file. Gives the text of all segments joined (untrimmed), or no
// result when the audio is shorter than kWhisperMinSamples or the engine ran but failed to decode.
// Throws WhisperError when the model cannot be loaded, the WAV file cannot be read or `stop` was set.
std::optional<QString> whisperTranscribeWav(const QString& modelPath, const QString& wavPath,
                                            const WhisperOptions& options = {});

}  // namespace corvanta
