#pragma once
// How free text reaches the printed report: which narrative is printed at all, how long texts are
// cut into pieces the page flow can place, how an impression becomes a numbered list, and the text
// a field's stored value prints as. Lengths are UTF-16 code units, as the text is stored.

#include "models/report_template.h"
#include "models/value_notes.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace corvanta {

struct Report;

// The longest piece that a cut makes; every printed block of free text is at most this long.
inline constexpr qsizetype kMaxPieceLength = 900;
// Narrative findings longer than this are cut and end in "…".
inline constexpr qsizetype kMaxNarrativeLength = 4000;

// Where to cut `text` so that the piece from `from` is at most `maxUnits` long: the last boundary
// between user-perceived characters, so that neither a surrogate pair nor a base letter with its
// combining marks is torn apart. Only when a single character is longer than `maxUnits` (a letter
// with hundreds of combining marks) is it cut inside, and then still between code points.
// Returns text.size() when the rest fits.
qsizetype characterCut(const QString& text, qsizetype from, qsizetype maxUnits);

// The first `maxUnits` units of `text`, or fewer so as to end on a character boundary.
QString leftByCharacters(const QString& text, qsizetype maxUnits);

// Line breaks as the program prints them: "\r\n" and a lone "\r" become "\n".
QString normalizedLineBreaks(const QString& text);

// The printable pieces of a text, in order: its paragraphs (runs of line breaks separate them),
// trimmed and without empty ones; a paragraph longer than kMaxPieceLength is regrouped by
// sentences into pieces of at most that length, and a single sentence longer than that is cut into
// slices of at most that length, between words where the slice has room for it.
QStringList paragraphChunks(const QString& text);

// The items of an impression: one per non-blank line, each without one leading list marker
// (a number with "." or ")", or one of - • * – —, followed by white space).
QStringList splitImpressionItems(const QString& text);

// The service's rendered report text kept with the report, trimmed, or nothing.
std::optional<QString> renderedText(const Report& report);

// The narrative findings to print: the report's findings, trimmed, unless they are empty or merely
// repeat the rendered report text or the impression; cut after kMaxNarrativeLength units with "…".
std::optional<QString> narrativeFindings(const Report& report);

// The printed text of a field's value: "—" when blank, a tri-state's own labels for "present" and
// "absent"; for a number field the number as readNumber reads it followed by the unit, or the text as
// it stands when it is not a number of the field; otherwise the trimmed value followed by the unit
// when the field has one.
QString displayValue(const TemplateField& field, const QString& value);

}  // namespace corvanta
