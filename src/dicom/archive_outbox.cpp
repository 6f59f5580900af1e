#include "dicom/archive_outbox.h"

#include "platform/file_lock.h"

#include "dicom/dicom_support.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace corvanta::dicom {

namespace {

using Json = nlohmann::ordered_json;

// Ids the program made (report ids, patient IDs from outside) become file names only through this:
// letters, digits, '-' and '_' kept, everything else as its code.
QString safeName(const QString& id) {
    QString out;
    for (const QChar c : id) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_')
            out += c;
        else
            out += u"~%1"_s.arg(c.unicode(), 4, 16, QChar(u'0'));
    }
    return out.left(180);
}

bool writeJson(const QString& path, const Json& j) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    const std::string text = j.dump();
    // Synced before the rename: the job's folder is synced after it, which does not sync the file's bytes.
    return f.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) && f.flush() &&
           syncFileDescriptor(f.handle()) && f.commit();
}

Json readJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > 1024 * 1024) return nullptr;
    return Json::parse(f.readAll().toStdString(), nullptr, false);
}

Json linkJson(const StudyLink& l) {
    return {
        {"study", l.studyInstanceUid.toStdString()},
        {"accession", l.accessionNumber.toStdString()},
        {"procedure", l.requestedProcedure.toStdString()},
        {"lmp", l.lastMenstrualDate ? Json(l.lastMenstrualDate->toString(Qt::ISODate).toStdString()) : Json(nullptr)}};
}

std::optional<StudyLink> linkFrom(const Json& j) {
    if (!j.is_object() || !j.contains("study") || !j["study"].is_string()) return std::nullopt;
    StudyLink l;
    l.studyInstanceUid = QString::fromStdString(j["study"].get<std::string>());
    if (!isUid(l.studyInstanceUid)) return std::nullopt;
    if (j.contains("accession") && j["accession"].is_string())
        l.accessionNumber = QString::fromStdString(j["accession"].get<std::string>());
    if (j.contains("procedure") && j["procedure"].is_string())
        l.requestedProcedure = QString::fromStdString(j["procedure"].get<std::string>());
    if (j.contains("lmp") && j["lmp"].is_string()) {
        const QDate d = QDate::fromString(QString::fromStdString(j["lmp"].get<std::string>()), Qt::ISODate);
        if (d.isValid()) l.lastMenstrualDate = d;
    }
    return l;
}

Json instanceJson(const InstanceRef& i) {
    return {{"study", i.studyInstanceUid.toStdString()},
            {"series", i.seriesInstanceUid.toStdString()},
            {"class", i.sopClassUid.toStdString()},
            {"instance", i.sopInstanceUid.toStdString()}};
}

InstanceRef instanceFrom(const Json& j) {
    const auto s = [&](const char* k) {
        return j.contains(k) && j[k].is_string() ? QString::fromStdString(j[k].get<std::string>()) : QString();
    };
    return {s("study"), s("series"), s("class"), s("instance")};
}

}  // namespace

ArchiveOutbox::ArchiveOutbox(QString folder) : m_folder(std::move(folder)) {
    QDir().mkpath(jobsFolder());
    // What a crash left half made: a job folder still under its temporary name (never sent), and a
    // finished job not yet deleted.
    QDir jobs(jobsFolder());
    for (const QString& name : jobs.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (name.endsWith(u".part"_s) || name.endsWith(u".done"_s)) QDir(jobs.filePath(name)).removeRecursively();
}

QString ArchiveOutbox::jobsFolder() const { return QDir(m_folder).filePath(u"outbox"_s); }

std::optional<StudyLink> ArchiveOutbox::link(const QString& reportId) const {
    return linkFrom(readJson(QDir(m_folder).filePath(u"studies/%1.json"_s.arg(safeName(reportId)))));
}
bool ArchiveOutbox::setLink(const QString& reportId, const StudyLink& link) {
    return writeJson(QDir(m_folder).filePath(u"studies/%1.json"_s.arg(safeName(reportId))), linkJson(link));
}
std::optional<StudyLink> ArchiveOutbox::scheduled(const QString& patientId) const {
    return linkFrom(readJson(QDir(m_folder).filePath(u"scheduled/%1.json"_s.arg(safeName(patientId)))));
}
bool ArchiveOutbox::setScheduled(const QString& patientId, const StudyLink& link) {
    return writeJson(QDir(m_folder).filePath(u"scheduled/%1.json"_s.arg(safeName(patientId))), linkJson(link));
}
void ArchiveOutbox::clearScheduled(const QString& patientId) {
    QFile::remove(QDir(m_folder).filePath(u"scheduled/%1.json"_s.arg(safeName(patientId))));
}

bool ArchiveOutbox::known(const QString& reportId, int64_t version) const {
    const QString id = safeName(reportId) + u"-v"_s + QString::number(version);
    if (QFileInfo(QDir(jobsFolder()).filePath(id)).isDir()) return true;
    for (const SentEntry& e : allSent())
        if (e.reportId == reportId && e.version == version) return true;
    return false;
}

QString ArchiveOutbox::enqueue(const QString& reportId, int64_t version, SrContent content, const QByteArray& pdf,
                               const QString& title) {
    if (known(reportId, version)) return {};
    const QString id = safeName(reportId) + u"-v"_s + QString::number(version);
    const QString part = QDir(jobsFolder()).filePath(id + u".part"_s);
    QDir(part).removeRecursively();
    if (!QDir().mkpath(part)) return u"The archive’s folder cannot be written."_s;
    if (const auto earlier = latestInstance(reportId, comprehensiveSrClassUid(), version))
        content.predecessors = {*earlier};
    std::vector<InstanceRef> earlierPdf;
    if (const auto p = latestInstance(reportId, encapsulatedPdfClassUid(), version)) earlierPdf = {*p};
    const WriteResult pdfObject = writeReportPdf(QDir(part).filePath(u"report-pdf.dcm"_s), content.study, pdf, title,
                                                 newUid(), newUid(), static_cast<int>(version), earlierPdf);
    if (!pdfObject.object) return pdfObject.problem;
    const WriteResult srObject =
        writeReportSr(QDir(part).filePath(u"report-sr.dcm"_s), content, newUid(), newUid(), static_cast<int>(version));
    if (!srObject.object) return srObject.problem;
    Json objects = Json::array();
    for (const WriteResult* w : {&pdfObject, &srObject})
        objects.push_back({{"file", QFileInfo(w->object->file).fileName().toStdString()},
                           {"ref", instanceJson(w->object->instance)}});
    const Json job{{"report", reportId.toStdString()},
                   {"version", version},
                   {"queued", QDateTime::currentDateTime().toString(Qt::ISODate).toStdString()},
                   {"objects", objects}};
    if (!writeJson(QDir(part).filePath(u"job.json"_s), job)) return u"The archive’s folder cannot be written."_s;
    syncDirectory(part);
    // The rename makes the job: before it, nothing is queued; after it, everything is.
    if (!QDir().rename(part, QDir(jobsFolder()).filePath(id))) return u"The archive’s folder cannot be written."_s;
    syncDirectory(jobsFolder());
    return {};
}

std::vector<OutboxJob> ArchiveOutbox::pending() const {
    std::vector<OutboxJob> jobs;
    QDir dir(jobsFolder());
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name.endsWith(u".part"_s) || name.endsWith(u".done"_s)) continue;
        const Json j = readJson(QDir(dir.filePath(name)).filePath(u"job.json"_s));
        if (!j.is_object() || !j.contains("report") || !j["report"].is_string() || !j.contains("objects")) continue;
        OutboxJob job;
        job.id = name;
        job.reportId = QString::fromStdString(j["report"].get<std::string>());
        job.version = j.value("version", int64_t(0));
        job.queuedAt = QDateTime::fromString(QString::fromStdString(j.value("queued", std::string())), Qt::ISODate);
        for (const auto& o : j["objects"]) {
            if (!o.is_object() || !o.contains("file") || !o["file"].is_string() || !o.contains("ref")) continue;
            const QString file = QFileInfo(QString::fromStdString(o["file"].get<std::string>())).fileName();
            job.objects.push_back({QDir(dir.filePath(name)).filePath(file), instanceFrom(o["ref"])});
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void ArchiveOutbox::recordSent(const OutboxJob& job, const QStringList& stored, const QString& archive) {
    const std::vector<SentEntry> already = allSent();
    const auto logged = [&](const QString& uid) {
        return std::any_of(already.begin(), already.end(),
                           [&](const SentEntry& e) { return e.instance.sopInstanceUid == uid; });
    };
    QFile log(QDir(m_folder).filePath(u"sent.jsonl"_s));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    bool all = true;
    for (const WrittenObject& o : job.objects) {
        if (logged(o.instance.sopInstanceUid)) continue;
        if (!stored.contains(o.instance.sopInstanceUid)) {
            all = false;
            continue;
        }
        const Json line{{"report", job.reportId.toStdString()},
                        {"version", job.version},
                        {"sent", QDateTime::currentDateTime().toString(Qt::ISODate).toStdString()},
                        {"archive", archive.toStdString()},
                        {"ref", instanceJson(o.instance)}};
        log.write(QByteArray::fromStdString(line.dump() + "\n"));
    }
    log.flush();
    syncFileDescriptor(log.handle());
    log.close();
    if (!all) return;
    const QString dir = QDir(jobsFolder()).filePath(job.id);
    const QString done = dir + u".done"_s;
    if (QDir().rename(dir, done)) QDir(done).removeRecursively();
}

std::vector<SentEntry> ArchiveOutbox::allSent() const {
    std::vector<SentEntry> entries;
    QFile log(QDir(m_folder).filePath(u"sent.jsonl"_s));
    if (!log.open(QIODevice::ReadOnly)) return entries;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine(64 * 1024);
        const Json j = Json::parse(line.toStdString(), nullptr, false);  // a torn last line is skipped
        if (!j.is_object() || !j.contains("report") || !j["report"].is_string() || !j.contains("ref")) continue;
        entries.push_back({QString::fromStdString(j["report"].get<std::string>()), j.value("version", int64_t(0)),
                           instanceFrom(j["ref"]),
                           QDateTime::fromString(QString::fromStdString(j.value("sent", std::string())), Qt::ISODate),
                           QString::fromStdString(j.value("archive", std::string()))});
    }
    return entries;
}

std::vector<SentEntry> ArchiveOutbox::sent(const QString& reportId) const {
    std::vector<SentEntry> out;
    for (SentEntry& e : allSent())
        if (e.reportId == reportId) out.push_back(std::move(e));
    return out;
}

std::optional<InstanceRef> ArchiveOutbox::latestInstance(const QString& reportId, const QString& sopClassUid,
                                                         int64_t beforeVersion) const {
    std::optional<InstanceRef> best;
    int64_t bestVersion = -1;
    for (const SentEntry& e : sent(reportId))
        if (e.version < beforeVersion && e.version > bestVersion && e.instance.sopClassUid == sopClassUid) {
            best = e.instance;
            bestVersion = e.version;
        }
    for (const OutboxJob& job : pending())
        if (job.reportId == reportId && job.version < beforeVersion && job.version > bestVersion)
            for (const WrittenObject& o : job.objects)
                if (o.instance.sopClassUid == sopClassUid) {
                    best = o.instance;
                    bestVersion = job.version;
                }
    return best;
}

}  // namespace corvanta::dicom
