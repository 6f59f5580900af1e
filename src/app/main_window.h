#pragma once
// The root view: the one window, titled "Corvanta", in which the router decides every screen.
// Framed routes are shown inside the AppShell (kept while the screens inside it change); the others
// fill the window alone.

#include "controllers/router.h"

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace corvanta {

class AppContainer;
class AppShell;
class NoticeBar;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // The window's own title, also used by the taskbar.
    static inline const QString kTitle = QStringLiteral("Corvanta");

    MainWindow(AppContainer& container, const QString& initialLocation = QStringLiteral("/"), QWidget* parent = nullptr);
    ~MainWindow() override;

    AppRouter& router() { return router_; }
    AppShell* shell() const { return shell_; }
    // The screen shown now (inside the frame or alone).
    QWidget* currentScreen() const { return screen_; }

    // The language settings of the whole program: English (United States) only.
    static void applyLocale();

signals:
    // After each screen change, with the new screen in place.
    void screenChanged(QWidget* screen);

protected:
    // A screen with unsaved work is asked before the window closes.
    void closeEvent(QCloseEvent* event) override;
    // Return and Enter press the focused button, as Space does: the habit of desktop programs, and
    // what a screen reader user expects after hearing "button". Reaches here only when nothing on
    // the way (a field's own Return, a screen's default action) took the key.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showRoute(const RouteMatch& match);
    // Says a change of whether the reporting service can be reached, once it has been known.
    void sayConnection();

    AppContainer& container_;
    AppRouter router_;
    QStackedLayout* stack_;
    AppShell* shell_;
    QWidget* bare_;  // page for the screens outside the frame
    QPointer<QWidget> screen_;
    NoticeBar* noticeBar_ = nullptr;
    int heardConnection_ = -1;  // what was last known of the connection (ServiceState), -1: nothing yet
};

}  // namespace corvanta
