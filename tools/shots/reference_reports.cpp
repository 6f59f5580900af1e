#include "reference_reports.h"

#include "models/date_time.h"
#include "services/clinical_rules.h"
#include "services/growth_history.h"
#include "services/report_checks.h"
#include "services/report_templates_data.h"
#include "services/structured_values.h"

#include <functional>

namespace corvanta {

using namespace Qt::StringLiterals;

namespace {

ValuesMap valuesOf(std::initializer_list<std::pair<QString, QString>> entries) {
    ValuesMap values;
    for (const auto& [key, text] : entries)
        values.insert(key, text);
    return values;
}

// The narrative of the anatomy scan at 20 weeks: it says what the checklist holds and no more (the
// outflow tracts and the three-vessel-trachea view not obtained, the abdominal circumference not
// measured), so that the report it is signed with never contradicts itself.
const QString kNarrative =
    u"Transabdominal scan performed with a full bladder; views were adequate except where stated. A single live "
    u"intrauterine fetus is seen in cephalic presentation with the spine to the maternal left. Fetal movements "
    u"and cardiac activity were observed during the examination.\n\n"
    u"The placenta is posterior, well clear of the internal os, with homogeneous echotexture and no "
    u"retroplacental collection. Liquor volume is normal for gestation by both the amniotic fluid index and the "
    u"deepest vertical pocket.\n\n"
    u"The head and femur measurements are consistent with the dates by the last menstrual period. The abdominal "
    u"circumference could not be measured reliably because of the fetal position and persistent movement; a "
    u"repeat attempt late in the examination was also unsuccessful.\n\n"
    u"Anatomy survey: the skull is intact with a normal midline, thalami and lateral ventricles; the cavum septi "
    u"pellucidi, cerebellum and cisterna magna appear normal. Both orbits and the upper lip were seen and appear "
    u"normal, as do the neck, the lungs and the diaphragm. The four-chamber view of the heart is normal with the "
    u"apex to the left; the outflow tracts and the three-vessel-trachea view could not be obtained. The stomach "
    u"and bladder are seen in normal positions, and the bowel and both kidneys appear normal. The anterior "
    u"abdominal wall is intact with a normal cord insertion. The spine appears normal in sagittal and transverse "
    u"views. All four limbs with both hands and feet were seen. A three-vessel cord is seen, inserted centrally "
    u"into the placenta.\n\n"
    u"The cervix is long and closed. Both adnexae appear normal and there is no free fluid."_s;

// The 20-week anatomy scan's day and its dating: LMP 2025-10-24, 20w 1d on the day.
const QDate kAnatomyScanDay(2026, 3, 14);

// Which report a problem belongs to, for the line that names it.
QStringList named(const QString& what, const QStringList& problems) {
    QStringList out;
    for (const QString& p : problems) out << what + u": "_s + p;
    return out;
}

}  // namespace

PdfService::Sources referenceSources() {
    PdfService::Sources sources;
    sources.facilityName = [] { return kReferenceFacility; };
    sources.sonographerName = [] { return kReferenceSonographer; };
    return sources;
}

QStringList signingProblems(const ReportTemplate& reportTemplate, const ValuesMap& values, const ReviewedMap& reviewed,
                            const ValueNotes& notes, const std::vector<PlausibilityWarning>& found,
                            const QString& narrative) {
    QStringList problems;
    for (const QString& key : pendingReviewKeys(reportTemplate, values, reviewed, notes, found))
        problems << u"awaits review: "_s + reportTemplate.fieldByKey(key).value_or(TemplateField{.label = key}).label;
    for (const PlausibilityWarning& w : openWarnings(found, reviewed))
        if (w.kind != WarningKind::clinical) problems << u"open warning: "_s + warningSentence(w.text);
    for (const PlausibilityWarning& w : found)
        if (w.kind == WarningKind::clinical && !notes.decisions.contains(w.text))
            problems << u"no decision on: "_s + warningSentence(w.text);
    QStringList contradictions = staleLines(staleNarrative(reportTemplate, values, notes));
    contradictions << narrativeDenials(reportTemplate, values, narrative);
    for (const QString& line : contradictions)
        if (!notes.narrativeCorrections.contains(line)) problems << u"the narrative contradicts the values: "_s + line;
    for (const QString& key : unconfirmedDefaults(values, reviewed, notes))
        problems << u"a default nobody confirmed: "_s + key;
    if (reportTemplate.fieldByKey(u"impression"_s) && values.value(u"impression"_s).trimmed().isEmpty())
        problems << u"no impression"_s;
    return problems;
}

QStringList signAsTheProgramDoes(Report& report, ValuesMap values, ReviewedMap reviewed, ValueNotes notes,
                                 const CheckContext& context, const ClinicalDecision& decide) {
    report.status = ReportStatus::draft;
    const ReportTemplate& t = reportTemplateForApiId(templateIdFor(report).apiId());
    QStringList warnings = report.warnings;
    const std::vector<PlausibilityWarning> found = recheckValues(t, values, notes, warnings, context);
    // As the finalize question takes them: a reason for each required value left blank, a decision
    // on each clinical finding, each marking its fields reviewed.
    for (const auto& [key, reason] : notes.notObtained) reviewed.insert(key, true);
    notes.decisions = {};
    if (decide)
        for (const PlausibilityWarning& w : found)
            if (w.kind == WarningKind::clinical)
                if (const QString decided = decide(w); !decided.isEmpty()) {
                    notes.decisions.insert(w.text, decided);
                    for (const QString& key : w.fields) reviewed.insert(key, true);
                }
    const QStringList problems =
        signingProblems(t, values, reviewed, notes, found, report.findings.value_or(QString()));
    notes.templateVersion = t.version;
    report.warnings = warnings;
    report.structuredJson = Report::encodeStructured(values, reviewed, notes);
    report.status = ReportStatus::finalized;
    report = report.withMembersFromValues();
    return problems;
}

CheckContext contextAsTheProgramFinds(const Report& report, const ValuesMap& values,
                                      const std::vector<std::shared_ptr<const Report>>& earlier) {
    Report holding = report;
    holding.structuredJson = Report::encodeStructured(values, {});
    return checkContextFor(holding, earlier, biometry::GrowthReference::intergrowth21st);
}

ReferenceReport msdDraftReport() {
    ReferenceReport ref;
    ref.name = u"msd-draft"_s;
    ref.patient = Patient{
        .id = u"6f1c2a9e-0d3b-4c51-9a7e-2b8d4f6a1c33"_s,
        .fullName = u"Amelia Okafor"_s,
        .hospitalId = u"MRN-204113"_s,
        .age = 31,
        // She came back for the 20-week scan since: her record now names that scan.
        .scanType = u"Obstetric Scan"_s,
        .createdAt = DateTime::fromLocal(2026, 2, 3, 8, 40),
        .updatedAt = DateTime::fromLocal(2026, 2, 3, 8, 40),
        .gender = u"Female"_s,
    };
    ref.report = Report{
        .id = u"3b7e91c4-5a2d-4e8f-b1c6-9d0a7f3e2b15"_s,
        .patientId = ref.patient.id,
        .templateType = TemplateType::msd,
        .status = ReportStatus::draft,
        .findings = u"Transvaginal scan. Single intrauterine gestational sac with a yolk sac; no embryonic pole "
                    u"is seen yet. The mean sac diameter could not be measured reliably on this scan."_s,
        .impression = u"Single intrauterine gestational sac."_s,
        .createdAt = DateTime::fromLocal(2026, 2, 3, 9, 12),
        .updatedAt = DateTime::fromLocal(2026, 2, 3, 9, 30),
        .structuredJson = Report::encodeStructured(
            valuesOf({
                {u"technique"_s, u"Transvaginal"_s},
                {u"referrer"_s, u"Dr. Helen Marsh, Early Pregnancy Unit"_s},
                {u"lmp"_s, u"2025-12-24"_s},
                {u"intrauterine_sac"_s, u"present"_s},
                {u"msd"_s, u""_s},
                {u"ga"_s, u"5w 6d"_s},
                {u"edd"_s, u"2026-09-30"_s},
                {u"embryonic_pole"_s, u"absent"_s},
                {u"yolk_sac"_s, u"present"_s},
                {u"uterus_ap"_s, u"78.4"_s},
                {u"impression"_s, u"1. Single intrauterine gestational sac with a yolk sac.\n"
                                  u"2) No embryonic pole yet visualized; consistent with early gestation."_s},
                {u"recommendation"_s, u"Repeat scan in 10\u201314 days to assess viability."_s},
            }),
            {}),
    };
    return ref;
}

ReferenceReport crlFinalizedReport() {
    ReferenceReport ref;
    ref.name = u"crl-finalized"_s;
    ref.patient = Patient{
        .id = u"a2d4f6b8-1c3e-4a5b-8d7f-0e2c4a6b8d10"_s,
        .fullName = u"Sofia Lindqvist"_s,
        .hospitalId = u"MRN-204187"_s,
        .age = 28,
        .scanType = u"Early OB \u2013 CRL"_s,
        .createdAt = DateTime::fromLocal(2026, 3, 2, 10, 5),
        .gender = u"Female"_s,
    };
    ref.report = Report{
        .id = u"c9e1a3b5-7d2f-4b6a-9c8e-1f3a5b7d9e20"_s,
        .patientId = ref.patient.id,
        .templateType = TemplateType::crl,
        .status = ReportStatus::draft,
        .impression = u"Single live intrauterine pregnancy."_s,
        .createdAt = DateTime::fromLocal(2026, 3, 2, 10, 20),
        .updatedAt = DateTime::fromLocal(2026, 3, 2, 10, 41),
        .finalizedAt = DateTime::fromLocal(2026, 3, 2, 10, 41),
    };
    // The CRL dates the pregnancy, as the program works it out from this scan and its LMP.
    const ValuesMap values = valuesOf({
        {u"technique"_s, u"Transabdominal"_s},
        {u"indication"_s, u"Dating scan"_s},
        // 11w 2d on the day of the scan, as the CRL gives.
        {u"lmp"_s, u"2025-12-13"_s},
        {u"intrauterine_sac"_s, u"present"_s},
        {u"crl"_s, u"45.2"_s},
        {u"ga"_s, u"11w 2d"_s},
        {u"edd"_s, u"2026-09-19"_s},
        {u"cardiac_activity"_s, u"present"_s},
        {u"fhr"_s, u"162"_s},
        {u"yolk_sac"_s, u"absent"_s},
        {u"uterus_description"_s, u"Anteverted, normal size, homogeneous myometrium"_s},
        {u"adnexae"_s, u"Both adnexae appear normal"_s},
        {u"pouch_of_douglas"_s, u"absent"_s},
        {u"nt"_s, u"1.7"_s},
        {u"nasal_bone"_s, u"present"_s},
        {u"ft_cranium"_s, u"Normal"_s},
        {u"ft_stomach"_s, u"Normal"_s},
        {u"ft_abdominal_wall"_s, u"Normal"_s},
        {u"ft_bladder"_s, u"Normal"_s},
        {u"ft_limbs"_s, u"Normal"_s},
        {u"impression"_s,
         u"Single live intrauterine pregnancy of 11 weeks 2 days by CRL.\n"
         u"- Dates agree with the LMP."_s},
        {u"sonographer"_s, kReferenceSonographer},
    });
    ref.unsignable =
        named(ref.name, signAsTheProgramDoes(ref.report, values, {}, {}, contextAsTheProgramFinds(ref.report, values)));
    return ref;
}

namespace {

// The anatomy scan's values as the sonographer left them: every item of the checklist the narrative
// describes, the two heart views it could not obtain, and the abdominal circumference not obtained.
ValuesMap anatomyScanValues() {
    return valuesOf({
        {u"technique"_s, u"Transabdominal"_s},
        {u"referrer"_s, u"Dr. Amir Haddad"_s},
        {u"indication"_s, u"Routine mid-trimester anomaly scan"_s},
        {u"lmp"_s, u"2025-10-24 (patient-reported)"_s},
        {u"fetal_number"_s, u"1"_s},
        {u"presentation"_s, u"Cephalic"_s},
        {u"maternal_side"_s, u"Left"_s},
        {u"lie"_s, u"Longitudinal"_s},
        {u"cardiac_activity"_s, u"present"_s},
        {u"fhr"_s, u"148"_s},
        {u"placenta_location"_s, u"Posterior"_s},
        {u"placenta_echotexture"_s, u"Homogeneous"_s},
        {u"placenta_grade"_s, u"I"_s},
        {u"placenta_previa"_s, u"absent"_s},
        {u"afi"_s, u"14.2"_s},
        {u"dvp"_s, u"5.1"_s},
        {u"cervix_length"_s, u"38"_s},
        {u"cervix_method"_s, u"Transabdominal"_s},
        {u"cervix_os"_s, u"Closed"_s},
        {u"bpd"_s, u"47.2"_s},
        {u"hc"_s, u"172.5"_s},
        {u"fl"_s, u"31.8"_s},
        {u"anat_cranium"_s, u"Normal"_s},
        {u"anat_csp"_s, u"Normal"_s},
        {u"anat_cerebellum"_s, u"Normal"_s},
        {u"anat_cisterna_magna"_s, u"Normal"_s},
        {u"anat_orbits"_s, u"Normal"_s},
        {u"anat_lips"_s, u"Normal"_s},
        {u"anat_neck"_s, u"Normal"_s},
        {u"anat_chest"_s, u"Normal"_s},
        {u"anat_heart"_s, u"Normal"_s},
        {u"anat_outflow_tracts"_s, u"Not assessed"_s},
        {u"anat_three_vessel_trachea"_s, u"Not assessed"_s},
        {u"anat_stomach"_s, u"Normal"_s},
        {u"anat_bowel"_s, u"Normal"_s},
        {u"anat_kidneys"_s, u"Normal"_s},
        {u"anat_bladder"_s, u"Normal"_s},
        {u"anat_abdominal_wall"_s, u"Normal"_s},
        {u"anat_spine"_s, u"Normal"_s},
        {u"anat_limbs"_s, u"Normal"_s},
        {u"anat_placental_cord_insertion"_s, u"Normal"_s},
        {u"cord_vessels"_s, u"3 vessels"_s},
        {u"anat_anomaly"_s, u"absent"_s},
        {u"fetal_gender"_s, u"Not requested"_s},
        {u"uterus_description"_s, u"Normal size, homogeneous myometrium"_s},
        {u"adnexae"_s, u"Both adnexae appear normal"_s},
        {u"pouch_of_douglas"_s, u"absent"_s},
        {u"impression"_s,
         u"1. Single live intrauterine fetus in cephalic presentation at 20 weeks 1 day by dates (LMP); the head and "
         u"femur measure in keeping with the dates.\n"
         u"2. Normal placental position (posterior, clear of the os) and normal liquor volume.\n"
         u"3. No structural anomaly seen on the views obtained; the cardiac outflow tracts and the "
         u"three-vessel-trachea view were not obtained.\n"
         u"4. Abdominal circumference not obtained because of fetal position."_s},
        {u"recommendation"_s,
         u"Repeat scan in 2\u20133 weeks to complete the cardiac views and measure the abdominal "
         u"circumference. Routine antenatal care otherwise."_s},
        {u"limitations"_s,
         u"Fetal position and persistent movement: the abdominal circumference, the cardiac outflow tracts and "
         u"the three-vessel-trachea view could not be obtained."_s},
        {u"sonographer"_s, kReferenceSonographer},
    });
}

// The required values the anatomy scan could not obtain, with the reason the finalize question took.
ValueNotes anatomyScanNotes() {
    ValueNotes notes;
    notes.notObtained.insert(u"ac"_s, u"fetal position and persistent movement"_s);
    return notes;
}

}  // namespace

ReferenceReport obstetricFinalizedReport() {
    ReferenceReport ref;
    ref.name = u"obstetric-finalized"_s;
    ref.patient = Patient{
        .id = u"e5f7a9c1-3b5d-4e7f-a1c3-5e7a9c1e3b50"_s,
        .fullName = u"Hannah Becker"_s,
        .hospitalId = u"MRN-204233"_s,
        .age = 24,
        .scanType = u"Obstetric Scan"_s,
        .createdAt = DateTime::fromLocal(2025, 11, 20, 14, 0),
        .gender = u"Female"_s,
    };
    ref.report = Report{
        .id = u"7a9c1e3b-5d7f-4a1c-8e5a-7c9e1a3b5d70"_s,
        .patientId = ref.patient.id,
        .templateType = TemplateType::obstetric,
        .status = ReportStatus::draft,
        .findings = kNarrative,
        .createdAt = DateTime::fromLocal(2026, 3, 14, 11, 2),
        .updatedAt = DateTime::fromLocal(2026, 3, 14, 11, 48),
        .finalizedAt = DateTime::fromLocal(2026, 3, 14, 11, 48),
    };
    // The pregnancy as the program dates it at this, its first scan: by the LMP, which the scan's HC
    // confirms (ACOG CO 700), so the age and due date are the pregnancy's.
    const ValuesMap values = anatomyScanValues();
    ref.unsignable = named(ref.name, signAsTheProgramDoes(ref.report, values, {}, anatomyScanNotes(),
                                                          contextAsTheProgramFinds(ref.report, values)));
    return ref;
}

ReferenceReport growthReport() {
    ReferenceReport ref;
    ref.name = u"obstetric-growth"_s;
    ref.patient = Patient{
        .id = u"b7d9f1a3-5c7e-4b9d-8f1a-3c5e7a9b1d60"_s,
        .fullName = u"Isabel Moreno"_s,
        .hospitalId = u"MRN-204466"_s,
        .age = 30,
        .scanType = u"Obstetric Scan"_s,
        .createdAt = DateTime::fromLocal(2026, 1, 6, 9, 0),
        .gender = u"Female"_s,
    };
    ref.report = Report{
        .id = u"9c1e3b5d-7f9a-4c1e-a3b5-9e1c3a5b7d90"_s,
        .patientId = ref.patient.id,
        .templateType = TemplateType::obstetric,
        .status = ReportStatus::draft,
        .findings =
            u"Transabdominal growth scan. A single live fetus is seen in cephalic presentation with a longitudinal "
            u"lie; fetal heart rate 142 bpm.\n\n"
            u"The placenta is posterior and clear of the internal os. The liquor volume is normal by the amniotic "
            u"fluid index and the deepest vertical pocket.\n\n"
            u"The head and femur measure in keeping with the dates by the first-trimester CRL. The abdominal "
            u"circumference measures small for the dates, and the estimated fetal weight is small with it.\n\n"
            u"The fetal anatomy was not re-examined at this visit."_s,
        .createdAt = DateTime::fromLocal(2026, 5, 26, 10, 15),
        .updatedAt = DateTime::fromLocal(2026, 5, 26, 10, 50),
        .finalizedAt = DateTime::fromLocal(2026, 5, 26, 10, 50),
    };
    const ValuesMap values = valuesOf({
        {u"technique"_s, u"Transabdominal"_s},
        {u"referrer"_s, u"Dr. Amir Haddad"_s},
        {u"indication"_s, u"Growth scan: symphysis\u2013fundal height small for dates"_s},
        {u"fetal_number"_s, u"1"_s},
        {u"presentation"_s, u"Cephalic"_s},
        {u"lie"_s, u"Longitudinal"_s},
        {u"cardiac_activity"_s, u"present"_s},
        {u"fhr"_s, u"142"_s},
        {u"placenta_location"_s, u"Posterior"_s},
        {u"placenta_previa"_s, u"absent"_s},
        {u"afi"_s, u"14.2"_s},
        {u"dvp"_s, u"5.1"_s},
        {u"bpd"_s, u"82"_s},
        {u"hc"_s, u"296"_s},
        {u"ac"_s, u"245"_s},
        {u"fl"_s, u"61"_s},
        {u"impression"_s,
         u"1. Single live intrauterine fetus in cephalic presentation at 32 weeks 3 days by the first-trimester CRL.\n"
         u"2. The abdominal circumference is below the 1st centile for the dates and the estimated fetal weight at "
         u"the 1st centile: small for gestational age, meeting a criterion for fetal growth restriction.\n"
         u"3. Normal liquor volume."_s},
        {u"recommendation"_s, u"Umbilical artery Doppler today and a growth scan in two weeks."_s},
        {u"limitations"_s, u"Growth scan: the fetal anatomy was not re-examined."_s},
        {u"sonographer"_s, kReferenceSonographer},
    });
    // Dated by the CRL scan of 6 January (12w 3d), with the anatomy scan of 17 March between.
    InsertionOrderedMap<QList<QPointF>> earlier;
    earlier.insert(u"bpd"_s, {QPointF(22.43, 55)});
    earlier.insert(u"hc"_s, {QPointF(22.43, 205)});
    earlier.insert(u"ac"_s, {QPointF(22.43, 181)});
    earlier.insert(u"fl"_s, {QPointF(22.43, 39)});
    earlier.insert(u"efw"_s, {QPointF(22.43, 520)});
    CheckContext context(
        QDate(2026, 5, 26), biometry::GrowthReference::intergrowth21st,
        biometry::CarriedAge{
            .days = 32 * 7 + 3, .fromScanDate = QDate(2026, 1, 6), .byCrl = true, .source = u"by CRL of 2026-01-06"_s},
        earlier);
    // The pregnancy, dated by that CRL scan (58 mm, 12w 3d on the scanner).
    const DatingScan crlScan{
        .reportId = u"crl-2026-01-06"_s, .day = QDate(2026, 1, 6), .crlMm = 58, .crlAgeDays = 12 * 7 + 3};
    context.pregnancy = pregnancyAt(DatingScan{.reportId = ref.report.id, .day = QDate(2026, 5, 26)}, {crlScan}, {},
                                    dating::Rule::acog);
    // The small abdomen and weight are the impression's own finding, acted on.
    const ClinicalDecision decided = [](const PlausibilityWarning&) {
        return u"Reviewed: small for gestational age, stated in the impression; Doppler today"_s;
    };
    ref.unsignable = named(ref.name, signAsTheProgramDoes(ref.report, values, {}, {}, context, decided));
    return ref;
}

QList<ReferenceReport> referenceReports() {
    return {msdDraftReport(), crlFinalizedReport(), obstetricFinalizedReport(), growthReport()};
}

namespace {

// A finalized obstetric report from these values, signed as the program signs a draft.
ReferenceReport findingsReport(const QString& name, const QString& id, const ValuesMap& values,
                               const QString& narrative, ValueNotes notes = {}, const ClinicalDecision& decide = {},
                               ReviewedMap reviewed = {}) {
    ReferenceReport ref = obstetricFinalizedReport();
    ref.name = name;
    ref.report.id = id;
    ref.report.findings = narrative;
    ref.report.status = ReportStatus::draft;
    ref.report.warnings = {};
    ref.unsignable = named(name, signAsTheProgramDoes(ref.report, values, std::move(reviewed), std::move(notes),
                                                      CheckContext(kAnatomyScanDay), decide));
    return ref;
}

ValuesMap surveyBase(const QString& ga) {
    ValuesMap values = valuesOf({
        {u"technique"_s, u"Transabdominal"_s},
        {u"referrer"_s, u"Dr. Amir Haddad"_s},
        {u"indication"_s, u"Routine mid-trimester anomaly scan"_s},
        {u"fetal_number"_s, u"1"_s},
        {u"presentation"_s, u"Cephalic"_s},
        {u"cardiac_activity"_s, u"present"_s},
        {u"fhr"_s, u"148"_s},
        {u"placenta_location"_s, u"Posterior"_s},
        {u"liquor_volume"_s, u"Normal"_s},
        {u"afi"_s, u"14.2"_s},
        {u"bpd"_s, u"47.2"_s},
        {u"hc"_s, u"172.5"_s},
        {u"ac"_s, u"150"_s},
        {u"fl"_s, u"31.8"_s},
        {u"ga"_s, ga},
        {u"sonographer"_s, kReferenceSonographer},
    });
    return values;
}

void wholeSurvey(ValuesMap& values) {
    const ReportTemplate& t = reportTemplateForApiId(u"OBSTETRIC_SCAN"_s);
    for (const TemplateField& f : t.fields())
        if (f.options == anatomyOptions()) values.insert(f.key, kWholeSurveyNormal);
    values.insert(u"cord_vessels"_s, u"3 vessels"_s);
}

}  // namespace

QList<ReferenceReport> findingsReports() {
    ValuesMap anomaly = surveyBase(u"20w 1d"_s);
    wholeSurvey(anomaly);
    anomaly.insert(u"anat_spine"_s, u"Abnormal: Open spina bifida, lumbosacral"_s);
    anomaly.insert(u"anat_cerebellum"_s, u"Abnormal: Banana sign"_s);
    anomaly.insert(u"anat_stomach"_s, u"Not seen"_s);
    anomaly.insert(u"anat_anomaly"_s, u"present"_s);
    anomaly.insert(u"impression"_s,
                   u"1. Open spina bifida with a banana-shaped cerebellum.\n2. The stomach was not seen."_s);
    anomaly.insert(u"recommendation"_s, u"Referral to fetal medicine today."_s);

    ValuesMap normal = surveyBase(u"20w 4d"_s);
    wholeSurvey(normal);
    normal.insert(u"anat_heart"_s, u"Normal"_s);
    normal.insert(u"anat_spine"_s, u"Normal"_s);
    normal.insert(u"anat_anomaly"_s, u"absent"_s);
    normal.insert(u"impression"_s, u"Normal anatomy survey; biometry consistent with 20 weeks 4 days."_s);

    ValuesMap breech = surveyBase(u"36w 0d"_s);
    breech.insert(u"indication"_s, u"Presentation at 36 weeks"_s);
    breech.insert(u"presentation"_s, u"Breech"_s);
    for (const auto& [key, text] : {std::pair{u"bpd"_s, u"89"_s}, std::pair{u"hc"_s, u"322"_s},
                                    std::pair{u"ac"_s, u"318"_s}, std::pair{u"fl"_s, u"69"_s}})
        breech.insert(key, text);
    breech.insert(u"placenta_location"_s, u"Fundal"_s);
    breech.insert(u"limitations"_s, u"Presentation scan only: the anatomy was not re-examined."_s);
    breech.insert(u"impression"_s, u"Breech presentation at 36 weeks."_s);
    breech.insert(u"recommendation"_s, u"Discussion of external cephalic version."_s);

    ValuesMap low = surveyBase(u"20w 3d"_s);
    wholeSurvey(low);
    low.insert(u"technique"_s, u"Transvaginal"_s);
    low.insert(u"placenta_location"_s, u"Anterior"_s);
    low.insert(u"placenta_os_distance"_s, u"12"_s);
    low.insert(u"fhr"_s, u"152"_s);
    low.insert(u"impression"_s, u"Single live fetus; normal anatomy survey."_s);
    const QString narrative =
        u"The placenta is anterior. Fetal heart rate 160 bpm. The fetal anatomy appears normal."_s;
    ValueNotes lowNotes;
    lowNotes.narrativeCorrections = {u"Fetal Heart Rate (FHR): 160 bpm \u2192 152 bpm"_s};
    const ClinicalDecision booked = [](const PlausibilityWarning&) {
        return u"Reviewed: transvaginal scan booked at 32 weeks"_s;
    };
    const ClinicalDecision referred = [](const PlausibilityWarning&) {
        return u"Reviewed: referred to fetal medicine today"_s;
    };
    return {// The abnormalities in the sonographer's words, confirmed one by one.
            findingsReport(u"obstetric-anomaly"_s, u"1d3f5a7c-9e1b-4d3f-a5c7-e9b1d3f5a701"_s, anomaly, QString(), {},
                           referred, ReviewedMap{{u"anat_spine"_s, true}, {u"anat_cerebellum"_s, true}}),
            findingsReport(u"obstetric-normal-survey"_s, u"2e4a6c8e-0a2c-4e6a-b8d0-f2a4c6e8a002"_s, normal, QString()),
            findingsReport(u"obstetric-breech-36w"_s, u"3f5b7d9f-1b3d-4f7b-c9e1-a3b5d7f9b003"_s, breech, QString()),
            findingsReport(u"obstetric-low-lying"_s, u"4a6c8e0a-2c4e-4a8c-d0f2-b4c6e8a0c004"_s, low, narrative,
                           lowNotes, booked)};
}

namespace {

// One fetus's second-trimester findings under its fetus keys.
void addFetus(ValuesMap& values, int fetus, std::initializer_list<std::pair<QString, QString>> entries) {
    for (const auto& [key, text] : entries) values.insert(fetusKey(fetus, key), text);
}

ValuesMap multipleBase(const QString& count) {
    return valuesOf({
        {u"technique"_s, u"Transabdominal"_s},
        {u"referrer"_s, u"Dr. Amir Haddad"_s},
        {u"indication"_s, u"Multiple pregnancy: growth and wellbeing"_s},
        {u"fetal_number"_s, count},
    });
}

}  // namespace

ValuesMap twinValues() {
    ValuesMap values = multipleBase(u"2"_s);
    values.insert(u"chorionicity"_s, u"Dichorionic"_s);
    values.insert(u"amnionicity"_s, u"Diamniotic"_s);
    values.insert(u"chorionicity_sign"_s, u"Lambda"_s);
    addFetus(values, 1,
             {{u"label"_s, u"Twin A"_s},
              {u"presentation"_s, u"Cephalic"_s},
              {u"lie"_s, u"Longitudinal"_s},
              {u"cardiac_activity"_s, u"present"_s},
              {u"fhr"_s, u"146"_s},
              {u"placenta_location"_s, u"Anterior"_s},
              {u"liquor_volume"_s, u"Normal"_s},
              {u"dvp"_s, u"5.2"_s},
              {u"bpd"_s, u"72"_s},
              {u"hc"_s, u"262"_s},
              {u"ac"_s, u"238"_s},
              {u"fl"_s, u"53"_s},
              {u"cord_vessels"_s, u"3 vessels"_s},
              {u"anat_anomaly"_s, u"absent"_s}});
    addFetus(values, 2,
             {{u"label"_s, u"Twin B"_s},
              {u"presentation"_s, u"Breech"_s},
              {u"lie"_s, u"Longitudinal"_s},
              {u"cardiac_activity"_s, u"present"_s},
              {u"fhr"_s, u"152"_s},
              {u"placenta_location"_s, u"Posterior"_s},
              {u"liquor_volume"_s, u"Normal"_s},
              {u"dvp"_s, u"3.8"_s},
              {u"bpd"_s, u"68"_s},
              {u"hc"_s, u"248"_s},
              {u"ac"_s, u"206"_s},
              {u"fl"_s, u"50"_s},
              {u"cord_vessels"_s, u"3 vessels"_s},
              {u"anat_anomaly"_s, u"absent"_s}});
    values.insert(u"ga"_s, u"28w 2d"_s);
    values.insert(u"cervix_length"_s, u"34"_s);
    values.insert(u"impression"_s,
                  u"1. Dichorionic diamniotic twin pregnancy, both fetuses alive.\n"
                  u"2. Twin B is smaller: estimated fetal weights differ markedly."_s);
    values.insert(u"recommendation"_s, u"Fetal medicine review this week; growth scan in two weeks."_s);
    values.insert(u"sonographer"_s, kReferenceSonographer);
    return values;
}

ValuesMap tripletValues() {
    ValuesMap values = multipleBase(u"3"_s);
    values.insert(u"chorionicity"_s, u"Trichorionic"_s);
    values.insert(u"amnionicity"_s, u"Triamniotic"_s);
    const char* labels[] = {"Triplet A", "Triplet B", "Triplet C"};
    const char* presentations[] = {"Cephalic", "Breech", "Transverse"};
    const int fhr[] = {150, 147, 155};
    const double bpd[] = {53, 52, 50}, hc[] = {198, 194, 188}, ac[] = {172, 168, 160}, fl[] = {38, 37, 35};
    for (int i = 0; i < 3; ++i)
        addFetus(values, i + 1,
                 {{u"label"_s, QString::fromLatin1(labels[i])},
                  {u"presentation"_s, QString::fromLatin1(presentations[i])},
                  {u"cardiac_activity"_s, u"present"_s},
                  {u"fhr"_s, QString::number(fhr[i])},
                  {u"liquor_volume"_s, u"Normal"_s},
                  {u"bpd"_s, QString::number(bpd[i])},
                  {u"hc"_s, QString::number(hc[i])},
                  {u"ac"_s, QString::number(ac[i])},
                  {u"fl"_s, QString::number(fl[i])}});
    values.insert(u"ga"_s, u"22w 0d"_s);
    values.insert(u"impression"_s, u"Trichorionic triamniotic triplet pregnancy, all three fetuses alive."_s);
    values.insert(u"sonographer"_s, kReferenceSonographer);
    return values;
}

namespace {

ReferenceReport multipleReport(const QString& name, const QString& id, ValuesMap values, QDate day) {
    ReferenceReport ref = obstetricFinalizedReport();
    ref.name = name;
    ref.report.id = id;
    ref.report.findings = QString();
    // Signed with the sonographer's decision on each clinical finding, as finalizing asks for it.
    ref.unsignable = named(name, signAsTheProgramDoes(ref.report, std::move(values), {}, {}, CheckContext(day),
                                                      [](const PlausibilityWarning&) {
                                                          return u"Reviewed: fetal medicine review booked this week"_s;
                                                      }));
    return ref;
}

}  // namespace

ReferenceReport twinReport() {
    return multipleReport(u"obstetric-twins"_s, u"5b7d9f1b-3d5f-4b9d-e1a3-c5d7f9b1d005"_s, twinValues(),
                          QDate(2026, 3, 14));
}

ReferenceReport tripletReport() {
    return multipleReport(u"obstetric-triplets"_s, u"6c8e0a2c-4e6a-4c0e-f2b4-d6e8a0c2e006"_s, tripletValues(),
                          QDate(2026, 3, 14));
}

QList<ReferenceReport> multipleReports() { return {twinReport(), tripletReport()}; }

ReferenceReport longObstetricReport(int impressionItems) {
    ReferenceReport ref = obstetricFinalizedReport();
    ref.name = u"obstetric-long"_s;
    QString findings;
    while (findings.size() < 6000)
        findings += kNarrative + u"\n\n"_s;
    QString impression;
    for (int i = 1; i <= impressionItems; ++i) {
        impression += u"%1. Observation %1: the structures examined in this view appear within normal limits for "
                      u"the gestational age, with no focal abnormality seen. Measurements were repeated three times "
                      u"and averaged. Image quality was adequate despite maternal habitus and fetal movement, and "
                      u"the findings agree with the previous examination.\n"_s.arg(i);
    }
    ref.report = ref.report.copyWith({.findings = findings});
    // The structured impression is what prints: replace it among the stored values.
    nlohmann::ordered_json stored = nlohmann::ordered_json::parse(ref.report.structuredJson->toStdString());
    stored["values"]["impression"] = impression.toStdString();
    ref.report = ref.report.copyWith({.structuredJson = QString::fromStdString(stored.dump())});
    return ref;
}

}  // namespace corvanta
