#include "services/clinical_codes.h"

#include "models/report_template.h"

using namespace Qt::StringLiterals;

namespace corvanta::codes {

namespace {

Code ln(const QString& value, const QString& meaning) { return {value, kLoinc, meaning}; }
Code dcm(const QString& value, const QString& meaning) { return {value, kDicom, meaning}; }
Code own(const QString& value, const QString& meaning) { return {value, kPrivate, meaning}; }
Code ucum(const QString& value, const QString& meaning) { return {value, kUcum, meaning}; }

// Where each code is published. LOINC codes are quoted from the DICOM context groups that list them
// (DICOM PS3.16, Content Mapping Resource), so the SR, FHIR and HL7 v2 say the same thing.
const QString kCid12003 = u"DICOM PS3.16 CID 12003 OB-GYN Dates"_s;
const QString kCid12005 = u"DICOM PS3.16 CID 12005 Fetal Biometry Measurements"_s;
const QString kCid12008 = u"DICOM PS3.16 CID 12008 OB-GYN Amniotic Sac Measurements"_s;
const QString kCid12009 = u"DICOM PS3.16 CID 12009 Early Gestation Biometry Measurements"_s;
const QString kCid12011 = u"DICOM PS3.16 CID 12011 Ultrasound Pelvis and Uterus Measurements"_s;
const QString kCid12018 = u"DICOM PS3.16 CID 12018 OB-GYN Summary"_s;
const QString kCid12019 = u"DICOM PS3.16 CID 12019 OB-GYN Fetus Summary"_s;
const QString kNoPublished = u"no DICOM or LOINC code for this measure: the program's own (99CORVANTA)"_s;

FieldCode row(QString key, Code code, QString display, ValueKind kind, Code unit, QString fieldUnit, double toUnit,
              bool perFetus, ReportSection section, QString source) {
    return {.key = std::move(key),
            .code = std::move(code),
            .display = std::move(display),
            .kind = kind,
            .unit = std::move(unit),
            .fieldUnit = std::move(fieldUnit),
            .toUnit = toUnit,
            .perFetus = perFetus,
            .section = section,
            .source = std::move(source)};
}

}  // namespace

QString fhirSystem(const QString& scheme) {
    if (scheme == (kLoinc)) return u"http://loinc.org"_s;
    if (scheme == (kDicom)) return u"http://dicom.nema.org/resources/ontology/DCM"_s;
    if (scheme == (kUcum)) return u"http://unitsofmeasure.org"_s;
    if (scheme == kPrivate) return u"http://corvanta.app/fhir/CodeSystem/corvanta"_s;
    return {};
}

const std::vector<FieldCode>& fieldCodes() {
    using enum ValueKind;
    using enum ReportSection;
    const Code mm = ucum(u"mm"_s, u"millimeter"_s);
    const Code cm = ucum(u"cm"_s, u"centimeter"_s);
    static const std::vector<FieldCode> rows{
        row(u"lmp"_s, ln(u"8665-2"_s, u"LMP"_s), u"Last menstrual period start date"_s, date, {}, {}, 1, false,
            procedureSummary, kCid12003),
        row(u"fetal_number"_s, ln(u"11878-6"_s, u"Number of Fetuses by US"_s), u"Number of fetuses by US"_s, count,
            ucum(u"{fetuses}"_s, u"fetuses"_s), {}, 1, false, procedureSummary, kCid12018),
        // The age the report gives (by dates or by the dating scan), in days as the fetal biometry group
        // writes it.
        row(u"ga"_s, ln(u"18185-9"_s, u"Gestational Age"_s), u"Gestational age"_s, quantity, ucum(u"d"_s, u"day"_s),
            u"d"_s, 1, false, procedureSummary, kCid12019),
        row(u"edd"_s, ln(u"11778-8"_s, u"EDD"_s), u"Estimated date of delivery"_s, date, {}, {}, 1, false,
            procedureSummary, kCid12003),
        // A mean sac diameter is measured before an embryo is seen: the pregnancy's, not a fetus's.
        row(u"msd"_s, ln(u"11850-5"_s, u"Gestational Sac Diameter"_s), u"Gestational sac mean diameter"_s, quantity, mm,
            u"mm"_s, 1, false, earlyGestation, kCid12009),
        row(u"crl"_s, ln(u"11957-8"_s, u"Crown Rump Length"_s), u"Crown rump length"_s, quantity, mm, u"mm"_s, 1, true,
            earlyGestation, kCid12009),
        row(u"nt"_s, ln(u"33069-6"_s, u"Nuchal Translucency"_s), u"Nuchal translucency"_s, quantity, mm, u"mm"_s, 1,
            true, earlyGestation, kCid12009),
        row(u"fhr"_s, ln(u"11948-7"_s, u"Fetal Heart Rate"_s), u"Fetal heart rate"_s, quantity,
            ucum(u"/min"_s, u"per minute"_s), u"bpm"_s, 1, true, fetusSummary, kCid12019),
        row(u"bpd"_s, ln(u"11820-8"_s, u"Biparietal Diameter"_s), u"Biparietal diameter"_s, quantity, mm, u"mm"_s, 1,
            true, fetalBiometry, kCid12005),
        row(u"hc"_s, ln(u"11984-2"_s, u"Head Circumference"_s), u"Head circumference"_s, quantity, mm, u"mm"_s, 1, true,
            fetalBiometry, kCid12005),
        row(u"ac"_s, ln(u"11979-2"_s, u"Abdominal Circumference"_s), u"Abdominal circumference"_s, quantity, mm,
            u"mm"_s, 1, true, fetalBiometry, kCid12005),
        row(u"fl"_s, ln(u"11963-6"_s, u"Femur Length"_s), u"Femur length"_s, quantity, mm, u"mm"_s, 1, true,
            fetalBiometry, kCid12005),
        row(u"efw"_s, ln(u"11727-5"_s, u"Estimated Weight"_s), u"Estimated fetal weight"_s, quantity,
            ucum(u"g"_s, u"gram"_s), u"g"_s, 1, true, fetusSummary, kCid12019),
        row(u"afi"_s, ln(u"11627-7"_s, u"Amniotic Fluid Index"_s), u"Amniotic fluid index"_s, quantity, cm, u"cm"_s, 1,
            false, amnioticSac, kCid12008),
        row(u"dvp"_s, own(u"DVP"_s, u"Amniotic fluid deepest vertical pocket"_s), u"Deepest vertical pocket"_s,
            quantity, cm, u"cm"_s, 1, false, amnioticSac, kNoPublished),
        row(u"cervix_length"_s, ln(u"11961-0"_s, u"Cervix Length"_s), u"Cervix length"_s, quantity, mm, u"mm"_s, 1,
            false, pelvisAndUterus, kCid12011),
        row(u"placenta_os_distance"_s, own(u"PLACENTA-OS"_s, u"Placental edge to internal os distance"_s),
            u"Placental edge to internal os"_s, quantity, mm, u"mm"_s, 1, false, pelvisAndUterus, kNoPublished),
        row(u"uterus_ap"_s, own(u"UTERUS-AP"_s, u"Uterus anteroposterior diameter"_s),
            u"Uterus anteroposterior diameter"_s, quantity, mm, u"mm"_s, 1, false, pelvisAndUterus, kNoPublished),
    };
    return rows;
}

const FieldCode* fieldCode(const QString& key) {
    QString plain = key;
    if (const auto split = splitFetusKey(key)) plain = split->second;
    for (const FieldCode& c : fieldCodes())
        if (c.key == plain) return &c;
    return nullptr;
}

const FieldCode* fieldCodeByConcept(const QString& value, const QString& scheme) {
    for (const FieldCode& c : fieldCodes())
        if (c.code.value == value && c.code.scheme == scheme) return &c;
    return nullptr;
}

// DICOM PS3.16 CID 12014 OB Fetal Body Weight Equations and Tables.
Code efwFormulaCode(biometry::EfwFormula formula) {
    using enum biometry::EfwFormula;
    switch (formula) {
    case hadlockBpdHcAcFl: return ln(u"11732-5"_s, u"EFW by AC, BPD, FL, HC, Hadlock 1985"_s);
    case hadlockHcAcFl: return ln(u"11746-5"_s, u"EFW by AC, FL, HC, Hadlock 1985"_s);
    case hadlockBpdAcFl: return ln(u"11735-8"_s, u"EFW by AC, BPD, FL, Hadlock 1985"_s);
    case hadlockAcFl: return ln(u"11751-5"_s, u"EFW by AC, FL, Hadlock 1985"_s);
    // Not in CID 12014: Stirnemann J et al., Ultrasound Obstet Gynecol 2017;49:478–86.
    case intergrowthHcAc: return own(u"IG21-EFW-HC-AC"_s, u"EFW by HC, AC, INTERGROWTH-21st, Stirnemann 2017"_s);
    }
    return {};
}

QString measureKey(biometry::Measure measure) {
    using enum biometry::Measure;
    switch (measure) {
    case bpd: return u"bpd"_s;
    case hc: return u"hc"_s;
    case ac: return u"ac"_s;
    case fl: return u"fl"_s;
    case efw: return u"efw"_s;
    }
    return {};
}

// Hadlock's weight standard: DICOM PS3.16 CID 12016 Estimated Fetal Weight Percentile Equations and
// Tables (128041, DCM). The program reads no Hadlock centile of a single measure (his papers give no
// spread), so those have no table. INTERGROWTH-21st is in no DICOM context group (Papageorghiou AT et
// al., Lancet 2014;384:869–79; the weight: Stirnemann 2017): the program's own codes.
std::optional<Code> growthTableCode(biometry::GrowthReference reference, biometry::Measure measure) {
    using enum biometry::Measure;
    if (reference == biometry::GrowthReference::hadlock) {
        if (measure == efw) return dcm(u"128041"_s, u"FWP by GA, Hadlock, 1991"_s);
        return std::nullopt;
    }
    switch (measure) {
    case bpd: return own(u"IG21-BPD"_s, u"BPD by GA, INTERGROWTH-21st, Papageorghiou 2014"_s);
    case hc: return own(u"IG21-HC"_s, u"HC by GA, INTERGROWTH-21st, Papageorghiou 2014"_s);
    case ac: return own(u"IG21-AC"_s, u"AC by GA, INTERGROWTH-21st, Papageorghiou 2014"_s);
    case fl: return own(u"IG21-FL"_s, u"FL by GA, INTERGROWTH-21st, Papageorghiou 2014"_s);
    case efw: return own(u"IG21-EFW"_s, u"EFW by GA, INTERGROWTH-21st, Stirnemann 2017"_s);
    }
    return std::nullopt;
}

// DICOM PS3.16: (125012, DCM) in the fetal biometry group; (11767-1, LN) in CID 12019.
Code centileConcept(biometry::Measure measure) {
    if (measure == biometry::Measure::efw) return ln(u"11767-1"_s, u"EFW percentile rank"_s);
    return dcm(u"125012"_s, u"Growth Percentile rank"_s);
}

// DICOM PS3.16 CID 12013 Gestational Age Equations and Tables, and the program's own codes for the
// two it lacks.
Code ageMethodCode(AgeMethod method) {
    switch (method) {
    case AgeMethod::crlRobinson1975: return ln(u"11914-9"_s, u"CRL, Robinson 1975"_s);
    case AgeMethod::lmp: return ln(u"11885-1"_s, u"Gestational Age by LMP"_s);
    // Papageorghiou AT et al., Ultrasound Obstet Gynecol 2016;48:719–26.
    case AgeMethod::hcIntergrowth2016: return own(u"IG21-GA-HC"_s, u"GA by HC, INTERGROWTH-21st, Papageorghiou 2016"_s);
    // Hadlock FP et al., Radiology 1984;152:497–501: the composite of all four measures.
    case AgeMethod::hadlock1984Composite: return own(u"HADLOCK84-GA-4"_s, u"GA by BPD, HC, AC, FL, Hadlock 1984"_s);
    }
    return {};
}

namespace structure {
Code obgynUltrasoundReport() { return dcm(u"125000"_s, u"OB-GYN Ultrasound Procedure Report"_s); }
Code patientCharacteristics() { return dcm(u"121118"_s, u"Patient Characteristics"_s); }
Code procedureSummary() { return dcm(u"121111"_s, u"Summary"_s); }
Code fetusSummary() { return dcm(u"125008"_s, u"Fetus Summary"_s); }
Code fetalBiometry() { return dcm(u"125002"_s, u"Fetal Biometry"_s); }
Code earlyGestation() { return dcm(u"125009"_s, u"Early Gestation"_s); }
Code amnioticSac() { return dcm(u"121070"_s, u"Findings"_s); }
Code pelvisAndUterus() { return dcm(u"125011"_s, u"Pelvis and Uterus"_s); }
Code biometryGroup() { return dcm(u"125005"_s, u"Biometry Group"_s); }
Code subjectClass() { return dcm(u"121024"_s, u"Subject Class"_s); }
Code fetus() { return dcm(u"121026"_s, u"Fetus"_s); }
Code subjectId() { return dcm(u"121030"_s, u"Subject ID"_s); }
Code fetusNumber() { return dcm(u"121037"_s, u"Fetus Number"_s); }
Code numberOfFetuses() { return ln(u"11878-6"_s, u"Number of Fetuses by US"_s); }
Code equation() { return dcm(u"121420"_s, u"Equation"_s); }
Code tableOfValues() { return dcm(u"121424"_s, u"Table of Values"_s); }
Code derivation() { return dcm(u"121401"_s, u"Derivation"_s); }
Code impression() { return dcm(u"121073"_s, u"Impression"_s); }
Code recommendation() { return dcm(u"121075"_s, u"Recommendation"_s); }
Code findings() { return dcm(u"121070"_s, u"Findings"_s); }
}  // namespace structure

}  // namespace corvanta::codes
