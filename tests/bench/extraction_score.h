#pragma once
// Field-level precision and recall of the reporting service's extraction over the dictations in
// tests/fixtures/dictations/: for each dictation, every value the extraction gives is compared with
// the findings the dictation states. A value given that the dictation does not state, or states
// otherwise, counts against precision; a stated value not given counts against recall.
//
// A leaf is one value of the findings: "gestational_sac/msd_mm", "fetuses/1/fetal_biometry/bpd_mm";
// the gestational age (weeks and days) is one value. Numbers match within 1e-6, texts without
// regard to case, surrounding blanks or a final full stop.

#include <string>
#include <vector>

namespace corvanta {

struct FieldScore {
    int truePositives = 0;
    int falsePositives = 0;
    int falseNegatives = 0;

    double precision() const;
    double recall() const;
    double f1() const;
    FieldScore& operator+=(const FieldScore& other);
};

struct Mismatch {
    std::string dictation;  // its id
    std::string path;
    std::string expected;   // "—" when the dictation does not state it
    std::string extracted;  // "—" when the extraction left it out
};

struct TemplateScore {
    std::string templateId;  // "MSD_STAGE", "CRL_STAGE", "OBSTETRIC_SCAN"
    int dictations = 0;
    FieldScore score;
    std::vector<Mismatch> mismatches;
};

// Scores every <fixturesDir>/dictations/*.json file, one result per file, in file-name order.
// Throws std::runtime_error when a file cannot be read or is not in the expected form.
std::vector<TemplateScore> scoreDictations(const std::string& fixturesDir);

}  // namespace corvanta
