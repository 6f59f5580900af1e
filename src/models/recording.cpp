#include "models/recording.h"

#include "models/record_support.h"

namespace corvanta {

Recording Recording::copyWith(const Changes& changes) const {
    Recording copy = *this;
    applyChange(copy.reportId, changes.reportId);
    applyChange(copy.status, changes.status);
    applyChange(copy.audioFilePath, changes.audioFilePath);
    applyChange(copy.duration, changes.duration);
    applyChange(copy.updatedAt, changes.updatedAt);
    applyChange(copy.stoppedAt, changes.stoppedAt);
    applyChange(copy.transcriptionText, changes.transcriptionText);
    applyChange(copy.isTranscribed, changes.isTranscribed);
    applyChange(copy.isProcessing, changes.isProcessing);
    if (changes.processingError)
        copy.processingError = *changes.processingError;  // may be empty: that clears the error
    applyChange(copy.transcriptionSource, changes.transcriptionSource);
    applyChange(copy.scanType, changes.scanType);
    return copy;
}

nlohmann::ordered_json Recording::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = recordJsonValue(id);
    json["patientId"] = recordJsonValue(patientId);
    json["reportId"] = recordJsonValue(reportId);
    json["status"] = recordJsonValue(status);
    json["audioFilePath"] = recordJsonValue(audioFilePath);
    json["duration"] = recordJsonValue(duration);
    json["createdAt"] = recordJsonValue(createdAt);
    json["updatedAt"] = recordJsonValue(updatedAt);
    json["startedAt"] = recordJsonValue(startedAt);
    json["stoppedAt"] = recordJsonValue(stoppedAt);
    json["transcriptionText"] = recordJsonValue(transcriptionText);
    json["isTranscribed"] = recordJsonValue(isTranscribed);
    json["isProcessing"] = recordJsonValue(isProcessing);
    json["processingError"] = recordJsonValue(processingError);
    json["transcriptionSource"] = recordJsonValue(transcriptionSource);
    return json;
}

}  // namespace corvanta
