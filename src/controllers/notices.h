#pragma once
// Short messages shown at the bottom of the window for a few seconds ("Recording saved. No report
// was generated."). Screens post them; the main window shows the latest one. A new notice replaces
// the one showing.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace corvanta {

// A button on a notice: "Open" on a report made in the background, "Show in folder" on a saved file.
struct NoticeAction {
    QString label;  // empty: no button
    std::function<void()> run;
};

class Notices : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void show(const QString& text, std::chrono::milliseconds duration, NoticeAction action = {});
    void clear();
    // The notice showing now (empty when none); tests read it.
    const QString& current() const { return current_; }
    // The button of the notice showing now (an empty label when none).
    const NoticeAction& action() const { return action_; }
    // Presses that button, as the user would; the notice goes.
    void runAction();

signals:
    void shown(const QString& text, std::chrono::milliseconds duration);
    void cleared();

private:
    QString current_;
    NoticeAction action_;
};

}  // namespace corvanta
