#pragma once

#include "dicom/dicom_objects.h"
// One open report: what the editor shows and changes, without a widget. It holds the report's values,
// review marks and value notes as they stand on the form, the checks of those values and what they
// are checked against, the transcript and narrative as edited, and whether any of it is unsaved; and
// it carries out what the user asks of the report (save, finalize, template switch, regeneration),
// each ending in a result or a failure in the user's words, which the screen shows.
//
// The screen keeps the widgets and the questions; everything it shows of the report it reads here.

#include "models/patient.h"
#include "models/recording.h"
#include "services/report_checks.h"
#include "services/scan_type.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace corvanta {

class AppContainer;
struct Report;
struct ReportVersion;

// How an action on the open report ended.
struct DraftOutcome {
    // Empty when it was done; else what failed and what is kept, to be shown as it stands.
    QString failure;
    // After a finalization: the version it froze.
    std::optional<int64_t> version{};

    bool done() const { return failure.isEmpty(); }
    static DraftOutcome failed(QString failure) { return {std::move(failure)}; }
};

class ReportDraft : public QObject {
    Q_OBJECT
public:
    // Opens report `reportId` as the store holds it; isMissing() when it holds none.
    ReportDraft(AppContainer& container, QString reportId, QObject* parent = nullptr);
    ~ReportDraft() override;

    const QString& reportId() const { return reportId_; }
    bool isMissing() const { return !loaded_; }
    // The report as stored now (or as it was opened, when the store no longer has it).
    Report current() const;
    const std::optional<Patient>& patient() const { return patient_; }
    // Nothing can be changed: the report is missing or finalized, or its patient is not registered.
    bool isReadOnly() const;
    TemplateId templateId() const;
    const ReportTemplate& reportTemplate() const;

    // The edit state.
    const ValuesMap& values() const { return values_; }
    const ReviewedMap& reviewed() const { return reviewed_; }
    const ValueNotes& notes() const { return notes_; }
    const std::vector<PlausibilityWarning>& plausibility() const { return plausibility_; }
    const QString& transcript() const { return transcript_; }
    const QString& findings() const { return findings_; }
    bool hasUnsavedChanges() const { return dirty_; }

    // What awaits the user.
    int pendingCount() const;
    std::vector<StaleValue> staleNarrativeValues() const;
    // What the narrative predates or contradicts, one line each: the values changed since it was
    // written, and the measures it says were not obtained while the report has them (unless kept).
    QStringList narrativeCorrectionLines() const;
    // The clinical findings the rules raise: each needs the sonographer's decision before the report
    // is finalized; the decisions given before are in notes().decisions, by the warning's text.
    std::vector<PlausibilityWarning> clinicalWarnings() const;
    QStringList unconfirmedDefaults() const;
    std::vector<PlausibilityWarning> openWarnings() const;
    // What awaits review, as one sentence: "3 fields still require review (2 template defaults not
    // dictated, 1 warning to review)."
    QString pendingSummary() const;
    // What is still open, one paragraph each, for the question asked before finalizing: the fields
    // awaiting review, a stale narrative, unconfirmed defaults, open warnings, required fields
    // without a value, a missing impression.
    QStringList openBeforeFinalizing() const;
    // The required fields without a value: each needs a reason before the report is finalized.
    QList<TemplateField> requiredWithoutValue() const;
    // The warnings to show above the report: the stored ones, and on a draft the checks' as they stand.
    QStringList shownWarnings() const;
    // The take the report was made from, when there is one.
    std::optional<Recording> sourceRecording() const;
    // The report's frozen versions, oldest first.
    std::vector<std::shared_ptr<const ReportVersion>> versions() const;

    // Edits. Each marks the draft unsaved; a read-only draft ignores them.
    // The form's state after the user changed it: rechecked at once.
    void setFormState(ValuesMap values, ReviewedMap reviewed, ValueNotes notes);
    void setTranscript(const QString& text);
    void setFindings(const QString& text);
    // Confirms every template default at once.
    void confirmDefaults();
    // Keeps the narrative as written: the corrections it predates are kept with it, to print beside it.
    void keepNarrative();
    // The user edited the narrative: it is theirs, written from the values as they stand.
    void narrativeEdited();
    // Fills the report's measurements from a scanner's structured report (see scanner_merge); the
    // lines say what was not taken and why, plain text. Marks the draft unsaved when anything changed.
    QStringList applyScannerReport(const dicom::ScannerReport& scanner);
    // The user chose to leave the edits unsaved.
    void discardChanges() { dirty_ = false; }

    // Actions. Each writes the report only as a whole and changes the edit state only once the write
    // is done: after a failure the draft is as it was and a later save writes the same.
    QCoro::Task<DraftOutcome> save();
    // Gives each field in `reasons` (key → why it has no value) its reason and marks it reviewed,
    // keeps the sonographer's `decisions` on the clinical findings (warning text → decision) and
    // marks their fields reviewed, keeps a narrative that predates corrections beside them, signs
    // with the settings' name where the report has none, saves and freezes a version.
    QCoro::Task<DraftOutcome> finalize(InsertionOrderedMap<QString> reasons,
                                       InsertionOrderedMap<QString> decisions = {});
    QCoro::Task<DraftOutcome> changeTemplate(TemplateId templateId);
    // Has the service write the report again: from an edited transcript (a new extraction), else from
    // the values as they stand, with `instructions` when given.
    QCoro::Task<DraftOutcome> regenerate(std::optional<QString> instructions);

    // Signing a finalized report again, each by signerName().
    // The name of the one signing now: the Settings' sonographer, else the report's own; empty when
    // neither names anybody.
    QString signerName() const;
    // Reopens the finalized report for amendment with `reason`.
    QCoro::Task<DraftOutcome> amend(QString reason);
    // Adds signed, dated text to the finalized report; the outcome's version is the one it froze.
    QCoro::Task<DraftOutcome> addAddendum(QString text);

    // The report as it would be stored now.
    Report composed() const;

    // The outcome the impression states ("complete miscarriage") that the pregnancy this report
    // belongs to does not have yet: offered to the sonographer, never set by itself. None otherwise.
    std::optional<PregnancyOutcome> offeredOutcome() const;
    // Records `outcome` on that pregnancy, on the day of this scan (the pregnancy is stored first
    // when it was not yet).
    QCoro::Task<void> recordOutcome(PregnancyOutcome outcome);

private:
    // The pregnancy this report's scan belongs to, as stored now (nothing is established by asking).
    PregnancyDating pregnancyOfThisScan() const;
    void hydrate();
    void recheck();
    Report compose(const ValuesMap& values, const ReviewedMap& reviewed, const ValueNotes& notes,
                   const std::vector<PlausibilityWarning>& plausibility, const QString& findings) const;
    void markDirty();

    AppContainer& container_;
    QString reportId_;
    std::unique_ptr<const Report> loaded_;  // as it was opened
    std::optional<Patient> patient_;

    ValuesMap values_;
    ReviewedMap reviewed_;
    ValueNotes notes_;
    std::vector<PlausibilityWarning> plausibility_;
    // What the checks know beyond the values (earlier scans, growth reference), read when the report
    // is opened: edits check against it without going back to the store.
    CheckContext context_;
    QString transcript_;
    QString findings_;
    // The transcript the stored extraction was made from; an edit is judged against it.
    std::optional<QString> extractedFrom_;
    bool dirty_ = false;
    bool busy_ = false;
};

}  // namespace corvanta
