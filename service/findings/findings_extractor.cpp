#include "findings/findings_extractor.h"

#include "findings/checklist_reader.h"
#include "findings/spoken_numbers.h"
#include "findings/text_util.h"
#include "findings/tokenizer.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace {

using Pointer = Json::json_pointer;
using Words = std::initializer_list<std::string_view>;

// ---------------------------------------------------------------- words and phrases

using WordList = std::vector<std::string_view>;

template <class List>
bool oneOfList(const Token& token, const List& words) {
    if (!token.isWord()) return false;
    for (const auto word : words) {
        if (token.text == word) return true;
    }
    return false;
}

bool oneOf(const Token& token, Words words) {
    return oneOfList(token, words);
}

bool oneOf(const Token& token, const WordList& words) {
    return oneOfList(token, words);
}

bool wordAt(const Tokens& t, std::size_t at, std::size_t limit, std::string_view word) {
    return at < limit && t[at].isWord(word);
}

bool anyIn(const Tokens& t, Span span, Words words) {
    for (std::size_t i = span.begin; i < span.end; ++i) {
        if (oneOf(t[i], words)) return true;
    }
    return false;
}

// Phrases of one or more words ("crown rump length"), matched against the tokens. Lookup goes by
// the first word, so a list of names costs one hash lookup per token.
class PhraseList {
public:
    PhraseList(Words phrases) {
        for (const auto phrase : phrases) {
            std::vector<std::string> words;
            std::size_t start = 0;
            while (start < phrase.size()) {
                auto end = phrase.find(' ', start);
                if (end == std::string_view::npos) end = phrase.size();
                words.emplace_back(phrase.substr(start, end - start));
                start = end + 1;
            }
            byFirst_[words.front()].push_back(std::move(words));
        }
    }

    // Length in tokens of the longest phrase that starts at `at`, 0 when none does. A comma inside a
    // phrase is passed over: speech engines write one where the speaker paused ("mean sac, diameter").
    std::size_t longestAt(const Tokens& t, std::size_t at, std::size_t limit) const {
        if (at >= limit || !t[at].isWord()) return 0;
        const auto it = byFirst_.find(t[at].text);
        if (it == byFirst_.end()) return 0;
        std::size_t best = 0;
        for (const auto& words : it->second) {
            std::size_t i = at + 1;
            bool matches = true;
            for (std::size_t k = 1; k < words.size() && matches; ++k) {
                if (i < limit && t[i].kind == Token::Kind::clauseMark && t[i].text == "," && i + 1 < limit &&
                    t[i + 1].isWord(words[k])) {
                    ++i;
                }
                matches = i < limit && t[i].isWord(words[k]);
                ++i;
            }
            if (matches && i - at > best) best = i - at;
        }
        return best;
    }

    bool anyIn(const Tokens& t, Span span) const {
        for (std::size_t i = span.begin; i < span.end; ++i) {
            if (longestAt(t, i, span.end) > 0) return true;
        }
        return false;
    }

private:
    std::unordered_map<std::string, std::vector<std::vector<std::string>>> byFirst_;
};

// Words that turn a statement into its opposite.
const Words negations = {"no", "not", "absent", "absence", "without", "nil", "negative", "none", "neither", "nor",
                         "non", "never", "lack", "lacks", "lacking", "nothing"};
// Words that make a statement a plan, a doubt or a question rather than a finding.
const Words hedges = {"confirm", "assess", "reassess", "check", "repeat", "rescan", "follow", "recommend",
                      "recommended", "query", "possible", "possibly", "suspected", "likely", "probable",
                      "probably", "unable", "difficult", "exclude", "excluded", "ruled", "uncertain", "unclear",
                      "equivocal", "evaluate", "whether", "if", "may", "might", "expect", "expected", "should",
                      "review", "suggest", "suggested"};
// Words that put a statement in the past ("breech at the previous scan").
const Words history = {"previous", "previously", "prior", "earlier", "formerly"};
// Words that say something was found; a negation right after one starts a new statement
// ("yolk sac seen no embryonic pole").
const Words foundWords = {"seen", "present", "visualised", "visualized", "identified", "noted", "demonstrated",
                          "visible", "detected"};
// Words that start a new statement inside a sentence.
const Words clauseStarts = {"and", "but", "with", "without", "whereas", "while", "although", "though", "however",
                            "containing", "contains", "which", "also"};

bool isCorrectionWord(const Tokens& t, std::size_t i) {
    if (oneOf(t[i], {"sorry", "correction", "scratch", "rather", "amend", "amended", "amendment"})) return true;
    return t[i].isWord("mean") && i > 0 && t[i - 1].isWord("i");
}

// "sorry", "correction", "no", "I mean", "or rather", "make that": words said before a value that
// replaces the one just said. Returns how many tokens they take, 0 when there are none.
std::size_t correctionMarkerAt(const Tokens& t, std::size_t at, std::size_t limit) {
    std::size_t i = at;
    while (i < limit) {
        if (t[i].kind == Token::Kind::clauseMark && t[i].text == ",") {
            ++i;
        } else if (oneOf(t[i], {"sorry", "correction", "no", "rather", "actually", "amend"})) {
            ++i;
        } else if ((wordAt(t, i, limit, "i") && wordAt(t, i + 1, limit, "mean")) ||
                   (wordAt(t, i, limit, "or") && wordAt(t, i + 1, limit, "rather")) ||
                   (oneOf(t[i], {"make", "scratch"}) && wordAt(t, i + 1, limit, "that"))) {
            i += 2;
        } else {
            break;
        }
    }
    // Commas alone correct nothing.
    for (std::size_t k = at; k < i; ++k) {
        if (t[k].isWord()) return i - at;
    }
    return 0;
}

// ---------------------------------------------------------------- statements

// One thing the dictation says, where it says it.
struct Statement {
    std::string path;  // a JSON pointer into the findings, e.g. "/gestational_sac/msd_mm"
    Json value;
    std::size_t position = 0;  // token index
    int fetus = -1;            // -1: the pregnancy as a whole
    bool ofEach = false;       // said of several fetuses at once ("both yolk sacs are seen")
    int whom = -1;             // then of whom: everyFetus or a group
    int carriedFrom = -1;      // the fetus named in a sentence before, for a finding the pregnancy may share
};

// Findings that belong to one fetus when a dictation speaks of several.
bool perFetus(const std::string& path) {
    // The age by dates is the pregnancy's: one LMP, one due date, however many fetuses.
    if (path == "/gestational_age_by_dates") return false;
    for (const char* prefix : {"/presentation", "/lie", "/fetal_cardiac_activity", "/fetal_biometry", "/efw_g",
                               "/crl_mm", "/embryonic_pole", "/yolk_sac", "/fetal_sex", "/gestational_age", "/liquor",
                               "/placenta", "/cord", "/anatomy", "/nuchal_translucency_mm", "/nasal_bone"}) {
        if (path.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Of the findings of one fetus, those that a multiple pregnancy may also state once for all its
// fetuses without naming one: one placenta and its site, the liquor as a whole, the age of the
// pregnancy, and what was seen (a heart beating, a yolk sac). Anything else said without a fetus
// (a measurement, a presentation, what was not seen) cannot be given to a fetus or to all of them.
bool sharedByPregnancy(const std::string& path) {
    return path.rfind("/placenta/", 0) == 0 || path == "/liquor/volume" || path == "/gestational_age";
}

bool statedForThePregnancy(const std::string& path, const Json& value) {
    if (sharedByPregnancy(path)) return true;
    const bool sighting =
        path == "/fetal_cardiac_activity/present" || path == "/yolk_sac/present" || path == "/embryonic_pole/present";
    return sighting && value == Json(true);
}

// The order findings are written in, and how a warning names them.
struct FindingInfo {
    const char* path;
    const char* label;
};
const FindingInfo findingInfo[] = {
    {"/technique", "the scanning technique"},
    {"/fetal_number", "the number of fetuses"},
    {"/chorionicity", "the chorionicity"},
    {"/amnionicity", "the amnionicity"},
    {"/chorionicity_sign", "the sign of the chorionicity"},
    {"/presentation", "the presentation"},
    {"/lie", "the lie"},
    {"/gestational_sac/present", "the gestational sac"},
    {"/gestational_sac/msd_mm", "the mean sac diameter"},
    {"/yolk_sac/present", "the yolk sac"},
    {"/embryonic_pole/present", "the embryonic pole"},
    {"/crl_mm", "the crown–rump length"},
    {"/fetal_cardiac_activity/present", "the fetal cardiac activity"},
    {"/fetal_cardiac_activity/fhr_bpm", "the fetal heart rate"},
    {"/fetal_biometry/bpd_mm", "the biparietal diameter"},
    {"/fetal_biometry/hc_mm", "the head circumference"},
    {"/fetal_biometry/ac_mm", "the abdominal circumference"},
    {"/fetal_biometry/fl_mm", "the femur length"},
    {"/efw_g", "the estimated fetal weight"},
    {"/gestational_age", "the gestational age"},
    {"/gestational_age_by_biometry", "the gestational age by biometry"},
    {"/gestational_age_by_dates", "the gestational age by dates"},
    {"/edd", "the estimated due date"},
    {"/placenta/location", "the placental site"},
    {"/placenta/grade", "the placental grade"},
    {"/placenta/previa", "placenta praevia"},
    {"/liquor/volume", "the liquor volume"},
    {"/liquor/afi_cm", "the amniotic fluid index"},
    {"/liquor/dvp_cm", "the deepest vertical pocket"},
    {"/cord/vessels", "the umbilical cord vessels"},
    {"/cervix/length_mm", "the cervical length"},
    {"/cervix/internal_os", "the internal os"},
    {"/fetal_sex", "the fetal sex"},
    {"/nuchal_translucency_mm", "the nuchal translucency"},
    {"/nasal_bone/present", "the nasal bone"},
    {"/placenta/edge_to_os_mm", "the placental edge to the internal os"},
    {"/cervix/method", "the method of the cervical length"},
    {"/indication", "the indication"},
    {"/referrer", "the referrer"},
    {"/limitations", "the limitations of the examination"},
    {"/uterus/description", "the uterus"},
    {"/uterus/ap_diameter_mm", "the uterine AP diameter"},
    {"/adnexae/overall", "the adnexae"},
    {"/adnexae/right", "the right adnexa"},
    {"/adnexae/left", "the left adnexa"},
    {"/pouch_of_douglas/free_fluid", "free fluid in the pouch of Douglas"},
};

std::size_t orderOf(const std::string& path) {
    for (std::size_t i = 0; i < std::size(findingInfo); ++i) {
        if (path == findingInfo[i].path) return i;
    }
    return std::size(findingInfo);
}

std::string labelOf(const std::string& path) {
    const auto i = orderOf(path);
    if (i < std::size(findingInfo)) return findingInfo[i].label;
    if (path == "/anatomy/anomaly") return "whether there is an anomaly";
    if (path.rfind("/anatomy/", 0) == 0) {
        std::string item = path.substr(9);
        std::replace(item.begin(), item.end(), '_', ' ');
        return "the " + item;
    }
    return path.substr(1);
}

// Descriptions are kept as dictated; two of them are joined rather than weighed against each other.
bool isDescription(const std::string& path) {
    return path == "/uterus/description" || path.rfind("/adnexae/", 0) == 0 || path == "/indication" ||
           path == "/referrer" || path == "/limitations";
}

Json numberJson(double value) {
    value = std::round(value * 1000.0) / 1000.0;  // 1.24 cm is 12.4 mm, not 12.400000000000002
    if (value == std::trunc(value) && std::fabs(value) < 1e15) return static_cast<long long>(value);
    return value;
}

// ---------------------------------------------------------------- the dictation being read

// Words a speech engine writes for the terms of a scan when it mishears them, read as the terms:
// each only where what follows makes the term plain ("yoke sac", "free vessel cord").
Tokens asHeard(Tokens t) {
    const auto next = [&](std::size_t i, std::initializer_list<std::string_view> words) {
        return i + 1 < t.size() && oneOf(t[i + 1], words);
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        Token& w = t[i];
        if (!w.isWord()) continue;
        // "yoke sac", "yoq sac", "yoch sacs": a word of "yo…" before a sac is the yolk sac.
        if (w.text.size() <= 5 && w.text.rfind("yo", 0) == 0 && w.text != "you" && w.text != "your" &&
            next(i, {"sac", "sacs", "sack", "sacks"}))
            w.text = "yolk";
        else if (w.text == "sack")
            w.text = "sac";
        else if (w.text == "sacks")
            w.text = "sacs";
        else if (oneOf(w, {"transbaginal", "transaginal", "transaginals", "transvaginals"}))
            w.text = "transvaginal";
        else if (oneOf(w, {"transaddominal", "transabominal", "transabdominals"}))
            w.text = "transabdominal";
        else if (oneOf(w,
                       {"biparetal", "biparadal", "bipariatal", "ipariatal", "iparietal", "biparital", "biparental"}) &&
                 next(i, {"diameter"}))
            w.text = "biparietal";
        else if (oneOf(w, {"addominal", "abominal", "nominal"}) && next(i, {"circumference"}))
            w.text = "abdominal";
        else if (w.text == "poll" && i > 0 && oneOf(t[i - 1], {"fetal", "foetal", "embryonic"}))
            w.text = "pole";
        // "known free fluid", "nif free fluid": "no free fluid" as a speech engine heard it.
        else if (oneOf(w, {"known", "know", "nif"}) && next(i, {"free"}) && i + 2 < t.size() &&
                 t[i + 2].isWord("fluid"))
            w.text = "no";
        // "free vessel cord", "re-vessel cord": three vessels, as "two vessel" stays two.
        else if (oneOf(w, {"free", "re", "tree"}) && next(i, {"vessel", "vessels"}))
            w.text = "three";
        else if (oneOf(w, {"interuterine", "intra-uterine", "interuterene", "intrauterin"}))
            w.text = "intrauterine";
        // "twin to", "triplet be": the second fetus's name as a speech engine heard it; "twin to
        // twin transfusion" stays.
        else if (oneOf(w, {"to", "too"}) && i > 0 && oneOf(t[i - 1], {"twin", "triplet"}) &&
                 !next(i, {"twin", "triplet"}))
            w.text = "two";
        else if (oneOf(w, {"be", "bee"}) && i > 0 && oneOf(t[i - 1], {"twin", "triplet"}))
            w.text = "b";
        // "lambda psi", "twin peak side": the sign of the chorionicity.
        else if (oneOf(w, {"psi", "side", "sine", "sin"}) && i > 0 && oneOf(t[i - 1], {"lambda", "peak"}))
            w.text = "sign";
    }
    return t;
}

// The length of the name of a finding or structure that starts at `at` ("free fluid", "uterus",
// "crown rump length"), 0 when none does. Defined with the rules below.
std::size_t findingNameAt(const Tokens& t, std::size_t at, std::size_t limit);
// Words after which a finding's name continues the statement before it ("no yolk sac or fetal pole",
// "fluid in the pouch of Douglas").
const Words nameJoiners = {"or",  "nor",    "either",  "of",    "in",     "the",    "a",      "an",
                           "any", "within", "at",      "to",    "behind", "around", "within", "no",
                           "not", "non",    "without", "small", "trace",  "mild"};

// Whom a run of words speaks of, beside a fetus's index.
constexpr int noFetus = -1;
constexpr int everyFetus = -2;
constexpr int group(int index) { return -3 - index; }
constexpr int groupIndex(int whom) { return -3 - whom; }

struct FetusNamed {
    std::string label;  // "Twin A", as the sonographer says it
    std::string words;  // how the dictation first names it
    int mentions = 0;
};

class Dictation {
public:
    explicit Dictation(const std::string& text) : text(text), t(asHeard(tokenize(text))) {
        sentences = sentenceSpans(t);
        markFetuses();
        for (const auto& sentence : sentences) clauses.push_back(clausesOf(sentence));
    }

    const std::string& text;  // as dictated
    const Tokens t;
    std::vector<Span> sentences;
    std::vector<std::vector<Span>> clauses;  // per sentence
    // Per token, whom the words speak of: a fetus (0, 1, ...), none named (noFetus), every fetus
    // (everyFetus) or some of them (group(k), one of `groups`).
    std::vector<int> fetusAt;
    std::vector<std::size_t> markerLength;  // per token: length of a fetus marker starting here
    std::vector<char> carried;              // per token: its fetus was named in a sentence before
    std::vector<FetusNamed> fetuses;        // in the order the dictation introduces them
    std::vector<std::vector<int>> groups;
    int namedByFamily = 0;  // "twin A" says twins, "triplet C" triplets, "fetus 2" neither
    std::vector<Statement> statements;
    std::vector<std::string> warnings;
    // (fetus, path) of measurements dictated in a way that could not be read: none of their other
    // mentions stands in for them.
    std::vector<std::pair<int, std::string>> unreadable;
    // Where an age by dates was said with its "by dates" after it ("20 weeks 1 day by LMP").
    std::vector<std::size_t> agesByDatesAfter;

    void state(const std::string& path, Json value, std::size_t position) {
        int whom = position < fetusAt.size() ? fetusAt[position] : noFetus;
        // "Twin B: breech. Placenta anterior.": a finding a pregnancy may state once for all its
        // fetuses is a fetus's own only in a sentence that names it.
        if (whom >= 0 && carried[position] && sharedByPregnancy(path)) {
            statements.push_back(Statement{path, std::move(value), position, -1});
            statements.back().carriedFrom = whom;
            return;
        }
        stateOf(whom, path, std::move(value), position);
    }

    // ... unless the dictation says it of each fetus in turn ("Twin A: ... Placenta anterior. Twin
    // B: ... Placenta posterior."): then each is that fetus's own.
    void giveCarriedToTheirFetuses() {
        for (const char* prefix : {"/placenta/", "/liquor/volume", "/gestational_age"}) {
            const auto of = [&](const Statement& s) { return s.path.rfind(prefix, 0) == 0; };
            std::vector<int> whose;
            for (const auto& s : statements) {
                const int fetus = s.carriedFrom >= 0 ? s.carriedFrom : s.ofEach ? -1 : s.fetus;
                if (of(s) && fetus >= 0 && std::find(whose.begin(), whose.end(), fetus) == whose.end())
                    whose.push_back(fetus);
            }
            if (whose.size() < 2) continue;
            for (auto& s : statements) {
                if (of(s) && s.carriedFrom >= 0) s.fetus = s.carriedFrom;
            }
        }
    }

    // A finding said of `whom` (a value of fetusAt): of several fetuses, it is each one's.
    void stateOf(int whom, const std::string& path, Json value, std::size_t position) {
        if (!perFetus(path) || whom == noFetus) {
            statements.push_back(Statement{path, std::move(value), position, -1});
        } else if (whom >= 0) {
            statements.push_back(Statement{path, std::move(value), position, whom});
        } else {
            // Given to each of them once the sentence is read whole (shareSaidOfEach).
            Statement statement{path, std::move(value), position, -1, true};
            statement.whom = whom;
            statements.push_back(std::move(statement));
        }
    }

    // What a sentence says of several fetuses at once is each one's, when it gives one value
    // ("both yolk sacs are seen", "DVP 4.5 cm around each twin"); what all of them share is a
    // finding of the pregnancy too, as with one fetus. Two values in one such sentence ("both
    // fetuses have heart rates of 150 and 144") say nothing of which is whose.
    void shareSaidOfEach() {
        const auto sentenceOf = [&](std::size_t position) {
            const auto it = std::upper_bound(sentences.begin(), sentences.end(), position,
                                             [](std::size_t p, const Span& s) { return p < s.begin; });
            return std::size_t(it - sentences.begin());
        };
        std::map<std::pair<std::size_t, std::string>, std::vector<std::size_t>> bySentence;
        for (std::size_t k = 0; k < statements.size(); ++k) {
            if (statements[k].ofEach) bySentence[{sentenceOf(statements[k].position), statements[k].path}].push_back(k);
        }
        std::vector<Statement> shared;
        for (const auto& [key, list] : bySentence) {
            const Json& first = statements[list.front()].value;
            const bool one =
                std::all_of(list.begin(), list.end(), [&](std::size_t k) { return statements[k].value == first; });
            for (const std::size_t k : list) {
                Statement& statement = statements[k];
                if (!one) {
                    statement.ofEach = false;
                    continue;
                }
                const std::vector<int>& each =
                    statement.whom == everyFetus ? allFetuses : groups[std::size_t(groupIndex(statement.whom))];
                for (const int fetus : each)
                    shared.push_back(Statement{statement.path, statement.value, statement.position, fetus, true});
                if (statement.whom != everyFetus) statement.fetus = -2;  // a group's: none of the pregnancy's
            }
        }
        statements.erase(
            std::remove_if(statements.begin(), statements.end(), [](const Statement& s) { return s.fetus == -2; }),
            statements.end());
        statements.insert(statements.end(), shared.begin(), shared.end());
    }

    // The words of the dictation around token `at`: its sentence, or its clause when the sentence
    // is long.
    std::string wordsAt(std::size_t at) const {
        for (std::size_t s = 0; s < sentences.size(); ++s) {
            const Span sentence = sentences[s];
            if (at < sentence.begin || at >= sentence.end) continue;
            if (text.substr(t[sentence.begin].begin, t[sentence.end - 1].end - t[sentence.begin].begin).size() <= 200) {
                return original(sentence.begin, sentence.end);
            }
            for (const auto& clause : clauses[s]) {
                if (clause.begin <= at && at < clause.end) {
                    auto words = original(clause.begin, clause.end);
                    return words.size() <= 200 ? words : original(at, std::min(clause.end, at + 12));
                }
            }
            return original(at, std::min(sentence.end, at + 12));
        }
        return at < t.size() ? original(at, at + 1) : std::string();
    }

    // The original text of tokens [begin, end), as dictated.
    std::string original(std::size_t begin, std::size_t end) const {
        if (begin >= end) return {};
        return text.substr(t[begin].begin, t[end - 1].end - t[begin].begin);
    }

    bool negated(Span clause) const { return anyIn(t, clause, negations); }
    bool hedged(Span clause) const {
        return anyIn(t, clause, hedges) || anyIn(t, clause, history);
    }

private:
    // Whether the words from the name at `at` up to the next name or mark state something of their
    // own ("uterus anteverted", "cardiac activity present", "heart rate 150"): then the name starts a
    // statement. "no gestational sac yolk sac or fetal pole seen" is one list under one "no".
    bool saysItsOwn(std::size_t at, std::size_t limit) const {
        static const Words predicates = {
            "is",       "are",        "was",         "were",     "appears",      "appear",       "looks",
            "normal",   "anteverted", "retroverted", "bulky",    "clear",        "closed",       "open",
            "regular",  "measures",   "measuring",   "measured", "anterior",     "posterior",    "fundal",
            "cephalic", "breech",     "present",     "positive", "unremarkable", "satisfactory", "adequate"};
        std::size_t k = at + findingNameAt(t, at, limit);
        for (; k < limit && !t[k].isBoundary(); ++k) {
            if (findingNameAt(t, k, limit) > 0 || oneOf(t[k], clauseStarts)) break;
            if (oneOf(t[k], predicates) || t[k].kind == Token::Kind::number || readNumber(t, k, limit)) return true;
        }
        return false;
    }

    bool namesFindingBefore(std::size_t begin, std::size_t end) const {
        for (std::size_t k = begin; k < end; ++k) {
            if (const auto n = findingNameAt(t, k, end); n > 0 && k + n <= end) return true;
        }
        return false;
    }

    // Clauses of a sentence: cut at clause marks, before the words that join statements, and before a
    // negation that follows a word of finding.
    std::vector<Span> clausesOf(Span sentence) const {
        std::vector<Span> out;
        // A question states nothing.
        if (sentence.end < t.size() && t[sentence.end].text == "?") return out;
        std::size_t begin = sentence.begin;
        const auto cut = [&](std::size_t at) {
            if (at > begin) out.push_back(Span{begin, at});
            begin = at;
        };
        for (std::size_t i = sentence.begin; i < sentence.end; ++i) {
            if (t[i].kind == Token::Kind::clauseMark) {
                cut(i);
                begin = i + 1;
            } else if (i > begin && oneOf(t[i], clauseStarts)) {
                cut(i);
            } else if (i > begin && oneOf(t[i], {"no", "not"}) && oneOf(t[i - 1], foundWords)) {
                cut(i);
            } else if (i > begin && findingNameAt(t, i, sentence.end) > 0 && !oneOf(t[i - 1], nameJoiners) &&
                       namesFindingBefore(begin, i) && saysItsOwn(i, sentence.end)) {
                // A dictation without punctuation: "no free fluid uterus anteverted cardiac activity
                // present" is three statements, and the first one's "no" is its own.
                cut(i);
            }
        }
        cut(sentence.end);
        return out;
    }

    std::vector<int> allFetuses;  // 0 .. fetuses.size() - 1

    // Which fetus the words that follow speak of. A fetus is named as the sonographer names it
    // ("twin one", "twin B", "the second fetus", "the presenting twin"); the name holds for the rest
    // of its sentence and the sentences after it, until another fetus is named, a sentence speaks of
    // all of them ("both", "each", "two placentas") or names several, or the dictation sums up
    // ("Impression: ...").
    void markFetuses() {
        fetusAt.assign(t.size(), noFetus);
        markerLength.assign(t.size(), 0);
        carried.assign(t.size(), 0);
        std::vector<Marker> markers;
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (auto marker = markerAt(i)) {
                markerLength[i] = marker->length;
                markers.push_back(std::move(*marker));
                i += markers.back().length - 1;
            }
        }
        giveFetuses(markers);
        for (std::size_t f = 0; f < fetuses.size(); ++f) allFetuses.push_back(int(f));

        int current = noFetus;
        std::size_t next = 0;  // the next marker
        for (const auto& sentence : sentences) {
            const Token& first = t[sentence.begin];
            const bool summary = oneOf(first, {"impression", "conclusion", "summary", "overall", "comment"});
            const Scope scope = scopeOf(sentence);
            if (summary || scope != Scope::asBefore) current = scope == Scope::each && !summary ? everyFetus : noFetus;
            std::vector<int> named;                // the fetuses this sentence names, in order
            std::vector<int> together;             // "twin A and twin B": the fetuses named one after the other
            std::size_t segment = sentence.begin;  // where the words of the marker before end
            for (std::size_t i = sentence.begin; i < sentence.end; ++i) {
                while (next < markers.size() && markers[next].at < i) ++next;
                if (next < markers.size() && markers[next].at == i) {
                    const Marker& m = markers[next++];
                    if (m.fetus == noFetus) {
                        // A name given to two fetuses speaks of neither.
                        current = noFetus;
                        together.clear();
                        for (std::size_t k = i; k < i + m.length; ++k) fetusAt[k] = noFetus;
                        i += m.length - 1;
                        segment = i + 1;
                        continue;
                    }
                    const bool joined = !named.empty() && joinedToPrevious(segment, i);
                    if (!joined) together.clear();
                    if (std::find(together.begin(), together.end(), m.fetus) == together.end())
                        together.push_back(m.fetus);
                    if (std::find(named.begin(), named.end(), m.fetus) == named.end()) named.push_back(m.fetus);
                    current = together.size() > 1 ? groupOf(together) : m.fetus;
                    // "5 cm for twin A and 4 cm for twin B": the name after the value it is of.
                    if (!joined && namedAfter(segment, i, m)) {
                        for (std::size_t k = segment; k < i; ++k) fetusAt[k] = m.fetus;
                    }
                    for (std::size_t k = i; k < i + m.length; ++k) fetusAt[k] = current;
                    i += m.length - 1;
                    segment = i + 1;
                    continue;
                }
                fetusAt[i] = current;
                carried[i] = named.empty() && current >= 0;
            }
            // A sentence that compares fetuses leaves none of them the subject of the next one.
            if (named.size() > 1 || current == everyFetus || (current != noFetus && current < 0)) current = noFetus;
        }
    }

private:
    struct Marker {
        std::size_t at = 0;
        std::size_t length = 0;
        std::string key;    // whom it names: "1".."4" by order, or "presenting", "left"...
        std::string label;  // for display: "Twin A", "Fetus 2", "Presenting twin"
        bool byOrder = false;
        int implies = 0;  // the fetuses its word implies: 2 for a twin, 3 for a triplet
        int fetus = -1;
    };

    static constexpr int kMaxOrder = 4;

    // "twin", "fetus", "triplet", "baby" and how a label writes it.
    static std::optional<std::pair<std::string, int>> familyOf(const Token& token) {
        if (token.isWord("twin")) return std::pair<std::string, int>{"twin", 2};
        if (token.isWord("triplet")) return std::pair<std::string, int>{"triplet", 3};
        if (oneOf(token, {"fetus", "foetus"})) return std::pair<std::string, int>{"fetus", 0};
        if (token.isWord("baby")) return std::pair<std::string, int>{"baby", 0};
        return std::nullopt;
    }

    // The order a name gives ("one", "2", "B", "II"), as the label writes it.
    std::optional<std::pair<int, std::string>> orderAt(std::size_t at) const {
        if (at >= t.size()) return std::nullopt;
        const Token& n = t[at];
        if (n.kind == Token::Kind::number && !n.decimal && !n.ordinal && n.value >= 1 && n.value <= kMaxOrder &&
            n.text.size() == 1) {
            return std::pair{int(n.value), n.text};
        }
        if (!n.isWord()) return std::nullopt;
        static const char* const words[] = {"one", "two", "three", "four"};
        static const char* const letters[] = {"a", "b", "c", "d"};
        static const char* const romans[] = {"i", "ii", "iii", "iv"};
        for (int k = 0; k < kMaxOrder; ++k) {
            if (n.text == words[k]) return std::pair{k + 1, std::to_string(k + 1)};
            if (n.text == romans[k])
                return std::pair{k + 1, std::string(k == 0 ? "I" : k == 1 ? "II" : k == 2 ? "III" : "IV")};
            if (n.text == letters[k]) {
                // "twin a" is the letter A only where it cannot be the article: written as a capital,
                // or followed by what is said of the fetus rather than by a noun of its own.
                if (k == 0 && text[n.begin] != 'A' && at + 1 < t.size() && t[at + 1].isWord() &&
                    !oneOf(t[at + 1], {"is", "was", "has", "shows", "measures", "measuring", "cephalic", "breech",
                                       "transverse", "with", "and", "for", "in", "on", "at", "lies", "lying"}) &&
                    findingNameAt(t, at + 1, t.size()) == 0) {
                    return std::nullopt;
                }
                return std::pair{k + 1, std::string(1, char('A' + k))};
            }
        }
        return std::nullopt;
    }

    static std::string displayed(const std::string& family) {
        return std::string(1, char(family[0] - 'a' + 'A')) + family.substr(1);
    }

    std::optional<Marker> markerAt(std::size_t i) const {
        const Token& w = t[i];
        if (!w.isWord()) return std::nullopt;
        // "twin one", "twin B", "fetus 2", "triplet C", "twin number two"
        if (const auto family = familyOf(w)) {
            std::size_t k = i + 1;
            if (k < t.size() && t[k].isWord("number")) ++k;
            if (const auto order = orderAt(k)) {
                return Marker{
                    i,    k + 1 - i,     std::to_string(order->first), displayed(family->first) + " " + order->second,
                    true, family->second};
            }
            // "the twin on the maternal left"
            k = i + 1;
            if (k + 1 < t.size() && t[k].isWord("on") && t[k + 1].isWord("the")) {
                k += 2;
                if (k < t.size() && t[k].isWord("maternal")) ++k;
                if (k < t.size() && oneOf(t[k], {"left", "right"})) {
                    return Marker{i,     k + 1 - i,     t[k].text, displayed(t[k].text) + " " + family->first,
                                  false, family->second};
                }
            }
            return std::nullopt;
        }
        // "the first twin", "second fetus"
        static const char* const ordinals[] = {"first", "second", "third", "fourth"};
        for (int k = 0; k < kMaxOrder; ++k) {
            if (!w.isWord(ordinals[k]) || i + 1 >= t.size()) continue;
            if (const auto family = familyOf(t[i + 1]); family && !orderAt(i + 2)) {
                return Marker{i,
                              2,
                              std::to_string(k + 1),
                              displayed(family->first) + " " + std::to_string(k + 1),
                              true,
                              family->second};
            }
        }
        // "the presenting twin", "the non-presenting twin", "the left twin", "maternal right twin";
        // not where the family word begins a name of its own ("on the maternal left twin two is ...").
        std::size_t k = i;
        std::string key;
        std::string label;
        if (w.isWord("non") && wordAt(t, i + 1, t.size(), "presenting")) {
            k = i + 2;
            key = "nonpresenting";
            label = "Non-presenting";
        } else if (w.isWord("nonpresenting")) {
            k = i + 1;
            key = "nonpresenting";
            label = "Non-presenting";
        } else if (w.isWord("presenting")) {
            k = i + 1;
            key = "presenting";
            label = "Presenting";
        } else if (oneOf(w, {"left", "right"})) {
            k = i + 1;
            key = w.text;
            label = displayed(w.text);
        } else {
            return std::nullopt;
        }
        if (k >= t.size()) return std::nullopt;
        const auto family = familyOf(t[k]);
        if (!family || orderAt(k + 1)) return std::nullopt;
        return Marker{i, k + 1 - i, key, label + " " + family->first, false, family->second};
    }

    // Each name to its fetus: the same name (or the same order: "twin one" and "twin A") is the same
    // fetus; a description said beside a name ("twin A, the presenting twin") is that fetus too.
    void giveFetuses(std::vector<Marker>& markers) {
        std::map<std::string, int> byKey;
        for (std::size_t m = 0; m < markers.size(); ++m) {
            Marker& marker = markers[m];
            namedByFamily = std::max(namedByFamily, marker.implies);
            const Marker* beside = m > 0 && besideEachOther(markers[m - 1], marker) ? &markers[m - 1] : nullptr;
            const auto known = byKey.find(marker.key);
            if (known != byKey.end()) {
                marker.fetus = known->second;
                if (beside && beside->fetus >= 0 && beside->fetus != marker.fetus) {
                    // "Twin A, the presenting twin ... Twin B is the presenting twin": what follows
                    // the name may be either's.
                    warnings.push_back("The dictation calls " + fetuses[std::size_t(beside->fetus)].label + " \"" +
                                       original(marker.at, marker.at + marker.length) + "\", which it has called " +
                                       fetuses[std::size_t(marker.fetus)].label +
                                       " before; what it says after that name awaits review.");
                    marker.fetus = noFetus;
                    continue;
                }
            } else if (beside) {
                marker.fetus = beside->fetus;
                byKey[marker.key] = marker.fetus;
            } else {
                marker.fetus = int(fetuses.size());
                byKey[marker.key] = marker.fetus;
                fetuses.push_back(FetusNamed{marker.label, original(marker.at, marker.at + marker.length)});
            }
            ++fetuses[std::size_t(marker.fetus)].mentions;
        }
    }

    // "Twin A, the presenting twin", "the presenting twin (twin B)", "twin B is the left twin": a
    // name by order and a description with nothing but a few joining words between them.
    bool besideEachOther(const Marker& a, const Marker& b) const {
        if (a.byOrder == b.byOrder) return false;
        std::size_t between = 0;
        for (std::size_t k = a.at + a.length; k < b.at; ++k, ++between) {
            const bool joining = (t[k].kind == Token::Kind::clauseMark && t[k].text != ";") ||
                                 oneOf(t[k], {"the", "is", "ie", "namely", "being", "also", "called", "as", "our"});
            if (!joining || between >= 4) return false;
        }
        return true;
    }

    // Only "and" or a comma between the words of the name before and this one.
    bool joinedToPrevious(std::size_t from, std::size_t to) const {
        if (from >= to) return false;
        for (std::size_t k = from; k < to; ++k) {
            if (!(oneOf(t[k], {"and", "&"}) || (t[k].kind == Token::Kind::clauseMark && t[k].text == ",")))
                return false;
        }
        return true;
    }

    // "... 5 cm for twin A": a value before "for" (or "in", "of") and the name, and nothing of the
    // fetus's own after it.
    bool namedAfter(std::size_t from, std::size_t at, const Marker& m) const {
        if (at == 0 || at <= from || !oneOf(t[at - 1], {"for", "in", "of"})) return false;
        bool valueBefore = false;
        for (std::size_t k = from; k + 1 < at; ++k) {
            if (t[k].kind == Token::Kind::number || readNumber(t, k, at - 1)) valueBefore = true;
        }
        if (!valueBefore) return false;
        const std::size_t after = at + m.length;
        if (after >= t.size() || t[after].isBoundary() || oneOf(t[after], {"and", "but", "whereas", "while"}))
            return true;
        return false;
    }

    enum class Scope {
        asBefore,  // the fetus named before, if any
        several,   // more than one fetus, none of them in particular ("two placentas", "heart rates")
        each,      // every fetus ("both yolk sacs are seen", "each twin")
    };

    // Whether a sentence speaks of several fetuses at once, outside the names it says.
    Scope scopeOf(Span sentence) const {
        Scope scope = Scope::asBefore;
        for (std::size_t i = sentence.begin; i < sentence.end; ++i) {
            if (markerLength[i] > 0) {
                i += markerLength[i] - 1;
                continue;
            }
            const Token& w = t[i];
            if (oneOf(w, {"both", "each", "all", "neither", "twins", "triplets", "fetuses", "foetuses", "babies",
                          "embryos"})) {
                return Scope::each;
            }
            if (oneOf(w, {"respectively", "placentas", "placentae", "sacs", "rates", "pockets", "measurements",
                          "weights", "cords"})) {
                scope = Scope::several;
            }
            // "a single placenta", "one shared placenta", "two separate placentas"
            if (oneOf(w, {"single", "shared", "common", "one", "separate", "two", "three"})) {
                for (std::size_t k = i + 1; k < sentence.end && k <= i + 3; ++k) {
                    if (oneOf(t[k], {"placenta", "placental", "chorion", "sac", "amnion", "amniotic"}))
                        scope = Scope::several;
                }
            }
        }
        return scope;
    }

    int groupOf(const std::vector<int>& members) {
        std::vector<int> sorted = members;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.size() == fetuses.size()) return everyFetus;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (groups[g] == sorted) return group(int(g));
        }
        groups.push_back(sorted);
        return group(int(groups.size() - 1));
    }
};

// ---------------------------------------------------------------- measurements

struct MeasurementRule {
    PhraseList names;
    const char* path;
    Unit unit;  // the unit of the finding: mm, cm, g or bpm
    double lowest, highest;  // what a real measurement can be, in that unit
    WordList notAfter;       // a word before the name that makes it something else
    WordList fillers = {};   // words of its own that may stand between name and value
    std::optional<PhraseList> context = std::nullopt;  // names that make sense only beside one of these
    bool threeDiameters = false;                       // may be given as three diameters, of which it is the mean
    bool onlyThreeDiameters = false;                   // the name gives a value only as three diameters
};

const std::vector<MeasurementRule>& measurementRules() {
    static const std::vector<MeasurementRule> rules = [] {
        std::vector<MeasurementRule> r;
        r.push_back({{"mean sac diameter", "mean gestational sac diameter", "msd", "m s d", "mean sac diameters",
                      "gestational sac diameter", "mean diameter of the gestational sac", "mean diameter of the sac",
                      "mean sack diameter", "gestational sac diameters", "sac diameters", "sack diameters",
                      "gestational sack diameter"},
                     "/gestational_sac/msd_mm",
                     Unit::mm,
                     1,
                     100,
                     {"yolk"},
                     {},
                     std::nullopt,
                     true});
        // "The gestational sac measures 12 by 10 by 14 mm": the sac's three diameters, whose mean is the MSD.
        r.push_back({{"gestational sac", "gestation sac", "gestational sack", "gestation sack", "intrauterine sac",
                      "sac measures", "sac measuring"},
                     "/gestational_sac/msd_mm",
                     Unit::mm,
                     1,
                     100,
                     {"yolk"},
                     {},
                     std::nullopt,
                     true,
                     true});
        // "The gestational sac has a mean diameter of 16 mm"; a cyst's mean diameter is another matter.
        r.push_back({{"mean diameter", "average diameter"}, "/gestational_sac/msd_mm", Unit::mm, 1, 100, {"yolk"}, {},
                     PhraseList{"gestational sac", "gestation sac", "intrauterine sac"}});
        r.push_back({{"crown rump length", "crown to rump length", "crown rump", "crl", "c r l"},
                     "/crl_mm", Unit::mm, 1, 100, {}});
        r.push_back({{"fetal heart rate", "foetal heart rate", "heart rate", "fhr", "f h r", "heartbeat", "heart beat",
                      "cardiac activity", "cardiac rate", "fh", "fh rate", "fetal heart", "foetal heart"},
                     "/fetal_cardiac_activity/fhr_bpm",
                     Unit::bpm,
                     50,
                     250,
                     {"maternal", "mother", "mothers"}});
        r.push_back({{"uterine ap diameter", "uterine a p diameter", "uterine anteroposterior diameter",
                      "uterine antero posterior diameter", "ap diameter of the uterus", "a p diameter of the uterus",
                      "anteroposterior diameter of the uterus", "uterus ap diameter", "uterine ap", "uterus ap",
                      "uterus a p", "uterus anteroposterior", "uterus anteroposterior diameter", "uterus measures ap"},
                     "/uterus/ap_diameter_mm",
                     Unit::mm,
                     10,
                     150,
                     {}});
        r.push_back({{"biparietal diameter", "bi parietal diameter", "bpd", "b p d", "by parietal diameter",
                      "bye parietal diameter", "biparietal"},
                     "/fetal_biometry/bpd_mm",
                     Unit::mm,
                     10,
                     120,
                     {}});
        r.push_back({{"head circumference", "hc"}, "/fetal_biometry/hc_mm", Unit::mm, 50, 400, {}});
        r.push_back({{"abdominal circumference", "ac", "addominal circumference", "abominal circumference"},
                     "/fetal_biometry/ac_mm",
                     Unit::mm,
                     40,
                     450,
                     {}});
        r.push_back({{"femur length", "femoral length", "fl", "femur"}, "/fetal_biometry/fl_mm", Unit::mm, 5, 90, {}});
        r.push_back({{"estimated fetal weight", "estimated foetal weight", "efw", "fetal weight", "estimated weight"},
                     "/efw_g", Unit::g, 50, 6000, {}});
        r.push_back({{"amniotic fluid index", "afi", "liquor index"}, "/liquor/afi_cm", Unit::cm, 0, 50, {}});
        r.push_back({{"deepest vertical pocket", "deepest vertical pool", "deepest pool", "maximum vertical pocket",
                      "max vertical pocket", "single deepest pocket", "deepest pocket", "dvp", "mvp", "maximum pool depth"},
                     "/liquor/dvp_cm", Unit::cm, 0, 20, {}});
        r.push_back({{"cervical length", "length of the cervix", "cervix length", "cervix"}, "/cervix/length_mm", Unit::mm, 5, 80, {},
                     {"long", "and", "closed", "in"}});
        return r;
    }();
    return rules;
}

// Words that may stand between a measurement's name and its value.
const Words measurementFillers = {"of", "is", "was", "measures", "measured", "measuring", "measure", "measurement", "at",
                                  "approximately", "approx", "about", "around", "roughly", "the", "a", "an", "to", "be",
                                  "equals", "noted", "recorded", "calculated", "estimated", "which", "it", "seen",
                                  "present", "rate", "with", "regular", "reading", "today", "now", "currently", "mean",
                                  "average", "this", "here", "length", "diameter", "are", "were", "obtained", "taken",
                                  "as", "embryo", "fetus", "foetus", "fetal", "embryonic", "its", "has", "on"};

struct Measured {
    double value = 0;
    Unit unit = Unit::none;
    std::size_t position = 0;  // where the value that counts was said
    std::size_t end = 0;
    bool incomplete = false;      // not readable as one number: for review, never a value
    bool threeDiameters = false;  // the mean of "12 by 10 by 14"
};

// "12 by 10 by 14 mm", "12 x 10 x 14": three diameters of one structure, each perhaps with its unit.
// Their mean, in the unit said (the last one said stands for those without).
std::optional<Measured> readThreeDiameters(const Tokens& t, std::size_t at, std::size_t limit) {
    double sum = 0;
    Unit unit = Unit::none;
    std::size_t i = at;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (i >= limit || !oneOf(t[i], {"by", "x", "times"})) return std::nullopt;
            ++i;
        }
        const auto number = readNumber(t, i, limit);
        if (!number || number->incomplete) return std::nullopt;
        const auto u = readUnit(t, number->end, limit);
        if (u.unit != Unit::none) {
            if (unit != Unit::none && u.unit != unit) return std::nullopt;
            unit = u.unit;
        }
        sum += number->value;
        i = u.end;
    }
    if (i < limit && oneOf(t[i], {"by", "x", "times"})) return std::nullopt;  // four numbers: not a sac
    Measured m{sum / 3, unit, at, i};
    m.threeDiameters = true;
    return m;
}

// A value with its unit, and with the corrections said straight after it ("twelve, sorry, thirteen
// millimetres" is thirteen millimetres).
std::optional<Measured> readMeasured(const Tokens& t, std::size_t at, std::size_t limit) {
    auto number = readNumber(t, at, limit);
    if (!number) return std::nullopt;
    // "(200) and 85 mm": how a speech engine may write "two hundred and eighty five millimetres".
    if (!number->incomplete && !number->decimal && number->value >= 100 && std::fmod(number->value, 100) == 0 &&
        at > 0 && t[at - 1].text == "(" && number->end + 2 < limit && t[number->end].text == ")" &&
        t[number->end + 1].isWord("and")) {
        const auto rest = readNumber(t, number->end + 2, limit);
        if (rest && !rest->incomplete && !rest->decimal && rest->value >= 1 && rest->value < 100) {
            number->value += rest->value;
            number->end = rest->end;
        }
    }
    if (number->incomplete) {
        std::size_t end = number->end;
        while (end < limit && (t[end].kind == Token::Kind::number || t[end].isWord("and"))) ++end;
        Measured unread{0, Unit::none, at, end};
        unread.incomplete = true;
        return unread;
    }
    const auto unit = readUnit(t, number->end, limit);
    Measured measured{number->value, unit.unit, at, unit.end};
    while (true) {
        const auto marker = correctionMarkerAt(t, measured.end, limit);
        if (marker == 0) break;
        const std::size_t next = measured.end + marker;
        const auto again = readNumber(t, next, limit);
        if (!again) break;
        if (again->incomplete) {
            measured.incomplete = true;
            measured.end = again->end;
            return measured;
        }
        const auto againUnit = readUnit(t, again->end, limit);
        measured = Measured{again->value, againUnit.unit == Unit::none ? measured.unit : againUnit.unit, next, againUnit.end};
    }
    // "12 by 10 by 14": three diameters, not the one value asked for.
    if (measured.end < limit && oneOf(t[measured.end], {"by", "x", "times"}) && readNumber(t, measured.end + 1, limit)) {
        return std::nullopt;
    }
    return measured;
}

// The value in the unit of the finding, or nothing when the spoken unit does not fit it or the value
// cannot be a real measurement.
std::optional<double> inUnitOf(const MeasurementRule& rule, const Measured& m) {
    double value = m.value;
    switch (rule.unit) {
    case Unit::mm:
        if (m.unit == Unit::cm) value *= 10;
        else if (m.unit != Unit::mm && m.unit != Unit::none) return std::nullopt;
        break;
    case Unit::cm:
        if (m.unit == Unit::mm) value /= 10;
        else if (m.unit != Unit::cm && m.unit != Unit::none) return std::nullopt;
        break;
    case Unit::g:
        if (m.unit == Unit::kg) value *= 1000;
        else if (m.unit != Unit::g && m.unit != Unit::none) return std::nullopt;
        break;
    case Unit::bpm:
        if (m.unit != Unit::bpm && m.unit != Unit::none) return std::nullopt;
        break;
    default: return std::nullopt;
    }
    if (value < rule.lowest || value > rule.highest) return std::nullopt;
    return value;
}

void readMeasurements(Dictation& d, Span sentence) {
    const auto& t = d.t;
    const auto& rules = measurementRules();
    std::size_t i = sentence.begin;
    while (i < sentence.end) {
        const MeasurementRule* rule = nullptr;
        std::size_t length = 0;
        for (const auto& candidate : rules) {
            if (const auto n = candidate.names.longestAt(t, i, sentence.end); n > length) {
                length = n;
                rule = &candidate;
            }
        }
        if (!rule) {
            ++i;
            continue;
        }
        if ((i > sentence.begin && oneOf(t[i - 1], rule->notAfter)) || (rule->context && !rule->context->anyIn(t, sentence))) {
            i += length;
            continue;
        }
        // The value follows the name, with a few words between at most ("crown rump length of the
        // embryo measures 12 mm"); anything else in between means the name was not given a value.
        std::size_t j = i + length;
        for (int steps = 0; j < sentence.end && steps < 8; ++steps) {
            const Token& token = t[j];
            if (readNumber(t, j, sentence.end)) break;  // "a hundred and fifty"
            if (token.kind == Token::Kind::clauseMark && token.text != ";" && token.text != ")") {
                ++j;
            } else if (oneOf(token, measurementFillers) || oneOf(token, rule->fillers)) {
                ++j;
            } else if (d.markerLength[j] > 0) {
                j += d.markerLength[j];
            } else if (token.isWord("for") && d.markerLength.size() > j + 1 && d.markerLength[j + 1] > 0) {
                j += 1 + d.markerLength[j + 1];
            } else {
                break;
            }
        }
        std::optional<Measured> measured;
        if (rule->threeDiameters) measured = readThreeDiameters(t, j, sentence.end);
        if (!measured && !rule->onlyThreeDiameters) measured = readMeasured(t, j, sentence.end);
        if (!measured) {
            // A name that gives a value only as three diameters may stand before another name that
            // gives one ("the gestational sac has a mean diameter of 16 mm").
            i = rule->onlyThreeDiameters ? i + length : std::max(i + length, j);
            continue;
        }
        if (measured->incomplete) {
            d.warnings.push_back("The value dictated for " + labelOf(rule->path) + " (\"" +
                                 d.original(measured->position, measured->end) +
                                 "\") could not be read as one number; it was left for review.");
            d.unreadable.push_back({d.fetusAt.size() > measured->position && perFetus(rule->path)
                                        ? std::max(d.fetusAt[measured->position], -1)
                                        : -1,
                                    rule->path});
            i = std::max(i + length, measured->end);
            continue;
        }
        if (const auto value = inUnitOf(*rule, *measured)) d.state(rule->path, numberJson(*value), measured->position);
        std::size_t next = measured->end;

        // "... for twin A 5 cm and for twin B 4 cm", "5 cm for twin A and 4 cm for twin B": the
        // same measurement of the next fetus.
        while (next < sentence.end) {
            std::size_t k = next;
            while (k < sentence.end && (oneOf(t[k], {"and", "for", "in"}) || (t[k].kind == Token::Kind::clauseMark && t[k].text == ","))) ++k;
            if (k >= sentence.end) break;
            if (d.markerLength[k] > 0) {
                k += d.markerLength[k];
                std::size_t v = k;
                while (v < sentence.end && oneOf(t[v], measurementFillers)) ++v;
                const auto more = readMeasured(t, v, sentence.end);
                if (more && more->incomplete) break;
                if (!more) {
                    next = k;  // the name ends a value said before it
                    continue;
                }
                if (const auto value = inUnitOf(*rule, *more)) d.state(rule->path, numberJson(*value), more->position);
                next = more->end;
                continue;
            }
            // "... and 4 cm for twin B"
            const auto more = readMeasured(t, k, sentence.end);
            if (!more || more->incomplete || more->end + 1 >= sentence.end || !oneOf(t[more->end], {"for", "in"}) ||
                d.markerLength[more->end + 1] == 0) {
                break;
            }
            if (const auto value = inUnitOf(*rule, *more)) d.state(rule->path, numberJson(*value), more->position);
            next = more->end;
        }
        i = next;
    }
}

// ---------------------------------------------------------------- gestational age

const PhraseList& gestationalAgeLeadIns() {
    static const PhraseList list{"gestational age", "ga", "consistent with", "corresponding to", "corresponds to",
                                 "correspond to", "equivalent to", "equates to", "in keeping with", "compatible with",
                                 "dates the pregnancy", "dates to", "dating", "gestation of", "by crl", "by msd",
                                 "by mean sac diameter", "by ultrasound", "by scan", "by biometry", "measures",
                                 "measuring", "gives"};
    return list;
}

const PhraseList& menstrualDating() {
    static const PhraseList list{"by dates", "by lmp", "lmp", "last menstrual period", "menstrual", "according to dates",
                                 "by her dates", "by her lmp"};
    return list;
}

struct AgeReading {
    int weeks = 0;
    int days = 0;
    bool withDays = false;
    std::size_t end = 0;
};

// "/40" after an age ("32/40", "12+3/40"): weeks of the forty of a pregnancy, as notes write it.
std::size_t fortiethsAt(const Tokens& t, std::size_t at, std::size_t limit) {
    if (wordAt(t, at, limit, "per") && at + 1 < limit && t[at + 1].kind == Token::Kind::number &&
        t[at + 1].text == "40") {
        return 2;
    }
    return 0;
}

// Words that may follow a days count whose unit was dropped ("12 weeks 3 by CRL").
const Words afterDroppedDays = {"by",    "on",         "according", "gestation", "today", "based",
                                "which", "consistent", "and",       "in",        "from"};

// "nine weeks and one day", "9w 1d", "9 weeks 1 day", "eleven plus two weeks", "seven weeks", and
// clinical shorthand: "12 plus 3" / "12+3", "32/40", "12+3/40", "12 weeks 3" (the days unit dropped).
std::optional<AgeReading> readAge(const Tokens& t, std::size_t at, std::size_t limit) {
    // No age runs to a thousand weeks or days; a larger number (the fuzzer's 1e54) would not even fit an int.
    constexpr double kNoAge = 1000;
    const auto weeks = readNumber(t, at, limit);
    if (!weeks || weeks->decimal || weeks->value >= kNoAge) return std::nullopt;
    AgeReading age;
    age.weeks = int(weeks->value);
    const auto unit = readUnit(t, weeks->end, limit);
    if (unit.unit == Unit::weeks) {
        age.end = unit.end;
        std::size_t i = unit.end;
        // "9 weeks and 1 day", "9 weeks, 1 day", "9 weeks, and 1 day" (a speech engine's comma)
        if (i < limit && t[i].kind == Token::Kind::clauseMark && t[i].text == ",") ++i;
        if (i < limit && oneOf(t[i], {"and", "plus"})) ++i;
        if (const auto days = readNumber(t, i, limit);
            days && !days->decimal && !days->incomplete && days->value < kNoAge) {
            const auto daysUnit = readUnit(t, days->end, limit);
            const bool dropped = daysUnit.unit == Unit::none && (days->end >= limit || t[days->end].isBoundary() ||
                                                                 oneOf(t[days->end], afterDroppedDays));
            if (daysUnit.unit == Unit::days || dropped) {
                age.days = int(days->value);
                age.withDays = true;
                age.end = daysUnit.end;
            }
        }
        return age;
    }
    if (const auto forty = fortiethsAt(t, weeks->end, limit)) {
        age.withDays = true;  // "32/40" is an age by its form, as "32 weeks 0 days" is
        age.end = weeks->end + forty;
        return age;
    }
    if (wordAt(t, weeks->end, limit, "plus")) {
        const auto days = readNumber(t, weeks->end + 1, limit);
        if (!days || days->decimal || days->incomplete || days->value >= kNoAge) return std::nullopt;
        const auto after = readUnit(t, days->end, limit);
        const auto forty = fortiethsAt(t, days->end, limit);
        if (after.unit != Unit::weeks && after.unit != Unit::days && after.unit != Unit::none) return std::nullopt;
        // "12 plus 3", "12+3": the days need no unit; "12 plus 3 mm" is no age.
        age.days = int(days->value);
        age.withDays = true;
        age.end = forty ? days->end + forty : after.end;
        return age;
    }
    return std::nullopt;
}

void readGestationalAge(Dictation& d, std::size_t sentenceIndex) {
    const auto& t = d.t;
    const Span sentence = d.sentences[sentenceIndex];
    std::size_t p = sentence.begin;
    while (p < sentence.end) {
        const auto age = readAge(t, p, sentence.end);
        if (!age) {
            ++p;
            continue;
        }
        Span clause{p, p + 1};
        for (const auto& c : d.clauses[sentenceIndex]) {
            if (c.begin <= p && p < c.end) clause = c;
        }
        const std::size_t from = p > sentence.begin + 8 ? p - 8 : sentence.begin;
        bool leadIn = false;
        bool menstrual = false;  // "by dates 10 weeks" is the age by the period, not by the scan
        for (std::size_t k = from; k < p; ++k) {
            if (const auto n = gestationalAgeLeadIns().longestAt(t, k, p)) leadIn = leadIn || k + n <= p;
            if (k >= clause.begin && menstrualDating().longestAt(t, k, p) > 0) menstrual = true;
        }
        const Token* before = p > sentence.begin ? &t[p - 1] : nullptr;
        // "repeat in two weeks", "at 32 weeks" (unless "dates the pregnancy at"), "two weeks ago".
        const bool interval = before && (oneOf(*before, {"in", "within", "after", "for", "every", "next", "over", "since",
                                                         "than", "past", "last"}) ||
                                         (before->isWord("at") && !leadIn));
        const bool ago = wordAt(t, age->end, sentence.end, "ago") || wordAt(t, age->end, sentence.end, "old");
        const bool planned = d.hedged(clause);
        const bool plausible = age->weeks >= 3 && age->weeks <= 42 && age->days >= 0 && age->days <= 6;
        // "32 weeks 3 days by dates": the words after the age name the period too.
        const bool datesAfter =
            !menstrual && (age->withDays || leadIn) && menstrualDating().longestAt(t, age->end, sentence.end) > 0;
        if (plausible && !interval && !ago && !planned && (menstrual || datesAfter)) {
            d.state("/gestational_age_by_dates", Json{{"weeks", age->weeks}, {"days", age->days}}, p);
            if (datesAfter) d.agesByDatesAfter.push_back(p);
        } else if (plausible && !interval && !ago && !planned && (age->withDays || leadIn)) {
            d.state("/gestational_age", Json{{"weeks", age->weeks}, {"days", age->days}}, p);
        }
        p = age->end;
    }
}

// ---------------------------------------------------------------- due date

void readDueDate(Dictation& d, Span sentence) {
    static const PhraseList names{"edd",
                                  "e d d",
                                  "estimated due date",
                                  "estimated date of delivery",
                                  "expected date of delivery",
                                  "estimated date of confinement",
                                  "expected due date",
                                  "due date",
                                  "edc",
                                  "date of delivery",
                                  "due",
                                  "due on",
                                  "baby is due"};
    const auto& t = d.t;
    for (std::size_t i = sentence.begin; i < sentence.end; ++i) {
        const auto length = names.longestAt(t, i, sentence.end);
        if (length == 0) continue;
        std::size_t j = i + length;
        bool byDates = false;
        for (int steps = 0; j < sentence.end && steps < 6; ++steps) {
            if (oneOf(t[j], {"dates", "lmp", "menstrual"})) byDates = true;
            if ((t[j].kind == Token::Kind::clauseMark && t[j].text != ";") ||
                oneOf(t[j], {"is", "of",   "by",       "scan",       "ultrasound", "would",     "will", "be",
                             "on", "as",   "given",    "calculated", "today",      "therefore", "now",  "according",
                             "to", "this", "assigned", "set",        "for",        "dates",     "lmp",  "menstrual"})) {
                ++j;
            } else {
                break;
            }
        }
        const auto date = readDate(t, j, sentence.end);
        if (date && !byDates) {
            if (date->status == DateReading::Status::found) {
                d.state("/edd", date->iso(), j);
            } else {
                d.warnings.push_back("The due date \"" + date->written +
                                     "\" could be read day first or month first; it was left for review.");
            }
        }
        i = std::max(i + length, date ? date->end : j) - 1;
    }
}

// ---------------------------------------------------------------- presence and absence

struct PresenceRule {
    PhraseList names;
    const char* path;
    WordList notFollowedBy;  // "fetal heart rate" speaks of a rate, not of the heart beating
    bool absenceOnly = false;  // the name says something only when denied
};

const std::vector<PresenceRule>& presenceRules() {
    static const std::vector<PresenceRule> rules = [] {
        std::vector<PresenceRule> r;
        r.push_back(
            {{"gestational sac", "gestation sac", "gestational sacs", "intrauterine sac", "intra uterine sac", "iugs",
              "intrauterine gestational sac", "gestational sack", "gestation sack", "gestational sacks"},
             "/gestational_sac/present",
             {}});
        // "No intrauterine pregnancy is seen" denies a sac; "a live intrauterine pregnancy" at twenty
        // weeks says nothing about one.
        r.push_back({{"intrauterine pregnancy", "intra uterine pregnancy", "iup"}, "/gestational_sac/present", {}, true});
        r.push_back({{"yolk sac", "yolk sacs", "yoke sac", "yolk sack", "yoke sack", "yoke sacs", "yok sac"},
                     "/yolk_sac/present",
                     {}});
        r.push_back({{"embryonic pole", "fetal pole", "foetal pole", "embryo", "embryos", "fetal node", "fetal poll",
                      "foetal poll", "embryonic poll"},
                     "/embryonic_pole/present",
                     {}});
        r.push_back({{"cardiac activity",
                      "cardiac pulsation",
                      "cardiac pulsations",
                      "cardiac motion",
                      "heartbeat",
                      "heart beat",
                      "heartbeats",
                      "heart motion",
                      "heart movement",
                      "fetal heart",
                      "foetal heart",
                      "heart activity",
                      "cardiac flicker",
                      "heart pulsation",
                      "fetal heart activity",
                      "fetal cardiac activity",
                      "foetal cardiac activity",
                      "fetal heart motion",
                      "fh",
                      "fhr"},
                     "/fetal_cardiac_activity/present",
                     {"rate", "rates", "chambers", "chamber", "appears", "structure"}});
        r.push_back({{"free fluid", "free pelvic fluid", "pelvic free fluid", "fluid in the pouch of douglas",
                      "fluid in pouch of douglas", "fluid in the pod", "fluid in pod", "pod fluid", "pod free fluid",
                      "pouch of douglas fluid", "pouch of douglas free fluid", "ff", "pod ff"},
                     "/pouch_of_douglas/free_fluid",
                     {}});
        r.push_back({{"praevia", "previa", "placenta praevia", "placenta previa", "pre via", "praevium"},
                     "/placenta/previa",
                     {}});
        return r;
    }();
    return rules;
}

// Structures a sentence may turn to without a mark in between.
const PhraseList& structureNames() {
    static const PhraseList list{
        "uterus",         "placenta",     "cervix",      "liquor",     "amniotic fluid",   "adnexa", "adnexae",
        "ovary",          "ovaries",      "right ovary", "left ovary", "pouch of douglas", "pod",    "cord",
        "umbilical cord", "presentation", "lie"};
    return list;
}

std::size_t findingNameAt(const Tokens& t, std::size_t at, std::size_t limit) {
    std::size_t best = structureNames().longestAt(t, at, limit);
    for (const auto& rule : presenceRules()) best = std::max(best, rule.names.longestAt(t, at, limit));
    for (const auto& rule : measurementRules()) {
        if (!rule.onlyThreeDiameters) best = std::max(best, rule.names.longestAt(t, at, limit));
    }
    return best;
}

// Nouns after "live" or "viable" that make it a statement about a beating heart.
const Words livingThings = {"intrauterine", "fetus", "foetus", "pregnancy", "embryo", "gestation", "twin", "twins",
                            "fetuses", "foetuses", "iup", "singleton", "baby", "babies"};

void readPresence(Dictation& d, std::size_t sentenceIndex) {
    const auto& t = d.t;
    for (const auto& clause : d.clauses[sentenceIndex]) {
        if (d.hedged(clause)) continue;
        const bool absent = d.negated(clause);
        for (std::size_t i = clause.begin; i < clause.end; ++i) {
            const PresenceRule* rule = nullptr;
            std::size_t length = 0;
            for (const auto& candidate : presenceRules()) {
                if (const auto n = candidate.names.longestAt(t, i, clause.end); n > length) {
                    length = n;
                    rule = &candidate;
                }
            }
            if (!rule) continue;
            const std::size_t after = i + length;
            const bool excluded = after < clause.end && oneOf(t[after], rule->notFollowedBy);
            if (!excluded && (absent || !rule->absenceOnly)) d.state(rule->path, !absent, i);
            i = after - 1;
        }
        // "pouch of Douglas is clear"
        static const PhraseList pouch{"pouch of douglas", "pod"};
        if (pouch.anyIn(t, clause) && anyIn(t, clause, {"clear", "empty"}) && !anyIn(t, clause, {"fluid"}) && !absent) {
            d.state("/pouch_of_douglas/free_fluid", false, clause.begin);
        }
        // "consistent with intrauterine fetal death", "fetal demise", "missed miscarriage": no heartbeat.
        // Beside a heartbeat stated elsewhere (a misheard "no") the two conflict and await review.
        if (!absent) {
            for (std::size_t i = clause.begin; i < clause.end; ++i) {
                const bool next = i + 1 < clause.end;
                const bool death = next && oneOf(t[i], {"fetal", "foetal", "intrauterine", "embryonic"}) &&
                                   oneOf(t[i + 1], {"death", "demise"});
                const bool missed = next && t[i].isWord("missed") && oneOf(t[i + 1], {"miscarriage", "abortion"});
                if (death || missed || t[i].isWord("iufd")) {
                    d.state("/fetal_cardiac_activity/present", false, i);
                    break;
                }
            }
        }
        // "single live intrauterine pregnancy", "viable embryo"
        for (std::size_t i = clause.begin; i < clause.end; ++i) {
            if (!oneOf(t[i], {"live", "viable", "living"}) || absent) continue;
            for (std::size_t k = i + 1; k < clause.end && k <= i + 3; ++k) {
                if (oneOf(t[k], livingThings)) {
                    d.state("/fetal_cardiac_activity/present", true, i);
                    break;
                }
            }
        }
    }
}

// ---------------------------------------------------------------- choices

// Sentences that speak of one structure, and the clauses in them that state something.
template <class Each>
void statingClauses(const Dictation& d, std::size_t sentenceIndex, Each each) {
    for (const auto& clause : d.clauses[sentenceIndex]) {
        if (!d.hedged(clause)) each(clause, d.negated(clause));
    }
}

void readPresentationAndLie(Dictation& d, std::size_t s) {
    const auto& t = d.t;
    statingClauses(d, s, [&](Span clause, bool negated) {
        if (negated) return;
        const bool presentationWord = anyIn(t, clause, {"presentation", "presenting", "presents", "presented"});
        // "presentation is cephalic, sorry, breach": the sentence speaks of the presentation.
        const bool presentationSentence =
            presentationWord || anyIn(t, d.sentences[s], {"presentation", "presenting", "presents", "presented"});
        const bool lieWord = anyIn(t, clause, {"lie", "lies", "lying"});
        for (std::size_t i = clause.begin; i < clause.end; ++i) {
            const Token& w = t[i];
            // "external cephalic version" is a procedure, not a presentation.
            const bool version =
                (i > clause.begin && t[i - 1].isWord("external")) || wordAt(t, i + 1, clause.end, "version");
            if (oneOf(w, {"cephalic", "vertex", "cefalic", "sephalic", "cephalick", "incephalic", "encephalic",
                          "insephalic"}) &&
                !version)
                d.state("/presentation", "Cephalic", i);
            // "breach" is how speech engines often hear "breech"; only where a presentation is spoken of.
            if (w.isWord("breach") && presentationSentence) d.state("/presentation", "Breech", i);
            if (w.isWord("head") && wordAt(t, i + 1, clause.end, "down")) d.state("/presentation", "Cephalic", i);
            if (w.isWord("breech")) d.state("/presentation", "Breech", i);
            if (w.isWord("transverse") && presentationWord && !wordAt(t, i + 1, clause.end, "lie")) {
                d.state("/presentation", "Transverse", i);
            }
            if (lieWord) {
                if (oneOf(w, {"longitudinal", "longitudinally"})) d.state("/lie", "Longitudinal", i);
                if (oneOf(w, {"oblique", "obliquely"})) d.state("/lie", "Oblique", i);
                if (oneOf(w, {"transverse", "transversely"}) && !presentationWord) d.state("/lie", "Transverse", i);
                if (w.isWord("transverse") && presentationWord && wordAt(t, i + 1, clause.end, "lie")) {
                    d.state("/lie", "Transverse", i);
                }
            }
        }
    });
}

// Words that speak of more fetuses than two: in their sentence, "twin" or "dichorionic" says
// nothing of the number ("triplet pregnancy with a monochorionic twin pair").
const Words tripletWords = {"triplet", "triplets", "trichorionic", "triamniotic", "dcta",
                            "tcta",    "mcta",     "quadruplet",   "quadruplets"};

void readFetalNumber(Dictation& d, std::size_t s) {
    const auto& t = d.t;
    const bool ofTriplets = anyIn(t, d.sentences[s], tripletWords);
    statingClauses(d, s, [&](Span clause, bool negated) {
        if (negated) return;
        for (std::size_t i = clause.begin; i < clause.end; ++i) {
            const Token& w = t[i];
            // A fetus's name ("twin A") is not a statement of the number; what it implies is
            // weighed once the whole dictation is read.
            if (d.markerLength[i] > 0) {
                i += d.markerLength[i] - 1;
                continue;
            }
            if (w.isWord("singleton")) d.state("/fetal_number", 1, i);
            if (w.isWord("single")) {
                // "single live, intrauterine pregnancy": a comma where the speaker paused is passed over.
                const std::size_t end = d.sentences[s].end;
                for (std::size_t k = i + 1, words = 0; k < end && words < 3; ++k) {
                    if (t[k].kind == Token::Kind::clauseMark && t[k].text == ",") continue;
                    if (t[k].isBoundary()) break;
                    ++words;
                    if (oneOf(t[k], {"fetus", "foetus", "pregnancy", "gestation", "embryo", "baby", "iup"})) {
                        d.state("/fetal_number", 1, i);
                        break;
                    }
                }
            }
            // "twin peak sign" names a sign; "twin pair" a pair among more, as "twin" does in a
            // sentence of triplets. The chorionicity implies a number only where nothing states one
            // (impliedByChorionicity).
            const bool twinWord = (w.isWord("twins") || (w.isWord("twin") && !ofTriplets)) &&
                                  !(i + 1 < clause.end && oneOf(t[i + 1], {"peak", "pair", "pairs", "to"}));
            if (twinWord) d.state("/fetal_number", 2, i);
            if (oneOf(w, {"triplet", "triplets"})) d.state("/fetal_number", 3, i);
            if (oneOf(w, {"quadruplet", "quadruplets"})) d.state("/fetal_number", 4, i);
            // "two live fetuses"
            if (const auto n = readNumber(t, i, clause.end); n && !n->decimal && n->value >= 2 && n->value <= 4) {
                std::size_t k = n->end;
                if (wordAt(t, k, clause.end, "live")) ++k;
                if (k < clause.end && oneOf(t[k], {"fetuses", "foetuses", "embryos", "babies"})) {
                    d.state("/fetal_number", int(n->value), i);
                }
            }
        }
    });
}

// "dichorionic diamniotic", "DCDA", "mono-di", and the sign that shows it: "lambda" or "twin peak"
// sign where the pregnancy is dichorionic, "T sign" where it is monochorionic diamniotic.
void readChorionicity(Dictation& d, std::size_t s) {
    const auto& t = d.t;
    statingClauses(d, s, [&](Span clause, bool negated) {
        if (negated) return;
        const auto chorion = [&](const char* value, std::size_t at) { d.state("/chorionicity", value, at); };
        const auto amnion = [&](const char* value, std::size_t at) { d.state("/amnionicity", value, at); };
        for (std::size_t i = clause.begin; i < clause.end; ++i) {
            const Token& w = t[i];
            if (oneOf(w, {"dichorionic", "bichorionic", "dichorial", "bichorial"})) chorion("dichorionic", i);
            if (oneOf(w, {"monochorionic", "monochorial"})) chorion("monochorionic", i);
            if (oneOf(w, {"trichorionic", "trichorial"})) chorion("trichorionic", i);
            if (oneOf(w, {"diamniotic", "biamniotic"})) amnion("diamniotic", i);
            if (w.isWord("monoamniotic")) amnion("monoamniotic", i);
            if (w.isWord("triamniotic")) amnion("triamniotic", i);
            // "mono chorionic", "di-amniotic" (split at the hyphen)
            if (oneOf(w, {"di", "mono", "tri", "bi"}) && i + 1 < clause.end &&
                oneOf(t[i + 1], {"chorionic", "amniotic"})) {
                const bool chorionic = t[i + 1].isWord("chorionic");
                const char* kind = w.isWord("mono") ? "mono" : w.isWord("tri") ? "tri" : "di";
                if (chorionic)
                    chorion(kind == std::string("mono")  ? "monochorionic"
                            : kind == std::string("tri") ? "trichorionic"
                                                         : "dichorionic",
                            i);
                else
                    amnion(kind == std::string("mono")  ? "monoamniotic"
                           : kind == std::string("tri") ? "triamniotic"
                                                        : "diamniotic",
                           i);
            }
            struct Abbreviation {
                const char* word;
                const char* chorionicity;
                const char* amnionicity;
            };
            static const Abbreviation abbreviations[] = {
                {"dcda", "dichorionic", "diamniotic"},     {"mcda", "monochorionic", "diamniotic"},
                {"mcma", "monochorionic", "monoamniotic"}, {"dcta", "dichorionic", "triamniotic"},
                {"tcta", "trichorionic", "triamniotic"},   {"mcta", "monochorionic", "triamniotic"},
            };
            for (const auto& a : abbreviations) {
                if (w.isWord(a.word)) {
                    chorion(a.chorionicity, i);
                    amnion(a.amnionicity, i);
                }
            }
            // "DC DA", "DC/DA", "di-di", "mono-di", "mono-mono" twins
            const auto pairAt = [&](std::initializer_list<std::string_view> first,
                                    std::initializer_list<std::string_view> second) {
                if (!oneOf(w, first)) return false;
                std::size_t k = i + 1;
                if (k < clause.end && t[k].isWord("per")) ++k;  // "DC/DA"
                return k < clause.end && oneOf(t[k], second);
            };
            if (pairAt({"dc"}, {"da"}) || pairAt({"di"}, {"di"})) {
                chorion("dichorionic", i);
                amnion("diamniotic", i);
            } else if (pairAt({"mc"}, {"da"}) || pairAt({"mono"}, {"di"})) {
                chorion("monochorionic", i);
                amnion("diamniotic", i);
            } else if (pairAt({"mc"}, {"ma"}) || pairAt({"mono"}, {"mono"})) {
                chorion("monochorionic", i);
                amnion("monoamniotic", i);
            }
            // "lambda and T signs" (a dichorionic triplet pregnancy) runs past the clause's "and".
            const std::size_t end = d.sentences[s].end;
            const bool lambdaAnd = w.isWord("lambda") && wordAt(t, i + 1, end, "and") && wordAt(t, i + 2, end, "t") &&
                                   i + 3 < end && oneOf(t[i + 3], {"sign", "signs"});
            if ((w.isWord("lambda") &&
                 (lambdaAnd || (i + 1 < clause.end &&
                                oneOf(t[i + 1], {"sign", "signs", "shaped", "configuration", "appearance"})))) ||
                (w.isWord("twin") && wordAt(t, i + 1, clause.end, "peak"))) {
                d.state("/chorionicity_sign", "lambda", i);
            }
            if (w.isWord("t") && i + 1 < clause.end && oneOf(t[i + 1], {"sign", "signs", "shaped", "configuration"})) {
                d.state("/chorionicity_sign", "T", i);
            }
        }
    });
}

void readPlacenta(Dictation& d, std::size_t s) {
    const auto& t = d.t;
    const Span sentence = d.sentences[s];
    if (!anyIn(t, sentence, {"placenta", "placental", "placentas", "placentae"})) return;

    // Low-lying matters most and is stated as such even beside a wall ("posterior and low lying").
    bool lowLying = false;
    statingClauses(d, s, [&](Span clause, bool negated) {
        for (std::size_t i = clause.begin; i < clause.end; ++i) {
            // "not low lying", "non low-lying": clear of the os, so no praevia.
            if (t[i].isWord("low") && i > clause.begin && oneOf(t[i - 1], {"not", "non"}) &&
                (wordAt(t, i + 1, clause.end, "lying") || wordAt(t, i + 1, clause.end, "lies"))) {
                d.state("/placenta/previa", false, i);
            }
            if (t[i].isWord("low") && !negated && (wordAt(t, i + 1, clause.end, "lying") || wordAt(t, i + 1, clause.end, "lies") ||
                                                   wordAt(t, i + 1, clause.end, "placenta"))) {
                if (!lowLying) d.state("/placenta/location", "Low-lying", i);
                lowLying = true;
            }
        }
    });
    // "posterior and fundal" is one placenta on its first-named wall; "two placentas, one anterior and
    // one posterior" are two, and each clause names one.
    const bool several = anyIn(t, sentence, {"placentas", "placentae", "two", "both", "each"});
    bool sited = lowLying;
    statingClauses(d, s, [&](Span clause, bool negated) {
        if (negated) return;
        // "clear of the internal os"
        if (anyIn(t, clause, {"clear", "away"}) && anyIn(t, clause, {"os"})) d.state("/placenta/previa", false, clause.begin);
        for (std::size_t i = clause.begin; i < clause.end && (several || !sited); ++i) {
            const Token& w = t[i];
            std::optional<const char*> site;
            if (w.isWord("anterior")) site = "Anterior";
            if (w.isWord("posterior")) site = "Posterior";
            if (oneOf(w, {"fundal", "fundus"})) site = "Fundal";
            if (w.isWord("left") && wordAt(t, i + 1, clause.end, "lateral")) site = "Left lateral";
            if (w.isWord("right") && wordAt(t, i + 1, clause.end, "lateral")) site = "Right lateral";
            if (site) {
                d.state("/placenta/location", *site, i);
                sited = true;
                break;  // "posterior fundal": the first wall named
            }
        }
        for (std::size_t i = clause.begin; i + 1 < clause.end; ++i) {
            if (!t[i].isWord("grade")) continue;
            const Token& g = t[i + 1];
            const char* grade = nullptr;
            if (oneOf(g, {"zero", "nought", "o"}) || (g.kind == Token::Kind::number && g.text == "0")) grade = "0";
            if (oneOf(g, {"one", "i"}) || (g.kind == Token::Kind::number && g.text == "1")) grade = "I";
            if (oneOf(g, {"two", "ii"}) || (g.kind == Token::Kind::number && g.text == "2")) grade = "II";
            if (oneOf(g, {"three", "iii"}) || (g.kind == Token::Kind::number && g.text == "3")) grade = "III";
            if (grade) d.state("/placenta/grade", grade, i + 1);
        }
    });
}

void readCordAndCervix(Dictation& d, std::size_t s) {
    const auto& t = d.t;
    const Span sentence = d.sentences[s];
    if (anyIn(t, sentence, {"cord", "umbilical"})) {
        statingClauses(d, s, [&](Span clause, bool negated) {
            if (negated) return;
            for (std::size_t i = clause.begin; i < clause.end; ++i) {
                const auto n = readNumber(t, i, clause.end);
                if (n && (n->value == 2 || n->value == 3) && n->end < clause.end && oneOf(t[n->end], {"vessel", "vessels", "vesselled", "vessel's"})) {
                    d.state("/cord/vessels", n->value == 3 ? "3 vessels" : "2 vessels", i);
                }
                if (t[i].isWord("single") && wordAt(t, i + 1, clause.end, "umbilical") && wordAt(t, i + 2, clause.end, "artery")) {
                    d.state("/cord/vessels", "2 vessels", i);
                }
            }
        });
    }
    if (anyIn(t, sentence, {"os", "cervix", "cervical"})) {
        // "long and closed" spans two clauses.
        for (std::size_t i = sentence.begin; i + 2 < sentence.end; ++i) {
            if (t[i].isWord("long") && t[i + 1].isWord("and") && t[i + 2].isWord("closed") &&
                !(i > sentence.begin && oneOf(t[i - 1], negations))) {
                d.state("/cervix/internal_os", "Long and closed", i);
                return;
            }
        }
        statingClauses(d, s, [&](Span clause, bool negated) {
            for (std::size_t i = clause.begin; i < clause.end; ++i) {
                const Token& w = t[i];
                if (w.isWord("closed") && !negated) d.state("/cervix/internal_os", "Closed", i);
                if (w.isWord("undilated")) d.state("/cervix/internal_os", "Not dilated", i);
                if (w.isWord("dilated")) {
                    const bool not_ = i > clause.begin && oneOf(t[i - 1], {"not", "non"});
                    if (not_) d.state("/cervix/internal_os", "Not dilated", i);
                    else if (!negated) d.state("/cervix/internal_os", "Dilated", i);
                }
                if (w.isWord("open") && !negated) d.state("/cervix/internal_os", "Open", i);
            }
        });
    }
}

void readSexLiquorTechnique(Dictation& d, std::size_t s) {
    const auto& t = d.t;
    // "Transabdominal and transvaginal scan" is one scan by both ways, which the report's single
    // choice cannot hold: it says nothing either way.
    const Span sentence = d.sentences[s];
    const bool combinedScan =
        anyIn(t, sentence, {"transvaginal", "transvaginally", "endovaginal", "endovaginally", "vaginal"}) &&
        anyIn(t, sentence, {"transabdominal", "transabdominally", "abdominal"}) &&
        (anyIn(t, sentence, {"transabdominal", "transabdominally"}) || anyIn(t, sentence, {"trans"}));
    statingClauses(d, s, [&](Span clause, bool negated) {
        if (negated) return;
        const bool sexWord = anyIn(t, clause, {"sex", "gender", "genitalia"});
        for (std::size_t i = clause.begin; i < clause.end; ++i) {
            if (t[i].isWord("boy") || (sexWord && t[i].isWord("male"))) d.state("/fetal_sex", "Male", i);
            if (t[i].isWord("girl") || (sexWord && t[i].isWord("female"))) d.state("/fetal_sex", "Female", i);
        }
        static const PhraseList liquorWords{"liquor", "amniotic fluid", "fluid volume", "liquer", "licker", "liqueur"};
        const bool liquor = liquorWords.anyIn(t, clause);
        for (std::size_t i = clause.begin; i < clause.end; ++i) {
            const Token& w = t[i];
            if (w.isWord("oligohydramnios")) d.state("/liquor/volume", "Reduced", i);
            if (w.isWord("polyhydramnios")) d.state("/liquor/volume", "Increased", i);
            if (!liquor) continue;
            if (oneOf(w, {"normal", "adequate", "satisfactory"})) d.state("/liquor/volume", "Normal", i);
            if (oneOf(w, {"reduced", "decreased", "low"})) d.state("/liquor/volume", "Reduced", i);
            if (oneOf(w, {"increased", "excessive", "high"})) d.state("/liquor/volume", "Increased", i);
        }
        // "transvaginal cervical length" names how the cervix was measured, not the scan's technique.
        const bool cervixMethod = anyIn(t, clause, {"cervix", "cervical"});
        for (std::size_t i = clause.begin; i < clause.end; ++i) {
            const Token& w = t[i];
            if (combinedScan || cervixMethod) break;
            const bool trans = w.isWord("trans");
            if (oneOf(w, {"transvaginal", "transvaginally", "endovaginal", "endovaginally", "transbaginal"}) ||
                (trans && wordAt(t, i + 1, clause.end, "vaginal")) ||
                (oneOf(w, {"tv", "tvs"}) &&
                 (i + 1 >= clause.end || oneOf(t[i + 1], {"scan", "ultrasound", "approach", "sonography"})))) {
                d.state("/technique", "Transvaginal", i);
            }
            if (oneOf(w, {"transabdominal", "transabdominally", "transaddominal", "transabominal"}) ||
                (trans && wordAt(t, i + 1, clause.end, "abdominal")) ||
                (w.isWord("tas") && (i + 1 >= clause.end || oneOf(t[i + 1], {"scan", "ultrasound"})))) {
                d.state("/technique", "Transabdominal", i);
            }
        }
    });
}

// ---------------------------------------------------------------- descriptions

const Words measureWords = {"measuring", "measures", "measured", "ap", "anteroposterior"};

// The end of a description: before the first number or measurement in it.
std::size_t descriptionEnd(const Tokens& t, std::size_t from, std::size_t end) {
    for (std::size_t i = from; i < end; ++i) {
        if (oneOf(t[i], measureWords) || t[i].kind == Token::Kind::number || readNumber(t, i, end)) {
            while (i > from && (t[i - 1].kind == Token::Kind::clauseMark || oneOf(t[i - 1], {"and", "with", "a", "an"}))) --i;
            return i;
        }
    }
    return end;
}

std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    return text;
}

void readDescriptions(Dictation& d, std::size_t s) {
    const auto& t = d.t;
    const Span sentence = d.sentences[s];
    // "The uterus is bulky with homogeneous myometrial echotexture."
    std::size_t i = sentence.begin;
    if (wordAt(t, i, sentence.end, "the")) ++i;
    if (wordAt(t, i, sentence.end, "uterus")) {
        ++i;
        if (i < sentence.end && oneOf(t[i], {"is", "appears", "was", "looks", "seems"})) ++i;
        const auto end = descriptionEnd(t, i, sentence.end);
        if (end > i) d.state("/uterus/description", capitalised(d.original(i, end)), i);
    }

    // "Both adnexae appear normal."; "Right ovary normal, left ovary contains a simple cyst."
    static const Words adnexaWords = {"adnexa", "adnexae", "adnexal", "adnexum", "adnexas", "ovary", "ovaries"};
    if (!anyIn(t, sentence, adnexaWords) || anyIn(t, sentence, hedges)) return;
    std::vector<Span> parts;
    std::size_t begin = sentence.begin;
    for (std::size_t k = sentence.begin; k <= sentence.end; ++k) {
        const bool cut = k == sentence.end || (t[k].kind == Token::Kind::clauseMark && (t[k].text == "," || t[k].text == ";")) ||
                         t[k].isWord("but");
        if (!cut) continue;
        if (k > begin) parts.push_back(Span{begin, k});
        begin = k + 1;
    }
    const auto sideOf = [&](Span part) -> const char* {
        std::size_t k = part.begin;
        if (wordAt(t, k, part.end, "the")) ++k;
        if (wordAt(t, k, part.end, "right")) return "/adnexae/right";
        if (wordAt(t, k, part.end, "left")) return "/adnexae/left";
        return nullptr;
    };
    const bool sided = std::any_of(parts.begin(), parts.end(), [&](Span part) { return sideOf(part) != nullptr; });
    const bool mixed = anyIn(t, sentence, {"fluid", "pouch", "uterus", "douglas"});
    if (!sided && !mixed) {
        d.state("/adnexae/overall", capitalised(d.original(sentence.begin, sentence.end)), sentence.begin);
        return;
    }
    for (const auto& part : parts) {
        if (!anyIn(t, part, adnexaWords)) continue;
        const char* side = sideOf(part);
        d.state(side ? side : "/adnexae/overall", capitalised(d.original(part.begin, part.end)), part.begin);
    }
}

// ---------------------------------------------------------------- from statements to findings

using Key = std::pair<int, std::string>;  // (fetus, path)

struct Resolved {
    std::map<Key, Json> values;
    std::vector<Key> conflicts;
    std::map<Key, const Statement*> chosen;                    // the statement whose value stands
    std::map<Key, std::vector<const Statement*>> conflicting;  // the first statement of each value
    std::vector<Key> saidOfEach;                               // said of all the fetuses at once
};

bool correctedBetween(const Tokens& t, std::size_t from, std::size_t to) {
    for (std::size_t k = from + 1; k < to && k < t.size(); ++k) {
        if (isCorrectionWord(t, k)) return true;
    }
    return false;
}

// Each finding once: said twice the same, it stands; said again after "sorry" or "correction", the
// later value stands; said twice differently otherwise, it is left for the sonographer.
Resolved resolve(Dictation& d) {
    std::map<std::pair<int, std::string>, std::vector<const Statement*>> grouped;
    for (const auto& statement : d.statements) grouped[{statement.fetus, statement.path}].push_back(&statement);

    Resolved resolved;
    for (auto& [key, list] : grouped) {
        // A value that could not be read whole is not replaced by another mention of the finding.
        if (std::find(d.unreadable.begin(), d.unreadable.end(), key) != d.unreadable.end()) continue;
        std::stable_sort(list.begin(), list.end(), [](const Statement* a, const Statement* b) { return a->position < b->position; });
        if (isDescription(key.second)) {
            std::string joined;
            for (const auto* s : list) {
                const auto text = s->value.get<std::string>();
                if (joined.find(text) != std::string::npos) continue;
                joined += (joined.empty() ? "" : ". ") + text;
            }
            resolved.values[key] = joined;
            resolved.chosen[key] = list.front();
            continue;
        }
        if (std::any_of(list.begin(), list.end(), [](const Statement* s) { return s->ofEach; })) {
            resolved.saidOfEach.push_back(key);
        }
        const Statement* chosen = list.front();
        std::size_t lastSaid = chosen->position;
        bool conflict = false;
        for (std::size_t k = 1; k < list.size() && !conflict; ++k) {
            const Statement* s = list[k];
            if (s->value == chosen->value) {
                lastSaid = s->position;
            } else if (correctedBetween(d.t, lastSaid, s->position)) {
                chosen = s;
                lastSaid = s->position;
            } else {
                conflict = true;
            }
        }
        if (conflict) {
            resolved.conflicts.push_back(key);
            auto& distinct = resolved.conflicting[key];
            for (const Statement* s : list) {
                if (std::none_of(distinct.begin(), distinct.end(),
                                 [&](const Statement* o) { return o->value == s->value; }))
                    distinct.push_back(s);
            }
        } else {
            resolved.values[key] = chosen->value;
            resolved.chosen[key] = chosen;
        }
    }
    return resolved;
}

bool conflicted(const Resolved& r, int fetus, const std::string& path) {
    return std::find(r.conflicts.begin(), r.conflicts.end(), std::make_pair(fetus, path)) != r.conflicts.end();
}

// A dictation that gives the age by dates (the LMP's) and the age this scan measures ("by dates 32
// weeks 3 days, biometry consistent with 30 weeks 2 days") keeps both: "gestational_age" is the age
// by dates and "gestational_age_by_biometry" the scan's, so that sizes are never compared with the
// age they themselves gave. A dictation that gives only one age reads as it always has: the scan's
// age as "gestational_age", an age by dates alone left out (it is the LMP's business), unless its
// "by dates" came after it ("32 weeks by dates"), which has always been read as the age.
void separateAgeByDates(Resolved& r, const Dictation& d) {
    const std::pair<int, std::string> byDates{-1, "/gestational_age_by_dates"};
    const bool datesSaid = r.values.count(byDates) || conflicted(r, -1, byDates.second);
    bool scanAgeSaid = false;
    for (const auto& [key, value] : r.values) scanAgeSaid = scanAgeSaid || key.second == "/gestational_age";
    for (const auto& key : r.conflicts) scanAgeSaid = scanAgeSaid || key.second == "/gestational_age";
    if (datesSaid && scanAgeSaid) {
        std::vector<std::pair<std::pair<int, std::string>, Json>> moved;
        for (auto it = r.values.begin(); it != r.values.end();) {
            if (it->first.second == "/gestational_age") {
                moved.push_back({{it->first.first, "/gestational_age_by_biometry"}, std::move(it->second)});
                it = r.values.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [key, value] : moved) r.values[key] = std::move(value);
        for (auto& key : r.conflicts)
            if (key.second == "/gestational_age") key.second = "/gestational_age_by_biometry";
        if (const auto it = r.values.find(byDates); it != r.values.end())
            r.values[{-1, "/gestational_age"}] = it->second;
        for (auto& key : r.conflicts)
            if (key == byDates) key.second = "/gestational_age";
    } else if (datesSaid && !scanAgeSaid) {
        // Alone: kept as the age only where every mention put "by dates" after it, as before.
        bool allAfter = !d.agesByDatesAfter.empty();
        for (const auto& s : d.statements)
            if (s.path == byDates.second &&
                std::find(d.agesByDatesAfter.begin(), d.agesByDatesAfter.end(), s.position) == d.agesByDatesAfter.end())
                allAfter = false;
        if (const auto it = r.values.find(byDates); it != r.values.end() && allAfter)
            r.values[{-1, "/gestational_age"}] = it->second;
        if (allAfter)
            for (auto& key : r.conflicts)
                if (key == byDates) key.second = "/gestational_age";
    }
    r.values.erase(byDates);
    std::erase(r.conflicts, byDates);
}

// What a measurement proves: a mean sac diameter means a sac, a crown–rump length an embryo (and so a
// sac), a heart rate a beating heart. What the dictation says itself comes first.
void addImplications(Resolved& r) {
    const auto imply = [&](int fetus, const std::string& path) {
        const std::pair key{fetus, path};
        if (!r.values.count(key) && !conflicted(r, fetus, path)) r.values[key] = true;
    };
    std::vector<std::pair<int, std::string>> keys;
    for (const auto& [key, value] : r.values) keys.push_back(key);
    for (const auto& [fetus, path] : keys) {
        if (path == "/gestational_sac/msd_mm") imply(-1, "/gestational_sac/present");
        if (path == "/crl_mm") {
            imply(fetus, "/embryonic_pole/present");
            imply(-1, "/gestational_sac/present");
        }
        if (path == "/fetal_cardiac_activity/fhr_bpm") imply(fetus, "/fetal_cardiac_activity/present");
    }
}

// The findings of the pregnancy as a whole and, with several fetuses, "fetuses" after them.
void writeValues(Extraction& out, const Resolved& r, std::size_t fetuses) {
    std::vector<std::pair<Key, Json>> ordered(r.values.begin(), r.values.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return std::pair(orderOf(a.first.second), a.first.first) < std::pair(orderOf(b.first.second), b.first.first);
    });
    if (fetuses > 0) {
        out.findings["fetuses"] = Json::array();
        for (std::size_t i = 0; i < fetuses; ++i) out.findings["fetuses"].push_back(Json::object());
    }
    for (const auto& [key, value] : ordered) {
        if (key.first < 0) {
            out.findings[Pointer(key.second)] = value;
        } else if (std::size_t(key.first) < fetuses) {
            out.findings["fetuses"][std::size_t(key.first)][Pointer(key.second)] = value;
        }
    }
    // "fetuses" after the findings of the pregnancy as a whole.
    if (out.findings.contains("fetuses")) {
        auto list = std::move(out.findings["fetuses"]);
        out.findings.erase("fetuses");
        out.findings["fetuses"] = std::move(list);
    }
}

// One fetus: what the dictation says is the pregnancy's, as it always was.
Extraction writeSingleton(Dictation& d, Resolved r) {
    Extraction out;
    out.warnings = d.warnings;
    for (const auto& [fetus, path] : r.conflicts) {
        const auto who = fetus >= 0 ? " of fetus " + std::to_string(fetus + 1) : std::string();
        out.warnings.push_back("The dictation gives more than one value for " + labelOf(path) + who +
                               "; it was left for review.");
    }
    // One fetus after all ("fetus one" with no second): its findings are the pregnancy's.
    for (auto it = r.values.begin(); it != r.values.end();) {
        if (it->first.first == 0) {
            r.values.try_emplace({-1, it->first.second}, it->second);
            it = r.values.erase(it);
        } else {
            ++it;
        }
    }
    writeValues(out, r, 0);
    return out;
}

// "fetal_biometry.ac_mm"
std::string dotted(const std::string& pointer) {
    std::string path = pointer.substr(1);
    std::replace(path.begin(), path.end(), '/', '.');
    return path;
}

std::string valueText(const std::string& path, const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? "seen" : "not seen";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object() && value.contains("weeks")) {
        return std::to_string(value["weeks"].get<int>()) + " weeks " + std::to_string(value["days"].get<int>()) +
               " days";
    }
    if (!value.is_number()) return value.dump();
    std::string unit;
    const auto ends = [&](const char* suffix) {
        const std::string_view p(path), x(suffix);
        return p.size() >= x.size() && p.substr(p.size() - x.size()) == x;
    };
    if (ends("_mm")) unit = " mm";
    if (ends("_cm")) unit = " cm";
    if (ends("_g")) unit = " g";
    if (ends("_bpm")) unit = " bpm";
    return numberText(value.get<double>()) + unit;
}

std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    }
    return text;
}

const char* multipleWord(int count) {
    return count == 2 ? "twins" : count == 3 ? "triplets" : count == 4 ? "quadruplets" : "several fetuses";
}

const char* countWord(std::size_t count) {
    static const char* const words[] = {"no", "one", "two", "three", "four", "five", "six", "seven", "eight"};
    return count < std::size(words) ? words[count] : "more";
}

// How many fetuses a chorionicity or amnionicity counts at least: "dichorionic" two, and so on.
int countedBy(const Json* value) {
    if (!value || !value->is_string()) return 0;
    const auto text = value->get<std::string>();
    return text.rfind("mono", 0) == 0 ? 1 : text.rfind("di", 0) == 0 ? 2 : text.rfind("tri", 0) == 0 ? 3 : 0;
}

// The fewest fetuses a chorionicity or amnionicity speaks of ("DCTA": three; "monochorionic": two),
// 0 when the dictation gives neither.
int impliedByChorionicity(const Resolved& r) {
    int fewest = 0;
    for (const char* path : {"/chorionicity", "/amnionicity"}) {
        const auto it = r.values.find({-1, path});
        const bool said = it != r.values.end() || conflicted(r, -1, path);
        if (said) fewest = std::max({fewest, 2, countedBy(it != r.values.end() ? &it->second : nullptr)});
    }
    return fewest;
}

// Chorionicity, amnionicity, their sign and the number of fetuses must tell one story: there are
// no more amnions than fetuses and no fewer than chorions (a monoamniotic pregnancy is always
// monochorionic: AWMF twin guideline 2020, DGGG/DEGUM, Ultraschall Med 2021;42:367–378), and the
// lambda ("twin peak") sign is the dichorionic junction of the membrane, the T sign the
// monochorionic diamniotic one (ISUOG Practice Guidelines: role of ultrasound in twin pregnancy,
// Ultrasound Obstet Gynecol 2016;47:247–263; D'Addario & Rossi, Diagn Prenat 2013). What
// contradicts the rest is left for review with a warning, so the report never says both.
void checkChorionicity(Resolved& r, std::vector<std::string>& warnings) {
    const auto at = [&](const char* path) -> const Json* {
        const auto it = r.values.find({-1, path});
        return it == r.values.end() ? nullptr : &it->second;
    };
    const auto drop = [&](std::initializer_list<const char*> paths, const std::string& why) {
        for (const char* path : paths) r.values.erase({-1, path});
        warnings.push_back(why + "; it was left for review.");
    };
    const int number =
        at("/fetal_number") && at("/fetal_number")->is_number_integer() ? at("/fetal_number")->get<int>() : 0;
    const int chorions = countedBy(at("/chorionicity"));
    const int amnions = countedBy(at("/amnionicity"));
    if (chorions && amnions && amnions < chorions) {
        drop({"/chorionicity", "/amnionicity"}, "The dictation says " + at("/chorionicity")->get<std::string>() +
                                                    " and " + at("/amnionicity")->get<std::string>() +
                                                    ", which cannot both be: each chorion holds its own amnion");
    }
    if (number > 0 && countedBy(at("/chorionicity")) > number) {
        drop({"/chorionicity"}, "The dictation says " + at("/chorionicity")->get<std::string>() + " of " +
                                    multipleWord(number) + ", which have fewer chorions than that");
    }
    if (number > 0 && countedBy(at("/amnionicity")) > number) {
        drop({"/amnionicity"}, "The dictation says " + at("/amnionicity")->get<std::string>() + " of " +
                                   multipleWord(number) + ", which have fewer amnions than that");
    }
    const Json* sign = at("/chorionicity_sign");
    const Json* chorionicity = at("/chorionicity");
    if (sign && chorionicity) {
        const auto signText = sign->get<std::string>();
        const auto kind = chorionicity->get<std::string>();
        const bool contradicts =
            (signText == "lambda" && kind == "monochorionic") ||
            (signText == "T" && (kind == "trichorionic" || (kind == "dichorionic" && number == 2)));
        if (contradicts) {
            drop({"/chorionicity", "/chorionicity_sign"},
                 "The dictation describes the " + std::string(signText == "T" ? "T sign" : "lambda sign") +
                     ", which does not go with a " + kind + " pregnancy, as it also says");
        }
    }
}

// Several fetuses: each named one's findings under its label, what all of them share once for the
// pregnancy, and what was said of no fetus in particular under "unattributed" with its words —
// never given to one fetus by guess, never two fetuses' values in one field.
Extraction writeMultiple(Dictation& d, Resolved r) {
    Extraction out;
    out.warnings = d.warnings;
    const std::size_t named = d.fetuses.size();
    const auto labelOfFetus = [&](int fetus) {
        return std::size_t(fetus) < named ? d.fetuses[std::size_t(fetus)].label : "fetus " + std::to_string(fetus + 1);
    };
    const auto namesList = [&] {
        std::vector<std::string> labels;
        for (const auto& fetus : d.fetuses) labels.push_back(fetus.label);
        return listed(labels);
    };

    struct Unattributed {
        std::string path;
        Json value;
        std::size_t position;
        std::string words;
    };
    std::vector<Unattributed> unattributed;
    const auto setAside = [&](const std::string& path, const Statement* said, const Json& value) {
        const std::size_t position = said ? said->position : 0;
        unattributed.push_back({path, value, position, said ? d.wordsAt(position) : std::string()});
    };

    for (const auto& key : r.conflicts) {
        const auto& [fetus, path] = key;
        if (fetus < 0 && perFetus(path)) {
            // "Two placentas, one anterior and one posterior": each value awaits its fetus.
            for (const Statement* said : r.conflicting[key]) setAside(path, said, said->value);
            continue;
        }
        const auto who = fetus >= 0 ? " of " + labelOfFetus(fetus) : std::string();
        out.warnings.push_back("The dictation gives more than one value for " + labelOf(path) + who +
                               "; it was left for review.");
    }
    for (auto it = r.values.begin(); it != r.values.end();) {
        const auto& [fetus, path] = it->first;
        const bool ofEach = std::find(r.saidOfEach.begin(), r.saidOfEach.end(), it->first) != r.saidOfEach.end();
        // A placenta stated for the pregnancy beside one stated for a fetus: whose is it?
        const bool besideOwn = fetus < 0 && sharedByPregnancy(path) && !ofEach &&
                               std::any_of(r.values.begin(), r.values.end(),
                                           [&](const auto& v) { return v.first.first >= 0 && v.first.second == path; });
        // "Twin B: breech. Placenta posterior." said once: twin B's, or the one placenta of a
        // monochorionic pregnancy? Only the latter is known to be the pregnancy's.
        const auto chosen = r.chosen.find(it->first);
        const bool monochorionic =
            r.values.count({-1, "/chorionicity"}) && r.values.at({-1, "/chorionicity"}) == "monochorionic";
        const bool afterAFetus = chosen != r.chosen.end() && chosen->second->carriedFrom >= 0 &&
                                 path != "/gestational_age" && !(monochorionic && path.rfind("/placenta/", 0) == 0);
        if (fetus < 0 && perFetus(path) && !ofEach &&
            (besideOwn || afterAFetus || !statedForThePregnancy(path, it->second))) {
            setAside(path, chosen != r.chosen.end() ? chosen->second : nullptr, it->second);
            it = r.values.erase(it);
        } else {
            ++it;
        }
    }
    addImplications(r);

    // The number of fetuses: as stated, else as the names imply ("twin A" says twins) or count them.
    const Key numberKey{-1, "/fetal_number"};
    const bool numberConflict = conflicted(r, -1, "/fetal_number");
    const auto stated = r.values.find(numberKey);
    const int statedCount =
        stated != r.values.end() && stated->second.is_number_integer() ? stated->second.get<int>() : 0;
    const int expected = statedCount ? statedCount : std::max(d.namedByFamily, impliedByChorionicity(r));
    if (!numberConflict && expected > 0 && int(named) > expected) {
        std::string said = "says ";
        if (const auto chosen = r.chosen.find(numberKey); statedCount && chosen != r.chosen.end()) {
            said += std::string(multipleWord(expected)) + " (\"" + d.wordsAt(chosen->second->position) + "\")";
        } else {
            said += multipleWord(expected);
        }
        out.warnings.push_back("The dictation " + said + " but names " + countWord(named) + " fetuses (" + namesList() +
                               "); the number of fetuses was left for review.");
        r.values.erase(numberKey);
    } else if (!numberConflict && expected > int(named) && named > 0) {
        out.warnings.push_back("The dictation speaks of " + std::string(multipleWord(expected)) + " but names only " +
                               namesList() + "; what it says of no named fetus awaits review.");
        if (!statedCount) r.values[numberKey] = expected;
    } else if (!numberConflict && !statedCount) {
        r.values[numberKey] = int(std::max<std::size_t>(named, std::size_t(expected)));
    }
    checkChorionicity(r, out.warnings);

    // What every fetus shares is a finding of the pregnancy too ("fetal cardiac activity: present").
    if (named > 1) {
        std::map<std::string, std::vector<Json>> byPath;
        for (const auto& [key, value] : r.values) {
            if (key.first >= 0 && value.is_boolean()) byPath[key.second].push_back(value);
        }
        for (const auto& [path, values] : byPath) {
            const Json& first = values.front();  // clang before 16 cannot capture a structured binding
            const bool shared = values.size() == named &&
                                std::all_of(values.begin(), values.end(), [&](const Json& v) { return v == first; });
            if (shared && !conflicted(r, -1, path)) r.values.try_emplace({-1, path}, values.front());
        }
    }

    // A fetus named and nothing said of it: perhaps a slip for another.
    for (std::size_t f = 0; f < named; ++f) {
        const bool said =
            std::any_of(r.values.begin(), r.values.end(), [&](const auto& v) { return v.first.first == int(f); }) ||
            std::any_of(r.conflicts.begin(), r.conflicts.end(), [&](const Key& k) { return k.first == int(f); });
        if (!said) {
            const auto& fetus = d.fetuses[f];
            out.warnings.push_back(
                "The dictation names " + fetus.label + " (\"" + fetus.words + "\")" +
                (fetus.mentions == 1 ? " once" : "") +
                " and says nothing of it; check whether it is another fetus or a slip of the tongue.");
        }
    }

    // One fetus named among several keeps its findings under its name too.
    writeValues(out, r, named);
    if (out.findings.contains("fetuses")) {
        for (std::size_t f = 0; f < named; ++f) {
            Json labelled{{"label", d.fetuses[f].label}};
            for (auto& [name, value] : out.findings["fetuses"][f].items()) labelled[name] = std::move(value);
            out.findings["fetuses"][f] = std::move(labelled);
        }
    }

    if (!unattributed.empty()) {
        std::stable_sort(unattributed.begin(), unattributed.end(), [](const auto& a, const auto& b) {
            return std::pair(a.position, orderOf(a.path)) < std::pair(b.position, orderOf(b.path));
        });
        Json list = Json::array();
        std::vector<std::pair<std::string, std::vector<std::string>>> byWords;  // in the order said
        for (const auto& u : unattributed) {
            list.push_back(Json{{"path", dotted(u.path)}, {"value", u.value}, {"words", u.words}});
            auto it = std::find_if(byWords.begin(), byWords.end(), [&](const auto& w) { return w.first == u.words; });
            if (it == byWords.end()) it = byWords.insert(byWords.end(), {u.words, {}});
            it->second.push_back(labelOf(u.path) + " (" + valueText(u.path, u.value) + ")");
        }
        out.findings["unattributed"] = std::move(list);
        for (const auto& [words, what] : byWords) {
            out.warnings.push_back("\"" + words + "\" gives " + listed(what) + " without saying which fetus " +
                                   (what.size() == 1 ? "it belongs" : "they belong") + " to; " +
                                   (what.size() == 1 ? "it awaits" : "they await") + " review.");
        }
    }
    return out;
}

// Several fetuses when the dictation names two or more, states more than one, names one in a way
// that implies more ("twin A"), or gives a chorionicity.
bool severalFetuses(const Dictation& d, const Resolved& r) {
    const auto stated = r.values.find({-1, "/fetal_number"});
    const int count = stated != r.values.end() && stated->second.is_number_integer() ? stated->second.get<int>() : 0;
    return d.fetuses.size() >= 2 || count >= 2 || (!d.fetuses.empty() && d.namedByFamily >= 2) ||
           (conflicted(r, -1, "/fetal_number") && !d.fetuses.empty()) || impliedByChorionicity(r) > 0;
}

}  // namespace

Extraction extractFindings(const std::string& transcript) {
    Dictation d(transcript);
    for (std::size_t s = 0; s < d.sentences.size(); ++s) {
        const Span sentence = d.sentences[s];
        readMeasurements(d, sentence);
        readGestationalAge(d, s);
        readDueDate(d, sentence);
        readPresence(d, s);
        readPresentationAndLie(d, s);
        readFetalNumber(d, s);
        readChorionicity(d, s);
        readPlacenta(d, s);
        readCordAndCervix(d, s);
        readSexLiquorTechnique(d, s);
        readDescriptions(d, s);
    }
    // The anatomy checklists and the measures beside them, each item resolved by the checklist reader.
    if (d.fetuses.empty()) {
        ChecklistReading checklists = readChecklists(transcript, d.t, d.sentences);
        for (auto& statement : checklists.statements)
            d.state(statement.path, std::move(statement.value), statement.position);
        d.warnings.insert(d.warnings.end(), checklists.warnings.begin(), checklists.warnings.end());
    } else {
        // With fetuses named, each one's checklist from the words said of it: "twin A: spine
        // normal. Twin B: open spina bifida." is two findings, not one said both ways.
        std::map<int, std::vector<Span>> byWhom;
        for (const Span& sentence : d.sentences) {
            std::size_t begin = sentence.begin;
            for (std::size_t i = sentence.begin + 1; i <= sentence.end; ++i) {
                if (i < sentence.end && d.fetusAt[i] == d.fetusAt[begin]) continue;
                byWhom[d.fetusAt[begin]].push_back(Span{begin, i});
                begin = i;
            }
        }
        for (const auto& [whom, spans] : byWhom) {
            ChecklistReading checklists = readChecklists(transcript, d.t, spans);
            std::optional<std::size_t> firstItem;
            for (const auto& statement : checklists.statements) {
                if (statement.path.rfind("/anatomy/", 0) == 0 && statement.path != "/anatomy/anomaly") {
                    firstItem = std::min(firstItem.value_or(statement.position), statement.position);
                }
            }
            for (auto& statement : checklists.statements) {
                // Whether there is an anomaly is said where the items are.
                const std::size_t at =
                    statement.path == "/anatomy/anomaly" ? firstItem.value_or(spans.front().begin) : statement.position;
                d.stateOf(whom, statement.path, std::move(statement.value), at);
            }
            for (auto& warning : checklists.warnings) {
                if (std::find(d.warnings.begin(), d.warnings.end(), warning) == d.warnings.end())
                    d.warnings.push_back(std::move(warning));
            }
        }
    }
    d.shareSaidOfEach();
    d.giveCarriedToTheirFetuses();
    auto resolved = resolve(d);
    separateAgeByDates(resolved, d);
    if (severalFetuses(d, resolved)) return writeMultiple(d, std::move(resolved));
    addImplications(resolved);
    return writeSingleton(d, std::move(resolved));
}
