#include "services/report_templates_data.h"

#include <QHash>
#include <QRegularExpression>

namespace corvanta {

using namespace Qt::StringLiterals;

const QStringList& anatomyOptions() {
    static const QStringList options{u"Normal"_s, kWholeSurveyNormal, u"Abnormal"_s, u"Not seen"_s, u"Not assessed"_s};
    return options;
}

namespace {

// The three templates open with the same clinical details; only the technique's choices and
// default, the indication default and the LMP hint differ.
struct ClinicalDetailsVariant {
    QStringList techniqueOptions;
    std::optional<QString> techniqueDefault;
    QString indicationDefault;
    QString lmpHint;
};

TemplateSection clinicalDetails(const ClinicalDetailsVariant& v) {
    return {
        .title = u"Clinical Details"_s,
        .fields =
            {
                {.key = u"technique"_s,
                 .label = u"Technique"_s,
                 .type = FieldType::choice,
                 .required = true,
                 .path = u"technique"_s,
                 .options = v.techniqueOptions,
                 .defaultValue = v.techniqueDefault},
                {.key = u"referrer"_s, .label = u"Referrer"_s, .type = FieldType::text, .path = u"referrer"_s},
                {.key = u"indication"_s,
                 .label = u"Indication"_s,
                 .type = FieldType::text,
                 .path = u"indication"_s,
                 .defaultValue = v.indicationDefault},
                {.key = u"lmp"_s, .label = u"LMP"_s, .type = FieldType::text, .hint = v.lmpHint},
            },
    };
}

TemplateSection signOff() {
    return {
        .title = u"Sign-off"_s,
        .fields = {{.key = u"sonographer"_s, .label = u"Sonographer"_s, .type = FieldType::text}},
    };
}

TemplateField edd() {
    return {.key = u"edd"_s,
            .label = u"Estimated Due Date"_s,
            .type = FieldType::date,
            .path = u"edd"_s};
}

TemplateField yolkSac() {
    return {.key = u"yolk_sac"_s,
            .label = u"Yolk sac"_s,
            .type = FieldType::tristate,
            .finding = true,
            .perFetus = true,
            .path = u"yolk_sac.present"_s};
}

// The findings below have no default: what nobody examined reads "Not assessed", never normal.
TemplateField uterusDescription() {
    return {.key = u"uterus_description"_s,
            .label = u"Uterus"_s,
            .type = FieldType::text,
            .finding = true,
            .path = u"uterus.description"_s,
            .hint = u"e.g. anteverted, homogeneous myometrial echotexture"_s};
}

TemplateField uterusAp() {
    return {.key = u"uterus_ap"_s,
            .label = u"Uterine A-P diameter"_s,
            .type = FieldType::number,
            .unit = u"mm"_s,
            .path = u"uterus.ap_diameter_mm"_s};
}

TemplateField adnexae() {
    return {.key = u"adnexae"_s,
            .label = u"Both adnexae"_s,
            .type = FieldType::text,
            .finding = true,
            .path = u"adnexae.overall"_s,
            .hint = u"e.g. appear normal"_s};
}

TemplateField pouchOfDouglas() {
    return {.key = u"pouch_of_douglas"_s,
            .label = u"Free fluid in pouch of Douglas"_s,
            .type = FieldType::tristate,
            .finding = true,
            .path = u"pouch_of_douglas.free_fluid"_s};
}

TemplateField cardiacActivity() {
    return {.key = u"cardiac_activity"_s,
            .label = u"Fetal cardiac activity"_s,
            .type = FieldType::tristate,
            .required = true,
            .finding = true,
            .perFetus = true,
            .path = u"fetal_cardiac_activity.present"_s};
}

TemplateField fhr() {
    return {.key = u"fhr"_s,
            .label = u"Fetal Heart Rate (FHR)"_s,
            .type = FieldType::integer,
            .unit = u"bpm"_s,
            .perFetus = true,
            .path = u"fetal_cardiac_activity.fhr_bpm"_s};
}

TemplateField impression() {
    return {.key = u"impression"_s, .label = u"Impression"_s, .type = FieldType::longText, .required = true};
}

TemplateField recommendation(const QString& hint) {
    return {.key = u"recommendation"_s, .label = u"Recommendation"_s, .type = FieldType::longText, .hint = hint};
}

TemplateField biometry(const QString& key, const QString& label, const QString& unit, bool required,
                       const QString& path) {
    return {.key = key,
            .label = label,
            .type = FieldType::number,
            .unit = unit,
            .required = required,
            .perFetus = true,
            .path = path};
}

TemplateField limitations() {
    return {.key = u"limitations"_s,
            .label = u"Limitations of this examination"_s,
            .type = FieldType::longText,
            .path = u"limitations"_s,
            .hint = u"e.g. views limited by maternal habitus or fetal position"_s};
}

// One row of an anatomy checklist: unstated ("Not assessed") until dictated or chosen. A dictated
// abnormality keeps its words ("Abnormal: absent stomach"), which no option names, so it awaits
// review; "Normal (whole survey)" is an item filled from a statement about the whole survey.
TemplateField anatomy(const QString& key, const QString& label, const QString& item) {
    return {.key = key,
            .label = label,
            .type = FieldType::choice,
            .finding = true,
            .perFetus = true,
            .path = u"anatomy."_s + item,
            .options = anatomyOptions()};
}

// The membranes of a multiple pregnancy, said once for the pregnancy (NICE NG137, twin and triplet
// pregnancy, 2019: chorionicity and amnionicity from the lambda or T sign, best at the first-trimester
// scan); printed only when there is more than one fetus.
TemplateSection membranes() {
    return {.title = u"Chorionicity"_s,
            .fields =
                {
                    {.key = u"chorionicity"_s,
                     .label = u"Chorionicity"_s,
                     .type = FieldType::choice,
                     .finding = true,
                     .path = u"chorionicity"_s,
                     .options = QStringList{u"Dichorionic"_s, u"Monochorionic"_s, u"Trichorionic"_s}},
                    {.key = u"amnionicity"_s,
                     .label = u"Amnionicity"_s,
                     .type = FieldType::choice,
                     .finding = true,
                     .path = u"amnionicity"_s,
                     .options = QStringList{u"Diamniotic"_s, u"Monoamniotic"_s, u"Triamniotic"_s}},
                    {.key = u"chorionicity_sign"_s,
                     .label = u"Membrane sign"_s,
                     .type = FieldType::choice,
                     .finding = true,
                     .path = u"chorionicity_sign"_s,
                     .options = QStringList{u"Lambda"_s, u"T"_s}},
                },
            .shownFrom = std::pair{u"fetal_number"_s, 2.0}};
}

ReportTemplate msdTemplate() {
    return {
        .id = u"MSD_STAGE"_s,
        .title = u"Pelvic / Early Obstetric Ultrasound Report (MSD Stage)"_s,
        .sections =
            {
                clinicalDetails({.techniqueOptions = {u"Transvaginal"_s, u"Transabdominal"_s},
                                 .techniqueDefault = std::nullopt,
                                 .indicationDefault = u"Positive pregnancy test / routine early scan"_s,
                                 .lmpHint = u"Last menstrual period (if known)"_s}),
                {.title = u"Findings"_s,
                 .fields =
                     {
                         {.key = u"intrauterine_sac"_s,
                          .label = u"Single intrauterine gestational sac"_s,
                          .type = FieldType::tristate,
                          .required = true,
                          .perFetus = true,
                          .path = u"gestational_sac.present"_s,
                          .yesLabel = u"Seen"_s,
                          .noLabel = u"Not seen"_s},
                         {.key = u"msd"_s,
                          .label = u"Mean Sac Diameter (MSD)"_s,
                          .type = FieldType::number,
                          .unit = u"mm"_s,
                          .required = true,
                          .perFetus = true,
                          .path = u"gestational_sac.msd_mm"_s},
                         {.key = u"ga"_s,
                          .label = u"Gestational Age (by sac)"_s,
                          .type = FieldType::gestationalAge,
                          .required = true,
                          .path = u"gestational_age"_s},
                         edd(),
                         {.key = u"embryonic_pole"_s,
                          .label = u"Embryonic pole"_s,
                          .type = FieldType::tristate,
                          .finding = true,
                          .perFetus = true,
                          .path = u"embryonic_pole.present"_s,
                          .yesLabel = u"Visualized"_s,
                          .noLabel = u"Not yet visualized"_s},
                         yolkSac(),
                         uterusDescription(),
                         uterusAp(),
                         adnexae(),
                         pouchOfDouglas(),
                         {.key = u"internal_os"_s,
                          .label = u"Internal os"_s,
                          .type = FieldType::text,
                          .finding = true,
                          .path = u"cervix.internal_os"_s,
                          .hint = u"e.g. not dilated"_s},
                     }},
                {.title = u"Impression"_s,
                 .fields = {impression(), recommendation(u"e.g. Repeat scan in 2 weeks to assess viability"_s),
                            limitations()}},
                signOff(),
            },
    };
}

ReportTemplate crlTemplate() {
    return {
        .id = u"CRL_STAGE"_s,
        .title = u"Pelvic / Early Obstetric Ultrasound Report (CRL Stage)"_s,
        .sections =
            {
                clinicalDetails({.techniqueOptions = {u"Transvaginal"_s, u"Transabdominal"_s},
                                 .techniqueDefault = std::nullopt,
                                 .indicationDefault = u"Routine early pregnancy scan / Dating scan"_s,
                                 .lmpHint = u"Last menstrual period (if known)"_s}),
                {.title = u"Findings"_s,
                 .fields =
                     {
                         {.key = u"intrauterine_sac"_s,
                          .label = u"Intrauterine gestational sac with embryonic pole"_s,
                          .type = FieldType::tristate,
                          .required = true,
                          .perFetus = true,
                          .path = u"gestational_sac.present"_s,
                          .yesLabel = u"Seen"_s,
                          .noLabel = u"Not seen"_s},
                         {.key = u"crl"_s,
                          .label = u"Crown–Rump Length (CRL)"_s,
                          .type = FieldType::number,
                          .unit = u"mm"_s,
                          .required = true,
                          .perFetus = true,
                          .path = u"crl_mm"_s},
                         {.key = u"ga"_s,
                          .label = u"Gestational Age (by CRL)"_s,
                          .type = FieldType::gestationalAge,
                          .required = true,
                          .path = u"gestational_age"_s},
                         edd(),
                         cardiacActivity(),
                         fhr(),
                         yolkSac(),
                         uterusDescription(),
                         uterusAp(),
                         adnexae(),
                         pouchOfDouglas(),
                     }},
                membranes(),
                // The 11–14-week scan (ISUOG practice guidelines: performance of the 11–14-week
                // scan, 2013; the nuchal translucency as the Fetal Medicine Foundation measures it)
                // from a CRL of 45 mm.
                {.title = u"11–14-Week Assessment"_s,
                 .fields =
                     {
                         {.key = u"nt"_s,
                          .label = u"Nuchal translucency (NT)"_s,
                          .type = FieldType::number,
                          .unit = u"mm"_s,
                          .finding = true,
                          .perFetus = true,
                          .path = u"nuchal_translucency_mm"_s},
                         {.key = u"nasal_bone"_s,
                          .label = u"Nasal bone"_s,
                          .type = FieldType::tristate,
                          .finding = true,
                          .perFetus = true,
                          .path = u"nasal_bone.present"_s},
                         anatomy(u"ft_cranium"_s, u"Skull ossification & midline"_s, u"cranium"_s),
                         anatomy(u"ft_brain"_s, u"Brain: choroid plexuses"_s, u"choroid_plexus"_s),
                         anatomy(u"ft_heart"_s, u"Heart: axis & four chambers"_s, u"heart"_s),
                         anatomy(u"ft_stomach"_s, u"Stomach"_s, u"stomach"_s),
                         anatomy(u"ft_abdominal_wall"_s, u"Abdominal wall & cord insertion"_s, u"abdominal_wall"_s),
                         anatomy(u"ft_bladder"_s, u"Bladder"_s, u"bladder"_s),
                         anatomy(u"ft_limbs"_s, u"Four limbs"_s, u"limbs"_s),
                     },
                 .shownFrom = std::pair{u"crl"_s, 45.0}},
                // The CRL report has no separate recommendation.
                {.title = u"Impression"_s, .fields = {impression(), limitations()}},
                signOff(),
            },
    };
}

ReportTemplate obstetricTemplate() {
    return {
        .id = u"OBSTETRIC_SCAN"_s,
        .title = u"Obstetric Ultrasound Report (Second Trimester)"_s,
        .sections =
            {
                clinicalDetails({.techniqueOptions = {u"Transabdominal"_s, u"Transvaginal"_s},
                                 .techniqueDefault = u"Transabdominal"_s,
                                 .indicationDefault = u"Routine mid-trimester / anomaly scan"_s,
                                 .lmpHint = u"unknown / patient-reported if available"_s}),
                {.title = u"Findings"_s,
                 .fields =
                     {
                         {.key = u"fetal_number"_s,
                          .label = u"Number of fetuses"_s,
                          .type = FieldType::integer,
                          .required = true,
                          .path = u"fetal_number"_s,
                          .hint = u"e.g. 1 (single live intrauterine fetus)"_s},
                         {.key = u"presentation"_s,
                          .label = u"Presentation"_s,
                          .type = FieldType::choice,
                          .required = true,
                          .perFetus = true,
                          .path = u"presentation"_s,
                          .options = QStringList{u"Cephalic"_s, u"Breech"_s, u"Transverse"_s}},
                         {.key = u"maternal_side"_s,
                          .label = u"To maternal side"_s,
                          .type = FieldType::choice,
                          .perFetus = true,
                          .options = QStringList{u"Left"_s, u"Right"_s}},
                         {.key = u"lie"_s,
                          .label = u"Lie"_s,
                          .type = FieldType::choice,
                          .perFetus = true,
                          .path = u"lie"_s,
                          .options = QStringList{u"Longitudinal"_s, u"Oblique"_s, u"Transverse"_s}},
                         cardiacActivity(),
                         fhr(),
                         {.key = u"placenta_location"_s,
                          .label = u"Placenta location"_s,
                          .type = FieldType::choice,
                          .finding = true,
                          .perFetus = true,
                          .path = u"placenta.location"_s,
                          .options = QStringList{u"Anterior"_s, u"Posterior"_s, u"Fundal"_s, u"Left lateral"_s,
                                                 u"Right lateral"_s, u"Low-lying"_s}},
                         {.key = u"placenta_echotexture"_s,
                          .label = u"Placenta echotexture"_s,
                          .type = FieldType::choice,
                          .finding = true,
                          .perFetus = true,
                          .options = QStringList{u"Homogeneous"_s, u"Heterogeneous"_s}},
                         {.key = u"placenta_grade"_s,
                          .label = u"Placenta grade"_s,
                          .type = FieldType::choice,
                          .perFetus = true,
                          .path = u"placenta.grade"_s,
                          .options = QStringList{u"0"_s, u"I"_s, u"II"_s, u"III"_s}},
                         {.key = u"placenta_previa"_s,
                          .label = u"Placenta praevia"_s,
                          .type = FieldType::tristate,
                          .finding = true,
                          .perFetus = true,
                          .path = u"placenta.previa"_s},
                         // Measured transvaginally (RCOG Green-top Guideline 27a, 2018): under 20 mm
                         // is low-lying, over the os (0 mm or less) is praevia.
                         {.key = u"placenta_os_distance"_s,
                          .label = u"Placental edge to internal os"_s,
                          .type = FieldType::number,
                          .unit = u"mm"_s,
                          .finding = true,
                          .perFetus = true,
                          .path = u"placenta.edge_to_os_mm"_s,
                          .hint = u"transvaginal; 0 when the placenta covers the os"_s},
                         {.key = u"liquor_volume"_s,
                          .label = u"Liquor volume"_s,
                          .type = FieldType::choice,
                          .finding = true,
                          .perFetus = true,
                          .path = u"liquor.volume"_s,
                          .options = QStringList{u"Normal"_s, u"Reduced"_s, u"Increased"_s}},
                         {.key = u"afi"_s,
                          .label = u"Amniotic Fluid Index (AFI)"_s,
                          .type = FieldType::number,
                          .unit = u"cm"_s,
                          .perFetus = true,
                          .path = u"liquor.afi_cm"_s},
                         {.key = u"dvp"_s,
                          .label = u"Deepest Vertical Pocket"_s,
                          .type = FieldType::number,
                          .unit = u"cm"_s,
                          .perFetus = true,
                          .path = u"liquor.dvp_cm"_s},
                         {.key = u"cervix_length"_s,
                          .label = u"Cervical length"_s,
                          .type = FieldType::number,
                          .unit = u"mm"_s,
                          .path = u"cervix.length_mm"_s},
                         {.key = u"cervix_method"_s,
                          .label = u"Cervical length method"_s,
                          .type = FieldType::choice,
                          .path = u"cervix.method"_s,
                          .options = QStringList{u"Transvaginal"_s, u"Transabdominal"_s, u"Transperineal"_s}},
                         {.key = u"cervix_os"_s,
                          .label = u"Cervix / internal os"_s,
                          .type = FieldType::text,
                          .finding = true,
                          .path = u"cervix.internal_os"_s,
                          .hint = u"e.g. closed"_s},
                     }},
                membranes(),
                {.title = u"Fetal Biometry"_s,
                 .fields =
                     {
                         biometry(u"bpd"_s, u"Biparietal Diameter (BPD)"_s, u"mm"_s, true, u"fetal_biometry.bpd_mm"_s),
                         biometry(u"hc"_s, u"Head Circumference (HC)"_s, u"mm"_s, true, u"fetal_biometry.hc_mm"_s),
                         biometry(u"ac"_s, u"Abdominal Circumference (AC)"_s, u"mm"_s, true, u"fetal_biometry.ac_mm"_s),
                         biometry(u"fl"_s, u"Femur Length (FL)"_s, u"mm"_s, true, u"fetal_biometry.fl_mm"_s),
                         biometry(u"efw"_s, u"Estimated Fetal Weight (EFW)"_s, u"g"_s, false, u"efw_g"_s),
                         // Optional here: the pregnancy's dating gives it (the age by dates, said in its
                         // note); the label stays as signed reports printed it.
                         {.key = u"ga"_s,
                          .label = u"Average Gestational Age (by USS)"_s,
                          .type = FieldType::gestationalAge,
                          .path = u"gestational_age"_s},
                         edd(),
                     }},
                {.title = u"Fetal Anatomy"_s,
                 .fields =
                     {
                         // The mid-trimester checklist of the ISUOG practice guidelines (updated):
                         // performance of the routine mid-trimester fetal ultrasound scan, Ultrasound
                         // Obstet Gynecol 2022;59:840–56, in its order.
                         anatomy(u"anat_cranium"_s, u"Head: skull, midline, thalami & ventricles"_s, u"cranium"_s),
                         anatomy(u"anat_csp"_s, u"Head: cavum septi pellucidi"_s, u"cavum_septi_pellucidi"_s),
                         anatomy(u"anat_cerebellum"_s, u"Head: cerebellum"_s, u"cerebellum"_s),
                         anatomy(u"anat_cisterna_magna"_s, u"Head: cisterna magna"_s, u"cisterna_magna"_s),
                         anatomy(u"anat_orbits"_s, u"Face: both orbits"_s, u"orbits"_s),
                         anatomy(u"anat_lips"_s, u"Face: upper lip"_s, u"lips"_s),
                         anatomy(u"anat_neck"_s, u"Neck"_s, u"neck"_s),
                         anatomy(u"anat_chest"_s, u"Chest: lungs & diaphragm"_s, u"chest"_s),
                         anatomy(u"anat_heart"_s, u"Heart: four-chamber view, apex left"_s, u"heart"_s),
                         anatomy(u"anat_outflow_tracts"_s, u"Heart: outflow tracts"_s, u"outflow_tracts"_s),
                         anatomy(u"anat_three_vessel_trachea"_s, u"Heart: three-vessel-trachea view"_s,
                                 u"three_vessel_trachea"_s),
                         anatomy(u"anat_stomach"_s, u"Stomach (left-sided, fluid-filled)"_s, u"stomach"_s),
                         anatomy(u"anat_bowel"_s, u"Bowel"_s, u"bowel"_s),
                         anatomy(u"anat_kidneys"_s, u"Kidneys"_s, u"kidneys"_s),
                         anatomy(u"anat_bladder"_s, u"Urinary bladder"_s, u"bladder"_s),
                         anatomy(u"anat_abdominal_wall"_s, u"Abdominal wall & cord insertion"_s, u"abdominal_wall"_s),
                         anatomy(u"anat_spine"_s, u"Spine"_s, u"spine"_s),
                         anatomy(u"anat_limbs"_s, u"Limbs: arms, hands, legs & feet"_s, u"limbs"_s),
                         anatomy(u"anat_placental_cord_insertion"_s, u"Placental cord insertion"_s,
                                 u"placental_cord_insertion"_s),
                         {.key = u"cord_vessels"_s,
                          .label = u"Umbilical cord"_s,
                          .type = FieldType::choice,
                          .finding = true,
                          .perFetus = true,
                          .path = u"cord.vessels"_s,
                          .options = QStringList{u"3 vessels"_s, u"2 vessels"_s}},
                         {.key = u"anat_anomaly"_s,
                          .label = u"Structural anomaly"_s,
                          .type = FieldType::tristate,
                          .finding = true,
                          .perFetus = true,
                          .path = u"anatomy.anomaly"_s,
                          .yesLabel = u"Anomaly seen"_s,
                          .noLabel = u"No anomaly seen"_s},
                         {.key = u"fetal_gender"_s,
                          .label = u"Fetal gender"_s,
                          .type = FieldType::text,
                          .perFetus = true,
                          .path = u"fetal_sex"_s,
                          .hint = u"if assessed / requested"_s},
                     }},
                {.title = u"Maternal Structures"_s,
                 .fields =
                     {
                         uterusDescription(),
                         adnexae(),
                         pouchOfDouglas(),
                     }},
                {.title = u"Impression"_s,
                 .fields = {impression(),
                            recommendation(u"e.g. Repeat scan in 4 weeks to reassess fetal presentation"_s),
                            limitations()}},
                signOff(),
            },
    };
}

}  // namespace

const QStringList& administrativeKeys() {
    static const QStringList keys{u"technique"_s, u"referrer"_s, u"indication"_s, u"lmp"_s, u"sonographer"_s};
    return keys;
}

std::optional<QString> earlierDefault(const TemplateField& field) {
    if (field.defaultValue) return field.defaultValue;
    if (!field.finding) return std::nullopt;
    static const QHash<QString, QString> earlier{
        {u"uterus_description"_s, u"Bulky, homogeneous myometrial echotexture"_s},
        {u"adnexae"_s, u"Both adnexae appear normal"_s},
        {u"pouch_of_douglas"_s, u"absent"_s},
        {u"internal_os"_s, u"Not dilated"_s},
        {u"cervix_os"_s, u"Closed"_s},
        {u"embryonic_pole"_s, u"absent"_s},
        {u"placenta_echotexture"_s, u"Homogeneous"_s},
        {u"placenta_previa"_s, u"absent"_s},
        {u"cord_vessels"_s, u"3 vessels"_s},
        {u"anat_anomaly"_s, u"absent"_s},
    };
    if (const auto it = earlier.constFind(field.key); it != earlier.cend()) return *it;
    if (field.key.startsWith(u"anat_"_s)) return u"Normal"_s;
    return std::nullopt;
}

QString reportTitle(const ReportTemplate& reportTemplate, const ValuesMap& values) {
    if (reportTemplate.id != u"OBSTETRIC_SCAN"_s) return reportTemplate.title;
    const QString base = u"Obstetric Ultrasound Report"_s;
    static const QRegularExpression growth(u"\\bgrowth\\b"_s, QRegularExpression::CaseInsensitiveOption);
    if (growth.match(values.value(u"indication"_s)).hasMatch()) return base + u" (Growth Scan)"_s;
    // Weeks as the age is written: "20w 4d", "20 weeks".
    static const QRegularExpression weeks(u"^\\s*(\\d{1,2})\\s*w"_s, QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = weeks.match(values.value(u"ga"_s));
    if (!m.hasMatch()) return base;
    const int w = m.captured(1).toInt();
    // Trimesters as counted from the last period: to 13w 6d, 14w 0d to 27w 6d, from 28w 0d.
    return base + (w < 14 ? u" (First Trimester)"_s : w < 28 ? u" (Second Trimester)"_s : u" (Third Trimester)"_s);
}

const QList<CatalogueEntry>& reportTemplateCatalogue() {
    // Built on first use so that no other static depends on the order of initialisation.
    static const ReportTemplate msd = msdTemplate();
    static const ReportTemplate crl = crlTemplate();
    static const ReportTemplate obstetric = obstetricTemplate();
    static const QList<CatalogueEntry> catalogue{
        {u"MSD_STAGE"_s, &msd},
        {u"CRL_STAGE"_s, &crl},
        {u"OBSTETRIC_SCAN"_s, &obstetric},
        {u"GENERIC_EARLY_OBS"_s, &msd},
    };
    return catalogue;
}

const ReportTemplate& reportTemplateForApiId(const std::optional<QString>& apiId) {
    const QList<CatalogueEntry>& catalogue = reportTemplateCatalogue();
    if (apiId) {
        for (const CatalogueEntry& entry : catalogue) {
            if (entry.apiId == *apiId)
                return *entry.reportTemplate;
        }
    }
    return *catalogue.front().reportTemplate;
}

}  // namespace corvanta
