// The signed report as other systems receive it: the FHIR R4 bundle (checked by the FHIR validator)
// and the HL7 v2.5.1 message (read back by python-hl7), both written from one report record.
#include "interchange_tools.h"

#include "models/report.h"
#include "models/report_version.h"
#include "services/fetal_biometry.h"
#include "services/fhir_report.h"
#include "services/hl7_report.h"
#include "services/report_record.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace corvanta;
using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace {

const QByteArray kPdf = QByteArray("%PDF-1.4\n% a small stand-in document\n%%EOF\n");

Patient patient(const QString& name = u"Jane Doe"_s, const QString& id = u"H 42/7"_s) {
    return Patient{.id = u"p1"_s,
                   .fullName = name,
                   .hospitalId = id,
                   .age = 31,
                   .createdAt = DateTime::fromLocal(2027, 1, 2, 9, 0),
                   .gender = u"Female"_s,
                   .dateOfBirth = QDate(1995, 6, 14)};
}

// A second-trimester report: biometry with centiles, a calculated EFW, the age and due date.
Report secondTrimester(ValuesMap values = {}, ValueNotes notes = {}) {
    if (values.isEmpty()) {
        values = {{u"bpd"_s, u"52.1"_s},
                  {u"hc"_s, u"190,5 mm"_s},
                  {u"ac"_s, u"162"_s},
                  {u"fl"_s, u"35.40"_s},
                  {u"efw"_s, u"395"_s},
                  {u"ga"_s, u"21w 4d"_s},
                  {u"edd"_s, u"2027-05-20"_s},
                  {u"impression"_s,
                   u"Single live intrauterine pregnancy | growth ^ normal & <fine> ~ \\ ok.\nSecond line."_s},
                  {u"sonographer"_s, u"T. Castellan, RDMS"_s},
                  {u"accession"_s, u"ACC-1001"_s}};
        notes.calculated.insert(u"efw"_s, u"Hadlock 1985 (BPD, HC, AC, FL)"_s);
        GrowthReadings growth{.reference = biometry::referenceId(biometry::GrowthReference::intergrowth21st),
                              .ageDays = 151,
                              .ageSource = u"by CRL of 2026-11-02"_s};
        growth.readings.insert(u"hc"_s, u"45th centile"_s);
        growth.readings.insert(u"ac"_s, u"<1st centile"_s);
        growth.readings.insert(u"efw"_s, u"EFW (Stirnemann 2017): 12th centile"_s);
        growth.readings.insert(u"fl"_s, u"Outside the standard's weeks: no centile."_s);
        notes.growth = growth;
    }
    return Report{.id = u"r1"_s,
                  .patientId = u"p1"_s,
                  .templateType = TemplateType::obstetric,
                  .status = ReportStatus::finalized,
                  .createdAt = DateTime::fromLocal(2027, 1, 3, 10, 15),
                  .templateOverride = u"OBSTETRIC_SCAN"_s,
                  .structuredJson = Report::encodeStructured(values, {}, notes),
                  .scannedAt = DateTime::fromLocal(2027, 1, 3, 10, 0)};
}

Report twins() {
    ValuesMap v{{u"fetal_number"_s, u"2"_s},
                {u"fetus1.label"_s, u"Twin A"_s},
                {u"fetus1.bpd"_s, u"50"_s},
                {u"fetus1.hc"_s, u"185"_s},
                {u"fetus2.label"_s, u"Twin B"_s},
                {u"fetus2.bpd"_s, u"49"_s},
                {u"fetus2.efw"_s, u"380 g"_s},
                {u"ga"_s, u"21w 0d"_s},
                {u"impression"_s, u"Dichorionic diamniotic twins."_s}};
    return secondTrimester(v);
}

ReportVersion addendum(int64_t n) {
    return ReportVersion{.id = u"v%1"_s.arg(n),
                         .reportId = u"r1"_s,
                         .version = n,
                         .finalizedAt = DateTime::fromLocal(2027, 1, 4, 9, 0),
                         .kind = ReportVersion::kAddendum,
                         .signedBy = u"T. Castellan, RDMS"_s};
}

ReportVersion version(int64_t n, bool amended) {
    ReportVersion v{.id = u"v%1"_s.arg(n),
                    .reportId = u"r1"_s,
                    .version = n,
                    .finalizedAt = DateTime::fromLocal(2027, 1, 3, 11 + int(n), 5),
                    .signedBy = u"T. Castellan, RDMS"_s};
    if (amended) {
        v.kind = ReportVersion::kAmended;
        v.reason = u"EFW corrected"_s;
        v.supersedes = n - 1;
    }
    return v;
}

ReportRecord record(const Report& report, std::optional<ReportVersion> v) {
    return reportRecordFor(patient(), report, v ? &*v : nullptr, kPdf, u"Larchfield Women’s Clinic"_s);
}

std::vector<json> resources(const json& bundle, const std::string& type) {
    std::vector<json> out;
    for (const auto& e : bundle["entry"])
        if (e["resource"]["resourceType"] == type) out.push_back(e);
    return out;
}

const json* observationCoded(const json& bundle, const std::string& code, int occurrence = 1) {
    for (const auto& e : bundle["entry"])
        if (e["resource"]["resourceType"] == "Observation" && e["resource"]["code"]["coding"][0]["code"] == code &&
            --occurrence == 0)
            return &e;
    return nullptr;
}

QString writeFile(const QDir& dir, const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

}  // namespace

// ------------------------------------------------------------------------------------ the record

TEST(ReportRecord, TakesEachCodedValueWithItsUnitMethodAndCentileAsPrinted) {
    const ReportRecord r = record(secondTrimester(), version(1, false));
    EXPECT_EQ(r.status, ResultStatus::final);
    EXPECT_EQ(r.performer, u"T. Castellan, RDMS"_s);
    EXPECT_EQ(r.accession, u"ACC-1001"_s);
    QStringList seen;
    for (const RecordValue& v : r.values) seen << v.key + (v.centile ? u"%"_s : QString());
    // FL has a reading but no centile: nothing is sent for it beyond the measurement.
    EXPECT_EQ(seen, (QStringList{u"ga"_s, u"edd"_s, u"bpd"_s, u"hc"_s, u"hc%"_s, u"ac"_s, u"ac%"_s, u"fl"_s, u"efw"_s,
                                 u"efw%"_s}));
    const auto find = [&](const QString& key, bool centile) {
        for (const RecordValue& v : r.values)
            if (v.key == key && v.centile == centile) return v;
        return RecordValue{};
    };
    EXPECT_EQ(find(u"hc"_s, false).numberText, u"190.5"_s);
    EXPECT_EQ(find(u"fl"_s, false).numberText, u"35.40"_s);
    EXPECT_EQ(find(u"ga"_s, false).number, 151);
    EXPECT_EQ(find(u"edd"_s, false).date, QDate(2027, 5, 20));
    EXPECT_EQ(find(u"efw"_s, false).method, u"Hadlock 1985 (BPD, HC, AC, FL)"_s);
    EXPECT_EQ(find(u"ac"_s, true).comparator, u"<"_s);
    EXPECT_EQ(find(u"ac"_s, true).number, 1);
    EXPECT_TRUE(find(u"efw"_s, true).method->contains(u"INTERGROWTH-21st"_s));
    EXPECT_TRUE(find(u"efw"_s, true).method->contains(u"EFW (Stirnemann 2017)"_s));
    EXPECT_EQ(find(u"efw"_s, true).code.value, u"11767-1"_s);
    EXPECT_EQ(find(u"hc"_s, true).code.value, u"125012"_s);
    EXPECT_EQ(find(u"hc"_s, true).methodCode->value, u"IG21-HC"_s);
}

TEST(ReportRecord, LeavesOutWhatCannotBeReadRatherThanGuessing) {
    const Report report = secondTrimester({{u"bpd"_s, u"about 50"_s},
                                           {u"hc"_s, u"19 cm"_s},
                                           {u"ac"_s, u""_s},
                                           {u"edd"_s, u"next May"_s},
                                           {u"fl"_s, u"33"_s}});
    const ReportRecord r = record(report, version(1, false));
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_EQ(r.values[0].key, u"fl"_s);
}

TEST(ReportRecord, StatusFollowsTheSigning) {
    struct Case {
        std::optional<ReportVersion> version;
        ResultStatus status;
        const char* report;
        const char* observations;
    };
    for (const Case& c : {Case{std::nullopt, ResultStatus::preliminary, "preliminary", "preliminary"},
                          Case{version(1, false), ResultStatus::final, "final", "final"},
                          Case{version(2, true), ResultStatus::amended, "amended", "amended"},
                          // An addendum adds text; the values stand as signed.
                          Case{addendum(3), ResultStatus::appended, "appended", "final"}}) {
        const ReportRecord r = record(secondTrimester(), c.version);
        EXPECT_EQ(r.status, c.status);
        const json bundle = fhirTransactionBundle(r);
        EXPECT_EQ(resources(bundle, "DiagnosticReport").at(0)["resource"]["status"], c.report);
        for (const auto& o : resources(bundle, "Observation")) EXPECT_EQ(o["resource"]["status"], c.observations);
    }
}

// ------------------------------------------------------------------------------------ FHIR

TEST(FhirBundle, CarriesTheReportItsValuesAndThePdf) {
    const json b = fhirTransactionBundle(record(secondTrimester(), version(1, false)));
    EXPECT_EQ(b["type"], "transaction");
    const json report = resources(b, "DiagnosticReport").at(0)["resource"];
    EXPECT_EQ(report["code"]["coding"][0]["code"], "11525-3");
    EXPECT_EQ(report["code"]["coding"][0]["system"], "http://loinc.org");
    EXPECT_EQ(report["conclusion"].get<std::string>().rfind("Single live intrauterine pregnancy | growth ^", 0), 0u);
    EXPECT_EQ(report["performer"][0]["display"], "T. Castellan, RDMS");
    EXPECT_EQ(report["effectiveDateTime"].get<std::string>().substr(0, 19), "2027-01-03T10:00:00");
    EXPECT_EQ(report["issued"].get<std::string>().substr(0, 19), "2027-01-03T12:05:00");
    // The markup of the impression stays text in the narrative.
    EXPECT_NE(report["text"]["div"].get<std::string>().find("&lt;fine&gt;"), std::string::npos);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(report["presentedForm"][0]["data"].get<std::string>())),
              kPdf);
    EXPECT_EQ(report["presentedForm"][0]["contentType"], "application/pdf");
    EXPECT_EQ(report["result"].size(), resources(b, "Observation").size());
    EXPECT_EQ(report["identifier"][1]["value"], "ACC-1001");

    const json patient = resources(b, "Patient").at(0);
    EXPECT_EQ(patient["resource"]["identifier"][0]["value"], "H 42/7");
    EXPECT_EQ(patient["resource"]["birthDate"], "1995-06-14");
    EXPECT_EQ(patient["resource"]["gender"], "female");
    EXPECT_EQ(patient["request"]["method"], "POST");
    EXPECT_EQ(patient["request"]["ifNoneExist"], "identifier=urn%3Acorvanta%3Apatient-id%7CH%2042%2F7");

    struct Expected {
        std::string code, ucum;
        double value;
    };
    for (const Expected& e :
         {Expected{"11820-8", "mm", 52.1}, Expected{"11984-2", "mm", 190.5}, Expected{"11979-2", "mm", 162},
          Expected{"11963-6", "mm", 35.4}, Expected{"11727-5", "g", 395}, Expected{"18185-9", "d", 151}}) {
        const json* o = observationCoded(b, e.code);
        ASSERT_TRUE(o) << e.code;
        EXPECT_EQ((*o)["resource"]["valueQuantity"]["code"], e.ucum) << e.code;
        EXPECT_EQ((*o)["resource"]["valueQuantity"]["system"], "http://unitsofmeasure.org");
        EXPECT_DOUBLE_EQ((*o)["resource"]["valueQuantity"]["value"].get<double>(), e.value) << e.code;
        EXPECT_EQ((*o)["request"]["method"], "PUT");
        EXPECT_EQ((*o)["resource"]["subject"]["reference"], patient["fullUrl"]);
    }
    EXPECT_EQ((*observationCoded(b, "11778-8"))["resource"]["valueDateTime"], "2027-05-20");
    EXPECT_EQ((*observationCoded(b, "11727-5"))["resource"]["method"]["text"], "Hadlock 1985 (BPD, HC, AC, FL)");
    EXPECT_FALSE((*observationCoded(b, "11820-8"))["resource"].contains("method"));
    // A centile ranks its measurement, names its standard, and says "<1st" as "< 1".
    const json* acCentile = observationCoded(b, "125012", 2);
    ASSERT_TRUE(acCentile);
    EXPECT_EQ((*acCentile)["resource"]["valueQuantity"]["comparator"], "<");
    EXPECT_EQ((*acCentile)["resource"]["derivedFrom"][0]["reference"], (*observationCoded(b, "11979-2"))["fullUrl"]);
    EXPECT_NE((*acCentile)["resource"]["method"]["text"].get<std::string>().find("INTERGROWTH-21st"),
              std::string::npos);
}

TEST(FhirBundle, SendingAgainNeverMakesASecondReport) {
    const ReportRecord first = record(secondTrimester(), version(1, false));
    const json a = fhirTransactionBundle(first);
    const json again = fhirTransactionBundle(record(secondTrimester(), version(1, false)));
    EXPECT_EQ(a, again) << "the same signed version is the same bundle, identifier and full URLs included";
    const json amended = fhirTransactionBundle(record(secondTrimester(), version(2, true)));
    EXPECT_NE(a["identifier"]["value"], amended["identifier"]["value"]);
    // The amendment updates the same report and observations, found by the same identifiers.
    EXPECT_EQ(resources(a, "DiagnosticReport")[0]["request"]["url"],
              resources(amended, "DiagnosticReport")[0]["request"]["url"]);
    EXPECT_EQ(resources(a, "DiagnosticReport")[0]["request"]["url"],
              "DiagnosticReport?identifier=urn%3Acorvanta%3Areport%7Cr1");
    for (const auto& e : a["entry"])
        EXPECT_TRUE(e["request"].contains("ifNoneExist") || e["request"]["method"] == "PUT");
}

TEST(FhirBundle, EachFetusOfTwinsIsTheFocusOfItsOwnValues) {
    const json b = fhirTransactionBundle(record(twins(), version(1, false)));
    const auto fetuses = resources(b, "BodyStructure");
    ASSERT_EQ(fetuses.size(), 2u);
    EXPECT_EQ(fetuses[0]["resource"]["description"], "Twin A");
    EXPECT_EQ(fetuses[1]["resource"]["location"]["coding"][0]["code"], "83418008");
    const json* bpdA = observationCoded(b, "11820-8", 1);
    const json* bpdB = observationCoded(b, "11820-8", 2);
    ASSERT_TRUE(bpdA && bpdB);
    EXPECT_EQ((*bpdA)["resource"]["focus"][0]["reference"], fetuses[0]["fullUrl"]);
    EXPECT_EQ((*bpdB)["resource"]["focus"][0]["reference"], fetuses[1]["fullUrl"]);
    EXPECT_EQ((*bpdB)["resource"]["valueQuantity"]["value"], 49);
    EXPECT_NE((*bpdA)["resource"]["identifier"][0]["value"], (*bpdB)["resource"]["identifier"][0]["value"]);
    // The pregnancy's age has no fetus.
    EXPECT_FALSE((*observationCoded(b, "18185-9"))["resource"].contains("focus"));
}

TEST(FhirBundle, TheValidatorAcceptsFinalAmendedPreliminaryAndTwins) {
    if (const QString missing = fhirValidatorMissing(); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir d(dir.path());
    // Markup, quotes and delimiters in names and text are data, never structure.
    Patient odd = patient(u"O'Brien <b>&amp; \"Sons\"</b>"_s, u"H|42^7&~\\"_s);
    odd.dateOfBirth.reset();
    odd.gender = u"Prefer not to say"_s;
    QStringList files{
        writeFile(
            d, u"final.json"_s,
            QByteArray::fromStdString(fhirTransactionBundle(record(secondTrimester(), version(1, false))).dump())),
        writeFile(d, u"amended.json"_s,
                  QByteArray::fromStdString(fhirTransactionBundle(record(secondTrimester(), version(2, true))).dump())),
        writeFile(d, u"preliminary.json"_s,
                  QByteArray::fromStdString(fhirTransactionBundle(record(secondTrimester(), std::nullopt)).dump())),
        writeFile(d, u"addendum.json"_s,
                  QByteArray::fromStdString(fhirTransactionBundle(record(secondTrimester(), addendum(3))).dump())),
        writeFile(d, u"twins.json"_s,
                  QByteArray::fromStdString(fhirTransactionBundle(record(twins(), version(1, false))).dump())),
        writeFile(d, u"odd.json"_s,
                  QByteArray::fromStdString(
                      fhirTransactionBundle(reportRecordFor(odd, secondTrimester(), nullptr, kPdf, {})).dump())),
    };
    // A patient registered without a hospital ID goes under this program's own record id.
    const Patient noId = patient(u"Demo Patient"_s, u""_s);
    const json noIdBundle = fhirTransactionBundle(reportRecordFor(noId, secondTrimester(), nullptr, kPdf, {}));
    EXPECT_EQ(resources(noIdBundle, "Patient").at(0)["resource"]["identifier"][0]["value"], "p1");
    files << writeFile(d, u"no-id.json"_s, QByteArray::fromStdString(noIdBundle.dump()));
    // And the validator does find faults: a status it does not know and a unit that is not UCUM.
    json broken = fhirTransactionBundle(record(secondTrimester(), version(1, false)));
    for (auto& e : broken["entry"])
        if (e["resource"]["resourceType"] == "Observation") {
            e["resource"]["status"] = "signed";
            e["resource"]["valueQuantity"]["code"] = "millimetre";
            break;
        }
    files << writeFile(d, u"broken.json"_s, QByteArray::fromStdString(broken.dump()));

    const auto verdicts = validateFhirFiles(files);
    for (const QString& file : files) {
        const FhirVerdict v = verdicts.value(file);
        if (file.endsWith(u"broken.json"_s)) {
            EXPECT_GE(v.errors, 2) << v.messages.join(u'\n').toStdString();
            continue;
        }
        EXPECT_EQ(v.errors, 0) << file.toStdString() << "\n" << v.messages.join(u'\n').toStdString();
    }
}

// ------------------------------------------------------------------------------------ HL7 v2

TEST(Hl7Message, EscapesEveryDelimiterInText) {
    struct Case {
        QString text, escaped;
    };
    for (const Case& c : {Case{u"a|b"_s, u"a\\F\\b"_s}, Case{u"a^b"_s, u"a\\S\\b"_s}, Case{u"a~b"_s, u"a\\R\\b"_s},
                          Case{u"a\\b"_s, u"a\\E\\b"_s}, Case{u"a&b"_s, u"a\\T\\b"_s},
                          Case{u"one\r\ntwo\nthree"_s, u"one\\.br\\two\\.br\\three"_s}, Case{u"bell\x07"_s, u"bell "_s},
                          Case{u"Zoë"_s, u"Zoë"_s}})
        EXPECT_EQ(hl7Escaped(c.text), c.escaped) << c.text.toStdString();
}

TEST(Hl7Message, IsReadBackWholeByAnIndependentParser) {
    if (const QString missing = hl7ParserMissing(); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    QTemporaryDir dir;
    const QDir d(dir.path());
    const Hl7Options options{
        .receivingApplication = u"RIS"_s, .receivingFacility = u"General"_s, .patientIdAuthority = u"HOSP"_s};
    const DateTime now = DateTime::fromLocal(2027, 1, 3, 12, 30);
    Patient odd = patient(u"O'Brien | Smith ^ & ~ \\ Jr"_s, u"H|42^7"_s);
    const QString finalFile =
        writeFile(d, u"final.hl7"_s, hl7OruMessage(record(secondTrimester(), version(1, false)), options, now));
    const QString amendedFile =
        writeFile(d, u"amended.hl7"_s, hl7OruMessage(record(secondTrimester(), version(2, true)), options, now));
    const QString draftFile =
        writeFile(d, u"draft.hl7"_s, hl7OruMessage(record(secondTrimester(), std::nullopt), options, now));
    const QString twinsFile =
        writeFile(d, u"twins.hl7"_s, hl7OruMessage(record(twins(), version(1, false)), options, now));
    const QString oddFile = writeFile(
        d, u"odd.hl7"_s, hl7OruMessage(reportRecordFor(odd, secondTrimester(), nullptr, kPdf, u"A|B"_s), options, now));
    const auto parsed = parseHl7Files({finalFile, amendedFile, draftFile, twinsFile, oddFile});
    ASSERT_EQ(parsed.size(), 5);

    const json& m = parsed[finalFile];
    EXPECT_EQ(hl7Field(m, u"MSH"_s, 9, 1), u"ORU"_s);
    EXPECT_EQ(hl7Field(m, u"MSH"_s, 9, 2), u"R01"_s);
    EXPECT_EQ(hl7Field(m, u"MSH"_s, 12), u"2.5.1"_s);
    EXPECT_EQ(hl7Field(m, u"MSH"_s, 4), u"Larchfield Women’s Clinic"_s);
    EXPECT_EQ(hl7Field(m, u"MSH"_s, 10), hl7ControlId(record(secondTrimester(), version(1, false))));
    EXPECT_EQ(hl7Field(m, u"PID"_s, 3), u"H 42/7"_s);
    EXPECT_EQ(hl7Field(m, u"PID"_s, 3, 5), u"MR"_s);
    EXPECT_EQ(hl7Field(m, u"PID"_s, 5), u"Jane Doe"_s);
    EXPECT_EQ(hl7Field(m, u"PID"_s, 7), u"19950614"_s);
    EXPECT_EQ(hl7Field(m, u"PID"_s, 8), u"F"_s);
    EXPECT_EQ(hl7Field(m, u"OBR"_s, 3), u"ACC-1001"_s);
    EXPECT_EQ(hl7Field(m, u"OBR"_s, 4), u"11525-3"_s);
    EXPECT_EQ(hl7Field(m, u"OBR"_s, 25), u"F"_s);
    EXPECT_EQ(hl7Field(parsed[amendedFile], u"OBR"_s, 25), u"C"_s);
    EXPECT_EQ(hl7Field(parsed[draftFile], u"OBR"_s, 25), u"P"_s);
    // ga edd bpd hc hc% ac ac% fl efw efw%, the impression, the PDF.
    EXPECT_EQ(hl7Count(m, u"OBX"_s), 12);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 3, 1, 1), u"18185-9"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 5, 1, 1), u"151"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 6, 1, 1), u"d"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 2, 1, 2), u"DT"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 5, 1, 2), u"20270520"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 2, 1, 3), u"NM"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 3, 1, 3), u"11820-8"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 3, 3, 3), u"LN"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 5, 1, 3), u"52.1"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 6, 1, 3), u"mm"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 6, 3, 3), u"UCUM"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 11, 1, 3), u"F"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 2, 1, 7), u"SN"_s);  // the AC centile, "<1st"
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 5, 1, 7), u"<"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 5, 2, 7), u"1"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 17, 1, 7), u"IG21-AC"_s);  // its growth table, by code
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 17, 2, 9), u"Hadlock 1985 (BPD, HC, AC, FL)"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 2, 1, 11), u"TX"_s);
    // python-hl7 reads the line break \.br\ as a carriage return.
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 5, 1, 11),
              u"Single live intrauterine pregnancy | growth ^ normal & <fine> ~ \\ ok.\rSecond line."_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 2, 1, 12), u"ED"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 5, 2, 12), u"AP"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 5, 3, 12), u"PDF"_s);
    EXPECT_EQ(hl7Field(m, u"OBX"_s, 5, 4, 12), u"Base64"_s);
    EXPECT_EQ(QByteArray::fromBase64(hl7Field(m, u"OBX"_s, 5, 5, 12).toLatin1()), kPdf);

    // Twins: each fetus's values under its number as the sub-ID, its label first.
    const json& t = parsed[twinsFile];
    EXPECT_EQ(hl7Field(t, u"OBX"_s, 3, 1, 1), u"121030"_s);
    EXPECT_EQ(hl7Field(t, u"OBX"_s, 5, 1, 1), u"Twin A"_s);
    EXPECT_EQ(hl7Field(t, u"OBX"_s, 4, 1, 2), u"2"_s);
    EXPECT_EQ(hl7Field(t, u"OBX"_s, 5, 1, 2), u"Twin B"_s);

    // Delimiters in the patient's name and ID come back as they were, and break nothing.
    const json& o = parsed[oddFile];
    EXPECT_EQ(hl7Field(o, u"PID"_s, 5), u"O'Brien | Smith ^ & ~ \\ Jr"_s);
    EXPECT_EQ(hl7Field(o, u"PID"_s, 3), u"H|42^7"_s);
    EXPECT_EQ(hl7Field(o, u"PID"_s, 8), u"F"_s);
    EXPECT_EQ(hl7Field(o, u"MSH"_s, 4), u"A|B"_s);
}

TEST(Hl7Ack, ReadsAcceptedErrorAndRejectedAnswers) {
    struct Case {
        const char* message;
        std::optional<Hl7Ack::Code> code;
        const char* controlId;
        const char* text;
    };
    for (const Case& c : {
             Case{"MSH|^~\\&|RIS|G|CORVANTA|L|20270103||ACK^R01|A1|P|2.5.1\rMSA|AA|CV123\r", Hl7Ack::Code::accepted,
                  "CV123", ""},
             Case{"MSH|^~\\&|RIS|G|CORVANTA|L|20270103||ACK|A2|P|2.5.1\rMSA|AE|CV9|Unknown patient\\F\\ID\r"
                  "ERR||PID^1^3|204^Unknown key identifier^HL70357|E||||Patient H1 not found\r",
                  Hl7Ack::Code::error, "CV9", "Unknown patient|ID — Patient H1 not found"},
             Case{"MSH|^~\\&|RIS|G|CORVANTA|L|20270103||ACK|A3|P|2.5.1\nMSA|AR|CV7\n", Hl7Ack::Code::rejected, "CV7",
                  ""},
             Case{"MSH|^~\\&|RIS|G|CORVANTA|L|20270103||ACK|A4|P|2.5.1\rMSA|CA|CV8\r", Hl7Ack::Code::accepted, "CV8",
                  ""},
             Case{"MSH|^~\\&|RIS|G|CORVANTA|L|20270103||ACK|A5|P|2.5.1\rMSA|XX|CV8\r", std::nullopt, "", ""},
             Case{"HTTP/1.1 200 OK\r\n\r\n", std::nullopt, "", ""},
             Case{"", std::nullopt, "", ""},
         }) {
        const auto ack = parseHl7Ack(QByteArray(c.message));
        ASSERT_EQ(ack.has_value(), c.code.has_value()) << c.message;
        if (!ack) continue;
        EXPECT_EQ(ack->code, *c.code) << c.message;
        EXPECT_EQ(ack->controlId, QString::fromLatin1(c.controlId));
        EXPECT_EQ(ack->text, QString::fromUtf8(c.text));
    }
}
