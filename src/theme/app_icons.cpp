#include "theme/app_icons.h"

#include "platform/debug_log.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace corvanta {

namespace {

QString& loadedFamily() {
    static QString family;
    return family;
}

struct Glyph {
    char16_t codepoint;
    // Some icons have no outlined glyph in the font; those are drawn as the outline of the
    // filled one, which reads the same at navigation sizes.
    bool stroked = false;
};

Glyph glyphFor(Icon icon) {
    switch (icon) {
    case Icon::dashboard: return {0xe871};
    case Icon::dashboardOutlined: return {0xe871, true};
    case Icon::addCircle: return {0xe147};
    case Icon::addCircleOutlined: return {0xe148};
    case Icon::people: return {0xe7fb};
    case Icon::peopleOutlined: return {0xe7fc};
    case Icon::mic: return {0xe029};
    case Icon::micOutlined: return {0xe02a};
    case Icon::settings: return {0xe8b8};
    case Icon::settingsOutlined: return {0xe8b8, true};
    case Icon::search: return {0xe8b6};
    case Icon::add: return {0xe145};
    case Icon::assignment: return {0xe85d};
    case Icon::arrowBack: return {0xe5c4};
    case Icon::errorOutline: return {0xe001};
    case Icon::cloudOff: return {0xe2c1};
    case Icon::construction: return {0xea3c};
    case Icon::pause: return {0xe034};
    case Icon::playArrow: return {0xe037};
    case Icon::save: return {0xe161};
    case Icon::stop: return {0xe047};
    case Icon::recordDot: return {0xe061};
    case Icon::cloudUpload: return {0xe2c3};
    case Icon::pauseCircle: return {0xe1a2};
    case Icon::timer: return {0xe425};
    case Icon::info: return {0xe88e};
    case Icon::refresh: return {0xe5d5};
    case Icon::close: return {0xe5cd};
    case Icon::error: return {0xe000};
    case Icon::chevronLeft: return {0xe5cb};
    case Icon::chevronRight: return {0xe5cc};
    case Icon::zoomIn: return {0xe8ff};
    case Icon::zoomOut: return {0xe900};
    case Icon::print: return {0xe8ad};
    case Icon::pictureAsPdf: return {0xe415};
    case Icon::check: return {0xe5ca};
    case Icon::openInNew: return {0xe89e};
    case Icon::edit: return {0xe3c9};
    case Icon::lockOpen: return {0xe898};
    case Icon::lock: return {0xe897};
    case Icon::person: return {0xe7fd};
    case Icon::personOff: return {0xe510};
    case Icon::expandMore: return {0xe5cf};
    case Icon::expandLess: return {0xe5ce};
    case Icon::factCheck: return {0xe862};
    case Icon::warningAmber: return {0xe002};
    case Icon::moreVert: return {0xe5d4};
    case Icon::deleteIcon: return {0xe872};
    case Icon::micOff: return {0xe02b};
    case Icon::folderOpen: return {0xe2c8};
    case Icon::cloudSync: return {0xe627};
    case Icon::visibility: return {0xe8f4};
    case Icon::visibilityOff: return {0xe8f5};
    case Icon::networkCheck: return {0xe640};
    case Icon::download: return {0xe2c4};
    }
    return {0xe8b6};
}

}  // namespace

void AppIcons::loadFont() {
    if (!loadedFamily().isEmpty()) return;
    const QString path = QCoreApplication::applicationDirPath() + QLatin1String("/assets/fonts/MaterialIcons-Regular.ttf");
    const int id = QFontDatabase::addApplicationFont(path);
    if (id >= 0) {
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty()) {
            loadedFamily() = families.first();
            return;
        }
    }
    if (QFontDatabase::families().contains(QStringLiteral("Material Icons"))) {
        loadedFamily() = QStringLiteral("Material Icons");
        return;
    }
    debugLog(QStringLiteral("AppIcons: icon font not found at %1; icons will be missing").arg(path));
    loadedFamily() = QStringLiteral("Material Icons");
}

QString AppIcons::fontFamily() {
    loadFont();
    return loadedFamily();
}

QFont AppIcons::font(int pixelSize) {
    QFont f(fontFamily());
    f.setPixelSize(pixelSize);
    f.setStyleStrategy(QFont::NoFontMerging);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void AppIcons::paint(QPainter& painter, const QRectF& rect, Icon icon, int size, const QColor& color) {
    const Glyph glyph = glyphFor(icon);
    const QString text(QChar(glyph.codepoint));
    const QFont f = font(size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The glyphs sit on an em square; centre that square in the rectangle.
    const QFontMetricsF metrics(f);
    const QPointF origin(rect.center().x() - metrics.horizontalAdvance(text) / 2,
                         rect.center().y() - size / 2.0 + metrics.ascent() - (metrics.height() - size) / 2.0);
    if (glyph.stroked) {
        QPainterPath path;
        path.addText(origin, f, text);
        // Shrink the outline inwards a little so the stroked shape keeps the filled one's size.
        painter.setPen(QPen(color, size / 12.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        painter.translate(rect.center());
        painter.scale(0.92, 0.92);
        painter.translate(-rect.center());
        painter.drawPath(path);
    } else {
        painter.setFont(f);
        painter.setPen(color);
        painter.drawText(origin, text);
    }
    painter.restore();
}

QPixmap AppIcons::pixmap(Icon icon, int size, const QColor& color, qreal devicePixelRatio) {
    if (devicePixelRatio <= 0) devicePixelRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p, QRectF(0, 0, size, size), icon, size, color);
    return pm;
}

QIcon AppIcons::icon(Icon icon, int size, const QColor& color) {
    QIcon result;
    result.addPixmap(pixmap(icon, size, color));
    return result;
}

}  // namespace corvanta
