#include "findings_extractor.h"

#include "text_util.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <regex>

namespace {

using Pointer = Json::json_pointer;

std::regex pattern(const char* text) {
    return std::regex(text, std::regex::icase | std::regex::ECMAScript);
}

// Sets a value unless the dictation already said something about it: the first statement wins.
void putFirst(Json& findings, const std::string& path, Json value) {
    const Pointer pointer(path);
    if (!findings.contains(pointer)) findings[pointer] = std::move(value);
}

Json numberJson(double value, bool wholeNumber) {
    if (wholeNumber) return static_cast<long long>(value);
    value = std::round(value * 1000.0) / 1000.0;  // 1.24 cm is 12.4 mm, not 12.400000000000002
    if (value == std::trunc(value)) return static_cast<long long>(value);
    return value;
}

enum class Unit { mm, cm, grams, bpm };

struct MeasurementRule {
    const char* label;     // regular-expression alternatives that name the measurement
    const char* path;      // where its number goes
    Unit unit;             // the unit of that key
    bool wholeNumber;      // truncated to an integer (heart rates)
    const char* implies;   // a presence the measurement proves, or nullptr
};

const MeasurementRule measurementRules[] = {
    {R"(mean\s+(?:gestational\s+)?sac\s+diameter|\bmsd\b)", "/gestational_sac/msd_mm", Unit::mm, false,
     "/gestational_sac/present"},
    {R"(crown(?:\s|-|–)*rump(?:\s+length)?|\bcrl\b)", "/crl_mm", Unit::mm, false, "/embryonic_pole/present"},
    {R"((?:fetal\s+|foetal\s+)?heart\s+rate|\bfhr\b)", "/fetal_cardiac_activity/fhr_bpm", Unit::bpm, true,
     "/fetal_cardiac_activity/present"},
    {R"((?:uterine|uterus)\s+(?:a-?p|antero-?posterior)(?:\s+diameter)?|(?:a-?p|antero-?posterior)\s+diameter\s+of\s+(?:the\s+)?uterus)",
     "/uterus/ap_diameter_mm", Unit::mm, false, nullptr},
    {R"(biparietal\s+diameter|\bbpd\b)", "/fetal_biometry/bpd_mm", Unit::mm, false, nullptr},
    {R"(head\s+circumference|\bhc\b)", "/fetal_biometry/hc_mm", Unit::mm, false, nullptr},
    {R"(abdominal\s+circumference|\bac\b)", "/fetal_biometry/ac_mm", Unit::mm, false, nullptr},
    {R"(femur(?:al)?\s+length|\bfl\b)", "/fetal_biometry/fl_mm", Unit::mm, false, nullptr},
    {R"(estimated\s+fetal\s+weight|\befw\b)", "/efw_g", Unit::grams, false, nullptr},
    {R"(amniotic\s+fluid\s+index|\bafi\b)", "/liquor/afi_cm", Unit::cm, false, nullptr},
    {R"(deepest\s+vertical\s+(?:pocket|pool)|maximum\s+vertical\s+pocket|\bdvp\b|\bmvp\b)", "/liquor/dvp_cm",
     Unit::cm, false, nullptr},
    {R"(cervical\s+length|length\s+of\s+the\s+cervix)", "/cervix/length_mm", Unit::mm, false, nullptr},
};

// The label, a few words that do not end the statement ("of approximately", "measures"), the number
// and an optional unit.
std::regex measurementPattern(const char* label) {
    const std::string text = std::string("(?:") + label +
                             R"()[^0-9.;\n]{0,40}?(\d{1,6}(?:\.\d{1,6})?)\s*(?:(millimet(?:er|re)s?|mm|centimet(?:er|re)s?|cm|kilo(?:gram)?s?|kg|grams?|g|bpm|beats)(?![a-z]))?)";
    return std::regex(text, std::regex::icase | std::regex::ECMAScript);
}

std::optional<double> convert(double value, const std::string& spokenUnit, Unit unit) {
    const auto u = lowerCase(spokenUnit);
    const bool saidCm = u.rfind("c", 0) == 0;
    const bool saidMm = u.rfind("m", 0) == 0;
    const bool saidKg = u.rfind("k", 0) == 0;
    switch (unit) {
    case Unit::mm: return saidCm ? value * 10.0 : value;
    case Unit::cm: return saidMm ? value / 10.0 : value;
    case Unit::grams: return saidKg ? value * 1000.0 : value;
    case Unit::bpm: return value;
    }
    return std::nullopt;
}

void applyMeasurements(const std::string& text, Json& findings) {
    static const auto rules = [] {
        std::vector<std::pair<std::regex, const MeasurementRule*>> compiled;
        for (const auto& rule : measurementRules) compiled.emplace_back(measurementPattern(rule.label), &rule);
        return compiled;
    }();
    for (const auto& [regex, rule] : rules) {
        std::smatch match;
        if (!std::regex_search(text, match, regex)) continue;
        const auto value = convert(std::stod(match[1].str()), match[2].str(), rule->unit);
        if (!value) continue;
        putFirst(findings, rule->path, numberJson(*value, rule->wholeNumber));
    }
}

void applyGestationalAge(const std::string& text, Json& findings) {
    // With a lead-in ("consistent with 8 weeks") the days may be left out; without one both parts
    // are needed, so that "repeat in 2 weeks" is not taken for an age.
    static const std::regex withLeadIn = pattern(
        R"((?:gestational\s+age|\bga\b|consistent\s+with|corresponding\s+to|equivalent\s+to|in\s+keeping\s+with|dates?\s+(?:of|to)|by\s+(?:crl|msd|dates))[^0-9.;\n]{0,30}?(\d{1,2})\s*(?:weeks?|wks?|w)(?![a-z])(?:[\s,]*(?:and\s+)?(\d{1,2})\s*(?:days?|d)(?![a-z]))?)");
    static const std::regex weeksAndDays =
        pattern(R"(\b(\d{1,2})\s*(?:weeks?|wks?|w)(?![a-z])[\s,]*(?:and\s+)?(\d{1,2})\s*(?:days?|d)(?![a-z]))");
    std::smatch match;
    if (std::regex_search(text, match, withLeadIn) || std::regex_search(text, match, weeksAndDays)) {
        const long long weeks = std::stoll(match[1].str());
        const long long days = match[2].matched ? std::stoll(match[2].str()) : 0;
        putFirst(findings, "/gestational_age", Json{{"weeks", weeks}, {"days", days}});
    }
}

void applyDueDate(const std::string& text, Json& findings) {
    static const std::regex dueDate = pattern(
        R"((?:\bedd\b|estimated\s+(?:date\s+of\s+delivery|due\s+date)|due\s+date)[^0-9;\n]{0,30}?(\d{4}-\d{2}-\d{2}|\d{1,2}[/.]\d{1,2}[/.]\d{4}))");
    static const std::regex dayMonthYear(R"((\d{1,2})[/.](\d{1,2})[/.](\d{4}))");
    std::smatch match;
    if (!std::regex_search(text, match, dueDate)) return;
    std::string date = match[1].str();
    std::smatch parts;
    if (std::regex_match(date, parts, dayMonthYear)) {
        // Dictated dates are day first; the findings carry ISO dates.
        const int day = std::stoi(parts[1].str());
        const int month = std::stoi(parts[2].str());
        if (day < 1 || day > 31 || month < 1 || month > 12) return;
        char iso[16];
        std::snprintf(iso, sizeof iso, "%s-%02d-%02d", parts[3].str().c_str(), month, day);
        date = iso;
    }
    putFirst(findings, "/edd", date);
}

struct PresenceRule {
    const char* subject;
    const char* path;
};

const PresenceRule presenceRules[] = {
    {R"(gestational\s+sac|intra-?uterine\s+sac)", "/gestational_sac/present"},
    {R"(yolk\s+sac)", "/yolk_sac/present"},
    {R"((?:embryonic|fetal|foetal)\s+pole|\bembryo\b)", "/embryonic_pole/present"},
    {R"(cardiac\s+(?:activity|pulsations?|motion)|heart\s*beat|heart\s+motion)", "/fetal_cardiac_activity/present"},
    {R"(free\s+fluid)", "/pouch_of_douglas/free_fluid"},
    {R"(\bpra?e?via\b)", "/placenta/previa"},
};

// A clause that names a structure states it is there, unless it is negated ("no yolk sac", "embryonic
// pole not yet visualized"). Clauses that plan rather than report ("repeat to confirm cardiac
// activity") say nothing either way.
void applyPresence(const std::string& text, Json& findings) {
    static const std::regex negation = pattern(R"(\b(?:no|not|absent|without|nil|negative|none|cannot)\b|n't\b)");
    static const std::regex planning =
        pattern(R"(\b(?:confirm|assess|reassess|check|repeat|follow|recommend\w*|query|possibl[ey]|suspected)\b)");
    static const auto rules = [] {
        std::vector<std::pair<std::regex, const char*>> compiled;
        for (const auto& rule : presenceRules) compiled.emplace_back(pattern(rule.subject), rule.path);
        return compiled;
    }();
    for (const auto& sentence : sentencesOf(text)) {
        for (const auto& clause : clausesOf(sentence)) {
            if (std::regex_search(clause, planning)) continue;
            for (const auto& [subject, path] : rules) {
                if (std::regex_search(clause, subject)) putFirst(findings, path, !std::regex_search(clause, negation));
            }
        }
    }
}

std::string firstGroup(const std::smatch& match) {
    for (std::size_t i = 1; i < match.size(); ++i) {
        if (match[i].matched) return match[i].str();
    }
    return {};
}

// "low  lying" → "low lying"
std::string singleSpaced(const std::string& text) {
    static const std::regex spaces(R"(\s+)");
    return std::regex_replace(text, spaces, " ");
}

void applyPhrases(const std::string& text, Json& findings) {
    std::smatch match;
    static const std::regex presentation = pattern(
        R"(\b(cephalic|breech|transverse)\s+presentation|presentation\s+(?:is\s+|was\s+)?(cephalic|breech|transverse)|\bpresenting\s+(?:as\s+)?(cephalic|breech|transverse))");
    if (std::regex_search(text, match, presentation)) putFirst(findings, "/presentation", capitalised(lowerCase(firstGroup(match))));

    static const std::regex lie =
        pattern(R"(\b(longitudinal|oblique|transverse)\s+lie\b|\blie\s+(?:is\s+|was\s+)?(longitudinal|oblique|transverse))");
    if (std::regex_search(text, match, lie)) putFirst(findings, "/lie", capitalised(lowerCase(firstGroup(match))));

    static const std::regex placentaSite = pattern(
        R"(placenta(?:l\s+site)?\s+(?:is\s+|was\s+)?(?:located\s+|situated\s+|sited\s+)?(?:on\s+the\s+)?(anterior|posterior|fundal|left\s+lateral|right\s+lateral|low[\s-]*lying)|\b(anterior|posterior|fundal|low[\s-]*lying)\s+placenta)");
    if (std::regex_search(text, match, placentaSite)) {
        auto site = singleSpaced(lowerCase(firstGroup(match)));
        if (site.rfind("low", 0) == 0) site = "low-lying";
        putFirst(findings, "/placenta/location", capitalised(site));
    }

    static const std::regex placentaGrade = pattern(R"(placenta[^.\n]{0,60}?\bgrade\s+(iii|ii|i|0|1|2|3)\b)");
    if (std::regex_search(text, match, placentaGrade)) {
        static const char* const roman[] = {"0", "I", "II", "III"};
        const auto grade = lowerCase(match[1].str());
        const int n = std::isdigit(static_cast<unsigned char>(grade[0])) ? std::stoi(grade) : int(grade.size());
        putFirst(findings, "/placenta/grade", roman[n]);
    }

    static const std::regex internalOs =
        pattern(R"(internal\s+os\s+(?:is\s+|was\s+|appears\s+|remains\s+)?(long\s+and\s+closed|closed|open|not\s+dilated|dilated))");
    if (std::regex_search(text, match, internalOs)) {
        putFirst(findings, "/cervix/internal_os", capitalised(singleSpaced(lowerCase(match[1].str()))));
    }

    static const std::regex cordVessels = pattern(
        R"(\b(3|three|2|two)[\s-]+vessel(?:s|led)?\s+(?:umbilical\s+)?cord|\bcord\b[^.\n]{0,30}?\b(3|three|2|two)[\s-]+vessels?)");
    if (std::regex_search(text, match, cordVessels)) {
        const auto count = lowerCase(firstGroup(match));
        putFirst(findings, "/cord/vessels", (count == "3" || count == "three") ? "3 vessels" : "2 vessels");
    }

    static const std::regex fetalNumber = pattern(
        R"(\b(single(?:ton)?|twins?|triplets?)\b(?:[\s-]+[a-z]+){0,3}?[\s-]+(?:fetus(?:es)?|foetus(?:es)?|pregnancy|gestation)\b)");
    if (std::regex_search(text, match, fetalNumber)) {
        const auto word = lowerCase(match[1].str());
        putFirst(findings, "/fetal_number", word.rfind("tw", 0) == 0 ? 2 : word.rfind("tr", 0) == 0 ? 3 : 1);
    }
}

// Descriptions are whole sentences: "The uterus is bulky, homogeneous myometrial echotexture." and
// "Both adnexae appear normal."
void applyDescriptions(const std::string& text, Json& findings) {
    static const std::regex uterus = pattern(R"(^(?:the\s+)?uterus\s+(?:is\s+|appears\s+|was\s+|looks\s+)?)");
    static const std::regex digit(R"(\d)");
    static const std::regex adnexa = pattern(R"(adnex|ovar)");
    static const std::regex side = pattern(R"(^(?:the\s+)?(right|left)\b)");
    for (const auto& sentence : sentencesOf(text)) {
        std::smatch match;
        if (std::regex_search(sentence, match, uterus) && match.suffix().length() > 0 &&
            !std::regex_search(sentence, digit)) {
            putFirst(findings, "/uterus/description", capitalised(trimmed(match.suffix().str())));
        } else if (std::regex_search(sentence, adnexa)) {
            if (std::regex_search(sentence, match, side)) {
                putFirst(findings, "/adnexae/" + lowerCase(match[1].str()), capitalised(sentence));
            } else {
                putFirst(findings, "/adnexae/overall", capitalised(sentence));
            }
        }
    }
}

// A measurement proves what it measures: a mean sac diameter means there is a sac, a heart rate
// means cardiac activity. Explicit statements made earlier are left alone.
void applyImplications(Json& findings) {
    for (const auto& rule : measurementRules) {
        if (rule.implies && findings.contains(Pointer(rule.path))) putFirst(findings, rule.implies, true);
    }
    if (findings.contains(Pointer("/crl_mm"))) putFirst(findings, "/gestational_sac/present", true);
}

}  // namespace

Json extractFindings(const std::string& transcript) {
    Json findings = Json::object();
    applyPresence(transcript, findings);
    applyMeasurements(transcript, findings);
    applyGestationalAge(transcript, findings);
    applyDueDate(transcript, findings);
    applyPhrases(transcript, findings);
    applyDescriptions(transcript, findings);
    applyImplications(findings);
    return findings;
}
