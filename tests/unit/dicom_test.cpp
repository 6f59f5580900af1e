// The DICOM layer against DCMTK's own servers and tools on loopback, started here: wlmscpfs as the
// hospital's worklist (entries made by dump2dcm), storescp as the archive, xml2dsr and storescu as
// the ultrasound machine. What the archive received is read back with dsrdump, dsr2xml and dciodvfy;
// the report template's structure is checked here from dsr2xml's XML.

#include "dicom/dicom_network.h"
#include "dicom/dicom_objects.h"
#include "dicom/dicom_peer.h"
#include "dicom/archive_outbox.h"
#include "dicom/scanner_merge.h"
#include "services/report_templates_data.h"
#include "dicom/store_scp.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <memory>

namespace corvanta {

using namespace Qt::StringLiterals;

namespace {

int freePort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
    return server.serverPort();
}

bool accepting(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return socket.waitForConnected(200);
}

// One of DCMTK's programs, running until the test ends.
class PeerProcess {
public:
    PeerProcess(const QString& program, const QStringList& args, int port) : m_port(port) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, args);
        if (!m_process.waitForStarted(5000)) throw std::runtime_error("could not start " + program.toStdString());
        if (!eventually([&] { return accepting(port) || m_process.state() == QProcess::NotRunning; }, 10000) ||
            m_process.state() == QProcess::NotRunning)
            throw std::runtime_error(program.toStdString() + " did not listen: " + m_process.readAll().toStdString());
    }
    ~PeerProcess() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    int port() const { return m_port; }

private:
    QProcess m_process;
    int m_port;
};

// Runs a tool to its end; its output (standard output and error together).
QString run(const QString& program, const QStringList& args, int* exitCode = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(60000);
    if (exitCode) *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAll());
}

QString code(const QString& value, const QString& scheme, const QString& meaning) {
    return u"<value>%1</value><scheme><designator>%2</designator></scheme><meaning>%3</meaning>"_s.arg(value, scheme,
                                                                                                       meaning);
}
QString concept_(const QString& value, const QString& scheme, const QString& meaning) {
    return u"<concept>"_s + code(value, scheme, meaning) + u"</concept>"_s;
}
QString num(const QString& rel, const QString& c, const QString& value, const QString& unit,
            const QString& children = {}) {
    return u"<num><relationship>%1</relationship>%2%3<value>%4</value><unit>%5</unit></num>"_s.arg(
        rel, c, children, value, code(unit, u"UCUM"_s, unit));
}
QString container(const QString& rel, const QString& c, const QString& children) {
    return u"<container flag=\"SEPARATE\">%1%2%3</container>"_s.arg(
        rel.isEmpty() ? QString() : u"<relationship>%1</relationship>"_s.arg(rel), c, children);
}
QString fetusNumber(int n) {
    return num(u"HAS OBS CONTEXT"_s, concept_(u"121037"_s, u"DCM"_s, u"Fetus Number"_s), QString::number(n), u"1"_s);
}
QString measure(const QString& loinc, const QString& meaning, const QString& value, const QString& unit,
                const QString& children = {}) {
    return num(u"CONTAINS"_s, concept_(loinc, u"LN"_s, meaning), value, unit, children);
}
const QString kMean = u"<code><relationship>HAS CONCEPT MOD</relationship>"_s +
                      concept_(u"121401"_s, u"DCM"_s, u"Derivation"_s) + code(u"373098007"_s, u"SCT"_s, u"Mean"_s) +
                      u"</code>"_s;

// A scanner's report in dsr2xml's XML, made into a DICOM file by xml2dsr.
QString scannerSr(const QString& dir, const QString& name, const QString& patientName, const QString& content,
                  const QString& studyUid = u"1.2.826.0.1.3680043.9.7.1"_s) {
    static int n = 0;
    ++n;
    const QString xml =
        u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><report type=\"Comprehensive SR\">"
        u"<sopclass uid=\"1.2.840.10008.5.1.4.1.1.88.33\">ComprehensiveSRStorage</sopclass><charset>ISO_IR "
        u"192</charset>"
        u"<modality>SR</modality><manufacturer>Scanner</manufacturer><patient><id>MRN1</id><name>%1</name></patient>"
        u"<study uid=\"%2\"></study><series uid=\"1.2.826.0.1.3680043.9.7.2.%3\"><number>1</number></series>"
        u"<instance uid=\"1.2.826.0.1.3680043.9.7.3.%3\"><number>1</number></instance><document>"
        u"<completion flag=\"PARTIAL\"></completion><verification flag=\"UNVERIFIED\"></verification>"
        u"<content><date>2027-01-04</date><time>09:00:00</time>%4</content></document></report>"_s.arg(
            patientName, studyUid, QString::number(n),
            container({}, concept_(u"125000"_s, u"DCM"_s, u"OB-GYN Ultrasound Procedure Report"_s), content));
    const QString xmlPath = QDir(dir).filePath(name + u".xml"_s);
    writeFileBytes(xmlPath, xml.toUtf8());
    const QString dcm = QDir(dir).filePath(name + u".dcm"_s);
    int rc = 0;
    const QString out = run(u"xml2dsr"_s, {xmlPath, dcm}, &rc);
    if (rc != 0) ADD_FAILURE() << "xml2dsr: " << out.toStdString();
    return dcm;
}

// The content tree of an SR as dsr2xml writes it: each node its element name, concept code and value.
struct Node {
    QString kind{};  // container, num, code, text, date, pname
    QString relationship{};
    QString name{};   // the concept, "value|scheme"
    QString value{};  // a NUM's number, a CODE's "value|scheme", a TEXT's text
    QString unit{};
    std::vector<Node> children{};

    const Node* child(const QString& c) const {
        for (const Node& n : children)
            if (n.name == c) return &n;
        return nullptr;
    }
    std::vector<const Node*> all(const QString& c) const {
        std::vector<const Node*> out;
        for (const Node& n : children)
            if (n.name == c) out.push_back(&n);
        return out;
    }
};

Node readContent(QXmlStreamReader& xml, const QString& kind) {
    Node node{.kind = kind};
    const auto readCode = [&xml] {
        QString value, scheme;
        while (xml.readNextStartElement()) {
            if (xml.name() == u"value"_s)
                value = xml.readElementText();
            else if (xml.name() == u"scheme"_s) {
                while (xml.readNextStartElement()) {
                    if (xml.name() == u"designator"_s)
                        scheme = xml.readElementText();
                    else
                        xml.skipCurrentElement();
                }
            } else
                xml.skipCurrentElement();
        }
        return value + u'|' + scheme;
    };
    QString codeValue, codeScheme;
    while (xml.readNextStartElement()) {
        const QString name = xml.name().toString();
        if (name == u"relationship"_s)
            node.relationship = xml.readElementText();
        else if (name == u"concept"_s)
            node.name = readCode();
        else if (name == u"unit"_s)
            node.unit = readCode();
        else if (name == u"value"_s) {
            if (kind == u"pname"_s)
                xml.skipCurrentElement();
            else
                codeValue = xml.readElementText();
        } else if (name == u"scheme"_s) {
            while (xml.readNextStartElement()) {
                if (xml.name() == u"designator"_s)
                    codeScheme = xml.readElementText();
                else
                    xml.skipCurrentElement();
            }
        } else if (name == u"container"_s || name == u"num"_s || name == u"code"_s || name == u"text"_s ||
                   name == u"date"_s || name == u"pname"_s || name == u"uidref"_s)
            node.children.push_back(readContent(xml, name));
        else
            xml.skipCurrentElement();
    }
    node.value = kind == u"code"_s ? codeValue + u'|' + codeScheme : codeValue;
    return node;
}

// The root container of the SR in `file`.
Node srTree(const QString& file, QString* predecessorXml = nullptr) {
    const QString xmlText = run(u"dsr2xml"_s, {u"-Ec"_s, file});
    if (predecessorXml) *predecessorXml = xmlText;
    QXmlStreamReader xml(xmlText.mid(xmlText.indexOf(u"<?xml"_s)));
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"content"_s) {
            while (xml.readNextStartElement()) {
                if (xml.name() == u"container"_s) return readContent(xml, u"container"_s);
                xml.skipCurrentElement();
            }
        }
    }
    return {};
}

QStringList dciodvfyErrors(const QString& file) {
    QStringList errors;
    for (const QString& line : run(u"dciodvfy"_s, {file}).split(u'\n'))
        if (line.startsWith(u"Error"_s)) errors << line;
    return errors;
}

dicom::StudyContext study() {
    return {.patientName = u"Jane Doe"_s,
            .patientId = u"MRN1"_s,
            .birthDate = QDate(1990, 3, 15),
            .sex = u"F"_s,
            .studyInstanceUid = u"1.2.826.0.1.3680043.9.7.100"_s,
            .accessionNumber = u"ACC001"_s,
            .studyDateTime = QDateTime(QDate(2027, 1, 4), QTime(9, 30))};
}

}  // namespace

TEST(DicomPeer, ReadsWhatSettingsAndTheCommandLineGive) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"PACS@127.0.0.1:104", true},    {"MY AE@host.example:11112", true}, {"PACS@127.0.0.1:0", false},
        {"PACS@127.0.0.1:70000", false}, {"@127.0.0.1:104", false},          {"PACS@:104", false},
        {"PACS127.0.0.1:104", false},    {"SEVENTEEN_CHARS_X@h:1", false},   {"BACK\\SLASH@h:104", false},
        {"PACS@127.0.0.1:10x", false},   {"PACS@host name:104", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dicom::parsePeer(QString::fromUtf8(c.text)).has_value(), c.ok) << c.text;
    EXPECT_EQ(dicom::parsePeer(u"PACS@127.0.0.1:104"_s)->port, 104);
    EXPECT_EQ(dicom::outsideText(u"a\u0007b\nc"_s), u"a b c"_s);
}

TEST(DicomNetwork, EchoFindsTheArchiveAndSaysWhenNothingAnswers) {
    QTemporaryDir dir;
    const int port = freePort();
    PeerProcess archive(u"storescp"_s, {u"-aet"_s, u"ARCHIVE"_s, u"-od"_s, dir.path(), QString::number(port)}, port);
    const dicom::Outcome ok = dicom::echo(u"CORVANTA"_s, {u"ARCHIVE"_s, u"127.0.0.1"_s, port});
    EXPECT_TRUE(ok.ok) << ok.message.toStdString();
    const dicom::Peer nowhere{u"ARCHIVE"_s, u"127.0.0.1"_s, freePort()};
    const dicom::Outcome nobody = runTask(dicom::echoAsync(u"CORVANTA"_s, nowhere, {.connectSeconds = 2}));
    EXPECT_FALSE(nobody.ok);
    EXPECT_TRUE(nobody.message.contains(u"cannot be reached"_s)) << nobody.message.toStdString();
    const dicom::Outcome badAe = dicom::echo(u"BAD\\AE"_s, {u"ARCHIVE"_s, u"127.0.0.1"_s, port});
    EXPECT_FALSE(badAe.ok);
}

TEST(DicomWorklist, TodaysStepsForThisStationWithTheirPatientsAndStudies) {
    QTemporaryDir dir;
    const QString aeDir = QDir(dir.path()).filePath(u"WORKLIST"_s);
    QDir().mkpath(aeDir);
    writeFileBytes(QDir(aeDir).filePath(u"lockfile"_s), {});
    const QDate today(2027, 1, 4);
    const auto entry = [&](const QString& file, const QString& name, const QString& id, const QString& station,
                           const QString& extra) {
        const QString dump =
            u"(0008,0005) CS [ISO_IR 192]\n(0008,0050) SH [ACC-%2]\n(0008,0090) PN [Ref^Doc]\n(0010,0010) PN "
            u"[%1]\n(0010,0020) LO [%2]\n"
            u"(0010,0030) DA [19900315]\n(0010,0040) CS [F]\n(0020,000d) UI [1.2.826.0.1.3680043.9.7.5%3]\n"
            u"(0032,1032) PN [Req^Doc]\n(0032,1060) LO [Obstetric ultrasound]\n(0040,1001) SH [RP1]\n"
            u"(0040,1003) SH [ROUTINE]\n%5"
            u"(0040,0100) SQ\n(fffe,e000) -\n(0008,0060) CS [US]\n(0040,0001) AE [%4]\n(0040,0002) DA [%6]\n"
            u"(0040,0003) TM [0930]\n(0040,0006) PN [Perf^Doc]\n(0040,0007) LO [OB scan]\n(0040,0009) SH [SPS1]\n"
            u"(0040,0010) SH [US1]\n(0040,0011) SH [Room 1]\n(fffe,e00d) -\n(fffe,e0dd) -\n"_s.arg(
                name, id, QString::number(qHash(id) % 1000), station, extra, today.toString(u"yyyyMMdd"_s));
        const QString dumpPath = QDir(dir.path()).filePath(file + u".dump"_s);
        writeFileBytes(dumpPath, dump.toUtf8());
        int rc = 0;
        const QString out = run(u"dump2dcm"_s, {dumpPath, QDir(aeDir).filePath(file + u".wl"_s)}, &rc);
        ASSERT_EQ(rc, 0) << out.toStdString();
    };
    entry(u"one"_s, u"Doe^Jane"_s, u"MRN1"_s, u"CORVANTA"_s, u"(0010,21d0) DA [20260801]\n"_s);
    entry(u"markup"_s, u"<b>Roe</b>^<i>Ann</i>"_s, u"MRN2"_s, u"CORVANTA"_s, u"(0010,21d0) DA [notadate]\n"_s);
    entry(u"other"_s, u"Poe^Mary"_s, u"MRN3"_s, u"OTHERUS"_s, {});
    const int port = freePort();
    PeerProcess worklist(u"wlmscpfs"_s, {u"-dfp"_s, dir.path(), QString::number(port)}, port);

    const dicom::Peer worklistPeer{u"WORKLIST"_s, u"127.0.0.1"_s, port};
    const dicom::WorklistQuery query{.stationAeTitle = u"CORVANTA"_s, .date = today};
    const dicom::WorklistAnswer answer = runTask(dicom::findWorklistAsync(u"CORVANTA"_s, worklistPeer, query));
    ASSERT_TRUE(answer.outcome.ok) << answer.outcome.message.toStdString();
    ASSERT_EQ(answer.items.size(), 2u);
    const auto byId = [&](const QString& id) {
        for (const auto& item : answer.items)
            if (item.patientId == id) return item;
        return dicom::WorklistItem{};
    };
    const dicom::WorklistItem jane = byId(u"MRN1"_s);
    EXPECT_EQ(jane.patientName, u"Jane Doe"_s);
    EXPECT_EQ(jane.birthDate, QDate(1990, 3, 15));
    EXPECT_EQ(jane.sex, u"F"_s);
    EXPECT_EQ(jane.accessionNumber, u"ACC-MRN1"_s);
    EXPECT_EQ(jane.requestedProcedure, u"Obstetric ultrasound"_s);
    EXPECT_TRUE(jane.studyInstanceUid.startsWith(u"1.2.826.0.1.3680043.9.7.5"_s));
    EXPECT_EQ(jane.lastMenstrualDate, QDate(2026, 8, 1));
    EXPECT_EQ(jane.scheduledDate, today);
    // Markup stays text (a widget shows it plain); an unreadable date is no date.
    const dicom::WorklistItem ann = byId(u"MRN2"_s);
    EXPECT_EQ(ann.patientName, u"<i>Ann</i> <b>Roe</b>"_s);
    EXPECT_FALSE(ann.lastMenstrualDate.has_value());

    const dicom::WorklistAnswer away =
        dicom::findWorklist(u"CORVANTA"_s, {u"WORKLIST"_s, u"127.0.0.1"_s, freePort()},
                            {.stationAeTitle = u"CORVANTA"_s, .date = today}, {.connectSeconds = 2});
    EXPECT_FALSE(away.outcome.ok);
    EXPECT_TRUE(away.items.empty());
}

TEST(DicomArchive, TheReportReachesTheArchiveAsPdfAndStructuredReportInItsStudy) {
    QTemporaryDir dir;
    const QString received = QDir(dir.path()).filePath(u"archive"_s);
    QDir().mkpath(received);
    const int port = freePort();
    PeerProcess archive(u"storescp"_s, {u"-aet"_s, u"ARCHIVE"_s, u"-od"_s, received, QString::number(port)}, port);

    dicom::SrContent c{.study = study(), .observerName = u"Ann Smith"_s};
    c.fetusCount = 2;
    c.fetusLabels = {u"Twin A"_s, u"Twin B"_s};
    c.values = {
        {.key = u"bpd"_s, .fetus = 1, .value = 52.3},
        {.key = u"ac"_s,
         .fetus = 1,
         .value = 170,
         .centile = 40,
         .centileTable = codes::growthTableCode(biometry::GrowthReference::intergrowth21st, biometry::Measure::ac)},
        {.key = u"efw"_s,
         .fetus = 1,
         .value = 350,
         .equation = codes::efwFormulaCode(biometry::EfwFormula::intergrowthHcAc)},
        {.key = u"bpd"_s, .fetus = 2, .value = 50.1},
        {.key = u"fhr"_s, .fetus = 2, .value = 148},
        {.key = u"afi"_s, .value = 12.5},
        {.key = u"cervix_length"_s, .value = 35},
    };
    c.edd = QDate(2027, 5, 20);
    c.gestationalAgeDays = 148;
    c.gestationalAgeMethod = codes::ageMethodCode(codes::AgeMethod::crlRobinson1975);
    c.impression = u"Dichorionic twin pregnancy."_s;
    const QString seriesUid = dicom::newUid();
    const dicom::WriteResult sr =
        dicom::writeReportSr(QDir(dir.path()).filePath(u"sr.dcm"_s), c, seriesUid, dicom::newUid(), 1);
    ASSERT_TRUE(sr.object) << sr.problem.toStdString();
    const dicom::WriteResult pdf =
        dicom::writeReportPdf(QDir(dir.path()).filePath(u"pdf.dcm"_s), c.study, QByteArray("%PDF-1.4\n%test\n"),
                              u"Obstetric ultrasound report"_s, dicom::newUid(), dicom::newUid(), 1, {});
    ASSERT_TRUE(pdf.object) << pdf.problem.toStdString();

    // An amendment: new instances, the SR naming the earlier one as its predecessor.
    dicom::SrContent amended = c;
    amended.predecessors = {sr.object->instance};
    amended.impression = u"Dichorionic diamniotic twin pregnancy."_s;
    const dicom::WriteResult sr2 =
        dicom::writeReportSr(QDir(dir.path()).filePath(u"sr2.dcm"_s), amended, seriesUid, dicom::newUid(), 2);
    ASSERT_TRUE(sr2.object);

    // Named first: GCC 12 destroys a braced temporary handed to a coroutine's parameter twice.
    const QStringList toSend{sr.object->file, pdf.object->file, sr2.object->file};
    const dicom::Peer archivePeer{u"ARCHIVE"_s, u"127.0.0.1"_s, port};
    const dicom::StoreAnswer sent = runTask(dicom::storeFilesAsync(u"CORVANTA"_s, archivePeer, toSend));
    ASSERT_TRUE(sent.outcome.ok) << sent.outcome.message.toStdString();
    ASSERT_EQ(sent.results.size(), 3u);
    for (const auto& r : sent.results) EXPECT_TRUE(r.stored) << r.message.toStdString();

    const QFileInfoList files = QDir(received).entryInfoList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 3);
    QString srFile, sr2File, pdfFile;
    for (const QFileInfo& f : files) {
        const QString dump = run(u"dcmdump"_s, {f.absoluteFilePath()});
        EXPECT_TRUE(dump.contains(u"1.2.826.0.1.3680043.9.7.100"_s)) << "in the patient's study";
        EXPECT_TRUE(dump.contains(u"ACC001"_s));
        if (dump.contains(sr2.object->instance.sopInstanceUid))
            sr2File = f.absoluteFilePath();
        else if (dump.contains(sr.object->instance.sopInstanceUid))
            srFile = f.absoluteFilePath();
        else if (dump.contains(pdf.object->instance.sopInstanceUid))
            pdfFile = f.absoluteFilePath();
        EXPECT_EQ(dciodvfyErrors(f.absoluteFilePath()), QStringList{}) << f.fileName().toStdString();
    }
    ASSERT_FALSE(srFile.isEmpty());
    ASSERT_FALSE(pdfFile.isEmpty());
    ASSERT_FALSE(sr2File.isEmpty());
    EXPECT_TRUE(run(u"dcmdump"_s, {pdfFile}).contains(u"application/pdf"_s));
    const QString dsr = run(u"dsrdump"_s, {srFile});
    EXPECT_TRUE(dsr.contains(u"Verification Flag   : VERIFIED"_s)) << dsr.toStdString();

    // The template's structure: title, observer, summary with the age and its equation, one biometry
    // section per fetus with its context, a group per measure with units and the centile's table.
    const Node root = srTree(srFile);
    EXPECT_EQ(root.name, u"125000|DCM"_s);
    ASSERT_NE(root.child(u"121008|DCM"_s), nullptr);
    const Node* summary = root.child(u"121111|DCM"_s);
    ASSERT_NE(summary, nullptr);
    const Node* age = summary->child(u"18185-9|LN"_s);
    ASSERT_NE(age, nullptr);
    EXPECT_EQ(age->value, u"148"_s);
    EXPECT_EQ(age->unit, u"d|UCUM"_s);
    ASSERT_NE(age->child(u"121420|DCM"_s), nullptr);
    EXPECT_EQ(age->child(u"121420|DCM"_s)->value, u"11914-9|LN"_s);
    EXPECT_EQ(summary->child(u"11878-6|LN"_s)->value, u"2"_s);
    const auto biometry = root.all(u"125002|DCM"_s);
    ASSERT_EQ(biometry.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const Node* number = biometry[i]->child(u"121037|DCM"_s);
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->relationship, u"HAS OBS CONTEXT"_s);
        EXPECT_EQ(number->value, QString::number(i + 1));
        EXPECT_EQ(biometry[i]->child(u"121024|DCM"_s)->value, u"121026|DCM"_s);
        EXPECT_EQ(biometry[i]->child(u"121030|DCM"_s)->value, i == 0 ? u"Twin A"_s : u"Twin B"_s);
    }
    const auto groups = biometry[0]->all(u"125005|DCM"_s);
    ASSERT_EQ(groups.size(), 2u);
    const Node* bpd = groups[0]->child(u"11820-8|LN"_s);
    ASSERT_NE(bpd, nullptr);
    EXPECT_EQ(bpd->value, u"52.3"_s);
    EXPECT_EQ(bpd->unit, u"mm|UCUM"_s);
    const Node* centile = groups[1]->child(u"125012|DCM"_s);
    ASSERT_NE(centile, nullptr);
    EXPECT_EQ(centile->unit, u"%|UCUM"_s);
    EXPECT_EQ(centile->child(u"121424|DCM"_s)->value, u"IG21-AC|99CORVANTA"_s);
    const auto summaries = root.all(u"125008|DCM"_s);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0]->child(u"11727-5|LN"_s)->child(u"121420|DCM"_s)->value, u"IG21-EFW-HC-AC|99CORVANTA"_s);
    EXPECT_EQ(summaries[1]->child(u"11948-7|LN"_s)->unit, u"/min|UCUM"_s);
    EXPECT_EQ(root.child(u"121070|DCM"_s)->child(u"11627-7|LN"_s)->unit, u"cm|UCUM"_s);
    EXPECT_EQ(root.child(u"125011|DCM"_s)->child(u"11961-0|LN"_s)->value, u"35"_s);
    EXPECT_EQ(root.child(u"121073|DCM"_s)->value, u"Dichorionic twin pregnancy."_s);

    QString xml2;
    srTree(sr2File, &xml2);
    EXPECT_TRUE(xml2.contains(u"<predecessor>"_s) || xml2.contains(sr.object->instance.sopInstanceUid))
        << "the amendment names its predecessor";
    EXPECT_TRUE(run(u"dcmdump"_s, {sr2File}).contains(u"PredecessorDocumentsSequence"_s));
}

TEST(DicomScanner, MeasurementsAreTakenByCodeFetusAndUnitAndNothingIsGuessed) {
    QTemporaryDir dir;
    const QString content =
        container(u"CONTAINS"_s, concept_(u"125002"_s, u"DCM"_s, u"Fetal Biometry"_s),
                  fetusNumber(1) +
                      container(u"CONTAINS"_s, concept_(u"125005"_s, u"DCM"_s, u"Biometry Group"_s),
                                measure(u"11820-8"_s, u"Biparietal Diameter"_s, u"52.1"_s, u"mm"_s) +
                                    measure(u"11820-8"_s, u"Biparietal Diameter"_s, u"52.5"_s, u"mm"_s) +
                                    measure(u"11820-8"_s, u"Biparietal Diameter"_s, u"52.3"_s, u"mm"_s, kMean)) +
                      measure(u"11984-2"_s, u"Head Circumference"_s, u"19.1"_s, u"cm"_s) +
                      measure(u"11979-2"_s, u"Abdominal Circumference"_s, u"170"_s, u"g"_s) +
                      measure(u"11963-6"_s, u"Femur Length"_s, u"99999"_s, u"mm"_s) +
                      measure(u"11963-6"_s, u"Femur Length"_s, u"-3"_s, u"mm"_s) +
                      measure(u"11860-4"_s, u"Cisterna Magna &lt;b&gt;Length&lt;/b&gt;"_s, u"4.1"_s, u"mm"_s)) +
        container(u"CONTAINS"_s, concept_(u"125002"_s, u"DCM"_s, u"Fetal Biometry"_s),
                  fetusNumber(2) + measure(u"11820-8"_s, u"Biparietal Diameter"_s, u"50.0"_s, u"mm"_s) +
                      measure(u"11979-2"_s, u"Abdominal Circumference"_s, u"168"_s, u"mm"_s) +
                      measure(u"11979-2"_s, u"Abdominal Circumference"_s, u"171"_s, u"mm"_s)) +
        container(u"CONTAINS"_s, concept_(u"125008"_s, u"DCM"_s, u"Fetus Summary"_s),
                  fetusNumber(2) + measure(u"11727-5"_s, u"Estimated Weight"_s, u"0.36"_s, u"kg"_s) +
                      measure(u"18185-9"_s, u"Gestational Age"_s, u"150"_s, u"d"_s));
    const QString file = scannerSr(dir.path(), u"twins"_s, u"<first>Jane</first><last>Doe</last>"_s, content);
    const dicom::ReadResult read = dicom::readScannerSr(file);
    ASSERT_TRUE(read.report) << read.problem.toStdString();
    const dicom::ScannerReport& r = *read.report;
    EXPECT_EQ(r.patientId, u"MRN1"_s);
    EXPECT_EQ(r.studyInstanceUid, u"1.2.826.0.1.3680043.9.7.1"_s);
    const auto value = [&](int fetus, const QString& key) -> std::optional<double> {
        for (const auto& v : r.values)
            if (v.fetus == fetus && v.key == key) return v.value;
        return std::nullopt;
    };
    EXPECT_EQ(value(1, u"bpd"_s), 52.3) << "the mean the scanner marked";
    EXPECT_DOUBLE_EQ(*value(1, u"hc"_s), 191.0) << "cm read as mm";
    EXPECT_FALSE(value(1, u"ac"_s)) << "a weight unit for a length";
    EXPECT_FALSE(value(1, u"fl"_s)) << "an absurd and a negative length";
    EXPECT_EQ(value(2, u"bpd"_s), 50.0);
    EXPECT_FALSE(value(2, u"ac"_s)) << "two values, none chosen";
    EXPECT_DOUBLE_EQ(*value(2, u"efw"_s), 360.0);
    EXPECT_FALSE(value(2, u"ga"_s)) << "the scanner's age is not the report's";
    ASSERT_EQ(r.unknown.size(), 1u);
    EXPECT_EQ(r.unknown[0].code.value, u"11860-4"_s);
    EXPECT_EQ(r.unknown[0].code.meaning, u"Cisterna Magna <b>Length</b>"_s) << "kept as text, shown plain";
    EXPECT_EQ(r.unknown[0].valueText, u"4.1 mm"_s);
    const QString problems = r.problems.join(u'\n');
    EXPECT_TRUE(problems.contains(u"Abdominal circumference: the unit “g”"_s)) << problems.toStdString();
    EXPECT_TRUE(problems.contains(u"99999 mm is not a plausible value"_s)) << problems.toStdString();
    EXPECT_TRUE(problems.contains(u"-3 mm is not a plausible value"_s)) << problems.toStdString();
    EXPECT_TRUE(problems.contains(u"several values (168 mm, 171 mm)"_s)) << problems.toStdString();

    // Not a report at all, or too big to be one.
    const QString junk = QDir(dir.path()).filePath(u"junk.dcm"_s);
    writeFileBytes(junk, QByteArray(1000, 'x'));
    EXPECT_FALSE(dicom::readScannerSr(junk).report);
    QFile huge(QDir(dir.path()).filePath(u"huge.dcm"_s));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(dicom::kMaxObjectBytes + 1));
    huge.close();
    EXPECT_TRUE(dicom::readScannerSr(huge.fileName()).problem.contains(u"larger"_s));
}

TEST(DicomListener, TakesReportsFromTheScannerItKnowsAndRefusesTheRest) {
    QTemporaryDir dir;
    const QString inbox = QDir(dir.path()).filePath(u"inbox"_s);
    dicom::StoreScp scp;
    QSignalSpy received(&scp, &dicom::StoreScp::received);
    QSignalSpy refused(&scp, &dicom::StoreScp::refused);
    const int port = freePort();
    ASSERT_TRUE(scp.start({.aeTitle = u"CORVANTA"_s,
                           .port = port,
                           .acceptedCallers = {u"SCANNER"_s},
                           .maxObjectBytes = 256 * 1024,
                           .inboxFolder = inbox}));
    ASSERT_TRUE(eventually([&] { return accepting(port); }));
    const QString sr = scannerSr(dir.path(), u"one"_s, u"<first>Jane</first><last>Doe</last>"_s,
                                 container(u"CONTAINS"_s, concept_(u"125002"_s, u"DCM"_s, u"Fetal Biometry"_s),
                                           measure(u"11820-8"_s, u"Biparietal Diameter"_s, u"48"_s, u"mm"_s)));
    const auto storescu = [&](const QString& caller, const QString& file) {
        return run(u"storescu"_s,
                   {u"-aet"_s, caller, u"-aec"_s, u"CORVANTA"_s, u"127.0.0.1"_s, QString::number(port), file});
    };
    const QString said = storescu(u"SCANNER"_s, sr);
    ASSERT_TRUE(eventually([&] { return received.size() == 1; }))
        << said.toStdString() << (refused.isEmpty() ? std::string() : refused.at(0).at(0).toString().toStdString());
    const auto report = received.at(0).at(0).value<dicom::ScannerReport>();
    ASSERT_EQ(report.values.size(), 1u);
    EXPECT_EQ(report.values[0].value, 48.0);
    const QString kept = received.at(0).at(1).toString();
    EXPECT_TRUE(QFileInfo(kept).fileName().endsWith(u".dcm"_s));
    EXPECT_EQ(QFileInfo(kept).absolutePath(), QFileInfo(inbox).absoluteFilePath()) << "named by the program";

    storescu(u"STRANGER"_s, sr);
    ASSERT_TRUE(eventually([&] { return refused.size() == 1; }));
    EXPECT_TRUE(refused.at(0).at(0).toString().contains(u"STRANGER"_s));

    // Larger than the listener takes: refused, the association dropped, the listener still there.
    const QString big =
        scannerSr(dir.path(), u"big"_s, u"<first>Big</first><last>Doe</last>"_s,
                  u"<text><relationship>CONTAINS</relationship>"_s + concept_(u"121106"_s, u"DCM"_s, u"Comment"_s) +
                      u"<value>"_s + QString(300 * 1024, u'x') + u"</value></text>"_s);
    storescu(u"SCANNER"_s, big);
    ASSERT_TRUE(eventually([&] { return refused.size() == 2; }));
    EXPECT_TRUE(refused.at(1).at(0).toString().contains(u"larger"_s));
    storescu(u"SCANNER"_s, sr);
    ASSERT_TRUE(eventually([&] { return received.size() == 2; }));
    EXPECT_EQ(QDir(inbox).entryList(QDir::Files).size(), 2) << "nothing of the refused object kept";
    scp.stop();
}

TEST(DicomOutbox, AKillBetweenStepsNeitherLosesNorDoublesASend) {
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath(u"dicom"_s);
    dicom::SrContent content{.study = study(), .observerName = u"Ann Smith"_s};
    content.values = {{.key = u"crl"_s, .fetus = 1, .value = 23}};
    {
        dicom::ArchiveOutbox outbox(folder);
        ASSERT_EQ(outbox.enqueue(u"r1"_s, 1, content, QByteArray("%PDF-1.4"), u"Report"_s), QString());
        // Queued once: a second signing event for the same version adds nothing.
        ASSERT_EQ(outbox.enqueue(u"r1"_s, 1, content, QByteArray("%PDF-1.4"), u"Report"_s), QString());
        ASSERT_EQ(outbox.pending().size(), 1u);
        EXPECT_EQ(outbox.pending()[0].objects.size(), 2u);
    }
    // Killed while writing the next job: its folder still has its temporary name.
    QDir().mkpath(QDir(folder).filePath(u"outbox/r2-v1.part"_s));
    writeFileBytes(QDir(folder).filePath(u"outbox/r2-v1.part/report-pdf.dcm"_s), "half");
    dicom::ArchiveOutbox reopened(folder);
    ASSERT_EQ(reopened.pending().size(), 1u) << "the half-written job is not a job";
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(u"outbox/r2-v1.part"_s)));
    EXPECT_FALSE(reopened.known(u"r2"_s, 1));

    // The archive took the PDF, then the program died before the SR: only the SR is left to send.
    const dicom::OutboxJob job = reopened.pending()[0];
    const QString pdfUid = job.objects[0].instance.sopInstanceUid;
    const QString srUid = job.objects[1].instance.sopInstanceUid;
    reopened.recordSent(job, {pdfUid}, u"ARCHIVE@127.0.0.1:104"_s);
    ASSERT_EQ(reopened.pending().size(), 1u);
    ASSERT_EQ(reopened.sent(u"r1"_s).size(), 1u);
    // A retry after a crash that came after the archive took both but before the log said so:
    // the same instances again, logged once each.
    reopened.recordSent(job, {pdfUid, srUid}, u"ARCHIVE@127.0.0.1:104"_s);
    reopened.recordSent(job, {pdfUid, srUid}, u"ARCHIVE@127.0.0.1:104"_s);
    EXPECT_TRUE(reopened.pending().empty());
    EXPECT_EQ(reopened.sent(u"r1"_s).size(), 2u);
    EXPECT_TRUE(reopened.known(u"r1"_s, 1));
    // A torn last line of the log (a kill mid-append) is not an entry.
    QFile log(QDir(folder).filePath(u"sent.jsonl"_s));
    ASSERT_TRUE(log.open(QIODevice::Append));
    log.write("{\"report\":\"r1\",\"ver");
    log.close();
    EXPECT_EQ(dicom::ArchiveOutbox(folder).sent(u"r1"_s).size(), 2u);

    // The amendment's structured report names the version it replaces.
    ASSERT_EQ(reopened.enqueue(u"r1"_s, 2, content, QByteArray("%PDF-1.4"), u"Report"_s), QString());
    const auto amended = reopened.pending();
    ASSERT_EQ(amended.size(), 1u);
    const QString dump = run(u"dcmdump"_s, {amended[0].objects[1].file});
    EXPECT_TRUE(dump.contains(u"PredecessorDocumentsSequence"_s));
    EXPECT_TRUE(dump.contains(srUid)) << "the earlier SR is its predecessor";
    EXPECT_TRUE(run(u"dcmdump"_s, {amended[0].objects[0].file}).contains(pdfUid)) << "the earlier PDF is its source";
}

TEST(DicomScanner, ValuesFillTheReportByFetusAndADifferentNumberIsAWarningNamingBoth) {
    const ReportTemplate& t = reportTemplateForApiId(u"OBSTETRIC_SCAN"_s);
    const auto field = [&](const QString& key) { return *t.fieldByKey(key); };
    dicom::ScannerReport scanner{.patientId = u"MRN1"_s};
    scanner.values = {{u"bpd"_s, 1, 52.3, u"52.3 mm"_s}, {u"hc"_s, 1, 190, u"19 cm"_s}, {u"ac"_s, 2, 170, u"170 mm"_s}};
    scanner.unknown = {{{u"11860-4"_s, u"LN"_s, u"Cisterna Magna <b>Length</b>"_s}, u"4.1 mm"_s}};

    // A singleton: the first fetus's values fill plain keys; a second fetus's is not placed.
    ValuesMap values;
    values.insert(u"hc"_s, u"185"_s);
    const dicom::ScannerMerge singleton = dicom::mergeScannerReport(t, values, {}, scanner);
    EXPECT_EQ(singleton.values.value(u"bpd"_s), u"52.3"_s);
    EXPECT_EQ(singleton.notes.fromScanner.value(u"bpd"_s), u"52.3"_s);
    EXPECT_EQ(singleton.values.value(u"hc"_s), u"185"_s) << "the dictated number stays";
    EXPECT_EQ(singleton.filled, 1);
    const auto warning =
        dicom::scannerDisagreement(field(u"hc"_s), u"185"_s, singleton.notes.fromScanner.value(u"hc"_s));
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->contains(u"185 mm in the report"_s) && warning->contains(u"190 mm from the scanner"_s))
        << warning->toStdString();
    EXPECT_FALSE(dicom::scannerDisagreement(field(u"bpd"_s), u"52.3 mm"_s, u"52.3"_s));
    const QString lines = singleton.lines.join(u'\n');
    EXPECT_TRUE(lines.contains(u"for fetus 2, but the report has one fetus"_s)) << lines.toStdString();
    EXPECT_TRUE(lines.contains(u"Cisterna Magna <b>Length</b> (11860-4, LN"_s)) << lines.toStdString();

    // Twins: each fetus's value under its own key.
    ValuesMap twins;
    twins.insert(fetusKey(1, u"label"_s), u"Twin A"_s);
    twins.insert(fetusKey(2, u"label"_s), u"Twin B"_s);
    const dicom::ScannerMerge both = dicom::mergeScannerReport(t, twins, {}, scanner);
    EXPECT_EQ(both.values.value(fetusKey(1, u"bpd"_s)), u"52.3"_s);
    EXPECT_EQ(both.values.value(fetusKey(2, u"ac"_s)), u"170"_s);
    EXPECT_FALSE(both.values.contains(u"ac"_s));
}

}  // namespace corvanta
