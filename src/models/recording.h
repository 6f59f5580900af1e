#pragma once

#include "models/date_time.h"
#include "models/long_text.h"
#include "models/duration.h"
#include "models/enums.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace corvanta {

// One dictation take and its processing state (box "recordings"). Every member has an initialiser
// so that designated initialisers may leave members out.
struct Recording {
    QString id{};
    QString patientId{};
    std::optional<QString> reportId{};  // absent until a report has been made from the take
    RecordingStatus status = RecordingStatus::ready;
    std::optional<QString> audioFilePath{};  // a file path, or a stored-audio key beginning "webaudio:"
    std::optional<Duration> duration{};      // set when capture stops
    DateTime createdAt{};
    std::optional<DateTime> updatedAt{};
    std::optional<DateTime> startedAt{};
    std::optional<DateTime> stoppedAt{};
    LongText transcriptionText{};
    bool isTranscribed = false;
    bool isProcessing = false;  // being, or waiting to be, turned into a report
    std::optional<QString> processingError{};      // "CODE: detail", as shown to the user
    std::optional<QString> transcriptionSource{};  // "api" or "on_device"
    // The scan type chosen when the take was recorded (its label); older records have none and use
    // the patient's.
    std::optional<QString> scanType{};

    // When the dictation was spoken: the start of the take, else its creation.
    DateTime examTime() const { return startedAt.value_or(createdAt); }

    // What copyWith may change; a member left empty keeps the current value.
    struct Changes {
        std::optional<QString> reportId{};
        std::optional<RecordingStatus> status{};
        std::optional<QString> audioFilePath{};
        std::optional<Duration> duration{};
        std::optional<DateTime> updatedAt{};
        std::optional<DateTime> stoppedAt{};
        std::optional<QString> transcriptionText{};
        std::optional<bool> isTranscribed{};
        std::optional<bool> isProcessing{};
        // The one field that can be cleared: outer empty = keep the current error; inner empty
        // (`.processingError = std::optional<QString>{}`) = remove a stale error.
        std::optional<std::optional<QString>> processingError{};
        std::optional<QString> transcriptionSource{};
        std::optional<QString> scanType{};
    };

    // id, patientId, createdAt and startedAt are always kept.
    Recording copyWith(const Changes& changes) const;
    // Keys in a fixed order; absent values are null; duration in whole milliseconds. (The scan type
    // kept with a take is the program's own addition and not part of this form.)
    nlohmann::ordered_json toJson() const;

    bool operator==(const Recording&) const = default;
};

}  // namespace corvanta
