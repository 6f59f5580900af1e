// corvanta-demo: one dictation from a new patient to a finalized report PDF, through the real
// program's screens, without a display. It starts the local reporting service, runs the program
// offscreen over a fresh data folder, and works its screens by their object names as a person would:
// sign in, register a patient, record the dictation through the file-fed microphone, confirm what
// awaits review, finalize and save the PDF. A picture of each screen is saved on the way.
//
//   corvanta-demo --out DIR [--wav FILE] [--transcript FILE] [--model FILE] [--scan-type LABEL] [--draft]
//                 [--fhir URL] [--hl7 HOST:PORT]
//
// --fhir and --hl7 set the hospital's FHIR server and HL7 v2 receiver in Settings before the report
// is signed; the demo then waits until each has confirmed it, and its JSON line adds "delivered".
//
// --model gives the reporting service its speech model (a ggml-NAME.bin file); without it the service
// uses the program's own. The line "stop to editor: N ms" says how long the dictation took from the
// stop button to the open report.
//
// With --draft it stops once the editor has opened the new report (nothing confirmed, nothing
// finalized) and prints the draft as stored: status, values, the fields awaiting review and the
// report's warnings.
//
// Every step has a time limit; a step that fails ends the demo with its name and the reason.

#include "controllers/clinic_dicom.h"
#include "dicom/dicom_network.h"
#include "dicom/dicom_peer.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "controllers/app_container.h"
#include "controllers/delivery_queue.h"
#include "controllers/recording_session.h"
#include "controllers/report_list.h"
#include "controllers/router.h"
#include "models/report.h"
#include "platform/audio_codec.h"
#include "screens/report_editor_screen.h"
#include "services/report_checks.h"
#include "services/report_templates_data.h"
#include "services/report_delivery.h"
#include "services/scan_type.h"
#include "services/settings_store.h"
#include "services/structured_values.h"
#include "store/storage_paths.h"
#include "widgets/accessibility.h"
#include "widgets/dialogs.h"
#include "widgets/report_preview.h"
#include "widgets/template_form.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTcpServer>
#include <QTimer>

#include <QCoro/QCoroTask>
#include <QToolButton>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace corvanta;

using namespace Qt::StringLiterals;

namespace {

// A step that cannot go on: its message names what was awaited or what went wrong.
struct StepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

// A moment of the run on the system's monotonic clock, in seconds, for lining the run up with what
// a screen reader's listener recorded (tests/a11y/run-main-job).
void mark(const char* what) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::fprintf(stdout, "mark: %s %.3f\n", what, seconds);
    std::fflush(stdout);
}

// Lets the program run until `done` holds, for at most `seconds`.
void waitFor(const std::function<bool()>& done, double seconds, const QString& what) {
    if (!QTest::qWaitFor(done, static_cast<int>(seconds * 1000)))
        throw StepFailed(QStringLiteral("%1 did not happen within %2 s").arg(what).arg(seconds).toStdString());
}

template <class T = QWidget>
T* find(QWidget* root, const QString& name, double seconds = 10) {
    T* found = nullptr;
    waitFor(
        [&] {
            found = root->findChild<T*>(name);
            return found && found->isVisible();
        },
        seconds, QStringLiteral("the control \"%1\" to show").arg(name));
    return found;
}

// A key pressed and released on `target`, carrying its X keysym as a real keyboard's does: a screen
// reader listening to the keyboard looks each key up by it (and fails on a key without one).
void key(QWidget* target, Qt::Key code, const QString& text = {}) {
    quint32 keysym = 0;
    switch (code) {
    case Qt::Key_Return: keysym = 0xff0d; break;
    case Qt::Key_Backspace: keysym = 0xff08; break;
    case Qt::Key_Tab: keysym = 0xff09; break;
    case Qt::Key_Down: keysym = 0xff54; break;
    default:
        if (!text.isEmpty()) {
            const char32_t c = text.toUcs4().value(0);
            keysym = c < 0x100 ? quint32(c) : 0x01000000 + quint32(c);  // Latin-1, else Unicode keysyms
        }
    }
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, 0, keysym, 0, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, 0, keysym, 0, text);
    QCoreApplication::sendEvent(target, &release);
    QCoreApplication::processEvents();
}

// CORVANTA_DEMO_KEY_MS: the pause after each key typed, as a person types: a screen reader says
// each key, and keys typed faster than it can say them leave it behind for the rest of the run.
void typeText(QWidget* target, const QString& text) {
    static const int keyMs = qEnvironmentVariableIntValue("CORVANTA_DEMO_KEY_MS");
    for (const QChar c : text) {
        if (keyMs > 0) QTest::qWait(keyMs);
        const Qt::Key code = c.isLetterOrNumber() ? Qt::Key(c.toUpper().unicode())
                             : c == u' '          ? Qt::Key_Space
                                                  : Qt::Key_unknown;
        key(target, code, QString(c));
    }
}

// CORVANTA_DEMO_PACE_MS: a pause before each action, so that a screen reader listening to the
// run has the time to say what each step brings.
// CORVANTA_DEMO_LISTENER_PID: the screen reader's process. Before each action the demo also waits
// (at most 30 s) until it has been idle for a second, as a person hears a screen out before acting.
void waitForListener() {
    static const int pid = qEnvironmentVariableIntValue("CORVANTA_DEMO_LISTENER_PID");
    if (pid <= 0) return;
    // The process's processor time so far (its user and system clock ticks), or -1.
    const auto busy = [] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return qint64(-1);
        const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
        return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : qint64(-1);
    };
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    for (qint64 last = busy(); last >= 0 && total.elapsed() < 30000 && quiet.elapsed() < 1000;) {
        QTest::qWait(200);
        if (const qint64 now = busy(); now != last) {
            last = now;
            quiet.restart();
        }
    }
}

void pace() {
    static const int ms = qEnvironmentVariableIntValue("CORVANTA_DEMO_PACE_MS");
    if (ms <= 0) return;
    QTest::qWait(ms);
    // The program's own messages still waiting for their turn are heard first (at most 30 s).
    QElapsedTimer waited;
    waited.start();
    const auto anyWaiting = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!waitingAnnouncements(w).isEmpty()) return true;
        return false;
    };
    while (anyWaiting() && waited.elapsed() < 30000) QTest::qWait(100);
    waitForListener();
}

void click(QWidget* root, const QString& name, double seconds = 10) {
    auto* button = find<QAbstractButton>(root, name, seconds);
    waitFor([&] { return button->isEnabled(); }, seconds, QStringLiteral("\"%1\" to be enabled").arg(name));
    pace();
    // Pressed from the keyboard, as a screen reader user does: the focus goes there first.
    button->setFocus(Qt::TabFocusReason);
    button->click();
}

void typeInto(QWidget* root, const QString& name, const QString& text) {
    pace();
    auto* edit = find<QLineEdit>(root, name);
    edit->setFocus();
    edit->selectAll();
    key(edit, Qt::Key_Backspace);
    typeText(edit, text);
}

// The local reporting service in a child process, on a free loopback port.
class LocalService {
public:
    LocalService(const QString& binary, const QStringList& extra, const QString& logPath) {
        process_.setProgram(binary);
        process_.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + extra);
        process_.setStandardErrorFile(logPath);
        process_.start();
        if (!process_.waitForStarted(10000))
            throw StepFailed("the reporting service did not start: " + process_.errorString().toStdString());
        // The first start reads the whole speech model once to check it.
        QByteArray out;
        waitFor(
            [&] {
                out += process_.readAllStandardOutput();
                return out.contains('\n') || process_.state() == QProcess::NotRunning;
            },
            120, QStringLiteral("the reporting service to listen"));
        const QString line = QString::fromUtf8(out).section(QLatin1Char('\n'), 0, 0).trimmed();
        if (!line.startsWith(QLatin1String("listening on ")))
            throw StepFailed("the reporting service did not start (see " + logPath.toStdString() + ")");
        port_ = line.section(QLatin1Char(':'), -1).toInt();
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly)) {
            const QString said = QString::fromUtf8(log.readAll());
            hasModel_ = said.contains(QLatin1String("speech model: "));
        }
    }
    ~LocalService() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill(), process_.waitForFinished(2000);
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    bool hasModel() const { return hasModel_; }

private:
    QProcess process_;
    int port_ = 0;
    bool hasModel_ = false;
};

// --fhir and --hl7 as given, for the demo to read.
struct RecordsOptions {
    std::optional<QString> fhir;
    std::optional<QString> hl7;
};
RecordsOptions& recordsOptions() {
    static RecordsOptions options;
    return options;
}

class Demo {
public:
    Demo(QString outDir, QString wav, std::optional<QString> transcript, QString scanType, bool draftOnly,
         std::optional<QString> model = std::nullopt)
        : out_(std::move(outDir)),
          wav_(std::move(wav)),
          transcript_(std::move(transcript)),
          scanType_(std::move(scanType)),
          draftOnly_(draftOnly),
          model_(std::move(model)) {}

    void setDicom(std::optional<dicom::Peer> worklist, std::optional<dicom::Peer> archive,
                  std::optional<QString> scanner) {
        worklist_ = std::move(worklist);
        archive_ = std::move(archive);
        scanner_ = std::move(scanner);
    }

    int run(QApplication& app) {
        try {
            start(app);
            if (worklist_ || archive_ || scanner_) step("DICOM settings", [&] { dicomSettings(); });
            step("sign in", [&] { signIn(); });
            step("new scan", [&] { newScan(); });
            step("record", [&] { record(); });
            if (draftOnly_) {
                reportId_ = editor()->reportId();
                say(QString::fromStdString(draftValues().dump()));
                return 0;
            }
            if (scanner_) step("scanner", [&] { fromScanner(); });
            step("review", [&] { review(); });
            if (fhir_ || hl7_) step("destinations", [&] { setDestinations(); });
            step("finalize", [&] { finalize(); });
            if (fhir_ || hl7_) step("deliver", [&] { delivered_ = delivered(); });
            step("export", [&] { exportPdf(); });
            if (archive_) step("archive", [&] { waitForArchive(); });
            say(QString::fromStdString(reportValues().dump()));
            // The last messages are left on the screen a while for a screen reader still saying them.
            for (int i = 0; i < 5; ++i) pace();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "corvanta-demo: step \"%s\" failed: %s\n", qPrintable(step_), e.what());
            if (running_) {
                try {
                    snap(QStringLiteral("failed"));
                } catch (const std::exception&) {
                }
            }
            return 1;
        }
        return 0;
    }

    ~Demo() {
        running_.reset();
        service_.reset();
    }

private:
    void step(const QString& name, const std::function<void()>& body) {
        step_ = name;
        body();
    }

    MainWindow& window() { return running_->window(); }

    void snap(const QString& name) {
        QTest::qWait(150);  // lets layouts and fades settle
        const QString path = QDir(out_).filePath(QStringLiteral("%1-%2.png").arg(++shots_, 2, 10, QLatin1Char('0')).arg(name));
        QWidget* top = QApplication::activeModalWidget();
        QWidget* target = top ? top : &window();
        if (!target->grab().save(path)) throw StepFailed("cannot write " + path.toStdString());
        say(QStringLiteral("picture: ") + path);
    }

    void start(QApplication& app) {
        step_ = QStringLiteral("start");
        QDir().mkpath(out_);
        const QString binDir = QCoreApplication::applicationDirPath();
        QStringList extra;
        // A given transcript stands for the speech: the service then never loads a speech model.
        if (transcript_) extra << QStringLiteral("--transcript") << *transcript_ << QStringLiteral("--model") << QString();
        else if (model_)
            extra << QStringLiteral("--model") << *model_;
        const QString log = QDir(out_).filePath(QStringLiteral("reporting-service.log"));
        service_ = std::make_unique<LocalService>(QDir(binDir).filePath(QStringLiteral("corvanta-reporting-service")), extra, log);
        if (!transcript_ && !service_->hasModel()) {
            // Without a speech model the service cannot transcribe: it is told what was said instead.
            service_.reset();
            const QString text = QDir(binDir).filePath(QStringLiteral("demo/dictation.txt"));
            say(QStringLiteral("No speech model is installed, so the service is given the dictation's own text (%1) "
                               "instead of transcribing it; scripts/run fetches the model where the network allows.")
                    .arg(text));
            service_ = std::make_unique<LocalService>(QDir(binDir).filePath(QStringLiteral("corvanta-reporting-service")),
                                                      QStringList{QStringLiteral("--transcript"), text, QStringLiteral("--model"), QString()},
                                                      log);
        }
        say(QStringLiteral("reporting service: ") + service_->baseUrl());

        // A fresh data folder inside DIR; an earlier demo's is replaced.
        const QString documents = QDir(out_).filePath(QStringLiteral("data"));
        QDir(documents).removeRecursively();
        StoragePaths::setDocumentsDirForTesting(documents);
        const QString env = QDir(out_).filePath(QStringLiteral("demo.env"));
        QFile envFile(env);
        if (!envFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw StepFailed("cannot write " + env.toStdString());
        envFile.write(QStringLiteral("API_BASE_URL=%1\nAPI_KEY=\nWHISPER_MODEL_BASE_URL=\n").arg(service_->baseUrl()).toUtf8());
        envFile.close();

        StartupOptions options;
        options.envFile = env;
        options.logToFile = true;
        // Starts at sign-in, so the report carries the demo sonographer's name.
        options.initialLocation = QStringLiteral("/welcome");
        auto started = Startup::run(app, options);
        if (const auto* failure = std::get_if<StartupFailure>(&started))
            throw StepFailed((failure->title + QStringLiteral(": ") + failure->text).toStdString());
        running_ = std::move(std::get<std::unique_ptr<RunningApp>>(started));
        QObject::connect(&window(), &MainWindow::screenChanged, &window(), [](QWidget* screen) {
            if (qobject_cast<ReportEditorScreen*>(screen)) mark("editor");
        });
        window().resize(Startup::kInitialWidth, Startup::kInitialHeight);
        window().show();
        window().activateWindow();  // on a real display, the keyboard focus is the window's
        QTest::qWait(100);
    }

    void dicomSettings() {
        ClinicDicom& dicom = running_->container().dicom();
        dicom::DicomSettings settings = dicom.settings();
        settings.worklist = worklist_;
        settings.archive = archive_;
        if (scanner_) {
            QTcpServer probe;  // a free port on this machine for the program's listener
            if (!probe.listen(QHostAddress::LocalHost, 0)) throw StepFailed("no free port for the listener");
            settings.listenPort = probe.serverPort();
            settings.acceptedCallers = {QStringLiteral("SCANNER")};
        }
        const QString problem = QCoro::waitFor(dicom.saveSettings(settings));
        if (!problem.isEmpty()) throw StepFailed(problem.toStdString());
    }

    // The first step scheduled today, chosen on New scan: its patient is registered from it.
    bool pickFromWorklist(QWidget* screen) {
        if (!worklist_) return false;
        auto* list = find<QListWidget>(screen, QStringLiteral("worklistList"));
        auto* note = find<QLabel>(screen, QStringLiteral("worklistNote"));
        waitFor([&] { return list->count() > 0 || !note->text().startsWith(QStringLiteral("Asking")); }, 30,
                QStringLiteral("the worklist to answer"));
        if (list->count() == 0) throw StepFailed("the worklist has nothing for today: " + note->text().toStdString());
        snap(QStringLiteral("worklist"));
        list->setFocus(Qt::TabFocusReason);
        list->setCurrentRow(0);
        emit list->itemActivated(list->item(0));
        auto* hospitalId = find<QLineEdit>(screen, QStringLiteral("hospitalIdField"));
        waitFor([&] { return !hospitalId->text().isEmpty(); }, 20,
                QStringLiteral("the worklist's patient to be chosen"));
        return true;
    }

    // The ultrasound machine sends its measurements; the open report takes them.
    void fromScanner() {
        ClinicDicom& dicom = running_->container().dicom();
        const dicom::Peer program{dicom.settings().aeTitle, QStringLiteral("127.0.0.1"), dicom.settings().listenPort};
        const QStringList files{*scanner_};
        const dicom::StoreAnswer sent =
            QCoro::waitFor(dicom::storeFilesAsync(QStringLiteral("SCANNER"), program, files));
        if (!sent.outcome.ok) throw StepFailed(sent.outcome.message.toStdString());
        auto* note = find<QLabel>(editor(), QStringLiteral("scannerNote"));
        waitFor([&] { return note->isVisible(); }, 20, QStringLiteral("the scanner's values to arrive"));
        say(QStringLiteral("scanner: ") + note->text().replace(u'\n', QStringLiteral("; ")));
        snap(QStringLiteral("from-scanner"));
    }

    // The report signed, its PDF and structured report reach the archive.
    void waitForArchive() {
        ClinicDicom& dicom = running_->container().dicom();
        waitFor([&] { return dicom.sentFor(reportId_).size() >= 2 && !dicom.queued(reportId_); }, 60,
                QStringLiteral("the report to reach the archive (%1)").arg(dicom.lastSendProblem()));
        say(QStringLiteral("archive: ") + dicom.archiveStatus(reportId_));
    }

    void signIn() {
        auto* welcome = find(&window(), QStringLiteral("welcomeScreen"));
        typeInto(welcome, QStringLiteral("nameEdit"), QStringLiteral("Demo Sonographer"));
        snap(QStringLiteral("welcome"));
        click(welcome, QStringLiteral("continueButton"));
        find(&window(), QStringLiteral("dashboardScreen"), 20);
        snap(QStringLiteral("dashboard"));
    }

    void newScan() {
        click(&window(), QStringLiteral("sidebarItem1"));
        auto* name = find<QLineEdit>(&window(), QStringLiteral("patientField"));
        QWidget* screen = name->window();
        const bool fromWorklist = pickFromWorklist(screen);
        if (!fromWorklist) {
            typeInto(screen, QStringLiteral("patientField"), QStringLiteral("Demo Patient"));
            typeInto(screen, QStringLiteral("ageField"), QStringLiteral("31"));
        }
        auto* scanTypes = find<QComboBox>(screen, QStringLiteral("scanTypeField"));
        const int index = scanTypes->findText(scanType_);
        if (index < 0) throw StepFailed("the scan type list has no \"" + scanType_.toStdString() + "\"");
        pace();
        scanTypes->setFocus(Qt::TabFocusReason);
        scanTypes->setCurrentIndex(index);
        emit scanTypes->activated(index);
        // The name typed is a new patient's: the last option of the list registers it.
        if (auto* options =
                fromWorklist ? nullptr : screen->findChild<QAbstractItemView*>(QStringLiteral("patientOptions"));
            options && options->isVisible() && options->model() && options->model()->rowCount() > 0) {
            const QModelIndex last = options->model()->index(options->model()->rowCount() - 1, 0);
            options->setCurrentIndex(last);
            key(options, Qt::Key_Return);
        }
        snap(QStringLiteral("new-scan"));
        click(screen, QStringLiteral("newScanPrimary"));
        find(&window(), QStringLiteral("activeRecordingScreen"), 20);
    }

    void record() {
        const double seconds = probeAudioFile(wav_).seconds;
        snap(QStringLiteral("ready-to-record"));
        click(&window(), QStringLiteral("recordButton"));
        waitFor([&] { return running_->container().recordingSession().state().status == RecordingStatus::recording; }, 20,
                QStringLiteral("the recording to start"));
        QTest::qWait(static_cast<int>(seconds * 500));
        snap(QStringLiteral("recording"));
        QTest::qWait(static_cast<int>(seconds * 500) + 700);
        click(&window(), QStringLiteral("recordButton"));
        mark("stop");
        QElapsedTimer sinceStop;
        sinceStop.start();
        snap(QStringLiteral("processing"));
        find<ReportEditorScreen>(&window(), QStringLiteral("reportEditorScreen"), 180);
        waitFor([&] { return editor()->form() != nullptr; }, 20, QStringLiteral("the report to open"));
        say(QStringLiteral("stop to editor: %1 ms").arg(sinceStop.elapsed()));
        snap(QStringLiteral("editor"));
    }

    ReportEditorScreen* editor() { return window().findChild<ReportEditorScreen*>(QStringLiteral("reportEditorScreen")); }

    void review() {
        ReportEditorScreen* screen = editor();
        reportId_ = screen->reportId();
        // Confirms each field awaiting review, as the user does after checking it.
        for (int guard = 0; screen->pendingCount() > 0 && guard < 200; ++guard) {
            TemplateFieldInput* pending = screen->form()->firstPending();
            if (!pending) break;
            auto* mark = pending->findChild<QToolButton*>(QStringLiteral("markReviewed"));
            if (!mark) throw StepFailed("the field \"" + pending->field().label.toStdString() + "\" offers no review mark");
            pace();
            if (QWidget* value = pending->focusTarget()) value->setFocus(Qt::TabFocusReason);
            pace();
            mark->setFocus(Qt::TabFocusReason);
            mark->click();
            QTest::qWait(1);
        }
        if (screen->pendingCount() > 0) throw StepFailed("fields still await review after confirming them all");
        mark("reviewed");
        snap(QStringLiteral("reviewed"));
    }

    // Answers the next question with its confirming button, after taking its picture, and the
    // text questions that follow it (why a field was not obtained) with what they offer.
    void acceptNextQuestion(const QString& picture) {
        auto* timer = new QTimer(&window());
        timer->setInterval(50);
        auto answered = std::make_shared<bool>(false);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, picture, answered] {
            QWidget* modal = QApplication::activeModalWidget();
            // The reasons for fields not obtained follow the question: each keeps its suggested text.
            if (auto* text = qobject_cast<TextInputDialog*>(modal)) return text->saveButton()->click();
            if (*answered && !modal) {
                timer->stop();
                timer->deleteLater();
                return;
            }
            auto* box = qobject_cast<QuestionDialog*>(modal);
            if (!box || *answered) return;
            *answered = true;
            snap(picture);
            if (QPushButton* confirm = box->button(DialogAnswer::confirm)) confirm->click();
        });
        timer->start();
    }

    void finalize() {
        acceptNextQuestion(QStringLiteral("finalize-question"));
        click(editor(), QStringLiteral("finalizeReport"));
        waitFor(
            [&] {
                const auto r = running_->container().reports().getReportById(reportId_);
                return r && r->status == ReportStatus::finalized;
            },
            20, QStringLiteral("the report to be finalized"));
        find(&window(), QStringLiteral("dashboardScreen"), 20);
        snap(QStringLiteral("dashboard-finalized"));
    }

    void exportPdf() {
        // Back into the report from the dashboard's list, then Export PDF and Save as PDF.
        auto* table = find<QAbstractItemView>(&window(), QStringLiteral("reportsTable"));
        waitFor([&] { return table->model()->rowCount() > 0; }, 10, QStringLiteral("the report to be listed"));
        table->setFocus();
        table->setCurrentIndex(table->model()->index(0, 0));
        key(table, Qt::Key_Return);
        find<ReportEditorScreen>(&window(), QStringLiteral("reportEditorScreen"), 20);
        snap(QStringLiteral("finalized-report"));
        click(editor(), QStringLiteral("exportPdf"));
        ReportPreviewDialog* preview = nullptr;
        waitFor(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* p = qobject_cast<ReportPreviewDialog*>(w); p && p->isVisible()) preview = p;
                return preview != nullptr;
            },
            30, QStringLiteral("the PDF preview to open"));
        QTest::qWait(300);
        const QString picture = QDir(out_).filePath(QStringLiteral("%1-preview.png").arg(++shots_, 2, 10, QLatin1Char('0')));
        preview->grab().save(picture);
        say(QStringLiteral("picture: ") + picture);
        const QString pdf = QDir(out_).filePath(QStringLiteral("report.pdf"));
        QFile::remove(pdf);
        ReportPreviewDialog::setNextSavePathForTesting([pdf](const QString&) { return pdf; });
        click(preview, QStringLiteral("savePdfButton"));
        waitFor([&] { return QFileInfo(pdf).size() > 0; }, 30, QStringLiteral("the PDF to be saved"));
        preview->close();
        say(QStringLiteral("report: ") + pdf);
    }

    // The hospital's systems the signed report goes to, as Settings keeps them.
    void setDestinations() {
        SettingsStore& settings = running_->container().settings();
        bool done = false;
        auto set = [](SettingsStore& s, std::optional<QString> fhir, std::optional<QString> hl7,
                      bool& d) -> QCoro::Task<void> {
            if (fhir) co_await s.setFhirBaseUrl(*fhir);
            if (hl7) co_await s.setHl7Address(*hl7);
            d = true;
        };
        auto running = set(settings, fhir_, hl7_, done);
        waitFor([&] { return done; }, 10, QStringLiteral("the destinations to be stored"));
    }

    // Waits until the signed report was confirmed by every destination (or refused by one: a
    // failure), and says what was sent where when.
    nlohmann::ordered_json delivered() {
        DeliveryQueue& queue = running_->container().deliveryQueue();
        const int wanted = (fhir_ ? 1 : 0) + (hl7_ ? 1 : 0);
        waitFor(
            [&] {
                const auto entries = queue.entriesFor(reportId_);
                int settled = 0;
                for (const DeliveryEntry& e : entries) {
                    if (e.state == DeliveryEntry::State::held)
                        throw StepFailed((channelLabel(e.channel) + u": "_s + e.outcome).toStdString());
                    if (e.state == DeliveryEntry::State::sent) ++settled;
                }
                return settled >= wanted;
            },
            90, QStringLiteral("the report to be delivered"));
        snap(QStringLiteral("delivered"));
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const DeliveryEntry& e : queue.entriesFor(reportId_))
            out.push_back({{"channel", channelName(e.channel).toStdString()},
                           {"destination", e.destination.toStdString()},
                           {"version", e.version},
                           {"messageId", e.messageId.toStdString()},
                           {"sentAt", e.sentAt ? e.sentAt->toIso8601().toStdString() : std::string()},
                           {"attempts", e.attempts},
                           {"outcome", e.outcome.toStdString()}});
        for (const QString& line : queue.summaryFor(reportId_)) say(QStringLiteral("sent: ") + line);
        return out;
    }

    nlohmann::ordered_json reportValues() {
        const auto report = running_->container().reports().getReportById(reportId_);
        if (!report) throw StepFailed("the report is gone from the store");
        nlohmann::ordered_json line = nlohmann::ordered_json::parse(report->structuredJson.value_or(QString()).toStdString(), nullptr, false);
        nlohmann::ordered_json out;
        out["report"] = report->id.toStdString();
        out["status"] = report->status == ReportStatus::finalized ? "finalized" : "draft";
        if (worklist_ || archive_) {
            ClinicDicom& dicom = running_->container().dicom();
            const auto link = dicom.studyOf(report->id);
            out["accession"] = link ? link->accessionNumber.toStdString() : std::string();
            nlohmann::ordered_json sent = nlohmann::ordered_json::array();
            for (const dicom::SentEntry& e : dicom.sentFor(report->id))
                sent.push_back(e.instance.sopInstanceUid.toStdString());
            out["sent"] = std::move(sent);
        }
        out["values"] = line.is_object() && line.contains("values") ? line["values"] : nlohmann::ordered_json::object();
        if (delivered_) out["delivered"] = *delivered_;
        // What the program worked out itself, each with how: the calculated values with their
        // methods (the weight with its formula), and the centiles with their reference and age.
        const ValueNotes notes = report->structuredNotes();
        nlohmann::ordered_json calculated = nlohmann::ordered_json::object();
        for (const auto& [key, method] : notes.calculated)
            calculated[key.toStdString()] = {{"value", out["values"].value(key.toStdString(), std::string())},
                                             {"method", method.toStdString()}};
        out["calculated"] = std::move(calculated);
        if (const auto& growth = notes.growth) {
            const auto reference = biometry::referenceFromId(growth->reference);
            nlohmann::ordered_json centiles = nlohmann::ordered_json::object();
            std::string byBiometry;
            for (const auto& [key, reading] : growth->readings) {
                if (key == QStringLiteral("ga")) byBiometry = reading.toStdString();
                else centiles[key.toStdString()] = reading.toStdString();
            }
            out["growth"] = {
                {"reference", (reference ? biometry::referenceName(*reference) : growth->reference).toStdString()},
                {"gestationalAge", growth->ageDays ? gestationalAgeFromDays(*growth->ageDays).toStdString() : std::string()},
                {"gestationalAgeSource", growth->ageSource.toStdString()},
                {"ageByBiometry", byBiometry},
                {"centiles", std::move(centiles)}};
        }
        // A multiple pregnancy: each fetus with its name, its own values (under the plain keys) and
        // its own centiles; what belongs to the pregnancy (the number of fetuses, the membranes, the
        // age, the discordances) stays in "values".
        const ValuesMap stored = report->storedValues();
        if (const int count = fetusCountOf(stored); count >= 2) {
            nlohmann::ordered_json fetuses = nlohmann::ordered_json::array();
            for (int n = 1; n <= count; ++n) {
                nlohmann::ordered_json own = nlohmann::ordered_json::object();
                nlohmann::ordered_json ownCalculated = nlohmann::ordered_json::object();
                nlohmann::ordered_json centiles = nlohmann::ordered_json::object();
                for (const auto& [key, value] : stored)
                    if (const auto split = splitFetusKey(key);
                        split && split->first == n && split->second != fetusLabelKey)
                        own[split->second.toStdString()] = value.toStdString();
                for (const auto& [key, method] : notes.calculated)
                    if (const auto split = splitFetusKey(key); split && split->first == n)
                        ownCalculated[split->second.toStdString()] = {{"value", stored.value(key).toStdString()},
                                                                      {"method", method.toStdString()}};
                if (notes.growth)
                    for (const auto& [key, reading] : notes.growth->readings)
                        if (const auto split = splitFetusKey(key); split && split->first == n)
                            centiles[split->second.toStdString()] = reading.toStdString();
                fetuses.push_back({{"label", stored.value(fetusKey(n, fetusLabelKey)).toStdString()},
                                   {"values", std::move(own)},
                                   {"calculated", std::move(ownCalculated)},
                                   {"growth", {{"centiles", std::move(centiles)}}}});
            }
            nlohmann::ordered_json pregnancy = nlohmann::ordered_json::object();
            for (const auto& [key, value] : out["values"].items())
                if (!splitFetusKey(QString::fromStdString(key))) pregnancy[key] = value;
            out["values"] = std::move(pregnancy);
            nlohmann::ordered_json calculatedOfPregnancy = nlohmann::ordered_json::object();
            for (const auto& [key, value] : out["calculated"].items())
                if (!splitFetusKey(QString::fromStdString(key))) calculatedOfPregnancy[key] = value;
            out["calculated"] = std::move(calculatedOfPregnancy);
            if (out.contains("growth")) {
                nlohmann::ordered_json centilesOfPregnancy = nlohmann::ordered_json::object();
                for (const auto& [key, value] : out["growth"]["centiles"].items())
                    if (!splitFetusKey(QString::fromStdString(key))) centilesOfPregnancy[key] = value;
                out["growth"]["centiles"] = std::move(centilesOfPregnancy);
                out["growth"]["caveat"] = notes.growth->caveat.toStdString();
            }
            out["fetuses"] = std::move(fetuses);
        }
        // The pregnancy the scan belongs to and the age by dates every figure above is read at.
        const CheckContext context = running_->container().checkContext(*report);
        if (context.pregnancy && context.pregnancy->dated()) {
            const PregnancyDating& p = *context.pregnancy;
            out["pregnancy"] = {{"edd", p.edd.toString(Qt::ISODate).toStdString()},
                                {"datedBy", dating::methodId(*p.method).toStdString()},
                                {"datingDate", p.datingDate.toString(Qt::ISODate).toStdString()},
                                {"gaByDates", gestationalAgeFromDays(p.ageOn(scanDateOf(*report))).toStdString()},
                                {"source", p.source().toStdString()},
                                {"datedByThisScan", p.datedByThisScan},
                                {"established", p.established}};
            // A multiple pregnancy's fetuses as the pregnancy holds them (a singleton's line is as it was).
            if (p.fetuses.number && *p.fetuses.number >= 2)
                out["pregnancy"]["fetuses"] = {{"number", *p.fetuses.number},
                                               {"chorionicity", p.fetuses.chorionicity.toStdString()},
                                               {"amnionicity", p.fetuses.amnionicity.toStdString()},
                                               {"statedBy", p.fetuses.reportId.toStdString()},
                                               {"established", p.fetuses.established}};
        } else {
            out["pregnancy"] = nullptr;  // nothing dates it yet (a sac alone never does)
        }
        return out;
    }

    // The draft as stored, with what still awaits the user.
    nlohmann::ordered_json draftValues() {
        nlohmann::ordered_json out = reportValues();
        const auto report = running_->container().reports().getReportById(reportId_);
        ReportEditorScreen* screen = editor();
        const ReportTemplate& t = reportTemplateForApiId(templateIdFor(*report).apiId());
        nlohmann::ordered_json pending = nlohmann::ordered_json::array();
        for (const QString& key : pendingReviewKeys(t, screen->values(), screen->reviewed(), screen->notes(), screen->plausibility()))
            pending.push_back(key.toStdString());
        out["pending"] = std::move(pending);
        nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
        for (const QString& w : report->warnings) warnings.push_back(w.toStdString());
        out["warnings"] = std::move(warnings);
        return out;
    }

    QString out_;
    QString wav_;
    std::optional<QString> transcript_;
    QString scanType_;
    bool draftOnly_ = false;
    std::optional<QString> model_;
    std::optional<dicom::Peer> worklist_;
    std::optional<dicom::Peer> archive_;
    std::optional<QString> scanner_;
    std::unique_ptr<LocalService> service_;
    std::unique_ptr<RunningApp> running_;
    QString step_;
    QString reportId_;
    // The hospital's FHIR server and HL7 v2 receiver the signed report goes to (--fhir, --hl7).
    std::optional<QString> fhir_ = recordsOptions().fhir;
    std::optional<QString> hl7_ = recordsOptions().hl7;
    std::optional<nlohmann::ordered_json> delivered_;
    int shots_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // The program runs without a display here, whatever the machine has; CORVANTA_DEMO_DISPLAY=1
    // keeps the display it is given (a screen reader's run of the main job on a virtual screen).
    if (qEnvironmentVariable("CORVANTA_DEMO_DISPLAY") != QLatin1String("1")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStringList raw;
    for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("One dictation through the real screens to a finalized report PDF, without a display."));
    parser.addHelpOption();
    const QCommandLineOption fhir(QStringLiteral("fhir"),
                                  QStringLiteral("Send the signed report to this FHIR server (its base URL)."),
                                  QStringLiteral("URL"));
    const QCommandLineOption hl7(QStringLiteral("hl7"),
                                 QStringLiteral("Send the signed report to this HL7 v2 receiver over MLLP."),
                                 QStringLiteral("HOST:PORT"));
    parser.addOption(fhir);
    parser.addOption(hl7);
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder for the pictures, the PDF and the data."),
                                 QStringLiteral("DIR"));
    const QCommandLineOption wav(QStringLiteral("wav"), QStringLiteral("The dictation to record (default: the bundled one)."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption transcript(QStringLiteral("transcript"),
                                        QStringLiteral("Have the service answer with this text instead of transcribing."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption scanType(QStringLiteral("scan-type"), QStringLiteral("One of the three scan types."),
                                      QStringLiteral("LABEL"), ScanType(ScanType::earlyObCrl).label());
    const QCommandLineOption draft(QStringLiteral("draft"),
                                   QStringLiteral("Stop once the editor opens and print the draft as stored."));
    const QCommandLineOption model(QStringLiteral("model"),
                                   QStringLiteral("The reporting service's speech model (a ggml-NAME.bin file)."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption worklist(
        QStringLiteral("worklist"),
        QStringLiteral("The clinic's worklist server: the first step scheduled today is the patient."),
        QStringLiteral("AE@HOST:PORT"));
    const QCommandLineOption archive(
        QStringLiteral("archive"),
        QStringLiteral("The archive the finalized report is sent to (PDF and structured report)."),
        QStringLiteral("AE@HOST:PORT"));
    const QCommandLineOption scanner(
        QStringLiteral("scanner"),
        QStringLiteral("A structured report the demo sends to the program's listener as the "
                       "ultrasound machine (AE title SCANNER) once the editor is open."),
        QStringLiteral("FILE"));
    parser.addOptions({out, wav, transcript, scanType, draft, model, worklist, archive, scanner});
    if (!parser.parse(raw)) {
        std::fprintf(stderr, "corvanta-demo: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fprintf(stdout, "%s", qPrintable(parser.helpText()));
        return 0;
    }
    if (!parser.isSet(out)) {
        std::fprintf(stderr, "corvanta-demo: --out DIR is required\n");
        return 2;
    }
    const QString label = parser.value(scanType);
    if (!ScanType::labels().contains(label)) {
        std::fprintf(stderr, "corvanta-demo: --scan-type must be one of: %s\n", qPrintable(ScanType::labels().join(QStringLiteral(", "))));
        return 2;
    }
    if (parser.isSet(fhir)) {
        recordsOptions().fhir = parser.value(fhir);
        if (!isAcceptableFhirBase(QUrl(*recordsOptions().fhir))) {
            std::fprintf(stderr, "corvanta-demo: --fhir must be an https URL (http only on this computer)\n");
            return 2;
        }
    }
    if (parser.isSet(hl7)) {
        recordsOptions().hl7 = parser.value(hl7);
        if (!parseHostPort(*recordsOptions().hl7)) {
            std::fprintf(stderr, "corvanta-demo: --hl7 must be HOST:PORT\n");
            return 2;
        }
    }

    QApplication app(argc, argv);
    silenceOffscreenSizeHints();
    const QString bundled = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("demo/dictation.wav"));
    const QString wavPath = parser.isSet(wav) ? QFileInfo(parser.value(wav)).absoluteFilePath() : bundled;
    for (const QString& file : {wavPath}) {
        if (!QFileInfo(file).isFile()) {
            std::fprintf(stderr, "corvanta-demo: no such file: %s\n", qPrintable(file));
            return 2;
        }
    }
    std::optional<QString> transcriptPath;
    if (parser.isSet(transcript)) {
        transcriptPath = QFileInfo(parser.value(transcript)).absoluteFilePath();
        if (!QFileInfo(*transcriptPath).isFile()) {
            std::fprintf(stderr, "corvanta-demo: no such file: %s\n", qPrintable(*transcriptPath));
            return 2;
        }
    }
    // The file-fed microphone: the program records this file in real time.
    qputenv("CORVANTA_MIC_WAV", wavPath.toLocal8Bit());

    std::optional<QString> modelPath;
    if (parser.isSet(model)) {
        modelPath = QFileInfo(parser.value(model)).absoluteFilePath();
        if (!QFileInfo(*modelPath).isFile()) {
            std::fprintf(stderr, "corvanta-demo: no such file: %s\n", qPrintable(*modelPath));
            return 2;
        }
    }
    std::optional<dicom::Peer> worklistPeer, archivePeer;
    for (const auto& [option, peer] : {std::pair{&worklist, &worklistPeer}, std::pair{&archive, &archivePeer}}) {
        if (!parser.isSet(*option)) continue;
        *peer = dicom::parsePeer(parser.value(*option));
        if (!*peer) {
            std::fprintf(stderr, "corvanta-demo: --%s must be AE@HOST:PORT\n", qPrintable(option->names().first()));
            return 2;
        }
    }
    Demo demo(QFileInfo(parser.value(out)).absoluteFilePath(), wavPath, transcriptPath, label, parser.isSet(draft),
              modelPath);
    std::optional<QString> scannerFile;
    if (parser.isSet(scanner)) {
        scannerFile = QFileInfo(parser.value(scanner)).absoluteFilePath();
        if (!QFileInfo(*scannerFile).isFile()) {
            std::fprintf(stderr, "corvanta-demo: no such file: %s\n", qPrintable(*scannerFile));
            return 2;
        }
    }
    demo.setDicom(worklistPeer, archivePeer, scannerFile);
    return demo.run(app);
}
