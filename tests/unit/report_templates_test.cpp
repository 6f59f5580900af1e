// The template catalogue against the report tables as written for the sonographers, and the
// template model's lookups.

#include "models/report_template.h"
#include "services/report_templates_data.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvanta {

namespace {

std::string str(const QString& text) { return text.toStdString(); }

std::vector<std::pair<std::string, std::string>> entries(const ValuesMap& values) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [key, text] : values)
        out.emplace_back(str(key), str(text));
    return out;
}

// ---------------------------------------------------------------- the catalogue, field by field

// One field as the report tables give it. nullptr and {} mean "not set"; yes / no labels are
// given only where they differ from "Present" / "Absent".
struct Row {
    const char* section;
    const char* key;
    const char* label;
    FieldType type;
    const char* unit;
    bool required;
    const char* path;
    std::vector<const char*> options;
    const char* hint;
    const char* defaultValue;
    const char* yesLabel;
    const char* noLabel;
};

// clang-format off
// Every checklist item reads "Not assessed" until stated: no default, one path under "anatomy".
#define ANATOMY(section, key, label, item) \
    {section, key, label, FieldType::choice, nullptr, false, "anatomy." item, \
     {"Normal", "Normal (whole survey)", "Abnormal", "Not seen", "Not assessed"}, nullptr, nullptr, nullptr, nullptr}
#define LIMITATIONS \
    {"Impression", "limitations", "Limitations of this examination", FieldType::longText, nullptr, false, "limitations", {}, \
     "e.g. views limited by maternal habitus or fetal position", nullptr, nullptr, nullptr}
const Row kMsdRows[] = {
    {"Clinical Details", "technique", "Technique", FieldType::choice, nullptr, true, "technique", {"Transvaginal", "Transabdominal"}, nullptr, nullptr, nullptr, nullptr},
    {"Clinical Details", "referrer", "Referrer", FieldType::text, nullptr, false, "referrer", {}, nullptr, nullptr, nullptr, nullptr},
    {"Clinical Details", "indication", "Indication", FieldType::text, nullptr, false, "indication", {}, nullptr, "Positive pregnancy test / routine early scan", nullptr, nullptr},
    {"Clinical Details", "lmp", "LMP", FieldType::text, nullptr, false, nullptr, {}, "Last menstrual period (if known)", nullptr, nullptr, nullptr},
    {"Findings", "intrauterine_sac", "Single intrauterine gestational sac", FieldType::tristate, nullptr, true, "gestational_sac.present", {}, nullptr, nullptr, "Seen", "Not seen"},
    {"Findings", "msd", "Mean Sac Diameter (MSD)", FieldType::number, "mm", true, "gestational_sac.msd_mm", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "ga", "Gestational Age (by sac)", FieldType::gestationalAge, nullptr, true, "gestational_age", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "edd", "Estimated Due Date", FieldType::date, nullptr, false, "edd", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "embryonic_pole", "Embryonic pole", FieldType::tristate, nullptr, false, "embryonic_pole.present", {}, nullptr, nullptr, "Visualized", "Not yet visualized"},
    {"Findings", "yolk_sac", "Yolk sac", FieldType::tristate, nullptr, false, "yolk_sac.present", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "uterus_description", "Uterus", FieldType::text, nullptr, false, "uterus.description", {}, "e.g. anteverted, homogeneous myometrial echotexture", nullptr, nullptr, nullptr},
    {"Findings", "uterus_ap", "Uterine A-P diameter", FieldType::number, "mm", false, "uterus.ap_diameter_mm", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "adnexae", "Both adnexae", FieldType::text, nullptr, false, "adnexae.overall", {}, "e.g. appear normal", nullptr, nullptr, nullptr},
    {"Findings", "pouch_of_douglas", "Free fluid in pouch of Douglas", FieldType::tristate, nullptr, false, "pouch_of_douglas.free_fluid", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "internal_os", "Internal os", FieldType::text, nullptr, false, "cervix.internal_os", {}, "e.g. not dilated", nullptr, nullptr, nullptr},
    {"Impression", "impression", "Impression", FieldType::longText, nullptr, true, nullptr, {}, nullptr, nullptr, nullptr, nullptr},
    {"Impression", "recommendation", "Recommendation", FieldType::longText, nullptr, false, nullptr, {}, "e.g. Repeat scan in 2 weeks to assess viability", nullptr, nullptr, nullptr},
    LIMITATIONS,
    {"Sign-off", "sonographer", "Sonographer", FieldType::text, nullptr, false, nullptr, {}, nullptr, nullptr, nullptr, nullptr},
};

const Row kCrlRows[] = {
    {"Clinical Details", "technique", "Technique", FieldType::choice, nullptr, true, "technique", {"Transvaginal", "Transabdominal"}, nullptr, nullptr, nullptr, nullptr},
    {"Clinical Details", "referrer", "Referrer", FieldType::text, nullptr, false, "referrer", {}, nullptr, nullptr, nullptr, nullptr},
    {"Clinical Details", "indication", "Indication", FieldType::text, nullptr, false, "indication", {}, nullptr, "Routine early pregnancy scan / Dating scan", nullptr, nullptr},
    {"Clinical Details", "lmp", "LMP", FieldType::text, nullptr, false, nullptr, {}, "Last menstrual period (if known)", nullptr, nullptr, nullptr},
    {"Findings", "intrauterine_sac", "Intrauterine gestational sac with embryonic pole", FieldType::tristate, nullptr, true, "gestational_sac.present", {}, nullptr, nullptr, "Seen", "Not seen"},
    {"Findings", "crl", "Crown–Rump Length (CRL)", FieldType::number, "mm", true, "crl_mm", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "ga", "Gestational Age (by CRL)", FieldType::gestationalAge, nullptr, true, "gestational_age", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "edd", "Estimated Due Date", FieldType::date, nullptr, false, "edd", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "cardiac_activity", "Fetal cardiac activity", FieldType::tristate, nullptr, true, "fetal_cardiac_activity.present", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "fhr", "Fetal Heart Rate (FHR)", FieldType::integer, "bpm", false, "fetal_cardiac_activity.fhr_bpm", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "yolk_sac", "Yolk sac", FieldType::tristate, nullptr, false, "yolk_sac.present", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "uterus_description", "Uterus", FieldType::text, nullptr, false, "uterus.description", {}, "e.g. anteverted, homogeneous myometrial echotexture", nullptr, nullptr, nullptr},
    {"Findings", "uterus_ap", "Uterine A-P diameter", FieldType::number, "mm", false, "uterus.ap_diameter_mm", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "adnexae", "Both adnexae", FieldType::text, nullptr, false, "adnexae.overall", {}, "e.g. appear normal", nullptr, nullptr, nullptr},
    {"Findings", "pouch_of_douglas", "Free fluid in pouch of Douglas", FieldType::tristate, nullptr, false, "pouch_of_douglas.free_fluid", {}, nullptr, nullptr, nullptr, nullptr},
    {"Chorionicity", "chorionicity", "Chorionicity", FieldType::choice, nullptr, false, "chorionicity", {"Dichorionic", "Monochorionic", "Trichorionic"}, nullptr, nullptr, nullptr, nullptr},
    {"Chorionicity", "amnionicity", "Amnionicity", FieldType::choice, nullptr, false, "amnionicity", {"Diamniotic", "Monoamniotic", "Triamniotic"}, nullptr, nullptr, nullptr, nullptr},
    {"Chorionicity", "chorionicity_sign", "Membrane sign", FieldType::choice, nullptr, false, "chorionicity_sign", {"Lambda", "T"}, nullptr, nullptr, nullptr, nullptr},
    {"11–14-Week Assessment", "nt", "Nuchal translucency (NT)", FieldType::number, "mm", false, "nuchal_translucency_mm", {}, nullptr, nullptr, nullptr, nullptr},
    {"11–14-Week Assessment", "nasal_bone", "Nasal bone", FieldType::tristate, nullptr, false, "nasal_bone.present", {}, nullptr, nullptr, nullptr, nullptr},
    ANATOMY("11–14-Week Assessment", "ft_cranium", "Skull ossification & midline", "cranium"),
    ANATOMY("11–14-Week Assessment", "ft_brain", "Brain: choroid plexuses", "choroid_plexus"),
    ANATOMY("11–14-Week Assessment", "ft_heart", "Heart: axis & four chambers", "heart"),
    ANATOMY("11–14-Week Assessment", "ft_stomach", "Stomach", "stomach"),
    ANATOMY("11–14-Week Assessment", "ft_abdominal_wall", "Abdominal wall & cord insertion", "abdominal_wall"),
    ANATOMY("11–14-Week Assessment", "ft_bladder", "Bladder", "bladder"),
    ANATOMY("11–14-Week Assessment", "ft_limbs", "Four limbs", "limbs"),
    {"Impression", "impression", "Impression", FieldType::longText, nullptr, true, nullptr, {}, nullptr, nullptr, nullptr, nullptr},
    LIMITATIONS,
    {"Sign-off", "sonographer", "Sonographer", FieldType::text, nullptr, false, nullptr, {}, nullptr, nullptr, nullptr, nullptr},
};

const Row kObstetricRows[] = {
    {"Clinical Details", "technique", "Technique", FieldType::choice, nullptr, true, "technique", {"Transabdominal", "Transvaginal"}, nullptr, "Transabdominal", nullptr, nullptr},
    {"Clinical Details", "referrer", "Referrer", FieldType::text, nullptr, false, "referrer", {}, nullptr, nullptr, nullptr, nullptr},
    {"Clinical Details", "indication", "Indication", FieldType::text, nullptr, false, "indication", {}, nullptr, "Routine mid-trimester / anomaly scan", nullptr, nullptr},
    {"Clinical Details", "lmp", "LMP", FieldType::text, nullptr, false, nullptr, {}, "unknown / patient-reported if available", nullptr, nullptr, nullptr},
    {"Findings", "fetal_number", "Number of fetuses", FieldType::integer, nullptr, true, "fetal_number", {}, "e.g. 1 (single live intrauterine fetus)", nullptr, nullptr, nullptr},
    {"Findings", "presentation", "Presentation", FieldType::choice, nullptr, true, "presentation", {"Cephalic", "Breech", "Transverse"}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "maternal_side", "To maternal side", FieldType::choice, nullptr, false, nullptr, {"Left", "Right"}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "lie", "Lie", FieldType::choice, nullptr, false, "lie", {"Longitudinal", "Oblique", "Transverse"}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "cardiac_activity", "Fetal cardiac activity", FieldType::tristate, nullptr, true, "fetal_cardiac_activity.present", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "fhr", "Fetal Heart Rate (FHR)", FieldType::integer, "bpm", false, "fetal_cardiac_activity.fhr_bpm", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "placenta_location", "Placenta location", FieldType::choice, nullptr, false, "placenta.location", {"Anterior", "Posterior", "Fundal", "Left lateral", "Right lateral", "Low-lying"}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "placenta_echotexture", "Placenta echotexture", FieldType::choice, nullptr, false, nullptr, {"Homogeneous", "Heterogeneous"}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "placenta_grade", "Placenta grade", FieldType::choice, nullptr, false, "placenta.grade", {"0", "I", "II", "III"}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "placenta_previa", "Placenta praevia", FieldType::tristate, nullptr, false, "placenta.previa", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "placenta_os_distance", "Placental edge to internal os", FieldType::number, "mm", false, "placenta.edge_to_os_mm", {}, "transvaginal; 0 when the placenta covers the os", nullptr, nullptr, nullptr},
    {"Findings", "liquor_volume", "Liquor volume", FieldType::choice, nullptr, false, "liquor.volume", {"Normal", "Reduced", "Increased"}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "afi", "Amniotic Fluid Index (AFI)", FieldType::number, "cm", false, "liquor.afi_cm", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "dvp", "Deepest Vertical Pocket", FieldType::number, "cm", false, "liquor.dvp_cm", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "cervix_length", "Cervical length", FieldType::number, "mm", false, "cervix.length_mm", {}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "cervix_method", "Cervical length method", FieldType::choice, nullptr, false, "cervix.method", {"Transvaginal", "Transabdominal", "Transperineal"}, nullptr, nullptr, nullptr, nullptr},
    {"Findings", "cervix_os", "Cervix / internal os", FieldType::text, nullptr, false, "cervix.internal_os", {}, "e.g. closed", nullptr, nullptr, nullptr},
    {"Chorionicity", "chorionicity", "Chorionicity", FieldType::choice, nullptr, false, "chorionicity", {"Dichorionic", "Monochorionic", "Trichorionic"}, nullptr, nullptr, nullptr, nullptr},
    {"Chorionicity", "amnionicity", "Amnionicity", FieldType::choice, nullptr, false, "amnionicity", {"Diamniotic", "Monoamniotic", "Triamniotic"}, nullptr, nullptr, nullptr, nullptr},
    {"Chorionicity", "chorionicity_sign", "Membrane sign", FieldType::choice, nullptr, false, "chorionicity_sign", {"Lambda", "T"}, nullptr, nullptr, nullptr, nullptr},
    {"Fetal Biometry", "bpd", "Biparietal Diameter (BPD)", FieldType::number, "mm", true, "fetal_biometry.bpd_mm", {}, nullptr, nullptr, nullptr, nullptr},
    {"Fetal Biometry", "hc", "Head Circumference (HC)", FieldType::number, "mm", true, "fetal_biometry.hc_mm", {}, nullptr, nullptr, nullptr, nullptr},
    {"Fetal Biometry", "ac", "Abdominal Circumference (AC)", FieldType::number, "mm", true, "fetal_biometry.ac_mm", {}, nullptr, nullptr, nullptr, nullptr},
    {"Fetal Biometry", "fl", "Femur Length (FL)", FieldType::number, "mm", true, "fetal_biometry.fl_mm", {}, nullptr, nullptr, nullptr, nullptr},
    {"Fetal Biometry", "efw", "Estimated Fetal Weight (EFW)", FieldType::number, "g", false, "efw_g", {}, nullptr, nullptr, nullptr, nullptr},
    {"Fetal Biometry", "ga", "Average Gestational Age (by USS)", FieldType::gestationalAge, nullptr, false, "gestational_age", {}, nullptr, nullptr, nullptr, nullptr},
    {"Fetal Biometry", "edd", "Estimated Due Date", FieldType::date, nullptr, false, "edd", {}, nullptr, nullptr, nullptr, nullptr},
    ANATOMY("Fetal Anatomy", "anat_cranium", "Head: skull, midline, thalami & ventricles", "cranium"),
    ANATOMY("Fetal Anatomy", "anat_csp", "Head: cavum septi pellucidi", "cavum_septi_pellucidi"),
    ANATOMY("Fetal Anatomy", "anat_cerebellum", "Head: cerebellum", "cerebellum"),
    ANATOMY("Fetal Anatomy", "anat_cisterna_magna", "Head: cisterna magna", "cisterna_magna"),
    ANATOMY("Fetal Anatomy", "anat_orbits", "Face: both orbits", "orbits"),
    ANATOMY("Fetal Anatomy", "anat_lips", "Face: upper lip", "lips"),
    ANATOMY("Fetal Anatomy", "anat_neck", "Neck", "neck"),
    ANATOMY("Fetal Anatomy", "anat_chest", "Chest: lungs & diaphragm", "chest"),
    ANATOMY("Fetal Anatomy", "anat_heart", "Heart: four-chamber view, apex left", "heart"),
    ANATOMY("Fetal Anatomy", "anat_outflow_tracts", "Heart: outflow tracts", "outflow_tracts"),
    ANATOMY("Fetal Anatomy", "anat_three_vessel_trachea", "Heart: three-vessel-trachea view", "three_vessel_trachea"),
    ANATOMY("Fetal Anatomy", "anat_stomach", "Stomach (left-sided, fluid-filled)", "stomach"),
    ANATOMY("Fetal Anatomy", "anat_bowel", "Bowel", "bowel"),
    ANATOMY("Fetal Anatomy", "anat_kidneys", "Kidneys", "kidneys"),
    ANATOMY("Fetal Anatomy", "anat_bladder", "Urinary bladder", "bladder"),
    ANATOMY("Fetal Anatomy", "anat_abdominal_wall", "Abdominal wall & cord insertion", "abdominal_wall"),
    ANATOMY("Fetal Anatomy", "anat_spine", "Spine", "spine"),
    ANATOMY("Fetal Anatomy", "anat_limbs", "Limbs: arms, hands, legs & feet", "limbs"),
    ANATOMY("Fetal Anatomy", "anat_placental_cord_insertion", "Placental cord insertion", "placental_cord_insertion"),
    {"Fetal Anatomy", "cord_vessels", "Umbilical cord", FieldType::choice, nullptr, false, "cord.vessels", {"3 vessels", "2 vessels"}, nullptr, nullptr, nullptr, nullptr},
    {"Fetal Anatomy", "anat_anomaly", "Structural anomaly", FieldType::tristate, nullptr, false, "anatomy.anomaly", {}, nullptr, nullptr, "Anomaly seen", "No anomaly seen"},
    {"Fetal Anatomy", "fetal_gender", "Fetal gender", FieldType::text, nullptr, false, "fetal_sex", {}, "if assessed / requested", nullptr, nullptr, nullptr},
    {"Maternal Structures", "uterus_description", "Uterus", FieldType::text, nullptr, false, "uterus.description", {}, "e.g. anteverted, homogeneous myometrial echotexture", nullptr, nullptr, nullptr},
    {"Maternal Structures", "adnexae", "Both adnexae", FieldType::text, nullptr, false, "adnexae.overall", {}, "e.g. appear normal", nullptr, nullptr, nullptr},
    {"Maternal Structures", "pouch_of_douglas", "Free fluid in pouch of Douglas", FieldType::tristate, nullptr, false, "pouch_of_douglas.free_fluid", {}, nullptr, nullptr, nullptr, nullptr},
    {"Impression", "impression", "Impression", FieldType::longText, nullptr, true, nullptr, {}, nullptr, nullptr, nullptr, nullptr},
    {"Impression", "recommendation", "Recommendation", FieldType::longText, nullptr, false, nullptr, {}, "e.g. Repeat scan in 4 weeks to reassess fetal presentation", nullptr, nullptr, nullptr},
    LIMITATIONS,
    {"Sign-off", "sonographer", "Sonographer", FieldType::text, nullptr, false, nullptr, {}, nullptr, nullptr, nullptr, nullptr},
};
// clang-format on
#undef ANATOMY
#undef LIMITATIONS

std::optional<QString> optionalText(const char* text) {
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

void expectTemplateMatches(const ReportTemplate& actual, const char* id, const char* title,
                           const std::vector<Row>& rows) {
    SCOPED_TRACE(id);
    EXPECT_EQ(str(actual.id), id);
    EXPECT_EQ(str(actual.title), title);

    // Sections: the runs of equal section titles in the table, in order.
    std::vector<std::string> expectedSections;
    for (const Row& row : rows) {
        if (expectedSections.empty() || expectedSections.back() != row.section)
            expectedSections.push_back(row.section);
    }
    std::vector<std::string> actualSections;
    std::vector<std::string> sectionOfField;
    for (const TemplateSection& section : actual.sections) {
        actualSections.push_back(str(section.title));
        for (qsizetype i = 0; i < section.fields.size(); ++i)
            sectionOfField.push_back(str(section.title));
    }
    EXPECT_EQ(actualSections, expectedSections);

    const QList<TemplateField> fields = actual.fields();
    ASSERT_EQ(static_cast<std::size_t>(fields.size()), rows.size());
    ASSERT_EQ(sectionOfField.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const TemplateField& field = fields[static_cast<qsizetype>(i)];
        SCOPED_TRACE(row.key);
        EXPECT_EQ(sectionOfField[i], row.section);
        EXPECT_EQ(str(field.key), row.key);
        EXPECT_EQ(str(field.label), row.label);
        EXPECT_EQ(str(enumName(field.type)), str(enumName(row.type)));
        EXPECT_EQ(field.unit, optionalText(row.unit));
        EXPECT_EQ(field.required, row.required);
        EXPECT_EQ(field.path, optionalText(row.path));
        if (row.options.empty()) {
            EXPECT_FALSE(field.options.has_value());
        } else {
            QStringList options;
            for (const char* option : row.options)
                options.append(QString::fromUtf8(option));
            EXPECT_EQ(field.options, options);
        }
        EXPECT_EQ(field.hint, optionalText(row.hint));
        EXPECT_EQ(field.defaultValue, optionalText(row.defaultValue));
        EXPECT_EQ(str(field.yesLabel), row.yesLabel ? row.yesLabel : "Present");
        EXPECT_EQ(str(field.noLabel), row.noLabel ? row.noLabel : "Absent");
    }
}

template <std::size_t N>
std::vector<Row> rowsOf(const Row (&rows)[N]) {
    return std::vector<Row>(rows, rows + N);
}

TEST(Catalogue, EveryFieldMatchesTheReportTables) {
    expectTemplateMatches(reportTemplateForApiId(QStringLiteral("MSD_STAGE")), "MSD_STAGE",
                          "Pelvic / Early Obstetric Ultrasound Report (MSD Stage)", rowsOf(kMsdRows));
    expectTemplateMatches(reportTemplateForApiId(QStringLiteral("CRL_STAGE")), "CRL_STAGE",
                          "Pelvic / Early Obstetric Ultrasound Report (CRL Stage)", rowsOf(kCrlRows));
    expectTemplateMatches(reportTemplateForApiId(QStringLiteral("OBSTETRIC_SCAN")), "OBSTETRIC_SCAN",
                          "Obstetric Ultrasound Report (Second Trimester)", rowsOf(kObstetricRows));
}

// Which fields are one fetus's own (each fetus of a multiple pregnancy has its value): everything
// said about a fetus, its sac, placenta, liquor and cord; the pregnancy's age, due date, membranes,
// cervix, the mother's organs and the report's own texts stay once.
TEST(Catalogue, PerFetusFieldsAreTheFindingsOfOneFetus) {
    const struct {
        const char* id;
        std::vector<std::string> perFetus;
    } cases[] = {
        {"MSD_STAGE", {"intrauterine_sac", "msd", "embryonic_pole", "yolk_sac"}},
        {"CRL_STAGE",
         {"intrauterine_sac", "crl", "cardiac_activity", "fhr", "yolk_sac", "nt", "nasal_bone", "ft_cranium",
          "ft_brain", "ft_heart", "ft_stomach", "ft_abdominal_wall", "ft_bladder", "ft_limbs"}},
        {"OBSTETRIC_SCAN",
         {"presentation",
          "maternal_side",
          "lie",
          "cardiac_activity",
          "fhr",
          "placenta_location",
          "placenta_echotexture",
          "placenta_grade",
          "placenta_previa",
          "placenta_os_distance",
          "liquor_volume",
          "afi",
          "dvp",
          "bpd",
          "hc",
          "ac",
          "fl",
          "efw",
          "anat_cranium",
          "anat_csp",
          "anat_cerebellum",
          "anat_cisterna_magna",
          "anat_orbits",
          "anat_lips",
          "anat_neck",
          "anat_chest",
          "anat_heart",
          "anat_outflow_tracts",
          "anat_three_vessel_trachea",
          "anat_stomach",
          "anat_bowel",
          "anat_kidneys",
          "anat_bladder",
          "anat_abdominal_wall",
          "anat_spine",
          "anat_limbs",
          "anat_placental_cord_insertion",
          "cord_vessels",
          "anat_anomaly",
          "fetal_gender"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<std::string> actual;
        for (const TemplateField& field : reportTemplateForApiId(QString::fromUtf8(c.id)).fields())
            if (field.perFetus) actual.push_back(str(field.key));
        EXPECT_EQ(actual, c.perFetus);
    }
    // The membranes are said once, and shown only for more than one fetus.
    const ReportTemplate& obstetric = reportTemplateForApiId(QStringLiteral("OBSTETRIC_SCAN"));
    const auto membranes =
        std::find_if(obstetric.sections.begin(), obstetric.sections.end(),
                     [](const TemplateSection& s) { return s.title == QStringLiteral("Chorionicity"); });
    ASSERT_NE(membranes, obstetric.sections.end());
    EXPECT_FALSE(sectionShown(*membranes, {{QStringLiteral("fetal_number"), QStringLiteral("1")}}));
    EXPECT_FALSE(sectionShown(*membranes, {}));
    EXPECT_TRUE(sectionShown(*membranes, {{QStringLiteral("fetal_number"), QStringLiteral("2")}}));
}

TEST(Catalogue, TextsKeepTheirTypography) {
    // The en dash is easy to lose to an ASCII look-alike. The due date states no tolerance: none
    // holds for every way of dating a pregnancy.
    const ReportTemplate& crl = reportTemplateForApiId(QStringLiteral("CRL_STAGE"));
    EXPECT_TRUE(crl.fieldByKey(QStringLiteral("crl"))->label.contains(QChar(0x2013)));
    EXPECT_FALSE(crl.fieldByKey(QStringLiteral("edd"))->label.contains(QChar(0x00B1)));
}

TEST(Catalogue, HasFourEntriesWithGenericEarlyObsSharingTheMsdTemplate) {
    const QList<CatalogueEntry>& catalogue = reportTemplateCatalogue();
    ASSERT_EQ(catalogue.size(), 4);
    const char* ids[] = {"MSD_STAGE", "CRL_STAGE", "OBSTETRIC_SCAN", "GENERIC_EARLY_OBS"};
    const char* templateIds[] = {"MSD_STAGE", "CRL_STAGE", "OBSTETRIC_SCAN", "MSD_STAGE"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(str(catalogue[i].apiId), ids[i]);
        EXPECT_EQ(str(catalogue[i].reportTemplate->id), templateIds[i]);
    }
    EXPECT_EQ(catalogue[3].reportTemplate, catalogue[0].reportTemplate);
}

TEST(Catalogue, LookupIsExactAndFallsBackToMsd) {
    const struct {
        std::optional<QString> apiId;
        const char* templateId;
    } cases[] = {
        {QStringLiteral("MSD_STAGE"), "MSD_STAGE"},
        {QStringLiteral("CRL_STAGE"), "CRL_STAGE"},
        {QStringLiteral("OBSTETRIC_SCAN"), "OBSTETRIC_SCAN"},
        {QStringLiteral("GENERIC_EARLY_OBS"), "MSD_STAGE"},
        {QStringLiteral("crl_stage"), "MSD_STAGE"},
        {QStringLiteral(" CRL_STAGE"), "MSD_STAGE"},
        {QStringLiteral("UNKNOWN"), "MSD_STAGE"},
        {QString(), "MSD_STAGE"},
        {std::nullopt, "MSD_STAGE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.apiId ? str(*c.apiId) : "(none)");
        EXPECT_EQ(str(reportTemplateForApiId(c.apiId).id), c.templateId);
    }
}

// ---------------------------------------------------------------- fields, fieldByKey, applyDefaults

// Two sections that share a key, and defaults of every kind.
ReportTemplate fixtureTemplate() {
    return {
        .id = QStringLiteral("FIXTURE"),
        .title = QStringLiteral("Fixture"),
        .sections =
            {
                {.title = QStringLiteral("First"),
                 .fields = {{.key = QStringLiteral("a"), .label = QStringLiteral("A in first"), .defaultValue = QStringLiteral("1")},
                            {.key = QStringLiteral("blank"), .label = QStringLiteral("Blank"), .defaultValue = QString()}}},
                {.title = QStringLiteral("Second"),
                 .fields = {{.key = QStringLiteral("b"), .label = QStringLiteral("B"), .defaultValue = QStringLiteral("2")},
                            {.key = QStringLiteral("a"), .label = QStringLiteral("A in second"), .defaultValue = QStringLiteral("other")}}},
            },
    };
}

TEST(TemplateModel, FieldByKeyGivesTheFirstFieldWithThatKey) {
    const ReportTemplate fixture = fixtureTemplate();
    EXPECT_EQ(str(fixture.fieldByKey(QStringLiteral("a"))->label), "A in first");
    EXPECT_FALSE(fixture.fieldByKey(QStringLiteral("missing")).has_value());
    EXPECT_FALSE(fixture.fieldByKey(QStringLiteral("A")).has_value());

    // The same key means different things in different templates.
    EXPECT_EQ(str(reportTemplateForApiId(QStringLiteral("OBSTETRIC_SCAN")).fieldByKey(QStringLiteral("ga"))->label),
              "Average Gestational Age (by USS)");
    EXPECT_TRUE(reportTemplateForApiId(QStringLiteral("MSD_STAGE")).fieldByKey(QStringLiteral("ga"))->required);
}

TEST(TemplateModel, ApplyDefaultsFillsOnlyAbsentKeys) {
    const ReportTemplate& msd = reportTemplateForApiId(QStringLiteral("MSD_STAGE"));
    using Entries = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(entries(msd.applyDefaults({})),
              (Entries{{"indication", "Positive pregnancy test / routine early scan"}}));

    // Given entries keep their place and text, an emptied one included; defaults follow.
    const ValuesMap given{{QStringLiteral("msd"), QStringLiteral("12")},
                          {QStringLiteral("indication"), QString()},
                          {QStringLiteral("embryonic_pole"), QStringLiteral("present")}};
    const ValuesMap filled = msd.applyDefaults(given);
    EXPECT_EQ(entries(filled), (Entries{{"msd", "12"}, {"indication", ""}, {"embryonic_pole", "present"}}));
    EXPECT_EQ(given.size(), 3);  // the argument is not changed

    // An empty default adds nothing; of two fields with one key the first default wins.
    EXPECT_EQ(entries(fixtureTemplate().applyDefaults({})), (Entries{{"a", "1"}, {"b", "2"}}));
}

// ---------------------------------------------------------------- the ordered map behind the values

TEST(InsertionOrderedMap, KeepsFirstInsertionOrderThroughReplaceAndRemove) {
    ValuesMap map;
    map.insert(QStringLiteral("c"), QStringLiteral("1"));
    map.insert(QStringLiteral("a"), QStringLiteral("2"));
    map.insert(QStringLiteral("b"), QStringLiteral("3"));
    map.insert(QStringLiteral("c"), QStringLiteral("replaced"));  // keeps its place
    using Entries = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(entries(map), (Entries{{"c", "replaced"}, {"a", "2"}, {"b", "3"}}));

    EXPECT_TRUE(map.remove(QStringLiteral("c")));
    EXPECT_FALSE(map.remove(QStringLiteral("c")));
    // Lookups after a removal still find the entries that moved up.
    EXPECT_EQ(str(map.value(QStringLiteral("a"))), "2");
    EXPECT_EQ(str(map.value(QStringLiteral("b"))), "3");
    EXPECT_EQ(map.find(QStringLiteral("c")), nullptr);
    map.insert(QStringLiteral("c"), QStringLiteral("again"));
    EXPECT_EQ(entries(map), (Entries{{"a", "2"}, {"b", "3"}, {"c", "again"}}));

    // Equal means the same entries in the same order.
    const ValuesMap ab{{QStringLiteral("a"), QStringLiteral("x")}, {QStringLiteral("b"), QStringLiteral("y")}};
    const ValuesMap ba{{QStringLiteral("b"), QStringLiteral("y")}, {QStringLiteral("a"), QStringLiteral("x")}};
    EXPECT_FALSE(ab == ba);
    EXPECT_TRUE(ab == ValuesMap(ab));
    EXPECT_EQ(ReviewedMap{}.value(QStringLiteral("missing"), false), false);
}

// Nothing looks examined that was not: a clinical finding has no default in any template, so it
// reads "Not assessed" until dictated or chosen; only administrative fields carry one, and every
// finding the old templates asserted ("Spine: Normal", "No anomaly seen", "Bulky") is a finding now.
TEST(ReportTemplates, NoFindingHasADefaultAndOnlyAdministrativeFieldsDo) {
    for (const CatalogueEntry& entry : reportTemplateCatalogue()) {
        SCOPED_TRACE(str(entry.apiId));
        for (const TemplateField& field : entry.reportTemplate->fields()) {
            if (field.defaultValue) {
                EXPECT_TRUE(administrativeKeys().contains(field.key)) << str(field.key);
                EXPECT_FALSE(field.finding) << str(field.key);
            }
        }
        for (const char* key :
             {"anat_spine", "anat_heart", "anat_anomaly", "cord_vessels", "uterus_description", "adnexae",
              "pouch_of_douglas", "placenta_previa", "embryonic_pole", "cervix_os", "internal_os"})
            if (const auto field = entry.reportTemplate->fieldByKey(QString::fromLatin1(key))) {
                EXPECT_TRUE(field->finding) << key;
                EXPECT_FALSE(field->defaultValue) << key;
            }
    }
    // The earlier templates' defaults are still known, to tell an older draft's default from a dictated value.
    const ReportTemplate& obstetric = reportTemplateForApiId(QStringLiteral("OBSTETRIC_SCAN"));
    EXPECT_EQ(earlierDefault(*obstetric.fieldByKey(QStringLiteral("anat_spine"))), QStringLiteral("Normal"));
    EXPECT_EQ(earlierDefault(*obstetric.fieldByKey(QStringLiteral("technique"))), QStringLiteral("Transabdominal"));
    EXPECT_FALSE(earlierDefault(*obstetric.fieldByKey(QStringLiteral("bpd"))));
}

// The 11–14-week items stand on the CRL report only from a CRL of 45 mm.
TEST(ReportTemplates, TheFirstTrimesterItemsAreShownFromACrlOf45Millimetres) {
    const ReportTemplate& crl = reportTemplateForApiId(QStringLiteral("CRL_STAGE"));
    const auto section = std::find_if(crl.sections.begin(), crl.sections.end(), [](const TemplateSection& s) {
        return s.fields.front().key == QStringLiteral("nt");
    });
    ASSERT_NE(section, crl.sections.end());
    EXPECT_EQ(section->shownFrom, (std::pair{QStringLiteral("crl"), 45.0}));
    EXPECT_FALSE(sectionShown(*section, {{QStringLiteral("crl"), QStringLiteral("44.9")}}));
    EXPECT_TRUE(sectionShown(*section, {{QStringLiteral("crl"), QStringLiteral("45")}}));
    EXPECT_FALSE(sectionShown(*section, {}));
    for (const ReportTemplate* t : {&crl, &reportTemplateForApiId(QStringLiteral("MSD_STAGE")),
                                    &reportTemplateForApiId(QStringLiteral("OBSTETRIC_SCAN"))})
        EXPECT_TRUE(t->fieldByKey(QStringLiteral("limitations"))) << str(t->id);
}

TEST(FetusKeys, PrefixedKeysNameOneFetusAndTheCountComesFromTheValues) {
    EXPECT_EQ(fetusKey(2, QStringLiteral("crl")), QStringLiteral("fetus2.crl"));
    const struct {
        const char* key;
        int fetus;  // 0: a key of the pregnancy
        const char* plain;
    } cases[] = {
        {"fetus1.crl", 1, "crl"}, {"fetus4.label", 4, "label"}, {"fetus2.placenta.site", 2, "placenta.site"},
        {"crl", 0, ""},           {"fetus.crl", 0, ""},         {"fetus2.", 0, ""},
        {"fetus0.crl", 0, ""},    {"fetus5.crl", 0, ""},        {"fetus02.crl", 0, ""},
        {"fetus_number", 0, ""},  {"fetusx.crl", 0, ""},
    };
    for (const auto& c : cases) {
        const auto split = splitFetusKey(QString::fromLatin1(c.key));
        if (c.fetus == 0) {
            EXPECT_FALSE(split.has_value()) << c.key;
        } else {
            ASSERT_TRUE(split.has_value()) << c.key;
            EXPECT_EQ(split->first, c.fetus) << c.key;
            EXPECT_EQ(split->second, QString::fromLatin1(c.plain)) << c.key;
        }
    }

    EXPECT_EQ(fetusCountOf({{QStringLiteral("crl"), QStringLiteral("45")}}), 1);
    EXPECT_EQ(fetusCountOf({{QStringLiteral("fetal_number"), QStringLiteral("1")}}), 1);
    EXPECT_EQ(fetusCountOf({{QStringLiteral("fetal_number"), QStringLiteral("3")}}), 3);
    // A stated number out of range does not count; the fetuses' own values do.
    EXPECT_EQ(fetusCountOf({{QStringLiteral("fetal_number"), QStringLiteral("9")},
                            {QStringLiteral("fetus2.crl"), QStringLiteral("45")}}),
              2);
    // Values of a fetus beyond the stated number are counted, so that none is hidden.
    EXPECT_EQ(fetusCountOf({{QStringLiteral("fetal_number"), QStringLiteral("2")},
                            {QStringLiteral("fetus3.ac"), QStringLiteral("250")}}),
              3);
    EXPECT_EQ(
        fetusCountOf({{QStringLiteral("fetal_number"), QStringLiteral("2")}, {QStringLiteral("fetus3.ac"), QString()}}),
        2);
}

TEST(FetusKeys, AFetusKeyIsItsPerFetusFieldAndTheFieldsRepeatPerFetus) {
    const ReportTemplate& obstetric = reportTemplateForApiId(QStringLiteral("OBSTETRIC_SCAN"));
    const auto ac = obstetric.fieldByKey(QStringLiteral("fetus2.ac"));
    ASSERT_TRUE(ac.has_value());
    EXPECT_EQ(str(ac->key), "fetus2.ac");
    EXPECT_EQ(str(ac->label), "Abdominal Circumference (AC)");
    EXPECT_EQ(ac->unit, QStringLiteral("mm"));
    EXPECT_TRUE(ac->required);
    EXPECT_EQ(obstetric.fieldByKey(QStringLiteral("fetus1.label"))->type, FieldType::text);
    // A pregnancy-level field has no fetus of its own; a fetus beyond the most there can be is no key.
    EXPECT_FALSE(obstetric.fieldByKey(QStringLiteral("fetus1.edd")).has_value());
    EXPECT_FALSE(obstetric.fieldByKey(QStringLiteral("fetus1.chorionicity")).has_value());
    EXPECT_FALSE(obstetric.fieldByKey(QStringLiteral("fetus9.ac")).has_value());

    EXPECT_EQ(obstetric.fieldsFor(1), obstetric.fields());
    const QList<TemplateField> twins = obstetric.fieldsFor(2);
    qsizetype perFetus = 0;
    for (const TemplateField& f : obstetric.fields()) perFetus += f.perFetus ? 1 : 0;
    EXPECT_EQ(twins.size(), obstetric.fields().size() + perFetus + 2);  // and the two labels
    std::vector<std::string> keys;
    for (const TemplateField& f : twins) keys.push_back(str(f.key));
    const auto at = [&](const char* key) { return std::find(keys.begin(), keys.end(), key) - keys.begin(); };
    EXPECT_EQ(at("fetus2.bpd"), at("fetus1.bpd") + 1);
    EXPECT_LT(at("fetal_number"), at("fetus1.label"));
    EXPECT_EQ(at("fetus2.label"), at("fetus1.label") + 1);
    EXPECT_EQ(at("fetus1.presentation"), at("fetus2.label") + 1);
    EXPECT_EQ(at("bpd"), std::ptrdiff_t(keys.size()));  // no plain per-fetus key is left
    EXPECT_NE(at("edd"), std::ptrdiff_t(keys.size()));
}

}  // namespace

}  // namespace corvanta
