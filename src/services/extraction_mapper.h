#pragma once

// Turns the findings the reporting service extracted from a dictation into a template's values
// map. This is the only place where extracted findings become report values.

#include "models/report_template.h"
#include "models/value_notes.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace corvanta {

// "Ww Dd" for an age of `weeks` and `days` (either may be fractional): rounded to whole days, days
// of 7 or more carried into weeks. None for a negative age or one beyond 60 weeks.
std::optional<QString> gestationalAgeText(double weeks, double days);

// What one extraction gives a report: its values, and what it could not give any one fetus.
struct MappedFindings {
    ValuesMap values;
    QList<UnattributedValue> unattributed;
};

class ExtractionMapper {
public:
    // As fromExtraction, for a multiple pregnancy too. Findings with a "fetuses" list of two or more
    // (or of one with a "fetal_number" of two or more) are a multiple pregnancy's: the
    // pregnancy-level fields are read from the findings, each per-fetus field of fetus n (counted from
    // 1 in the order listed) from its entry, under fetusKey(n, key), with its "label" under
    // fetusKey(n, fetusLabelKey); a "fetal_number" not stated is the number listed. A per-fetus value
    // given for the pregnancy as a whole, a fetus beyond maxFetuses and each "unattributed" entry
    // become unattributed values, never a fetus's. Without such a list the values are exactly
    // fromExtraction's of a singleton (a single entry's values fill the fields the findings leave
    // empty).
    static MappedFindings mapFindings(const nlohmann::ordered_json& extraction, const ReportTemplate& reportTemplate);
    // Accepts the whole extraction response (its "findings" member is used) or the findings
    // object alone. Each template field with a path takes the value found there, formatted for
    // its type; fields without a path, or whose value is missing or unreadable, leave no entry.
    // Never throws, whatever the shape of `extraction`.
    static ValuesMap fromExtraction(const nlohmann::ordered_json& extraction, const ReportTemplate& reportTemplate);
    // The way back: `base` (an extraction response or findings object) with each template field's
    // value from `values` written at its path, in the form the service sends it (numbers as
    // numbers, present/absent as true/false, an age as weeks and days). A field without a value
    // is written as null; members the template does not know stay as they are. For a multiple
    // pregnancy (fetusCountOf the values) the per-fetus fields are written into the "fetuses" list,
    // one entry per fetus with its "label", and not at the findings' own paths.
    static nlohmann::ordered_json toExtraction(const ValuesMap& values, const ReportTemplate& reportTemplate,
                                               nlohmann::ordered_json base);

private:
    // `text` (the field's value) written at the field's path inside `root`, as toExtraction writes it.
    static void writeField(nlohmann::ordered_json& root, const ReportTemplate& reportTemplate,
                           const TemplateField& field, const QString& text);
    // The text for one field from the value found at its path (nullptr when nothing was found),
    // or nothing.
    static std::optional<QString> format(const TemplateField& field, const nlohmann::ordered_json* raw);
    // A whole number without a decimal point, anything else as the shortest decimal that reads
    // back as the same double.
    static QString trimNum(double n);
};

}  // namespace corvanta
