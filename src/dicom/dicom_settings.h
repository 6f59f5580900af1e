#pragma once

// Where the clinic's DICOM systems are and how this program takes part: its own AE title (also the
// scheduled station AE title it asks the worklist for), the port it listens on for the scanner, the
// AE titles it takes associations from, the worklist server and the archive. Kept in Settings as
// one JSON text, so a change is stored whole or not at all.

#include "dicom/dicom_peer.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvanta {
class SettingsStore;
}

namespace corvanta::dicom {

struct DicomSettings {
    QString aeTitle = QStringLiteral("CORVANTA");
    int listenPort = 0;            // 0: the program does not listen
    bool listenOnNetwork = false;  // false: associations from this machine only
    QStringList acceptedCallers{};
    std::optional<Peer> worklist{};
    std::optional<Peer> archive{};
    // When the archive was first set up: reports signed before it are not sent by themselves.
    std::optional<QDateTime> archiveSince{};

    bool operator==(const DicomSettings&) const = default;
};

DicomSettings readDicomSettings(const SettingsStore& settings);
QString dicomSettingsJson(const DicomSettings& settings);
std::optional<DicomSettings> dicomSettingsFromJson(const QString& json);
// Why the settings cannot be stored, in the user's words; none when they can.
std::optional<QString> dicomSettingsProblem(const DicomSettings& settings);

}  // namespace corvanta::dicom
