#pragma once
// Reads what the service needs to know about an uploaded recording — whether it is audio at all and
// how long it plays — straight from the uploaded bytes, with FFmpeg.

#include <optional>
#include <string>
#include <string_view>

struct AudioProbe {
    bool readable = false;
    std::optional<double> seconds;  // absent when the container does not say
    std::string problem;            // why the bytes are not readable audio
    bool tooDemanding = false;      // reading it would take more memory than an upload may
};

// `fileName` only helps FFmpeg guess the container from the extension; nothing is opened by name.
// What probing may read and allocate is bounded (see audio_probe.cpp), and at most two uploads are
// probed at once.
AudioProbe probeAudio(std::string_view bytes, const std::string& fileName);
