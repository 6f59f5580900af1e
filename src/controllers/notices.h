#pragma once
// Short messages shown at the bottom of the window for a few seconds ("Recording saved. No report
// was generated."). Screens post them; the main window shows the latest one. A new notice replaces
// the one showing.

#include <QObject>
#include <QString>

#include <chrono>

namespace corvanta {

class Notices : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void show(const QString& text, std::chrono::milliseconds duration);
    void clear();
    // The notice showing now (empty when none); tests read it.
    const QString& current() const { return current_; }

signals:
    void shown(const QString& text, std::chrono::milliseconds duration);
    void cleared();

private:
    QString current_;
};

}  // namespace corvanta
