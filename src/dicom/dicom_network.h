#pragma once

// The program's DICOM conversations as a service class user: verification (C-ECHO), the modality
// worklist (C-FIND) and sending objects to the archive (C-STORE). Each call blocks until the peer
// answers or its time-out passes, so the program runs them off the UI thread (the *Async forms run
// them on the thread pool and are awaited). No DCMTK type crosses this header.

#include "dicom/dicom_peer.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvanta::dicom {

struct Timeouts {
    int connectSeconds = 10;
    int answerSeconds = 30;
};

// How a conversation ended: ok, or the reason in the user's words.
struct Outcome {
    bool ok = false;
    QString message{};
};

Outcome echo(const QString& ownAeTitle, const Peer& peer, const Timeouts& timeouts = {});
QCoro::Task<Outcome> echoAsync(QString ownAeTitle, Peer peer, Timeouts timeouts = {});

// One scheduled procedure step as the worklist sends it. Texts are the worklist's, converted to
// UTF-8; a person's name is "Given Family" (the DICOM "Family^Given" turned round).
struct WorklistItem {
    QString patientName{};
    QString patientId{};
    std::optional<QDate> birthDate{};
    QString sex{};  // "F", "M", "O" or empty
    QString accessionNumber{};
    QString requestedProcedure{};
    QString studyInstanceUid{};
    std::optional<QDate> lastMenstrualDate{};
    QString scheduledStationAeTitle{};
    std::optional<QDate> scheduledDate{};
    QString scheduledTime{};  // "HHMM" or empty
};

struct WorklistQuery {
    QString stationAeTitle{};
    QDate date{};
    QString modality = QStringLiteral("US");
};

struct WorklistAnswer {
    Outcome outcome{};
    std::vector<WorklistItem> items{};
    // Answers beyond the limit were not taken (the worklist was asked to stop).
    bool truncated = false;
    // Entries that could not be used (no patient ID, an unreadable date): what was wrong.
    QStringList skipped{};
};

inline constexpr int kMaxWorklistItems = 500;

WorklistAnswer findWorklist(const QString& ownAeTitle, const Peer& peer, const WorklistQuery& query,
                            const Timeouts& timeouts = {});
QCoro::Task<WorklistAnswer> findWorklistAsync(QString ownAeTitle, Peer peer, WorklistQuery query,
                                              Timeouts timeouts = {});

// Sends each file (a DICOM file the program wrote) in one association. The result names, for each
// file, whether the archive took it.
struct StoreResult {
    QString file{};
    QString sopInstanceUid{};
    bool stored = false;
    QString message{};
};
struct StoreAnswer {
    Outcome outcome{};  // ok when the association was made and every file was taken
    std::vector<StoreResult> results{};
};
StoreAnswer storeFiles(const QString& ownAeTitle, const Peer& peer, const QStringList& files,
                       const Timeouts& timeouts = {});
QCoro::Task<StoreAnswer> storeFilesAsync(QString ownAeTitle, Peer peer, QStringList files, Timeouts timeouts = {});

}  // namespace corvanta::dicom
