#pragma once

// The program's fixed catalogue of report templates. Templates are never stored, edited or
// fetched; a report names its template only by the service identifier.

#include "models/report_template.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvanta {

// The value of an anatomy item filled from a dictated statement about the whole survey ("fetal
// anatomy appears normal") rather than from one about the item itself.
inline const QString kWholeSurveyNormal = QStringLiteral("Normal (whole survey)");

// The key of the obstetric report's age by biometry: this scan's own age from its measurements, with
// its uncertainty, calculated beside the pregnancy's age by dates.
inline const QString kAgeByBiometryKey = QStringLiteral("ga_biometry");

// The choices of an anatomy checklist item.
const QStringList& anatomyOptions();

// The keys of the administrative fields, whose template defaults one action may confirm together;
// a clinical finding never has a default to confirm.
const QStringList& administrativeKeys();

// The default a field had in the templates of earlier versions, for telling a stored default from
// a dictated value in drafts stored before the program listed its defaults: the field's own default,
// or for a finding the "normal" that earlier templates filled in ("Bulky, …", "Normal", "absent").
std::optional<QString> earlierDefault(const TemplateField& field);

// The title a report prints under: the template's, and for the obstetric report the trimester the
// gestational age gives ("Obstetric Ultrasound Report (Third Trimester)"), or "Growth Scan" when the
// indication names one; no trimester when the age is not known.
QString reportTitle(const ReportTemplate& reportTemplate, const ValuesMap& values);

struct CatalogueEntry {
    QString apiId;
    const ReportTemplate* reportTemplate;  // points into the catalogue's constant storage
};

// Every known identifier with its template, in order: "MSD_STAGE", "CRL_STAGE",
// "OBSTETRIC_SCAN", and "GENERIC_EARLY_OBS", which has no template of its own and uses the MSD one.
const QList<CatalogueEntry>& reportTemplateCatalogue();

// The template whose identifier is exactly `apiId` (case-sensitive); the "MSD_STAGE" template for
// no text or any other text. Never fails; the reference stays valid for the life of the program.
const ReportTemplate& reportTemplateForApiId(const std::optional<QString>& apiId);

// The template as `version` of its own printed it: the labels it had then, without the fields added
// since; today's template for its current version or a later one. A report signed with an earlier
// version prints with that version, so that what was signed reads as it did. Never fails; the
// reference stays valid for the life of the program.
const ReportTemplate& reportTemplateAt(const std::optional<QString>& apiId, int version);

}  // namespace corvanta
