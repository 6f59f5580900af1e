#include "demo_store.h"

#include "controllers/report_list.h"
#include "models/date_time.h"
#include "models/patient.h"
#include "models/recording.h"
#include "models/report.h"
#include "models/uuid.h"
#include "records/store.h"
#include "reference_reports.h"
#include "services/growth_history.h"
#include "services/report_checks.h"
#include "services/report_templates_data.h"
#include "services/report_assembly.h"
#include "services/scan_type.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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

using PatientPtr = std::shared_ptr<const Patient>;

constexpr int64_t kHour = int64_t(3600) * 1000000;

ValuesMap valuesOf(std::initializer_list<std::pair<const char*, const char*>> entries) {
    ValuesMap values;
    for (const auto& [key, text] : entries) values.insert(QString::fromUtf8(key), QString::fromUtf8(text));
    return values;
}

// The values of a plain signed report of each template, as a sonographer would sign one.
ValuesMap plainSignedValues(TemplateType type) {
    switch (type) {
    case TemplateType::msd:
        return valuesOf({{"technique", "Transvaginal"},
                         {"intrauterine_sac", "present"},
                         {"msd", "12.4"},
                         {"ga", "6w 0d"},
                         {"yolk_sac", "present"},
                         {"embryonic_pole", "absent"},
                         {"impression",
                          "Single intrauterine gestational sac with a yolk sac, mean sac diameter 12.4 mm; "
                          "no embryo yet, as expected at this size."},
                         {"recommendation", "Repeat scan in 7\u201310 days."},
                         {"sonographer", "J. Whitfield, RDMS"}});
    case TemplateType::crl:
        return valuesOf({{"technique", "Transvaginal"},
                         {"intrauterine_sac", "present"},
                         {"crl", "23"},
                         {"ga", "9w 1d"},
                         {"cardiac_activity", "present"},
                         {"fhr", "160"},
                         {"yolk_sac", "present"},
                         {"impression", "Single live intrauterine pregnancy of 9 weeks 1 day by CRL."},
                         {"sonographer", "J. Whitfield, RDMS"}});
    case TemplateType::obstetric: break;
    }
    return valuesOf({{"technique", "Transabdominal"},
                     {"fetal_number", "1"},
                     {"presentation", "Cephalic"},
                     {"cardiac_activity", "present"},
                     {"fhr", "148"},
                     {"placenta_location", "Posterior"},
                     {"afi", "14.2"},
                     {"bpd", "47.2"},
                     {"hc", "172.5"},
                     {"ac", "150"},
                     {"fl", "31.8"},
                     {"ga", "20w 1d"},
                     {"impression",
                      "Single live intrauterine fetus in cephalic presentation; biometry in keeping with "
                      "20 weeks 1 day."},
                     {"limitations", "The fetal anatomy was not examined at this visit."},
                     {"sonographer", "J. Whitfield, RDMS"}});
}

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
    QString twinPatient, tripletPatient;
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
        if (i == 9) ids.growthPatientId = p.id;
        if (i == 3) twinPatient = p.id;
        if (i == 6) tripletPatient = p.id;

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
            r.transcript = QStringLiteral("Single live intrauterine pregnancy.");
            // Signed as the program signs a draft, never written finalized as it stands.
            if (r.status == ReportStatus::finalized) {
                r.finalizedAt = r.createdAt.addMicros(kHour);
                const ValuesMap values = plainSignedValues(r.templateType);
                ids.unsignable << signAsTheProgramDoes(r, values, {}, {}, contextAsTheProgramFinds(r, values));
            }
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

    // A report made the way a dictation makes one: what was said, the template's defaults for what
    // was not, the due date the program calculated and the narrative the service wrote.
    {
        ServiceAnswer answer;
        answer.extractedFindings = nlohmann::ordered_json::parse(R"({"findings": {
            "technique": "Transvaginal", "gestational_sac": {"present": true}, "crl_mm": 23,
            "gestational_age": {"weeks": 9, "days": 1}, "fetal_cardiac_activity": {"present": true, "fhr_bpm": 160},
            "yolk_sac": {"present": true}}})");
        answer.report.sections = nlohmann::ordered_json{
            {"findings", "Transvaginal scan. A single live intrauterine pregnancy is seen. The crown–rump length is "
                         "23 mm, consistent with 9 weeks 1 day. Fetal heart rate 160 bpm. A yolk sac is seen."},
            {"impression", "Single live intrauterine pregnancy of 9 weeks 1 day by CRL."}};
        answer.templateSelection.confidence = 0.93;
        Report draft = ReportList::newDraft(
            ids.patientId, TemplateType::crl,
            QStringLiteral("Transvaginal scan. Single live intrauterine pregnancy. Crown rump length 23 millimetres, "
                           "nine weeks and one day. Fetal heart rate 160. Yolk sac seen."));
        draft.createdAt = now.addMicros(-kHour * 2);
        draft.updatedAt = draft.createdAt;
        const Report dictated = assembleReport(draft, answer, ScanType::earlyObCrl, QStringLiteral("CRL_STAGE"));
        wait(reports.putRecord(dictated));
        ids.dictatedReportId = dictated.id;
    }

    // A pregnancy followed across visits: a CRL scan at 12w 3d twenty weeks ago, an anatomy scan ten
    // weeks later, and today's growth scan with its age carried from the CRL, its weight calculated
    // and its centiles read.
    {
        const auto daysAgo = [&](int days) { return now.addMicros(-kHour * 24 * days); };
        Report crl;
        crl.id = newUuidV4();
        crl.patientId = ids.growthPatientId;
        crl.templateType = TemplateType::crl;
        crl.createdAt = daysAgo(140);
        crl.updatedAt = crl.finalizedAt = crl.createdAt;
        const ValuesMap crlValues =
            valuesOf({{"technique", "Transabdominal"},
                      {"intrauterine_sac", "present"},
                      {"crl", "58"},
                      {"ga", "12w 3d"},
                      {"cardiac_activity", "present"},
                      {"fhr", "158"},
                      {"impression", "Single live intrauterine pregnancy of 12 weeks 3 days by CRL."},
                      {"sonographer", "J. Whitfield, RDMS"}});
        ids.unsignable << signAsTheProgramDoes(crl, crlValues, {}, {}, contextAsTheProgramFinds(crl, crlValues));
        wait(reports.putRecord(crl));
        Report anatomy;
        anatomy.id = newUuidV4();
        anatomy.patientId = ids.growthPatientId;
        anatomy.templateType = TemplateType::obstetric;
        anatomy.createdAt = daysAgo(70);
        anatomy.updatedAt = anatomy.finalizedAt = anatomy.createdAt;
        const ValuesMap anatomyValues =
            valuesOf({{"technique", "Transabdominal"},
                      {"fetal_number", "1"},
                      {"presentation", "Cephalic"},
                      {"cardiac_activity", "present"},
                      {"fhr", "150"},
                      {"bpd", "55"},
                      {"hc", "205"},
                      {"ac", "181"},
                      {"fl", "39"},
                      {"impression",
                       "Single live intrauterine fetus at 22 weeks 3 days by the CRL; biometry recorded for "
                       "comparison at the growth scan."},
                      {"recommendation", "Growth scan at 32 weeks."},
                      {"limitations", "The fetal anatomy was reported separately."},
                      {"sonographer", "J. Whitfield, RDMS"}});
        ids.unsignable << signAsTheProgramDoes(
            anatomy, anatomyValues, {}, {},
            contextAsTheProgramFinds(anatomy, anatomyValues, {std::make_shared<const Report>(crl)}));
        wait(reports.putRecord(anatomy));

        ServiceAnswer answer;
        answer.extractedFindings = nlohmann::ordered_json::parse(R"({"findings": {
            "technique": "Transabdominal", "fetal_number": 1, "presentation": "cephalic", "lie": "longitudinal",
            "fetal_cardiac_activity": {"present": true, "fhr_bpm": 142}, "placenta": {"location": "posterior"},
            "liquor": {"afi_cm": 13.5},
            "fetal_biometry": {"bpd_mm": 82, "hc_mm": 296, "ac_mm": 245, "fl_mm": 61}}})");
        answer.report.sections = nlohmann::ordered_json{
            {"findings", "Transabdominal scan. A single live fetus in cephalic presentation. The abdominal "
                         "circumference is small for the dates; the head and femur follow their centiles."},
            {"impression", "Single live fetus; small abdominal circumference for the dates."}};
        answer.templateSelection.confidence = 0.96;
        Report draft = ReportList::newDraft(
            ids.growthPatientId, TemplateType::obstetric,
            QStringLiteral("Transabdominal scan. Single live fetus, cephalic, longitudinal lie. Fetal heart rate 142. "
                           "Placenta posterior. AFI 13.5. BPD 82, HC 296, AC 245, femur 61 millimetres."));
        draft.createdAt = now.addMicros(-kHour);
        draft.updatedAt = draft.createdAt;
        const Report growth = assembleReport(
            draft, answer, ScanType::obstetric, QStringLiteral("OBSTETRIC_SCAN"), MorphologySource::findingsOnly,
            checkContextFor(draft, {std::make_shared<const Report>(crl), std::make_shared<const Report>(anatomy)},
                            biometry::GrowthReference::intergrowth21st));
        wait(reports.putRecord(growth));
        ids.growthReportId = growth.id;
    }

    // A twin and a triplet pregnancy, each a draft with its fetuses' findings and nothing reviewed.
    for (const auto& [patientId, values, idOut] : {std::tuple{twinPatient, twinValues(), &ids.twinReportId},
                                                   std::tuple{tripletPatient, tripletValues(), &ids.tripletReportId}}) {
        Report r = ReportList::newDraft(patientId, TemplateType::obstetric, QStringLiteral("Twin pregnancy."));
        r.createdAt = now.addMicros(-kHour * 400);
        r.updatedAt = r.createdAt;
        ValuesMap v = values;
        ValueNotes notes;
        QStringList warnings;
        recheckValues(reportTemplateForApiId(QStringLiteral("OBSTETRIC_SCAN")), v, notes, warnings,
                      CheckContext(scanDateOf(r)));
        r.warnings = warnings;
        r.structuredJson = Report::encodeStructured(v, {}, notes);
        wait(reports.putRecord(r));
        *idOut = r.id;
    }

    // Takes in each state the recordings list shows, the newest first.
    Box& recordings = store.box(box_names::kRecordings);
    const QString audioDir = QDir(store.directory()).filePath(QStringLiteral("recordings"));
    QDir().mkpath(audioDir);
    const std::vector<PatientPtr> all = [&] {
        std::vector<PatientPtr> out;
        for (const auto& p : patients.records<Patient>()) out.push_back(p);
        return out;
    }();
    const auto take = [&](int minutesAgo, int seconds, Recording::Changes changes, bool withAudio = true,
                          const QString& patientId = {}) {
        Recording r;
        r.id = newUuidV4();
        r.patientId = patientId.isEmpty() ? ids.patientId : patientId;
        r.status = RecordingStatus::stopped;
        r.createdAt = now.addMicros(-int64_t(minutesAgo) * 60'000'000);
        r.duration = Duration(std::chrono::seconds(seconds));
        const QString path = QDir(audioDir).filePath(r.id + QStringLiteral(".m4a"));
        if (withAudio) {
            QFile f(path);
            if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(2048, '\0'));
        }
        r.audioFilePath = path;
        r = r.copyWith(changes);
        wait(recordings.putRecord(r));
        return r.id;
    };
    const QString onDevice = QStringLiteral("on_device");
    ids.recordingId = take(12, 94,
                           {.transcriptionText = QStringLiteral(
                                "Transvaginal scan. Single intrauterine gestational sac, mean sac diameter 12.4 "
                                "millimetres. Yolk sac seen. No embryonic pole yet."),
                            .isTranscribed = true,
                            .processingError = std::optional<QString>(QStringLiteral("HTTP_503: The reporting service is busy. Try again shortly.")),
                            .transcriptionSource = onDevice});
    ids.linkedRecordingId = take(60 * 26, 131,
                                 {.reportId = ids.reportId,
                                  .transcriptionText = QStringLiteral("Transvaginal scan. Single intrauterine gestational sac."),
                                  .isTranscribed = true,
                                  .transcriptionSource = QStringLiteral("api")});
    ids.failedRecordingId = take(60 * 30, 3725,
                                 {.processingError = std::optional<QString>(QStringLiteral("UNAUTHORIZED: The API key was refused."))}, true,
                                 all.size() > 2 ? all[2]->id : QString());
    take(45, 48, {}, true, all.size() > 4 ? all[4]->id : QString());
    take(60 * 50, 20, {.isProcessing = true}, true, all.size() > 5 ? all[5]->id : QString());
    take(60 * 70, 75, {.transcriptionText = QStringLiteral("Crown rump length 8 mm."), .isTranscribed = true,
                       .transcriptionSource = onDevice},
         true, all.size() > 6 ? all[6]->id : QString());
    take(60 * 90, 66, {}, false, newUuidV4());  // its patient and its audio are gone

    wait(patients.flush());
    wait(reports.flush());
    wait(recordings.flush());
    return ids;
}

}  // namespace corvanta
