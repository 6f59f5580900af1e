#pragma once
// A signed report as another system receives it: who, when, by whom, its status, the PDF, and each
// coded value (measurements, calculated values and centiles) with its code, unit and fetus. The FHIR
// bundle and the HL7 v2 message are both written from it, so that the two say the same.

#include "models/date_time.h"
#include "models/patient.h"
#include "models/report.h"
#include "services/clinical_codes.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace corvanta {

struct ReportVersion;

// The report's own code, an obstetric ultrasound study: LOINC 11525-3, as the LOINC Imaging
// Document Codes value set (1.3.6.1.4.1.12009.10.2.5) lists it.
codes::Code obstetricUltrasoundReportCode();

// How a value is sent.
enum class SentValue {
    quantity,  // a number with a UCUM unit (a gestational age in days)
    date,      // a calendar date
};

// Where the report stands for the receiving system.
enum class ResultStatus {
    preliminary,  // a draft exported before signing
    final,        // a signed report (its first signing)
    amended,      // a signed report that corrects an earlier signed version
    appended,     // a signed report with signed text added after its signing (an addendum)
};

struct RecordValue {
    QString key{};       // the key in the values map ("crl", "fetus2.crl", "efw" for a centile)
    QString fieldKey{};  // the plain key of the field
    int fetus = 0;       // 0: of the pregnancy (a singleton's values too); n: of fetus n of a multiple pregnancy
    codes::Code code{};
    QString display{};  // the name a receiving system shows
    QString label{};    // the field's label, as the report prints it
    SentValue kind = SentValue::quantity;
    double number = 0;     // a quantity (days for a gestational age)
    QString numberText{};  // the number as written, with a decimal point ("30.5")
    QString ucum{};        // the unit's UCUM code
    QString unitText{};    // the unit as the report prints it ("bpm")
    std::optional<QDate> date{};
    // A centile: the comparator of a value printed as "<1st" or ">99th" ("<", ">"; empty otherwise),
    // and the key of the measurement it ranks.
    bool centile = false;
    QString comparator{};
    QString rankedKey{};
    // How the program calculated the value (its formula and source), or, for a centile, the growth
    // standard and the age it was read at; none for a value dictated or typed.
    std::optional<QString> method{};
    // A centile's growth table, by its code.
    std::optional<codes::Code> methodCode{};
};

struct ReportRecord {
    Patient patient{};
    Report report{};
    int64_t version = 0;  // the signed version; 0 for an exported draft
    ResultStatus status = ResultStatus::preliminary;
    DateTime issued{};    // when it was signed (or exported)
    QString performer{};  // the sonographer who signed it
    QString facility{};
    QString title{};  // the report's title
    QString impression{};
    std::optional<QString> accession{};
    std::optional<QString> amendmentReason{};
    // Fetus n (1-based) → its label as the sonographer gave it ("Twin A"), in a multiple pregnancy.
    std::vector<QString> fetusLabels{};
    std::vector<RecordValue> values{};
    QByteArray pdf{};
};

// The coded values of `report` (as stored: its values and notes), in the order of the code table
// (services/clinical_codes), each fetus's after the pregnancy's; values that are blank or cannot be read as their kind
// are left out, never guessed. Centiles follow the measurement they rank, as the report printed them.
std::vector<RecordValue> recordValues(const Report& report);

// The record of a signed `version` of `report` (or of the draft, when `version` is null), with
// its PDF.
ReportRecord reportRecordFor(const Patient& patient, const Report& report, const ReportVersion* version, QByteArray pdf,
                             const QString& facility);

// The same for the report as it stands, from its own signing: a draft is preliminary; a finalized
// report is its signed version (amended when an amendment reopened it).
ReportRecord reportRecordFor(const Patient& patient, const Report& report, QByteArray pdf, const QString& facility);

}  // namespace corvanta
