#include "screens/settings_screen.h"

#include "controllers/clinic_dicom.h"

#include <QCheckBox>
#include <array>
#include <tuple>

#include "controllers/app_container.h"
#include "controllers/input_devices.h"
#include "controllers/notices.h"
#include "controllers/offline_queue.h"
#include "controllers/recording_session.h"
#include "controllers/router.h"
#include "controllers/service_status.h"
#include "platform/debug_log.h"
#include "platform/detached.h"
#include "platform/file_manager.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/audio_store.h"
#include "services/local_transcription_service.h"
#include "services/processing_errors.h"
#include "services/settings_store.h"
#include "controllers/delivery_queue.h"
#include "services/report_delivery.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"
#include "widgets/choice_box.h"
#include "widgets/dialogs.h"
#include "widgets/outside_text.h"
#include "widgets/rounded_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvanta {

using TS = AppTheme::TextStyle;

namespace {

constexpr auto kNoticeTime = std::chrono::seconds(4);

namespace text {
QString notConfigured() { return QObject::tr("Not configured"); }
QString bullets() { return QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022"); }
QString overridden() { return QObject::tr("Set here, in place of the set-up key"); }
QString set() { return QObject::tr("Set"); }
QString edit() { return QObject::tr("Edit"); }
QString keyNote() {
    return QObject::tr("Update the key here if the previous one was revoked. Changes take effect immediately for new requests.");
}
QString addressOverridden() { return QObject::tr("Set here, in place of the set-up address"); }
QString addressDialogText() {
    return QObject::tr(
        "The web address of your reporting service, starting with http:// or https://, for example "
        "http://127.0.0.1:8000. To go back to the address this computer was set up with, leave the field "
        "empty and press \"Use the set-up address\".");
}
QString notAnAddress() {
    return QObject::tr("That is not a service address: it starts with http:// or https:// and names a computer.");
}
QString testConnection() { return QObject::tr("Test connection"); }
QString testing() { return QObject::tr("Testing\u2026"); }
QString calling() { return QObject::tr("Calling /health\u2026"); }
QString keyDialogTitle() { return QObject::tr("Update API key"); }
QString keyDialogText() {
    return QObject::tr(
        "Paste the key your reporting service gave you. To go back to the key this computer was set up "
        "with, leave the field empty and press \"Use the set-up key\".");
}
QString keyHint() { return QStringLiteral("ck_\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"); }
QString useSetUpKey() { return QObject::tr("Use the set-up key"); }
QString notSet() { return QObject::tr("Not set"); }
QString reportingNote() {
    return QObject::tr("Both appear on exported PDFs only \u2014 the facility name at the top, the sonographer above the "
                       "signature rule. Existing reports pick up a change on their next export.");
}
QString download() { return QObject::tr("Download"); }
QString cancel() { return QObject::tr("Cancel"); }
QString autoUploadOn() { return QObject::tr("Auto-upload pending recordings when online"); }
QString autoUploadPaused() { return QObject::tr("Paused \u2014 recordings stay local until resumed"); }
QString systemDefault() { return QObject::tr("System default"); }
QString noMics() { return QObject::tr("No microphones detected. Grant microphone permission and reopen this screen."); }
QString unavailable() { return QObject::tr("Unavailable"); }
QString couldNotOpenFolder() { return QObject::tr("Could not open folder: "); }
QString clearAll() { return QObject::tr("Clear all local data"); }
QString clearTitle() { return QObject::tr("Clear all local data?"); }
QString clearText() {
    return QObject::tr("Patients, recordings, and reports stored on this device will be permanently removed, together "
                       "with the recordings' audio files.");
}
QString clearConfirm() { return QObject::tr("Clear"); }
QString clearBusy() { return QObject::tr("A dictation is under way. Clear local data once it has ended."); }
QString clearFailed() { return QObject::tr("Could not clear local data: "); }
}  // namespace text

QLabel* plainLabel(const QString& shown, TS style, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(shown, parent);
    label->setTextFormat(Qt::PlainText);  // names and service messages are never markup
    label->setFont(AppTheme::font(style));
    AppTheme::setTextColor(label, color);
    return label;
}

QPushButton* textButton(const QString& label, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    b->setObjectName(name);
    b->setProperty("variant", "text");
    b->setFont(AppTheme::font(TS::labelMedium));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// A labelled row: the label in small capitals in a 128-pixel column, then `value` and the rest.
QHBoxLayout* labelledRow(const QString& label, QWidget* parent, QVBoxLayout* into) {
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    auto* key = plainLabel(label, TS::labelSmall, AppTheme::outline, parent);
    key->setFixedWidth(128);
    key->setWordWrap(true);  // "DEFAULT MICROPHONE" takes two lines rather than losing its end
    row->addWidget(key, 0, Qt::AlignTop);
    into->addLayout(row);
    return row;
}

// The storage folder as a link: a long path gives up its middle (with an ellipsis; the whole path in
// the tooltip) rather than pushing the settings past the window's right edge.
class ElidedPathButton : public QPushButton {
public:
    ElidedPathButton(QString path, QWidget* parent) : QPushButton(parent), path_(std::move(path)) {
        setPlainToolTip(this, path_);  // a folder named like markup is no markup
        setAccessibleName(path_);
        setText(asButtonText(path_));  // a "&" in the folder's name is no shortcut
        // A button will not shrink below its size hint, which holds the whole path: a long path
        // would widen the screen past the window instead of giving up its middle.
        setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    }
    QSize minimumSizeHint() const override {
        return {iconSize().width() + fontMetrics().horizontalAdvance(QStringLiteral("/\u2026/")) + 24, QPushButton::minimumSizeHint().height()};
    }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(path_) + iconSize().width() + 24, QPushButton::sizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        const int room = width() - iconSize().width() - 16;
        setText(asButtonText(fontMetrics().elidedText(path_, Qt::ElideMiddle, std::max(0, room))));
    }

private:
    QString path_;
};

QColor modelColor(ModelStatus s) {
    switch (s) {
    case ModelStatus::notDownloaded:
    case ModelStatus::downloadFailed: return AppTheme::error;
    case ModelStatus::downloading: return AppTheme::primary;
    case ModelStatus::ready: return AppTheme::tertiary;
    default: return AppTheme::outline;
    }
}

}  // namespace

SettingsScreen::SettingsScreen(AppContainer& container, AppRouter& router, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), container_(container), router_(router), dialogs_(dialogs) {
    setObjectName(QStringLiteral("settingsScreen"));
    auto* scroll = new QScrollArea(this);
    scroll->setFocusPolicy(Qt::NoFocus);  // a page, not a Tab stop: Tab goes to what it holds
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("scrollContent"));
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* columnHost = new QWidget(content);
    columnHost->setMaximumWidth(800);
    auto* column = new QVBoxLayout(columnHost);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    outer->addWidget(columnHost, 1);
    outer->addStretch(0);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    column->addWidget(plainLabel(tr("SETTINGS"), TS::labelSmall, AppTheme::outline, columnHost));
    auto* heading = plainLabel(tr("System Configuration"), TS::headlineSmall, AppTheme::tertiary, columnHost);
    column->addWidget(heading);

    // 1. The key and the connection test.
    QWidget* api = section(tr("API CONFIGURATION"), QStringLiteral("apiSection"));
    auto* apiRows = static_cast<QVBoxLayout*>(api->layout());
    {
        QHBoxLayout* row = labelledRow(tr("SERVICE ADDRESS"), api, apiRows);
        auto* values = new QVBoxLayout();
        values->setSpacing(2);
        addressValue_ = plainLabel(QString(), TS::bodyMedium, AppTheme::onSurface, api);
        addressValue_->setObjectName(QStringLiteral("serviceAddressValue"));
        addressValue_->setWordWrap(true);
        // A long address gives up its end on screen rather than widen the screen; it stays whole
        // in its tool tip and for a screen reader.
        addressValue_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        values->addWidget(addressValue_);
        addressOverridden_ = plainLabel(text::addressOverridden(), TS::bodySmall, AppTheme::outline, api);
        addressOverridden_->setObjectName(QStringLiteral("serviceAddressOverridden"));
        values->addWidget(addressOverridden_);
        row->addLayout(values, 1);
        addressEdit_ = textButton(text::edit(), QStringLiteral("serviceAddressEditButton"), api);
        connect(addressEdit_, &QPushButton::clicked, this,
                [this] { detach(editServiceAddress(), QStringLiteral("Setting the service address")); });
        row->addWidget(addressEdit_, 0, Qt::AlignTop);
    }
    {
        QHBoxLayout* row = labelledRow(tr("API KEY"), api, apiRows);
        auto* values = new QVBoxLayout();
        values->setSpacing(2);
        keyValue_ = plainLabel(QString(), TS::bodyMedium, AppTheme::onSurface, api);
        keyValue_->setObjectName(QStringLiteral("apiKeyValue"));
        values->addWidget(keyValue_);
        keyOverridden_ = plainLabel(text::overridden(), TS::bodySmall, AppTheme::outline, api);
        keyOverridden_->setObjectName(QStringLiteral("apiKeyOverridden"));
        values->addWidget(keyOverridden_);
        row->addLayout(values, 1);
        keyEdit_ = textButton(text::edit(), QStringLiteral("apiKeyEditButton"), api);
        connect(keyEdit_, &QPushButton::clicked, this, [this] { detach(editApiKey(), QStringLiteral("Setting the API key")); });
        row->addWidget(keyEdit_, 0, Qt::AlignTop);
        auto* note = plainLabel(text::keyNote(), TS::bodySmall, AppTheme::outline, api);
        note->setWordWrap(true);
        apiRows->addWidget(note);
        auto* testRow = new QHBoxLayout();
        testRow->setSpacing(12);
        testButton_ = new QPushButton(AppIcons::icon(Icon::networkCheck, 18, AppTheme::onPrimaryContainer), text::testConnection(), api);
        testButton_->setObjectName(QStringLiteral("testConnectionButton"));
        testButton_->setProperty("variant", "cta");
        testButton_->setFont(AppTheme::font(TS::labelMedium));
        testButton_->setCursor(Qt::PointingHandCursor);
        connect(testButton_, &QPushButton::clicked, this, [this] { detach(testConnection(), QStringLiteral("Testing the connection")); });
        testRow->addWidget(testButton_);
        // A failure's reason can be long: at most three lines of it, ended with "…".
        healthLabel_ = new ClampedLabel(3, api);
        healthLabel_->setFont(AppTheme::font(TS::bodyMedium));
        AppTheme::setTextColor(healthLabel_, AppTheme::outline);
        healthLabel_->setObjectName(QStringLiteral("healthIndicator"));
        testRow->addWidget(healthLabel_, 1);
        apiRows->addLayout(testRow);
    }
    column->addWidget(api);

    // 2. The names on reports.
    QWidget* reporting = section(tr("REPORTING"), QStringLiteral("reportingSection"));
    auto* reportingRows = static_cast<QVBoxLayout*>(reporting->layout());
    {
        QHBoxLayout* row = labelledRow(tr("FACILITY NAME"), reporting, reportingRows);
        facilityValue_ = plainLabel(QString(), TS::bodyMedium, AppTheme::onSurface, reporting);
        facilityValue_->setObjectName(QStringLiteral("facilityValue"));
        facilityValue_->setWordWrap(true);
        row->addWidget(facilityValue_, 1);
        facilityEdit_ = textButton(text::edit(), QStringLiteral("facilityEditButton"), reporting);
        connect(facilityEdit_, &QPushButton::clicked, this, [this] { detach(editFacilityName(), QStringLiteral("Setting the facility name")); });
        row->addWidget(facilityEdit_);
        QHBoxLayout* row2 = labelledRow(tr("SONOGRAPHER"), reporting, reportingRows);
        sonographerValue_ = plainLabel(QString(), TS::bodyMedium, AppTheme::onSurface, reporting);
        sonographerValue_->setObjectName(QStringLiteral("sonographerValue"));
        sonographerValue_->setWordWrap(true);
        row2->addWidget(sonographerValue_, 1);
        sonographerEdit_ = textButton(text::edit(), QStringLiteral("sonographerEditButton"), reporting);
        connect(sonographerEdit_, &QPushButton::clicked, this, [this] { detach(editSonographerName(), QStringLiteral("Setting the sonographer name")); });
        row2->addWidget(sonographerEdit_);
        auto* note = plainLabel(text::reportingNote(), TS::bodySmall, AppTheme::outline, reporting);
        note->setWordWrap(true);
        reportingRows->addWidget(note);

        labelledRow(tr("GROWTH REFERENCE"), reporting, reportingRows);
        growthChoice_ = new ChoiceBox(reporting);
        growthChoice_->setObjectName(QStringLiteral("growthReferenceChoice"));
        growthChoice_->setAccessibleName(tr("Growth reference for centiles and growth charts"));
        growthChoice_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        growthChoice_->setMinimumContentsLength(24);
        for (const auto reference : {biometry::GrowthReference::intergrowth21st, biometry::GrowthReference::hadlock})
            growthChoice_->addItem(biometry::referenceName(reference), biometry::referenceId(reference));
        reportingRows->addWidget(growthChoice_);
        auto* growthNote = plainLabel(tr("Centiles and growth charts of fetal biometry are read against it. A finalized "
                                         "report keeps the reference it was signed with."),
                                      TS::bodySmall, AppTheme::outline, reporting);
        growthNote->setWordWrap(true);
        reportingRows->addWidget(growthNote);
        connect(growthChoice_, &QComboBox::activated, this, [this](int index) {
            detach(storeGrowthReference(growthChoice_->itemData(index).toString()), QStringLiteral("Storing the growth reference"));
        });

        labelledRow(tr("DATING RULE"), reporting, reportingRows);
        datingChoice_ = new QComboBox(reporting);
        datingChoice_->setObjectName(QStringLiteral("datingRuleChoice"));
        datingChoice_->setAccessibleName(tr("Rule for dating a pregnancy by its LMP or its dating scan"));
        datingChoice_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        datingChoice_->setMinimumContentsLength(24);
        for (const auto rule : {dating::Rule::acog, dating::Rule::nice})
            datingChoice_->addItem(dating::ruleName(rule), dating::ruleId(rule));
        reportingRows->addWidget(datingChoice_);
        auto* datingNote =
            plainLabel(tr("How a pregnancy's due date is set, once, from its LMP and its dating scan (a CRL up "
                          "to 84 mm, else the HC of a later first scan; never the sac). A pregnancy already "
                          "dated keeps its due date."),
                       TS::bodySmall, AppTheme::outline, reporting);
        datingNote->setWordWrap(true);
        reportingRows->addWidget(datingNote);
        connect(datingChoice_, &QComboBox::activated, this, [this](int index) {
            detach(storeDatingRule(datingChoice_->itemData(index).toString()),
                   QStringLiteral("Storing the dating rule"));
        });
    }
    column->addWidget(reporting);

    // Where signed reports go: the hospital's FHIR server and HL7 v2 receiver.
    QWidget* records = section(tr("HOSPITAL RECORDS"), QStringLiteral("recordsSection"));
    auto* recordsRows = static_cast<QVBoxLayout*>(records->layout());
    {
        const auto settingRow = [&](const QString& label, const QString& name, QLabel*& value, QPushButton*& edit) {
            QHBoxLayout* row = labelledRow(label, records, recordsRows);
            value = plainLabel(QString(), TS::bodyMedium, AppTheme::onSurface, records);
            value->setObjectName(name + QStringLiteral("Value"));
            value->setWordWrap(true);
            row->addWidget(value, 1);
            edit = textButton(text::edit(), name + QStringLiteral("EditButton"), records);
            row->addWidget(edit);
        };
        settingRow(tr("FHIR SERVER"), QStringLiteral("fhirServer"), fhirValue_, fhirEdit_);
        connect(fhirEdit_, &QPushButton::clicked, this,
                [this] { detach(editFhirServer(), QStringLiteral("Setting the FHIR server")); });
        settingRow(tr("FHIR TOKEN"), QStringLiteral("fhirToken"), fhirTokenValue_, fhirTokenEdit_);
        connect(fhirTokenEdit_, &QPushButton::clicked, this,
                [this] { detach(editFhirToken(), QStringLiteral("Setting the FHIR token")); });
        settingRow(tr("HL7 RECEIVER"), QStringLiteral("hl7Receiver"), hl7Value_, hl7Edit_);
        connect(hl7Edit_, &QPushButton::clicked, this,
                [this] { detach(editHl7Receiver(), QStringLiteral("Setting the HL7 receiver")); });
        auto* note =
            plainLabel(tr("Each signed report (and each amendment or addendum) is sent to those set here: a FHIR R4 "
                          "transaction to the server, an HL7 v2.5.1 ORU^R01 message over MLLP to the receiver. "
                          "While one is away the report waits and is sent when it answers; the report says what "
                          "was sent when."),
                       TS::bodySmall, AppTheme::outline, records);
        note->setWordWrap(true);
        recordsRows->addWidget(note);
    }
    column->addWidget(records);

    // 3. Working offline.
    QWidget* offline = section(tr("OFFLINE"), QStringLiteral("offlineSection"));
    auto* offlineRows = static_cast<QVBoxLayout*>(offline->layout());
    {
        QHBoxLayout* row = labelledRow(tr("OFFLINE MODEL"), offline, offlineRows);
        auto* values = new QVBoxLayout();
        values->setSpacing(6);
        modelStatus_ = plainLabel(QString(), TS::bodyMedium, AppTheme::outline, offline);
        modelStatus_->setObjectName(QStringLiteral("modelStatus"));
        // The longer states ("not yet downloaded (connect to internet)") wrap in a narrow window
        // rather than push Download past its edge.
        modelStatus_->setWordWrap(true);
        QSizePolicy wraps(QSizePolicy::Ignored, QSizePolicy::Preferred);
        wraps.setHeightForWidth(true);
        modelStatus_->setSizePolicy(wraps);
        values->addWidget(modelStatus_);
        auto* progressRow = new QHBoxLayout();
        progressRow->setSpacing(8);
        modelProgress_ = new QProgressBar(offline);
        modelProgress_->setObjectName(QStringLiteral("modelProgress"));
        modelProgress_->setRange(0, 100);
        modelProgress_->setTextVisible(false);
        modelProgress_->setFixedHeight(6);
        modelProgress_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; }"
                                                     "QProgressBar::chunk { background: %2; border-radius: 2px; }")
                                          .arg(AppTheme::css(AppTheme::secondaryContainer), AppTheme::css(AppTheme::primary)));
        progressRow->addWidget(modelProgress_, 1);
        modelPercent_ = plainLabel(QString(), TS::bodySmall, AppTheme::primary, offline);
        modelPercent_->setObjectName(QStringLiteral("modelPercent"));
        progressRow->addWidget(modelPercent_);
        values->addLayout(progressRow);
        // The three English models, each with its size and its speed here.
        modelChoice_ = new QComboBox(offline);
        modelChoice_->setObjectName(QStringLiteral("speechModelChoice"));
        modelChoice_->setAccessibleName(tr("Speech model for transcribing on this computer"));
        modelChoice_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        modelChoice_->setMinimumContentsLength(12);
        for (const SpeechModelChoice& choice : LocalTranscriptionService::modelChoices())
            modelChoice_->addItem(tr("%1 — %2 MB, %3").arg(choice.name).arg(choice.bytes / 1'000'000).arg(choice.speed),
                                  choice.name);
        values->addWidget(modelChoice_);
        connect(modelChoice_, &QComboBox::activated, this, [this](int index) {
            detach(chooseSpeechModel(modelChoice_->itemData(index).toString()),
                   QStringLiteral("Choosing the speech model"));
        });
        row->addLayout(values, 1);
        modelDownload_ = textButton(text::download(), QStringLiteral("modelDownloadButton"), offline);
        connect(modelDownload_, &QPushButton::clicked, this, [this] { detach(downloadModel(), QStringLiteral("Downloading the model")); });
        row->addWidget(modelDownload_, 0, Qt::AlignTop);
        modelCancel_ = textButton(text::cancel(), QStringLiteral("modelCancelButton"), offline);
        connect(modelCancel_, &QPushButton::clicked, this, &SettingsScreen::cancelModelDownload);
        row->addWidget(modelCancel_, 0, Qt::AlignTop);
        QHBoxLayout* row2 = labelledRow(tr("AUTO-UPLOAD"), offline, offlineRows);
        autoUpload_ = new QCheckBox(offline);
        autoUpload_->setObjectName(QStringLiteral("autoUploadSwitch"));
        autoUpload_->setFont(AppTheme::font(TS::bodyMedium));
        connect(autoUpload_, &QCheckBox::clicked, this, [this](bool on) { detach(setAutoUpload(on), QStringLiteral("Pausing or resuming the queue")); });
        row2->addWidget(autoUpload_, 1);
    }
    column->addWidget(offline);

    // 4. The microphone.
    QWidget* audio = section(tr("AUDIO"), QStringLiteral("audioSection"));
    auto* audioRows = static_cast<QVBoxLayout*>(audio->layout());
    {
        QHBoxLayout* row = labelledRow(tr("DEFAULT MICROPHONE"), audio, audioRows);
        micValue_ = plainLabel(QString(), TS::bodyMedium, AppTheme::onSurface, audio);
        micValue_->setObjectName(QStringLiteral("micValue"));
        row->addWidget(micValue_, 1);
        micChoice_ = new ChoiceBox(audio);
        micChoice_->setObjectName(QStringLiteral("micChoice"));
        micChoice_->setAccessibleName(tr("Default microphone"));
        micChoice_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        micChoice_->setMinimumContentsLength(24);
        audioRows->addWidget(micChoice_);
        noMics_ = plainLabel(text::noMics(), TS::bodySmall, AppTheme::outline, audio);
        noMics_->setObjectName(QStringLiteral("noMicrophones"));
        noMics_->setWordWrap(true);
        audioRows->addWidget(noMics_);
        connect(micChoice_, &QComboBox::activated, this, [this](int index) {
            InputDevices& devices = container_.inputDevices();
            const QString id = micChoice_->itemData(index).toString();
            std::optional<AudioInputDevice> chosen;
            if (!id.isEmpty())
                for (const AudioInputDevice& d : devices.devices())
                    if (d.id == id) {
                        chosen = d;
                        break;
                    }
            devices.select(chosen);
        });
    }
    column->addWidget(audio);

    // The clinic's DICOM systems.
    column->addWidget(buildDicomSection());

    // 5. The local store.
    QWidget* storage = section(tr("LOCAL STORAGE"), QStringLiteral("storageSection"));
    auto* storageRows = static_cast<QVBoxLayout*>(storage->layout());
    {
        const auto countRow = [&](const QString& label, const QString& name) {
            QHBoxLayout* row = labelledRow(label, storage, storageRows);
            auto* value = plainLabel(QString(), TS::bodyMedium, AppTheme::onSurface, storage);
            value->setObjectName(name);
            row->addWidget(value, 1);
            return value;
        };
        patientsCount_ = countRow(tr("PATIENTS"), QStringLiteral("patientsCount"));
        reportsCount_ = countRow(tr("REPORTS"), QStringLiteral("reportsCount"));
        recordingsCount_ = countRow(tr("RECORDINGS"), QStringLiteral("recordingsCount"));
        QHBoxLayout* row = labelledRow(tr("STORAGE PATH"), storage, storageRows);
        // The folder the data really live in: the store's own.
        const QString folder = container_.store().directory();
        storagePath_ = new ElidedPathButton(folder.isEmpty() ? text::unavailable() : folder, storage);
        storagePath_->setIcon(AppIcons::icon(Icon::openInNew, 16, AppTheme::primary));
        storagePath_->setObjectName(QStringLiteral("storagePathLink"));
        storagePath_->setLayoutDirection(Qt::RightToLeft);  // the icon after the path
        storagePath_->setCursor(Qt::PointingHandCursor);
        storagePath_->setFlat(true);
        storagePath_->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-decoration: underline; border: none; "
                                                   "text-align: left; padding: 2px 0; }")
                                        .arg(AppTheme::css(folder.isEmpty() ? AppTheme::error : AppTheme::primary)));
        storagePath_->setEnabled(!folder.isEmpty());
        connect(storagePath_, &QPushButton::clicked, this, &SettingsScreen::openStorageFolder);
        row->addWidget(storagePath_, 1, Qt::AlignLeft);
        clearButton_ = new QPushButton(AppIcons::icon(Icon::deleteIcon, 18, AppTheme::error), text::clearAll(), storage);
        clearButton_->setObjectName(QStringLiteral("clearDataButton"));
        clearButton_->setProperty("variant", "text");
        clearButton_->setFont(AppTheme::font(TS::labelMedium));
        clearButton_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::error)));
        connect(clearButton_, &QPushButton::clicked, this, [this] { detach(confirmClear(), QStringLiteral("Clearing the local data")); });
        storageRows->addWidget(clearButton_, 0, Qt::AlignLeft);
    }
    column->addWidget(storage);
    column->addStretch(1);

    LocalTranscriptionService& model = container_.localTranscriptionService();
    connect(&model, &LocalTranscriptionService::statusChanged, this, [this] {
        downloadReceived_ = 0;
        downloadTotal_ = -1;
        showModel();
    });
    connect(&model, &LocalTranscriptionService::downloadProgress, this, [this](qint64 received, qint64 total) {
        downloadReceived_ = received;
        downloadTotal_ = total;
        showModel();
    });
    connect(&container_.offlineQueue(), &OfflineQueue::stateChanged, this, &SettingsScreen::refresh);
    connect(&container_.inputDevices(), &InputDevices::changed, this, &SettingsScreen::showDevices);
    container_.inputDevices().refresh();
    // Counts follow every change of the store, wherever it came from.
    for (const QString& name : {box_names::kPatients, box_names::kReports, box_names::kRecordings})
        connect(&container_.store().box(name), &Box::changed, this, [this] {
            // A clear is a burst of thousands of events: one refresh after it.
            if (refreshScheduled_) return;
            refreshScheduled_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    refreshScheduled_ = false;
                    refresh();
                },
                Qt::QueuedConnection);
        });

    setTabOrder(addressEdit_, keyEdit_);
    setTabOrder(keyEdit_, testButton_);
    setTabOrder(testButton_, facilityEdit_);
    setTabOrder(facilityEdit_, sonographerEdit_);
    setTabOrder(sonographerEdit_, growthChoice_);
    setTabOrder(datingChoice_, fhirEdit_);
    setTabOrder(fhirEdit_, fhirTokenEdit_);
    setTabOrder(fhirTokenEdit_, hl7Edit_);
    setTabOrder(growthChoice_, modelChoice_);
    setTabOrder(modelChoice_, modelDownload_);
    setTabOrder(modelDownload_, modelCancel_);
    setTabOrder(modelCancel_, autoUpload_);
    setTabOrder(autoUpload_, micChoice_);
    setTabOrder(micChoice_, storagePath_);
    setTabOrder(storagePath_, clearButton_);

    refresh();
    showHealth();
    showModel();
    showDevices();
}

QWidget* SettingsScreen::buildDicomSection() {
    QWidget* panel = section(tr("DICOM: WORKLIST, SCANNER AND ARCHIVE"), QStringLiteral("dicomSection"));
    auto* rows = static_cast<QVBoxLayout*>(panel->layout());
    const dicom::DicomSettings current = container_.dicom().settings();
    const auto edit = [&](const QString& name, const QString& label, const QString& value, const QString& hint) {
        auto* e = new QLineEdit(value, panel);
        e->setObjectName(name);
        e->setAccessibleName(label);
        e->setPlaceholderText(hint);
        e->setFont(AppTheme::font(TS::bodyMedium));
        return e;
    };
    // Each label above its field: the section fits the narrowest window.
    const auto labelled = [&](const QString& label, QWidget* w) {
        auto* l = plainLabel(label, TS::labelMedium, AppTheme::outline, panel);
        l->setBuddy(w);
        rows->addWidget(l);
        rows->addWidget(w);
    };
    dicomAe_ = edit(QStringLiteral("dicomAeTitle"), tr("This program’s AE title"), current.aeTitle,
                    QStringLiteral("CORVANTA"));
    labelled(tr("THIS PROGRAM’S AE TITLE"), dicomAe_);
    dicomPort_ = edit(QStringLiteral("dicomListenPort"), tr("Listening port"),
                      current.listenPort > 0 ? QString::number(current.listenPort) : QString(),
                      tr("e.g. 11112 (empty: do not listen)"));
    labelled(tr("LISTENING PORT"), dicomPort_);
    dicomCallers_ =
        edit(QStringLiteral("dicomAcceptedCallers"), tr("AE titles the program takes reports from"),
             current.acceptedCallers.join(QStringLiteral(", ")), tr("the scanner’s AE title, comma between several"));
    labelled(tr("ACCEPTED AE TITLES"), dicomCallers_);
    dicomNetwork_ = new QCheckBox(tr("Take reports from other machines"), panel);
    dicomNetwork_->setToolTip(tr("Otherwise the program takes associations from this machine only."));
    dicomNetwork_->setObjectName(QStringLiteral("dicomListenOnNetwork"));
    dicomNetwork_->setChecked(current.listenOnNetwork);
    rows->addWidget(dicomNetwork_);
    const auto peerRow = [&](const QString& what, const QString& name, const std::optional<dicom::Peer>& peer,
                             QLineEdit*& ae, QLineEdit*& host, QLineEdit*& port, QLabel*& result) {
        auto* l = plainLabel(what, TS::labelMedium, AppTheme::outline, panel);
        rows->addWidget(l);
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        ae = edit(name + QStringLiteral("Ae"), what + tr(": AE title"), peer ? peer->aeTitle : QString(),
                  tr("AE title"));
        host = edit(name + QStringLiteral("Host"), what + tr(": host"), peer ? peer->host : QString(), tr("host"));
        port = edit(name + QStringLiteral("Port"), what + tr(": port"), peer ? QString::number(peer->port) : QString(),
                    tr("port"));
        port->setMaximumWidth(80);
        for (QLineEdit* e : {ae, host, port}) e->setMinimumWidth(40);
        l->setBuddy(ae);
        row->addWidget(ae, 1);
        row->addWidget(host, 2);
        row->addWidget(port);
        auto* test = textButton(tr("Test"), name + QStringLiteral("TestButton"), panel);
        test->setAccessibleName(what + tr(": test the connection"));
        row->addWidget(test);
        rows->addLayout(row);
        result = plainLabel(QString(), TS::bodySmall, AppTheme::outline, panel);
        result->setObjectName(name + QStringLiteral("TestResult"));
        result->setWordWrap(true);
        rows->addWidget(result);
        return test;
    };
    QPushButton* testWorklist = peerRow(tr("WORKLIST SERVER"), QStringLiteral("worklist"), current.worklist,
                                        worklistAe_, worklistHost_, worklistPort_, worklistResult_);
    QPushButton* testArchive = peerRow(tr("ARCHIVE"), QStringLiteral("archive"), current.archive, archiveAe_,
                                       archiveHost_, archivePort_, archiveResult_);
    connect(testWorklist, &QPushButton::clicked, this, [this] {
        detach(testPeer(worklistAe_, worklistHost_, worklistPort_, worklistResult_),
               QStringLiteral("Testing the worklist"));
    });
    connect(testArchive, &QPushButton::clicked, this, [this] {
        detach(testPeer(archiveAe_, archiveHost_, archivePort_, archiveResult_), QStringLiteral("Testing the archive"));
    });
    auto* saveRow = new QHBoxLayout();
    auto* save = textButton(tr("Save DICOM settings"), QStringLiteral("dicomSaveButton"), panel);
    saveRow->addWidget(save);
    dicomStatus_ = plainLabel(QString(), TS::bodySmall, AppTheme::outline, panel);
    dicomStatus_->setObjectName(QStringLiteral("dicomStatus"));
    dicomStatus_->setWordWrap(true);
    saveRow->addWidget(dicomStatus_, 1);
    rows->addLayout(saveRow);
    connect(save, &QPushButton::clicked, this,
            [this] { detach(saveDicom(), QStringLiteral("Saving the DICOM settings")); });
    connect(&container_.dicom(), &ClinicDicom::notice, this, [this](const QString& text) {
        dicomStatus_->setText(text);
        announce(dicomStatus_, text);
    });
    return panel;
}

// A peer from its three fields; the reason in the user's words when they do not make one. All
// empty: none.
std::variant<std::monostate, dicom::Peer, QString> SettingsScreen::peerFrom(QLineEdit* ae, QLineEdit* host,
                                                                            QLineEdit* port) {
    if (ae->text().trimmed().isEmpty() && host->text().trimmed().isEmpty() && port->text().trimmed().isEmpty())
        return std::monostate{};
    bool ok = false;
    const int number = port->text().trimmed().toInt(&ok);
    dicom::Peer peer{ae->text().trimmed(), host->text().trimmed(), ok ? number : 0};
    if (auto problem = dicom::peerProblem(peer)) return *problem;
    return peer;
}

QCoro::Task<void> SettingsScreen::testPeer(QLineEdit* ae, QLineEdit* host, QLineEdit* port, QLabel* result) {
    const auto peer = peerFrom(ae, host, port);
    if (const auto* problem = std::get_if<QString>(&peer)) {
        result->setText(*problem);
        announce(result, *problem);
        co_return;
    }
    if (std::holds_alternative<std::monostate>(peer)) {
        result->setText(tr("Nothing is set."));
        co_return;
    }
    const QPointer<SettingsScreen> self(this);
    result->setText(tr("Calling…"));
    const dicom::Outcome outcome = co_await container_.dicom().echo(std::get<dicom::Peer>(peer));
    if (!self) co_return;
    result->setText(outcome.message);
    announce(result, outcome.message);
}

QCoro::Task<void> SettingsScreen::saveDicom() {
    dicom::DicomSettings settings = container_.dicom().settings();
    settings.aeTitle = dicomAe_->text().trimmed();
    bool ok = true;
    settings.listenPort = dicomPort_->text().trimmed().isEmpty() ? 0 : dicomPort_->text().trimmed().toInt(&ok);
    if (!ok) settings.listenPort = -1;
    settings.acceptedCallers.clear();
    for (const QString& c : dicomCallers_->text().split(u',', Qt::SkipEmptyParts))
        if (!c.trimmed().isEmpty()) settings.acceptedCallers << c.trimmed();
    settings.listenOnNetwork = dicomNetwork_->isChecked();
    for (const auto& [fields, target, what] :
         {std::tuple{std::array<QLineEdit*, 3>{worklistAe_, worklistHost_, worklistPort_}, &settings.worklist,
                     tr("Worklist server: ")},
          std::tuple{std::array<QLineEdit*, 3>{archiveAe_, archiveHost_, archivePort_}, &settings.archive,
                     tr("Archive: ")}}) {
        const auto peer = peerFrom(fields[0], fields[1], fields[2]);
        if (const auto* problem = std::get_if<QString>(&peer)) {
            dicomStatus_->setText(what + *problem);
            announce(dicomStatus_, dicomStatus_->text());
            co_return;
        }
        *target = std::holds_alternative<dicom::Peer>(peer) ? std::optional<dicom::Peer>(std::get<dicom::Peer>(peer))
                                                            : std::nullopt;
    }
    const QPointer<SettingsScreen> self(this);
    const QString problem = co_await container_.dicom().saveSettings(settings);
    if (!self) co_return;
    dicomStatus_->setText(problem.isEmpty() ? tr("Saved.") : problem);
    announce(dicomStatus_, dicomStatus_->text());
}

QWidget* SettingsScreen::section(const QString& title, const QString& name) {
    auto* panel = new RoundedPanel(AppTheme::card);
    panel->setObjectName(name);
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(20, 16, 20, 16);
    rows->setSpacing(12);
    rows->addWidget(plainLabel(title, TS::labelMedium, AppTheme::secondary, panel));
    return panel;
}

QString SettingsScreen::mask(const QString& key) {
    if (key.isEmpty()) return text::notConfigured();
    // Four characters of a short key would give away too much of it.
    if (key.size() >= 12) return text::bullets() + key.right(4);
    return text::bullets();
}

QString SettingsScreen::healthText(const HealthState& s) {
    switch (s.kind) {
    case HealthKind::idle: return {};
    case HealthKind::testing: return text::calling();
    case HealthKind::ok: {
        // Answering is not transcribing: the service's own word on that comes with the time.
        const QString connected = tr("Connected in %1 ms.").arg(qint64(s.elapsed.count()));
        const QString speech = transcriptionSentence(s.transcription);
        return (s.transcription.canTranscribe == false ? QStringLiteral("\u26A0 ") : QStringLiteral("\u2713 ")) +
               connected + (speech.isEmpty() ? QString() : QLatin1Char(' ') + speech);
    }
    case HealthKind::error: return QStringLiteral("\u2717 ") + s.message;
    }
    return {};
}

void SettingsScreen::refresh() {
    SettingsStore& settings = container_.settings();
    const std::optional<QString> address = settings.serviceAddress();
    const QString base = container_.apiClient().baseUrl();
    addressValue_->setText(base.isEmpty() ? text::notConfigured() : base);
    addressValue_->setToolTip(base);
    AppTheme::setTextColor(addressValue_, base.isEmpty() ? AppTheme::error : AppTheme::onSurface);
    addressOverridden_->setVisible(address && AppConfig::isServiceAddress(*address));
    addressEdit_->setText(base.isEmpty() ? text::set() : text::edit());
    addressEdit_->setAccessibleName(tr("%1 service address").arg(addressEdit_->text()));

    const std::optional<QString> override = settings.apiKeyOverride();
    const QString key = container_.config().apiKey(override);
    keyValue_->setText(mask(key));
    AppTheme::setTextColor(keyValue_, key.isEmpty() ? AppTheme::error : AppTheme::onSurface);
    keyOverridden_->setVisible(override.has_value());
    keyEdit_->setText(key.isEmpty() ? text::set() : text::edit());
    // Three buttons say "Edit": each is heard with what it edits.
    keyEdit_->setAccessibleName(tr("%1 API key").arg(keyEdit_->text()));

    const auto showName = [](QLabel* value, QPushButton* edit, const std::optional<QString>& name, const QString& what) {
        value->setText(name ? *name : text::notSet());
        AppTheme::setTextColor(value, name ? AppTheme::onSurface : AppTheme::outline);
        edit->setText(name ? text::edit() : text::set());
        edit->setAccessibleName(edit->text() + QLatin1Char(' ') + what);
    };
    showName(facilityValue_, facilityEdit_, settings.facilityName(), tr("facility name"));
    showName(sonographerValue_, sonographerEdit_, settings.sonographerName(), tr("sonographer name"));
    showName(fhirValue_, fhirEdit_, settings.fhirBaseUrl(), tr("FHIR server"));
    // The token itself is never shown: only whether one is set.
    const bool hasToken = settings.fhirBearerToken().has_value();
    showName(fhirTokenValue_, fhirTokenEdit_,
             hasToken ? std::optional<QString>(QString(6, QChar(0x2022))) : std::nullopt, tr("FHIR token"));
    showName(hl7Value_, hl7Edit_, settings.hl7Address(), tr("HL7 receiver"));

    const bool paused = settings.boolFlag();
    growthChoice_->setCurrentIndex(
        std::max(0, growthChoice_->findData(biometry::referenceId(settings.growthReference()))));
    datingChoice_->setCurrentIndex(std::max(0, datingChoice_->findData(dating::ruleId(settings.datingRule()))));
    autoUpload_->setChecked(!paused);
    autoUpload_->setText(paused ? text::autoUploadPaused() : text::autoUploadOn());

    const Store& store = container_.store();
    patientsCount_->setText(QString::number(store.box(box_names::kPatients).size()));
    reportsCount_->setText(QString::number(store.box(box_names::kReports).size()));
    recordingsCount_->setText(QString::number(store.box(box_names::kRecordings).size()));
    clearButton_->setEnabled(!clearing_);
}

void SettingsScreen::showHealth() {
    healthLabel_->setFullText(healthText(health_));
    // The whole reason is heard, however little of it fits on screen.
    if (health_.kind == HealthKind::ok || health_.kind == HealthKind::error) announce(healthLabel_, healthLabel_->fullText());
    AppTheme::setTextColor(healthLabel_, health_.kind == HealthKind::error ? AppTheme::error
                                         : health_.kind == HealthKind::ok  ? AppTheme::tertiary
                                                                           : AppTheme::outline);
    const bool testing = health_.kind == HealthKind::testing;
    testButton_->setText(testing ? text::testing() : text::testConnection());
    testButton_->setEnabled(!testing);
}

void SettingsScreen::showModel() {
    const LocalTranscriptionService& model = container_.localTranscriptionService();
    const ModelStatus status = model.status();
    modelStatus_->setText(modelStatusText(status, model.modelName()));
    modelChoice_->setCurrentIndex(std::max(0, modelChoice_->findData(model.modelName())));
    // Another model is chosen only between downloads.
    modelChoice_->setEnabled(status != ModelStatus::downloading);
    AppTheme::setTextColor(modelStatus_, modelColor(status));
    const bool downloading = status == ModelStatus::downloading;
    modelDownload_->setVisible(status == ModelStatus::unknown || status == ModelStatus::notDownloaded ||
                               status == ModelStatus::downloadFailed);
    modelCancel_->setVisible(downloading);
    modelProgress_->setVisible(downloading);
    modelPercent_->setVisible(downloading);
    if (downloading) {
        if (downloadTotal_ > 0) {
            const int percent = int(std::clamp<qint64>(downloadReceived_ * 100 / downloadTotal_, 0, 100));
            modelProgress_->setRange(0, 100);
            modelProgress_->setValue(percent);
            modelPercent_->setText(QStringLiteral("%1 %").arg(percent));
        } else {
            modelProgress_->setRange(0, 0);  // the size is not known yet
            modelPercent_->setText(QString());
        }
    }
}

void SettingsScreen::showDevices() {
    const InputDevices& devices = container_.inputDevices();
    const std::optional<AudioInputDevice>& selected = devices.selected();
    micValue_->setText(selected ? (selected->label.isEmpty() ? selected->id : selected->label) : text::systemDefault());
    const bool loaded = devices.load() == InputDevices::Load::loaded;
    const bool none = loaded && devices.devices().isEmpty();
    noMics_->setVisible(none);
    micChoice_->setVisible(loaded && !none);
    micChoice_->clear();
    micChoice_->addItem(text::systemDefault(), QString());
    int current = 0;
    for (const AudioInputDevice& d : devices.devices()) {
        micChoice_->addItem(d.label.isEmpty() ? d.id : d.label, d.id);
        if (selected && selected->id == d.id && current == 0) current = micChoice_->count() - 1;
    }
    micChoice_->setCurrentIndex(current);
}

QCoro::Task<void> SettingsScreen::askAndStore(TextQuestion question, ClearSetting clear, SetSetting set) {
    const std::optional<QString> answer = dialogs_.askText(this, question);
    if (!answer) co_return;
    const QPointer<SettingsScreen> self(this);
    SettingsStore& settings = container_.settings();
    // An empty answer is the question's clear button: the setting goes back to its default.
    if (answer->isEmpty()) co_await (settings.*clear)();
    else co_await (settings.*set)(*answer);
    if (self) refresh();
}

QCoro::Task<void> SettingsScreen::editApiKey() {
    TextQuestion question;
    question.title = text::keyDialogTitle();
    question.text = text::keyDialogText();
    question.hint = text::keyHint();
    question.initial = QString();  // the stored key never leaves the store to be shown
    question.clearLabel = text::useSetUpKey();
    question.secret = true;
    question.enterSaves = true;  // a pasted key is saved with Enter, as any other field
    question.fieldName = tr("API key");
    ServiceStatus& service = container_.serviceStatus();
    co_await askAndStore(question, &SettingsStore::clearApiKeyOverride, &SettingsStore::setApiKeyOverride);
    service.recheck();  // a new key may be accepted where the old one was not
}

QCoro::Task<void> SettingsScreen::editServiceAddress() {
    const QPointer<SettingsScreen> self(this);
    TextQuestion question;
    question.title = tr("Reporting service address");
    question.text = text::addressDialogText();
    question.hint = QStringLiteral("http://127.0.0.1:8000");
    question.initial = container_.settings().serviceAddress().value_or(QString());
    question.clearLabel = tr("Use the set-up address");
    question.fieldName = tr("Service address");
    std::optional<QString> answer;
    // A mistyped address is asked for again with what was typed, not stored and not lost.
    for (;;) {
        answer = dialogs_.askText(this, question);
        if (!answer || answer->trimmed().isEmpty() || AppConfig::isServiceAddress(*answer)) break;
        question.initial = *answer;
        question.text = text::notAnAddress() + QLatin1Char(' ') + text::addressDialogText();
    }
    if (!answer) co_return;
    SettingsStore& settings = container_.settings();
    ServiceStatus& service = container_.serviceStatus();
    try {
        if (answer->trimmed().isEmpty())
            co_await settings.clearServiceAddress();
        else
            co_await settings.setServiceAddress(*answer);
    } catch (const std::exception& e) {
        if (self)
            container_.notices().show(tr("The service address could not be saved: ") + QString::fromUtf8(e.what()),
                                      kNoticeTime);
        co_return;
    }
    service.recheck();  // the service is asked at its new address at once
    if (!self) co_return;
    health_ = {};
    showHealth();
    refresh();
}

QCoro::Task<void> SettingsScreen::editFacilityName() {
    TextQuestion question;
    question.title = tr("Facility name");
    question.text = tr("The clinic or hospital name shown on exported reports. Press \"Clear\" to leave the line off the PDF.");
    question.hint = tr("e.g. Larchfield Women\u2019s Clinic");
    question.initial = container_.settings().facilityName().value_or(QString());
    question.clearLabel = tr("Clear");
    question.capitalizeWords = true;
    co_await askAndStore(question, &SettingsStore::clearFacilityName, &SettingsStore::setFacilityName);
}

QCoro::Task<void> SettingsScreen::editFhirServer() {
    TextQuestion question;
    question.title = tr("FHIR server");
    question.text =
        tr("The base URL of the hospital's FHIR R4 server; signed reports are posted to it as transactions. "
           "It must be https (http only on this computer). Press \"Clear\" to send no more reports there.");
    question.hint = QStringLiteral("https://fhir.example-hospital.org/r4");
    question.initial = container_.settings().fhirBaseUrl().value_or(QString());
    question.clearLabel = tr("Clear");
    question.fieldName = tr("FHIR server address");
    std::optional<QString> answer;
    for (;;) {
        answer = dialogs_.askText(this, question);
        if (!answer || answer->trimmed().isEmpty() || isAcceptableFhirBase(QUrl(answer->trimmed()))) break;
        question.initial = *answer;
        question.text = tr("That is not an https address (or an http address on this computer).");
    }
    if (!answer) co_return;
    const QPointer<SettingsScreen> self(this);
    if (answer->trimmed().isEmpty())
        co_await container_.settings().clearFhirBaseUrl();
    else
        co_await container_.settings().setFhirBaseUrl(*answer);
    container_.deliveryQueue().kick();
    if (self) refresh();
}

QCoro::Task<void> SettingsScreen::editFhirToken() {
    TextQuestion question;
    question.title = tr("FHIR server token");
    question.text =
        tr("The bearer token the FHIR server asks for. It is stored protected for this user and never shown "
           "again. Press \"Clear\" to send without a token.");
    question.hint = tr("the token");
    question.initial = QString();  // the stored token never leaves the store to be shown
    question.clearLabel = tr("Clear");
    question.secret = true;
    question.fieldName = tr("FHIR token");
    co_await askAndStore(question, &SettingsStore::clearFhirBearerToken, &SettingsStore::setFhirBearerToken);
}

QCoro::Task<void> SettingsScreen::editHl7Receiver() {
    TextQuestion question;
    question.title = tr("HL7 receiver");
    question.text =
        tr("The host and port of the hospital's HL7 v2 receiver (MLLP), as host:port. Press \"Clear\" to send no "
           "more messages there.");
    question.hint = QStringLiteral("ris.example-hospital.org:2575");
    question.initial = container_.settings().hl7Address().value_or(QString());
    question.clearLabel = tr("Clear");
    question.fieldName = tr("HL7 receiver address");
    std::optional<QString> answer;
    for (;;) {
        answer = dialogs_.askText(this, question);
        if (!answer || answer->trimmed().isEmpty() || parseHostPort(*answer)) break;
        question.initial = *answer;
        question.text = tr("That is not host:port (a port from 1 to 65535).");
    }
    if (!answer) co_return;
    const QPointer<SettingsScreen> self(this);
    if (answer->trimmed().isEmpty())
        co_await container_.settings().clearHl7Address();
    else
        co_await container_.settings().setHl7Address(*answer);
    container_.deliveryQueue().kick();
    if (self) refresh();
}

QCoro::Task<void> SettingsScreen::editSonographerName() {
    TextQuestion question;
    question.title = tr("Default sonographer");
    question.text = tr("Pre-filled into each report's Sign-off field so the signature line is not blank. A name typed on an "
                       "individual report always wins.");
    question.hint = tr("e.g. T. Castellan, RDMS");
    question.initial = container_.settings().sonographerName().value_or(QString());
    question.clearLabel = tr("Clear");
    question.capitalizeWords = true;
    co_await askAndStore(question, &SettingsStore::clearSonographerName, &SettingsStore::setSonographerName);
}

QCoro::Task<void> SettingsScreen::testConnection() {
    if (health_.kind == HealthKind::testing) co_return;
    const QPointer<SettingsScreen> self(this);
    health_ = {HealthKind::testing, 0, {}, {}};
    showHealth();
    ApiClient& client = container_.apiClient();
    QElapsedTimer watch;
    watch.start();
    HealthState result;
    try {
        const ApiResponse response = co_await client.get(QStringLiteral("/health"));
        requireHealthAnswer(response);
        result = {HealthKind::ok,
                  response.statusCode,
                  std::chrono::milliseconds(watch.elapsed()),
                  {},
                  transcriptionOf(response.data)};
    } catch (const TransportFailure& failure) {
        // A refused key is said in the words every other refused call uses.
        const ApiError error = ApiError::fromFailure(failure);
        result = {HealthKind::error, 0, {}, error.keyRefused() ? error.userMessage() : processing_errors::textForm(std::current_exception())};
    } catch (...) {
        result = {HealthKind::error, 0, {}, processing_errors::textForm(std::current_exception())};
    }
    if (!self) co_return;
    health_ = result;
    showHealth();
}

QCoro::Task<void> SettingsScreen::chooseSpeechModel(QString name) {
    const QPointer<SettingsScreen> self(this);
    LocalTranscriptionService& model = container_.localTranscriptionService();
    if (!LocalTranscriptionService::isKnownModel(name) || name == model.modelName()) co_return;
    model.setModelName(name);
    showModel();
    try {
        co_await container_.settings().setSpeechModel(name);
    } catch (const std::exception& e) {
        if (self)
            container_.notices().show(tr("The speech model choice could not be saved: ") + QString::fromUtf8(e.what()),
                                      kNoticeTime);
    }
    // The screen (and with it, perhaps, the whole program) may have closed meanwhile.
    if (!self) co_return;
    co_await model.warmUp();
    if (self) showModel();
}

QCoro::Task<void> SettingsScreen::downloadModel() {
    const QPointer<SettingsScreen> self(this);
    LocalTranscriptionService& model = container_.localTranscriptionService();
    downloadReceived_ = 0;
    downloadTotal_ = -1;
    co_await model.ensureModelReady();
    if (self) showModel();
}

void SettingsScreen::cancelModelDownload() { container_.localTranscriptionService().cancelDownload(); }

QCoro::Task<void> SettingsScreen::storeGrowthReference(QString id) {
    const QPointer<SettingsScreen> self(this);
    const auto reference = biometry::referenceFromId(id);
    if (!reference) co_return;
    try {
        co_await container_.settings().setGrowthReference(*reference);
    } catch (const std::exception& e) {
        if (self) container_.notices().show(tr("The growth reference could not be saved: ") + QString::fromUtf8(e.what()), kNoticeTime);
    }
    if (self) refresh();
}

QCoro::Task<void> SettingsScreen::storeDatingRule(QString id) {
    const QPointer<SettingsScreen> self(this);
    const auto rule = dating::ruleFromId(id);
    if (!rule) co_return;
    try {
        co_await container_.settings().setDatingRule(*rule);
    } catch (const std::exception& e) {
        if (self)
            container_.notices().show(tr("The dating rule could not be saved: ") + QString::fromUtf8(e.what()),
                                      kNoticeTime);
    }
    if (self) refresh();
}

QCoro::Task<void> SettingsScreen::setAutoUpload(bool on) {
    const QPointer<SettingsScreen> self(this);
    co_await container_.offlineQueue().setPaused(!on);
    if (self) refresh();
}

void SettingsScreen::openStorageFolder() {
    const QString failure = container_.fileManager().openFolder(container_.store().directory());
    if (!failure.isEmpty()) container_.notices().show(text::couldNotOpenFolder() + failure, kNoticeTime);
}

QCoro::Task<void> SettingsScreen::confirmClear() {
    if (clearing_) co_return;
    const RecordingStatus capture = container_.recordingSession().state().status;
    if (capture == RecordingStatus::recording || capture == RecordingStatus::paused || capture == RecordingStatus::processing) {
        // The take would be stored again when it stops.
        container_.notices().show(text::clearBusy(), kNoticeTime);
        co_return;
    }
    const DialogQuestion question{text::clearTitle(), text::clearText(), text::clearConfirm(), true};
    if (dialogs_.ask(this, question) != DialogAnswer::confirm) co_return;
    const QPointer<SettingsScreen> self(this);
    AppContainer& app = container_;
    clearing_ = true;
    refresh();
    // The audio of every recording cleared goes with it; nothing else in the folder is touched.
    QList<std::optional<QString>> audio;
    for (const auto& r : app.store().box(box_names::kRecordings).records<Recording>()) audio << r->audioFilePath;
    QString failure;
    try {
        co_await app.store().clearAll();
        AudioStore& files = app.audioStore();
        for (const std::optional<QString>& ref : audio) co_await files.remove(ref);
    } catch (...) {
        failure = processing_errors::textForm(std::current_exception());
    }
    if (!failure.isEmpty()) {
        debugLog(QStringLiteral("Clearing local data failed: %1").arg(failure));
        app.notices().show(text::clearFailed() + failure, kNoticeTime);
    }
    if (!self) co_return;
    clearing_ = false;
    refresh();
}

void SettingsScreen::keyPressEvent(QKeyEvent* event) {
    // Enter presses the focused button, as Space does; elsewhere on the screen, the default action.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()); button && button->isEnabled()) {
            button->animateClick();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

}  // namespace corvanta
