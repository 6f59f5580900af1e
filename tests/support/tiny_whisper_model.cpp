#include "tiny_whisper_model.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>
#include <qfloat16.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The layout read by whisper.cpp's model loader: magic, hyper-parameters, mel filter bank, vocabulary,
// then every tensor as (dimensions, name length, type, sizes, name, data).
constexpr quint32 kMagic = 0x67676d6c;  // "ggml"

// The English-only vocabulary size: whisper.cpp places its special tokens (end of text, start of
// transcript, timestamps...) at fixed ids that need exactly this many.
constexpr int kVocab = 51864;
constexpr int kTextTokens = 50256;  // ids below the end-of-text token; the loader names the rest
constexpr int kAudioCtx = 1500;     // encoder positions in one 30 s window
constexpr int kTextCtx = 448;
constexpr int kState = 32;
constexpr int kHeads = 2;
constexpr int kLayers = 1;
constexpr int kMels = 80;
constexpr int kFftBins = 201;  // 1 + 400 / 2

enum TensorType : qint32 { F32 = 0, F16 = 1 };

class ModelWriter {
public:
    explicit ModelWriter(unsigned seed) : random_(seed) {}

    void i32(qint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out_.append(b, 4);
    }
    void f32(float v) {
        char b[4];
        qToLittleEndian(v, b);
        out_.append(b, 4);
    }
    void f16(float v) {
        const qfloat16 h(v);
        quint16 bits;
        static_assert(sizeof(h) == sizeof(bits));
        std::memcpy(&bits, &h, sizeof bits);
        char b[2];
        qToLittleEndian(bits, b);
        out_.append(b, 2);
    }
    void bytes(const std::string& s) { out_.append(s.data(), qsizetype(s.size())); }

    // A tensor of random values in [-scale, scale]; with scale 0 every value is `fill`.
    void tensor(const std::string& name, TensorType type, std::vector<int> shape, float scale, float fill = 0) {
        i32(qint32(shape.size()));
        i32(qint32(name.size()));
        i32(type);
        qint64 count = 1;
        for (int n : shape) {
            i32(n);
            count *= n;
        }
        bytes(name);
        std::uniform_real_distribution<float> uniform(-scale, scale);
        for (qint64 i = 0; i < count; ++i) {
            const float v = scale > 0 ? uniform(random_) : fill;
            type == F16 ? f16(v) : f32(v);
        }
    }
    // Layer norm: gain 1, bias 0.
    void norm(const std::string& prefix, int n) {
        tensor(prefix + ".weight", F32, {n}, 0, 1);
        tensor(prefix + ".bias", F32, {n}, 0, 0);
    }
    void attention(const std::string& prefix) {
        const float s = 0.2f;
        tensor(prefix + ".query.weight", F16, {kState, kState}, s);
        tensor(prefix + ".query.bias", F32, {kState}, s);
        tensor(prefix + ".key.weight", F16, {kState, kState}, s);
        tensor(prefix + ".value.weight", F16, {kState, kState}, s);
        tensor(prefix + ".value.bias", F32, {kState}, s);
        tensor(prefix + ".out.weight", F16, {kState, kState}, s);
        tensor(prefix + ".out.bias", F32, {kState}, s);
    }
    void mlp(const std::string& prefix) {
        norm(prefix + "mlp_ln", kState);
        tensor(prefix + "mlp.0.weight", F16, {kState, 4 * kState}, 0.2f);
        tensor(prefix + "mlp.0.bias", F32, {4 * kState}, 0.2f);
        tensor(prefix + "mlp.2.weight", F16, {4 * kState, kState}, 0.1f);
        tensor(prefix + "mlp.2.bias", F32, {kState}, 0.1f);
    }

    const QByteArray& data() const { return out_; }

private:
    QByteArray out_;
    std::mt19937 random_;
};

// Short, distinct, printable token texts; id 220 is the single space, which the decoder looks up.
std::string tokenText(int id) {
    if (id == 220) return " ";
    std::string s = " ";
    for (int n = id; ; n = n / 26 - 1) {
        s.insert(s.begin() + 1, char('a' + n % 26));
        if (n < 26) break;
    }
    return s;
}

}  // namespace

void writeTinyWhisperModel(const QString& path, unsigned seed) {
    ModelWriter w(seed);
    w.i32(qint32(kMagic));
    for (int v : {kVocab, kAudioCtx, kState, kHeads, kLayers, kTextCtx, kState, kHeads, kLayers, kMels, int(F16)}) {
        w.i32(v);
    }

    // Triangular mel filters spread evenly over the FFT bins.
    w.i32(kMels);
    w.i32(kFftBins);
    const float step = float(kFftBins - 1) / float(kMels + 1);
    for (int m = 0; m < kMels; ++m) {
        const float centre = step * float(m + 1);
        for (int k = 0; k < kFftBins; ++k) w.f32(std::max(0.0f, 1.0f - std::abs(float(k) - centre) / step));
    }

    w.i32(kTextTokens);
    for (int id = 0; id < kTextTokens; ++id) {
        const std::string text = tokenText(id);
        w.i32(qint32(text.size()));
        w.bytes(text);
    }

    w.tensor("encoder.positional_embedding", F32, {kState, kAudioCtx}, 0.1f);
    w.tensor("encoder.conv1.weight", F16, {3, kMels, kState}, 0.1f);
    w.tensor("encoder.conv1.bias", F32, {1, kState}, 0.1f);
    w.tensor("encoder.conv2.weight", F16, {3, kState, kState}, 0.1f);
    w.tensor("encoder.conv2.bias", F32, {1, kState}, 0.1f);
    w.norm("encoder.ln_post", kState);
    for (int i = 0; i < kLayers; ++i) {
        const std::string block = "encoder.blocks." + std::to_string(i) + ".";
        w.norm(block + "attn_ln", kState);
        w.attention(block + "attn");
        w.mlp(block);
    }

    w.tensor("decoder.positional_embedding", F32, {kState, kTextCtx}, 0.1f);
    w.tensor("decoder.token_embedding.weight", F16, {kState, kVocab}, 0.5f);
    w.norm("decoder.ln", kState);
    for (int i = 0; i < kLayers; ++i) {
        const std::string block = "decoder.blocks." + std::to_string(i) + ".";
        w.norm(block + "attn_ln", kState);
        w.attention(block + "attn");
        w.norm(block + "cross_attn_ln", kState);
        w.attention(block + "cross_attn");
        w.mlp(block);
    }

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(w.data()) != w.data().size()) {
        throw std::runtime_error("Could not write the test model " + path.toStdString());
    }
}
