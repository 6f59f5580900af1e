#pragma once

// The report's way to the archive, kept in a folder so that nothing is lost or sent twice across a
// crash: each signed version becomes a job (its Encapsulated PDF and structured report written
// whole under a temporary folder name, then the folder renamed), every instance the archive takes
// is appended to the sent log before the job is removed, and a job found again after a crash sends
// only what the log does not name — under the same instance UIDs, so the archive keeps one copy.
// The folder also keeps each report's study (from the worklist, or made up once) and the worklist
// choice that waits for its patient's next report.
//
// File work only; the caller runs it off the UI thread where it may take long (writing the objects).

#include "dicom/dicom_objects.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace corvanta::dicom {

struct StudyLink {
    QString studyInstanceUid{};
    QString accessionNumber{};
    QString requestedProcedure{};
    std::optional<QDate> lastMenstrualDate{};
    bool operator==(const StudyLink&) const = default;
};

struct SentEntry {
    QString reportId{};
    int64_t version = 0;
    InstanceRef instance{};
    QDateTime sentAt{};
    QString archive{};  // "AE@HOST:PORT"
};

struct OutboxJob {
    QString id{};  // "<report id>-v<version>"
    QString reportId{};
    int64_t version = 0;
    QDateTime queuedAt{};
    std::vector<WrittenObject> objects{};
};

class ArchiveOutbox {
public:
    explicit ArchiveOutbox(QString folder);

    std::optional<StudyLink> link(const QString& reportId) const;
    bool setLink(const QString& reportId, const StudyLink& link);
    // The study chosen from the worklist for a patient (by patient ID), until a report takes it.
    std::optional<StudyLink> scheduled(const QString& patientId) const;
    bool setScheduled(const QString& patientId, const StudyLink& link);
    void clearScheduled(const QString& patientId);

    // Whether the version is queued or already sent.
    bool known(const QString& reportId, int64_t version) const;
    // Writes the version's objects as one job; the problem in the user's words when it cannot.
    QString enqueue(const QString& reportId, int64_t version, SrContent content, const QByteArray& pdf,
                    const QString& title);
    std::vector<OutboxJob> pending() const;
    // Records what the archive took; removes the job once all of it was taken.
    void recordSent(const OutboxJob& job, const QStringList& storedSopInstanceUids, const QString& archive);

    std::vector<SentEntry> sent(const QString& reportId) const;
    // The latest instances of the report (sent or queued) of the SOP class, for an amendment to name.
    std::optional<InstanceRef> latestInstance(const QString& reportId, const QString& sopClassUid,
                                              int64_t beforeVersion) const;

    QString folder() const { return m_folder; }

private:
    QString jobsFolder() const;
    std::vector<SentEntry> allSent() const;

    QString m_folder;
};

}  // namespace corvanta::dicom
