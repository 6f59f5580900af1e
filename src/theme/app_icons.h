#pragma once
// Icons come from the Material Icons font (bundled in assets/fonts); this is the one way screens
// get them, as pixmaps, QIcons or by painting a glyph themselves.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace corvanta {

enum class Icon {
    dashboard,
    dashboardOutlined,
    addCircle,
    addCircleOutlined,
    people,
    peopleOutlined,
    mic,
    micOutlined,
    settings,
    settingsOutlined,
    search,
    add,
    assignment,
    arrowBack,
    errorOutline,
    cloudOff,
    construction,
    pause,
    playArrow,
    save,
    stop,
    recordDot,
    cloudUpload,
    pauseCircle,
    timer,
    info,
    refresh,
    close,
    error,
    chevronLeft,
    chevronRight,
    zoomIn,
    zoomOut,
    print,
    pictureAsPdf,
    check,
    openInNew,
    edit,
    lockOpen,
    lock,
    person,
    personOff,
    expandMore,
    expandLess,
    factCheck,
    warningAmber,
    moreVert,
    deleteIcon,
    micOff,
    folderOpen,
    cloudSync,
    visibility,
    visibilityOff,
    networkCheck,
    download,
};

class AppIcons {
public:
    // Registers the bundled icon font once; falls back to an installed "Material Icons" family and
    // writes one debug line when neither is there.
    static void loadFont();
    static QString fontFamily();
    static QFont font(int pixelSize);

    // Draws `icon` centred in `rect`, `size` pixels high.
    static void paint(QPainter& painter, const QRectF& rect, Icon icon, int size, const QColor& color);
    // A square pixmap of `size` logical pixels at the given device pixel ratio.
    static QPixmap pixmap(Icon icon, int size, const QColor& color, qreal devicePixelRatio = 0);
    static QIcon icon(Icon icon, int size, const QColor& color);
};

}  // namespace corvanta
