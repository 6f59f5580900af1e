#include "dicom/dicom_peer.h"

using namespace Qt::StringLiterals;

namespace corvanta::dicom {

QString Peer::toString() const { return aeTitle + u'@' + host + u':' + QString::number(port); }

std::optional<QString> aeTitleProblem(const QString& aeTitle) {
    if (aeTitle.trimmed().isEmpty()) return u"An AE title is needed."_s;
    if (aeTitle.size() > 16) return u"An AE title has at most 16 characters."_s;
    for (const QChar c : aeTitle)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == u'\\')
            return u"An AE title has only letters, digits, spaces and plain punctuation (no backslash)."_s;
    return std::nullopt;
}

std::optional<QString> peerProblem(const Peer& peer) {
    if (auto problem = aeTitleProblem(peer.aeTitle)) return problem;
    if (peer.host.trimmed().isEmpty()) return u"A host name or address is needed."_s;
    for (const QChar c : peer.host)
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() > 0x7e)
            return u"The host name has a character a host name cannot have."_s;
    if (peer.port < 1 || peer.port > 65535) return u"The port is a number from 1 to 65535."_s;
    return std::nullopt;
}

std::optional<Peer> parsePeer(const QString& text) {
    const qsizetype at = text.indexOf(u'@');
    const qsizetype colon = text.lastIndexOf(u':');
    if (at <= 0 || colon <= at + 1 || colon == text.size() - 1) return std::nullopt;
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    if (!ok) return std::nullopt;
    Peer peer{.aeTitle = text.left(at), .host = text.mid(at + 1, colon - at - 1), .port = port};
    if (peerProblem(peer)) return std::nullopt;
    return peer;
}

QString outsideText(const QString& text, int maxLength) {
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), maxLength));
    for (const QChar c : text) {
        if (out.size() >= maxLength) {
            out += u'…';
            break;
        }
        out += (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) ? u' ' : c;
    }
    return out.trimmed();
}

}  // namespace corvanta::dicom
