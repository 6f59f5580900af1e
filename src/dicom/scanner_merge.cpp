#include "dicom/scanner_merge.h"

#include "models/value_number.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace corvanta::dicom {

namespace {

QString numberText(double v, bool whole) {
    if (whole) return QString::number(std::llround(v));
    QString t = QString::number(v, 'f', 1);
    if (t.endsWith(u".0"_s)) t.chop(2);
    return t;
}

}  // namespace

std::optional<QString> scannerDisagreement(const TemplateField& field, const QString& value, const QString& scanned) {
    const auto mine = numberIn(value, field.unit);
    const auto theirs = numberIn(scanned);
    if (!theirs || value.trimmed().isEmpty()) return std::nullopt;
    const QString unit = field.unit ? u" "_s + *field.unit : QString();
    if (mine && std::abs(*mine - *theirs) < 0.05) return std::nullopt;
    const QString mineText = mine ? readNumber(value, field.unit).number->text + unit : value.trimmed();
    return u"%1: %2 in the report, %3%4 from the scanner."_s.arg(field.label, mineText, scanned, unit);
}

ScannerMerge mergeScannerReport(const ReportTemplate& t, ValuesMap values, ValueNotes notes,
                                const ScannerReport& scanner) {
    ScannerMerge m;
    const int fetuses = std::max(1, fetusCountOf(values));
    for (const ScannerValue& v : scanner.values) {
        const auto field = t.fieldByKey(v.key);
        const codes::FieldCode* fc = codes::fieldCode(v.key);
        const QString name = fc ? fc->display : v.key;
        if (!field) {
            m.lines << u"%1 (%2): this report has no field for it; not taken."_s.arg(name, v.asSent);
            continue;
        }
        QString key = v.key;
        // The template marks its per-fetus fields; the code table says the same of the measures it
        // codes (for templates that do not mark them yet).
        if (fetuses > 1 && (field->perFetus || (fc != nullptr && fc->perFetus))) {
            if (v.fetus < 1 || v.fetus > fetuses) {
                m.lines << u"%1 (%2): the scanner names no fetus of this pregnancy; not taken."_s.arg(name, v.asSent);
                continue;
            }
            key = fetusKey(v.fetus, v.key);
        } else if (v.fetus > 1) {
            m.lines
                << u"%1 (%2) for fetus %3, but the report has one fetus; not taken."_s.arg(name, v.asSent).arg(v.fetus);
            continue;
        }
        const QString scanned = numberText(v.value, field->type == FieldType::integer);
        const QString current = values.value(key).trimmed();
        notes.fromScanner.insert(key, scanned);
        if (current.isEmpty()) {
            values.insert(key, scanned);
            notes.calculated.remove(key);
            if (notes.defaults) notes.defaults->removeAll(key);
            ++m.filled;
        } else if (!scannerDisagreement(*field, current, scanned)) {
            ++m.agreed;
        }
    }
    for (const QString& problem : scanner.problems) m.lines << problem;
    for (const UnknownCode& u : scanner.unknown)
        m.lines << u"Not known to the program, not taken: %1 (%2, %3) %4"_s.arg(u.code.meaning, u.code.value,
                                                                                u.code.scheme, u.valueText);
    m.values = std::move(values);
    m.notes = std::move(notes);
    return m;
}

}  // namespace corvanta::dicom
