// The code table every outside format reads: it must agree with the templates it codes (a unit that
// differs would send every number off by a factor) and name each concept once.

#include "services/clinical_codes.h"
#include "services/report_templates_data.h"

#include <gtest/gtest.h>

#include <QSet>

namespace corvanta {

using namespace Qt::StringLiterals;

TEST(ClinicalCodes, EveryCodedNumberFieldHoldsTheUnitTheTableReadsItIn) {
    int checked = 0;
    for (const CatalogueEntry& entry : reportTemplateCatalogue()) {
        for (const TemplateSection& section : entry.reportTemplate->sections) {
            for (const TemplateField& field : section.fields) {
                const codes::FieldCode* code = codes::fieldCode(field.key);
                if (code == nullptr || code->kind != codes::ValueKind::quantity || !field.unit) continue;
                EXPECT_EQ(code->fieldUnit.toStdString(), field.unit->toStdString()) << field.key.toStdString();
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 8);  // the biometry of all three templates was seen
}

TEST(ClinicalCodes, ConceptsAreUniqueAndFoundByTheirCodeOnly) {
    QSet<QString> seen;
    for (const codes::FieldCode& c : codes::fieldCodes()) {
        const QString id = c.code.scheme + u'|' + c.code.value;
        EXPECT_FALSE(seen.contains(id)) << id.toStdString();
        seen.insert(id);
        EXPECT_EQ(codes::fieldCodeByConcept(c.code.value, c.code.scheme), &c);
        EXPECT_FALSE(c.source.isEmpty()) << c.key.toStdString();
        EXPECT_FALSE(codes::fhirSystem(c.code.scheme).isEmpty());
    }
    // The same code under another scheme is another concept.
    EXPECT_EQ(codes::fieldCodeByConcept(u"11820-8"_s, u"DCM"_s), nullptr);
    ASSERT_NE(codes::fieldCodeByConcept(u"11820-8"_s, u"LN"_s), nullptr);
    EXPECT_EQ(codes::fieldCodeByConcept(u"11820-8"_s, u"LN"_s)->key, u"bpd"_s);
}

TEST(ClinicalCodes, AFetusKeyFindsThePlainFieldsRow) {
    ASSERT_NE(codes::fieldCode(fetusKey(2, u"ac"_s)), nullptr);
    EXPECT_EQ(codes::fieldCode(fetusKey(2, u"ac"_s))->code.value, u"11979-2"_s);
    EXPECT_TRUE(codes::fieldCode(u"ac"_s)->perFetus);
    EXPECT_FALSE(codes::fieldCode(u"edd"_s)->perFetus);
    EXPECT_EQ(codes::fieldCode(u"impression"_s), nullptr);
}

TEST(ClinicalCodes, EveryFormulaAndGrowthStandardHasACode) {
    using namespace biometry;
    for (EfwFormula f : {EfwFormula::hadlockBpdHcAcFl, EfwFormula::hadlockHcAcFl, EfwFormula::hadlockBpdAcFl,
                         EfwFormula::hadlockAcFl, EfwFormula::intergrowthHcAc})
        EXPECT_FALSE(codes::efwFormulaCode(f).value.isEmpty());
    EXPECT_TRUE(codes::efwFormulaCode(EfwFormula::intergrowthHcAc).isPrivate());
    for (Measure m : {Measure::bpd, Measure::hc, Measure::ac, Measure::fl, Measure::efw}) {
        ASSERT_TRUE(codes::growthTableCode(GrowthReference::intergrowth21st, m).has_value());
        EXPECT_TRUE(codes::growthTableCode(GrowthReference::intergrowth21st, m)->isPrivate());
    }
    EXPECT_EQ(codes::growthTableCode(GrowthReference::hadlock, Measure::efw)->value, u"128041"_s);
    EXPECT_FALSE(codes::growthTableCode(GrowthReference::hadlock, Measure::ac).has_value());
}

}  // namespace corvanta
