#include "widgets/empty_state.h"

#include "theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvanta {

EmptyState::EmptyState(Icon icon, const QString& title, const QString& message, QWidget* action, QWidget* parent)
    : QWidget(parent), title_(new QLabel(title, this)), message_(new QLabel(message, this)), action_(action) {
    setObjectName(QStringLiteral("emptyState"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);

    auto* iconLabel = new QLabel(this);
    iconLabel->setPixmap(AppIcons::pixmap(icon, 48, AppTheme::outline));
    // The picture only illustrates the title beside it; it is heard as what it stands for.
    iconLabel->setAccessibleName(tr("Empty"));
    iconLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(iconLabel, 0, Qt::AlignHCenter);
    layout->addSpacing(16);

    // The title and message can carry what the user typed (a search) or a location from outside;
    // QLabel would guess that "<b>x" is markup and render it.
    title_->setTextFormat(Qt::PlainText);
    message_->setTextFormat(Qt::PlainText);
    title_->setObjectName(QStringLiteral("emptyStateTitle"));
    title_->setFont(AppTheme::font(18, 600));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    AppTheme::setTextColor(title_, AppTheme::onSurface);
    layout->addWidget(title_);
    layout->addSpacing(8);

    message_->setObjectName(QStringLiteral("emptyStateMessage"));
    message_->setFont(AppTheme::font(14, 400));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setMaximumWidth(360);
    message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    AppTheme::setTextColor(message_, AppTheme::outline);
    // Centred, and as wide as it may be: a wrapped label aligned on its own would take the width of
    // its shortest line.
    auto* messageRow = new QHBoxLayout();
    messageRow->addStretch(1);
    messageRow->addWidget(message_, 100);
    messageRow->addStretch(1);
    layout->addLayout(messageRow);

    if (action_) {
        action_->setParent(this);
        layout->addSpacing(16);
        layout->addWidget(action_, 0, Qt::AlignHCenter);
    }
}

void EmptyState::setTitle(const QString& title) { title_->setText(title); }

QString EmptyState::title() const { return title_->text(); }

QString EmptyState::message() const { return message_->text(); }

QWidget* emptyStatePage(EmptyState* state, const QString& name) {
    // Scrolled when the window is short (a small screen at a large scale): the page never makes
    // the window taller than the screen.
    auto* page = new QScrollArea();
    page->setObjectName(name);
    page->setFrameShape(QFrame::NoFrame);
    page->setWidgetResizable(true);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("scrollContent"));
    auto* l = new QVBoxLayout(content);
    l->setContentsMargins(0, 48, 0, 48);
    l->addWidget(state);
    l->addStretch(1);
    page->setWidget(content);
    return page;
}

}  // namespace corvanta
