#include "large_store.h"

#include "models/patient.h"
#include "models/report.h"
#include "models/uuid.h"
#include "records/store.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <random>

namespace corvanta {

void seedLargeStore(const QString& directory, int patientCount, int reportCount, unsigned seed) {
    std::mt19937 rng(seed);
    auto store = Store::open(directory);
    Box& patients = store->box(box_names::kPatients);
    Box& reports = store->box(box_names::kReports);
    std::vector<QString> ids;
    const DateTime base = DateTime::fromLocal(2025, 1, 1);
    for (int i = 0; i < patientCount; ++i) {
        Patient p;
        p.id = newUuidV4();
        p.fullName = QStringLiteral("Patient %1 Surname%2").arg(i).arg(rng() % 997);
        p.hospitalId = QStringLiteral("MRN-%1").arg(100000 + i);
        p.age = 20 + int(rng() % 25);
        p.scanType = QStringLiteral("Early OB – MSD");
        p.createdAt = base.addMicros(int64_t(i) * 60000000);
        ids.push_back(p.id);
        (void)patients.putRecord(p);
    }
    const QString transcript = QString(QStringLiteral("Single live intrauterine pregnancy. ")).repeated(40);
    for (int i = 0; i < reportCount; ++i) {
        Report r;
        r.id = newUuidV4();
        r.patientId = ids[rng() % ids.size()];
        r.templateType = TemplateType(rng() % 3);
        r.status = rng() % 2 ? ReportStatus::draft : ReportStatus::finalized;
        r.createdAt = base.addMicros(int64_t(rng() % 31536000) * 1000000);
        if (rng() % 3) r.updatedAt = r.createdAt.addMicros(1800000000);
        if (r.status == ReportStatus::finalized) r.finalizedAt = r.createdAt.addMicros(3600000000);
        r.transcript = transcript;
        r.structuredJson = QStringLiteral("{\"values\":{\"msd\":\"12.4\"},\"reviewed\":{}}");
        (void)reports.putRecord(r);
    }
    runTask(patients.flush());
    runTask(reports.flush());
}

QString cachedLargeStore(int patients, int reports, unsigned seed) {
    const QString dir = QStringLiteral("/tmp/corvanta-bench-stores/p%1-r%2-s%3").arg(patients).arg(reports).arg(seed);
    const QString done = QDir(dir).filePath(QStringLiteral("complete"));
    if (QFileInfo::exists(done)) return dir;
    // A run cut short leaves a half-written store: start that one again.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    seedLargeStore(dir, patients, reports, seed);
    QFile marker(done);
    marker.open(QIODevice::WriteOnly);
    return dir;
}

void copyStoreFiles(const QString& from, const QString& to) {
    QDir().mkpath(to);
    for (const QFileInfo& f : QDir(from).entryInfoList({QStringLiteral("*.box")}, QDir::Files)) {
        const QString target = QDir(to).filePath(f.fileName());
        QFile::remove(target);
        QFile::copy(f.filePath(), target);
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

}  // namespace corvanta
