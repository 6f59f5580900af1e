#include "models/report_template.h"

#include <algorithm>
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
    // One fetus's value of a per-fetus field, or its label.
    const auto split = splitFetusKey(key);
    if (!split) return std::nullopt;
    if (split->second == fetusLabelKey)
        return TemplateField{.key = key, .label = QStringLiteral("Label"), .type = FieldType::text, .perFetus = true};
    for (const TemplateSection& section : sections)
        for (const TemplateField& field : section.fields)
            if (field.perFetus && field.key == split->second) {
                TemplateField own = field;
                own.key = key;
                return own;
            }
    return std::nullopt;
}

QList<TemplateField> ReportTemplate::fieldsFor(int fetusCount) const {
    if (fetusCount < 2) return fields();
    QList<TemplateField> all;
    bool labelled = false;
    for (const TemplateSection& section : sections)
        for (const TemplateField& field : section.fields) {
            if (!field.perFetus) {
                all.append(field);
                continue;
            }
            // Each fetus's name, before the first of its findings.
            for (int n = 1; !labelled && n <= fetusCount; ++n) all.append(*fieldByKey(fetusKey(n, fetusLabelKey)));
            labelled = true;
            for (int n = 1; n <= fetusCount; ++n) {
                TemplateField own = field;
                own.key = fetusKey(n, field.key);
                all.append(own);
            }
        }
    return all;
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

QString fetusKey(int fetus, const QString& key) { return QStringLiteral("fetus%1.%2").arg(fetus).arg(key); }

std::optional<std::pair<int, QString>> splitFetusKey(const QString& key) {
    static const QString prefix = QStringLiteral("fetus");
    if (!key.startsWith(prefix)) return std::nullopt;
    const qsizetype dot = key.indexOf(u'.', prefix.size());
    if (dot <= prefix.size() || dot + 1 >= key.size()) return std::nullopt;
    bool ok = false;
    const int fetus = QStringView(key).mid(prefix.size(), dot - prefix.size()).toInt(&ok);
    if (!ok || fetus < 1 || fetus > maxFetuses || key.at(prefix.size()) == u'0') return std::nullopt;
    return std::pair{fetus, key.mid(dot + 1)};
}

int fetusCountOf(const ValuesMap& values) {
    bool ok = false;
    const int stated = values.value(QStringLiteral("fetal_number")).trimmed().toInt(&ok);
    int highest = ok && stated >= 2 && stated <= maxFetuses ? stated : 1;
    // A fetus beyond the stated number still has its values shown: nothing is hidden (the checks
    // say the count disagrees).
    for (const auto& [key, value] : values) {
        if (const auto split = splitFetusKey(key); split && !value.trimmed().isEmpty())
            highest = std::max(highest, split->first);
    }
    return highest;
}

QString fetusLabelOf(const ValuesMap& values, int fetus) {
    const QString given = values.value(fetusKey(fetus, fetusLabelKey)).trimmed();
    return given.isEmpty() ? QStringLiteral("Fetus %1").arg(fetus) : given;
}

ValuesMap fetusValues(const ValuesMap& values, int fetus) {
    ValuesMap own;
    for (const auto& [key, value] : values) {
        const auto split = splitFetusKey(key);
        if (!split) {
            if (!own.contains(key)) own.insert(key, value);
        } else if (split->first == fetus) {
            own.insert(split->second, value);
        }
    }
    return own;
}

}  // namespace corvanta
