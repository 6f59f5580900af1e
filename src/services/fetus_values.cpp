#include "services/fetus_values.h"

#include <algorithm>

namespace corvanta {

namespace {

const QString kFetalNumber = QStringLiteral("fetal_number");

// Renames (or with an empty `to`, removes) one key in every map that is keyed by field.
void moveKey(const QString& from, const QString& to, ValuesMap& values, ReviewedMap& reviewed, ValueNotes& notes) {
    const auto moveIn = [&](auto& map) {
        if (!map.contains(from)) return;
        auto value = map.value(from);
        map.remove(from);
        if (!to.isEmpty()) map.insert(to, std::move(value));
    };
    moveIn(values);
    moveIn(reviewed);
    moveIn(notes.calculated);
    moveIn(notes.notObtained);
    if (notes.growth) {
        moveIn(notes.growth->readings);
        moveIn(notes.growth->earlier);
    }
    if (notes.defaults) {
        if (const qsizetype at = notes.defaults->indexOf(from); at >= 0) {
            if (to.isEmpty())
                notes.defaults->removeAt(at);
            else
                (*notes.defaults)[at] = to;
        }
    }
}

QStringList keysOfFetus(const ValuesMap& values, const ReviewedMap& reviewed, const ValueNotes& notes, int fetus) {
    QStringList keys;
    const auto collect = [&](const QStringList& from) {
        for (const QString& key : from)
            if (const auto split = splitFetusKey(key); split && split->first == fetus && !keys.contains(key))
                keys << key;
    };
    collect(values.keys());
    collect(reviewed.keys());
    collect(notes.calculated.keys());
    collect(notes.notObtained.keys());
    if (notes.defaults) collect(*notes.defaults);
    if (notes.growth) {
        collect(notes.growth->readings.keys());
        collect(notes.growth->earlier.keys());
    }
    return keys;
}

}  // namespace

QStringList fetusKeysWithValues(const ValuesMap& values, int fetus) {
    QStringList keys;
    for (const auto& [key, value] : values)
        if (const auto split = splitFetusKey(key); split && split->first == fetus && !value.trimmed().isEmpty())
            keys << key;
    return keys;
}

void setFetusCount(const ReportTemplate& reportTemplate, ValuesMap& values, ReviewedMap& reviewed, ValueNotes& notes,
                   int count) {
    count = std::clamp(count, 1, maxFetuses);
    // Every fetus above the new count goes, whatever the stated number said before.
    for (int fetus = maxFetuses; fetus > std::max(count, 1); --fetus)
        for (const QString& key : keysOfFetus(values, reviewed, notes, fetus))
            moveKey(key, {}, values, reviewed, notes);
    QStringList perFetus;
    for (const TemplateField& f : reportTemplate.fields())
        if (f.perFetus) perFetus << f.key;
    if (count == 1) {
        // The first fetus is the pregnancy's one: its values under the plain keys, as a singleton keeps them.
        for (const QString& key : keysOfFetus(values, reviewed, notes, 1)) {
            const QString plain = splitFetusKey(key)->second;
            moveKey(key, perFetus.contains(plain) ? plain : QString(), values, reviewed, notes);
        }
    } else {
        // A singleton's findings of its fetus are the first fetus's.
        for (const QString& key : perFetus)
            if (!values.contains(fetusKey(1, key))) moveKey(key, fetusKey(1, key), values, reviewed, notes);
    }
    values.insert(kFetalNumber, QString::number(count));
}

}  // namespace corvanta
