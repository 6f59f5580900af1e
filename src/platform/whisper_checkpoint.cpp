#include "platform/whisper_checkpoint.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace corvanta {

namespace {

constexpr std::int32_t kGgmlMagic = 0x67676D6C;
constexpr int kSampleRate = 16000;
constexpr int kFftSize = 400;
// A header larger than this is not a checkpoint's (the largest Whisper model's is under 100 kB).
constexpr qint64 kMaxHeaderBytes = 100 * 1024 * 1024;
// The text files are small; one far larger is not a checkpoint's.
constexpr qint64 kMaxTextFileBytes = 64 * 1024 * 1024;

[[noreturn]] void fail(const QString& why) {
    throw WhisperError(QStringLiteral("Cannot convert the speech model: ") + why);
}

// ---------------------------------------------------------------- float16, rounded to nearest even

std::uint16_t toHalf(float value) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(value);
    const std::uint16_t sign = std::uint16_t((x >> 16) & 0x8000u);
    std::uint32_t mantissa = x & 0x7FFFFFu;
    const int exponent = int((x >> 23) & 0xFFu);
    if (exponent == 0xFF) return std::uint16_t(sign | 0x7C00u | (mantissa ? 0x200u | (mantissa >> 13) : 0u));
    const int e = exponent - 127 + 15;
    if (e >= 0x1F) return std::uint16_t(sign | 0x7C00u);
    if (e <= 0) {
        if (e < -10) return sign;
        mantissa |= 0x800000u;
        const int shift = 14 - e;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
        return std::uint16_t(sign | half);
    }
    std::uint32_t half = (std::uint32_t(e) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1FFFu;
    // A carry out of the mantissa moves into the exponent, which is the right result (up to infinity).
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return std::uint16_t(sign | half);
}

float fromHalf(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    const int exponent = (h >> 10) & 0x1F;
    std::uint32_t mantissa = h & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | (std::uint32_t(exponent - 15 + 127) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        int e = -14;
        while (!(mantissa & 0x400u)) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (std::uint32_t(e + 127) << 23) | ((mantissa & 0x3FFu) << 13);
    }
    return std::bit_cast<float>(bits);
}

// ---------------------------------------------------------------- the mel filter bank

// numpy's linspace(start, stop, num) with its end point: i * step + start, the last one exactly stop.
std::vector<double> linspace(double start, double stop, int num) {
    std::vector<double> y(static_cast<std::size_t>(num));
    const double step = (stop - start) / double(num - 1);
    for (int i = 0; i < num; ++i) {
        double v = double(i) * step;
        v += start;
        y[std::size_t(i)] = v;
    }
    if (num > 1) y.back() = stop;
    return y;
}

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double kMelFsp = 200.0 / 3;
constexpr double kMinLogHz = 1000.0;
const double kMinLogMel = kMinLogHz / kMelFsp;
const double kLogStep = std::log(6.4) / 27.0;

double hzToMel(double hz) {
    if (hz >= kMinLogHz) return kMinLogMel + std::log(hz / kMinLogHz) / kLogStep;
    return hz / kMelFsp;
}

double melToHz(double mel) {
    if (mel >= kMinLogMel) return kMinLogHz * std::exp(kLogStep * (mel - kMinLogMel));
    return kMelFsp * mel;
}

// The Slaney-normalised triangular filters Whisper was trained with (librosa's filters.mel with its
// defaults), computed in the same steps and roundings as the Python converter: doubles, each weight
// kept as a float, then scaled in double and kept as a float again.
std::vector<float> melFilters(int nMels) {
    const int bins = kFftSize / 2 + 1;
    const std::vector<double> fftFreqs = linspace(0, double(kSampleRate) / 2, bins);
    std::vector<double> melF = linspace(hzToMel(0.0), hzToMel(kSampleRate / 2.0), nMels + 2);
    for (double& m : melF) m = melToHz(m);
    std::vector<float> weights(std::size_t(nMels) * std::size_t(bins));
    for (int i = 0; i < nMels; ++i) {
        const double lowerDiff = melF[std::size_t(i) + 1] - melF[std::size_t(i)];
        const double upperDiff = melF[std::size_t(i) + 2] - melF[std::size_t(i) + 1];
        const double norm = 2.0 / (melF[std::size_t(i) + 2] - melF[std::size_t(i)]);
        for (int j = 0; j < bins; ++j) {
            const double lower = -(melF[std::size_t(i)] - fftFreqs[std::size_t(j)]) / lowerDiff;
            const double upper = (melF[std::size_t(i) + 2] - fftFreqs[std::size_t(j)]) / upperDiff;
            // numpy's minimum and maximum as its vector code computes them: of two equal values
            // (0 and -0 among them) the second, so a weight of -0 stays -0.
            const double least = lower < upper ? lower : upper;
            const float w = float(0.0 > least ? 0.0 : least);
            weights[std::size_t(i) * std::size_t(bins) + std::size_t(j)] = float(double(w) * norm);
        }
    }
    return weights;
}

// ---------------------------------------------------------------- the vocabulary

// GPT-2's reversible map from bytes to printable characters, inverted: character → byte.
std::map<char32_t, char> byteDecoder() {
    std::vector<int> bs;
    for (int b = '!'; b <= '~'; ++b) bs.push_back(b);
    for (int b = 0xA1; b <= 0xAC; ++b) bs.push_back(b);
    for (int b = 0xAE; b <= 0xFF; ++b) bs.push_back(b);
    std::vector<int> cs = bs;
    int n = 0;
    for (int b = 0; b < 256; ++b) {
        if (std::find(bs.begin(), bs.end(), b) == bs.end()) {
            bs.push_back(b);
            cs.push_back(256 + n);
            ++n;
        }
    }
    std::map<char32_t, char> decoder;
    for (std::size_t i = 0; i < bs.size(); ++i) decoder[char32_t(cs[i])] = char(bs[i]);
    return decoder;
}

// ---------------------------------------------------------------- the checkpoint

QJsonObject readJsonObject(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail(QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
    if (file.size() > kMaxTextFileBytes) fail(QStringLiteral("%1 is too large for a checkpoint's file").arg(path));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject()) fail(QStringLiteral("%1 is not a JSON object (%2)").arg(path, error.errorString()));
    return doc.object();
}

int configInt(const QJsonObject& config, const char* name) {
    const QJsonValue value = config.value(QLatin1String(name));
    if (!value.isDouble() || value.toDouble() != std::floor(value.toDouble()) || value.toDouble() < 1 ||
        value.toDouble() > 1e6)
        fail(QStringLiteral("config.json has no usable %1").arg(QLatin1String(name)));
    return value.toInt();
}

struct Tensor {
    QString dtype;
    std::vector<qint64> shape;
    qint64 start = 0;
    qint64 end = 0;
};

// Per-layer parameter names: the original checkpoint's, then the hub layout's, in the original's order.
struct NamePair {
    const char* ggml;
    const char* hub;
};
constexpr NamePair kEncoderBlock[] = {
    {"attn.query.weight", "self_attn.q_proj.weight"},
    {"attn.query.bias", "self_attn.q_proj.bias"},
    {"attn.key.weight", "self_attn.k_proj.weight"},
    {"attn.value.weight", "self_attn.v_proj.weight"},
    {"attn.value.bias", "self_attn.v_proj.bias"},
    {"attn.out.weight", "self_attn.out_proj.weight"},
    {"attn.out.bias", "self_attn.out_proj.bias"},
    {"attn_ln.weight", "self_attn_layer_norm.weight"},
    {"attn_ln.bias", "self_attn_layer_norm.bias"},
    {"mlp.0.weight", "fc1.weight"},
    {"mlp.0.bias", "fc1.bias"},
    {"mlp.2.weight", "fc2.weight"},
    {"mlp.2.bias", "fc2.bias"},
    {"mlp_ln.weight", "final_layer_norm.weight"},
    {"mlp_ln.bias", "final_layer_norm.bias"},
};
constexpr NamePair kCrossAttention[] = {
    {"cross_attn.query.weight", "encoder_attn.q_proj.weight"},
    {"cross_attn.query.bias", "encoder_attn.q_proj.bias"},
    {"cross_attn.key.weight", "encoder_attn.k_proj.weight"},
    {"cross_attn.value.weight", "encoder_attn.v_proj.weight"},
    {"cross_attn.value.bias", "encoder_attn.v_proj.bias"},
    {"cross_attn.out.weight", "encoder_attn.out_proj.weight"},
    {"cross_attn.out.bias", "encoder_attn.out_proj.bias"},
    {"cross_attn_ln.weight", "encoder_attn_layer_norm.weight"},
    {"cross_attn_ln.bias", "encoder_attn_layer_norm.bias"},
};

// (ggml name, checkpoint name) for every tensor, in the order the published files hold them.
std::vector<std::pair<QString, QString>> tensorPlan(int encoderLayers, int decoderLayers) {
    std::vector<std::pair<QString, QString>> plan{
        {QStringLiteral("encoder.positional_embedding"), QStringLiteral("model.encoder.embed_positions.weight")},
        {QStringLiteral("encoder.conv1.weight"), QStringLiteral("model.encoder.conv1.weight")},
        {QStringLiteral("encoder.conv1.bias"), QStringLiteral("model.encoder.conv1.bias")},
        {QStringLiteral("encoder.conv2.weight"), QStringLiteral("model.encoder.conv2.weight")},
        {QStringLiteral("encoder.conv2.bias"), QStringLiteral("model.encoder.conv2.bias")},
    };
    const auto add = [&plan](const char* side, int layer, const NamePair& p) {
        plan.emplace_back(
            QStringLiteral("%1.blocks.%2.%3").arg(QLatin1String(side)).arg(layer).arg(QLatin1String(p.ggml)),
            QStringLiteral("model.%1.layers.%2.%3").arg(QLatin1String(side)).arg(layer).arg(QLatin1String(p.hub)));
    };
    for (int i = 0; i < encoderLayers; ++i)
        for (const NamePair& p : kEncoderBlock) add("encoder", i, p);
    plan.emplace_back(QStringLiteral("encoder.ln_post.weight"), QStringLiteral("model.encoder.layer_norm.weight"));
    plan.emplace_back(QStringLiteral("encoder.ln_post.bias"), QStringLiteral("model.encoder.layer_norm.bias"));
    plan.emplace_back(QStringLiteral("decoder.positional_embedding"),
                      QStringLiteral("model.decoder.embed_positions.weight"));
    plan.emplace_back(QStringLiteral("decoder.token_embedding.weight"),
                      QStringLiteral("model.decoder.embed_tokens.weight"));
    for (int i = 0; i < decoderLayers; ++i) {
        for (std::size_t k = 0; k < 9; ++k) add("decoder", i, kEncoderBlock[k]);
        for (const NamePair& p : kCrossAttention) add("decoder", i, p);
        for (std::size_t k = 9; k < std::size(kEncoderBlock); ++k) add("decoder", i, kEncoderBlock[k]);
    }
    plan.emplace_back(QStringLiteral("decoder.ln.weight"), QStringLiteral("model.decoder.layer_norm.weight"));
    plan.emplace_back(QStringLiteral("decoder.ln.bias"), QStringLiteral("model.decoder.layer_norm.bias"));
    return plan;
}

bool keptAsFloat32(const QString& name) {
    return name == QLatin1String("encoder.conv1.bias") || name == QLatin1String("encoder.conv2.bias") ||
           name == QLatin1String("encoder.positional_embedding") ||
           name == QLatin1String("decoder.positional_embedding");
}

// Writes to the output and its running SHA-1 together.
class Output {
public:
    explicit Output(const QString& path) : file_(path) {
        if (!file_.open(QIODevice::WriteOnly))
            fail(QStringLiteral("%1 cannot be written: %2").arg(path, file_.errorString()));
    }
    void write(const void* data, qint64 size) {
        const char* bytes = static_cast<const char*>(data);
        if (file_.write(bytes, size) != size)
            fail(QStringLiteral("writing the model failed: %1").arg(file_.errorString()));
        sha1_.addData(QByteArrayView(bytes, size));
    }
    void writeInt(std::int32_t value) { write(&value, sizeof value); }
    QByteArray sha1Hex() const { return sha1_.result().toHex(); }
    void commit() {
        if (!file_.commit()) fail(QStringLiteral("the model could not be saved: %1").arg(file_.errorString()));
    }

private:
    QSaveFile file_;
    QCryptographicHash sha1_{QCryptographicHash::Sha1};
};

static_assert(std::endian::native == std::endian::little, "the ggml file and safetensors are little-endian");

}  // namespace

QByteArray convertWhisperCheckpoint(const QString& checkpointDir, const QString& outPath,
                                    const QByteArray& expectedSha1Hex, const std::function<bool()>& stopped) {
    const QDir dir(checkpointDir);
    const QJsonObject config = readJsonObject(dir.filePath(QStringLiteral("config.json")));
    const QJsonObject vocab = readJsonObject(dir.filePath(QStringLiteral("vocab.json")));

    QFile weights(dir.filePath(QStringLiteral("model.safetensors")));
    if (!weights.open(QIODevice::ReadOnly))
        fail(QStringLiteral("model.safetensors cannot be read: %1").arg(weights.errorString()));
    const qint64 fileSize = weights.size();
    if (fileSize < 8) fail(QStringLiteral("model.safetensors is too short"));
    const uchar* mapped = weights.map(0, fileSize);
    if (!mapped) fail(QStringLiteral("model.safetensors cannot be mapped: %1").arg(weights.errorString()));
    std::uint64_t headerLength = 0;
    std::memcpy(&headerLength, mapped, sizeof headerLength);
    if (headerLength > std::uint64_t(kMaxHeaderBytes) || headerLength > std::uint64_t(fileSize - 8))
        fail(QStringLiteral("model.safetensors has a header length that does not fit the file"));
    QJsonParseError parseError{};
    const QJsonDocument headerDoc = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char*>(mapped + 8), qsizetype(headerLength)), &parseError);
    if (!headerDoc.isObject()) fail(QStringLiteral("model.safetensors has an unreadable header"));
    const uchar* body = mapped + 8 + headerLength;
    const qint64 bodySize = fileSize - 8 - qint64(headerLength);

    std::map<QString, Tensor> tensors;
    const QJsonObject header = headerDoc.object();
    for (auto it = header.begin(); it != header.end(); ++it) {
        if (it.key() == QLatin1String("__metadata__")) continue;
        const QJsonObject info = it.value().toObject();
        Tensor t;
        t.dtype = info.value(QLatin1String("dtype")).toString();
        qint64 count = 1;
        for (const QJsonValue& d : info.value(QLatin1String("shape")).toArray()) {
            const double dim = d.toDouble(-1);
            if (dim < 0 || dim > 1e9 || dim != std::floor(dim))
                fail(QStringLiteral("tensor %1 has an unreadable shape").arg(it.key()));
            t.shape.push_back(qint64(dim));
            count *= qint64(dim);
            if (count > bodySize) fail(QStringLiteral("tensor %1 is larger than the file").arg(it.key()));
        }
        const QJsonArray offsets = info.value(QLatin1String("data_offsets")).toArray();
        if (offsets.size() != 2) fail(QStringLiteral("tensor %1 has no data offsets").arg(it.key()));
        t.start = qint64(offsets[0].toDouble(-1));
        t.end = qint64(offsets[1].toDouble(-1));
        if (t.start < 0 || t.start > t.end || t.end > bodySize)
            fail(QStringLiteral("tensor %1 lies outside the file").arg(it.key()));
        const qint64 width = t.dtype == QLatin1String("F32") ? 4 : t.dtype == QLatin1String("F16") ? 2 : 0;
        if (width == 0) fail(QStringLiteral("tensor %1 has the unsupported type %2").arg(it.key(), t.dtype));
        if ((t.end - t.start) != count * width)
            fail(QStringLiteral("tensor %1 has %2 bytes for its shape").arg(it.key()).arg(t.end - t.start));
        tensors.emplace(it.key(), std::move(t));
    }

    const int nMels = configInt(config, "num_mel_bins");
    const int encoderLayers = configInt(config, "encoder_layers");
    const int decoderLayers = configInt(config, "decoder_layers");
    Output out(outPath);
    out.writeInt(kGgmlMagic);
    for (const char* name :
         {"vocab_size", "max_source_positions", "d_model", "encoder_attention_heads", "encoder_layers",
          "max_target_positions", "d_model", "decoder_attention_heads", "decoder_layers", "num_mel_bins"})
        out.writeInt(configInt(config, name));
    out.writeInt(1);  // float16 matrices

    const std::vector<float> filters = melFilters(nMels);
    out.writeInt(nMels);
    out.writeInt(kFftSize / 2 + 1);
    out.write(filters.data(), qint64(filters.size() * sizeof(float)));

    // The text tokens in id order, <|endoftext|> among them as in the published English models; the
    // engine names the later special tokens itself.
    std::vector<std::pair<int, QString>> tokens;
    tokens.reserve(std::size_t(vocab.size()));
    for (auto it = vocab.begin(); it != vocab.end(); ++it) {
        const double id = it.value().toDouble(-1);
        if (id < 0 || id != std::floor(id) || id > 1e7) fail(QStringLiteral("vocab.json has an unreadable token id"));
        tokens.emplace_back(int(id), it.key());
    }
    std::sort(tokens.begin(), tokens.end());
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (tokens[i].first != int(i))
            fail(QStringLiteral("vocab.json does not number its tokens 0, 1, 2, … without gaps"));
    const std::map<char32_t, char> decoder = byteDecoder();
    out.writeInt(std::int32_t(tokens.size()));
    for (const auto& [id, token] : tokens) {
        QByteArray raw;
        if (token == QLatin1String("<|endoftext|>")) {
            raw = token.toUtf8();
        } else {
            for (const char32_t c : token.toUcs4()) {
                const auto found = decoder.find(c);
                if (found == decoder.end()) fail(QStringLiteral("vocab.json has a token outside the byte alphabet"));
                raw.append(found->second);
            }
        }
        out.writeInt(std::int32_t(raw.size()));
        out.write(raw.constData(), raw.size());
    }

    std::vector<std::uint16_t> halves;
    std::vector<float> floats;
    for (const auto& [name, source] : tensorPlan(encoderLayers, decoderLayers)) {
        if (stopped && stopped()) fail(QStringLiteral("it was stopped"));
        const auto found = tensors.find(source);
        if (found == tensors.end()) fail(QStringLiteral("the checkpoint has no tensor %1").arg(source));
        const Tensor& t = found->second;
        // numpy's squeeze: every dimension of one goes; the convolution biases become (n, 1).
        std::vector<qint64> shape;
        for (const qint64 d : t.shape)
            if (d != 1) shape.push_back(d);
        if (name == QLatin1String("encoder.conv1.bias") || name == QLatin1String("encoder.conv2.bias")) {
            const qint64 n = shape.empty() ? 1 : shape.front();
            shape = {n, 1};
        }
        const qint64 count = (t.end - t.start) / (t.dtype == QLatin1String("F32") ? 4 : 2);
        // Whisper was trained and published in float16: every value survives the round trip.
        halves.resize(std::size_t(count));
        const uchar* data = body + t.start;
        if (t.dtype == QLatin1String("F32")) {
            for (qint64 i = 0; i < count; ++i) {
                float v;
                std::memcpy(&v, data + 4 * i, 4);
                halves[std::size_t(i)] = toHalf(v);
            }
        } else {
            std::memcpy(halves.data(), data, std::size_t(count) * 2);
        }
        const bool asFloat32 = shape.size() < 2 || keptAsFloat32(name);
        const QByteArray encoded = name.toUtf8();
        out.writeInt(std::int32_t(shape.size()));
        out.writeInt(std::int32_t(encoded.size()));
        out.writeInt(asFloat32 ? 0 : 1);
        for (auto d = shape.rbegin(); d != shape.rend(); ++d) out.writeInt(std::int32_t(*d));
        out.write(encoded.constData(), encoded.size());
        if (asFloat32) {
            floats.resize(halves.size());
            std::transform(halves.begin(), halves.end(), floats.begin(), fromHalf);
            out.write(floats.data(), qint64(floats.size() * sizeof(float)));
        } else {
            out.write(halves.data(), qint64(halves.size() * sizeof(std::uint16_t)));
        }
    }
    const QByteArray sha1 = out.sha1Hex();
    if (!expectedSha1Hex.isEmpty() && sha1 != expectedSha1Hex.toLower())
        fail(QStringLiteral("the converted model's SHA-1 is %1, not the expected %2")
                 .arg(QString::fromLatin1(sha1), QString::fromLatin1(expectedSha1Hex)));
    out.commit();
    return sha1;
}

}  // namespace corvanta
