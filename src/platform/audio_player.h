#pragma once
// Plays one audio file inside the program, so that the user can hear a take before asking for it
// to be processed again. The real player sits on Qt Multimedia; tests use a silent one that needs
// no sound device.

#include <QObject>
#include <QString>

#include <memory>

namespace corvanta {

class AudioPlayer : public QObject {
    Q_OBJECT
public:
    enum class State { stopped, playing, paused };
    using QObject::QObject;

    // Loads `path` (stopping whatever played); empty text unloads.
    virtual void setSource(const QString& path) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void setPosition(qint64 ms) = 0;
    virtual State state() const = 0;
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;  // 0 while unknown
    // Why this player can play nothing on this computer, in words; empty when it can.
    virtual QString unavailableReason() const { return {}; }

signals:
    void stateChanged(AudioPlayer::State state);
    void positionChanged(qint64 ms);
    void durationChanged(qint64 ms);
    // The file cannot be played; the reason in words.
    void failed(const QString& reason);
};

// Why this computer cannot play a take (AAC in .m4a), in words; empty when it can. Asked before a
// QMediaPlayer is made, because Qt's GStreamer backend crashes while making one when GStreamer's
// base plugins are missing, and plays nothing but errors without an AAC decoder.
QString playbackUnavailableReason();

// QMediaPlayer with the system's default audio output; where playbackUnavailableReason() names a
// reason, a player that plays nothing and gives that reason instead.
std::unique_ptr<AudioPlayer> createSystemAudioPlayer(QObject* parent = nullptr);

// Plays nothing and keeps time only when told: tests move it with setDuration() and setPosition().
class SilentAudioPlayer : public AudioPlayer {
    Q_OBJECT
public:
    using AudioPlayer::AudioPlayer;
    void setSource(const QString& path) override {
        stop();
        source = path;
    }
    void play() override { setState(source.isEmpty() ? State::stopped : State::playing); }
    void pause() override {
        if (state_ == State::playing) setState(State::paused);
    }
    void stop() override {
        setState(State::stopped);
        setPosition(0);
    }
    void setPosition(qint64 ms) override {
        if (ms == position_) return;
        position_ = ms;
        emit positionChanged(ms);
    }
    State state() const override { return state_; }
    qint64 position() const override { return position_; }
    qint64 duration() const override { return duration_; }
    void setDuration(qint64 ms) {
        duration_ = ms;
        emit durationChanged(ms);
    }
    QString unavailableReason() const override { return unavailable; }
    QString source;
    QString unavailable;  // set before the player is shown

private:
    void setState(State s) {
        if (s == state_) return;
        state_ = s;
        emit stateChanged(s);
    }
    State state_ = State::stopped;
    qint64 position_ = 0;
    qint64 duration_ = 0;
};

}  // namespace corvanta
