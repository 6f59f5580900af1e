#pragma once

// The program's own DICOM listener: the ultrasound machine sends its structured reports here by
// C-STORE, and peers may test it with C-ECHO. It accepts associations only from the AE titles in
// its list, addressed to its own AE title, from this machine unless told to take them from the
// network; it takes structured reports only, each bounded in size. What it receives is written to
// its inbox folder under a name of the program's own making and read as a scanner's report.
//
// The listener runs on a thread of its own; its signals arrive on the thread that made it.

#include "dicom/dicom_objects.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

namespace corvanta::dicom {

struct ListenerSettings {
    QString aeTitle{};
    int port = 0;
    QStringList acceptedCallers{};  // AE titles allowed to connect
    bool loopbackOnly = true;
    qint64 maxObjectBytes = kMaxObjectBytes;
    QString inboxFolder{};
};

class StoreScp : public QObject {
    Q_OBJECT
public:
    explicit StoreScp(QObject* parent = nullptr);
    ~StoreScp() override;

    // Starts listening (stopping a listener already running); false with the reason in lastError()
    // when the settings are unusable. A port that cannot be opened is reported by failed().
    bool start(const ListenerSettings& settings);
    void stop();
    bool running() const { return m_thread != nullptr; }
    QString lastError() const { return m_lastError; }

signals:
    // A structured report arrived and was read (file: where it was kept).
    void received(const corvanta::dicom::ScannerReport& report, const QString& file);
    // Something was refused or could not be read: the reason, in the user's words.
    void refused(const QString& reason);
    void failed(const QString& reason);

private:
    class Scp;
    std::unique_ptr<Scp> m_scp;
    std::unique_ptr<std::thread> m_thread;
    QString m_lastError;
};

// Reads every DICOM file directly in `folder` (at most `maxFiles`) as a scanner's report.
struct FolderImport {
    std::vector<std::pair<ScannerReport, QString>> reports{};
    QStringList problems{};  // "name: reason", the name made safe for display
};
FolderImport importFolder(const QString& folder, int maxFiles = 200);

}  // namespace corvanta::dicom
