// Entry point of every test executable: a GUI application on the offscreen platform, so that logic
// tests can run event loops and widget tests can build widgets.
//
// Every temporary folder the tests make (QTemporaryDir, and whatever the programs they start make
// under TMPDIR) lands inside one folder of this run, removed when the run ends: also when a test
// crashes or the run is stopped, so that a failed run leaves nothing in the system's temp folder.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
char runFolder[4096];

// Only what is safe inside a signal handler: a child removes the folder, then the signal ends the
// run as it would have.
extern "C" void removeRunFolderAndDie(int signal) {
    const pid_t child = fork();
    if (child == 0) {
        execlp("rm", "rm", "-rf", "--", runFolder, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
    }
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void removeRunFolderOnFatalSignals(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    if (path.size() >= qsizetype(sizeof runFolder)) return;
    std::memcpy(runFolder, path.constData(), size_t(path.size()) + 1);
    for (const int signal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT})
        std::signal(signal, removeRunFolderAndDie);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString name = argc > 0 ? QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() : QStringLiteral("test");
    auto run = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(name + QStringLiteral("-run-XXXXXX")));
    if (run->isValid()) {
        qputenv("TMPDIR", QFile::encodeName(run->path()));
#ifdef Q_OS_UNIX
        removeRunFolderOnFatalSignals(run->path());
#endif
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    run.reset();
    return result;
}
