#include "widgets/choice_box.h"

#include "theme/app_icons.h"
#include "theme/app_theme.h"

#include <QAbstractItemView>
#include <QPainter>

namespace corvanta {

namespace {
constexpr int kArrowWidth = 36;
}

ChoiceBox::ChoiceBox(QWidget* parent) : QComboBox(parent) {
    // The style's own arrow is hidden; paintEvent draws the chevron instead.
    setStyleSheet(QStringLiteral(
                      "QComboBox { background: %1; color: %2; border: 1px solid transparent; border-radius: 2px;"
                      " padding: 10px %6px 10px 15px; }"
                      "QComboBox:focus { border: 1px solid %3; }"
                      "QComboBox:disabled { background: %4; color: %5; }"
                      "QComboBox::drop-down { border: none; width: %6px; background: transparent; }"
                      "QComboBox::down-arrow { image: none; width: 0; height: 0; }"
                      "QComboBox QAbstractItemView { background: white; color: %2; selection-background-color: %7;"
                      " selection-color: %2; border: 1px solid %8; }")
                      .arg(AppTheme::css(AppTheme::secondaryContainer), AppTheme::css(AppTheme::onSurface),
                           AppTheme::css(AppTheme::primary), AppTheme::css(AppTheme::sidebarBackground),
                           AppTheme::css(AppTheme::outline))
                      .arg(kArrowWidth)
                      .arg(AppTheme::css(AppTheme::selectedNavBackground), AppTheme::css(AppTheme::outlineVariant)));
    setCursor(Qt::PointingHandCursor);
}

void ChoiceBox::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    QPainter p(this);
    AppIcons::paint(p, QRectF(width() - kArrowWidth, 0, kArrowWidth - 8, height()), Icon::expandMore, 22,
                    isEnabled() ? AppTheme::secondary : AppTheme::outline);
}

}  // namespace corvanta
