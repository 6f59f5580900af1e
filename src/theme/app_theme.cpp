#include "theme/app_theme.h"

#include "theme/app_icons.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

#include <cmath>

namespace corvanta {

AppTheme::TextStyleMetrics AppTheme::metrics(TextStyle style) {
    switch (style) {
    case TextStyle::displayLarge: return {56, 900, -0.5, 1.2};
    case TextStyle::displayMedium: return {45, 900, -0.5, 1.2};
    case TextStyle::displaySmall: return {36, 900, 0, 1.2};
    case TextStyle::headlineLarge: return {32, 800, 0, 1.3};
    case TextStyle::headlineMedium: return {28, 700, 0, 1.3};
    case TextStyle::headlineSmall: return {24, 700, 0, 1.3};
    case TextStyle::titleLarge: return {22, 600, 0, 1.4};
    case TextStyle::titleMedium: return {18, 600, 0.15, 1.4};
    case TextStyle::titleSmall: return {16, 600, 0.1, 1.4};
    case TextStyle::bodyLarge: return {16, 400, 0.5, 1.5};
    case TextStyle::bodyMedium: return {14, 400, 0.25, 1.5};
    case TextStyle::bodySmall: return {12, 400, 0.4, 1.5};
    case TextStyle::labelLarge: return {14, 700, 1.2, 1.2};
    case TextStyle::labelMedium: return {12, 700, 1.5, 1.2};
    case TextStyle::labelSmall: return {11, 700, 2.0, 1.2};
    }
    return {14, 400, 0.25, 1.5};
}

QFont AppTheme::font(int pixelSize, int weight, qreal letterSpacing) {
    // Sizes are logical pixels, like every other length of the layout, so that text keeps its
    // proportion to the boxes around it whatever the screen's DPI setting.
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

QFont AppTheme::font(TextStyle style, int weight) {
    const TextStyleMetrics s = metrics(style);
    return font(s.size, weight > 0 ? weight : s.weight, s.letterSpacing);
}

int AppTheme::lineHeight(TextStyle style) {
    const TextStyleMetrics s = metrics(style);
    return int(std::ceil(s.size * s.height));
}

void AppTheme::setTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    widget->setPalette(p);
}

QString AppTheme::styleSheet() {
    // Only classes and named variants are styled here: a broad rule on QWidget would override the
    // palette colours that screens set on their labels.
    QString sheet = QStringLiteral(R"(
QScrollArea, QScrollArea > QWidget > QWidget#scrollContent { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: %outlineVariant%; border-radius: 2px; min-height: 32px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }
QScrollBar::handle:horizontal { background: %outlineVariant%; border-radius: 2px; min-width: 32px; margin: 2px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }

QLineEdit {
    background: %secondaryContainer%; color: %onSurface%; border: 1px solid %fieldBorder%; border-radius: 2px;
    padding: 11px 15px; selection-background-color: %primary%; selection-color: white;
}
QLineEdit:focus { border: 2px solid %focusRing%; padding: 10px 14px; }
QLineEdit[error="true"] { border: 2px solid %error%; padding: 10px 14px; }
QLineEdit[borderless="true"], QLineEdit[borderless="true"]:focus {
    background: transparent; border: none; padding: 0;
}

QPushButton { border-radius: 2px; }
QPushButton[variant="cta"] {
    background: %primaryContainer%; color: %onPrimaryContainer%; border: none; padding: 10px 16px;
}
QPushButton[variant="cta"]:hover { background: %primaryContainerHover%; }
QPushButton[variant="cta"]:pressed { background: %primaryContainerPressed%; }
QPushButton[variant="dark"], QPushButton[variant="dark"]:disabled {
    background: %tertiary%; color: white; border: none; padding: 16px;
}
QPushButton[variant="dark"]:hover { background: %tertiaryHover%; }
QPushButton[variant="primary"] { background: %primary%; color: white; border: none; padding: 10px 16px; }
QPushButton[variant="primary"]:hover { background: %primaryHover%; }
QPushButton[variant="danger"] { background: %error%; color: white; border: none; padding: 10px 16px; }
QPushButton[variant="danger"]:hover { background: %errorHover%; }
QPushButton[variant="text"] { background: transparent; color: %outline%; border: none; padding: 12px 16px; }
QPushButton[variant="text"]:hover { background: %hoverWash%; }
QPushButton[variant="text"]:disabled { color: %outlineVariant%; }
QPushButton[variant="outlined"] {
    background: transparent; color: %primary%; border: 1px solid %outlineVariant15%; padding: 12px 24px;
}
QPushButton[variant="outlined"]:hover { background: %hoverWash%; }

QPushButton[variant="cta"]:focus { border: 2px solid %focusRingOnLight%; padding: 8px 14px; }
QPushButton[variant="dark"]:focus { border: 2px solid %focusRingOnDark%; padding: 14px; }
QPushButton[variant="primary"]:focus, QPushButton[variant="danger"]:focus {
    border: 2px solid %focusRingOnDark%; padding: 8px 14px;
}
QPushButton[variant="text"]:focus { border: 2px solid %focusRing%; padding: 10px 14px; }
QPushButton[variant="outlined"]:focus { border: 2px solid %focusRing%; padding: 11px 23px; }
QToolButton:focus { border: 2px solid %focusRing%; border-radius: 2px; }
QTableView:focus, QListView:focus, QTreeView:focus { border: 2px solid %focusRing%; }

QToolTip { background: %inverseSurface%; color: %onInverseSurface%; border: none; padding: 4px 8px; }
)");
    const auto mix = [](const QColor& c, const QColor& with, qreal amount) {
        return QColor::fromRgbF(c.redF() * (1 - amount) + with.redF() * amount,
                                c.greenF() * (1 - amount) + with.greenF() * amount,
                                c.blueF() * (1 - amount) + with.blueF() * amount);
    };
    const QColor black(Qt::black), white(Qt::white);
    const std::pair<const char*, QString> values[] = {
        {"%outlineVariant15%", QStringLiteral("rgba(%1, %2, %3, 0.15)")
                                   .arg(outlineVariant.red())
                                   .arg(outlineVariant.green())
                                   .arg(outlineVariant.blue())},
        {"%outlineVariant%", css(outlineVariant)},
        {"%secondaryContainer%", css(secondaryContainer)},
        {"%fieldBorder%", css(fieldBorder)},
        {"%focusRingOnLight%", css(focusRingOnLight)},
        {"%focusRingOnDark%", css(focusRingOnDark)},
        {"%focusRing%", css(focusRing)},
        {"%onSurface%", css(onSurface)},
        {"%primaryContainerHover%", css(mix(primaryContainer, black, 0.08))},
        {"%primaryContainerPressed%", css(mix(primaryContainer, black, 0.16))},
        {"%primaryContainer%", css(primaryContainer)},
        {"%onPrimaryContainer%", css(onPrimaryContainer)},
        {"%primaryHover%", css(mix(primary, black, 0.12))},
        {"%primary%", css(primary)},
        {"%tertiaryHover%", css(mix(tertiary, white, 0.10))},
        {"%tertiary%", css(tertiary)},
        {"%errorHover%", css(mix(error, black, 0.12))},
        {"%error%", css(error)},
        {"%outline%", css(outline)},
        {"%hoverWash%", QStringLiteral("rgba(%1, %2, %3, %4)")
                            .arg(hoverWash.red())
                            .arg(hoverWash.green())
                            .arg(hoverWash.blue())
                            .arg(hoverWash.alphaF(), 0, 'f', 3)},
        {"%inverseSurface%", css(inverseSurface)},
        {"%onInverseSurface%", css(onInverseSurface)},
    };
    for (const auto& [key, value] : values) sheet.replace(QLatin1String(key), value);
    return sheet;
}

void AppTheme::lightTheme(QApplication& app) {
    // Re-applying a style sheet re-polishes every widget; once is enough.
    if (app.property("corvantaTheme").toBool()) return;
    app.setProperty("corvantaTheme", true);
    // Fusion draws the same on every platform, so the flat, nearly square look does not depend on
    // the desktop's own style.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);

    QPalette p;
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::WindowText, onSurface);
    p.setColor(QPalette::Base, card);
    p.setColor(QPalette::AlternateBase, sidebarBackground);
    p.setColor(QPalette::Text, onSurface);
    // Hints read (4.5:1 on the input fill) yet stay lighter than an entry; a locked field's value
    // stands on a fill of its own, so that an example never reads as an entry.
    p.setColor(QPalette::PlaceholderText, placeholder);
    p.setColor(QPalette::Button, card);
    p.setColor(QPalette::ButtonText, onSurface);
    p.setColor(QPalette::Highlight, primary);
    p.setColor(QPalette::HighlightedText, onPrimary);
    p.setColor(QPalette::Link, primary);
    p.setColor(QPalette::ToolTipBase, inverseSurface);
    p.setColor(QPalette::ToolTipText, onInverseSurface);
    p.setColor(QPalette::Disabled, QPalette::Text, outline);
    p.setColor(QPalette::Disabled, QPalette::WindowText, outline);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, outline);
    app.setPalette(p);

    // No family is named: the platform's user-interface font, at the body size.
    QFont base = QApplication::font();
    base.setPixelSize(metrics(TextStyle::bodyMedium).size);
    app.setFont(base);

    AppIcons::loadFont();
    app.setStyleSheet(styleSheet());
}

void AppTheme::paintPanel(QPainter& painter, const QRectF& rect, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(rect, kRadius, kRadius);
    painter.restore();
}

}  // namespace corvanta
