// How fast the box store opens, writes and compacts a box of realistic reports on this machine, set
// against SQLite doing the same work and against the floor of merely reading the data file.
//
// This program only prints figures; it never judges them. Every timed figure is the median of a
// few runs. Memory figures for opening come from a fresh copy of this program started with a mode
// argument, so that its VmHWM (peak resident set) reflects that one load and nothing else.
//
//   store_bench                      the whole run, one table per load
//   store_bench --only SECTION       one of open, puts, compaction, codec (handy under perf)
//   store_bench --reports N ...      open a box of N reports instead of 25,000 (1000, 100000, ...)
//   store_bench --child MODE PATH    one measured load (used by the whole run)

#include "bench_support.h"
#include "models/report.h"
#include "records/record_codecs.h"
#include "store/box.h"
#include "store/frame_codec.h"
#include "store/value_codec.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtGlobal>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace corvanta;

namespace {

int kOpenReports = 25000;               // reports in the box that gets opened (--reports)
constexpr int kPuts = 10000;            // puts (and SQLite inserts) per run
constexpr int kCompactionLive = 25000;  // live keys, each with one dead older frame behind it
constexpr int kRuns = 3;                // runs per timed figure; the median is shown
const QString kBoxName = QStringLiteral("reports");

using SteadyClock = std::chrono::steady_clock;

double msSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

int64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---------------------------------------------------------------------------------------------
// Formatting

std::string fmtMs(double ms) {
    if (ms >= 10000) return format("%.2f s", ms / 1000);
    if (ms >= 100) return format("%.0f ms", ms);
    if (ms >= 10) return format("%.1f ms", ms);
    return format("%.2f ms", ms);
}

std::string fmtUs(double us) { return us >= 100 ? format("%.0f µs", us) : format("%.2f µs", us); }
std::string fmtMiB(double kib) { return format("%.1f MiB", kib / 1024); }
std::string fmtRatio(double a, double b) { return b > 0 ? format("%.2fx", a / b) : std::string("n/a"); }

std::string fmtRuns(const std::vector<double>& runs, std::string (*one)(double)) {
    std::string s = "[";
    for (size_t i = 0; i < runs.size(); ++i) s += (i ? ", " : "") + one(runs[i]);
    return s + "]";
}


// ---------------------------------------------------------------------------------------------
// Running tasks

// Awaits tasks that have (almost certainly) finished already, so that a failed put is not missed.
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>>& tasks) {
    for (auto& t : tasks) co_await std::move(t);
}

// ---------------------------------------------------------------------------------------------
// Memory of this process

struct Memory {
    int64_t rssKib = 0;
    int64_t hwmKib = 0;  // the peak resident set so far
};

Memory readMemory() {
    Memory m;
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") in >> m.rssKib;
        else if (key == "VmHWM:") in >> m.hwmKib;
        in.ignore(4096, '\n');
    }
    return m;
}

// ---------------------------------------------------------------------------------------------
// Realistic reports

class Rng {
public:
    explicit Rng(uint64_t seed) : e_(seed) {}
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(e_); }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(e_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(e_); }
    template <class C>
    const auto& pick(const C& c) { return c[size_t(between(0, int(std::size(c)) - 1))]; }
    uint64_t next() { return e_(); }
    std::mt19937_64& engine() { return e_; }

private:
    std::mt19937_64 e_;
};

// A random-looking version 4 UUID, but from the seeded generator so that every run writes the same data.
QString uuidFrom(Rng& rng) {
    const uint64_t a = rng.next(), b = rng.next();
    return QString::asprintf("%08x-%04x-4%03x-%04x-%012llx", unsigned(a >> 32), unsigned((a >> 16) & 0xffff),
                             unsigned(a & 0xfff), unsigned(0x8000 | ((b >> 48) & 0x3fff)),
                             static_cast<unsigned long long>(b & 0xffffffffffffULL));
}

// The clinical facts of one scan; the dictation and the extracted values are made to agree with them.
struct Scan {
    TemplateType type = TemplateType::crl;
    int age = 30, gravida = 1, para = 0;
    int gaDays = 49;  // gestational age by measurement
    int lmpDays = 50;
    double msd = 0, crl = 0, yolk = 0, cervix = 0;
    int fhr = 0;
    bool yolkSeen = true, poleSeen = true, cardiac = true, haemorrhage = false, freeFluid = false;
    QString sacLocation, sacShape, uterus, doctor, sonographer, ovary;
    int uterusDims[3] = {0, 0, 0};
    int corpusLuteum[2] = {0, 0};
};

const char* const kDoctors[] = {"Dr. Okafor", "Dr. Müller", "Dr. Sharma", "Dr. Lindqvist", "Dr. Byrne",
                                "Dr. Núñez", "Dr. Haddad", "Dr. Kowalski", "Dr. Tanaka", "Dr. O'Donnell"};
const char* const kSonographers[] = {"Aisha", "Bríd", "Carmen", "Dmitri", "Eleni", "Femi", "Grace", "Henrik"};
const char* const kLocations[] = {"fundal", "mid-uterine", "slightly right of midline", "slightly left of midline",
                                  "posterior fundal"};
const char* const kShapes[] = {"round", "oval", "regular", "mildly irregular"};
const char* const kUterus[] = {"anteverted", "retroverted", "axial", "anteverted and anteflexed"};

QString gaText(int days) { return QStringLiteral("%1w%2d").arg(days / 7).arg(days % 7); }
QString gaWords(int days) { return QStringLiteral("%1 weeks %2 days").arg(days / 7).arg(days % 7); }
QString mm(double v) { return QString::number(v, 'f', 1); }

Scan makeScan(Rng& rng) {
    Scan s;
    s.type = rng.pick(std::array{TemplateType::msd, TemplateType::crl, TemplateType::crl, TemplateType::obstetric});
    s.age = rng.between(19, 44);
    s.gravida = rng.between(1, 5);
    s.para = rng.between(0, s.gravida - 1);
    s.gaDays = s.type == TemplateType::msd ? rng.between(35, 45) : rng.between(44, 92);
    s.lmpDays = s.gaDays + rng.between(-6, 9);
    s.msd = std::max(2.0, s.gaDays - 30 + rng.real(-2.5, 2.5));
    s.poleSeen = s.type != TemplateType::msd || rng.chance(0.2);
    s.crl = s.poleSeen ? std::max(1.5, s.gaDays - 42 + rng.real(-1.5, 1.5)) : 0;
    s.yolkSeen = s.type == TemplateType::obstetric ? rng.chance(0.4) : rng.chance(0.92);
    s.yolk = rng.real(2.5, 5.8);
    s.cardiac = s.poleSeen && rng.chance(0.93);
    s.fhr = s.cardiac ? rng.between(105, 178) : 0;
    s.haemorrhage = rng.chance(0.08);
    s.freeFluid = rng.chance(0.1);
    s.cervix = rng.real(28, 45);
    s.sacLocation = QString::fromUtf8(rng.pick(kLocations));
    s.sacShape = QString::fromUtf8(rng.pick(kShapes));
    s.uterus = QString::fromUtf8(rng.pick(kUterus));
    s.doctor = QString::fromUtf8(rng.pick(kDoctors));
    s.sonographer = QString::fromUtf8(rng.pick(kSonographers));
    s.ovary = rng.chance(0.5) ? QStringLiteral("right") : QStringLiteral("left");
    s.uterusDims[0] = rng.between(70, 110);
    s.uterusDims[1] = rng.between(45, 70);
    s.uterusDims[2] = rng.between(50, 80);
    s.corpusLuteum[0] = rng.between(14, 28);
    s.corpusLuteum[1] = rng.between(11, 24);
    return s;
}

// Dictation as a speech recogniser hands it over: long, loosely ordered, with the odd filler word
// and self-correction. About 1,300 to 1,700 characters.
QString makeTranscript(Rng& rng, const Scan& s) {
    QStringList parts;
    parts << QStringLiteral("%1 dictating, scan performed with sonographer %2.").arg(s.doctor, s.sonographer);
    parts << QStringLiteral("Patient is a %1 year old G%2 P%3 referred for %4 at approximately %5 by last menstrual period.")
                 .arg(s.age).arg(s.gravida).arg(s.para)
                 .arg(rng.pick(std::array{QStringLiteral("a dating scan"), QStringLiteral("early pregnancy assessment"),
                                          QStringLiteral("viability assessment"), QStringLiteral("PV spotting")}))
                 .arg(gaWords(s.lmpDays));
    parts << rng.pick(std::array{QStringLiteral("Transvaginal approach was used after a limited transabdominal survey."),
                                 QStringLiteral("Transabdominal and transvaginal scans were performed with verbal consent."),
                                 QStringLiteral("Scan done transvaginally, um, bladder was empty, views adequate.")});
    parts << QStringLiteral("The uterus is %1 and measures %2 by %3 by %4 millimetres.")
                 .arg(s.uterus).arg(s.uterusDims[0]).arg(s.uterusDims[1]).arg(s.uterusDims[2]);
    parts << QStringLiteral("Single intrauterine gestational sac seen in the %1 region, %2 in shape, with a bright decidual reaction.")
                 .arg(s.sacLocation, s.sacShape);
    parts << QStringLiteral("Mean sac diameter measures %1 millimetres, correction, %2 millimetres.").arg(mm(s.msd + 0.4), mm(s.msd));
    if (s.yolkSeen)
        parts << QStringLiteral("Yolk sac is present and measures %1 millimetres, normal in appearance.").arg(mm(s.yolk));
    else
        parts << QStringLiteral("No yolk sac is identified on this examination.");
    if (s.poleSeen)
        parts << QStringLiteral("Fetal pole is visualised with a crown rump length of %1 millimetres corresponding to %2.")
                     .arg(mm(s.crl), gaWords(s.gaDays));
    else
        parts << QStringLiteral("No fetal pole is seen at this stage, which may be normal for the gestation.");
    if (s.cardiac)
        parts << QStringLiteral("Cardiac activity is present with a heart rate of %1 beats per minute recorded on M-mode.").arg(s.fhr);
    else if (s.poleSeen)
        parts << QStringLiteral("No cardiac activity was seen during a two minute observation period.");

    QStringList extra = {
        s.haemorrhage ? QStringLiteral("There is a small subchorionic haemorrhage measuring %1 by %2 millimetres.")
                            .arg(rng.between(8, 20)).arg(rng.between(4, 12))
                      : QStringLiteral("No subchorionic haemorrhage is demonstrated."),
        QStringLiteral("Both ovaries appear normal. A corpus luteum is noted in the %1 ovary measuring %2 by %3 millimetres.")
            .arg(s.ovary).arg(s.corpusLuteum[0]).arg(s.corpusLuteum[1]),
        s.freeFluid ? QStringLiteral("A small amount of free fluid is seen in the pouch of Douglas.")
                    : QStringLiteral("No free fluid in the pouch of Douglas."),
        QStringLiteral("Cervix appears closed with a length of %1 millimetres.").arg(mm(s.cervix)),
        QStringLiteral("No adnexal mass is seen. Okay, next.")
            + QStringLiteral(" The myometrium is homogeneous with no focal lesion."),
        QStringLiteral("Comparison made with the prior scan of %1 weeks ago; interval growth is appropriate.").arg(rng.between(1, 3)),
        QStringLiteral("Patient reports mild lower abdominal cramping over the last %1 days but no heavy bleeding.").arg(rng.between(2, 9)),
        QStringLiteral("Doppler of the trophoblast shows low resistance flow, as expected."),
        QStringLiteral("Images stored on the machine, um, and sent to the archive under the hospital number."),
        QStringLiteral("Please correlate with serum beta hCG if clinically indicated."),
        QStringLiteral("Recommend a follow up scan in %1 to %2 weeks to confirm viability and growth.").arg(rng.between(1, 2)).arg(rng.between(2, 4)),
        QStringLiteral("The patient was informed of the findings and given the early pregnancy unit leaflet."),
        QStringLiteral("Scratch that last line, the leaflet will be given by the midwife."),
        QStringLiteral("Estimated date of delivery by this scan in about %1 weeks' time, to be confirmed at the nuchal scan.")
            .arg(40 - s.gaDays / 7),
        QStringLiteral("No evidence of a second sac; this is a singleton pregnancy."),
        QStringLiteral("Blood group to be checked; if rhesus negative, anti-D as per protocol."),
    };
    std::shuffle(extra.begin(), extra.end(), rng.engine());
    const int target = rng.between(1300, 1700);
    QString text = parts.join(QLatin1Char(' '));
    for (const QString& sentence : extra) {
        if (text.size() >= target) break;
        text += QLatin1Char(' ') + sentence;
    }
    text += QStringLiteral(" Impression: %1. End of dictation.")
                .arg(s.cardiac ? QStringLiteral("single live intrauterine pregnancy of %1").arg(gaWords(s.gaDays))
                               : QStringLiteral("intrauterine pregnancy of uncertain viability"));
    return text;
}

std::string str(const QString& s) { return s.toStdString(); }

Report makeReport(Rng& rng, const QString& id, const QString& patientId, int64_t baseMicros) {
    const Scan s = makeScan(rng);
    const QString findings =
        QStringLiteral("Single intrauterine gestational sac, %1, MSD %2 mm. %3 %4 %5")
            .arg(s.sacLocation, mm(s.msd),
                 s.yolkSeen ? QStringLiteral("Yolk sac present (%1 mm).").arg(mm(s.yolk)) : QStringLiteral("No yolk sac."),
                 s.poleSeen ? QStringLiteral("Fetal pole with CRL %1 mm.").arg(mm(s.crl)) : QStringLiteral("No fetal pole."),
                 s.cardiac ? QStringLiteral("Cardiac activity present, FHR %1 bpm.").arg(s.fhr) : QStringLiteral("No cardiac activity."));
    const QString impression = s.cardiac
                                   ? QStringLiteral("Single live intrauterine pregnancy of %1 by CRL.").arg(gaWords(s.gaDays))
                                   : QStringLiteral("Intrauterine pregnancy of uncertain viability; follow-up advised.");

    nlohmann::ordered_json extracted = {
        {"msd_mm", std::round(s.msd * 10) / 10},
        {"crl_mm", s.poleSeen ? nlohmann::ordered_json(std::round(s.crl * 10) / 10) : nlohmann::ordered_json()},
        {"fhr_bpm", s.cardiac ? nlohmann::ordered_json(s.fhr) : nlohmann::ordered_json()},
        {"yolk_sac", s.yolkSeen ? "present" : "absent"},
        {"fetal_pole", s.poleSeen ? "visualized" : "not visualized"},
        {"gestational_age", str(gaText(s.gaDays))},
        {"sac_location", str(s.sacLocation)},
        {"subchorionic_haemorrhage", s.haemorrhage},
        {"free_fluid", s.freeFluid},
        {"cervix_mm", std::round(s.cervix * 10) / 10},
        {"confidence", std::round(rng.real(0.7, 0.99) * 100) / 100},
    };
    nlohmann::ordered_json body = {
        {"template", s.type == TemplateType::msd ? "msd" : s.type == TemplateType::crl ? "crl" : "obstetric"},
        {"findings", str(findings)},
        {"impression", str(impression)},
        {"recommendations", nlohmann::ordered_json::array({s.cardiac ? "Routine antenatal booking." : "Repeat scan in 7-10 days.",
                                                           "Correlate clinically."})},
        {"generatedAt", "2024-0" + std::to_string(rng.between(1, 9)) + "-1" + std::to_string(rng.between(0, 9)) + "T10:2" +
                            std::to_string(rng.between(0, 9)) + ":00Z"},
    };
    // The values as the report form shows them (text), and which of them the clinician has reviewed.
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    nlohmann::ordered_json reviewed = nlohmann::ordered_json::object();
    auto field = [&](const char* name, const QString& text) {
        values[name] = str(text);
        reviewed[name] = rng.chance(0.7);
    };
    auto yesNo = [](bool b) { return b ? QStringLiteral("Yes") : QStringLiteral("No"); };
    field("msd", mm(s.msd));
    field("crl", s.poleSeen ? mm(s.crl) : QString());
    field("fhr", s.cardiac ? QString::number(s.fhr) : QString());
    field("gestationalAge", gaWords(s.gaDays));
    field("yolkSacPresent", yesNo(s.yolkSeen));
    field("yolkSacDiameter", s.yolkSeen ? mm(s.yolk) : QString());
    field("fetalPoleVisualized", yesNo(s.poleSeen));
    field("cardiacActivity", s.cardiac ? QStringLiteral("Present") : QStringLiteral("Not seen"));
    field("sacLocation", s.sacLocation);
    field("sacShape", s.sacShape);
    field("numberOfSacs", QStringLiteral("1"));
    field("subchorionicHaemorrhage", yesNo(s.haemorrhage));
    field("freeFluid", yesNo(s.freeFluid));
    field("cervicalLength", mm(s.cervix));
    field("uterusPosition", s.uterus);
    field("sonographer", s.sonographer);
    const nlohmann::ordered_json structured = {{"values", values}, {"reviewed", reviewed}};

    Report r;
    r.id = id;
    r.patientId = patientId;
    r.transcript = makeTranscript(rng, s);
    r.templateType = s.type;
    r.status = rng.chance(0.6) ? ReportStatus::finalized : ReportStatus::draft;
    r.msd = std::round(s.msd * 10) / 10;
    if (s.poleSeen) r.crl = std::round(s.crl * 10) / 10;
    if (s.cardiac) r.fhr = s.fhr;
    r.gestationalAge = gaText(s.gaDays);
    const int64_t created = baseMicros + int64_t(rng.between(0, 365 * 24 * 3600)) * 1000000 + rng.between(0, 999999);
    r.createdAt = DateTime::fromMicrosSinceEpoch(created);
    r.edd = DateTime::fromMicrosSinceEpoch(created + int64_t(280 - s.gaDays) * 86400 * 1000000);
    r.findings = findings;
    r.impression = impression;
    r.updatedAt = DateTime::fromMicrosSinceEpoch(created + int64_t(rng.between(60, 7200)) * 1000000);
    if (r.status == ReportStatus::finalized) r.finalizedAt = DateTime::fromMicrosSinceEpoch(created + int64_t(rng.between(7200, 90000)) * 1000000);
    r.yolkSacPresent = s.yolkSeen;
    r.fetalPoleVisualized = s.poleSeen;
    if (rng.chance(0.5))
        r.morphologyRemarks = QStringLiteral("Sac contour %1; decidual reaction %2.")
                                  .arg(s.sacShape, rng.chance(0.8) ? QStringLiteral("normal") : QStringLiteral("thin"));
    r.rawExtractedFindings = QString::fromStdString(extracted.dump());
    r.rawReportBody = QString::fromStdString(body.dump());
    if (s.lmpDays - s.gaDays > 6) r.warnings << QStringLiteral("Dates by LMP and by measurement differ by more than 6 days.");
    if (!s.cardiac && s.poleSeen) r.warnings << QStringLiteral("Fetal pole without cardiac activity: check viability wording.");
    if (rng.chance(0.3)) r.warnings << QStringLiteral("Measurement corrected in dictation; confirm the final value.");
    r.manualReviewRequired = !r.warnings.isEmpty();
    r.templateSelectionReason = QStringLiteral("Selected from dictated measurements (%1).")
                                    .arg(s.poleSeen ? QStringLiteral("CRL present") : QStringLiteral("MSD only"));
    r.templateConfidence = std::round(rng.real(0.55, 0.99) * 100) / 100;
    if (rng.chance(0.1)) r.templateOverride = QStringLiteral("obstetric_first_trimester");
    r.structuredJson = QString::fromStdString(structured.dump());
    return r;
}

struct Item {
    QString key;
    StoreValue value;
};

// `count` reports with distinct keys; the same seed always gives the same reports.
class ReportSource {
public:
    explicit ReportSource(uint64_t seed) : rng_(seed) {
        for (int i = 0; i < 4000; ++i) patients_.push_back(uuidFrom(rng_));
    }
    QString newKey() { return uuidFrom(rng_); }
    Item make(const QString& key) {
        return {key, recordValue(makeReport(rng_, key, rng_.pick(patients_), kBase))};
    }

private:
    static constexpr int64_t kBase = int64_t(1704067200) * 1000000;  // 2024-01-01
    Rng rng_;
    std::vector<QString> patients_;
};

QByteArray encodeValue(const AdapterRegistry& registry, const StoreValue& value) {
    QByteArray out;
    ByteWriter w(registry, out);
    w.writeValue(value);
    return out;
}

// Appends frames to a data file in large chunks, bypassing Box (so no compaction can start).
class FrameFileWriter {
public:
    explicit FrameFileWriter(const QString& path) : file_(path), registry_(recordRegistry()) {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot create " + path.toStdString());
        buffer_.reserve(1 << 21);
    }
    ~FrameFileWriter() { close(); }
    void add(const QString& key, const StoreValue& value) {
        encodeFrame(buffer_, *registry_, key, &value);
        ++frames_;
        if (buffer_.size() >= (1 << 20)) drain();
    }
    void close() {
        if (!file_.isOpen()) return;
        drain();
        file_.close();
    }
    int64_t frames() const { return frames_; }

private:
    void drain() {
        if (file_.write(buffer_) != buffer_.size()) throw std::runtime_error("short write to " + file_.fileName().toStdString());
        buffer_.clear();
    }
    QFile file_;
    std::shared_ptr<const AdapterRegistry> registry_;
    QByteArray buffer_;
    int64_t frames_ = 0;
};

// ---------------------------------------------------------------------------------------------
// SQLite

class Sqlite {
public:
    // `synchronous` is SQLite's own setting: OFF never waits for the disk, NORMAL (in WAL mode) syncs
    // at checkpoints only, FULL syncs every commit.
    explicit Sqlite(const QString& path, const char* synchronous = "OFF") {
        if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            fail("open");
        exec("PRAGMA journal_mode=WAL");
        exec((std::string("PRAGMA synchronous=") + synchronous).c_str());
    }
    ~Sqlite() {
        for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;

    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string what = std::string(sql) + ": " + (error ? error : "?");
            sqlite3_free(error);
            throw std::runtime_error(what);
        }
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail(sql);
        statements_.push_back(s);
        return s;
    }
    void createTable() { exec("CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY, value BLOB)"); }
    void step(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) fail("step");
        sqlite3_reset(s);
    }
    void put(sqlite3_stmt* insert, const QString& key, const QByteArray& value) {
        const QByteArray k = key.toUtf8();
        sqlite3_bind_text(insert, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, value.constData(), int(value.size()), SQLITE_STATIC);
        step(insert);
    }
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(std::string("SQLite ") + what + ": " + sqlite3_errmsg(db_));
    }
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

// ---------------------------------------------------------------------------------------------
// One measured load, in a fresh process

struct LoadResult {
    double ms = 0;
    int64_t peakKib = 0;   // VmHWM after the load minus VmRSS before it
    int64_t afterKib = 0;  // VmRSS after the load minus VmRSS before it: what stays resident
    int64_t count = 0;
    double cpuMs = 0;      // user + system time of the process during the load
    int64_t faults = 0;    // minor page faults during the load
};

struct Usage {
    double cpuMs = 0;
    int64_t minorFaults = 0;
};

Usage readUsage() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
    return {ms(u.ru_utime) + ms(u.ru_stime), int64_t(u.ru_minflt)};
}

int childMain(const QString& mode, const QString& path) {
    std::unique_ptr<Box> box;
    QByteArray bytes;
    std::vector<std::pair<QString, QByteArray>> rows;
    std::map<BoxKey, StoreValue> decoded;
    const auto registry = recordRegistry();
    int64_t count = 0;
    uint32_t crc = 0;

    const Memory before = readMemory();
    const Usage usageBefore = readUsage();
    const auto start = SteadyClock::now();
    if (mode == QLatin1String("store-open")) {
        box = Box::open(path, kBoxName, Box::Options{recordRegistry(), nullptr});
        count = box->size();
    } else if (mode == QLatin1String("floor")) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return 2;
        bytes = QByteArray(f.size(), Qt::Uninitialized);
        if (f.read(bytes.data(), bytes.size()) != bytes.size()) return 2;
        crc = crc32Of(bytes.constData(), bytes.size());
        count = 1;
    } else if (mode == QLatin1String("sqlite-raw") || mode == QLatin1String("sqlite-decode")) {
        const bool decode = mode == QLatin1String("sqlite-decode");
        Sqlite db(path);
        sqlite3_stmt* select = db.prepare("SELECT key, value FROM kv");
        int rc;
        while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
            QString key = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                                            sqlite3_column_bytes(select, 0));
            const char* blob = static_cast<const char*>(sqlite3_column_blob(select, 1));
            const int size = sqlite3_column_bytes(select, 1);
            if (decode) {
                ByteReader reader(*registry, blob, size);
                decoded.insert_or_assign(BoxKey(std::move(key)), reader.readValue());
            } else {
                rows.emplace_back(std::move(key), QByteArray(blob, size));
            }
            ++count;
        }
        if (rc != SQLITE_DONE) db.fail("select");
    } else {
        std::fprintf(stderr, "unknown mode %s\n", qPrintable(mode));
        return 2;
    }
    const double ms = msSince(start);
    const Usage usageAfter = readUsage();
    const Memory after = readMemory();
    std::printf("RESULT %.4f %lld %lld %lld %.4f %lld %u\n", ms, static_cast<long long>(after.hwmKib - before.rssKib),
                static_cast<long long>(after.rssKib - before.rssKib), static_cast<long long>(count),
                usageAfter.cpuMs - usageBefore.cpuMs,
                static_cast<long long>(usageAfter.minorFaults - usageBefore.minorFaults), crc);
    std::fflush(stdout);
    std::_Exit(0);  // tearing down hundreds of megabytes tells nothing
}

// Asks glibc's malloc to back its heap with transparent huge pages, which takes most page faults
// out of a load (glibc 2.35 and later; older ones ignore it, and the fault count shows that).
const char* const kHugePageTunable = "glibc.malloc.hugetlb=1";

LoadResult runChild(const QString& mode, const QString& path, bool hugePages) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (hugePages) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GLIBC_TUNABLES"), QString::fromLatin1(kHugePageTunable));
        p.setProcessEnvironment(env);
    }
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), mode, path});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        throw std::runtime_error("child " + mode.toStdString() + " failed with exit code " + std::to_string(p.exitCode()));
    const QList<QByteArray> fields = p.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() < 7 || fields[0] != "RESULT") throw std::runtime_error("child " + mode.toStdString() + " printed no result");
    return {fields[1].toDouble(), fields[2].toLongLong(), fields[3].toLongLong(), fields[4].toLongLong(),
            fields[5].toDouble(), fields[6].toLongLong()};
}

struct LoadFigures {
    std::vector<double> ms;
    double peakKib = 0, afterKib = 0, cpuMs = 0, faults = 0;
    int64_t count = 0;
    double medianMs() const { return median(ms); }
};

LoadFigures measureLoad(const QString& mode, const QString& path, bool hugePages = false) {
    LoadFigures f;
    std::vector<double> peaks, afters, cpu, faults;
    for (int i = 0; i < kRuns; ++i) {
        const LoadResult r = runChild(mode, path, hugePages);
        f.ms.push_back(r.ms);
        peaks.push_back(double(r.peakKib));
        afters.push_back(double(r.afterKib));
        cpu.push_back(r.cpuMs);
        faults.push_back(double(r.faults));
        f.count = r.count;
    }
    f.peakKib = median(peaks);
    f.afterKib = median(afters);
    f.cpuMs = median(cpu);
    f.faults = median(faults);
    return f;
}

// ---------------------------------------------------------------------------------------------
// The loads

QString subdir(const QTemporaryDir& root, const QString& name) {
    const QString path = QDir(root.path()).filePath(name);
    QDir().mkpath(path);
    return path;
}

// A file layer that writes like the real one but never waits for the disk, to set the store's
// compaction beside SQLite running with synchronous=OFF.
class NoSyncIo : public StoreIo {
public:
    void sync(QFile& file) override { file.flush(); }
    void syncDirectory(const QString&) override {}
};

struct PutFigures {
    std::vector<double> totalMs;       // first put until flush completes
    std::vector<double> uiUsPerPut;    // inside put() only, per put
    std::vector<double> uiCpuUsPerPut; // CPU of the calling thread from first put to flush, per put
    std::vector<double> loopCpuUsPerPut;  // CPU of the calling thread in the put loop alone, per put
    std::vector<double> firstUs, p50Us, p99Us, maxUs;  // single put() calls; the slowest leaves out the first
    std::vector<double> involuntary, voluntary;        // context switches of the calling thread in the put loop
};

struct ThreadSwitches {
    int64_t voluntary = 0, involuntary = 0;
};

ThreadSwitches threadSwitches() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return {int64_t(u.ru_nvcsw), int64_t(u.ru_nivcsw)};
}

PutFigures measureStorePuts(const QTemporaryDir& root, const std::vector<Item>& items) {
    PutFigures f;
    for (int run = 0; run < kRuns; ++run) {
        const QString dir = subdir(root, QStringLiteral("puts-%1").arg(run));
        {
            auto box = Box::open(dir, kBoxName, Box::Options{recordRegistry(), nullptr});
            std::vector<QCoro::Task<void>> tasks;
            tasks.reserve(items.size());
            std::vector<double> each;
            each.reserve(items.size());
            double inside = 0;

            const ThreadSwitches switchesStart = threadSwitches();
            const int64_t cpuStart = threadCpuNs();
            const auto start = SteadyClock::now();
            for (const Item& item : items) {
                const auto t0 = SteadyClock::now();
                QCoro::Task<void> task = box->put(item.key, item.value);
                const double us = std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count();
                inside += us;
                each.push_back(us);
                tasks.push_back(std::move(task));
            }
            const int64_t loopCpu = threadCpuNs() - cpuStart;
            const ThreadSwitches switchesEnd = threadSwitches();
            runTask(box->flush());
            const double total = msSince(start);
            const int64_t cpu = threadCpuNs() - cpuStart;

            runTask(awaitAll(tasks));  // any failed put throws here
            const BoxFileStats stats = runTask(box->fileStats());
            if (stats.liveFrames != int64_t(items.size()) || stats.deadFrames != 0)
                throw std::runtime_error("the put run did not leave the expected frames");

            f.firstUs.push_back(each.front());
            each.erase(each.begin());
            std::sort(each.begin(), each.end());
            f.totalMs.push_back(total);
            f.uiUsPerPut.push_back(inside / double(items.size()));
            f.uiCpuUsPerPut.push_back(double(cpu) / 1000.0 / double(items.size()));
            f.loopCpuUsPerPut.push_back(double(loopCpu) / 1000.0 / double(items.size()));
            f.voluntary.push_back(double(switchesEnd.voluntary - switchesStart.voluntary));
            f.involuntary.push_back(double(switchesEnd.involuntary - switchesStart.involuntary));
            f.p50Us.push_back(each[each.size() / 2]);
            f.p99Us.push_back(each[size_t(double(each.size()) * 0.99)]);
            f.maxUs.push_back(each.back());
        }
        QDir(dir).removeRecursively();
    }
    return f;
}

// Milliseconds per run for `count` inserts of the first items, each in its own transaction.
std::vector<double> measureSqliteInserts(const QTemporaryDir& root, const std::vector<Item>& items, const char* synchronous,
                                         size_t count) {
    const auto registry = recordRegistry();
    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
        const QString dir = subdir(root, QStringLiteral("inserts-%1-%2").arg(QLatin1String(synchronous)).arg(run));
        {
            Sqlite db(QDir(dir).filePath(QStringLiteral("kv.db")), synchronous);
            db.createTable();
            sqlite3_stmt* insert = db.prepare("INSERT OR REPLACE INTO kv(key, value) VALUES(?, ?)");
            QByteArray value;
            const auto start = SteadyClock::now();
            for (const Item& item : std::span(items).first(std::min(count, items.size()))) {
                value.clear();
                ByteWriter w(*registry, value);
                w.writeValue(item.value);
                db.put(insert, item.key, value);  // autocommit: one transaction per insert
            }
            runs.push_back(msSince(start));
        }
        QDir(dir).removeRecursively();
    }
    return runs;
}

struct CompactionFigures {
    std::vector<double> ms;
    std::vector<double> openMs;
    int64_t sizeBefore = 0, sizeAfter = 0;
};

CompactionFigures measureStoreCompaction(const QTemporaryDir& root, const QString& templateFile, const Item& extra,
                                         std::shared_ptr<StoreIo> io, const QString& label) {
    CompactionFigures f;
    for (int run = 0; run < kRuns; ++run) {
        const QString dir = subdir(root, QStringLiteral("compact-%1-%2").arg(label).arg(run));
        const QString data = QDir(dir).filePath(Box::dataFileName(kBoxName));
        if (!QFile::copy(templateFile, data)) throw std::runtime_error("cannot copy the compaction file");
        {
            const auto openStart = SteadyClock::now();
            auto box = Box::open(dir, kBoxName, Box::Options{recordRegistry(), io});
            f.openMs.push_back(msSince(openStart));
            const BoxFileStats before = runTask(box->fileStats());
            if (before.liveFrames != kCompactionLive || before.deadFrames != kCompactionLive)
                throw std::runtime_error("the compaction file does not hold what it should");

            const auto start = SteadyClock::now();
            runTask(box->put(extra.key, extra.value));  // this put finds the box due for compaction
            f.ms.push_back(msSince(start));

            const BoxFileStats after = runTask(box->fileStats());
            if (after.deadFrames != 0 || after.liveFrames != kCompactionLive + 1)
                throw std::runtime_error("the put did not compact the box");
            f.sizeBefore = before.fileSize;
            f.sizeAfter = after.fileSize;
        }
        QDir(dir).removeRecursively();
    }
    return f;
}

struct VacuumFigures {
    std::vector<double> vacuumMs;
    std::vector<double> withCheckpointMs;
    int64_t sizeBefore = 0, sizeAfter = 0;
};

VacuumFigures measureSqliteVacuum(const QTemporaryDir& root, const QString& templateDb) {
    VacuumFigures f;
    for (int run = 0; run < kRuns; ++run) {
        const QString dir = subdir(root, QStringLiteral("vacuum-%1").arg(run));
        const QString path = QDir(dir).filePath(QStringLiteral("kv.db"));
        if (!QFile::copy(templateDb, path)) throw std::runtime_error("cannot copy the vacuum database");
        f.sizeBefore = QFileInfo(path).size();
        {
            Sqlite db(path);
            const auto start = SteadyClock::now();
            db.exec("VACUUM");
            f.vacuumMs.push_back(msSince(start));
            db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
            f.withCheckpointMs.push_back(msSince(start));
        }
        f.sizeAfter = QFileInfo(path).size();
        QDir(dir).removeRecursively();
    }
    return f;
}

// Encoding and decoding a report on its own, so that the figures above can be read against them.
struct CodecFigures {
    double encodeUs = 0, decodeUs = 0;
};

CodecFigures measureCodec(const std::vector<Item>& items) {
    const auto registry = recordRegistry();
    std::vector<QByteArray> frames(items.size());
    for (size_t i = 0; i < items.size(); ++i) encodeFrame(frames[i], *registry, items[i].key, &items[i].value);

    std::vector<double> enc, dec;
    for (int run = 0; run < kRuns; ++run) {
        // Each frame into a fresh buffer with the same head start the box's worker gives its own.
        auto start = SteadyClock::now();
        qsizetype bytes = 0;
        for (const Item& item : items) {
            QByteArray buffer;
            buffer.reserve(4096);
            encodeFrame(buffer, *registry, item.key, &item.value);
            bytes += buffer.size();
        }
        enc.push_back(msSince(start) * 1000 / double(items.size()));
        if (bytes == 0) throw std::runtime_error("encoding wrote nothing");

        // Decoded records are dropped at once, so this is decoding without the growth of an index.
        start = SteadyClock::now();
        size_t sink = 0;
        for (const QByteArray& frame : frames)
            scanFrames(frame.constData(), frame.size(), *registry, [&](ParsedFrame&& p) { sink += p.value.has_value(); });
        dec.push_back(msSince(start) * 1000 / double(items.size()));
        if (sink != items.size()) throw std::runtime_error("decoding lost frames");
    }
    return {median(enc), median(dec)};
}

// First touch of fresh memory: on some virtual machines a page fault costs tens of microseconds,
// and then every figure that allocates is mostly page faults. Printed so the tables can be read.
double firstTouchUsPerPage() {
    constexpr size_t kBytes = size_t(64) << 20;
    const auto start = SteadyClock::now();
    char* p = static_cast<char*>(std::malloc(kBytes));
    if (!p) return 0;
    for (size_t i = 0; i < kBytes; i += 4096) p[i] = char(i);
    const double ms = msSince(start);
    volatile char sink = p[kBytes / 2];
    (void)sink;
    std::free(p);
    return ms * 1000 / double(kBytes / 4096);
}

struct Context {
    QTemporaryDir root{QStringLiteral("/tmp/corvanta-store-bench-XXXXXX")};
    std::shared_ptr<const AdapterRegistry> registry = recordRegistry();
    std::vector<Item> putItems;  // also what the codec figures use

    const std::vector<Item>& items() {
        if (putItems.empty()) {
            ReportSource source(2);
            putItems.reserve(kPuts);
            for (int i = 0; i < kPuts; ++i) putItems.push_back(source.make(source.newKey()));
        }
        return putItems;
    }
};

struct OpenLoads {
    LoadFigures floor, store, raw, decoded;
    double fileKib = 0;
};

struct OpenSection : OpenLoads {
    std::optional<OpenLoads> hugePages;
};

OpenLoads measureOpenLoads(const QString& dir, const QString& data, const QString& dbPath, bool hugePages) {
    OpenLoads o;
    o.floor = measureLoad(QStringLiteral("floor"), data, hugePages);
    o.store = measureLoad(QStringLiteral("store-open"), dir, hugePages);
    o.raw = measureLoad(QStringLiteral("sqlite-raw"), dbPath, hugePages);
    o.decoded = measureLoad(QStringLiteral("sqlite-decode"), dbPath, hugePages);
    o.fileKib = double(QFileInfo(data).size()) / 1024.0;
    if (o.store.count != kOpenReports || o.raw.count != kOpenReports || o.decoded.count != kOpenReports)
        throw std::runtime_error("a load did not see every report");
    return o;
}

void printOpenLoads(const OpenLoads& o) {
    Table t({"load", "median", "runs", "CPU", "page faults", "peak RSS growth", "RSS kept", "store / this"});
    auto add = [&](const char* name, const LoadFigures& f, bool ratio) {
        t.row({name, fmtMs(f.medianMs()), fmtRuns(f.ms, fmtMs), fmtMs(f.cpuMs), format("%.0f", f.faults), fmtMiB(f.peakKib),
               fmtMiB(f.afterKib), ratio ? fmtRatio(o.store.medianMs(), f.medianMs()) : "-"});
    };
    add("floor: read data file + zlib CRC-32", o.floor, true);
    add("store: Box::open (scan, decode, index)", o.store, false);
    add("SQLite: SELECT all rows into memory", o.raw, true);
    add("SQLite: SELECT all + decode to records", o.decoded, true);
    t.print();
    std::printf("  open / floor: %s time; peak RSS growth / data file size: %s\n",
                fmtRatio(o.store.medianMs(), o.floor.medianMs()).c_str(), fmtRatio(o.store.peakKib, o.fileKib).c_str());
    std::printf("  CPU: store/floor %s, store/SQLite raw %s, store/SQLite decoded %s\n",
                fmtRatio(o.store.cpuMs, o.floor.cpuMs).c_str(), fmtRatio(o.store.cpuMs, o.raw.cpuMs).c_str(),
                fmtRatio(o.store.cpuMs, o.decoded.cpuMs).c_str());
    std::printf("  peak memory: store/floor %s, store/SQLite raw %s, store/SQLite decoded %s\n",
                fmtRatio(o.store.peakKib, o.floor.peakKib).c_str(), fmtRatio(o.store.peakKib, o.raw.peakKib).c_str(),
                fmtRatio(o.store.peakKib, o.decoded.peakKib).c_str());
}

bool transparentHugePagesAvailable() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(in, line);
    return line.find("[always]") != std::string::npos || line.find("[madvise]") != std::string::npos;
}

OpenSection runOpenSection(Context& ctx) {
    const QString dir = subdir(ctx.root, QStringLiteral("open"));
    const QString data = QDir(dir).filePath(Box::dataFileName(kBoxName));
    const QString dbPath = QDir(dir).filePath(QStringLiteral("kv.db"));
    int64_t encodedBytes = 0;
    {
        ReportSource source(1);
        FrameFileWriter file(data);
        Sqlite db(dbPath);
        db.createTable();
        sqlite3_stmt* insert = db.prepare("INSERT INTO kv(key, value) VALUES(?, ?)");
        db.exec("BEGIN");
        for (int i = 0; i < kOpenReports; ++i) {
            const Item item = source.make(source.newKey());
            file.add(item.key, item.value);
            const QByteArray value = encodeValue(*ctx.registry, item.value);
            encodedBytes += value.size();
            db.put(insert, item.key, value);
        }
        db.exec("COMMIT");
    }
    std::printf("\n(a) Opening the \"reports\" box of %d reports (each load in a fresh process)\n", kOpenReports);
    std::printf("  %.0f bytes per encoded report on average; data file %.1f MiB, SQLite file %.1f MiB\n",
                double(encodedBytes) / kOpenReports, double(QFileInfo(data).size()) / 1048576.0,
                double(QFileInfo(dbPath).size()) / 1048576.0);
    std::fflush(stdout);

    OpenSection o;
    static_cast<OpenLoads&>(o) = measureOpenLoads(dir, data, dbPath, false);
    printOpenLoads(o);
    std::printf("  (CPU and page faults are medians for the measured load alone; the store maps its file, so the\n"
                "   file's pages count in its peak while it scans)\n");
    std::fflush(stdout);

    if (transparentHugePagesAvailable()) {
        std::printf("\n  The same loads with malloc on transparent huge pages (GLIBC_TUNABLES=%s),\n"
                    "  to show how much of the above is page faults:\n",
                    kHugePageTunable);
        std::fflush(stdout);
        o.hugePages = measureOpenLoads(dir, data, dbPath, true);
        printOpenLoads(*o.hugePages);
    }
    std::fflush(stdout);
    return o;
}

// SQLite with synchronous=FULL waits for the disk on every insert; a tenth of the puts shows its
// rate without making the run ten times longer.
constexpr int kFullSyncInserts = kPuts / 10;

struct PutSection {
    PutFigures store;
    std::vector<double> sqlite;          // synchronous=NORMAL, kPuts inserts
    std::vector<double> sqliteFullSync;  // synchronous=FULL, kFullSyncInserts inserts
};

PutSection runPutSection(Context& ctx) {
    std::printf("\n(b) %d puts of new keys into an empty box / %d INSERT OR REPLACE in autocommit (WAL)\n", kPuts, kPuts);
    std::fflush(stdout);
    PutSection p;
    p.store = measureStorePuts(ctx.root, ctx.items());
    p.sqlite = measureSqliteInserts(ctx.root, ctx.items(), "NORMAL", kPuts);
    p.sqliteFullSync = measureSqliteInserts(ctx.root, ctx.items(), "FULL", kFullSyncInserts);

    std::vector<double> perInsert, perFullInsert;
    for (double m : p.sqlite) perInsert.push_back(m * 1000 / kPuts);
    for (double m : p.sqliteFullSync) perFullInsert.push_back(m * 1000 / kFullSyncInserts);
    const double storeTotal = median(p.store.totalMs), sqliteTotal = median(p.sqlite);
    const double ui = median(p.store.uiUsPerPut), sqlitePer = median(perInsert);
    const double storePer = storeTotal * 1000 / kPuts;
    Table t({"figure", "median", "runs", "per put", "store / SQLite"});
    t.row({"store: first put until flush() (all synced to disk)", fmtMs(storeTotal), fmtRuns(p.store.totalMs, fmtMs),
           fmtUs(storePer), fmtRatio(storeTotal, sqliteTotal)});
    t.row({"store: calling thread inside put() (aim < 20 µs)", fmtUs(ui), fmtRuns(p.store.uiUsPerPut, fmtUs), fmtUs(ui),
           fmtRatio(ui, sqlitePer)});
    t.row({"store:   the first put() (starts the worker)", fmtUs(median(p.store.firstUs)), fmtRuns(p.store.firstUs, fmtUs), "-", "-"});
    t.row({"store:   one put() call, median", fmtUs(median(p.store.p50Us)), fmtRuns(p.store.p50Us, fmtUs), "-", "-"});
    t.row({"store:   one put() call, 99th percentile", fmtUs(median(p.store.p99Us)), fmtRuns(p.store.p99Us, fmtUs), "-", "-"});
    t.row({"store:   one put() call, slowest after the first", fmtUs(median(p.store.maxUs)), fmtRuns(p.store.maxUs, fmtUs), "-",
           "-"});
    auto count = [](double v) { return format("%.0f", v); };
    t.row({"store:   calling-thread CPU in the put loop", fmtUs(median(p.store.loopCpuUsPerPut)),
           fmtRuns(p.store.loopCpuUsPerPut, fmtUs), fmtUs(median(p.store.loopCpuUsPerPut)), "-"});
    t.row({"store:   put loop: preemptions / waits of that thread", count(median(p.store.involuntary)) + " / " +
           count(median(p.store.voluntary)), fmtRuns(p.store.involuntary, count) + " / " + fmtRuns(p.store.voluntary, count), "-", "-"});
    t.row({"store: calling-thread CPU, puts + completions", fmtUs(median(p.store.uiCpuUsPerPut)),
           fmtRuns(p.store.uiCpuUsPerPut, fmtUs), fmtUs(median(p.store.uiCpuUsPerPut)), "-"});
    t.row({"SQLite NORMAL: encode + INSERT, own txn each", fmtMs(sqliteTotal), fmtRuns(p.sqlite, fmtMs), fmtUs(sqlitePer),
           "-"});
    const double fullPer = median(perFullInsert);
    t.row({format("SQLite FULL: the same, %d inserts", kFullSyncInserts), fmtMs(median(p.sqliteFullSync)),
           fmtRuns(p.sqliteFullSync, fmtMs), fmtUs(fullPer), fmtRatio(storePer, fullPer) + " per put"});
    t.print();
    std::printf("  (a put returns once memory has changed and the write is queued; the box's worker encodes,\n"
                "   writes and syncs, one sync for every batch of puts that queued up meanwhile, and the put's\n"
                "   task completes after that sync. The SQLite insert is synchronous: its per-insert time is what\n"
                "   the caller waits. In WAL mode, synchronous=NORMAL syncs only at checkpoints, so its commits\n"
                "   may be lost to a power cut; FULL syncs every commit, as the store's acknowledgement does.)\n");
    std::fflush(stdout);
    return p;
}

struct CompactionSection {
    CompactionFigures synced, unsynced;
    VacuumFigures vacuum;
};

CompactionSection runCompactionSection(Context& ctx) {
    const QString dir = subdir(ctx.root, QStringLiteral("compact-template"));
    const QString data = QDir(dir).filePath(Box::dataFileName(kBoxName));
    const QString dbPath = QDir(dir).filePath(QStringLiteral("kv.db"));
    Item extra;
    {
        ReportSource source(3);
        std::vector<QString> keys;
        keys.reserve(kCompactionLive);
        for (int i = 0; i < kCompactionLive; ++i) keys.push_back(source.newKey());
        FrameFileWriter file(data);
        Sqlite db(dbPath);
        db.createTable();
        sqlite3_stmt* insert = db.prepare("INSERT INTO kv(key, value) VALUES(?, ?)");
        sqlite3_stmt* remove = db.prepare("DELETE FROM kv WHERE key = ?");
        std::vector<QString> doomed;
        doomed.reserve(kCompactionLive);
        db.exec("BEGIN");
        // First versions of every key, then the second versions in another order, as edits come in.
        for (const QString& key : keys) {
            const Item item = source.make(key);
            file.add(item.key, item.value);
            db.put(insert, item.key, encodeValue(*ctx.registry, item.value));
            // SQLite reuses an overwritten row's space at once, so its dead rows are rows deleted later,
            // interleaved with the live ones.
            const Item gone = source.make(source.newKey());
            db.put(insert, gone.key, encodeValue(*ctx.registry, gone.value));
            doomed.push_back(gone.key);
        }
        std::vector<QString> order = keys;
        std::shuffle(order.begin(), order.end(), std::mt19937_64(4));
        for (const QString& key : order) {
            const Item item = source.make(key);
            file.add(item.key, item.value);
        }
        for (const QString& key : doomed) {
            const QByteArray k = key.toUtf8();
            sqlite3_bind_text(remove, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
            db.step(remove);
        }
        db.exec("COMMIT");
        extra = source.make(source.newKey());
    }
    std::printf("\n(c) Compacting %d live + %d dead frames / VACUUM of %d live + %d deleted rows\n", kCompactionLive,
                kCompactionLive, kCompactionLive, kCompactionLive);
    std::fflush(stdout);

    CompactionSection c;
    c.synced = measureStoreCompaction(ctx.root, data, extra, StoreIo::real(), QStringLiteral("sync"));
    c.unsynced = measureStoreCompaction(ctx.root, data, extra, std::make_shared<NoSyncIo>(), QStringLiteral("nosync"));
    c.vacuum = measureSqliteVacuum(ctx.root, dbPath);

    Table t({"figure", "median", "runs", "file before -> after", "store / VACUUM"});
    const double v = median(c.vacuum.vacuumMs);
    auto sizes = [](int64_t a, int64_t b) { return format("%.1f -> %.1f MiB", double(a) / 1048576.0, double(b) / 1048576.0); };
    t.row({"store: the put that compacts (fsync file + dir)", fmtMs(median(c.synced.ms)), fmtRuns(c.synced.ms, fmtMs),
           sizes(c.synced.sizeBefore, c.synced.sizeAfter), fmtRatio(median(c.synced.ms), v)});
    t.row({"store: the same without fsync", fmtMs(median(c.unsynced.ms)), fmtRuns(c.unsynced.ms, fmtMs),
           sizes(c.unsynced.sizeBefore, c.unsynced.sizeAfter), fmtRatio(median(c.unsynced.ms), v)});
    t.row({"SQLite: VACUUM (WAL, synchronous=OFF)", fmtMs(v), fmtRuns(c.vacuum.vacuumMs, fmtMs),
           sizes(c.vacuum.sizeBefore, c.vacuum.sizeAfter), "-"});
    t.row({"SQLite: VACUUM + wal_checkpoint(TRUNCATE)", fmtMs(median(c.vacuum.withCheckpointMs)),
           fmtRuns(c.vacuum.withCheckpointMs, fmtMs), "-", "-"});
    t.row({"(store: Box::open of the 50,000-frame file)", fmtMs(median(c.synced.openMs)), fmtRuns(c.synced.openMs, fmtMs), "-",
           "-"});
    t.print();
    std::fflush(stdout);
    return c;
}

CodecFigures runCodecSection(Context& ctx) {
    std::printf("\nPer-report codec cost (this thread, %d reports)\n", kPuts);
    const CodecFigures codec = measureCodec(ctx.items());
    Table t({"figure", "per report"});
    t.row({"encodeFrame (tagged value + CRC-32)", fmtUs(codec.encodeUs)});
    t.row({"scanFrames (CRC-32 + decode to a Report)", fmtUs(codec.decodeUs)});
    t.print();
    std::fflush(stdout);
    return codec;
}

void printSummary(const OpenSection& o, const PutSection& p, const CompactionSection& c) {
    std::printf("\nSummary (medians)\n");
    const double sqlitePer = median(p.sqlite) * 1000 / kPuts;
    Table t({"load", "store", "floor", "SQLite", "store/floor", "store/SQLite"});
    t.row({"(a) open, time", fmtMs(o.store.medianMs()), fmtMs(o.floor.medianMs()), fmtMs(o.decoded.medianMs()) + " read+decode",
           fmtRatio(o.store.medianMs(), o.floor.medianMs()), fmtRatio(o.store.medianMs(), o.decoded.medianMs())});
    t.row({"", "", "", fmtMs(o.raw.medianMs()) + " raw read", "", fmtRatio(o.store.medianMs(), o.raw.medianMs())});
    t.row({"(a) open, CPU", fmtMs(o.store.cpuMs), fmtMs(o.floor.cpuMs), fmtMs(o.decoded.cpuMs) + " read+decode",
           fmtRatio(o.store.cpuMs, o.floor.cpuMs), fmtRatio(o.store.cpuMs, o.decoded.cpuMs)});
    t.row({"", "", "", fmtMs(o.raw.cpuMs) + " raw read", "", fmtRatio(o.store.cpuMs, o.raw.cpuMs)});
    if (o.hugePages) {
        const OpenLoads& h = *o.hugePages;
        t.row({"(a) open, time, huge-page malloc", fmtMs(h.store.medianMs()), fmtMs(h.floor.medianMs()),
               fmtMs(h.decoded.medianMs()) + " read+decode", fmtRatio(h.store.medianMs(), h.floor.medianMs()),
               fmtRatio(h.store.medianMs(), h.decoded.medianMs())});
        t.row({"", "", "", fmtMs(h.raw.medianMs()) + " raw read", "", fmtRatio(h.store.medianMs(), h.raw.medianMs())});
    }
    t.row({"(a) open, peak RSS growth", fmtMiB(o.store.peakKib), fmtMiB(o.floor.peakKib), fmtMiB(o.decoded.peakKib) + " read+decode",
           fmtRatio(o.store.peakKib, o.floor.peakKib), fmtRatio(o.store.peakKib, o.decoded.peakKib)});
    t.row({"", "", "", fmtMiB(o.raw.peakKib) + " raw read", "", fmtRatio(o.store.peakKib, o.raw.peakKib)});
    t.row({"(b) 10,000 puts until on disk (SQLite NORMAL)", fmtMs(median(p.store.totalMs)), "-", fmtMs(median(p.sqlite)), "-",
           fmtRatio(median(p.store.totalMs), median(p.sqlite))});
    t.row({"(b) per put on the calling thread", fmtUs(median(p.store.uiUsPerPut)), "-", fmtUs(sqlitePer), "-",
           fmtRatio(median(p.store.uiUsPerPut), sqlitePer)});
    t.row({"(c) compaction (fsync) vs VACUUM", fmtMs(median(c.synced.ms)), "-", fmtMs(median(c.vacuum.vacuumMs)), "-",
           fmtRatio(median(c.synced.ms), median(c.vacuum.vacuumMs))});
    t.row({"(c) compaction (no fsync) vs VACUUM", fmtMs(median(c.unsynced.ms)), "-", fmtMs(median(c.vacuum.vacuumMs)), "-",
           fmtRatio(median(c.unsynced.ms), median(c.vacuum.vacuumMs))});
    t.print();
}

int benchMain(const QString& only) {
    static const QStringList sections = {QStringLiteral("open"), QStringLiteral("puts"), QStringLiteral("compaction"),
                                         QStringLiteral("codec")};
    if (!only.isEmpty() && !sections.contains(only)) {
        std::fprintf(stderr, "store_bench: --only takes one of %s\n", qPrintable(sections.join(QStringLiteral(", "))));
        return 2;
    }
    auto wanted = [&](const char* name) { return only.isEmpty() || only == QLatin1String(name); };

    const auto wallStart = SteadyClock::now();
    Context ctx;
    if (!ctx.root.isValid()) throw std::runtime_error("cannot create a temporary directory under /tmp");

    std::printf("Corvanta box store benchmark\n");
    std::printf("  machine : %s, %u hardware threads, %s\n", cpuModel().c_str(), std::thread::hardware_concurrency(),
                qPrintable(QSysInfo::prettyProductName()));
    std::printf("  load    : one-minute load average %s at start\n", loadAverage().c_str());
    std::printf("  memory  : first touch of fresh memory costs %.2f µs per 4 KiB page here\n", firstTouchUsPerPage());
    std::printf("  versions: Qt %s, SQLite %s; timed figures are the median of %d runs\n", qVersion(), sqlite3_libversion(), kRuns);
    std::printf("  files   : %s (page cache warm: every file is written just before it is read)\n", qPrintable(ctx.root.path()));
    std::fflush(stdout);

    OpenSection o;
    PutSection p;
    CompactionSection c;
    if (wanted("open")) o = runOpenSection(ctx);
    if (wanted("puts")) p = runPutSection(ctx);
    if (wanted("compaction")) c = runCompactionSection(ctx);
    if (wanted("codec")) runCodecSection(ctx);
    if (only.isEmpty()) printSummary(o, p, c);
    std::printf("\nwhole run: %.1f s\n", msSince(wallStart) / 1000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        const QStringList args = app.arguments();
        if (args.size() >= 4 && args[1] == QLatin1String("--child")) return childMain(args[2], args[3]);
        QString only;
        for (int i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == QLatin1String("--only")) only = args[i + 1];
            if (args[i] == QLatin1String("--reports")) kOpenReports = std::max(1, args[i + 1].toInt());
        }
        return benchMain(only);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "store_bench: %s\n", e.what());
        return 1;
    }
}
