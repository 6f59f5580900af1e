#pragma once
// What a location that matches no route shows.

#include <QWidget>

namespace corvanta {

class AppRouter;

class NotFoundScreen : public QWidget {
    Q_OBJECT
public:
    NotFoundScreen(const QString& location, AppRouter& router, QWidget* parent = nullptr);
};

}  // namespace corvanta
