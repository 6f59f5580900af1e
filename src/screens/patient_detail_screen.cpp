#include "screens/patient_detail_screen.h"

#include "controllers/app_container.h"
#include "controllers/notices.h"
#include "controllers/offline_queue.h"
#include "controllers/pregnancy_list.h"
#include "controllers/recording_list.h"
#include "controllers/recording_session.h"
#include "controllers/report_list.h"
#include "controllers/router.h"
#include "models/enums.h"
#include "models/report.h"
#include "platform/debug_log.h"
#include "platform/detached.h"
#include "platform/error.h"
#include "services/dating.h"
#include "services/pregnancy_dating.h"
#include "services/scan_type.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"
#include "widgets/choice_box.h"
#include "widgets/dialogs.h"
#include "widgets/empty_state.h"
#include "widgets/recording_tile.h"
#include "widgets/rounded_panel.h"
#include "widgets/text_field.h"
#include "widgets/wrap_layout.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace corvanta {

using TS = AppTheme::TextStyle;

namespace {

namespace text {
QString tr(const char* s) { return QCoreApplication::translate("PatientDetailScreen", s); }
QString notFoundTitle() { return tr("Patient not found"); }
QString notFoundMessage() { return tr("They may have been deleted."); }
QString backToPatients() { return tr("Back to Patients"); }
QString patients() { return tr("Patients"); }
QString edit() { return tr("Edit"); }
QString deleteLabel() { return tr("Delete"); }
QString newScan() { return tr("NEW SCAN"); }
QString cancel() { return tr("Cancel"); }
QString save() { return tr("Save"); }
QString patientCaption() { return tr("PATIENT"); }
QString editCaption() { return tr("EDIT PATIENT"); }
QString hospitalId() { return tr("Hospital ID"); }
QString age() { return tr("Age"); }
QString gender() { return tr("Gender"); }
QString scanType() { return tr("Scan type"); }
QString joined() { return tr("Joined"); }
QString updated() { return tr("Updated"); }
QString fullName() { return tr("Full name"); }
QString genderCaption() { return tr("GENDER"); }
QString scanTypeCaption() { return tr("SCAN TYPE"); }
QString reports() { return tr("REPORTS"); }
QString recordings() { return tr("RECORDINGS"); }
QString noReports() { return tr("No reports yet for this patient."); }
QString noRecordings() { return tr("No recordings yet."); }
QString ageRange() { return tr("Age must be between 0 and 130."); }
QString updatedNotice() { return tr("Patient updated."); }
QString notSaved(const QString& reason) {
    return tr("The changes could not be saved: %1 They are still in the form.").arg(reason);
}
QString notDeleted(const QString& reason) { return tr("The patient could not be deleted: %1").arg(reason); }
QString deleteTitle() { return tr("Delete patient?"); }
QString deleteConfirm() { return tr("Delete everything"); }
QString busyTip() { return tr("A recording of this patient is being recorded or processed right now."); }
QString dash() { return QStringLiteral("\u2014"); }
}  // namespace text

constexpr std::chrono::milliseconds kNoticeDuration{4000};
// A failure stays long enough to be read in full.
constexpr std::chrono::milliseconds kFailureDuration{8000};

QLabel* plainLabel(const QString& s, TS style, const QColor& color, QWidget* parent = nullptr) {
    auto* l = new QLabel(s, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(AppTheme::font(style));
    AppTheme::setTextColor(l, color);
    return l;
}

QPushButton* button(const QString& label, const QString& name, const char* variant, QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    b->setObjectName(name);
    b->setProperty("variant", QString::fromLatin1(variant));
    b->setFont(AppTheme::font(TS::labelMedium));
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize(QSize(18, 18));
    return b;
}

void clearLayout(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

// One report of the patient: status chip, template, last change and a chevron; a tap opens it.
class ReportRow : public QAbstractButton {
public:
    explicit ReportRow(const Report& report, QWidget* parent = nullptr) : QAbstractButton(parent), report_(report) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(enumName(report.status).toUpper() + QLatin1Char(' ') + enumName(report.templateType).toUpper() +
                          QLatin1Char(' ') + when());
    }
    QSize sizeHint() const override { return {320, 48}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), underMouse() || hasFocus() ? AppTheme::surface : AppTheme::card);
        p.fillRect(QRect(0, 0, width(), 1), AppTheme::tableRowSeparator);
        int x = 16;
        const bool finalized = report_.status == ReportStatus::finalized;
        const QFont chipFont = AppTheme::font(TS::labelSmall);
        const QString chip = enumName(report_.status).toUpper();
        const int chipW = QFontMetrics(chipFont).horizontalAdvance(chip) + 16;
        const int chipH = AppTheme::lineHeight(TS::labelSmall) + 8;
        const QRect chipBox(x, height() / 2 - chipH / 2, chipW, chipH);
        AppTheme::paintPanel(p, QRectF(chipBox), finalized ? AppTheme::finalizedBackground : AppTheme::draftBackground);
        p.setFont(chipFont);
        p.setPen(finalized ? AppTheme::finalizedText : AppTheme::draftText);
        p.drawText(chipBox, Qt::AlignCenter, chip);
        x += std::max(chipW, 96) + 12;
        p.setFont(AppTheme::font(TS::labelSmall));
        p.setPen(AppTheme::secondary);
        p.drawText(QRect(x, 0, 80, height()), Qt::AlignLeft | Qt::AlignVCenter, enumName(report_.templateType).toUpper());
        x += 80 + 12;
        p.setFont(AppTheme::font(TS::bodyMedium));
        p.setPen(AppTheme::onSurface);
        p.drawText(QRect(x, 0, std::max(0, width() - x - 40), height()), Qt::AlignLeft | Qt::AlignVCenter, when());
        AppIcons::paint(p, QRectF(width() - 36, 0, 24, height()), Icon::chevronRight, 20, AppTheme::outline);
    }
    void enterEvent(QEnterEvent* e) override {
        update();
        QAbstractButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        update();
        QAbstractButton::leaveEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(e);
    }

private:
    QString when() const { return report_.updatedAt.value_or(report_.createdAt).format(QStringLiteral("yyyy-MM-dd \u00B7 HH:mm")); }
    Report report_;
};

// A small label/value block of the read-only header.
QWidget* keyValue(const QString& label, const QString& value, const QString& name) {
    auto* w = new QWidget();
    w->setObjectName(name);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 24, 0);
    l->setSpacing(2);
    l->addWidget(plainLabel(label.toUpper(), TS::labelSmall, AppTheme::outline));
    auto* v = plainLabel(value, TS::bodyLarge, AppTheme::onSurface);
    v->setObjectName(QStringLiteral("value"));
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(v);
    return w;
}

QWidget* sectionHeader(const QString& title, QLabel** count, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(plainLabel(title, TS::labelSmall, AppTheme::secondary, w));
    *count = plainLabel(QStringLiteral("0"), TS::labelSmall, AppTheme::secondary, w);
    (*count)->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 2px; padding: 2px 8px; }")
                                .arg(AppTheme::css(AppTheme::selectedNavBackground)));
    row->addWidget(*count);
    row->addStretch(1);
    return w;
}

}  // namespace

QString PatientDetailScreen::deleteText(const Patient& patient, const CascadeCounts& counts) {
    auto plural = [](int64_t n, const QString& word) {
        return QString::number(n) + QLatin1Char(' ') + word + (n == 1 ? QString() : QStringLiteral("s"));
    };
    const QString bullet = QStringLiteral("\u2022 ");
    return QStringList{
        text::tr("This will permanently delete:"),
        bullet + patient.fullName + QStringLiteral(" (") + patient.hospitalId + QLatin1Char(')'),
        bullet + plural(counts.reports, text::tr("report")),
        bullet + plural(counts.versions, text::tr("finalized snapshot")),
        bullet + plural(counts.recordings, text::tr("recording")) + text::tr(" (audio files included)"),
    }.join(QLatin1Char('\n'));
}

PatientDetailScreen::PatientDetailScreen(AppContainer& container, AppRouter& router, Dialogs& dialogs, QString patientId,
                                         QWidget* parent)
    : QWidget(parent), container_(container), router_(router), dialogs_(dialogs), patientId_(std::move(patientId)) {
    setObjectName(QStringLiteral("patientDetailScreen"));
    setStyleSheet(QStringLiteral("QPushButton#deleteButton { color: %1; }").arg(AppTheme::css(AppTheme::error)));
    stack_ = new QStackedWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);

    // Not found.
    auto* back = button(text::backToPatients(), QStringLiteral("backToPatientsButton"), "text", nullptr);
    connect(back, &QPushButton::clicked, this, [this] { router_.go(QStringLiteral("/patients")); });
    auto* notFound = new EmptyState(Icon::personOff, text::notFoundTitle(), text::notFoundMessage(), back);
    notFound->setObjectName(QStringLiteral("patientNotFound"));
    // Scrolled like the patient's page, so that neither makes a short window taller.
    notFoundPage_ = emptyStatePage(notFound, QStringLiteral("notFoundPage"));
    stack_->addWidget(notFoundPage_);

    // The patient.
    page_ = new QWidget();
    page_->setObjectName(QStringLiteral("scrollContent"));
    auto* column = new QVBoxLayout(page_);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(8);
    auto* toList = button(text::patients(), QStringLiteral("patientsBackButton"), "text", page_);
    toList->setIcon(AppIcons::icon(Icon::arrowBack, 18, AppTheme::outline));
    connect(toList, &QPushButton::clicked, this, [this] { router_.go(QStringLiteral("/patients")); });
    bar->addWidget(toList);
    bar->addStretch(1);
    edit_ = button(text::edit(), QStringLiteral("editButton"), "outlined", page_);
    edit_->setIcon(AppIcons::icon(Icon::edit, 18, AppTheme::primary));
    delete_ = button(text::deleteLabel(), QStringLiteral("deleteButton"), "outlined", page_);
    delete_->setIcon(AppIcons::icon(Icon::deleteIcon, 18, AppTheme::error));
    newScan_ = button(text::newScan(), QStringLiteral("newScanButton"), "cta", page_);
    newScan_->setIcon(AppIcons::icon(Icon::mic, 18, AppTheme::onPrimaryContainer));
    cancel_ = button(text::cancel(), QStringLiteral("cancelEditButton"), "text", page_);
    save_ = button(text::save(), QStringLiteral("saveButton"), "dark", page_);
    save_->setIcon(AppIcons::icon(Icon::save, 18, Qt::white));
    save_->setStyleSheet(QStringLiteral("QPushButton#saveButton { padding: 10px 16px; }"));
    for (QPushButton* b : {edit_, delete_, newScan_, cancel_, save_}) bar->addWidget(b);
    column->addLayout(bar);
    column->addSpacing(16);

    auto* card = new RoundedPanel(AppTheme::card, page_);
    card->setObjectName(QStringLiteral("patientCard"));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(24, 20, 24, 20);
    cardColumn->setSpacing(0);

    readOnly_ = new QWidget(card);
    readOnly_->setObjectName(QStringLiteral("readOnlyHeader"));
    auto* ro = new QVBoxLayout(readOnly_);
    ro->setContentsMargins(0, 0, 0, 0);
    ro->setSpacing(6);
    ro->addWidget(plainLabel(text::patientCaption(), TS::labelSmall, AppTheme::primary, readOnly_));
    name_ = plainLabel(QString(), TS::headlineMedium, AppTheme::tertiary, readOnly_);
    name_->setObjectName(QStringLiteral("patientName"));
    name_->setWordWrap(true);
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ro->addWidget(name_);
    ro->addSpacing(8);
    facts_ = new QWidget(readOnly_);
    facts_->setObjectName(QStringLiteral("patientFacts"));
    new WrapLayout(12, facts_);
    ro->addWidget(facts_);

    // Correcting an established dating: which scan, or an LMP or a due date given, and why.
    correctDating_ = new QPushButton(tr("Correct dating…"), readOnly_);
    correctDating_->setObjectName(QStringLiteral("correctDating"));
    correctDating_->setAccessibleName(tr("Correct the dating of the current pregnancy"));
    correctDating_->setProperty("variant", QStringLiteral("text"));
    correctDating_->setCursor(Qt::PointingHandCursor);
    correctDating_->setVisible(false);
    ro->addWidget(correctDating_, 0, Qt::AlignLeft);
    datingPanel_ = new QWidget(readOnly_);
    datingPanel_->setObjectName(QStringLiteral("datingCorrection"));
    datingPanel_->setAccessibleName(tr("Correct the pregnancy's dating"));
    auto* dp = new QVBoxLayout(datingPanel_);
    dp->setContentsMargins(0, 4, 0, 4);
    dp->setSpacing(6);
    auto* methodLabel = plainLabel(tr("Date the pregnancy by"), TS::labelSmall, AppTheme::outline, datingPanel_);
    dp->addWidget(methodLabel);
    datingMethod_ = new ChoiceBox(datingPanel_);
    datingMethod_->setObjectName(QStringLiteral("datingCorrectionMethod"));
    labelField(methodLabel, datingMethod_, tr("Date the pregnancy by"));
    dp->addWidget(datingMethod_);
    datingDate_ = new TextField(tr("LMP or due date"), tr("yyyy-mm-dd"), datingPanel_);
    datingDate_->setObjectName(QStringLiteral("datingCorrectionDate"));
    datingDate_->lineEdit()->setAccessibleName(tr("LMP or due date, yyyy-mm-dd"));
    dp->addWidget(datingDate_);
    datingReason_ = new TextField(tr("Reason for the correction (required)"), QString(), datingPanel_);
    datingReason_->setObjectName(QStringLiteral("datingCorrectionReason"));
    datingReason_->lineEdit()->setAccessibleName(tr("Reason for the correction (required)"));
    dp->addWidget(datingReason_);
    datingProblem_ = plainLabel(QString(), TS::bodyMedium, AppTheme::error, datingPanel_);
    datingProblem_->setObjectName(QStringLiteral("datingCorrectionProblem"));
    datingProblem_->setWordWrap(true);
    datingProblem_->setVisible(false);
    dp->addWidget(datingProblem_);
    auto* datingButtons = new QHBoxLayout();
    saveDating_ = button(tr("Save correction"), QStringLiteral("saveDatingCorrection"), "dark", datingPanel_);
    auto* cancelDating = button(text::cancel(), QStringLiteral("cancelDatingCorrection"), "text", datingPanel_);
    cancelDating->setAccessibleName(tr("Cancel the correction of the dating"));
    datingButtons->addWidget(saveDating_);
    datingButtons->addWidget(cancelDating);
    datingButtons->addStretch();
    dp->addLayout(datingButtons);
    datingPanel_->setVisible(false);
    ro->addWidget(datingPanel_);
    connect(correctDating_, &QPushButton::clicked, this, [this] { showDatingCorrection(!datingPanel_->isVisible()); });
    connect(cancelDating, &QPushButton::clicked, this, [this] { showDatingCorrection(false); });
    connect(saveDating_, &QPushButton::clicked, this,
            [this] { detach(saveDatingCorrection(), QStringLiteral("Correcting the pregnancy's dating")); });
    connect(datingReason_->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { detach(saveDatingCorrection(), QStringLiteral("Correcting the pregnancy's dating")); });
    connect(datingMethod_, &QComboBox::currentIndexChanged, this, [this] {
        const QString kind = datingMethod_->currentData().toString();
        datingDate_->setEnabled(kind == QStringLiteral("lmp") || kind == QStringLiteral("edd"));
    });
    cardColumn->addWidget(readOnly_);

    editForm_ = new QWidget(card);
    editForm_->setObjectName(QStringLiteral("editForm"));
    auto* ef = new QVBoxLayout(editForm_);
    ef->setContentsMargins(0, 0, 0, 0);
    ef->setSpacing(12);
    ef->addWidget(plainLabel(text::editCaption(), TS::labelSmall, AppTheme::primary, editForm_));
    nameEdit_ = new TextField(text::fullName(), QString(), editForm_);
    nameEdit_->lineEdit()->setObjectName(QStringLiteral("nameEdit"));
    ef->addWidget(nameEdit_);
    auto* editRow = new QHBoxLayout();
    editRow->setSpacing(12);
    hospitalIdEdit_ = new TextField(text::hospitalId(), QString(), editForm_);
    hospitalIdEdit_->lineEdit()->setObjectName(QStringLiteral("hospitalIdEdit"));
    editRow->addWidget(hospitalIdEdit_, 3);
    ageEdit_ = new TextField(text::age(), QString(), editForm_);
    ageEdit_->lineEdit()->setObjectName(QStringLiteral("ageEdit"));
    ageEdit_->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    ageEdit_->setFixedWidth(96);
    editRow->addWidget(ageEdit_);
    auto* genderBlock = new QWidget(editForm_);
    auto* gb = new QVBoxLayout(genderBlock);
    gb->setContentsMargins(0, 0, 0, 0);
    gb->setSpacing(4);
    gb->addWidget(plainLabel(text::genderCaption(), TS::labelSmall, AppTheme::secondary, genderBlock));
    genderEdit_ = new ChoiceBox(genderBlock);
    genderEdit_->setObjectName(QStringLiteral("genderEdit"));
    genderEdit_->setPlaceholderText(text::dash());
    genderEdit_->addItems({QStringLiteral("Female"), QStringLiteral("Male"), QStringLiteral("Other"), QStringLiteral("Prefer not to say")});
    gb->addWidget(genderEdit_);
    gb->addStretch(1);
    editRow->addWidget(genderBlock, 2);
    ef->addLayout(editRow);
    ef->addWidget(plainLabel(text::scanTypeCaption(), TS::labelSmall, AppTheme::secondary, editForm_));
    scanTypeEdit_ = new ChoiceBox(editForm_);
    scanTypeEdit_->setObjectName(QStringLiteral("scanTypeEdit"));
    scanTypeEdit_->addItems(ScanType::labels());
    ef->addWidget(scanTypeEdit_);
    cardColumn->addWidget(editForm_);
    column->addWidget(card);
    column->addSpacing(24);

    column->addWidget(sectionHeader(text::reports(), &reportsCount_, page_));
    reportsCount_->setObjectName(QStringLiteral("reportsCount"));
    column->addSpacing(8);
    auto* reportsBox = new RoundedPanel(AppTheme::card, page_);
    reportsBox->setObjectName(QStringLiteral("reportsList"));
    reportsList_ = new QVBoxLayout(reportsBox);
    reportsList_->setContentsMargins(0, 0, 0, 0);
    reportsList_->setSpacing(0);
    column->addWidget(reportsBox);
    column->addSpacing(24);

    column->addWidget(sectionHeader(text::recordings(), &recordingsCount_, page_));
    recordingsCount_->setObjectName(QStringLiteral("recordingsCount"));
    column->addSpacing(8);
    auto* recordingsBox = new RoundedPanel(AppTheme::card, page_);
    recordingsBox->setObjectName(QStringLiteral("recordingsList"));
    recordingsList_ = new QVBoxLayout(recordingsBox);
    recordingsList_->setContentsMargins(0, 0, 0, 0);
    recordingsList_->setSpacing(0);
    column->addWidget(recordingsBox);
    column->addStretch(1);

    auto* scroll = new QScrollArea();

    scroll->setFocusPolicy(Qt::NoFocus);  // a page, not a Tab stop: Tab goes to what it holds
    scroll->setObjectName(QStringLiteral("patientDetailScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(page_);
    stack_->addWidget(scroll);

    connect(edit_, &QPushButton::clicked, this, [this] { setEditing(true); });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        hydrated_ = false;
        setEditing(false);
        if (const PatientPtr p = container_.patients().patientInList(patientId_)) hydrate(*p);
    });
    connect(save_, &QPushButton::clicked, this, [this] { detach(save(), QStringLiteral("Saving the patient")); });
    connect(delete_, &QPushButton::clicked, this, [this] { detach(deletePatient(), QStringLiteral("Deleting the patient")); });
    connect(newScan_, &QPushButton::clicked, this, [this] { router_.go(QStringLiteral("/active-recording/") + patientId_); });
    for (TextField* f : {nameEdit_, hospitalIdEdit_, ageEdit_})
        connect(f->lineEdit(), &QLineEdit::returnPressed, this, [this] { detach(save(), QStringLiteral("Saving the patient")); });
    connect(genderEdit_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0 && !genderEdit_->itemText(i).isEmpty()) selectedGender_ = genderEdit_->itemText(i);
    });
    connect(scanTypeEdit_, &QComboBox::activated, this, [this](int i) {
        if (i >= 0 && !scanTypeEdit_->itemText(i).isEmpty()) selectedScanType_ = scanTypeEdit_->itemText(i);
    });

    auto schedule = [this] {
        if (rebuildScheduled_) return;
        rebuildScheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            rebuildScheduled_ = false;
            rebuild();
        });
    };
    connect(&container_.patients(), &PatientRegistry::changed, this, schedule);
    connect(&container_.recordings(), &RecordingList::changed, this, schedule);
    connect(&container_.reports(), &ReportList::changed, this, schedule);
    connect(&container_.pregnancies(), &PregnancyList::changed, this, schedule);
    connect(&container_.recordingSession(), &RecordingSession::inFlightChanged, this, schedule);
    setEditing(false);
    rebuild();
}

PatientDetailScreen::~PatientDetailScreen() = default;

void PatientDetailScreen::hydrate(const Patient& patient) {
    if (hydrated_) return;
    nameEdit_->lineEdit()->setText(patient.fullName);
    hospitalIdEdit_->lineEdit()->setText(patient.hospitalId);
    ageEdit_->lineEdit()->setText(QString::number(patient.age));
    selectedScanType_ = ScanType::fromStored(patient.scanType).label();
    selectedGender_.reset();
    if (patient.gender) {
        for (int i = 0; i < genderEdit_->count(); ++i)
            if (genderEdit_->itemText(i).toLower() == patient.gender->toLower()) {
                selectedGender_ = genderEdit_->itemText(i);
                break;
            }
    }
    hydrated_ = true;
}

void PatientDetailScreen::setEditing(bool editing) {
    editing_ = editing;
    edit_->setVisible(!editing);
    delete_->setVisible(!editing);
    newScan_->setVisible(!editing);
    cancel_->setVisible(editing);
    save_->setVisible(editing);
    readOnly_->setVisible(!editing);
    editForm_->setVisible(editing);
    if (editing) {
        genderEdit_->setCurrentIndex(selectedGender_ ? genderEdit_->findText(*selectedGender_) : -1);
        scanTypeEdit_->setCurrentText(selectedScanType_.value_or(QString()));
        nameEdit_->setFocus();
    }
}

bool PatientDetailScreen::anyRecordingInFlight() const {
    const RecordingSession& session = container_.recordingSession();
    for (const auto& r : container_.recordings().forPatient(patientId_))
        if (session.isInFlight(r->id)) return true;
    return false;
}

void PatientDetailScreen::rebuild() {
    const PatientPtr patient = container_.patients().patientInList(patientId_);
    if (!patient) {
        stack_->setCurrentWidget(notFoundPage_);
        return;
    }
    stack_->setCurrentIndex(1);
    hydrate(*patient);
    fillHeader(*patient);
    fillReports();
    fillRecordings();
    const bool inFlight = anyRecordingInFlight();
    delete_->setEnabled(!inFlight && !busy_);
    delete_->setToolTip(inFlight ? text::busyTip() : QString());
}

void PatientDetailScreen::fillHeader(const Patient& patient) {
    name_->setText(patient.fullName);
    QLayout* facts = facts_->layout();
    while (QLayoutItem* item = facts->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    const QString day = QStringLiteral("yyyy-MM-dd");
    facts->addWidget(keyValue(text::hospitalId(), patient.hospitalId, QStringLiteral("hospitalIdFact")));
    const QDate today = Clock::now().toQDateTime().toLocalTime().date();
    facts->addWidget(
        keyValue(text::age(),
                 QString::number(patient.dateOfBirth ? dating::ageInYears(*patient.dateOfBirth, today) : patient.age),
                 QStringLiteral("ageFact")));
    if (patient.dateOfBirth)
        facts->addWidget(keyValue(tr("Date of birth"), patient.dateOfBirth->toString(Qt::ISODate),
                                  QStringLiteral("dateOfBirthFact")));
    facts->addWidget(keyValue(text::gender(), patient.gender.value_or(text::dash()), QStringLiteral("genderFact")));
    facts->addWidget(keyValue(text::scanType(), ScanType::fromStored(patient.scanType).label(), QStringLiteral("scanTypeFact")));
    facts->addWidget(keyValue(text::joined(), patient.createdAt.format(day), QStringLiteral("joinedFact")));
    if (patient.updatedAt) facts->addWidget(keyValue(text::updated(), patient.updatedAt->format(day), QStringLiteral("updatedFact")));
    fillPregnancy(facts);
}

void PatientDetailScreen::fillPregnancy(QLayout* facts) {
    const QDate today = Clock::now().toQDateTime().toLocalTime().date();
    const PregnancyDating p = container_.currentPregnancy(patientId_, today);
    const auto reports = container_.reports().getReportsByPatientId(patientId_);
    if (!p.record && reports.empty()) {  // nothing known of a pregnancy yet
        fillDatingCorrection(PregnancyDating{});
        return;
    }
    QString said;
    if (!p.beginsNewBecause.isEmpty())
        said = tr("The next scan begins a new pregnancy (%1).").arg(p.beginsNewBecause);
    else if (p.dated())
        said = tr("Due %1, dated %2%3; %4 today")
                   .arg(p.edd.toString(Qt::ISODate), p.source(), p.established ? QString() : tr(" (not yet signed)"),
                        dating::ageText(p.ageOn(today)));
    else
        said = tr("Not dated yet (first scan %1)").arg(p.startedOn.toString(Qt::ISODate));
    facts->addWidget(keyValue(tr("Pregnancy"), said, QStringLiteral("pregnancyFact")));
    if (p.record && p.record->datingCorrectedAt && p.dated())
        facts->addWidget(keyValue(tr("Dating corrected"),
                                  tr("%1: %2 (was %3)")
                                      .arg(p.record->datingCorrectedAt->format(QStringLiteral("yyyy-MM-dd")),
                                           p.record->datingCorrectionReason.value_or(QString()),
                                           p.record->datingCorrectedFrom.value_or(QString())),
                                  QStringLiteral("datingCorrectedFact")));
    fillDatingCorrection(p);
    if (!p.beginsNewBecause.isEmpty()) return;

    auto* outcome = new QWidget();
    outcome->setObjectName(QStringLiteral("pregnancyOutcomeFact"));
    auto* column = new QVBoxLayout(outcome);
    column->setContentsMargins(0, 0, 24, 0);
    column->setSpacing(2);
    column->addWidget(plainLabel(tr("OUTCOME"), TS::labelSmall, AppTheme::outline));
    auto* row = new QHBoxLayout();
    auto* choice = new ChoiceBox(outcome);
    choice->setObjectName(QStringLiteral("pregnancyOutcome"));
    choice->setAccessibleName(tr("Outcome of the current pregnancy"));
    for (const PregnancyOutcome o :
         {PregnancyOutcome::ongoing, PregnancyOutcome::miscarriage, PregnancyOutcome::ectopicOrUnknownLocation,
          PregnancyOutcome::termination, PregnancyOutcome::birth})
        choice->addItem(outcomeLabel(o), int(o));
    const PregnancyOutcome now = p.record ? p.record->outcome : PregnancyOutcome::ongoing;
    choice->setCurrentIndex(choice->findData(int(now)));
    row->addWidget(choice);
    connect(choice, &QComboBox::activated, this, [this, choice](int index) {
        detach(recordOutcome(choice->itemData(index).toInt()), QStringLiteral("Recording the pregnancy's outcome"));
    });
    // An impression that states an outcome the pregnancy does not have yet: offered, never set.
    std::optional<PregnancyOutcome> stated;
    for (const auto& r : reports) {
        if (!r || r->examTime().toQDateTime().toLocalTime().date() < p.startedOn) continue;
        if (const auto o = outcomeStatedIn(r->storedValues().value(QStringLiteral("impression")))) stated = o;
    }
    if (stated && *stated != now) {
        auto* offer = new QPushButton(tr("Record “%1” (stated in the impression)").arg(outcomeLabel(*stated)), outcome);
        offer->setObjectName(QStringLiteral("offeredOutcome"));
        offer->setProperty("variant", QStringLiteral("text"));
        offer->setCursor(Qt::PointingHandCursor);
        const int value = int(*stated);
        connect(offer, &QPushButton::clicked, this,
                [this, value] { detach(recordOutcome(value), QStringLiteral("Recording the pregnancy's outcome")); });
        row->addWidget(offer);
    }
    column->addLayout(row);
    facts->addWidget(outcome);
}

void PatientDetailScreen::fillDatingCorrection(const PregnancyDating& current) {
    // Offered for the pregnancy that goes on here: a dating to correct (established, or as the rule
    // reads it), or, while nothing dates it, an LMP or a due date to date it by.
    const bool offered = current.beginsNewBecause.isEmpty() && (current.dated() || current.startedOn.isValid());
    correctDating_->setVisible(offered);
    correctDating_->setProperty("closedText", current.dated() ? tr("Correct dating…") : tr("Date the pregnancy…"));
    if (!datingPanel_->isVisible()) correctDating_->setText(correctDating_->property("closedText").toString());
    if (!offered) {
        datingPanel_->setVisible(false);
        return;
    }
    const QDate today = Clock::now().toQDateTime().toLocalTime().date();
    std::vector<DatingScan> scans;
    for (const auto& report : container_.reports().getReportsByPatientId(patientId_))
        if (report) scans.push_back(datingScanOf(*report));
    datingOptions_ = datingOptions(current, scans, today);
    const QVariant was = datingMethod_->currentData();
    const QSignalBlocker quiet(datingMethod_);
    datingMethod_->clear();
    for (const DatingOption& o : datingOptions_)
        datingMethod_->addItem(o.reportId == current.datingReportId && current.method == o.method
                                   ? tr("%1 — the dating now").arg(o.label)
                                   : o.label,
                               QStringLiteral("scan:") + o.reportId);
    datingMethod_->addItem(tr("LMP (enter its date)"), QStringLiteral("lmp"));
    datingMethod_->addItem(tr("Due date given (enter it)"), QStringLiteral("edd"));
    const int keep = was.isValid() ? datingMethod_->findData(was) : -1;
    datingMethod_->setCurrentIndex(keep >= 0 ? keep : 0);
    const QString kind = datingMethod_->currentData().toString();
    datingDate_->setEnabled(kind == QStringLiteral("lmp") || kind == QStringLiteral("edd"));
}

void PatientDetailScreen::showDatingCorrection(bool shown) {
    datingPanel_->setVisible(shown);
    correctDating_->setText(shown ? tr("Close the correction") : correctDating_->property("closedText").toString());
    if (shown) {
        datingProblem_->setVisible(false);
        datingMethod_->setFocus();
    } else {
        datingDate_->lineEdit()->clear();
        datingReason_->lineEdit()->clear();
        correctDating_->setFocus();
    }
}

QCoro::Task<void> PatientDetailScreen::saveDatingCorrection() {
    const QPointer<PatientDetailScreen> self(this);
    const QDate today = Clock::now().toQDateTime().toLocalTime().date();
    const PregnancyDating current = container_.currentPregnancy(patientId_, today);
    DatingCorrection correction;
    const QString kind = datingMethod_->currentData().toString();
    QString problem;
    if (kind.startsWith(QStringLiteral("scan:"))) {
        const QString reportId = kind.mid(5);
        for (const DatingOption& o : datingOptions_)
            if (o.reportId == reportId) correction = {.method = o.method, .reportId = reportId};
    } else {
        correction.method = kind == QStringLiteral("edd") ? dating::Method::edd : dating::Method::lmp;
        const QString typed = datingDate_->lineEdit()->text().trimmed();
        const auto date = lmpFromText(typed);
        if (!date)
            problem = tr("Enter the date as year-month-day, e.g. 2026-08-01.");
        else
            correction.date = *date;
    }
    if (problem.isEmpty()) {
        saveDating_->setEnabled(false);
        try {
            problem = co_await container_.pregnancies().correctDating(patientId_, current, correction, datingOptions_,
                                                                      datingReason_->lineEdit()->text(), today);
        } catch (const std::exception&) {
            problem = tr("The correction could not be saved; the dating is as it was: ") +
                      userMessageOf(std::current_exception());
        }
        if (!self) co_return;
        saveDating_->setEnabled(true);
    }
    if (!problem.isEmpty()) {
        datingProblem_->setText(problem);
        datingProblem_->setVisible(true);
        announce(datingProblem_, problem);
        co_return;
    }
    showDatingCorrection(false);
    announce(this, tr("The pregnancy's dating is corrected. Reports already signed keep their dating."));
    rebuild();
}

QCoro::Task<void> PatientDetailScreen::recordOutcome(int outcome) {
    const QPointer<PatientDetailScreen> self(this);
    const QDate today = Clock::now().toQDateTime().toLocalTime().date();
    const PregnancyDating current = container_.currentPregnancy(patientId_, today);
    try {
        co_await container_.pregnancies().recordOutcome(patientId_, current, PregnancyOutcome(outcome), today);
    } catch (const std::exception&) {
        if (self)
            container_.notices().show(tr("The outcome could not be saved: ") + userMessageOf(std::current_exception()),
                                      std::chrono::milliseconds(8000));
    }
    if (self) rebuild();
}

void PatientDetailScreen::fillReports() {
    clearLayout(reportsList_);
    const auto reports = container_.reports().getReportsByPatientId(patientId_);
    reportsCount_->setText(QString::number(reports.size()));
    if (reports.empty()) {
        auto* empty = plainLabel(text::noReports(), TS::bodyMedium, AppTheme::outline);
        empty->setObjectName(QStringLiteral("noReports"));
        empty->setContentsMargins(16, 16, 16, 16);
        reportsList_->addWidget(empty);
        return;
    }
    for (const auto& r : reports) {
        auto* row = new ReportRow(*r);
        row->setObjectName(QStringLiteral("reportRow"));
        const QString id = r->id;
        connect(row, &QAbstractButton::clicked, this, [this, id] { router_.go(QStringLiteral("/report-editor/") + id); });
        reportsList_->addWidget(row);
    }
}

void PatientDetailScreen::fillRecordings() {
    clearLayout(recordingsList_);
    const auto recordings = container_.recordings().forPatient(patientId_);
    recordingsCount_->setText(QString::number(recordings.size()));
    if (recordings.empty()) {
        auto* empty = plainLabel(text::noRecordings(), TS::bodyMedium, AppTheme::outline);
        empty->setObjectName(QStringLiteral("noRecordings"));
        empty->setContentsMargins(16, 16, 16, 16);
        recordingsList_->addWidget(empty);
        return;
    }
    RecordingSession& session = container_.recordingSession();
    for (const auto& r : recordings) {
        auto* menu = new RecordingDeleteMenu(*r, session, dialogs_);
        menu->setObjectName(QStringLiteral("recordingDeleteMenu"));
        // A take being captured or processed is not deleted under its pipeline.
        const bool inFlight = session.isInFlight(r->id);
        menu->setEnabled(!inFlight);
        if (inFlight) menu->setToolTip(text::busyTip());
        auto* tile = new RecordingTile(*r, false, QString(), menu, nullptr, &container_.offlineQueue());
        tile->setObjectName(QStringLiteral("recordingTile"));
        const QString to = r->reportId ? QStringLiteral("/report-editor/") + *r->reportId : QStringLiteral("/recordings/") + r->id;
        connect(tile, &QAbstractButton::clicked, this, [this, to] { router_.go(to); });
        recordingsList_->addWidget(tile);
    }
}

QCoro::Task<void> PatientDetailScreen::save() {
    if (busy_ || !editing_) co_return;
    const QPointer<PatientDetailScreen> self(this);
    PatientRegistry& registry = container_.patients();
    Notices& notices = container_.notices();
    bool ok = false;
    const int64_t age = ageEdit_->text().trimmed().toLongLong(&ok);
    if (!ok || age < 0 || age > 130) {
        notices.show(text::ageRange(), kNoticeDuration);
        co_return;
    }
    // Read from the store: a patient deleted meanwhile is not written back.
    const PatientPtr stored = registry.getPatientById(patientId_);
    if (!stored) co_return;
    Patient::Changes changes;
    changes.fullName = nameEdit_->text().trimmed();
    changes.hospitalId = hospitalIdEdit_->text().trimmed();
    changes.age = age;
    changes.scanType = selectedScanType_.value_or(stored->scanType);
    if (selectedGender_) changes.gender = *selectedGender_;
    const Patient changed = stored->copyWith(changes);
    busy_ = true;
    save_->setEnabled(false);
    bool saved = true;
    try {
        co_await registry.updatePatient(changed);
    } catch (const std::exception& e) {
        saved = false;
        debugLog(QStringLiteral("Patient %1 could not be saved: %2").arg(patientId_, QString::fromUtf8(e.what())));
        notices.show(text::notSaved(userMessageOf(std::current_exception())), kFailureDuration);
    }
    if (!self) co_return;
    busy_ = false;
    save_->setEnabled(true);
    if (!saved) co_return;
    setEditing(false);
    rebuild();
    notices.show(text::updatedNotice(), kNoticeDuration);
}

QCoro::Task<void> PatientDetailScreen::deletePatient() {
    if (busy_) co_return;
    const QPointer<PatientDetailScreen> self(this);
    PatientRegistry& registry = container_.patients();
    AppRouter& router = router_;
    const PatientPtr patient = registry.getPatientById(patientId_);
    if (!patient) co_return;
    if (anyRecordingInFlight()) {
        container_.notices().show(text::busyTip(), kNoticeDuration);
        co_return;
    }
    DialogQuestion question;
    question.title = text::deleteTitle();
    question.text = deleteText(*patient, registry.cascadeCounts(patientId_));
    question.confirmLabel = text::deleteConfirm();
    question.destructive = true;
    const DialogAnswer answer = dialogs_.ask(this, question);
    if (!self || answer != DialogAnswer::confirm) co_return;
    busy_ = true;
    delete_->setEnabled(false);
    bool deleted = true;
    try {
        co_await registry.deleteWithCascade(patientId_);
    } catch (const RecordingBusy& e) {
        deleted = false;
        if (self) container_.notices().show(e.message(), kNoticeDuration);
    } catch (const std::exception& e) {
        deleted = false;
        debugLog(QStringLiteral("Patient %1 could not be deleted: %2").arg(patientId_, QString::fromUtf8(e.what())));
        container_.notices().show(text::notDeleted(userMessageOf(std::current_exception())), kFailureDuration);
    }
    if (!self) co_return;
    busy_ = false;
    if (deleted) {
        router.go(QStringLiteral("/patients"));
        co_return;
    }
    rebuild();
}

}  // namespace corvanta
