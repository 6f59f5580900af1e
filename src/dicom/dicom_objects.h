#pragma once

// The DICOM objects the program writes (the report as an Encapsulated PDF and as an OB-GYN
// ultrasound structured report) and reads (a scanner's structured report). Files are written whole
// to a temporary name, synced and renamed, so a file under its name is always complete. No DCMTK
// type crosses this header.

#include "services/clinical_codes.h"

#include <QByteArray>
#include <QMetaType>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvanta::dicom {

// The patient and study an object belongs to.
struct StudyContext {
    QString patientName{};  // "Given Family"
    QString patientId{};
    std::optional<QDate> birthDate{};
    QString sex{};  // "F", "M", "O" or empty
    QString studyInstanceUid{};
    QString accessionNumber{};
    QDateTime studyDateTime{};  // the examination
};

// An instance the new one replaces (an amended report's earlier version).
struct InstanceRef {
    QString studyInstanceUid{};
    QString seriesInstanceUid{};
    QString sopClassUid{};
    QString sopInstanceUid{};
};

// One measured or calculated value of the report, in the field's unit (codes::FieldCode::fieldUnit).
struct SrValue {
    QString key{};  // plain field key ("bpd")
    int fetus = 0;  // 1..N for a per-fetus value; 0 for the pregnancy's
    double value = 0;
    std::optional<codes::Code> equation{};  // how a calculated value was calculated
    std::optional<double> centile{};        // its centile, 0–100
    std::optional<codes::Code> centileTable{};
};

struct SrContent {
    StudyContext study{};
    QString observerName{};  // the sonographer who signed
    std::vector<SrValue> values{};
    int fetusCount = 1;
    QStringList fetusLabels{};  // "Twin A", … (may be shorter than fetusCount)
    std::optional<QDate> lmp{};
    std::optional<QDate> edd{};
    std::optional<int> gestationalAgeDays{};
    std::optional<codes::Code> gestationalAgeMethod{};
    QString impression{};
    QString recommendation{};
    bool final = true;                        // completion: complete and verified (signed)
    std::vector<InstanceRef> predecessors{};  // earlier versions of this report
};

// What one written object is.
struct WrittenObject {
    QString file{};
    InstanceRef instance{};
};

struct WriteResult {
    std::optional<WrittenObject> object{};
    QString problem{};  // why nothing was written
};

// The DICOM SOP class UIDs the program writes and reads.
QString comprehensiveSrClassUid();
QString encapsulatedPdfClassUid();
// A new UID under the program's root.
QString newUid();

// `seriesUid` and `sopInstanceUid` are given by the caller so that a retry after a crash writes the
// same instance again instead of a second one.
WriteResult writeReportSr(const QString& path, const SrContent& content, const QString& seriesUid,
                          const QString& sopInstanceUid, int instanceNumber);
WriteResult writeReportPdf(const QString& path, const StudyContext& study, const QByteArray& pdf, const QString& title,
                           const QString& seriesUid, const QString& sopInstanceUid, int instanceNumber,
                           const std::vector<InstanceRef>& predecessors);

// ------------------------------------------------------------------ a scanner's report

struct ScannerValue {
    QString key{};     // the report field it fills
    int fetus = 0;     // 0: the pregnancy's, or a singleton's; 1..N from the report's fetus number
    double value = 0;  // in the field's unit
    QString asSent{};  // "52.3 mm" as the scanner wrote it
};

// A code the program does not map, as the scanner named it.
struct UnknownCode {
    codes::Code code{};
    QString valueText{};  // "4.1 mm"
};

struct ScannerReport {
    QString patientId{};
    QString patientName{};
    QString studyInstanceUid{};
    QString sopInstanceUid{};
    std::vector<ScannerValue> values{};
    std::vector<UnknownCode> unknown{};
    QStringList problems{};  // values not taken, each with its reason
};

inline constexpr qint64 kMaxObjectBytes = 16 * 1024 * 1024;

struct ReadResult {
    std::optional<ScannerReport> report{};
    QString problem{};  // why the file is not a report the program can read
};
ReadResult readScannerSr(const QString& path);

}  // namespace corvanta::dicom
Q_DECLARE_METATYPE(corvanta::dicom::ScannerReport)
