#include "models/patient.h"

#include "models/record_support.h"

namespace corvanta {

Patient Patient::copyWith(const Changes& changes) const {
    Patient copy = *this;
    applyChange(copy.fullName, changes.fullName);
    applyChange(copy.hospitalId, changes.hospitalId);
    applyChange(copy.age, changes.age);
    applyChange(copy.scanType, changes.scanType);
    applyChange(copy.updatedAt, changes.updatedAt);
    applyChange(copy.gender, changes.gender);
    applyChange(copy.dateOfBirth, changes.dateOfBirth);
    return copy;
}

nlohmann::ordered_json Patient::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = recordJsonValue(id);
    json["fullName"] = recordJsonValue(fullName);
    json["hospitalId"] = recordJsonValue(hospitalId);
    json["age"] = recordJsonValue(age);
    json["scanType"] = recordJsonValue(scanType);
    json["createdAt"] = recordJsonValue(createdAt);
    json["updatedAt"] = recordJsonValue(updatedAt);
    json["gender"] = recordJsonValue(gender);
    // Only when known, so that a patient without one reads as before.
    if (dateOfBirth) json["dateOfBirth"] = dateOfBirth->toString(Qt::ISODate).toStdString();
    return json;
}

}  // namespace corvanta
