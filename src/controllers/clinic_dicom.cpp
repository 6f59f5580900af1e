#include "controllers/clinic_dicom.h"

#include "controllers/app_container.h"
#include "controllers/patient_registry.h"
#include "controllers/report_list.h"
#include "controllers/report_versions.h"
#include "models/patient.h"
#include "models/report.h"
#include "models/value_number.h"
#include "platform/detached.h"
#include "platform/worker.h"
#include "services/pdf_service.h"
#include "services/dating.h"
#include "services/report_checks.h"
#include "services/structured_values.h"
#include "services/report_templates_data.h"
#include "services/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace corvanta {

namespace {

QString sexOf(const std::optional<QString>& gender) {
    if (!gender) return {};
    const QString g = gender->toLower();
    if (g == u"female"_s) return u"F"_s;
    if (g == u"male"_s) return u"M"_s;
    if (g == u"other"_s) return u"O"_s;
    return {};
}

std::optional<QDate> isoDate(const QString& text) {
    const QDate d = QDate::fromString(text.trimmed().left(10), Qt::ISODate);
    return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
}

// The report's values as the archive's structured report carries them.
dicom::SrContent srContent(const Report& report, const Patient& patient, const dicom::StudyLink& link,
                           const QString& observer) {
    dicom::SrContent c;
    c.study = {.patientName = patient.fullName,
               .patientId = patient.hospitalId,
               .birthDate = patient.dateOfBirth,
               .sex = sexOf(patient.gender),
               .studyInstanceUid = link.studyInstanceUid,
               .accessionNumber = link.accessionNumber,
               .studyDateTime = report.examTime().toQDateTime()};
    c.observerName = observer;
    const ValuesMap values = report.storedValues();
    const ValueNotes notes = report.structuredNotes();
    const int fetuses = std::max(1, fetusCountOf(values));
    c.fetusCount = std::max<int>(fetuses, static_cast<int>(numberIn(values.value(u"fetal_number"_s)).value_or(1)));
    for (int n = 1; n <= fetuses; ++n) c.fetusLabels << values.value(fetusKey(n, u"label"_s));
    for (const auto& [key, text] : values) {
        const auto split = splitFetusKey(key);
        const QString plain = split ? split->second : key;
        const codes::FieldCode* fc = codes::fieldCode(plain);
        if (fc == nullptr || fc->kind != codes::ValueKind::quantity || plain == u"ga"_s) continue;
        const auto number =
            numberIn(text, fc->fieldUnit.isEmpty() ? std::nullopt : std::optional<QString>(fc->fieldUnit));
        if (!number) continue;
        dicom::SrValue v{.key = plain, .fetus = split ? split->first : (fc->perFetus ? 1 : 0), .value = *number};
        // A weight the program calculated names its formula.
        if (plain == u"efw"_s)
            if (const QString* method = notes.calculated.find(key))
                for (biometry::EfwFormula f :
                     {biometry::EfwFormula::hadlockBpdHcAcFl, biometry::EfwFormula::hadlockHcAcFl,
                      biometry::EfwFormula::hadlockBpdAcFl, biometry::EfwFormula::hadlockAcFl,
                      biometry::EfwFormula::intergrowthHcAc})
                    if (method->contains(biometry::formulaName(f))) v.equation = codes::efwFormulaCode(f);
        c.values.push_back(v);
    }
    c.lmp = link.lastMenstrualDate ? link.lastMenstrualDate : isoDate(values.value(u"lmp"_s));
    c.edd = isoDate(values.value(u"edd"_s));
    c.gestationalAgeDays = gestationalAgeDays(values.value(u"ga"_s));
    // The age's equation where the program calculated it from this scan's measure.
    if (const QString* method = notes.calculated.find(u"ga"_s)) {
        if (method->contains(u"Robinson & Fleming 1975"_s))
            c.gestationalAgeMethod = codes::ageMethodCode(codes::AgeMethod::crlRobinson1975);
        else if (method->contains(u"Papageorghiou 2016"_s))
            c.gestationalAgeMethod = codes::ageMethodCode(codes::AgeMethod::hcIntergrowth2016);
    }
    c.impression = values.value(u"impression"_s);
    c.recommendation = values.value(u"recommendation"_s);
    c.final = report.isSigned();
    return c;
}

}  // namespace

ClinicDicom::ClinicDicom(AppContainer& container, QString folder, QObject* parent)
    : QObject(parent), m_container(container), m_outbox(std::move(folder)) {
    m_settings = dicom::readDicomSettings(container.settings());
    m_retry.setInterval(60 * 1000);
    connect(&m_retry, &QTimer::timeout, this, [this] { detach(flush(), "dicom retry"); });
    connect(&m_listener, &dicom::StoreScp::received, this,
            [this](const dicom::ScannerReport& report, const QString& file) {
                keepUnclaimed(report, file);
                emit scannerReport(report);
            });
    // What arrived before the last exit and no report took.
    for (auto& [report, file] : dicom::importFolder(QDir(m_outbox.folder()).filePath(u"inbox"_s)).reports)
        keepUnclaimed(report, file);
    connect(&m_listener, &dicom::StoreScp::refused, this, &ClinicDicom::notice);
    connect(&m_listener, &dicom::StoreScp::failed, this, &ClinicDicom::notice);
    // A signing writes its version, then the report naming it: either change may be the last.
    connect(&container.reportVersions(), &ReportVersions::changed, this,
            [this] { detach(watchVersions(), "dicom versions"); });
    connect(&container.reports(), &ReportList::changed, this, [this] { detach(watchVersions(), "dicom reports"); });
    startListener();
    if (!m_outbox.pending().empty()) m_retry.start();
}

ClinicDicom::~ClinicDicom() = default;

void ClinicDicom::keepUnclaimed(const dicom::ScannerReport& report, const QString& file) {
    m_unclaimed.emplace_back(report, file);
    if (m_unclaimed.size() > 200) m_unclaimed.erase(m_unclaimed.begin());
}

std::vector<std::pair<dicom::ScannerReport, QString>> ClinicDicom::unclaimed(const QString& patientId) const {
    std::vector<std::pair<dicom::ScannerReport, QString>> out;
    if (patientId.isEmpty()) return out;
    for (const auto& entry : m_unclaimed)
        if (entry.first.patientId == patientId) out.push_back(entry);
    return out;
}

void ClinicDicom::claim(const QString& file) {
    std::erase_if(m_unclaimed, [&](const auto& entry) { return entry.second == file; });
    // Kept, out of the inbox: the report it went into may be checked against it later.
    const QString taken = QDir(m_outbox.folder()).filePath(u"inbox/taken"_s);
    QDir().mkpath(taken);
    if (QFileInfo(file).absolutePath() == QFileInfo(QDir(m_outbox.folder()).filePath(u"inbox"_s)).absoluteFilePath())
        QFile::rename(file, QDir(taken).filePath(QFileInfo(file).fileName()));
}

void ClinicDicom::startListener() {
    m_listener.stop();
    if (m_settings.listenPort <= 0) return;
    m_listener.start({.aeTitle = m_settings.aeTitle,
                      .port = m_settings.listenPort,
                      .acceptedCallers = m_settings.acceptedCallers,
                      .loopbackOnly = !m_settings.listenOnNetwork,
                      .inboxFolder = QDir(m_outbox.folder()).filePath(u"inbox"_s)});
}

QCoro::Task<QString> ClinicDicom::saveSettings(dicom::DicomSettings settings) {
    if (auto problem = dicom::dicomSettingsProblem(settings)) co_return *problem;
    if (settings.archive && !m_settings.archiveSince) settings.archiveSince = QDateTime::currentDateTime();
    if (settings.archive && m_settings.archiveSince) settings.archiveSince = m_settings.archiveSince;
    co_await m_container.settings().setDicomSettingsJson(dicom::dicomSettingsJson(settings));
    const bool listenerChanged = settings.listenPort != m_settings.listenPort ||
                                 settings.aeTitle != m_settings.aeTitle ||
                                 settings.acceptedCallers != m_settings.acceptedCallers ||
                                 settings.listenOnNetwork != m_settings.listenOnNetwork;
    m_settings = settings;
    if (listenerChanged) startListener();
    emit changed();
    co_return QString();
}

QCoro::Task<dicom::Outcome> ClinicDicom::echo(dicom::Peer peer) {
    co_return co_await dicom::echoAsync(m_settings.aeTitle, std::move(peer),
                                        {.connectSeconds = 5, .answerSeconds = 10});
}

QCoro::Task<dicom::WorklistAnswer> ClinicDicom::todaysWorklist() {
    if (!m_settings.worklist)
        co_return dicom::WorklistAnswer{.outcome = {false, u"No worklist server is set in Settings."_s}};
    const dicom::WorklistQuery query{.stationAeTitle = m_settings.aeTitle, .date = QDate::currentDate()};
    co_return co_await dicom::findWorklistAsync(m_settings.aeTitle, *m_settings.worklist, query,
                                                {.connectSeconds = 5, .answerSeconds = 15});
}

QCoro::Task<Patient> ClinicDicom::chooseWorklistItem(dicom::WorklistItem item) {
    PatientRegistry& registry = m_container.patients();
    const QString name = dicom::outsideText(item.patientName, 120);
    const QString gender = item.sex == u"F"_s   ? u"Female"_s
                           : item.sex == u"M"_s ? u"Male"_s
                           : item.sex == u"O"_s ? u"Other"_s
                                                : QString();
    int64_t age = 0;
    if (item.birthDate) age = std::max(0, dating::ageInYears(*item.birthDate, QDate::currentDate()));
    Patient patient;
    if (PatientPtr existing = registry.patientWithHospitalId(item.patientId)) {
        patient = existing->copyWith({.fullName = name.isEmpty() ? std::nullopt : std::optional<QString>(name),
                                      .age = item.birthDate ? std::optional<int64_t>(age) : std::nullopt,
                                      .gender = gender.isEmpty() ? std::nullopt : std::optional<QString>(gender),
                                      .dateOfBirth = item.birthDate});
        if (!(patient == *existing)) co_await registry.updatePatient(patient);
    } else {
        patient = co_await registry.addPatient(name, dicom::outsideText(item.patientId, 64), age,
                                               gender.isEmpty() ? std::nullopt : std::optional<QString>(gender),
                                               QString(), item.birthDate);
    }
    if (!item.studyInstanceUid.isEmpty())
        m_outbox.setScheduled(patient.hospitalId, {.studyInstanceUid = item.studyInstanceUid,
                                                   .accessionNumber = item.accessionNumber,
                                                   .requestedProcedure = item.requestedProcedure,
                                                   .lastMenstrualDate = item.lastMenstrualDate});
    co_return patient;
}

bool ClinicDicom::queued(const QString& reportId) const {
    for (const auto& job : m_outbox.pending())
        if (job.reportId == reportId) return true;
    return false;
}

QString ClinicDicom::archiveStatus(const QString& reportId) const {
    const auto sent = m_outbox.sent(reportId);
    QString text;
    if (!sent.empty()) {
        const dicom::SentEntry& last = sent.back();
        int count = 0;
        for (const auto& e : sent)
            if (e.version == last.version) ++count;
        text = u"Version %1 sent to the archive on %2: %3"_s.arg(last.version)
                   .arg(QLocale(QLocale::English).toString(last.sentAt, u"d MMM yyyy 'at' HH:mm"_s),
                        count >= 2 ? u"PDF and structured report"_s : u"in part"_s);
    }
    if (queued(reportId)) {
        const QString waiting = m_lastProblem.isEmpty() ? u"Waiting for the archive."_s
                                                        : u"Waiting for the archive (%1)."_s.arg(m_lastProblem);
        text = text.isEmpty() ? waiting : text + u" — "_s + waiting;
    }
    return text;
}

QCoro::Task<QString> ClinicDicom::sendReport(QString reportId) {
    ReportPtr report = m_container.reports().getReportById(reportId);
    if (!report) co_return u"The report is not there."_s;
    PatientPtr patient = m_container.patients().getPatientById(report->patientId);
    if (!patient) co_return u"The report’s patient is not registered."_s;
    if (!m_settings.archive) co_return u"No archive is set in Settings."_s;
    const ReportVersionPtr version = m_container.reportVersions().latest(reportId);
    if (!report->isSigned() || !version || !ReportVersions::confirms(*report, *version))
        co_return u"Only a signed report goes to the archive."_s;
    if (!m_outbox.known(reportId, version->version)) {
        // The study: kept for the report, else the one chosen from the worklist for its patient,
        // else one made up now (the report is then the study's only content).
        std::optional<dicom::StudyLink> link = m_outbox.link(reportId);
        if (!link) {
            link = m_outbox.scheduled(patient->hospitalId);
            if (!link) link = dicom::StudyLink{.studyInstanceUid = dicom::newUid()};
            if (!m_outbox.setLink(reportId, *link)) co_return u"The DICOM folder cannot be written."_s;
            m_outbox.clearScheduled(patient->hospitalId);
        }
        const QString observer =
            version->signedBy.value_or(m_container.settings().sonographerName().value_or(QString()));
        dicom::SrContent content = srContent(*report, *patient, *link, observer);
        const QByteArray pdf = co_await m_container.pdf().buildReportPdf(*patient, *report);
        const QString title =
            reportTitle(reportTemplateForApiId(templateIdFor(*report).apiId()), report->storedValues());
        const int64_t number = version->version;
        dicom::ArchiveOutbox* outbox = &m_outbox;
        // Named, not a temporary of the co_await: GCC 12 destroys such a lambda's captures twice.
        auto write = [outbox, reportId, number, content, pdf, title] {
            return outbox->enqueue(reportId, number, content, pdf, title);
        };
        QCoro::Task<QString> writing = runOnWorker(std::move(write));
        const QString problem = co_await std::move(writing);
        if (!problem.isEmpty()) co_return problem;
        emit changed();
    }
    co_await flush();
    co_return m_lastProblem;
}

QCoro::Task<void> ClinicDicom::flush() {
    if (m_flushing || !m_settings.archive) co_return;
    m_flushing = true;
    const dicom::Peer archive = *m_settings.archive;
    bool failed = false;
    for (const dicom::OutboxJob& job : m_outbox.pending()) {
        QStringList files;
        const auto sent = m_outbox.sent(job.reportId);
        for (const auto& o : job.objects) {
            const bool done = std::any_of(sent.begin(), sent.end(), [&](const dicom::SentEntry& e) {
                return e.instance.sopInstanceUid == o.instance.sopInstanceUid;
            });
            if (!done) files << o.file;
        }
        QStringList stored;
        if (!files.isEmpty()) {
            const dicom::StoreAnswer answer = co_await dicom::storeFilesAsync(m_settings.aeTitle, archive, files);
            for (const auto& r : answer.results)
                if (r.stored) stored << r.sopInstanceUid;
            if (!answer.outcome.ok) {
                failed = true;
                m_lastProblem = answer.outcome.message;
                for (const auto& r : answer.results)
                    if (!r.stored) m_lastProblem = r.message;
            }
        }
        m_outbox.recordSent(job, stored, archive.toString());
    }
    if (!failed) m_lastProblem.clear();
    if (failed)
        m_retry.start();
    else
        m_retry.stop();
    m_flushing = false;
    emit changed();
}

QCoro::Task<void> ClinicDicom::watchVersions() {
    // A report signed once the archive is set goes there by itself.
    if (!m_settings.archive || !m_settings.archiveSince || m_watching) co_return;
    m_watching = true;
    const auto done = qScopeGuard([this] { m_watching = false; });
    const DateTime since = DateTime::fromQDateTime(*m_settings.archiveSince);
    for (const QString& reportId : m_container.reportVersions().reportIds()) {
        const ReportVersionPtr version = m_container.reportVersions().latest(reportId);
        if (!version || version->finalizedAt < since || m_outbox.known(reportId, version->version)) continue;
        ReportPtr report = m_container.reports().getReportById(reportId);
        if (!report || !ReportVersions::confirms(*report, *version)) continue;
        const QString problem = co_await sendReport(reportId);
        if (!problem.isEmpty()) emit notice(u"The report could not go to the archive yet: "_s + problem);
    }
}

}  // namespace corvanta
