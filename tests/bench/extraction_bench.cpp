// Prints the field-level precision and recall of the reporting service's extraction, per template,
// over the dictation fixtures (tests/fixtures/dictations). With --details, every value it missed or
// got wrong.
//
//   build/bin/extraction_bench [--details] [FIXTURES_DIR]

#include "extraction_score.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    bool details = false;
    std::string dir = CORVANTA_FIXTURES_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--details") {
            details = true;
        } else {
            dir = argument;
        }
    }
    try {
        const auto scores = corvanta::scoreDictations(dir);
        corvanta::FieldScore all;
        int dictations = 0;
        std::printf("%-16s %10s %7s %7s %10s %7s %7s\n", "template", "dictations", "fields", "wrong", "precision",
                    "recall", "F1");
        const auto row = [](const std::string& name, int count, const corvanta::FieldScore& s) {
            std::printf("%-16s %10d %7d %7d %10.3f %7.3f %7.3f\n", name.c_str(), count,
                        s.truePositives + s.falseNegatives, s.falsePositives, s.precision(), s.recall(), s.f1());
        };
        for (const auto& score : scores) {
            row(score.templateId, score.dictations, score.score);
            all += score.score;
            dictations += score.dictations;
        }
        row("all", dictations, all);
        if (details) {
            for (const auto& score : scores) {
                for (const auto& m : score.mismatches) {
                    std::printf("%s  %-40s expected %-32s extracted %s\n", m.dictation.c_str(), m.path.c_str(),
                                m.expected.c_str(), m.extracted.c_str());
                }
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "extraction_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
