#include "screens/report_editor_screen.h"

#include "controllers/app_container.h"
#include "controllers/notices.h"
#include "controllers/patient_registry.h"
#include "controllers/recording_list.h"
#include "controllers/report_list.h"
#include "controllers/report_versions.h"
#include "controllers/router.h"
#include "models/report.h"
#include "models/report_version.h"
#include "platform/debug_log.h"
#include "platform/detached.h"
#include "records/store.h"
#include "services/api_error.h"
#include "services/extraction_mapper.h"
#include "services/report_assembly.h"
#include "services/report_generation_service.h"
#include "services/report_templates_data.h"
#include "services/settings_store.h"
#include "services/structured_values.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"
#include "widgets/dialogs.h"
#include "widgets/empty_state.h"
#include "widgets/patient_summary_card.h"
#include "widgets/recording_controls.h"
#include "widgets/recording_tile.h"
#include "widgets/report_preview.h"
#include "widgets/template_form.h"
#include "widgets/warnings_banner.h"
#include "widgets/wrap_layout.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvanta {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ReportEditorScreen", text); }

// The screen's own words, in one place.
namespace text {
QString notFoundTitle() { return tr("Report not found"); }
QString notFoundMessage() { return tr("This report may have been deleted."); }
QString backToDashboard() { return tr("Back to Dashboard"); }
QString openPatient() { return tr("Open patient"); }
QString caption() { return tr("STRUCTURED REPORT REVIEW"); }
QString save() { return tr("Save"); }
QString exportPdf() { return tr("Export PDF"); }
QString finalize() { return tr("Finalize"); }
QString saved() { return tr("Report saved."); }
QString regenerating() { return tr("Regenerating report…"); }
QString transcriptTitle() { return tr("ORIGINAL TRANSCRIPT"); }
QString lockTranscript() { return tr("Lock transcript"); }
QString editTranscript() { return tr("Edit transcript"); }
QString transcriptHint() { return tr("Transcript will appear here."); }
QString sourceRecording() { return tr("SOURCE RECORDING"); }
QString regenerate() { return tr("Regenerate Report"); }
QString more() { return tr("More"); }
QString less() { return tr("Less"); }
QString instructionsLabel() { return tr("Instructions for regeneration (optional)"); }
QString instructionsHelper() {
    return tr("Sent to the regenerate endpoint. Backend currently echoes this verbatim — full LLM application is coming.");
}
QString instructionsHint() { return tr("e.g. \"Make the impression more concise.\""); }
QString templateCaption() { return tr("TEMPLATE"); }
QString autoLoaded() { return tr("Auto-loaded from the selected scan type."); }
QString findingsTitle() { return tr("NARRATIVE FINDINGS"); }
QString findingsHint() { return tr("The findings as they print, in prose."); }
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
QString exportFailed() { return tr("The PDF could not be made: %1"); }
QString plural(int n, const QString& one, const QString& many) { return QString::number(n) + u' ' + (n == 1 ? one : many); }
// "3 fields still require review." or, with what they are, "3 fields still require review (2 template
// defaults not dictated)."
QString pendingLine(int n, const QString& detail = {}) {
    return plural(n, QStringLiteral("field still requires"), QStringLiteral("fields still require")) +
           QStringLiteral(" review") + (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + u')') + u'.';
}
QString allReviewed() { return tr("All required fields are reviewed."); }
// What the pending fields are, beside their count: "2 template defaults not dictated, 1 plausibility warning".
QString pendingDetail(int defaults, int warnings) {
    QStringList parts;
    if (defaults > 0) parts << plural(defaults, tr("template default not dictated"), tr("template defaults not dictated"));
    if (warnings > 0) parts << plural(warnings, tr("plausibility warning"), tr("plausibility warnings"));
    return parts.join(QStringLiteral(", "));
}
QString confirmDefaults(int n) { return n == 1 ? tr("Confirm default") : tr("Confirm %1 defaults").arg(n); }
QString staleTitle() { return tr("The narrative was written from values that have changed since:"); }
QString rewriteNarrative() { return tr("Rewrite narrative"); }
QString keepNarrative() { return tr("Keep as written"); }
QString staleQuestion() {
    return tr("The narrative findings were written from other values and may contradict the report:");
}
QString defaultsQuestion(int n) {
    return plural(n, tr("value comes"), tr("values come")) +
           tr(" from the template's defaults and nobody dictated or confirmed them; they print marked as template defaults.");
}
QString warningsQuestion() { return tr("Open plausibility warnings:"); }
QString notObtainedQuestion(int n) {
    return plural(n, tr("required field has"), tr("required fields have")) +
           tr(" no value; each prints as “Not obtained” with the reason you give next.");
}
QString reasonTitle() { return tr("Not obtained"); }
QString reasonText(const QString& label) { return tr("Why has “%1” no value? The reason prints beside it.").arg(label); }
QString defaultReason() { return tr("not obtained"); }
QString confidence(double value) {
    return QString::number(std::lround(std::clamp(value, 0.0, 1.0) * 100.0)) + QStringLiteral("%");
}
}  // namespace text

// The templates the selector offers, in order.
const QList<TemplateId>& offeredTemplates() {
    static const QList<TemplateId> ids{TemplateId::msdStage, TemplateId::crlStage, TemplateId::obstetricScan};
    return ids;
}

QLabel* plainLabel(const QString& s, AppTheme::TextStyle style, const QColor& color, QWidget* parent, int weight = 0) {
    auto* label = new QLabel(s, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(AppTheme::font(style, weight));
    AppTheme::setTextColor(label, color);
    return label;
}

QPushButton* button(const QString& label, Icon icon, const char* variant, const QColor& iconColor, QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    b->setProperty("variant", variant);
    b->setIcon(AppIcons::icon(icon, 18, iconColor));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// A panel that paints one colour and, when given, a bar on its leading edge.
class PaintedBox : public QWidget {
public:
    PaintedBox(QColor fill, QColor bar, int barWidth, QWidget* parent) : QWidget(parent), fill_(fill), bar_(bar), barWidth_(barWidth) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        AppTheme::paintPanel(p, rect(), fill_);
        if (barWidth_ > 0) p.fillRect(QRect(0, 0, barWidth_, height()), bar_);
    }

private:
    QColor fill_, bar_;
    int barWidth_;
};

std::optional<QString> trimmedOrNone(const QString& s) {
    const QString t = s.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

std::optional<double> decimal(const QString& s) {
    bool ok = false;
    const double v = s.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

std::optional<int64_t> whole(const QString& s) {
    bool ok = false;
    const qlonglong v = s.trimmed().toLongLong(&ok);
    return ok ? std::optional<int64_t>(v) : std::nullopt;
}

std::optional<bool> presence(const QString& s) {
    if (s == QStringLiteral("present")) return true;
    if (s == QStringLiteral("absent")) return false;
    return std::nullopt;
}

QString jsonText(const Json& json) { return QString::fromStdString(json.dump()); }

// Where the stored extraction keeps the transcript it was made from; the service's own members
// are left as they are.
const char* const kSourceTranscript = "source_transcript";

// Review marks of another template mean nothing under a field of another label or kind: a mark is
// kept only where both templates have the very same field.
ReviewedMap marksFor(const ReportTemplate& from, const ReportTemplate& to, const ReviewedMap& reviewed) {
    ReviewedMap kept;
    for (const auto& [key, mark] : reviewed) {
        const auto target = to.fieldByKey(key);
        if (target && target->required && from.fieldByKey(key) != target) continue;
        kept.insert(key, mark);
    }
    return kept;
}

}  // namespace

ReportEditorScreen::ReportEditorScreen(AppContainer& container, AppRouter& router, QString reportId, Dialogs& dialogs,
                                       QWidget* parent)
    : QWidget(parent), container_(container), router_(router), reportId_(std::move(reportId)), dialogs_(dialogs) {
    setObjectName(QStringLiteral("reportEditorScreen"));
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(24, 24, 24, 24);
    root_->setSpacing(0);

    ReportPtr stored = container_.reports().getReportById(reportId_);
    if (!stored) {
        buildMissing();
        return;
    }
    report_ = std::make_unique<Report>(*stored);
    if (PatientPtr p = container_.patients().getPatientById(report_->patientId)) patient_ = *p;
    hydrate();
    buildEditor();
    router_.setLeaveGuard(this, [this](const QString& to) { return mayLeave(to); });
    guardedRouter_ = &router_;
    connect(&container_.reports(), &ReportList::changed, this, &ReportEditorScreen::followStore);
    followStore();
}

ReportEditorScreen::~ReportEditorScreen() {
    // The window's router may already be gone when the window takes its screens down with it.
    if (guardedRouter_) guardedRouter_->clearLeaveGuard(this);
}

void ReportEditorScreen::buildMissing() {
    missing_ = true;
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

void ReportEditorScreen::hydrate() {
    const Report& r = *report_;
    const ReportTemplate& t = reportTemplateForApiId(templateId().apiId());
    values_ = structuredValuesFor(r, t, container_.settings().sonographerName());
    // A choice stored in another case ("cephalic") is the option it names.
    for (const TemplateField& f : t.fields())
        if (f.type == FieldType::choice)
            if (const auto match = matchingOption(f, values_.value(f.key)); match && *match != values_.value(f.key))
                values_.insert(f.key, *match);
    reviewed_ = r.structuredReviewed();
    notes_ = valueNotesFor(r, t, values_);
    // A finalized report is shown as it was signed; a draft is checked as it stands today.
    if (r.status != ReportStatus::finalized) {
        QStringList ignored;
        checkContext_ = container_.checkContext(r);
        plausibility_ = recheckValues(t, values_, notes_, ignored, checkContext_);
    }
    // An extraction made here records its transcript; one from the dictation itself was made from
    // the take's transcript, which the report was created with.
    const auto extraction = decodeJsonMap(r.rawExtractedFindings);
    if (extraction && extraction->contains(kSourceTranscript) && (*extraction)[kSourceTranscript].is_string())
        extractedFrom_ = QString::fromStdString((*extraction)[kSourceTranscript].get<std::string>());
    else if (RecordingPtr rec = container_.recordings().forReport(r.id); rec && rec->transcriptionText)
        extractedFrom_ = rec->transcriptionText;
    else
        extractedFrom_ = r.transcript;
}

TemplateId ReportEditorScreen::templateId() const { return templateIdFor(current()); }

Report ReportEditorScreen::current() const {
    if (ReportPtr stored = container_.reports().getReportById(reportId_)) return *stored;
    return *report_;
}

bool ReportEditorScreen::isReadOnly() const {
    return missing_ || !patient_ || current().status == ReportStatus::finalized;
}

int ReportEditorScreen::pendingCount() const {
    if (missing_) return 0;
    return static_cast<int>(pendingReviewKeys(reportTemplateForApiId(templateId().apiId()), values_, reviewed_, notes_, plausibility_).size());
}

std::vector<StaleValue> ReportEditorScreen::staleNarrativeValues() const {
    if (missing_) return {};
    return staleNarrative(reportTemplateForApiId(templateId().apiId()), values_, notes_);
}

void ReportEditorScreen::confirmDefaults() {
    if (isReadOnly()) return;
    const QStringList keys = unconfirmedDefaults(values_, reviewed_, notes_);
    if (keys.isEmpty()) return;
    for (const QString& key : keys) reviewed_.insert(key, true);
    form_->refresh(values_, reviewed_, notes_, plausibility_);
    markDirty();
    refreshSummary();
}

void ReportEditorScreen::keepNarrative() {
    if (isReadOnly()) return;
    notes_.narrativeFrom = narrativeSource(reportTemplateForApiId(templateId().apiId()), values_);
    markDirty();
    refreshNarrativeNote();
}

void ReportEditorScreen::recheck() {
    if (isReadOnly()) return;
    const ReportTemplate& t = reportTemplateForApiId(templateId().apiId());
    QStringList ignored;
    plausibility_ = recheckValues(t, values_, notes_, ignored, checkContext_);
    if (form_) form_->refresh(values_, reviewed_, notes_, plausibility_);
    const Report r = current();
    banner_->setWarnings(withPlausibilityWarnings(r.warnings, plausibility_), r.manualReviewRequired);
    refreshSummary();
    refreshNarrativeNote();
}

void ReportEditorScreen::refreshNarrativeNote() {
    if (!narrativeNote_) return;
    const std::vector<StaleValue> stale = isReadOnly() ? std::vector<StaleValue>() : staleNarrativeValues();
    narrativeNote_->setVisible(!stale.empty());
    QStringList lines{text::staleTitle()};
    for (const QString& line : staleLines(stale)) lines << QStringLiteral("\u2022 ") + line;
    narrativeNoteText_->setText(lines.join(u'\n'));
}

void ReportEditorScreen::buildEditor() {
    // What stands above the report: the patient, the header, the notes. Above the panes when they
    // stand side by side; in a short or narrow window it scrolls away with them.
    top_ = new QWidget(this);
    auto* top = new QVBoxLayout(top_);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    if (patient_) {
        auto* open = button(text::openPatient(), Icon::openInNew, "text", AppTheme::outline, nullptr);
        open->setObjectName(QStringLiteral("openPatient"));
        const QString to = QStringLiteral("/patients/") + patient_->id;
        connect(open, &QPushButton::clicked, this, [this, to] { router_.go(to); });
        top->addWidget(new PatientSummaryCard(*patient_, true, open, this));
        top->addSpacing(12);
    }
    top->addWidget(buildHeader());
    top->addSpacing(16);

    // Why nothing can be changed: information about the report, not an error.
    readOnlyNote_ = plainLabel({}, AppTheme::TextStyle::bodyMedium, AppTheme::onSurface, this);
    readOnlyNote_->setObjectName(QStringLiteral("readOnlyNote"));
    readOnlyNote_->setWordWrap(true);
    readOnlyNote_->setStyleSheet(QStringLiteral("QLabel#readOnlyNote { background: %1; border-left: 4px solid %2; padding: 10px 12px; }")
                                     .arg(AppTheme::css(AppTheme::secondaryContainer), AppTheme::css(AppTheme::primary)));
    top->addWidget(readOnlyNote_);
    top->addSpacing(12);

    banner_ = new WarningsBanner(this);
    top->addWidget(banner_);

    summary_ = new PaintedBox(QColor(QRgb(0xFFF4D6)), QColor(QRgb(0xB45309)), 4, this);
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
    confirmDefaultsButton_ = button(text::confirmDefaults(0), Icon::check, "text", QColor(QRgb(0xB45309)), summary_);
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
    narrativeNote_ = new PaintedBox(QColor(QRgb(0xFFF4D6)), QColor(QRgb(0xB45309)), 4, body_);
    narrativeNote_->setObjectName(QStringLiteral("staleNarrative"));
    auto* noteColumn = new QVBoxLayout(narrativeNote_);
    noteColumn->setContentsMargins(16, 10, 12, 10);
    noteColumn->setSpacing(6);
    narrativeNoteText_ = plainLabel({}, AppTheme::TextStyle::bodySmall, QColor(QRgb(0x7A4F01)), narrativeNote_);
    narrativeNoteText_->setObjectName(QStringLiteral("staleNarrativeText"));
    narrativeNoteText_->setWordWrap(true);
    noteColumn->addWidget(narrativeNoteText_);
    auto* noteActions = new QHBoxLayout;
    auto* rewrite = button(text::rewriteNarrative(), Icon::refresh, "outlined", AppTheme::primary, narrativeNote_);
    rewrite->setObjectName(QStringLiteral("rewriteNarrative"));
    connect(rewrite, &QPushButton::clicked, this, [this] { detach(regenerate(), QStringLiteral("Rewriting the narrative")); });
    noteActions->addWidget(rewrite);
    auto* keep = button(text::keepNarrative(), Icon::check, "text", AppTheme::outline, narrativeNote_);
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
    findings_->setPlainText(report_->findings.value_or(QString()));
    findings_->setMinimumHeight(120);
    findings_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: none; padding: 6px; }")
                                 .arg(AppTheme::css(AppTheme::secondaryContainer)));
    connect(findings_, &QPlainTextEdit::textChanged, this, &ReportEditorScreen::markDirty);
    bodyLayout_->addWidget(findings_);
    bodyLayout_->addStretch(1);

    transcriptPane_ = buildTranscriptPane();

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
        if (isReadOnly() && exportButton_->isEnabled()) return exportButton_;
        TemplateFieldInput* first = isReadOnly() ? nullptr : form_->firstPending();
        if (!first) first = form_->input(form_->reportTemplate().fields().value(0).key);
        if (!first) return nullptr;
        if (QScrollArea* scroll = sideBySide_.value_or(true) ? formScroll_ : narrowScroll_) scroll->ensureWidgetVisible(first);
        return first->focusTarget();
    });

    // Keyboard: Ctrl+S saves, Ctrl+Enter finalizes (after the same question as the button).
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, [this] {
        if (saveButton_->isEnabled() && !regenerating_) detach(save(), QStringLiteral("Saving the report"));
    });
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* finalizeKey = new QShortcut(keys, this);
        finalizeKey->setContext(Qt::WidgetWithChildrenShortcut);
        connect(finalizeKey, &QShortcut::activated, this, [this] {
            if (finalizeButton_->isVisible() && finalizeButton_->isEnabled() && !regenerating_)
                detach(finalize(), QStringLiteral("Finalizing the report"));
        });
    }
}

QWidget* ReportEditorScreen::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("editorHeader"));
    // One row where it fits; on a narrow window the actions wrap under the reference.
    auto* row = new WrapLayout(12, header);
    row->setRowsCentred(true);
    auto* titleBlock = new QWidget(header);
    auto* titles = new QVBoxLayout(titleBlock);
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(4);
    titles->addWidget(plainLabel(text::caption(), AppTheme::TextStyle::labelSmall, AppTheme::secondary, header, QFont::Bold));
    refLabel_ = plainLabel(QStringLiteral("Ref: CV-") + reportId_.left(8).toUpper(), AppTheme::TextStyle::headlineSmall,
                           AppTheme::onSurface, header, QFont::DemiBold);
    refLabel_->setObjectName(QStringLiteral("reportRef"));
    titles->addWidget(refLabel_);
    row->addWidget(titleBlock);

    selectorBox_ = new PaintedBox(AppTheme::secondaryContainer, {}, 0, header);
    selectorBox_->setObjectName(QStringLiteral("templateSelector"));
    auto* sel = new QHBoxLayout(selectorBox_);
    sel->setContentsMargins(12, 4, 12, 4);
    sel->setSpacing(8);
    QLabel* templateCaption = plainLabel(text::templateCaption(), AppTheme::TextStyle::labelSmall, AppTheme::secondary, selectorBox_, QFont::Bold);
    sel->addWidget(templateCaption);
    templateBox_ = new QComboBox(selectorBox_);
    labelField(templateCaption, templateBox_, tr("Template"));
    templateBox_->setObjectName(QStringLiteral("templateList"));
    for (TemplateId id : offeredTemplates()) templateBox_->addItem(id.label(), static_cast<int>(TemplateId::Value(id)));
    connect(templateBox_, &QComboBox::activated, this, [this](int index) {
        const TemplateId chosen = offeredTemplates().value(index, TemplateId::msdStage);
        // A report on a template the list does not offer shows the first; choosing it is a change.
        if (chosen == templateId()) return;
        detach(changeTemplate(chosen), QStringLiteral("Switching the template"));
    });
    sel->addWidget(templateBox_);
    confidenceLabel_ = plainLabel({}, AppTheme::TextStyle::labelMedium, AppTheme::outline, selectorBox_);
    confidenceLabel_->setObjectName(QStringLiteral("templateConfidence"));
    sel->addWidget(confidenceLabel_);
    row->addWidget(selectorBox_);

    statusLabel_ = plainLabel({}, AppTheme::TextStyle::labelSmall, AppTheme::draftText, header, QFont::Bold);
    statusLabel_->setObjectName(QStringLiteral("reportStatus"));
    statusLabel_->setContentsMargins(10, 4, 10, 4);
    statusLabel_->setAutoFillBackground(true);
    row->addWidget(statusLabel_);

    saveButton_ = button(text::save(), Icon::save, "text", AppTheme::outline, header);
    saveButton_->setObjectName(QStringLiteral("saveReport"));
    saveButton_->setToolTip(tr("Save (Ctrl+S)"));
    connect(saveButton_, &QPushButton::clicked, this, [this] { detach(save(), QStringLiteral("Saving the report")); });
    row->addWidget(saveButton_);
    exportButton_ = button(text::exportPdf(), Icon::pictureAsPdf, "outlined", AppTheme::primary, header);
    exportButton_->setObjectName(QStringLiteral("exportPdf"));
    connect(exportButton_, &QPushButton::clicked, this, [this] { detach(exportPdf(), QStringLiteral("Exporting the report")); });
    row->addWidget(exportButton_);
    finalizeButton_ = button(text::finalize(), Icon::check, "dark", AppTheme::onTertiary, header);
    finalizeButton_->setObjectName(QStringLiteral("finalizeReport"));
    finalizeButton_->setToolTip(tr("Finalize (Ctrl+Enter)"));
    finalizeButton_->setStyleSheet(QStringLiteral("padding: 10px 16px;"));
    connect(finalizeButton_, &QPushButton::clicked, this, [this] { detach(finalize(), QStringLiteral("Finalizing the report")); });
    row->addWidget(finalizeButton_);
    // The reference takes the free space before the actions, or a row of its own when they do not
    // fit beside it.
    row->setWidthRule([row](int index, int available) {
        if (index != 0) return -1;
        int others = 0;
        for (int i = 1; i < row->count(); ++i)
            if (!row->itemAt(i)->isEmpty()) others += row->itemAt(i)->sizeHint().width() + 12;
        const int wanted = row->itemAt(0)->sizeHint().width();
        return available - others >= wanted ? available - others : available;
    });

    auto* column = new QWidget(this);
    auto* lines = new QVBoxLayout(column);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    lines->addWidget(header);
    versionsLabel_ = plainLabel({}, AppTheme::TextStyle::bodySmall, AppTheme::outline, column);
    versionsLabel_->setObjectName(QStringLiteral("reportVersions"));
    versionsLabel_->setWordWrap(true);
    lines->addWidget(versionsLabel_);
    return column;
}

QWidget* ReportEditorScreen::buildTranscriptPane() {
    auto* pane = new PaintedBox(AppTheme::card, {}, 0, nullptr);
    pane->setObjectName(QStringLiteral("transcriptPane"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* title = new QHBoxLayout;
    auto* mic = new QLabel(pane);
    mic->setPixmap(AppIcons::pixmap(Icon::mic, 18, AppTheme::secondary));
    mic->setAccessibleName(tr("Microphone"));
    title->addWidget(mic);
    QLabel* transcriptCaption = plainLabel(text::transcriptTitle(), AppTheme::TextStyle::labelSmall, AppTheme::secondary, pane, QFont::Bold);
    title->addWidget(transcriptCaption, 1);
    lockButton_ = new QToolButton(pane);
    lockButton_->setObjectName(QStringLiteral("transcriptLock"));
    lockButton_->setAutoRaise(true);
    connect(lockButton_, &QToolButton::clicked, this, [this] {
        transcriptEditable_ = !transcriptEditable_;
        followStore();
    });
    title->addWidget(lockButton_);
    column->addLayout(title);

    transcript_ = new QPlainTextEdit(pane);
    transcript_->setObjectName(QStringLiteral("transcript"));
    labelField(transcriptCaption, transcript_, tr("Original transcript"));
    transcript_->setPlaceholderText(text::transcriptHint());
    transcript_->setPlainText(report_->transcript.value_or(QString()));
    transcript_->setReadOnly(true);
    transcript_->setTabChangesFocus(true);
    transcript_->setMinimumHeight(80);  // four lines; it takes what room there is
    transcript_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: none; padding: 6px; }")
                                   .arg(AppTheme::css(AppTheme::surface)));
    connect(transcript_, &QPlainTextEdit::textChanged, this, &ReportEditorScreen::markDirty);
    column->addWidget(transcript_, 1);

    if (RecordingPtr rec = container_.recordings().forReport(reportId_)) {
        column->addSpacing(4);
        column->addWidget(plainLabel(text::sourceRecording(), AppTheme::TextStyle::labelSmall, AppTheme::secondary, pane, QFont::Bold));
        auto* tile = new RecordingTile(*rec, true, {}, nullptr, pane);
        const QString to = QStringLiteral("/recordings/") + rec->id;
        connect(tile, &RecordingTile::clicked, this, [this, to] { router_.go(to); });
        column->addWidget(tile);
    }

    auto* divider = new QFrame(pane);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::outlineVariant)));
    column->addWidget(divider);
    auto* actions = new QHBoxLayout;
    regenerateButton_ = button(text::regenerate(), Icon::refresh, "outlined", AppTheme::primary, pane);
    regenerateButton_->setObjectName(QStringLiteral("regenerate"));
    regenerateButton_->setStyleSheet(QStringLiteral("padding: 8px 14px;"));
    connect(regenerateButton_, &QPushButton::clicked, this, [this] { detach(regenerate(), QStringLiteral("Regenerating the report")); });
    actions->addWidget(regenerateButton_);
    actions->addStretch(1);
    moreButton_ = button(text::more(), Icon::expandMore, "text", AppTheme::outline, pane);
    moreButton_->setObjectName(QStringLiteral("moreInstructions"));
    moreButton_->setStyleSheet(QStringLiteral("padding: 8px 8px;"));
    connect(moreButton_, &QPushButton::clicked, this, [this] {
        showInstructions_ = !showInstructions_;
        instructionsBox_->setVisible(showInstructions_);
        moreButton_->setText(showInstructions_ ? text::less() : text::more());
        moreButton_->setIcon(AppIcons::icon(showInstructions_ ? Icon::expandLess : Icon::expandMore, 18, AppTheme::outline));
    });
    actions->addWidget(moreButton_);
    column->addLayout(actions);

    instructionsBox_ = new QWidget(pane);
    auto* ins = new QVBoxLayout(instructionsBox_);
    ins->setContentsMargins(0, 0, 0, 0);
    ins->setSpacing(4);
    QLabel* instructionsCaption = plainLabel(text::instructionsLabel(), AppTheme::TextStyle::labelSmall, AppTheme::secondary, instructionsBox_, QFont::Bold);
    ins->addWidget(instructionsCaption);
    instructions_ = new QPlainTextEdit(instructionsBox_);
    labelField(instructionsCaption, instructions_);
    instructions_->setObjectName(QStringLiteral("instructions"));
    instructions_->setPlaceholderText(text::instructionsHint());
    instructions_->setTabChangesFocus(true);
    const int line = instructions_->fontMetrics().lineSpacing();
    instructions_->setMinimumHeight(2 * line + 12);
    instructions_->setMaximumHeight(3 * line + 12);
    ins->addWidget(instructions_);
    auto* helper = plainLabel(text::instructionsHelper(), AppTheme::TextStyle::bodySmall, AppTheme::outline, instructionsBox_);
    helper->setWordWrap(true);
    ins->addWidget(helper);
    instructionsBox_->setVisible(false);
    column->addWidget(instructionsBox_);
    return pane;
}

void ReportEditorScreen::rebuildForm() {
    const ReportTemplate& t = reportTemplateForApiId(templateId().apiId());
    templateTitle_->setText(t.title);
    const bool hadFocus = form_ && form_->isAncestorOf(QApplication::focusWidget());
    if (form_) {
        bodyLayout_->removeWidget(form_);
        form_->hide();
        form_->deleteLater();
    }
    ++formVersion_;
    form_ = new TemplateForm(t, values_, reviewed_, !isReadOnly(), body_, notes_, plausibility_);
    form_->setObjectName(QStringLiteral("templateForm"));
    bodyLayout_->insertWidget(3, form_);
    // In the order the screen reads: the transcript pane, the form, then the narrative.
    const QList<QWidget*> paneStops = tabStopsIn(transcriptPane_);
    placeInTabOrder(placeInTabOrder(paneStops.isEmpty() ? nullptr : paneStops.last(), tabStopsIn(form_)), {findings_});
    connect(form_, &TemplateForm::changed, this, [this] {
        values_ = form_->values();
        reviewed_ = form_->reviewed();
        notes_ = form_->notes();
        markDirty();
        recheck();
    });
    refreshSummary();
    refreshNarrativeNote();
    if (hadFocus)
        if (TemplateFieldInput* first = form_->firstPending(); first && first->focusTarget()) first->focusTarget()->setFocus();
}

void ReportEditorScreen::markDirty() {
    if (!report_ || isReadOnly()) return;
    dirty_ = true;
}

void ReportEditorScreen::refreshSummary() {
    if (!summary_) return;
    const int pending = pendingCount();
    const int defaults = static_cast<int>(unconfirmedDefaults(values_, reviewed_, notes_).size());
    const int warnings = static_cast<int>(openWarnings(plausibility_, reviewed_).size());
    const QString line = text::pendingLine(pending, text::pendingDetail(defaults, warnings));
    const bool news = !summaryText_->text().isEmpty() && summaryText_->text() != line;
    summary_->setVisible(pending > 0);
    summaryText_->setText(line);
    confirmDefaultsButton_->setText(text::confirmDefaults(defaults));
    confirmDefaultsButton_->setVisible(defaults > 0 && !isReadOnly());
    // Marking a field reviewed is heard as the count that is left, the last one as the end of it.
    if (news) announce(this, pending > 0 ? line : text::allReviewed());
}

void ReportEditorScreen::followStore() {
    if (missing_) return;
    const Report r = current();
    const bool finalized = r.status == ReportStatus::finalized;
    const bool readOnly = isReadOnly();

    // Status label.
    statusLabel_->setText(enumName(r.status).toUpper());
    QPalette pal = statusLabel_->palette();
    pal.setColor(QPalette::Window, finalized ? AppTheme::finalizedBackground : AppTheme::draftBackground);
    pal.setColor(QPalette::WindowText, finalized ? AppTheme::finalizedText : AppTheme::draftText);
    statusLabel_->setPalette(pal);

    // Template selector.
    const TemplateId id = templateIdFor(r);
    const int shown = std::max<int>(0, offeredTemplates().indexOf(id));
    templateBox_->setCurrentIndex(shown);
    templateBox_->setEnabled(!readOnly);
    confidenceLabel_->setVisible(r.templateConfidence.has_value());
    if (r.templateConfidence) confidenceLabel_->setText(text::confidence(*r.templateConfidence));
    setPlainToolTip(selectorBox_, r.templateSelectionReason ? *r.templateSelectionReason : text::autoLoaded());

    // Actions. Nothing that writes is offered for a report that must not change.
    saveButton_->setEnabled(!readOnly);
    exportButton_->setEnabled(patient_.has_value());
    finalizeButton_->setVisible(!finalized);
    finalizeButton_->setEnabled(!readOnly);
    regenerateButton_->setEnabled(!readOnly);
    lockButton_->setEnabled(!readOnly);
    if (readOnly) transcriptEditable_ = false;
    transcript_->setReadOnly(!transcriptEditable_);
    lockButton_->setIcon(AppIcons::icon(transcriptEditable_ ? Icon::lockOpen : Icon::edit, 18, AppTheme::secondary));
    lockButton_->setToolTip(transcriptEditable_ ? text::lockTranscript() : text::editTranscript());
    lockButton_->setAccessibleName(lockButton_->toolTip());
    findings_->setReadOnly(readOnly);
    if (form_ && form_->isEditable() == readOnly) rebuildForm();

    banner_->setWarnings(readOnly ? r.warnings : withPlausibilityWarnings(r.warnings, plausibility_), r.manualReviewRequired);
    refreshNarrativeNote();

    if (!patient_) readOnlyNote_->setText(text::patientMissing());
    else if (finalized) readOnlyNote_->setText(text::finalizedNote());
    readOnlyNote_->setVisible(readOnly);

    QStringList versions;
    if (finalized || r.finalizedAt) {
        for (const auto& v : container_.reportVersions().of(r.id))
            versions << tr("Version %1 · finalized %2").arg(v->version).arg(v->finalizedAt.format(QStringLiteral("yyyy-MM-dd HH:mm")));
    }
    versionsLabel_->setText(versions.join(QStringLiteral("   ")));
    versionsLabel_->setVisible(!versions.isEmpty());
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

Report ReportEditorScreen::composeUpdated() const {
    return composeUpdated(values_, reviewed_, notes_, plausibility_, findings_->toPlainText());
}

Report ReportEditorScreen::composeUpdated(const ValuesMap& values, const ReviewedMap& reviewed, const ValueNotes& notes,
                                          const std::vector<PlausibilityWarning>& plausibility, const QString& findings) const {
    const Report base = current();
    Report::Changes c;
    c.transcript = trimmedOrNone(transcript_->toPlainText());
    c.msd = decimal(values.value(QStringLiteral("msd")));
    c.crl = decimal(values.value(QStringLiteral("crl")));
    c.fhr = whole(values.value(QStringLiteral("fhr")));
    c.gestationalAge = trimmedOrNone(values.value(QStringLiteral("ga")));
    if (const auto edd = trimmedOrNone(values.value(QStringLiteral("edd")))) {
        const Json text = edd->toStdString();
        c.edd = findings_readers::parseEdd(&text);
    }
    c.impression = trimmedOrNone(values.value(QStringLiteral("impression")));
    c.yolkSacPresent = presence(values.value(QStringLiteral("yolk_sac")));
    c.fetalPoleVisualized = presence(values.value(QStringLiteral("embryonic_pole")));
    // An emptied narrative is stored empty: absent would keep the old text.
    c.findings = findings.trimmed();
    c.warnings = withPlausibilityWarnings(base.warnings, plausibility);
    c.structuredJson = Report::encodeStructured(values, reviewed, notes);
    c.updatedAt = Clock::now();
    // Once the transcript is saved with edits, the stored extraction must still say which text it
    // came from, or reopening the report would take the edit for the original.
    if (extractedFrom_)
        if (auto extraction = decodeJsonMap(base.rawExtractedFindings); extraction && !extraction->contains(kSourceTranscript)) {
            (*extraction)[kSourceTranscript] = extractedFrom_->toStdString();
            c.rawExtractedFindings = jsonText(*extraction);
        }
    return base.copyWith(c);
}

QCoro::Task<bool> ReportEditorScreen::save() {
    if (isReadOnly()) co_return false;
    QPointer<ReportEditorScreen> self(this);
    AppContainer& container = container_;
    const Report updated = composeUpdated();
    try {
        co_await container.reports().updateReport(updated);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("Saving report %1 failed: %2").arg(updated.id, QString::fromUtf8(e.what())));
        co_return false;
    }
    if (!self) co_return true;
    // Edits made while the write ran are still unsaved.
    if (self->composeUpdated().copyWith({.updatedAt = updated.updatedAt}) == updated) self->dirty_ = false;
    container.notices().show(text::saved(), 2s);
    co_return true;
}

QCoro::Task<bool> ReportEditorScreen::finalize() {
    if (isReadOnly()) co_return false;
    QPointer<ReportEditorScreen> self(this);
    // Finalizing freezes the report: say what is still open before it happens.
    const ReportTemplate& t = reportTemplateForApiId(templateId().apiId());
    QList<TemplateField> notObtained;
    for (const TemplateField& f : t.fields())
        if (f.required && values_.value(f.key).trimmed().isEmpty()) notObtained << f;
    const auto list = [](const QStringList& items) {
        QStringList out;
        for (const QString& item : items) out << QStringLiteral("\u2022 ") + item;
        return out.join(u'\n');
    };
    QStringList lines;
    const int pending = pendingCount();
    if (pending > 0) {
        const QString detail = text::pendingDetail(static_cast<int>(unconfirmedDefaults(values_, reviewed_, notes_).size()),
                                                   static_cast<int>(openWarnings(plausibility_, reviewed_).size()));
        lines << text::pendingLine(pending, detail);
    }
    if (const std::vector<StaleValue> stale = staleNarrativeValues(); !stale.empty())
        lines << text::staleQuestion() + u'\n' + list(staleLines(stale));
    if (const int defaults = static_cast<int>(unconfirmedDefaults(values_, reviewed_, notes_).size()); defaults > 0)
        lines << text::defaultsQuestion(defaults);
    if (const auto open = openWarnings(plausibility_, reviewed_); !open.empty()) {
        QStringList texts;
        for (const PlausibilityWarning& w : open) texts << w.text.mid(kPlausibilityPrefix.size());
        lines << text::warningsQuestion() + u'\n' + list(texts);
    }
    if (!notObtained.isEmpty()) lines << text::notObtainedQuestion(static_cast<int>(notObtained.size()));
    if (values_.value(QStringLiteral("impression")).trimmed().isEmpty()) lines << tr("No impression is given.");
    lines << text::finalizeText();
    const DialogQuestion question{text::finalizeTitle(), lines.join(QStringLiteral("\n\n")), text::finalize(), false};
    if (dialogs_.ask(this, question) != DialogAnswer::confirm) co_return false;
    // One line per field without a value: why it was not obtained, printed beside it. Taken
    // only once every reason is given: a cancelled question leaves the report as it was.
    InsertionOrderedMap<QString> reasons;
    for (const TemplateField& f : notObtained) {
        TextQuestion question;
        question.title = text::reasonTitle();
        question.text = text::reasonText(f.label);
        question.hint = text::defaultReason();
        question.initial = text::defaultReason();
        question.fieldName = f.label;
        const std::optional<QString> reason = dialogs_.askText(this, question);
        if (!reason || !self) co_return false;
        reasons.insert(f.key, reason->isEmpty() ? text::defaultReason() : *reason);
    }
    for (const auto& [key, reason] : reasons) {
        notes_.notObtained.insert(key, reason);
        reviewed_.insert(key, true);
    }
    // The name the report is signed with is the one of the moment it is finalized, kept with it.
    if (values_.value(QStringLiteral("sonographer")).trimmed().isEmpty() && t.fieldByKey(QStringLiteral("sonographer")))
        if (const auto name = container_.settings().sonographerName(); name && !name->trimmed().isEmpty())
            values_.insert(QStringLiteral("sonographer"), name->trimmed());

    AppContainer& container = container_;
    AppRouter& router = router_;
    const QString id = reportId_;
    const bool saved = co_await save();
    if (!saved) co_return false;
    int64_t version = 0;
    try {
        version = co_await container.reports().finalizeReport(id);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("Finalizing report %1 failed: %2").arg(id, QString::fromUtf8(e.what())));
        co_return false;
    }
    // Said in place of the save's notice: the version just frozen is what the user signed.
    container.notices().show(text::finalizedNotice(version), 4s);
    if (self && self->isVisible()) router.go(QStringLiteral("/"));
    co_return true;
}

QCoro::Task<void> ReportEditorScreen::exportPdf() {
    if (!patient_ || missing_) co_return;
    QPointer<ReportEditorScreen> self(this);
    AppContainer& container = container_;
    // A finalized report prints as it was frozen: no save, nothing of today's settings added.
    if (!isReadOnly()) {
        const bool saved = co_await save();
        if (!saved || !self) co_return;
    }
    const Patient patient = *self->patient_;
    const Report report = self->current();
    try {
        co_await showReportPreview(self, container.pdf(), container.reportPrinter(), patient, report, &container.fileManager());
    } catch (const std::exception& e) {
        container.notices().show(text::exportFailed().arg(QString::fromUtf8(e.what())), 4s);
    }
}

QCoro::Task<void> ReportEditorScreen::changeTemplate(TemplateId chosen) {
    if (isReadOnly()) co_return;
    const Report base = current();
    const TemplateId was = templateIdFor(base);
    if (chosen == was) co_return;
    const ReportTemplate& from = reportTemplateForApiId(was.apiId());
    const ReportTemplate& to = reportTemplateForApiId(chosen.apiId());
    ValuesMap next;
    if (const auto extraction = decodeJsonMap(base.rawExtractedFindings)) next = ExtractionMapper::fromExtraction(*extraction, to);
    for (const auto& [key, value] : values_) next.insert(key, value);
    // What the form shows is what is stored and printed: the new template's defaults included,
    // known as defaults. The screen shows them only once they are stored, so that a failed write
    // leaves the form and what a later Save writes the same.
    ValueNotes notes = notes_;
    if (!notes.defaults) notes.defaults = QStringList();
    for (const TemplateField& f : to.fields())
        if (f.defaultValue && !f.defaultValue->isEmpty() && !next.contains(f.key) && !notes.defaults->contains(f.key))
            *notes.defaults << f.key;
    ValuesMap values = to.applyDefaults(next);
    const ReviewedMap reviewed = marksFor(from, to, reviewed_);
    QStringList ignored;
    const std::vector<PlausibilityWarning> plausibility = recheckValues(to, values, notes, ignored, container_.checkContext(base));

    QPointer<ReportEditorScreen> self(this);
    AppContainer& container = container_;
    const Report updated = composeUpdated(values, reviewed, notes, plausibility, findings_->toPlainText())
                               .copyWith({.templateType = chosen.templateType(), .templateOverride = chosen.apiId()});
    try {
        co_await container.reports().updateReport(updated);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("Changing the template failed: %1").arg(QString::fromUtf8(e.what())));
        if (self) self->followStore();
        co_return;
    }
    if (!self) co_return;
    self->values_ = values;
    self->reviewed_ = reviewed;
    self->notes_ = notes;
    self->plausibility_ = plausibility;
    self->dirty_ = false;
    self->rebuildForm();
    self->followStore();
}

QCoro::Task<void> ReportEditorScreen::regenerate() {
    if (isReadOnly() || regenerating_) co_return;
    QPointer<ReportEditorScreen> self(this);
    AppContainer& container = container_;
    const Report base = current();
    const Json previous = decodeJsonMap(base.rawReportBody).value_or(Json::object());
    const std::optional<Json> stored = decodeJsonMap(base.rawExtractedFindings);
    const QString transcript = transcript_->toPlainText().trimmed();
    std::optional<QString> edited;
    if (!transcript.isEmpty() && transcript != extractedFrom_.value_or(QString()).trimmed()) edited = transcript;
    const std::optional<QString> instructions = trimmedOrNone(instructions_->toPlainText());
    const TemplateId id = templateIdFor(base);
    const ReportTemplate& t = reportTemplateForApiId(id.apiId());
    const QString hint = id.scanTypeHint();
    const bool storedFindings = stored && stored->contains("findings") && (*stored)["findings"].is_object() &&
                                !(*stored)["findings"].empty();
    const bool fresh = edited.has_value() || !storedFindings;
    const std::optional<Patient> patient = patient_;

    setRegenerating(true);
    std::optional<Json> extraction = stored;
    bool extracted = false;
    try {
        if (fresh && patient && !transcript.isEmpty()) {
            Json got = co_await container.reportGeneration().extract(*patient, hint, transcript);
            if (!self) co_return;
            got[kSourceTranscript] = transcript.toStdString();
            extraction = std::move(got);
            extracted = true;
        }
        // A fresh extraction speaks for the edited transcript; otherwise the narrative is written
        // from the values as they stand on the form (never from defaults nobody confirmed).
        if (!extracted) {
            ValuesMap said = self->values_;
            for (const QString& key : unconfirmedDefaults(self->values_, self->reviewed_, self->notes_)) said.remove(key);
            extraction = ExtractionMapper::toExtraction(said, t, extraction.value_or(Json::object()));
        }
        RegenerateRequest request;
        request.previousReport = previous;
        request.editedTranscript = edited;
        Json sent = *extraction;
        sent.erase(kSourceTranscript);
        request.editedFindings = sent;
        request.templateOverride = id;
        request.instructions = instructions;
        request.scanTypeHint = hint;
        const RegenerateResult result = co_await container.reportGeneration().regenerate(request);
        // Once the screen is gone its results are not applied: nobody would see what they changed.
        if (!self) co_return;

        ValuesMap next = self->values_;
        const ValuesMap mapped = ExtractionMapper::fromExtraction(sent, t);
        ValueNotes notes = self->notes_;
        if (extracted)
            for (const auto& [key, value] : mapped) {
                next.insert(key, value);
                // Dictated now: no longer the template's or the program's value.
                if (notes.defaults) notes.defaults->removeAll(key);
                notes.calculated.remove(key);
            }
        findings_readers::overlayNarrative(next, result.report);
        notes.narrativeFrom = narrativeSource(t, mapped);
        // The narrative follows the same rule as when the report was first made.
        const Json* section = result.report.sections.is_object() && result.report.sections.contains("findings")
                                  ? &result.report.sections["findings"]
                                  : nullptr;
        const std::optional<QString> narrative = findings_readers::sectionText(section);
        // A regeneration without narrative leaves none: the old one was written from other values.
        const QString findingsText = (narrative ? *narrative : result.report.renderedText).trimmed();
        QStringList ignored;
        const std::vector<PlausibilityWarning> plausibility = recheckValues(t, next, notes, ignored, container_.checkContext(base));

        Report::Changes more{.templateType = id.templateType(),
                             .rawReportBody = jsonText(result.report.toJson()),
                             .warnings = withPlausibilityWarnings(result.warnings, plausibility),
                             .manualReviewRequired = result.manualReviewRequired || result.templateSelection.manualReviewRequired,
                             .templateSelectionReason = result.templateSelection.selectionReason,
                             .templateConfidence = result.templateSelection.confidence,
                             .templateOverride = id.apiId()};
        if (extracted) more.rawExtractedFindings = jsonText(*extraction);
        const Report updated = self->composeUpdated(next, self->reviewed_, notes, plausibility, findingsText).copyWith(more);
        // The screen shows the results once they are stored: a failed write leaves it as it was.
        co_await container.reports().updateReport(updated);
        if (!self) co_return;
        self->values_ = next;
        self->notes_ = notes;
        self->plausibility_ = plausibility;
        {
            const QSignalBlocker quiet(self->findings_);
            if (self->findings_->toPlainText() != findingsText) self->findings_->setPlainText(findingsText);
        }
        if (extracted) self->extractedFrom_ = transcript;
        self->dirty_ = false;
        self->rebuildForm();
    } catch (const ApiError& e) {
        if (self) container.notices().show(e.userMessage(), 4s);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("Regenerating report failed: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!self) co_return;
    self->setRegenerating(false);
    self->followStore();
}

bool ReportEditorScreen::mayLeave(const QString& to) {
    if (!dirty_ || isReadOnly()) return true;
    const DialogQuestion question{text::discardTitle(), text::discardText(), {}, false, true};
    switch (dialogs_.ask(this, question)) {
    case DialogAnswer::discard: dirty_ = false; return true;
    case DialogAnswer::save: detach(saveAndLeave(to), QStringLiteral("Saving the report before leaving")); return false;
    default: return false;
    }
}

QCoro::Task<bool> ReportEditorScreen::saveAndLeave(QString to) {
    QPointer<ReportEditorScreen> self(this);
    AppRouter& router = router_;
    const bool saved = co_await save();
    if (!saved || !self) co_return saved;
    self->dirty_ = false;
    if (to.isEmpty()) {
        if (QWidget* w = self->window()) w->close();
    } else {
        router.go(to);
    }
    co_return true;
}

}  // namespace corvanta
