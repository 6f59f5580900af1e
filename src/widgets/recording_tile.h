#pragma once
// One recording on one line: its length, when it was made, for whom, what went wrong, and where
// it stands (a coloured badge); and the menu that deletes it with everything that goes with it.

#include "models/recording.h"

#include <QAbstractButton>
#include <QColor>
#include <QToolButton>

#include <QCoro/QCoroTask>

namespace corvanta {

class Dialogs;
class Notices;
class OfflineQueue;
class RecordingSession;
struct RecordingCascadeCounts;

class RecordingTile : public QAbstractButton {
    Q_OBJECT
public:
    // Takes ownership of `trailing` (may be null). `patientName` empty: no name line. With `queue`, a
    // take it will retry reads PENDING with what it waits for.
    RecordingTile(const Recording& recording, bool compact, const QString& patientName = {},
                  QWidget* trailing = nullptr, QWidget* parent = nullptr, const OfflineQueue* queue = nullptr);

    // MM:SS, or HH:MM:SS from one hour on; none counts as zero.
    static QString formatDuration(const std::optional<Duration>& duration);
    struct Badge {
        QString text;
        QColor color;
    };
    // One word per state, the same on every screen.
    static Badge statusBadge(const Recording& recording, const OfflineQueue* queue = nullptr);

    // What a tile shows of a recording; long lists paint it through a delegate instead of a widget.
    struct Face {
        QString duration;
        QString when;
        QString patientName;
        QString error;
        QString waiting;  // what a pending take waits for, shown where an error would be
        bool offline = false;
        Badge badge;
    };
    static Face faceOf(const Recording& recording, const QString& patientName, const OfflineQueue* queue = nullptr);
    // Paints `face` into `rect` with `font`, leaving `trailingWidth` pixels at the right end free.
    static void paintFace(QPainter& painter, const QRect& rect, const QFont& font, const Face& face, bool compact,
                          bool hovered, int trailingWidth);
    static int heightFor(const QFont& font, const Face& face, bool compact);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The three-dot menu at the end of a recording's row, with its one entry "Delete recording".
class RecordingDeleteMenu : public QToolButton {
    Q_OBJECT
public:
    // `notices` (may be null) hears why a deletion was refused.
    RecordingDeleteMenu(Recording recording, RecordingSession& session, Dialogs& dialogs, QWidget* parent = nullptr,
                        Notices* notices = nullptr);

    // The confirmation's sentence for what the deletion takes with it.
    static QString confirmationText(const RecordingCascadeCounts& counts);
    // What the question says stays: the signed report of the take, with its versions.
    static QString keptReportText(int64_t versions);
    // Asks, and deletes when the answer is Delete; a deletion that fails is told through `notices`.
    QCoro::Task<void> confirm();
    // What the user is told when the store could not delete a take.
    static QString deleteFailedText(const QString& reason);

private:
    Recording recording_;
    RecordingSession& session_;
    Dialogs& dialogs_;
    Notices* notices_;
};

}  // namespace corvanta
