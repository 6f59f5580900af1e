#include "dicom/dicom_network.h"

#include "dicom/dicom_support.h"

#include <QFileInfo>
#include "platform/worker.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scu.h>

using namespace Qt::StringLiterals;

namespace corvanta::dicom {

namespace {

OFList<OFString> transferSyntaxes() {
    OFList<OFString> ts;
    ts.push_back(UID_LittleEndianExplicitTransferSyntax);
    ts.push_back(UID_LittleEndianImplicitTransferSyntax);
    return ts;
}

void configure(DcmSCU& scu, const QString& ownAeTitle, const Peer& peer, const Timeouts& timeouts) {
    scu.setAETitle(ownAeTitle.toStdString().c_str());
    scu.setPeerHostName(peer.host.toStdString().c_str());
    scu.setPeerPort(static_cast<Uint16>(peer.port));
    scu.setPeerAETitle(peer.aeTitle.toStdString().c_str());
    scu.setConnectionTimeout(timeouts.connectSeconds);
    scu.setACSETimeout(static_cast<Uint32>(timeouts.answerSeconds));
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setDIMSETimeout(static_cast<Uint32>(timeouts.answerSeconds));
    scu.setMaxReceivePDULength(ASC_DEFAULTMAXPDU);
}

// The association opened, or why not, in the user's words.
Outcome associate(DcmSCU& scu, const Peer& peer) {
    OFCondition cond = scu.initNetwork();
    if (cond.bad()) return {false, u"The network could not be prepared: %1"_s.arg(QString::fromLatin1(cond.text()))};
    cond = scu.negotiateAssociation();
    if (cond.bad()) {
        if (cond == DUL_ASSOCIATIONREJECTED)
            return {false, u"%1 refused the connection (check the AE titles in Settings)."_s.arg(peer.toString())};
        if (cond == NET_EC_NoAcceptablePresentationContexts)
            return {false, u"%1 does not accept what the program offers."_s.arg(peer.toString())};
        return {false, u"%1 cannot be reached: %2"_s.arg(peer.toString(), QString::fromLatin1(cond.text()))};
    }
    return {true, {}};
}

class WorklistScu : public DcmSCU {
public:
    WorklistAnswer answer;

    OFCondition handleFINDResponse(const T_ASC_PresentationContextID presID, QRResponse* response,
                                   OFBool& waitForNextResponse) override {
        waitForNextResponse = OFFalse;
        if (response == nullptr) return EC_Normal;
        if (DICOM_PENDING_STATUS(response->m_status)) {
            waitForNextResponse = OFTrue;
            if (std::ssize(answer.items) >= kMaxWorklistItems) {
                answer.truncated = true;
                sendCANCELRequest(presID);
                waitForNextResponse = OFFalse;
                return EC_Normal;
            }
            if (response->m_dataset != nullptr) take(*response->m_dataset);
        } else if (response->m_status != STATUS_Success) {
            answer.outcome = {false, u"The worklist answered with an error (status 0x%1)."_s.arg(response->m_status, 4,
                                                                                                 16, QChar(u'0'))};
        }
        return EC_Normal;
    }

private:
    void take(DcmDataset& ds) {
        convertToUtf8(ds);
        WorklistItem item;
        item.patientName = personName(stringOf(ds, DCM_PatientName));
        item.patientId = stringOf(ds, DCM_PatientID).trimmed();
        item.birthDate = dateOf(stringOf(ds, DCM_PatientBirthDate));
        item.sex = stringOf(ds, DCM_PatientSex).trimmed().toUpper();
        if (item.sex != u"F"_s && item.sex != u"M"_s && item.sex != u"O"_s) item.sex.clear();
        item.accessionNumber = stringOf(ds, DCM_AccessionNumber).trimmed();
        item.requestedProcedure = stringOf(ds, DCM_RequestedProcedureDescription).trimmed();
        item.studyInstanceUid = stringOf(ds, DCM_StudyInstanceUID).trimmed();
        item.lastMenstrualDate = dateOf(stringOf(ds, DCM_LastMenstrualDate));
        DcmItem* sps = nullptr;
        if (ds.findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, sps, 0).good() && sps != nullptr) {
            item.scheduledStationAeTitle = stringOf(*sps, DCM_ScheduledStationAETitle).trimmed();
            item.scheduledDate = dateOf(stringOf(*sps, DCM_ScheduledProcedureStepStartDate));
            item.scheduledTime = stringOf(*sps, DCM_ScheduledProcedureStepStartTime).left(4);
            if (item.requestedProcedure.isEmpty())
                item.requestedProcedure = stringOf(*sps, DCM_ScheduledProcedureStepDescription).trimmed();
        }
        if (item.patientId.isEmpty()) {
            answer.skipped << u"An entry without a patient ID (%1)"_s.arg(outsideText(item.patientName, 64));
            return;
        }
        if (!item.studyInstanceUid.isEmpty() && !isUid(item.studyInstanceUid)) {
            answer.skipped << u"An entry with an unusable study instance UID (patient ID %1)"_s.arg(
                outsideText(item.patientId, 64));
            return;
        }
        answer.items.push_back(std::move(item));
    }
};

}  // namespace

Outcome echo(const QString& ownAeTitle, const Peer& peer, const Timeouts& timeouts) {
    if (auto problem = aeTitleProblem(ownAeTitle)) return {false, u"This program’s AE title: "_s + *problem};
    if (auto problem = peerProblem(peer)) return {false, *problem};
    silenceDcmtkLog();
    DcmSCU scu;
    configure(scu, ownAeTitle, peer, timeouts);
    scu.addPresentationContext(UID_VerificationSOPClass, transferSyntaxes());
    if (Outcome opened = associate(scu, peer); !opened.ok) return opened;
    const OFCondition cond = scu.sendECHORequest(0);
    scu.releaseAssociation();
    if (cond.bad())
        return {false, u"%1 did not answer the echo: %2"_s.arg(peer.toString(), QString::fromLatin1(cond.text()))};
    return {true, u"%1 answered."_s.arg(peer.toString())};
}

WorklistAnswer findWorklist(const QString& ownAeTitle, const Peer& peer, const WorklistQuery& query,
                            const Timeouts& timeouts) {
    if (auto problem = aeTitleProblem(ownAeTitle))
        return {.outcome = {false, u"This program’s AE title: "_s + *problem}};
    if (auto problem = peerProblem(peer)) return {.outcome = {false, *problem}};
    silenceDcmtkLog();
    WorklistScu scu;
    configure(scu, ownAeTitle, peer, timeouts);
    scu.addPresentationContext(UID_FINDModalityWorklistInformationModel, transferSyntaxes());
    if (Outcome opened = associate(scu, peer); !opened.ok) return {.outcome = opened};
    const T_ASC_PresentationContextID pid = scu.findPresentationContextID(UID_FINDModalityWorklistInformationModel, "");
    if (pid == 0) {
        scu.releaseAssociation();
        return {.outcome = {false, u"%1 does not offer a modality worklist."_s.arg(peer.toString())}};
    }
    DcmDataset keys;
    keys.putAndInsertString(DCM_PatientName, "");
    keys.putAndInsertString(DCM_PatientID, "");
    keys.putAndInsertString(DCM_PatientBirthDate, "");
    keys.putAndInsertString(DCM_PatientSex, "");
    keys.putAndInsertString(DCM_AccessionNumber, "");
    keys.putAndInsertString(DCM_RequestedProcedureDescription, "");
    keys.putAndInsertString(DCM_RequestedProcedureID, "");
    keys.putAndInsertString(DCM_StudyInstanceUID, "");
    keys.putAndInsertString(DCM_LastMenstrualDate, "");
    DcmItem* sps = nullptr;
    keys.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, sps);
    if (sps != nullptr) {
        sps->putAndInsertString(DCM_Modality, query.modality.toStdString().c_str());
        sps->putAndInsertString(DCM_ScheduledStationAETitle, query.stationAeTitle.toStdString().c_str());
        sps->putAndInsertString(DCM_ScheduledProcedureStepStartDate,
                                query.date.toString(u"yyyyMMdd"_s).toStdString().c_str());
        sps->putAndInsertString(DCM_ScheduledProcedureStepStartTime, "");
        sps->putAndInsertString(DCM_ScheduledProcedureStepDescription, "");
    }
    scu.answer.outcome = {true, {}};
    const OFCondition cond = scu.sendFINDRequest(pid, &keys, nullptr);
    if (scu.answer.truncated)
        scu.abortAssociation();
    else
        scu.releaseAssociation();
    if (cond.bad() && !scu.answer.truncated)
        scu.answer.outcome = {false, u"The worklist query failed: %1"_s.arg(QString::fromLatin1(cond.text()))};
    return std::move(scu.answer);
}

StoreAnswer storeFiles(const QString& ownAeTitle, const Peer& peer, const QStringList& files,
                       const Timeouts& timeouts) {
    StoreAnswer answer;
    if (auto problem = aeTitleProblem(ownAeTitle)) {
        answer.outcome = {false, u"This program’s AE title: "_s + *problem};
        return answer;
    }
    if (auto problem = peerProblem(peer)) {
        answer.outcome = {false, *problem};
        return answer;
    }
    silenceDcmtkLog();
    DcmSCU scu;
    configure(scu, ownAeTitle, peer, timeouts);
    struct Pending {
        QString file;
        QString sopClass;
        QString sopInstance;
    };
    std::vector<Pending> pending;
    QStringList classes;
    for (const QString& file : files) {
        DcmFileFormat ff;
        const OFCondition cond = ff.loadFile(file.toStdString().c_str(), EXS_Unknown, EGL_noChange, 64);
        if (cond.bad()) {
            answer.results.push_back(
                {file, {}, false, u"The file could not be read: "_s + QString::fromLatin1(cond.text())});
            continue;
        }
        Pending p{file, stringOf(*ff.getDataset(), DCM_SOPClassUID), stringOf(*ff.getDataset(), DCM_SOPInstanceUID)};
        if (!classes.contains(p.sopClass)) {
            classes << p.sopClass;
            scu.addPresentationContext(p.sopClass.toStdString().c_str(), transferSyntaxes());
        }
        pending.push_back(std::move(p));
    }
    if (pending.empty()) {
        answer.outcome = {false, u"Nothing to send."_s};
        return answer;
    }
    if (Outcome opened = associate(scu, peer); !opened.ok) {
        answer.outcome = opened;
        for (const Pending& p : pending) answer.results.push_back({p.file, p.sopInstance, false, opened.message});
        return answer;
    }
    bool all = answer.results.empty();
    for (const Pending& p : pending) {
        const T_ASC_PresentationContextID pid = scu.findPresentationContextID(p.sopClass.toStdString().c_str(), "");
        if (pid == 0) {
            answer.results.push_back(
                {p.file, p.sopInstance, false, u"The archive does not accept this kind of object."_s});
            all = false;
            continue;
        }
        Uint16 status = 0;
        const OFCondition cond = scu.sendSTORERequest(pid, p.file.toStdString().c_str(), nullptr, status);
        // Success, and the warnings (0xB000, 0xB007, 0xB006: stored, with coercion or elements discarded).
        const bool stored = cond.good() && (status == STATUS_Success || (status & 0xF000) == 0xB000);
        answer.results.push_back({p.file, p.sopInstance, stored,
                                  stored ? u"Stored."_s
                                  : cond.bad()
                                      ? u"Not sent: "_s + QString::fromLatin1(cond.text())
                                      : u"The archive refused it (status 0x%1)."_s.arg(status, 4, 16, QChar(u'0'))});
        all = all && stored;
        if (cond.bad()) break;  // the association is gone
    }
    if (scu.isConnected()) scu.releaseAssociation();
    for (const Pending& p : pending) {
        const bool reported = std::any_of(answer.results.begin(), answer.results.end(),
                                          [&](const StoreResult& r) { return r.file == p.file; });
        if (!reported) {
            answer.results.push_back({p.file, p.sopInstance, false, u"Not sent: the connection ended."_s});
            all = false;
        }
    }
    answer.outcome = {
        all, all ? u"Sent to %1."_s.arg(peer.toString()) : u"Not everything reached %1."_s.arg(peer.toString())};
    return answer;
}

// Plain functions handing back the worker's task: a coroutine here whose awaited expression holds a
// lambda with captures has its captures destroyed twice by GCC 12.
QCoro::Task<Outcome> echoAsync(QString ownAeTitle, Peer peer, Timeouts timeouts) {
    return runOnWorker([ownAeTitle = std::move(ownAeTitle), peer = std::move(peer), timeouts] {
        return echo(ownAeTitle, peer, timeouts);
    });
}

QCoro::Task<WorklistAnswer> findWorklistAsync(QString ownAeTitle, Peer peer, WorklistQuery query, Timeouts timeouts) {
    return runOnWorker([ownAeTitle = std::move(ownAeTitle), peer = std::move(peer), query = std::move(query),
                        timeouts] { return findWorklist(ownAeTitle, peer, query, timeouts); });
}

QCoro::Task<StoreAnswer> storeFilesAsync(QString ownAeTitle, Peer peer, QStringList files, Timeouts timeouts) {
    return runOnWorker([ownAeTitle = std::move(ownAeTitle), peer = std::move(peer), files = std::move(files),
                        timeouts] { return storeFiles(ownAeTitle, peer, files, timeouts); });
}

}  // namespace corvanta::dicom
