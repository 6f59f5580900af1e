// corvanta-reporting-service: the stand-in reporting service; see usage() for the command line.
#include "reporting_service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

const char* usage() {
    return "usage: corvanta-reporting-service [options]\n"
           "  --host ADDRESS            address to listen on (default 127.0.0.1)\n"
           "  --port N                  port to listen on; 0 picks a free one (default 0)\n"
           "  --api-key KEY             require the header x-api-key: KEY on every call\n"
           "  --fixtures DIR            transcripts as DIR/<sha256 of the audio bytes>.txt\n"
           "  --enrol-per-minute N      enrolments allowed per minute and address (default 5)\n"
           "  --max-audio-seconds N     longest recording accepted (default 360)\n"
           "  --max-audio-bytes N       largest upload accepted (default 4450000)\n"
           "Prints \"listening on HOST:PORT\" once it accepts connections; stops on SIGINT or SIGTERM.\n";
}

std::optional<long long> wholeNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || value < 0) return std::nullopt;
    return value;
}

// Fills `options` from the command line; prints the reason and returns false on a mistake.
bool parseArguments(int argc, char** argv, ServiceOptions& options) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (name != "--help" && name != "-h") {
            if (i + 1 >= argc) {
                std::cerr << name << " needs a value\n" << usage();
                return false;
            }
            value = argv[++i];
        }
        const auto number = wholeNumber(value);
        const auto needNumber = [&] {
            if (!number) std::cerr << name << " needs a whole number, not \"" << value << "\"\n";
            return number.has_value();
        };
        if (name == "--help" || name == "-h") {
            std::cout << usage();
            std::exit(0);
        } else if (name == "--host") {
            options.host = value;
        } else if (name == "--port") {
            if (!needNumber() || *number > 65535) return false;
            options.port = int(*number);
        } else if (name == "--api-key") {
            options.apiKey = value;
        } else if (name == "--fixtures") {
            options.fixturesDir = value;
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

}  // namespace

int main(int argc, char** argv) {
    ServiceOptions options;
    if (!parseArguments(argc, argv, options)) return 2;

    // A client that goes away mid-answer must not end the service; and the stop signals are taken
    // by one thread with sigwait, so every worker thread started later inherits them blocked.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ReportingService service(options);
    const int port = service.bind();
    if (port < 0) {
        std::cerr << "cannot listen on " << options.host << ":" << options.port << "\n";
        return 1;
    }
    if (options.host != "127.0.0.1" && options.host != "::1" && options.host != "localhost") {
        std::cerr << "warning: listening on " << options.host << ", not only on this machine\n";
    }

    std::thread([&service, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        service.stop();
    }).detach();

    std::printf("listening on %s:%d\n", options.host.c_str(), port);
    std::fflush(stdout);
    return service.serve() ? 0 : 1;
}
