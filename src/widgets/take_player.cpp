#include "widgets/take_player.h"

#include "platform/audio_player.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>

namespace corvanta {

namespace {
QString clock(qint64 ms) {
    const qint64 s = std::max<qint64>(0, ms) / 1000;
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (s >= 3600) return two(s / 3600) + QLatin1Char(':') + two(s / 60 % 60) + QLatin1Char(':') + two(s % 60);
    return two(s / 60) + QLatin1Char(':') + two(s % 60);
}
}  // namespace

TakePlayer::TakePlayer(std::unique_ptr<AudioPlayer> player, QWidget* parent) : QWidget(parent), player_(std::move(player)) {
    setObjectName(QStringLiteral("takePlayer"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    play_ = new QToolButton(this);
    play_->setObjectName(QStringLiteral("playButton"));
    play_->setAutoRaise(true);
    play_->setIconSize(QSize(24, 24));
    play_->setCursor(Qt::PointingHandCursor);
    row->addWidget(play_);
    bar_ = new QSlider(Qt::Horizontal, this);
    bar_->setObjectName(QStringLiteral("positionBar"));
    bar_->setAccessibleName(tr("Position"));
    bar_->setRange(0, 0);
    row->addWidget(bar_, 1);
    time_ = new QLabel(this);
    time_->setObjectName(QStringLiteral("playTime"));
    time_->setTextFormat(Qt::PlainText);
    time_->setFont(AppTheme::font(AppTheme::TextStyle::bodySmall));
    AppTheme::setTextColor(time_, AppTheme::outline);
    row->addWidget(time_);

    if (const QString reason = player_->unavailableReason(); !reason.isEmpty()) {
        // Nothing to press that could not work: the player says why instead.
        play_->hide();
        bar_->hide();
        time_->hide();
        auto* why = new QLabel(tr("Playback is not available on this computer: %1.").arg(reason), this);
        why->setObjectName(QStringLiteral("playbackUnavailable"));
        why->setTextFormat(Qt::PlainText);
        why->setWordWrap(true);
        why->setFont(AppTheme::font(AppTheme::TextStyle::bodySmall));
        AppTheme::setTextColor(why, AppTheme::outline);
        row->addWidget(why, 1);
    }

    connect(play_, &QToolButton::clicked, this, [this] {
        if (player_->state() == AudioPlayer::State::playing) {
            player_->pause();
        } else if (!failure_.isEmpty()) {
            emit failed(failure_);  // it failed while loading; pressing again will not change that
        } else {
            asked_ = true;
            player_->play();
        }
    });
    connect(bar_, &QSlider::sliderMoved, this, [this](int ms) { player_->setPosition(ms); });
    connect(player_.get(), &AudioPlayer::stateChanged, this, &TakePlayer::showState);
    connect(player_.get(), &AudioPlayer::positionChanged, this, &TakePlayer::showTime);
    connect(player_.get(), &AudioPlayer::durationChanged, this, &TakePlayer::showTime);
    connect(player_.get(), &AudioPlayer::failed, this, [this](const QString& reason) {
        failure_ = reason;
        if (asked_) emit failed(reason);
    });
    showState();
    showTime();
}

TakePlayer::~TakePlayer() {
    // Silence before the window goes.
    player_->stop();
}

void TakePlayer::setFile(const QString& path) {
    if (path == file_) return;
    file_ = path;
    failure_.clear();
    asked_ = false;
    player_->setSource(path);
    showState();
    showTime();
}

QString TakePlayer::timeText() const { return clock(player_->position()) + QStringLiteral(" / ") + clock(player_->duration()); }

void TakePlayer::showState() {
    const bool playing = player_->state() == AudioPlayer::State::playing;
    play_->setIcon(AppIcons::icon(playing ? Icon::pause : Icon::playArrow, 24, AppTheme::primary));
    play_->setToolTip(playing ? tr("Pause") : tr("Play"));
    play_->setAccessibleName(playing ? tr("Pause") : tr("Play"));
    play_->setEnabled(!file_.isEmpty());
}

void TakePlayer::showTime() {
    const qint64 duration = player_->duration();
    bar_->setRange(0, int(std::min<qint64>(duration, INT_MAX)));
    if (!bar_->isSliderDown()) bar_->setValue(int(std::min<qint64>(player_->position(), INT_MAX)));
    time_->setText(timeText());
}

}  // namespace corvanta
