#pragma once
// How the program's records are stored: each one's type id and encoder. The store itself knows no
// record; a new stored type gets its encoder here and one line in registerRecordAdapters.

#include "store/value_codec.h"

namespace corvanta {

// Type ids are the program's own choice and are part of the file format: never reuse one.
namespace type_ids {
constexpr int kPatient = 0;
constexpr int kReportStatus = 1;
constexpr int kSyncStatus = 2;
constexpr int kTemplateType = 3;
constexpr int kReport = 4;
constexpr int kRecordingStatus = 5;
constexpr int kRecording = 6;
constexpr int kDuration = 7;
constexpr int kReportVersion = 8;
constexpr int kPregnancy = 9;
}  // namespace type_ids

// Registers the ten encoders in start-up order: Patient, Report, Recording, ReportStatus,
// SyncStatus, TemplateType, RecordingStatus, Duration, ReportVersion, Pregnancy.
void registerRecordAdapters(AdapterRegistry& registry);

// A registry holding the ten encoders, built once; what the program's boxes are opened with.
std::shared_ptr<const AdapterRegistry> recordRegistry();

}  // namespace corvanta

namespace type_ids = corvanta::type_ids;
