// The scripted demo (corvanta-demo) as a user runs it: a dictation of the test's own, spoken by
// espeak-ng and recorded through the file-fed microphone, must end in a finalized report whose PDF
// holds the dictated values; wrong input must end early with a reason.

#include "audio_fixtures.h"
#include "interchange_tools.h"
#include "pdf_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace corvanta {
namespace {

const QString kDictation = QStringLiteral(
    "Transabdominal scan. Single live intrauterine pregnancy. Crown rump length fifteen millimetres, "
    "consistent with eight weeks and one day. Fetal heart rate one hundred and forty two beats per minute. "
    "Yolk sac is seen. Impression: single live intrauterine pregnancy.");

struct DemoRun {
    int exitCode = -1;
    QString out;
    QString err;
};

DemoRun runDemo(const QStringList& arguments, int seconds = 240) {
    QProcess demo;
    demo.start(QStringLiteral(CORVANTA_BIN_DIR "/corvanta-demo"), arguments);
    DemoRun run;
    if (!demo.waitForFinished(seconds * 1000)) {
        demo.kill();
        demo.waitForFinished(5000);
    } else {
        run.exitCode = demo.exitStatus() == QProcess::NormalExit ? demo.exitCode() : -1;
    }
    run.out = QString::fromUtf8(demo.readAllStandardOutput());
    run.err = QString::fromUtf8(demo.readAllStandardError());
    return run;
}

QString write(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0) throw std::runtime_error("cannot write");
    return path;
}

TEST(DemoTest, ADictationEndsInAFinalizedReportWhosePdfHoldsItsValues) {
    QTemporaryDir dir;
    const QString wav = speakDictation(dir.filePath(QStringLiteral("dictation.wav")), kDictation);
    const QString transcript = write(dir.filePath(QStringLiteral("dictation.txt")), kDictation);
    const QString out = dir.filePath(QStringLiteral("demo"));

    // The hospital's systems on loopback: a recording FHIR server and an MLLP listener (python-hl7).
    const bool peers = hl7ParserMissing().isEmpty();
    std::unique_ptr<PythonPeer> fhir, hl7;
    QStringList arguments{
        QStringLiteral("--out"),        out,        QStringLiteral("--wav"),       wav,
        QStringLiteral("--transcript"), transcript, QStringLiteral("--scan-type"), QStringLiteral("Early OB – CRL")};
    if (peers) {
        fhir = std::make_unique<PythonPeer>(QStringLiteral("fhir_stand_in.py"), QStringList{});
        hl7 = std::make_unique<PythonPeer>(QStringLiteral("mllp_listener.py"),
                                           QStringList{QStringLiteral("--script"), QStringLiteral("AA")});
        arguments << QStringLiteral("--fhir") << QStringLiteral("http://127.0.0.1:%1/fhir").arg(fhir->port())
                  << QStringLiteral("--hl7") << QStringLiteral("127.0.0.1:%1").arg(hl7->port());
    } else {
        std::cout << "[  SKIPPED ] delivery to the hospital's systems: " << hl7ParserMissing().toStdString() << "\n";
    }
    const DemoRun run = runDemo(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();

    // Every picture it names was written, in order, and the screens on the way are among them.
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList pictures;
    for (const QString& line : lines)
        if (line.startsWith(QLatin1String("picture: "))) pictures << line.mid(9);
    for (const QString& p : pictures) EXPECT_GT(QFileInfo(p).size(), 1000) << p.toStdString();
    for (const char* screen : {"new-scan", "recording", "editor", "reviewed", "finalize-question", "preview"})
        EXPECT_TRUE(std::any_of(pictures.begin(), pictures.end(), [&](const QString& p) { return p.contains(QLatin1String(screen)); }))
            << screen;

    // The last line is the report's values.
    const auto values = nlohmann::json::parse(lines.last().toStdString(), nullptr, false);
    ASSERT_TRUE(values.is_object()) << lines.last().toStdString();
    EXPECT_EQ(values["status"], "finalized");
    const std::string all = values["values"].dump();
    EXPECT_NE(all.find("15"), std::string::npos) << all;
    EXPECT_NE(all.find("142"), std::string::npos) << all;
    EXPECT_FALSE(values.contains("fetuses"));  // a singleton's line is as it was
    // The CRL scan dates its pregnancy: the age by dates is its own.
    ASSERT_TRUE(values["pregnancy"].is_object()) << values.dump();
    EXPECT_EQ(values["pregnancy"]["datedBy"], "crl");
    EXPECT_EQ(values["pregnancy"]["gaByDates"], "8w 1d");
    EXPECT_EQ(values["pregnancy"]["datedByThisScan"], true);
    EXPECT_FALSE(values["pregnancy"]["edd"].get<std::string>().empty());

    QFile pdf(QDir(out).filePath(QStringLiteral("report.pdf")));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QString text = pdfText(pdf.readAll()).simplified();
    EXPECT_TRUE(text.contains(QLatin1String("Demo Patient"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("15 mm"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("142"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("8w 1d")) || text.contains(QLatin1String("8 weeks 1 day"))) << text.toStdString();

    // The same report beside the PDF, for the hospital's systems.
    EXPECT_GT(QFileInfo(QDir(out).filePath(QStringLiteral("report.fhir.json"))).size(), 1000);
    EXPECT_GT(QFileInfo(QDir(out).filePath(QStringLiteral("report.hl7"))).size(), 1000);
    if (!peers) return;

    // Delivered to both, once each, and what they received is the signed report.
    ASSERT_TRUE(values["delivered"].is_array()) << values.dump();
    ASSERT_EQ(values["delivered"].size(), 2u) << values.dump();
    for (const auto& d : values["delivered"]) EXPECT_FALSE(d["sentAt"].get<std::string>().empty()) << d.dump();
    const QStringList bundles = fhir->logged(QStringLiteral("*.json"));
    ASSERT_EQ(bundles.size(), 1);
    QFile received(bundles[0]);
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    const auto bundle = nlohmann::json::parse(received.readAll().toStdString(), nullptr, false);
    bool crl = false;
    for (const auto& e : bundle["entry"]) {
        const auto& r = e["resource"];
        if (r["resourceType"] == "DiagnosticReport") {
            EXPECT_EQ(r["status"], "final");
        }
        if (r["resourceType"] == "Observation" && r["code"]["coding"][0]["code"] == "11957-8") {
            crl = true;
            EXPECT_EQ(r["valueQuantity"]["value"], 15);
            EXPECT_EQ(r["valueQuantity"]["code"], "mm");
        }
    }
    EXPECT_TRUE(crl) << bundle.dump();
    const QStringList messages = hl7->logged(QStringLiteral("*.hl7"));
    ASSERT_EQ(messages.size(), 1);
    const auto parsed = parseHl7Files(messages);
    EXPECT_EQ(hl7Field(parsed[messages[0]], QStringLiteral("OBR"), 25), QStringLiteral("F"));
    EXPECT_EQ(hl7Field(parsed[messages[0]], QStringLiteral("PID"), 5), QStringLiteral("Demo Patient"));
    if (const QString missing = fhirValidatorMissing(); !missing.isEmpty()) {
        std::cout << "[  SKIPPED ] the FHIR validator's verdict: " << missing.toStdString() << "\n";
        return;
    }
    const FhirVerdict verdict = validateFhirFiles(bundles).value(bundles[0]);
    EXPECT_EQ(verdict.errors, 0) << verdict.messages.join(QLatin1Char('\n')).toStdString();
}

// A twin dictation's draft: each fetus with its name and its own values, the pregnancy's fields
// once, and the weight discordance calculated with its method.
TEST(DemoTest, ATwinDictationGivesEachFetusItsOwnValues) {
    QTemporaryDir dir;
    const QString twins = QStringLiteral(
        "Transabdominal scan. Dichorionic diamniotic twin pregnancy, the lambda sign is seen. Twin A: cephalic "
        "presentation. Abdominal circumference two hundred and seventy millimetres. Estimated fetal weight one "
        "thousand "
        "six hundred and fifty grams. Twin B: breech presentation. Abdominal circumference two hundred and thirty five "
        "millimetres. Estimated fetal weight one thousand two hundred grams. Impression: twin B measures smaller.");
    // The microphone records a short take; the service answers with the whole dictation's text.
    const QString wav = speakDictation(dir.filePath(QStringLiteral("twins.wav")), QStringLiteral("Twin pregnancy."));
    const QString transcript = write(dir.filePath(QStringLiteral("twins.txt")), twins);
    const DemoRun run = runDemo({QStringLiteral("--out"), dir.filePath(QStringLiteral("demo")), QStringLiteral("--wav"),
                                 wav, QStringLiteral("--transcript"), transcript, QStringLiteral("--scan-type"),
                                 QStringLiteral("Obstetric Scan"), QStringLiteral("--draft")});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const auto draft = nlohmann::json::parse(lines.last().toStdString(), nullptr, false);
    ASSERT_TRUE(draft.is_object()) << lines.last().toStdString();
    const auto& values = draft["values"];
    EXPECT_EQ(values["fetal_number"], "2");
    EXPECT_EQ(values["chorionicity"], "Dichorionic");
    EXPECT_EQ(values["amnionicity"], "Diamniotic");
    for (const auto& [key, value] : values.items()) EXPECT_EQ(key.rfind("fetus", 0), std::string::npos) << key;
    ASSERT_TRUE(draft["fetuses"].is_array()) << draft.dump();
    ASSERT_EQ(draft["fetuses"].size(), 2u);
    EXPECT_EQ(draft["fetuses"][0]["label"], "Twin A");
    EXPECT_EQ(draft["fetuses"][0]["values"]["ac"], "270");
    EXPECT_EQ(draft["fetuses"][0]["values"]["presentation"], "Cephalic");
    EXPECT_EQ(draft["fetuses"][1]["label"], "Twin B");
    EXPECT_EQ(draft["fetuses"][1]["values"]["efw"], "1200");
    EXPECT_TRUE(draft["fetuses"][1].contains("growth"));
    EXPECT_EQ(values["efw_discordance_1_2"], "27.3");
    EXPECT_NE(
        draft["calculated"]["efw_discordance_1_2"]["method"].get<std::string>().find("(larger − smaller) / larger"),
        std::string::npos);
}

// Real speech through the whole program: a dictation read aloud by espeak-ng and by two neural voices
// (American and British English, piper), recorded through the microphone path and transcribed by the
// reporting service with a real speech model, must reach the draft with its spoken measurements as
// numbers. scripts/test fetches the model (CORVANTA_TEST_SPEECH_MODEL) and makes the venv with the
// neural voices (CORVANTA_TEST_SPEECH_PYTHON); without the model the test says so and is skipped.
const QString kSpokenDictation = QStringLiteral(
    "Transvaginal scan. Crown rump length fifteen millimetres. Fetal heart rate one hundred and forty two beats per "
    "minute. Yolk sac is seen.");

QStringList neuralRecordings(const QString& dir, const QString& text) {
    const QString python = qEnvironmentVariable("CORVANTA_TEST_SPEECH_PYTHON");
    if (python.isEmpty() || !QFileInfo(python).isExecutable()) return {};
    QProcess voices;
    voices.start(python, {QStringLiteral(CORVANTA_SOURCE_DIR "/tools/speech-voices/make_voices.py"),
                          QStringLiteral("--out"), dir, QStringLiteral("--voice"), QStringLiteral("piper-us-ljspeech"),
                          QStringLiteral("--voice"), QStringLiteral("piper-gb-cori"), QStringLiteral("--text"), text,
                          QStringLiteral("--name"), QStringLiteral("dictation")});
    if (!voices.waitForFinished(180'000) || voices.exitCode() != 0) {
        ADD_FAILURE() << "the neural voices failed: " << voices.readAllStandardError().toStdString();
        return {};
    }
    return {dir + QStringLiteral("/piper-us-ljspeech/clean/dictation.wav"),
            dir + QStringLiteral("/piper-gb-cori/clean/dictation.wav")};
}

TEST(DemoTest, RealSpeechArrivesAsNumbersInTheDraft) {
    const QString model = qEnvironmentVariable("CORVANTA_TEST_SPEECH_MODEL");
    if (model.isEmpty() || !QFileInfo(model).isFile())
        GTEST_SKIP() << "no speech model: scripts/test sets CORVANTA_TEST_SPEECH_MODEL";
    QTemporaryDir dir;
    QStringList recordings{speakDictation(dir.filePath(QStringLiteral("espeak.wav")), kSpokenDictation)};
    recordings << neuralRecordings(dir.filePath(QStringLiteral("voices")), kSpokenDictation);
    for (const QString& wav : recordings) {
        SCOPED_TRACE(wav.toStdString());
        const QString out = dir.filePath(QStringLiteral("demo-%1").arg(recordings.indexOf(wav)));
        const DemoRun run =
            runDemo({QStringLiteral("--out"), out, QStringLiteral("--wav"), wav, QStringLiteral("--model"), model,
                     QStringLiteral("--scan-type"), QStringLiteral("Early OB – CRL"), QStringLiteral("--draft")});
        ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const auto draft = nlohmann::json::parse(lines.last().toStdString(), nullptr, false);
        ASSERT_TRUE(draft.is_object()) << lines.last().toStdString();
        const auto& values = draft["values"];
        // Every value that is a number (the draft keeps them as the editor shows them, in text).
        std::vector<double> numbers;
        for (const auto& [key, value] : values.items()) {
            bool isNumber = false;
            const double n =
                value.is_number()
                    ? value.get<double>()
                    : QString::fromStdString(value.is_string() ? value.get<std::string>() : "").toDouble(&isNumber);
            if (value.is_number() || isNumber) numbers.push_back(n);
        }
        const auto has = [&](double n) { return std::find(numbers.begin(), numbers.end(), n) != numbers.end(); };
        EXPECT_TRUE(has(15)) << values.dump();
        EXPECT_TRUE(has(142)) << values.dump();
        // Nothing else was made up from the speech: every number is one that was said or one derived from them.
        for (double n : numbers) EXPECT_TRUE(n == 15 || n == 142 || n < 15) << n << " in " << values.dump();
    }
}

TEST(DemoTest, WrongInputEndsEarlyAndSaysWhy) {
    QTemporaryDir dir;
    const QString notAudio = write(dir.filePath(QStringLiteral("notes.wav")), QStringLiteral("not audio"));
    const QString transcript = write(dir.filePath(QStringLiteral("t.txt")), kDictation);
    const QString out = dir.filePath(QStringLiteral("demo"));
    const struct {
        QStringList arguments;
        int exitCode;
        const char* says;
    } cases[] = {
        {{}, 2, "--out DIR is required"},
        {{QStringLiteral("--out"), out, QStringLiteral("--scan-type"), QStringLiteral("CRL")}, 2, "--scan-type must be one of"},
        {{QStringLiteral("--out"), out, QStringLiteral("--wav"), dir.filePath(QStringLiteral("gone.wav"))}, 2, "no such file"},
        {{QStringLiteral("--out"), out, QStringLiteral("--wav"), notAudio, QStringLiteral("--transcript"), transcript},
         1,
         "step \"record\" failed"},
    };
    for (const auto& c : cases) {
        const DemoRun run = runDemo(c.arguments, 120);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.says << "\n" << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QLatin1String(c.says))) << run.err.toStdString();
    }
}

}  // namespace
}  // namespace corvanta
