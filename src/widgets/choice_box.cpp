#include "widgets/choice_box.h"

#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QWheelEvent>

namespace corvanta {

namespace {
constexpr int kArrowWidth = 36;

class ChoiceBoxPolicy : public QObject {
public:
    explicit ChoiceBoxPolicy(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("choiceBoxPolicy")); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Polish && event->type() != QEvent::Wheel) return false;
        auto* box = qobject_cast<QComboBox*>(watched);
        if (!box) return false;
        if (event->type() == QEvent::Polish) {
            if (box->focusPolicy() == Qt::WheelFocus) box->setFocusPolicy(Qt::StrongFocus);
            if (!box->property("corvantaSaysValue").toBool()) {
                box->setProperty("corvantaSaysValue", true);
                connect(box, &QComboBox::currentIndexChanged, box, [box] {
                    if (box->hasFocus() && !(box->view() && box->view()->isVisible()))
                        announce(box, box->currentText());
                });
            }
            return false;
        }
        // Not focused: the wheel goes to the page that holds the list, which scrolls.
        if (box->hasFocus()) return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        for (QWidget* up = box->parentWidget(); up; up = up->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
                QWidget* viewport = area->viewport();
                const QPointF at = viewport->mapFromGlobal(wheel->globalPosition());
                QWheelEvent passed(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                                   wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                                   wheel->source());
                QCoreApplication::sendEvent(viewport, &passed);
                break;
            }
        wheel->accept();
        return true;
    }
};
}  // namespace

void settleChoiceBoxes(QApplication& app) {
    if (app.findChild<ChoiceBoxPolicy*>(QStringLiteral("choiceBoxPolicy"), Qt::FindDirectChildrenOnly)) return;
    app.installEventFilter(new ChoiceBoxPolicy(&app));
}

ChoiceBox::ChoiceBox(QWidget* parent) : QComboBox(parent) {
    // The style's own arrow is hidden; paintEvent draws the chevron instead.
    setStyleSheet(
        QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %9; border-radius: 2px;"
                       " padding: 10px %6px 10px 15px; }"
                       "QComboBox:focus { border: 2px solid %3; padding: 9px %6px 9px 14px; }"
                       "QComboBox:disabled { background: %4; color: %5; }"
                       "QComboBox::drop-down { border: none; width: %6px; background: transparent; }"
                       "QComboBox::down-arrow { image: none; width: 0; height: 0; }"
                       "QComboBox QAbstractItemView { background: white; color: %2; selection-background-color: %7;"
                       " selection-color: %2; border: 1px solid %8; }")
            .arg(AppTheme::css(AppTheme::secondaryContainer), AppTheme::css(AppTheme::onSurface),
                 AppTheme::css(AppTheme::focusRing), AppTheme::css(AppTheme::sidebarBackground),
                 AppTheme::css(AppTheme::outline))
            .arg(kArrowWidth)
            .arg(AppTheme::css(AppTheme::selectedNavBackground), AppTheme::css(AppTheme::outlineVariant),
                 AppTheme::css(AppTheme::fieldBorder)));
    setCursor(Qt::PointingHandCursor);
}

void ChoiceBox::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    QPainter p(this);
    AppIcons::paint(p, QRectF(width() - kArrowWidth, 0, kArrowWidth - 8, height()), Icon::expandMore, 22,
                    isEnabled() ? AppTheme::secondary : AppTheme::outline);
}

}  // namespace corvanta
