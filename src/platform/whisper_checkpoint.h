#pragma once
// Turns a Whisper checkpoint in the model hub's layout (openai/whisper-*: config.json, vocab.json and
// model.safetensors in one folder) into the ggml file the speech engine loads, the way
// tools/whisper-convert/hf_to_ggml.py does, byte for byte: the same header, the log-mel filter bank,
// the GPT-2 byte-level vocabulary and the tensors under the original checkpoint's names and in its
// order, matrices as float16 and vectors, convolution biases and positional embeddings as float32.
// The program uses it when the hub serves only the original checkpoints, so that a model chosen in
// Settings can be installed there too.

#include "platform/whisper_runner.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace corvanta {

// Writes the ggml model of the checkpoint in `checkpointDir` to `outPath`, whole or not at all (a
// temporary file beside it, renamed into place only when complete and, when `expectedSha1Hex` is not
// empty, when its SHA-1 matches). Gives the SHA-1 (hex) of what was written. Throws WhisperError for
// a checkpoint that cannot be read or converted, a file that cannot be written, a SHA-1 that differs,
// or `stopped` saying so between tensors; nothing is left at `outPath` then. Reads the tensors through a memory
// map, so it needs little memory beyond one tensor at a time.
QByteArray convertWhisperCheckpoint(const QString& checkpointDir, const QString& outPath,
                                    const QByteArray& expectedSha1Hex = {}, const std::function<bool()>& stopped = {});

// The files of a checkpoint the conversion reads, in the order they are best fetched (the large one
// last).
inline constexpr const char* kWhisperCheckpointFiles[] = {"config.json", "vocab.json", "model.safetensors"};

}  // namespace corvanta
