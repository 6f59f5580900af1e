#pragma once
// Where one report is reviewed and completed: the dictated transcript on one side, the report's
// template as a form on the other, the service's notes and the count of fields awaiting review
// above. From here the report is saved, regenerated from an edited transcript, switched to another
// template, finalized (which freezes a version) and exported.
//
// A finalized report is read-only: it can be read and exported as stored, never changed. Leaving
// the screen with unsaved edits asks first.

#include "controllers/router.h"
#include "models/patient.h"
#include "services/report_checks.h"
#include "services/scan_type.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace corvanta {

struct Report;

class AppContainer;

class Dialogs;
class TemplateForm;
class TranscribingOverlay;
class WarningsBanner;

class ReportEditorScreen : public QWidget {
    Q_OBJECT
public:
    // Side by side from this width, one column below it.
    static constexpr int kSideBySideFrom = 900;
    static constexpr int kTranscriptWidth = 360;

    ReportEditorScreen(AppContainer& container, AppRouter& router, QString reportId, Dialogs& dialogs,
                       QWidget* parent = nullptr);
    ~ReportEditorScreen() override;

    // The user's actions; each completes when its work has ended. save/finalize say whether the
    // report was written.
    QCoro::Task<bool> save();
    QCoro::Task<bool> finalize();
    QCoro::Task<void> exportPdf();
    QCoro::Task<void> changeTemplate(TemplateId templateId);
    QCoro::Task<void> regenerate();

    const QString& reportId() const { return reportId_; }
    bool isMissing() const { return missing_; }
    // Nothing can be changed: the report is finalized, or its patient is not registered.
    bool isReadOnly() const;
    bool hasUnsavedChanges() const { return dirty_; }
    bool isRegenerating() const { return regenerating_; }
    TemplateForm* form() const { return form_; }
    const ValuesMap& values() const { return values_; }
    const ReviewedMap& reviewed() const { return reviewed_; }
    const ValueNotes& notes() const { return notes_; }
    // What the plausibility check finds in the values as they stand.
    const std::vector<PlausibilityWarning>& plausibility() const { return plausibility_; }
    int pendingCount() const;
    // The fields whose value changed since the narrative was written.
    std::vector<StaleValue> staleNarrativeValues() const;
    // What the narrative predates or contradicts, one line each: the values changed since it was
    // written, and the measures it says were not obtained while the report has them.
    QStringList narrativeCorrectionLines() const;
    // Confirms every template default on the form at once.
    void confirmDefaults();
    // Takes the narrative as it stands as written from the current values (the user checked it).
    void keepNarrative();
    // Whether the screen may be left for `to` (empty: the window closes). Asks about unsaved edits.
    bool mayLeave(const QString& to);
    // The busy veil over the whole screen while the service works (public for screenshots).
    void setRegenerating(bool on);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildMissing();
    void buildEditor();
    QWidget* buildHeader();
    QWidget* buildTranscriptPane();
    void hydrate();
    void rebuildForm();
    void arrange(bool sideBySide);
    // The header, status, banner, versions and read-only state from the stored report.
    void followStore();
    void refreshSummary();
    // After a change of the values: recalculates, rechecks and shows the result.
    void recheck();
    void refreshNarrativeNote();
    void markDirty();
    // The stored report (or the one loaded when the store has none).
    Report current() const;
    Report composeUpdated() const;
    // The report as it would be stored with these values, marks and findings instead of the form's.
    Report composeUpdated(const ValuesMap& values, const ReviewedMap& reviewed, const ValueNotes& notes,
                          const std::vector<PlausibilityWarning>& plausibility, const QString& findings) const;
    TemplateId templateId() const;
    QCoro::Task<bool> saveAndLeave(QString to);

    AppContainer& container_;
    AppRouter& router_;
    QPointer<AppRouter> guardedRouter_;
    QString reportId_;
    Dialogs& dialogs_;

    // Edit state.
    ValuesMap values_;
    ReviewedMap reviewed_;
    ValueNotes notes_;
    std::vector<PlausibilityWarning> plausibility_;
    // What the checks know beyond the values (earlier scans, growth reference), read when the report
    // is shown: the form's edits check against it without going back to the store.
    CheckContext checkContext_;
    int formVersion_ = 0;
    bool transcriptEditable_ = false;
    bool regenerating_ = false;
    bool showInstructions_ = false;
    bool dirty_ = false;
    bool missing_ = false;
    // The transcript the stored extraction was made from; an edit is judged against it.
    std::optional<QString> extractedFrom_;
    std::unique_ptr<Report> report_;  // the report as stored
    std::optional<Patient> patient_;

    // Widgets.
    QVBoxLayout* root_ = nullptr;
    QLabel* refLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QComboBox* templateBox_ = nullptr;
    QWidget* selectorBox_ = nullptr;
    QLabel* confidenceLabel_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* finalizeButton_ = nullptr;
    WarningsBanner* banner_ = nullptr;
    QWidget* summary_ = nullptr;
    QLabel* summaryText_ = nullptr;
    QPushButton* confirmDefaultsButton_ = nullptr;
    QWidget* narrativeNote_ = nullptr;
    QLabel* narrativeNoteText_ = nullptr;
    QLabel* versionsLabel_ = nullptr;
    QLabel* readOnlyNote_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* wideRow_ = nullptr;
    QScrollArea* formScroll_ = nullptr;
    QScrollArea* narrowScroll_ = nullptr;
    QWidget* narrowColumn_ = nullptr;
    QWidget* transcriptPane_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QLabel* templateTitle_ = nullptr;
    TemplateForm* form_ = nullptr;
    QPlainTextEdit* findings_ = nullptr;
    QPlainTextEdit* transcript_ = nullptr;
    QToolButton* lockButton_ = nullptr;
    QPushButton* regenerateButton_ = nullptr;
    QPushButton* moreButton_ = nullptr;
    QWidget* instructionsBox_ = nullptr;
    QPlainTextEdit* instructions_ = nullptr;
    QPointer<TranscribingOverlay> overlay_;
    std::optional<bool> sideBySide_;
    QWidget* top_ = nullptr;
    // Wide enough for the panes side by side, and tall enough for them under the header; else they
    // stack and scroll with the header.
    bool roomForSideBySide() const;
};

}  // namespace corvanta
