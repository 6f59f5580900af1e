#pragma once
// What a dictation says item by item about the anatomy checklists, and the measures guidance asks
// for beside them.
//
// Each checklist item ("spine", "cerebellum", "stomach"…) becomes one finding under "anatomy":
//   "Normal"                       the item was stated normal (or seen, where seeing it is the check)
//   "Normal (whole survey)"        filled from a statement about the whole survey ("fetal anatomy
//                                  appears normal"); a statement about the item itself wins
//   "Abnormal: open spina bifida"  an abnormal statement, with its words
//   "Not seen" / "Not assessed"
//   "Review: …"                    the dictation said contradictory things about it, quoted
// and "anatomy.anomaly" is true when an item is abnormal, false when the whole survey was stated
// normal and nothing says otherwise. An item nobody spoke of is left out: it is not assessed.
//
// Negation and scope are read per clause: "no spina bifida" says the spine is normal; "the stomach,
// kidneys and bladder appear normal" says it of all three; "spine normal but the stomach is not seen"
// says two things.
//
// Beside the anatomy: the nuchal translucency and the nasal bone, the placental edge to the internal
// os, the method of the cervical length, the indication, the referrer and the limitations of the
// examination.

#include "findings/tokenizer.h"
#include "service_error.h"

#include <string>
#include <vector>

struct ChecklistStatement {
    std::string path;  // a JSON pointer into the findings, e.g. "/anatomy/spine"
    Json value;
    std::size_t position = 0;  // token index
};

struct ChecklistReading {
    std::vector<ChecklistStatement> statements;
    std::vector<std::string> warnings;  // what the sonographer should look at, quoting the words
};

// `t` is tokenize(text) and `sentences` its sentenceSpans.
ChecklistReading readChecklists(const std::string& text, const Tokens& t, const std::vector<Span>& sentences);
