// The reporting service, as the program's client meets it: the real executable, over HTTP on
// loopback.
#include "stand_in_service.h"
#include "tiny_whisper_model.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

namespace corvanta {

using nlohmann::json;

namespace {

// A mono 16-bit PCM WAV file of silence.
std::string silentWav(double seconds, int sampleRate = 8000) {
    const auto dataSize = std::uint32_t(seconds * sampleRate) * 2;
    std::string wav;
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) wav += char((v >> (8 * i)) & 0xff); };
    auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) wav += char((v >> (8 * i)) & 0xff); };
    wav += "RIFF";
    u32(36 + dataSize);
    wav += "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(std::uint32_t(sampleRate));
    u32(std::uint32_t(sampleRate) * 2);
    u16(2);
    u16(16);
    wav += "data";
    u32(dataSize);
    wav.append(dataSize, '\0');
    return wav;
}

std::string sha256Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// Writes a file that only this user can read: dictations are patients' data, even in tests.
void writePrivateFile(const QString& path, const std::string& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_EQ(file.write(text.data(), qint64(text.size())), qint64(text.size()));
}

// A connection to the service, for requests sent whole or piece by piece; -1 when it cannot be made.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `request` as it stands on a fresh connection and reads the answer until the service closes
// the connection (or 10 s pass): for requests no HTTP library would send, such as a declared length
// that never arrives.
std::string rawExchange(int port, const std::string& request) {
    const int fd = connectTo(port);
    if (fd < 0) return {};
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    while (true) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return answer;
}

const std::string uploadPath = "/api/v1/pipeline/audio-to-report";

class ReportingServiceTest : public ::testing::Test {
protected:
    explicit ReportingServiceTest(QStringList args = {}) : service(std::move(args)), client("127.0.0.1", service.port()) {
        client.set_read_timeout(20);
    }

    httplib::Result postJson(const std::string& path, const json& body, const httplib::Headers& headers = {}) {
        return client.Post(path.c_str(), headers, body.dump(), "application/json");
    }

    httplib::Result upload(const httplib::MultipartFormDataItems& items, const httplib::Headers& headers = {}) {
        return client.Post(uploadPath.c_str(), headers, items);
    }

    static httplib::MultipartFormDataItems audioForm(const std::string& audio, const std::string& templateOverride = {}) {
        httplib::MultipartFormDataItems items{{"language", "en", "", ""}, {"scan_type_hint", "early_obstetric", "", ""},
                                              {"case_id", "6f1c2a4e-0000-4000-8000-000000000001", "", ""}};
        if (!templateOverride.empty()) items.push_back({"template_override", templateOverride, "", ""});
        items.push_back({"file", audio, "take.wav", "audio/wav"});
        return items;
    }

    // The status and the parsed body of an answer that must have arrived.
    static std::pair<int, json> answer(const httplib::Result& result) {
        if (!result) {
            ADD_FAILURE() << "no answer: " << httplib::to_string(result.error());
            return {0, nullptr};
        }
        return {result->status, json::parse(result->body, nullptr, false)};
    }

    static void expectError(const httplib::Result& result, int status, const std::string& code) {
        const auto [got, body] = answer(result);
        EXPECT_EQ(got, status) << (result ? result->body : "");
        ASSERT_TRUE(body.is_object() && body.contains("error")) << (result ? result->body : "");
        EXPECT_EQ(body["error"]["code"], code);
        EXPECT_TRUE(body["error"]["message"].is_string());
        EXPECT_FALSE(body["error"]["message"].get<std::string>().empty());
        EXPECT_TRUE(body["error"]["details"].is_object());
    }

    StandInService service;
    httplib::Client client;
};

// ---- the calls -------------------------------------------------------------------------------

TEST_F(ReportingServiceTest, HealthAnnouncesTheLimitsAndMergesConfiguredExtras) {
    auto [status, body] = answer(client.Get("/health"));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body["limits"], (json{{"max_audio_bytes", 4450000}, {"max_audio_seconds", 360}, {"assumed_bitrate_kbps", 96}}));

    // A merge patch: members given replace, null removes, the rest stay.
    service.configure({{"max_audio_seconds", 90},
                       {"health", {{"version", "9.9"}, {"limits", {{"max_audio_bytes", "300"}, {"assumed_bitrate_kbps", nullptr}}}}}});
    std::tie(status, body) = answer(client.Get("/health"));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body["version"], "9.9");
    EXPECT_EQ(body["limits"], (json{{"max_audio_bytes", "300"}, {"max_audio_seconds", 90}}));
}

TEST_F(ReportingServiceTest, AudioToReportAnswersEveryMemberTheClientReads) {
    const auto [status, body] = answer(upload(audioForm(silentWav(1.0), "CRL_STAGE")));
    ASSERT_EQ(status, 200);

    EXPECT_TRUE(body["request_id"].is_string());
    EXPECT_EQ(body["transcription"]["language"], "en");
    EXPECT_FALSE(body["transcription"]["transcript"].get<std::string>().empty());

    // Every upload is answered with the transcript file the service was started with (--transcript),
    // and the findings are read from it.
    EXPECT_EQ(body["transcription"]["transcript"], StandInService::defaultTranscript().toStdString());
    const auto& findings = body["extracted_findings"]["findings"];
    EXPECT_EQ(findings["crl_mm"], 18.2);
    EXPECT_EQ(findings["fetal_cardiac_activity"]["fhr_bpm"], 152);
    EXPECT_TRUE(findings["fetal_cardiac_activity"]["fhr_bpm"].is_number_integer());
    EXPECT_EQ(findings["fetal_cardiac_activity"]["present"], true);
    EXPECT_EQ(findings["gestational_age"], (json{{"weeks", 8}, {"days", 3}}));
    EXPECT_EQ(body["warnings"], json::array());

    EXPECT_EQ(body["template"]["id"], "CRL_STAGE");
    EXPECT_TRUE(body["template"]["name"].is_string());
    EXPECT_TRUE(body["template"]["selection_reason"].is_string());
    EXPECT_EQ(body["template"]["confidence"], 1.0);
    EXPECT_EQ(body["template"]["manual_review_required"], false);

    const auto& report = body["report"];
    EXPECT_EQ(report["status"], "draft");
    EXPECT_EQ(report["title"], body["template"]["name"]);
    for (const char* section : {"findings", "impression"}) {
        ASSERT_TRUE(report["sections"][section].is_array()) << section;
        for (const auto& line : report["sections"][section]) EXPECT_TRUE(line.is_string()) << section;
    }
    EXPECT_TRUE(report["sections"]["morphology_remarks"].is_string());
    const auto rendered = report["rendered_text"].get<std::string>();
    EXPECT_NE(rendered.find(report["sections"]["findings"][0].get<std::string>()), std::string::npos);
    EXPECT_TRUE(body["manual_review_required"].is_boolean());
}

TEST_F(ReportingServiceTest, AudioToReportTemplateFollowsTheHintWhenNoneIsRequested) {
    struct Case {
        const char* hint;
        const char* expected;
    };
    // The dictation of an early scan has a crown–rump length: the CRL stage among the early templates.
    for (const auto& c : {Case{"obstetric", "OBSTETRIC_SCAN"}, Case{"early_obstetric", "CRL_STAGE"}}) {
        const auto [status, body] = answer(upload({{"scan_type_hint", c.hint, "", ""}, {"file", silentWav(0.5), "a.wav", "audio/wav"}}));
        ASSERT_EQ(status, 200) << c.hint;
        EXPECT_EQ(body["template"]["id"], c.expected) << c.hint;
        EXPECT_LT(body["template"]["confidence"].get<double>(), 1.0) << c.hint;
    }
}

TEST(ReportingServiceFixtures, TranscriptComesFromTheFixtureNamedByTheAudioChecksum) {
    QTemporaryDir fixtures;
    ASSERT_TRUE(fixtures.isValid());
    const auto audio = silentWav(1.0);
    writePrivateFile(fixtures.filePath(QString::fromStdString(sha256Hex(audio) + ".txt")),
                     "Transvaginal scan. Mean sac diameter 9.5 mm. Yolk sac seen. No embryonic pole.\n");
    StandInService service({"--fixtures", fixtures.path()});
    httplib::Client client("127.0.0.1", service.port());

    auto result = client.Post(uploadPath.c_str(), httplib::MultipartFormDataItems{{"file", audio, "take.wav", "audio/wav"}});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    auto body = json::parse(result->body);
    EXPECT_EQ(body["transcription"]["transcript"], "Transvaginal scan. Mean sac diameter 9.5 mm. Yolk sac seen. No embryonic pole.");
    EXPECT_EQ(body["extracted_findings"]["findings"]["gestational_sac"]["msd_mm"], 9.5);
    EXPECT_EQ(body["extracted_findings"]["findings"]["embryonic_pole"]["present"], false);
    EXPECT_EQ(body["warnings"], json::array());
    EXPECT_EQ(body["manual_review_required"], false);

    // Other audio has no fixture, and there is no speech model: no text is made up for it.
    result = client.Post(uploadPath.c_str(), httplib::MultipartFormDataItems{{"file", silentWav(1.5), "take.wav", "audio/wav"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 503);
    body = json::parse(result->body);
    EXPECT_EQ(body["error"]["code"], "TRANSCRIPTION_FAILED");
    EXPECT_EQ(body["error"]["details"]["reason"], "no_speech_model");
}

// An MP4 atom: its size, its type and what it holds.
std::string atom(const char* type, const std::string& payload, int versionAndFlags = -1) {
    std::string out;
    const auto bigEndian = [&out](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
    };
    const bool full = versionAndFlags >= 0;
    bigEndian(std::uint32_t(8 + (full ? 4 : 0) + payload.size()));
    out.append(type, 4);
    if (full) bigEndian(std::uint32_t(versionAndFlags));
    return out + payload;
}

std::string words(std::initializer_list<std::uint32_t> values) {
    std::string out;
    for (const auto v : values)
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
    return out;
}

// A 5 KB .m4a whose chunk table claims `chunks` entries: FFmpeg's MP4 reader allocates 8 bytes for
// each before it finds the table is not there (73 million: 584 MB).
std::string m4aClaimingChunks(std::uint32_t chunks) {
    const std::string matrix = words({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000});
    const std::string esds =
        atom("esds",
             std::string("\x03\x19\x00\x01\x00\x04\x11\x40\x15\x00\x00\x00\x00\x01\xf4\x00\x00\x01\xf4\x00"
                         "\x05\x02\x12\x10\x06\x01\x02",
                         27),
             0);
    // Six reserved bytes, data reference 1, eight reserved bytes, two 16-bit channels, 44.1 kHz.
    const std::string mp4a = atom(
        "mp4a", std::string(6, '\0') + words({1 << 16, 0, 0}).substr(0, 10) + words({0x20010, 0, 44100u << 16}) + esds);
    const std::string stbl =
        atom("stbl", atom("stsd", words({1}) + mp4a, 0) + atom("stts", words({1, 1, 1024}), 0) +
                         atom("stsc", words({1, 1, 1, 1}), 0) + atom("stsz", words({0, 1, 256}), 0) +
                         atom("stco", words({chunks, 0}), 0));
    const std::string minf = atom(
        "minf", atom("smhd", words({0}), 0) + atom("dinf", atom("dref", words({1}) + atom("url ", "", 1), 0)) + stbl);
    const std::string mdia =
        atom("mdia", atom("mdhd", words({0, 0, 44100, 44100, 0x55c40000}), 0) +
                         atom("hdlr", words({0}) + "soun" + std::string(12, '\0') + "SoundHandler" + '\0', 0) + minf);
    const std::string tkhd = atom("tkhd", words({0, 0, 1, 0, 1000, 0, 0, 0, 0x01000000}) + matrix + words({0, 0}), 7);
    const std::string mvhd = atom("mvhd",
                                  words({0, 0, 1000, 1000, 0x10000}) + std::string("\x01\x00", 2) +
                                      std::string(10, '\0') + matrix + std::string(24, '\0') + words({2}),
                                  0);
    return atom("ftyp", "M4A " + words({0}) + "M4A mp42isom") + atom("moov", mvhd + atom("trak", tkhd + mdia)) +
           atom("mdat", std::string(4000, '\0'));
}

// A few kilobytes must not make the service's audio probe allocate hundreds of megabytes, even four
// at once: what probing may allocate is bounded, and a file that asks for more is refused at once
// (422) as one this service cannot read within its bounds.
TEST_F(ReportingServiceTest, ACraftedRecordingCannotMakeTheProbeTakeMemory) {
    const auto attack = m4aClaimingChunks(73000000);
    ASSERT_LT(attack.size(), 10000u);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> uploads;
    std::atomic<int> refused = 0;
    for (int i = 0; i < 4; ++i) {
        uploads.emplace_back([&] {
            httplib::Client c("127.0.0.1", service.port());
            c.set_read_timeout(20);
            const auto result =
                c.Post(uploadPath.c_str(), httplib::MultipartFormDataItems{{"file", attack, "take.m4a", "audio/mp4"}});
            if (result && result->status == 422 && result->body.find("INVALID_AUDIO_FILE") != std::string::npos)
                ++refused;
        });
    }
    for (auto& upload : uploads) upload.join();
    EXPECT_EQ(refused, 4);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // The same file with an honest chunk table is read as usual.
    const auto honest = upload({{"file", m4aClaimingChunks(1), "take.m4a", "audio/mp4"}});
    EXPECT_EQ(answer(honest).first, 200) << (honest ? honest->body : "");
}

TEST_F(ReportingServiceTest, AudioToReportRefusesWhatItCannotTake) {
    service.configure({{"max_audio_seconds", 2}, {"max_audio_bytes", 200000}});
    struct Case {
        const char* what;
        httplib::MultipartFormDataItems form;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"3 s over a 2 s limit", {{"file", silentWav(3.0), "long.wav", "audio/wav"}}, 413, "FILE_TOO_LARGE"},
        {"more bytes than allowed", {{"file", std::string(200001, 'x'), "big.m4a", "audio/mp4"}}, 413, "FILE_TOO_LARGE"},
        {"bytes that are not audio", {{"file", std::string(4000, 'x'), "junk.m4a", "audio/mp4"}}, 400, "INVALID_AUDIO_FILE"},
        {"an empty file", {{"file", "", "empty.m4a", "audio/mp4"}}, 400, "INVALID_AUDIO_FILE"},
        {"no file part", {{"language", "en", "", ""}}, 422, "VALIDATION_ERROR"},
        {"an unknown template", {{"template_override", "NOPE", "", ""}, {"file", silentWav(1.0), "a.wav", "audio/wav"}}, 422,
         "UNSUPPORTED_TEMPLATE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = upload(c.form);
        expectError(result, c.status, c.code);
        if (c.status == 413) {
            const auto details = json::parse(result->body)["error"]["details"];
            EXPECT_EQ(details["max_audio_seconds"], 2);
            EXPECT_EQ(details["max_audio_bytes"], 200000);
        }
    }
    // Just under the limit is fine.
    EXPECT_EQ(answer(upload(audioForm(silentWav(1.9)))).first, 200);
    // A JSON body is not an upload.
    expectError(postJson(uploadPath, {{"file", "x"}}), 422, "VALIDATION_ERROR");
}

TEST_F(ReportingServiceTest, ExtractionFindsWhatTheDictationStates) {
    struct Case {
        const char* transcript;
        const char* pointer;  // into the answer
        json expected;        // null: nothing there
    };
    const Case cases[] = {
        {"Mean sac diameter 12.4 mm.", "/findings/gestational_sac/msd_mm", 12.4},
        {"Mean sac diameter 12.4 mm.", "/findings/gestational_sac/present", true},
        {"MSD of 1.24 cm.", "/findings/gestational_sac/msd_mm", 12.4},
        {"Crown rump length 18 mm.", "/findings/crl_mm", 18},
        {"CRL 18 mm.", "/findings/embryonic_pole/present", true},
        {"Fetal heart rate 150 bpm.", "/findings/fetal_cardiac_activity/fhr_bpm", 150},
        {"Fetal heart rate 150 bpm.", "/findings/fetal_cardiac_activity/present", true},
        {"No fetal cardiac activity.", "/findings/fetal_cardiac_activity/present", false},
        {"Repeat scan to confirm cardiac activity.", "/findings/fetal_cardiac_activity", nullptr},
        {"Yolk sac seen.", "/findings/yolk_sac/present", true},
        {"No yolk sac.", "/findings/yolk_sac/present", false},
        {"Yolk sac seen and no embryonic pole yet.", "/findings/yolk_sac/present", true},
        {"Yolk sac seen and no embryonic pole yet.", "/findings/embryonic_pole/present", false},
        {"Consistent with 8 weeks 3 days.", "/findings/gestational_age", {{"weeks", 8}, {"days", 3}}},
        {"Dates to 7 weeks.", "/findings/gestational_age", {{"weeks", 7}, {"days", 0}}},
        {"Measures 9 weeks and 2 days.", "/findings/gestational_age", {{"weeks", 9}, {"days", 2}}},
        {"Repeat scan in 2 weeks.", "/findings/gestational_age", nullptr},
        {"EDD 14/03/2026.", "/findings/edd", "2026-03-14"},
        {"EDD 2026-03-14.", "/findings/edd", "2026-03-14"},
        {"No free fluid in the pouch of Douglas.", "/findings/pouch_of_douglas/free_fluid", false},
        {"Placenta is posterior, grade II, not low lying.",
         "/findings/placenta",
         {{"location", "Posterior"}, {"grade", "II"}, {"previa", false}}},
        {"Breech presentation.", "/findings/presentation", "Breech"},
        {"Femur length 3.3 cm.", "/findings/fetal_biometry/fl_mm", 33},
        {"Estimated fetal weight 1.2 kg.", "/findings/efw_g", 1200},
        {"Both adnexae appear normal.", "/findings/adnexae/overall", "Both adnexae appear normal"},
        {"The uterus is bulky, homogeneous echotexture.", "/findings/uterus/description",
         "Bulky, homogeneous echotexture"},
        {"", "/findings", json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.transcript) + " → " + c.pointer);
        const auto [status, body] = answer(postJson("/api/v1/extractions", {{"transcript", c.transcript},
                                                                            {"scan_type_hint", "early_obstetric"},
                                                                            {"patient_context", {{"name", "A B"}, {"patient_id", "H1"}}}}));
        ASSERT_EQ(status, 200);
        const json::json_pointer pointer(c.pointer);
        if (c.expected.is_null()) {
            EXPECT_FALSE(body.contains(pointer)) << body.dump();
        } else {
            ASSERT_TRUE(body.contains(pointer)) << body.dump();
            EXPECT_EQ(body[pointer], c.expected) << body.dump();
        }
    }
}

TEST_F(ReportingServiceTest, ExtractionAndRegenerationRefuseMalformedRequests) {
    struct Case {
        const char* path;
        std::string body;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"/api/v1/extractions", "{}", 422, "VALIDATION_ERROR"},
        {"/api/v1/extractions", R"({"transcript": 5})", 422, "VALIDATION_ERROR"},
        {"/api/v1/extractions", R"({"transcript": "x", "patient_context": "A B"})", 422, "VALIDATION_ERROR"},
        {"/api/v1/extractions", "{not json", 400, "VALIDATION_ERROR"},
        {"/api/v1/reports/regenerate", R"({"previous_report": "x"})", 422, "VALIDATION_ERROR"},
        {"/api/v1/reports/regenerate", R"({"edited_findings": []})", 422, "VALIDATION_ERROR"},
        {"/api/v1/reports/regenerate", R"({"template_override": "MSD"})", 422, "UNSUPPORTED_TEMPLATE"},
        {"/api/v1/reports/regenerate", "[]", 422, "VALIDATION_ERROR"},
        {"/api/v1/auth/enroll", R"({"display_name": "   "})", 422, "VALIDATION_ERROR"},
        {"/api/v1/auth/enroll", R"({"name": "A"})", 422, "VALIDATION_ERROR"},
        {"/api/v1/nothing-here", "{}", 404, "NOT_FOUND"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        expectError(client.Post(c.path, c.body, "application/json"), c.status, c.code);
    }
    expectError(client.Get("/api/v1/extractions"), 405, "METHOD_NOT_ALLOWED");
}

TEST_F(ReportingServiceTest, RegenerateWritesTheReportFromEditedFindings) {
    const json findings = {{"findings",
                            {{"gestational_sac", {{"present", true}, {"msd_mm", 12.4}}},
                             {"yolk_sac", {{"present", true}}},
                             {"gestational_age", {{"weeks", 6}, {"days", 1}}}}}};
    const auto [status, body] = answer(postJson("/api/v1/reports/regenerate",
                                                {{"previous_report", json::object()},
                                                 {"edited_transcript", "Mean sac diameter 99 mm. Impression: early pregnancy. "
                                                                       "Recommend repeat scan in 10 days."},
                                                 {"edited_findings", findings},
                                                 {"template_override", "MSD_STAGE"},
                                                 {"instructions", "Make it short."},
                                                 {"scan_type_hint", "early_obstetric"}}));
    ASSERT_EQ(status, 200);
    EXPECT_TRUE(body["request_id"].is_string());
    EXPECT_EQ(body["template"]["id"], "MSD_STAGE");
    EXPECT_EQ(body["instructions"], "Make it short.");
    const auto& sections = body["report"]["sections"];
    // The edited findings win over the transcript's numbers; the transcript's own words give the
    // impression and the recommendation.
    const auto lines = sections["findings"].dump();
    EXPECT_NE(lines.find("Mean sac diameter 12.4 mm."), std::string::npos) << lines;
    EXPECT_EQ(lines.find("99"), std::string::npos) << lines;
    EXPECT_EQ(sections["impression"], json::array({"Early pregnancy."}));
    EXPECT_EQ(sections["recommendation"], "Repeat scan in 10 days.");
    EXPECT_EQ(body["report"]["status"], "draft");
    EXPECT_EQ(body["warnings"], json::array());
    EXPECT_EQ(body["manual_review_required"], false);
}

TEST_F(ReportingServiceTest, RegenerateComposesAnImpressionAndFlagsMissingKeyMeasurements) {
    auto [status, body] =
        answer(postJson("/api/v1/reports/regenerate",
                        {{"previous_report", json::object()},
                         {"edited_transcript", "Crown rump length 11 mm, consistent with 7 weeks 2 days. Fetal heart rate 140 bpm."},
                         {"scan_type_hint", "early_obstetric"}}));
    ASSERT_EQ(status, 200);
    EXPECT_EQ(body["template"]["id"], "CRL_STAGE");
    EXPECT_EQ(body["report"]["sections"]["impression"],
              json::array({"Single live intrauterine pregnancy, crown–rump length 11 mm, consistent with 7 weeks 2 days."}));

    std::tie(status, body) = answer(postJson("/api/v1/reports/regenerate",
                                             {{"edited_transcript", "Yolk sac seen."}, {"template_override", "OBSTETRIC_SCAN"}}));
    ASSERT_EQ(status, 200);
    EXPECT_EQ(body["manual_review_required"], true);
    ASSERT_EQ(body["warnings"].size(), 1u);
    EXPECT_NE(body["warnings"][0].get<std::string>().find("BPD, HC, AC, FL"), std::string::npos);
}

TEST_F(ReportingServiceTest, TheReportIsWrittenInTheRegisterOfAReport) {
    auto [status, body] = answer(postJson(
        "/api/v1/reports/regenerate",
        {{"edited_transcript",
          "Transvaginal scan. Single live intrauterine pregnancy. Crown rump length twenty three millimetres, consistent "
          "with nine weeks and one day. Impression: single live intrauterine pregnancy consistent with nine weeks and "
          "one day. A rescan in two weeks is recommended."},
         {"template_override", "CRL_STAGE"}}));
    ASSERT_EQ(status, 200);
    const auto& sections = body["report"]["sections"];
    // Spoken numbers with units are written as a report writes them.
    EXPECT_EQ(sections["impression"], json::array({"Single live intrauterine pregnancy consistent with 9 weeks and 1 day."}));
    EXPECT_EQ(sections["recommendation"], "A rescan in 2 weeks is recommended.");
    const auto findings = sections["findings"];
    EXPECT_EQ(findings[0], "Transvaginal scan.");
    EXPECT_NE(findings.dump().find("Crown–rump length 23 mm."), std::string::npos) << findings.dump();
    EXPECT_NE(findings.dump().find("Gestational age 9 weeks 1 day."), std::string::npos) << findings.dump();

    // Twins: what they share, then one line per twin; the impression says what the dictation did not.
    std::tie(status, body) = answer(postJson(
        "/api/v1/reports/regenerate",
        {{"edited_transcript",
          "Transabdominal scan. Dichorionic twin pregnancy. Twin one: cephalic presentation, fetal heart rate 150 bpm. "
          "Twin two: breech presentation, fetal heart rate 144 bpm. Placenta anterior."},
         {"template_override", "OBSTETRIC_SCAN"}}));
    ASSERT_EQ(status, 200);
    const auto lines = body["report"]["sections"]["findings"];
    EXPECT_NE(lines.dump().find("Twin 1: Cephalic presentation. Fetal cardiac activity present, heart rate 150 bpm."),
              std::string::npos)
        << lines.dump();
    EXPECT_NE(lines.dump().find("Twin 2: Breech presentation."), std::string::npos) << lines.dump();
    EXPECT_EQ(body["report"]["sections"]["impression"][0], "Live intrauterine dichorionic twin pregnancy.");
}

// Several fetuses in the report body: the pregnancy's findings once, then each fetus under its own
// name; what names no fetus is a warning with its words, never a line of one fetus.
TEST_F(ReportingServiceTest, EachFetusIsReportedUnderItsName) {
    auto [status, body] = answer(
        postJson("/api/v1/reports/regenerate", {{"edited_transcript",
                                                 "Transabdominal scan. DCDA twins, lambda sign seen. Twin B, the "
                                                 "presenting twin, is cephalic, fetal heart rate "
                                                 "150 bpm. BPD 48 mm, HC 180 mm, AC 160 mm, FL 35 mm. Twin A is "
                                                 "breech, no fetal heart motion seen. BPD 46 mm, "
                                                 "HC 172 mm, AC 150 mm. The placentas are anterior and posterior."},
                                                {"template_override", "OBSTETRIC_SCAN"}}));
    ASSERT_EQ(status, 200);
    const auto lines = body["report"]["sections"]["findings"];
    const auto text = lines.dump();
    EXPECT_NE(text.find("Dichorionic diamniotic pregnancy (lambda sign)."), std::string::npos) << text;
    EXPECT_NE(text.find("Twin B: Cephalic presentation. Fetal cardiac activity present, heart rate 150 bpm. Biparietal "
                        "diameter 48 mm."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Twin A: Breech presentation. No fetal cardiac activity seen. Biparietal diameter 46 mm."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Placenta anterior"), std::string::npos) << text;
    EXPECT_EQ(body["report"]["sections"]["impression"],
              json::array({"Intrauterine dichorionic diamniotic twin pregnancy.",
                           "No fetal cardiac activity seen in Twin A."}));
    std::string warnings;
    for (const auto& warning : body["warnings"]) warnings += warning.get<std::string>() + "\n";
    EXPECT_NE(warnings.find("Fetal biometry of Twin A is incomplete: no FL in the dictation."), std::string::npos)
        << warnings;
    EXPECT_NE(warnings.find("\"The placentas are anterior and posterior\" gives the placental site (Anterior) and the "
                            "placental site (Posterior) without saying which fetus they belong to"),
              std::string::npos)
        << warnings;
    EXPECT_EQ(body["manual_review_required"], true);

    // Twins' crown-rump lengths choose the template by crown-rump length, as one fetus's do.
    std::tie(status, body) =
        answer(postJson("/api/v1/reports/regenerate",
                        {{"edited_transcript",
                          "Transvaginal scan. MCDA twins. Twin one CRL 45 mm, heart rate 160. Twin two CRL 44 mm, "
                          "heart rate 158."},
                         {"scan_type_hint", "early_obstetric"}}));
    ASSERT_EQ(status, 200);
    EXPECT_EQ(body["template"]["id"], "CRL_STAGE") << body.dump();
    EXPECT_NE(body["report"]["sections"]["findings"].dump().find(
                  "Twin 2: Embryonic pole visualized. Crown–rump length 44 mm."),
              std::string::npos)
        << body["report"]["sections"]["findings"].dump();
}

TEST_F(ReportingServiceTest, ALongDictationWithoutPunctuationIsStillRead) {
    // Speech engines do not always punctuate; the whole dictation is then one sentence.
    std::string dictation;
    while (dictation.size() < 60000) dictation += "the sac looks fine and ";
    dictation += "impression early pregnancy recommend rescan in ten days mean sac diameter 12 mm";
    const auto [status, body] = answer(postJson("/api/v1/reports/regenerate", {{"edited_transcript", dictation}}));
    ASSERT_EQ(status, 200);
    EXPECT_EQ(body["report"]["sections"]["impression"], json::array({"Early pregnancy."}));
    EXPECT_NE(body["report"]["sections"]["findings"].dump().find("Mean sac diameter 12 mm."), std::string::npos);
}

TEST_F(ReportingServiceTest, RegenerateWithNothingNewHandsThePreviousReportBack) {
    const json previous = {{"title", "Old title"},
                           {"status", "final"},
                           {"sections", {{"impression", "Kept."}}},
                           {"rendered_text", "Old text"}};
    const auto [status, body] = answer(postJson("/api/v1/reports/regenerate", {{"previous_report", previous}}));
    ASSERT_EQ(status, 200);
    EXPECT_EQ(body["report"], (json{{"title", "Old title"}, {"status", "draft"}, {"sections", {{"impression", "Kept."}}},
                                    {"rendered_text", "Old text"}}));
    EXPECT_EQ(body["warnings"].size(), 1u);
}

// ---- enrolment and its limit ---------------------------------------------------------------

class EnrolmentLimitTest : public ReportingServiceTest {
protected:
    EnrolmentLimitTest() : ReportingServiceTest({"--enrol-per-minute", "2"}) {}
};

TEST_F(EnrolmentLimitTest, RefusesEnrolmentsBeyondTheLimitWithARetryHint) {
    const auto [status, body] = answer(postJson("/api/v1/auth/enroll", {{"display_name", "  Dr. A. Lindqvist "}}));
    ASSERT_EQ(status, 200);
    EXPECT_EQ(body["display_name"], "Dr. A. Lindqvist");
    // A refused request does not use up the allowance.
    expectError(postJson("/api/v1/auth/enroll", {{"display_name", ""}}), 422, "VALIDATION_ERROR");
    EXPECT_EQ(answer(postJson("/api/v1/auth/enroll", {{"display_name", "B"}})).first, 200);

    const auto refused = postJson("/api/v1/auth/enroll", {{"display_name", "C"}});
    expectError(refused, 429, "TOO_MANY_ENROLMENTS");
    const auto retryAfter = json::parse(refused->body)["error"]["details"]["retry_after_seconds"];
    ASSERT_TRUE(retryAfter.is_number_integer());
    EXPECT_GE(retryAfter.get<int>(), 55);
    EXPECT_LE(retryAfter.get<int>(), 60);
    EXPECT_EQ(refused->get_header_value("Retry-After"), std::to_string(retryAfter.get<int>()));

    // Configuration changes the limit at once; a reset forgets who enrolled.
    service.configure({{"enrol_per_minute", 3}});
    EXPECT_EQ(answer(postJson("/api/v1/auth/enroll", {{"display_name", "C"}})).first, 200);
    expectError(postJson("/api/v1/auth/enroll", {{"display_name", "D"}}), 429, "TOO_MANY_ENROLMENTS");
    service.reset();
    EXPECT_EQ(answer(postJson("/api/v1/auth/enroll", {{"display_name", "D"}})).first, 200);

    service.configure({{"enrol_per_minute", 0}});
    expectError(postJson("/api/v1/auth/enroll", {{"display_name", "E"}}), 429, "TOO_MANY_ENROLMENTS");
}

// ---- the API key ---------------------------------------------------------------------------

class ApiKeyTest : public ReportingServiceTest {
protected:
    ApiKeyTest() : ReportingServiceTest({"--api-key", "k-123"}) {}
};

TEST_F(ApiKeyTest, EveryCallAndEveryControlNeedsTheKey) {
    struct Call {
        const char* path;
        std::function<httplib::Result(const httplib::Headers&)> send;
    };
    const Call calls[] = {
        {"/health", [&](const httplib::Headers& h) { return client.Get("/health", h); }},
        {"upload", [&](const httplib::Headers& h) { return upload(audioForm(silentWav(0.5)), h); }},
        {"/api/v1/extractions", [&](const httplib::Headers& h) { return postJson("/api/v1/extractions", {{"transcript", "x"}}, h); }},
        {"/api/v1/reports/regenerate",
         [&](const httplib::Headers& h) { return postJson("/api/v1/reports/regenerate", json::object(), h); }},
        {"/api/v1/auth/enroll", [&](const httplib::Headers& h) { return postJson("/api/v1/auth/enroll", {{"display_name", "A"}}, h); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.path);
        expectError(call.send({}), 401, "AUTH_REQUIRED");
        expectError(call.send({{"x-api-key", "k-12"}}), 401, "AUTH_REQUIRED");
        EXPECT_EQ(answer(call.send({{"X-Api-Key", "k-123"}})).first, 200);
    }
    EXPECT_EQ(service.requests().size(), 15u);  // refused calls are logged too

    // The control endpoints are behind the same key, and the configuration never shows it.
    expectError(client.Get("/__control/requests"), 401, "AUTH_REQUIRED");
    expectError(client.Post("/__control/config", R"({"api_key": ""})", "application/json"), 401, "AUTH_REQUIRED");
    const auto [status, config] = answer(client.Get("/__control/config", {{"x-api-key", "k-123"}}));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(config["api_key_required"], true);
    EXPECT_EQ(config.dump().find("k-123"), std::string::npos);

    service.configure({{"api_key", "other"}});
    expectError(client.Get("/health", {{"x-api-key", "k-123"}}), 401, "AUTH_REQUIRED");
    service.configure({{"api_key", ""}});
    EXPECT_EQ(answer(client.Get("/health")).first, 200);
}

// ---- faults --------------------------------------------------------------------------------

TEST_F(ReportingServiceTest, QueuedStatusesAnswerInOrderThenTheCallBehavesNormally) {
    service.addFaults("/api/v1/extractions", json::array({{{"status", 503}}, {{"status", 503}}}));
    service.addFaults("/api/v1/extractions", json::array({{{"status", 429},
                                                           {"body", {{"error", {{"code", "QUOTA_EXCEEDED"}, {"message", "m"},
                                                                                {"details", {{"retry_after_seconds", 45}}}}}}},
                                                           {"headers", {{"Retry-After", "45"}}}},
                                                          {{"status", 502}, {"raw_body", "<h1>Bad gateway</h1>"}, {"content_type", "text/html"}},
                                                          {{"status", 200}, {"raw_body", ""}, {"content_type", "application/json"}}}));
    const json request = {{"transcript", "Yolk sac seen."}};

    for (int i = 0; i < 2; ++i) {
        const auto result = postJson("/api/v1/extractions", request);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 503);
        EXPECT_EQ(json::parse(result->body), (json{{"error", {{"code", "HTTP_503"}, {"message", "Injected failure"}, {"details", json::object()}}}}));
    }
    // Faults belong to their path.
    EXPECT_EQ(answer(client.Get("/health")).first, 200);

    auto result = postJson("/api/v1/extractions", request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 429);
    EXPECT_EQ(json::parse(result->body)["error"]["details"]["retry_after_seconds"], 45);
    EXPECT_EQ(result->get_header_value("Retry-After"), "45");

    result = postJson("/api/v1/extractions", request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 502);
    EXPECT_EQ(result->body, "<h1>Bad gateway</h1>");
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/html");

    result = postJson("/api/v1/extractions", request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "");

    const auto [status, body] = answer(postJson("/api/v1/extractions", request));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body["findings"]["yolk_sac"]["present"], true);
    EXPECT_EQ(service.requests().size(), 7u);
}

TEST_F(ReportingServiceTest, DelayedAnswersComeLateButWhole) {
    using Clock = std::chrono::steady_clock;
    service.addFaults("/health", json::array({{{"delay_ms", 400}}, {{"delay_ms", 300}, {"status", 500}}}));

    auto started = Clock::now();
    EXPECT_EQ(answer(client.Get("/health")).first, 200);
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(400));

    started = Clock::now();
    expectError(client.Get("/health"), 500, "HTTP_500");
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(300));

    started = Clock::now();
    EXPECT_EQ(answer(client.Get("/health")).first, 200);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(300));
}

TEST_F(ReportingServiceTest, ADroppedConnectionGetsNoAnswerAtAll) {
    service.addFaults(QString::fromStdString(uploadPath), json::array({{{"drop", true}}}));

    const auto dropped = upload(audioForm(silentWav(0.5)));
    EXPECT_FALSE(dropped);
    EXPECT_EQ(dropped.error(), httplib::Error::Read);

    EXPECT_EQ(answer(upload(audioForm(silentWav(0.5)))).first, 200);
    const auto log = service.requests();
    ASSERT_EQ(log.size(), 2u);  // the dropped request arrived whole before the connection went
    EXPECT_EQ(log[0]["parts"].size(), 4u);
}

TEST_F(ReportingServiceTest, AMalformedAnswerIsNotJson) {
    service.addFaults("/api/v1/reports/regenerate", json::array({{{"malformed", true}}}));
    const auto result = postJson("/api/v1/reports/regenerate", json::object());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    EXPECT_TRUE(json::parse(result->body, nullptr, false).is_discarded());
    EXPECT_EQ(answer(postJson("/api/v1/reports/regenerate", json::object())).first, 200);
}

TEST_F(ReportingServiceTest, ResetForgetsQueuedFaultsAndTheLog) {
    service.addFaults("/health", json::array({{{"status", 500}}}));
    service.reset();
    EXPECT_EQ(service.requests(), json::array());
    EXPECT_EQ(answer(client.Get("/health")).first, 200);
}

TEST_F(ReportingServiceTest, ControlCallsRefuseWhatTheyCannotUse) {
    EXPECT_THROW(service.addFaults("/health", json::array({{{"status", "500"}}})), std::runtime_error);
    EXPECT_THROW(service.addFaults("/health", json::array({{{"stauts", 500}}})), std::runtime_error);
    EXPECT_THROW(service.addFaults("health", json::array({{{"status", 500}}})), std::runtime_error);
    EXPECT_THROW(service.addFaults("/health", {{"status", 500}}), std::runtime_error);
    EXPECT_THROW(service.configure({{"max_audio_seconds", "60"}}), std::runtime_error);
    EXPECT_THROW(service.configure({{"api_keys", "k"}}), std::runtime_error);
    // Nothing of a refused call was applied.
    EXPECT_EQ(answer(client.Get("/health")).first, 200);
}

// ---- the request log -----------------------------------------------------------------------

TEST_F(ReportingServiceTest, TheLogKeepsHeadersAndPartsAsTheyArrived) {
    const auto audio = silentWav(0.5);
    const httplib::MultipartFormDataItems form{{"language", "en", "", ""},
                                               {"case_id", "case-7", "", ""},
                                               {"file", audio, "Take 1.M4A", "audio/mp4"}};
    const auto uploaded = upload(form, {{"X-Api-Key", "key-1"}, {"Accept", "application/json"}});
    ASSERT_TRUE(uploaded);
    postJson("/api/v1/extractions", {{"transcript", "Yolk sac seen."}});
    client.Get("/no/such/path");

    const auto log = service.requests();
    ASSERT_EQ(log.size(), 3u);

    const auto& first = log[0];
    EXPECT_EQ(first["method"], "POST");
    EXPECT_EQ(first["path"], uploadPath);
    EXPECT_EQ(first["headers"]["x-api-key"], "key-1");
    EXPECT_EQ(first["headers"]["accept"], "application/json");
    EXPECT_EQ(first["headers"]["content-type"].get<std::string>().rfind("multipart/form-data; boundary=", 0), 0u);
    for (const auto& [name, value] : first["headers"].items()) {
        EXPECT_EQ(QString::fromStdString(name), QString::fromStdString(name).toLower());
    }
    EXPECT_EQ(first["body_size"], std::stoul(first["headers"]["content-length"].get<std::string>()));
    EXPECT_EQ(first["json"], nullptr);
    EXPECT_EQ(first["parts"], (json::array({
                                  {{"name", "language"}, {"filename", nullptr}, {"content_type", nullptr}, {"size", 2},
                                   {"sha256", sha256Hex("en")}, {"text", "en"}},
                                  {{"name", "case_id"}, {"filename", nullptr}, {"content_type", nullptr}, {"size", 6},
                                   {"sha256", sha256Hex("case-7")}, {"text", "case-7"}},
                                  {{"name", "file"}, {"filename", "Take 1.M4A"}, {"content_type", "audio/mp4"},
                                   {"size", audio.size()}, {"sha256", sha256Hex(audio)}, {"text", nullptr}},
                              })));

    const auto& second = log[1];
    EXPECT_EQ(second["json"], (json{{"transcript", "Yolk sac seen."}}));
    EXPECT_EQ(second["body_size"], (json{{"transcript", "Yolk sac seen."}}.dump().size()));
    EXPECT_EQ(second["parts"], json::array());

    EXPECT_EQ(log[2]["method"], "GET");
    EXPECT_EQ(log[2]["path"], "/no/such/path");
    EXPECT_EQ(log[2]["json"], nullptr);

    const double t0 = first["received_ms"], t1 = second["received_ms"], t2 = log[2]["received_ms"];
    EXPECT_GT(t0, 0.0);
    EXPECT_LE(t0, t1);
    EXPECT_LE(t1, t2);
}

// ---- safe on a clinic network --------------------------------------------------------------

TEST(ReportingServiceControls, ExistOnlyWhenStartedWithTestControls) {
    StandInService service({}, false);
    httplib::Client client("127.0.0.1", service.port());
    for (const auto& result : {client.Get("/__control/requests"), client.Get("/__control/config"),
                               client.Post("/__control/config", R"({"api_key": "x"})", "application/json"),
                               client.Post("/__control/reset", "", "application/json")}) {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 404) << result->body;
    }
    EXPECT_THROW(service.requests(), std::runtime_error);
    // Nothing was configured: the service still needs no key and answers as before.
    const auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);

    // The executable a clinic runs cannot be given them: it knows no such option, and none of the
    // controls' code is in it.
    EXPECT_THROW(StandInService({"--test-controls"}, false), std::runtime_error);
    std::ifstream binary(CORVANTA_BIN_DIR "/corvanta-reporting-service", std::ios::binary);
    ASSERT_TRUE(binary);
    const std::string bytes((std::istreambuf_iterator<char>(binary)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("/__control/"), std::string::npos);
    EXPECT_EQ(bytes.find("Injected failure"), std::string::npos);
}

TEST_F(ApiKeyTest, ADeeplyNestedBodyIsRefusedWithoutBeingParsed) {
    const std::string nested = std::string(200000, '[') + std::string(200000, ']');
    for (const char* path : {"/api/v1/extractions", "/api/v1/reports/regenerate", "/api/v1/auth/enroll"}) {
        SCOPED_TRACE(path);
        expectError(client.Post(path, nested, "application/json"), 401, "AUTH_REQUIRED");
        expectError(client.Post(path, {{"x-api-key", "k-123"}}, nested, "application/json"), 400, "VALIDATION_ERROR");
    }
    // Findings nested past the limit inside an ordinary request are refused the same way.
    std::string deepFindings = R"({"edited_findings": )";
    for (int i = 0; i < 100; ++i) deepFindings += R"({"a": )";
    deepFindings += "1" + std::string(100, '}') + "}";
    expectError(client.Post("/api/v1/reports/regenerate", {{"x-api-key", "k-123"}}, deepFindings, "application/json"), 400,
                "VALIDATION_ERROR");
    EXPECT_EQ(answer(client.Get("/health", {{"x-api-key", "k-123"}})).first, 200);
}

TEST_F(ReportingServiceTest, LongRunsOfBlanksAndPunctuationAreRead) {
    for (const std::string& transcript : {std::string(60000, ' ') + "Yolk sac seen.", "Yolk sac seen." + std::string(60000, '\n'),
                                          std::string(60000, ',') + " yolk sac seen", "yolk sac seen " + std::string(60000, '-')}) {
        auto [status, body] = answer(postJson("/api/v1/extractions", {{"transcript", transcript}}));
        ASSERT_EQ(status, 200);
        EXPECT_EQ(body["findings"]["yolk_sac"]["present"], true);
        std::tie(status, body) = answer(postJson("/api/v1/reports/regenerate", {{"edited_transcript", transcript}}));
        EXPECT_EQ(status, 200);
    }
}

TEST_F(ReportingServiceTest, TheRequestLogKeepsTheLatestRequestsAndNoLargeBodies) {
    // A body larger than the log keeps is counted, not kept; nor is a long text part.
    const std::string longTranscript(200000, 'a');
    EXPECT_EQ(answer(postJson("/api/v1/extractions", {{"transcript", longTranscript}})).first, 200);
    const httplib::MultipartFormDataItems form{{"case_id", std::string(10000, 'c'), "", ""},
                                               {"file", silentWav(0.5), "take.wav", "audio/wav"}};
    EXPECT_EQ(answer(upload(form)).first, 200);
    auto log = service.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["json"], nullptr);
    EXPECT_GT(log[0]["body_size"].get<std::size_t>(), longTranscript.size());
    EXPECT_EQ(log[1]["parts"][0]["size"], 10000);
    EXPECT_EQ(log[1]["parts"][0]["text"].get<std::string>().size(), 4096u);
    EXPECT_EQ(log[1]["parts"][0]["text_truncated"], true);

    // Only the latest requests are kept.
    for (int i = 0; i < 520; ++i) client.Get(("/health?n=" + std::to_string(i)).c_str());
    log = service.requests();
    EXPECT_EQ(log.size(), 500u);
    EXPECT_EQ(log.back()["path"], "/health");
    EXPECT_EQ(log.front()["path"], "/health");  // both earlier requests have gone
}

TEST_F(ReportingServiceTest, ABodyOverTheLimitIsRefusedBeforeItIsRead) {
    // A declared length of 600 MB, and nothing after the first byte: the answer comes at once,
    // without waiting for a body that never arrives.
    const auto declared = [](const std::string& path, const std::string& type) {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
               "\r\nContent-Length: 600000000\r\n\r\n{";
    };
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto reply = rawExchange(service.port(), declared("/api/v1/extractions", "application/json"));
    EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply;
    EXPECT_NE(reply.find("REQUEST_TOO_LARGE"), std::string::npos) << reply;

    reply = rawExchange(service.port(), declared(uploadPath, "multipart/form-data; boundary=x"));
    EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply;
    EXPECT_NE(reply.find("FILE_TOO_LARGE"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"max_audio_bytes\":4450000"), std::string::npos) << reply;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));

    // Just under the limit is read as usual.
    EXPECT_EQ(answer(postJson("/api/v1/extractions", {{"transcript", std::string(1000000, ' ') + "Yolk sac seen."}})).first, 200);
}

// A request's head is bounded in size, in the number of its headers and in time: headers without
// end are refused once the head is too large, and a head sent a byte at a time is cut off at its
// deadline, before any handler (and the key check) sees it.
TEST_F(ReportingServiceTest, RequestHeadsAreBoundedInSizeCountAndTime) {
    using Clock = std::chrono::steady_clock;
    // Just over the head's size (a few times that would fill the socket's buffers and block the send).
    std::string manyHeaders = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 9000; ++i) manyHeaders += "X-A: b\r\n";
    std::string tooMany = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 120; ++i) tooMany += "X-" + std::to_string(i) + ": b\r\n";
    const struct {
        const char* name;
        std::string request;
        const char* status;
    } cases[] = {
        {"headers beyond the head's size", manyHeaders + "\r\n", ""},  // refused, with a 400 or a closed connection
        {"more headers than a request has", tooMany + "\r\n", "HTTP/1.1 431"},
        {"a head of ordinary size", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = rawExchange(service.port(), c.request);
        if (*c.status)
            EXPECT_EQ(reply.rfind(c.status, 0), 0u) << reply.substr(0, 200);
        else
            EXPECT_NE(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 200);
    }

    // A byte every 200 ms: the connection is cut at the head's deadline, not after 30 s of each byte.
    const int slow = connectTo(service.port());
    ASSERT_GE(slow, 0);
    const auto started = Clock::now();
    ::send(slow, "GET /health HTTP/1.1\r\n", 22, MSG_NOSIGNAL);
    bool cut = false;
    while (Clock::now() - started < std::chrono::seconds(12)) {
        if (::send(slow, "X", 1, MSG_NOSIGNAL) != 1) {
            cut = true;
            break;
        }
        char byte;
        if (::recv(slow, &byte, 1, MSG_DONTWAIT) == 0) {
            cut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ::close(slow);
    EXPECT_TRUE(cut);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));
}

// Forty clients sending their heads a byte at a time do not keep others waiting.
TEST_F(ReportingServiceTest, SlowClientsDoNotStallTheOthers) {
    using Clock = std::chrono::steady_clock;
    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) {
        const int fd = connectTo(service.port());
        ASSERT_GE(fd, 0);
        ::send(fd, "GET /health HTTP/1.1\r\n", 22, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    std::atomic<bool> done = false;
    std::thread trickle([&] {
        while (!done) {
            for (int fd : slow) ::send(fd, "X", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 5; ++i) {
        httplib::Client fresh("127.0.0.1", service.port());
        fresh.set_read_timeout(20);
        const auto started = Clock::now();
        const auto result = fresh.Get("/health");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1500)) << "request " << i;
    }
    done = true;
    trickle.join();
    for (int fd : slow) ::close(fd);
}

// What a client waits for an answer to GET /health on a new connection; a day when none comes.
std::chrono::milliseconds healthLatency(int port, const std::string& key) {
    const auto started = std::chrono::steady_clock::now();
    const auto reply = rawExchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nx-api-key: " + key +
                                             "\r\nConnection: close\r\n\r\n");
    if (reply.rfind("HTTP/1.1 200", 0) != 0) return std::chrono::hours(24);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

// Connections that send nothing, and clients without the key that send their body a byte at a time,
// hold no worker: with 64 of the first and 100 of the second open at once, every request with the
// key is answered at once, and each dripping client has its 401 as soon as its head is in, before a
// byte of its body.
TEST_F(ApiKeyTest, IdleAndDrippingClientsDoNotDelayOthers) {
    using Clock = std::chrono::steady_clock;
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) {
        const int fd = connectTo(service.port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    std::vector<int> dripping;
    const std::string head = "POST /api/v1/extractions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json"
                             "\r\nContent-Length: 1000\r\n\r\n";
    for (int i = 0; i < 100; ++i) {
        const int fd = connectTo(service.port());
        ASSERT_GE(fd, 0);
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        dripping.push_back(fd);
    }
    std::atomic<bool> done = false;
    std::thread drip([&] {
        while (!done) {
            for (int fd : dripping) ::send(fd, " ", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::vector<std::chrono::milliseconds> waits;
    for (int i = 0; i < 20; ++i) waits.push_back(healthLatency(service.port(), "k-123"));
    std::sort(waits.begin(), waits.end());
    // The aim is 100 ms; the bound leaves room for a machine busy with other tests.
    EXPECT_LT(waits.back(), std::chrono::milliseconds(1000))
        << "median " << waits[waits.size() / 2].count() << " ms, slowest " << waits.back().count() << " ms";

    // Every dripping client was refused while its body was still on its way.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    int refused = 0;
    for (int fd : dripping) {
        std::string reply;
        char buffer[512];
        while (reply.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
            const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) reply.append(buffer, std::size_t(n));
            else if (n == 0) break;
            else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (reply.rfind("HTTP/1.1 401", 0) == 0) ++refused;
    }
    EXPECT_EQ(refused, 100);
    done = true;
    drip.join();
    for (int fd : idle) ::close(fd);
    for (int fd : dripping) ::close(fd);
}

// A new connection that sends nothing is closed at the head's deadline, not after the 30 s a
// connection may wait between requests.
TEST_F(ReportingServiceTest, ASilentNewConnectionIsClosedAtTheHeadsDeadline) {
    const int fd = connectTo(service.port());
    ASSERT_GE(fd, 0);
    timeval timeout{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const auto started = std::chrono::steady_clock::now();
    char byte;
    const auto n = ::recv(fd, &byte, 1, 0);
    const auto waited = std::chrono::steady_clock::now() - started;
    ::close(fd);
    EXPECT_LE(n, 0);
    EXPECT_LT(waited, std::chrono::seconds(8));
}

// Two hundred clients connecting at once are all served at once: none is turned away, or made to
// connect again a second later, for want of room in the queue of connections waiting to be accepted.
TEST_F(ReportingServiceTest, ACrowdConnectingAtOnceIsServed) {
    std::vector<std::thread> clients;
    std::vector<std::chrono::milliseconds> waits(200);
    for (std::size_t i = 0; i < waits.size(); ++i)
        clients.emplace_back([&, i] { waits[i] = healthLatency(service.port(), ""); });
    for (auto& client : clients) client.join();
    std::sort(waits.begin(), waits.end());
    EXPECT_LT(waits.back(), std::chrono::milliseconds(1000))
        << "median " << waits[waits.size() / 2].count() << " ms, slowest " << waits.back().count() << " ms";
}

TEST_F(ReportingServiceTest, AnOverlongAddressIsAnswered414) {
    for (const std::size_t length : {9000u, 70000u}) {
        SCOPED_TRACE(length);
        const auto reply = rawExchange(service.port(), "GET /" + std::string(length, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(reply.rfind("HTTP/1.1 414", 0), 0u) << reply.substr(0, 200);
    }
    EXPECT_LT(healthLatency(service.port(), ""), std::chrono::seconds(5));
}

TEST_F(ApiKeyTest, AnOversizedRequestWithoutTheKeyIsRefusedUnread) {
    const std::string request = "POST /api/v1/extractions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json"
                                "\r\nContent-Length: 600000000\r\n\r\n{";
    const auto reply = rawExchange(service.port(), request);
    EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;
    EXPECT_NE(reply.find("AUTH_REQUIRED"), std::string::npos) << reply;
}

TEST(ReportingServiceLog, TheLogFileIsReadableByTheUserOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("service.log");
    // A log left readable by others is made private when the service opens it.
    writePrivateFile(path, "");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther);
    {
        StandInService service({"--log", path});
        httplib::Client client("127.0.0.1", service.port());
        ASSERT_TRUE(client.Get("/health"));
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream file(path.toStdString());
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, "GET /health -> 200");
}

// ---- transcription -------------------------------------------------------------------------

TEST(ReportingServiceTranscription, WithoutASpeechModelTheAnswerSaysSo) {
    StandInService service({"--model", ""});
    httplib::Client client("127.0.0.1", service.port());
    auto result = client.Get("/health");
    ASSERT_TRUE(result);
    // The health answer says so too, before a recording is sent.
    const auto health = json::parse(result->body);
    EXPECT_EQ(health["transcription"], "none");
    EXPECT_EQ(health["can_transcribe"], false);
    EXPECT_TRUE(health["speech_model"].is_null());

    result = client.Post(uploadPath.c_str(), httplib::MultipartFormDataItems{{"file", silentWav(1.0), "take.wav", "audio/wav"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 503);
    const auto error = json::parse(result->body)["error"];
    EXPECT_EQ(error["code"], "TRANSCRIPTION_FAILED");
    EXPECT_NE(error["message"].get<std::string>().find("No speech model is installed"), std::string::npos);
    EXPECT_EQ(error["details"]["reason"], "no_speech_model");
}

TEST(ReportingServiceTranscription, AModelFileMustBeNamedAsTheEngineNamesItsModels) {
    EXPECT_THROW(StandInService({"--model", "/nowhere/model.bin"}), std::runtime_error);
}

TEST(ReportingServiceTranscription, TranscribesWithTheProgramsOwnSpeechEngine) {
    QTemporaryDir dir;
    const QString model = dir.filePath("ggml-tiny-test.bin");
    writeTinyWhisperModel(model);
    StandInService service({"--model", model});
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(120);
    auto result = client.Get("/health");
    ASSERT_TRUE(result);
    const auto health = json::parse(result->body);
    EXPECT_EQ(health["transcription"], "speech-engine");
    EXPECT_EQ(health["can_transcribe"], true);
    EXPECT_EQ(health["speech_model"], "tiny-test");  // its name, never the path on this machine

    result = client.Post(uploadPath.c_str(), httplib::MultipartFormDataItems{{"language", "en", "", ""},
                                                                            {"scan_type_hint", "obstetric", "", ""},
                                                                            {"file", silentWav(1.0), "take.wav", "audio/wav"}});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    const auto body = json::parse(result->body);
    EXPECT_EQ(body["transcription"]["transcript"], tinyWhisperModelText().trimmed().toStdString());
    EXPECT_EQ(body["template"]["id"], "OBSTETRIC_SCAN");
    EXPECT_TRUE(body["report"]["rendered_text"].is_string());

    // Audio FFmpeg cannot read never reaches the engine.
    result = client.Post(uploadPath.c_str(), httplib::MultipartFormDataItems{{"file", std::string(4000, 'x'), "junk.m4a", "audio/mp4"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
}

}  // namespace

}  // namespace corvanta
