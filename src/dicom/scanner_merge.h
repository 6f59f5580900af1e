#pragma once

// A scanner's measurements into a report's values: each value the template has a field for fills
// it (per fetus by the scanner's fetus number), marked as from the scanner; a value already there
// that differs stays, and the difference becomes a warning naming both (the report's checks raise
// it while the two disagree). What the program cannot place is said, never guessed.

#include "dicom/dicom_objects.h"
#include "models/report_template.h"
#include "models/value_notes.h"

#include <QStringList>

namespace corvanta::dicom {

struct ScannerMerge {
    ValuesMap values{};
    ValueNotes notes{};
    int filled = 0;       // fields filled from the scanner
    int agreed = 0;       // fields whose value the scanner confirmed
    QStringList lines{};  // what was not taken and the codes not known, one line each, plain text
};

ScannerMerge mergeScannerReport(const ReportTemplate& reportTemplate, ValuesMap values, ValueNotes notes,
                                const ScannerReport& scanner);

// The warning for a value that disagrees with the scanner's, or none: "BPD: 50 mm in the report,
// 52.3 mm from the scanner."
std::optional<QString> scannerDisagreement(const TemplateField& field, const QString& value, const QString& scanned);

}  // namespace corvanta::dicom
