#pragma once
// The reference reports: one of each template, as a sonographer would leave them, used for the
// report renders of corvanta-shots, the PDF tests and the PDF benchmark. Dates are fixed so that
// the documents are the same on every run (bar the footer's time of printing).

#include "models/patient.h"
#include "models/report.h"
#include "services/pdf_service.h"

#include <QList>
#include <QString>

namespace corvanta {

struct ReferenceReport {
    QString name;  // e.g. "msd-draft"
    Patient patient;
    Report report;
};

// The facility and sonographer names of the Settings the references are printed with.
inline const QString kReferenceFacility = QStringLiteral("St Brigid\u2019s Women\u2019s Hospital");
inline const QString kReferenceSonographer = QStringLiteral("J. Whitfield, RDMS");

// PDF service sources with the reference facility and sonographer names and the bundled fonts.
PdfService::Sources referenceSources();

// An early scan by mean sac diameter, still a draft, with a required value awaiting review; the
// patient has since been registered for a second-trimester scan.
ReferenceReport msdDraftReport();
// An early scan by crown-rump length at 11 weeks, finalized, with the 11–14-week items: two pages.
ReferenceReport crlFinalizedReport();
// A second-trimester scan, finalized, with biometry, a long narrative and a long impression: it
// runs over several pages.
ReferenceReport obstetricFinalizedReport();
// A second-trimester scan at 32 weeks, finalized, dated by an earlier CRL scan, with the weight
// calculated, the centiles read against INTERGROWTH-21st (a small AC among them) and the growth
// charts with an earlier scan's measurements.
ReferenceReport growthReport();
// The four above, in that order.
QList<ReferenceReport> referenceReports();

// The reports of the anatomy checklists and the rules of guidance, finalized: an anomaly (items
// abnormal beside a whole-survey statement), a normal survey, a breech at 36 weeks with most items
// not assessed, and a low-lying placenta with its clinical finding decided on and a narrative kept
// beside a correction.
QList<ReferenceReport> findingsReports();

// A twin pregnancy at 28 weeks (dichorionic diamniotic, lambda sign, the second twin smaller) and a
// trichorionic triamniotic triplet pregnancy at 22 weeks, finalized: each fetus's findings under
// its fetus keys, the pregnancy's once.
ReferenceReport twinReport();
ReferenceReport tripletReport();
QList<ReferenceReport> multipleReports();
// Their values, for the demo store's drafts.
ValuesMap twinValues();
ValuesMap tripletValues();

// A second-trimester report made long on purpose: the narrative at its longest and an impression
// of `impressionItems` items of a few sentences each.
ReferenceReport longObstetricReport(int impressionItems);

}  // namespace corvanta
