/*
 * Fills the page for an unmatched location with a message quoting that location and a button that
 * sends the router to "/".
 */
#include "screens/not_found_screen.h"

#include "theme/app_theme.h"
#include "controllers/router.h"
#include "widgets/empty_state.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace corvanta {

namespace {

QPushButton* backToDashboard(AppRouter& router) {
    auto* back = new QPushButton(NotFoundScreen::tr("Back to the dashboard"));
    back->setObjectName(QStringLiteral("backToDashboardButton"));
    back->setProperty("variant", QStringLiteral("primary"));
    back->setFont(AppTheme::font(AppTheme::TextStyle::labelMedium));
    back->setCursor(Qt::PointingHandCursor);
    // The router is also the context object, so the connection ends when the router is destroyed
    // and the captured reference is not used after that.
    QObject::connect(back, &QPushButton::clicked, &router, [&router] { router.go(QStringLiteral("/")); });
    return back;
}

}  // namespace

NotFoundScreen::NotFoundScreen(const QString& location, AppRouter& router, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("notFoundScreen"));
    auto* back = backToDashboard(router);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 48, 24, 48);
    layout->addWidget(new EmptyState(Icon::errorOutline, tr("Page not found"),
                                     tr("There is nothing at \u201C%1\u201D.").arg(location), back, this));
    // The stretch takes the spare height, which keeps the message at the top.
    layout->addStretch(1);
}

}  // namespace corvanta
