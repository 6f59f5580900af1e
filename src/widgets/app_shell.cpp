#include "widgets/app_shell.h"

#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "controllers/router.h"
#include "widgets/brand_mark.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace corvanta {

using TS = AppTheme::TextStyle;

namespace {

constexpr int kTitleBarHeight = 56;
constexpr int kBottomBarHeight = 72;

// Shared by the sidebar and bottom-bar entries: a checkable look without QAbstractButton's own
// check toggling, since the router decides what is selected.
class NavButton : public QAbstractButton {
    Q_OBJECT
public:
    NavButton(const NavItem& item, QWidget* parent) : QAbstractButton(parent), item_(item) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(item.label);
        setText(item.label);
    }
    void setSelected(bool selected) {
        if (selected == selected_) return;
        selected_ = selected;
        setProperty("selected", selected);
        // A screen reader hears the change of page on the item too.
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
        update();
    }
    bool selected() const { return selected_; }

protected:
    const NavItem item_;
    bool selected_ = false;

    QColor foreground() const { return selected_ ? AppTheme::primary : AppTheme::outline; }
    // The focus ring is for keyboard users: it shows after Tab, not after a click or at start.
    bool keyboardFocus_ = false;
    void focusInEvent(QFocusEvent* event) override {
        keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }
    void paintFocus(QPainter& p) {
        if (!hasFocus() || !keyboardFocus_) return;
        p.setPen(QPen(AppTheme::primary, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), AppTheme::kRadius, AppTheme::kRadius);
    }
};

// The navigation as a screen reader knows such a thing: page tabs, the one of the page shown
// selected ("Patients, page tab, selected"), each pressed as a button is.
class NavButtonAccessible : public QAccessibleWidget {
public:
    explicit NavButtonAccessible(NavButton* button) : QAccessibleWidget(button, QAccessible::PageTab) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = static_cast<NavButton*>(widget())->selected();
        return s;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action == pressAction()) static_cast<NavButton*>(widget())->click();
        else QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* navButtonAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("corvanta::NavButton") && object)
        return new NavButtonAccessible(static_cast<NavButton*>(object));
    return nullptr;
}

// One entry of the sidebar: icon (20 px), 12 px, the label in the small label style.
class SidebarItem : public NavButton {
public:
    using NavButton::NavButton;
    QSize sizeHint() const override { return {kSidebarInner, 40}; }
    static constexpr int kSidebarInner = AppShell::kSidebarWidth - 24;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (selected_ || underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(selected_ ? AppTheme::selectedNavBackground : AppTheme::hoverWash);
            p.drawRoundedRect(QRectF(rect()), AppTheme::kRadius, AppTheme::kRadius);
        }
        const int iconSize = 20;
        const QRect iconRect(12, (height() - iconSize) / 2, iconSize, iconSize);
        AppIcons::paint(p, iconRect, selected_ ? item_.selectedIcon : item_.icon, iconSize, foreground());
        p.setFont(AppTheme::font(TS::labelMedium, selected_ ? 800 : 600));
        p.setPen(foreground());
        const QRect textRect(iconRect.right() + 1 + 12, 0, width() - iconRect.right() - 1 - 12 - 8, height());
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(p.font()).elidedText(item_.label, Qt::ElideRight, textRect.width()));
        paintFocus(p);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
};

// One entry of the bottom bar: the icon over its label, a pill behind the selected icon.
class BottomBarItem : public NavButton {
public:
    using NavButton::NavButton;
    QSize sizeHint() const override { return {72, kBottomBarHeight}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int iconSize = 24;
        const QRectF pill(width() / 2.0 - 28, 12, 56, 30);
        if (selected_) {
            p.setPen(Qt::NoPen);
            p.setBrush(AppTheme::selectedNavBackground);
            p.drawRoundedRect(pill, 15, 15);
        }
        AppIcons::paint(p, pill, selected_ ? item_.selectedIcon : item_.icon, iconSize, foreground());
        p.setFont(AppTheme::font(TS::labelMedium, selected_ ? 800 : 600));
        p.setPen(foreground());
        const QRect textRect(2, int(pill.bottom()) + 4, width() - 4, 18);
        p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop,
                   QFontMetrics(p.font()).elidedText(item_.label, Qt::ElideRight, textRect.width()));
        paintFocus(p);
    }
};

// The brand mark scaled to fit a 32 × 32 white box with corner radius 4 and 3 pixels inside.
class BrandBox : public QWidget {
public:
    explicit BrandBox(QWidget* parent) : QWidget(parent) { setFixedSize(32, 32); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()), 4, 4);
        const QPixmap mark = brandMark();
        if (mark.isNull()) return;
        const QRectF inner = QRectF(rect()).adjusted(3, 3, -3, -3);
        QSizeF size = mark.size();
        size.scale(inner.size(), Qt::KeepAspectRatio);
        p.drawPixmap(QRectF(inner.center() - QPointF(size.width() / 2, size.height() / 2), size), mark, mark.rect());
    }
};

class FilledBar : public QWidget {
public:
    FilledBar(const QColor& color, QWidget* parent, const QColor& topLine = QColor())
        : QWidget(parent), color_(color), topLine_(topLine) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), color_);
        if (topLine_.isValid()) p.fillRect(QRect(0, 0, width(), 1), topLine_);
    }

private:
    QColor color_;
    QColor topLine_;
};

}  // namespace

AppShell::AppShell(AppRouter& router, QList<NavItem> items, QWidget* parent)
    : QWidget(parent), router_(router), items_(std::move(items)) {
    setObjectName(QStringLiteral("appShell"));
    static const bool navAccessible = [] {
        QAccessible::installFactory(navButtonAccessible);
        return true;
    }();
    (void)navAccessible;
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, AppTheme::surface);
    setPalette(pal);

    // Title bar.
    titleBar_ = new FilledBar(AppTheme::tertiary, this);
    titleBar_->setObjectName(QStringLiteral("titleBar"));
    titleBar_->setFixedHeight(kTitleBarHeight);
    auto* titleLayout = new QHBoxLayout(titleBar_);
    titleLayout->setContentsMargins(16, 0, 16, 0);
    titleLayout->setSpacing(0);
    auto* brand = new BrandBox(titleBar_);
    brand->setObjectName(QStringLiteral("brandBox"));
    titleLayout->addWidget(brand);
    titleLayout->addSpacing(12);
    auto* title = new QLabel(tr("Corvanta"), titleBar_);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setFont(AppTheme::font(18, 800, 1.4));
    AppTheme::setTextColor(title, Qt::white);
    titleLayout->addWidget(title);
    titleLayout->addStretch(1);

    // Banner place: empty until the offline queue has something to say.
    bannerSlot_ = new QWidget(this);
    bannerSlot_->setObjectName(QStringLiteral("bannerSlot"));
    bannerLayout_ = new QVBoxLayout(bannerSlot_);
    bannerLayout_->setContentsMargins(0, 0, 0, 0);
    bannerLayout_->setSpacing(0);

    // Sidebar.
    sidebar_ = new FilledBar(AppTheme::sidebarBackground, this);
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setFixedWidth(kSidebarWidth);
    auto* sideLayout = new QVBoxLayout(sidebar_);
    sideLayout->setContentsMargins(12, 16, 12, 16);
    sideLayout->setSpacing(2);

    // Bottom bar.
    bottomBar_ = new FilledBar(AppTheme::card, this, AppTheme::outlineVariant);
    bottomBar_->setObjectName(QStringLiteral("bottomBar"));
    bottomBar_->setFixedHeight(kBottomBarHeight);
    auto* bottomLayout = new QHBoxLayout(bottomBar_);
    bottomLayout->setContentsMargins(0, 1, 0, 0);
    bottomLayout->setSpacing(0);

    for (int i = 0; i < items_.size(); ++i) {
        auto* side = new SidebarItem(items_[i], sidebar_);
        side->setObjectName(QStringLiteral("sidebarItem%1").arg(i));
        connect(side, &QAbstractButton::clicked, this, [this, i] { onNavTap(i); });
        sideLayout->addWidget(side);
        sidebarItems_ << side;

        auto* bottom = new BottomBarItem(items_[i], bottomBar_);
        bottom->setObjectName(QStringLiteral("bottomBarItem%1").arg(i));
        connect(bottom, &QAbstractButton::clicked, this, [this, i] { onNavTap(i); });
        bottomLayout->addWidget(bottom, 1);
        bottomItems_ << bottom;
    }
    sideLayout->addStretch(1);

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("shellContent"));
    contentLayout_ = new QHBoxLayout(content);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    contentLayout_->setSpacing(0);
    contentLayout_->addWidget(sidebar_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleBar_);
    layout->addWidget(bannerSlot_);
    layout->addWidget(content, 1);
    layout->addWidget(bottomBar_);

    connect(&router_, &AppRouter::locationChanged, this, &AppShell::select);
    select(router_.current());
    applyWidth(width());
}

int AppShell::selectedIndex(const RouteMatch& match) const {
    for (int i = 0; i < items_.size(); ++i)
        if (items_[i].target == match.section) return i;
    return 0;
}

void AppShell::onNavTap(int index) {
    const QString target = items_.at(index).target;
    // Tapping the item of the current screen does not reload it.
    if (target == router_.current().path) return;
    router_.go(target);
}

void AppShell::select(const RouteMatch& match) {
    current_ = selectedIndex(match);
    for (int i = 0; i < sidebarItems_.size(); ++i) {
        static_cast<NavButton*>(sidebarItems_[i])->setSelected(i == current_);
        static_cast<NavButton*>(bottomItems_[i])->setSelected(i == current_);
    }
}

void AppShell::setChild(QWidget* child) {
    if (child_ == child) return;
    if (child_) {
        contentLayout_->removeWidget(child_);
        child_->hide();
        // Later: the old screen may be the sender of the signal that brought us here.
        child_->deleteLater();
    }
    child_ = child;
    if (child) {
        child->setParent(contentLayout_->parentWidget());
        contentLayout_->addWidget(child, 1);
        child->show();
    }
}

void AppShell::setBanner(QWidget* banner) {
    if (banner_ == banner) return;
    if (banner_) banner_->deleteLater();
    banner_ = banner;
    if (banner) bannerLayout_->addWidget(banner);
}

void AppShell::resizeEvent(QResizeEvent* event) {
    applyWidth(event->size().width());
    QWidget::resizeEvent(event);
}

void AppShell::applyWidth(int width) {
    wide_ = width >= AppTheme::kWideFrom;
    sidebar_->setVisible(wide_);
    bottomBar_->setVisible(!wide_);
}

}  // namespace corvanta

#include "app_shell.moc"
