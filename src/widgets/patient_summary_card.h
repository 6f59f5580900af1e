#pragma once
// The patient box above a report or a recording: the name, and one muted line with the hospital
// ID, age, gender and scan type, with an action (such as "Open patient") at its end.

#include "models/patient.h"

#include <QWidget>

namespace corvanta {

class PatientSummaryCard : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `trailing` (may be null).
    PatientSummaryCard(const Patient& patient, bool compact, QWidget* trailing, QWidget* parent = nullptr);

    // "H-100 · 31 yrs · Female · Early OB – MSD": the parts that are set, joined.
    static QString detailLine(const Patient& patient);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvanta
