#include "models/report_template.h"

#include <array>
#include <cstddef>

namespace corvanta {

namespace {

constexpr std::array kFieldTypeNames{"number", "integer",  "gestationalAge", "date",
                                     "text",   "longText", "tristate",       "choice"};

}  // namespace

QString enumName(FieldType value) {
    const auto index = static_cast<std::size_t>(value);
    return index < kFieldTypeNames.size() ? QString::fromLatin1(kFieldTypeNames[index]) : QString();
}

bool sectionShown(const TemplateSection& section, const ValuesMap& values) {
    if (!section.shownFrom) return true;
    bool ok = false;
    const double value = values.value(section.shownFrom->first).trimmed().toDouble(&ok);
    return ok && value >= section.shownFrom->second;
}

QList<TemplateField> ReportTemplate::fields() const {
    QList<TemplateField> all;
    for (const TemplateSection& section : sections)
        all.append(section.fields);
    return all;
}

std::optional<TemplateField> ReportTemplate::fieldByKey(const QString& key) const {
    for (const TemplateSection& section : sections) {
        for (const TemplateField& field : section.fields) {
            if (field.key == key)
                return field;
        }
    }
    return std::nullopt;
}

ValuesMap ReportTemplate::applyDefaults(const ValuesMap& values) const {
    ValuesMap filled = values;
    for (const TemplateSection& section : sections) {
        for (const TemplateField& field : section.fields) {
            if (field.defaultValue && !field.defaultValue->isEmpty() && !filled.contains(field.key))
                filled.insert(field.key, *field.defaultValue);
        }
    }
    return filled;
}

}  // namespace corvanta
