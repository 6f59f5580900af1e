#pragma once
// A read-only checklist of a template: each section's fields with their current values. The
// dictation screen shows it empty as a guide to what to dictate; the dots tell required fields
// (teal) from optional ones.

#include "models/report_template.h"

#include <QScrollArea>

namespace corvanta {

class TemplateChecklist : public QScrollArea {
    Q_OBJECT
public:
    TemplateChecklist(const ReportTemplate& reportTemplate, const ValuesMap& values, QWidget* parent = nullptr);

    // What a row shows for `field`: its value (with yes/no labels and the unit), or "—".
    static QString display(const TemplateField& field, const ValuesMap& values);
};

}  // namespace corvanta
