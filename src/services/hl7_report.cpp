#include "services/hl7_report.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace corvanta {

namespace {

QString hl7Time(const DateTime& time) {
    const QDateTime local = time.toQDateTime();
    const int offset = local.offsetFromUtc() / 60;
    return local.toString(u"yyyyMMddHHmmss"_s) + (offset < 0 ? u"-"_s : u"+"_s) +
           u"%1%2"_s.arg(std::abs(offset) / 60, 2, 10, QChar(u'0')).arg(std::abs(offset) % 60, 2, 10, QChar(u'0'));
}

QString resultStatus(ResultStatus status) {
    switch (status) {
    case ResultStatus::preliminary: return u"P"_s;
    case ResultStatus::final: return u"F"_s;
    // HL7 v2 has no status of its own for an addendum: the report as a whole is sent again.
    case ResultStatus::amended:
    case ResultStatus::appended: return u"C"_s;
    }
    return u"P"_s;
}

QString sex(const std::optional<QString>& gender) {
    if (!gender) return {};
    const QString g = gender->trimmed().toLower();
    if (g == u"female"_s) return u"F"_s;
    if (g == u"male"_s) return u"M"_s;
    if (g == u"other"_s) return u"O"_s;
    if (g == u"prefer not to say"_s) return u"U"_s;
    return {};
}

// A coded element: code^text^system.
// The coding systems are named as DICOM names them (LN, DCM, UCUM, 99CORVANTA), which are HL7's names
// too (table 0396; "99" begins a local system).
QString ce(const codes::Code& code, const QString& text = {}) {
    return hl7Escaped(code.value) + u"^"_s + hl7Escaped(text.isEmpty() ? code.meaning : text) + u"^"_s +
           hl7Escaped(code.scheme);
}

QString unescaped(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\') {
            out += text[i];
            continue;
        }
        const qsizetype end = text.indexOf(u'\\', i + 1);
        if (end < 0) {
            out += text.mid(i);
            break;
        }
        const QString seq = text.mid(i + 1, end - i - 1);
        if (seq == u"F"_s)
            out += u'|';
        else if (seq == u"S"_s)
            out += u'^';
        else if (seq == u"R"_s)
            out += u'~';
        else if (seq == u"E"_s)
            out += u'\\';
        else if (seq == u"T"_s)
            out += u'&';
        else if (seq == u".br"_s)
            out += u'\n';
        i = end;
    }
    return out;
}

}  // namespace

QString hl7Escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case u'\\': out += u"\\E\\"_s; break;
        case u'|': out += u"\\F\\"_s; break;
        case u'^': out += u"\\S\\"_s; break;
        case u'&': out += u"\\T\\"_s; break;
        case u'~': out += u"\\R\\"_s; break;
        case u'\r':
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            out += u"\\.br\\"_s;
            break;
        case u'\n': out += u"\\.br\\"_s; break;
        default:
            // Other control characters have no place in a field (a segment ends at a carriage return).
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += u' ';
            else
                out += c;
        }
    }
    return out;
}

QString hl7ControlId(const ReportRecord& record) {
    const QByteArray name =
        u"%1/%2/%3"_s.arg(record.report.id).arg(record.version).arg(resultStatus(record.status)).toUtf8();
    return u"CV"_s +
           QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex().left(18)).toUpper();
}

QByteArray hl7OruMessage(const ReportRecord& record, const Hl7Options& options, const DateTime& now) {
    QStringList segments;
    const QString status = resultStatus(record.status);
    const QString examTime = hl7Time(record.report.examTime());
    segments << u"MSH|^~\\&|"_s + hl7Escaped(options.sendingApplication) + u"|"_s + hl7Escaped(record.facility) +
                    u"|"_s + hl7Escaped(options.receivingApplication) + u"|"_s + hl7Escaped(options.receivingFacility) +
                    u"|"_s + hl7Time(now) + u"||ORU^R01^ORU_R01|"_s + hl7ControlId(record) + u"|"_s +
                    hl7Escaped(options.processingId) + u"|2.5.1|||AL|NE||UNICODE UTF-8"_s;
    // The name as registered, whole: the program keeps one name field and does not guess which part
    // is the family name.
    // PID-3 is required: a patient registered without a hospital ID is sent under this program's
    // own record id (a patient internal identifier, PI).
    const QString hospitalId = record.patient.hospitalId.trimmed();
    const QString patientId =
        hospitalId.isEmpty()
            ? hl7Escaped(record.patient.id) + u"^^^"_s + hl7Escaped(options.sendingApplication) + u"^PI"_s
            : hl7Escaped(hospitalId) + u"^^^"_s + hl7Escaped(options.patientIdAuthority) + u"^MR"_s;
    segments << u"PID|1||"_s + patientId + u"||"_s + hl7Escaped(record.patient.fullName) + u"||"_s +
                    (record.patient.dateOfBirth ? record.patient.dateOfBirth->toString(u"yyyyMMdd"_s) : QString()) +
                    u"|"_s + sex(record.patient.gender);
    // OBR: placer order (the report's id), filler order (the accession number), the study, the exam
    // time, the report time, the result status and the sonographer (technician, OBR-34).
    QStringList obr(35);
    obr[0] = u"OBR"_s;
    obr[1] = u"1"_s;
    obr[2] = hl7Escaped(record.report.id) + u"^"_s + hl7Escaped(options.sendingApplication);
    obr[3] = record.accession ? hl7Escaped(*record.accession) : QString();
    obr[4] = ce(obstetricUltrasoundReportCode());
    obr[7] = examTime;
    obr[22] = hl7Time(record.issued);
    obr[24] = u"US"_s;
    obr[25] = status;
    if (!record.performer.isEmpty()) obr[34] = u"&"_s + hl7Escaped(record.performer);
    while (obr.size() > 2 && obr.last().isEmpty()) obr.removeLast();
    segments << obr.join(u'|');

    int setId = 0;
    const auto obx = [&](const QString& type, const QString& id, const QString& subId, const QString& value,
                         const QString& units, const QString& method) {
        QStringList f(18);
        f[0] = u"OBX"_s;
        f[1] = QString::number(++setId);
        f[2] = type;
        f[3] = id;
        f[4] = subId;
        f[5] = value;
        f[6] = units;
        f[11] = status;
        f[14] = examTime;
        f[17] = method;
        while (f.size() > 12 && f.last().isEmpty()) f.removeLast();
        segments << f.join(u'|');
    };
    // A fetus's values carry its number as the sub-ID (OBX-4); its label comes first, under the
    // fetus ID code DICOM's OB-GYN report uses.
    for (size_t n = 1; n <= record.fetusLabels.size(); ++n)
        obx(u"ST"_s, ce(codes::structure::subjectId()), QString::number(n), hl7Escaped(record.fetusLabels[n - 1]), {},
            {});
    for (const RecordValue& v : record.values) {
        const QString subId = v.fetus > 0 ? QString::number(v.fetus) : QString();
        QString method;
        if (v.methodCode)
            method = ce(*v.methodCode, v.method.value_or(QString()));
        else if (v.method)
            method = u"^"_s + hl7Escaped(*v.method);
        const QString id = ce(v.code, v.label);
        if (v.kind == SentValue::date && v.date) {
            obx(u"DT"_s, id, subId, v.date->toString(u"yyyyMMdd"_s), {}, method);
        } else if (!v.comparator.isEmpty()) {
            // A structured numeric: "<^1" reads "less than 1".
            obx(u"SN"_s, id, subId, hl7Escaped(v.comparator) + u"^"_s + v.numberText,
                hl7Escaped(v.ucum) + u"^"_s + hl7Escaped(v.unitText) + u"^UCUM"_s, method);
        } else {
            obx(u"NM"_s, id, subId, v.numberText, hl7Escaped(v.ucum) + u"^"_s + hl7Escaped(v.unitText) + u"^UCUM"_s,
                method);
        }
    }
    if (!record.impression.isEmpty())
        obx(u"TX"_s, ce(codes::structure::impression()), {}, hl7Escaped(record.impression), {}, {});
    if (record.amendmentReason && !record.amendmentReason->isEmpty())
        obx(u"TX"_s, u"AMENDMENT^Reason for amendment^99CORVANTA"_s, {}, hl7Escaped(*record.amendmentReason), {}, {});
    // The PDF as encapsulated data: application / PDF / Base64 (whose alphabet has no delimiter).
    if (!record.pdf.isEmpty())
        obx(u"ED"_s, ce(obstetricUltrasoundReportCode()), {},
            hl7Escaped(options.sendingApplication) + u"^AP^PDF^Base64^"_s + QString::fromLatin1(record.pdf.toBase64()),
            {}, {});
    return segments.join(u'\r').toUtf8() + '\r';
}

std::optional<Hl7Ack> parseHl7Ack(const QByteArray& message) {
    const QString text = QString::fromUtf8(message);
    const QStringList segments = text.split(QRegularExpression(u"[\r\n]+"_s), Qt::SkipEmptyParts);
    if (segments.isEmpty() || !segments.first().startsWith(u"MSH"_s) || segments.first().size() < 8)
        return std::nullopt;
    const QChar fieldSep = segments.first()[3];
    std::optional<Hl7Ack> ack;
    QStringList errors;
    for (const QString& segment : segments) {
        const QStringList f = segment.split(fieldSep);
        if (f[0] == u"MSA"_s && f.size() >= 3 && !ack) {
            Hl7Ack a;
            const QString code = f[1].trimmed();
            if (code == u"AA"_s || code == u"CA"_s)
                a.code = Hl7Ack::Code::accepted;
            else if (code == u"AE"_s || code == u"CE"_s)
                a.code = Hl7Ack::Code::error;
            else if (code == u"AR"_s || code == u"CR"_s)
                a.code = Hl7Ack::Code::rejected;
            else
                return std::nullopt;
            a.controlId = f[2].trimmed();
            if (f.size() > 3) a.text = unescaped(f[3]);
            ack = a;
        } else if (f[0] == u"ERR"_s) {
            // ERR-8 (user message) or else the error code's text (ERR-3.2), as v2.5 puts them.
            QString words = f.size() > 8 ? unescaped(f[8]) : QString();
            if (words.isEmpty() && f.size() > 3) words = unescaped(f[3].section(u'^', 1, 1));
            if (!words.isEmpty()) errors << words;
        }
    }
    if (ack && !errors.isEmpty())
        ack->text = QStringList{ack->text, errors.join(u"; "_s)}.filter(QRegularExpression(u"\\S"_s)).join(u" — "_s);
    return ack;
}

}  // namespace corvanta
