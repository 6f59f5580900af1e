#include "widgets/report_transcript_pane.h"

#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"
#include "widgets/plain_widgets.h"
#include "widgets/recording_tile.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanta {

namespace {

QLabel* caption(const QString& s, QWidget* parent, AppTheme::TextStyle style = AppTheme::TextStyle::labelSmall,
                const QColor& color = AppTheme::secondary, int weight = QFont::Bold) {
    return plainLabel(s, style, color, parent, weight);
}

}  // namespace

ReportTranscriptPane::ReportTranscriptPane(const QString& transcript, const std::optional<Recording>& source, QWidget* parent)
    : RoundedPanel(AppTheme::card, parent) {
    setObjectName(QStringLiteral("transcriptPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* title = new QHBoxLayout;
    auto* mic = new QLabel(this);
    mic->setPixmap(AppIcons::pixmap(Icon::mic, 18, AppTheme::secondary));
    mic->setAccessibleName(tr("Microphone"));
    title->addWidget(mic);
    QLabel* transcriptCaption = caption(tr("ORIGINAL TRANSCRIPT"), this);
    title->addWidget(transcriptCaption, 1);
    lockButton_ = new QToolButton(this);
    lockButton_->setObjectName(QStringLiteral("transcriptLock"));
    lockButton_->setAutoRaise(true);
    connect(lockButton_, &QToolButton::clicked, this, [this] {
        editable_ = !editable_;
        refreshLock();
    });
    title->addWidget(lockButton_);
    column->addLayout(title);

    transcript_ = new QPlainTextEdit(this);
    transcript_->setObjectName(QStringLiteral("transcript"));
    labelField(transcriptCaption, transcript_, tr("Original transcript"));
    transcript_->setPlaceholderText(tr("Transcript will appear here."));
    transcript_->setPlainText(transcript);
    transcript_->setReadOnly(true);
    transcript_->setTabChangesFocus(true);
    transcript_->setMinimumHeight(80);  // four lines; it takes what room there is
    transcript_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: none; padding: 6px; }")
                                   .arg(AppTheme::css(AppTheme::surface)));
    connect(transcript_, &QPlainTextEdit::textChanged, this, [this] { emit transcriptEdited(transcript_->toPlainText()); });
    column->addWidget(transcript_, 1);

    if (source) {
        column->addSpacing(4);
        column->addWidget(caption(tr("SOURCE RECORDING"), this));
        auto* tile = new RecordingTile(*source, true, {}, nullptr, this);
        const QString id = source->id;
        connect(tile, &RecordingTile::clicked, this, [this, id] { emit recordingOpened(id); });
        column->addWidget(tile);
    }

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::outlineVariant)));
    column->addWidget(divider);
    auto* actions = new QHBoxLayout;
    regenerateButton_ = iconButton(tr("Regenerate Report"), Icon::refresh, "outlined", AppTheme::primary, this);
    regenerateButton_->setObjectName(QStringLiteral("regenerate"));
    regenerateButton_->setStyleSheet(QStringLiteral("padding: 8px 14px;"));
    connect(regenerateButton_, &QPushButton::clicked, this, &ReportTranscriptPane::regenerateRequested);
    actions->addWidget(regenerateButton_);
    actions->addStretch(1);
    moreButton_ = iconButton(tr("More"), Icon::expandMore, "text", AppTheme::outline, this);
    moreButton_->setObjectName(QStringLiteral("moreInstructions"));
    moreButton_->setStyleSheet(QStringLiteral("padding: 8px 8px;"));
    connect(moreButton_, &QPushButton::clicked, this, [this] {
        showInstructions_ = !showInstructions_;
        instructionsBox_->setVisible(showInstructions_);
        moreButton_->setText(showInstructions_ ? tr("Less") : tr("More"));
        moreButton_->setIcon(AppIcons::icon(showInstructions_ ? Icon::expandLess : Icon::expandMore, 18, AppTheme::outline));
    });
    actions->addWidget(moreButton_);
    column->addLayout(actions);

    instructionsBox_ = new QWidget(this);
    auto* ins = new QVBoxLayout(instructionsBox_);
    ins->setContentsMargins(0, 0, 0, 0);
    ins->setSpacing(4);
    QLabel* instructionsCaption = caption(tr("Instructions for regeneration (optional)"), instructionsBox_);
    ins->addWidget(instructionsCaption);
    instructions_ = new QPlainTextEdit(instructionsBox_);
    labelField(instructionsCaption, instructions_);
    instructions_->setObjectName(QStringLiteral("instructions"));
    instructions_->setPlaceholderText(tr("e.g. \"Make the impression more concise.\""));
    instructions_->setTabChangesFocus(true);
    const int line = instructions_->fontMetrics().lineSpacing();
    instructions_->setMinimumHeight(2 * line + 12);
    instructions_->setMaximumHeight(3 * line + 12);
    ins->addWidget(instructions_);
    auto* helper = caption(
        tr("Sent to the regenerate endpoint. Backend currently echoes this verbatim — full LLM application is coming."),
        instructionsBox_, AppTheme::TextStyle::bodySmall, AppTheme::outline, 0);
    helper->setWordWrap(true);
    ins->addWidget(helper);
    instructionsBox_->setVisible(false);
    column->addWidget(instructionsBox_);
    refreshLock();
}

QString ReportTranscriptPane::transcript() const { return transcript_->toPlainText(); }

QString ReportTranscriptPane::instructions() const { return instructions_->toPlainText(); }

void ReportTranscriptPane::setChangeable(bool changeable) {
    changeable_ = changeable;
    if (!changeable) editable_ = false;
    refreshLock();
}

void ReportTranscriptPane::refreshLock() {
    regenerateButton_->setEnabled(changeable_);
    lockButton_->setEnabled(changeable_);
    transcript_->setReadOnly(!editable_);
    lockButton_->setIcon(AppIcons::icon(editable_ ? Icon::lockOpen : Icon::edit, 18, AppTheme::secondary));
    lockButton_->setToolTip(editable_ ? tr("Lock transcript") : tr("Edit transcript"));
    lockButton_->setAccessibleName(lockButton_->toolTip());
}

}  // namespace corvanta
