#include "demo_store.h"

#include "models/date_time.h"
#include "models/patient.h"
#include "models/report.h"
#include "models/uuid.h"
#include "records/store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

namespace corvanta {

namespace {

// Waits for a store task on a nested event loop; a failure ends the tool with its message.
void wait(QCoro::Task<void>&& task) {
    QEventLoop loop;
    bool done = false;
    QString error;
    auto runner = [](QCoro::Task<void> t, QEventLoop& l, bool& d, QString& e) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& ex) {
            e = QString::fromUtf8(ex.what());
        }
        d = true;
        l.quit();
    };
    auto running = runner(std::move(task), loop, done, error);
    if (!done) loop.exec();
    if (!error.isEmpty()) qFatal("corvanta-shots: the demo store could not be written: %s", qPrintable(error));
}

constexpr int64_t kHour = int64_t(3600) * 1000000;

}  // namespace

void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

DemoIds seedDemoStore(Store& store) {
    struct Person {
        const char* name;
        const char* hospitalId;
        int age;
        const char* scanType;
    };
    const Person people[] = {
        {"Amelia Okafor", "MRN-204113", 31, "Early OB \u2013 MSD"},
        {"Sofia Lindqvist", "MRN-204187", 28, "Early OB \u2013 CRL"},
        {"Maria-Alexandra Konstantinopoulou-Vasquez de la Fuente", "MRN-2041990017-B", 36, "Second trimester"},
        {"Hannah Becker", "MRN-204233", 24, "Second trimester"},
        {"Priya Raman", "MRN-204258", 33, "Early OB \u2013 CRL"},
        {"Chloe Dubois", "MRN-204301", 29, "Early OB \u2013 MSD"},
        {"Yuki Tanaka", "MRN-204322", 38, "Second trimester"},
        {"Fatima Haddad", "MRN-204390", 27, "Early OB \u2013 CRL"},
        {"Grace O'Connell", "MRN-204415", 34, "Early OB \u2013 MSD"},
        {"Isabel Moreno", "MRN-204466", 30, "Second trimester"},
        {"Leah Goldberg", "MRN-204502", 26, "Early OB \u2013 CRL"},
        {"Nadia Petrova", "MRN-204547", 35, "Second trimester"},
    };
    const DateTime now = Clock::now();
    Box& patients = store.box(box_names::kPatients);
    Box& reports = store.box(box_names::kReports);
    DemoIds ids;
    int i = 0;
    for (const Person& person : people) {
        Patient p;
        p.id = newUuidV4();
        p.fullName = QString::fromUtf8(person.name);
        p.hospitalId = QString::fromUtf8(person.hospitalId);
        p.age = person.age;
        p.gender = QStringLiteral("Female");
        p.scanType = QString::fromUtf8(person.scanType);
        p.createdAt = now.addMicros(-kHour * (200 - i * 10));
        wait(patients.putRecord(p));
        if (i == 0) ids.patientId = p.id;

        // One or two reports each, cycling through templates and statuses.
        for (int k = 0; k < (i % 3 == 0 ? 2 : 1); ++k) {
            Report r;
            r.id = newUuidV4();
            r.patientId = p.id;
            r.templateType = TemplateType((i + k) % 3);
            r.status = (i + k) % 2 ? ReportStatus::finalized : ReportStatus::draft;
            r.createdAt = now.addMicros(-kHour * (150 - i * 12 - k * 5));
            // The fourth patient's first report was never touched again.
            if (i != 3) r.updatedAt = r.createdAt.addMicros(kHour / 2);
            if (r.status == ReportStatus::finalized) r.finalizedAt = r.createdAt.addMicros(kHour);
            r.transcript = QStringLiteral("Single live intrauterine pregnancy.");
            if (i == 0 && k == 0) {
                // The editor's draft: measurements, notes from the service and fields left open.
                r.transcript = QStringLiteral(
                    "Transvaginal scan. Single intrauterine gestational sac, mean sac diameter 12.4 millimetres. "
                    "Yolk sac seen. No embryonic pole yet. Both ovaries unremarkable.");
                r.msd = 12.4;
                r.yolkSacPresent = true;
                r.findings = QStringLiteral("A single intrauterine gestational sac is seen with a mean sac diameter of "
                                            "12.4 mm. A yolk sac is present. No embryonic pole is visualised.");
                r.warnings = {QStringLiteral("Embryonic pole not described; confirm on follow-up."),
                              QStringLiteral("LMP was not dictated.")};
                r.templateConfidence = 0.874;
                r.templateSelectionReason = QStringLiteral("Mean sac diameter dictated without a crown–rump length.");
            }
            wait(reports.putRecord(r));
            if (i == 0 && k == 0) ids.reportId = r.id;
            if (i == 0 && k == 1) ids.finalizedReportId = r.id;
        }
        ++i;
    }
    // A report whose patient has since been deleted.
    Report orphan;
    orphan.id = newUuidV4();
    orphan.patientId = newUuidV4();
    orphan.templateType = TemplateType::crl;
    orphan.status = ReportStatus::draft;
    orphan.createdAt = now.addMicros(-kHour * 300);
    wait(reports.putRecord(orphan));

    wait(patients.flush());
    wait(reports.flush());
    ids.recordingId = newUuidV4();
    return ids;
}

}  // namespace corvanta
