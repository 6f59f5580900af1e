#include "screens/report_editor_screen.h"

#include "platform/error.h"

#include "controllers/pregnancy_list.h"
#include "controllers/clinic_dicom.h"

#include "controllers/app_container.h"
#include "controllers/notices.h"
#include "controllers/report_draft.h"
#include "controllers/report_list.h"
#include "controllers/report_versions.h"
#include "controllers/router.h"
#include "models/report.h"
#include "models/report_version.h"
#include "platform/detached.h"
#include "platform/error.h"
#include "services/settings_store.h"
#include "controllers/delivery_queue.h"
#include "services/report_templates_data.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"
#include "widgets/dialogs.h"
#include "widgets/empty_state.h"
#include "widgets/patient_summary_card.h"
#include "widgets/plain_widgets.h"
#include "widgets/recording_controls.h"
#include "widgets/report_editor_header.h"
#include "widgets/report_preview.h"
#include "widgets/report_transcript_pane.h"
#include "widgets/rounded_panel.h"
#include "widgets/template_form.h"
#include "widgets/warnings_banner.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace corvanta {

using namespace std::chrono_literals;

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ReportEditorScreen", text); }

// The screen's own words, in one place.
namespace text {
QString notFoundTitle() { return tr("Report not found"); }
QString notFoundMessage() { return tr("This report may have been deleted."); }
QString backToDashboard() { return tr("Back to Dashboard"); }
QString openPatient() { return tr("Open patient"); }
QString saved() { return tr("Report saved."); }
QString regenerating() { return tr("Regenerating report…"); }
QString findingsTitle() { return tr("NARRATIVE FINDINGS"); }
QString findingsHint() { return tr("The findings as they print, in prose."); }
QString finalize() { return tr("Finalize"); }
QString finalizeTitle() { return tr("Finalize report?"); }
QString finalizeText() {
    return tr("A finalized report can no longer be edited. This version is kept as it is now.");
}
QString discardTitle() { return tr("Discard unsaved changes?"); }
QString discardText() { return tr("Your edits to this report have not been saved."); }
QString patientMissing() {
    return tr("This report's patient is no longer registered, so the report can be read but not changed or exported.");
}
QString finalizedNote() { return tr("This report is finalized and can no longer be changed."); }
QString finalizedNotice(int64_t version) { return tr("Report finalized (version %1).").arg(version); }
QString amendTitle() { return tr("Amend the signed report?"); }
QString amendText(int64_t version) {
    return tr("Version %1 stays as it was signed and can still be printed. The report reopens for correction; "
              "finalizing it again signs the next version as an amendment of version %1, with your reason.")
        .arg(version);
}
QString amendField() { return tr("Reason for the amendment"); }
QString amendReasonNeeded() { return tr("An amendment needs its reason; the report was not reopened."); }
QString signerNeeded() {
    return tr("Enter the sonographer's name in Settings first: an amendment or addendum is signed by name.");
}
QString addendumTitle() { return tr("Add an addendum"); }
QString addendumText() {
    return tr("Signed, dated text added to the finalized report. The findings stay exactly as they were signed.");
}
QString addendumField() { return tr("Addendum"); }
QString addendumNotice(int64_t version) { return tr("Addendum signed (version %1).").arg(version); }
QString amendingNote(const Amendment& a) {
    return tr("Amending version %1 (signed %2). Reason: %3")
        .arg(a.supersedesVersion)
        .arg(a.supersedesFinalizedAt.format(QStringLiteral("yyyy-MM-dd HH:mm")), a.reason);
}
QString versionLabel(const ReportVersion& v) {
    const QString when = v.finalizedAt.format(QStringLiteral("yyyy-MM-dd HH:mm"));
    if (v.isAmendment()) return tr("Version %1 · amended %2").arg(v.version).arg(when);
    if (v.isAddendum()) return tr("Version %1 · addendum %2").arg(v.version).arg(when);
    return tr("Version %1 · finalized %2").arg(v.version).arg(when);
}
QString exportFailed() { return tr("The PDF could not be made: %1"); }
QString allReviewed() { return tr("All required fields are reviewed."); }
QString opened() { return tr("Report opened: %1. %2"); }
QString openedSigned() { return tr("Finalized report opened: %1. It can no longer be changed."); }
QString confirmDefaults(int n) { return n == 1 ? tr("Confirm default") : tr("Confirm %1 defaults").arg(n); }
QString staleTitle() { return tr("The narrative was written from values that have changed since:"); }
QString rewriteNarrative() { return tr("Rewrite narrative"); }
QString keepNarrative() { return tr("Keep as written"); }
QString decisionTitle() { return tr("Decision on a clinical finding"); }
QString decisionText(const QString& warning) {
    return tr("%1\n\nWhat did you decide, and why? Your decision is kept with the signed report and printed on it.")
        .arg(warning);
}
QString decisionDefault() { return tr("Reviewed"); }
QString reasonTitle() { return tr("Not obtained"); }
QString reasonText(const QString& label) { return tr("Why has “%1” no value? The reason prints beside it.").arg(label); }
QString defaultReason() { return tr("not obtained"); }
QString removeFetusTitle(const QStringList& labels) {
    return labels.size() == 1 ? tr("Remove %1's findings?").arg(labels.first())
                              : tr("Remove the findings of %1?").arg(labels.join(tr(" and ")));
}
QString removeFetusText(const QStringList& labels) {
    return tr("A lower number of fetuses takes away %1 with every value typed or dictated for it. Cancel keeps them.")
        .arg(labels.join(tr(" and ")));
}
QString removeFetus() { return tr("Remove"); }
QString fetusTabsShown(int n) { return tr("%1 fetuses: one tab each, Ctrl+Page Down for the next.").arg(n); }
QString singletonShown() { return tr("One fetus: its findings are on the form again."); }
QString fetusPending(const QString& label, int n) { return tr("%1: %2").arg(label).arg(n); }
QString byFetus(const QStringList& parts) { return tr("By fetus: %1.").arg(parts.join(tr(", "))); }
}  // namespace text

// A panel of one colour with, when given, a bar on its leading edge.
RoundedPanel* panel(QColor fill, QColor bar, int barWidth, QWidget* parent) {
    auto* box = new RoundedPanel(fill, parent);
    if (barWidth > 0) box->setLeadingBar(bar, barWidth);
    return box;
}

}  // namespace

ReportEditorScreen::ReportEditorScreen(AppContainer& container, AppRouter& router, QString reportId, Dialogs& dialogs,
                                       QWidget* parent)
    : QWidget(parent), container_(container), router_(router), reportId_(std::move(reportId)), dialogs_(dialogs) {
    setObjectName(QStringLiteral("reportEditorScreen"));
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(24, 24, 24, 24);
    root_->setSpacing(0);

    draft_ = std::make_unique<ReportDraft>(container_, reportId_);
    if (draft_->isMissing()) {
        buildMissing();
        return;
    }
    buildEditor();
    router_.setLeaveGuard(this, [this](const QString& to) { return mayLeave(to); });
    guardedRouter_ = &router_;
    connect(&container_.reports(), &ReportList::changed, this, &ReportEditorScreen::followStore);
    followStore();
    refreshDelivery();
}

ReportEditorScreen::~ReportEditorScreen() {
    // The window's router may already be gone when the window takes its screens down with it.
    if (guardedRouter_) guardedRouter_->clearLeaveGuard(this);
}

void ReportEditorScreen::buildMissing() {
    auto* back = new QPushButton(text::backToDashboard());
    back->setObjectName(QStringLiteral("backToDashboard"));
    back->setProperty("variant", "text");
    connect(back, &QPushButton::clicked, this, [this] { router_.go(QStringLiteral("/")); });
    auto* empty = new EmptyState(Icon::errorOutline, text::notFoundTitle(), text::notFoundMessage(), back, this);
    empty->setObjectName(QStringLiteral("reportNotFound"));
    root_->addStretch(1);
    root_->addWidget(empty, 0, Qt::AlignHCenter);
    root_->addStretch(1);
}

bool ReportEditorScreen::isMissing() const { return draft_->isMissing(); }
bool ReportEditorScreen::isReadOnly() const { return draft_->isReadOnly(); }
bool ReportEditorScreen::hasUnsavedChanges() const { return draft_->hasUnsavedChanges(); }
const ValuesMap& ReportEditorScreen::values() const { return draft_->values(); }
const ReviewedMap& ReportEditorScreen::reviewed() const { return draft_->reviewed(); }
const ValueNotes& ReportEditorScreen::notes() const { return draft_->notes(); }
const std::vector<PlausibilityWarning>& ReportEditorScreen::plausibility() const { return draft_->plausibility(); }

int ReportEditorScreen::pendingCount() const { return draft_->pendingCount(); }

std::vector<StaleValue> ReportEditorScreen::staleNarrativeValues() const { return draft_->staleNarrativeValues(); }

void ReportEditorScreen::refreshArchiveStatus() {
    ClinicDicom& dicom = container_.dicom();
    const QString status = dicom.archiveStatus(reportId_);
    archiveStatus_->setText(status);
    archiveStatus_->setVisible(!status.isEmpty());
    sendToArchive_->setVisible(dicom.settings().archive.has_value());
    sendToArchive_->setEnabled(draft_->current().isSigned());
}

bool ReportEditorScreen::forThisStudy(const dicom::ScannerReport& report) const {
    auto link = container_.dicom().studyOf(reportId_);
    if (!link && draft_->patient()) link = container_.dicom().scheduledFor(draft_->patient()->hospitalId);
    return !link || report.studyInstanceUid.isEmpty() || link->studyInstanceUid == report.studyInstanceUid;
}

QStringList ReportEditorScreen::takeScannerReport(const dicom::ScannerReport& report) {
    // A report for another study of the same patient is not this one's.
    if (!forThisStudy(report)) return {tr("A scanner report for another study of this patient was not taken.")};
    const QStringList lines = draft_->applyScannerReport(report);
    form_->refresh(values(), reviewed(), notes(), plausibility());
    refreshSummary();
    showChecks();
    return lines;
}

void ReportEditorScreen::showScannerLines(const QStringList& lines) {
    // Plain text: codes and meanings from outside are shown as written, never as markup.
    scannerNote_->setText(lines.join(u'\n'));
    scannerNote_->setVisible(!lines.isEmpty());
    if (!lines.isEmpty()) announce(scannerNote_, lines.first());
}

QCoro::Task<void> ReportEditorScreen::sendToArchive() {
    const QPointer<ReportEditorScreen> self(this);
    AppContainer& container = container_;
    const QString problem = co_await container.dicom().sendReport(reportId_);
    if (!self) co_return;
    refreshArchiveStatus();
    container.notices().show(problem.isEmpty() ? tr("Sent to the archive.") : tr("Not sent yet: %1").arg(problem), 4s);
}

void ReportEditorScreen::confirmDefaults() {
    if (isReadOnly() || draft_->unconfirmedDefaults().isEmpty()) return;
    draft_->confirmDefaults();
    form_->refresh(values(), reviewed(), notes(), plausibility());
    refreshSummary();
}

void ReportEditorScreen::keepNarrative() {
    if (isReadOnly()) return;
    draft_->keepNarrative();
    refreshNarrativeNote();
}

void ReportEditorScreen::showChecks() {
    if (isReadOnly()) return;
    if (form_) form_->refresh(values(), reviewed(), notes(), plausibility());
    banner_->setWarnings(draft_->shownWarnings(), draft_->current().manualReviewRequired);
    refreshSummary();
    refreshNarrativeNote();
    refreshOfferedOutcome();
}

void ReportEditorScreen::refreshOfferedOutcome() {
    if (!offeredOutcome_) return;
    const auto outcome = draft_->offeredOutcome();
    offeredOutcome_->setVisible(outcome.has_value());
    if (outcome)
        offeredOutcome_->setText(
            tr("Record “%1” as the pregnancy's outcome (stated in the impression)").arg(outcomeLabel(*outcome)));
}

void ReportEditorScreen::refreshNarrativeNote() {
    if (!narrativeNote_) return;
    const QStringList corrections = isReadOnly() ? QStringList() : draft_->narrativeCorrectionLines();
    narrativeNote_->setVisible(!corrections.isEmpty());
    QStringList lines{text::staleTitle()};
    for (const QString& line : corrections) lines << QStringLiteral("\u2022 ") + line;
    narrativeNoteText_->setText(lines.join(u'\n'));
}

void ReportEditorScreen::buildEditor() {
    // What stands above the report: the patient, the header, the notes. Above the panes when they
    // stand side by side; in a short or narrow window it scrolls away with them.
    top_ = new QWidget(this);
    auto* top = new QVBoxLayout(top_);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    if (const std::optional<Patient>& patient = draft_->patient()) {
        auto* open = iconButton(text::openPatient(), Icon::openInNew, "text", AppTheme::outline, nullptr);
        open->setObjectName(QStringLiteral("openPatient"));
        const QString to = QStringLiteral("/patients/") + patient->id;
        connect(open, &QPushButton::clicked, this, [this, to] { router_.go(to); });
        top->addWidget(new PatientSummaryCard(*patient, true, open, this));
        top->addSpacing(12);
        offeredOutcome_ = new QPushButton(top_);
        offeredOutcome_->setObjectName(QStringLiteral("offeredOutcome"));
        offeredOutcome_->setProperty("variant", QStringLiteral("text"));
        offeredOutcome_->setCursor(Qt::PointingHandCursor);
        offeredOutcome_->setVisible(false);
        top->addWidget(offeredOutcome_, 0, Qt::AlignLeft);
        connect(offeredOutcome_, &QPushButton::clicked, this, [this] {
            const auto outcome = draft_->offeredOutcome();
            if (!outcome) return;
            detach(
                [](QPointer<ReportEditorScreen> self, ReportDraft* draft, PregnancyOutcome o) -> QCoro::Task<void> {
                    try {
                        co_await draft->recordOutcome(o);
                        if (self) announce(self, tr("Recorded: the pregnancy's outcome is %1.").arg(outcomeLabel(o)));
                    } catch (const std::exception&) {
                        if (self)
                            self->container_.notices().show(
                                tr("The outcome could not be saved: ") + userMessageOf(std::current_exception()),
                                std::chrono::milliseconds(8000));
                    }
                    if (self) self->refreshOfferedOutcome();
                }(QPointer<ReportEditorScreen>(this), draft_.get(), *outcome),
                QStringLiteral("Recording the pregnancy's outcome"));
        });
        connect(&container_.pregnancies(), &PregnancyList::changed, this, &ReportEditorScreen::refreshOfferedOutcome);
    }
    header_ = new ReportEditorHeader(reportId_, this);
    connect(header_, &ReportEditorHeader::saveRequested, this, [this] { detach(save(), QStringLiteral("Saving the report")); });
    connect(header_, &ReportEditorHeader::exportRequested, this, [this] { detach(exportPdf(), QStringLiteral("Exporting the report")); });
    connect(header_, &ReportEditorHeader::finalizeRequested, this, [this] { detach(finalize(), QStringLiteral("Finalizing the report")); });
    connect(header_, &ReportEditorHeader::amendRequested, this,
            [this] { detach(amend(), QStringLiteral("Amending the report")); });
    connect(header_, &ReportEditorHeader::addendumRequested, this,
            [this] { detach(addAddendum(), QStringLiteral("Adding an addendum")); });
    connect(header_, &ReportEditorHeader::versionChosen, this,
            [this](int index) { detach(printVersion(index), QStringLiteral("Printing an earlier version")); });
    connect(header_, &ReportEditorHeader::templateChosen, this, [this](TemplateId chosen) {
        // A report on a template the list does not offer shows the first; choosing it is a change.
        if (chosen == draft_->templateId()) return;
        detach(changeTemplate(chosen), QStringLiteral("Switching the template"));
    });
    top->addWidget(header_);
    top->addSpacing(16);

    // Why nothing can be changed: information about the report, not an error.
    readOnlyNote_ = plainLabel({}, AppTheme::TextStyle::bodyMedium, AppTheme::onSurface, this);
    readOnlyNote_->setObjectName(QStringLiteral("readOnlyNote"));
    readOnlyNote_->setWordWrap(true);
    readOnlyNote_->setStyleSheet(QStringLiteral("QLabel#readOnlyNote { background: %1; border-left: 4px solid %2; padding: 10px 12px; }")
                                     .arg(AppTheme::css(AppTheme::secondaryContainer), AppTheme::css(AppTheme::primary)));
    top->addWidget(readOnlyNote_);
    top->addSpacing(12);

    // The clinic's DICOM systems: what reached the archive and when, sending on demand, and the
    // scanner's measurements (sent by the machine, or imported from a folder).
    auto* dicomRow = new QHBoxLayout();
    dicomRow->setSpacing(12);
    archiveStatus_ = plainLabel({}, AppTheme::TextStyle::bodySmall, AppTheme::outline, this);
    archiveStatus_->setObjectName(QStringLiteral("archiveStatus"));
    archiveStatus_->setWordWrap(true);
    dicomRow->addWidget(archiveStatus_, 1);
    auto* importScanner = new QPushButton(tr("Import scanner reports…"), this);
    importScanner->setObjectName(QStringLiteral("importScannerReports"));
    importScanner->setProperty("variant", QStringLiteral("text"));
    dicomRow->addWidget(importScanner);
    sendToArchive_ = new QPushButton(tr("Send to archive"), this);
    sendToArchive_->setObjectName(QStringLiteral("sendToArchive"));
    sendToArchive_->setProperty("variant", QStringLiteral("text"));
    dicomRow->addWidget(sendToArchive_);
    top->addLayout(dicomRow);
    scannerNote_ = plainLabel({}, AppTheme::TextStyle::bodySmall, AppTheme::onSurface, this);
    scannerNote_->setObjectName(QStringLiteral("scannerNote"));
    scannerNote_->setWordWrap(true);
    scannerNote_->hide();
    top->addWidget(scannerNote_);
    top->addSpacing(8);
    ClinicDicom& dicom = container_.dicom();
    connect(sendToArchive_, &QPushButton::clicked, this,
            [this] { detach(sendToArchive(), QStringLiteral("Sending to the archive")); });
    connect(importScanner, &QPushButton::clicked, this, [this] {
        const auto folder = dialogs_.chooseFolder(this, tr("Import the scanner’s structured reports"));
        if (!folder) return;
        const dicom::FolderImport imported = dicom::importFolder(*folder);
        QStringList lines = imported.problems;
        for (const auto& [report, file] : imported.reports) lines << takeScannerReport(report);
        if (imported.reports.empty()) lines.prepend(tr("No structured report in that folder."));
        showScannerLines(lines);
    });
    connect(&dicom, &ClinicDicom::changed, this, &ReportEditorScreen::refreshArchiveStatus);
    const auto takeWaiting = [this] {
        const std::optional<Patient>& patient = draft_->patient();
        if (!patient || isReadOnly()) return;
        QStringList lines;
        for (const auto& [report, file] : container_.dicom().unclaimed(patient->hospitalId)) {
            if (!forThisStudy(report)) continue;  // another study of hers: left for its own report
            lines << takeScannerReport(report);
            container_.dicom().claim(file);
        }
        if (!lines.isEmpty()) showScannerLines(lines);
    };
    connect(&dicom, &ClinicDicom::scannerReport, this, takeWaiting);
    takeWaiting();
    refreshArchiveStatus();

    banner_ = new WarningsBanner(this);
    top->addWidget(banner_);

    // Where the signed versions went (the FHIR server, the HL7 receiver) and when.
    deliveryRow_ = new QWidget(this);
    auto* deliveryLayout = new QHBoxLayout(deliveryRow_);
    deliveryLayout->setContentsMargins(0, 0, 0, 0);
    deliveryNote_ = plainLabel({}, AppTheme::TextStyle::bodySmall, AppTheme::secondary, deliveryRow_);
    deliveryNote_->setObjectName(QStringLiteral("deliveryNote"));
    deliveryNote_->setWordWrap(true);
    deliveryNote_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    deliveryLayout->addWidget(deliveryNote_, 1);
    sendAgainButton_ = new QPushButton(tr("Send again"), deliveryRow_);
    sendAgainButton_->setObjectName(QStringLiteral("sendAgainButton"));
    sendAgainButton_->setAccessibleName(tr("Send the refused messages again"));
    connect(sendAgainButton_, &QPushButton::clicked, this, [this] {
        for (const DeliveryEntry& e : container_.deliveryQueue().entriesFor(reportId_))
            if (e.state == DeliveryEntry::State::held) container_.deliveryQueue().retry(e.id);
    });
    deliveryLayout->addWidget(sendAgainButton_, 0, Qt::AlignTop);
    top->addWidget(deliveryRow_);
    top->addSpacing(8);
    connect(&container_.deliveryQueue(), &DeliveryQueue::changed, this, &ReportEditorScreen::refreshDelivery);

    summary_ = panel(QColor(QRgb(0xFFF4D6)), QColor(QRgb(0xB45309)), 4, this);
    summary_->setObjectName(QStringLiteral("reviewSummary"));
    auto* summaryRow = new QHBoxLayout(summary_);
    summaryRow->setContentsMargins(16, 10, 12, 10);
    auto* summaryIcon = new QLabel(summary_);
    summaryIcon->setPixmap(AppIcons::pixmap(Icon::factCheck, 18, QColor(QRgb(0xB45309))));
    summaryIcon->setAccessibleName(tr("Review"));
    summaryRow->addWidget(summaryIcon);
    summaryText_ = plainLabel({}, AppTheme::TextStyle::bodySmall, QColor(QRgb(0x7A4F01)), summary_);
    summaryText_->setObjectName(QStringLiteral("reviewSummaryText"));
    summaryText_->setWordWrap(true);
    summaryRow->addWidget(summaryText_, 1);
    confirmDefaultsButton_ =
        iconButton(text::confirmDefaults(0), Icon::check, "text", QColor(QRgb(0xB45309)), summary_);
    confirmDefaultsButton_->setObjectName(QStringLiteral("confirmDefaults"));
    confirmDefaultsButton_->setToolTip(tr("Confirms every value that comes from the template's defaults"));
    connect(confirmDefaultsButton_, &QPushButton::clicked, this, &ReportEditorScreen::confirmDefaults);
    summaryRow->addWidget(confirmDefaultsButton_);
    top->addWidget(summary_);
    top->addSpacing(12);

    // The structured body: the template's title, the form, and the narrative findings.
    body_ = new QWidget;
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 8, 0);
    bodyLayout_->setSpacing(0);
    templateTitle_ = plainLabel({}, AppTheme::TextStyle::titleLarge, AppTheme::onSurface, body_, QFont::DemiBold);
    templateTitle_->setWordWrap(true);
    templateTitle_->setObjectName(QStringLiteral("templateTitle"));
    bodyLayout_->addWidget(templateTitle_);
    bodyLayout_->addSpacing(12);
    bodyLayout_->addStretch(0);  // the form goes in here
    auto* findingsCaption = plainLabel(text::findingsTitle(), AppTheme::TextStyle::labelSmall, AppTheme::secondary, body_, QFont::Bold);
    bodyLayout_->addWidget(findingsCaption);
    bodyLayout_->addSpacing(8);
    // Where the narrative stands, the note that it no longer matches the values.
    narrativeNote_ = panel(QColor(QRgb(0xFFF4D6)), QColor(QRgb(0xB45309)), 4, body_);
    narrativeNote_->setObjectName(QStringLiteral("staleNarrative"));
    auto* noteColumn = new QVBoxLayout(narrativeNote_);
    noteColumn->setContentsMargins(16, 10, 12, 10);
    noteColumn->setSpacing(6);
    narrativeNoteText_ = plainLabel({}, AppTheme::TextStyle::bodySmall, QColor(QRgb(0x7A4F01)), narrativeNote_);
    narrativeNoteText_->setObjectName(QStringLiteral("staleNarrativeText"));
    narrativeNoteText_->setWordWrap(true);
    noteColumn->addWidget(narrativeNoteText_);
    auto* noteActions = new QHBoxLayout;
    auto* rewrite = iconButton(text::rewriteNarrative(), Icon::refresh, "outlined", AppTheme::primary, narrativeNote_);
    rewrite->setObjectName(QStringLiteral("rewriteNarrative"));
    connect(rewrite, &QPushButton::clicked, this, [this] { detach(regenerate(), QStringLiteral("Rewriting the narrative")); });
    noteActions->addWidget(rewrite);
    auto* keep = iconButton(text::keepNarrative(), Icon::check, "text", AppTheme::outline, narrativeNote_);
    keep->setObjectName(QStringLiteral("keepNarrative"));
    keep->setToolTip(tr("The narrative was checked and matches the values"));
    connect(keep, &QPushButton::clicked, this, &ReportEditorScreen::keepNarrative);
    noteActions->addWidget(keep);
    noteActions->addStretch(1);
    noteColumn->addLayout(noteActions);
    bodyLayout_->addWidget(narrativeNote_);
    bodyLayout_->addSpacing(8);
    findings_ = new QPlainTextEdit(body_);
    findings_->setObjectName(QStringLiteral("findings"));
    labelField(findingsCaption, findings_, tr("Narrative findings"));
    findings_->setPlaceholderText(text::findingsHint());
    findings_->setTabChangesFocus(true);
    findings_->setPlainText(draft_->findings());
    findings_->setMinimumHeight(120);
    findings_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: none; padding: 6px; }")
                                 .arg(AppTheme::css(AppTheme::secondaryContainer)));
    connect(findings_, &QPlainTextEdit::textChanged, this, [this] {
        draft_->setFindings(findings_->toPlainText());
        // The sonographer editing the narrative makes it theirs, written from the values as they stand.
        if (!isReadOnly() && findings_->hasFocus()) {
            draft_->narrativeEdited();
            refreshNarrativeNote();
        }
    });
    bodyLayout_->addWidget(findings_);
    bodyLayout_->addStretch(1);

    transcriptPane_ = new ReportTranscriptPane(draft_->transcript(), draft_->sourceRecording());
    connect(transcriptPane_, &ReportTranscriptPane::transcriptEdited, this, [this](const QString& text) { draft_->setTranscript(text); });
    connect(transcriptPane_, &ReportTranscriptPane::regenerateRequested, this,
            [this] { detach(regenerate(), QStringLiteral("Regenerating the report")); });
    connect(transcriptPane_, &ReportTranscriptPane::recordingOpened, this,
            [this](const QString& id) { router_.go(QStringLiteral("/recordings/") + id); });

    content_ = new QStackedWidget(this);
    wideRow_ = new QWidget;
    auto* row = new QHBoxLayout(wideRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    formScroll_ = new QScrollArea;
    formScroll_->setFocusPolicy(Qt::NoFocus);  // a page, not a Tab stop: Tab goes to what it holds
    formScroll_->setObjectName(QStringLiteral("formScroll"));
    formScroll_->setWidgetResizable(true);
    formScroll_->setFrameShape(QFrame::NoFrame);
    formScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    row->addWidget(formScroll_, 1);
    narrowScroll_ = new QScrollArea;
    narrowScroll_->setFocusPolicy(Qt::NoFocus);  // a page, not a Tab stop: Tab goes to what it holds
    narrowScroll_->setWidgetResizable(true);
    narrowScroll_->setFrameShape(QFrame::NoFrame);
    narrowScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    narrowColumn_ = new QWidget;
    auto* column = new QVBoxLayout(narrowColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    narrowScroll_->setWidget(narrowColumn_);
    content_->addWidget(wideRow_);
    content_->addWidget(narrowScroll_);
    root_->addWidget(top_);
    root_->addWidget(content_, 1);
    for (QScrollArea* area : {formScroll_, narrowScroll_}) area->viewport()->setAutoFillBackground(false);
    // Stacked until the screen is shown at its size: side by side first, the panes' minimum
    // height could make a short window grow before the first resize arranges them again.
    arrange(roomForSideBySide());

    rebuildForm();
    // The review starts where it must: on the first field awaiting it, else the first field. A
    // report that can no longer change offers its export.
    setFirstFocus(this, [this]() -> QWidget* {
        if (!form_) return nullptr;
        // Said once the focus is there: which report, and how much awaits review.
        QTimer::singleShot(0, this, [this] {
            const QString title = draft_->reportTemplate().title;
            announce(this, isReadOnly() ? text::openedSigned().arg(title)
                                        : text::opened().arg(title, pendingCount() > 0 ? draft_->pendingSummary()
                                                                                       : text::allReviewed()));
        });
        if (isReadOnly() && header_->exportButton()->isEnabled()) return header_->exportButton();
        TemplateFieldInput* first = isReadOnly() ? nullptr : form_->firstPending();
        if (!first) first = form_->input(form_->reportTemplate().fields().value(0).key);
        if (!first) return nullptr;
        form_->reveal(first);
        if (QScrollArea* scroll = sideBySide_.value_or(true) ? formScroll_ : narrowScroll_) scroll->ensureWidgetVisible(first);
        return first->focusTarget();
    });

    // Keyboard: Ctrl+S saves, Ctrl+Enter finalizes (after the same question as the button).
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, [this] {
        if (header_->saveButton()->isEnabled() && !regenerating_) detach(save(), QStringLiteral("Saving the report"));
    });
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* finalizeKey = new QShortcut(keys, this);
        finalizeKey->setContext(Qt::WidgetWithChildrenShortcut);
        connect(finalizeKey, &QShortcut::activated, this, [this] {
            if (header_->finalizeButton()->isVisible() && header_->finalizeButton()->isEnabled() && !regenerating_)
                detach(finalize(), QStringLiteral("Finalizing the report"));
        });
    }
}

void ReportEditorScreen::rebuildForm() {
    const ReportTemplate& t = draft_->reportTemplate();
    templateTitle_->setText(t.title);
    // New values for the same form (a regeneration) are filled in; only another form is made anew.
    if (form_ && form_->isMadeFor(t, values()) && form_->isEditable() == !isReadOnly()) {
        form_->refresh(values(), reviewed(), notes(), plausibility());
        refreshSummary();
        refreshNarrativeNote();
        return;
    }
    const bool hadFocus = form_ && form_->isAncestorOf(QApplication::focusWidget());
    if (form_) {
        bodyLayout_->removeWidget(form_);
        form_->hide();
        form_->deleteLater();
    }
    form_ = new TemplateForm(t, values(), reviewed(), !isReadOnly(), body_, notes(), plausibility());
    form_->setObjectName(QStringLiteral("templateForm"));
    bodyLayout_->insertWidget(3, form_);
    // In the order the screen reads: the transcript pane, the form, then the narrative.
    const QList<QWidget*> paneStops = tabStopsIn(transcriptPane_);
    placeInTabOrder(placeInTabOrder(paneStops.isEmpty() ? nullptr : paneStops.last(), tabStopsIn(form_)), {findings_});
    connect(form_, &TemplateForm::changed, this, [this] {
        draft_->setFormState(form_->values(), form_->reviewed(), form_->notes());
        showChecks();
    });
    // Taking away a fetus that has findings is asked first.
    form_->setRemovalQuestion([this](const QStringList& labels) {
        const DialogQuestion question{text::removeFetusTitle(labels), text::removeFetusText(labels),
                                      text::removeFetus(), true};
        return dialogs_.ask(this, question) == DialogAnswer::confirm;
    });
    // One fetus or several: the form of the other kind, the keyboard back on the number it was typed in.
    connect(form_, &TemplateForm::singletonChanged, this, [this] {
        rebuildForm();
        if (TemplateFieldInput* number = form_->input(QStringLiteral("fetal_number"));
            number && number->focusTarget()) {
            number->focusTarget()->setFocus(Qt::OtherFocusReason);
            announce(this,
                     form_->fetusCount() > 1 ? text::fetusTabsShown(form_->fetusCount()) : text::singletonShown());
        }
    });
    refreshSummary();
    refreshNarrativeNote();
    if (hadFocus)
        if (TemplateFieldInput* first = form_->firstPending(); first && first->focusTarget()) {
            form_->reveal(first);
            first->focusTarget()->setFocus();
        }
}

void ReportEditorScreen::refreshSummary() {
    if (!summary_) return;
    const int pending = pendingCount();
    const int defaults = static_cast<int>(draft_->unconfirmedDefaults().size());
    QString line = draft_->pendingSummary();
    // A multiple pregnancy's count says which fetus the fields are on.
    if (form_ && form_->fetusCount() > 1 && pending > 0) {
        QStringList parts;
        for (int fetus = 1; fetus <= form_->fetusCount(); ++fetus)
            if (const int n = form_->pendingOfFetus(fetus); n > 0)
                parts << text::fetusPending(fetusLabelOf(values(), fetus), n);
        if (!parts.isEmpty()) line += u' ' + text::byFetus(parts);
    }
    const bool news = !summaryText_->text().isEmpty() && summaryText_->text() != line;
    summary_->setVisible(pending > 0);
    summaryText_->setText(line);
    confirmDefaultsButton_->setText(text::confirmDefaults(defaults));
    confirmDefaultsButton_->setVisible(defaults > 0 && !isReadOnly());
    // Marking a field reviewed is heard as the count that is left, the last one as the end of it.
    if (news) announce(this, pending > 0 ? line : text::allReviewed());
}

void ReportEditorScreen::refreshDelivery() {
    if (!deliveryNote_) return;
    const QStringList lines = container_.deliveryQueue().summaryFor(reportId_);
    const QString text = lines.join(u'\n');
    const bool news = deliveryNote_->text() != text && !deliveryNote_->text().isEmpty();
    deliveryNote_->setText(text);
    deliveryNote_->setAccessibleName(text);
    deliveryRow_->setVisible(!lines.isEmpty());
    bool held = false;
    for (const DeliveryEntry& e : container_.deliveryQueue().entriesFor(reportId_))
        held = held || e.state == DeliveryEntry::State::held;
    sendAgainButton_->setVisible(held);
    if (news && !lines.isEmpty()) announce(deliveryNote_, lines.first());
}

void ReportEditorScreen::followStore() {
    if (isMissing()) return;
    const Report r = draft_->current();
    const bool finalized = r.status == ReportStatus::finalized;
    const bool readOnly = isReadOnly();

    QStringList versions;
    for (const auto& v : draft_->versions()) versions << text::versionLabel(*v);
    header_->setState({.status = r.status,
                       .templateId = draft_->templateId(),
                       .confidence = r.templateConfidence,
                       .selectionReason = r.templateSelectionReason.value_or(QString()),
                       .readOnly = readOnly,
                       .exportable = draft_->patient().has_value(),
                       .versions = versions,
                       .amendable = finalized && draft_->patient().has_value(),
                       .amending = !finalized && r.amendment ? text::amendingNote(*r.amendment) : QString()});
    transcriptPane_->setChangeable(!readOnly);
    findings_->setReadOnly(readOnly);
    if (form_ && form_->isEditable() == readOnly) rebuildForm();

    banner_->setWarnings(draft_->shownWarnings(), r.manualReviewRequired);
    refreshNarrativeNote();

    if (!draft_->patient()) readOnlyNote_->setText(text::patientMissing());
    else if (finalized) readOnlyNote_->setText(text::finalizedNote());
    readOnlyNote_->setVisible(readOnly);
    refreshOfferedOutcome();
}

bool ReportEditorScreen::roomForSideBySide() const {
    if (width() < kSideBySideFrom) return false;
    // Under the header, the panes need at least the transcript pane's height.
    const QMargins margins = root_->contentsMargins();
    const int inner = width() - margins.left() - margins.right();
    const int header = top_->hasHeightForWidth() ? top_->heightForWidth(inner) : top_->sizeHint().height();
    return height() - margins.top() - margins.bottom() >= header + transcriptPane_->minimumSizeHint().height();
}

void ReportEditorScreen::arrange(bool sideBySide) {
    if (sideBySide_ == sideBySide) return;
    sideBySide_ = sideBySide;
    auto* row = static_cast<QHBoxLayout*>(wideRow_->layout());
    auto* column = static_cast<QVBoxLayout*>(narrowColumn_->layout());
    if (sideBySide) {
        column->removeWidget(top_);
        if (root_->indexOf(top_) < 0) root_->insertWidget(0, top_);
        column->removeWidget(body_);
        column->removeWidget(transcriptPane_);
        transcriptPane_->setFixedWidth(kTranscriptWidth);
        transcriptPane_->setMinimumHeight(0);
        transcriptPane_->setMaximumHeight(QWIDGETSIZE_MAX);
        row->insertWidget(0, transcriptPane_);
        if (formScroll_->widget() != body_) formScroll_->setWidget(body_);
        content_->setCurrentWidget(wideRow_);
    } else {
        row->removeWidget(transcriptPane_);
        if (formScroll_->widget() == body_) formScroll_->takeWidget();
        transcriptPane_->setMinimumWidth(0);
        transcriptPane_->setMaximumWidth(QWIDGETSIZE_MAX);
        transcriptPane_->setFixedHeight(360);
        root_->removeWidget(top_);
        column->addWidget(top_);
        column->addWidget(transcriptPane_);
        column->addWidget(body_);
        body_->show();
        top_->show();
        content_->setCurrentWidget(narrowScroll_);
    }
    transcriptPane_->show();
}

void ReportEditorScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (content_) arrange(roomForSideBySide());
    if (overlay_) overlay_->setGeometry(rect());
}

void ReportEditorScreen::setRegenerating(bool on) {
    regenerating_ = on;
    if (on) {
        if (!overlay_) overlay_ = new TranscribingOverlay(text::regenerating(), this);
        overlay_->setGeometry(rect());
        overlay_->show();
        overlay_->raise();
    } else if (overlay_) {
        overlay_->hide();
        overlay_->deleteLater();
    }
}

void ReportEditorScreen::showFailure(const QString& failure) {
    // Kept on screen long enough to read, and spoken.
    container_.notices().show(failure, 8s);
}

QCoro::Task<bool> ReportEditorScreen::save() {
    if (isReadOnly()) co_return false;
    QPointer<ReportEditorScreen> self(this);
    AppContainer& container = container_;
    const DraftOutcome outcome = co_await draft_->save();
    if (!outcome.done()) {
        if (self) self->showFailure(outcome.failure);
        co_return false;
    }
    container.notices().show(text::saved(), 2s);
    co_return true;
}

QCoro::Task<bool> ReportEditorScreen::finalize() {
    if (isReadOnly()) co_return false;
    QPointer<ReportEditorScreen> self(this);
    // Finalizing freezes the report: say what is still open before it happens.
    const QList<TemplateField> notObtained = draft_->requiredWithoutValue();
    QStringList lines = draft_->openBeforeFinalizing();
    lines << text::finalizeText();
    const DialogQuestion question{text::finalizeTitle(), lines.join(QStringLiteral("\n\n")), text::finalize(), false};
    if (dialogs_.ask(this, question) != DialogAnswer::confirm) co_return false;
    // The sonographer's decision on each clinical finding the rules raise, asked once per warning
    // and kept with the report, so that the signed version says what was decided and why.
    InsertionOrderedMap<QString> decisions;
    for (const PlausibilityWarning& w : draft_->clinicalWarnings()) {
        if (const QString* given = notes().decisions.find(w.text)) {
            decisions.insert(w.text, *given);
            continue;
        }
        TextQuestion decisionQuestion;
        decisionQuestion.title = text::decisionTitle();
        decisionQuestion.text = text::decisionText(warningSentence(w.text));
        decisionQuestion.hint = text::decisionDefault();
        decisionQuestion.initial = text::decisionDefault();
        decisionQuestion.fieldName = text::decisionTitle();
        const std::optional<QString> decision = dialogs_.askText(this, decisionQuestion);
        if (!decision || !self) co_return false;
        decisions.insert(w.text, decision->isEmpty() ? text::decisionDefault() : *decision);
    }
    // One line per field without a value: why it was not obtained, printed beside it. Taken
    // only once every reason is given: a cancelled question leaves the report as it was.
    InsertionOrderedMap<QString> reasons;
    for (const TemplateField& f : notObtained) {
        TextQuestion reasonQuestion;
        reasonQuestion.title = text::reasonTitle();
        reasonQuestion.text = text::reasonText(f.label);
        reasonQuestion.hint = text::defaultReason();
        reasonQuestion.initial = text::defaultReason();
        reasonQuestion.fieldName = f.label;
        const std::optional<QString> reason = dialogs_.askText(this, reasonQuestion);
        if (!reason || !self) co_return false;
        reasons.insert(f.key, reason->isEmpty() ? text::defaultReason() : *reason);
    }

    AppContainer& container = container_;
    AppRouter& router = router_;
    const DraftOutcome outcome = co_await draft_->finalize(std::move(reasons), std::move(decisions));
    if (!outcome.done()) {
        if (self) {
            self->showFailure(outcome.failure);
            self->followStore();
        }
        co_return false;
    }
    // The version just frozen is what the user signed.
    container.notices().show(text::finalizedNotice(outcome.version.value_or(0)), 4s);
    if (self && self->isVisible()) router.go(QStringLiteral("/"));
    co_return true;
}

QCoro::Task<void> ReportEditorScreen::exportPdf() {
    if (!draft_->patient() || isMissing()) co_return;
    QPointer<ReportEditorScreen> self(this);
    AppContainer& container = container_;
    // A finalized report prints as it was frozen: no save, nothing of today's settings added.
    if (!isReadOnly()) {
        const bool saved = co_await save();
        if (!saved || !self) co_return;
    }
    const Patient patient = *self->draft_->patient();
    const Report report = self->draft_->current();
    try {
        co_await showReportPreview(self, container.pdf(), container.reportPrinter(), patient, report, &container.fileManager());
    } catch (const std::exception& e) {
        container.notices().show(text::exportFailed().arg(QString::fromUtf8(e.what())), 4s);
    }
}

QCoro::Task<void> ReportEditorScreen::amend() {
    const Report r = draft_->current();
    if (r.status != ReportStatus::finalized || !draft_->patient()) co_return;
    AppContainer& container = container_;
    if (draft_->signerName().isEmpty()) {
        container.notices().show(text::signerNeeded(), 6s);
        co_return;
    }
    const auto latest = container.reportVersions().latest(r.id);
    TextQuestion question;
    question.title = text::amendTitle();
    question.text = text::amendText(latest ? latest->version : 1);
    question.hint = text::amendField();
    question.fieldName = text::amendField();
    const std::optional<QString> reason = dialogs_.askText(this, question);
    if (!reason) co_return;
    if (reason->trimmed().isEmpty()) {
        container.notices().show(text::amendReasonNeeded(), 4s);
        co_return;
    }
    const QPointer<ReportEditorScreen> self(this);
    AppRouter& router = router_;
    const QString id = r.id;
    const DraftOutcome outcome = co_await draft_->amend(*reason);
    if (!outcome.done()) {
        if (self) self->showFailure(outcome.failure);
        co_return;
    }
    // Opened again over the reopened draft, so that everything is checked as it stands today.
    if (self && self->isVisible()) router.go(QStringLiteral("/report-editor/") + id);
}

QCoro::Task<void> ReportEditorScreen::addAddendum() {
    const Report r = draft_->current();
    if (r.status != ReportStatus::finalized || !draft_->patient()) co_return;
    AppContainer& container = container_;
    if (draft_->signerName().isEmpty()) {
        container.notices().show(text::signerNeeded(), 6s);
        co_return;
    }
    TextQuestion question;
    question.title = text::addendumTitle();
    question.text = text::addendumText();
    question.hint = text::addendumField();
    question.fieldName = text::addendumField();
    const std::optional<QString> addendum = dialogs_.askText(this, question);
    if (!addendum || addendum->trimmed().isEmpty()) co_return;
    const QPointer<ReportEditorScreen> self(this);
    const DraftOutcome outcome = co_await draft_->addAddendum(*addendum);
    if (outcome.done())
        container.notices().show(text::addendumNotice(*outcome.version), 4s);
    else if (self)
        self->showFailure(outcome.failure);
}

QCoro::Task<void> ReportEditorScreen::printVersion(int index) {
    const auto versions = draft_->versions();
    if (index < 0 || size_t(index) >= versions.size() || !draft_->patient()) co_return;
    AppContainer& container = container_;
    const std::optional<Report> frozen = frozenReport(*versions[size_t(index)]);
    if (!frozen) {
        container.notices().show(text::exportFailed().arg(tr("this version's copy cannot be read")), 4s);
        co_return;
    }
    const Patient patient = *draft_->patient();
    const QPointer<ReportEditorScreen> self(this);
    try {
        co_await showReportPreview(self, container.pdf(), container.reportPrinter(), patient, *frozen,
                                   &container.fileManager());
    } catch (const std::exception& e) {
        container.notices().show(text::exportFailed().arg(QString::fromUtf8(e.what())), 4s);
    }
}

QCoro::Task<void> ReportEditorScreen::changeTemplate(TemplateId chosen) {
    if (isReadOnly()) co_return;
    QPointer<ReportEditorScreen> self(this);
    const DraftOutcome outcome = co_await draft_->changeTemplate(chosen);
    if (!self) co_return;
    // The form shows the new template only once it is stored: a failed write leaves it as it was.
    if (outcome.done()) self->rebuildForm();
    else self->showFailure(outcome.failure);
    self->followStore();
}

QCoro::Task<void> ReportEditorScreen::regenerate() {
    if (isReadOnly() || regenerating_) co_return;
    QPointer<ReportEditorScreen> self(this);
    setRegenerating(true);
    const DraftOutcome outcome = co_await draft_->regenerate(transcriptPane_->instructions());
    // Once the screen is gone its results are not shown: nobody would see them.
    if (!self) co_return;
    if (outcome.done()) {
        {
            const QSignalBlocker quiet(self->findings_);
            if (self->findings_->toPlainText() != self->draft_->findings()) self->findings_->setPlainText(self->draft_->findings());
        }
        self->rebuildForm();
    } else {
        self->showFailure(outcome.failure);
    }
    self->setRegenerating(false);
    self->followStore();
}

bool ReportEditorScreen::mayLeave(const QString& to) {
    if (!hasUnsavedChanges() || isReadOnly()) return true;
    const DialogQuestion question{text::discardTitle(), text::discardText(), {}, false, true};
    switch (dialogs_.ask(this, question)) {
    case DialogAnswer::discard: draft_->discardChanges(); return true;
    case DialogAnswer::save: detach(saveAndLeave(to), QStringLiteral("Saving the report before leaving")); return false;
    default: return false;
    }
}

QCoro::Task<bool> ReportEditorScreen::saveAndLeave(QString to) {
    QPointer<ReportEditorScreen> self(this);
    AppRouter& router = router_;
    // A failed save says why (save shows it) and the user stays with the edits.
    const bool saved = co_await save();
    if (!saved || !self) co_return saved;
    self->draft_->discardChanges();
    if (to.isEmpty()) {
        if (QWidget* w = self->window()) w->close();
    } else {
        router.go(to);
    }
    co_return true;
}

}  // namespace corvanta
