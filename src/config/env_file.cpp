#include "config/env_file.h"

#include "platform/debug_log.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>
#include <QStringList>

namespace corvanta {

namespace {

bool isQuote(QChar c) { return c == QLatin1Char('\'') || c == QLatin1Char('"'); }

bool isNameStart(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_';
}

bool isNameChar(QChar c) {
    const char16_t u = c.unicode();
    return isNameStart(c) || (u >= '0' && u <= '9');
}

// A "#" followed later on the line by a quote may sit inside a quoted value, so only a "#" with
// no quote after it starts a comment here; unquoted values drop their own "#" tail later.
QString withoutComment(const QString& line) {
    qsizetype lastQuote = -1;
    for (qsizetype i = line.size() - 1; i >= 0; --i) {
        if (isQuote(line[i])) {
            lastQuote = i;
            break;
        }
    }
    const qsizetype hash = line.indexOf(QLatin1Char('#'), lastQuote + 1);
    return hash < 0 ? line : line.left(hash);
}

// Position of the quote that closes a value opening with a quote: the same quote character,
// at least one character after the opening one, not preceded by a backslash. -1 when unclosed.
qsizetype closingQuote(const QString& value) {
    const QChar quote = value[0];
    for (qsizetype i = 2; i < value.size(); ++i) {
        if (value[i] == quote && value[i - 1] != QLatin1Char('\\')) return i;
    }
    return -1;
}

QString unescapeDoubleQuoted(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[i + 1];
            if (next == QLatin1Char('"')) {
                out += QLatin1Char('"');
                ++i;
                continue;
            }
            if (next == QLatin1Char('n')) {
                out += QLatin1Char('\n');
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Replaces $NAME and ${NAME} by what an earlier line defined (empty when nothing did). A "$"
// right after a backslash is no reference; finally "\$" is turned into a plain "$".
QString expandReferences(const QString& text, const EnvMap& earlier) {
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == QLatin1Char('$') && !(i > 0 && text[i - 1] == QLatin1Char('\\'))) {
            qsizetype nameStart = i + 1;
            const bool braced = nameStart < text.size() && text[nameStart] == QLatin1Char('{');
            if (braced) ++nameStart;
            if (nameStart < text.size() && isNameStart(text[nameStart])) {
                qsizetype nameEnd = nameStart + 1;
                while (nameEnd < text.size() && isNameChar(text[nameEnd])) ++nameEnd;
                if (!braced || (nameEnd < text.size() && text[nameEnd] == QLatin1Char('}'))) {
                    out += earlier.value(text.mid(nameStart, nameEnd - nameStart));
                    i = braced ? nameEnd + 1 : nameEnd;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    out.replace(QLatin1String("\\$"), QLatin1String("$"));
    return out;
}

QString parseValue(const QString& value, const EnvMap& earlier) {
    if (!value.isEmpty() && isQuote(value[0])) {
        const qsizetype close = closingQuote(value);
        if (close > 0) {
            QString inner = value.mid(1, close - 1);
            // Single quotes keep their content literally, apart from an escaped single quote.
            if (value[0] == QLatin1Char('\'')) return inner.replace(QLatin1String("\\'"), QLatin1String("'"));
            return expandReferences(unescapeDoubleQuoted(inner), earlier);
        }
    }
    const qsizetype hash = value.indexOf(QLatin1Char('#'));
    return expandReferences((hash < 0 ? value : value.left(hash)).trimmed(), earlier);
}

void reportNotLoaded(const QString& error) {
    debugLog(QStringLiteral(".env not loaded (%1). Build-time definitions or the Settings values are used "
                            "for the API base URL and key.")
                 .arg(error));
}

}  // namespace

EnvMap EnvFile::parse(const QString& text) {
    EnvMap table;
    // Editors on Windows like to start UTF-8 files with a byte-order mark; it is not part of the first key.
    const QString body = text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text;
    const QStringList lines = body.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        line = withoutComment(line).trimmed();
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) continue;
        QString key = line.left(equals);
        if (key.startsWith(QLatin1String("export "))) key = key.mid(7);
        key = key.trimmed();
        if (key.isEmpty() || table.contains(key)) continue;
        table.insert(key, parseValue(line.mid(equals + 1).trimmed(), table));
    }
    return table;
}

EnvTable EnvTable::load(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        reportNotLoaded(QStringLiteral("file not found: %1").arg(path));
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        reportNotLoaded(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        reportNotLoaded(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return {};
    }
    // A half-decoded file would hand out a mangled API key; refusing it makes the cause visible.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        reportNotLoaded(QStringLiteral("not valid UTF-8: %1").arg(path));
        return {};
    }
    if (text.isEmpty()) {
        reportNotLoaded(QStringLiteral("empty file: %1").arg(path));
        return {};
    }
    return EnvTable(EnvFile::parse(text));
}

QString packagedEnvFilePath() { return QCoreApplication::applicationDirPath() + QLatin1String("/assets/config/.env"); }

}  // namespace corvanta
