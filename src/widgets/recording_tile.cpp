#include "widgets/recording_tile.h"

#include "controllers/recording_session.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/dialogs.h"

#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>

namespace corvanta {

namespace {
constexpr int kDurationColumn = 64;
}  // namespace

QString RecordingTile::formatDuration(const std::optional<Duration>& duration) {
    const qint64 total = duration ? std::chrono::duration_cast<std::chrono::seconds>(*duration).count() : 0;
    const qint64 hours = total / 3600, minutes = (total / 60) % 60, seconds = total % 60;
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (hours == 0) return two(minutes) + QLatin1Char(':') + two(seconds);
    return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
}

RecordingTile::Badge RecordingTile::statusBadge(const Recording& r) {
    if (r.processingError) return {tr("ERROR"), AppTheme::error};
    if (r.isProcessing) return {tr("PROCESSING"), AppTheme::primary};
    if (r.reportId) return {tr("TRANSCRIBED"), AppTheme::tertiary};
    if (r.isTranscribed) return {tr("PENDING"), AppTheme::primary};
    if (!r.audioFilePath) return {enumName(r.status).toUpper(), AppTheme::secondary};
    return {tr("CAPTURED"), AppTheme::secondary};
}

// The tile paints itself: one row that stays cheap in long lists.
RecordingTile::RecordingTile(const Recording& recording, bool compact, const QString& patientName, QWidget* trailing,
                             QWidget* parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("recordingTile"));
    setCursor(Qt::PointingHandCursor);
    setProperty("compact", compact);
    setProperty("duration", formatDuration(recording.duration));
    setProperty("when", recording.createdAt.format(QStringLiteral("yyyy-MM-dd · HH:mm")));
    setProperty("patientName", patientName);
    setProperty("error", recording.processingError.value_or(QString()));
    setProperty("offline", recording.transcriptionSource == QStringLiteral("on_device"));
    const Badge badge = statusBadge(recording);
    setProperty("badge", badge.text);
    setProperty("badgeColor", badge.color);
    setText(property("when").toString());
    if (trailing) {
        trailing->setParent(this);
        trailing->show();
    }
    setProperty("hasTrailing", trailing != nullptr);
    setMinimumHeight(sizeHint().height());
}

QSize RecordingTile::sizeHint() const {
    const bool compact = property("compact").toBool();
    int lines = 1 + (property("patientName").toString().isEmpty() ? 0 : 1) + (property("error").toString().isEmpty() ? 0 : 1);
    const int line = fontMetrics().lineSpacing();
    return {320, lines * line + (compact ? 16 : 24)};
}

void RecordingTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool compact = property("compact").toBool();
    const QMargins m = compact ? QMargins(12, 8, 12, 8) : QMargins(16, 12, 16, 12);
    AppTheme::paintPanel(p, rect(), underMouse() ? AppTheme::sidebarBackground : AppTheme::card);
    QRect area = rect().marginsRemoved(m);
    const int line = fontMetrics().lineSpacing();
    AppIcons::paint(p, QRectF(area.left(), area.top(), 20, line), Icon::mic, 18, AppTheme::secondary);
    int x = area.left() + 28;
    QFont tabular = font();
    p.setFont(tabular);
    p.setPen(AppTheme::onSurface);
    p.drawText(QRect(x, area.top(), kDurationColumn, line), Qt::AlignVCenter, property("duration").toString());
    x += kDurationColumn;
    // The end of the row: trailing control, badge, offline tag.
    int right = area.right();
    if (property("hasTrailing").toBool())
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QSize s = child->sizeHint();
            child->setGeometry(right - s.width() + 1, (height() - s.height()) / 2, s.width(), s.height());
            right -= s.width() + 8;
        }
    QFont small = AppTheme::font(AppTheme::TextStyle::labelSmall, QFont::Bold);
    p.setFont(small);
    const QFontMetrics sm(small);
    const QString badge = property("badge").toString();
    const QColor badgeColor = property("badgeColor").value<QColor>();
    const int bw = sm.horizontalAdvance(badge) + 12;
    QRect badgeRect(right - bw + 1, area.top() + (line - sm.height() - 4) / 2, bw, sm.height() + 4);
    QColor wash = badgeColor;
    wash.setAlphaF(0.15);
    AppTheme::paintPanel(p, badgeRect, wash);
    p.setPen(badgeColor);
    p.drawText(badgeRect, Qt::AlignCenter, badge);
    right = badgeRect.left() - 8;
    if (property("offline").toBool()) {
        const QString tag = tr("OFFLINE");
        const int tw = sm.horizontalAdvance(tag) + 12;
        QRect tagRect(right - tw + 1, badgeRect.top(), tw, badgeRect.height());
        AppTheme::paintPanel(p, tagRect, AppTheme::tableRowSeparator);
        p.setPen(AppTheme::outline);
        p.drawText(tagRect, Qt::AlignCenter, tag);
        right = tagRect.left() - 8;
    }
    p.setFont(font());
    const int width = std::max(0, right - x);
    int y = area.top();
    const auto textLine = [&](const QString& text, const QColor& color) {
        p.setPen(color);
        p.drawText(QRect(x, y, width, line), Qt::AlignVCenter, fontMetrics().elidedText(text, Qt::ElideRight, width));
        y += line;
    };
    textLine(property("when").toString(), AppTheme::onSurface);
    if (const QString name = property("patientName").toString(); !name.isEmpty()) textLine(name, AppTheme::outline);
    if (const QString error = property("error").toString(); !error.isEmpty()) textLine(error, AppTheme::error);
}

RecordingDeleteMenu::RecordingDeleteMenu(Recording recording, RecordingSession& session, Dialogs& dialogs, QWidget* parent)
    : QToolButton(parent), recording_(std::move(recording)), session_(session), dialogs_(dialogs) {
    setObjectName(QStringLiteral("recordingMenu"));
    setAutoRaise(true);
    setIcon(AppIcons::icon(Icon::moreVert, 20, AppTheme::secondary));
    setToolTip(tr("More actions"));
    setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(this);
    QAction* remove = menu->addAction(AppIcons::icon(Icon::deleteIcon, 18, AppTheme::error), tr("Delete recording"));
    remove->setData(QStringLiteral("delete"));
    connect(remove, &QAction::triggered, this, [this] { confirm(); });
    setMenu(menu);
}

QString RecordingDeleteMenu::confirmationText(const RecordingCascadeCounts& counts) {
    QString text = tr("This will delete the recording");
    if (counts.hasReport) text += tr(", its report (transcript + findings)");
    if (counts.versions >= 1)
        text += QStringLiteral(", ") + QString::number(counts.versions) +
                (counts.versions == 1 ? tr(" finalized snapshot") : tr(" finalized snapshots"));
    if (counts.hasAudioFile) text += tr(", and the audio file on disk");
    return text + tr(".\n\nPatient information is NOT deleted.");
}

QCoro::Task<void> RecordingDeleteMenu::confirm() {
    const QString id = recording_.id;
    RecordingSession& session = session_;
    const DialogQuestion question{tr("Delete recording?"), confirmationText(session.cascadeCounts(id)), tr("Delete"), true};
    if (dialogs_.ask(this, question) != DialogAnswer::confirm) co_return;
    co_await session.deleteCascade(id);
}

}  // namespace corvanta
