#include "screens/dashboard_screen.h"

#include "controllers/app_container.h"
#include "controllers/patient_registry.h"
#include "controllers/report_list.h"
#include "screens/reports_table.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "controllers/router.h"
#include "controllers/service_status.h"
#include "widgets/empty_state.h"
#include "widgets/metric_card.h"
#include "widgets/rounded_panel.h"
#include "widgets/search_box.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace corvanta {

using TS = AppTheme::TextStyle;

namespace {

// The screen's own words.
namespace text {
QString searchHint() { return QCoreApplication::translate("DashboardScreen", "Search by patient, ID, or template\u2026"); }
QString online() { return QCoreApplication::translate("DashboardScreen", "Online"); }
QString offline() { return QCoreApplication::translate("DashboardScreen", "Offline"); }
QString activeScans() { return QCoreApplication::translate("DashboardScreen", "Active Scans"); }
QString activeScansCaption() { return QCoreApplication::translate("DashboardScreen", "Drafts in progress"); }
QString finalizedWeek() { return QCoreApplication::translate("DashboardScreen", "Finalized / Week"); }
QString finalizedWeekCaption() { return QCoreApplication::translate("DashboardScreen", "Last 7 days"); }
QString systemStatus() { return QCoreApplication::translate("DashboardScreen", "System Status"); }
QString onlineCaption() { return QCoreApplication::translate("DashboardScreen", "Real-time transcription"); }
QString transcribesCaption() {
    return QCoreApplication::translate("DashboardScreen", "Transcribes dictations \u00B7 speech model %1");
}
QString cannotTranscribe() { return QCoreApplication::translate("DashboardScreen", "Online \u00B7 cannot transcribe"); }
QString cannotTranscribeCaption() {
    return QCoreApplication::translate(
        "DashboardScreen",
        "The reporting service has no speech model yet \u00B7 dictations are kept and sent once it has one");
}
QString offlineCaption() { return QCoreApplication::translate("DashboardScreen", "Recording on \u00B7 transcribes when reconnected"); }
QString checking() { return QCoreApplication::translate("DashboardScreen", "Checking\u2026"); }
QString checkingCaption() { return QCoreApplication::translate("DashboardScreen", "Asking the reporting service"); }
QString unreachableCaption() {
    return QCoreApplication::translate("DashboardScreen", "The reporting service does not answer \u00B7 dictations are queued");
}
QString keyRefused() { return QCoreApplication::translate("DashboardScreen", "API key refused"); }
QString keyRefusedCaption() { return QCoreApplication::translate("DashboardScreen", "Set it in Settings \u00B7 dictations are queued"); }
QString recentReports() { return QCoreApplication::translate("DashboardScreen", "RECENT REPORTS"); }
QString newScan() { return QCoreApplication::translate("DashboardScreen", "NEW SCAN"); }
QString noReportsTitle() { return QCoreApplication::translate("DashboardScreen", "No reports yet"); }
QString noReportsMessage() { return QCoreApplication::translate("DashboardScreen", "Press New Scan to register a patient and capture your first ultrasound report."); }
QString startNewScan() { return QCoreApplication::translate("DashboardScreen", "Start a new scan"); }
QString noMatchTitle() { return QCoreApplication::translate("DashboardScreen", "No reports match \"%1\""); }
QString noMatchMessage() { return QCoreApplication::translate("DashboardScreen", "Try a different search term."); }
}  // namespace text

const QString kNewScanLocation = QStringLiteral("/new-scan");
constexpr int kTableMinimumHeight = 320;

class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
    void setColor(const QColor& color) {
        color_ = color;
        setProperty("color", color.name());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        p.drawEllipse(QRectF(rect()));
    }

private:
    QColor color_ = AppTheme::online;
};

// Three columns when the space it has is at least 720 pixels wide, one column otherwise.
class MetricsGrid : public QWidget {
public:
    static constexpr int kSpacing = 16;

    MetricsGrid(QList<QWidget*> cards, QWidget* parent) : QWidget(parent), cards_(std::move(cards)) {
        grid_ = new QGridLayout(this);
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setSpacing(kSpacing);
        arrange(true);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        arrange(event->size().width() >= AppTheme::kWideFrom);
        QWidget::resizeEvent(event);
    }
    // Both arrangements fit in the narrowest width, so the width never forces one of them.
    QSize minimumSizeHint() const override { return {0, QWidget::minimumSizeHint().height()}; }

private:
    void arrange(bool threeColumns) {
        if (arranged_ && threeColumns == threeColumns_) return;
        arranged_ = true;
        threeColumns_ = threeColumns;
        for (QWidget* card : cards_) grid_->removeWidget(card);
        for (int i = 0; i < cards_.size(); ++i) {
            if (threeColumns)
                grid_->addWidget(cards_[i], 0, i);
            else
                grid_->addWidget(cards_[i], i, 0);
        }
        for (int c = 0; c < 3; ++c) grid_->setColumnStretch(c, threeColumns ? 1 : (c == 0 ? 1 : 0));
        setProperty("columns", threeColumns ? 3 : 1);
    }

    QList<QWidget*> cards_;
    QGridLayout* grid_;
    bool arranged_ = false;
    bool threeColumns_ = true;
};

}  // namespace

DashboardScreen::DashboardScreen(AppContainer& container, AppRouter& router, QWidget* parent)
    : QWidget(parent), container_(container), router_(router) {
    setObjectName(QStringLiteral("dashboardScreen"));
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("scrollContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    // 1. The search bar with the connection indicator.
    auto* topBar = new QWidget(content);
    topBar->setObjectName(QStringLiteral("topBar"));
    auto* top = new QHBoxLayout(topBar);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(16);
    auto* searchBox = new SearchBox(text::searchHint(), QStringLiteral("searchEdit"), topBar);
    search_ = searchBox->edit();
    top->addWidget(searchBox, 1);
    auto* indicator = new QWidget(topBar);
    auto* ind = new QHBoxLayout(indicator);
    ind->setContentsMargins(0, 0, 0, 0);
    ind->setSpacing(8);
    dot_ = new Dot(indicator);
    dot_->setObjectName(QStringLiteral("connectionDot"));
    ind->addWidget(dot_);
    connectionLabel_ = new QLabel(indicator);
    connectionLabel_->setObjectName(QStringLiteral("connectionLabel"));
    connectionLabel_->setFont(AppTheme::font(TS::labelSmall));
    AppTheme::setTextColor(connectionLabel_, AppTheme::secondary);
    ind->addWidget(connectionLabel_);
    top->addWidget(indicator);
    column->addWidget(topBar);
    column->addSpacing(24);

    // 3. The metric cards.
    activeScans_ = new MetricCard(text::activeScans(), QStringLiteral("0"), text::activeScansCaption(), AppTheme::primary);
    activeScans_->setObjectName(QStringLiteral("activeScansCard"));
    finalizedWeek_ = new MetricCard(text::finalizedWeek(), QStringLiteral("0"), text::finalizedWeekCaption(), AppTheme::tertiary);
    finalizedWeek_->setObjectName(QStringLiteral("finalizedWeekCard"));
    systemStatus_ = new MetricCard(text::systemStatus(), text::online(), text::onlineCaption(), AppTheme::tertiary);
    systemStatus_->setObjectName(QStringLiteral("systemStatusCard"));
    auto* metrics = new MetricsGrid({activeScans_, finalizedWeek_, systemStatus_}, content);
    metrics->setObjectName(QStringLiteral("metricsGrid"));
    column->addWidget(metrics);
    column->addSpacing(32);

    // 5. "RECENT REPORTS" and "NEW SCAN".
    auto* headingRow = new QHBoxLayout();
    headingRow->setSpacing(16);
    auto* heading = new QLabel(text::recentReports(), content);
    heading->setFont(AppTheme::font(TS::labelSmall));
    AppTheme::setTextColor(heading, AppTheme::secondary);
    headingRow->addWidget(heading);
    headingRow->addStretch(1);
    auto* newScan = new QPushButton(AppIcons::icon(Icon::add, 18, AppTheme::onPrimaryContainer), text::newScan(), content);
    newScan->setObjectName(QStringLiteral("newScanButton"));
    newScan->setProperty("variant", QStringLiteral("cta"));
    newScan->setIconSize(QSize(18, 18));
    newScan->setFont(AppTheme::font(TS::labelMedium));
    newScan->setCursor(Qt::PointingHandCursor);
    connect(newScan, &QPushButton::clicked, this, [this] { router_.go(kNewScanLocation); });
    headingRow->addWidget(newScan);
    column->addLayout(headingRow);
    column->addSpacing(12);

    // 7./8. The table, or one of the two empty states.
    model_ = new ReportsTableModel(this);
    filter_ = new ReportsFilterModel(this);
    // A changed row is filtered again, so that a renamed patient's reports appear or vanish under
    // the query. The table is never sorted, so nothing else follows from it.
    filter_->setDynamicSortFilter(true);
    filter_->setSourceModel(model_);
    table_ = new ReportsTableView(content);
    table_->setModel(filter_);
    table_->setMinimumHeight(kTableMinimumHeight);
    connect(table_, &ReportsTableView::reportChosen, this,
            [this](const QString& id) { router_.go(QStringLiteral("/report-editor/") + id); });

    auto* startScan = new QPushButton(text::startNewScan());
    startScan->setObjectName(QStringLiteral("startNewScanButton"));
    startScan->setProperty("variant", QStringLiteral("cta"));
    startScan->setFont(AppTheme::font(TS::labelMedium));
    startScan->setCursor(Qt::PointingHandCursor);
    connect(startScan, &QPushButton::clicked, this, [this] { router_.go(kNewScanLocation); });
    noReports_ = new EmptyState(Icon::assignment, text::noReportsTitle(), text::noReportsMessage(), startScan);
    noReports_->setObjectName(QStringLiteral("noReportsState"));
    noMatch_ = new EmptyState(Icon::assignment, QString(), text::noMatchMessage());
    noMatch_->setObjectName(QStringLiteral("noMatchState"));
    noReportsPage_ = emptyStatePage(noReports_, QStringLiteral("noReportsPage"));
    noMatchPage_ = emptyStatePage(noMatch_, QStringLiteral("noMatchPage"));

    listStack_ = new QStackedWidget(content);
    listStack_->setObjectName(QStringLiteral("listStack"));
    listStack_->addWidget(table_);
    listStack_->addWidget(noReportsPage_);
    listStack_->addWidget(noMatchPage_);
    column->addWidget(listStack_, 1);

    // The page scrolls as a whole only when the window is too short for it; the table scrolls its
    // own rows, so tens of thousands of them stay smooth.
    auto* scroll = new QScrollArea(this);
    scroll->setFocusPolicy(Qt::NoFocus);  // a page, not a Tab stop: Tab goes to what it holds
    scroll->setObjectName(QStringLiteral("dashboardScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    connect(search_, &QLineEdit::textChanged, this, &DashboardScreen::setQuery);
    connect(filter_, &ReportsFilterModel::queryApplied, this, &DashboardScreen::showListOrEmptyState);

    ReportList& reports = container_.reports();
    PatientRegistry& patients = container_.patients();
    DashboardCounts& stats = container_.dashboardCounts();
    ServiceStatus& service = container_.serviceStatus();
    connect(&reports, &ReportList::listChanged, this, &DashboardScreen::followReports);
    connect(&patients, &PatientRegistry::listChanged, this, &DashboardScreen::followPatients);
    connect(&stats, &DashboardCounts::changed, this, &DashboardScreen::showStats);
    connect(&service, &ServiceStatus::changed, this, &DashboardScreen::showConnectivity);

    model_->setPatients(patients.list());
    model_->setReports(reports.list());
    model_->prepareSearchNow();
    showStats();
    showConnectivity(service.state());
    showListOrEmptyState();
}

DashboardScreen::~DashboardScreen() = default;

QString DashboardScreen::query() const { return filter_->query(); }

int DashboardScreen::visibleReportCount() const { return filter_->rowCount(); }

void DashboardScreen::followReports(const ReportListDelta& delta) {
    // Keep the reader's place in the table when the whole list is read again.
    const int scrolled = table_->verticalScrollBar()->value();
    model_->applyReports(delta, container_.reports().list());
    if (delta.reset) table_->verticalScrollBar()->setValue(scrolled);
    showListOrEmptyState();
}

void DashboardScreen::followPatients(const PatientListDelta& delta) {
    const int scrolled = table_->verticalScrollBar()->value();
    model_->applyPatients(delta, container_.patients().list());
    if (delta.reset) table_->verticalScrollBar()->setValue(scrolled);
    showListOrEmptyState();
}

void DashboardScreen::showStats() {
    const DashboardStats& s = container_.dashboardCounts().stats();
    activeScans_->setValue(QString::number(s.activeScans));
    finalizedWeek_->setValue(QString::number(s.finalizedWeek));
}

void DashboardScreen::showConnectivity(ServiceState state) {
    // "Online" only once the reporting service has answered, not merely while a network is up.
    QString word = text::offline(), caption = text::offlineCaption();
    QColor accent = AppTheme::secondary;
    switch (state) {
    case ServiceState::answers: {
        // What the service says of itself: answering is not yet transcribing.
        const ServiceTranscription& heard = container_.serviceStatus().transcription();
        word = text::online();
        caption = heard.canTranscribe && !heard.model.isEmpty() ? text::transcribesCaption().arg(heard.model)
                                                                : text::onlineCaption();
        accent = AppTheme::tertiary;
        if (heard.canTranscribe == false) {
            word = text::cannotTranscribe();
            caption = text::cannotTranscribeCaption();
            accent = AppTheme::secondary;
        }
        break;
    }
    case ServiceState::checking:
        word = text::checking();
        caption = text::checkingCaption();
        break;
    case ServiceState::unreachable: caption = text::unreachableCaption(); break;
    case ServiceState::keyRefused:
        word = text::keyRefused();
        caption = text::keyRefusedCaption();
        accent = AppTheme::error;
        break;
    case ServiceState::noNetwork: break;
    }
    static_cast<Dot*>(dot_)->setColor(state == ServiceState::answers ? AppTheme::online : AppTheme::offline);
    connectionLabel_->setText(word);
    systemStatus_->setValue(word);
    systemStatus_->setCaption(caption);
    systemStatus_->setAccent(accent);
}

void DashboardScreen::setQuery(const QString& query) {
    filter_->setQuery(query);
    showListOrEmptyState();
}

void DashboardScreen::showListOrEmptyState() {
    if (model_->rowCount() == 0) {
        listStack_->setCurrentWidget(noReportsPage_);
    } else if (filter_->rowCount() == 0) {
        noMatch_->setTitle(text::noMatchTitle().arg(filter_->query()));
        listStack_->setCurrentWidget(noMatchPage_);
    } else {
        listStack_->setCurrentWidget(table_);
    }
}

}  // namespace corvanta
