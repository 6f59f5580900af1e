#include "widgets/warnings_banner.h"

#include "services/report_checks.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanta {

namespace {

struct Tone {
    QColor fill, bar, text;
    Icon icon;
};
Tone toneFor(bool manual) {
    if (manual) return {QColor(QRgb(0xFFF4D6)), QColor(QRgb(0xB45309)), QColor(QRgb(0x7A4F01)), Icon::warningAmber};
    return {QColor(QRgb(0xE3E8EF)), QColor(QRgb(0x2B3D55)), QColor(QRgb(0x132338)), Icon::info};
}
}  // namespace

WarningsBanner::WarningsBanner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("warningsBanner"));
    auto* outer = new QVBoxLayout(this);
    // The banner keeps 16 below it; the bar is painted in the left margin.
    outer->setContentsMargins(0, 0, 0, 16);
    auto* box = new QHBoxLayout;
    box->setContentsMargins(16, 12, 8, 12);
    box->setSpacing(12);
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignTop);
    box->addWidget(icon_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("bannerTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(AppTheme::font(AppTheme::TextStyle::labelMedium, QFont::Bold));
    body_ = new QLabel(this);
    body_->setObjectName(QStringLiteral("bannerBody"));
    body_->setTextFormat(Qt::PlainText);  // the service's words, never markup
    body_->setWordWrap(true);
    body_->setFont(AppTheme::font(AppTheme::TextStyle::bodySmall));
    texts->addWidget(title_);
    texts->addWidget(body_);
    box->addLayout(texts, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("dismissBanner"));
    close->setAutoRaise(true);
    close->setToolTip(tr("Dismiss"));
    close->setAccessibleName(tr("Dismiss the warnings"));
    connect(close, &QToolButton::clicked, this, &WarningsBanner::dismiss);
    close_ = close;
    box->addWidget(close, 0, Qt::AlignTop);
    outer->addLayout(box);
    refresh();
}

void WarningsBanner::setWarnings(const QStringList& warnings, bool manualReviewRequired) {
    if (warnings == warnings_ && manualReviewRequired == manual_) return;
    warnings_ = warnings;
    manual_ = manualReviewRequired;
    dismissed_ = false;
    refresh();
}

bool WarningsBanner::showing() const { return !dismissed_ && (!warnings_.isEmpty() || manual_); }
QString WarningsBanner::title() const { return title_->text(); }
QString WarningsBanner::body() const { return body_->text(); }

void WarningsBanner::dismiss() {
    dismissed_ = true;
    refresh();
}

void WarningsBanner::refresh() {
    setVisible(showing());
    const Tone tone = toneFor(manual_);
    icon_->setPixmap(AppIcons::pixmap(tone.icon, 20, tone.bar));
    icon_->setAccessibleName(tr("Warning"));
    static_cast<QToolButton*>(close_)->setIcon(AppIcons::icon(Icon::close, 18, tone.bar));
    // The program's own checks are titled as such, apart from what the reporting service noted.
    QStringList clinical, figures, service;
    for (const QString& w : warnings_) {
        if (w.startsWith(kClinicalPrefix))
            clinical << warningSentence(w);
        else if (isProgramWarning(w))
            figures << warningSentence(w);
        else
            service << w;
    }
    const bool own = !clinical.isEmpty() || !figures.isEmpty();
    title_->setText(manual_                    ? tr("Manual review required")
                    : own && service.isEmpty() ? tr("Corvanta\u2019s checks of this report")
                    : own                      ? tr("Corvanta\u2019s checks and the reporting service\u2019s notes")
                                               : tr("Notes from the reporting service"));
    AppTheme::setTextColor(title_, tone.bar);
    AppTheme::setTextColor(body_, tone.text);
    QStringList lines;
    if (warnings_.isEmpty())
        lines << tr("Backend flagged this report for human review before finalization.");
    // Headed by kind once there is more than one kind to tell apart.
    const int kinds = int(!clinical.isEmpty()) + int(!figures.isEmpty()) + int(!service.isEmpty());
    const auto group = [&](const QString& heading, const QStringList& items) {
        if (items.isEmpty()) return;
        if (kinds > 1 || &items != &service) lines << heading;
        for (const QString& w : items) lines << QStringLiteral("• ") + w;
    };
    group(tr("Clinical findings to review:"), clinical);
    group(tr("Checks of the dictated figures:"), figures);
    group(tr("From the reporting service:"), service);
    body_->setText(lines.join(QLatin1Char('\n')));
    update();
}

void WarningsBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Tone tone = toneFor(manual_);
    const QRect box = rect().adjusted(0, 0, 0, -16);
    AppTheme::paintPanel(painter, box, tone.fill);
    painter.fillRect(QRect(box.left(), box.top(), 4, box.height()), tone.bar);
}

}  // namespace corvanta
