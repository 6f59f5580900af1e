#pragma once
// Plays a take inside the program: play or pause, the position over the length, and a bar to move
// in it. The sound goes through the AudioPlayer it is given, so that tests need no sound device.

#include <QWidget>

#include <memory>

class QLabel;
class QSlider;
class QToolButton;

namespace corvanta {

class AudioPlayer;

class TakePlayer : public QWidget {
    Q_OBJECT
public:
    // Owns `player`.
    TakePlayer(std::unique_ptr<AudioPlayer> player, QWidget* parent = nullptr);
    ~TakePlayer() override;

    // The file to play; loading another stops the one playing.
    void setFile(const QString& path);
    QString file() const { return file_; }
    AudioPlayer& player() { return *player_; }
    // "00:12 / 01:05".
    QString timeText() const;
    // The last failure to play, in words (empty when none).
    QString failure() const { return failure_; }

signals:
    // The user asked to play and the take cannot be played; the reason in words. A file that fails
    // while it loads says so only once the user asks for it.
    void failed(const QString& reason);

private:
    void showState();
    void showTime();

    std::unique_ptr<AudioPlayer> player_;
    QString file_;
    QString failure_;
    bool asked_ = false;  // Play was pressed since the file was loaded
    QToolButton* play_;
    QSlider* bar_;
    QLabel* time_;
};

}  // namespace corvanta
