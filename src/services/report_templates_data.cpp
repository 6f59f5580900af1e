#include "services/report_templates_data.h"

namespace corvanta {

using namespace Qt::StringLiterals;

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
                {.key = u"referrer"_s, .label = u"Referrer"_s, .type = FieldType::text},
                {.key = u"indication"_s,
                 .label = u"Indication"_s,
                 .type = FieldType::text,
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
    return {.key = u"yolk_sac"_s, .label = u"Yolk sac"_s, .type = FieldType::tristate, .path = u"yolk_sac.present"_s};
}

TemplateField uterusDescription(const QString& defaultValue) {
    return {.key = u"uterus_description"_s,
            .label = u"Uterus"_s,
            .type = FieldType::text,
            .path = u"uterus.description"_s,
            .hint = u"e.g. bulky, homogeneous myometrial echotexture"_s,
            .defaultValue = defaultValue};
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
            .path = u"adnexae.overall"_s,
            .hint = u"e.g. appear normal"_s,
            .defaultValue = u"Both adnexae appear normal"_s};
}

TemplateField pouchOfDouglas() {
    return {.key = u"pouch_of_douglas"_s,
            .label = u"Free fluid in pouch of Douglas"_s,
            .type = FieldType::tristate,
            .path = u"pouch_of_douglas.free_fluid"_s,
            .defaultValue = u"absent"_s};
}

TemplateField cardiacActivity() {
    return {.key = u"cardiac_activity"_s,
            .label = u"Fetal cardiac activity"_s,
            .type = FieldType::tristate,
            .required = true,
            .path = u"fetal_cardiac_activity.present"_s};
}

TemplateField fhr() {
    return {.key = u"fhr"_s,
            .label = u"Fetal Heart Rate (FHR)"_s,
            .type = FieldType::integer,
            .unit = u"bpm"_s,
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
    return {.key = key, .label = label, .type = FieldType::number, .unit = unit, .required = required, .path = path};
}

// One row of the anatomy checklist: normal unless the sonographer says otherwise.
TemplateField anatomy(const QString& key, const QString& label) {
    return {.key = key,
            .label = label,
            .type = FieldType::choice,
            .options = QStringList{u"Normal"_s, u"Abnormal"_s, u"Not assessed"_s},
            .defaultValue = u"Normal"_s};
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
                          .path = u"gestational_sac.present"_s,
                          .yesLabel = u"Seen"_s,
                          .noLabel = u"Not seen"_s},
                         {.key = u"msd"_s,
                          .label = u"Mean Sac Diameter (MSD)"_s,
                          .type = FieldType::number,
                          .unit = u"mm"_s,
                          .required = true,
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
                          .path = u"embryonic_pole.present"_s,
                          .defaultValue = u"absent"_s,
                          .yesLabel = u"Visualized"_s,
                          .noLabel = u"Not yet visualized"_s},
                         yolkSac(),
                         uterusDescription(u"Bulky, homogeneous myometrial echotexture"_s),
                         uterusAp(),
                         adnexae(),
                         pouchOfDouglas(),
                         {.key = u"internal_os"_s,
                          .label = u"Internal os"_s,
                          .type = FieldType::text,
                          .path = u"cervix.internal_os"_s,
                          .hint = u"e.g. not dilated"_s,
                          .defaultValue = u"Not dilated"_s},
                     }},
                {.title = u"Impression"_s,
                 .fields = {impression(), recommendation(u"e.g. Repeat scan in 2 weeks to assess viability"_s)}},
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
                          .path = u"gestational_sac.present"_s,
                          .yesLabel = u"Seen"_s,
                          .noLabel = u"Not seen"_s},
                         {.key = u"crl"_s,
                          .label = u"Crown–Rump Length (CRL)"_s,
                          .type = FieldType::number,
                          .unit = u"mm"_s,
                          .required = true,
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
                         uterusDescription(u"Bulky, homogeneous myometrial echotexture"_s),
                         uterusAp(),
                         adnexae(),
                         pouchOfDouglas(),
                     }},
                // The CRL report has no separate recommendation.
                {.title = u"Impression"_s, .fields = {impression()}},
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
                          .path = u"presentation"_s,
                          .options = QStringList{u"Cephalic"_s, u"Breech"_s, u"Transverse"_s}},
                         {.key = u"maternal_side"_s,
                          .label = u"To maternal side"_s,
                          .type = FieldType::choice,
                          .options = QStringList{u"Left"_s, u"Right"_s}},
                         {.key = u"lie"_s,
                          .label = u"Lie"_s,
                          .type = FieldType::choice,
                          .path = u"lie"_s,
                          .options = QStringList{u"Longitudinal"_s, u"Oblique"_s, u"Transverse"_s}},
                         cardiacActivity(),
                         fhr(),
                         {.key = u"placenta_location"_s,
                          .label = u"Placenta location"_s,
                          .type = FieldType::choice,
                          .path = u"placenta.location"_s,
                          .options = QStringList{u"Anterior"_s, u"Posterior"_s, u"Fundal"_s, u"Left lateral"_s,
                                                 u"Right lateral"_s, u"Low-lying"_s}},
                         {.key = u"placenta_echotexture"_s,
                          .label = u"Placenta echotexture"_s,
                          .type = FieldType::choice,
                          .options = QStringList{u"Homogeneous"_s, u"Heterogeneous"_s},
                          .defaultValue = u"Homogeneous"_s},
                         {.key = u"placenta_grade"_s,
                          .label = u"Placenta grade"_s,
                          .type = FieldType::choice,
                          .path = u"placenta.grade"_s,
                          .options = QStringList{u"0"_s, u"I"_s, u"II"_s, u"III"_s}},
                         {.key = u"placenta_previa"_s,
                          .label = u"Placenta praevia"_s,
                          .type = FieldType::tristate,
                          .path = u"placenta.previa"_s,
                          .defaultValue = u"absent"_s},
                         {.key = u"afi"_s,
                          .label = u"Amniotic Fluid Index (AFI)"_s,
                          .type = FieldType::number,
                          .unit = u"cm"_s,
                          .path = u"liquor.afi_cm"_s},
                         {.key = u"dvp"_s,
                          .label = u"Deepest Vertical Pocket"_s,
                          .type = FieldType::number,
                          .unit = u"cm"_s,
                          .path = u"liquor.dvp_cm"_s},
                         {.key = u"cervix_length"_s,
                          .label = u"Cervical length"_s,
                          .type = FieldType::number,
                          .unit = u"mm"_s,
                          .path = u"cervix.length_mm"_s},
                         {.key = u"cervix_os"_s,
                          .label = u"Cervix / internal os"_s,
                          .type = FieldType::text,
                          .path = u"cervix.internal_os"_s,
                          .hint = u"e.g. closed"_s,
                          .defaultValue = u"Closed"_s},
                     }},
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
                         anatomy(u"anat_cranium"_s, u"Calvarium, brain, ventricles & posterior fossa"_s),
                         anatomy(u"anat_spine"_s, u"Spine"_s),
                         anatomy(u"anat_heart"_s, u"Heart (4-chamber view, apex left)"_s),
                         anatomy(u"anat_stomach"_s, u"Stomach (left-sided, fluid-filled)"_s),
                         anatomy(u"anat_bladder"_s, u"Urinary bladder"_s),
                         anatomy(u"anat_kidneys"_s, u"Kidneys"_s),
                         anatomy(u"anat_abdominal_wall"_s, u"Anterior abdominal wall"_s),
                         {.key = u"cord_vessels"_s,
                          .label = u"Umbilical cord"_s,
                          .type = FieldType::choice,
                          .path = u"cord.vessels"_s,
                          .options = QStringList{u"3 vessels"_s, u"2 vessels"_s},
                          .defaultValue = u"3 vessels"_s},
                         {.key = u"anat_anomaly"_s,
                          .label = u"Structural anomaly"_s,
                          .type = FieldType::tristate,
                          .defaultValue = u"absent"_s,
                          .yesLabel = u"Anomaly seen"_s,
                          .noLabel = u"No anomaly seen"_s},
                         {.key = u"fetal_gender"_s,
                          .label = u"Fetal gender"_s,
                          .type = FieldType::text,
                          .path = u"fetal_sex"_s,
                          .hint = u"if assessed / requested"_s},
                     }},
                {.title = u"Maternal Structures"_s,
                 .fields =
                     {
                         uterusDescription(u"Bulky, with homogeneous myometrial echotexture"_s),
                         adnexae(),
                         pouchOfDouglas(),
                     }},
                {.title = u"Impression"_s,
                 .fields = {impression(),
                            recommendation(u"e.g. Repeat scan in 4 weeks to reassess fetal presentation"_s)}},
                signOff(),
            },
    };
}

}  // namespace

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
