#pragma once

// The shape of a scan report: titled sections of typed fields. Templates are constants of the
// program (the catalogue lives in services/report_templates_data); a report's structured content is
// a flat map from field key to text, which this header also defines.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace corvanta {

// A map from text key to value that remembers the order in which keys were first inserted, so that
// stored values come back in the order they were written. Replacing the value of an existing key
// keeps its place.
template <typename V>
class InsertionOrderedMap {
public:
    using Entry = std::pair<QString, V>;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    InsertionOrderedMap() = default;
    InsertionOrderedMap(std::initializer_list<Entry> entries) {
        for (const Entry& e : entries)
            insert(e.first, e.second);
    }

    bool contains(const QString& key) const { return m_index.contains(key); }
    // The value under `key`, or nullptr when there is none; valid until the map changes.
    const V* find(const QString& key) const {
        const auto it = m_index.constFind(key);
        return it == m_index.cend() ? nullptr : &m_entries[*it].second;
    }
    V value(const QString& key, const V& fallback = V{}) const {
        const V* found = find(key);
        return found ? *found : fallback;
    }
    void insert(const QString& key, V value) {
        const auto it = m_index.constFind(key);
        if (it != m_index.cend()) {
            m_entries[*it].second = std::move(value);
            return;
        }
        m_index.insert(key, m_entries.size());
        m_entries.emplace_back(key, std::move(value));
    }
    bool remove(const QString& key) {
        const auto it = m_index.constFind(key);
        if (it == m_index.cend())
            return false;
        const std::size_t at = *it;
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(at));
        m_index.remove(key);
        for (std::size_t i = at; i < m_entries.size(); ++i)
            m_index[m_entries[i].first] = i;
        return true;
    }

    qsizetype size() const { return static_cast<qsizetype>(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    QStringList keys() const {
        QStringList out;
        out.reserve(size());
        for (const Entry& e : m_entries)
            out.append(e.first);
        return out;
    }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

    // Same entries in the same order.
    friend bool operator==(const InsertionOrderedMap& a, const InsertionOrderedMap& b) {
        return a.m_entries == b.m_entries;
    }

private:
    std::vector<Entry> m_entries;
    QHash<QString, std::size_t> m_index;
};

// Field key → value text. An empty text (after trimming) means "no value", like an absent key,
// except that defaults fill only absent keys.
using ValuesMap = InsertionOrderedMap<QString>;
// Field key → the user confirmed that a required field may stay empty.
using ReviewedMap = InsertionOrderedMap<bool>;

// The kind of a field's value. Every value is held as text; the kind decides how it is read from
// extracted findings, edited and printed. Never stored: code decides by value, not by position.
enum class FieldType { number, integer, gestationalAge, date, text, longText, tristate, choice };

// The value's name, e.g. "gestationalAge" (diagnostics and test messages).
QString enumName(FieldType value);

struct TemplateField {
    QString key{};  // key in the values map; unique within a template
    QString label{};
    FieldType type = FieldType::text;
    std::optional<QString> unit{};
    bool required = false;  // an empty value must be marked reviewed
    // A clinical finding (anatomy, uterus, adnexa, placenta, cervix…): never has a default, and a
    // blank one reads "Not assessed" wherever it is shown. Administrative fields (technique,
    // indication) may have defaults, which one action can confirm.
    bool finding = false;
    // A finding of one fetus (its heart, biometry, presentation, placenta, liquor, cord, anatomy). In
    // a multiple pregnancy each fetus has its own value under fetusKey(n, key); a singleton keeps the
    // plain key.
    bool perFetus = false;
    // Dotted member path into the extracted findings, e.g. "gestational_sac.msd_mm"; a field
    // without one is never filled from extraction.
    std::optional<QString> path{};
    std::optional<QStringList> options{};  // the choices of a choice field, in display order
    std::optional<QString> hint{};
    std::optional<QString> defaultValue{};
    // Display texts of the tri-state values "present" and "absent"; only tri-state fields use them.
    QString yesLabel = QStringLiteral("Present");
    QString noLabel = QStringLiteral("Absent");

    bool operator==(const TemplateField&) const = default;
};

struct TemplateSection {
    QString title{};
    QList<TemplateField> fields{};
    // Printed only when the number under this key is at least the given value (the 11–14-week
    // items from a CRL of 45 mm); none: always.
    std::optional<std::pair<QString, double>> shownFrom{};

    bool operator==(const TemplateSection&) const = default;
};

// Whether `section` is shown for these values: always, or once the number under its condition's
// key reaches the condition's value (a blank or unreadable number does not).
bool sectionShown(const TemplateSection& section, const ValuesMap& values);

// Multiple pregnancies keep each fetus's findings in the same flat values map (and the same reviewed
// and notes maps), under the field's key prefixed by the fetus's number, counted from 1 in the order
// the fetuses are listed: "fetus2.crl". The label the sonographer gives a fetus ("Twin A") is the
// value under fetusKey(n, fetusLabelKey). A singleton pregnancy keeps plain keys, so its stored values
// are the same as before fetuses were counted.
inline constexpr int maxFetuses = 4;
inline const QString fetusLabelKey = QStringLiteral("label");
QString fetusKey(int fetus, const QString& key);
// The fetus number and the plain key of a prefixed key; none for a key of the pregnancy.
std::optional<std::pair<int, QString>> splitFetusKey(const QString& key);
// How many fetuses these values hold: the number under "fetal_number" when it is 2 to maxFetuses,
// or the highest fetus number among the prefixed keys with a value when that is higher, else 1.
int fetusCountOf(const ValuesMap& values);
// The label of fetus `fetus` as the values give it ("Twin A"), or "Fetus <n>" when none was given.
QString fetusLabelOf(const ValuesMap& values, int fetus);
// Fetus `fetus`'s values as a singleton holds them: the pregnancy-level values with the fetus's own
// under the plain keys (and no other fetus's), for what reads one fetus at a time.
ValuesMap fetusValues(const ValuesMap& values, int fetus);

struct ReportTemplate {
    QString id{};  // the service's template identifier, e.g. "MSD_STAGE"
    QString title{};
    QList<TemplateSection> sections{};
    // Counts up whenever what the template prints changes (a label, a field added): a signed report
    // keeps printing with the version it was signed with (reportTemplateAt).
    int version = 1;

    // All fields of all sections, in display order; computed on each call.
    QList<TemplateField> fields() const;
    // The first field, in fields() order, whose key is exactly `key`; for a fetus's key
    // ("fetus2.ac") the per-fetus field it is a value of, under that key (and for "fetus2.label" a
    // text field).
    std::optional<TemplateField> fieldByKey(const QString& key) const;
    // The fields as a report of `fetusCount` fetuses has them: fields() for one; for more, each
    // per-fetus field once per fetus (under fetusKey, fetus 1 first) where the field stands, and
    // before the first of them each fetus's label.
    QList<TemplateField> fieldsFor(int fetusCount) const;
    // A copy of `values` with each field's non-empty default added under its key when the key is
    // absent. A key that is present with an empty text stays empty: the user cleared it.
    ValuesMap applyDefaults(const ValuesMap& values) const;

    bool operator==(const ReportTemplate&) const = default;
};

}  // namespace corvanta
