#pragma once
// The reference reports: one of each template, as a sonographer would leave them, used for the
// report renders of corvanta-shots, the PDF tests and the PDF benchmark. Dates are fixed so that
// the documents are the same on every run (bar the footer's time of printing).

#include "models/patient.h"
#include "models/report.h"
#include "services/pdf_service.h"
#include "services/report_checks.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace corvanta {

struct ReferenceReport {
    QString name;  // e.g. "msd-draft"
    Patient patient;
    Report report;
    // What would have stood between a finalized reference and its signing in the program
    // (signAsTheProgramDoes); empty for every reference that is one a clinician could sign.
    QStringList unsignable{};
};

// What stands between a report and its signing, as the program's checks find it when it is finalized
// from the editor, one line each: fields awaiting review, open warnings of the checks of the figures,
// clinical findings nobody decided on, a narrative that contradicts or predates the values (and was
// not signed beside its corrections), defaults nobody confirmed, no impression.
QStringList signingProblems(const ReportTemplate& reportTemplate, const ValuesMap& values, const ReviewedMap& reviewed,
                            const ValueNotes& notes, const std::vector<PlausibilityWarning>& found,
                            const QString& narrative);

// The sonographer's decision on a clinical finding the checks raise ("Reviewed: …"); empty: none.
using ClinicalDecision = std::function<QString(const PlausibilityWarning&)>;

// Finalizes `report` with `values` the way the program signs a draft: the values checked and
// calculated as the editor checks them in `context`, each required value left blank marked with its
// reason from `notes.notObtained`, the decisions taken, the template's version recorded. A fixture
// written finalized goes through this, never straight to the store, so that it cannot say what the
// program would stop a sonographer from signing. Returns what would have stood in the way
// (signingProblems), each line prefixed with what the report is.
QStringList signAsTheProgramDoes(Report& report, ValuesMap values, ReviewedMap reviewed, ValueNotes notes,
                                 const CheckContext& context, const ClinicalDecision& decide = {});

// The context the editor checks `report` in once it holds `values`: its pregnancy and dating as the
// program works them out from the report (its LMP and measurements) and the patient's `earlier`
// reports, read against INTERGROWTH-21st.
CheckContext contextAsTheProgramFinds(const Report& report, const ValuesMap& values,
                                      const std::vector<std::shared_ptr<const Report>>& earlier = {});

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
