#include "widgets/search_box.h"

#include "theme/app_icons.h"
#include "theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace corvanta {

SearchBox::SearchBox(const QString& placeholder, const QString& editName, QWidget* parent)
    : RoundedPanel(AppTheme::secondaryContainer, parent) {
    setObjectName(QStringLiteral("searchBox"));
    setFixedHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(10);
    auto* magnifier = new QLabel(this);
    magnifier->setPixmap(AppIcons::pixmap(Icon::search, 20, AppTheme::outline));
    magnifier->setAccessibleName(tr("Search"));
    row->addWidget(magnifier);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(editName);
    edit_->setProperty("borderless", true);
    edit_->setFrame(false);
    edit_->setPlaceholderText(placeholder);
    // The hint goes once something is typed; the field keeps it as its name.
    QString name = placeholder;
    if (name.endsWith(QChar(0x2026))) name.chop(1);
    edit_->setAccessibleName(name);
    edit_->setFont(AppTheme::font(AppTheme::TextStyle::bodyMedium));
    row->addWidget(edit_, 1);
}

}  // namespace corvanta
