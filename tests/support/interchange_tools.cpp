#include "interchange_tools.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace corvanta {

namespace {

QString validatorDir() {
    const QString given = qEnvironmentVariable("CORVANTA_FHIR_VALIDATOR");
    if (!given.isEmpty()) return given;
    return QDir::home().filePath(QStringLiteral(".cache/corvanta/fhir-validator"));
}

QString sourceDir() { return QStringLiteral(CORVANTA_SOURCE_DIR); }

}  // namespace

QString fhirValidatorMissing() {
    if (QStandardPaths::findExecutable(QStringLiteral("java")).isEmpty())
        return QStringLiteral("no java here (scripts/bootstrap installs it)");
    const QDir dir(validatorDir());
    if (!QFileInfo::exists(dir.filePath(QStringLiteral("classes/ValidateBundles.class"))) ||
        !dir.exists(QStringLiteral("lib")))
        return QStringLiteral("the FHIR validator is not set up in %1 (scripts/lib/fhir_validator.sh does it)")
            .arg(dir.path());
    return {};
}

QHash<QString, FhirVerdict> validateFhirFiles(const QStringList& files) {
    QHash<QString, FhirVerdict> out;
    const QDir dir(validatorDir());
    QProcess java;
    java.setProcessChannelMode(QProcess::MergedChannels);
    java.start(QStringLiteral("java"), QStringList{QStringLiteral("-cp"),
                                                   dir.filePath(QStringLiteral("lib/*")) + QLatin1Char(':') +
                                                       dir.filePath(QStringLiteral("classes")),
                                                   QStringLiteral("ValidateBundles")} +
                                           files);
    if (!java.waitForFinished(240000)) {
        java.kill();
        java.waitForFinished();
        return out;
    }
    FhirVerdict* current = nullptr;
    for (const QString& line : QString::fromUtf8(java.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("  "))) {
            if (current) current->messages << line.trimmed().replace(QLatin1Char('\t'), QLatin1Char(' '));
            continue;
        }
        const QStringList parts = line.split(QLatin1Char('\t'));
        if (parts.size() != 3 || !parts[1].startsWith(QLatin1String("errors="))) continue;
        current = &out[parts[0]];
        current->errors = parts[1].mid(7).toInt();
        current->warnings = parts[2].mid(9).toInt();
    }
    return out;
}

QString hl7ParserMissing() {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import hl7")});
    if (!python.waitForFinished(30000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return QStringLiteral("no python3-hl7 here (scripts/bootstrap installs it)");
    return {};
}

QHash<QString, nlohmann::json> parseHl7Files(const QStringList& files) {
    QHash<QString, nlohmann::json> out;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{sourceDir() + QStringLiteral("/tests/tools/hl7_parse.py")} + files);
    if (!python.waitForFinished(60000)) return out;
    for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const auto parsed = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (parsed.is_object()) out.insert(QString::fromStdString(parsed.value("file", "")), parsed);
    }
    return out;
}

QString hl7Field(const nlohmann::json& parsed, const QString& segment, int field, int component, int occurrence) {
    int seen = 0;
    for (const auto& seg : parsed.value("segments", nlohmann::json::array())) {
        if (seg.empty() || QString::fromStdString(seg[0].get<std::string>()) != segment) continue;
        if (++seen != occurrence) continue;
        // For MSH the field separator is MSH-1, so the parser's index i is field i.
        const size_t index = size_t(field);
        if (index >= seg.size()) return {};
        const auto& reps = seg[index];
        if (!reps.is_array() || reps.empty() || !reps[0].is_array() || size_t(component) > reps[0].size()) return {};
        return QString::fromStdString(reps[0][size_t(component) - 1].get<std::string>());
    }
    return {};
}

int hl7Count(const nlohmann::json& parsed, const QString& segment) {
    int n = 0;
    for (const auto& seg : parsed.value("segments", nlohmann::json::array()))
        if (!seg.empty() && QString::fromStdString(seg[0].get<std::string>()) == segment) ++n;
    return n;
}

PythonPeer::PythonPeer(const QString& script, const QStringList& arguments) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   QStringList{sourceDir() + QStringLiteral("/tests/tools/") + script, QStringLiteral("--port-file"),
                               dir_.filePath(QStringLiteral("port")), QStringLiteral("--log"), dir_.path()} +
                       arguments);
    const QString portFile = dir_.filePath(QStringLiteral("port"));
    (void)QTest::qWaitFor([&] { return QFileInfo::exists(portFile) || process_.state() == QProcess::NotRunning; },
                          20000);
    QFile f(portFile);
    if (f.open(QIODevice::ReadOnly)) port_ = f.readAll().trimmed().toInt();
}

PythonPeer::~PythonPeer() {
    process_.kill();
    process_.waitForFinished(5000);
}

QStringList PythonPeer::logged(const QString& pattern) const {
    QStringList out;
    for (const QString& name : QDir(dir_.path()).entryList({pattern}, QDir::Files, QDir::Name))
        out << dir_.filePath(name);
    return out;
}

}  // namespace corvanta
