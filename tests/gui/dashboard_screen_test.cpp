// The dashboard: search over name, hospital id and template, the two empty states, the table's
// columns, the metric cards and their layout by width, and following changes made elsewhere.

#include "controllers/service_status.h"
#include "gui_support.h"

#include "models/patient.h"
#include "models/report.h"
#include "models/uuid.h"
#include "controllers/report_list.h"
#include "screens/dashboard_screen.h"
#include "screens/reports_table.h"
#include "app/routes.h"
#include "controllers/router.h"
#include "widgets/empty_state.h"
#include "widgets/metric_card.h"

#include "stand_in_service.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStackedWidget>

namespace corvanta {

namespace {

const DateTime kNow = DateTime::fromLocal(2026, 3, 10, 9, 30);
constexpr int64_t kHour = int64_t(3600) * 1000000;

class DashboardTest : public GuiTest {
protected:
    std::unique_ptr<AppRouter> router;
    std::unique_ptr<DashboardScreen> screen;

    void SetUp() override {
        GuiTest::SetUp();
        Clock::setNowForTesting([] { return kNow; });
        router = std::make_unique<AppRouter>(routeDefinitions(), QStringLiteral("/"));
    }
    void TearDown() override {
        screen.reset();
        router.reset();
        Clock::resetForTesting();
        GuiTest::TearDown();
    }

    Patient patient(const QString& name, const QString& hospitalId) {
        Patient p;
        p.id = newUuidV4();
        p.fullName = name;
        p.hospitalId = hospitalId;
        p.age = 30;
        p.scanType = QStringLiteral("Early OB \u2013 MSD");
        p.createdAt = kNow.addMicros(-100 * kHour);
        runTask(store().box(box_names::kPatients).putRecord(p));
        return p;
    }
    Report report(const QString& patientId, TemplateType type, ReportStatus status, int hoursAgo,
                  std::optional<int> updatedHoursAgo = std::nullopt) {
        Report r;
        r.id = newUuidV4();
        r.patientId = patientId;
        r.templateType = type;
        r.status = status;
        r.createdAt = kNow.addMicros(-hoursAgo * kHour);
        if (updatedHoursAgo) r.updatedAt = kNow.addMicros(-*updatedHoursAgo * kHour);
        if (status == ReportStatus::finalized) r.finalizedAt = r.createdAt.addMicros(kHour);
        runTask(store().box(box_names::kReports).putRecord(r));
        return r;
    }
    DashboardScreen& open(int width = 1100, int height = 1000) {
        settle();  // the lists have caught up with the boxes
        screen = std::make_unique<DashboardScreen>(container(), *router);
        screen->resize(width, height);
        screen->show();
        settle();
        return *screen;
    }
    ReportsTableView* table() { return widget<ReportsTableView>(screen.get(), QStringLiteral("reportsTable")); }
    QString shownPage() { return widget<QStackedWidget>(screen.get(), QStringLiteral("listStack"))->currentWidget()->objectName(); }
    bool tableShown() { return shownPage() == QLatin1String("reportsTable"); }
    QString cell(int row, int column) { return table()->model()->index(row, column).data().toString(); }
    QStringList column(int column) {
        QStringList out;
        for (int r = 0; r < table()->model()->rowCount(); ++r) out << cell(r, column);
        return out;
    }
    void search(const QString& query) {
        QLineEdit* edit = widget<QLineEdit>(screen.get(), QStringLiteral("searchEdit"));
        edit->clear();
        QTest::keyClicks(edit, query);
    }
    MetricCard* card(const char* name) { return widget<MetricCard>(screen.get(), QString::fromUtf8(name)); }
};

// Four reports: three patients and one whose patient was deleted.
class DashboardSearchTest : public DashboardTest {
protected:
    void SetUp() override {
        DashboardTest::SetUp();
        const Patient anna = patient(QStringLiteral("Anna Berg"), QStringLiteral("MRN-100"));
        const Patient beata = patient(QStringLiteral("Beata Cruz"), QStringLiteral("MRN-200"));
        const Patient cora = patient(QStringLiteral("Cora Diaz"), QStringLiteral("HX-300"));
        report(anna.id, TemplateType::msd, ReportStatus::draft, 10);
        report(beata.id, TemplateType::crl, ReportStatus::finalized, 20);
        report(cora.id, TemplateType::obstetric, ReportStatus::draft, 30);
        report(newUuidV4(), TemplateType::crl, ReportStatus::draft, 40);
        open();
    }
};

TEST_F(DashboardSearchTest, MatchesNameHospitalIdAndTemplateIgnoringCase) {
    struct Case {
        const char* query;
        QStringList names;  // in table order (newest first)
    };
    const QString dash = QStringLiteral("\u2014");
    const Case cases[] = {
        {"", {"Anna Berg", "Beata Cruz", "Cora Diaz", dash}},
        {"crl", {"Beata Cruz", dash}},  // every CRL report, whatever the patient
        {"CRL", {"Beata Cruz", dash}},
        {"mrn-200", {"Beata Cruz"}},   // hospital id in lower case
        {"anna", {"Anna Berg"}},
        {"berg mrn-1", {"Anna Berg"}},  // across the blank between name and id
        {"300 obstetric", {"Cora Diaz"}},
        {"mrn", {"Anna Berg", "Beata Cruz"}},
        {" crl", {"Beata Cruz", dash}},  // the query is not trimmed
        {"  crl", {dash}},               // a missing patient leaves only blanks before the template
        {"a", {"Anna Berg", "Beata Cruz", "Cora Diaz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        search(QString::fromUtf8(c.query));
        EXPECT_EQ(screen->query(), QString::fromUtf8(c.query));
        EXPECT_EQ(column(ReportsTableModel::PatientColumn), c.names);
        EXPECT_TRUE(tableShown());
    }
}

TEST_F(DashboardSearchTest, NoMatchShowsTheQueryAndNoButton) {
    search(QStringLiteral("zzz"));
    EXPECT_EQ(shownPage(), QStringLiteral("noMatchPage"));
    auto* noMatch = widget<EmptyState>(screen.get(), QStringLiteral("noMatchState"));
    EXPECT_TRUE(noMatch->isVisible());
    EXPECT_EQ(noMatch->title(), QStringLiteral("No reports match \"zzz\""));
    EXPECT_EQ(noMatch->message(), QStringLiteral("Try a different search term."));
    EXPECT_EQ(noMatch->action(), nullptr);
    // Clearing the search brings every row back.
    search(QString());
    EXPECT_TRUE(tableShown());
    EXPECT_EQ(screen->visibleReportCount(), 4);
}

TEST_F(DashboardSearchTest, NoMatchTitleShowsTheQueryAsTypedNeverAsMarkup) {
    auto* title = widget<QLabel>(screen.get(), QStringLiteral("emptyStateTitle"));
    for (const char* query : {"<b>x", "<img src=x>", "<i>a</i> & b", "a < b > c", "<p>"}) {
        SCOPED_TRACE(query);
        search(QString::fromUtf8(query));
        ASSERT_EQ(shownPage(), QStringLiteral("noMatchPage"));
        const QString expected = QStringLiteral("No reports match \"%1\"").arg(QString::fromUtf8(query));
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_EQ(title->text(), expected);
        EXPECT_EQ(shownText(title), expected);
    }
}

TEST_F(DashboardSearchTest, ColumnsShowPatientTemplateStatusAndTime) {
    EXPECT_EQ(column(ReportsTableModel::HospitalIdColumn),
              (QStringList{"MRN-100", "MRN-200", "HX-300", QStringLiteral("\u2014")}));
    EXPECT_EQ(column(ReportsTableModel::TemplateColumn), (QStringList{"MSD", "CRL", "OBSTETRIC", "CRL"}));
    EXPECT_EQ(column(ReportsTableModel::StatusColumn), (QStringList{"DRAFT", "FINALIZED", "DRAFT", "DRAFT"}));
    // Never updated: the creation time.
    EXPECT_EQ(cell(0, ReportsTableModel::LastUpdatedColumn), kNow.addMicros(-10 * kHour).format(QStringLiteral("yyyy-MM-dd \u00B7 HH:mm")));
    EXPECT_EQ(cell(0, ReportsTableModel::LastUpdatedColumn), QStringLiteral("2026-03-09 \u00B7 23:30"));
    for (int c = 0; c < ReportsTableModel::ColumnCount; ++c)
        EXPECT_GT(table()->columnWidth(c), 0);
    // 4 : 3 : 2 : 2 : 3
    EXPECT_NEAR(double(table()->columnWidth(0)) / table()->columnWidth(2), 2.0, 0.05);
    EXPECT_EQ(table()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("PATIENT"));
    EXPECT_EQ(table()->model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("LAST UPDATED"));
}

TEST_F(DashboardSearchTest, UpdatedReportShowsItsUpdateTime) {
    screen.reset();
    const Patient p = patient(QStringLiteral("Dora Eng"), QStringLiteral("MRN-400"));
    report(p.id, TemplateType::msd, ReportStatus::draft, 1, 0);
    open();
    EXPECT_EQ(cell(0, ReportsTableModel::PatientColumn), QStringLiteral("Dora Eng"));
    EXPECT_EQ(cell(0, ReportsTableModel::LastUpdatedColumn), QStringLiteral("2026-03-10 \u00B7 09:30"));
}

TEST_F(DashboardSearchTest, TappingARowOpensItsReport) {
    const QString id = table()->model()->index(1, 0).data(ReportsTableModel::ReportIdRole).toString();
    const QRect rowRect = table()->visualRect(table()->model()->index(1, 2));
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, rowRect.center());
    EXPECT_EQ(router->location(), QStringLiteral("/report-editor/") + id);
}

TEST_F(DashboardSearchTest, NewScanButtonGoesToNewScan) {
    QTest::mouseClick(widget(screen.get(), QStringLiteral("newScanButton")), Qt::LeftButton);
    EXPECT_EQ(router->location(), QStringLiteral("/new-scan"));
}

TEST_F(DashboardSearchTest, FollowsReportsAndPatientsChangedElsewhere) {
    search(QStringLiteral("mrn"));
    ASSERT_EQ(screen->visibleReportCount(), 2);
    // A new report of a new patient, written straight to the boxes as another screen would.
    const Patient erin = patient(QStringLiteral("Erin Fox"), QStringLiteral("MRN-500"));
    report(erin.id, TemplateType::obstetric, ReportStatus::finalized, 0);
    ASSERT_TRUE(eventually([&] { return screen->visibleReportCount() == 3; }));
    EXPECT_EQ(cell(0, ReportsTableModel::PatientColumn), QStringLiteral("Erin Fox"));
    EXPECT_EQ(screen->query(), QStringLiteral("mrn")) << "the query survives the reload";
    EXPECT_EQ(card("finalizedWeekCard")->value(), QStringLiteral("2"));

    // A renamed patient is found under the new name at once.
    runTask(store().box(box_names::kPatients).putRecord(erin.copyWith({.fullName = QStringLiteral("Erin Fox-Hale")})));
    search(QStringLiteral("hale"));
    ASSERT_TRUE(eventually([&] { return screen->visibleReportCount() == 1; }));
    EXPECT_EQ(cell(0, ReportsTableModel::PatientColumn), QStringLiteral("Erin Fox-Hale"));
}

// Changes made elsewhere reach the table row by row: no model reset, the query stays applied, and
// the rows stay those of the report list, in its order.
TEST_F(DashboardSearchTest, TableFollowsChangesRowByRowWithoutAReset) {
    auto* model = qobject_cast<ReportsTableModel*>(static_cast<QSortFilterProxyModel*>(table()->model())->sourceModel());
    ASSERT_TRUE(model);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    search(QStringLiteral("mrn"));
    ASSERT_EQ(column(ReportsTableModel::PatientColumn), (QStringList{"Anna Berg", "Beata Cruz"}));
    auto rowsMatchTheList = [&] {
        const auto& list = container().reports().list();
        if (int(list.size()) != model->rowCount()) return false;
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->reportAt(row).get() != list[size_t(row)].get()) return false;
        return true;
    };

    Box& reports = store().box(box_names::kReports);
    const auto& list = container().reports().list();
    const Report anna = *list[0], beata = *list[1], cora = *list[2];
    struct Step {
        const char* name;
        std::function<void()> write;
        QStringList shown;  // patient column under the query "mrn"
    };
    const Step steps[] = {
        {"Beata's report moves to the top",
         [&] {
             Report moved = beata;
             moved.createdAt = kNow;
             runTask(reports.putRecord(moved));
         },
         {"Beata Cruz", "Anna Berg"}},
        {"Anna's report is removed", [&] { runTask(reports.deleteKey(anna.id)); }, {"Beata Cruz"}},
        {"Cora's report is replaced in place and her id now matches",
         [&] {
             const PatientPtr p = container().patients().getPatientById(cora.patientId);
             runTask(store().box(box_names::kPatients).putRecord(p->copyWith({.hospitalId = QStringLiteral("MRN-300")})));
             runTask(reports.putRecord(cora.copyWith({.status = ReportStatus::finalized, .finalizedAt = kNow})));
         },
         {"Beata Cruz", "Cora Diaz"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.write();
        ASSERT_TRUE(eventually([&] { return column(ReportsTableModel::PatientColumn) == step.shown; }))
            << column(ReportsTableModel::PatientColumn).join(QLatin1Char(',')).toStdString();
        EXPECT_TRUE(rowsMatchTheList());
    }
    EXPECT_EQ(screen->query(), QStringLiteral("mrn"));
    EXPECT_EQ(resets.count(), 0);
    // The last step's two writes land one after the other: the patient's id can already show while
    // the report's finalization is still on its way to the counts.
    EXPECT_TRUE(eventually([&] { return card("activeScansCard")->value() == QStringLiteral("1"); }));
    EXPECT_EQ(card("finalizedWeekCard")->value(), QStringLiteral("2"));
    EXPECT_EQ(card("activeScansCard")->value(), QStringLiteral("1"));
}

// The search texts a keystroke looks in are the same whether made row by row before the worker
// has prepared them, prepared, or kept up to date through thousands of row changes (which also
// makes the buffer shed its garbage).
TEST(ReportsTableModelTest, SearchTextsAreTheSameOnTheFlyPreparedAndAfterRowChanges) {
    auto patient = [](const char* id, const char* name, const char* hospitalId) {
        Patient p;
        p.id = QString::fromUtf8(id);
        p.fullName = QString::fromUtf8(name);
        p.hospitalId = QString::fromUtf8(hospitalId);
        return std::make_shared<const Patient>(p);
    };
    auto report = [](const char* id, const char* patientId, TemplateType type, int minute) {
        Report r;
        r.id = QString::fromUtf8(id);
        r.patientId = QString::fromUtf8(patientId);
        r.templateType = type;
        r.createdAt = kNow.addMicros(int64_t(minute) * 60000000);
        return std::make_shared<const Report>(r);
    };
    const std::vector<PatientPtr> patients = {patient("p1", "Ann LEE", "MRN-1"), patient("p2", "ÖMER Çelik", "ID-ß2")};
    std::vector<ReportPtr> reports = {report("r1", "p1", TemplateType::msd, 3), report("r2", "p2", TemplateType::crl, 2),
                                      report("r3", "gone", TemplateType::obstetric, 1)};
    auto texts = [](const ReportsTableModel& m) {
        QStringList out;
        for (int row = 0; row < m.rowCount(); ++row) out << m.searchText(row).toString();
        return out;
    };
    const QStringList expected = {"ann lee mrn-1 msd", "ömer çelik id-ß2 crl", "  obstetric"};

    ReportsTableModel model;
    model.setPatients(patients);
    model.setReports(reports);
    ASSERT_FALSE(model.searchPrepared());
    EXPECT_EQ(texts(model), expected);
    QTRY_VERIFY(model.searchPrepared());
    EXPECT_EQ(texts(model), expected);

    // Row changes: the first report switches template thousands of times, a report is inserted
    // and one removed.
    ReportPtr current = reports[0];
    for (int i = 0; i < 5000; ++i) {
        Report next = *current;
        next.templateType = TemplateType(i % 3);
        ReportListDelta delta;
        delta.changes.push_back({next.id, current, std::make_shared<const Report>(next)});
        current = delta.changes.back().after;
        model.applyReports(delta, {});
    }
    ReportListDelta delta;
    delta.changes.push_back({QStringLiteral("r4"), nullptr, report("r4", "p2", TemplateType::msd, 9)});
    delta.changes.push_back({QStringLiteral("r3"), reports[2], nullptr});
    model.applyReports(delta, {});

    ReportsTableModel fresh;
    fresh.setPatients(patients);
    std::vector<ReportPtr> now;
    for (int row = 0; row < model.rowCount(); ++row) now.push_back(model.reportAt(row));
    fresh.setReports(now);
    ASSERT_FALSE(fresh.searchPrepared());
    EXPECT_EQ(texts(model), texts(fresh));
    EXPECT_EQ(texts(model), (QStringList{"ömer çelik id-ß2 msd", QStringLiteral("ann lee mrn-1 ") + enumName(TemplateType(4999 % 3)).toLower(),
                                         "ömer çelik id-ß2 crl"}));
}

// Over more rows than can be searched within a frame, a query typed before the texts are prepared
// waits for the worker instead of holding up the window, and is then applied; over a few rows it
// is answered at once.
TEST(ReportsTableModelTest, AQueryBeforeTheTextsArePreparedIsAppliedWhenTheyAre) {
    Patient p;
    p.id = QStringLiteral("p1");
    p.fullName = QStringLiteral("Ann Lee");
    p.hospitalId = QStringLiteral("MRN-1");
    const std::vector<PatientPtr> patients = {std::make_shared<const Patient>(p)};
    for (const int rows : {10, ReportsFilterModel::kAnswerAtOnceRows + 1}) {
        SCOPED_TRACE(rows);
        std::vector<ReportPtr> reports;
        for (int i = 0; i < rows; ++i) {
            Report r;
            r.id = QString::number(i);
            r.patientId = i % 2 ? p.id : QStringLiteral("gone");
            r.templateType = TemplateType::crl;
            r.createdAt = kNow.addMicros(-int64_t(i));
            reports.push_back(std::make_shared<const Report>(r));
        }
        ReportsTableModel model;
        ReportsFilterModel filter;
        filter.setSourceModel(&model);
        QSignalSpy applied(&filter, &ReportsFilterModel::queryApplied);
        model.setPatients(patients);
        model.setReports(reports);
        ASSERT_FALSE(model.searchPrepared());
        ASSERT_EQ(filter.rowCount(), rows);  // shown, as a view would have
        filter.setQuery(QStringLiteral("LEE"));
        const bool atOnce = rows <= ReportsFilterModel::kAnswerAtOnceRows;
        EXPECT_EQ(filter.queryPending(), !atOnce);
        EXPECT_EQ(filter.rowCount(), atOnce ? rows / 2 : rows);
        QTRY_VERIFY(model.searchPrepared());
        EXPECT_FALSE(filter.queryPending());
        EXPECT_EQ(filter.rowCount(), rows / 2);
        EXPECT_EQ(applied.count(), atOnce ? 0 : 1);
    }
}

TEST_F(DashboardSearchTest, MetricCardsCountDraftsAndTheWeek) {
    EXPECT_EQ(card("activeScansCard")->value(), QStringLiteral("3"));
    EXPECT_EQ(card("activeScansCard")->caption(), QStringLiteral("Drafts in progress"));
    EXPECT_EQ(card("finalizedWeekCard")->value(), QStringLiteral("1"));
    EXPECT_EQ(card("finalizedWeekCard")->caption(), QStringLiteral("Last 7 days"));
    EXPECT_EQ(card("activeScansCard")->accent(), QColor(QRgb(0x1B6665)));
}

TEST_F(DashboardTest, NoReportsOffersToStartANewScan) {
    patient(QStringLiteral("Anna Berg"), QStringLiteral("MRN-100"));
    open();
    auto* empty = widget<EmptyState>(screen.get(), QStringLiteral("noReportsState"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->title(), QStringLiteral("No reports yet"));
    EXPECT_EQ(empty->message(), QStringLiteral("Press New Scan to register a patient and capture your first ultrasound report."));
    auto* start = widget<QPushButton>(screen.get(), QStringLiteral("startNewScanButton"));
    EXPECT_EQ(start->text(), QStringLiteral("Start a new scan"));
    // Searching an empty list still says there are none at all.
    search(QStringLiteral("anna"));
    EXPECT_TRUE(empty->isVisible());
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(router->location(), QStringLiteral("/new-scan"));
}

TEST_F(DashboardTest, FirstReportReplacesTheEmptyState) {
    open();
    ASSERT_TRUE(widget(screen.get(), QStringLiteral("noReportsState"))->isVisible());
    const Patient p = patient(QStringLiteral("Anna Berg"), QStringLiteral("MRN-100"));
    report(p.id, TemplateType::msd, ReportStatus::draft, 1);
    ASSERT_TRUE(eventually([&] { return tableShown(); }));
    EXPECT_EQ(screen->visibleReportCount(), 1);
    EXPECT_TRUE(eventually([&] { return card("activeScansCard")->value() == QLatin1String("1"); }));
}

TEST_F(DashboardTest, ConnectionSaysWhetherTheReportingServiceAnswers) {
    StandInService service;
    service.configure({{"api_key", ""}});
    restart(AppConfig{service.baseUrl(), {}, {}});
    open();
    auto* label = widget<QLabel>(screen.get(), QStringLiteral("connectionLabel"));
    MetricCard* status = card("systemStatusCard");
    struct State {
        const char* name;
        std::function<void()> make;
        const char* word;
        const char* caption;
        QRgb dot;
        QRgb accent;
    };
    const State states[] = {
        {"the service answers", [] {}, "Online", "Real-time transcription", 0x132338, 0x132338},
        // Answering is not transcribing: what its health answer says of that is shown too.
        {"the service names its speech model",
         [&] {
             service.configure({{"health", {{"can_transcribe", true}, {"speech_model", "base.en"}}}});
             container().serviceStatus().recheck();
         },
         "Online", "Transcribes dictations \u00B7 speech model base.en", 0x132338, 0x132338},
        {"the service has no speech model",
         [&] {
             service.configure({{"health", {{"can_transcribe", false}}}});
             container().serviceStatus().recheck();
         },
         "Online \u00B7 cannot transcribe",
         "The reporting service has no speech model yet \u00B7 dictations are kept and sent once it has one", 0x132338,
         0x2B3D55},
        {"no network", [&] { monitor().setKinds({ConnectionKind::none}); }, "Offline",
         "Recording on \u00B7 transcribes when reconnected", 0xBA1A1A, 0x2B3D55},
        // A network is up, but the service refuses the key: not "Online".
        {"the key is refused",
         [&] {
             service.configure({{"api_key", "the-clinic-key"}});
             monitor().setKinds({ConnectionKind::wifi});
         },
         "API key refused", "Set it in Settings \u00B7 dictations are queued", 0xBA1A1A, 0xBA1A1A},
        {"nobody answers at the address",
         [&] {
             screen.reset();
             restart(AppConfig{QStringLiteral("http://127.0.0.1:1"), {}, {}});
             open();
             label = widget<QLabel>(screen.get(), QStringLiteral("connectionLabel"));
             status = card("systemStatusCard");
         },
         "Offline", "The reporting service does not answer \u00B7 dictations are queued", 0xBA1A1A, 0x2B3D55},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        s.make();
        EXPECT_TRUE(eventually([&] {
            return label->text() == QString::fromUtf8(s.word) && status->caption() == QString::fromUtf8(s.caption);
        })) << label->text().toStdString();
        EXPECT_EQ(status->value(), QString::fromUtf8(s.word));
        EXPECT_EQ(status->caption(), QString::fromUtf8(s.caption));
        EXPECT_EQ(status->accent(), QColor(s.accent));
        EXPECT_EQ(widget(screen.get(), QStringLiteral("connectionDot"))->property("color").toString(), QColor(s.dot).name());
    }
}

TEST_F(DashboardTest, MetricCardsSideBySideFrom720PixelsOfSpace) {
    struct Case {
        int screenWidth;  // the cards get this minus 2 × 24 pixels of margin
        int columns;
    };
    for (const Case c : {Case{768, 3}, Case{767, 1}, Case{1200, 3}, Case{400, 1}}) {
        SCOPED_TRACE(c.screenWidth);
        open(c.screenWidth, 1400);
        QWidget* grid = widget(screen.get(), QStringLiteral("metricsGrid"));
        EXPECT_EQ(grid->width(), c.screenWidth - 48);
        EXPECT_EQ(grid->property("columns").toInt(), c.columns);
        const QRect a = card("activeScansCard")->geometry();
        const QRect b = card("finalizedWeekCard")->geometry();
        if (c.columns == 3) {
            EXPECT_EQ(a.top(), b.top());
            EXPECT_LT(a.right(), b.left());
        } else {
            EXPECT_LT(a.bottom(), b.top());
            EXPECT_EQ(a.width(), grid->width());
        }
    }
}

}  // namespace

}  // namespace corvanta
