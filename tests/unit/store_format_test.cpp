// The byte format of the store: a fixture written by hand from the format tables, every value tag,
// and how opening treats cut-off, damaged and undecodable files.

#include "models/patient.h"
#include "models/pregnancy.h"
#include "models/recording.h"
#include "models/report.h"
#include "models/report_version.h"
#include "platform/debug_log.h"
#include "records/record_codecs.h"
#include "store/box.h"
#include "store/frame_codec.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace corvanta;

namespace {

// Five frames written out byte by byte from the format tables (checksums from zlib):
//  1. "facility_name" -> text "St. Mary’s"
//  2. "p1" -> Patient (age as a whole number, createdAt 1700000000123 ms local, no updatedAt, gender)
//  3. number key 7 -> real 1.5
//  4. "r1" -> Recording (status stopped, duration 1999600 µs, processing error)
//  5. deletion of "facility_name"
const char* const kFrameHex[] = {
    "28000000010d666163696c6974795f6e616d65040c00000053742e204d617279e280997311ec32cc",
    "650000000102703120080004020000007031010407000000416e6e204c6565020403000000482d310301000000000000"
    "3f400404100000004561726c79204f4220e28093204d5344051200b08756febc784200060007040600000046656d616c"
    "659600c293",
    "16000000000700000002000000000000f83f8647427e",
    "7200000001027231260f0004020000007231010402000000703102000325030404080000002f612f622e6d3461052700"
    "000000f0823e41061200008056febc7842000700081200008056febc78420009000a000b03000c03010d040d0000004e"
    "4554574f524b3a20646f776e0e00b261a633",
    "17000000010d666163696c6974795f6e616d65ebb08df0",
};

QByteArray fixtureFrame(int i) { return hexBytes(kFrameHex[i]); }
QByteArray fixtureFile() {
    QByteArray all;
    for (int i = 0; i < 5; ++i) all += fixtureFrame(i);
    return all;
}

Patient fixturePatient() {
    Patient p;
    p.id = QStringLiteral("p1");
    p.fullName = QStringLiteral("Ann Lee");
    p.hospitalId = QStringLiteral("H-1");
    p.age = 31;
    p.scanType = QStringLiteral("Early OB – MSD");
    p.createdAt = DateTime::fromMicrosSinceEpoch(1700000000123000);
    p.gender = QStringLiteral("Female");
    return p;
}

Recording fixtureRecording() {
    Recording r;
    r.id = QStringLiteral("r1");
    r.patientId = QStringLiteral("p1");
    r.status = RecordingStatus::stopped;
    r.audioFilePath = QStringLiteral("/a/b.m4a");
    r.duration = Duration(1999600);
    r.createdAt = DateTime::fromMicrosSinceEpoch(1700000000000000);
    r.startedAt = r.createdAt;
    r.isTranscribed = false;
    r.isProcessing = true;
    r.processingError = QStringLiteral("NETWORK: down");
    return r;
}

QByteArray encode(const BoxKey& key, const StoreValue* value) {
    QByteArray out;
    encodeFrame(out, *recordRegistry(), key, value);
    return out;
}

// Frame bytes around an arbitrary value body, with a correct checksum, so that decoding is reached.
QByteArray frameWithBody(const QByteArray& keyAndValue) {
    QByteArray f(4, '\0');
    f += keyAndValue;
    const uint32_t length = uint32_t(f.size() + 4);
    for (int i = 0; i < 4; ++i) f[i] = char((length >> (8 * i)) & 0xff);
    const uint32_t crc = crc32Of(f.constData(), f.size());
    for (int i = 0; i < 4; ++i) f.append(char((crc >> (8 * i)) & 0xff));
    return f;
}

std::unique_ptr<Box> openBox(const QString& directory, const QString& name = QStringLiteral("b")) {
    return Box::open(directory, name, Box::Options{recordRegistry(), nullptr});
}

class StoreFormat : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString dataPath(const QString& box = QStringLiteral("b")) const { return QDir(dir.path()).filePath(box + ".box"); }
    std::unique_ptr<Box> open(const QString& box = QStringLiteral("b")) { return openBox(dir.path(), box); }
};

TEST_F(StoreFormat, HandWrittenFixtureDecodesToTheRecordsItDescribes) {
    writeFileBytes(dataPath(), fixtureFile());
    auto box = open();

    EXPECT_FALSE(box->containsKey(QStringLiteral("facility_name")));  // deleted by the last frame
    ASSERT_TRUE(box->getRecord<Patient>("p1"));
    EXPECT_EQ(*box->getRecord<Patient>("p1"), fixturePatient());
    ASSERT_TRUE(box->getRecord<Recording>("r1"));
    EXPECT_EQ(*box->getRecord<Recording>("r1"), fixtureRecording());
    ASSERT_TRUE(box->get(uint32_t(7)));
    EXPECT_EQ(*box->get(uint32_t(7)), StoreValue(1.5));
    // Number keys come before text keys.
    const auto keys = box->keys();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], BoxKey(uint32_t(7)));
    EXPECT_EQ(keys[1], BoxKey(QStringLiteral("p1")));
    EXPECT_EQ(readFileBytes(dataPath()), fixtureFile());  // nothing to repair
}

TEST_F(StoreFormat, EncoderWritesTheHandWrittenBytes) {
    const StoreValue text(QStringLiteral("St. Mary’s"));
    const StoreValue patient = recordValue(fixturePatient());
    const StoreValue real(1.5);
    const StoreValue recording = recordValue(fixtureRecording());
    EXPECT_EQ(encode(QStringLiteral("facility_name"), &text).toHex(), fixtureFrame(0).toHex());
    EXPECT_EQ(encode(QStringLiteral("p1"), &patient).toHex(), fixtureFrame(1).toHex());
    EXPECT_EQ(encode(uint32_t(7), &real).toHex(), fixtureFrame(2).toHex());
    EXPECT_EQ(encode(QStringLiteral("r1"), &recording).toHex(), fixtureFrame(3).toHex());
    EXPECT_EQ(encode(QStringLiteral("facility_name"), nullptr).toHex(), fixtureFrame(4).toHex());
}

TEST_F(StoreFormat, TheScanTypeOfATakeIsWrittenOnlyWhenKnown) {
    // Without it the bytes are those above; with it the record reads back whole.
    Recording withScanType = fixtureRecording();
    withScanType.scanType = QStringLiteral("Early OB – CRL");
    {
        auto box = open();
        runTask(box->putRecord(withScanType));
    }
    auto box = open();
    ASSERT_TRUE(box->getRecord<Recording>(withScanType.id));
    EXPECT_EQ(*box->getRecord<Recording>(withScanType.id), withScanType);
}

TEST_F(StoreFormat, ThePatientsDateOfBirthIsWrittenOnlyWhenKnown) {
    // Without it the bytes are the fixture's (above); with it, 29 February included, it reads back.
    Patient withBirthday = fixturePatient();
    withBirthday.dateOfBirth = QDate(1992, 2, 29);
    {
        auto box = open();
        runTask(box->putRecord(withBirthday));
    }
    auto box = open();
    ASSERT_TRUE(box->getRecord<Patient>(withBirthday.id));
    EXPECT_EQ(*box->getRecord<Patient>(withBirthday.id), withBirthday);
}

TEST_F(StoreFormat, FileCutAtEveryOffsetKeepsExactlyTheWholeFramesBeforeTheCut) {
    const QByteArray full = fixtureFile();
    std::vector<int> frameEnds;
    int end = 0;
    for (int i = 0; i < 5; ++i) frameEnds.push_back(end += fixtureFrame(i).size());

    for (int cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        QTemporaryDir d;
        const QString path = QDir(d.path()).filePath("b.box");
        writeFileBytes(path, full.left(cut));
        int whole = 0;
        while (whole < 5 && frameEnds[size_t(whole)] <= cut) ++whole;
        const int keep = whole == 0 ? 0 : frameEnds[size_t(whole - 1)];
        {
            auto box = openBox(d.path());
            EXPECT_EQ(box->containsKey(QStringLiteral("facility_name")), whole == 1 || whole == 2 || whole == 3 || whole == 4);
            EXPECT_EQ(box->containsKey(QStringLiteral("p1")), whole >= 2);
            EXPECT_EQ(box->containsKey(uint32_t(7)), whole >= 3);
            EXPECT_EQ(box->containsKey(QStringLiteral("r1")), whole >= 4);
        }
        EXPECT_EQ(readFileBytes(path), full.left(keep));
    }
}

TEST_F(StoreFormat, ChecksumMismatchHidesEveryLaterFrame) {
    QByteArray bytes = fixtureFile();
    const int secondFrame = fixtureFrame(0).size();
    bytes[secondFrame + 12] = char(bytes[secondFrame + 12] ^ 0x01);  // inside the patient's value
    writeFileBytes(dataPath(), bytes);

    std::vector<QString> log;
    setDebugLogSink([&](const QString& line) { log.push_back(line); });
    {
        auto box = open();
        EXPECT_TRUE(box->containsKey(QStringLiteral("facility_name")));
        EXPECT_FALSE(box->containsKey(QStringLiteral("p1")));
        EXPECT_FALSE(box->containsKey(uint32_t(7)));  // intact, but after the damage
        EXPECT_EQ(box->size(), 1);
    }
    setDebugLogSink(nullptr);
    EXPECT_EQ(readFileBytes(dataPath()), fixtureFrame(0));
    EXPECT_NE(std::find(log.begin(), log.end(), QStringLiteral("Recovering corrupted box.")), log.end());
}

TEST_F(StoreFormat, BadLengthFieldsEndTheFileThere) {
    const QByteArray first = fixtureFrame(0);
    struct Case {
        const char* name;
        QByteArray tail;
    } cases[] = {
        {"length below 8", hexBytes("07000000 01020304")},
        {"length past the end", hexBytes("ff000000 0102")},
        {"two stray bytes", hexBytes("2800")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir d;
        const QString path = QDir(d.path()).filePath("b.box");
        writeFileBytes(path, first + c.tail + fixtureFrame(2));
        { EXPECT_EQ(openBox(d.path())->size(), 1); }
        EXPECT_EQ(readFileBytes(path), first);
    }
}

TEST_F(StoreFormat, UndecodableFrameWithCorrectChecksumRefusesToOpenAndChangesNothing) {
    const QByteArray key = hexBytes("01 01 6b");  // text key "k"
    const QByteArray patientWithoutAge = hexBytes("20 05 00 04 01000000 41  01 04 01000000 42  02 04 01000000 43"
                                                  "04 04 01000000 44  05 12 0000000000000000 00");
    struct Case {
        const char* name;
        QByteArray body;
        const char* message;
    } cases[] = {
        {"unknown key kind", hexBytes("02 01 6b 04 00000000"), "Unsupported key type. Frame might be corrupted."},
        {"unknown value tag", key + hexBytes("0d"), "Unknown value tag 13."},
        {"reserved reference list", key + hexBytes("0c 00000000"), "Unknown value tag 12."},
        {"unregistered record type", key + hexBytes("f0 00"), "Cannot read, unknown typeId: 208. Did you forget to register an adapter?"},
        {"malformed UTF-8", key + hexBytes("04 02000000 c328"), "Malformed UTF-8 text."},
        {"malformed UTF-8 in a report's transcript", key + hexBytes("24 01 02 04 02000000 c328"), "Malformed UTF-8 text."},
        {"text longer than the frame", key + hexBytes("04 10000000 41"), "Not enough bytes available."},
        {"number key cut short", hexBytes("00 0102"), "Not enough bytes available."},
        {"patient without age", key + patientWithoutAge, "Cannot read Patient: field age is missing or of the wrong type."},
        {"report status as text", key + hexBytes("24 01 04 04 01000000 41"), "Cannot read Report: field id is missing or of the wrong type."},
        // 0x26 is at once the recording tag, its field count and a field number: each byte nests deeper.
        {"records nested without end", key + QByteArray(40000, '\x26'), "Values nested too deeply."},
        {"lists nested without end", key + hexBytes("0a 01000000").repeated(10000), "Values nested too deeply."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir d;
        const QString path = QDir(d.path()).filePath("b.box");
        const QByteArray bytes = fixtureFrame(0) + frameWithBody(c.body) + hexBytes("0102");  // and a torn tail
        writeFileBytes(path, bytes);
        try {
            openBox(d.path());
            ADD_FAILURE() << "opened";
        } catch (const StoreError& e) {
            EXPECT_TRUE(e.message().startsWith(QString::fromUtf8(c.message))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("frame at byte 40"))) << e.message().toStdString();
        }
        EXPECT_EQ(readFileBytes(path), bytes);  // not truncated, not repaired
        EXPECT_FALSE(QFile::exists(QDir(d.path()).filePath("b.lock")));
    }
}

// A report's long texts are read as slices of the file's bytes: nothing decodes them at open, they
// outlive the box that read them, and writing the record again gives the same bytes.
TEST_F(StoreFormat, LongTextsStayUndecodedOutliveTheirBoxAndAreWrittenBackAsTheyWere) {
    Report report;
    report.id = QStringLiteral("r1");
    report.patientId = QStringLiteral("p1");
    report.transcript = QStringLiteral("Gestational sac – mean diameter 12 mm ✓");
    report.findings = QString();  // empty, which is not none
    report.createdAt = DateTime::fromMicrosSinceEpoch(1700000000000000);
    {
        auto box = open();
        runTask(box->putRecord(report));
    }
    const QByteArray oneFrame = readFileBytes(dataPath());
    std::shared_ptr<const Report> read;
    {
        auto box = open();
        read = box->getRecord<Report>(QStringLiteral("r1"));
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->transcript.isUndecoded());
        EXPECT_TRUE(read->findings.isUndecoded());
        EXPECT_EQ(*read, report);
        runTask(box->putRecord(*read));
    }
    EXPECT_EQ(readFileBytes(dataPath()).toHex(), (oneFrame + oneFrame).toHex());
    EXPECT_EQ(*read->transcript, *report.transcript);
    EXPECT_EQ(read->findings, QString());
    EXPECT_FALSE(read->impression);

    // A file of several MiB is read into memory of its own; its texts outlive the box all the same.
    Report large = report;
    large.id = QStringLiteral("r2");
    large.transcript = QStringLiteral("Gestational sac seen. ").repeated(200000);  // 4.4 MB
    {
        auto box = open();
        runTask(box->putRecord(large));
    }
    read = open()->getRecord<Report>(QStringLiteral("r2"));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->transcript.isUndecoded());
    EXPECT_EQ(*read, large);
}

TEST_F(StoreFormat, EveryValueTagRoundTrips) {
    const StoreValue values[] = {
        StoreValue(),
        StoreValue(int64_t(-42)),
        StoreValue(int64_t(1) << 53),
        StoreValue(3.25),
        StoreValue(true),
        StoreValue(QStringLiteral("Ünïcode – ✓ 𝄞")),
        StoreValue(QByteArray("\x00\x01\xff", 3)),
        StoreValue(std::vector<int64_t>{1, -2, 3}),
        StoreValue(std::vector<double>{0.5, -1e300}),
        StoreValue(std::vector<bool>{true, false, true}),
        StoreValue(QStringList{"a", "", "ç"}),
        StoreValue(StoreList{{StoreValue(int64_t(1)), StoreValue(), StoreValue(QStringLiteral("x"))}}),
        StoreValue(StoreMap{{StoreValue(QStringLiteral("k")), StoreValue(2.5), StoreValue(int64_t(3)), StoreValue(false)}}),
        StoreValue(DateTime::fromMicrosSinceEpoch(-1234567000)),
        StoreValue(DateTime::fromMicrosSinceEpoch(1700000000123000, true)),
        StoreValue(Duration(1999600)),
        StoreValue(ReportStatus::finalized),
        StoreValue(SyncStatus::pendingSync),
        StoreValue(TemplateType::obstetric),
        StoreValue(RecordingStatus::processing),
    };
    for (const StoreValue& v : values) {
        SCOPED_TRACE(storeValueTypeName(v).toStdString());
        const QByteArray frame = encode(QStringLiteral("k"), &v);
        std::optional<StoreValue> back;
        scanFrames(frame.constData(), frame.size(), *recordRegistry(),
                   [&](ParsedFrame&& f) { back = std::move(f.value); });
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == v);
    }
}

TEST_F(StoreFormat, TypedListsAndMixedListsTakeTheirTags) {
    struct Case {
        const char* name;
        StoreValue value;
        uint8_t tag;
    } cases[] = {
        {"ints in a mixed list", StoreValue(StoreList{{StoreValue(int64_t(1)), StoreValue(int64_t(2))}}), 6},
        {"texts in a mixed list", StoreValue(StoreList{{StoreValue(QStringLiteral("a"))}}), 9},
        {"a none forces the mixed tag", StoreValue(StoreList{{StoreValue(int64_t(1)), StoreValue()}}), 10},
        {"byte string", StoreValue(QByteArray("ab")), 5},
        {"date-time", StoreValue(DateTime()), 18},
        {"duration", StoreValue(Duration(1)), 39},
        {"template type", StoreValue(TemplateType::crl), 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray frame = encode(uint32_t(1), &c.value);
        EXPECT_EQ(uint8_t(frame[9]), c.tag);  // length 4, key kind 1, number key 4
    }
}

TEST_F(StoreFormat, TagsTheProgramOnlyReads) {
    const QByteArray key = hexBytes("00 01000000");
    struct Case {
        const char* name;
        QByteArray value;
        StoreValue expected;
    } cases[] = {
        {"date-time without zone", hexBytes("10 0000000000408f40"), StoreValue(DateTime::fromMicrosSinceEpoch(1000000))},
        {"big integer", hexBytes("11 03 2d3132"), StoreValue(StoreBigInt{"-12"})},
        {"whole number truncated", hexBytes("01 cdcccccccccc0440"), StoreValue(int64_t(2))},  // 2.6
        {"any non-zero byte is yes", hexBytes("03 07"), StoreValue(true)},
        {"unknown enum byte reads as the first value", hexBytes("21 09"), StoreValue(ReportStatus::draft)},
        {"duration truncated to microseconds", hexBytes("27 666666666666fe3f"), StoreValue(Duration(1))},  // 1.9
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray frame = frameWithBody(key + c.value);
        std::optional<StoreValue> back;
        scanFrames(frame.constData(), frame.size(), *recordRegistry(),
                   [&](ParsedFrame&& f) { back = std::move(f.value); });
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == c.expected) << storeValueTypeName(*back).toStdString();
    }
}

TEST_F(StoreFormat, ReportFieldFiveIsReadAndIgnored) {
    Report r;
    r.id = QStringLiteral("rep");
    r.patientId = QStringLiteral("p1");
    r.templateType = TemplateType::crl;
    r.status = ReportStatus::draft;
    r.createdAt = DateTime::fromMicrosSinceEpoch(1000);
    const StoreValue v = recordValue(r);
    QByteArray frame = encode(QStringLiteral("rep"), &v);
    // Rebuild the body with one more field, number 5, holding a text.
    QByteArray body = frame.mid(4, frame.size() - 8);
    const int countAt = 2 + 3 + 1;  // key kind, length, "rep", tag
    body[countAt] = char(body[countAt] + 1);
    body += hexBytes("05 04 03000000 6f6c64");
    writeFileBytes(dataPath(), frameWithBody(body));
    auto box = open();
    ASSERT_TRUE(box->getRecord<Report>("rep"));
    EXPECT_EQ(*box->getRecord<Report>("rep"), r);
}

// A report written before the exam time was kept (27 fields, the last the take's id) opens as it
// was, its exam dated by its creation; one written now keeps the time of its take.
TEST_F(StoreFormat, AReportFromBeforeTheExamTimeOpensWithItsCreationAsTheExam) {
    Report r;
    r.id = QStringLiteral("rep");
    r.patientId = QStringLiteral("p1");
    r.createdAt = DateTime::fromMicrosSinceEpoch(5000000000);
    r.scannedAt = DateTime::fromMicrosSinceEpoch(4000000000);
    {
        const StoreValue v = recordValue(r);
        writeFileBytes(dataPath(), encode(QStringLiteral("rep"), &v));
        auto box = open();
        ASSERT_TRUE(box->getRecord<Report>("rep"));
        EXPECT_EQ(*box->getRecord<Report>("rep"), r);
    }
    r.scannedAt.reset();
    const StoreValue v = recordValue(r);
    QByteArray frame = encode(QStringLiteral("rep"), &v);
    QByteArray body = frame.mid(4, frame.size() - 8);
    const int countAt = 2 + 3 + 1;  // key kind, length, "rep", tag
    ASSERT_EQ(int(body[countAt]), 28);
    ASSERT_EQ(body.right(2).toHex(), QByteArray("1c00"));  // field 28, none
    body[countAt] = char(27);
    body.chop(2);
    writeFileBytes(dataPath(), frameWithBody(body));
    auto box = open();
    const auto read = box->getRecord<Report>("rep");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, r);
    EXPECT_EQ(read->examTime(), r.createdAt);
}

// The fields that came with amendments are written only when set: a report or a version without
// them is stored as the program stored it before (same field count, same fields), and every earlier
// data folder reads as it did. With them, the record reads back whole; an unreadable amendment
// reads as none rather than closing the box.
TEST_F(StoreFormat, AmendmentFieldsAreWrittenOnlyWhenSetAndReadBackWhole) {
    Report r;
    r.id = QStringLiteral("rep");
    r.patientId = QStringLiteral("p1");
    r.status = ReportStatus::finalized;
    r.createdAt = DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000);
    r.finalizedAt = r.createdAt.addMicros(60'000'000);
    ReportVersion v{QStringLiteral("v1"), r.id, 1, *r.finalizedAt, QStringLiteral("{}")};
    const int countAt = 2 + 3 + 1;  // key kind, length, "rep"/"v1 ", tag
    {
        const StoreValue plainReport = recordValue(r);
        EXPECT_EQ(int(encode(QStringLiteral("rep"), &plainReport).mid(4)[countAt]), 28);
        const StoreValue plainVersion = recordValue(v);
        EXPECT_EQ(int(encode(QStringLiteral("v1"), &plainVersion).mid(4)[countAt - 1]), 5);
    }

    r.signedVersion = 2;
    r.amendment = Amendment{1, *r.finalizedAt, QStringLiteral("Left, not right"), QStringLiteral("Dr Lee"),
                            r.createdAt.addMicros(3'600'000'000)};
    r.addenda = {
        {QStringLiteral("Seen by the consultant."), QStringLiteral("Dr Marsh"), r.createdAt.addMicros(7'200'000'000)}};
    v.version = 2;
    v.kind = ReportVersion::kAmended;
    v.signedBy = QStringLiteral("Dr Lee");
    v.reason = QStringLiteral("Left, not right");
    v.supersedes = 1;
    {
        auto box = open();
        runTask(box->putRecord(r));
        runTask(box->putRecord(v));
    }
    {
        auto box = open();
        ASSERT_TRUE(box->getRecord<Report>(r.id));
        EXPECT_EQ(*box->getRecord<Report>(r.id), r);
        ASSERT_TRUE(box->getRecord<ReportVersion>(v.id));
        EXPECT_EQ(*box->getRecord<ReportVersion>(v.id), v);
    }
    EXPECT_FALSE(decodeAmendment(QStringLiteral("{not json")));
    EXPECT_FALSE(decodeAmendment(QStringLiteral("{\"reason\":\"no version\"}")));
    EXPECT_TRUE(decodeAddenda(QStringLiteral("[1, {\"text\": \"no time\"}]")).empty());
}

// A pregnancy whose dating was never corrected is written with the fourteen fields it always had; a
// correction (its reason, the dating it replaced, when) is three more, and reads back whole.
TEST_F(StoreFormat, ADatingCorrectionIsWrittenOnlyWhenMadeAndReadBackWhole) {
    Pregnancy p;
    p.id = QStringLiteral("g1");
    p.patientId = QStringLiteral("p1");
    p.startedOn = QDate(2026, 6, 1);
    p.datedBy = QStringLiteral("crl");
    p.datingReportId = QStringLiteral("r1");
    p.datingDate = QDate(2026, 6, 1);
    p.datingAgeDays = 71;
    p.edd = QDate(2027, 1, 4);
    p.createdAt = DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000);
    const int countAt = 2 + 2 + 1;  // key kind, length, "g1", tag
    const StoreValue plain = recordValue(p);
    EXPECT_EQ(int(encode(QStringLiteral("g1"), &plain).mid(4)[countAt]), 14);

    p.datedBy = QStringLiteral("lmp");
    p.datingReportId.reset();
    p.datingDate = QDate(2026, 3, 25);
    p.datingAgeDays = 0;
    p.edd = QDate(2026, 12, 30);
    p.datingCorrectionReason = QStringLiteral("IVF dates from the clinic letter");
    p.datingCorrectedFrom = QStringLiteral("by CRL of 2026-06-01, due 2027-01-04");
    p.datingCorrectedAt = p.createdAt.addMicros(3'600'000'000);
    const StoreValue corrected = recordValue(p);
    EXPECT_EQ(int(encode(QStringLiteral("g1"), &corrected).mid(4)[countAt]), 17);
    {
        auto box = open();
        runTask(box->putRecord(p));
    }
    auto box = open();
    ASSERT_TRUE(box->getRecord<Pregnancy>(p.id));
    EXPECT_EQ(*box->getRecord<Pregnancy>(p.id), p);
}

TEST_F(StoreFormat, DateTimesKeepMillisecondsOnly) {
    const struct {
        int64_t micros;
        int64_t stored;
    } cases[] = {{1700000000123456, 1700000000123000}, {-1500, -2000}, {999, 0}};
    for (const auto& c : cases) {
        const StoreValue v(DateTime::fromMicrosSinceEpoch(c.micros));
        const QByteArray frame = encode(uint32_t(1), &v);
        std::optional<StoreValue> back;
        scanFrames(frame.constData(), frame.size(), *recordRegistry(),
                   [&](ParsedFrame&& f) { back = std::move(f.value); });
        EXPECT_EQ(back->as<DateTime>()->microsSinceEpoch(), c.stored);
    }
}

TEST(AdapterRegistryTest, RefusesDuplicateAndOutOfRangeTypeIds) {
    AdapterRegistry r;
    registerRecordAdapters(r);
    EXPECT_THROW(registerRecordAdapters(r), StoreError);

    struct OutOfRange : TypeAdapter {
        int typeId() const override { return 224; }
        const char* typeName() const override { return "X"; }
        std::type_index type() const override { return typeid(int); }
        void write(ByteWriter&, const StoreValue&) const override {}
        StoreValue read(ByteReader&) const override { return {}; }
    };
    EXPECT_THROW(r.registerAdapter(std::make_shared<OutOfRange>()), StoreError);
}

TEST(AdapterRegistryTest, ValueWithoutEncoderCannotBeWritten) {
    AdapterRegistry empty;
    const StoreValue v = recordValue(fixturePatient());
    QByteArray out;
    try {
        encodeFrame(out, empty, QStringLiteral("p1"), &v);
        ADD_FAILURE();
    } catch (const StoreError& e) {
        EXPECT_TRUE(e.message().contains("Patient"));
    }
    EXPECT_TRUE(out.isEmpty());
}

}  // namespace
