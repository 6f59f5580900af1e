#include "stand_in_service.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace corvanta {

namespace {

// The testing variant has the test controls; the other is the executable a clinic runs.
QString executablePath(bool testControls) {
    return testControls ? QStringLiteral(CORVANTA_BIN_DIR "/corvanta-reporting-service-testing")
                        : QStringLiteral(CORVANTA_BIN_DIR "/corvanta-reporting-service");
}

}  // namespace

StandInService::StandInService(QStringList extraArgs, bool testControls)
    : process_(std::make_unique<QProcess>()), files_(std::make_unique<QTemporaryDir>()) {
    QStringList args{"--port", "0"};
    if (testControls) args << "--test-controls";
    if (const auto key = extraArgs.indexOf("--api-key"); key >= 0 && key + 1 < extraArgs.size())
        apiKey_ = extraArgs[key + 1].toStdString();
    const bool transcriptionChosen = extraArgs.contains("--transcript") || extraArgs.contains("--fixtures") ||
                                     extraArgs.contains("--model");
    if (!extraArgs.contains("--model")) args << "--model" << "";  // never the user's own model
    if (!transcriptionChosen) {
        const QString transcript = files_->filePath(QStringLiteral("transcript.txt"));
        QFile file(transcript);
        // Dictations are patients' data, even made-up ones: readable by this user only.
        if (!file.open(QIODevice::WriteOnly) ||
            !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            file.write(defaultTranscript().toUtf8()) < 0) {
            throw std::runtime_error("cannot write the transcript file " + transcript.toStdString());
        }
        file.close();
        args << "--transcript" << transcript;
    }

    // The service's own lines (one per request) go straight to the test's error output: nothing
    // has to drain a pipe, and they are there to read when a test fails.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The service's own temporary folders go inside this one, so that they go with it even though
    // the service is killed, never ending on its own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), files_->path());
    process_->setProcessEnvironment(env);
#ifdef Q_OS_LINUX
    // A test that crashes never stops its service: the service stops when the test's process ends.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    process_->start(executablePath(testControls), args + extraArgs);
    if (!process_->waitForStarted(10000)) {
        throw std::runtime_error("cannot start " + executablePath(testControls).toStdString() + ": " +
                                 process_->errorString().toStdString());
    }

    const QByteArray prefix = "listening on ";
    QDeadlineTimer deadline(10000);
    while (!process_->canReadLine() && process_->state() == QProcess::Running && !deadline.hasExpired()) {
        process_->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    const QByteArray line = process_->canReadLine() ? process_->readLine().trimmed() : QByteArray();
    const auto colon = line.lastIndexOf(':');
    if (!line.startsWith(prefix) || colon < 0) {
        process_->kill();
        process_->waitForFinished(5000);
        throw std::runtime_error("the stand-in reporting service did not report a port (it said \"" + line.toStdString() +
                                 "\"); its error output is above");
    }
    host_ = line.mid(prefix.size(), colon - prefix.size()).toStdString();
    port_ = line.mid(colon + 1).toInt();
}

StandInService::~StandInService() {
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

QString StandInService::baseUrl() const {
    const auto host = QString::fromStdString(host_);
    return QStringLiteral("http://%1:%2").arg(host.contains(':') ? "[" + host + "]" : host).arg(port_);
}

int StandInService::port() const {
    return port_;
}

QString StandInService::defaultTranscript() {
    return QStringLiteral(
        "Transvaginal scan. Single live intrauterine pregnancy. Crown rump length eighteen point two millimetres, "
        "consistent with eight weeks and three days. Fetal heart rate one hundred and fifty two beats per minute. "
        "Yolk sac seen. The uterus is bulky with homogeneous myometrial echotexture. Both adnexae appear normal. "
        "No free fluid in the pouch of Douglas.");
}

void StandInService::reset() {
    control("POST", "/__control/reset");
}

void StandInService::configure(const nlohmann::json& config) {
    control("POST", "/__control/config", config);
    if (config.is_object() && config.contains("api_key") && config["api_key"].is_string())
        apiKey_ = config["api_key"].get<std::string>();
}

void StandInService::addFaults(const QString& path, const nlohmann::json& faults) {
    control("POST", "/__control/faults", {{"path", path.toStdString()}, {"faults", faults}});
}

nlohmann::json StandInService::requests() {
    return control("GET", "/__control/requests");
}

nlohmann::json StandInService::control(const std::string& method, const std::string& path, const nlohmann::json& body) {
    httplib::Client client(host_, port_);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    httplib::Headers headers;
    if (!apiKey_.empty()) headers.emplace("x-api-key", apiKey_);
    const auto result = method == "GET" ? client.Get(path.c_str(), headers)
                                        : client.Post(path.c_str(), headers,
                                                      body.is_null() ? std::string() : body.dump(), "application/json");
    if (!result) {
        throw std::runtime_error(method + " " + path + " failed: " + httplib::to_string(result.error()));
    }
    if (result->status != 200) {
        throw std::runtime_error(method + " " + path + " answered " + std::to_string(result->status) + ": " + result->body);
    }
    return nlohmann::json::parse(result->body);
}

}  // namespace corvanta
