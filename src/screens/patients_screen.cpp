#include "screens/patients_screen.h"

#include "controllers/app_container.h"
#include "controllers/recording_list.h"
#include "controllers/report_list.h"
#include "controllers/router.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/empty_state.h"
#include "widgets/rounded_panel.h"
#include "widgets/search_box.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace corvanta {

using TS = AppTheme::TextStyle;

namespace {

namespace text {
QString tr(const char* s) { return QCoreApplication::translate("PatientsScreen", s); }
QString searchHint() { return tr("Search by name or hospital ID\u2026"); }
QString newPatient() { return tr("NEW PATIENT"); }
QString noPatientsTitle() { return tr("No patients registered"); }
QString noPatientsMessage() { return tr("Register your first patient via New Scan."); }
QString registerPatient() { return tr("Register a patient"); }
QString noMatchTitle() { return tr("No patients match \"%1\""); }
QString noMatchMessage() { return tr("Try a different name or hospital ID."); }
QString dash() { return QStringLiteral("\u2014"); }
}  // namespace text

const QString kNewScan = QStringLiteral("/new-scan");

// The column headings on the light grey-blue band.
class PatientsHeader : public QHeaderView {
public:
    explicit PatientsHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}
    void setCellPadding(int padding) {
        padding_ = padding;
        viewport()->update();
    }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        painter->save();
        painter->fillRect(rect, AppTheme::sidebarBackground);
        const QFont font = AppTheme::font(11, 700, 1.5);
        painter->setFont(font);
        painter->setPen(AppTheme::secondary);
        const QRect text = rect.adjusted(padding_, 0, -padding_ / 2, 0);
        const QString label = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(label, Qt::ElideRight, text.width()));
        painter->restore();
    }

private:
    int padding_ = 16;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Model

void PatientsTableModel::setPatients(const std::vector<PatientPtr>& patients, const QHash<QString, PatientActivity>& activity) {
    beginResetModel();
    all_.clear();
    all_.reserve(patients.size());
    for (const PatientPtr& p : patients) {
        Row row{p, activity.value(p->id), p->fullName.toLower(), p->hospitalId.toLower()};
        all_.push_back(std::move(row));
    }
    // Our own copy is sorted; the shared list keeps its newest-registered-first order.
    std::stable_sort(all_.begin(), all_.end(), [](const Row& a, const Row& b) {
        return a.activity.lastActivity.value_or(a.patient->createdAt) > b.activity.lastActivity.value_or(b.patient->createdAt);
    });
    filter();
    endResetModel();
}

void PatientsTableModel::setQuery(const QString& query) {
    if (query == query_) return;
    beginResetModel();
    query_ = query;
    filter();
    endResetModel();
}

void PatientsTableModel::filter() {
    shown_.clear();
    shown_.reserve(all_.size());
    const QString needle = query_.toLower();
    for (int i = 0; i < int(all_.size()); ++i) {
        const Row& r = all_[size_t(i)];
        if (needle.isEmpty() || r.name.contains(needle) || r.hospitalId.contains(needle)) shown_.push_back(i);
    }
}

int PatientsTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(shown_.size()); }
int PatientsTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

const PatientPtr& PatientsTableModel::patientAt(int row) const { return all_[size_t(shown_[size_t(row)])].patient; }

QVariant PatientsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(shown_.size())) return {};
    const Row& r = all_[size_t(shown_[size_t(index.row())])];
    if (role == PatientIdRole) return r.patient->id;
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    switch (index.column()) {
    case NameColumn: return r.patient->fullName;
    case HospitalIdColumn: return r.patient->hospitalId;
    case AgeColumn: return QString::number(r.patient->age);
    case ScanTypeColumn: return r.patient->scanType;
    case ReportsColumn: return QString::number(r.activity.reports);
    case RecordingsColumn: return QString::number(r.activity.recordings);
    case LastActivityColumn:
        return r.activity.lastActivity ? r.activity.lastActivity->format(QStringLiteral("yyyy-MM-dd \u00B7 HH:mm")) : text::dash();
    default: return {};
    }
}

QVariant PatientsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const titles[ColumnCount] = {"NAME", "HOSPITAL ID", "AGE", "SCAN TYPE", "REPORTS", "RECORDINGS", "LAST ACTIVITY"};
    if (section < 0 || section >= ColumnCount) return {};
    return QCoreApplication::translate("PatientsScreen", titles[section]);
}

// ---------------------------------------------------------------------------------------------
// View

QSize PatientsDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {80, kRowHeight}; }

void PatientsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QPainter& p = *painter;
    p.save();
    const QRect r = option.rect;
    if (index.row() == hoveredRow_) p.fillRect(r, AppTheme::surface);
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), AppTheme::tableRowSeparator);
    const QRect cell = r.adjusted(padding_, 1, -padding_ / 2, 0);
    QFont font = AppTheme::font(TS::bodyMedium);
    QColor color = AppTheme::onSurface;
    switch (index.column()) {
    case PatientsTableModel::NameColumn:
        font = AppTheme::font(TS::bodyMedium, 600);
        color = AppTheme::tertiary;
        break;
    case PatientsTableModel::HospitalIdColumn: color = AppTheme::outline; break;
    case PatientsTableModel::ScanTypeColumn:
    case PatientsTableModel::LastActivityColumn:
        font = AppTheme::font(TS::bodySmall);
        color = AppTheme::outline;
        break;
    default: break;
    }
    p.setFont(font);
    p.setPen(color);
    const QString s = index.data(Qt::DisplayRole).toString();
    p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(s, Qt::ElideRight, cell.width()));
    p.restore();
}

PatientsTableView::PatientsTableView(QWidget* parent)
    : RecordTableView(QStringLiteral("patientsTable"), PatientsTableModel::PatientIdRole, PatientsDelegate::kRowHeight, parent),
      delegate_(new PatientsDelegate(this)) {
    setAccessibleName(tr("Patients"));
    setItemDelegate(delegate_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalHeader(new PatientsHeader(this));
    QHeaderView* columns = horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Fixed);
    columns->setSectionsClickable(false);
    columns->setHighlightSections(false);
    columns->setFixedHeight(44);
    columns->setMinimumSectionSize(24);
    connect(this, &RecordTableView::recordChosen, this, &PatientsTableView::patientChosen);
}

void PatientsTableView::fitToWidth(int width) {
    const int padding = width >= AppTheme::kWideFrom ? 16 : 6;
    delegate_->setCellPadding(padding);
    static_cast<PatientsHeader*>(horizontalHeader())->setCellPadding(padding);
}

QList<int> PatientsTableView::columnShares(int width) const {
    // In a narrow window the two counts (shown again on the patient's own page) give their room to
    // the name and the hospital id, which must stay readable.
    const bool narrow = width < AppTheme::kWideFrom;
    QList<int> shares;
    for (int c = 0; c < PatientsTableModel::ColumnCount; ++c) {
        const bool shown =
            !narrow || (c != PatientsTableModel::ReportsColumn && c != PatientsTableModel::RecordingsColumn);
        shares << (shown ? PatientsTableModel::kShares[c] : 0);
    }
    // A hospital ID is never cut short: two IDs that differ only at their end would read the same.
    // Its column takes the width its longest ID needs (up to half the table), the others share
    // the rest; the shares are then pixels.
    const int total = std::accumulate(shares.begin(), shares.end(), 0);
    const int id = PatientsTableModel::HospitalIdColumn;
    const int padding = narrow ? 6 : 16;
    const QFontMetrics metrics(AppTheme::font(TS::bodyMedium));
    int needed = 0;
    if (const QAbstractItemModel* m = model())
        for (int r = 0; r < m->rowCount(); ++r)
            needed = std::max(needed, metrics.horizontalAdvance(m->index(r, id).data(Qt::DisplayRole).toString()));
    needed += padding + padding / 2 + 2;
    if (total <= 0 || width <= 0 || width * shares[id] / total >= needed) return shares;
    const int idWidth = std::min(needed, width / 2);
    const int others = total - shares[id];
    QList<int> pixels;
    for (int c = 0; c < shares.size(); ++c)
        pixels << (c == id ? idWidth : others > 0 ? (width - idWidth) * shares[c] / others : 0);
    return pixels;
}

void PatientsTableView::hoveredRowChanged(int row) { delegate_->setHoveredRow(row); }

// ---------------------------------------------------------------------------------------------
// Screen

PatientsScreen::PatientsScreen(AppContainer& container, AppRouter& router, QWidget* parent)
    : QWidget(parent), container_(container), router_(router) {
    setObjectName(QStringLiteral("patientsScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* header = new QHBoxLayout();
    header->setSpacing(16);
    auto* searchBox = new SearchBox(text::searchHint(), QStringLiteral("patientSearch"), this);
    search_ = searchBox->edit();
    header->addWidget(searchBox, 1);
    auto* newPatient = new QPushButton(AppIcons::icon(Icon::add, 18, AppTheme::onPrimaryContainer), text::newPatient(), this);
    newPatient->setObjectName(QStringLiteral("newPatientButton"));
    newPatient->setProperty("variant", QStringLiteral("cta"));
    newPatient->setIconSize(QSize(18, 18));
    newPatient->setFont(AppTheme::font(TS::labelMedium));
    newPatient->setCursor(Qt::PointingHandCursor);
    connect(newPatient, &QPushButton::clicked, this, [this] { router_.go(kNewScan); });
    header->addWidget(newPatient);
    column->addLayout(header);

    model_ = new PatientsTableModel(this);
    table_ = new PatientsTableView(this);
    table_->setModel(model_);
    connect(table_, &PatientsTableView::patientChosen, this, [this](const QString& id) { router_.go(QStringLiteral("/patients/") + id); });

    auto* registerButton = new QPushButton(text::registerPatient());
    registerButton->setObjectName(QStringLiteral("registerPatientButton"));
    registerButton->setProperty("variant", QStringLiteral("cta"));
    registerButton->setFont(AppTheme::font(TS::labelMedium));
    registerButton->setCursor(Qt::PointingHandCursor);
    connect(registerButton, &QPushButton::clicked, this, [this] { router_.go(kNewScan); });
    noPatients_ = new EmptyState(Icon::people, text::noPatientsTitle(), text::noPatientsMessage(), registerButton);
    noPatients_->setObjectName(QStringLiteral("noPatientsState"));
    noMatch_ = new EmptyState(Icon::people, QString(), text::noMatchMessage());
    noMatch_->setObjectName(QStringLiteral("noMatchState"));
    noPatientsPage_ = emptyStatePage(noPatients_, QStringLiteral("noPatientsPage"));
    noMatchPage_ = emptyStatePage(noMatch_, QStringLiteral("noMatchPage"));
    stack_ = new QStackedWidget(this);
    stack_->setObjectName(QStringLiteral("patientsStack"));
    stack_->addWidget(table_);
    stack_->addWidget(noPatientsPage_);
    stack_->addWidget(noMatchPage_);
    column->addWidget(stack_, 1);

    setTabOrder(search_, newPatient);
    setTabOrder(newPatient, table_);

    connect(search_, &QLineEdit::textChanged, this, &PatientsScreen::setQuery);
    // The counts and last activity follow the reports and recordings as well as the patients; a
    // burst of changes (a cascade delete) is one reload.
    auto schedule = [this] {
        if (reloadScheduled_) return;
        reloadScheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            reloadScheduled_ = false;
            reload();
        });
    };
    connect(&container_.patients(), &PatientRegistry::changed, this, schedule);
    connect(&container_.reports(), &ReportList::changed, this, schedule);
    connect(&container_.recordings(), &RecordingList::changed, this, schedule);
    reload();
}

PatientsScreen::~PatientsScreen() = default;

void PatientsScreen::reload() {
    model_->setPatients(container_.patients().list(), computeAllPatientActivity(container_.store()));
    showTableOrEmptyState();
}

void PatientsScreen::setQuery(const QString& query) {
    model_->setQuery(query);
    showTableOrEmptyState();
}

void PatientsScreen::showTableOrEmptyState() {
    if (model_->totalCount() == 0) {
        stack_->setCurrentWidget(noPatientsPage_);
    } else if (model_->rowCount() == 0) {
        noMatch_->setTitle(text::noMatchTitle().arg(model_->query()));
        stack_->setCurrentWidget(noMatchPage_);
    } else {
        stack_->setCurrentWidget(table_);
    }
}

}  // namespace corvanta
