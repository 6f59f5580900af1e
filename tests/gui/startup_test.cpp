// The start-up sequence as the executable runs it: without an environment file, with a reporting
// service nobody answers for, and with a store that refuses to open.

#include "gui_support.h"
#include "models/report.h"
#include "pdf_tools.h"

#include "app/main_window.h"
#include "app/startup.h"
#include "controllers/patient_registry.h"
#include "controllers/record_cascade.h"
#include "controllers/report_list.h"
#include "models/patient.h"
#include "models/recording.h"
#include "models/report_version.h"
#include "models/uuid.h"
#include "config/env_file.h"
#include "platform/debug_log.h"
#include "platform/private_files.h"
#include "screens/dashboard_screen.h"
#include "screens/welcome_screen.h"
#include "services/api_client.h"
#include "services/pdf_service.h"
#include "services/service_limits.h"
#include "services/settings_store.h"
#include "widgets/report_printer.h"

#include <QApplication>
#include <QMutex>
#include <QTcpServer>

namespace corvanta {

namespace {

class StartupTest : public ::testing::Test {
protected:
    QTemporaryDir documents;
    FakeConnectivityMonitor monitor;
    FakeSecretProtector protector;
    QMutex logMutex;
    QStringList log;

    void SetUp() override {
        StoragePaths::setDocumentsDirForTesting(documents.path());
        setDebugLogSink([this](const QString& line) {
            QMutexLocker lock(&logMutex);
            log << line;
        });
    }
    void TearDown() override {
        settle();
        setDebugLogSink(nullptr);
        setDebugLogFile({});
        StoragePaths::setDocumentsDirForTesting({});
    }
    bool logged(const QString& start) {
        QMutexLocker lock(&logMutex);
        for (const QString& line : log)
            if (line.startsWith(start)) return true;
        return false;
    }
    StartupOptions options(const QString& envText = {}) {
        StartupOptions o;
        o.platform.connectivityMonitor = &monitor;
        o.platform.secretProtector = &protector;
        o.envFile = QDir(documents.path()).filePath(QStringLiteral("packaged.env"));
        if (!envText.isNull()) writeFileBytes(o.envFile, envText.toUtf8());
        return o;
    }
    std::unique_ptr<RunningApp> start(const StartupOptions& o) {
        auto result = Startup::run(*qApp, o);
        if (auto* failure = std::get_if<StartupFailure>(&result))
            throw std::runtime_error("start-up refused: " + failure->text.toStdString());
        return std::move(std::get<std::unique_ptr<RunningApp>>(result));
    }
};

TEST_F(StartupTest, MissingEnvironmentFileIsLoggedAndTheDashboardStillOpens) {
    auto running = start(options());
    EXPECT_TRUE(logged(QStringLiteral(".env not loaded (")));
    EXPECT_TRUE(running->container().config().apiBaseUrl.isEmpty());
    MainWindow& window = running->window();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Corvanta"));
    EXPECT_EQ(window.size(), QSize(Startup::kInitialWidth, Startup::kInitialHeight));
    EXPECT_EQ(window.router().location(), QStringLiteral("/"));
    EXPECT_NE(qobject_cast<DashboardScreen*>(window.currentScreen()), nullptr);
    EXPECT_EQ(QLocale().name(), QStringLiteral("en_US"));
    // The store is open in the data folder, and the log goes there too.
    EXPECT_EQ(running->store().directory(), StoragePaths::appRoot());
    EXPECT_TRUE(QFile::exists(QDir(StoragePaths::appRoot()).filePath(QStringLiteral("logs/corvanta.log"))));
}

TEST_F(StartupTest, FirstScreenDoesNotWaitForAnUnreachableService) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const ServiceLimits defaults;

    auto running = start(options(QStringLiteral("API_BASE_URL=http://127.0.0.1:%1\nAPI_KEY=k\n").arg(port)));
    // Shown while the limits request is still trying.
    EXPECT_NE(qobject_cast<DashboardScreen*>(running->window().currentScreen()), nullptr);
    EXPECT_FALSE(logged(QStringLiteral("Service limits unavailable")));
    running->window().show();

    // The request gives up by itself; the defaults stay and the screen with them.
    ASSERT_TRUE(eventually([&] { return logged(QStringLiteral("Service limits unavailable")); }, 20000));
    EXPECT_EQ(running->container().limits().current(), defaults);
    EXPECT_EQ(running->window().router().location(), QStringLiteral("/"));
}

TEST_F(StartupTest, ReportsPrintWithTheSettingsNamesThroughTheSystemDialog) {
    auto running = start(options());
    AppContainer& container = running->container();
    EXPECT_NE(dynamic_cast<PrintDialogReportPrinter*>(container.reportPrinter()), nullptr);
    runTask(container.settings().setFacilityName(QStringLiteral("Northgate Clinic")));
    runTask(container.settings().setSonographerName(QStringLiteral("R. Osei")));
    const Patient patient{.fullName = QStringLiteral("Ann Lee"), .hospitalId = QStringLiteral("MRN-1"), .age = 30};
    const Report report{.id = QStringLiteral("0a1b2c3d-0000"), .templateType = TemplateType::crl,
                        .createdAt = DateTime::fromLocal(2026, 3, 14, 9, 0)};
    const QString text = pdfText(runTask(container.pdf().buildReportPdf(patient, report))).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("Hospital: Northgate Clinic"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("R. Osei"))) << text.toStdString();
}

TEST_F(StartupTest, StartsWhereTheCommandLineSays) {
    const StartupOptions fromArgs =
        StartupOptions::fromArguments({QStringLiteral("corvanta"), QStringLiteral("--location"), QStringLiteral("/welcome")});
    EXPECT_EQ(fromArgs.initialLocation, QStringLiteral("/welcome"));
    EXPECT_EQ(StartupOptions::fromArguments({QStringLiteral("corvanta")}).initialLocation, QStringLiteral("/"));

    StartupOptions o = options();
    o.initialLocation = fromArgs.initialLocation;
    auto running = start(o);
    EXPECT_NE(qobject_cast<WelcomeScreen*>(running->window().currentScreen()), nullptr);
}

TEST_F(StartupTest, StoreThatRefusesToOpenStopsWithAMessageAndNoWindow) {
    // Another holder of the store's locks (say, a second copy of the program).
    auto holder = Store::open(StoragePaths::appRoot());
    auto result = Startup::run(*qApp, options(QStringLiteral("API_BASE_URL=http://127.0.0.1:9\n")));
    const auto* failure = std::get_if<StartupFailure>(&result);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->title, QStringLiteral("Corvanta"));
    EXPECT_EQ(failure->text, QStringLiteral("Corvanta cannot open its data (the box \"patients\")."));
    EXPECT_TRUE(failure->informativeText.contains(QStringLiteral("The files of that box were left as they are.")));
    EXPECT_TRUE(failure->informativeText.contains(QDir::toNativeSeparators(StoragePaths::appRoot())));
    EXPECT_TRUE(logged(QStringLiteral("Start-up stopped: the box \"patients\"")));
}

// A Documents folder the program cannot create its folder in (here: a file stands where a folder
// should be) ends in the message, not in a crash, and claims nothing about files it never reached.
TEST_F(StartupTest, DataFolderThatCannotBeCreatedStopsWithAMessage) {
    const QString blocker = QDir(documents.path()).filePath(QStringLiteral("not-a-folder"));
    writeFileBytes(blocker, "x");
    StoragePaths::setDocumentsDirForTesting(blocker);

    auto result = Startup::run(*qApp, options());
    const auto* failure = std::get_if<StartupFailure>(&result);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->text, QStringLiteral("Corvanta cannot open its data (the data folder)."));
    EXPECT_TRUE(failure->informativeText.contains(QStringLiteral("Nothing was written."))) << failure->informativeText.toStdString();
    EXPECT_FALSE(failure->informativeText.contains(QStringLiteral("No files were changed")));
    EXPECT_TRUE(failure->informativeText.contains(QDir::toNativeSeparators(QDir(blocker).filePath(QStringLiteral("Corvanta")))));
}

// A Documents location the system leaves empty (or gives as a relative path) must not make the data
// folder follow whatever the working directory happens to be.
TEST_F(StartupTest, DataFolderIsNeverRelative) {
    for (const QString& documents : {QStringLiteral("relative/documents"), QStringLiteral("")}) {
        SCOPED_TRACE(documents.toStdString());
        StoragePaths::setDocumentsDirForTesting(documents);
        const QString folder = StoragePaths::appRootPath();
        EXPECT_TRUE(QDir::isAbsolutePath(folder)) << folder.toStdString();
        EXPECT_TRUE(folder.endsWith(QStringLiteral("/Corvanta"))) << folder.toStdString();
    }
}

// A box damaged in the middle is repaired at start, and the user is told which one and where the copy
// of the damaged file is.
TEST_F(StartupTest, RepairedBoxIsNamedWithWhereItsCopyIs) {
    {
        auto store = Store::open(StoragePaths::appRoot());
        Box& reports = store->box(box_names::kReports);
        for (int i = 0; i < 5; ++i) runTask(reports.put(QStringLiteral("k%1").arg(i), QStringLiteral("value %1").arg(i)));
    }
    const QString data = QDir(StoragePaths::appRoot()).filePath(QStringLiteral("reports.box"));
    QByteArray bytes = readFileBytes(data);
    ASSERT_GT(bytes.size(), 40);
    bytes[12] = char(bytes[12] ^ 0x5a);  // inside the first frame; the later frames stay whole
    writeFileBytes(data, bytes);

    auto running = start(options());
    ASSERT_EQ(running->notices().size(), 1);
    const QString notice = running->notices().front();
    EXPECT_TRUE(notice.contains(QStringLiteral("\"reports\""))) << notice.toStdString();
    const std::optional<BoxRecovery> recovery = running->store().box(box_names::kReports).recovery();
    ASSERT_TRUE(recovery);
    EXPECT_TRUE(notice.contains(QDir::toNativeSeparators(recovery->copyPath))) << notice.toStdString();
    EXPECT_EQ(readFileBytes(recovery->copyPath), bytes);
    EXPECT_TRUE(logged(QStringLiteral("Part of the box \"reports\" was damaged")));
}

// What a crash cut short is set right at the start, before anything else looks at the store: a
// take's deletion whose plan was stored is finished, and a version no report confirms is taken back.
TEST_F(StartupTest, ADeletionAndASigningCutShortAreSetRightBeforeTheFirstScreen) {
    QString takeId, draftId, strayId, signedId, audio;
    {
        auto store = Store::open(StoragePaths::appRoot());
        AppContainer::Platform platform;
        platform.secretProtector = &protector;
        AppContainer container(*store, AppConfig{}, platform);
        const Patient p = runTask(container.patients().addPatient(QStringLiteral("Ann"), QStringLiteral("H-1"), 30,
                                                                  std::nullopt, QStringLiteral("Early OB – MSD")));
        Recording take;
        take.id = newUuidV4();
        take.patientId = p.id;
        take.status = RecordingStatus::stopped;
        audio = QDir(StoragePaths::appRoot()).filePath(take.id + QStringLiteral(".m4a"));
        writeFileBytes(audio, QByteArray("m4a"));
        take.audioFilePath = audio;
        take.createdAt = Clock::now();
        Report draft = runTask(container.reports().createReport(p.id, TemplateType::msd, std::nullopt));
        draft.recordingId = take.id;
        runTask(container.reports().updateReport(draft));
        take.reportId = draft.id;
        runTask(store->box(box_names::kRecordings).putRecord(take));
        takeId = take.id;
        draftId = draft.id;
        // The run stored its plan and was killed there.
        const CascadePlan plan = container.cascade().forRecording(take.id);
        runTask(store->box(box_names::kAppSettings).put(RecordCascade::kPlanKeyPrefix + plan.name, plan.toJson()));
        // Another run wrote a version and was killed before its report named it.
        const Report signedOne = runTask(container.reports().createReport(p.id, TemplateType::crl, std::nullopt));
        signedId = signedOne.id;
        const ReportVersion stray{newUuidV4(), signedOne.id, 1, Clock::now(), QStringLiteral("{}")};
        runTask(store->box(box_names::kReportVersions).putRecord(stray));
        strayId = stray.id;
    }

    auto running = start(options());
    Store& store = running->store();
    // Already in memory when the window is handed over.
    EXPECT_FALSE(store.box(box_names::kRecordings).containsKey(takeId));
    EXPECT_FALSE(store.box(box_names::kReports).containsKey(draftId));
    EXPECT_FALSE(store.box(box_names::kReportVersions).containsKey(strayId));
    EXPECT_TRUE(store.box(box_names::kReports).containsKey(signedId));
    EXPECT_FALSE(QFile::exists(audio));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const BoxKey& key : store.box(box_names::kAppSettings).keys())
            if (const QString* k = std::get_if<QString>(&key); k && k->startsWith(RecordCascade::kPlanKeyPrefix))
                return false;
        return true;
    }));
    running.reset();
    settle();
    // And on disk.
    auto reopened = Store::open(StoragePaths::appRoot());
    EXPECT_FALSE(reopened->box(box_names::kRecordings).containsKey(takeId));
    EXPECT_FALSE(reopened->box(box_names::kReports).containsKey(draftId));
    EXPECT_FALSE(reopened->box(box_names::kReportVersions).containsKey(strayId));
}

// An older install left the recordings folder 0755 and its takes 0644: the start makes them the
// user's alone (0700 and 0600), and what was the user's alone already stays as it was.
TEST_F(StartupTest, TakesAnOlderInstallLeftReadableByAllBecomeTheUsersAlone) {
    const QString recordings = QDir(StoragePaths::appRoot()).filePath(QStringLiteral("recordings"));
    ASSERT_TRUE(QDir().mkpath(recordings));
    const QString take = QDir(recordings).filePath(QStringLiteral("old-take.m4a"));
    const QString converted = QDir(recordings).filePath(QStringLiteral("old-take.wav"));
    writeFileBytes(take, QByteArray(64, 'a'));
    writeFileBytes(converted, QByteArray(64, 'b'));
    const auto everyoneReads =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(
        recordings, everyoneReads | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    ASSERT_TRUE(QFile::setPermissions(take, everyoneReads));
    ASSERT_TRUE(QFile::setPermissions(converted, QFileDevice::ReadOwner));

    auto running = start(options());
    // Qt reports the owner's permissions twice (as owner and as user): only the owner's bits count.
    const auto ownerBits = [](const QString& path) {
        return QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    };
    EXPECT_EQ(ownerBits(recordings), kPrivateFolder);
    EXPECT_EQ(ownerBits(take), kPrivateFile);
    EXPECT_EQ(ownerBits(converted), QFileDevice::ReadOwner);
}

}  // namespace

}  // namespace corvanta
