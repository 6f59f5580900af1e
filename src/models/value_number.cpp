#include "models/value_number.h"

#include <QCoreApplication>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace corvanta {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ValueNumber", text); }

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

NumberReading refused(const QString& problem) { return {std::nullopt, problem}; }

}  // namespace

NumberReading readNumber(const QString& text, const std::optional<QString>& unit, NumberKind kind) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return {};
    const auto notANumber = [&] {
        if (unit && !unit->isEmpty()) return refused(tr("“%1” is not a number of %2.").arg(trimmed, *unit));
        return refused(tr("“%1” is not a number.").arg(trimmed));
    };

    qsizetype i = 0;
    std::string digits;  // what from_chars reads: sign, digits, a point
    if (trimmed[i] == u'-' || trimmed[i] == QChar(0x2212)) {
        digits += '-';
        ++i;
    } else if (trimmed[i] == u'+') {
        ++i;
    }
    qsizetype whole = 0, fraction = 0;
    bool separator = false;
    bool fractionNonZero = false;
    for (; i < trimmed.size(); ++i) {
        const QChar c = trimmed[i];
        if (isDigit(c)) {
            digits += char(c.unicode());
            if (separator) {
                ++fraction;
                fractionNonZero = fractionNonZero || c != u'0';
            } else {
                ++whole;
            }
        } else if ((c == u'.' || c == u',') && !separator) {
            separator = true;
            digits += '.';
        } else {
            break;
        }
    }
    if (whole + fraction == 0 || (separator && fraction == 0)) return notANumber();

    const QString rest = trimmed.mid(i).trimmed();
    if (!rest.isEmpty()) {
        if (!unit || unit->isEmpty()) return notANumber();
        if (rest.compare(*unit, Qt::CaseInsensitive) != 0) {
            // A number followed by another unit: say which one the field is in.
            if (rest.size() <= 4 && std::all_of(rest.begin(), rest.end(), [](QChar c) { return c.isLetter(); }))
                return refused(tr("“%1” is not in %2.").arg(trimmed, *unit));
            return notANumber();
        }
    }

    double value = 0;
    const char* begin = digits.data();
    const auto [end, error] = std::from_chars(begin, begin + digits.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != begin + digits.size() || !std::isfinite(value)) return notANumber();
    if (kind == NumberKind::whole && fractionNonZero) return refused(tr("“%1” is not a whole number.").arg(trimmed));

    QString shown = QString::fromLatin1(digits.data(), qsizetype(digits.size()));
    if (shown.startsWith(u'.')) shown.prepend(u'0');
    else if (shown.startsWith(QStringLiteral("-."))) shown.insert(1, u'0');
    if (kind == NumberKind::whole && separator) shown = shown.left(shown.indexOf(u'.'));
    if (value == 0) {  // "-0" is 0
        value = 0;
        if (shown.startsWith(u'-')) shown.remove(0, 1);
    }
    return {ValueNumber{value, shown}, {}};
}

}  // namespace corvanta
