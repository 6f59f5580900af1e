// How free text becomes printable pieces, numbered items and field texts, and the file name a
// report is offered under.

#include "models/report.h"
#include "services/pdf_service.h"
#include "services/report_text.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanta {

namespace {

using Strings = std::vector<std::string>;

std::string str(const QString& text) { return text.toStdString(); }
QString q(const char* text) { return QString::fromUtf8(text); }

Strings strings(const QStringList& list) {
    Strings out;
    for (const QString& s : list)
        out.push_back(str(s));
    return out;
}

std::vector<qsizetype> lengths(const QStringList& list) {
    std::vector<qsizetype> out;
    for (const QString& s : list)
        out.push_back(s.size());
    return out;
}

// A sentence of exactly `length` units that ends with a full stop and has none inside.
QString sentence(qsizetype length, QChar fill = u'a') { return QString(length - 1, fill) + u'.'; }

// Whether `text` holds a high surrogate without its low half, or a low half without its high one.
bool hasBrokenSurrogate(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()))
            return true;
        if (text.at(i).isLowSurrogate() && (i == 0 || !text.at(i - 1).isHighSurrogate()))
            return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- pieces of prose

TEST(ParagraphChunks, KeepsShortParagraphsWholeAndDropsBlankOnes) {
    EXPECT_EQ(strings(paragraphChunks(q("  First paragraph.  \n\n\n  \nSecond one.\r\n\r\nThird.\n"))),
              (Strings{"First paragraph.", "Second one.", "Third."}));
    EXPECT_TRUE(paragraphChunks(QString()).isEmpty());
    EXPECT_TRUE(paragraphChunks(q(" \n\t\n ")).isEmpty());
}

TEST(ParagraphChunks, CutsAtTheLimitBySentences) {
    struct Case {
        const char* what;
        QString text;
        std::vector<qsizetype> pieces;
    };
    const QString s400 = sentence(400);
    const Case cases[] = {
        {"exactly the limit", QString(900, u'x'), {900}},
        {"one over the limit, no sentence end", QString(901, u'x'), {900, 1}},
        {"three sentences of 400", s400 + u' ' + s400 + u' ' + s400, {801, 400}},
        {"a sentence of 2000 without a stop", QString(2000, u'y'), {900, 900, 200}},
        {"a long sentence between short ones", sentence(100) + u' ' + QString(1000, u'z') + u' ' + sentence(50), {100, 900, 151}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lengths(paragraphChunks(c.text)), c.pieces) << c.what;
    // A long sentence of words is cut between words: no number is torn in two.
    QString measurements;
    for (int i = 0; i < 300; ++i)
        measurements += QString::number(100 + i) + u' ';
    const QStringList slices = paragraphChunks(measurements);
    ASSERT_EQ(slices.size(), 2);
    EXPECT_TRUE(slices.first().endsWith(u' '));
    EXPECT_LE(slices.first().size(), kMaxPieceLength);
    EXPECT_EQ(slices.join(QString()), measurements.trimmed());
    // The regrouped sentences keep their order and their stops.
    const QStringList pieces = paragraphChunks(q("One. ") + QString(900, u'b') + q("! Two? Three."));
    EXPECT_EQ(str(pieces.first()), "One.");
    EXPECT_EQ(str(pieces.last()), "Two? Three.");
}

TEST(ParagraphChunks, NeverSplitsACharacterAtACut) {
    const QString emoji = q("\U0001F476");                // a surrogate pair
    const QString accented = q("e\u0301");                  // e and a combining acute accent
    const QString flag = q("\U0001F1EC\U0001F1E7");         // two regional indicators, one flag
    for (const QString& character : {emoji, accented, flag}) {
        for (qsizetype lead = 895; lead <= 900; ++lead) {
            QString text = QString(lead, u'x');
            while (text.size() < 2000)
                text += character;
            const QStringList pieces = paragraphChunks(text);
            ASSERT_GE(pieces.size(), 2);
            EXPECT_EQ(pieces.join(QString()), text) << "slices give back the text";
            for (const QString& piece : pieces) {
                EXPECT_LE(piece.size(), kMaxPieceLength);
                EXPECT_FALSE(hasBrokenSurrogate(piece));
                EXPECT_FALSE(piece.front().isMark()) << "a piece never starts with a combining mark";
                EXPECT_FALSE(piece.back().isHighSurrogate());
            }
        }
    }
}

TEST(CharacterCut, CutsInsideOnlyACharacterLongerThanThePiece) {
    // A base letter with a thousand combining marks is one character: it must still be cut, but
    // between code points.
    QString zalgo = q("a");
    for (int i = 0; i < 500; ++i)
        zalgo += q("\U0001D167");  // a combining mark outside the basic plane (a surrogate pair)
    const qsizetype cut = characterCut(zalgo, 0, kMaxPieceLength);
    EXPECT_GT(cut, 0);
    EXPECT_LE(cut, kMaxPieceLength);
    EXPECT_FALSE(hasBrokenSurrogate(zalgo.left(cut)));
    EXPECT_EQ(characterCut(q("short"), 0, 900), 5);
}

// ---------------------------------------------------------------- impression items

TEST(SplitImpressionItems, RemovesOneLeadingMarker) {
    struct Case {
        const char* text;
        Strings items;
    };
    const Case cases[] = {
        {"1. Single live fetus.\n2) Normal liquor.", {"Single live fetus.", "Normal liquor."}},
        {"- Placenta posterior\n\u2022 Cervix closed\n* Cord normal\n\u2013 en dash\n\u2014 em dash",
         {"Placenta posterior", "Cervix closed", "Cord normal", "en dash", "em dash"}},
        {"1.5 cm cyst noted", {"1.5 cm cyst noted"}},     // a decimal number is not a marker
        {"-no space after the marker", {"-no space after the marker"}},
        {"1. - both markers", {"- both markers"}},         // only the first marker goes
        {"\n\n  3.   Spaced  \n\n", {"Spaced"}},
        {"1. \n- ", {"1.", "-"}},                       // trimmed first: a marker alone is text
        {"First\r\nSecond", {"First", "Second"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strings(splitImpressionItems(q(c.text))), c.items) << c.text;
}

// ---------------------------------------------------------------- narrative and field texts

TEST(NarrativeFindings, PrintsFindingsThatAddSomething) {
    Report report;
    EXPECT_FALSE(narrativeFindings(report));
    report.findings = q("   ");
    EXPECT_FALSE(narrativeFindings(report));

    report.findings = q("  Single live fetus.  ");
    EXPECT_EQ(narrativeFindings(report), q("Single live fetus."));
    report.impression = q(" Single live fetus.\n");
    EXPECT_FALSE(narrativeFindings(report)) << "the same as the impression";
    report.impression.reset();
    report.rawReportBody = q(R"({"rendered_text":"  Single live fetus. "})");
    EXPECT_FALSE(narrativeFindings(report)) << "the same as the rendered report";
    report.rawReportBody = q(R"({"rendered_text":null})");
    EXPECT_TRUE(narrativeFindings(report));
    report.rawReportBody = q("not json");
    EXPECT_TRUE(narrativeFindings(report));
    // An impression emptied in the values is gone, even where an older program kept the member.
    report.impression = q("Single live fetus.");
    report.structuredJson = Report::encodeStructured({{q("impression"), QString()}}, {});
    EXPECT_EQ(narrativeFindings(report), q("Single live fetus.")) << "an impression that was emptied";
}

TEST(NarrativeFindings, CutsLongFindingsOnACharacterBoundary) {
    Report report;
    report.findings = QString(4001, u'f');
    EXPECT_EQ(narrativeFindings(report), QString(4000, u'f') + q("\u2026"));
    report.findings = QString(4000, u'f');
    EXPECT_EQ(narrativeFindings(report), QString(4000, u'f'));
    // An emoji across the 4000th unit is left out whole.
    report.findings = QString(3999, u'f') + q("\U0001F476") + q("tail");
    EXPECT_EQ(narrativeFindings(report), QString(3999, u'f') + q("\u2026"));
}

TEST(DisplayValue, PrintsLabelsUnitsAndADashForNothing) {
    const TemplateField tristate{.key = q("sac"), .type = FieldType::tristate, .yesLabel = q("Seen"), .noLabel = q("Not seen")};
    const TemplateField measured{.key = q("msd"), .type = FieldType::number, .unit = q("mm")};
    const TemplateField plain{.key = q("note"), .type = FieldType::text};
    EXPECT_EQ(str(displayValue(tristate, q("absent"))), "Not seen");
    EXPECT_EQ(str(displayValue(tristate, q(" present "))), "Seen");
    EXPECT_EQ(str(displayValue(tristate, q("unsure"))), "unsure");
    EXPECT_EQ(str(displayValue(measured, q("12.4"))), "12.4 mm");
    EXPECT_EQ(str(displayValue(measured, q("   "))), "\u2014");
    EXPECT_EQ(str(displayValue(plain, q(" as typed "))), "as typed");
}

// ---------------------------------------------------------------- reference and file name

namespace {

Report reportOn(const char* id, DateTime created, std::optional<DateTime> finalized = std::nullopt) {
    Report report{.id = q(id), .createdAt = created};
    report.updatedAt = created.addDays(3);  // a later edit does not date the report
    report.finalizedAt = finalized;
    if (finalized) report.status = ReportStatus::finalized;
    return report;
}

}  // namespace

TEST(ReportRef, IsTheIdsFirstEightCharactersInCapitals) {
    EXPECT_EQ(str(reportRef(Report{.id = q("3b7e91c4-5a2d-4e8f-b1c6-9d0a7f3e2b15")})), "CV-3B7E91C4");
    EXPECT_EQ(str(reportRef(Report{.id = q("ab1")})), "CV-AB1");
}

TEST(ExportFileName, NamesThePatientTheDateAndTheReport) {
    const DateTime march14 = DateTime::fromLocal(2026, 3, 14, 9, 30);
    const DateTime march16 = DateTime::fromLocal(2026, 3, 16, 17, 5);
    struct Case {
        const char* what;
        const char* hospitalId;
        const char* fullName;
        Report report;
        const char* expected;
    };
    const Case cases[] = {
        {"spaces and slashes", "H 42/7", "Test Patient", reportOn("3b7e91c4-aaaa", march14, march16),
         "H-42-7-Test-Patient-2026-03-16-CV-3B7E91C4.pdf"},
        {"a draft is dated by its creation", "H 42/7", "Test Patient", reportOn("3b7e91c4-aaaa", march14),
         "H-42-7-Test-Patient-2026-03-14-CV-3B7E91C4-DRAFT.pdf"},
        {"leading space and symbol", " #MRN-1", "Ann Lee", reportOn("0a1b2c3d", march14),
         "MRN-1-Ann-Lee-2026-03-14-CV-0A1B2C3D-DRAFT.pdf"},
        {"nothing usable of the patient", "", "***", reportOn("0a1b2c3d", march14), "2026-03-14-CV-0A1B2C3D-DRAFT.pdf"},
        {"letters outside A to Z", "MRN-7", "Zoë Ødegård 王芳", reportOn("0a1b2c3d", march14),
         "MRN-7-Zo-deg-rd-2026-03-14-CV-0A1B2C3D-DRAFT.pdf"},
        {"a leading dot would hide the file", "..hidden", "x", reportOn("0a1b2c3d", march14),
         "hidden-x-2026-03-14-CV-0A1B2C3D-DRAFT.pdf"},
        {"a device name of Windows", "NUL.7", "", reportOn("0a1b2c3d", march14),
         "NUL-7-2026-03-14-CV-0A1B2C3D-DRAFT.pdf"},
    };
    for (const Case& c : cases) {
        const Patient patient{.fullName = q(c.fullName), .hospitalId = q(c.hospitalId)};
        EXPECT_EQ(str(PdfService::exportFileName(patient, c.report)), c.expected) << c.what;
    }
}

TEST(ExportFileName, TellsApartTwoReportsOfOneDayAndADraftFromItsSignedReport) {
    const Patient patient{.fullName = q("Ann Lee"), .hospitalId = q("MRN-1")};
    const DateTime morning = DateTime::fromLocal(2026, 3, 14, 9, 0);
    EXPECT_NE(PdfService::exportFileName(patient, reportOn("11111111-0000", morning)),
              PdfService::exportFileName(patient, reportOn("22222222-0000", morning.addMicros(3600000000LL))));
    // Printed as a draft in the morning and signed the same day: two files, not one overwritten.
    EXPECT_NE(PdfService::exportFileName(patient, reportOn("11111111-0000", morning)),
              PdfService::exportFileName(patient, reportOn("11111111-0000", morning, morning.addMicros(3600000000LL))));
}

TEST(ExportFileName, IsShortAndSafeOnEverySystem) {
    const DateTime day = DateTime::fromLocal(2026, 3, 14, 9, 0);
    const QString hostile = q("CON<>:\"/\\|?*\t\n") + QString(300, u'A') + q(" \u202E gpj.exe");
    const Patient patients[] = {
        {.fullName = hostile, .hospitalId = q("MRN-9")},
        {.fullName = QString(500, u'b'), .hospitalId = QString(500, u'7')},
        {.fullName = q("."), .hospitalId = q("..")},
    };
    static const QRegularExpression safe(q("^[A-Za-z0-9_][A-Za-z0-9._-]*\\.pdf$"));
    for (const Patient& patient : patients) {
        const QString name = PdfService::exportFileName(patient, reportOn("9f8e7d6c-1234", day));
        EXPECT_LE(name.size(), 100) << str(name);
        EXPECT_TRUE(safe.match(name).hasMatch()) << str(name);
        EXPECT_TRUE(name.endsWith(q("2026-03-14-CV-9F8E7D6C-DRAFT.pdf"))) << str(name);
        EXPECT_FALSE(name.contains(q("--"))) << str(name);
    }
}

}  // namespace corvanta
