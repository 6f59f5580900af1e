#include "dicom/store_scp.h"

#include "dicom/dicom_peer.h"
#include "dicom/dicom_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QUuid>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scp.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace corvanta::dicom {

class StoreScp::Scp : public DcmSCP {
public:
    Scp(ListenerSettings settings, QPointer<StoreScp> owner) : m_settings(std::move(settings)), m_owner(owner) {
        setAETitle(m_settings.aeTitle.toStdString().c_str());
        setPort(static_cast<Uint16>(m_settings.port));
        setConnectionBlockingMode(DUL_NOBLOCK);
        setConnectionTimeout(1);
        setACSETimeout(30);
        setDIMSETimeout(30);
        setHostLookupEnabled(OFFalse);
        OFList<OFString> ts;
        ts.push_back(UID_LittleEndianExplicitTransferSyntax);
        ts.push_back(UID_LittleEndianImplicitTransferSyntax);
        addPresentationContext(UID_VerificationSOPClass, ts);
        addPresentationContext(UID_ComprehensiveSRStorage, ts);
        addPresentationContext(UID_EnhancedSRStorage, ts);
    }

    std::atomic<bool> stopping{false};

protected:
    OFBool stopAfterConnectionTimeout() override { return stopping.load(); }
    OFBool stopAfterCurrentAssociation() override { return stopping.load(); }

    OFBool checkCalledAETitleAccepted(const OFString& calledAE) override {
        if (QString::fromLatin1(calledAE.c_str()).trimmed() == m_settings.aeTitle.trimmed()) return OFTrue;
        tell(&StoreScp::refused, u"A connection for another AE title (%1) was refused."_s.arg(
                                     outsideText(QString::fromLatin1(calledAE.c_str()), 16)));
        return OFFalse;
    }
    OFBool checkCallingAETitleAccepted(const OFString& callingAE) override {
        const QString caller = QString::fromLatin1(callingAE.c_str()).trimmed();
        for (const QString& accepted : m_settings.acceptedCallers)
            if (accepted.trimmed() == caller) return OFTrue;
        tell(&StoreScp::refused,
             u"A connection from an AE title not in Settings (%1) was refused."_s.arg(outsideText(caller, 16)));
        return OFFalse;
    }
    // The calling address as the network layer recorded it (a number: reverse lookups are off).
    void notifyAssociationRequest(const T_ASC_Parameters& params, DcmSCPActionType& desiredAction) override {
        DcmSCP::notifyAssociationRequest(params, desiredAction);
        if (desiredAction == DCMSCP_ACTION_UNDEFINED &&
            !hostAccepted(QString::fromLatin1(params.DULparams.callingPresentationAddress)))
            desiredAction = DCMSCP_ACTION_REFUSE_ASSOCIATION;
    }

    bool hostAccepted(const QString& address) {
        if (!m_settings.loopbackOnly) return true;
        // "127.0.0.1" or "127.0.0.1:port"
        const QString host = address.section(u':', 0, 0);
        if (host.startsWith(u"127."_s) || host == u"::1"_s || host == u"::ffff:127.0.0.1"_s) return OFTrue;
        tell(&StoreScp::refused,
             u"A connection from another machine (%1) was refused: the program listens to this "
             u"machine only."_s.arg(outsideText(host, 64)));
        return OFFalse;
    }

    void notifyRECEIVEProgress(const unsigned long byteCount) override {
        if (!m_tooBig && static_cast<qint64>(byteCount) > m_settings.maxObjectBytes) {
            m_tooBig = true;
            abortAssociation();
        }
    }

    OFCondition handleIncomingCommand(T_DIMSE_Message* msg, const DcmPresentationContextInfo& info) override {
        if (msg->CommandField != DIMSE_C_STORE_RQ) return DcmSCP::handleIncomingCommand(msg, info);
        T_DIMSE_C_StoreRQ& req = msg->msg.CStoreRQ;
        DcmDataset* received = nullptr;
        m_tooBig = false;
        const OFCondition cond = receiveSTORERequest(req, info.presentationContextID, received);
        std::unique_ptr<DcmDataset> ds(received);
        if (m_tooBig) {
            tell(&StoreScp::refused,
                 u"An object larger than %1 MiB was refused."_s.arg(m_settings.maxObjectBytes >> 20));
            return cond.bad() ? cond : OFCondition(EC_IllegalCall);
        }
        if (cond.bad() || !ds) return cond;
        const QString name = u"%1.dcm"_s.arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QString path = QDir(m_settings.inboxFolder).filePath(name);
        QDir().mkpath(m_settings.inboxFolder);
        DcmFileFormat ff(ds.get());
        const bool saved = saveAtomically(ff, path).isEmpty();
        sendSTOREResponse(info.presentationContextID, req,
                          saved ? STATUS_Success : STATUS_STORE_Refused_OutOfResources);
        if (!saved) {
            tell(&StoreScp::refused, u"A structured report arrived but could not be kept (is the disk full?)."_s);
            return EC_Normal;
        }
        // Read on the listener's own thread, not the network's.
        if (m_owner) {
            QMetaObject::invokeMethod(
                m_owner.data(),
                [owner = m_owner, path] {
                    if (!owner) return;
                    ReadResult read = readScannerSr(path);
                    if (read.report)
                        emit owner->received(*read.report, path);
                    else
                        emit owner->refused(u"A structured report arrived but could not be read: "_s + read.problem);
                },
                Qt::QueuedConnection);
        }
        return EC_Normal;
    }

private:
    template <class Signal>
    void tell(Signal signal, const QString& text) {
        if (!m_owner) return;
        QMetaObject::invokeMethod(
            m_owner.data(),
            [owner = m_owner, signal, text] {
                if (owner) emit(owner.data()->*signal)(text);
            },
            Qt::QueuedConnection);
    }

    ListenerSettings m_settings;
    QPointer<StoreScp> m_owner;
    bool m_tooBig = false;
};

StoreScp::StoreScp(QObject* parent) : QObject(parent) {}

StoreScp::~StoreScp() { stop(); }

bool StoreScp::start(const ListenerSettings& settings) {
    stop();
    if (auto problem = aeTitleProblem(settings.aeTitle)) {
        m_lastError = u"This program’s AE title: "_s + *problem;
        return false;
    }
    if (settings.port < 1 || settings.port > 65535) {
        m_lastError = u"The listening port is a number from 1 to 65535."_s;
        return false;
    }
    if (settings.inboxFolder.isEmpty()) {
        m_lastError = u"The listener has no folder to keep what it receives."_s;
        return false;
    }
    silenceDcmtkLog();
    m_scp = std::make_unique<Scp>(settings, QPointer<StoreScp>(this));
    Scp* scp = m_scp.get();
    QPointer<StoreScp> self(this);
    const int port = settings.port;
    m_thread = std::make_unique<std::thread>([scp, self, port] {
        const OFCondition cond = scp->listen();
        if (cond.bad() && !scp->stopping.load() && self) {
            const QString reason =
                u"The program cannot listen on port %1: %2"_s.arg(port).arg(QString::fromLatin1(cond.text()));
            QMetaObject::invokeMethod(
                self.data(),
                [self, reason] {
                    if (self) emit self->failed(reason);
                },
                Qt::QueuedConnection);
        }
    });
    m_lastError.clear();
    return true;
}

void StoreScp::stop() {
    if (!m_thread) return;
    m_scp->stopping = true;
    m_thread->join();
    m_thread.reset();
    m_scp.reset();
}

FolderImport importFolder(const QString& folder, int maxFiles) {
    FolderImport result;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    int seen = 0;
    for (const QFileInfo& f : files) {
        if (++seen > maxFiles) {
            result.problems << u"More than %1 files: the rest were not read."_s.arg(maxFiles);
            break;
        }
        ReadResult read = readScannerSr(f.absoluteFilePath());
        if (read.report)
            result.reports.emplace_back(std::move(*read.report), f.absoluteFilePath());
        else
            result.problems << outsideText(f.fileName(), 80) + u": "_s + read.problem;
    }
    return result;
}

}  // namespace corvanta::dicom
