#include "widgets/search_box.h"

#include "theme/app_icons.h"
#include "theme/app_theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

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
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* before, QWidget* now) {
        if (before == edit_ || now == edit_) update();
    });
}

void SearchBox::paintEvent(QPaintEvent* event) {
    RoundedPanel::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool focused = edit_->hasFocus();
    const qreal line = focused ? 2 : 1;
    p.setPen(QPen(focused ? AppTheme::focusRing : AppTheme::fieldBorder, line));
    p.setBrush(Qt::NoBrush);
    const qreal in = line / 2;
    p.drawRoundedRect(QRectF(rect()).adjusted(in, in, -in, -in), AppTheme::kRadius, AppTheme::kRadius);
}

}  // namespace corvanta
