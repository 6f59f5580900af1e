#pragma once

// The one table from the report's field keys to the codes other systems read them by: LOINC and DICOM
// (DCM) concept codes, their display names, UCUM units, and the codes of the equations and growth
// tables the program's calculated values come from. The DICOM structured report, the FHIR resources
// and the HL7 v2 messages all take their codes from here; nothing else writes a code by hand.
//
// Where DICOM and LOINC have no code for what the program does (INTERGROWTH-21st, Stirnemann's weight,
// the deepest vertical pocket), the code is the program's own, in the private coding scheme
// "99CORVANTA" (DICOM private schemes begin with "99"), and says so: a receiver that does not know the
// scheme still reads the meaning.

#include "services/fetal_biometry.h"

#include <QString>

#include <optional>
#include <vector>

namespace corvanta::codes {

// Coding scheme designators, as DICOM writes them, and the system URIs FHIR writes for the same.
inline const QString kLoinc = QStringLiteral("LN");
inline const QString kDicom = QStringLiteral("DCM");
inline const QString kUcum = QStringLiteral("UCUM");
inline const QString kPrivate = QStringLiteral("99CORVANTA");

// One coded concept: its value, its scheme (one of the designators above) and its meaning as the
// scheme names it.
struct Code {
    QString value{};
    QString scheme{};
    QString meaning{};

    bool operator==(const Code&) const = default;
    bool isPrivate() const { return scheme == kPrivate; }
};

// The FHIR system URI of a scheme: "http://loinc.org", "http://dicom.nema.org/resources/ontology/DCM",
// "http://unitsofmeasure.org", or the program's own URI for the private scheme.
QString fhirSystem(const QString& scheme);

// How a field's value is written: a number with a UCUM unit, a date, or a count (no unit, "1").
enum class ValueKind { quantity, date, count };

// Where a measurement sits in the OB-GYN ultrasound report's sections, each a container of its own.
enum class ReportSection {
    fetusSummary,      // per fetus: gestational age, estimated weight, heart rate
    fetalBiometry,     // per fetus: BPD, HC, AC, FL
    earlyGestation,    // per fetus: CRL, gestational sac, yolk sac, nuchal translucency
    amnioticSac,       // the pregnancy: amniotic fluid
    pelvisAndUterus,   // the mother: cervix, uterus
    procedureSummary,  // the pregnancy: number of fetuses, LMP, EDD
};

struct FieldCode {
    QString key{};      // the report field's key (plain; per fetus under fetusKey(n, key))
    Code code{};        // what the value is
    QString display{};  // the name a receiving system shows
    ValueKind kind = ValueKind::quantity;
    Code unit{};            // UCUM (value = the UCUM code, e.g. "mm", "/min", "d"); empty for a date
    QString fieldUnit{};    // the unit the report field holds its number in ("mm", "cm", "bpm", "g")
    double toUnit = 1.0;    // the report's number times this is the value in `unit`
    bool perFetus = false;  // in a multiple pregnancy the value belongs to one fetus
    ReportSection section = ReportSection::fetalBiometry;
    QString source{};  // where the code is published
};

// Every coded field, in report order.
const std::vector<FieldCode>& fieldCodes();
// The row of a field key (plain, or a fetusKey: the fetus prefix is ignored); none for a field
// without a code (free text, choices).
const FieldCode* fieldCode(const QString& key);
// The row whose concept is (value, scheme); none when the program does not know the code. Readers of
// outside data use this and nothing looser: an unknown code is reported, never matched by name.
const FieldCode* fieldCodeByConcept(const QString& value, const QString& scheme);

// The equation an estimated fetal weight comes from (DICOM's OB fetal body weight equations).
Code efwFormulaCode(biometry::EfwFormula formula);
// The growth table a centile of `measure` is read from under `reference`; none where the reference
// has no centile for the measure.
std::optional<Code> growthTableCode(biometry::GrowthReference reference, biometry::Measure measure);
// The concept of a centile: DCM "Growth Percentile rank" for a biometric measure, LOINC "EFW
// percentile rank" for the weight.
Code centileConcept(biometry::Measure measure);
// The report field key of a biometric measure ("bpd", "hc", "ac", "fl", "efw").
QString measureKey(biometry::Measure measure);

// The equations the gestational age by ultrasound comes from.
enum class AgeMethod { crlRobinson1975, hcIntergrowth2016, hadlock1984Composite, lmp };
Code ageMethodCode(AgeMethod method);

// Concepts of the report's structure (document title, sections, observation context), DCM unless
// said.
namespace structure {
Code obgynUltrasoundReport();   // 125000 DCM: the document title
Code patientCharacteristics();  // 121118 DCM
Code procedureSummary();        // 121111 DCM "Summary"
Code fetusSummary();            // 125008 DCM
Code fetalBiometry();           // 125002 DCM
Code earlyGestation();          // 125009 DCM
Code amnioticSac();             // 121070 DCM "Findings": the amniotic fluid's container
Code pelvisAndUterus();         // 125011 DCM
Code biometryGroup();           // 125005 DCM
Code subjectClass();            // 121024 DCM
Code fetus();                   // 121026 DCM
Code subjectId();               // 121030 DCM: the fetus's label ("Twin A")
Code fetusNumber();             // 121037 DCM: the fetus's number, 1 to N
Code numberOfFetuses();         // 11878-6 LN
Code equation();                // 121420 DCM
Code tableOfValues();           // 121424 DCM
Code derivation();              // 121401 DCM
Code impression();              // 121073 DCM "Impression"
Code recommendation();          // 121075 DCM "Recommendation"
Code findings();                // 121070 DCM "Findings"
}  // namespace structure

}  // namespace corvanta::codes
