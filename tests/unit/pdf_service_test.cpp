// The report PDF as a reader gets it: the text poppler extracts (values in the document's order,
// the running header from the second page, the footer on every page, the draft marks only on
// drafts), the embedded fonts and the page size; long values that cannot fit a page; and the
// hand-over to the print dialog.

#include "pdf_tools.h"
#include "reference_reports.h"
#include "test_support.h"

#include "models/date_time.h"
#include "models/report_version.h"
#include "services/pdf_service.h"
#include "services/report_checks.h"
#include "services/report_templates_data.h"
#include "services/report_text.h"
#include "services/structured_values.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvanta {

namespace {

std::string str(const QString& text) { return text.toStdString(); }
QString q(const char* text) { return QString::fromUtf8(text); }

const DateTime kPrintedAt = DateTime::fromLocal(2026, 3, 20, 8, 15);

class PdfServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setNowForTesting([] { return kPrintedAt; });
    }
    void TearDown() override { Clock::resetForTesting(); }

    QByteArray pdfOf(const ReferenceReport& ref, PdfService::Sources sources = referenceSources()) {
        PdfService service(std::move(sources));
        return runTask(service.buildReportPdf(ref.patient, ref.report));
    }
};

// Fails with the missing text and where the search stood when `needles` do not appear in `text`
// in this order.
::testing::AssertionResult inOrder(const QString& text, const QStringList& needles) {
    qsizetype at = 0;
    for (const QString& needle : needles) {
        const qsizetype found = text.indexOf(needle, at);
        if (found < 0) {
            return ::testing::AssertionFailure()
                   << "\"" << str(needle) << "\" not found after \"" << str(text.mid(std::max<qsizetype>(0, at - 60), 60))
                   << "\"";
        }
        at = found + needle.size();
    }
    return ::testing::AssertionSuccess();
}

// The text with every run of white space made one space, so that a check does not depend on how
// pdftotext spaces out columns.
QString squeezed(const QString& text) { return text.simplified(); }

ValuesMap storedValues(const Report& report) {
    const auto decoded = nlohmann::ordered_json::parse(report.structuredJson->toStdString());
    ValuesMap values;
    for (const auto& [key, value] : decoded["values"].items())
        values.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    return values;
}

// The reference report with some stored values changed (an empty text removes nothing: it is
// stored empty) and with review marks.
ReferenceReport withValues(ReferenceReport ref, std::initializer_list<std::pair<const char*, QString>> changes,
                           const ReviewedMap& reviewed = {}) {
    ValuesMap values = storedValues(ref.report);
    for (const auto& [key, text] : changes)
        values.insert(q(key), text);
    ref.report = ref.report.copyWith({.structuredJson = Report::encodeStructured(values, reviewed)});
    return ref;
}

}  // namespace

// ---------------------------------------------------------------- the reference reports

TEST_F(PdfServiceTest, ReferenceReportsReadInTheDocumentsOrder) {
    struct Case {
        ReferenceReport ref;
        QStringList order;  // squeezed text, in reading order
    };
    const Case cases[] = {
        {msdDraftReport(),
         {q("CORVANTA"),
          q("DRAFT"),
          q("St Brigid’s Women’s Hospital"),
          q("Ref: CV-3B7E91C4"),
          q("PELVIC / EARLY OBSTETRIC"),
          q("Hospital: St Brigid’s Women’s Hospital"),
          q("Patient Name: Amelia Okafor"),
          q("Patient ID: MRN-204113"),
          q("Age: 31 years"),
          q("Gender: Female"),
          q("Scan: Early OB – MSD"),
          q("Referrer: Dr. Helen Marsh, Early Pregnancy Unit"),
          q("Indication: Positive pregnancy test / routine early scan"),
          q("LMP: 2025-12-24"),
          q("Technique: Transvaginal"),
          q("Report Date: 2026-02-03"),
          q("FINDINGS"),
          q("Single intrauterine gestational sac Seen"),
          q("Mean Sac Diameter (MSD) [REQUIRES REVIEW]"),
          q("Gestational Age (by sac) 5w 6d"),
          q("Estimated Due Date 2026-09-30 (as dictated)"),
          q("Embryonic pole Not yet visualized"),
          q("Yolk sac Present"),
          q("Uterus [Not assessed]"),
          q("Uterine A-P diameter 78.4 mm"),
          q("Both adnexae [Not assessed]"),
          q("Free fluid in pouch of Douglas [Not assessed]"),
          q("Internal os [Not assessed]"),
          q("FINDINGS — NARRATIVE"),
          q("Transvaginal scan. Single intrauterine gestational sac"),
          q("IMPRESSION"),
          q("1. Single intrauterine gestational sac with a yolk sac."),
          q("2. No embryonic pole yet visualized"),
          q("RECOMMENDATION"),
          q("Repeat scan in 10–14 days to assess viability."),
          q("SIGN-OFF"),
          q("J. Whitfield, RDMS 2026-02-03 09:30"),
          q("SONOGRAPHER DATE / TIME"),
          q("SIGNATURE"),
          q("Printed 2026-03-20 08:15 by Corvanta DRAFT — NOT FOR CLINICAL USE Page 2 of 2")}},
        {crlFinalizedReport(),
         {q("CORVANTA"),
          q("FINALIZED"),
          q("Ref: CV-C9E1A3B5"),
          q("Patient Name: Sofia Lindqvist"),
          q("Age: 28 years"),
          q("Scan: Early OB – CRL"),
          q("Indication: Dating scan"),
          q("Technique: Transabdominal"),
          q("Report Date: 2026-03-02"),
          q("FINDINGS"),
          q("Intrauterine gestational sac with embryonic pole Seen"),
          q("Crown–Rump Length (CRL) 45.2 mm"),
          q("Gestational Age (by CRL) 11w 2d"),
          q("Fetal cardiac activity Present"),
          q("Fetal Heart Rate (FHR) 162 bpm"),
          q("Yolk sac Absent"),
          q("11–14-WEEK ASSESSMENT"),
          q("Nuchal translucency (NT) 1.7 mm"),
          q("Nasal bone Present"),
          q("Brain: choroid plexuses [Not assessed]"),
          q("Four limbs Normal"),
          q("IMPRESSION"),
          q("1. Single live intrauterine pregnancy of 11 weeks 2 days by CRL."),
          q("2. Dates agree with the LMP."),
          q("LIMITATIONS OF THIS EXAMINATION"),
          q("None stated"),
          q("SIGN-OFF"),
          q("J. Whitfield, RDMS 2026-03-02 10:41")}},
        {obstetricFinalizedReport(),
         {q("FINALIZED"),
          q("OBSTETRIC ULTRASOUND REPORT (SECOND TRIMESTER)"),
          q("Scan: Obstetric Scan"),
          q("Referrer: Dr. Amir Haddad"),
          q("Technique: Transabdominal"),
          q("Report Date: 2026-03-14"),
          q("FINDINGS"),
          q("Number of fetuses 1"),
          q("Presentation Cephalic"),
          q("To maternal side Left"),
          q("Placenta grade I"),
          q("Amniotic Fluid Index (AFI) 14.2 cm"),
          q("Cervical length 38 mm"),
          q("Cervix / internal os Closed"),
          q("FETAL BIOMETRY"),
          q("PARAMETER MEASUREMENT"),
          q("Biparietal Diameter (BPD) 47.2 mm"),
          q("Head Circumference (HC) 172.5 mm"),
          q("Abdominal Circumference (AC) Not obtained — fetal position"),
          q("Femur Length (FL) 31.8 mm"),
          q("Gestational age by dates 20w 1d (by LMP (2025-10-24); the pregnancy's due date 2026-07-31)"),
          q("FETAL ANATOMY"),
          q("Heart: four-chamber view, apex left Normal"),
          q("Heart: outflow tracts [Not assessed]"),
          q("Umbilical cord 3 vessels"),
          q("Structural anomaly No anomaly seen"),
          q("Fetal gender Not requested"),
          q("MATERNAL STRUCTURES"),
          q("FINDINGS — NARRATIVE"),
          q("Transabdominal scan performed"),
          q("The cervix is long and closed."),
          q("IMPRESSION"),
          q("4. Abdominal circumference not obtained"),
          q("RECOMMENDATION"),
          q("Routine antenatal care otherwise."),
          q("SIGN-OFF"),
          q("2026-03-14 11:48"),
          q("SIGNATURE")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.ref.name));
        const QString text = squeezed(pdfText(pdfOf(c.ref)));
        EXPECT_TRUE(inOrder(text, c.order));
        // The clinical details print in the details box, never as a section of their own.
        EXPECT_FALSE(text.contains(q("CLINICAL DETAILS")));
    }
}

TEST_F(PdfServiceTest, RunningHeaderFromTheSecondPageAndFooterOnEveryPage) {
    const ReferenceReport refs[] = {msdDraftReport(), crlFinalizedReport(), obstetricFinalizedReport(),
                                    longObstetricReport(40)};
    for (const ReferenceReport& ref : refs) {
        SCOPED_TRACE(str(ref.name));
        const QStringList pages = pdfPages(pdfOf(ref));
        ASSERT_FALSE(pages.isEmpty());
        const QRegularExpression header(QRegularExpression::escape(ref.patient.fullName) + q("\\s+·\\s+") +
                                        QRegularExpression::escape(ref.patient.hospitalId) + q("\\s+·\\s+Exam ") +
                                        ref.report.createdAt.format(q("yyyy-MM-dd")) + q("\\s+·\\s+") +
                                        QRegularExpression::escape(reportRef(ref.report)));
        const bool draft = ref.report.status == ReportStatus::draft;
        for (qsizetype i = 0; i < pages.size(); ++i) {
            const QString page = squeezed(pages.at(i));
            SCOPED_TRACE("page " + std::to_string(i + 1));
            EXPECT_EQ(page.contains(header), i > 0);
            if (i > 0) {  // the header comes first, with the template's title
                EXPECT_TRUE(page.startsWith(ref.patient.fullName)) << str(page.left(120));
            }
            EXPECT_TRUE(page.contains(q("Page %1 of %2").arg(i + 1).arg(pages.size())));
            EXPECT_TRUE(page.contains(q("Printed 2026-03-20 08:15 by Corvanta")));
            EXPECT_EQ(page.contains(q("DRAFT — NOT FOR CLINICAL USE")), draft);
        }
        EXPECT_EQ(squeezed(pages.first()).contains(q(" DRAFT ")), draft);
        EXPECT_EQ(squeezed(pages.first()).contains(q("FINALIZED")), !draft);
    }
    EXPECT_GE(pdfPages(pdfOf(obstetricFinalizedReport())).size(), 2) << "one reference runs over several pages";
}

// A report made days after its scan (the offline queue) names the exam's day, on the details and in
// the running header, beside the day the report was made.
TEST_F(PdfServiceTest, AReportMadeAfterItsScanNamesTheExamDay) {
    ReferenceReport ref = longObstetricReport(40);
    ref.report.scannedAt = ref.report.createdAt.addDays(-3);
    const QString exam = ref.report.scannedAt->format(q("yyyy-MM-dd"));
    const QStringList pages = pdfPages(pdfOf(ref));
    ASSERT_GE(pages.size(), 2);
    EXPECT_TRUE(inOrder(squeezed(pages.first()),
                        {q("Exam Date: ") + exam, q("Report Date: ") + ref.report.createdAt.format(q("yyyy-MM-dd"))}));
    EXPECT_TRUE(squeezed(pages.at(1)).contains(q("Exam ") + exam + q(" ·"))) << str(pages.at(1).left(200));
    // Made on the day of its scan: one date, as before.
    EXPECT_FALSE(squeezed(pdfText(pdfOf(longObstetricReport(40)))).contains(q("Exam Date")));
}

TEST_F(PdfServiceTest, DraftMarksFollowTheStatusInEveryTemplate) {
    for (ReferenceReport ref : referenceReports()) {
        for (ReportStatus status : {ReportStatus::draft, ReportStatus::finalized}) {
            ref.report.status = status;
            const QString text = squeezed(pdfText(pdfOf(ref)));
            const bool draft = status == ReportStatus::draft;
            EXPECT_EQ(text.contains(q("DRAFT — NOT FOR CLINICAL USE")), draft) << str(ref.name);
            EXPECT_EQ(text.contains(q("FINALIZED")), !draft) << str(ref.name);
        }
    }
}

// An amended report says under its masthead what it supersedes, why and by whom; addenda follow
// the sign-off, each signed and dated; the version it superseded still prints as it was signed.
TEST_F(PdfServiceTest, AnAmendedReportSaysWhatItSupersedesAndAddendaFollowTheSignOff) {
    ReferenceReport ref = crlFinalizedReport();
    const Report original = ref.report;
    ReportVersion first{QStringLiteral("v1"), original.id, 1, DateTime::fromLocal(2026, 3, 2, 10, 5),
                        QString::fromStdString(original.toJson().dump())};
    ref.report.amendment = Amendment{1, first.finalizedAt, QStringLiteral("CRL transposed: 45 mm, not 54 mm"),
                                     QStringLiteral("J. Whitfield"), DateTime::fromLocal(2026, 3, 3, 9, 0)};
    ref.report.addenda = {{QStringLiteral("Discussed with the patient."), QStringLiteral("Dr H. Marsh"),
                           DateTime::fromLocal(2026, 3, 4, 14, 30)}};
    const QString text = squeezed(pdfText(pdfOf(ref)));
    EXPECT_TRUE(
        inOrder(text, {q("FINALIZED"), q("Amended report — supersedes version 1 of 2026-03-02 10:05"),
                       q("Reason: CRL transposed: 45 mm, not 54 mm"), q("Amended by J. Whitfield, 2026-03-03 09:00"),
                       q("Patient Name:"), q("SIGN-OFF"), q("ADDENDA"),
                       q("Addendum — signed by Dr H. Marsh, 2026-03-04 14:30"), q("Discussed with the patient.")}));

    const std::optional<Report> earlier = frozenReport(first);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->status, ReportStatus::finalized);
    EXPECT_EQ(earlier->structuredJson, original.structuredJson);
    PdfService service(referenceSources());
    const QString earlierText = squeezed(pdfText(runTask(service.buildReportPdf(ref.patient, *earlier))));
    EXPECT_FALSE(earlierText.contains(q("Amended report"))) << str(earlierText);
    EXPECT_FALSE(earlierText.contains(q("ADDENDA")));
    EXPECT_TRUE(earlierText.contains(q("Sofia Lindqvist")));
}

// A version signed before the obstetric template was versioned (its snapshot as the versions box
// held it, tests/fixtures/versions) prints with the labels it was signed with, and nothing the
// template added since: no row for the age by biometry, no liquor classification derived now. The
// same report signed with today's template prints today's labels.
TEST_F(PdfServiceTest, ASignedVersionPrintsWithTheLabelsOfTheTemplateVersionItWasSignedWith) {
    QFile file(QStringLiteral(CORVANTA_FIXTURES_DIR "/versions/obstetric_growth_v1.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto stored = nlohmann::ordered_json::parse(file.readAll().toStdString());
    ReportVersion version{QString::fromStdString(stored["id"].get<std::string>()),
                          QString::fromStdString(stored["reportId"].get<std::string>()),
                          stored["version"].get<int64_t>(), DateTime::fromLocal(2026, 5, 26, 10, 50),
                          QString::fromStdString(stored["snapshotJson"].dump())};
    const std::optional<Report> frozen = frozenReport(version);
    ASSERT_TRUE(frozen);
    ASSERT_FALSE(frozen->structuredNotes().templateVersion);
    const ReferenceReport ref = obstetricFinalizedReport();
    PdfService service(referenceSources());
    const QString text = squeezed(pdfText(runTask(service.buildReportPdf(ref.patient, *frozen))));
    EXPECT_TRUE(inOrder(text, {q("Amniotic Fluid Index (AFI) 14.2 cm"), q("Liquor volume [Not assessed]")}) ||
                inOrder(text, {q("Liquor volume [Not assessed]"), q("Amniotic Fluid Index (AFI) 14.2 cm")}))
        << str(text);
    EXPECT_TRUE(inOrder(text, {q("Abdominal Circumference (AC) 245 mm <1st centile"),
                               q("Average Gestational Age (by USS) 32w 3d (by dates: the pregnancy's due date "
                                 "2026-07-18, dated by CRL of 2026-01-06; By biometry: 31w 2d ± 21 days"),
                               q("Estimated Due Date 2026-07-18")}))
        << str(text);
    for (const char* later : {"Gestational age by dates", "Gestational age by biometry", "derived from"})
        EXPECT_FALSE(text.contains(q(later))) << later;

    Report signedToday = *frozen;
    ValueNotes notes = signedToday.structuredNotes();
    notes.templateVersion = reportTemplateForApiId(QStringLiteral("OBSTETRIC_SCAN")).version;
    signedToday.structuredJson =
        Report::encodeStructured(signedToday.storedValues(), signedToday.structuredReviewed(), notes);
    const QString today = squeezed(pdfText(runTask(service.buildReportPdf(ref.patient, signedToday))));
    EXPECT_TRUE(today.contains(q("Gestational age by dates 32w 3d"))) << str(today);
    EXPECT_FALSE(today.contains(q("Average Gestational Age")));
    // A draft prints with today's template whatever it was last signed with.
    Report reopened = *frozen;
    reopened.status = ReportStatus::draft;
    EXPECT_TRUE(squeezed(pdfText(runTask(service.buildReportPdf(ref.patient, reopened))))
                    .contains(q("Gestational age by dates 32w 3d")));
}

// Every finalized reference report went through the program's signing checks and passed them; a
// fixture that contradicts itself (the narrative saying a measure was not obtained beside its
// value, a clinical finding nobody decided on, a required value missing without its reason) does not.
TEST_F(PdfServiceTest, EveryFinalizedReferenceIsOneTheProgramWouldLetASonographerSign) {
    for (const ReferenceReport& ref : referenceReports() + findingsReports()) {
        SCOPED_TRACE(str(ref.name));
        if (ref.report.status != ReportStatus::finalized) continue;
        EXPECT_TRUE(ref.unsignable.isEmpty()) << str(ref.unsignable.join(u'\n'));
        EXPECT_EQ(ref.report.structuredNotes().templateVersion, templateOf(ref.report).version);
    }

    const ReferenceReport growth = growthReport();
    const ValuesMap values = growth.report.storedValues();
    const CheckContext context(QDate(2026, 5, 26));
    struct Fault {
        const char* what;
        std::function<void(Report&, ValuesMap&, ValueNotes&)> make;
        const char* problem;
    };
    const Fault faults[] = {
        {"the narrative denies a measure it has",
         [](Report& r, ValuesMap&, ValueNotes&) {
             r.findings = q("The abdominal circumference could not be measured because of the fetal position.");
         },
         "the narrative contradicts the values: Abdominal Circumference (AC): the narrative says"},
        {"the narrative describes a checklist item left not assessed",
         [](Report& r, ValuesMap& v, ValueNotes&) {
             v.insert(q("anat_heart"), q("Not assessed"));
             r.findings = q("The four-chamber view of the heart is normal with the apex to the left.");
         },
         "the narrative contradicts the values: Heart: four-chamber view, apex left: the narrative says"},
        {"a required value missing without its reason",
         [](Report&, ValuesMap& v, ValueNotes&) { v.insert(q("presentation"), QString()); },
         "awaits review: Presentation"},
        {"a clinical finding nobody decided on",
         [](Report&, ValuesMap& v, ValueNotes&) { v.insert(q("afi"), q("3.1")); },
         "no decision on: The liquor measures as oligohydramnios"},
        {"no impression", [](Report&, ValuesMap& v, ValueNotes&) { v.insert(q("impression"), QString()); },
         "no impression"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        Report report = growth.report;
        ValuesMap faulty = values;
        ValueNotes notes;
        fault.make(report, faulty, notes);
        const QStringList problems = signAsTheProgramDoes(report, faulty, {}, notes, context);
        EXPECT_TRUE(problems.join(u'\n').contains(q(fault.problem))) << str(problems.join(u'\n'));
    }
}

TEST_F(PdfServiceTest, EmbedsNotoSansOnA4Pages) {
    const QByteArray pdf = pdfOf(obstetricFinalizedReport());
    const QString fonts = pdfFonts(pdf);
    for (const char* face : {"NotoSans-Regular", "NotoSans-Bold"}) {
        const QRegularExpression embedded(q("\\S*%1\\s+.*\\byes\\b").arg(q(face)));
        EXPECT_TRUE(embedded.match(fonts).hasMatch()) << face << " embedded:\n" << str(fonts);
    }
    const QString info = pdfInfo(pdf);
    EXPECT_TRUE(info.contains(QRegularExpression(q("Page size:\\s+595(\\.\\d+)? x 842(\\.\\d+)? pts \\(A4\\)"))))
        << str(info);
    EXPECT_TRUE(info.contains(QRegularExpression(q("Creator:\\s+Corvanta")))) << str(info);
}

TEST_F(PdfServiceTest, PrintsWithAStandardFaceWhenNotoSansIsMissing) {
    QTemporaryDir empty;
    EXPECT_FALSE(notoSansOrFallback(empty.path()).bundled);
    PdfService::Sources sources = referenceSources();
    sources.fontLoader = [folder = empty.path()] { return notoSansOrFallback(folder); };
    const QByteArray pdf = pdfOf(crlFinalizedReport(), sources);
    // Whatever the system's standard face is (on some systems Noto Sans itself), it is embedded
    // and the text is all there.
    EXPECT_TRUE(pdfFonts(pdf).contains(QRegularExpression(q("TrueType\\s+\\S+\\s+yes\\b")))) << str(pdfFonts(pdf));
    EXPECT_TRUE(squeezed(pdfText(pdf)).contains(q("Crown–Rump Length (CRL) 45.2 mm")));
}

TEST_F(PdfServiceTest, LoadsFontsOnceAndTriesAgainAfterAFailure) {
    int loads = 0;
    PdfService::Sources sources = referenceSources();
    sources.fontLoader = [&loads] {
        if (++loads == 1)
            throw std::runtime_error("font folder unreadable");
        return notoSansOrFallback();
    };
    PdfService service(sources);
    const ReferenceReport ref = crlFinalizedReport();
    EXPECT_THROW(runTask(service.buildReportPdf(ref.patient, ref.report)), std::runtime_error);
    EXPECT_FALSE(runTask(service.buildReportPdf(ref.patient, ref.report)).isEmpty());
    EXPECT_FALSE(runTask(service.buildReportPdf(ref.patient, ref.report)).isEmpty());
    EXPECT_EQ(loads, 2);
}

// ---------------------------------------------------------------- what the details say

TEST_F(PdfServiceTest, ScanAndAgeAreThoseOfTheReportNotOfThePatientToday) {
    struct Case {
        const char* what;
        ReferenceReport ref;
        const char* scan;
        const char* age;
    };
    ReferenceReport early = msdDraftReport();  // the patient is now registered for the 20-week scan
    ReferenceReport registeredLongBefore = crlFinalizedReport();
    registeredLongBefore.patient.createdAt = DateTime::fromLocal(2023, 5, 1, 9, 0);
    registeredLongBefore.patient.age = 30;
    ReferenceReport changedSince = crlFinalizedReport();  // age re-entered after this scan
    changedSince.patient.updatedAt = DateTime::fromLocal(2027, 6, 1, 9, 0);
    changedSince.patient.age = 35;
    ReferenceReport overridden = crlFinalizedReport();
    overridden.report.templateOverride = q("OBSTETRIC_SCAN");
    const Case cases[] = {
        {"an early report of a patient now booked for the 20-week scan", early, "Scan: Early OB – MSD", "Age: 31 years"},
        {"registered almost three years before the scan", registeredLongBefore, "Scan: Early OB – CRL", "Age: 32 years"},
        {"the age was changed a year after the scan", changedSince, "Scan: Early OB – CRL", "Age: 34 years"},
        {"the template chosen for the report", overridden, "Scan: Obstetric Scan", "Age: 28 years"},
    };
    for (const Case& c : cases) {
        const QString text = squeezed(pdfText(pdfOf(c.ref)));
        EXPECT_TRUE(text.contains(q(c.scan))) << c.what;
        EXPECT_TRUE(text.contains(q(c.age))) << c.what;
    }
    EXPECT_FALSE(squeezed(pdfText(pdfOf(early))).contains(q("Obstetric Scan")));
}

// What a reader of the signed page must be able to tell apart: a value nobody obtained (and why),
// a template default nobody dictated, a calculated due date and its method, a flag, and a draft.
TEST_F(PdfServiceTest, SaysWhereEachValueCameFromAndWhatWasNotObtained) {
    ReferenceReport finalized = obstetricFinalizedReport();
    ValueNotes notes;
    notes.notObtained.insert(q("ac"), q("fetal position"));
    finalized.report = finalized.report.copyWith(
        {.structuredJson = Report::encodeStructured(storedValues(finalized.report), {}, notes)});
    const QString signedText = squeezed(pdfText(pdfOf(finalized)));
    EXPECT_TRUE(signedText.contains(q("Abdominal Circumference (AC) Not obtained — fetal position"))) << str(signedText);
    EXPECT_FALSE(signedText.contains(q("REQUIRES REVIEW")));

    // A draft: the due date with its method, the defaults said to be defaults, the flag in words.
    ReferenceReport draft = msdDraftReport();
    ValueNotes draftNotes;
    draftNotes.defaults = QStringList{q("embryonic_pole")};
    draftNotes.calculated.insert(q("edd"), q("calculated from GA 5w 6d by sac on 2026-02-03 (280 days)"));
    draft.report = draft.report.copyWith({.structuredJson = Report::encodeStructured(storedValues(draft.report), {}, draftNotes)});
    const QString draftText = squeezed(pdfText(pdfOf(draft)));
    EXPECT_TRUE(inOrder(draftText, {q("Estimated Due Date 2026-09-30 (calculated from GA 5w 6d by sac on 2026-02-03 (280 days))"),
                                    q("Embryonic pole Not yet visualized (template default — not dictated)")}))
        << str(draftText);
    EXPECT_TRUE(draftText.contains(q("Mean Sac Diameter (MSD) [REQUIRES REVIEW]")));
    EXPECT_FALSE(draftText.contains(q("± 2 weeks")));
}

// The biometry of a growth scan: each value with its centile and the weight with its formula, the
// reference and the age they were read at under the table, and the charts on a last page of their
// own after the sign-off. A report without readings prints neither.
TEST_F(PdfServiceTest, PrintsCentilesBesideTheBiometryAndTheGrowthChartsOnTheirOwnPage) {
    const ReferenceReport growth = growthReport();
    const QByteArray pdf = pdfOf(growth);
    const QString text = squeezed(pdfText(pdf));
    // (The weight's cells wrap side by side, so their lines interleave in the text.)
    EXPECT_TRUE(inOrder(
        text,
        {q("PARAMETER MEASUREMENT CENTILE"), q("Abdominal Circumference (AC) 245 mm <1st centile"),
         q("Estimated Fetal Weight (EFW) 1339 g 1st centile (calculated by INTERGROWTH-21st, Stirnemann 2017 (HC, AC)"),
         q("Centiles: INTERGROWTH-21st (Papageorghiou et al. 2014; EFW: Stirnemann et al. 2017), at "
           "32w 3d by CRL of 2026-01-06."),
         q("Gestational age by dates 32w 3d (by CRL of 2026-01-06; the pregnancy's due date 2026-07-18)"),
         q("Gestational age by biometry 31w 2d (± 21 days: Hadlock 1984 (BPD, HC, AC, FL); the uncertainty of a "
           "biometric age at 31 weeks, as ACOG CO 700)"),
         q("Estimated Due Date 2026-07-18 (the pregnancy's due date, dated by CRL of 2026-01-06; no LMP given)")}))
        << str(text);
    const QStringList pages = pdfPages(pdf);
    ASSERT_GE(pages.size(), 2);
    const QString last = squeezed(pages.last());
    EXPECT_TRUE(last.contains(q("GROWTH CHARTS"))) << str(last);
    EXPECT_TRUE(last.contains(q("Curves: 3rd and 97th")));
    EXPECT_FALSE(last.contains(q("SIGN-OFF")));
    EXPECT_FALSE(squeezed(pages[pages.size() - 2]).contains(q("GROWTH CHARTS")));

    // The same report with no biometry read against a reference (as stored before centiles were read).
    ReferenceReport unread = obstetricFinalizedReport();
    ValueNotes notes = unread.report.structuredNotes();
    notes.growth.reset();
    unread.report.structuredJson =
        Report::encodeStructured(unread.report.storedValues(), unread.report.structuredReviewed(), notes);
    const QString plain = squeezed(pdfText(pdfOf(unread)));
    EXPECT_FALSE(plain.contains(q("CENTILE")));
    EXPECT_FALSE(plain.contains(q("GROWTH CHARTS")));
}

TEST_F(PdfServiceTest, EveryPageOfADraftSaysDraftAcrossItAndTheSignOffStaysWithTheFindings) {
    for (const ReferenceReport& ref : {msdDraftReport(), crlFinalizedReport(), obstetricFinalizedReport()}) {
        SCOPED_TRACE(str(ref.name));
        PdfService service(referenceSources());
        const auto document = runTask(service.buildReportDocument(ref.patient, ref.report));
        const bool draft = ref.report.status == ReportStatus::draft;
        EXPECT_EQ(bool(document->overlay), draft);
        // Every page is painted over: the same page without the overlay looks different.
        PdfLayoutResult bare = *document;
        bare.overlay = nullptr;
        for (int i = 0; i < document->pageCount(); ++i) {
            QImage with(595, 842, QImage::Format_RGB32), without(595, 842, QImage::Format_RGB32);
            for (auto [image, layout] : {std::pair{&with, &*document}, std::pair<QImage*, const PdfLayoutResult*>{&without, &bare}}) {
                image->fill(Qt::white);
                QPainter painter(image);
                layout->paintPage(painter, i);
            }
            EXPECT_EQ(with != without, draft) << "page " << i + 1;
        }
        const QStringList pages = pdfPages(pdfOf(ref));
        // The last page of the findings (before the growth charts' page) holds the impression's end as
        // well as the sign-off, never the sign-off alone.
        const QString last =
            squeezed(pages.last().contains(q("GROWTH CHARTS")) ? pages.at(pages.size() - 2) : pages.last());
        EXPECT_TRUE(last.contains(q("SIGN-OFF")));
        EXPECT_TRUE(last.indexOf(q("SIGN-OFF")) > 200) << str(last.left(300));
    }
}

// A signed report states only what was examined and never contradicts itself: an empty finding
// reads "Not assessed", an item filled from a statement about the whole survey says so, an empty
// required impression says why, a narrative kept as written prints its corrections beside it, the
// title follows the trimester, and the 11–14-week items stand only from a CRL of 45 mm.
TEST_F(PdfServiceTest, PrintsOnlyWhatWasExaminedAndWhatTheNarrativePredates) {
    ReferenceReport obstetric = obstetricFinalizedReport();
    ValuesMap values = storedValues(obstetric.report);
    values.insert(q("anat_spine"), kWholeSurveyNormal);
    values.insert(q("anat_heart"), QString());
    values.insert(q("anat_cerebellum"), QString());
    values.insert(q("impression"), QString());
    values.insert(q("ga"), q("36w 2d"));
    ValueNotes notes;
    notes.notObtained.insert(q("impression"), q("left for the consultant"));
    notes.narrativeCorrections = {q("Fetal Heart Rate (FHR): 160 bpm \u2192 148 bpm")};
    notes.decisions.insert(kClinicalPrefix + q("Cervical length 22 mm at 20w 1d is short. [NICE NG25]"),
                           q("Reviewed: referred to the preterm birth clinic"));
    obstetric.report = obstetric.report.copyWith({.structuredJson = Report::encodeStructured(values, {}, notes)});
    const QString text = squeezed(pdfText(pdfOf(obstetric)));
    EXPECT_TRUE(inOrder(text, {q("OBSTETRIC ULTRASOUND REPORT (THIRD TRIMESTER)"), q("Spine Normal"),
                               q("(stated for the whole survey, not item by item)")}))
        << text.toStdString();
    EXPECT_TRUE(text.contains(q("Heart: four-chamber view, apex left [Not assessed]")));
    EXPECT_TRUE(text.contains(q("Head: cerebellum [Not assessed]")));
    EXPECT_TRUE(inOrder(text, {q("FINDINGS — NARRATIVE"), q("The cervix is long and closed."),
                               q("Dictated before these corrections"), q("Fetal Heart Rate (FHR): 160 bpm → 148 bpm")}))
        << text.toStdString();
    EXPECT_TRUE(inOrder(text, {q("IMPRESSION"), q("Impression Not obtained — left for the consultant"),
                               q("CLINICAL FINDINGS REVIEWED"), q("Cervical length 22 mm at 20w 1d is short."),
                               q("Decision: Reviewed: referred to the preterm birth clinic"), q("SIGN-OFF")}))
        << text.toStdString();

    // Below a CRL of 45 mm the 11–14-week items are not part of the report.
    const QString early = squeezed(pdfText(pdfOf(withValues(crlFinalizedReport(), {{"crl", q("30")}}))));
    EXPECT_FALSE(early.contains(q("11–14-WEEK"))) << early.toStdString();
    EXPECT_FALSE(early.contains(q("Nuchal translucency")));
    EXPECT_TRUE(early.contains(q("Uterus Anteverted")));
}

TEST_F(PdfServiceTest, LeavesOutWhatIsNotThere) {
    // No facility, no sonographer, no impression, a required value marked reviewed.
    ReviewedMap reviewed;
    reviewed.insert(q("msd"), true);
    ReferenceReport ref = withValues(msdDraftReport(), {{"impression", QString()}, {"recommendation", QString()}}, reviewed);
    PdfService::Sources sources;
    const QString text = squeezed(pdfText(pdfOf(ref, sources)));
    EXPECT_FALSE(text.contains(q("Hospital:")));
    EXPECT_FALSE(text.contains(q("St Brigid")));
    EXPECT_FALSE(text.contains(q("Mean Sac Diameter"))) << "reviewed and empty: no row";
    EXPECT_FALSE(text.contains(q("Requires review")));
    // A required impression left empty awaits review on the draft; it never vanishes.
    EXPECT_TRUE(inOrder(text, {q("IMPRESSION"), q("Impression [REQUIRES REVIEW]")}));
    EXPECT_TRUE(inOrder(text, {q("FINDINGS — NARRATIVE"), q("SIGN-OFF"), q("2026-02-03 09:30"), q("SONOGRAPHER")}));
    EXPECT_TRUE(text.contains(q("Patient Name: Amelia Okafor")));

    ref.patient.fullName = q("  ");
    ref.patient.hospitalId = QString();
    ref.patient.gender.reset();
    const QString anonymous = squeezed(pdfText(pdfOf(ref, sources)));
    EXPECT_TRUE(anonymous.contains(q("Patient Name: — Patient ID: — Age: 31 years Scan:")));
}

TEST_F(PdfServiceTest, BoxesAShortRecommendationAndFlowsALongOne) {
    // Boxed or not, the text is all there; a long one is printed as several paragraphs.
    QString longText;
    for (int i = 0; i < 12; ++i)
        longText += q("Recommendation sentence number %1 that repeats advice at some length for the clinician. ").arg(i);
    const ReferenceReport ref = withValues(msdDraftReport(), {{"recommendation", longText}});
    const QString text = squeezed(pdfText(pdfOf(ref)));
    EXPECT_TRUE(inOrder(text, {q("RECOMMENDATION"), q("sentence number 0"), q("sentence number 11"), q("SIGN-OFF")}));
}

// ---------------------------------------------------------------- hostile and huge values

TEST_F(PdfServiceTest, PrintsValuesAsPlainText) {
    const QString markup = q("<b>Bold</b> &amp; <i>x</i> <img src=x>");
    const ReferenceReport ref = withValues(msdDraftReport(), {{"referrer", markup}, {"impression", markup}});
    const QString text = squeezed(pdfText(pdfOf(ref)));
    EXPECT_TRUE(text.contains(q("Referrer: <b>Bold</b> &amp; <i>x</i> <img src=x>")));
    EXPECT_TRUE(text.contains(q("1. <b>Bold</b> &amp; <i>x</i> <img src=x>")));
}

TEST_F(PdfServiceTest, ValuesTallerThanAPageRunOnAcrossPages) {
    // Numbered words, so that every one can be found exactly once, in order.
    const auto words = [](const char* prefix, int count) {
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << q("%1%2").arg(q(prefix)).arg(i, 4, 10, QLatin1Char('0'));
        return out;
    };
    const QStringList referrer = words("ref", 900);    // in the details box
    const QStringList uterus = words("ut", 3000);      // a plain text row
    const QString unbroken = QString(3000, u'x');      // one word longer than a page of lines
    const ReferenceReport ref =
        withValues(msdDraftReport(),
                   {{"referrer", referrer.join(u' ')}, {"uterus_description", uterus.join(u' ')}, {"internal_os", unbroken}});
    const QByteArray pdf = pdfOf(ref);

    const PdfWords found = pdfWords(pdf);
    const int pages = static_cast<int>(found.pageSizes.size());
    EXPECT_GE(pages, 5);
    QStringList seen;
    int xs = 0;
    for (const PdfWord& word : found.words) {
        const QSizeF size = found.pageSizes.at(word.page - 1);
        // Inside the page's margins: nothing is cut off at an edge.
        EXPECT_GE(word.yMin, 20) << str(word.text) << " on page " << word.page;
        EXPECT_LE(word.yMax, size.height() - 20) << str(word.text) << " on page " << word.page;
        if (word.text.startsWith(q("ref")) || word.text.startsWith(q("ut")))
            seen << QString(word.text).remove(QRegularExpression(q("[^a-z0-9]")));
        if (word.text.startsWith(u'x'))
            xs += static_cast<int>(word.text.count(u'x'));
    }
    seen.removeIf([](const QString& w) { return !w.contains(QRegularExpression(q("^(ref|ut)\\d{4}$"))); });
    EXPECT_EQ(seen, referrer + uterus) << "every word once, in order";
    EXPECT_EQ(xs, 3000);
    const QStringList texts = pdfPages(pdf);
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_TRUE(squeezed(texts.at(i)).contains(q("Page %1 of %2").arg(i + 1).arg(texts.size())));
}

// A runaway value (here 1.9 MB from the reporting service) prints its first part and says it was
// cut, instead of running to a thousand pages.
TEST_F(PdfServiceTest, ARunawayValuePrintsItsStartAndSaysItWasCut) {
    const QString runaway = QStringList(70000, q("lorem ipsum dolor sit amet")).join(u' ');  // 1,889,999 characters
    for (const char* key : {"referrer", "uterus_description", "impression"}) {
        SCOPED_TRACE(key);
        const QByteArray pdf = pdfOf(withValues(msdDraftReport(), {{key, runaway}}));
        const QStringList pages = pdfPages(pdf);
        std::cout << key << ": " << pages.size() << " pages\n";
        EXPECT_LE(pages.size(), 40);
        const QString text = squeezed(pages.join(u' '));
        EXPECT_TRUE(text.contains(q("lorem ipsum dolor sit amet lorem")));
        EXPECT_TRUE(text.contains(
            q("[Cut for print: 1,859,999 more characters of this value are kept in the report in Corvanta.]")))
            << str(text.right(400));
    }
}

// ---------------------------------------------------------------- the print dialog

namespace {

class FakePrinter : public ReportPrinter {
public:
    QList<ReportExport> printed;
    QCoro::Task<void> print(ReportExport report) override {
        printed.append(report);
        co_return;
    }
};

}  // namespace

TEST_F(PdfServiceTest, ShareReportHandsTheDialogAFreshDocumentAndItsName) {
    FakePrinter printer;
    PdfService service(referenceSources(), &printer);
    const ReferenceReport ref = obstetricFinalizedReport();
    runTask(service.shareReport(ref.patient, ref.report));
    Clock::setNowForTesting([] { return kPrintedAt.addMicros(60 * 1000000LL); });
    runTask(service.shareReport(ref.patient, ref.report));

    ASSERT_EQ(printer.printed.size(), 2);
    for (const ReportExport& job : printer.printed) {
        EXPECT_EQ(str(job.fileName), "MRN-204233-Hannah-Becker-2026-03-14-CV-7A9C1E3B.pdf");
        ASSERT_TRUE(job.document);
        EXPECT_EQ(job.document->pageCount(), pdfPages(job.pdf).size());
    }
    EXPECT_TRUE(pdfText(printer.printed[0].pdf).contains(q("2026-03-20 08:15")));
    EXPECT_TRUE(pdfText(printer.printed[1].pdf).contains(q("2026-03-20 08:16"))) << "composed anew each time";

    PdfService withoutDialog(referenceSources());
    EXPECT_THROW(runTask(withoutDialog.shareReport(ref.patient, ref.report)), std::runtime_error);
}

// A multiple pregnancy on paper: the pregnancy's findings once, then a table per fetus under its
// label, each with its own values; the singleton's rows never printed under a plain key.
TEST_F(PdfServiceTest, AMultiplePregnancyPrintsATablePerFetus) {
    const QString twins = pdfText(pdfOf(twinReport()));
    EXPECT_TRUE(inOrder(twins, {q("Number of fetuses"), q("2"), q("Chorionicity"), q("Dichorionic"), q("Lambda"),
                                q("TWIN A"), q("TWIN B")}));
    // Side by side: each row holds Twin A's value, then Twin B's.
    EXPECT_TRUE(inOrder(twins, {q("Presentation"), q("Cephalic"), q("Presentation"), q("Breech")}));
    EXPECT_TRUE(inOrder(twins, {q("Head"), q("262 mm"), q("Head"), q("248 mm")}));
    // Each fetus's centile once, in the table's column.
    EXPECT_EQ(twins.count(q("45th centile")), 1) << str(twins);
    EXPECT_TRUE(twins.contains(q("TWIN B \u00B7 FETAL ANATOMY"))) << str(twins);
    // The pregnancy's fields once: one "Number of fetuses", one cervix.
    EXPECT_EQ(twins.count(q("Number of fetuses")), 1);
    EXPECT_EQ(twins.count(q("Cervical length")), 1);
    EXPECT_TRUE(inOrder(twins, {q("TWIN A"), q("MATERNAL STRUCTURES"), q("IMPRESSION")}));

    // Three fetuses one after the other, each titled, each with its own heart rate.
    const QString triplets = pdfText(pdfOf(tripletReport()));
    EXPECT_TRUE(inOrder(triplets, {q("Trichorionic"), q("TRIPLET A"), q("150 bpm"), q("TRIPLET B"), q("147 bpm"),
                                   q("TRIPLET C"), q("155 bpm")}));
    EXPECT_TRUE(inOrder(triplets, {q("TRIPLET C \u00B7 FINDINGS"), q("Transverse")}));

    // The discordance of the twins' weights, calculated, under its own heading after both fetuses:
    // (1180 − 860) / 1180.
    EXPECT_TRUE(inOrder(twins, {q("TWIN B"), q("BETWEEN THE FETUSES"), q("EFW discordance, Twin A \u2013 Twin B"),
                                q(" %"), q("(larger \u2212 smaller) / larger")}))
        << str(twins);
}

}  // namespace corvanta
