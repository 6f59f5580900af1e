// Every screen in a small window (800×600, a laptop with a docked panel) and the two usual sizes:
// the window keeps the size it is given (no screen forces a larger minimum), nothing is pushed past
// the right edge of what holds it, and no single-line label is cut off (a label that does not fit
// wraps or is elided by its owner).

#include "gui_support.h"
#include "stored_reports.h"

#include "app/main_window.h"
#include "controllers/router.h"
#include "models/patient.h"
#include "models/recording.h"
#include "models/uuid.h"
#include "platform/speech_engine.h"
#include "services/local_transcription_service.h"
#include "widgets/metric_card.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QLabel>
#include <QScrollBar>

#include <QCoro/QCoroTimer>

namespace corvanta {
namespace {

const DateTime kNow = DateTime::fromLocal(2026, 3, 10, 9, 30);

// A label that shows one line of plain text must hold that line.
bool labelCut(const QLabel* label) {
    if (label->wordWrap() || label->text().isEmpty() || label->textFormat() == Qt::RichText || !label->pixmap().isNull())
        return false;
    if (label->text().contains(QLatin1Char('\n'))) return false;
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    return needed > label->contentsRect().width() + 1;
}

// Inside an item view or a combo box, the toolkit places and clips its own parts.
bool managedByTheToolkit(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const QAbstractItemView*>(p) || qobject_cast<const QComboBox*>(p)) return true;
    return qobject_cast<const QScrollBar*>(w) != nullptr;
}

void expectFits(QWidget* window, const QString& where) {
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->isWindow() || managedByTheToolkit(w)) continue;
        QWidget* parent = w->parentWidget();
        const QString name = where + QStringLiteral(": ") + QString::fromLatin1(w->metaObject()->className()) +
                             QLatin1Char(' ') + w->objectName();
        // The content of a scroll area may be taller than its viewport, but not wider when the area
        // offers no horizontal scrolling.
        if (auto* area = parent ? qobject_cast<QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
            area && parent == area->viewport()) {
            if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
                EXPECT_LE(w->width(), parent->width()) << name.toStdString();
            }
            continue;
        }
        EXPECT_GE(w->x(), 0) << name.toStdString();
        EXPECT_LE(w->geometry().right(), parent->width() - 1) << name.toStdString() << " ends at " << w->geometry().right()
                                                              << " in " << parent->width();
        // A painted card must be given the height its caption needs at its width.
        if (auto* card = qobject_cast<MetricCard*>(w)) {
            EXPECT_GE(card->height(), card->heightForWidth(card->width())) << name.toStdString();
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_FALSE(labelCut(label)) << name.toStdString() << " \"" << label->text().toStdString() << "\" in "
                                          << label->contentsRect().width() << " px";
        }
    }
}

class FitTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        Clock::setNowForTesting([] { return kNow; });
        monitor().setKinds({ConnectionKind::none});  // the queue leaves the takes as they are
    }
    std::unique_ptr<QCoro::Task<bool>> pending;  // a download under way

    void TearDown() override {
        Clock::resetForTesting();
        GuiTest::TearDown();
    }
};

TEST_F(FitTest, EveryScreenFitsTheWindowItIsGiven) {
    Patient p;
    p.id = newUuidV4();
    p.fullName = QStringLiteral("Maria Katharina Oyelaran-Lindqvist");
    p.hospitalId = QStringLiteral("CV-2026-0042");
    p.age = 31;
    p.scanType = QStringLiteral("Early OB \u2013 CRL");
    p.createdAt = kNow;
    runTask(store().box(box_names::kPatients).putRecord(p));
    const Report report = putReport(store(), p.id, ReportStatus::draft, kNow);
    Recording r;
    r.id = newUuidV4();
    r.patientId = p.id;
    r.status = RecordingStatus::stopped;
    r.createdAt = kNow;
    r.reportId = report.id;
    r.transcriptionText = QStringLiteral("Single live intrauterine pregnancy. Crown-rump length 12 millimetres.");
    runTask(store().box(box_names::kRecordings).putRecord(r));

    const QString routes[] = {QStringLiteral("/"),
                              QStringLiteral("/new-scan"),
                              QStringLiteral("/patients"),
                              QStringLiteral("/patients/") + p.id,
                              QStringLiteral("/recordings"),
                              QStringLiteral("/recordings/") + r.id,
                              QStringLiteral("/settings"),
                              QStringLiteral("/active-recording/") + p.id,
                              QStringLiteral("/report-editor/") + report.id,
                              QStringLiteral("/welcome")};
    // 640×400: a 1280×800 screen at 200 % scale.
    const QSize sizes[] = {{800, 600}, {1280, 800}, {600, 900}, {640, 400}};
    for (const QSize size : sizes) {
        for (const QString& route : routes) {
            const QString where = route + QStringLiteral(" at %1x%2").arg(size.width()).arg(size.height());
            SCOPED_TRACE(where.toStdString());
            MainWindow window(container(), route);
            window.resize(size);
            window.show();
            settle();
            EXPECT_EQ(window.size(), size) << "a screen forces a larger window";
            expectFits(&window, where);
        }
    }
}

// An engine whose model is never here: a download waits until it is cancelled, or fails at once.
class AbsentModelEngine : public SpeechEngine {
public:
    explicit AbsentModelEngine(bool failing) : failing_(failing) {}
    QString modelPath(const QString& name) const override { return QStringLiteral("/nonexistent/") + name; }
    QCoro::Task<QString> downloadModel(QString) override {
        if (failing_) throw std::runtime_error("no route to the model host");
        emit downloadProgress(42, 100);
        while (!cancelled_) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        throw std::runtime_error("cancelled");
    }
    QCoro::Task<std::optional<QString>> transcribe(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<bool> checkModel(QString) override { co_return false; }
    void cancelDownload() override { cancelled_ = true; }

private:
    bool failing_;
    bool cancelled_ = false;
};

// Settings in every state its offline model can be in, not only the one a seeded store gives.
TEST_F(FitTest, SettingsFitsInEveryStateOfTheOfflineModel) {
    enum class State { absent, downloading, failed };
    for (const State state : {State::absent, State::downloading, State::failed}) {
        AppContainer::Platform platform;
        platform.makeSpeechEngine = [state] { return std::make_unique<AbsentModelEngine>(state == State::failed); };
        settle();
        testApp.reset();
        testApp = std::make_unique<TestApp>(QDir(dir.path()).filePath(QStringLiteral("store")), AppConfig{},
                                            Box::Options{nullptr, io}, ApiClient::Timeouts{}, std::move(platform));
        monitor().setKinds({ConnectionKind::none});
        LocalTranscriptionService& model = container().localTranscriptionService();
        runTask(model.warmUp());
        ASSERT_EQ(model.status(), ModelStatus::notDownloaded);
        if (state != State::absent) {
            auto download = model.ensureModelReady();
            settle();
            if (state == State::failed) {
                EXPECT_FALSE(runTask(std::move(download)));
                ASSERT_EQ(model.status(), ModelStatus::downloadFailed);
            } else {
                ASSERT_EQ(model.status(), ModelStatus::downloading);
                pending = std::make_unique<QCoro::Task<bool>>(std::move(download));
            }
        }
        for (const QSize size : {QSize(800, 600), QSize(600, 900), QSize(1280, 800)}) {
            const QString where = QStringLiteral("settings, model %1, at %2x%3")
                                      .arg(modelStatusText(model.status()))
                                      .arg(size.width())
                                      .arg(size.height());
            SCOPED_TRACE(where.toStdString());
            MainWindow window(container(), QStringLiteral("/settings"));
            window.resize(size);
            window.show();
            settle();
            EXPECT_EQ(window.size(), size) << "a screen forces a larger window";
            expectFits(&window, where);
        }
        if (pending) {
            model.cancelDownload();
            EXPECT_FALSE(runTask(std::move(*pending)));
            pending.reset();
        }
    }
}

}  // namespace
}  // namespace corvanta
