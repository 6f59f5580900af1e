#include "widgets/recording_tile.h"

#include "controllers/notices.h"
#include "controllers/offline_queue.h"
#include "controllers/recording_session.h"
#include "platform/detached.h"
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

RecordingTile::Badge RecordingTile::statusBadge(const Recording& r, const OfflineQueue* queue) {
    // A take the queue will finish (after a passing failure too) is pending, not in error.
    if (queue && queue->isPending(r)) return {tr("PENDING"), AppTheme::primary};
    if (r.processingError) return {tr("ERROR"), AppTheme::error};
    if (r.isProcessing) return {tr("PROCESSING"), AppTheme::primary};
    if (r.reportId) return {tr("TRANSCRIBED"), AppTheme::tertiary};
    if (r.isTranscribed) return {tr("PENDING"), AppTheme::primary};
    if (!r.audioFilePath) return {enumName(r.status).toUpper(), AppTheme::secondary};
    return {tr("CAPTURED"), AppTheme::secondary};
}

RecordingTile::Face RecordingTile::faceOf(const Recording& recording, const QString& patientName, const OfflineQueue* queue) {
    Face face;
    face.duration = formatDuration(recording.duration);
    face.when = recording.createdAt.format(QStringLiteral("yyyy-MM-dd · HH:mm"));
    face.patientName = patientName;
    face.waiting = queue ? queue->waitingFor(recording) : QString();
    if (face.waiting.isEmpty()) face.error = recording.processingError.value_or(QString());
    face.offline = recording.transcriptionSource == QStringLiteral("on_device");
    face.badge = statusBadge(recording, queue);
    return face;
}

// The tile paints itself: one row that stays cheap in long lists.
RecordingTile::RecordingTile(const Recording& recording, bool compact, const QString& patientName, QWidget* trailing,
                             QWidget* parent, const OfflineQueue* queue)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("recordingTile"));
    setCursor(Qt::PointingHandCursor);
    const Face face = faceOf(recording, patientName, queue);
    setProperty("compact", compact);
    setProperty("duration", face.duration);
    setProperty("when", face.when);
    setProperty("patientName", face.patientName);
    setProperty("error", face.error);
    setProperty("waiting", face.waiting);
    setProperty("offline", face.offline);
    setProperty("badge", face.badge.text);
    setProperty("badgeColor", face.badge.color);
    setText(face.when);
    if (trailing) {
        trailing->setParent(this);
        trailing->show();
    }
    setProperty("hasTrailing", trailing != nullptr);
    setMinimumHeight(sizeHint().height());
}

int RecordingTile::heightFor(const QFont& font, const Face& face, bool compact) {
    const int lines = 1 + (face.patientName.isEmpty() ? 0 : 1) + (face.error.isEmpty() && face.waiting.isEmpty() ? 0 : 1);
    return lines * QFontMetrics(font).lineSpacing() + (compact ? 16 : 24);
}

QSize RecordingTile::sizeHint() const {
    Face face;
    face.patientName = property("patientName").toString();
    face.error = property("error").toString();
    face.waiting = property("waiting").toString();
    return {320, heightFor(font(), face, property("compact").toBool())};
}

void RecordingTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Face face;
    face.duration = property("duration").toString();
    face.when = property("when").toString();
    face.patientName = property("patientName").toString();
    face.error = property("error").toString();
    face.waiting = property("waiting").toString();
    face.offline = property("offline").toBool();
    face.badge = {property("badge").toString(), property("badgeColor").value<QColor>()};
    const bool compact = property("compact").toBool();
    const QMargins m = compact ? QMargins(12, 8, 12, 8) : QMargins(16, 12, 16, 12);
    int right = rect().marginsRemoved(m).right();
    int trailingWidth = 0;
    if (property("hasTrailing").toBool())
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QSize s = child->sizeHint();
            child->setGeometry(right - s.width() + 1, (height() - s.height()) / 2, s.width(), s.height());
            right -= s.width() + 8;
            trailingWidth += s.width() + 8;
        }
    paintFace(p, rect(), font(), face, compact, underMouse(), trailingWidth);
}

void RecordingTile::paintFace(QPainter& p, const QRect& rect, const QFont& font, const Face& face, bool compact,
                              bool hovered, int trailingWidth) {
    p.save();
    const QMargins m = compact ? QMargins(12, 8, 12, 8) : QMargins(16, 12, 16, 12);
    AppTheme::paintPanel(p, rect, hovered ? AppTheme::sidebarBackground : AppTheme::card);
    QRect area = rect.marginsRemoved(m);
    const QFontMetrics fm(font);
    const int line = fm.lineSpacing();
    AppIcons::paint(p, QRectF(area.left(), area.top(), 20, line), Icon::mic, 18, AppTheme::secondary);
    int x = area.left() + 28;
    p.setFont(font);
    p.setPen(AppTheme::onSurface);
    p.drawText(QRect(x, area.top(), kDurationColumn, line), Qt::AlignVCenter, face.duration);
    x += kDurationColumn;
    // The end of the row: trailing control, badge, offline tag.
    int right = area.right() - trailingWidth;
    QFont small = AppTheme::font(AppTheme::TextStyle::labelSmall, QFont::Bold);
    p.setFont(small);
    const QFontMetrics sm(small);
    const int bw = sm.horizontalAdvance(face.badge.text) + 12;
    QRect badgeRect(right - bw + 1, area.top() + (line - sm.height() - 4) / 2, bw, sm.height() + 4);
    QColor wash = face.badge.color;
    wash.setAlphaF(0.15);
    AppTheme::paintPanel(p, badgeRect, wash);
    p.setPen(face.badge.color);
    p.drawText(badgeRect, Qt::AlignCenter, face.badge.text);
    right = badgeRect.left() - 8;
    if (face.offline) {
        const QString tag = tr("OFFLINE");
        const int tw = sm.horizontalAdvance(tag) + 12;
        QRect tagRect(right - tw + 1, badgeRect.top(), tw, badgeRect.height());
        AppTheme::paintPanel(p, tagRect, AppTheme::tableRowSeparator);
        p.setPen(AppTheme::outline);
        p.drawText(tagRect, Qt::AlignCenter, tag);
        right = tagRect.left() - 8;
    }
    p.setFont(font);
    const int width = std::max(0, right - x);
    int y = area.top();
    const auto textLine = [&](const QString& text, const QColor& color) {
        p.setPen(color);
        p.drawText(QRect(x, y, width, line), Qt::AlignVCenter, fm.elidedText(text, Qt::ElideRight, width));
        y += line;
    };
    textLine(face.when, AppTheme::onSurface);
    if (!face.patientName.isEmpty()) textLine(face.patientName, AppTheme::outline);
    if (!face.error.isEmpty()) textLine(face.error, AppTheme::error);
    else if (!face.waiting.isEmpty()) textLine(face.waiting, AppTheme::primary);
    p.restore();
}

RecordingDeleteMenu::RecordingDeleteMenu(Recording recording, RecordingSession& session, Dialogs& dialogs, QWidget* parent,
                                         Notices* notices)
    : QToolButton(parent), recording_(std::move(recording)), session_(session), dialogs_(dialogs), notices_(notices) {
    setObjectName(QStringLiteral("recordingMenu"));
    setAutoRaise(true);
    setIcon(AppIcons::icon(Icon::moreVert, 20, AppTheme::secondary));
    setToolTip(tr("More actions"));
    setAccessibleName(tr("More actions"));
    setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(this);
    QAction* remove = menu->addAction(AppIcons::icon(Icon::deleteIcon, 18, AppTheme::error), tr("Delete recording"));
    remove->setData(QStringLiteral("delete"));
    connect(remove, &QAction::triggered, this, [this] { detach(confirm(), QStringLiteral("Deleting the take")); });
    // A take being captured or processed cannot go: its pipeline would write it back.
    connect(menu, &QMenu::aboutToShow, this, [this, remove] { remove->setEnabled(!session_.isInFlight(recording_.id)); });
    setMenu(menu);
}

QString RecordingDeleteMenu::confirmationText(const RecordingCascadeCounts& counts) {
    QString text = tr("This will delete the recording");
    if (counts.hasReport) text += tr(", its draft report (transcript + findings)");
    if (counts.hasAudioFile) text += tr(", and the audio file on disk");
    text += QLatin1Char('.');
    if (counts.keepsSignedReport) text += QStringLiteral("\n\n") + keptReportText(counts.keptVersions);
    return text + tr("\n\nPatient information is NOT deleted.");
}

QString RecordingDeleteMenu::keptReportText(int64_t versions) {
    const QString kept = versions == 1  ? tr("Its finalized report and its signed version stay")
                         : versions > 1 ? tr("Its finalized report and its %1 signed versions stay").arg(versions)
                                        : tr("Its finalized report stays");
    return kept + tr(": a signed report is never deleted with its recording.");
}

QCoro::Task<void> RecordingDeleteMenu::confirm() {
    const QString id = recording_.id;
    RecordingSession& session = session_;
    const DialogQuestion question{tr("Delete recording?"), confirmationText(session.cascadeCounts(id)), tr("Delete"), true};
    if (session.isInFlight(id)) {
        if (notices_) notices_->show(RecordingBusy().message(), std::chrono::seconds(4));
        co_return;
    }
    if (dialogs_.ask(this, question) != DialogAnswer::confirm) co_return;
    Notices* notices = notices_;
    const QPointer<RecordingDeleteMenu> self(this);
    try {
        co_await session.deleteCascade(id);
    } catch (const RecordingBusy& busy) {
        // It went into processing while the question was open.
        if (self && notices) notices->show(busy.message(), std::chrono::seconds(4));
    } catch (...) {
        // Nothing was deleted that the store still lists; say why, whichever screen is shown now.
        if (notices) notices->show(deleteFailedText(userMessageOf(std::current_exception())), std::chrono::seconds(8));
    }
}

QString RecordingDeleteMenu::deleteFailedText(const QString& reason) {
    return tr("The recording could not be deleted: %1").arg(reason);
}

}  // namespace corvanta
