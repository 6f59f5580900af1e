#pragma once
// The program's store: six boxes in the application directory, and the process-wide access to it.

#include "store/box.h"

#include <QStringList>

// Names of the boxes, in the order they are opened.
namespace box_names {
inline const QString kPatients = QStringLiteral("patients");
inline const QString kReports = QStringLiteral("reports");
inline const QString kRecordings = QStringLiteral("recordings");
inline const QString kReportVersions = QStringLiteral("report_versions");
inline const QString kAppSettings = QStringLiteral("app_settings");
inline const QString kAudioBlobs = QStringLiteral("audio_blobs");
QStringList all();
}  // namespace box_names

// The open boxes of one store directory.
class Store {
public:
    // A box that fails to open: which one, and why.
    class OpenError : public StoreError {
    public:
        OpenError(QString box, QString reason)
            : StoreError(QStringLiteral("The box \"%1\" cannot be opened: %2").arg(box, reason)),
              boxName(std::move(box)), reason(std::move(reason)) {}
        QString boxName;
        QString reason;
    };

    // Opens the six boxes in order; throws OpenError for the first that fails (those opened before it
    // are closed again when the error leaves this call).
    static std::unique_ptr<Store> open(const QString& directory, Box::Options options = {});

    QString directory() const { return directory_; }
    // Fails when no box of that name is open.
    Box& box(const QString& name) const;
    // Empties every box but "app_settings", one after the other.
    QCoro::Task<void> clearAll();

private:
    QString directory_;
    std::map<QString, std::unique_ptr<Box>> boxes_;
};

class HiveService {
public:
    // Opens the store in StoragePaths::appRoot().
    static void init();
    // Opens the store in `directory` (tests and tools).
    static void initAt(const QString& directory, Box::Options options = {});
    static bool isOpen();
    static Store& store();
    static Box& box(const QString& name) { return store().box(name); }
    static Box& recordings() { return box(box_names::kRecordings); }
    static Box& reportVersions() { return box(box_names::kReportVersions); }
    static QCoro::Task<void> clearAll();
    // Closes the store (releasing its locks); the program itself never does this.
    static void closeForTesting();
};
