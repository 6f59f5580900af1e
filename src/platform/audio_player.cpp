#include "platform/audio_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

namespace corvanta {

namespace {

class SystemAudioPlayer : public AudioPlayer {
public:
    explicit SystemAudioPlayer(QObject* parent) : AudioPlayer(parent), player_(new QMediaPlayer(this)), output_(new QAudioOutput(this)) {
        player_->setAudioOutput(output_);
        connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState s) {
            emit stateChanged(s == QMediaPlayer::PlayingState  ? State::playing
                              : s == QMediaPlayer::PausedState ? State::paused
                                                               : State::stopped);
        });
        connect(player_, &QMediaPlayer::positionChanged, this, &AudioPlayer::positionChanged);
        connect(player_, &QMediaPlayer::durationChanged, this, &AudioPlayer::durationChanged);
        connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString& text) {
            if (error != QMediaPlayer::NoError) emit failed(text.isEmpty() ? QStringLiteral("the audio cannot be played") : text);
        });
    }
    void setSource(const QString& path) override {
        player_->stop();
        player_->setSource(path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path));
    }
    void play() override { player_->play(); }
    void pause() override { player_->pause(); }
    void stop() override { player_->stop(); }
    void setPosition(qint64 ms) override { player_->setPosition(ms); }
    State state() const override {
        switch (player_->playbackState()) {
        case QMediaPlayer::PlayingState: return State::playing;
        case QMediaPlayer::PausedState: return State::paused;
        default: return State::stopped;
        }
    }
    qint64 position() const override { return player_->position(); }
    qint64 duration() const override { return player_->duration(); }

private:
    QMediaPlayer* player_;
    QAudioOutput* output_;
};

}  // namespace

std::unique_ptr<AudioPlayer> createSystemAudioPlayer(QObject* parent) { return std::make_unique<SystemAudioPlayer>(parent); }

}  // namespace corvanta
