#pragma once
// The two small widgets every part of a screen makes the same way: a label whose text is shown as it
// is (never read as markup), and a push button with an icon from the icon font.

#include "theme/app_icons.h"
#include "theme/app_theme.h"

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace corvanta {

inline QLabel* plainLabel(const QString& s, AppTheme::TextStyle style, const QColor& color, QWidget* parent,
                          int weight = 0) {
    auto* label = new QLabel(s, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(AppTheme::font(style, weight));
    AppTheme::setTextColor(label, color);
    return label;
}

// `variant` names the button's style in the application style sheet ("outlined", "text", …).
inline QPushButton* iconButton(const QString& label, Icon icon, const char* variant, const QColor& iconColor,
                               QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    b->setProperty("variant", variant);
    b->setIcon(AppIcons::icon(icon, 18, iconColor));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace corvanta
