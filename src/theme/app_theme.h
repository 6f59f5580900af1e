#pragma once
// The program's one look: colour roles, the fixed colours several screens share, the status
// colours, the type scale and the defaults of the common components. Screens draw from here by
// role or by style name and never carry loose colour literals of their own.

#include <QColor>
#include <QFont>
#include <QString>

#include <chrono>

class QApplication;
class QPainter;
class QRectF;
class QWidget;

namespace corvanta {

class AppTheme {
public:
    // Colour roles: each with the colour for text and icons drawn on it.
    static inline const QColor primary = QColor(QRgb(0x1B6665));  // teal: selection, focus, finalized
    static inline const QColor onPrimary = QColor(QRgb(0xFFFFFF));
    static inline const QColor primaryContainer = QColor(QRgb(0x14B8D1));  // cyan: the main call to action
    static inline const QColor onPrimaryContainer = QColor(QRgb(0x06303A));
    static inline const QColor secondary = QColor(QRgb(0x2B3D55));  // slate: labels, secondary text
    static inline const QColor onSecondary = QColor(QRgb(0xFFFFFF));
    static inline const QColor secondaryContainer = QColor(QRgb(0xDCE3EC));  // input fill
    static inline const QColor onSecondaryContainer = QColor(QRgb(0x2B3D55));
    static inline const QColor tertiary = QColor(QRgb(0x132338));  // navy: title bar, headline numbers, online
    static inline const QColor onTertiary = QColor(QRgb(0xFFFFFF));
    static inline const QColor tertiaryContainer = QColor(QRgb(0x1B6665));
    static inline const QColor onTertiaryContainer = QColor(QRgb(0xDDEFEC));
    static inline const QColor error = QColor(QRgb(0xBA1A1A));  // errors, offline, destructive buttons
    static inline const QColor onError = QColor(QRgb(0xFFFFFF));
    static inline const QColor errorContainer = QColor(QRgb(0xFFDAD6));
    static inline const QColor onErrorContainer = QColor(QRgb(0x93000A));
    static inline const QColor surface = QColor(QRgb(0xF5F6F8));  // also the window background
    static inline const QColor onSurface = QColor(QRgb(0x132338));
    static inline const QColor surfaceContainerHighest = QColor(QRgb(0xDCE3EC));
    // Muted text and unselected navigation: at least 4.5:1 on every fill it is set on, the input
    // fill included.
    static inline const QColor outline = QColor(QRgb(0x4B667B));
    static inline const QColor outlineVariant = QColor(QRgb(0xC3CEDA));  // hairlines (decoration only)
    static inline const QColor placeholder = QColor(QRgb(0x5A656F));     // hints in empty fields, 4.6:1
    // The edge of an input on the window, a card or a table heading: at least 3:1 against each.
    static inline const QColor fieldBorder = QColor(QRgb(0x7C8A98));
    // The keyboard focus: a ring of at least 3:1 against what it is drawn on and against what was
    // there before. Dark on light controls, white on the dark and coloured fills.
    static inline const QColor focusRing = primary;
    static inline const QColor focusRingOnLight = tertiary;  // on the cyan call to action
    static inline const QColor focusRingOnDark = QColor(QRgb(0xFFFFFF));
    static inline const QColor inverseSurface = QColor(QRgb(0x2B3D55));
    static inline const QColor onInverseSurface = QColor(QRgb(0xEEF1F5));
    static inline const QColor inversePrimary = QColor(QRgb(0x14B8D1));

    // Fixed colours shared by several screens.
    static inline const QColor sidebarBackground = QColor(QRgb(0xEFF2F6));  // also table headings
    static inline const QColor selectedNavBackground = QColor(QRgb(0xE3E8EF));  // also the draft chip
    static inline const QColor tableRowSeparator = QColor(QRgb(0xE9EDF2));
    static inline const QColor card = QColor(QRgb(0xFFFFFF));  // cards and tables
    // The light wash under the pointer on flat buttons and navigation entries (navy, 6 %).
    static inline const QColor hoverWash = QColor(0x13, 0x23, 0x38, 15);

    // Status colours.
    static inline const QColor finalizedBackground = primary;
    static inline const QColor finalizedText = QColor(QRgb(0xFFFFFF));
    static inline const QColor draftBackground = selectedNavBackground;
    static inline const QColor draftText = secondary;
    static inline const QColor online = tertiary;
    static inline const QColor offline = error;
    static inline const QColor processingErrorText = onErrorContainer;
    static inline const QColor processingErrorBackground = errorContainer;
    static inline const QColor processingErrorBar = error;

    // Nearly square corners everywhere.
    static constexpr int kRadius = 2;
    // Windows and panes at least this many logical pixels wide get the roomy layouts (sidebar,
    // three metric columns, the full reports table); narrower ones the compact ones.
    static constexpr int kWideFrom = 720;
    // A panel: `rect` filled with `color`, with the theme's corners.
    static void paintPanel(QPainter& painter, const QRectF& rect, const QColor& color);
    // There is only one theme, but a change of theme would be animated over this time.
    static constexpr std::chrono::milliseconds kThemeAnimation{200};

    enum class TextStyle {
        displayLarge,
        displayMedium,
        displaySmall,
        headlineLarge,
        headlineMedium,
        headlineSmall,
        titleLarge,
        titleMedium,
        titleSmall,
        bodyLarge,
        bodyMedium,
        bodySmall,
        labelLarge,
        labelMedium,
        labelSmall,
    };
    struct TextStyleMetrics {
        int size;              // logical pixels
        int weight;            // 100 … 900
        qreal letterSpacing;   // logical pixels
        qreal height;          // line height as a multiple of the size
    };
    static TextStyleMetrics metrics(TextStyle style);

    // The platform's user-interface font in that style; `weight` (when > 0) replaces the style's
    // own, the one change besides colour screens make.
    static QFont font(TextStyle style, int weight = 0);
    // The font at an arbitrary size and weight, for the few texts outside the scale.
    static QFont font(int pixelSize, int weight, qreal letterSpacing = 0);
    // The line height the style asks for, in whole pixels.
    static int lineHeight(TextStyle style);

    // Applies the theme to the whole application: style, palette, base font, the shared style
    // sheet, and the icon font. Idempotent.
    static void lightTheme(QApplication& app);
    static QString styleSheet();

    // A colour as a style-sheet literal, e.g. "#1b6665".
    static QString css(const QColor& color) { return color.name(QColor::HexRgb); }
    // Sets a widget's text colour (through its palette, so it survives the style sheet).
    static void setTextColor(QWidget* widget, const QColor& color);
};

}  // namespace corvanta
