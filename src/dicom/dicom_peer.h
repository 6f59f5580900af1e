#pragma once

// A DICOM peer as the clinic names it: application entity title, host and port, written
// "AE@HOST:PORT" on a command line. No DCMTK type crosses this header.

#include <QString>

#include <optional>

namespace corvanta::dicom {

struct Peer {
    QString aeTitle{};
    QString host{};
    int port = 0;

    bool operator==(const Peer&) const = default;
    QString toString() const;  // "AE@HOST:PORT"
};

// Why an AE title cannot be used, in the user's words; none when it can. An AE title is 1–16
// characters of printable ASCII without a backslash, not only spaces.
std::optional<QString> aeTitleProblem(const QString& aeTitle);
// Why the peer cannot be used (its AE title, an empty host, a port outside 1–65535); none when it can.
std::optional<QString> peerProblem(const Peer& peer);
// "AE@HOST:PORT" read whole; none when any part is missing or unusable.
std::optional<Peer> parsePeer(const QString& text);

// A text from outside (a worklist, a scanner's report) made safe for one line of a label or a log:
// control characters become spaces, the length is bounded, and markup is shown as text (widgets
// given it must still be set to plain text).
QString outsideText(const QString& text, int maxLength = 200);

}  // namespace corvanta::dicom
