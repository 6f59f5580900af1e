#include "services/report_text.h"

#include "models/report.h"
#include "models/value_number.h"
#include "services/structured_values.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace corvanta {

using namespace Qt::StringLiterals;

namespace {

const QString kEllipsis = u"\u2026"_s;
const QString kEmDash = u"\u2014"_s;

// Where a slice of a sentence longer than a piece ends: after the last white space of the slice,
// so that no word (or number: "120" must not print as "12" and "0") is torn across two blocks;
// only a slice whose second half has no white space is cut between characters.
qsizetype wordCut(const QString& text, qsizetype from) {
    const qsizetype end = characterCut(text, from, kMaxPieceLength);
    if (end >= text.size())
        return end;
    for (qsizetype at = end; at > from + kMaxPieceLength / 2; --at) {
        if (text.at(at - 1).isSpace())
            return at;
    }
    return end;
}

}  // namespace

qsizetype characterCut(const QString& text, qsizetype from, qsizetype maxUnits) {
    if (text.size() - from <= maxUnits)
        return text.size();
    const qsizetype hard = from + maxUnits;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(hard);
    const qsizetype boundary = finder.isAtBoundary() ? hard : finder.toPreviousBoundary();
    if (boundary > from)
        return boundary;
    // One character longer than a whole piece: cut inside it, but never between the two halves
    // of a surrogate pair.
    if (hard > from + 1 && text.at(hard - 1).isHighSurrogate() && text.at(hard).isLowSurrogate())
        return hard - 1;
    return hard;
}

QString leftByCharacters(const QString& text, qsizetype maxUnits) {
    return text.left(characterCut(text, 0, maxUnits));
}

QString normalizedLineBreaks(const QString& text) {
    if (!text.contains(u'\r'))
        return text;
    QString out = text;
    out.replace(u"\r\n"_s, u"\n"_s);
    out.replace(u'\r', u'\n');
    return out;
}

QStringList paragraphChunks(const QString& text) {
    static const QRegularExpression paragraphBreak(u"\n+"_s);
    static const QRegularExpression sentenceEnd(u"(?<=[.!?])\\s+"_s);

    QStringList pieces;
    const auto keep = [&pieces](const QString& piece) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            pieces.append(trimmed);
    };

    for (const QString& rawParagraph : normalizedLineBreaks(text).split(paragraphBreak)) {
        const QString paragraph = rawParagraph.trimmed();
        if (paragraph.isEmpty())
            continue;
        if (paragraph.size() <= kMaxPieceLength) {
            pieces.append(paragraph);
            continue;
        }
        QString accumulator;
        for (const QString& sentence : paragraph.split(sentenceEnd)) {
            if (sentence.size() <= kMaxPieceLength) {
                if (accumulator.size() + sentence.size() + 1 > kMaxPieceLength) {
                    keep(accumulator);
                    accumulator.clear();
                }
                if (!accumulator.isEmpty())
                    accumulator += u' ';
                accumulator += sentence;
                continue;
            }
            keep(accumulator);
            accumulator.clear();
            // Slices are not trimmed: together they give back the sentence exactly.
            for (qsizetype at = 0; at < sentence.size();) {
                const qsizetype end = wordCut(sentence, at);
                pieces.append(sentence.mid(at, end - at));
                at = end;
            }
        }
        keep(accumulator);
    }
    return pieces;
}

QStringList splitImpressionItems(const QString& text) {
    static const QRegularExpression marker(u"^(?:\\d+[.)]|[-\u2022*\u2013\u2014])\\s+"_s);
    QStringList items;
    for (const QString& rawLine : normalizedLineBreaks(text).split(u'\n')) {
        QString line = rawLine.trimmed();
        if (line.isEmpty())
            continue;
        line.remove(marker);  // anchored: at most the one marker at the start
        line = line.trimmed();
        if (!line.isEmpty())
            items.append(line);
    }
    return items;
}

std::optional<QString> renderedText(const Report& report) {
    const std::optional<nlohmann::ordered_json> body = decodeJsonMap(report.rawReportBody);
    if (!body)
        return std::nullopt;
    const auto it = body->find("rendered_text");
    if (it == body->end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>()).trimmed();
}

std::optional<QString> narrativeFindings(const Report& report) {
    if (!report.findings)
        return std::nullopt;
    const QString findings = report.findings->trimmed();
    if (findings.isEmpty())
        return std::nullopt;
    if (findings == renderedText(report))
        return std::nullopt;
    // The impression as the values give it now (a report stored before its members followed its
    // values may still hold an old one).
    const std::optional<QString> impression = report.withMembersFromValues().impression;
    if (impression && findings == impression->trimmed())
        return std::nullopt;
    if (findings.size() <= kMaxNarrativeLength)
        return findings;
    return leftByCharacters(findings, kMaxNarrativeLength) + kEllipsis;
}

QString displayValue(const TemplateField& field, const QString& value) {
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return kEmDash;
    if (field.type == FieldType::tristate) {
        if (trimmed == u"present"_s)
            return field.yesLabel;
        if (trimmed == u"absent"_s)
            return field.noLabel;
        return trimmed;
    }
    if (field.type == FieldType::number || field.type == FieldType::integer) {
        // A number prints as the checks read it, with its unit once: "30,5" as "30.5 mm", "172 mm"
        // as "172 mm". A text that is no number of the field prints as it stands, without a unit
        // that would make it look measured (the form holds it for review).
        const NumberReading reading =
            readNumber(trimmed, field.unit, field.type == FieldType::integer ? NumberKind::whole : NumberKind::decimal);
        if (!reading.number)
            return trimmed;
        return field.unit ? reading.number->text + u' ' + *field.unit : reading.number->text;
    }
    if (field.unit)
        return trimmed + u' ' + *field.unit;
    return trimmed;
}

}  // namespace corvanta
