#include "screens/welcome_screen.h"

#include "controllers/router.h"
#include "platform/detached.h"
#include "services/session_store.h"
#include "services/settings_store.h"
#include "store/store_value.h"
#include "theme/app_theme.h"
#include "widgets/brand_mark.h"
#include "widgets/progress_ring.h"
#include "widgets/rounded_panel.h"
#include "widgets/text_field.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace corvanta {

using TS = AppTheme::TextStyle;

namespace {

// The screen's own words.
namespace text {
QString welcome() { return QCoreApplication::translate("WelcomeScreen", "WELCOME"); }
QString heading() { return QCoreApplication::translate("WelcomeScreen", "Who is reporting?"); }
QString intro() { return QCoreApplication::translate("WelcomeScreen", "Your name goes on the reports you export on this computer. We only ask once."); }
QString nameLabel() { return QCoreApplication::translate("WelcomeScreen", "YOUR NAME"); }
QString nameHint() { return QCoreApplication::translate("WelcomeScreen", "e.g. Dr. A. Lindqvist"); }
QString continueLabel() { return QCoreApplication::translate("WelcomeScreen", "Continue"); }
QString enterName() { return QCoreApplication::translate("WelcomeScreen", "Enter your name to continue."); }
QString unreachable() { return QCoreApplication::translate("WelcomeScreen", "Could not reach the reporting service. "); }
QString notSaved() {
    return QCoreApplication::translate("WelcomeScreen", "Could not save your sign-in on this computer. ");
}
}  // namespace text

// Centres the card and gives it all the width it may have: at most 420 pixels, less on a narrow
// window, with 24 pixels of margin around.
class CardArea : public QWidget {
public:
    explicit CardArea(QWidget* card) : card_(card) {
        setObjectName(QStringLiteral("scrollContent"));
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
        grid->addWidget(card, 1, 1);
        grid->setRowStretch(0, 1);
        grid->setRowStretch(2, 1);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(2, 1);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        card_->setFixedWidth(std::max(0, std::min(kCardWidth, width() - 2 * kMargin)));
        QWidget::resizeEvent(event);
    }

private:
    static constexpr int kMargin = 24;
    static constexpr int kCardWidth = 420;
    QWidget* card_;
};

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setWordWrap(true);
    AppTheme::setTextColor(l, color);
    return l;
}

}  // namespace

WelcomeScreen::WelcomeScreen(SessionStore& session, SettingsStore& settings, AppRouter& router, QWidget* parent)
    : QWidget(parent), session_(session), settings_(settings), router_(router) {
    setObjectName(QStringLiteral("welcomeScreen"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, AppTheme::surface);
    setPalette(pal);

    auto* card = new RoundedPanel();
    card->setObjectName(QStringLiteral("welcomeCard"));
    auto* c = new QVBoxLayout(card);
    c->setContentsMargins(32, 32, 32, 32);
    c->setSpacing(0);

    auto* mark = new QLabel(card);
    mark->setObjectName(QStringLiteral("brandMark"));
    mark->setAccessibleName(tr("Corvanta"));
    const QPixmap pm = brandMark();
    if (!pm.isNull()) {
        const qreal dpr = devicePixelRatioF();
        QPixmap scaled = pm.scaledToHeight(int(56 * dpr), Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
        mark->setPixmap(scaled);
    }
    mark->setFixedHeight(56);
    c->addWidget(mark, 0, Qt::AlignLeft);
    c->addSpacing(24);
    c->addWidget(label(text::welcome(), AppTheme::font(TS::labelSmall), AppTheme::secondary, card));
    c->addSpacing(6);
    c->addWidget(label(text::heading(), AppTheme::font(TS::headlineSmall), AppTheme::onSurface, card));
    c->addSpacing(10);
    c->addWidget(label(text::intro(), AppTheme::font(14, 400, 0.25), AppTheme::outline, card));
    c->addSpacing(24);

    nameField_ = new TextField(text::nameLabel(), text::nameHint(), card);
    nameField_->setObjectName(QStringLiteral("nameField"));
    nameField_->lineEdit()->setObjectName(QStringLiteral("nameEdit"));
    c->addWidget(nameField_);
    c->addSpacing(24);

    continueButton_ = new QPushButton(text::continueLabel(), card);
    continueButton_->setObjectName(QStringLiteral("continueButton"));
    continueButton_->setProperty("variant", QStringLiteral("dark"));
    continueButton_->setFont(AppTheme::font(TS::labelLarge));
    continueButton_->setCursor(Qt::PointingHandCursor);
    c->addWidget(continueButton_);
    ring_ = new ProgressRing(18, 2, Qt::white, continueButton_);
    ring_->setObjectName(QStringLiteral("busyRing"));
    ring_->hide();

    // Centred in a scrolling area with 24 pixels of margin.
    auto* content = new CardArea(card);
    auto* scroll = new QScrollArea(this);
    scroll->setFocusPolicy(Qt::NoFocus);  // a page, not a Tab stop: Tab goes to what it holds
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    const auto start = [this] {
        if (!busy_) detach(continueSignIn(), QStringLiteral("Signing in"));
    };
    connect(continueButton_, &QPushButton::clicked, this, start);
    connect(nameField_->lineEdit(), &QLineEdit::returnPressed, this, start);
}

void WelcomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (focused_) return;
    focused_ = true;
    // After the window has settled, or the focus goes nowhere.
    QTimer::singleShot(0, nameField_->lineEdit(), [edit = nameField_->lineEdit()] { edit->setFocus(Qt::OtherFocusReason); });
}

void WelcomeScreen::setBusy(bool busy) {
    busy_ = busy;
    nameField_->setEnabled(!busy);
    continueButton_->setEnabled(!busy);
    continueButton_->setText(busy ? QString() : text::continueLabel());
    ring_->setVisible(busy);
    if (busy) ring_->move((continueButton_->width() - ring_->width()) / 2, (continueButton_->height() - ring_->height()) / 2);
}

void WelcomeScreen::showError(const QString& error) { nameField_->setError(error); }

QCoro::Task<void> WelcomeScreen::continueSignIn() {
    const QString name = nameField_->text().trimmed();
    if (name.isEmpty()) {
        showError(text::enterName());
        co_return;
    }
    setBusy(true);
    nameField_->setError(std::nullopt);

    QPointer<WelcomeScreen> self(this);
    // The services outlive the screen; the screen itself may be gone after any wait.
    SessionStore& session = session_;
    SettingsStore& settings = settings_;
    // The outcome is decided inside the try; the screen is touched only after it, and only while
    // it is still shown.
    std::optional<QString> error;
    bool enrolled = false;  // what failed after it is this computer's store, not the service
    try {
        co_await session.enroll(name);
        enrolled = true;
        // The typed name, not the service's, and only when none is kept yet.
        if (!settings.sonographerName()) co_await settings.setSonographerName(name);
    } catch (const SessionException& e) {
        error = e.message();
    } catch (const StoreError& e) {
        error = text::notSaved() + QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        error = (enrolled ? text::notSaved() : text::unreachable()) + QString::fromUtf8(e.what());
    } catch (...) {
        error = text::unreachable() + QCoreApplication::translate("WelcomeScreen", "Unknown error.");
    }
    if (!self) co_return;
    if (error) {
        showError(*error);
        setBusy(false);
        nameField_->lineEdit()->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    // Busy stays on: the dashboard replaces this screen.
    router_.go(QStringLiteral("/"));
}

}  // namespace corvanta
