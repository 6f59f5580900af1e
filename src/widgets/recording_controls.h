#pragma once
// The controls of the dictation screen: the round record button with its pulsing halo, the flat
// icon-and-label buttons beside it, the live waveform, and the veil shown while a take is being
// transcribed.

#include "theme/app_icons.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <array>

class QLabel;
class QVariantAnimation;

namespace corvanta {

// A 72-pixel round button in a 96 × 96 area: cyan with a record dot, or red with a stop icon and
// a halo that breathes while a take runs.
class RecordButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kArea = 96;
    static constexpr int kDiameter = 72;

    explicit RecordButton(QWidget* parent = nullptr);

    void setStopLook(bool stopLook);
    bool stopLook() const { return stopLook_; }
    QSize sizeHint() const override { return {kArea, kArea}; }
    // The breathing value, 0 … 1 (tests and screenshots).
    qreal pulse() const { return pulse_; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    bool stopLook_ = false;
    qreal pulse_ = 0;
    QPixmap recordGlyph_;
    QPixmap stopGlyph_;
    QVariantAnimation* breathing_;
};

// A flat button: an 18-pixel icon beside its label in capitals; disabled without an action.
class RecordControlButton : public QPushButton {
    Q_OBJECT
public:
    RecordControlButton(Icon icon, const QString& label, QWidget* parent = nullptr);
    void setLook(Icon icon, const QString& label);
};

// The input level as 48 bars scrolling from right to left, newest at the right.
class WaveformVisualizer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBars = 48;
    static constexpr int kHeight = 64;

    explicit WaveformVisualizer(QWidget* parent = nullptr);

    // One level in dBFS: −60 and below is the floor, 0 the top.
    void pushLevel(double dbfs);
    void setActive(bool active);
    const std::array<qreal, kBars>& heights() const { return heights_; }
    QSize sizeHint() const override { return {320, kHeight}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::array<qreal, kBars> heights_;
    bool active_ = false;
};

// A dark veil over its parent that takes every click, with a card: a spinner, the message and
// "This usually takes 5–15 seconds.". It follows the parent's size.
class TranscribingOverlay : public QWidget {
    Q_OBJECT
public:
    TranscribingOverlay(const QString& message, QWidget* parent);
    void setMessage(const QString& message);
    QString message() const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* message_;
};

}  // namespace corvanta
