#pragma once

#include "dicom/dicom_objects.h"
// Where one report is reviewed and completed: the dictated transcript on one side, the report's
// template as a form on the other, the service's notes and the count of fields awaiting review
// above. From here the report is saved, regenerated from an edited transcript, switched to another
// template, finalized (which freezes a version) and exported.
//
// A finalized report is read-only: it can be read and exported as stored, never changed. Leaving
// the screen with unsaved edits asks first.
//
// The screen holds the widgets and asks the questions; the report itself (its values, marks, notes,
// checks, and what save, finalize, a template switch and a regeneration do) is the open report's,
// ReportDraft, whose failures the screen shows as they are worded.

#include "controllers/router.h"
#include "services/report_checks.h"
#include "services/scan_type.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace corvanta {

class AppContainer;
class Dialogs;
class ReportDraft;
class ReportEditorHeader;
class ReportTranscriptPane;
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
    // A finalized report: reopened for correction with the reason asked for, or given an addendum.
    QCoro::Task<void> amend();
    QCoro::Task<void> addAddendum();
    // The signed version at `index` of the list, printed as it was signed.
    QCoro::Task<void> printVersion(int index);

    const QString& reportId() const { return reportId_; }
    bool isMissing() const;
    // Nothing can be changed: the report is finalized, or its patient is not registered.
    bool isReadOnly() const;
    bool hasUnsavedChanges() const;
    bool isRegenerating() const { return regenerating_; }
    TemplateForm* form() const { return form_; }
    // The open report behind the screen: its values, marks, notes and checks, and its actions.
    ReportDraft& draft() const { return *draft_; }
    const ValuesMap& values() const;
    const ReviewedMap& reviewed() const;
    const ValueNotes& notes() const;
    // What the plausibility check finds in the values as they stand.
    const std::vector<PlausibilityWarning>& plausibility() const;
    int pendingCount() const;
    // The fields whose value changed since the narrative was written.
    std::vector<StaleValue> staleNarrativeValues() const;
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
    void rebuildForm();
    void arrange(bool sideBySide);
    // The header, status, banner, versions and read-only state from the stored report.
    void followStore();
    void refreshDelivery();
    void refreshSummary();
    // After a change of the values: shows what the draft's checks found.
    void showChecks();
    // The outcome the impression states, offered for the pregnancy when it does not have it yet.
    void refreshOfferedOutcome();
    void refreshNarrativeNote();
    void refreshArchiveStatus();
    QStringList takeScannerReport(const dicom::ScannerReport& report);
    bool forThisStudy(const dicom::ScannerReport& report) const;
    void showScannerLines(const QStringList& lines);
    QCoro::Task<void> sendToArchive();
    // A failed action, in the words the draft gives.
    void showFailure(const QString& failure);
    QCoro::Task<bool> saveAndLeave(QString to);

    AppContainer& container_;
    AppRouter& router_;
    QPointer<AppRouter> guardedRouter_;
    QString reportId_;
    Dialogs& dialogs_;

    std::unique_ptr<ReportDraft> draft_;
    bool regenerating_ = false;

    // Widgets.
    QVBoxLayout* root_ = nullptr;
    ReportEditorHeader* header_ = nullptr;
    WarningsBanner* banner_ = nullptr;
    QWidget* summary_ = nullptr;
    QLabel* summaryText_ = nullptr;
    QPushButton* confirmDefaultsButton_ = nullptr;
    QWidget* narrativeNote_ = nullptr;
    QLabel* narrativeNoteText_ = nullptr;
    QLabel* readOnlyNote_ = nullptr;
    QLabel* archiveStatus_ = nullptr;
    QLabel* scannerNote_ = nullptr;
    QPushButton* sendToArchive_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* wideRow_ = nullptr;
    QScrollArea* formScroll_ = nullptr;
    QWidget* deliveryRow_ = nullptr;
    QLabel* deliveryNote_ = nullptr;
    QPushButton* sendAgainButton_ = nullptr;
    QScrollArea* narrowScroll_ = nullptr;
    QWidget* narrowColumn_ = nullptr;
    ReportTranscriptPane* transcriptPane_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QLabel* templateTitle_ = nullptr;
    TemplateForm* form_ = nullptr;
    QPlainTextEdit* findings_ = nullptr;
    QPointer<TranscribingOverlay> overlay_;
    std::optional<bool> sideBySide_;
    QWidget* top_ = nullptr;
    QPushButton* offeredOutcome_ = nullptr;
    // Wide enough for the panes side by side, and tall enough for them under the header; else they
    // stack and scroll with the header.
    bool roomForSideBySide() const;
};

}  // namespace corvanta
