#include "services/extraction_mapper.h"

#include "models/value_number.h"
#include "services/report_checks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace corvanta {

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;

namespace {

// The value as a person would read it: a string as it stands, anything else as compact JSON
// (12, 12.5, true, {"a":1}). Invalid UTF-8 in a value built by a caller is replaced, not thrown on.
QString valueText(const Json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string&>());
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A plain decimal number, as a person or the service would write one ("12", "-0.5", "12.50",
// "1e3"), with white space around it allowed. Words such as "NaN" or "Infinity", hexadecimal and
// values beyond the range of a double are not numbers here: they are kept as text.
std::optional<double> parseNumber(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        return i - start;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    const std::size_t numberStart = !s.empty() && s[0] == '+' ? 1 : 0;  // from_chars takes no leading plus
    std::size_t mantissaDigits = digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        mantissaDigits += digits();
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (digits() == 0)
            return std::nullopt;
    }
    if (i != s.size())
        return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(s.data() + numberStart, s.data() + s.size(), value);
    if (result.ec != std::errc() || result.ptr != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A finite double truncated toward zero, written in full decimal digits; -0 is written 0.
QString wholeNumberText(double value) {
    const double whole = std::trunc(value);
    if (whole == 0)
        return u"0"_s;
    std::array<char, 400> buffer{};  // the largest double has 309 digits
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), whole, std::chars_format::fixed, 0);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

// A JSON number truncated to a whole number; nothing for anything else, and for a number that is
// not finite (such a value can only come from a caller-built object, never from parsed text).
std::optional<QString> wholeNumberOf(const Json* value) {
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned())
        return QString::number(value->get<std::uint64_t>());
    if (value->is_number_integer())
        return QString::number(value->get<std::int64_t>());
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (std::isfinite(d))
            return wholeNumberText(d);
    }
    return std::nullopt;
}

const Json* member(const Json& object, const std::string& name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Where the service gives the age by dates ("gestational_age") and this scan's own age
// ("gestational_age_by_biometry") apart, a template with no field for the latter (the early
// templates, whose age is the CRL's or the sac's) takes the scan's age as its age: an age by dates is
// never written as the age a CRL gives. The path the field at `path` is read from and written to.
QString pathIn(const ReportTemplate& reportTemplate, const QString& path, const Json& findings) {
    static const QString byDates = u"gestational_age"_s;
    static const QString byBiometry = u"gestational_age_by_biometry"_s;
    if (path != byDates || !findings.is_object()) return path;
    const auto it = findings.find(byBiometry.toStdString());
    if (it == findings.end() || it->is_null()) return path;
    for (const TemplateField& field : reportTemplate.fields())
        if (field.path == byBiometry) return path;
    return byBiometry;
}

}  // namespace

std::optional<QString> gestationalAgeText(double weeks, double days) {
    // In whole days, rounded: 9.8 weeks is 68.6 days, so 9w 6d; 6w 9d carries into 7w 2d.
    const double total = std::round(weeks * 7.0 + days);
    if (!std::isfinite(total) || total < 0 || total > 7.0 * 60)
        return std::nullopt;  // no pregnancy lasts that long: a misheard number, left for review
    const auto whole = int64_t(total);
    return QString::number(whole / 7) + u"w "_s + QString::number(whole % 7) + u"d"_s;
}

ValuesMap ExtractionMapper::fromExtraction(const Json& extraction, const ReportTemplate& reportTemplate) {
    return mapFindings(extraction, reportTemplate).values;
}

namespace {

// The value at a dotted member path, or nullptr.
const Json* memberAt(const Json* root, const QString& path) {
    const Json* current = root;
    for (const QString& name : path.split(u'.')) {
        if (!current || !current->is_object()) return nullptr;
        current = member(*current, name.toStdString());
    }
    return current;
}

}  // namespace

MappedFindings ExtractionMapper::mapFindings(const Json& extraction, const ReportTemplate& reportTemplate) {
    // A "findings" member that is not an object cannot hold the paths, so it is treated as absent
    // and the extraction itself is searched (a findings object of its own may carry a narrative
    // "findings" text).
    const Json* root = &extraction;
    if (extraction.is_object()) {
        const Json* findings = member(extraction, "findings");
        if (findings && findings->is_object())
            root = findings;
    }
    static const Json empty = Json::object();
    // Each entry keeps its place, so that fetus n is the nth listed even after an entry of the
    // wrong shape (read as a fetus with nothing said of it).
    std::vector<const Json*> fetuses;
    if (root->is_object())
        if (const Json* list = member(*root, "fetuses"); list && list->is_array())
            for (const Json& entry : *list) fetuses.push_back(entry.is_object() ? &entry : &empty);
    const auto fetalNumberField = reportTemplate.fieldByKey(u"fetal_number"_s);
    const std::optional<QString> statedText =
        format(fetalNumberField.value_or(TemplateField{.type = FieldType::integer}), memberAt(root, u"fetal_number"_s));
    const int stated = statedText ? statedText->toInt() : 0;
    const bool multiple = fetuses.size() >= 2 || (!fetuses.empty() && stated >= 2);

    MappedFindings out;
    ValuesMap& values = out.values;
    // What a multiple pregnancy's dictation may say once of all its fetuses: one placenta and its
    // site, the liquor as a whole, that a heart (a yolk sac, a pole) was seen. Each fetus the
    // dictation says nothing else of has it; anything else said of no fetus is unattributed.
    const auto saidOfAll = [](const TemplateField& field, const QString& text) {
        const QString& path = *field.path;
        if (path.startsWith(u"placenta."_s) || path == u"liquor.volume"_s) return true;
        return text == u"present"_s && (path == u"fetal_cardiac_activity.present"_s || path == u"yolk_sac.present"_s ||
                                        path == u"embryonic_pole.present"_s);
    };
    ValuesMap ofAll;
    const auto textAt = [&](const TemplateField& field, const Json* from) -> std::optional<QString> {
        // The early templates' own age is the scan's: by biometry where the findings give both ages.
        const QString path = from ? pathIn(reportTemplate, *field.path, *from) : *field.path;
        const std::optional<QString> text = format(field, memberAt(from, path));
        if (!text || text->isEmpty()) return std::nullopt;
        return text;
    };
    for (const TemplateField& field : reportTemplate.fields()) {
        if (!field.path)
            continue;
        const std::optional<QString> text = textAt(field, root);
        if (!text) continue;
        if (multiple && field.perFetus) {
            if (saidOfAll(field, *text))
                ofAll.insert(field.key, *text);
            else  // said of the pregnancy as a whole where each fetus has its own: no fetus's value
                out.unattributed.push_back({*field.path, *text, QString()});
            continue;
        }
        values.insert(field.key, *text);
    }
    if (!multiple) {
        // One fetus listed: its findings are the pregnancy's, where the findings say nothing else.
        if (fetuses.size() == 1)
            for (const TemplateField& field : reportTemplate.fields())
                if (field.path && field.perFetus && !values.contains(field.key))
                    if (const auto text = textAt(field, fetuses.front())) values.insert(field.key, *text);
    } else {
        for (std::size_t i = 0; i < fetuses.size(); ++i) {
            const int n = int(i) + 1;
            const Json* label = member(*fetuses[i], "label");
            const QString labelText = label ? valueText(*label).trimmed() : QString();
            if (n > maxFetuses) {
                // More fetuses than a report holds: what was said of them is kept aside, not lost.
                for (const TemplateField& field : reportTemplate.fields())
                    if (field.path && field.perFetus)
                        if (const auto text = textAt(field, fetuses[i]))
                            out.unattributed.push_back(
                                {*field.path, *text, labelText.isEmpty() ? u"fetus %1"_s.arg(n) : labelText});
                continue;
            }
            if (!labelText.isEmpty()) values.insert(fetusKey(n, fetusLabelKey), labelText);
            for (const TemplateField& field : reportTemplate.fields()) {
                if (!field.path || !field.perFetus) continue;
                if (const auto text = textAt(field, fetuses[i]))
                    values.insert(fetusKey(n, field.key), *text);
                else if (const QString* all = ofAll.find(field.key))
                    values.insert(fetusKey(n, field.key), *all);
            }
        }
    }
    if (root->is_object())
        if (const Json* list = member(*root, "unattributed"); list && list->is_array())
            for (const Json& entry : *list) {
                if (!entry.is_object()) continue;
                const Json* path = member(entry, "path");
                const Json* value = member(entry, "value");
                const Json* words = member(entry, "words");
                if (!path || !path->is_string()) continue;
                const QString where = valueText(*path).trimmed();
                QString said = value && !value->is_null() ? valueText(*value).trimmed() : QString();
                // In the form the field would hold it ("present" for true), when a field reads there.
                for (const TemplateField& field : reportTemplate.fields())
                    if (field.path == where)
                        if (const auto text = format(field, value); text && !text->isEmpty()) said = *text;
                out.unattributed.push_back({where, said, words ? valueText(*words).trimmed() : QString()});
            }
    // The number listed, unless the dictation stated one (or two that disagree, set aside).
    const bool numberSetAside = std::any_of(out.unattributed.begin(), out.unattributed.end(),
                                            [](const UnattributedValue& u) { return u.path == u"fetal_number"_s; });
    // Also where the template has no field for it (the early scans): the values say how many fetuses
    // they hold, and the membranes' section is shown by it.
    if (multiple && !values.contains(u"fetal_number"_s) && !numberSetAside)
        values.insert(u"fetal_number"_s, stated >= 2
                                             ? QString::number(stated)
                                             : QString::number(std::min<std::size_t>(fetuses.size(), maxFetuses)));
    return out;
}

Json ExtractionMapper::toExtraction(const ValuesMap& values, const ReportTemplate& reportTemplate, Json base) {
    if (!base.is_object()) base = Json::object();
    const bool wrapped = base.contains("findings") && base["findings"].is_object();
    Json& root = wrapped ? base["findings"] : base;
    const int fetuses = fetusCountOf(values);
    if (fetuses >= 2) {
        // Each fetus in its own entry, over what the entry held.
        Json list = root.contains("fetuses") && root["fetuses"].is_array() ? root["fetuses"] : Json::array();
        Json written = Json::array();
        for (int n = 1; n <= fetuses; ++n) {
            Json entry = std::size_t(n - 1) < list.size() && list[std::size_t(n - 1)].is_object()
                             ? list[std::size_t(n - 1)]
                             : Json::object();
            const QString label = values.value(fetusKey(n, fetusLabelKey)).trimmed();
            if (!label.isEmpty()) entry["label"] = label.toStdString();
            for (const TemplateField& field : reportTemplate.fields())
                if (field.path && field.perFetus)
                    writeField(entry, reportTemplate, field, values.value(fetusKey(n, field.key)));
            written.push_back(std::move(entry));
        }
        root["fetuses"] = std::move(written);
    }
    for (const TemplateField& field : reportTemplate.fields()) {
        if (!field.path) continue;
        if (fetuses >= 2 && field.perFetus) continue;
        writeField(root, reportTemplate, field, values.value(field.key));
    }
    return base;
}

void ExtractionMapper::writeField(Json& root, const ReportTemplate& reportTemplate, const TemplateField& field,
                                  const QString& given) {
    {
        const QString text = given.trimmed();
        Json value = nullptr;
        if (!text.isEmpty()) {
            value = text.toStdString();
            switch (field.type) {
            // The form's text read as everything else reads it ("30,5", "172 mm"); text that is no
            // number of the field goes as it stands.
            case FieldType::number:
                if (const auto n = numberIn(text, field.unit)) value = *n;
                break;
            case FieldType::integer:
                if (const auto n = numberIn(text, field.unit); n && std::fabs(*n) < 9e18)
                    value = static_cast<std::int64_t>(std::trunc(*n));
                break;
            case FieldType::tristate:
                if (text == u"present"_s) value = true;
                else if (text == u"absent"_s) value = false;
                break;
            case FieldType::gestationalAge:
                if (const auto days = gestationalAgeDays(text)) value = Json{{"weeks", *days / 7}, {"days", *days % 7}};
                break;
            default:
                break;
            }
        }
        const QStringList names = pathIn(reportTemplate, *field.path, root).split(u'.');
        Json* at = &root;
        bool reachable = true;
        for (qsizetype i = 0; i + 1 < names.size(); ++i) {
            const std::string name = names[i].toStdString();
            if (!at->contains(name) || (*at)[name].is_null()) {
                if (value.is_null()) { reachable = false; break; }
                (*at)[name] = Json::object();
            }
            if (!(*at)[name].is_object()) { reachable = false; break; }
            at = &(*at)[name];
        }
        if (!reachable) return;
        const std::string last = names.last().toStdString();
        if (value.is_null() && !at->contains(last)) return;
        (*at)[last] = std::move(value);
    }
}

std::optional<QString> ExtractionMapper::format(const TemplateField& field, const Json* raw) {
    if (!raw || raw->is_null())
        return std::nullopt;
    switch (field.type) {
    case FieldType::number: {
        if (raw->is_number())
            return trimNum(raw->get<double>());
        const QString text = valueText(*raw);
        if (const auto parsed = parseNumber(text))
            return trimNum(*parsed);
        return text.trimmed();
    }
    case FieldType::integer: {
        if (raw->is_number())
            return wholeNumberOf(raw);  // nothing for a number that is not finite
        const QString text = valueText(*raw);
        if (const auto parsed = parseNumber(text))
            return wholeNumberText(*parsed);
        return text.trimmed();
    }
    case FieldType::gestationalAge: {
        if (!raw->is_object())
            return valueText(*raw).trimmed();
        // Days missing or null count as 0 beside the weeks. A part given as
        // numeric text ("7") is read as number fields read text. A part that is given but cannot be
        // read as a number leaves the age out altogether: writing it as 0 would be a confident wrong
        // age, and an empty age is one the user is asked to review.
        const auto part = [](const Json* value) -> std::optional<double> {
            if (value->is_string())
                return parseNumber(valueText(*value));
            if (value->is_number()) {
                const double d = value->get<double>();
                if (std::isfinite(d))
                    return d;
            }
            return std::nullopt;
        };
        const Json* weeksValue = member(*raw, "weeks");
        const Json* daysValue = member(*raw, "days");
        const bool hasWeeks = weeksValue && !weeksValue->is_null();
        const bool hasDays = daysValue && !daysValue->is_null();
        // Without weeks there is no age: days alone written as "0w 4d" would be a confident
        // wrong value, while an empty age is one the user is asked to review.
        if (!hasWeeks)
            return std::nullopt;
        const std::optional<double> weeks = part(weeksValue);
        const std::optional<double> days = hasDays ? part(daysValue) : 0.0;
        if (!weeks || !days)
            return std::nullopt;
        return gestationalAgeText(*weeks, *days);
    }
    case FieldType::tristate: {
        if (raw->is_boolean())
            return raw->get<bool>() ? u"present"_s : u"absent"_s;
        const QString word = valueText(*raw).trimmed().toLower();
        if (word == u"true"_s || word == u"present"_s || word == u"yes"_s)
            return u"present"_s;
        if (word == u"false"_s || word == u"absent"_s || word == u"no"_s)
            return u"absent"_s;
        return std::nullopt;
    }
    case FieldType::choice: {
        // The option it names in the template's own spelling ("transvaginal" is "Transvaginal"); a
        // value that names none is kept as said, for the user to review.
        const QString said = valueText(*raw).trimmed();
        return matchingOption(field, said).value_or(said);
    }
    case FieldType::date:
    case FieldType::text:
    case FieldType::longText:
        // Taken as given: a date is not reformatted.
        return valueText(*raw).trimmed();
    }
    return std::nullopt;
}

QString ExtractionMapper::trimNum(double n) {
    if (std::isnan(n))
        return u"NaN"_s;
    if (std::isinf(n))
        return n > 0 ? u"Infinity"_s : u"-Infinity"_s;
    if (n == std::trunc(n))
        return wholeNumberText(n);
    // Every double with a fractional part lies below 2^53, so plain decimal notation stays short,
    // except for tiny magnitudes, which the buffer still holds (at most 1074 fractional digits).
    std::array<char, 1200> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), n, std::chars_format::fixed);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

}  // namespace corvanta
