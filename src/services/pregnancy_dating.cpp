#include "services/pregnancy_dating.h"

#include "models/report.h"
#include "models/value_number.h"
#include "services/report_checks.h"
#include "services/report_templates_data.h"
#include "services/scan_type.h"
#include "services/structured_values.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace corvanta {

namespace {

using dating::Method;

// A positive length in mm as the checks read it: "34", "34,5" or "34 mm".
std::optional<double> positive(const QString& text) {
    const std::optional<double> v = numberIn(text, u"mm"_s);
    return v && std::isfinite(*v) && *v > 0 ? v : std::nullopt;
}

QString iso(const QDate& d) { return d.toString(Qt::ISODate); }

QString mm(double v) {
    return std::fabs(v - std::round(v)) < 0.05 ? QString::number(std::lround(v)) : QString::number(v, 'f', 1);
}

bool before(const DatingScan& a, const DatingScan& b) {
    return a.day != b.day ? a.day < b.day : a.createdAt < b.createdAt;
}

// The day after which a stored pregnancy no longer takes scans: its outcome's day, or 42 weeks from
// its due date's start; none while it is open.
std::optional<QDate> lastDayOf(const Pregnancy& p) {
    if (p.ended()) return p.outcomeDate.value_or(p.updatedAt.value_or(p.createdAt).toQDateTime().toLocalTime().date());
    if (p.dated()) return dating::startOf(*p.edd).addDays(dating::kLongestPregnancyDays);
    return std::nullopt;
}

// The first scan that dates the pregnancy: the first CRL within its range; failing that, the
// first HC the INTERGROWTH-21st chart dates. Never the mean sac diameter.
struct DatingScanFound {
    const DatingScan* scan = nullptr;
    dating::UltrasoundAge age;
    QString measure;
};

std::optional<DatingScanFound> firstDatingScan(const std::vector<const DatingScan*>& scans) {
    for (const DatingScan* s : scans)
        if (s->crlMm)
            if (const auto days = dating::crlAgeDays(*s->crlMm))
                return DatingScanFound{s,
                                       {Method::crl, s->crlAgeDays.value_or(int(std::lround(*days)))},
                                       u"CRL %1 mm"_s.arg(mm(*s->crlMm))};
    for (const DatingScan* s : scans)
        if (s->hcMm)
            if (const auto days = dating::hcAgeDays(*s->hcMm))
                return DatingScanFound{s, {Method::hc, int(std::lround(*days))}, u"HC %1 mm"_s.arg(mm(*s->hcMm))};
    return std::nullopt;
}

// The dating the rule gives from these scans (oldest first) and the LMP; warnings into `out`.
void dateFromScans(PregnancyDating& out, const std::vector<const DatingScan*>& scans, const DatingScan& current,
                   dating::Rule rule) {
    const auto found = firstDatingScan(scans);
    if (found) {
        // Two CRL scans of the same day: the first stored dates, and the sonographer is told.
        for (const DatingScan* s : scans)
            if (s != found->scan && s->day == found->scan->day && found->age.method == Method::crl && s->crlMm &&
                dating::crlAgeDays(*s->crlMm) && *s->crlMm != *found->scan->crlMm)
                out.warnings
                    << u"Two CRL scans on %1 (%2 and CRL %3 mm): the first stored dates the pregnancy; check which is right."_s
                           .arg(iso(s->day), found->measure, mm(*s->crlMm));
    }
    std::optional<int> lmpAge;
    if (out.lmp) {
        const QDate on = found ? found->scan->day : current.day;
        if (const auto problem = dating::lmpProblem(*out.lmp, on)) {
            out.warnings << *problem + u" It is not used for dating."_s;
            out.lmp.reset();
        } else {
            lmpAge = int(out.lmp->daysTo(on));
        }
    }
    const auto decision = dating::decide(rule, lmpAge, found ? std::optional(found->age) : std::nullopt, out.assisted);
    if (!decision) return;
    out.method = decision->method;
    out.reason = decision->reason;
    if (decision->method == Method::lmp || decision->method == Method::assisted) {
        out.datingDate = *out.lmp;
        out.datingAgeDays = 0;
        out.datingReportId = found ? found->scan->reportId : QString();
    } else {
        out.datingDate = found->scan->day;
        out.datingAgeDays = decision->ageDays;
        out.datingReportId = found->scan->reportId;
        out.datingMeasure = found->measure;
    }
    out.edd = dating::dueDate(out.datingDate, out.datingAgeDays);
}

}  // namespace

std::optional<QDate> lmpFromText(const QString& text) {
    // The date may be followed by a remark: "2025-10-28 (patient-reported)".
    static const QRegularExpression isoDate(u"^\\s*(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})(?![\\d/-])"_s);
    const QRegularExpressionMatch m = isoDate.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    return d.isValid() ? std::optional(d) : std::nullopt;
}

DatingScan datingScanOf(const Report& report) {
    const ValuesMap values =
        structuredValuesFor(report, reportTemplateForApiId(templateIdFor(report).apiId()), std::nullopt);
    const ValueNotes notes = report.structuredNotes();
    const int count = fetusCountOf(values);
    // Twins and triplets are dated by the largest fetus (NICE NG137, 2019): the largest CRL, and
    // past the CRL's range the largest HC.
    const auto largest = [&](const QString& key) {
        if (count < 2) return positive(values.value(key));
        std::optional<double> best;
        for (int n = 1; n <= count; ++n)
            if (const auto v = positive(values.value(fetusKey(n, key))); v && (!best || *v > *best)) best = v;
        return best;
    };
    const auto crl = largest(u"crl"_s);
    std::optional<int> crlAge;
    if (crl && !notes.calculated.contains(u"ga"_s)) crlAge = gestationalAgeDays(values.value(u"ga"_s));
    if (crl && !crlAge && report.gestationalAge && !notes.calculated.contains(u"ga"_s))
        crlAge = gestationalAgeDays(*report.gestationalAge);
    DatingScan scan{.reportId = report.id,
                    .day = scanDateOf(report),
                    .createdAt = report.examTime(),
                    .crlMm = crl,
                    .crlAgeDays = crlAge,
                    .hcMm = largest(u"hc"_s),
                    .lmpText = values.value(u"lmp"_s).trimmed(),
                    .finalized = report.status == ReportStatus::finalized};
    bool ok = false;
    if (const int stated = values.value(u"fetal_number"_s).trimmed().toInt(&ok); ok && stated >= 1 && stated <= 9)
        scan.fetalNumber = stated;
    else if (count >= 2)
        scan.fetalNumber = count;  // an early scan names its fetuses without a field for their number
    scan.chorionicity = values.value(u"chorionicity"_s).trimmed();
    scan.amnionicity = values.value(u"amnionicity"_s).trimmed();
    scan.chorionicitySign = values.value(u"chorionicity_sign"_s).trimmed();
    if (count >= 2)
        for (int n = 1; n <= count; ++n) {
            scan.fetusLabels << values.value(fetusKey(n, fetusLabelKey)).trimmed();
            scan.fetusFeatures << QStringList{values.value(fetusKey(n, u"fetal_gender"_s)).trimmed().toLower(),
                                              values.value(fetusKey(n, u"placenta_location"_s)).trimmed().toLower()};
        }
    return scan;
}

namespace {

// What the pregnancy's scans say of its fetuses: as stored with it, else as the first scan that
// states them said; and the names of its previous scan that named its fetuses.
PregnancyFetuses fetusesOf(const std::optional<Pregnancy>& record, const std::vector<const DatingScan*>& scans,
                           const DatingScan& current) {
    PregnancyFetuses out;
    if (record && record->fetusesStated()) {
        out.number = record->fetalNumber ? std::optional(int(*record->fetalNumber)) : std::nullopt;
        out.chorionicity = record->chorionicity.value_or(QString());
        out.amnionicity = record->amnionicity.value_or(QString());
        out.sign = record->chorionicitySign.value_or(QString());
        out.reportId = record->fetusesReportId.value_or(QString());
        out.date = record->fetusesDate.value_or(QDate());
        out.established = true;
    } else {
        // The first scan that states them, oldest first; one stating a number but no membranes
        // is taken, and a later one's membranes do not move it.
        for (const DatingScan* s : scans)
            if ((s->fetalNumber && *s->fetalNumber >= 1) || !s->chorionicity.isEmpty() || !s->amnionicity.isEmpty()) {
                out.number = s->fetalNumber;
                out.chorionicity = s->chorionicity;
                out.amnionicity = s->amnionicity;
                out.sign = s->chorionicitySign;
                out.reportId = s->reportId;
                out.date = s->day;
                break;
            }
    }
    out.byThisScan = !out.reportId.isEmpty() && out.reportId == current.reportId;
    // The latest scan before this one that named its fetuses.
    for (auto it = scans.rbegin(); it != scans.rend(); ++it) {
        const DatingScan* s = *it;
        if (s->reportId == current.reportId || !before(*s, current)) continue;
        if (std::none_of(s->fetusLabels.begin(), s->fetusLabels.end(), [](const QString& l) { return !l.isEmpty(); }))
            continue;
        out.earlierLabels = s->fetusLabels;
        out.earlierFeatures = s->fetusFeatures;
        out.earlierLabelsDate = s->day;
        break;
    }
    return out;
}

}  // namespace

QString PregnancyDating::source() const {
    if (!method) return {};
    switch (*method) {
    case Method::crl:
    case Method::hc: return u"by %1 of %2"_s.arg(dating::methodName(*method), iso(datingDate));
    case Method::lmp: return u"by LMP (%1)"_s.arg(iso(datingDate));
    case Method::assisted: return u"by assisted conception (%1)"_s.arg(iso(datingDate));
    }
    return {};
}

Pregnancy PregnancyDating::toRecord(const QString& patientId) const {
    Pregnancy p = record.value_or(Pregnancy{});
    p.patientId = patientId;
    if (!p.startedOn.isValid()) p.startedOn = startedOn;
    if (lmp) p.lmp = lmp;
    if (dated()) {
        p.datedBy = dating::methodId(*method);
        p.datingReportId = datingReportId.isEmpty() ? std::nullopt : std::optional(datingReportId);
        p.datingDate = datingDate;
        p.datingAgeDays = datingAgeDays;
        p.edd = edd;
    }
    // The fetuses as first stated, unless the pregnancy holds them already.
    if (!p.fetusesStated() && fetuses.known() && !fetuses.reportId.isEmpty()) {
        if (fetuses.number) p.fetalNumber = *fetuses.number;
        if (!fetuses.chorionicity.isEmpty()) p.chorionicity = fetuses.chorionicity;
        if (!fetuses.amnionicity.isEmpty()) p.amnionicity = fetuses.amnionicity;
        if (!fetuses.sign.isEmpty()) p.chorionicitySign = fetuses.sign;
        p.fetusesReportId = fetuses.reportId;
        p.fetusesDate = fetuses.date;
    }
    return p;
}

PregnancyDating pregnancyAt(const DatingScan& current, const std::vector<DatingScan>& scans,
                            const std::vector<Pregnancy>& pregnancies, dating::Rule rule) {
    PregnancyDating out;

    // The stored pregnancies begun on or before the scan, latest first: the latest still open
    // that day takes it; one that ended before it means a new pregnancy.
    std::vector<const Pregnancy*> stored;
    for (const Pregnancy& p : pregnancies)
        if (p.startedOn.isValid() && p.startedOn <= current.day) stored.push_back(&p);
    std::sort(stored.begin(), stored.end(), [](const Pregnancy* a, const Pregnancy* b) {
        return a->startedOn != b->startedOn ? a->startedOn > b->startedOn : a->createdAt > b->createdAt;
    });
    QDate from;  // the first day of this pregnancy's scans; invalid: from the first scan
    if (!stored.empty()) {
        const Pregnancy& latest = *stored.front();
        const auto last = lastDayOf(latest);
        if (!last || current.day <= *last) {
            out.record = latest;
            from = latest.startedOn;
        } else {
            from = last->addDays(1);
            out.beginsNewBecause =
                latest.ended()
                    ? u"after the %1 recorded on %2"_s.arg(outcomeLabel(latest.outcome).toLower(), iso(*last))
                    : u"more than 42 weeks after the due date's start of the pregnancy due %1"_s.arg(iso(*latest.edd));
        }
    }
    // Later stored pregnancies bound this one from above; none can, since only those begun by the
    // scan's day were taken. The scans of this pregnancy: from its first day up to `current`.
    std::vector<const DatingScan*> mine;
    for (const DatingScan& s : scans) {
        if (s.reportId == current.reportId) continue;
        if (!s.day.isValid() || before(current, s) || (from.isValid() && s.day < from)) continue;
        mine.push_back(&s);
    }
    mine.push_back(&current);
    std::sort(mine.begin(), mine.end(), [](const DatingScan* a, const DatingScan* b) { return before(*a, *b); });

    if (out.record && out.record->dated()) {
        const Pregnancy& p = *out.record;
        out.startedOn = p.startedOn;
        out.lmp = p.lmp;
        out.assisted = p.assistedConception;
        out.method = dating::methodFromId(*p.datedBy);
        out.datingReportId = p.datingReportId.value_or(QString());
        out.datingDate = *p.datingDate;
        out.datingAgeDays = int(*p.datingAgeDays);
        out.edd = *p.edd;
        out.established = true;
        out.reason = u"established"_s;
        out.datedByThisScan =
            out.datingReportId == current.reportId && (out.method == Method::crl || out.method == Method::hc);
        if (out.datedByThisScan) {
            if (const auto found = firstDatingScan({&current})) out.datingMeasure = found->measure;
        }
        if (current.day < out.datingDate && out.method != Method::lmp && out.method != Method::assisted)
            out.warnings << u"This scan (%1) is dated before the scan that dated the pregnancy (%2)."_s.arg(
                iso(current.day), iso(out.datingDate));
        out.fetuses = fetusesOf(out.record, mine, current);
        return out;
    }

    out.startedOn = from.isValid() ? from : mine.front()->day;
    out.assisted = out.record && out.record->assistedConception;
    if (out.record && out.record->lmp) out.lmp = out.record->lmp;
    // A typed LMP: the latest scan's that reads as a date (the patient's answer may have been corrected).
    for (auto it = mine.rbegin(); !out.lmp && it != mine.rend(); ++it) {
        if ((*it)->lmpText.isEmpty()) continue;
        if (const auto d = lmpFromText((*it)->lmpText))
            out.lmp = d;
        else if ((*it)->reportId == current.reportId && (*it)->lmpText.contains(QRegularExpression(u"\\d"_s)))
            out.warnings << u"The LMP \"%1\" is not a date (write it as yyyy-mm-dd); it is not used for dating."_s.arg(
                (*it)->lmpText);
    }
    dateFromScans(out, mine, current, rule);

    // Without a stored pregnancy to bound it, a dating that puts this scan past 42 weeks came from
    // an earlier pregnancy: its scans are left out and the dating is found again.
    while (out.dated() && out.ageOn(current.day) > dating::kLongestPregnancyDays) {
        const QDate end = dating::startOf(out.edd).addDays(dating::kLongestPregnancyDays);
        std::erase_if(mine, [&](const DatingScan* s) { return s->day <= end && s != &current; });
        out.beginsNewBecause =
            u"more than 42 weeks after the due date's start of the pregnancy due %1"_s.arg(iso(out.edd));
        out.startedOn = mine.front()->day;
        const auto kept = out.lmp;
        out.method.reset();
        out.edd = {};
        out.datingReportId.clear();
        out.datingMeasure.clear();
        out.warnings.clear();
        out.lmp = kept && kept->daysTo(current.day) <= dating::kLongestPregnancyDays ? kept : std::nullopt;
        dateFromScans(out, mine, current, rule);
    }
    out.datedByThisScan = out.dated() && out.datingReportId == current.reportId &&
                          (out.method == Method::crl || out.method == Method::hc);
    out.fetuses = fetusesOf(out.record, mine, current);
    return out;
}

std::optional<PregnancyOutcome> outcomeStatedIn(const QString& impression) {
    struct Words {
        const char* pattern;
        PregnancyOutcome outcome;
    };
    static const Words kWords[] = {
        {"ectopic|pregnancy of unknown location|\\bPUL\\b", PregnancyOutcome::ectopicOrUnknownLocation},
        {"miscarriage|pregnancy failure|failed pregnancy|non-?viable|anembryonic|fetal demise|embryonic "
         "demise|blighted",
         PregnancyOutcome::miscarriage},
        {"termination", PregnancyOutcome::termination},
    };
    // "No evidence of ectopic pregnancy", "miscarriage excluded": a word denied is no outcome.
    static const QRegularExpression deniedBefore(
        u"\\b(no|not|without|excludes?|exclude[sd]?|rule[sd]? out)\\b[^.;]*$"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression deniedAfter(u"^[^.;]*\\b(excluded|ruled out|unlikely)\\b"_s,
                                                QRegularExpression::CaseInsensitiveOption);
    for (const Words& w : kWords) {
        const QRegularExpression re(QString::fromLatin1(w.pattern), QRegularExpression::CaseInsensitiveOption);
        for (auto it = re.globalMatch(impression); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QString lead = impression.left(m.capturedStart());
            const QString tail = impression.mid(m.capturedEnd());
            if (deniedBefore.match(lead.right(40)).hasMatch() || deniedAfter.match(tail).hasMatch()) continue;
            return w.outcome;
        }
    }
    return std::nullopt;
}

}  // namespace corvanta
