#pragma once
// "/recordings/<id>": everything stored about one take (when, how long, its state, its file, its
// report, what went wrong, its transcript), with the take played inside the program, its file shown
// in the file manager, the pipeline run again, an offline transcript replaced by the service's, and
// the take deleted with everything made from it. Follows the store: a take changed or deleted
// elsewhere shows as it now is.

#include "models/recording.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QPushButton;
class QVBoxLayout;

namespace corvanta {

class AppContainer;
class AppRouter;
class Dialogs;
class TakePlayer;
class TranscribingOverlay;

class RecordingDetailScreen : public QWidget {
    Q_OBJECT
public:
    RecordingDetailScreen(AppContainer& container, AppRouter& router, QString recordingId, Dialogs& dialogs,
                          QWidget* parent = nullptr);

    bool retrying() const { return retrying_; }
    // HH:MM:SS, always with the hours; none counts as zero.
    static QString durationText(const std::optional<Duration>& duration);
    // The delete confirmation's text for the recording as stored now.
    QString deleteConfirmationText() const;

    QCoro::Task<void> retry();
    QCoro::Task<void> confirmReTranscribe();
    QCoro::Task<void> confirmDelete();
    void revealAudio();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<const Recording> read() const;
    void rebuild();
    // Whether the take is being captured or processed now (here or anywhere in the program).
    bool busy() const;

    AppContainer& container_;
    AppRouter& router_;
    QString recordingId_;
    Dialogs& dialogs_;
    bool retrying_ = false;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    TakePlayer* player_;
    TranscribingOverlay* overlay_ = nullptr;
    bool rebuildScheduled_ = false;
    bool wide_ = true;
};

}  // namespace corvanta
