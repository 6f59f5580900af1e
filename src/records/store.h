#pragma once
// The program's store: the seven boxes of one data folder.

#include "store/box.h"

#include <QStringList>

namespace corvanta {

// Names of the boxes, in the order they are opened.
namespace box_names {
inline const QString kPatients = QStringLiteral("patients");
inline const QString kReports = QStringLiteral("reports");
inline const QString kRecordings = QStringLiteral("recordings");
inline const QString kReportVersions = QStringLiteral("report_versions");
inline const QString kAppSettings = QStringLiteral("app_settings");
inline const QString kAudioBlobs = QStringLiteral("audio_blobs");
// Opened last: a data folder from before it gains an empty one and opens otherwise unchanged.
inline const QString kPregnancies = QStringLiteral("pregnancies");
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

    // Opens the seven boxes in order; throws OpenError for the first that fails (those opened before it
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

}  // namespace corvanta
