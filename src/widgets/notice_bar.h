#pragma once
// The notice at the bottom of the window: one short message at a time, shown for the time its
// sender asked for, over whatever screen is showing.

#include "controllers/notices.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;

namespace corvanta {

class NoticeBar : public QWidget {
    Q_OBJECT
public:
    // Shows the notices of `notices` (which must outlive the bar) over `window`.
    NoticeBar(Notices& notices, QWidget* window);
    QString text() const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QLabel* label_;
    QPushButton* action_;
    QTimer* hide_;
};

}  // namespace corvanta
