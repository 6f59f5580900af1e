#include "app/main_window.h"

#include "app/routes.h"
#include "controllers/app_container.h"
#include "controllers/notices.h"
#include "controllers/offline_queue.h"
#include "controllers/router.h"
#include "models/patient.h"
#include "models/recording.h"
#include "controllers/service_status.h"
#include "services/session_store.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"
#include "widgets/app_shell.h"
#include "widgets/choice_box.h"
#include "widgets/notice_bar.h"
#include "widgets/offline_queue_banner.h"
#include "widgets/outside_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <utility>

namespace corvanta {

MainWindow::MainWindow(AppContainer& container, const QString& initialLocation, QWidget* parent)
    : QWidget(parent), container_(container), router_(routeDefinitions(), initialLocation) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(kTitle);
    applyLocale();
    AppTheme::lightTheme(*qApp);
    showLabelsAsPlainText(*qApp);
    installProgramAccessibles();
    settleChoiceBoxes(*qApp);

    shell_ = new AppShell(router_, navItems(), this);
    auto* banner = new OfflineQueueBanner(container_.offlineQueue());
    connect(banner, &OfflineQueueBanner::opened, this, [this] { router_.go(QStringLiteral("/recordings")); });
    shell_->setBanner(banner);
    // A report the queue made in the background is news: say so, with the way to it.
    connect(&container_.offlineQueue(), &OfflineQueue::reportMade, this, [this](const QString& recordingId, const QString& reportId) {
        const auto recording = container_.store().box(box_names::kRecordings).getRecord<Recording>(recordingId);
        const auto patient = recording ? container_.patientById(recording->patientId) : nullptr;
        const QString text = patient ? tr("The report for %1 is ready.").arg(patient->fullName) : tr("A queued report is ready.");
        container_.notices().show(text, std::chrono::seconds(10),
                                  {tr("Open"), [this, reportId] { router_.go(QStringLiteral("/report-editor/") + reportId); }});
    });
    bare_ = new QWidget(this);
    bare_->setObjectName(QStringLiteral("fullWindowPage"));
    auto* bareLayout = new QVBoxLayout(bare_);
    bareLayout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedLayout(this);
    stack_->addWidget(shell_);
    stack_->addWidget(bare_);

    connect(&router_, &AppRouter::locationChanged, this, &MainWindow::showRoute);
    // A change of who is signed in may change where the redirect hook sends us.
    connect(&container_.session(), &SessionStore::revisionChanged, &router_, &AppRouter::refresh);
    noticeBar_ = new NoticeBar(container_.notices(), this);
    connect(&container_.serviceStatus(), &ServiceStatus::changed, this, &MainWindow::sayConnection);
    if (const ServiceState now = container_.serviceStatus().state(); now != ServiceState::checking)
        heardConnection_ = int(now);
    showRoute(router_.current());
}

void MainWindow::sayConnection() {
    const ServiceState state = container_.serviceStatus().state();
    // "Checking" is the way from one answer to the next, not news; the first answer after the start
    // is what the screens show, not a change.
    if (state == ServiceState::checking) return;
    const int before = std::exchange(heardConnection_, int(state));
    if (before < 0 || before == int(state)) return;
    QString words;
    switch (state) {
    case ServiceState::answers: words = tr("Online: the reporting service answers again."); break;
    case ServiceState::unreachable:
        words = tr("Offline: the reporting service does not answer. Dictations are kept and sent once it answers.");
        break;
    case ServiceState::noNetwork:
        words = tr("Offline: no network. Dictations are kept and sent once the network is back.");
        break;
    case ServiceState::keyRefused: words = tr("The reporting service refused the API key: set it in Settings."); break;
    case ServiceState::checking: return;
    }
    announce(this, words);
}

MainWindow::~MainWindow() = default;

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!router_.mayLeave(QString())) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier)
        if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            button && button->isEnabled() && button->isVisible() && isAncestorOf(button)) {
            button->animateClick();
            return;
        }
    QWidget::keyPressEvent(event);
}

void MainWindow::applyLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

void MainWindow::showRoute(const RouteMatch& match) {
    // Every navigation replaces the screen: the old one goes, with whatever it was editing.
    QWidget* screen = buildScreen(match, ScreenContext{container_, router_});
    // After every change the keyboard starts inside the new screen, never on the navigation or on
    // what the old screen left behind.
    if (!hasFirstFocus(screen)) setFirstFocus(screen, {});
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
    noticeBar_->raise();
    emit screenChanged(screen);
}

}  // namespace corvanta
