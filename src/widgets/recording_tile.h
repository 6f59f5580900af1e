#pragma once
// One recording on one line: its length, when it was made, for whom, what went wrong, and where
// it stands (a coloured badge); and the menu that deletes it with everything that goes with it.

#include "models/recording.h"

#include <QAbstractButton>
#include <QToolButton>

#include <QCoro/QCoroTask>

namespace corvanta {

class Dialogs;
class RecordingSession;
struct RecordingCascadeCounts;

class RecordingTile : public QAbstractButton {
    Q_OBJECT
public:
    // Takes ownership of `trailing` (may be null). `patientName` empty: no name line.
    RecordingTile(const Recording& recording, bool compact, const QString& patientName = {},
                  QWidget* trailing = nullptr, QWidget* parent = nullptr);

    // MM:SS, or HH:MM:SS from one hour on; none counts as zero.
    static QString formatDuration(const std::optional<Duration>& duration);
    struct Badge {
        QString text;
        QColor color;
    };
    static Badge statusBadge(const Recording& recording);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The three-dot menu at the end of a recording's row, with its one entry "Delete recording".
class RecordingDeleteMenu : public QToolButton {
    Q_OBJECT
public:
    RecordingDeleteMenu(Recording recording, RecordingSession& session, Dialogs& dialogs, QWidget* parent = nullptr);

    // The confirmation's sentence for what the deletion takes with it.
    static QString confirmationText(const RecordingCascadeCounts& counts);
    // Asks, and deletes when the answer is Delete.
    QCoro::Task<void> confirm();

private:
    Recording recording_;
    RecordingSession& session_;
    Dialogs& dialogs_;
};

}  // namespace corvanta
