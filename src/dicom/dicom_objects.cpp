#include "dicom/dicom_objects.h"

#include "dicom/dicom_peer.h"
#include "dicom/dicom_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmsr/dsrdoc.h>
#include <dcmtk/dcmsr/dsrnumvl.h>

#include <cmath>
#include <map>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace corvanta::dicom {

namespace {

// The program's UID root: a UUID-derived root (2.25, ISO/IEC 9834-8) needs no registration.
OFString str(const QString& s) { return OFString(s.toUtf8().constData()); }

DSRCodedEntryValue coded(const codes::Code& c) {
    return DSRCodedEntryValue(str(c.value), str(c.scheme), str(c.meaning));
}

QString numberText(double v) {
    QString t = QString::number(v, 'f', 2);
    while (t.contains(u'.') && (t.endsWith(u'0') || t.endsWith(u'.'))) t.chop(1);
    return t;
}

void putStudy(DcmItem& ds, const StudyContext& study) {
    ds.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    ds.putAndInsertString(DCM_PatientName, str(dicomPersonName(study.patientName)).c_str());
    ds.putAndInsertString(DCM_PatientID, str(study.patientId.left(64)).c_str());
    ds.putAndInsertString(DCM_PatientBirthDate,
                          study.birthDate ? str(study.birthDate->toString(u"yyyyMMdd"_s)).c_str() : "");
    ds.putAndInsertString(DCM_PatientSex, str(study.sex).c_str());
    ds.putAndInsertString(DCM_StudyInstanceUID, str(study.studyInstanceUid).c_str());
    ds.putAndInsertString(DCM_AccessionNumber, str(study.accessionNumber.left(16)).c_str());
    ds.putAndInsertString(DCM_StudyDate, str(study.studyDateTime.date().toString(u"yyyyMMdd"_s)).c_str());
    ds.putAndInsertString(DCM_StudyTime, str(study.studyDateTime.time().toString(u"HHmmss"_s)).c_str());
    ds.putAndInsertString(DCM_ReferringPhysicianName, "");
    ds.putAndInsertString(DCM_StudyID, "");
    ds.putAndInsertString(DCM_Manufacturer, "Corvanta");
}

// Content items are added below the open container (the first) or after the last one added.
class TreeWriter {
public:
    explicit TreeWriter(DSRDocumentTree& tree) : m_tree(tree) {}

    bool root(const codes::Code& title) {
        if (m_tree.addContentItem(DSRTypes::RT_isRoot, DSRTypes::VT_Container) == 0) return false;
        m_tree.getCurrentContentItem().setConceptName(coded(title));
        m_tree.setTemplateIdentification("5000", "DCMR");
        m_open.push_back(true);
        return true;
    }
    void open(DSRTypes::E_RelationshipType rel, const codes::Code& name) {
        add(rel, DSRTypes::VT_Container, name);
        m_open.push_back(true);
    }
    // Children of the item just added (an equation under a weight).
    void openLast() { m_open.push_back(true); }
    void close() {
        if (!m_open.back()) m_tree.goUp();
        m_open.pop_back();
    }
    void text(DSRTypes::E_RelationshipType rel, const codes::Code& name, const QString& value) {
        add(rel, DSRTypes::VT_Text, name);
        m_tree.getCurrentContentItem().setStringValue(str(value), false);
    }
    void date(DSRTypes::E_RelationshipType rel, const codes::Code& name, const QDate& value) {
        add(rel, DSRTypes::VT_Date, name);
        m_tree.getCurrentContentItem().setStringValue(str(value.toString(u"yyyyMMdd"_s)));
    }
    void code(DSRTypes::E_RelationshipType rel, const codes::Code& name, const codes::Code& value) {
        add(rel, DSRTypes::VT_Code, name);
        m_tree.getCurrentContentItem().setCodeValue(coded(value), false);
    }
    void number(DSRTypes::E_RelationshipType rel, const codes::Code& name, double value, const codes::Code& unit) {
        add(rel, DSRTypes::VT_Num, name);
        m_tree.getCurrentContentItem().setNumericValue(DSRNumericMeasurementValue(str(numberText(value)), coded(unit)),
                                                       false);
    }
    void pname(DSRTypes::E_RelationshipType rel, const codes::Code& name, const QString& person) {
        add(rel, DSRTypes::VT_PName, name);
        m_tree.getCurrentContentItem().setStringValue(str(dicomPersonName(person)), false);
    }

private:
    void add(DSRTypes::E_RelationshipType rel, DSRTypes::E_ValueType vt, const codes::Code& name) {
        if (m_open.back()) {
            m_tree.addContentItem(rel, vt, DSRTypes::AM_belowCurrent);
            m_open.back() = false;
        } else {
            m_tree.addContentItem(rel, vt, DSRTypes::AM_afterCurrent);
        }
        m_tree.getCurrentContentItem().setConceptName(coded(name), false);
    }

    DSRDocumentTree& m_tree;
    std::vector<bool> m_open;  // per open container: no child added yet
};

const codes::Code kPercent{u"%"_s, codes::kUcum, u"percent"_s};
const codes::Code kNoUnits{u"1"_s, codes::kUcum, u"no units"_s};

void writeValue(TreeWriter& w, const SrValue& v, const codes::FieldCode& fc) {
    w.number(DSRTypes::RT_contains, fc.code, v.value * fc.toUnit, fc.unit);
    if (v.equation) {
        w.openLast();
        w.code(DSRTypes::RT_inferredFrom, codes::structure::equation(), *v.equation);
        w.close();
    }
}

void writeCentile(TreeWriter& w, const SrValue& v, const codes::Code& name) {
    if (!v.centile) return;
    w.number(DSRTypes::RT_contains, name, *v.centile, kPercent);
    if (v.centileTable) {
        w.openLast();
        w.code(DSRTypes::RT_inferredFrom, codes::structure::tableOfValues(), *v.centileTable);
        w.close();
    }
}

// The fetus's observation context: its subject class, its label and its number.
void fetusContext(TreeWriter& w, const SrContent& c, int fetus) {
    w.code(DSRTypes::RT_hasObsContext, codes::structure::subjectClass(), codes::structure::fetus());
    const QString label = fetus - 1 < c.fetusLabels.size() && !c.fetusLabels[fetus - 1].isEmpty()
                              ? c.fetusLabels[fetus - 1]
                              : u"Fetus %1"_s.arg(fetus);
    w.text(DSRTypes::RT_hasObsContext, codes::structure::subjectId(), label.left(64));
    w.number(DSRTypes::RT_hasObsContext, codes::structure::fetusNumber(), fetus, kNoUnits);
}

std::optional<biometry::Measure> measureOf(const QString& key) {
    using enum biometry::Measure;
    for (biometry::Measure m : {bpd, hc, ac, fl, efw})
        if (codes::measureKey(m) == key) return m;
    return std::nullopt;
}

}  // namespace

QString comprehensiveSrClassUid() { return QString::fromLatin1(UID_ComprehensiveSRStorage); }
QString encapsulatedPdfClassUid() { return QString::fromLatin1(UID_EncapsulatedPDFStorage); }

QString newUid() {
    char buffer[100];
    dcmGenerateUniqueIdentifier(buffer, SITE_INSTANCE_UID_ROOT);
    return QString::fromLatin1(buffer);
}

WriteResult writeReportSr(const QString& path, const SrContent& c, const QString& seriesUid,
                          const QString& sopInstanceUid, int instanceNumber) {
    silenceDcmtkLog();
    if (!isUid(c.study.studyInstanceUid) || !isUid(seriesUid) || !isUid(sopInstanceUid))
        return {.problem = u"The report has no usable study, series or instance UID."_s};
    DSRDocument doc(DSRTypes::DT_ComprehensiveSR);
    doc.setSpecificCharacterSetType(DSRTypes::CS_UTF8);
    doc.getCodingSchemeIdentification().addItem(str(codes::kPrivate));
    doc.getCodingSchemeIdentification().setCodingSchemeName("Corvanta codes for what DICOM does not code");
    DSRDocumentTree& tree = doc.getTree();
    TreeWriter w(tree);
    if (!w.root(codes::structure::obgynUltrasoundReport())) return {.problem = u"The report could not be built."_s};
    if (!c.observerName.trimmed().isEmpty()) {
        w.code(DSRTypes::RT_hasObsContext, codes::Code{u"121005"_s, codes::kDicom, u"Observer Type"_s},
               codes::Code{u"121006"_s, codes::kDicom, u"Person"_s});
        w.pname(DSRTypes::RT_hasObsContext, codes::Code{u"121008"_s, codes::kDicom, u"Person Observer Name"_s},
                c.observerName);
    }

    std::map<std::pair<int, codes::ReportSection>, std::vector<const SrValue*>> bySection;
    for (const SrValue& v : c.values) {
        const codes::FieldCode* fc = codes::fieldCode(v.key);
        if (fc == nullptr || fc->kind != codes::ValueKind::quantity || v.key == u"ga"_s) continue;
        if (!std::isfinite(v.value)) continue;
        bySection[{fc->perFetus ? std::max(1, v.fetus) : 0, fc->section}].push_back(&v);
    }

    // The pregnancy: dates, number of fetuses, the age.
    w.open(DSRTypes::RT_contains, codes::structure::procedureSummary());
    if (c.lmp) w.date(DSRTypes::RT_contains, codes::fieldCode(u"lmp"_s)->code, *c.lmp);
    if (c.edd) w.date(DSRTypes::RT_contains, codes::fieldCode(u"edd"_s)->code, *c.edd);
    if (c.gestationalAgeDays) {
        w.number(DSRTypes::RT_contains, codes::fieldCode(u"ga"_s)->code, *c.gestationalAgeDays,
                 codes::fieldCode(u"ga"_s)->unit);
        if (c.gestationalAgeMethod) {
            w.openLast();
            w.code(DSRTypes::RT_inferredFrom, codes::structure::equation(), *c.gestationalAgeMethod);
            w.close();
        }
    }
    w.number(DSRTypes::RT_contains, codes::structure::numberOfFetuses(), c.fetusCount,
             codes::fieldCode(u"fetal_number"_s)->unit);
    w.close();

    const auto section = [&](int fetus, codes::ReportSection s, const codes::Code& title) {
        const auto it = bySection.find({fetus, s});
        if (it == bySection.end()) return;
        w.open(DSRTypes::RT_contains, title);
        if (fetus > 0) fetusContext(w, c, fetus);
        for (const SrValue* v : it->second) {
            const codes::FieldCode& fc = *codes::fieldCode(v->key);
            const auto measure = measureOf(v->key);
            if (s == codes::ReportSection::fetalBiometry) {
                // One biometry group per measure: the value, then its centile against its table.
                w.open(DSRTypes::RT_contains, codes::structure::biometryGroup());
                writeValue(w, *v, fc);
                if (measure) writeCentile(w, *v, codes::centileConcept(*measure));
                w.close();
            } else {
                writeValue(w, *v, fc);
                if (measure) writeCentile(w, *v, codes::centileConcept(*measure));
            }
        }
        w.close();
    };
    for (int fetus = 1; fetus <= std::max(1, c.fetusCount); ++fetus) {
        section(fetus, codes::ReportSection::fetusSummary, codes::structure::fetusSummary());
        section(fetus, codes::ReportSection::fetalBiometry, codes::structure::fetalBiometry());
        section(fetus, codes::ReportSection::earlyGestation, codes::structure::earlyGestation());
    }
    section(0, codes::ReportSection::earlyGestation, codes::structure::earlyGestation());
    section(0, codes::ReportSection::amnioticSac, codes::structure::amnioticSac());
    section(0, codes::ReportSection::pelvisAndUterus, codes::structure::pelvisAndUterus());
    if (!c.impression.trimmed().isEmpty())
        w.text(DSRTypes::RT_contains, codes::structure::impression(), c.impression.trimmed());
    if (!c.recommendation.trimmed().isEmpty())
        w.text(DSRTypes::RT_contains, codes::structure::recommendation(), c.recommendation.trimmed());
    w.close();

    doc.setPatientName(str(dicomPersonName(c.study.patientName)), false);
    doc.setPatientID(str(c.study.patientId.left(64)), false);
    if (c.study.birthDate) doc.setPatientBirthDate(str(c.study.birthDate->toString(u"yyyyMMdd"_s)));
    doc.setPatientSex(str(c.study.sex), false);
    doc.setAccessionNumber(str(c.study.accessionNumber.left(16)), false);
    doc.setManufacturer("Corvanta");
    doc.setSeriesDescription("Obstetric ultrasound report");
    doc.setInstanceNumber(str(QString::number(instanceNumber)));
    doc.createNewSeriesInStudy(str(c.study.studyInstanceUid));
    doc.setStudyDate(str(c.study.studyDateTime.date().toString(u"yyyyMMdd"_s)));
    for (const InstanceRef& p : c.predecessors)
        doc.getPredecessorDocuments().addItem(str(p.studyInstanceUid), str(p.seriesInstanceUid), str(p.sopClassUid),
                                              str(p.sopInstanceUid));
    if (c.final) {
        doc.completeDocument();
        if (!c.observerName.trimmed().isEmpty()) doc.verifyDocument(str(dicomPersonName(c.observerName)), "Corvanta");
    }

    DcmFileFormat ff;
    DcmDataset& ds = *ff.getDataset();
    if (const OFCondition cond = doc.write(ds); cond.bad())
        return {.problem = u"The report could not be built: "_s + QString::fromLatin1(cond.text())};
    ds.putAndInsertString(DCM_SeriesInstanceUID, str(seriesUid).c_str());
    ds.putAndInsertString(DCM_SOPInstanceUID, str(sopInstanceUid).c_str());
    ds.putAndInsertString(DCM_StudyTime, str(c.study.studyDateTime.time().toString(u"HHmmss"_s)).c_str());
    ds.putAndInsertString(DCM_ContentDate, str(c.study.studyDateTime.date().toString(u"yyyyMMdd"_s)).c_str());
    ds.putAndInsertString(DCM_ContentTime, str(c.study.studyDateTime.time().toString(u"HHmmss"_s)).c_str());
    if (QString problem = saveAtomically(ff, path); !problem.isEmpty()) return {.problem = problem};
    return {.object =
                WrittenObject{path, {c.study.studyInstanceUid, seriesUid, comprehensiveSrClassUid(), sopInstanceUid}}};
}

WriteResult writeReportPdf(const QString& path, const StudyContext& study, const QByteArray& pdf, const QString& title,
                           const QString& seriesUid, const QString& sopInstanceUid, int instanceNumber,
                           const std::vector<InstanceRef>& predecessors) {
    silenceDcmtkLog();
    if (!isUid(study.studyInstanceUid) || !isUid(seriesUid) || !isUid(sopInstanceUid))
        return {.problem = u"The report has no usable study, series or instance UID."_s};
    if (pdf.isEmpty() || pdf.size() > kMaxObjectBytes) return {.problem = u"The PDF is empty or too large to send."_s};
    DcmFileFormat ff;
    DcmDataset& ds = *ff.getDataset();
    putStudy(ds, study);
    const QDateTime now = QDateTime::currentDateTime();
    ds.putAndInsertString(DCM_SOPClassUID, UID_EncapsulatedPDFStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, str(sopInstanceUid).c_str());
    ds.putAndInsertString(DCM_SeriesInstanceUID, str(seriesUid).c_str());
    ds.putAndInsertString(DCM_Modality, "DOC");
    ds.putAndInsertString(DCM_SeriesNumber, "1");
    ds.putAndInsertString(DCM_InstanceNumber, str(QString::number(instanceNumber)).c_str());
    ds.putAndInsertString(DCM_ConversionType, "WSD");
    ds.putAndInsertString(DCM_ContentDate, str(study.studyDateTime.date().toString(u"yyyyMMdd"_s)).c_str());
    ds.putAndInsertString(DCM_ContentTime, str(study.studyDateTime.time().toString(u"HHmmss"_s)).c_str());
    ds.putAndInsertString(DCM_AcquisitionDateTime, str(now.toString(u"yyyyMMddHHmmss"_s)).c_str());
    ds.putAndInsertString(DCM_BurnedInAnnotation, "YES");
    ds.putAndInsertString(DCM_DocumentTitle, str(title.left(64)).c_str());
    ds.insertEmptyElement(DCM_ConceptNameCodeSequence);
    ds.putAndInsertString(DCM_MIMETypeOfEncapsulatedDocument, "application/pdf");
    for (const InstanceRef& p : predecessors) {
        // The earlier version's PDF, as the document this one replaces.
        DcmItem* item = nullptr;
        if (ds.findOrCreateSequenceItem(DCM_SourceInstanceSequence, item, -2).good() && item != nullptr) {
            item->putAndInsertString(DCM_ReferencedSOPClassUID, str(p.sopClassUid).c_str());
            item->putAndInsertString(DCM_ReferencedSOPInstanceUID, str(p.sopInstanceUid).c_str());
        }
    }
    QByteArray bytes = pdf;
    if (bytes.size() % 2 != 0) bytes.append('\0');  // an OB value has an even length
    ds.putAndInsertUint8Array(DCM_EncapsulatedDocument, reinterpret_cast<const Uint8*>(bytes.constData()),
                              static_cast<unsigned long>(bytes.size()));
    ds.putAndInsertUint32(DCM_EncapsulatedDocumentLength, static_cast<Uint32>(pdf.size()));
    if (QString problem = saveAtomically(ff, path); !problem.isEmpty()) return {.problem = problem};
    return {.object =
                WrittenObject{path, {study.studyInstanceUid, seriesUid, encapsulatedPdfClassUid(), sopInstanceUid}}};
}

// ------------------------------------------------------------------ reading a scanner's report

namespace {

// The factor from a UCUM unit to the field's unit; none when the unit does not measure what the
// field holds.
std::optional<double> factorTo(const QString& ucum, const QString& fieldUnit) {
    static const std::map<QString, double> lengthMm{{u"mm"_s, 1}, {u"cm"_s, 10}, {u"m"_s, 1000}, {u"um"_s, 0.001}};
    static const std::map<QString, double> weightG{{u"g"_s, 1}, {u"kg"_s, 1000}};
    if (fieldUnit == u"mm"_s || fieldUnit == u"cm"_s) {
        const auto it = lengthMm.find(ucum);
        if (it == lengthMm.end()) return std::nullopt;
        return fieldUnit == u"mm"_s ? it->second : it->second / 10.0;
    }
    if (fieldUnit == u"g"_s) {
        const auto it = weightG.find(ucum);
        return it == weightG.end() ? std::nullopt : std::optional<double>(it->second);
    }
    if (fieldUnit == u"bpm"_s) {
        if (ucum == u"/min"_s || ucum == u"{H.B.}/min"_s || ucum == u"{beats}/min"_s || ucum == u"1/min"_s) return 1.0;
        return std::nullopt;
    }
    return std::nullopt;
}

// The largest value a field can plausibly hold, in its unit: above it a number is a slip, not a
// measurement.
double plausibleMax(const QString& fieldUnit) {
    if (fieldUnit == u"mm"_s) return 600;
    if (fieldUnit == u"cm"_s) return 60;
    if (fieldUnit == u"g"_s) return 8000;
    if (fieldUnit == u"bpm"_s) return 300;
    return 0;
}

bool isQuietlyKnown(const QString& value, const QString& scheme) {
    // Concepts of the report's structure and the scanner's own derived figures (its ages, centiles,
    // z-scores): the program reads the measurements and works these out itself.
    static const QStringList dcm{u"121037"_s, u"125012"_s, u"125013"_s, u"121402"_s, u"121401"_s, u"121404"_s};
    static const QStringList ln{u"18185-9"_s, u"11767-1"_s, u"11878-6"_s, u"11888-5"_s, u"11884-4"_s};
    return (scheme == codes::kDicom && dcm.contains(value)) || (scheme == codes::kLoinc && ln.contains(value));
}

struct Candidate {
    ScannerValue value;
    bool chosen = false;
};

}  // namespace

ReadResult readScannerSr(const QString& path) {
    silenceDcmtkLog();
    const QFileInfo info(path);
    if (!info.isFile()) return {.problem = u"The file is not there."_s};
    if (info.size() > kMaxObjectBytes) return {.problem = u"The file is larger than a structured report can be."_s};
    DcmFileFormat ff;
    if (ff.loadFile(str(path).c_str(), EXS_Unknown, EGL_noChange, 4096).bad())
        return {.problem = u"The file is not a DICOM object."_s};
    DcmDataset& ds = *ff.getDataset();
    const QString sopClass = stringOf(ds, DCM_SOPClassUID);
    if (sopClass != QLatin1StringView(UID_ComprehensiveSRStorage) &&
        sopClass != QLatin1StringView(UID_EnhancedSRStorage) && sopClass != QLatin1StringView(UID_BasicTextSRStorage))
        return {.problem = u"The object is not a structured report."_s};
    // CONVERT
    DSRDocument doc;
    if (const OFCondition cond =
            doc.read(ds, DSRTypes::RF_acceptUnknownRelationshipType | DSRTypes::RF_ignoreRelationshipConstraints);
        cond.bad())
        return {.problem = u"The structured report could not be read (%1)."_s.arg(QString::fromLatin1(cond.text()))};

    ScannerReport report;
    report.patientId = stringOf(ds, DCM_PatientID).trimmed();
    report.patientName = personName(stringOf(ds, DCM_PatientName));
    report.studyInstanceUid = stringOf(ds, DCM_StudyInstanceUID).trimmed();
    report.sopInstanceUid = stringOf(ds, DCM_SOPInstanceUID).trimmed();

    std::vector<int> fetusAtLevel;      // index level-1: the fetus number a container at that level set
    std::vector<int> candidateAtLevel;  // the last measurement added at each level, or -1
    std::vector<Candidate> candidates;
    DSRDocumentTree& tree = doc.getTree();
    if (tree.gotoRoot() > 0) {
        do {
            const size_t level = tree.getLevel();
            fetusAtLevel.resize(level, 0);
            candidateAtLevel.resize(level, -1);
            fetusAtLevel[level - 1] = 0;
            candidateAtLevel[level - 1] = -1;
            DSRContentItem& item = tree.getCurrentContentItem();
            const DSRCodedEntryValue& name = item.getConceptName();
            const QString value = QString::fromUtf8(name.getCodeValue().c_str());
            const QString scheme = QString::fromUtf8(name.getCodingSchemeDesignator().c_str());
            const QString meaning = QString::fromUtf8(name.getCodeMeaning().c_str());
            const DSRTypes::E_RelationshipType rel = item.getRelationshipType();

            if (rel == DSRTypes::RT_hasObsContext && level >= 2 && value == u"121037"_s && scheme == codes::kDicom &&
                item.getValueType() == DSRTypes::VT_Num) {
                const double n = QString::fromUtf8(item.getNumericValue().getNumericValue().c_str()).toDouble();
                if (n >= 1 && n <= 9 && n == std::floor(n))
                    fetusAtLevel[level - 2] = static_cast<int>(n);
                else
                    report.problems << u"A fetus number that is not 1 to 9 (%1): its values were not taken."_s.arg(
                        outsideText(QString::number(n), 20));
                continue;
            }
            if (rel == DSRTypes::RT_hasConceptMod && level >= 2 &&
                ((value == u"121401"_s || value == u"121404"_s) && scheme == codes::kDicom)) {
                if (const int c = candidateAtLevel[level - 2]; c >= 0) candidates[static_cast<size_t>(c)].chosen = true;
                continue;
            }
            if (item.getValueType() != DSRTypes::VT_Num || rel != DSRTypes::RT_contains) continue;

            const DSRNumericMeasurementValue& num = item.getNumericValue();
            const QString numberText = QString::fromUtf8(num.getNumericValue().c_str()).trimmed();
            const QString unit = QString::fromUtf8(num.getMeasurementUnit().getCodeValue().c_str());
            const QString asSent = outsideText(numberText + u' ' + unit, 64);
            const codes::FieldCode* fc = codes::fieldCodeByConcept(value, scheme);
            if (fc == nullptr) {
                if (!isQuietlyKnown(value, scheme))
                    report.unknown.push_back(UnknownCode{
                        codes::Code{outsideText(value, 16), outsideText(scheme, 16), outsideText(meaning, 64)},
                        asSent});
                continue;
            }
            if (fc->kind != codes::ValueKind::quantity || fc->key == u"ga"_s) continue;
            bool ok = false;
            const double raw = numberText.toDouble(&ok);
            const auto factor = factorTo(unit, fc->fieldUnit);
            if (!ok || !std::isfinite(raw)) {
                report.problems << u"%1: “%2” is not a number; not taken."_s.arg(fc->display, asSent);
                continue;
            }
            if (!factor) {
                report.problems << u"%1: the unit “%2” is not one for this measurement; not taken."_s.arg(
                    fc->display, outsideText(unit, 16));
                continue;
            }
            const double v = raw * *factor;
            if (v <= 0 || v > plausibleMax(fc->fieldUnit)) {
                report.problems << u"%1: %2 is not a plausible value; not taken."_s.arg(fc->display, asSent);
                continue;
            }
            int fetus = 0;
            for (int f : fetusAtLevel)
                if (f > 0) fetus = f;
            candidates.push_back({{fc->key, fc->perFetus ? fetus : 0, v, asSent}, false});
            candidateAtLevel[level - 1] = static_cast<int>(candidates.size()) - 1;
        } while (tree.iterate() > 0);
    }

    // One value per measure and fetus: the only one sent, or the one the scanner marks as chosen (a
    // mean, a selected value). Several with none chosen are listed, not picked from.
    std::map<std::pair<int, QString>, std::vector<const Candidate*>> grouped;
    std::vector<std::pair<int, QString>> order;
    for (const Candidate& c : candidates) {
        const auto k = std::make_pair(c.value.fetus, c.value.key);
        if (!grouped.contains(k)) order.push_back(k);
        grouped[k].push_back(&c);
    }
    for (const auto& k : order) {
        const auto& list = grouped[k];
        std::vector<const Candidate*> chosen;
        for (const Candidate* c : list)
            if (c->chosen) chosen.push_back(c);
        if (list.size() == 1)
            report.values.push_back(list.front()->value);
        else if (chosen.size() == 1)
            report.values.push_back(chosen.front()->value);
        else {
            QStringList sent;
            for (const Candidate* c : list) sent << c->value.asSent;
            report.problems << u"%1%2: several values (%3) and none marked as the one to use; not taken."_s.arg(
                codes::fieldCode(k.second)->display, k.first > 0 ? u" (fetus %1)"_s.arg(k.first) : QString(),
                sent.join(u", "_s));
        }
    }
    return {.report = std::move(report)};
}

}  // namespace corvanta::dicom
