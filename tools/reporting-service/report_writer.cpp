#include "report_writer.h"

#include "text_util.h"

#include <cstdio>
#include <regex>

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

// One sentence per finding, in the order a report reads.
std::vector<std::string> findingLines(const Json& f) {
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

    addFlag("/gestational_sac/present", "Intrauterine gestational sac seen.", "No intrauterine gestational sac seen.");
    add(textAt(f, "/gestational_sac/msd_mm"), "Mean sac diameter ", " mm.");
    addFlag("/yolk_sac/present", "Yolk sac seen.", "Yolk sac not seen.");
    addFlag("/embryonic_pole/present", "Embryonic pole visualized.", "Embryonic pole not yet visualized.");
    add(textAt(f, "/crl_mm"), "Crown–rump length ", " mm.");
    add(textAt(f, "/fetal_number"), "Number of fetuses: ", ".");
    add(textAt(f, "/presentation"), "Presentation: ", ".");
    add(textAt(f, "/lie"), "Lie: ", ".");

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
    return lines;
}

// A short summary made from the measurements, for when the sonographer dictated no impression.
std::vector<std::string> composedImpression(const std::string& templateId, const Json& f) {
    std::vector<std::string> items;
    const auto age = gestationalAgeText(f);
    const auto consistent = age ? ", consistent with " + *age : std::string();
    const auto cardiac = flagAt(f, "/fetal_cardiac_activity/present");

    if (isEarlyTemplate(templateId)) {
        const auto crl = textAt(f, "/crl_mm");
        const auto msd = textAt(f, "/gestational_sac/msd_mm");
        if (cardiac == true) {
            items.push_back("Single live intrauterine pregnancy" + (crl ? ", crown–rump length " + *crl + " mm" : "") +
                            consistent + ".");
        } else if (msd || flagAt(f, "/gestational_sac/present") == true) {
            items.push_back("Intrauterine gestational sac" + (msd ? ", mean sac diameter " + *msd + " mm" : "") +
                            consistent + ".");
            if (flagAt(f, "/embryonic_pole/present") == false) items.push_back("Embryonic pole not yet visualized.");
        }
        if (cardiac == false) items.push_back("No fetal cardiac activity seen.");
        return items;
    }

    const auto count = numberAt(f, "/fetal_number");
    const auto presentation = textAt(f, "/presentation");
    if (count || cardiac == true) {
        std::string first = count && *count > 1 ? numberText(*count) + " intrauterine fetuses"
                                                : std::string(cardiac == true ? "Single live intrauterine fetus"
                                                                              : "Single intrauterine fetus");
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
    return items;
}

std::regex pattern(const char* text) {
    return std::regex(text, std::regex::icase | std::regex::ECMAScript);
}

std::vector<std::string> asSentences(const std::string& text) {
    std::vector<std::string> items;
    for (const auto& sentence : sentencesOf(text)) items.push_back(capitalised(sentence) + ".");
    return items;
}

// The dictated text that follows a lead-in ("Impression: ...") up to the next lead-in of `stop`, or
// nothing when there is no such lead-in. (Cut by hand: a lazy ".*" in std::regex recurses once per
// character and a long dictation would exhaust the stack.)
std::optional<std::string> dictatedPassage(const std::string& transcript, const std::regex& leadIn, const std::regex& stop) {
    std::smatch match;
    if (!std::regex_search(transcript, match, leadIn)) return std::nullopt;
    std::string rest = match.suffix().str();
    if (std::smatch next; std::regex_search(rest, next, stop)) rest.resize(std::size_t(next.position(0)));
    return rest;
}

const std::regex& impressionLeadIn() {
    static const std::regex leadIn = pattern(R"(\bimpression\b\s*(?:is\s+)?(?::|-|–)?\s*)");
    return leadIn;
}

const std::regex& recommendationLeadIn() {
    static const std::regex leadIn = pattern(R"(\brecommend(?:ations?|ed|s)?\b\s*(?:is\s+)?(?::|-|–)?\s*)");
    return leadIn;
}

// "Impression: early intrauterine pregnancy. Recommendation: repeat scan in two weeks."
std::vector<std::string> dictatedImpression(const std::string& transcript) {
    const auto passage = dictatedPassage(transcript, impressionLeadIn(), recommendationLeadIn());
    return passage ? asSentences(*passage) : std::vector<std::string>{};
}

std::optional<std::string> dictatedRecommendation(const std::string& transcript) {
    const auto passage = dictatedPassage(transcript, recommendationLeadIn(), impressionLeadIn());
    if (!passage) return std::nullopt;
    std::string text;
    for (const auto& sentence : asSentences(*passage)) text += (text.empty() ? "" : " ") + sentence;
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

std::vector<std::string> missingKeyMeasurements(const std::string& templateId, const Json& f) {
    if (templateId == "MSD_STAGE" && !valueAt(f, "/gestational_sac/msd_mm")) {
        return {"No mean sac diameter was found in the dictation."};
    }
    if (templateId == "CRL_STAGE" && !valueAt(f, "/crl_mm")) {
        return {"No crown–rump length was found in the dictation."};
    }
    if (templateId == "OBSTETRIC_SCAN") {
        std::string missing;
        for (const auto& [path, name] : {std::pair{"/fetal_biometry/bpd_mm", "BPD"}, std::pair{"/fetal_biometry/hc_mm", "HC"},
                                         std::pair{"/fetal_biometry/ac_mm", "AC"}, std::pair{"/fetal_biometry/fl_mm", "FL"}}) {
            if (!valueAt(f, path)) missing += (missing.empty() ? "" : ", ") + std::string(name);
        }
        if (!missing.empty()) return {"Fetal biometry is incomplete: no " + missing + " in the dictation."};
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

TemplateInfo expectedTemplate(const std::optional<std::string>& requestedId, const std::string& scanTypeHint) {
    if (requestedId) {
        if (const auto* info = templateById(*requestedId)) return *info;
    }
    return *templateById(scanTypeHint == "obstetric" ? "OBSTETRIC_SCAN" : "MSD_STAGE");
}

TemplateChoice chooseTemplate(const std::optional<std::string>& requestedId, const std::string& scanTypeHint,
                              const Json& findings) {
    if (requestedId) return {knownTemplate(*requestedId), "Template requested by the client.", 1.0, false};
    const bool hasCrl = valueAt(findings, "/crl_mm") != nullptr;
    const bool hasBiometry = valueAt(findings, "/fetal_biometry") != nullptr;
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
    return Json{{"id", choice.info.id},
                {"name", choice.info.name},
                {"selection_reason", choice.reason},
                {"confidence", choice.confidence},
                {"manual_review_required", choice.manualReview}};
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
    written.body = Json{{"title", choice.info.name},
                        {"status", "draft"},
                        {"sections", std::move(sections)},
                        {"rendered_text", text}};
    return written;
}
