#pragma once
// A signed report as an HL7 v2.5.1 ORU^R01 message (MSH, PID, OBR, one OBX per coded value, the
// impression as text and the PDF as encapsulated data), and the reading of the receiver's answer.
//
// Every text that goes into a field is escaped (| ^ ~ \ & as \F\ \S\ \R\ \E\ \T\, line breaks as
// \.br\), so that a name or an impression never changes the message's structure.

#include "services/report_record.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvanta {

struct Hl7Options {
    QString sendingApplication = QStringLiteral("CORVANTA");
    QString receivingApplication;
    QString receivingFacility;
    // The assigning authority of the patient IDs (PID-3.4).
    QString patientIdAuthority;
    // "P" for production, "T" for training or testing (MSH-11).
    QString processingId = QStringLiteral("P");
};

// `text` with the HL7 delimiters escaped.
QString hl7Escaped(const QString& text);

// The message's control ID (MSH-10): the same for every send of one signed version, at most 20
// characters, so that a receiver that keeps the IDs it has seen can tell a repeat from a new report.
QString hl7ControlId(const ReportRecord& record);

// The message, segments ended by carriage returns, UTF-8.
QByteArray hl7OruMessage(const ReportRecord& record, const Hl7Options& options, const DateTime& now);

// The receiver's answer to a message.
struct Hl7Ack {
    enum class Code { accepted, error, rejected };
    Code code = Code::rejected;
    QString controlId;  // MSA-2: the control ID of the message it answers
    QString text;       // MSA-3 and the ERR segment's words, unescaped
};

// The acknowledgement in `message` (an ACK with its MSA segment); none when it is not one. Both
// original (AA, AE, AR) and enhanced (CA, CE, CR) codes are read.
std::optional<Hl7Ack> parseHl7Ack(const QByteArray& message);

}  // namespace corvanta
