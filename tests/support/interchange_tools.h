#pragma once
// The independent tools the tests check the program's FHIR bundles and HL7 v2 messages with: the
// FHIR validator (tests/tools/fhir_validator, Java, set up by scripts/lib/fhir_validator.sh) and
// python-hl7 (tests/tools/hl7_parse.py). Each is optional: a test that needs one skips, saying why,
// where it is not installed.

#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace corvanta {

// Why the FHIR validator cannot run here; empty when it can.
QString fhirValidatorMissing();

struct FhirVerdict {
    int errors = -1;  // -1: the validator said nothing about the file
    int warnings = 0;
    QStringList messages;  // "SEVERITY location message"
};

// Validates every file in one run of the validator (its start-up takes seconds): file → verdict.
QHash<QString, FhirVerdict> validateFhirFiles(const QStringList& files);

// Why python-hl7 cannot run here; empty when it can.
QString hl7ParserMissing();

// Each message file parsed by python-hl7: file → {"segments": [[name, field…]…]}, each field a list
// of repetitions of components.
QHash<QString, nlohmann::json> parseHl7Files(const QStringList& files);

// Field `field` (1-based, as HL7 counts: MSH-9 is field 9) of the first segment named `segment`,
// component `component` (1-based) of its first repetition; empty when absent.
QString hl7Field(const nlohmann::json& parsed, const QString& segment, int field, int component = 1,
                 int occurrence = 1);
// How many segments named `segment` the message has.
int hl7Count(const nlohmann::json& parsed, const QString& segment);

// A loopback peer of the tests written in Python (tests/tools/<script>): the MLLP listener or the
// recording FHIR stand-in. It is started with a port file and a log folder of its own and stopped
// with this object.
class PythonPeer {
public:
    PythonPeer(const QString& script, const QStringList& arguments);
    ~PythonPeer();
    int port() const { return port_; }
    // The files it logged (received messages), in order.
    QStringList logged(const QString& pattern) const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};

}  // namespace corvanta
