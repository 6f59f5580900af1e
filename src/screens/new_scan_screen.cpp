#include "screens/new_scan_screen.h"

#include "controllers/app_container.h"
#include "controllers/clinic_dicom.h"
#include "controllers/patient_registry.h"
#include "controllers/notices.h"
#include "controllers/pregnancy_list.h"
#include "controllers/router.h"
#include "platform/debug_log.h"
#include "platform/detached.h"
#include "services/pregnancy_dating.h"
#include "platform/error.h"
#include "services/scan_type.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"
#include "widgets/choice_box.h"
#include "widgets/dialogs.h"
#include "widgets/outside_text.h"
#include "widgets/patient_autocomplete_field.h"
#include "widgets/rounded_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <chrono>

namespace corvanta {

using TS = AppTheme::TextStyle;

namespace {

// The screen's own words.
namespace text {
QString tr(const char* s) { return QCoreApplication::translate("NewScanScreen", s); }
QString overline() { return tr("NEW SCAN"); }
QString headingUnlocked() { return tr("Patient & Scan Selection"); }
QString headingLocked() { return tr("Continue with existing patient"); }
QString hintUnlocked() {
    return tr("Search for an existing patient. If they aren't in the database, pick \"Register\" at the bottom of the dropdown.");
}
QString hintLocked() { return tr("Click the lock to register a new patient with this name instead."); }
QString patientLabel() { return tr("PATIENT"); }
QString patientHint() { return tr("Search existing or type a new patient name"); }
QString banner() {
    return tr("Using %1 (%2). Hospital ID and age are locked; scan type can be changed for this visit.");
}
QString registerNewInstead() { return tr("Register new instead"); }
QString hospitalIdLabel() { return tr("Hospital ID"); }
QString hospitalIdHint() { return tr("As on the hospital record; empty if not known"); }
QString ageLabel() { return tr("Age"); }
QString ageHint() { return tr("e.g. 28"); }
QString genderLabel() { return tr("Gender"); }
QString scanTypeLabel() { return tr("Scan type"); }
QString cancel() { return tr("Cancel"); }
QString verifyAndRecord() { return tr("VERIFY & RECORD"); }
QString continueAndRecord() { return tr("CONTINUE & RECORD"); }
QString required() { return tr("Required"); }
QString invalid() { return tr("Invalid"); }
QString clashTitle() { return tr("Hospital ID already registered"); }
QString clashText() {
    return tr("Hospital ID %1 already belongs to %2.\n\nRegistering goes on as a second, separate patient with the "
              "same hospital ID; the two records are never merged. To scan %2, cancel and pick them from the "
              "patient list.");
}
QString clashConfirm() { return tr("Register separately"); }
QString namesakeTitle() { return tr("A patient with this name is registered"); }
QString namesakeText() {
    return tr(
        "%1 (%2) is registered already.\n\nRegistering goes on as a second, separate patient with the same "
        "name; the two records are never merged. To scan %1, cancel and pick them from the patient list.");
}
QString noId() { return tr("no hospital ID"); }
QString patientGone() { return tr("That patient was deleted meanwhile. Pick another patient or register them again."); }
QString dateOfBirthLabel() { return tr("Date of birth"); }
QString dateOfBirthHint() { return tr("optional, yyyy-mm-dd"); }
QString pregnancyLabel() { return tr("Pregnancy"); }
QString lmpLabel() { return tr("LMP of the new pregnancy"); }
QString lmpHint() { return tr("optional, yyyy-mm-dd"); }
QString newPregnancy() { return tr("Begin a new pregnancy"); }
QString noPregnancy() { return tr("No pregnancy recorded yet: this scan begins one."); }
QString undated() {
    return tr(
        "Current pregnancy (first scan %1): not dated yet — a CRL up to 84 mm, or the HC of a later first scan, dates "
        "it.");
}
QString dated() { return tr("Current pregnancy: due %1, dated %2%3; %4 today."); }
QString beginsNew() { return tr("This scan begins a new pregnancy (%1)."); }
QString newPregnancyTitle() { return tr("Begin a new pregnancy?"); }
QString newPregnancyText() {
    return tr(
        "Scans of %1 from today belong to a new pregnancy, dated by its own scan or LMP. The current pregnancy "
        "keeps its dating; record how it ended on the patient's page.");
}
QString newPregnancyConfirm() { return tr("Begin"); }
QString newPregnancyDone() { return tr("A new pregnancy begins today."); }
QString newPregnancyFailed() { return tr("The new pregnancy could not be stored: "); }
QString scanTypeNotSaved(const QString& reason) {
    return tr("The scan type could not be saved, so the scan has not started: %1").arg(reason);
}
QString patientNotSaved(const QString& reason) {
    return tr("The patient could not be registered: %1 What you entered is still in the form.").arg(reason);
}
}  // namespace text

constexpr int kMaxWidth = 720;

// Today as the program's clock has it.
QDate today() { return Clock::now().toQDateTime().toLocalTime().date(); }
constexpr std::chrono::milliseconds kNoticeDuration{4000};
// A failure stays long enough to be read in full.
constexpr std::chrono::milliseconds kFailureDuration{8000};

QLabel* plainLabel(const QString& s, TS style, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(s, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(AppTheme::font(style));
    AppTheme::setTextColor(l, color);
    return l;
}

}  // namespace

// A labelled input: the label in capitals (with a lock while the input is locked) above the box,
// and the validation message under it.
class NewScanScreen::Field : public QWidget {
public:
    Field(const QString& label, QWidget* input, QWidget* parent) : QWidget(parent), input_(input) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* captionRow = new QHBoxLayout();
        captionRow->setSpacing(4);
        auto* caption = plainLabel(label.toUpper(), TS::labelSmall, AppTheme::secondary, this);
        labelField(caption, input, label);
        captionRow->addWidget(caption);
        lock_ = new QLabel(this);
        lock_->setObjectName(QStringLiteral("lockIcon"));
        lock_->setPixmap(AppIcons::pixmap(Icon::lock, 12, AppTheme::outline));
        lock_->setAccessibleName(tr("Locked"));
        lock_->hide();
        captionRow->addWidget(lock_);
        captionRow->addStretch(1);
        column->addLayout(captionRow);
        input->setParent(this);
        column->addWidget(input);
        error_ = plainLabel(QString(), TS::bodySmall, AppTheme::error, this);
        error_->setObjectName(QStringLiteral("errorText"));
        error_->hide();
        column->addWidget(error_);
        column->addStretch(1);
    }
    void setLocked(bool locked) {
        lock_->setVisible(locked);
        input_->setProperty("locked", locked);
        if (auto* edit = qobject_cast<QLineEdit*>(input_)) edit->setReadOnly(locked);
        else input_->setEnabled(!locked);
        input_->style()->unpolish(input_);
        input_->style()->polish(input_);
    }
    bool lockShown() const { return !lock_->isHidden(); }
    void setError(const std::optional<QString>& error) {
        const bool news = error && error_->text() != *error;
        error_->setText(error.value_or(QString()));
        error_->setVisible(error.has_value());
        // Heard with the field when it is reached, and said at once when it appears.
        input_->setAccessibleDescription(error.value_or(QString()));
        if (news) announce(error_, input_->accessibleName() + QStringLiteral(": ") + *error);
        input_->setProperty("error", error.has_value());
        input_->style()->unpolish(input_);
        input_->style()->polish(input_);
    }

private:
    QWidget* input_;
    QLabel* lock_;
    QLabel* error_;
};

QStringList NewScanScreen::genderOptions() {
    return {QStringLiteral("Female"), QStringLiteral("Male"), QStringLiteral("Other"), QStringLiteral("Prefer not to say")};
}

std::optional<QString> NewScanScreen::normalizeGender(const std::optional<QString>& stored) {
    if (!stored) return std::nullopt;
    const QString key = stored->toLower();
    for (const QString& option : genderOptions())
        if (option.toLower() == key) return option;
    return std::nullopt;
}

NewScanScreen::NewScanScreen(AppContainer& container, AppRouter& router, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), container_(container), router_(router), dialogs_(dialogs) {
    setObjectName(QStringLiteral("newScanScreen"));
    setStyleSheet(QStringLiteral("QLineEdit[locked=\"true\"], QLineEdit:disabled { background: %1; color: %2; }")
                      .arg(AppTheme::css(AppTheme::sidebarBackground), AppTheme::css(AppTheme::outline)));
    PatientRegistry& registry = container_.patients();

    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("scrollContent"));
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* form = new QWidget(content);
    form->setMaximumWidth(kMaxWidth);
    outer->addWidget(form, 1);
    outer->addStretch(0);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(plainLabel(text::overline(), TS::labelSmall, AppTheme::primary, form));
    column->addSpacing(8);
    heading_ = plainLabel(QString(), TS::headlineSmall, AppTheme::tertiary, form);
    heading_->setObjectName(QStringLiteral("heading"));
    heading_->setWordWrap(true);
    column->addWidget(heading_);
    column->addSpacing(6);
    hint_ = plainLabel(QString(), TS::bodyMedium, AppTheme::outline, form);
    hint_->setObjectName(QStringLiteral("hintLine"));
    hint_->setWordWrap(true);
    column->addWidget(hint_);
    column->addSpacing(24);

    // Today's list from the clinic's worklist, when one is set: choosing an entry registers or finds
    // its patient and carries its study into the report. Without an answer the screen works as ever.
    worklistPanel_ = new QWidget(form);
    worklistPanel_->setObjectName(QStringLiteral("worklistPanel"));
    auto* worklistColumn = new QVBoxLayout(worklistPanel_);
    worklistColumn->setContentsMargins(0, 0, 0, 0);
    worklistColumn->setSpacing(6);
    worklistColumn->addWidget(plainLabel(tr("Today’s worklist"), TS::titleSmall, AppTheme::secondary, worklistPanel_));
    worklistNote_ = plainLabel(tr("Asking the worklist…"), TS::bodyMedium, AppTheme::outline, worklistPanel_);
    worklistNote_->setObjectName(QStringLiteral("worklistNote"));
    worklistNote_->setWordWrap(true);
    worklistColumn->addWidget(worklistNote_);
    worklist_ = new QListWidget(worklistPanel_);
    worklist_->setObjectName(QStringLiteral("worklistList"));
    worklist_->setAccessibleName(tr("Today’s worklist"));
    worklist_->setMaximumHeight(160);
    worklist_->hide();
    worklistColumn->addWidget(worklist_);
    column->addWidget(worklistPanel_);
    column->addSpacing(16);
    connect(worklist_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        detach(chooseWorklistEntry(worklist_->row(item)), QStringLiteral("Choosing from the worklist"));
    });
    if (container_.dicom().settings().worklist)
        detach(loadWorklist(), QStringLiteral("Asking the worklist"));
    else
        worklistPanel_->hide();

    patient_ = new PatientAutocompleteField(registry, text::patientLabel(), text::patientHint(), form);
    patient_->setObjectName(QStringLiteral("patientAutocomplete"));
    patient_->lineEdit()->setObjectName(QStringLiteral("patientField"));
    patient_->lineEdit()->setAccessibleName(tr("Patient"));
    patient_->setPopupHost(this);
    column->addWidget(patient_);
    column->addSpacing(16);

    // The banner that says whom the screen is locked to.
    banner_ = new RoundedPanel(AppTheme::selectedNavBackground, form);
    banner_->setObjectName(QStringLiteral("lockedBanner"));
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(16, 12, 8, 12);
    bannerRow->setSpacing(12);
    auto* lock = new QLabel(banner_);
    lock->setPixmap(AppIcons::pixmap(Icon::lock, 20, AppTheme::primary));
    lock->setAccessibleName(tr("Locked"));
    bannerRow->addWidget(lock, 0, Qt::AlignTop);
    bannerText_ = plainLabel(QString(), TS::bodyMedium, AppTheme::secondary, banner_);
    bannerText_->setObjectName(QStringLiteral("lockedBannerText"));
    bannerText_->setWordWrap(true);
    bannerRow->addWidget(bannerText_, 1);
    auto* unlock = new QPushButton(text::registerNewInstead(), banner_);
    unlock->setObjectName(QStringLiteral("registerNewInstead"));
    unlock->setProperty("variant", QStringLiteral("text"));
    unlock->setFont(AppTheme::font(TS::labelMedium));
    unlock->setCursor(Qt::PointingHandCursor);
    bannerRow->addWidget(unlock, 0, Qt::AlignVCenter);
    column->addWidget(banner_);
    column->addSpacing(16);

    // Hospital ID, age and gender in one row.
    auto* row = new QHBoxLayout();
    row->setSpacing(16);
    hospitalId_ = new QLineEdit();
    hospitalId_->setObjectName(QStringLiteral("hospitalIdField"));
    hospitalId_->setPlaceholderText(text::hospitalIdHint());
    hospitalId_->setFont(AppTheme::font(TS::bodyLarge));
    hospitalField_ = new Field(text::hospitalIdLabel(), hospitalId_, form);
    hospitalField_->setObjectName(QStringLiteral("hospitalIdBlock"));
    row->addWidget(hospitalField_, 3);
    age_ = new QLineEdit();
    age_->setObjectName(QStringLiteral("ageField"));
    age_->setPlaceholderText(text::ageHint());
    age_->setFont(AppTheme::font(TS::bodyLarge));
    age_->setInputMethodHints(Qt::ImhDigitsOnly);
    ageField_ = new Field(text::ageLabel(), age_, form);
    ageField_->setObjectName(QStringLiteral("ageBlock"));
    ageField_->setFixedWidth(96);
    row->addWidget(ageField_);
    gender_ = new ChoiceBox();
    gender_->setObjectName(QStringLiteral("genderField"));
    gender_->addItems(genderOptions());
    gender_->setFont(AppTheme::font(TS::bodyLarge));
    genderField_ = new Field(text::genderLabel(), gender_, form);
    genderField_->setObjectName(QStringLiteral("genderBlock"));
    row->addWidget(genderField_, 2);
    column->addLayout(row);
    column->addSpacing(16);

    // A new patient's date of birth (optional): her age on each report follows from it.
    dateOfBirth_ = new QLineEdit();
    dateOfBirth_->setObjectName(QStringLiteral("dateOfBirthField"));
    dateOfBirth_->setPlaceholderText(text::dateOfBirthHint());
    dateOfBirth_->setFont(AppTheme::font(TS::bodyLarge));
    dateOfBirthField_ = new Field(text::dateOfBirthLabel(), dateOfBirth_, form);
    dateOfBirthField_->setObjectName(QStringLiteral("dateOfBirthBlock"));
    column->addWidget(dateOfBirthField_);
    column->addSpacing(16);

    scanType_ = new ChoiceBox();
    scanType_->setObjectName(QStringLiteral("scanTypeField"));
    scanType_->addItems(ScanType::labels());
    scanType_->setFont(AppTheme::font(TS::bodyLarge));
    column->addWidget(new Field(text::scanTypeLabel(), scanType_, form));
    column->addSpacing(16);

    // An existing patient's current pregnancy, and the offer of a new one.
    pregnancy_ = new QWidget(form);
    pregnancy_->setObjectName(QStringLiteral("pregnancyBlock"));
    auto* pregnancyColumn = new QVBoxLayout(pregnancy_);
    pregnancyColumn->setContentsMargins(0, 0, 0, 0);
    pregnancyColumn->setSpacing(6);
    pregnancyColumn->addWidget(
        plainLabel(text::pregnancyLabel().toUpper(), TS::labelSmall, AppTheme::secondary, pregnancy_));
    pregnancyText_ = plainLabel(QString(), TS::bodyMedium, AppTheme::onSurface, pregnancy_);
    pregnancyText_->setObjectName(QStringLiteral("currentPregnancy"));
    pregnancyText_->setWordWrap(true);
    pregnancyText_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    pregnancyText_->setFocusPolicy(Qt::TabFocus);
    pregnancyColumn->addWidget(pregnancyText_);
    auto* pregnancyRow = new QHBoxLayout();
    pregnancyRow->setSpacing(8);
    lmp_ = new QLineEdit();
    lmp_->setObjectName(QStringLiteral("lmpField"));
    lmp_->setPlaceholderText(text::lmpHint());
    lmp_->setFont(AppTheme::font(TS::bodyLarge));
    lmpField_ = new Field(text::lmpLabel(), lmp_, pregnancy_);
    pregnancyRow->addWidget(lmpField_, 1);
    newPregnancy_ = new QPushButton(text::newPregnancy(), pregnancy_);
    newPregnancy_->setObjectName(QStringLiteral("newPregnancyButton"));
    newPregnancy_->setProperty("variant", QStringLiteral("text"));
    newPregnancy_->setFont(AppTheme::font(TS::labelMedium));
    newPregnancy_->setCursor(Qt::PointingHandCursor);
    newPregnancy_->setAutoDefault(false);
    pregnancyRow->addWidget(newPregnancy_, 0, Qt::AlignVCenter);
    pregnancyColumn->addLayout(pregnancyRow);
    column->addWidget(pregnancy_);
    column->addSpacing(24);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    actions->addStretch(1);
    cancel_ = new QPushButton(text::cancel(), form);
    cancel_->setObjectName(QStringLiteral("newScanCancel"));
    cancel_->setProperty("variant", QStringLiteral("text"));
    cancel_->setFont(AppTheme::font(TS::labelMedium));
    cancel_->setCursor(Qt::PointingHandCursor);
    actions->addWidget(cancel_);
    primary_ = new QPushButton(AppIcons::icon(Icon::check, 18, Qt::white), QString(), form);
    primary_->setObjectName(QStringLiteral("newScanPrimary"));
    primary_->setProperty("variant", QStringLiteral("primary"));
    primary_->setIconSize(QSize(18, 18));
    primary_->setFont(AppTheme::font(TS::labelMedium));
    primary_->setCursor(Qt::PointingHandCursor);
    primary_->setAutoDefault(false);
    actions->addWidget(primary_);
    column->addLayout(actions);
    column->addStretch(1);

    auto* scroll = new QScrollArea(this);

    scroll->setFocusPolicy(Qt::NoFocus);  // a page, not a Tab stop: Tab goes to what it holds
    scroll->setObjectName(QStringLiteral("newScanScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    setTabOrder(patient_->lineEdit(), unlock);
    setTabOrder(unlock, hospitalId_);
    setTabOrder(hospitalId_, age_);
    setTabOrder(age_, gender_);
    setTabOrder(gender_, dateOfBirth_);
    setTabOrder(dateOfBirth_, scanType_);
    setTabOrder(scanType_, pregnancyText_);
    setTabOrder(pregnancyText_, lmp_);
    setTabOrder(lmp_, newPregnancy_);
    setTabOrder(newPregnancy_, cancel_);
    setTabOrder(cancel_, primary_);

    connect(patient_, &PatientAutocompleteField::picked, this, &NewScanScreen::onPicked);
    connect(unlock, &QPushButton::clicked, this, &NewScanScreen::registerNewInstead);
    connect(cancel_, &QPushButton::clicked, this, [this] { router_.go(QStringLiteral("/")); });
    auto proceed = [this] { detach(verifyAndProceed(), QStringLiteral("Starting the scan")); };
    connect(primary_, &QPushButton::clicked, this, proceed);
    connect(newPregnancy_, &QPushButton::clicked, this,
            [this] { detach(beginPregnancy(), QStringLiteral("Beginning a new pregnancy")); });
    // A date of birth gives the age.
    connect(dateOfBirth_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        if (const auto dob = lmpFromText(typed); dob && !dating::dateOfBirthProblem(*dob, today()))
            age_->setText(QString::number(dating::ageInYears(*dob, today())));
    });
    for (QLineEdit* edit : {patient_->lineEdit(), hospitalId_, age_}) connect(edit, &QLineEdit::returnPressed, this, proceed);
    connect(&registry, &PatientRegistry::changed, this, [this] {
        // The patient the screen is locked to may have been deleted elsewhere.
        if (existing_ && !container_.patients().patientInList(existing_->id)) {
            existing_.reset();
            hospitalId_->clear();
            refreshState();
            container_.notices().show(text::patientGone(), kNoticeDuration);
        }
    });

    refreshState();
    // The job starts with the patient: type a name, or pick one.
    setFirstFocus(this, [this] { return patient_->lineEdit(); });
}

NewScanScreen::~NewScanScreen() = default;

QCoro::Task<void> NewScanScreen::loadWorklist() {
    const QPointer<NewScanScreen> self(this);
    const dicom::WorklistAnswer answer = co_await container_.dicom().todaysWorklist();
    if (!self) co_return;
    worklistItems_ = answer.items;
    worklist_->clear();
    if (!answer.outcome.ok) {
        // Calm: the scan goes on as it always has.
        worklistNote_->setText(
            tr("The worklist could not be reached, so type the patient as usual. (%1)").arg(answer.outcome.message));
        announce(worklistNote_, worklistNote_->text());
        co_return;
    }
    for (const dicom::WorklistItem& item : worklistItems_) {
        QStringList parts;
        if (!item.scheduledTime.isEmpty()) parts << item.scheduledTime.left(2) + u':' + item.scheduledTime.mid(2, 2);
        parts << dicom::outsideText(item.patientName, 80) << dicom::outsideText(item.patientId, 40);
        if (!item.requestedProcedure.isEmpty()) parts << dicom::outsideText(item.requestedProcedure, 80);
        if (!item.accessionNumber.isEmpty())
            parts << tr("accession %1").arg(dicom::outsideText(item.accessionNumber, 20));
        // A list item shows its text as text: markup in a name stays visible as written.
        worklist_->addItem(parts.join(QStringLiteral(" · ")));
    }
    worklist_->setVisible(!worklistItems_.empty());
    worklistNote_->setText(worklistItems_.empty() ? tr("Nothing is scheduled for this station today.")
                                                  : tr("%n scheduled today; choose one, or type a patient.", nullptr,
                                                       int(worklistItems_.size())));
    announce(worklistNote_, worklistNote_->text());
}

QCoro::Task<void> NewScanScreen::chooseWorklistEntry(int row) {
    if (row < 0 || row >= int(worklistItems_.size())) co_return;
    const QPointer<NewScanScreen> self(this);
    const Patient patient = co_await container_.dicom().chooseWorklistItem(worklistItems_[size_t(row)]);
    if (!self) co_return;
    if (PatientPtr stored = container_.patients().getPatientById(patient.id)) applyExisting(stored);
}

void NewScanScreen::onPicked(const PatientAutocompleteResult& result) {
    if (result.patient) {
        applyExisting(result.patient);
    } else if (result.newName && !result.newName->isEmpty()) {
        switchToNewRegistration(*result.newName);
    }
}

void NewScanScreen::applyExisting(const PatientPtr& patient) {
    existing_ = patient;
    patient_->setTextQuietly(patient->fullName);
    hospitalId_->setText(patient->hospitalId);
    age_->setText(QString::number(patient->age));
    scanType_->setCurrentText(ScanType::fromStored(patient->scanType).label());
    gender_->setCurrentText(normalizeGender(patient->gender).value_or(genderOptions().last()));
    // The name field is locked now: the keyboard goes on to the one choice left for this visit,
    // and the lock is said.
    const bool focusHere = !QApplication::focusWidget() || isAncestorOf(QApplication::focusWidget()) ||
                           !QApplication::focusWidget()->isVisible();
    refreshState();
    if (focusHere && isVisible()) scanType_->setFocus(Qt::OtherFocusReason);
    announce(bannerText_, bannerText_->text());
}

void NewScanScreen::registerNewInstead() {
    existing_.reset();
    hospitalId_->clear();
    refreshState();
    patient_->lineEdit()->setFocus();
}

void NewScanScreen::switchToNewRegistration(const QString& name) {
    existing_.reset();
    patient_->setTextQuietly(name);
    hospitalId_->clear();
    age_->clear();
    dateOfBirth_->clear();
    scanType_->setCurrentIndex(0);
    gender_->setCurrentIndex(0);
    refreshState();
    hospitalId_->setFocus();
}

void NewScanScreen::refreshState() {
    const bool isLocked = locked();
    heading_->setText(isLocked ? text::headingLocked() : text::headingUnlocked());
    hint_->setText(isLocked ? text::hintLocked() : text::hintUnlocked());
    patient_->setEnabled(!isLocked);
    banner_->setVisible(isLocked);
    if (isLocked) bannerText_->setText(text::banner().arg(existing_->fullName, existing_->hospitalId));
    hospitalField_->setLocked(isLocked);
    ageField_->setLocked(isLocked);
    genderField_->setLocked(isLocked);
    dateOfBirthField_->setVisible(!isLocked);
    pregnancy_->setVisible(isLocked);
    if (isLocked) showPregnancy();
    newPregnancy_->setEnabled(!busy_);
    // A lone "&" would make a shortcut letter of the next one.
    QString label = isLocked ? text::continueAndRecord() : text::verifyAndRecord();
    primary_->setText(asButtonText(label));
    primary_->setEnabled(!busy_);
    if (isLocked) {
        patient_->setError(std::nullopt);
        hospitalField_->setError(std::nullopt);
        ageField_->setError(std::nullopt);
    }
}

bool NewScanScreen::validate() {
    const std::optional<QString> nameError =
        patient_->text().trimmed().isEmpty() ? std::optional<QString>(text::required()) : std::nullopt;
    // A hospital ID is the hospital's: typed as it is, or left empty when it is not known yet.
    const std::optional<QString> idError = std::nullopt;
    bool ok = false;
    const int age = age_->text().trimmed().toInt(&ok);
    const std::optional<QString> ageError =
        ok && age >= 0 && age <= 120 ? std::nullopt : std::optional<QString>(text::invalid());
    std::optional<QString> dobError;
    if (const QString typed = dateOfBirth_->text().trimmed(); !typed.isEmpty()) {
        const auto dob = lmpFromText(typed);
        dobError = dob ? dating::dateOfBirthProblem(*dob, today()) : std::optional(text::invalid());
    }
    patient_->setError(nameError);
    hospitalField_->setError(idError);
    ageField_->setError(ageError);
    dateOfBirthField_->setError(dobError);
    return !nameError && !idError && !ageError && !dobError;
}

void NewScanScreen::showPregnancy() {
    if (!existing_) return;
    const QDate day = today();
    const PregnancyDating p = container_.currentPregnancy(existing_->id, day);
    QString said;
    if (!p.beginsNewBecause.isEmpty())
        said = text::beginsNew().arg(p.beginsNewBecause);
    else if (p.dated())
        said = text::dated().arg(p.edd.toString(Qt::ISODate), p.source(),
                                 p.established ? QString() : QStringLiteral(" (not yet signed)"),
                                 dating::ageText(p.ageOn(day)));
    else if (p.record || container_.patientActivity(existing_->id).reports > 0)
        said = text::undated().arg(p.startedOn.toString(Qt::ISODate));
    else
        said = text::noPregnancy();
    pregnancyText_->setText(said);
    pregnancyText_->setAccessibleName(said);
}

QCoro::Task<void> NewScanScreen::beginPregnancy() {
    if (busy_ || !existing_) co_return;
    const QPointer<NewScanScreen> self(this);
    const QDate day = today();
    std::optional<QDate> lmp;
    std::optional<QString> lmpError;
    if (const QString typed = lmp_->text().trimmed(); !typed.isEmpty()) {
        lmp = lmpFromText(typed);
        lmpError = lmp ? dating::lmpProblem(*lmp, day) : std::optional(text::invalid());
    }
    lmpField_->setError(lmpError);
    if (lmpError) co_return;
    DialogQuestion question;
    question.title = text::newPregnancyTitle();
    question.text = text::newPregnancyText().arg(existing_->fullName);
    question.confirmLabel = text::newPregnancyConfirm();
    if (dialogs_.ask(this, question) != DialogAnswer::confirm || !self) co_return;
    const QString patientId = existing_->id;
    busy_ = true;
    refreshState();
    bool ok = true;
    QString why;
    try {
        co_await container_.pregnancies().begin(patientId, day, lmp);
    } catch (const std::exception& e) {
        ok = false;
        why = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    busy_ = false;
    lmp_->clear();
    refreshState();
    container_.notices().show(ok ? text::newPregnancyDone() : text::newPregnancyFailed() + why, kNoticeDuration);
}

QCoro::Task<void> NewScanScreen::verifyAndProceed() {
    // One registration at a time: a second click while the first is written does nothing.
    if (busy_) co_return;
    const QPointer<NewScanScreen> self(this);
    PatientRegistry& registry = container_.patients();
    Notices& notices = container_.notices();
    AppRouter& router = router_;
    patient_->hideOptions();

    if (existing_) {
        const PatientPtr current = registry.getPatientById(existing_->id);
        if (!current) {
            // Continuing would write a deleted patient back.
            existing_.reset();
            hospitalId_->clear();
            refreshState();
            container_.notices().show(text::patientGone(), kNoticeDuration);
            co_return;
        }
        const QString chosen = scanType_->currentText();
        busy_ = true;
        refreshState();
        bool ok = true;
        QString failure;
        if (current->scanType != chosen) {
            try {
                const Patient changed = current->copyWith({.scanType = chosen});
                co_await registry.updatePatient(changed);
            } catch (const std::exception& e) {
                ok = false;
                failure = userMessageOf(std::current_exception());
                debugLog(QStringLiteral("New scan: the scan type could not be stored: %1").arg(QString::fromUtf8(e.what())));
            }
        }
        if (!ok) notices.show(text::scanTypeNotSaved(failure), kFailureDuration);
        if (!self) co_return;
        busy_ = false;
        refreshState();
        if (ok) router.go(QStringLiteral("/active-recording/") + current->id);
        co_return;
    }

    if (!validate()) co_return;
    const QString name = patient_->text().trimmed();
    const QString hospitalId = hospitalId_->text().trimmed();
    const int64_t age = age_->text().trimmed().toInt();
    const std::optional<QString> gender = gender_->currentText();
    const QString scanType = scanType_->currentText();
    // A second record for somebody already registered is asked about, never made silently: the
    // same hospital ID, or the same name where either has no ID to tell them apart.
    PatientPtr namesake;
    for (const PatientPtr& p : registry.list())
        if (p->fullName.trimmed().compare(name, Qt::CaseInsensitive) == 0 &&
            (hospitalId.isEmpty() || p->hospitalId.trimmed().isEmpty())) {
            namesake = p;
            break;
        }
    const PatientPtr holder = hospitalId.isEmpty() ? nullptr : registry.patientWithHospitalId(hospitalId);
    if (holder || namesake) {
        busy_ = true;
        refreshState();
        DialogQuestion question;
        if (holder) {
            question.title = text::clashTitle();
            question.text = text::clashText().arg(holder->hospitalId, holder->fullName);
        } else {
            question.title = text::namesakeTitle();
            question.text = text::namesakeText().arg(
                namesake->fullName, namesake->hospitalId.trimmed().isEmpty() ? text::noId() : namesake->hospitalId);
        }
        question.confirmLabel = text::clashConfirm();
        const DialogAnswer answer = dialogs_.ask(this, question);
        if (!self) co_return;
        busy_ = false;
        refreshState();
        if (answer != DialogAnswer::confirm) {
            hospitalId_->setFocus();
            co_return;
        }
    }
    busy_ = true;
    refreshState();
    std::optional<Patient> added;
    try {
        added =
            co_await registry.addPatient(name, hospitalId, age, gender, scanType, lmpFromText(dateOfBirth_->text()));
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("New scan: the patient could not be stored: %1").arg(QString::fromUtf8(e.what())));
        notices.show(text::patientNotSaved(userMessageOf(std::current_exception())), kFailureDuration);
    }
    if (!self) co_return;
    busy_ = false;
    refreshState();
    if (added) router.go(QStringLiteral("/active-recording/") + added->id);
}

}  // namespace corvanta
