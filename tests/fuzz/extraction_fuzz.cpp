// libFuzzer target: the reporting service's reading of a dictation (tokenizer, numbers and dates,
// field rules) and the report written from what it found, over any text. A crash, a sanitizer report
// or a time-out is a fault; so is an answer that cannot be written out as JSON.
//
//   scripts/fuzz [SECONDS] extraction_fuzz

#include "findings/findings_extractor.h"
#include "findings/report_writer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string transcript(reinterpret_cast<const char*>(data), size);
    const auto extraction = extractFindings(transcript);
    const auto choice = chooseTemplate(std::nullopt, size % 2 ? "obstetric" : "early_obstetric", extraction.findings);
    const auto written = writeReport(choice, extraction.findings, transcript);
    (void)dumpJson(extraction.findings);
    (void)dumpJson(written.body);
    return 0;
}
