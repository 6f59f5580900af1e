#pragma once
// The notice at the bottom of the window: one short message at a time, shown for the time its
// sender asked for (at least kWithAction when it has a button, and as long as the user is at the
// button), over whatever screen is showing. F6 goes to its button and back.

#include "controllers/notices.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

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

    static constexpr std::chrono::milliseconds kWithAction{30000};
    static constexpr std::chrono::milliseconds kLingerWhileUsed{3000};

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    // Hides the notice; the keyboard, if it was on the button, goes back where it came from.
    void dismiss();

    QLabel* label_;
    QPushButton* action_;
    QTimer* hide_;
    QPointer<QWidget> returnFocus_;
};

}  // namespace corvanta
