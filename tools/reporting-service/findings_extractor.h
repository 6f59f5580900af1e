#pragma once
// Turns the text of a dictation into the findings the program maps onto its report templates.
//
// The result is one object of nested objects, e.g.
//   {"gestational_sac": {"present": true, "msd_mm": 12.4},
//    "gestational_age": {"weeks": 6, "days": 1},
//    "fetal_cardiac_activity": {"present": true, "fhr_bpm": 150}}
// Measurements are JSON numbers in the unit their key names (mm, cm, g, bpm); presence is a JSON
// boolean; descriptions and choices are texts. Only what the dictation states is included.
//
// These are deterministic rules, written for digits ("12.4 mm"); numbers spoken as words and the
// finer points of obstetric phrasing are for a later round of rules.

#include "service_error.h"

#include <string>

Json extractFindings(const std::string& transcript);
