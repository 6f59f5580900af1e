#pragma once
// Changing the number of fetuses a report holds without losing what was typed: a singleton's
// per-fetus values become the first fetus's when a second is added, the first fetus's become the
// plain keys again when the pregnancy is a singleton after all, and a fetus taken away takes only
// its own values with it (the caller asks first when it has any).

#include "models/report_template.h"
#include "models/value_notes.h"

#include <QStringList>

namespace corvanta {

// The keys of fetus `fetus` that hold a value (not blank), its label included.
QStringList fetusKeysWithValues(const ValuesMap& values, int fetus);

// Makes the values, review marks and notes those of `count` fetuses (1 to maxFetuses), with
// "fetal_number" saying so. From a singleton, its per-fetus values move to fetus 1; to a singleton,
// fetus 1's move back to the plain keys; every fetus above `count` is removed with its marks and
// notes. Pregnancy-level keys are left as they are.
void setFetusCount(const ReportTemplate& reportTemplate, ValuesMap& values, ReviewedMap& reviewed, ValueNotes& notes,
                   int count);

}  // namespace corvanta
