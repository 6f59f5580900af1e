#pragma once
// The model hub's standard environment variables, read as the hub's own client reads them, so that a
// machine set up for the hub (a mirror, an offline laboratory, a token) fetches the speech model the
// same way:
//   HF_ENDPOINT              the hub's address (default https://huggingface.co)
//   HF_HUB_OFFLINE           1/true/yes/on: fetch nothing, use only what is already here
//   HF_HUB_DOWNLOAD_TIMEOUT  seconds a download may wait for bytes before it gives up
//   HF_TOKEN                 an access token, sent only to the hub's own address over HTTPS
//                            (or to a mirror on this machine), never written anywhere

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace corvanta {

struct HubEnvironment {
    QUrl endpoint;  // without a trailing slash
    bool offline = false;
    std::optional<int> downloadTimeoutMs;
    QByteArray token;  // empty: none

    // From this process's environment.
    static HubEnvironment fromProcess();
    // From a lookup (for tests): `value(name)` gives the variable's text, or a null QString when unset.
    template <class Lookup>
    static HubEnvironment from(Lookup value);

    // "ENDPOINT/REPO/resolve/REVISION": where the hub serves a repository's files.
    QUrl resolveUrl(const QString& repo, const QString& revision = QStringLiteral("main")) const;
    // Whether the token may go with a request to `url`.
    bool mayCarryToken(const QUrl& url) const;
};

template <class Lookup>
HubEnvironment HubEnvironment::from(Lookup value) {
    HubEnvironment hub;
    QString endpoint = value(QStringLiteral("HF_ENDPOINT")).trimmed();
    while (endpoint.endsWith(u'/')) endpoint.chop(1);
    const QUrl parsed(endpoint);
    const bool usable = !endpoint.isEmpty() && parsed.isValid() &&
                        (parsed.scheme() == QLatin1String("https") || parsed.scheme() == QLatin1String("http")) &&
                        !parsed.host().isEmpty();
    hub.endpoint = usable ? parsed : QUrl(QStringLiteral("https://huggingface.co"));
    const QString offline = value(QStringLiteral("HF_HUB_OFFLINE")).trimmed().toLower();
    hub.offline = offline == QLatin1String("1") || offline == QLatin1String("true") ||
                  offline == QLatin1String("yes") || offline == QLatin1String("on");
    bool ok = false;
    const double seconds = value(QStringLiteral("HF_HUB_DOWNLOAD_TIMEOUT")).trimmed().toDouble(&ok);
    // The hub's client takes seconds; an absurd value would mean "never" or "at once".
    if (ok && seconds >= 1 && seconds <= 24 * 3600) hub.downloadTimeoutMs = int(seconds * 1000);
    hub.token = value(QStringLiteral("HF_TOKEN")).trimmed().toUtf8();
    return hub;
}

}  // namespace corvanta
