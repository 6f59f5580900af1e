#pragma once
// The report editor's transcript pane: the dictated transcript (locked until the user chooses to
// edit it), the take it came from, and the regeneration of the report with optional instructions.
// It shows and asks; what an edit or a regeneration does to the report is the open report's
// business (ReportDraft).

#include "models/recording.h"
#include "widgets/rounded_panel.h"

#include <QString>

#include <optional>

class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace corvanta {

class ReportTranscriptPane : public RoundedPanel {
    Q_OBJECT
public:
    ReportTranscriptPane(const QString& transcript, const std::optional<Recording>& source, QWidget* parent = nullptr);

    QString transcript() const;
    QString instructions() const;
    // Whether the pane may change the report: a report that cannot change keeps the transcript
    // locked and offers no regeneration.
    void setChangeable(bool changeable);
    bool isTranscriptEditable() const { return editable_; }

signals:
    void transcriptEdited(const QString& text);
    void regenerateRequested();
    void recordingOpened(const QString& recordingId);

private:
    void refreshLock();

    QPlainTextEdit* transcript_ = nullptr;
    QToolButton* lockButton_ = nullptr;
    QPushButton* regenerateButton_ = nullptr;
    QPushButton* moreButton_ = nullptr;
    QWidget* instructionsBox_ = nullptr;
    QPlainTextEdit* instructions_ = nullptr;
    bool editable_ = false;
    bool changeable_ = true;
    bool showInstructions_ = false;
};

}  // namespace corvanta
