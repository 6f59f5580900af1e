#pragma once
// Turns the text of a dictation into the findings the program maps onto its report templates.
//
// The result is one object of nested objects, e.g.
//   {"technique": "Transvaginal",
//    "gestational_sac": {"present": true, "msd_mm": 12.4},
//    "gestational_age": {"weeks": 6, "days": 1},
//    "fetal_cardiac_activity": {"present": true, "fhr_bpm": 150}}
// Measurements are JSON numbers in the unit their key names (mm, cm, g, bpm); presence is a JSON
// boolean; dates are "YYYY-MM-DD"; choices and descriptions are texts. With twins, what belongs to
// one fetus goes under "fetuses": [{...}, {...}], and what all fetuses share is also stated once at
// the top. Only what the dictation states is included: a value it does not give is left out, and so
// is one it gives twice differently without correcting itself (with a warning saying so).
//
// Three steps, each its own file: the tokenizer (tokenizer.h), the reading of spoken and written
// numbers and dates (spoken_numbers.h), and the field rules here. A rule names a finding, the words
// that introduce it and what may stand between them and the value; a new phrasing is one more name
// in a rule's list.

#include "service_error.h"

#include <string>
#include <vector>

struct Extraction {
    Json findings = Json::object();
    std::vector<std::string> warnings;  // what the sonographer should look at, in plain words
};

Extraction extractFindings(const std::string& transcript);
