#pragma once
// The command line's way to the on-device speech model: `corvanta --fetch-model` installs it where
// the program keeps it, with the program's own download (the mirror from the environment file, the
// published checksum, a progress line), without a window. scripts/run uses it before the first start.

#include <QString>

namespace corvanta {

// Installs the model unless it is already there and sound. Says what happens on standard output
// (why, when it fails) and returns the process's exit code: 0 installed, 1 not.
int fetchSpeechModel(const QString& envFile);

}  // namespace corvanta
