#pragma once
// The program in the clinic's DICOM systems: its settings, the worklist that New scan offers, the
// listener for the scanner's reports, and each signed report on its way to the archive (queued in
// the DICOM folder, sent at signing and retried while the archive is away). Touched on the UI
// thread; the network and the object writing run on worker threads.

#include "dicom/archive_outbox.h"
#include "dicom/dicom_network.h"
#include "dicom/dicom_settings.h"
#include "dicom/store_scp.h"

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <memory>

namespace corvanta {

class AppContainer;
struct Patient;

class ClinicDicom : public QObject {
    Q_OBJECT
public:
    // `folder`: where the DICOM objects, the queue and the sent log live.
    ClinicDicom(AppContainer& container, QString folder, QObject* parent = nullptr);
    ~ClinicDicom() override;

    dicom::DicomSettings settings() const { return m_settings; }
    // Stores the settings when they can be used (the problem otherwise) and restarts the listener.
    QCoro::Task<QString> saveSettings(dicom::DicomSettings settings);

    QCoro::Task<dicom::Outcome> echo(dicom::Peer peer);
    // Today's scheduled ultrasound steps for this station; an outcome that is not ok when no worklist
    // is set or it cannot be reached.
    QCoro::Task<dicom::WorklistAnswer> todaysWorklist();
    // Registers the patient of `item` (or updates the one with its patient ID) and keeps its study for
    // the patient's next report.
    QCoro::Task<Patient> chooseWorklistItem(dicom::WorklistItem item);

    // Queues the report's latest signed version for the archive (once) and sends what is queued.
    QCoro::Task<QString> sendReport(QString reportId);
    // Sends every queued job; those the archive does not take stay queued and are tried again.
    QCoro::Task<void> flush();

    std::optional<dicom::StudyLink> studyOf(const QString& reportId) const { return m_outbox.link(reportId); }
    // The study chosen from the worklist for the patient's next report, until one takes it.
    std::optional<dicom::StudyLink> scheduledFor(const QString& patientId) const {
        return m_outbox.scheduled(patientId);
    }
    std::vector<dicom::SentEntry> sentFor(const QString& reportId) const { return m_outbox.sent(reportId); }
    bool queued(const QString& reportId) const;
    // "Sent to the archive on 4 Jan 2027 at 09:41: PDF and structured report", "Waiting for the
    // archive: …", or empty when nothing was asked.
    QString archiveStatus(const QString& reportId) const;
    QString lastSendProblem() const { return m_lastProblem; }

    dicom::StoreScp& listener() { return m_listener; }
    // The scanner's reports no open report has taken yet (received while none was open, kept across
    // a restart in the inbox), for the patient with `patientId`.
    std::vector<std::pair<dicom::ScannerReport, QString>> unclaimed(const QString& patientId) const;
    // A report took it: it is not offered again.
    void claim(const QString& file);

signals:
    void changed();
    // A structured report from the scanner arrived (by the listener or an import).
    void scannerReport(const corvanta::dicom::ScannerReport& report);
    void notice(const QString& text);

private:
    void startListener();
    void keepUnclaimed(const dicom::ScannerReport& report, const QString& file);
    QCoro::Task<void> watchVersions();

    AppContainer& m_container;
    dicom::ArchiveOutbox m_outbox;
    dicom::DicomSettings m_settings;
    dicom::StoreScp m_listener;
    QTimer m_retry;
    bool m_flushing = false;
    bool m_watching = false;
    QString m_lastProblem;
    std::vector<std::pair<dicom::ScannerReport, QString>> m_unclaimed;
};

}  // namespace corvanta
