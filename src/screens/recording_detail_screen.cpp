#include "screens/recording_detail_screen.h"

#include "controllers/app_container.h"
#include "controllers/notices.h"
#include "controllers/offline_queue.h"
#include "controllers/patient_registry.h"
#include "controllers/recording_list.h"
#include "controllers/recording_session.h"
#include "controllers/report_list.h"
#include "controllers/router.h"
#include "controllers/service_status.h"
#include "models/report.h"
#include "models/report_version.h"
#include "platform/audio_player.h"
#include "platform/detached.h"
#include "platform/file_manager.h"
#include "services/api_error.h"
#include "services/audio_store.h"
#include "services/pdf_service.h"
#include "services/processing_errors.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"
#include "widgets/dialogs.h"
#include "widgets/empty_state.h"
#include "widgets/outside_text.h"
#include "widgets/patient_summary_card.h"
#include "widgets/recording_controls.h"
#include "widgets/recording_tile.h"
#include "widgets/rounded_panel.h"
#include "widgets/take_player.h"
#include "widgets/wrap_layout.h"

#include <QFileInfo>
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvanta {

using TS = AppTheme::TextStyle;

namespace {

constexpr auto kNoticeTime = std::chrono::seconds(4);
// A failure stays long enough to be read in full.
constexpr auto kFailureTime = std::chrono::seconds(8);

namespace text {
QString notFoundTitle() { return QObject::tr("Recording not found"); }
QString notFoundMessage() { return QObject::tr("It may have been deleted."); }
QString backToRecordings() { return QObject::tr("Back to Recordings"); }
QString recordings() { return QObject::tr("Recordings"); }
QString reTranscribe() { return QObject::tr("Re-transcribe online"); }
QString generateOnline() { return QObject::tr("Generate report online"); }
QString retryPipeline() { return QObject::tr("Retry pipeline"); }
QString deleteLabel() { return QObject::tr("Delete"); }
QString openPatient() { return QObject::tr("Open patient"); }
QString recordingHeading() { return QObject::tr("RECORDING"); }
QString reveal() { return QObject::tr("Reveal"); }
QString open() { return QObject::tr("Open"); }
QString errorHeading() { return QObject::tr("PROCESSING ERROR"); }
QString transcriptHeading() { return QObject::tr("TRANSCRIPT"); }
QString retryingMessage() { return QObject::tr("Retrying pipeline\u2026"); }
QString noAudio() { return QObject::tr("No audio file recorded."); }
QString couldNotOpenFile() { return QObject::tr("Could not open file: "); }
QString noReport() { return QObject::tr("Retry did not produce a report."); }
QString retryFailed() { return QObject::tr("Retry failed: "); }
QString reTranscribeTitle() { return QObject::tr("Re-transcribe online?"); }
QString reTranscribeText() {
    return QObject::tr("This will replace the offline transcript on this recording with the API's transcription, then "
                       "generate a fresh report. The existing offline transcript will be lost.");
}
QString reTranscribeDraft() {
    return QObject::tr("The draft report made from the offline transcript is replaced by the new one.");
}
QString reTranscribeConfirm() { return QObject::tr("Re-transcribe"); }
QString deleteTitle() { return QObject::tr("Delete recording and everything linked?"); }
QString deleteConfirm() { return QObject::tr("Delete everything"); }
QString busyHint() { return QObject::tr("This recording is being recorded or processed right now."); }
QString listen() { return QObject::tr("Listen"); }
QString audioUnavailable() { return QObject::tr("The audio file is no longer on disk."); }
QString reportGone() { return QObject::tr("The report is no longer in the store."); }
QString lastAttemptHeading() { return QObject::tr("LAST ATTEMPT"); }
}  // namespace text

// "CV-1A2B3C4D · Draft · 2026-03-10 09:41": the reference the report itself carries, its state and
// when it was made or last finalized.
QString linkedReportText(const Report& report) {
    const bool final = report.status == ReportStatus::finalized;
    const DateTime when = final && report.finalizedAt ? *report.finalizedAt : report.createdAt;
    return reportRef(report) + QStringLiteral(" \u00B7 ") + (final ? QObject::tr("Finalized") : QObject::tr("Draft")) +
           QStringLiteral(" \u00B7 ") + when.format(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QLabel* plainLabel(const QString& shown, TS style, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(shown, parent);
    // Transcripts, errors and names come from people and services: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(AppTheme::font(style));
    AppTheme::setTextColor(label, color);
    return label;
}

QPushButton* textButton(Icon icon, const QString& label, const QString& name, QWidget* parent, const QColor& color = AppTheme::outline) {
    auto* b = new QPushButton(AppIcons::icon(icon, 18, color), label, parent);
    b->setObjectName(name);
    b->setProperty("variant", "text");
    b->setFont(AppTheme::font(TS::labelMedium));
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize(QSize(18, 18));
    return b;
}

// A labelled line of the details card: the label in capitals in a 140-pixel column, the value, and
// an optional control at the end.
QWidget* detailRow(const QString& label, const QString& value, const QString& name, QWidget* trailing, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 4, 0, 4);
    l->setSpacing(12);
    auto* key = plainLabel(label.toUpper(), TS::labelSmall, AppTheme::outline, row);
    key->setFixedWidth(140);
    l->addWidget(key, 0, Qt::AlignTop);
    auto* shown = plainLabel(value, TS::bodyMedium, AppTheme::onSurface, row);
    shown->setObjectName(name + QStringLiteral("Value"));
    shown->setWordWrap(true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(shown, 1);
    if (trailing) {
        trailing->setParent(row);
        l->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    return row;
}

// A small chip: the label in bold capitals on its own colour at 15 %.
QLabel* sourceChip(const QString& label, const QColor& color, QWidget* parent) {
    auto* chip = plainLabel(label, TS::labelSmall, color, parent);
    chip->setObjectName(QStringLiteral("sourceChip"));
    QColor wash = color;
    wash.setAlphaF(0.15);
    chip->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, 0.15); padding: 2px 8px; border-radius: 2px;")
                            .arg(wash.red())
                            .arg(wash.green())
                            .arg(wash.blue()));
    return chip;
}

}  // namespace

RecordingDetailScreen::RecordingDetailScreen(AppContainer& container, AppRouter& router, QString recordingId, Dialogs& dialogs,
                                             QWidget* parent)
    : QWidget(parent), container_(container), router_(router), recordingId_(std::move(recordingId)), dialogs_(dialogs) {
    setObjectName(QStringLiteral("recordingDetailScreen"));
    auto* scroll = new QScrollArea(this);
    scroll->setFocusPolicy(Qt::NoFocus);  // a page, not a Tab stop: Tab goes to what it holds
    scroll->setObjectName(QStringLiteral("recordingDetailScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget();
    content_->setObjectName(QStringLiteral("scrollContent"));
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(16);
    scroll->setWidget(content_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // The player outlives the rebuilds, so that a change of the store never stops the take playing.
    player_ = new TakePlayer(container_.makeAudioPlayer(), this);
    connect(player_, &TakePlayer::failed, this, [this](const QString& reason) {
        container_.notices().show(tr("Could not play the recording: ") + reason, kNoticeTime);
    });

    const auto later = [this] {
        // A burst of changes (a cascade, a pipeline's writes) rebuilds once.
        if (rebuildScheduled_) return;
        rebuildScheduled_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                rebuildScheduled_ = false;
                rebuild();
            },
            Qt::QueuedConnection);
    };
    connect(&container_.recordings(), &RecordingList::changed, this, later);
    connect(&container_.patients(), &PatientRegistry::changed, this, later);
    connect(&container_.reports(), &ReportList::changed, this, later);
    connect(&container_.recordingSession(), &RecordingSession::inFlightChanged, this, later);
    connect(&container_.offlineQueue(), &OfflineQueue::stateChanged, this, later);
    connect(&container_.serviceStatus(), &ServiceStatus::changed, this, later);
    rebuild();
}

QString RecordingDetailScreen::durationText(const std::optional<Duration>& duration) {
    const qint64 total = duration ? std::chrono::duration_cast<std::chrono::seconds>(*duration).count() : 0;
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    return two(total / 3600) + QLatin1Char(':') + two(total / 60 % 60) + QLatin1Char(':') + two(total % 60);
}

std::shared_ptr<const Recording> RecordingDetailScreen::read() const {
    return container_.store().box(box_names::kRecordings).getRecord<Recording>(recordingId_);
}

bool RecordingDetailScreen::busy() const { return retrying_ || container_.recordingSession().isInFlight(recordingId_); }

void RecordingDetailScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (overlay_) overlay_->setGeometry(rect());
    if ((width() >= AppTheme::kWideFrom) != wide_) rebuild();
}

void RecordingDetailScreen::rebuild() {
    // Everything but the player goes and is made again from the store.
    player_->setParent(this);
    player_->hide();
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    const auto recording = read();
    if (!recording) {
        player_->setFile(QString());
        auto* back = textButton(Icon::arrowBack, text::backToRecordings(), QStringLiteral("backToRecordingsButton"), content_);
        connect(back, &QPushButton::clicked, this, [this] { router_.go(QStringLiteral("/recordings")); });
        auto* empty = new EmptyState(Icon::micOff, text::notFoundTitle(), text::notFoundMessage(), back, content_);
        empty->setObjectName(QStringLiteral("recordingNotFound"));
        column_->addSpacing(48);
        column_->addWidget(empty);
        column_->addStretch(1);
        if (overlay_) overlay_->hide();
        return;
    }
    const Recording& r = *recording;
    const bool hasAudioPath = r.audioFilePath && !r.audioFilePath->isEmpty();
    const ReportPtr report = r.reportId ? container_.reports().getReportById(*r.reportId) : nullptr;
    const bool busyNow = busy();

    // 1. The actions.
    auto* actions = new QWidget(content_);
    actions->setObjectName(QStringLiteral("actionRow"));
    auto* back = textButton(Icon::arrowBack, text::recordings(), QStringLiteral("backButton"), actions);
    connect(back, &QPushButton::clicked, this, [this] { router_.go(QStringLiteral("/recordings")); });
    // Wide: one row, the actions at its end. Narrow: the actions wrap under the way back.
    wide_ = width() >= AppTheme::kWideFrom;
    QLayout* row = nullptr;
    if (wide_) {
        auto* line = new QHBoxLayout(actions);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(back);
        line->addStretch(1);
        row = line;
    } else {
        auto* stack = new QVBoxLayout(actions);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(8);
        stack->addWidget(back, 0, Qt::AlignLeft);
        auto* wrap = new WrapLayout(8);
        stack->addLayout(wrap);
        row = wrap;
    }
    QWidget* lastAction = back;
    // A new transcript from the service replaces the offline one and makes a fresh report: offered
    // while no report of it exists, or over a draft (replaced, as the question says), never over a
    // finalized report, which must keep the transcript it was signed with.
    const bool offline = r.transcriptionSource == QStringLiteral("on_device");
    const bool reportFinal = report && report->status == ReportStatus::finalized;
    if (offline && hasAudioPath && !reportFinal) {
        auto* b = new QPushButton(AppIcons::icon(Icon::cloudSync, 18, AppTheme::primary), text::reTranscribe(), actions);
        b->setObjectName(QStringLiteral("reTranscribeButton"));
        b->setProperty("variant", "outlined");
        b->setFont(AppTheme::font(TS::labelMedium));
        b->setEnabled(!busyNow);
        if (busyNow) b->setToolTip(text::busyHint());
        connect(b, &QPushButton::clicked, this, [this] { detach(confirmReTranscribe(), QStringLiteral("Transcribing the take again")); });
        row->addWidget(b);
        lastAction = b;
    }
    // The pipeline runs again only for a take without a report that still exists.
    if (!report && hasAudioPath) {
        const bool hasTranscript = r.transcriptionText && !r.transcriptionText->isEmpty();
        auto* b = new QPushButton(AppIcons::icon(Icon::refresh, 18, AppTheme::onPrimaryContainer),
                                  hasTranscript ? text::generateOnline() : text::retryPipeline(), actions);
        b->setObjectName(QStringLiteral("pipelineButton"));
        b->setProperty("variant", "cta");
        b->setFont(AppTheme::font(TS::labelMedium));
        b->setEnabled(!busyNow);
        b->setDefault(true);
        if (busyNow) b->setToolTip(text::busyHint());
        connect(b, &QPushButton::clicked, this, [this] { detach(retry(), QStringLiteral("Retrying the take")); });
        row->addWidget(b);
        lastAction = b;
    }
    auto* remove = new QPushButton(AppIcons::icon(Icon::deleteIcon, 18, AppTheme::error), text::deleteLabel(), actions);
    remove->setObjectName(QStringLiteral("deleteButton"));
    remove->setProperty("variant", "outlined");
    remove->setFont(AppTheme::font(TS::labelMedium));
    remove->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::error)));
    // A take in flight cannot go: its pipeline would write it back.
    remove->setEnabled(!busyNow);
    if (busyNow) remove->setToolTip(text::busyHint());
    connect(remove, &QPushButton::clicked, this, [this] { detach(confirmDelete(), QStringLiteral("Deleting the take")); });
    row->addWidget(remove);
    setTabOrder(lastAction, remove);
    column_->addWidget(actions);

    // 2. The patient.
    if (const auto patient = container_.patientById(r.patientId)) {
        auto* openPatient = textButton(Icon::openInNew, text::openPatient(), QStringLiteral("openPatientButton"), nullptr);
        const QString pid = patient->id;
        connect(openPatient, &QPushButton::clicked, this, [this, pid] { router_.go(QStringLiteral("/patients/") + pid); });
        auto* card = new PatientSummaryCard(*patient, false, openPatient, content_);
        card->setObjectName(QStringLiteral("patientCard"));
        column_->addWidget(card);
    }

    // 3. The details.
    auto* details = new RoundedPanel(AppTheme::card, content_);
    details->setObjectName(QStringLiteral("detailsCard"));
    auto* d = new QVBoxLayout(details);
    d->setContentsMargins(20, 16, 20, 16);
    d->setSpacing(4);
    d->addWidget(plainLabel(text::recordingHeading(), TS::labelMedium, AppTheme::secondary, details));
    d->addSpacing(8);
    d->addWidget(detailRow(tr("Captured"), r.createdAt.format(QStringLiteral("yyyy-MM-dd \u00B7 HH:mm")), QStringLiteral("capturedRow"), nullptr, details));
    d->addWidget(detailRow(tr("Duration"), durationText(r.duration), QStringLiteral("durationRow"), nullptr, details));
    // The same word as the list, and for a take the queue will finish, what it waits for.
    OfflineQueue& queue = container_.offlineQueue();
    QString standing = RecordingTile::statusBadge(r, &queue).text;
    if (const QString waiting = queue.waitingFor(r); !waiting.isEmpty()) standing += QStringLiteral(" \u2014 ") + waiting;
    d->addWidget(detailRow(tr("Status"), standing, QStringLiteral("statusRow"), nullptr, details));
    if (hasAudioPath) {
        auto* reveal = textButton(Icon::folderOpen, text::reveal(), QStringLiteral("revealButton"), nullptr);
        connect(reveal, &QPushButton::clicked, this, &RecordingDetailScreen::revealAudio);
        d->addWidget(detailRow(tr("File"), *r.audioFilePath, QStringLiteral("fileRow"), reveal, details));
        // The take itself, to hear before asking for it again.
        const bool playable = !AudioStore::isWebRef(*r.audioFilePath) && QFileInfo::exists(*r.audioFilePath);
        if (playable) {
            player_->setFile(*r.audioFilePath);
            auto* listenRow = detailRow(text::listen(), QString(), QStringLiteral("listenRow"), nullptr, details);
            listenRow->findChild<QLabel*>(QStringLiteral("listenRowValue"))->hide();
            player_->setParent(listenRow);
            static_cast<QHBoxLayout*>(listenRow->layout())->addWidget(player_, 1);
            player_->show();
            d->addWidget(listenRow);
        } else {
            player_->setFile(QString());
            d->addWidget(detailRow(text::listen(), text::audioUnavailable(), QStringLiteral("listenRow"), nullptr, details));
        }
    } else {
        player_->setFile(QString());
    }
    if (r.reportId) {
        auto* openReport = textButton(Icon::openInNew, text::open(), QStringLiteral("openReportButton"), nullptr);
        const QString rid = *r.reportId;
        connect(openReport, &QPushButton::clicked, this, [this, rid] { router_.go(QStringLiteral("/report-editor/") + rid); });
        auto* row = detailRow(tr("Linked report"), report ? linkedReportText(*report) : text::reportGone(),
                              QStringLiteral("linkedReportRow"), report ? openReport : nullptr, details);
        if (report) {
            // The reference reads as a link and opens the report, as the button beside it does.
            auto* value = row->findChild<QLabel*>(QStringLiteral("linkedReportRowValue"));
            setOwnMarkup(value, QStringLiteral("<a href=\"open\" style=\"color: %1;\">%2</a>")
                                    .arg(AppTheme::css(AppTheme::primary), linkedReportText(*report).toHtmlEscaped()));
            value->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
            markAsLink(value, QStringLiteral("open"));  // heard as the link it is
            connect(value, &QLabel::linkActivated, this, [this, rid] { router_.go(QStringLiteral("/report-editor/") + rid); });
        } else {
            delete openReport;
        }
        d->addWidget(row);
    }
    column_->addWidget(details);

    // 4. What went wrong.
    if (r.processingError) {
        auto* panel = new RoundedPanel(AppTheme::processingErrorBackground, content_);
        panel->setObjectName(QStringLiteral("errorPanel"));
        auto* outer = new QHBoxLayout(panel);
        outer->setContentsMargins(0, 0, 16, 0);
        outer->setSpacing(16);
        auto* bar = new QWidget(panel);
        bar->setFixedWidth(4);
        bar->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::css(AppTheme::processingErrorBar)));
        outer->addWidget(bar);
        auto* inner = new QVBoxLayout();
        inner->setContentsMargins(0, 14, 0, 14);
        // A take the queue will try again shows how the last attempt ended, not a final error.
        const bool pending = queue.isPending(r);
        inner->addWidget(plainLabel(pending ? text::lastAttemptHeading() : text::errorHeading(), TS::labelSmall,
                                    AppTheme::processingErrorText, panel));
        auto* message = plainLabel(*r.processingError, TS::bodyMedium, AppTheme::processingErrorText, panel);
        message->setObjectName(QStringLiteral("errorText"));
        message->setWordWrap(true);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        inner->addWidget(message);
        outer->addLayout(inner, 1);
        column_->addWidget(panel);
    }

    // 5. The transcript.
    if (r.transcriptionText && !r.transcriptionText->isEmpty()) {
        auto* panel = new RoundedPanel(AppTheme::card, content_);
        panel->setObjectName(QStringLiteral("transcriptPanel"));
        auto* t = new QVBoxLayout(panel);
        t->setContentsMargins(20, 16, 20, 16);
        t->setSpacing(8);
        auto* heading = new QHBoxLayout();
        heading->setSpacing(8);
        heading->addWidget(plainLabel(text::transcriptHeading(), TS::labelMedium, AppTheme::secondary, panel));
        if (offline) heading->addWidget(sourceChip(tr("OFFLINE"), AppTheme::outline, panel));
        else if (r.transcriptionSource == QStringLiteral("api")) heading->addWidget(sourceChip(tr("SERVER"), AppTheme::tertiary, panel));
        heading->addStretch(1);
        t->addLayout(heading);
        auto* body = plainLabel(*r.transcriptionText, TS::bodyMedium, AppTheme::onSurface, panel);
        body->setObjectName(QStringLiteral("transcriptText"));
        body->setWordWrap(true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        t->addWidget(body);
        column_->addWidget(panel);
    }
    column_->addStretch(1);

    // 6. The veil while the pipeline runs again.
    if (retrying_) {
        if (!overlay_) overlay_ = new TranscribingOverlay(text::retryingMessage(), this);
        overlay_->setGeometry(rect());
        overlay_->show();
        overlay_->raise();
    } else if (overlay_) {
        overlay_->hide();
    }
}

void RecordingDetailScreen::revealAudio() {
    const auto r = read();
    if (!r || !r->audioFilePath || r->audioFilePath->isEmpty()) {
        container_.notices().show(text::noAudio(), kNoticeTime);
        return;
    }
    const QString failure = container_.fileManager().showFile(*r->audioFilePath);
    if (!failure.isEmpty()) container_.notices().show(text::couldNotOpenFile() + failure, kNoticeTime);
}

QCoro::Task<void> RecordingDetailScreen::retry() {
    if (busy()) co_return;  // one pipeline per take
    const QPointer<RecordingDetailScreen> self(this);
    Notices& notices = container_.notices();
    AppRouter& router = router_;
    RecordingSession& session = container_.recordingSession();
    retrying_ = true;
    player_->player().stop();  // the take goes to the service; the room goes quiet
    rebuild();
    std::optional<QString> reportId;
    QString message;
    try {
        reportId = co_await session.retryPipeline(recordingId_);
        if (!reportId) message = text::noReport();
    } catch (const ApiError& e) {
        message = e.userMessage();
    } catch (...) {
        message = text::retryFailed() + processing_errors::textForm(std::current_exception());
    }
    if (!self) co_return;
    retrying_ = false;
    if (reportId) {
        router.go(QStringLiteral("/report-editor/") + *reportId);
        co_return;
    }
    notices.show(message, kNoticeTime);
    rebuild();
}

QCoro::Task<void> RecordingDetailScreen::confirmReTranscribe() {
    const auto r = read();
    if (!r || busy()) co_return;
    QString body = text::reTranscribeText();
    const ReportPtr report = r->reportId ? container_.reports().getReportById(*r->reportId) : nullptr;
    if (report && report->status == ReportStatus::finalized) co_return;  // never over a signed report
    if (report) body += QStringLiteral("\n\n") + text::reTranscribeDraft();
    const DialogQuestion question{text::reTranscribeTitle(), body, text::reTranscribeConfirm(), false};
    if (dialogs_.ask(this, question) != DialogAnswer::confirm) co_return;
    co_await retry();
}

QString RecordingDetailScreen::deleteConfirmationText() const {
    const auto r = read();
    if (!r) return {};
    const RecordingCascadeCounts counts = container_.recordingSession().cascadeCounts(recordingId_);
    QStringList lines;
    QString first = tr("\u2022 1 recording ");
    if (r->audioFilePath) first += QLatin1Char('(') + AudioStore::fileName(*r->audioFilePath) + QLatin1Char(')');
    lines << first;
    if (counts.hasReport) lines << tr("\u2022 1 draft report (with transcript and findings)");
    if (counts.hasAudioFile) lines << tr("\u2022 The audio file on disk (.m4a)");
    QString text = tr("This will permanently delete:\n") + lines.join(QLatin1Char('\n'));
    if (counts.keepsSignedReport)
        text += QStringLiteral("\n\n") + RecordingDeleteMenu::keptReportText(counts.keptVersions);
    return text + tr("\n\nPatient information is NOT deleted.");
}

QCoro::Task<void> RecordingDetailScreen::confirmDelete() {
    if (!read()) co_return;
    Notices& notices = container_.notices();
    if (busy()) {
        notices.show(text::busyHint(), kNoticeTime);
        co_return;
    }
    const DialogQuestion question{text::deleteTitle(), deleteConfirmationText(), text::deleteConfirm(), true};
    if (dialogs_.ask(this, question) != DialogAnswer::confirm) co_return;
    const QPointer<RecordingDetailScreen> self(this);
    AppRouter& router = router_;
    RecordingSession& session = container_.recordingSession();
    player_->setFile(QString());  // let go of the file before it is deleted
    try {
        co_await session.deleteCascade(recordingId_);
    } catch (const RecordingBusy& busy) {
        // It went into processing while the question was open.
        notices.show(busy.message(), kNoticeTime);
        co_return;
    } catch (...) {
        notices.show(RecordingDeleteMenu::deleteFailedText(userMessageOf(std::current_exception())), kFailureTime);
        if (self) rebuild();
        co_return;
    }
    if (!self) co_return;
    router.go(QStringLiteral("/recordings"));
}

void RecordingDetailScreen::keyPressEvent(QKeyEvent* event) {
    // Enter presses the focused button, as Space does; elsewhere on the screen, the default action.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()); button && button->isEnabled()) {
            button->animateClick();
            return;
        }
        if (auto* pipeline = findChild<QPushButton*>(QStringLiteral("pipelineButton")); pipeline && pipeline->isEnabled()) {
            pipeline->animateClick();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

}  // namespace corvanta
