#pragma once
// The screens corvanta-shots renders: every route of the program, in the states worth looking at,
// over the demo store (demo_store.h). Tests walk the same list.

#include "demo_store.h"

#include <QList>
#include <QString>

#include <functional>

namespace corvanta {

class MainWindow;

struct Shot {
    QString name;
    QString location;
    std::function<void(MainWindow&)> prepare;  // run once the screen is shown
    bool emptyStore = false;
    bool offline = false;
};

// Every shot over the store seeded with `ids`; `serviceError` is what the dictation screen's error
// banner shows.
QList<Shot> screenShots(const DemoIds& ids,
                        const QString& serviceError = QStringLiteral("Could not reach the reporting service. Check the "
                                                                     "connection and try again."));

}  // namespace corvanta
