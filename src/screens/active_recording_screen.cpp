#include "screens/active_recording_screen.h"

#include "controllers/app_container.h"
#include "controllers/connectivity.h"
#include "controllers/input_devices.h"
#include "controllers/notices.h"
#include "controllers/patient_registry.h"
#include "controllers/recording_session.h"
#include "controllers/router.h"
#include "controllers/service_status.h"
#include "platform/detached.h"
#include "services/api_error.h"
#include "services/audio_recording_service.h"
#include "services/scan_type.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"
#include "widgets/choice_box.h"
#include "widgets/dialogs.h"
#include "widgets/recording_controls.h"
#include "widgets/rounded_panel.h"
#include "widgets/template_checklist.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanta {

using namespace std::chrono_literals;

namespace {

namespace text {
QString tr(const char* s) { return QCoreApplication::translate("ActiveRecordingScreen", s); }
QString activeRecording() { return tr("Active Recording"); }
QString cancel() { return tr("Cancel"); }
QString caption() { return tr("OBSTETRIC ULTRASOUND v4.2"); }
QString statusWord(RecordingStatus s) {
    switch (s) {
    case RecordingStatus::ready: return tr("Ready");
    case RecordingStatus::recording: return tr("Recording");
    case RecordingStatus::paused: return tr("Paused");
    case RecordingStatus::stopped: return tr("Stopped");
    case RecordingStatus::processing: return tr("Processing");
    }
    return {};
}
QString secondsLeft() { return tr("s left — the report generates automatically at the limit"); }
QString offlineLine() { return tr("The reporting service cannot be reached — transcription will run on this computer"); }
QString microphone() { return tr("MICROPHONE"); }
QString refreshDevices() { return tr("Refresh device list"); }
QString detecting() { return tr("Detecting devices…"); }
QString cannotList() { return tr("Could not list microphones"); }
QString systemDefault() { return tr("System default"); }
QString transcript() { return tr("TRANSCRIPT"); }
QString placeholder(RecordingStatus s, bool online) {
    switch (s) {
    case RecordingStatus::ready:
        return online ? tr("Pick a microphone above, then press the record button to start.")
                      : tr("The reporting service cannot be reached — the take will be transcribed on this computer "
                           "after you stop.");
    case RecordingStatus::recording:
    case RecordingStatus::paused:
        return online ? tr("Recording in progress — transcription will be generated when you stop.")
                      : tr("Recording offline — Whisper on this computer will transcribe when you stop.");
    case RecordingStatus::stopped: return tr("Recording stopped.");
    case RecordingStatus::processing:
        return online ? tr("Transcribing and generating report…") : tr("Transcribing on this device…");
    }
    return {};
}
QString overlayOnline() { return tr("Transcribing and generating report…"); }
QString overlayOffline() { return tr("Transcribing on this device…"); }
QString dataHub() { return tr("CLINICAL DATA HUB"); }
QString syncArmed() { return tr("AI SYNC ARMED"); }
QString templatePreview() { return tr("Reporting Template Preview"); }
QString guideInfo() {
    return tr("Use this template as your dictation guide. After you press Stop, recognized values fill in "
              "automatically — anything left blank is flagged for review in the report.");
}
QString pause() { return tr("Pause"); }
QString resume() { return tr("Resume"); }
QString saveWithoutGenerating() { return tr("Save without generating"); }
QString startName() { return tr("Start recording"); }
QString stopName() { return tr("Stop and make the report"); }
QString startTip() { return tr("Start recording (Space)"); }
QString stopTip() { return tr("Stop and generate the report (Space)"); }
QString pauseTip() { return tr("Pause the take (P)"); }
QString resumeTip() { return tr("Resume the take (P)"); }
QString saveTip() { return tr("Stop and keep the take without generating a report"); }
QString queuedSaved() { return tr("Saved — the report will be made when the service can be reached."); }
QString leaveTitle() { return tr("Leave this dictation?"); }
QString leaveText() {
    return tr("The take stops and is kept in Recordings, marked INTERRUPTED. No report is made from it unless you ask.");
}
QString leaveConfirm() { return tr("Leave"); }
QString recordingSaved() { return tr("Recording saved. No report was generated."); }
QString limitReached() { return tr("Maximum recording length reached — generating the report now."); }
QString newMicrophone() {
    return tr("New microphone will be used on the next recording. Stop and start again to switch the current take.");
}
}  // namespace text

// "HH:MM:SS", hours not limited to 24.
QString formatDuration(std::optional<std::chrono::seconds> span) {
    const qint64 total = span ? span->count() : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600, 2, 10, QLatin1Char('0'))
        .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

QLabel* captionLabel(const QString& s, QWidget* parent) {
    auto* l = new QLabel(s, parent);
    l->setFont(AppTheme::font(AppTheme::TextStyle::labelSmall));
    AppTheme::setTextColor(l, AppTheme::secondary);
    return l;
}

// `name` is what a screen reader says for the picture.
QLabel* iconLabel(Icon icon, const QString& name, int size, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setPixmap(AppIcons::pixmap(icon, size, color));
    l->setAccessibleName(name);
    l->setFixedSize(size, size);
    return l;
}

// A red line with an icon: the time warning and the offline line.
QWidget* warningLine(Icon icon, const QString& name, QLabel*& textOut, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(iconLabel(icon, name, 16, AppTheme::error, w));
    textOut = new QLabel(w);
    textOut->setFont(AppTheme::font(AppTheme::TextStyle::bodySmall, 600));
    AppTheme::setTextColor(textOut, AppTheme::error);
    textOut->setWordWrap(true);
    row->addWidget(textOut, 1);
    return w;
}

}  // namespace

ActiveRecordingScreen::ActiveRecordingScreen(AppContainer& container, AppRouter& router, QString patientId, Dialogs& dialogs,
                                             QWidget* parent)
    : QWidget(parent), container_(container), router_(router), patientId_(std::move(patientId)), dialogs_(dialogs) {
    setObjectName(QStringLiteral("activeRecordingScreen"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, AppTheme::surface);
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Title bar.
    auto* titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("recordingTitleBar"));
    titleBar->setAutoFillBackground(true);
    QPalette tp = titleBar->palette();
    tp.setColor(QPalette::Window, AppTheme::tertiary);
    titleBar->setPalette(tp);
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(8, 8, 16, 8);
    close_ = new QToolButton(titleBar);
    close_->setObjectName(QStringLiteral("cancelButton"));
    close_->setIcon(AppIcons::icon(Icon::close, 22, Qt::white));
    close_->setIconSize(QSize(22, 22));
    close_->setToolTip(text::cancel());
    close_->setAccessibleName(text::cancel());
    close_->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: 2px solid transparent;"
                                         " border-radius: 2px; padding: 2px; }"
                                         "QToolButton:hover { background: rgba(255, 255, 255, 40); }"
                                         "QToolButton:focus { border-color: %1; }")
                              .arg(AppTheme::css(AppTheme::focusRingOnDark)));
    connect(close_, &QToolButton::clicked, this, &ActiveRecordingScreen::onCancel);
    titleRow->addWidget(close_);
    title_ = new QLabel(titleBar);
    title_->setObjectName(QStringLiteral("recordingTitle"));
    title_->setFont(AppTheme::font(AppTheme::TextStyle::titleMedium, 700));
    AppTheme::setTextColor(title_, Qt::white);
    titleRow->addWidget(title_, 1);
    column->addWidget(titleBar);
    const PatientPtr patient = container_.patients().getPatientById(patientId_);
    title_->setText(patient ? patient->fullName + QStringLiteral(" · ") + patient->hospitalId : text::activeRecording());

    // The two panes, scrolled on a short screen so that the record controls below them always stay
    // in view.
    auto* panesScroll = new QScrollArea(this);
    panesScroll->setObjectName(QStringLiteral("recordingPanesScroll"));
    panesScroll->setWidgetResizable(true);
    panesScroll->setFrameShape(QFrame::NoFrame);
    panesScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panesScroll->setFocusPolicy(Qt::NoFocus);  // a page, not a Tab stop: Tab goes to what it holds
    panes_ = new QWidget();
    panes_->setObjectName(QStringLiteral("recordingPanes"));
    panesLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, panes_);
    panesLayout_->setContentsMargins(0, 0, 0, 0);
    panesLayout_->setSpacing(0);
    panesLayout_->addWidget(buildLeftPane(), 1);
    divider_ = new QFrame(panes_);
    divider_->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::css(AppTheme::outlineVariant)));
    panesLayout_->addWidget(divider_);
    panesLayout_->addWidget(buildRightPane(), 1);
    panesScroll->setWidget(panes_);
    column->addWidget(panesScroll, 1);

    // The error banner lies over the top of the panes.
    errorBanner_ = new RoundedPanel(AppTheme::errorContainer, panes_);
    errorBanner_->setObjectName(QStringLiteral("errorBanner"));
    auto* errorRow = new QHBoxLayout(errorBanner_);
    errorRow->setContentsMargins(12, 10, 12, 10);
    errorRow->addWidget(iconLabel(Icon::errorOutline, tr("Error"), 20, AppTheme::onErrorContainer, errorBanner_), 0, Qt::AlignTop);
    errorText_ = new QLabel(errorBanner_);
    errorText_->setObjectName(QStringLiteral("errorText"));
    errorText_->setWordWrap(true);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    AppTheme::setTextColor(errorText_, AppTheme::onErrorContainer);
    errorRow->addWidget(errorText_, 1);
    errorBanner_->hide();

    column->addWidget(buildBottomBar());

    // Keys of a dictation device: space starts and stops, P pauses and resumes.
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    space->setContext(Qt::WidgetWithChildrenShortcut);
    connect(space, &QShortcut::activated, this, [this] {
        if (recordButton_->isEnabled()) recordButton_->click();
    });
    auto* pauseKey = new QShortcut(QKeySequence(Qt::Key_P), this);
    pauseKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(pauseKey, &QShortcut::activated, this, [this] {
        if (pauseButton_->isEnabled()) onPauseOrResume();
    });
    // Esc leaves as the close button does, with the same question while a take runs.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (close_->isEnabled()) close_->click();
    });

    RecordingSession& session = container_.recordingSession();
    connect(&session, &RecordingSession::stateChanged, this, &ActiveRecordingScreen::showState);
    connect(&container_.audioRecordingService(), &AudioRecordingService::amplitudeChanged, waveform_,
            &WaveformVisualizer::pushLevel);
    connect(&container_.inputDevices(), &InputDevices::changed, this, &ActiveRecordingScreen::showDevices);
    connect(&container_.connectivity(), &Connectivity::changed, this, [this] { showState(shown_); });
    connect(&container_.serviceStatus(), &ServiceStatus::changed, this, [this] { showState(shown_); });
    showDevices();
    showState(session.state());
    applyWidth(width());
    // The keys of a dictation device work from anywhere on the screen; Tab starts on the record
    // button, so that a screen reader says what Space will do.
    setFirstFocus(this, [this] { return recordButton_; });
}

ActiveRecordingScreen::~ActiveRecordingScreen() = default;

QWidget* ActiveRecordingScreen::buildLeftPane() {
    auto* pane = new QWidget(panes_);
    pane->setObjectName(QStringLiteral("leftPane"));
    auto* col = new QVBoxLayout(pane);
    col->setContentsMargins(24, 20, 24, 16);
    col->setSpacing(10);
    col->addWidget(captionLabel(text::caption(), pane));

    auto* statusRow = new QHBoxLayout();
    statusRow->setSpacing(10);
    statusWord_ = new QLabel(pane);
    statusWord_->setObjectName(QStringLiteral("statusWord"));
    statusWord_->setFont(AppTheme::font(AppTheme::TextStyle::titleLarge, 700));
    statusRow->addWidget(statusWord_, 0, Qt::AlignBaseline);
    duration_ = new QLabel(pane);
    duration_->setObjectName(QStringLiteral("durationLabel"));
    duration_->setFont(AppTheme::font(AppTheme::TextStyle::displaySmall, 700));
    statusRow->addWidget(duration_, 0, Qt::AlignBaseline);
    statusRow->addStretch(1);
    col->addLayout(statusRow);

    remainingLine_ = warningLine(Icon::timer, tr("Time limit"), remainingText_, pane);
    remainingLine_->setObjectName(QStringLiteral("remainingWarning"));
    col->addWidget(remainingLine_);
    QLabel* offlineText = nullptr;
    offlineLine_ = warningLine(Icon::cloudOff, tr("Offline"), offlineText, pane);
    offlineLine_->setObjectName(QStringLiteral("offlineLine"));
    offlineText->setText(text::offlineLine());
    col->addWidget(offlineLine_);

    col->addWidget(buildMicSelector(pane));

    waveform_ = new WaveformVisualizer(pane);
    waveform_->setObjectName(QStringLiteral("waveform"));
    col->addWidget(waveform_);

    col->addWidget(captionLabel(text::transcript(), pane));
    auto* box = new RoundedPanel(AppTheme::card, pane);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(14, 12, 14, 12);
    transcript_ = new QLabel(box);
    transcript_->setObjectName(QStringLiteral("transcriptBox"));
    transcript_->setWordWrap(true);
    transcript_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    transcript_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    transcript_->setFont(AppTheme::font(AppTheme::TextStyle::bodyMedium));
    boxLayout->addWidget(transcript_, 1);
    col->addWidget(box, 1);
    return pane;
}

QWidget* ActiveRecordingScreen::buildMicSelector(QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName(QStringLiteral("micSelector"));
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(10);
    row->addWidget(iconLabel(Icon::mic, tr("Microphone"), 22, AppTheme::secondary, w));
    auto* inner = new QVBoxLayout();
    inner->setSpacing(2);
    inner->addWidget(captionLabel(text::microphone(), w));
    deviceChoice_ = new QStackedWidget(w);
    deviceNote_ = new QLabel(deviceChoice_);
    deviceNote_->setObjectName(QStringLiteral("deviceNote"));
    devices_ = new ChoiceBox(deviceChoice_);
    devices_->setObjectName(QStringLiteral("deviceList"));
    devices_->setAccessibleName(tr("Microphone"));
    devices_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    devices_->setMinimumContentsLength(24);
    deviceChoice_->addWidget(deviceNote_);
    deviceChoice_->addWidget(devices_);
    inner->addWidget(deviceChoice_);
    row->addLayout(inner, 1);
    auto* refresh = new QToolButton(w);
    refresh->setObjectName(QStringLiteral("refreshDevices"));
    refresh->setIcon(AppIcons::icon(Icon::refresh, 20, AppTheme::secondary));
    refresh->setToolTip(text::refreshDevices());
    refresh->setAccessibleName(text::refreshDevices());
    refresh->setAutoRaise(true);
    connect(refresh, &QToolButton::clicked, this, [this] { container_.inputDevices().refresh(); });
    row->addWidget(refresh);
    connect(devices_, &QComboBox::activated, this, &ActiveRecordingScreen::chooseDevice);
    return w;
}

QWidget* ActiveRecordingScreen::buildRightPane() {
    auto* pane = new QWidget(panes_);
    pane->setObjectName(QStringLiteral("rightPane"));
    auto* col = new QVBoxLayout(pane);
    col->setContentsMargins(24, 20, 24, 16);
    col->setSpacing(8);
    auto* head = new QHBoxLayout();
    head->addWidget(captionLabel(text::dataHub(), pane));
    head->addStretch(1);
    auto* badge = new QLabel(text::syncArmed(), pane);
    badge->setObjectName(QStringLiteral("syncBadge"));
    badge->setFont(AppTheme::font(AppTheme::TextStyle::labelSmall));
    badge->setStyleSheet(QStringLiteral("background: %1; color: white; padding: 3px 8px;").arg(AppTheme::css(AppTheme::primary)));
    head->addWidget(badge);
    col->addLayout(head);
    auto* title = new QLabel(text::templatePreview(), pane);
    title->setFont(AppTheme::font(AppTheme::TextStyle::titleLarge, 700));
    col->addWidget(title);
    const PatientPtr patient = container_.patients().getPatientById(patientId_);
    const ScanType scanType = ScanType::fromStored(patient ? std::optional<QString>(patient->scanType) : std::nullopt);
    const ReportTemplate& tmpl = scanType.reportTemplate();
    auto* which = new QLabel(scanType.label() + QStringLiteral(" · ") + tmpl.title, pane);
    which->setObjectName(QStringLiteral("templateName"));
    AppTheme::setTextColor(which, AppTheme::outline);
    col->addWidget(which);
    col->addWidget(new TemplateChecklist(tmpl, ValuesMap{}, pane), 1);
    auto* info = new RoundedPanel(AppTheme::selectedNavBackground, pane);
    auto* infoRow = new QHBoxLayout(info);
    infoRow->setContentsMargins(12, 10, 12, 10);
    infoRow->addWidget(iconLabel(Icon::info, tr("Note"), 18, AppTheme::primary, info), 0, Qt::AlignTop);
    auto* infoText = new QLabel(text::guideInfo(), info);
    infoText->setWordWrap(true);
    infoText->setFont(AppTheme::font(AppTheme::TextStyle::bodySmall));
    infoRow->addWidget(infoText, 1);
    col->addWidget(info);
    // A dictation made elsewhere (a handheld recorder, a phone) takes the same road as one made here.
    importButton_ = new QPushButton(tr("Import a recording\u2026"), pane);
    importButton_->setObjectName(QStringLiteral("importRecordingButton"));
    importButton_->setProperty("variant", "text");
    importButton_->setFont(AppTheme::font(AppTheme::TextStyle::labelMedium));
    importButton_->setCursor(Qt::PointingHandCursor);
    importButton_->setToolTip(tr("A dictation recorded on another device: WAV, MP3, M4A, Ogg/Opus or FLAC"));
    connect(importButton_, &QPushButton::clicked, this, &ActiveRecordingScreen::onImport);
    col->addWidget(importButton_, 0, Qt::AlignLeft);
    return pane;
}

QWidget* ActiveRecordingScreen::buildBottomBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("recordingControls"));
    bar->setAutoFillBackground(true);
    QPalette bp = bar->palette();
    bp.setColor(QPalette::Window, AppTheme::card);
    bar->setPalette(bp);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 4, 16, 4);
    pauseButton_ = new RecordControlButton(Icon::pause, text::pause(), bar);
    pauseButton_->setObjectName(QStringLiteral("pauseButton"));
    connect(pauseButton_, &QPushButton::clicked, this, &ActiveRecordingScreen::onPauseOrResume);
    row->addWidget(pauseButton_, 1, Qt::AlignRight | Qt::AlignVCenter);
    row->addSpacing(24);
    recordButton_ = new RecordButton(bar);
    recordButton_->setObjectName(QStringLiteral("recordButton"));
    connect(recordButton_, &QAbstractButton::clicked, this, [this] {
        if (recordButton_->stopLook()) onStop();
        else onStart();
    });
    row->addWidget(recordButton_, 0, Qt::AlignCenter);
    row->addSpacing(24);
    saveButton_ = new RecordControlButton(Icon::save, text::saveWithoutGenerating(), bar);
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    saveButton_->setToolTip(text::saveTip());
    connect(saveButton_, &QPushButton::clicked, this, &ActiveRecordingScreen::onSaveWithoutGenerating);
    row->addWidget(saveButton_, 1, Qt::AlignLeft | Qt::AlignVCenter);
    return bar;
}

// Said as the stop will do it: the on-device road when the service cannot be expected to answer.
bool ActiveRecordingScreen::online() const {
    return container_.serviceStatus().reachable() && container_.serviceStatus().worthCalling();
}

QString ActiveRecordingScreen::transcriptText() const { return transcript_->text(); }

void ActiveRecordingScreen::showState(const RecordingState& state) {
    shown_ = state;
    const RecordingStatus status = state.status;
    const bool active = status == RecordingStatus::recording || status == RecordingStatus::paused;
    const bool processing = status == RecordingStatus::processing;
    const bool isOnline = online();
    if (importButton_) importButton_->setEnabled(!active && !processing && !importing_);

    // What changes every tick of a running take: the time and its warning.
    duration_->setText(formatDuration(state.duration));
    const std::optional<std::chrono::seconds> remaining = state.remaining();
    const bool warn = status == RecordingStatus::recording && remaining && *remaining <= 60s;
    remainingLine_->setVisible(warn);
    if (warn) remainingText_->setText(QString::number(remaining->count()) + text::secondsLeft());

    // The rest follows the status, the connection, the transcript and the error only: a level event
    // five times a second must not restyle the screen (colours and icons are costly to set).
    const Look look{status, isOnline, state.transcriptPreview, state.error};
    if (look != look_) {
        look_ = look;
        if (statusWord_->text() != text::statusWord(status) && !statusWord_->text().isEmpty())
            announce(statusWord_, text::statusWord(status));
        statusWord_->setText(text::statusWord(status));
        const QColor timeColor = status == RecordingStatus::recording ? AppTheme::onSurface : AppTheme::outline;
        AppTheme::setTextColor(duration_, timeColor);
        AppTheme::setTextColor(statusWord_, timeColor);
        offlineLine_->setVisible(!isOnline);
        waveform_->setActive(status == RecordingStatus::recording);
        transcript_->setText(state.transcriptPreview ? *state.transcriptPreview : text::placeholder(status, isOnline));
        AppTheme::setTextColor(transcript_, state.transcriptPreview ? AppTheme::onSurface : AppTheme::outline);

        errorBanner_->setVisible(state.error.has_value());
        if (state.error) {
            if (errorText_->text() != *state.error) announce(errorText_, *state.error);
            errorText_->setText(*state.error);
            placeErrorBanner();
        }

        bool giveBackFocus = false;  // to the record button, once it can take it again
        if (processing) {
            const QString message = isOnline ? text::overlayOnline() : text::overlayOffline();
            if (!overlay_) overlay_ = new TranscribingOverlay(message, panes_);
            overlay_->setMessage(message);
            overlay_->show();
            overlay_->raise();
            // The Stop button is about to be disabled: the keyboard waits on the message instead of
            // falling out of the screen, and a screen reader reads it there.
            overlay_->setAccessibleName(message);
            overlay_->setFocusPolicy(Qt::StrongFocus);
            if (recordButton_->hasFocus() || !QApplication::focusWidget()) overlay_->setFocus(Qt::OtherFocusReason);
        } else if (overlay_) {
            giveBackFocus = overlay_->hasFocus();
            overlay_->hide();
            overlay_->setFocusPolicy(Qt::NoFocus);
        }

        const bool paused = status == RecordingStatus::paused;
        pauseButton_->setLook(paused ? Icon::playArrow : Icon::pause, paused ? text::resume() : text::pause());
        pauseButton_->setToolTip(paused ? text::resumeTip() : text::pauseTip());
        pauseButton_->setEnabled(active);
        saveButton_->setEnabled(active);
        recordButton_->setStopLook(active);
        recordButton_->setToolTip(active ? text::stopTip() : text::startTip());
        recordButton_->setAccessibleName(active ? text::stopName() : text::startName());
        // A take being processed is finished first: no new take and no cancel meanwhile.
        recordButton_->setEnabled(!processing);
        if (giveBackFocus) recordButton_->setFocus(Qt::OtherFocusReason);
        close_->setEnabled(!processing);
        devices_->setEnabled(status != RecordingStatus::recording);
    }

    // The automatic stop at the length limit, once per take.
    if (state.limitReached && !limitHandled_ && active) {
        limitHandled_ = true;
        container_.notices().show(text::limitReached(), 5s);
        onStop();
    }
}

void ActiveRecordingScreen::placeErrorBanner() {
    const int bannerWidth = std::max(0, panes_->width() - 32);
    const int forWidth = errorBanner_->heightForWidth(bannerWidth);
    errorBanner_->setGeometry(16, 12, bannerWidth, forWidth > 0 ? forWidth : errorBanner_->sizeHint().height());
    errorBanner_->raise();
}

void ActiveRecordingScreen::showDevices() {
    InputDevices& devices = container_.inputDevices();
    switch (devices.load()) {
    case InputDevices::Load::loading:
        deviceNote_->setText(text::detecting());
        AppTheme::setTextColor(deviceNote_, AppTheme::onSurface);
        deviceChoice_->setCurrentWidget(deviceNote_);
        return;
    case InputDevices::Load::failed:
        deviceNote_->setText(text::cannotList());
        AppTheme::setTextColor(deviceNote_, AppTheme::error);
        deviceChoice_->setCurrentWidget(deviceNote_);
        return;
    case InputDevices::Load::loaded: break;
    }
    if (devices.devices().isEmpty()) {
        deviceNote_->setText(text::systemDefault());
        AppTheme::setTextColor(deviceNote_, AppTheme::onSurface);
        deviceChoice_->setCurrentWidget(deviceNote_);
        return;
    }
    devices_->clear();
    devices_->addItem(text::systemDefault(), QString());
    int current = 0;
    const auto& chosen = devices.selected();
    for (const AudioInputDevice& d : devices.devices()) {
        const QString label = d.label.isEmpty() ? d.id : d.label;
        devices_->addItem(fontMetrics().elidedText(label, Qt::ElideRight, 320), d.id);
        devices_->setItemData(devices_->count() - 1, Qt::convertFromPlainText(label), Qt::ToolTipRole);
        if (chosen && chosen->id == d.id) current = devices_->count() - 1;
    }
    devices_->setCurrentIndex(current);
    deviceChoice_->setCurrentWidget(devices_);
}

void ActiveRecordingScreen::chooseDevice(int index) {
    InputDevices& devices = container_.inputDevices();
    const QString id = devices_->itemData(index).toString();
    std::optional<AudioInputDevice> device;
    for (const AudioInputDevice& d : devices.devices())
        if (d.id == id && !id.isEmpty()) device = d;
    devices.select(device);
    if (container_.recordingSession().state().status == RecordingStatus::paused) {
        container_.notices().clear();
        container_.notices().show(text::newMicrophone(), 4s);
    }
}

void ActiveRecordingScreen::onStart() {
    limitHandled_ = false;
    detach(container_.recordingSession().startRecording(patientId_), QStringLiteral("Starting a take"));
}

void ActiveRecordingScreen::onPauseOrResume() {
    RecordingSession& session = container_.recordingSession();
    if (session.state().status == RecordingStatus::paused) detach(session.resumeRecording(), QStringLiteral("Resuming the take"));
    else detach(session.pauseRecording(), QStringLiteral("Pausing the take"));
}

void ActiveRecordingScreen::onStop() {
    detach(
        [](QPointer<ActiveRecordingScreen> self, AppContainer& container, AppRouter& router) -> QCoro::Task<void> {
            const StopOutcome outcome = co_await container.recordingSession().stopRecording();
            if (!self || !self->isVisible()) co_return;
            if (outcome.reportId) {
                router.go(QStringLiteral("/report-editor/") + *outcome.reportId);
            } else if (outcome.queuedRecordingId) {
                // Saved and queued, whichever road it took; a failed on-device transcription or a
                // refused key is said too, never hidden behind "saved".
                QStringList said;
                if (const std::optional<QString>& error = container.recordingSession().state().error) said << *error;
                said << text::queuedSaved();
                if (container.serviceStatus().state() == ServiceState::keyRefused)
                    said << ApiError::keyRefusedMessage();
                container.notices().show(said.join(QLatin1Char(' ')), 6s);
                router.go(QStringLiteral("/recordings/") + *outcome.queuedRecordingId);
            }
        }(QPointer<ActiveRecordingScreen>(this), container_, router_),
        QStringLiteral("Stopping the take"));
}

void ActiveRecordingScreen::onSaveWithoutGenerating() {
    detach(
        [](QPointer<ActiveRecordingScreen> self, AppContainer& container, AppRouter& router,
           QString patientId) -> QCoro::Task<void> {
            const std::optional<Recording> saved = co_await container.recordingSession().stopWithoutGenerating();
            if (!self || !self->isVisible() || !saved) co_return;
            container.notices().show(text::recordingSaved(), 3s);
            router.go(QStringLiteral("/patients/") + patientId);
        }(QPointer<ActiveRecordingScreen>(this), container_, router_, patientId_),
        QStringLiteral("Saving the take without a report"));
}

void ActiveRecordingScreen::onImport() {
    const RecordingStatus status = container_.recordingSession().state().status;
    if (importing_ || status == RecordingStatus::recording || status == RecordingStatus::paused ||
        status == RecordingStatus::processing)
        return;
    const std::optional<QString> file = dialogs_.chooseRecordingFile(this);
    if (!file) return;
    importing_ = true;
    importButton_->setEnabled(false);
    container_.notices().show(tr("Importing the recording and sending it to the reporting service\u2026"), 30s);
    detach(
        [](QPointer<ActiveRecordingScreen> self, AppContainer& container, AppRouter& router, QString patientId,
           QString file) -> QCoro::Task<void> {
            StopOutcome outcome;
            QString refusal;
            try {
                outcome = co_await container.recordingSession().importRecording(patientId, file);
            } catch (const std::exception&) {
                refusal = userMessageOf(std::current_exception());
            }
            if (!self) co_return;
            self->importing_ = false;
            self->showState(container.recordingSession().state());
            if (!refusal.isEmpty()) {
                container.notices().show(tr("The recording was not imported: ") + refusal, 8s);
                co_return;
            }
            if (!self->isVisible()) co_return;
            if (outcome.reportId) {
                router.go(QStringLiteral("/report-editor/") + *outcome.reportId);
            } else if (outcome.queuedRecordingId) {
                container.notices().show(text::queuedSaved(), 6s);
                router.go(QStringLiteral("/recordings/") + *outcome.queuedRecordingId);
            }
        }(QPointer<ActiveRecordingScreen>(this), container_, router_, patientId_, *file),
        QStringLiteral("Importing a recording"));
}

void ActiveRecordingScreen::onCancel() {
    // A take under way is not thrown over by one key or click: ask first.
    const RecordingStatus status = container_.recordingSession().state().status;
    if (status == RecordingStatus::recording || status == RecordingStatus::paused) {
        const DialogQuestion question{text::leaveTitle(), text::leaveText(), text::leaveConfirm(), true};
        if (dialogs_.ask(this, question) != DialogAnswer::confirm) return;
    }
    detach(
        [](QPointer<ActiveRecordingScreen> self, AppContainer& container, AppRouter& router) -> QCoro::Task<void> {
            co_await container.recordingSession().cancelTake();
            if (self && self->isVisible()) router.go(QStringLiteral("/"));
        }(QPointer<ActiveRecordingScreen>(this), container_, router_),
        QStringLiteral("Cancelling the take"));
}

void ActiveRecordingScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (opened_) return;
    opened_ = true;
    // After the first frame: a previous take's state is cleared and the microphones listed afresh.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible()) return;
        container_.recordingSession().reset();
        container_.inputDevices().refresh();
    });
}

void ActiveRecordingScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyWidth(width());
    if (errorBanner_->isVisible()) placeErrorBanner();
}

void ActiveRecordingScreen::applyWidth(int width) {
    sideBySide_ = width >= kSideBySideFrom;
    panesLayout_->setDirection(sideBySide_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    divider_->setMinimumSize(0, 0);
    divider_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (sideBySide_) divider_->setFixedWidth(1);
    else divider_->setFixedHeight(1);
}

}  // namespace corvanta
