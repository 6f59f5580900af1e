/*
 * Turns dictated ultrasound findings, already cut into tokens and sentences, into statements that
 * pair a report path with a value and a token position, plus warnings for a person to look at.
 * Each sentence passes through five readers: anatomy, first-trimester items, placenta and os,
 * cervix method, and clinical details. Most of these write straight to the result, but anatomy
 * remarks and limitations are gathered across the dictation and written after the last sentence,
 * since a later remark can contradict or add to an earlier one. Matching is by fixed word and
 * phrase lists inside clauses, so the extent of a clause decides which negation, status or number
 * belongs to which structure.
 */
#include "findings/checklist_reader.h"

#include "findings/spoken_numbers.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <optional>
#include <string_view>

namespace {

using Words = std::initializer_list<std::string_view>;

// Compares whole tokens exactly, with no stemming, so each inflected form that should match has to
// stand in the list. Tokens that are not words, such as numbers and marks, never match.
bool oneOf(const Token& token, Words words) {
    if (!token.isWord()) return false;
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return token.text == w; });
}

// An empty span gives false. The span bounds the search, so passing a clause rather than its
// sentence keeps a word in the next clause from counting.
bool anyIn(const Tokens& t, Span span, Words words) {
    for (std::size_t i = span.begin; i < span.end; ++i)
        if (oneOf(t[i], words)) return true;
    return false;
}

// The length of `phrase` (words separated by single spaces) when it stands at `at`, else 0.
std::size_t phraseAt(const Tokens& t, std::size_t at, std::size_t limit, std::string_view phrase) {
    // Walks the phrase and the tokens in step. For "cisterna magna" (14 characters) start goes 0,
    // 9, 15; 15 is past the size, the loop ends and the result is 2 tokens.
    std::size_t i = at;
    std::size_t start = 0;
    while (start <= phrase.size()) {
        auto end = phrase.find(' ', start);
        if (end == std::string_view::npos) end = phrase.size();
        // A phrase that would run past the limit fails as a whole, so a name is never matched
        // across a clause boundary.
        if (i >= limit || !t[i].isWord(phrase.substr(start, end - start))) return 0;
        ++i;
        start = end + 1;
    }
    return i - at;
}

// Tries the phrase at each token of the span, handing down the span's end as the limit so that the
// last word must also lie inside.
bool phraseIn(const Tokens& t, Span span, std::string_view phrase) {
    for (std::size_t i = span.begin; i < span.end; ++i)
        if (phraseAt(t, i, span.end, phrase) > 0) return true;
    return false;
}

Json number(double value) {
    value = std::round(value * 100) / 100;  // 1.5 cm is 15 mm, not 15.000000000000002
    if (value == std::trunc(value)) return static_cast<long long>(value);
    return value;
}

// Touches the first byte only when it is a to z; a digit, a capital or the first byte of a
// multi-byte character stays as it was.
std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    return text;
}

// ---------------------------------------------------------------- the items and their names

struct ItemName {
    // Words parted by one space each, because phraseAt splits at single spaces; a double space
    // would ask for an empty word.
    const char* phrase;
    std::vector<const char*> items;  // a name may speak of two ("posterior fossa")
};

// The items of both checklists: the mid-trimester list of the ISUOG practice guidelines (2022) and
// the 11–14-week one (2013); a template takes the items it lists.
// clang-format off
const std::vector<ItemName>& itemNames() {
    // Names may overlap, as readUnit takes the longest that starts at a token and then jumps past
    // it. So "placental cord insertion" goes to the placenta although "cord insertion" alone means
    // the abdominal wall. Short forms such as "chamber view", "vessel trachea" and "vt view" match
    // without the number that usually leads the name. The table is a function-local static, so
    // readUnit can hold pointers to its entries.
    static const std::vector<ItemName> names{
        {"skull", {"cranium"}}, {"cranium", {"cranium"}}, {"calvarium", {"cranium"}}, {"head", {"cranium"}},
        {"brain", {"cranium"}}, {"intracranial anatomy", {"cranium"}}, {"intracranial structures", {"cranium"}},
        {"ventricles", {"cranium"}}, {"lateral ventricles", {"cranium"}}, {"thalami", {"cranium"}},
        {"midline", {"cranium"}}, {"falx", {"cranium"}}, {"cranial", {"cranium"}},
        {"cavum septi pellucidi", {"cavum_septi_pellucidi"}}, {"cavum", {"cavum_septi_pellucidi"}},
        {"csp", {"cavum_septi_pellucidi"}}, {"septum pellucidum", {"cavum_septi_pellucidi"}},
        {"cerebellum", {"cerebellum"}}, {"cerebellar", {"cerebellum"}}, {"transcerebellar", {"cerebellum"}},
        {"posterior fossa", {"cerebellum", "cisterna_magna"}},
        {"cisterna magna", {"cisterna_magna"}}, {"cisterna", {"cisterna_magna"}},
        {"orbits", {"orbits"}}, {"orbit", {"orbits"}}, {"eyes", {"orbits"}}, {"lenses", {"orbits"}},
        {"lip", {"lips"}}, {"lips", {"lips"}}, {"upper lip", {"lips"}}, {"mouth", {"lips"}},
        {"neck", {"neck"}},
        {"chest", {"chest"}}, {"lungs", {"chest"}}, {"lung", {"chest"}}, {"diaphragm", {"chest"}},
        {"thorax", {"chest"}}, {"thoracic", {"chest"}},
        {"heart", {"heart"}}, {"fetal heart", {"heart"}}, {"foetal heart", {"heart"}}, {"four chamber", {"heart"}},
        {"four chamber view", {"heart"}}, {"chamber view", {"heart"}}, {"chambers", {"heart"}},
        {"cardiac anatomy", {"heart"}}, {"cardiac situs", {"heart"}}, {"situs", {"heart"}}, {"cardiac axis", {"heart"}},
        {"outflow tracts", {"outflow_tracts"}}, {"outflow tract", {"outflow_tracts"}}, {"outflows", {"outflow_tracts"}},
        {"great arteries", {"outflow_tracts"}}, {"great vessels", {"outflow_tracts"}}, {"lvot", {"outflow_tracts"}},
        {"rvot", {"outflow_tracts"}},
        {"three vessel trachea", {"three_vessel_trachea"}}, {"three vessel and trachea", {"three_vessel_trachea"}},
        {"vessel trachea", {"three_vessel_trachea"}}, {"three vessel view", {"three_vessel_trachea"}},
        {"3vt", {"three_vessel_trachea"}}, {"vt view", {"three_vessel_trachea"}},
        {"stomach", {"stomach"}}, {"stomach bubble", {"stomach"}},
        {"bowel", {"bowel"}}, {"bowels", {"bowel"}}, {"intestine", {"bowel"}}, {"intestines", {"bowel"}},
        {"kidneys", {"kidneys"}}, {"kidney", {"kidneys"}}, {"renal", {"kidneys"}},
        {"bladder", {"bladder"}}, {"urinary bladder", {"bladder"}},
        {"abdominal wall", {"abdominal_wall"}}, {"anterior abdominal wall", {"abdominal_wall"}},
        {"cord insertion", {"abdominal_wall"}}, {"abdominal cord insertion", {"abdominal_wall"}},
        {"umbilical cord insertion", {"abdominal_wall"}}, {"ventral wall", {"abdominal_wall"}},
        {"spine", {"spine"}}, {"spinal", {"spine"}}, {"vertebrae", {"spine"}}, {"vertebral", {"spine"}},
        {"limbs", {"limbs"}}, {"limb", {"limbs"}}, {"arms", {"limbs"}}, {"legs", {"limbs"}}, {"hands", {"limbs"}},
        {"feet", {"limbs"}}, {"extremities", {"limbs"}}, {"long bones", {"limbs"}},
        {"placental cord insertion", {"placental_cord_insertion"}},
        {"cord insertion into the placenta", {"placental_cord_insertion"}},
        {"cord insertion in the placenta", {"placental_cord_insertion"}},
        {"cord insertion at the placenta", {"placental_cord_insertion"}},
        {"placental insertion", {"placental_cord_insertion"}},
        {"choroid plexus", {"choroid_plexus"}}, {"choroid plexuses", {"choroid_plexus"}},
        {"choroid plexi", {"choroid_plexus"}}, {"choroids", {"choroid_plexus"}}, {"butterfly sign", {"choroid_plexus"}},
    };
    return names;
}
// clang-format on

// Every item either checklist holds, for a statement about the whole survey.
const std::vector<const char*>& allItems() {
    // A whole-survey statement is recorded under each of these keys, so an item added to the name
    // tables must be added here too or "normal anatomy" will not reach it. The order does not
    // affect the output, which follows the sorted map in Reader.
    static const std::vector<const char*> items{"cranium",
                                                "cavum_septi_pellucidi",
                                                "cerebellum",
                                                "cisterna_magna",
                                                "orbits",
                                                "lips",
                                                "neck",
                                                "chest",
                                                "heart",
                                                "outflow_tracts",
                                                "three_vessel_trachea",
                                                "stomach",
                                                "bowel",
                                                "kidneys",
                                                "bladder",
                                                "abdominal_wall",
                                                "spine",
                                                "limbs",
                                                "placental_cord_insertion",
                                                "choroid_plexus"};
    return items;
}

// Names of an abnormality that say which item they concern ("spina bifida" is the spine).
// clang-format off
const std::vector<ItemName>& abnormalityNames() {
    // These entries do two jobs in readUnit: they name the item, and their presence makes the
    // clause abnormal unless a negation stands before them. That is why "talipes" alone is enough
    // for an abnormal finding of the limbs, with no further status word.
    static const std::vector<ItemName> names{
        {"spina bifida", {"spine"}}, {"myelomeningocele", {"spine"}}, {"meningocele", {"spine"}},
        {"myelocele", {"spine"}}, {"hemivertebra", {"spine"}},
        {"ventriculomegaly", {"cranium"}}, {"hydrocephalus", {"cranium"}}, {"anencephaly", {"cranium"}},
        {"acrania", {"cranium"}}, {"exencephaly", {"cranium"}}, {"encephalocele", {"cranium"}},
        {"holoprosencephaly", {"cranium"}}, {"lemon sign", {"cranium"}}, {"lemon", {"cranium"}},
        {"banana sign", {"cerebellum"}}, {"banana", {"cerebellum"}}, {"dandy walker", {"cerebellum"}},
        {"cleft lip", {"lips"}}, {"cleft", {"lips"}},
        {"cystic hygroma", {"neck"}},
        {"diaphragmatic hernia", {"chest"}}, {"pleural effusion", {"chest"}}, {"pleural effusions", {"chest"}},
        {"cpam", {"chest"}}, {"ccam", {"chest"}},
        {"ventricular septal defect", {"heart"}}, {"vsd", {"heart"}}, {"avsd", {"heart"}},
        {"atrioventricular septal defect", {"heart"}}, {"hypoplastic left heart", {"heart"}},
        {"transposition", {"outflow_tracts"}}, {"tetralogy", {"outflow_tracts"}},
        {"gastroschisis", {"abdominal_wall"}}, {"exomphalos", {"abdominal_wall"}}, {"omphalocele", {"abdominal_wall"}},
        {"echogenic bowel", {"bowel"}}, {"duodenal atresia", {"bowel"}}, {"double bubble", {"bowel"}},
        {"hydronephrosis", {"kidneys"}}, {"pyelectasis", {"kidneys"}}, {"renal agenesis", {"kidneys"}},
        {"multicystic", {"kidneys"}}, {"megacystis", {"bladder"}},
        {"talipes", {"limbs"}}, {"club foot", {"limbs"}}, {"clubfoot", {"limbs"}}, {"club feet", {"limbs"}},
        {"velamentous", {"placental_cord_insertion"}},
    };
    return names;
}
// clang-format on

// Structures a sonographer may speak of that neither checklist lists.
const Words unlistedStructures = {"ears",    "ear",   "nose",        "palate",  "profile",  "genitalia",
                                  "genital", "liver", "gallbladder", "adrenal", "adrenals", "fingers",
                                  "toes",    "skin",  "mandible",    "jaw"};

// The mother's organs and the pregnancy's other parts: a statement of them is none of the fetal anatomy.
const Words maternalWords = {"adnexa",      "adnexae",  "adnexal",   "ovary",      "ovaries",    "ovarian",
                             "uterus",      "uterine",  "pelvic",    "pelvis",     "maternal",   "cervix",
                             "cervical",    "placenta", "placental", "myometrium", "myometrial", "endometrium",
                             "endometrial", "fibroid",  "fibroids",  "liquor",     "fluid"};

// Words that speak of the whole survey rather than one item.
const Words surveyWords = {"anatomy", "anatomical", "morphology",  "structural",    "structures",
                           "anomaly", "anomalies",  "abnormality", "abnormalities", "survey"};
// Words that make a statement about the scan as a whole without saying what was examined.
const Words wholeScanWords = {"scan", "study", "examination", "ultrasound", "everything", "all"};

// What these words turn depends on the caller: before an abnormality they make it normal, before a
// normal word abnormal, before a seen word not seen.
const Words negations = {"no", "not", "without", "nil", "non", "never", "neither", "nor", "none", "negative"};
// These outrank the seen words in readUnit, so "normal heart seen" is read as normal and not
// merely as seen.
const Words normalWords = {"normal",      "normally",  "unremarkable", "intact",    "satisfactory",
                           "symmetrical", "symmetric", "reassuring",   "preserved", "nad"};
// Weaker than a normal word: a clause with only one of these counts as normal for its items,
// except for the heart.
const Words seenWords = {"seen",         "visualised", "visualized", "identified",
                         "demonstrated", "visible",    "present",    "noted"};
// Some of these are also survey words ("abnormality", "anomalies"), which is how "no abnormality
// seen" becomes a normal statement about the whole survey.
const Words abnormalWords = {"abnormal",   "abnormality", "abnormalities", "absent",    "absence",  "dilated",
                             "dilatation", "dilation",    "enlarged",      "echogenic", "defect",   "defects",
                             "mass",       "masses",      "cyst",          "cysts",     "cystic",   "hernia",
                             "herniation", "effusion",    "hypoplastic",   "agenesis",  "deviated", "displaced",
                             "thickened",  "shortened",   "bowed",         "splayed",   "splaying", "open",
                             "anomaly",    "anomalies",   "malformation",  "malformed"};
// A plan or a past scan states nothing found today.
const Words planWords = {"recommend", "recommended", "repeat",   "rescan",     "follow",
                         "refer",     "referral",    "review",   "reassess",   "reassessment",
                         "arrange",   "planned",     "previous", "previously", "prior"};

// Clauses for the checklist: cut at clause marks and at the words that join two statements.
std::vector<Span> units(const Tokens& t, Span sentence) {
    // "The stomach, kidneys and bladder appear normal" gives three units: "The stomach", "kidneys"
    // and "and bladder appear normal". Only the last holds a status; readAnatomy spreads it over
    // the others.
    std::vector<Span> out;
    std::size_t begin = sentence.begin;
    // Closes the running unit before `at` and starts the next at `next`. Empty units are not
    // stored, so two marks in a row or a mark at the start of a sentence leave no gap.
    const auto cut = [&](std::size_t at, std::size_t next) {
        if (at > begin) out.push_back(Span{begin, at});
        begin = next;
    };
    for (std::size_t i = sentence.begin; i < sentence.end; ++i) {
        // The mark itself is dropped from both sides, whereas a joining word stays at the head of
        // the new unit. readAnatomy needs it there to tell "with a small defect" from a
        // free-standing remark.
        if (t[i].kind == Token::Kind::clauseMark) {
            cut(i, i + 1);
        } else if (i > begin && oneOf(t[i], {"and", "but", "whereas", "while", "although", "though", "however", "with",
                                             "also", "which", "apart"})) {
            // "three vessel and trachea view" is one name, not two statements.
            if (t[i].isWord("and") && i > sentence.begin && t[i - 1].isWord("vessel")) continue;
            cut(i, i);
        }
    }
    // Stores the last unit, which has no mark or joining word after it.
    cut(sentence.end, sentence.end);
    return out;
}

// `none` means that the clause gave no status. It is resolved from neighbouring clauses or dropped
// in readAnatomy, and is never stored as something said of an item.
enum class Status { none, normal, abnormal, notSeen, notAssessed };

// What one clause says by itself, before its neighbours are consulted. An item's index is where
// its name begins; it serves both as the position of the statement and to tell whether the status
// came before the name.
struct UnitReading {
    std::vector<std::pair<std::string, std::size_t>> items;  // item, where named
    Status status = Status::none;
    bool plan = false;
    bool survey = false;       // speaks of the whole survey, naming no item
    bool wholeScan = false;    // "normal scan": the scan as a whole, naming no structure
    bool unlisted = false;     // speaks of a structure no checklist lists
    bool statusFirst = false;  // the status stands before the items ("normal stomach")
};

// Returns the place rather than a yes or no, because the order of status, negation and item names
// decides the reading.
std::optional<std::size_t> firstOf(const Tokens& t, Span span, Words words) {
    for (std::size_t i = span.begin; i < span.end; ++i)
        if (oneOf(t[i], words)) return i;
    return std::nullopt;
}

// Looks at the whole clause up to `at`, not just the word before, so "no evidence of spina bifida"
// is negated. A negation after `at` does not count: "dilated kidneys, no cyst" keeps its first
// finding.
bool negatedBefore(const Tokens& t, Span span, std::size_t at) {
    for (std::size_t i = span.begin; i < at; ++i)
        if (oneOf(t[i], negations)) return true;
    return false;
}

// Whole phrases are used because single words would mislead: "not" alone also stands in "not
// dilated". A bare "not seen" is left out on purpose of the list's effect: it falls through to the
// seen words and becomes notSeen instead.
bool notAssessedIn(const Tokens& t, Span span) {
    for (const std::string_view phrase :
         {"not assessed", "not examined", "not evaluated", "not imaged", "not well seen", "not clearly seen",
          "not adequately", "poorly seen", "poorly visualised", "poorly visualized", "could not", "can not", "unable",
          "suboptimal", "suboptimally", "not been assessed", "not possible", "incomplete"})
        if (phraseIn(t, span, phrase)) return true;
    return false;
}

UnitReading readUnit(const Tokens& t, Span span) {
    UnitReading r;
    // The items named, longest name first; a heart "rate" or "beat" is no item.
    for (std::size_t i = span.begin; i < span.end; ++i) {
        // Both tables are searched for each start token and the longest match wins. At "renal
        // agenesis" the kidney name "renal" gives 1 and the abnormality gives 2, so the
        // abnormality is taken.
        std::size_t best = 0;
        const ItemName* name = nullptr;
        for (const auto* list : {&itemNames(), &abnormalityNames()}) {
            for (const ItemName& n : *list) {
                const std::size_t length = phraseAt(t, i, span.end, n.phrase);
                if (length > best) best = length, name = &n;
            }
        }
        if (!name) continue;
        const std::size_t after = i + best;
        // Looks only at the word right after the name, so "heart rate" is no item while "heart
        // normal" is.
        const bool heartMotion =
            std::find(name->items.begin(), name->items.end(), std::string_view("heart")) != name->items.end() &&
            after < span.end &&
            oneOf(t[after], {"rate", "rates", "beat", "beats", "activity", "motion", "pulsation", "pulsations",
                             "movement", "movements", "rhythm"});
        // "Head circumference" is a measurement and "head down" or "head first" describes how the
        // baby lies; neither says anything of the skull.
        const bool measured = after < span.end && oneOf(t[after], {"circumference", "down", "first", "measurement"});
        const bool maternal = i > span.begin && oneOf(t[i - 1], {"maternal", "mother", "mothers"});
        if (!heartMotion && !measured && !maternal)
            for (const char* item : name->items) r.items.emplace_back(item, i);
        // The loop's own step then lands on the token after the name. This happens for rejected
        // names too; without it "four chamber view" would be read again as "chamber view" and add
        // a second entry.
        i = after - 1;
    }
    r.plan = anyIn(t, span, planWords);
    r.unlisted = anyIn(t, span, unlistedStructures);

    // Runs once, on the spot, and yields where the first abnormality name begins, so that a
    // negation can be looked for before it.
    const auto abnormalName = [&]() -> std::optional<std::size_t> {
        for (std::size_t i = span.begin; i < span.end; ++i)
            for (const ItemName& n : abnormalityNames())
                if (phraseAt(t, i, span.end, n.phrase) > 0) return i;
        return std::nullopt;
    }();
    const auto abnormalWord = firstOf(t, span, abnormalWords);
    const auto normalWord = firstOf(t, span, normalWords);
    const auto seenWord = firstOf(t, span, seenWords);
    std::optional<std::size_t> abnormal = abnormalName;
    // The earlier of the two places is kept because negatedBefore looks back from it. In "enlarged
    // kidneys no hernia" the place is that of "enlarged", so the later "no" does not cancel it.
    if (abnormalWord && (!abnormal || *abnormalWord < *abnormal)) abnormal = abnormalWord;

    // The order of these branches matters. "Could not assess, appears normal" must not become
    // normal, and "no abnormality seen" must be settled by the negated abnormality before "seen"
    // is looked at, or it would turn into not seen.
    if (notAssessedIn(t, span)) {
        r.status = Status::notAssessed;
    } else if (abnormal) {
        // "no spina bifida", "no abnormality seen": a negated abnormality says the item is normal.
        r.status = negatedBefore(t, span, *abnormal) ? Status::normal : Status::abnormal;
    } else if (normalWord) {
        // "Not normal" is taken as abnormal, so the clause's words are reported as a finding.
        r.status = negatedBefore(t, span, *normalWord) ? Status::abnormal : Status::normal;
    } else if (seenWord) {
        // The negation may also follow directly, as a "not" right after the seen word.
        r.status = negatedBefore(t, span, *seenWord) || (*seenWord + 1 < span.end && oneOf(t[*seenWord + 1], {"not"}))
                       ? Status::notSeen
                       : Status::normal;
        // Seeing the heart is not its examination: the four-chamber view needs a word of its own.
        if (r.status == Status::normal)
            r.items.erase(
                std::remove_if(r.items.begin(), r.items.end(), [](const auto& it) { return it.first == "heart"; }),
                r.items.end());
    }
    // The first place of any status word, with the end of the span standing for "none found". In
    // "normal stomach" the status is at 0 and the item at 1, so statusFirst is set. In "spina
    // bifida" both are at the same place and it is not.
    const std::size_t statusAt =
        std::min({abnormal.value_or(span.end), normalWord.value_or(span.end), seenWord.value_or(span.end)});
    r.statusFirst = !r.items.empty() && statusAt < r.items.front().second;
    // Only a clause with a status, no item left and no maternal or placental word can speak for
    // the whole. "Normal anatomy" becomes a survey statement, "normal scan" only a wholeScan, and
    // "normal uterus" neither. The two flags exclude each other.
    if (r.items.empty() && r.status != Status::none && !anyIn(t, span, maternalWords)) {
        r.survey = anyIn(t, span, surveyWords) && !r.unlisted;
        r.wholeScan = !r.survey && !r.unlisted && anyIn(t, span, wholeScanWords) && r.status == Status::normal;
    }
    return r;
}

// ---------------------------------------------------------------- what was said of each item

struct Said {
    // Never `none` here: readAnatomy skips such clauses before it stores anything.
    Status status;
    std::string words;  // as dictated
    std::size_t position;
    bool whole;  // from a statement about the whole survey
};

// Only an abnormal value carries the dictated words; a normal one drawn from a whole-survey
// statement says so, which lets a reader see that the item was not named by itself.
std::string statusValue(const Said& s) {
    switch (s.status) {
    case Status::normal: return s.whole ? "Normal (whole survey)" : "Normal";
    case Status::abnormal: return "Abnormal: " + s.words;
    case Status::notSeen: return "Not seen";
    case Status::notAssessed: return "Not assessed";
    case Status::none: break;
    }
    return {};
}

// Works for one dictation and is meant to run once, since run moves the result out. It holds
// references to the text, tokens and sentences, which must outlive it.
class Reader {
public:
    Reader(const std::string& text, const Tokens& t, const std::vector<Span>& sentences)
        : text_(text), t_(t), sentences_(sentences) {}

    // The sentence readers do not exclude each other: one sentence may yield anatomy, a placental
    // distance and a limitation. writeAnatomy has to follow the loop, because an item's value
    // depends on everything said of it.
    ChecklistReading run() {
        for (const Span& sentence : sentences_) {
            readAnatomy(sentence);
            readFirstTrimester(sentence);
            readPlacentaToOs(sentence);
            readCervixMethod(sentence);
            readClinicalDetails(sentence);
        }
        writeAnatomy();
        // All limitations become one statement, joined by "; " and placed where the first was
        // said.
        if (!limitations_.empty()) {
            std::string joined;
            for (const auto& l : limitations_) joined += (joined.empty() ? "" : "; ") + l;
            out_.statements.push_back({"/limitations", joined, limitationsAt_});
        }
        // out_ is a member, so without the explicit move it would be copied.
        return std::move(out_);
    }

private:
    std::string original(Span span) const {
        if (span.empty()) return {};
        // Cuts from the start of the first token to the end of the last in the source text, which
        // keeps the dictated case, spacing and punctuation between them. The empty case is handled
        // first because span.end - 1 would fall outside the span.
        return text_.substr(t_[span.begin].begin, t_[span.end - 1].end - t_[span.begin].begin);
    }

    // Without leading "the", "a", "and", "with", "but".
    Span trimmed(Span span) const {
        // May use up the whole span, in which case original gives an empty string.
        while (span.begin < span.end &&
               oneOf(t_[span.begin], {"the", "a", "an", "and", "with", "but", "also", "which"}))
            ++span.begin;
        return span;
    }

    void readAnatomy(Span sentence) {
        if (sentence.end < t_.size() && t_[sentence.end].text == "?") return;  // a question states nothing
        const std::vector<Span> parts = units(t_, sentence);
        std::vector<UnitReading> readings;
        // All clauses are read before any is judged, since a clause without a status looks ahead
        // to later ones.
        for (const Span& part : parts) readings.push_back(readUnit(t_, part));

        std::optional<Status> previous;
        bool carry = false;  // the status before a list holds for the list ("normal stomach, kidneys and bladder")
        for (std::size_t k = 0; k < parts.size(); ++k) {
            UnitReading& r = readings[k];
            // A skipped plan clause leaves `previous` and `carry` as they were, so a list can go
            // on after it.
            if (r.plan) continue;
            const std::string words = original(trimmed(parts[k]));
            if (r.wholeScan) {
                // Only the first such remark is kept, and it is used just when no item was
                // recorded at all.
                if (wholeScan_.empty()) wholeScan_ = words;
                continue;
            }
            // With a listed item in the same clause the statement still counts for that item; the
            // warning is for clauses that would otherwise be lost.
            if (r.unlisted && r.items.empty() && r.status != Status::none) {
                warn("\"" + words + "\" names a structure on no checklist: left for review.");
                continue;
            }
            if (r.survey) {
                // Marked as whole, so anything said of an item by name overrides it in
                // writeAnatomy. "Normal anatomy. Kidneys dilated." gives the kidneys as abnormal
                // and the other items as "Normal (whole survey)".
                for (const char* item : allItems()) said_[item].push_back({r.status, words, parts[k].begin, true});
                if (r.status == Status::abnormal)
                    surveyAbnormal_.push_back(words);
                else if (r.status == Status::normal)
                    surveyNormal_ = true;
                continue;
            }
            if (r.items.empty()) {
                // "spine normal, with a small defect": an abnormality said straight after an item is of that item.
                if (r.status == Status::abnormal && k > 0 && !readings[k - 1].items.empty() &&
                    oneOf(t_[parts[k].begin], {"with", "which"}))
                    for (const auto& [item, at] : readings[k - 1].items)
                        said_[item].push_back(
                            {Status::abnormal, original(trimmed(parts[k - 1])) + " " + words, at, false});
                if (r.status != Status::none) previous = r.status;
                carry = false;
                continue;
            }
            // Traced for "normal stomach, kidneys and bladder": the stomach has its own status
            // standing first, so carry is set. The kidneys find nothing ahead and take normal from
            // `previous`, which keeps carry on, and the bladder does the same.
            Status status = r.status;
            bool carried = false;
            if (status == Status::none) {
                // A list: "the stomach, kidneys and bladder appear normal" — the next status given
                // in the sentence, or one given before the list ("normal stomach, kidneys and bladder").
                for (std::size_t n = k + 1; n < parts.size() && status == Status::none; ++n) {
                    // A plan, or a clause with neither item nor status, ends the list; what
                    // follows it is taken as a new subject.
                    if (readings[n].plan || (readings[n].items.empty() && readings[n].status == Status::none)) break;
                    status = readings[n].status;
                    // Reset rather than stopped, so the search goes on: in "stomach, dilated
                    // kidneys and bladder normal" the stomach still takes the bladder's normal.
                    if (status == Status::abnormal) status = Status::none;  // an abnormality is of its own item
                    // A status that stands before its own item belongs to that item and what
                    // follows. In "stomach, normal kidneys" the stomach therefore gets nothing
                    // from the kidneys.
                    if (!readings[n].items.empty() && readings[n].statusFirst) status = Status::none;
                    if (status != Status::none) break;
                }
                // Consulted only after the look ahead fails. An abnormal status is not carried:
                // "dilated stomach, kidneys" says nothing of the kidneys.
                if (status == Status::none && previous && *previous != Status::abnormal && carry) {
                    status = *previous;
                    carried = true;
                }
            }
            // Lasts as long as items keep inheriting, and ends at an item whose status follows its
            // name or that finds no status.
            carry = carried || (r.statusFirst && r.status != Status::none);
            // A structure merely mentioned leaves no entry, so its checklist field is not written.
            if (status == Status::none) continue;
            for (const auto& [item, at] : r.items) said_[item].push_back({status, words, at, false});
            previous = status;
        }
    }

    void writeAnatomy() {
        // With even one item recorded this warning is left out.
        if (said_.empty() && !wholeScan_.empty())
            warn("\"" + wholeScan_ +
                 "\" does not say which structures were examined: the anatomy checklist was left for review.");
        bool anyAbnormal = !surveyAbnormal_.empty();
        bool anyReview = false;
        for (const auto& [item, list] : said_) {
            std::vector<const Said*> own;
            std::vector<const Said*> whole;
            // Statements naming the item beat those about the whole survey; the two kinds are
            // never compared, so a normal survey with one abnormal item is not a contradiction.
            for (const Said& s : list) (s.whole ? whole : own).push_back(&s);
            const std::vector<const Said*>& chosen = own.empty() ? whole : own;
            if (chosen.empty()) continue;
            // Several abnormal statements are one finding with all their words.
            std::string abnormalWords;
            bool differ = false;
            for (const Said* s : chosen) {
                // Any two different statuses count, so "Not seen" against "Normal" goes to review
                // just like normal against abnormal.
                if (s->status != chosen.front()->status) differ = true;
                if (s->status == Status::abnormal) abnormalWords += (abnormalWords.empty() ? "" : "; ") + s->words;
            }
            const std::string path = "/anatomy/" + item;
            // A disputed item gets a value starting with "Review:" and a matching warning. It does
            // not set anyAbnormal, but anyReview keeps the anomaly flag from being written as
            // false.
            if (differ) {
                std::string quoted;
                for (const Said* s : chosen) quoted += (quoted.empty() ? "\"" : " and \"") + s->words + "\"";
                out_.statements.push_back({path, "Review: said as " + quoted, chosen.front()->position});
                out_.warnings.push_back("The dictation says contradictory things of the " + labelOf(item) + " (" +
                                        quoted + "): it was left for review.");
                anyReview = true;
                continue;
            }
            // A copy, so that the joined words of several abnormal statements do not change what
            // is stored in said_.
            Said first = *chosen.front();
            if (first.status == Status::abnormal) {
                first.words = abnormalWords;
                anyAbnormal = true;
            }
            out_.statements.push_back({path, statusValue(first), first.position});
        }
        // True needs one settled abnormal item or an abnormal survey statement. False needs a
        // normal statement about the whole survey and nothing in review. Otherwise the field is
        // left out: "stomach normal" alone does not rule out an anomaly elsewhere.
        if (anyAbnormal)
            out_.statements.push_back({"/anatomy/anomaly", true, 0});
        else if (surveyNormal_ && !anyReview)
            out_.statements.push_back({"/anatomy/anomaly", false, 0});
    }

    static std::string labelOf(const std::string& item) {
        std::string label = item;
        // Turns a key into readable words for the warning, so "cisterna_magna" becomes "cisterna
        // magna".
        std::replace(label.begin(), label.end(), '_', ' ');
        return label;
    }

    void warn(std::string text) {
        // The same text is reported once, however often it was dictated.
        if (std::find(out_.warnings.begin(), out_.warnings.end(), text) == out_.warnings.end())
            out_.warnings.push_back(std::move(text));
    }

    // ---------------------------------------------------------------- the 11–14-week items

    // A value in mm said within a few words after `from`: "NT measures 1.8 mm", "nuchal translucency of 2 mm".
    std::optional<std::pair<double, std::size_t>> millimetresAfter(std::size_t from, std::size_t limit) const {
        // Looks at up to six tokens, and the first number found settles the matter. A missing unit
        // is taken as millimetres, 0.18 cm gives 1.8, and a number in another unit ends the search
        // instead of trying the next one. The second part of the result is the place of the
        // number.
        for (std::size_t j = from; j < limit && j < from + 6; ++j) {
            const auto n = readNumber(t_, j, limit);
            if (!n) continue;
            // This three-argument readUnit reads the unit of a measurement; the two-argument one
            // above reads a clause.
            const auto unit = readUnit(t_, n->end, limit);
            if (unit.unit == Unit::mm || unit.unit == Unit::none) return std::pair{n->value, j};
            if (unit.unit == Unit::cm) return std::pair{n->value * 10, j};
            return std::nullopt;
        }
        return std::nullopt;
    }

    void readFirstTrimester(Span sentence) {
        for (const Span& part : units(t_, sentence)) {
            if (anyIn(t_, part, planWords)) continue;
            for (std::size_t i = part.begin; i < part.end; ++i) {
                // Gives 2 for the full name, 1 for the short form and 0 for neither, which is also
                // how many tokens to skip before looking for the value.
                const std::size_t nt =
                    std::max(phraseAt(t_, i, part.end, "nuchal translucency"), phraseAt(t_, i, part.end, "nt"));
                if (nt == 0) continue;
                // Only values above 0 and up to 10 mm are kept. One such as 18 mm is dropped
                // without a warning.
                if (const auto mm = millimetresAfter(i + nt, part.end); mm && mm->first > 0 && mm->first <= 10) {
                    out_.statements.push_back({"/nuchal_translucency_mm", number(mm->first), mm->second});
                }
                // Only the first mention in a clause is tried, whether or not it gave a value.
                break;
            }
            // A bone that could not be assessed gives no statement, which differs from one said to
            // be absent.
            if (phraseIn(t_, part, "nasal bone") && !notAssessedIn(t_, part)) {
                // "Nasal bone not seen" writes false, "nasal bone seen" writes true. A bare
                // mention with no negation, status or seen word writes nothing.
                const bool absent = anyIn(t_, part, negations) || anyIn(t_, part, {"absent", "absence", "hypoplastic"});
                if (absent || anyIn(t_, part, seenWords) || anyIn(t_, part, normalWords))
                    out_.statements.push_back({"/nasal_bone/present", !absent, part.begin});
            }
        }
    }

    // ---------------------------------------------------------------- the placenta and the os

    void readPlacentaToOs(Span sentence) {
        // The pair of words is looked for in the whole sentence, so "the placenta is posterior, 25
        // mm from the os" passes although the clause with the distance does not name the placenta.
        if (!anyIn(t_, sentence, {"placenta", "placental", "edge"}) || !anyIn(t_, sentence, {"os"})) {
            // "the placenta is not low lying": clear of the os by 20 mm or more.
            if (anyIn(t_, sentence, {"placenta", "placental"}))
                for (const Span& part : units(t_, sentence))
                    if (phraseIn(t_, part, "low lying") && anyIn(t_, part, {"not", "no"}) &&
                        !anyIn(t_, part, planWords))
                        out_.statements.push_back({"/placenta/previa", false, part.begin});
            return;
        }
        for (const Span& part : units(t_, sentence)) {
            if (anyIn(t_, part, planWords) || anyIn(t_, part, {"previous", "previously", "prior", "earlier"})) continue;
            if (phraseIn(t_, part, "low lying") && anyIn(t_, part, {"not", "no"}))
                out_.statements.push_back({"/placenta/previa", false, part.begin});
            // The verb, "os" and the absence of any negation must all fall in one clause. The
            // clause is then finished, so no distance is read from one that says the os is
            // covered.
            if (anyIn(t_, part, {"covers", "covering", "covered", "over", "overlying", "overlies", "across"}) &&
                anyIn(t_, part, {"os"}) && !anyIn(t_, part, negations)) {
                out_.statements.push_back({"/placenta/previa", true, part.begin});
                continue;
            }
            // From here on only distances are read, and only from a clause that itself names the
            // os, so another measurement in the sentence is not mistaken for one.
            if (!anyIn(t_, part, {"os"})) continue;
            for (std::size_t i = part.begin; i < part.end; ++i) {
                const auto n = readNumber(t_, i, part.end);
                if (!n) continue;
                const auto unit = readUnit(t_, n->end, part.end);
                double mm = n->value;
                // "2.5 cm from the os" gives 25. Unlike the nuchal translucency, a number without
                // a unit is passed over here and the search moves on.
                if (unit.unit == Unit::cm)
                    mm *= 10;
                else if (unit.unit != Unit::mm)
                    continue;
                // 0 mm is accepted, as the edge may just reach the os. A value above 150, say 16
                // cm as 160, is skipped and the next number is tried.
                if (mm < 0 || mm > 150) continue;
                out_.statements.push_back({"/placenta/edge_to_os_mm", number(mm), i});
                break;
            }
        }
    }

    // ---------------------------------------------------------------- the cervix

    void readCervixMethod(Span sentence) {
        // Needs both the cervix and a word of length in the sentence, so the route of some other
        // part of the scan is not recorded as the cervical method.
        if (!anyIn(t_, sentence, {"cervix", "cervical"}) ||
            !anyIn(t_, sentence, {"length", "long", "measures", "measuring"}))
            return;
        const char* method = nullptr;
        // The checks run in order and the first hit wins: a sentence naming both a transabdominal
        // and a transvaginal view gives "Transvaginal". With none of the words nothing is written.
        if (anyIn(t_, sentence, {"transvaginal", "transvaginally", "endovaginal", "tv", "tvs"}) ||
            phraseIn(t_, sentence, "trans vaginal"))
            method = "Transvaginal";
        else if (anyIn(t_, sentence, {"transperineal", "transperineally", "translabial", "translabially"}))
            method = "Transperineal";
        else if (anyIn(t_, sentence, {"transabdominal", "transabdominally"}) ||
                 phraseIn(t_, sentence, "trans abdominal"))
            method = "Transabdominal";
        if (method) out_.statements.push_back({"/cervix/method", method, sentence.begin});
    }

    // ---------------------------------------------------------------- indication, referrer, limitations

    void readClinicalDetails(Span sentence) {
        // The lead phrases below are tested at the start of the sentence only. Each form that
        // matches returns, so a sentence is read as an indication, a referral or a limitation, not
        // as several.
        std::size_t i = sentence.begin;
        // Moves the shared index past marks and filler words, so in "indication is the growth" the
        // recorded text starts at "growth".
        const auto skipMarks = [&] {
            while (i < sentence.end &&
                   (t_[i].kind == Token::Kind::clauseMark || oneOf(t_[i], {"is", "was", "the", "of"})))
                ++i;
        };
        // "Indication: reduced fetal movements."; "Reason for scan: growth."
        std::size_t lead = 0;
        for (const std::string_view phrase :
             {"clinical indication", "indication for scan", "indication for the scan", "indications", "indication",
              "reason for scan", "reason for the scan", "reason for referral"})
            lead = std::max(lead, phraseAt(t_, i, sentence.end, phrase));
        // The longest lead counts; taking "indication" from "indication for the scan" would leave
        // "for the scan" in the recorded text. A lead with nothing after it writes nothing.
        if (lead > 0) {
            i += lead;
            skipMarks();
            if (i < sentence.end)
                out_.statements.push_back({"/indication", capitalised(original(Span{i, sentence.end})), i});
            return;
        }
        // "Referrer: Dr Jones."; "Referred by Dr Jones for a growth scan."; "Referred for growth scan by Dr Jones."
        std::size_t referrerLead =
            std::max(phraseAt(t_, i, sentence.end, "referrer"), phraseAt(t_, i, sentence.end, "referring clinician"));
        if (referrerLead == 0) referrerLead = phraseAt(t_, i, sentence.end, "requested by");
        // Unlike the leads above, these words may stand anywhere in the sentence. The loop is
        // skipped when a referrer lead was already found.
        for (std::size_t k = sentence.begin; k < sentence.end && referrerLead == 0; ++k) {
            if (!oneOf(t_[k], {"referred", "referral"})) continue;
            // "for X" and "by Y", in either order.
            for (std::size_t j = k + 1; j < sentence.end; ++j) {
                if (t_[j].isWord("for")) {
                    // For "referred for growth scan by ..." the "for" is at 1 and `end` stops at
                    // "by", at 4, so tokens 2 and 3 give "Growth scan".
                    std::size_t end = j + 1;
                    while (end < sentence.end && !t_[end].isWord("by") && t_[end].kind != Token::Kind::clauseMark)
                        ++end;
                    Span what{j + 1, end};
                    while (what.begin < what.end && oneOf(t_[what.begin], {"a", "an", "the"})) ++what.begin;
                    if (!what.empty())
                        out_.statements.push_back({"/indication", capitalised(original(what)), what.begin});
                    // The loop's step then lands on the word or mark that ended this part, so a
                    // "by" there is read next. As `end` is at least j + 1, the index cannot move
                    // back.
                    j = end - 1;
                } else if (t_[j].isWord("by")) {
                    std::size_t end = j + 1;
                    while (end < sentence.end && !t_[end].isWord("for") && t_[end].kind != Token::Kind::clauseMark)
                        ++end;
                    // A "by" with nothing after it is passed over. The referrer's words are kept
                    // exactly as dictated, without a capital being added.
                    if (end > j + 1) out_.statements.push_back({"/referrer", original(Span{j + 1, end}), j + 1});
                    j = end - 1;
                }
            }
            // Reached after the first such word even if neither "for" nor "by" followed, so this
            // sentence is not looked at for limitations.
            return;
        }
        if (referrerLead > 0) {
            i += referrerLead;
            skipMarks();
            if (i < sentence.end) out_.statements.push_back({"/referrer", original(Span{i, sentence.end}), i});
            return;
        }
        // "Limitations: maternal habitus."; "Views limited by fetal position."
        std::size_t limitLead =
            std::max(phraseAt(t_, i, sentence.end, "limitations"), phraseAt(t_, i, sentence.end, "limitation"));
        if (limitLead > 0) {
            i += limitLead;
            skipMarks();
            if (i < sentence.end) addLimitation(capitalised(original(Span{i, sentence.end})), i);
            return;
        }
        // The phrase must fit inside one clause, but the entry is the whole sentence, so one match
        // is enough and the loop stops.
        for (const Span& part : units(t_, sentence)) {
            if (phraseIn(t_, part, "limited by") || phraseIn(t_, part, "limited due to") ||
                phraseIn(t_, part, "suboptimal due to") || phraseIn(t_, part, "technically difficult") ||
                phraseIn(t_, part, "difficult due to") || phraseIn(t_, part, "limited views") ||
                phraseIn(t_, part, "views were limited") || phraseIn(t_, part, "views limited")) {
                // The statement from its start in the sentence: "Views of the heart limited by maternal habitus".
                addLimitation(capitalised(original(trimmed(Span{sentence.begin, sentence.end}))), sentence.begin);
                break;
            }
        }
    }

    void addLimitation(std::string words, std::size_t at) {
        // Only an identical text counts as a repeat; the same limitation in other words is added.
        if (std::find(limitations_.begin(), limitations_.end(), words) != limitations_.end()) return;
        // Set before the first entry goes in, so the joined statement points at the earliest
        // limitation.
        if (limitations_.empty()) limitationsAt_ = at;
        limitations_.push_back(std::move(words));
    }

    const std::string& text_;
    const Tokens& t_;
    const std::vector<Span>& sentences_;
    // Sorted by item key, so the anatomy statements come out in alphabetical order whatever the
    // order of dictation.
    std::map<std::string, std::vector<Said>> said_;
    std::vector<std::string> surveyAbnormal_;
    bool surveyNormal_ = false;
    std::string wholeScan_;  // "normal scan", as dictated
    std::vector<std::string> limitations_;
    std::size_t limitationsAt_ = 0;
    ChecklistReading out_;
};

}  // namespace

// The spans must index into `t`, and the tokens' offsets into `text`. The Reader is a temporary
// that is gone when this returns, so its references do not outlast the arguments.
ChecklistReading readChecklists(const std::string& text, const Tokens& t, const std::vector<Span>& sentences) {
    return Reader(text, t, sentences).run();
}
