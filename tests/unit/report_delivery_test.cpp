// Signed reports on their way to the hospital's systems: a FHIR server (a recording stand-in on
// loopback, whose received bundles the FHIR validator then checks) and an HL7 v2 receiver (a
// loopback MLLP listener that parses each message with python-hl7 and answers ACK or NAK). Hostile
// peers — a 500, a redirect, an endless answer, a dropped connection, a NAK, an acknowledgement of
// another message — end in a retry or a report, never a lost report, never a second one.
#include "interchange_tools.h"
#include "test_app.h"
#include "test_support.h"

#include "controllers/delivery_queue.h"
#include "controllers/patient_registry.h"
#include "controllers/report_draft.h"
#include "controllers/report_list.h"
#include "models/report.h"
#include "services/settings_store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace corvanta;
using namespace Qt::StringLiterals;
using json = nlohmann::json;

namespace {

// A FHIR server on loopback that records every request and answers as its script says, one word
// per request (the last repeats): "ok" (a transaction response, each entry 201 or 200 as a server
// that applies the conditional writes would answer), "500", "302", "401", "drop" (closes without
// an answer), "endless" (an answer that never ends). It keeps what the writes would leave on a
// server: the resources by their identifiers.
class FhirPeer : public QObject {
public:
    struct Request {
        QByteArray head;
        QByteArray body;
    };

    explicit FhirPeer(QStringList script) : script_(std::move(script)) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return u"http://127.0.0.1:%1/fhir"_s.arg(server_.serverPort()); }

    std::vector<Request> received;
    // Identifier → how many times a resource with it was written, by type.
    QHash<QString, QSet<QString>> stored;  // type → identifiers

private:
    void read(QTcpSocket* s) {
        QByteArray& buffer = buffers_[s];
        buffer += s->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) return;
        const QByteArray head = buffer.left(headEnd);
        qsizetype length = 0;
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() < headEnd + 4 + length) return;
        received.push_back({head, buffer.mid(headEnd + 4, length)});
        buffers_.remove(s);
        const QString word = script_.value(std::min<qsizetype>(qsizetype(received.size()) - 1, script_.size() - 1));
        answer(s, word, received.back().body);
    }

    void answer(QTcpSocket* s, const QString& word, const QByteArray& body) {
        const auto reply = [s](const QByteArray& status, const QByteArray& headers, const QByteArray& content) {
            s->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(content.size()) +
                     "\r\nConnection: close\r\n" + headers + "\r\n" + content);
            s->disconnectFromHost();
        };
        if (word == u"drop"_s) {
            s->abort();
            return;
        }
        if (word == u"endless"_s) {
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/fhir+json\r\n\r\n");
            auto* pump = new QTimer(s);
            connect(pump, &QTimer::timeout, s, [s] {
                if (s->bytesToWrite() < (1 << 20)) s->write(QByteArray(64 << 10, ' '));
            });
            pump->start(1);
            return;
        }
        if (word == u"500"_s) {
            reply(
                "500 Internal Server Error", "Content-Type: application/fhir+json\r\n",
                R"({"resourceType":"OperationOutcome","issue":[{"severity":"error","code":"exception","diagnostics":"database away"}]})");
            return;
        }
        if (word == u"302"_s) {
            reply("302 Found", "Location: http://127.0.0.1:9/elsewhere\r\n", {});
            return;
        }
        if (word == u"401"_s) {
            reply("401 Unauthorized", {}, {});
            return;
        }
        // "ok": apply the writes by identifier and answer each entry.
        const json bundle = json::parse(body.toStdString(), nullptr, false);
        json entries = json::array();
        for (const auto& e : bundle.value("entry", json::array())) {
            const QString type = QString::fromStdString(e["resource"]["resourceType"].get<std::string>());
            const QString id = QString::fromStdString(e["resource"]["identifier"][0]["value"].get<std::string>());
            const bool existed = stored[type].contains(id);
            stored[type].insert(id);
            entries.push_back({{"response", {{"status", existed ? "200 OK" : "201 Created"}}}});
        }
        const json response{{"resourceType", "Bundle"}, {"type", "transaction-response"}, {"entry", entries}};
        reply("200 OK", "Content-Type: application/fhir+json\r\n", QByteArray::fromStdString(response.dump()));
    }

    QTcpServer server_;
    QStringList script_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};

// The python-hl7 MLLP listener (tests/tools/mllp_listener.py), answering as `script` says.
class MllpListener : public PythonPeer {
public:
    explicit MllpListener(const QString& script)
        : PythonPeer(u"mllp_listener.py"_s, {u"--script"_s, script, u"--lifetime"_s, u"120"_s}) {}
    QString address() const { return u"127.0.0.1:%1"_s.arg(port()); }
    QStringList messages() const { return logged(u"*.hl7"_s); }
};

class DeliveryTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<TestApp> app;
    Patient patient;

    void SetUp() override { open(); }
    void open() {
        app.reset();
        app = std::make_unique<TestApp>(dir.filePath(u"store"_s));
        queue().setRetryDelaysForTesting(std::chrono::milliseconds(50), std::chrono::milliseconds(400));
        queue().setLimitsForTesting({.deadline = std::chrono::milliseconds(4000), .maxAnswerBytes = qint64(256) << 10});
    }
    DeliveryQueue& queue() { return (*app)->deliveryQueue(); }

    void configure(const std::optional<QString>& fhir, const std::optional<QString>& hl7) {
        if (fhir) runTask((*app)->settings().setFhirBaseUrl(*fhir));
        if (hl7) runTask((*app)->settings().setHl7Address(*hl7));
        runTask((*app)->settings().setFhirBearerToken(u"s3cret-token"_s));
    }

    // A signed early-pregnancy report; returns its id.
    QString signedReport() {
        if (patient.id.isEmpty())
            patient =
                runTask((*app)->patients().addPatient(u"Ana Ruiz"_s, u"H-1"_s, 30, u"Female"_s, u"Early OB – MSD"_s));
        const QString id = runTask((*app)->reports().createReport(patient.id, TemplateType::msd, u"Sac 30 mm."_s)).id;
        ReportDraft draft(**app, id);
        ValuesMap values = draft.values();
        values.insert(u"msd"_s, u"30,5"_s);
        values.insert(u"impression"_s, u"Intrauterine gestational sac | no embryo yet."_s);
        draft.setFormState(values, draft.reviewed(), draft.notes());
        sign(draft);
        return id;
    }
    void sign(ReportDraft& draft) {
        InsertionOrderedMap<QString> reasons;
        for (const TemplateField& f : draft.requiredWithoutValue()) reasons.insert(f.key, u"not obtained"_s);
        InsertionOrderedMap<QString> decisions;
        for (const PlausibilityWarning& w : draft.clinicalWarnings()) decisions.insert(w.text, u"reviewed"_s);
        const DraftOutcome done = runTask(draft.finalize(reasons, decisions));
        ASSERT_TRUE(done.done()) << done.failure.toStdString();
    }
    void amend(const QString& id, const QString& msd) {
        ReportDraft draft(**app, id);
        ASSERT_TRUE(runTask(draft.amend(u"MSD remeasured"_s)).done());
        ReportDraft reopened(**app, id);
        ValuesMap values = reopened.values();
        values.insert(u"msd"_s, msd);
        reopened.setFormState(values, reopened.reviewed(), reopened.notes());
        sign(reopened);
    }
    // Waits until every message has been sent or is held.
    bool settled(int ms = 30000) {
        return eventually(
            [&] {
                for (const DeliveryEntry& e : queue().outbox().entries())
                    if (e.state == DeliveryEntry::State::pending || e.state == DeliveryEntry::State::sending)
                        return false;
                return !queue().outbox().entries().empty();
            },
            ms);
    }
    DeliveryEntry entry(const QString& reportId, int64_t version, DeliveryChannel channel) {
        return *queue().outbox().find(*ReportOutbox::entryId(reportId, version, channel));
    }
};

}  // namespace

TEST_F(DeliveryTest, ASignedAndAnAmendedReportReachTheFhirServerAndTheHl7Receiver) {
    if (const QString missing = hl7ParserMissing(); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    FhirPeer fhir({u"ok"_s});
    MllpListener hl7(u"AA"_s);
    configure(fhir.url(), hl7.address());
    const QString id = signedReport();
    ASSERT_TRUE(settled());
    amend(id, u"31"_s);
    ASSERT_TRUE(eventually([&] { return queue().outbox().entries().size() == 4; }));
    ASSERT_TRUE(settled());

    for (const int64_t v : {1, 2})
        for (const auto channel : {DeliveryChannel::fhir, DeliveryChannel::hl7}) {
            const DeliveryEntry e = entry(id, v, channel);
            EXPECT_EQ(e.state, DeliveryEntry::State::sent) << e.outcome.toStdString();
            EXPECT_EQ(e.attempts, 1);
            EXPECT_TRUE(e.sentAt.has_value());
        }
    // What the report shows: what was sent when, newest version first.
    const QStringList summary = queue().summaryFor(id);
    ASSERT_EQ(summary.size(), 4);
    EXPECT_TRUE(summary[0].startsWith(u"Version 2 — "_s)) << summary[0].toStdString();
    EXPECT_TRUE(summary[0].contains(u": sent 20"_s)) << summary[0].toStdString();

    // The FHIR server: two transactions, final then amended, with the token, updating one report.
    ASSERT_EQ(fhir.received.size(), 2u);
    EXPECT_TRUE(fhir.received[0].head.startsWith("POST /fhir HTTP/1.1"));
    EXPECT_TRUE(fhir.received[0].head.contains("Authorization: Bearer s3cret-token"));
    std::vector<json> bundles;
    for (const auto& r : fhir.received) bundles.push_back(json::parse(r.body.toStdString()));
    const auto reportOf = [](const json& b) {
        for (const auto& e : b["entry"])
            if (e["resource"]["resourceType"] == "DiagnosticReport") return e;
        return json();
    };
    EXPECT_EQ(reportOf(bundles[0])["resource"]["status"], "final");
    EXPECT_EQ(reportOf(bundles[1])["resource"]["status"], "amended");
    EXPECT_EQ(fhir.stored[u"DiagnosticReport"_s].size(), 1);
    EXPECT_EQ(fhir.stored[u"Patient"_s].size(), 1);

    // The HL7 receiver: F then C, parsed by python-hl7.
    const QStringList messages = hl7.messages();
    ASSERT_EQ(messages.size(), 2);
    const auto parsed = parseHl7Files(messages);
    EXPECT_EQ(hl7Field(parsed[messages[0]], u"OBR"_s, 25), u"F"_s);
    EXPECT_EQ(hl7Field(parsed[messages[1]], u"OBR"_s, 25), u"C"_s);
    EXPECT_EQ(hl7Field(parsed[messages[1]], u"PID"_s, 3), u"H-1"_s);
    EXPECT_EQ(hl7Field(parsed[messages[0]], u"OBX"_s, 3, 1, 1), u"11850-5"_s);
    EXPECT_EQ(hl7Field(parsed[messages[1]], u"OBX"_s, 5, 1, 1), u"31"_s);

    // And the validator's verdict on what the server received.
    if (const QString missing = fhirValidatorMissing(); !missing.isEmpty()) {
        std::cout << "[  SKIPPED ] the FHIR validator's verdict: " << missing.toStdString() << "\n";
        return;
    }
    QStringList files;
    for (size_t i = 0; i < fhir.received.size(); ++i) {
        QFile f(dir.filePath(u"received-%1.json"_s.arg(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fhir.received[i].body);
        files << f.fileName();
    }
    const auto verdicts = validateFhirFiles(files);
    for (const QString& file : files)
        EXPECT_EQ(verdicts.value(file).errors, 0) << verdicts.value(file).messages.join(u'\n').toStdString();
}

TEST_F(DeliveryTest, AHostileFhirServerGetsTheSameBundleAgainUntilItAcceptsIt) {
    FhirPeer fhir({u"500"_s, u"302"_s, u"drop"_s, u"endless"_s, u"ok"_s});
    configure(fhir.url(), std::nullopt);
    QStringList outcomes;
    QObject::connect(&queue(), &DeliveryQueue::changed, &queue(), [&] {
        for (const DeliveryEntry& e : queue().outbox().entries())
            if (e.state == DeliveryEntry::State::pending && e.attempts > 0 && !outcomes.contains(e.outcome))
                outcomes << e.outcome;
    });
    const QString id = signedReport();
    ASSERT_TRUE(settled());
    const DeliveryEntry e = entry(id, 1, DeliveryChannel::fhir);
    EXPECT_EQ(e.state, DeliveryEntry::State::sent) << e.outcome.toStdString();
    // Five requests reached the server. Qt's network layer sends a request once more by itself when
    // the connection drops before any answer, so the dropped one may not count as an attempt of ours.
    ASSERT_EQ(fhir.received.size(), 5u);
    EXPECT_GE(e.attempts, 4);
    for (const auto& r : fhir.received)
        EXPECT_EQ(r.body, fhir.received[0].body) << "every attempt sends the same bundle";
    EXPECT_EQ(fhir.stored[u"DiagnosticReport"_s].size(), 1);
    EXPECT_EQ(fhir.stored[u"Observation"_s].size(), 1);
    // Each failure said what it was; the redirect was not followed.
    const QString all = outcomes.join(u'\n');
    EXPECT_TRUE(all.contains(u"HTTP 500: database away"_s)) << all.toStdString();
    EXPECT_TRUE(all.contains(u"redirects (HTTP 302) to http://127.0.0.1:9/elsewhere"_s)) << all.toStdString();
    EXPECT_TRUE(all.contains(u"larger than 256 KiB"_s)) << all.toStdString();
}

TEST_F(DeliveryTest, ARefusedTokenIsHeldForTheUserAndSentAgainOnRequest) {
    FhirPeer fhir({u"401"_s, u"ok"_s});
    configure(fhir.url(), std::nullopt);
    const QString id = signedReport();
    ASSERT_TRUE(settled());
    DeliveryEntry e = entry(id, 1, DeliveryChannel::fhir);
    EXPECT_EQ(e.state, DeliveryEntry::State::held);
    EXPECT_TRUE(e.outcome.contains(u"refused the token (HTTP 401)"_s)) << e.outcome.toStdString();
    EXPECT_FALSE(e.outcome.contains(u"s3cret"_s));
    EXPECT_TRUE(queue().summaryFor(id).at(0).contains(u"not sent — "_s));
    // The token is kept protected, never in clear.
    const StoreValue* stored = app->store->box(box_names::kAppSettings).find(settings_keys::kFhirToken);
    ASSERT_TRUE(stored && stored->as<QString>());
    EXPECT_FALSE(stored->as<QString>()->contains(u"s3cret-token"_s));
    queue().retry(e.id);
    ASSERT_TRUE(settled());
    EXPECT_EQ(entry(id, 1, DeliveryChannel::fhir).state, DeliveryEntry::State::sent);
    EXPECT_EQ(fhir.received.size(), 2u);
}

TEST_F(DeliveryTest, AHostileHl7ReceiverIsRetriedWhereSensibleAndItsNakReported) {
    if (const QString missing = hl7ParserMissing(); !missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    MllpListener hl7(u"drop,endless,wrong,AE,AA"_s);
    configure(std::nullopt, hl7.address());
    const QString id = signedReport();
    ASSERT_TRUE(settled(60000));
    DeliveryEntry e = entry(id, 1, DeliveryChannel::hl7);
    // Dropped, endless and misaddressed answers are retried; the NAK is held with the receiver's words.
    EXPECT_EQ(e.state, DeliveryEntry::State::held);
    EXPECT_EQ(e.attempts, 4);
    EXPECT_TRUE(e.outcome.contains(u"could not take the report (AE)"_s)) << e.outcome.toStdString();
    EXPECT_TRUE(e.outcome.contains(u"Patient not known here"_s)) << e.outcome.toStdString();
    queue().retry(e.id);
    ASSERT_TRUE(settled());
    EXPECT_EQ(entry(id, 1, DeliveryChannel::hl7).state, DeliveryEntry::State::sent);
    // Every attempt was the same message, with the same control ID.
    const QStringList messages = hl7.messages();
    ASSERT_EQ(messages.size(), 5);
    const auto parsed = parseHl7Files(messages);
    for (const QString& m : messages) EXPECT_EQ(hl7Field(parsed[m], u"MSH"_s, 10), e.messageId);
}

TEST_F(DeliveryTest, AMessageWaitsWhileTheServerIsAwayAndGoesAfterARestart) {
    // Nothing listens here: every attempt fails for a passing reason.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    configure(u"http://127.0.0.1:%1/fhir"_s.arg(port), std::nullopt);
    const QString id = signedReport();
    ASSERT_TRUE(eventually([&] { return entry(id, 1, DeliveryChannel::fhir).attempts >= 2; }));
    EXPECT_EQ(entry(id, 1, DeliveryChannel::fhir).state != DeliveryEntry::State::sent, true);
    EXPECT_TRUE(eventually([&] { return queue().summaryFor(id).at(0).contains(u"waiting, next try at"_s); }))
        << queue().summaryFor(id).at(0).toStdString();

    // The program ends in the middle of an attempt; the next start finishes the job once the server
    // is back, counting the attempt it was killed in.
    DeliveryEntry e = entry(id, 1, DeliveryChannel::fhir);
    e.state = DeliveryEntry::State::sending;
    const int attemptsBefore = e.attempts;
    app.reset();
    ReportOutbox(dir.filePath(u"store/outbox"_s)).update(e);
    FhirPeer fhir({u"ok"_s});
    app = std::make_unique<TestApp>(dir.filePath(u"store"_s));
    queue().setRetryDelaysForTesting(std::chrono::milliseconds(50), std::chrono::milliseconds(400));
    runTask((*app)->settings().setFhirBaseUrl(fhir.url()));
    queue().kick();
    ASSERT_TRUE(settled());
    EXPECT_EQ(entry(id, 1, DeliveryChannel::fhir).state, DeliveryEntry::State::sent);
    EXPECT_EQ(entry(id, 1, DeliveryChannel::fhir).attempts, attemptsBefore + 1);
    EXPECT_EQ(fhir.received.size(), 1u);
}

TEST_F(DeliveryTest, ASigningCutOffBeforeItWasQueuedIsQueuedAtTheNextStart) {
    FhirPeer fhir({u"ok"_s});
    configure(fhir.url(), std::nullopt);
    const QString first = signedReport();
    ASSERT_TRUE(settled());
    const DateTime firstSigned = *(*app)->reports().getReportById(first)->finalizedAt;
    const QString second = signedReport();
    ASSERT_TRUE(eventually([&] { return queue().entriesFor(second).size() == 1; }));
    ASSERT_TRUE(settled());
    // As if the program had ended between the second signing and its queueing: no message, and
    // the queue's mark still at the first signing.
    const QString id = *ReportOutbox::entryId(second, 1, DeliveryChannel::fhir);
    app.reset();
    const QDir outbox(dir.filePath(u"store/outbox"_s));
    ASSERT_TRUE(QFile::remove(outbox.filePath(id + u".json"_s)));
    ASSERT_TRUE(QFile::remove(outbox.filePath(id + u".msg"_s)));
    ReportOutbox(outbox.path()).writeMarker(u"watermark"_s, QByteArray::number(qint64(firstSigned.microsSinceEpoch())));
    const size_t before = fhir.received.size();
    open();
    ASSERT_TRUE(eventually([&] { return queue().entriesFor(second).size() == 1; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(entry(second, 1, DeliveryChannel::fhir).state, DeliveryEntry::State::sent);
    EXPECT_EQ(fhir.received.size(), before + 1) << "the first report is not sent again";
}

TEST_F(DeliveryTest, AServerWhoseCertificateIsNotTrustedGetsNothing) {
    // A TLS server on loopback with a certificate of its own making, which nobody vouches for.
    const QString key = dir.filePath(u"key.pem"_s), cert = dir.filePath(u"cert.pem"_s);
    QProcess openssl;
    openssl.start(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-subj"_s,
                                 u"/CN=127.0.0.1"_s, u"-addext"_s, u"subjectAltName=IP:127.0.0.1"_s, u"-days"_s, u"2"_s,
                                 u"-keyout"_s, key, u"-out"_s, cert});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        GTEST_SKIP() << "openssl cannot make a certificate here";
    QFile keyFile(key), certFile(cert);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certFile.readAll()));
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    QSslServer server;
    server.setSslConfiguration(tls);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&] {
        while (QTcpSocket* s = server.nextPendingConnection())
            QObject::connect(s, &QTcpSocket::readyRead, s, [&received, s] { received += s->readAll(); });
    });
    configure(u"https://127.0.0.1:%1/fhir"_s.arg(server.serverPort()), std::nullopt);
    const QString id = signedReport();
    ASSERT_TRUE(eventually([&] {
        return entry(id, 1, DeliveryChannel::fhir).attempts >= 1 &&
               entry(id, 1, DeliveryChannel::fhir).state == DeliveryEntry::State::pending;
    }));
    const DeliveryEntry e = entry(id, 1, DeliveryChannel::fhir);
    EXPECT_TRUE(e.outcome.contains(u"certificate is not trusted"_s)) << e.outcome.toStdString();
    EXPECT_TRUE(received.isEmpty()) << "not a byte of the report (nor the token) went to it";
}

TEST_F(DeliveryTest, WithoutDestinationsNothingIsQueued) {
    const QString id = signedReport();
    processEvents();
    EXPECT_TRUE(queue().entriesFor(id).empty());
    EXPECT_TRUE(queue().summaryFor(id).isEmpty());
}

TEST(DeliveryAddresses, OnlyHostPortAndSafeUrlsAreTaken) {
    EXPECT_EQ(parseHostPort(u"ris.example.org:2575"_s), (std::pair{u"ris.example.org"_s, quint16(2575)}));
    EXPECT_EQ(parseHostPort(u"[::1]:2575"_s), (std::pair{u"::1"_s, quint16(2575)}));
    for (const QString& bad :
         {u""_s, u"host"_s, u"host:"_s, u":2575"_s, u"host:0"_s, u"host:70000"_s, u"a b:1"_s, u"h/x:1"_s})
        EXPECT_FALSE(parseHostPort(bad)) << bad.toStdString();
    EXPECT_TRUE(isAcceptableFhirBase(QUrl(u"https://fhir.example.org/r4"_s)));
    EXPECT_TRUE(isAcceptableFhirBase(QUrl(u"http://127.0.0.1:8080/fhir"_s)));
    EXPECT_TRUE(isAcceptableFhirBase(QUrl(u"http://localhost/fhir"_s)));
    EXPECT_FALSE(isAcceptableFhirBase(QUrl(u"http://fhir.example.org/r4"_s)))
        << "no patient data in clear over the network";
    EXPECT_FALSE(isAcceptableFhirBase(QUrl(u"https://user:pw@fhir.example.org/"_s)));
    EXPECT_FALSE(isAcceptableFhirBase(QUrl(u"ftp://fhir.example.org/"_s)));
    EXPECT_FALSE(ReportOutbox::entryId(u"../../etc"_s, 1, DeliveryChannel::fhir));
}
