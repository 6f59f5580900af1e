#pragma once
// A whisper.cpp model file with random weights and the smallest shapes the engine accepts, for tests
// that need the real engine to load a model and run on audio. Its transcripts are meaningless; the
// same seed always gives the same file.

#include <QString>

// Writes the model to `path` (about 4 MB). Throws std::runtime_error when the file cannot be written.
void writeTinyWhisperModel(const QString& path, unsigned seed = 1);
