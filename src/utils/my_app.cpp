#include "utils/my_app.h"

#include "screens/screen_factory.h"
#include "theme/app_theme.h"
#include "widgets/app_shell.h"

#include <QApplication>
#include <QLocale>
#include <QStackedLayout>
#include <QVBoxLayout>

MyApp::MyApp(AppContainer& container, const QString& initialLocation, QWidget* parent)
    : QWidget(parent), container_(container), router_(initialLocation) {
    setObjectName(QStringLiteral("myApp"));
    setWindowTitle(kTitle);
    applyLocale();
    AppTheme::lightTheme(*qApp);

    shell_ = new AppShell(router_, this);
    bare_ = new QWidget(this);
    bare_->setObjectName(QStringLiteral("fullWindowPage"));
    auto* bareLayout = new QVBoxLayout(bare_);
    bareLayout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedLayout(this);
    stack_->addWidget(shell_);
    stack_->addWidget(bare_);

    connect(&router_, &AppRouter::locationChanged, this, &MyApp::showRoute);
    showRoute(router_.current());
}

MyApp::~MyApp() = default;

void MyApp::applyLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

void MyApp::showRoute(const RouteMatch& match) {
    // Every navigation replaces the screen: the old one goes, with whatever it was editing.
    QWidget* screen = buildScreen(match, ScreenContext{container_, router_});
    if (match.insideShell) {
        if (screen_ && screen_->parentWidget() == bare_) {
            screen_->hide();
            screen_->deleteLater();
        }
        shell_->setChild(screen);
        stack_->setCurrentWidget(shell_);
    } else {
        shell_->setChild(nullptr);
        if (screen_ && screen_->parentWidget() == bare_) {
            bare_->layout()->removeWidget(screen_);
            screen_->hide();
            screen_->deleteLater();
        }
        screen->setParent(bare_);
        bare_->layout()->addWidget(screen);
        screen->show();
        stack_->setCurrentWidget(bare_);
    }
    screen_ = screen;
    emit screenChanged(screen);
}
