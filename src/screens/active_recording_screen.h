#pragma once
// The dictation screen at "/active-recording/<patient id>", full-window: the state of the take
// (status, running time, warnings, microphone, live waveform, transcript) on the left, the
// patient's report template as a dictation guide on the right, and the three controls at the
// bottom. Everything goes through the recording session; the screen shows its state and moves on
// when a take is done. Space starts and stops a take, P pauses and resumes.

#include "controllers/recording_session.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QComboBox;
class QFrame;
class QLabel;
class QStackedWidget;
class QPushButton;
class QToolButton;

namespace corvanta {

class AppContainer;
class AppRouter;
class Dialogs;
class RecordButton;
class RecordControlButton;
class TranscribingOverlay;
class WaveformVisualizer;

class ActiveRecordingScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSideBySideFrom = 900;

    ActiveRecordingScreen(AppContainer& container, AppRouter& router, QString patientId, Dialogs& dialogs,
                          QWidget* parent = nullptr);
    ~ActiveRecordingScreen() override;

    // The actions behind the controls (tests and the keyboard use them too).
    void onStart();
    void onStop();
    void onPauseOrResume();
    void onSaveWithoutGenerating();
    void onCancel();
    // Imports a dictation recorded elsewhere, chosen in a file dialog, through the same pipeline.
    void onImport();

    // Shows a state of the session (its signal calls this; screenshots and tests may too).
    void showState(const RecordingState& state);

    bool sideBySide() const { return sideBySide_; }
    // The transcript box's text.
    QString transcriptText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildLeftPane();
    QWidget* buildRightPane();
    QWidget* buildMicSelector(QWidget* parent);
    QWidget* buildBottomBar();
    void showDevices();
    void placeErrorBanner();
    void chooseDevice(int index);
    void applyWidth(int width);
    bool online() const;

    AppContainer& container_;
    AppRouter& router_;
    QString patientId_;
    Dialogs& dialogs_;
    RecordingState shown_;
    // What the screen's styling was last set for.
    struct Look {
        RecordingStatus status;
        bool online;
        std::optional<QString> transcript;
        std::optional<QString> error;
        bool operator==(const Look&) const = default;
    };
    std::optional<Look> look_;
    bool limitHandled_ = false;
    bool opened_ = false;
    bool sideBySide_ = true;

    QLabel* title_;
    QToolButton* close_;
    QWidget* panes_;
    QBoxLayout* panesLayout_;
    QFrame* divider_;
    QWidget* errorBanner_;
    QLabel* errorText_;
    TranscribingOverlay* overlay_ = nullptr;
    QLabel* statusWord_;
    QLabel* duration_;
    QWidget* remainingLine_;
    QLabel* remainingText_;
    QWidget* offlineLine_;
    QStackedWidget* deviceChoice_;
    QLabel* deviceNote_;
    QComboBox* devices_;
    WaveformVisualizer* waveform_;
    QLabel* transcript_;
    RecordControlButton* pauseButton_;
    RecordButton* recordButton_;
    RecordControlButton* saveButton_;
    QPushButton* importButton_ = nullptr;
    bool importing_ = false;
};

}  // namespace corvanta
