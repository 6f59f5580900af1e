#pragma once
// Which widget stands for which route. Screens that do not exist yet stand in as a plain panel
// naming the screen.

#include <QWidget>

class AppContainer;
class AppRouter;
struct RouteMatch;

struct ScreenContext {
    AppContainer& container;
    AppRouter& router;
};

// A new screen for `match` (a "Page not found" panel when no route matched).
QWidget* buildScreen(const RouteMatch& match, const ScreenContext& context);
