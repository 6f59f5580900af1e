#include "widgets/report_editor_header.h"

#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"
#include "widgets/choice_box.h"
#include "widgets/plain_widgets.h"
#include "widgets/rounded_panel.h"
#include "widgets/wrap_layout.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvanta {

namespace {

QString confidenceText(double value) {
    return QString::number(std::lround(std::clamp(value, 0.0, 1.0) * 100.0)) + QStringLiteral("%");
}

}  // namespace

const QList<TemplateId>& ReportEditorHeader::offeredTemplates() {
    static const QList<TemplateId> ids{TemplateId::msdStage, TemplateId::crlStage, TemplateId::obstetricScan};
    return ids;
}

ReportEditorHeader::ReportEditorHeader(const QString& reportId, QWidget* parent) : QWidget(parent) {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("editorHeader"));
    // One row where it fits; on a narrow window the actions wrap under the reference.
    auto* row = new WrapLayout(12, header);
    row->setRowsCentred(true);
    auto* titleBlock = new QWidget(header);
    auto* titles = new QVBoxLayout(titleBlock);
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(4);
    titles->addWidget(plainLabel(tr("STRUCTURED REPORT REVIEW"), AppTheme::TextStyle::labelSmall, AppTheme::secondary, header, QFont::Bold));
    QLabel* refLabel = plainLabel(QStringLiteral("Ref: CV-") + reportId.left(8).toUpper(), AppTheme::TextStyle::headlineSmall,
                                  AppTheme::onSurface, header, QFont::DemiBold);
    refLabel->setObjectName(QStringLiteral("reportRef"));
    titles->addWidget(refLabel);
    row->addWidget(titleBlock);

    selectorBox_ = new RoundedPanel(AppTheme::secondaryContainer, header);
    selectorBox_->setObjectName(QStringLiteral("templateSelector"));
    auto* sel = new QHBoxLayout(selectorBox_);
    sel->setContentsMargins(12, 4, 12, 4);
    sel->setSpacing(8);
    QLabel* templateCaption = plainLabel(tr("TEMPLATE"), AppTheme::TextStyle::labelSmall, AppTheme::secondary, selectorBox_, QFont::Bold);
    sel->addWidget(templateCaption);
    templateBox_ = new ChoiceBox(selectorBox_);
    labelField(templateCaption, templateBox_, tr("Template"));
    templateBox_->setObjectName(QStringLiteral("templateList"));
    for (TemplateId id : offeredTemplates()) templateBox_->addItem(id.label(), static_cast<int>(TemplateId::Value(id)));
    connect(templateBox_, &QComboBox::activated, this,
            [this](int index) { emit templateChosen(offeredTemplates().value(index, TemplateId::msdStage)); });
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

    saveButton_ = iconButton(tr("Save"), Icon::save, "text", AppTheme::outline, header);
    saveButton_->setObjectName(QStringLiteral("saveReport"));
    saveButton_->setToolTip(tr("Save (Ctrl+S)"));
    connect(saveButton_, &QPushButton::clicked, this, &ReportEditorHeader::saveRequested);
    row->addWidget(saveButton_);
    exportButton_ = iconButton(tr("Export PDF"), Icon::pictureAsPdf, "outlined", AppTheme::primary, header);
    exportButton_->setObjectName(QStringLiteral("exportPdf"));
    connect(exportButton_, &QPushButton::clicked, this, &ReportEditorHeader::exportRequested);
    row->addWidget(exportButton_);
    finalizeButton_ = iconButton(tr("Finalize"), Icon::check, "dark", AppTheme::onTertiary, header);
    finalizeButton_->setObjectName(QStringLiteral("finalizeReport"));
    finalizeButton_->setToolTip(tr("Finalize (Ctrl+Enter)"));
    finalizeButton_->setStyleSheet(QStringLiteral("padding: 10px 16px;"));
    connect(finalizeButton_, &QPushButton::clicked, this, &ReportEditorHeader::finalizeRequested);
    row->addWidget(finalizeButton_);
    // A signed report is corrected by an amendment (a new version, with its reason) or added to
    // by an addendum; it never changes in place.
    amendButton_ = iconButton(tr("Amend"), Icon::edit, "outlined", AppTheme::primary, header);
    amendButton_->setObjectName(QStringLiteral("amendReport"));
    amendButton_->setToolTip(tr("Reopen the signed report to correct it; the signed version is kept"));
    connect(amendButton_, &QPushButton::clicked, this, &ReportEditorHeader::amendRequested);
    row->addWidget(amendButton_);
    addendumButton_ = iconButton(tr("Add addendum"), Icon::add, "outlined", AppTheme::primary, header);
    addendumButton_->setObjectName(QStringLiteral("addAddendum"));
    addendumButton_->setToolTip(tr("Add signed, dated text without changing the findings"));
    connect(addendumButton_, &QPushButton::clicked, this, &ReportEditorHeader::addendumRequested);
    row->addWidget(addendumButton_);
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

    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    lines->addWidget(header);
    amendingLabel_ = plainLabel({}, AppTheme::TextStyle::bodySmall, AppTheme::draftText, this, QFont::DemiBold);
    amendingLabel_->setObjectName(QStringLiteral("amendingNote"));
    amendingLabel_->setWordWrap(true);
    lines->addWidget(amendingLabel_);
    // The signed versions, each a button that prints it as it was signed.
    versionsRow_ = new QWidget(this);
    versionsRow_->setObjectName(QStringLiteral("reportVersionList"));
    auto* versions = new WrapLayout(8, versionsRow_);
    versions->setContentsMargins(0, 0, 0, 0);
    versionsLabel_ = plainLabel({}, AppTheme::TextStyle::bodySmall, AppTheme::outline, versionsRow_);
    versionsLabel_->setObjectName(QStringLiteral("reportVersions"));
    versions->addWidget(versionsLabel_);
    lines->addWidget(versionsRow_);
}

void ReportEditorHeader::setState(const State& state) {
    const bool finalized = state.status == ReportStatus::finalized;
    statusLabel_->setText(enumName(state.status).toUpper());
    QPalette pal = statusLabel_->palette();
    pal.setColor(QPalette::Window, finalized ? AppTheme::finalizedBackground : AppTheme::draftBackground);
    pal.setColor(QPalette::WindowText, finalized ? AppTheme::finalizedText : AppTheme::draftText);
    statusLabel_->setPalette(pal);

    templateBox_->setCurrentIndex(std::max<int>(0, offeredTemplates().indexOf(state.templateId)));
    templateBox_->setEnabled(!state.readOnly);
    confidenceLabel_->setVisible(state.confidence.has_value());
    if (state.confidence) confidenceLabel_->setText(confidenceText(*state.confidence));
    setPlainToolTip(selectorBox_,
                    state.selectionReason.isEmpty() ? tr("Auto-loaded from the selected scan type.") : state.selectionReason);

    // Nothing that writes is offered for a report that must not change.
    saveButton_->setEnabled(!state.readOnly);
    exportButton_->setEnabled(state.exportable);
    finalizeButton_->setVisible(!finalized);
    finalizeButton_->setEnabled(!state.readOnly);

    amendButton_->setVisible(finalized && state.amendable);
    addendumButton_->setVisible(finalized && state.amendable);
    amendingLabel_->setText(state.amending);
    amendingLabel_->setVisible(!state.amending.isEmpty());

    versionsLabel_->setText(tr("Signed versions:"));
    QStringList shown;
    for (const QPushButton* b : versionButtons_) shown << b->text();
    if (shown != state.versions) {
        qDeleteAll(versionButtons_);
        versionButtons_.clear();
        for (int i = 0; i < state.versions.size(); ++i) {
            auto* b = iconButton(state.versions[i], Icon::pictureAsPdf, "text", AppTheme::outline, versionsRow_);
            b->setObjectName(QStringLiteral("reportVersion%1").arg(i + 1));
            b->setToolTip(tr("Print this version as it was signed"));
            connect(b, &QPushButton::clicked, this, [this, i] { emit versionChosen(i); });
            versionsRow_->layout()->addWidget(b);
            versionButtons_.append(b);
        }
    }
    versionsRow_->setVisible(!state.versions.isEmpty());
}

}  // namespace corvanta
