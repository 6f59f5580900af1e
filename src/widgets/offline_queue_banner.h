#pragma once
// The offline queue's line at the top of every framed screen: how many recordings are pending,
// being uploaded or paused, with a button to pause or resume the queue. Hidden when there is
// nothing to say. A click elsewhere on it opens the recordings.

#include "controllers/offline_queue.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace corvanta {

class OfflineQueueBanner : public QWidget {
    Q_OBJECT
public:
    // Follows `queue`, which must outlive the banner.
    explicit OfflineQueueBanner(OfflineQueue& queue, QWidget* parent = nullptr);

    // The banner's text for a state (empty when it is hidden).
    static QString textFor(const QueueState& state);
    QString text() const;
    QString buttonText() const;

signals:
    // Anywhere but the button.
    void opened();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void apply(const QueueState& state);

    OfflineQueue& queue_;
    QLabel* icon_;
    QLabel* text_;
    QPushButton* button_;
    QColor accent_;
};

}  // namespace corvanta
