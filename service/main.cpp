// corvanta-reporting-service: the reporting service on the clinic's own machine; see usage() for the
// command line and the README for how a clinic runs it.
#include "http/reporting_service.h"
#include "speech/speech_transcriber.h"
#ifdef CORVANTA_SERVICE_TESTING
#include "testing/control_hooks.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

// The defaults named here are written out by hand; they must be changed together with those in
// ServiceOptions and ServiceLimits.
const char* usage() {
    return "usage: corvanta-reporting-service [options]\n"
           "  --host ADDRESS            address to listen on (default 127.0.0.1: this machine only)\n"
           "  --port N                  port to listen on; 0 picks a free one (default 0)\n"
           "  --api-key-file FILE       require the header x-api-key with the key on the first line of FILE\n"
           "  --api-key KEY             the same, with the key itself (visible to other users in the process list)\n"
           "  --model FILE              the whisper.cpp model, a file named ggml-NAME.bin (default: the program's\n"
           "                            own model, Documents/Corvanta/models/ggml-base.en.bin); \"\" for none\n"
           "  --transcript FILE         answer every upload with the text of FILE (demonstrations, tests)\n"
           "  --fixtures DIR            transcripts as DIR/<sha256 of the audio bytes>.txt\n"
           "  --log FILE                also append one line per request to FILE (readable by you only)\n"
           "  --enrol-per-minute N      enrolments allowed per minute and address (default 5)\n"
           "  --max-audio-seconds N     longest recording accepted (default 360)\n"
           "  --max-audio-bytes N       largest upload accepted (default 4450000)\n"
#ifdef CORVANTA_SERVICE_TESTING
           "  --test-controls           the /__control/ endpoints and a request log, for tests only\n"
#endif
           "Prints \"listening on HOST:PORT\" once it accepts connections; stops on SIGINT or SIGTERM.\n";
}

// The whole text must be used up: "360" gives 360, while "", "12x" and "-1" give nothing. Leading
// blanks and a plus sign pass, as strtoll skips them.
std::optional<long long> wholeNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || value < 0) return std::nullopt;
    return value;
}

// The key on the first line of `path`; warns when others may read the file.
std::optional<std::string> readKeyFile(const std::string& path) {
    std::ifstream file(path);
    std::string key;
    // An empty file fails here too, since getline finds no line to read. Blanks and a carriage
    // return are then taken off the end only, so "abc \r" gives "abc".
    if (!file || !std::getline(file, key)) return std::nullopt;
    while (!key.empty() && (key.back() == '\r' || key.back() == ' ' || key.back() == '\t')) key.pop_back();
    struct stat info {};
    // Any permission for the group or others brings the warning: 0640 does, 0600 does not. The key
    // is used either way.
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        std::cerr << "warning: " << path << " can be read by other users; chmod 600 it\n";
    }
    // An empty key would mean that requests need none, so a blank first line must count as a
    // failure and not as a key.
    if (key.empty()) return std::nullopt;
    return key;
}

struct Arguments {
    ServiceOptions options;
    bool testControls = false;
    std::optional<std::string> model;  // absent: the program's own model
};

// Fills `arguments` from the command line; prints the reason and returns false on a mistake.
bool parseArguments(int argc, char** argv, Arguments& arguments) {
    auto& options = arguments.options;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        // Marks the options that take no value. A new one must be added here as well as to the
        // chain below, or it would swallow the argument after it.
        bool flag = name == "--help" || name == "-h";
#ifdef CORVANTA_SERVICE_TESTING
        flag = flag || name == "--test-controls";
#endif
        // Splits at the first equals sign only: "--log=a=b" gives the name "--log" and the value
        // "a=b". "--model=" gives an empty value, the same as "--model" followed by "".
        if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (!flag) {
            if (i + 1 >= argc) {
                std::cerr << name << " needs a value\n" << usage();
                return false;
            }
            // The next argument is taken as it stands, even if it starts with dashes.
            value = argv[++i];
        }
        // Tried for every option, but a failure matters only to the branches that call
        // needNumber().
        const auto number = wholeNumber(value);
        const auto needNumber = [&] {
            if (!number) std::cerr << name << " needs a whole number, not \"" << value << "\"\n";
            return number.has_value();
        };
        if (name == "--help" || name == "-h") {
            std::cout << usage();
            std::exit(0);
#ifdef CORVANTA_SERVICE_TESTING
        } else if (name == "--test-controls") {
            arguments.testControls = true;
#endif
        } else if (name == "--host") {
            options.host = value;
        } else if (name == "--port") {
            if (!needNumber() || *number > 65535) return false;
            options.port = int(*number);
        } else if (name == "--api-key") {
            options.apiKey = value;
        } else if (name == "--api-key-file") {
            const auto key = readKeyFile(value);
            if (!key) {
                std::cerr << "cannot read an API key from the first line of " << value << "\n";
                return false;
            }
            // Shares its field with --api-key, so whichever of the two comes later on the command
            // line wins.
            options.apiKey = *key;
        } else if (name == "--model") {
            arguments.model = value;
        } else if (name == "--transcript") {
            // Opened once just to see that it can be, so that a wrong path ends the start instead
            // of showing up at the first upload.
            if (!std::ifstream(value)) {
                std::cerr << "cannot read the transcript file " << value << "\n";
                return false;
            }
            options.transcriptFile = value;
        } else if (name == "--fixtures") {
            options.fixturesDir = value;
        } else if (name == "--log") {
            options.logFile = value;
        } else if (name == "--enrol-per-minute") {
            if (!needNumber()) return false;
            options.enrolPerMinute = int(*number);
        } else if (name == "--max-audio-seconds") {
            if (!needNumber()) return false;
            options.limits.maxAudioSeconds = int(*number);
        } else if (name == "--max-audio-bytes") {
            if (!needNumber()) return false;
            options.limits.maxAudioBytes = *number;
        } else {
            std::cerr << "unknown option " << name << "\n" << usage();
            return false;
        }
    }
    return true;
}

// The program's own model: models/ggml-base.en.bin in the folder Corvanta of the user's Documents
// folder, as the program's StoragePaths::appRootPath finds it (the home folder's "Documents" when the
// system names none, never a relative folder).
std::string programsModelFile() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty() || QDir::isRelativePath(documents))
        documents = QDir(QDir::homePath()).filePath(QStringLiteral("Documents"));
    return QDir(documents).filePath(QStringLiteral("Corvanta/models/ggml-base.en.bin")).toStdString();
}

bool isLoopback(const std::string& host) {
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

}  // namespace

// Returns 2 for a mistake on the command line, 1 when the log, the socket or the serving fails,
// and 0 after a normal stop. This thread runs Qt's event loop, a second one serves, and a third
// waits for the stop signals.
int main(int argc, char** argv) {
    Arguments arguments;
    if (!parseArguments(argc, argv, arguments)) return 2;
    const ServiceOptions& options = arguments.options;

    // A client that goes away mid-answer must not end the service; and the stop signals are taken
    // by one thread with sigwait, so every thread started later (Qt's and the server's) inherits them
    // blocked.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The speech engine is a Qt object and works through this thread's event loop. Qt sees none of
    // our options.
    int qtArgc = 1;
    // Qt keeps references to qtArgc and argv, so both must live as long as `app`.
    QCoreApplication app(qtArgc, argv);

    // No --model means the program's own model, an empty one means none. Only the form of the
    // file's name is checked next; a missing file does not end the start.
    const std::string modelFile = arguments.model ? *arguments.model : programsModelFile();
    if (!modelFile.empty() && !SpeechTranscriber::isModelFileName(modelFile)) {
        std::cerr << "--model needs a whisper.cpp model file named ggml-NAME.bin, not " << modelFile << "\n";
        return 2;
    }
    // Decoding stops a little past the longest recording accepted: the container's own length, which
    // uploads are checked against first, may be missing or false.
    SpeechTranscriber transcriber(modelFile, {}, options.limits.maxAudioSeconds + 30.0);
    // The result only chooses the message printed below; the service starts without a usable model
    // too.
    const bool modelReady = transcriber.checkOnThisThread();

    // Declared after the transcriber and so destroyed before it, as the service requires.
    ReportingService service(options, &transcriber);
    if (!service.logOpen()) return 1;
    // Binding comes before any thread is started, so a port already in use can still end the
    // program with a plain return.
    const int port = service.bind();
    if (port < 0) {
        std::cerr << "cannot listen on " << options.host << ":" << options.port << "\n";
        return 1;
    }
    if (!isLoopback(options.host)) {
        std::cerr << "warning: listening on " << options.host << ", not only on this machine"
                  << (options.apiKey.empty() ? ", and without an API key" : "") << "\n";
    }
    if (modelReady) {
        std::cerr << "speech model: " << modelFile << "\n";
    } else if (!modelFile.empty()) {
        std::cerr << "no usable speech model at " << modelFile << "\n";
    }
    std::cerr << "uploads are transcribed by: " << service.transcriptionMode() << "\n";
#ifdef CORVANTA_SERVICE_TESTING
    if (arguments.testControls) {
        service.setHooks(std::make_unique<ControlHooks>(service));
        std::cerr << "test controls are on: /__control/ endpoints and a request log\n";
    }
#endif

    // Written by the server thread and read here only after join(), so it needs no lock.
    bool served = true;
    std::thread server([&] {
        served = service.serve();
        // Queued as an event for the main thread, so it works even if serve() fails before
        // app.exec() has begun; a direct exit() at that moment would have no effect.
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    // Detached because it sleeps until a signal comes: if serving ends without one, joining this
    // thread would wait for ever.
    std::thread([&service, &transcriber, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // Main's event loop, which the transcriber works through, is still running here; it ends
        // only once serve() has returned.
        transcriber.stop();
        service.stop();
    }).detach();

    // Shows the port really bound, as options.port may be 0. The flush matters when the output is
    // a pipe: the line would otherwise stay in the buffer while a program waits for it.
    std::printf("listening on %s:%d\n", options.host.c_str(), port);
    std::fflush(stdout);
    app.exec();
    // The server thread uses `service`, `app` and `served`, so it must have ended before they go
    // out of scope.
    server.join();
    return served ? 0 : 1;
}
