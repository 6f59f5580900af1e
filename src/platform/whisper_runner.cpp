#include "platform/whisper_runner.h"

#include <whisper.h>

#include <sched.h>

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvanta {

namespace {

// The cores this process may run on, at most four. The engine's threads wait for each other by
// spinning, so one thread more than the cores it is given (a process pinned with taskset, a container
// given two of the machine's cores) makes it slower, not faster.
int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
    if (cores <= 0) cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, 4);
}

// whisper.cpp and ggml write their progress to stderr; the app keeps them quiet unless someone
// debugging the engine asks for it.
void silenceEngineLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (qEnvironmentVariableIsSet("CORVANTA_WHISPER_LOG")) return;
        whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    });
}

quint16 u16At(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}

quint32 u32At(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// The samples of a 16 kHz mono 16-bit PCM WAV file, scaled to [-1, 1). Walks the RIFF chunks, so
// that extra chunks (LIST, fact...) before or between "fmt " and "data" do no harm.
std::vector<float> readWav(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw WhisperError(QStringLiteral("Could not read the audio file %1: %2")
                               .arg(path, file.errorString()).toStdString());
    }
    const QByteArray bytes = file.readAll();
    const auto fail = [&](const QString& why) {
        return WhisperError(QStringLiteral("The audio file %1 %2").arg(path, why).toStdString());
    };
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        throw fail(QStringLiteral("is not a WAV file"));
    }

    bool haveFormat = false;
    qsizetype dataAt = -1;
    qsizetype dataSize = 0;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const qsizetype size = u32At(bytes, at + 4);
        const qsizetype body = at + 8;
        const qsizetype available = bytes.size() - body;
        if (id == "fmt ") {
            if (size < 16 || available < 16) throw fail(QStringLiteral("has a damaged format chunk"));
            quint16 format = u16At(bytes, body);
            // WAVE_FORMAT_EXTENSIBLE names the real format in the first two bytes of its sub-format.
            if (format == 0xFFFE && size >= 40 && available >= 40) format = u16At(bytes, body + 24);
            const quint16 channels = u16At(bytes, body + 2);
            const quint32 rate = u32At(bytes, body + 4);
            const quint16 bits = u16At(bytes, body + 14);
            if (format != 1 || channels != 1 || rate != 16000 || bits != 16) {
                throw fail(QStringLiteral("is not 16 kHz mono 16-bit PCM (format %1, %2 channels, %3 Hz, %4 bits)")
                               .arg(format).arg(channels).arg(rate).arg(bits));
            }
            haveFormat = true;
        } else if (id == "data") {
            dataAt = body;
            // A recorder that was stopped early may leave a size larger than what it wrote.
            dataSize = std::min(size, available);
            break;
        }
        at = body + size + (size & 1);  // chunks are padded to an even length
    }
    if (!haveFormat) throw fail(QStringLiteral("has no format chunk before its data"));
    if (dataAt < 0) throw fail(QStringLiteral("has no data chunk"));

    std::vector<float> samples(size_t(dataSize / 2));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = float(qFromLittleEndian<qint16>(bytes.constData() + dataAt + 2 * qsizetype(i))) / 32768.0f;
    }
    return samples;
}

}  // namespace

std::optional<QString> whisperTranscribeWav(const QString& modelPath, const QString& wavPath,
                                            const WhisperOptions& options) {
    silenceEngineLog();
    const std::vector<float> samples = readWav(wavPath);
    // A tenth of a second holds no word. The engine decodes nothing from less than 100 ms of audio
    // anyway, and given no samples at all it reads a spectrogram it never computed and crashes. Such
    // a take is "no speech": answered before the model is even loaded.
    if (samples.size() < kWhisperMinSamples) return std::nullopt;

    const QByteArray language = options.language.isEmpty() ? QByteArray("auto") : options.language.toUtf8();
    if (language != "auto" && whisper_lang_id(language.constData()) < 0) {
        throw WhisperError("Unknown speech language: " + language.toStdString());
    }

    whisper_context_params contextParams = whisper_context_default_params();
    contextParams.use_gpu = false;
    const QByteArray modelFile = QFile::encodeName(modelPath);
    std::unique_ptr<whisper_context, decltype(&whisper_free)> context(
        whisper_init_from_file_with_params(modelFile.constData(), contextParams), &whisper_free);
    if (!context) throw WhisperError("Could not load the speech model: " + modelPath.toStdString());
    const auto stopped = [&] { return options.stop && options.stop->load(); };
    const auto throwStopped = [] { throw WhisperError("The transcription was stopped before it ended."); };
    if (stopped()) throwStopped();

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = options.threads > 0 ? options.threads : usableCores();
    params.language = language.constData();
    params.translate = options.translate;
    params.no_timestamps = !options.timestamps;
    params.single_segment = false;
    const QByteArray prompt = options.prompt.toUtf8();
    if (!prompt.isEmpty()) params.initial_prompt = prompt.constData();
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    // Asked between the engine's computation steps, so a stop ends the work within one step instead
    // of after the whole recording.
    if (options.stop) {
        params.abort_callback = [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); };
        params.abort_callback_user_data = const_cast<std::atomic<bool>*>(options.stop);
    }

    // The engine is C++ behind a C interface; a model it cannot decode with may make it throw.
    int status = -1;
    try {
        status = whisper_full(context.get(), params, samples.data(), int(samples.size()));
    } catch (const std::exception&) {
    }
    if (stopped()) throwStopped();
    if (status != 0) return std::nullopt;

    QString text;
    const int segments = whisper_full_n_segments(context.get());
    for (int i = 0; i < segments; ++i) text += QString::fromUtf8(whisper_full_get_segment_text(context.get(), i));
    return text;
}

}  // namespace corvanta
