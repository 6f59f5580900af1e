#include "platform/audio_player.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaFormat>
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

// Stands where the media backend cannot play: every call is a no-op and the reason stays on it.
class UnavailableAudioPlayer : public AudioPlayer {
public:
    UnavailableAudioPlayer(QString reason, QObject* parent) : AudioPlayer(parent), reason_(std::move(reason)) {}
    void setSource(const QString&) override {}
    void play() override {}
    void pause() override {}
    void stop() override {}
    void setPosition(qint64) override {}
    State state() const override { return State::stopped; }
    qint64 position() const override { return 0; }
    qint64 duration() const override { return 0; }
    QString unavailableReason() const override { return reason_; }

private:
    QString reason_;
};

}  // namespace

QString playbackUnavailableReason() {
    // The decoders are what the backend lists from what is installed; the container is not asked
    // for, because Qt 6.4's GStreamer backend never lists MPEG-4 even where it plays it.
    if (!QMediaFormat().supportedAudioCodecs(QMediaFormat::Decode).contains(QMediaFormat::AudioCodec::AAC))
        return QObject::tr("no installed media component decodes AAC audio (.m4a)");
    if (QMediaDevices::audioOutputs().isEmpty()) return QObject::tr("no sound output device was found");
    return {};
}

std::unique_ptr<AudioPlayer> createSystemAudioPlayer(QObject* parent) {
    if (QString reason = playbackUnavailableReason(); !reason.isEmpty())
        return std::make_unique<UnavailableAudioPlayer>(std::move(reason), parent);
    return std::make_unique<SystemAudioPlayer>(parent);
}

}  // namespace corvanta
