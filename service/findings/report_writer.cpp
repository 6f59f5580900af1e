#include "findings/report_writer.h"

#include "findings/spoken_numbers.h"
#include "findings/text_util.h"
#include "findings/tokenizer.h"

#include <algorithm>
#include <cstdio>

namespace {

const TemplateInfo templates[] = {
    {"MSD_STAGE", "Pelvic / Early Obstetric Ultrasound Report (MSD Stage)"},
    {"CRL_STAGE", "Pelvic / Early Obstetric Ultrasound Report (CRL Stage)"},
    {"GENERIC_EARLY_OBS", "Early Obstetric Ultrasound Report"},
    {"OBSTETRIC_SCAN", "Obstetric Ultrasound Report (Second Trimester)"},
};

// The value at a "/"-separated path, or nullptr when any step is missing, not an object, or null.
// Findings may come back edited by the client, so nothing about their shape is taken for granted.
const Json* valueAt(const Json& findings, const std::string& path) {
    const Json* current = &findings;
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!current->is_object()) return nullptr;
        const auto it = current->find(name);
        if (it == current->end()) return nullptr;
        current = &*it;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return current->is_null() ? nullptr : current;
}

std::optional<std::string> textAt(const Json& findings, const std::string& path) {
    const Json* value = valueAt(findings, path);
    if (!value) return std::nullopt;
    if (value->is_number()) return numberText(value->get<double>());
    if (value->is_string()) {
        auto text = trimmed(value->get<std::string>());
        if (!text.empty()) return text;
    }
    return std::nullopt;
}

std::optional<double> numberAt(const Json& findings, const std::string& path) {
    const Json* value = valueAt(findings, path);
    if (value && value->is_number()) return value->get<double>();
    if (value && value->is_string()) {
        try {
            return std::stod(value->get<std::string>());
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

std::optional<bool> flagAt(const Json& findings, const std::string& path) {
    const Json* value = valueAt(findings, path);
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_string()) {
        const auto word = lowerCase(trimmed(value->get<std::string>()));
        if (word == "true" || word == "present" || word == "yes") return true;
        if (word == "false" || word == "absent" || word == "no") return false;
    }
    return std::nullopt;
}

std::string plural(long long n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

// "8 weeks 3 days", or nothing when neither part is a number.
std::optional<std::string> gestationalAgeText(const Json& findings) {
    const auto weeks = numberAt(findings, "/gestational_age/weeks");
    const auto days = numberAt(findings, "/gestational_age/days");
    if (!weeks && !days) return std::nullopt;
    return plural(static_cast<long long>(weeks.value_or(0)), "week") + " " +
           plural(static_cast<long long>(days.value_or(0)), "day");
}

bool isEarlyTemplate(const std::string& id) {
    return id != "OBSTETRIC_SCAN";
}

std::string joined(const std::vector<std::string>& lines, const char* separator) {
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : separator) + line;
    return text;
}

// "dichorionic diamniotic", as dictated, or nothing.
std::optional<std::string> chorionicityText(const Json& f) {
    const auto chorion = textAt(f, "/chorionicity");
    const auto amnion = textAt(f, "/amnionicity");
    if (!chorion && !amnion) return std::nullopt;
    return lowerCase(chorion.value_or("") + (chorion && amnion ? " " : "") + amnion.value_or(""));
}

// " (lambda sign)", " (T sign)", or nothing.
std::string signText(const Json& f) {
    const auto sign = textAt(f, "/chorionicity_sign");
    if (!sign) return {};
    return " (" + (lowerCase(*sign) == "t" ? std::string("T") : lowerCase(*sign)) + " sign)";
}

// A fetus as the dictation names it ("Twin A"), else by its place in the list.
std::string fetusName(const Json& f, std::size_t index) {
    const Json* fetuses = valueAt(f, "/fetuses");
    if (fetuses && fetuses->is_array() && index < fetuses->size()) {
        if (const auto label = textAt((*fetuses)[index], "/label")) return *label;
    }
    const bool twins = fetuses && fetuses->is_array() && fetuses->size() == 2;
    return (twins ? "Twin " : "Fetus ") + std::to_string(index + 1);
}

// One sentence per finding, in the order a report reads. With several fetuses, each has a line of
// its own ("Twin 1: Cephalic presentation. Fetal cardiac activity present, ..."), after what
// concerns the pregnancy as a whole.
std::vector<std::string> findingLines(const Json& f, bool withFetuses = true) {
    std::vector<std::string> lines;
    auto add = [&](const std::optional<std::string>& value, const std::string& before, const std::string& after) {
        if (!value) return;
        // Descriptions typed by the user may already end their sentence.
        const bool doubled = !after.empty() && after.front() == '.' && value->back() == '.';
        lines.push_back(before + *value + (doubled ? after.substr(1) : after));
    };
    auto addFlag = [&](const char* path, const char* yes, const char* no) {
        if (const auto flag = flagAt(f, path)) lines.push_back(*flag ? yes : no);
    };

    if (const auto technique = textAt(f, "/technique")) lines.push_back(capitalised(lowerCase(*technique)) + " scan.");
    addFlag("/gestational_sac/present", "Intrauterine gestational sac seen.", "No intrauterine gestational sac seen.");
    add(textAt(f, "/gestational_sac/msd_mm"), "Mean sac diameter ", " mm.");
    addFlag("/yolk_sac/present", "Yolk sac seen.", "Yolk sac not seen.");
    addFlag("/embryonic_pole/present", "Embryonic pole visualized.", "Embryonic pole not yet visualized.");
    add(textAt(f, "/crl_mm"), "Crown–rump length ", " mm.");
    add(textAt(f, "/fetal_number"), "Number of fetuses: ", ".");
    if (const auto kind = chorionicityText(f)) lines.push_back(capitalised(*kind) + " pregnancy" + signText(f) + ".");
    if (const auto sign = textAt(f, "/chorionicity_sign"); sign && !chorionicityText(f)) {
        lines.push_back((lowerCase(*sign) == "t" ? std::string("T") : capitalised(lowerCase(*sign))) + " sign seen.");
    }
    if (const auto presentation = textAt(f, "/presentation")) lines.push_back(capitalised(lowerCase(*presentation)) + " presentation.");
    if (const auto lie = textAt(f, "/lie")) lines.push_back(capitalised(lowerCase(*lie)) + " lie.");

    const auto cardiac = flagAt(f, "/fetal_cardiac_activity/present");
    const auto heartRate = numberAt(f, "/fetal_cardiac_activity/fhr_bpm");
    const auto rate = heartRate ? std::optional(std::to_string(static_cast<long long>(*heartRate))) : std::nullopt;
    if (cardiac == false) {
        lines.push_back("No fetal cardiac activity seen.");
    } else if (cardiac == true) {
        lines.push_back(rate ? "Fetal cardiac activity present, heart rate " + *rate + " bpm." : "Fetal cardiac activity present.");
    } else {
        add(rate, "Fetal heart rate ", " bpm.");
    }

    add(textAt(f, "/fetal_biometry/bpd_mm"), "Biparietal diameter ", " mm.");
    add(textAt(f, "/fetal_biometry/hc_mm"), "Head circumference ", " mm.");
    add(textAt(f, "/fetal_biometry/ac_mm"), "Abdominal circumference ", " mm.");
    add(textAt(f, "/fetal_biometry/fl_mm"), "Femur length ", " mm.");
    add(textAt(f, "/efw_g"), "Estimated fetal weight ", " g.");
    add(gestationalAgeText(f), "Gestational age ", ".");
    add(textAt(f, "/edd"), "Estimated due date ", ".");

    if (const auto site = textAt(f, "/placenta/location")) {
        const auto grade = textAt(f, "/placenta/grade");
        lines.push_back("Placenta " + lowerCase(*site) + (grade ? ", grade " + *grade : std::string()) + ".");
    }
    addFlag("/placenta/previa", "Placenta praevia.", "No placenta praevia.");
    if (const auto volume = textAt(f, "/liquor/volume")) lines.push_back("Liquor volume " + lowerCase(*volume) + ".");
    add(textAt(f, "/liquor/afi_cm"), "Amniotic fluid index ", " cm.");
    add(textAt(f, "/liquor/dvp_cm"), "Deepest vertical pocket ", " cm.");
    add(textAt(f, "/cord/vessels"), "Umbilical cord with ", ".");
    add(textAt(f, "/cervix/length_mm"), "Cervical length ", " mm.");
    if (const auto os = textAt(f, "/cervix/internal_os")) lines.push_back("Internal os " + lowerCase(*os) + ".");
    add(textAt(f, "/uterus/description"), "Uterus: ", ".");
    add(textAt(f, "/uterus/ap_diameter_mm"), "Uterine A-P diameter ", " mm.");
    add(textAt(f, "/adnexae/overall"), "", ".");
    add(textAt(f, "/adnexae/right"), "", ".");
    add(textAt(f, "/adnexae/left"), "", ".");
    addFlag("/pouch_of_douglas/free_fluid", "Free fluid in the pouch of Douglas.", "No free fluid in the pouch of Douglas.");
    if (const auto sex = textAt(f, "/fetal_sex")) lines.push_back("Fetal sex: " + lowerCase(*sex) + ".");

    const Json* fetuses = valueAt(f, "/fetuses");
    if (withFetuses && fetuses && fetuses->is_array()) {
        for (std::size_t i = 0; i < fetuses->size(); ++i) {
            const auto own = findingLines((*fetuses)[i], false);
            if (own.empty()) continue;
            lines.push_back(fetusName(f, i) + ": " + joined(own, " "));
        }
    }
    return lines;
}

// "twin", "triplet"; for more, the number.
std::string multipleName(double count) {
    if (count == 2) return "twin";
    if (count == 3) return "triplet";
    return numberText(count) + "-fetus";
}

// A short summary made from the measurements, for when the sonographer dictated no impression.
std::vector<std::string> composedImpression(const std::string& templateId, const Json& f) {
    std::vector<std::string> items;
    const auto age = gestationalAgeText(f);
    const auto consistent = age ? ", consistent with " + *age : std::string();
    const auto cardiac = flagAt(f, "/fetal_cardiac_activity/present");

    const auto count = numberAt(f, "/fetal_number");
    const bool several = count && *count > 1;
    const auto kind = chorionicityText(f);
    const std::string multiple = several ? (kind ? *kind + " " : std::string()) + multipleName(*count) : std::string();
    // A fetus without cardiac activity is named, whatever the others show.
    std::vector<std::string> withoutHeartbeat;
    if (const Json* fetuses = valueAt(f, "/fetuses"); fetuses && fetuses->is_array()) {
        for (std::size_t i = 0; i < fetuses->size(); ++i) {
            if (flagAt((*fetuses)[i], "/fetal_cardiac_activity/present") == false)
                withoutHeartbeat.push_back(fetusName(f, i));
        }
    }
    const auto noHeartbeatItems = [&] {
        if (cardiac == false || withoutHeartbeat.empty()) return;
        std::string names;
        for (std::size_t i = 0; i < withoutHeartbeat.size(); ++i) {
            names += (i == 0 ? "" : i + 1 == withoutHeartbeat.size() ? " and " : ", ") + withoutHeartbeat[i];
        }
        items.push_back("No fetal cardiac activity seen in " + names + ".");
    };
    if (isEarlyTemplate(templateId)) {
        const auto crl = textAt(f, "/crl_mm");
        const auto msd = textAt(f, "/gestational_sac/msd_mm");
        if (cardiac == true && several) {
            items.push_back("Live intrauterine " + multiple + " pregnancy" + consistent + ".");
        } else if (several) {
            items.push_back("Intrauterine " + multiple + " pregnancy" + consistent + ".");
        } else if (cardiac == true) {
            items.push_back("Single live intrauterine pregnancy" + (crl ? ", crown–rump length " + *crl + " mm" : "") +
                            consistent + ".");
        } else if (msd || flagAt(f, "/gestational_sac/present") == true) {
            items.push_back("Intrauterine gestational sac" + (msd ? ", mean sac diameter " + *msd + " mm" : "") +
                            consistent + ".");
            if (flagAt(f, "/embryonic_pole/present") == false) items.push_back("Embryonic pole not yet visualized.");
        }
        if (cardiac == false) items.push_back("No fetal cardiac activity seen.");
        noHeartbeatItems();
        return items;
    }

    const auto presentation = textAt(f, "/presentation");
    if (count || cardiac == true) {
        std::string first =
            several ? std::string(cardiac == true ? "Live intrauterine " : "Intrauterine ") + multiple + " pregnancy"
                    : std::string(cardiac == true ? "Single live intrauterine fetus" : "Single intrauterine fetus");
        if (presentation) first += " in " + lowerCase(*presentation) + " presentation";
        items.push_back(first + ".");
    }
    if (age) items.push_back("Biometry consistent with " + *age + ".");
    if (const auto site = textAt(f, "/placenta/location")) {
        const auto previa = flagAt(f, "/placenta/previa");
        items.push_back("Placenta " + lowerCase(*site) +
                        (previa == false ? ", not praevia" : previa == true ? ", praevia" : "") + ".");
    }
    if (cardiac == false) items.push_back("No fetal cardiac activity seen.");
    noHeartbeatItems();
    return items;
}

std::vector<std::string> asSentences(const std::string& text) {
    std::vector<std::string> items;
    for (const auto& sentence : sentencesOf(text)) items.push_back(capitalised(sentence) + ".");
    return items;
}

std::string unitText(Unit unit, double value) {
    switch (unit) {
    case Unit::mm: return "mm";
    case Unit::cm: return "cm";
    case Unit::g: return "g";
    case Unit::kg: return "kg";
    case Unit::bpm: return "bpm";
    case Unit::weeks: return value == 1 ? "week" : "weeks";
    case Unit::days: return value == 1 ? "day" : "days";
    default: return {};
    }
}

bool writable(Unit unit) {
    return unit != Unit::none && unit != Unit::other;
}

// Dictated text in the register of a report: a number with a unit is written in digits and the unit
// abbreviated ("twelve point four millimetres" → "12.4 mm", "ten to fourteen days" → "10 to 14
// days"); everything else stays as dictated.
std::string clinicalWording(const std::string& text) {
    const Tokens t = tokenize(text);
    std::string out;
    std::size_t copied = 0;  // bytes of `text` already handled
    std::size_t i = 0;
    while (i < t.size()) {
        const auto number = readNumber(t, i, t.size());
        if (!number) {
            ++i;
            continue;
        }
        std::string written = numberText(number->value);
        std::size_t end = number->end;
        auto unit = readUnit(t, end, t.size());
        // A range: "ten to fourteen days".
        if (!writable(unit.unit) && end < t.size() && (t[end].isWord("to") || t[end].text == "-")) {
            if (const auto upper = readNumber(t, end + 1, t.size())) {
                const auto upperUnit = readUnit(t, upper->end, t.size());
                if (writable(upperUnit.unit)) {
                    written += " to " + numberText(upper->value);
                    unit = upperUnit;
                    end = upper->end;
                }
            }
        }
        if (!writable(unit.unit)) {
            i = number->end;
            continue;
        }
        // "beats per minute" and the like end where the unit's last token ends.
        const std::size_t last = unit.end - 1;
        out += text.substr(copied, t[i].begin - copied);
        out += written + " " + unitText(unit.unit, number->value);
        copied = t[last].end;
        i = unit.end;
    }
    out += text.substr(copied);
    return out;
}

bool opensImpression(const Token& token) {
    for (const char* word : {"impression", "impressions", "conclusion", "conclusions"}) {
        if (token.isWord(word)) return true;
    }
    return false;
}

bool opensRecommendation(const Token& token) {
    return token.isWord() && (token.text.rfind("recommend", 0) == 0 || token.text == "advise" || token.text == "advised");
}

// "A repeat scan is recommended": the recommendation is the sentence before the word.
bool isParticiple(const Token& token) {
    return token.isWord("recommended") || token.isWord("advised");
}

// Where a dictated passage starts: after its lead-in word and what joins it to the text
// ("Impression:", "Recommendation is -").
std::size_t afterLeadIn(const Tokens& t, std::size_t at) {
    ++at;
    while (at < t.size() && (t[at].kind == Token::Kind::clauseMark || t[at].isWord("is") || t[at].isWord("that"))) ++at;
    return at;
}

// "Impression: early intrauterine pregnancy. Recommendation: repeat scan in two weeks."
std::vector<std::string> dictatedImpression(const std::string& transcript) {
    const Tokens t = tokenize(transcript);
    std::size_t from = t.size();
    for (std::size_t i = 0; i < t.size() && from == t.size(); ++i) {
        if (opensImpression(t[i])) from = afterLeadIn(t, i);
    }
    if (from >= t.size()) return {};
    std::size_t to = from;
    while (to < t.size() && !opensRecommendation(t[to])) ++to;
    // A recommendation said at the end of its sentence ("... is recommended") takes the sentence.
    if (to < t.size() && isParticiple(t[to])) {
        while (to > from && t[to - 1].kind != Token::Kind::sentenceEnd) --to;
    }
    if (to <= from) return {};
    const auto end = t[to - 1].end;
    return asSentences(clinicalWording(transcript.substr(t[from].begin, end - t[from].begin)));
}

std::optional<std::string> dictatedRecommendation(const std::string& transcript) {
    const Tokens t = tokenize(transcript);
    std::size_t lead = 0;
    while (lead < t.size() && !opensRecommendation(t[lead])) ++lead;
    if (lead == t.size()) return std::nullopt;
    std::size_t sentenceStart = lead;
    while (sentenceStart > 0 && t[sentenceStart - 1].kind != Token::Kind::sentenceEnd) --sentenceStart;
    const bool opensSentence = sentenceStart == lead ||
                               (lead == sentenceStart + 1 && (t[sentenceStart].isWord("i") || t[sentenceStart].isWord("we")));
    std::size_t from = opensSentence || !isParticiple(t[lead]) ? afterLeadIn(t, lead) : sentenceStart;
    std::size_t to = from;
    while (to < t.size() && !opensImpression(t[to])) ++to;
    if (to <= from) return std::nullopt;
    std::string text;
    const auto end = t[to - 1].end;
    for (const auto& sentence : asSentences(clinicalWording(transcript.substr(t[from].begin, end - t[from].begin)))) {
        text += (text.empty() ? "" : " ") + sentence;
    }
    if (text.empty()) return std::nullopt;
    return text;
}

// The same lines the program itself makes from "uterus" and "adnexae".
std::optional<std::string> morphologyRemarks(const Json& f) {
    std::vector<std::string> lines;
    if (const auto d = textAt(f, "/uterus/description")) lines.push_back("Uterus: " + *d);
    if (const auto ap = numberAt(f, "/uterus/ap_diameter_mm")) {
        char text[64];
        std::snprintf(text, sizeof text, "Uterus AP diameter: %.1f mm", *ap);
        lines.push_back(text);
    }
    if (const auto r = textAt(f, "/adnexae/right")) lines.push_back("Right adnexa: " + *r);
    if (const auto l = textAt(f, "/adnexae/left")) lines.push_back("Left adnexa: " + *l);
    if (const auto o = textAt(f, "/adnexae/overall")) lines.push_back("Adnexae: " + *o);
    if (lines.empty()) return std::nullopt;
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// Whether the findings, or every fetus of them, have a value at `path`.
bool measuredForAll(const Json& f, const std::string& path) {
    if (valueAt(f, path)) return true;
    const Json* fetuses = valueAt(f, "/fetuses");
    if (!fetuses || !fetuses->is_array() || fetuses->empty()) return false;
    for (const auto& fetus : *fetuses) {
        if (!valueAt(fetus, path)) return false;
    }
    return true;
}

std::vector<std::string> missingKeyMeasurements(const std::string& templateId, const Json& f) {
    if (templateId == "MSD_STAGE" && !valueAt(f, "/gestational_sac/msd_mm")) {
        return {"No mean sac diameter was found in the dictation."};
    }
    if (templateId == "CRL_STAGE" && !measuredForAll(f, "/crl_mm")) {
        return {"No crown–rump length was found in the dictation."};
    }
    if (templateId == "OBSTETRIC_SCAN") {
        const auto missingIn = [](const Json& fetus) {
            std::string missing;
            for (const auto& [path, name] : {std::pair{"/fetal_biometry/bpd_mm", "BPD"}, std::pair{"/fetal_biometry/hc_mm", "HC"},
                                             std::pair{"/fetal_biometry/ac_mm", "AC"}, std::pair{"/fetal_biometry/fl_mm", "FL"}}) {
                if (!valueAt(fetus, path)) missing += (missing.empty() ? "" : ", ") + std::string(name);
            }
            return missing;
        };
        const Json* fetuses = valueAt(f, "/fetuses");
        if (!fetuses || !fetuses->is_array() || fetuses->empty()) {
            const auto missing = missingIn(f);
            if (!missing.empty()) return {"Fetal biometry is incomplete: no " + missing + " in the dictation."};
            return {};
        }
        std::vector<std::string> warnings;
        for (std::size_t i = 0; i < fetuses->size(); ++i) {
            const auto missing = missingIn((*fetuses)[i]);
            if (!missing.empty()) {
                warnings.push_back("Fetal biometry of " + fetusName(f, i) + " is incomplete: no " + missing +
                                   " in the dictation.");
            }
        }
        return warnings;
    }
    return {};
}

std::string renderedText(const std::string& title, const Json& sections) {
    std::string text = title;
    auto heading = [&](const char* name) { text += std::string("\n\n") + name + "\n"; };
    if (sections.contains("findings")) {
        heading("Findings");
        for (const auto& line : sections["findings"]) text += line.get<std::string>() + "\n";
        text.pop_back();
    }
    if (sections.contains("impression")) {
        heading("Impression");
        int n = 0;
        for (const auto& item : sections["impression"]) text += std::to_string(++n) + ". " + item.get<std::string>() + "\n";
        text.pop_back();
    }
    if (sections.contains("recommendation")) {
        heading("Recommendation");
        text += sections["recommendation"].get<std::string>();
    }
    return text;
}

}  // namespace

const TemplateInfo* templateById(const std::string& id) {
    for (const auto& info : templates) {
        if (info.id == id) return &info;
    }
    return nullptr;
}

const TemplateInfo& knownTemplate(const std::string& id) {
    if (const auto* info = templateById(id)) return *info;
    throw ServiceError(422, "UNSUPPORTED_TEMPLATE", "The template \"" + id + "\" is not one this service writes.",
                       Json{{"template_override", id}});
}

TemplateChoice chooseTemplate(const std::optional<std::string>& requestedId, const std::string& scanTypeHint,
                              const Json& findings) {
    if (requestedId) return {knownTemplate(*requestedId), "Template requested by the client.", 1.0, false};
    // With several fetuses their measurements are their own.
    const auto anyFetus = [&](const char* path) {
        if (valueAt(findings, path)) return true;
        const Json* fetuses = valueAt(findings, "/fetuses");
        if (!fetuses || !fetuses->is_array()) return false;
        return std::any_of(fetuses->begin(), fetuses->end(),
                           [&](const Json& fetus) { return valueAt(fetus, path) != nullptr; });
    };
    const bool hasCrl = anyFetus("/crl_mm");
    const bool hasBiometry = anyFetus("/fetal_biometry");
    const bool hasMsd = valueAt(findings, "/gestational_sac/msd_mm") != nullptr;
    if (scanTypeHint == "obstetric") {
        return {*templateById("OBSTETRIC_SCAN"), "Second-trimester scan, from the scan-type hint.", 0.9, false};
    }
    if (scanTypeHint == "early_obstetric") {
        if (hasCrl) return {*templateById("CRL_STAGE"), "Early pregnancy with a crown–rump length dictated.", 0.85, false};
        return {*templateById("MSD_STAGE"), "Early pregnancy without a crown–rump length.", 0.85, false};
    }
    if (hasBiometry) return {*templateById("OBSTETRIC_SCAN"), "Fetal biometry dictated.", 0.7, false};
    if (hasCrl) return {*templateById("CRL_STAGE"), "Crown–rump length dictated.", 0.7, false};
    if (hasMsd) return {*templateById("MSD_STAGE"), "Mean sac diameter dictated.", 0.7, false};
    return {*templateById("MSD_STAGE"), "Nothing in the dictation points to a template; the early-pregnancy one is the default.",
            0.3, true};
}

Json templateSelectionJson(const TemplateChoice& choice) {
    namespace chosen = corvanta::wire::templateChoice;
    return Json{{chosen::id, choice.info.id},
                {chosen::name, choice.info.name},
                {chosen::selectionReason, choice.reason},
                {chosen::confidence, choice.confidence},
                {chosen::manualReviewRequired, choice.manualReview}};
}

WrittenReport writeReport(const TemplateChoice& choice, const Json& findings, const std::string& transcript) {
    WrittenReport written;
    Json sections = Json::object();

    const auto lines = findingLines(findings);
    if (!lines.empty()) sections["findings"] = lines;

    auto impression = dictatedImpression(transcript);
    if (impression.empty()) impression = composedImpression(choice.info.id, findings);
    if (!impression.empty()) sections["impression"] = impression;

    if (const auto recommendation = dictatedRecommendation(transcript)) sections["recommendation"] = *recommendation;
    if (const auto remarks = morphologyRemarks(findings)) sections["morphology_remarks"] = *remarks;

    const bool nothingFound = !findings.is_object() || findings.empty();
    if (nothingFound) {
        written.warnings.push_back("No findings could be extracted from the dictation.");
    } else {
        written.warnings = missingKeyMeasurements(choice.info.id, findings);
    }
    written.manualReview = nothingFound || !written.warnings.empty();

    const auto text = renderedText(choice.info.name, sections);
    namespace body = corvanta::wire::reportBody;
    written.body = Json{{body::title, choice.info.name},
                        {body::status, "draft"},
                        {body::sections, std::move(sections)},
                        {body::renderedText, text}};
    return written;
}
