#include "services/growth_history.h"

#include "models/report.h"
#include "models/value_number.h"
#include "services/report_checks.h"
#include "services/report_templates_data.h"
#include "services/scan_type.h"
#include "services/structured_values.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace corvanta {

namespace {

using biometry::CurvePoint;
using biometry::Measure;

// A positive number of mm from a value's text, read as the checks read it: "172", "172,5" or "172 mm".
std::optional<double> positiveNumber(const QString& text) {
    const std::optional<double> v = numberIn(text, u"mm"_s);
    return v && *v > 0 ? v : std::nullopt;
}

}  // namespace

const std::vector<CurvePoint>& GrowthHistory::points(Measure measure) const {
    switch (measure) {
    case Measure::bpd: return bpd;
    case Measure::hc: return hc;
    case Measure::ac: return ac;
    case Measure::fl: return fl;
    case Measure::efw: return efw;
    }
    return efw;
}

biometry::Measurements measurementsIn(const ValuesMap& values) {
    return {.bpdMm = positiveNumber(values.value(u"bpd"_s)),
            .hcMm = positiveNumber(values.value(u"hc"_s)),
            .acMm = positiveNumber(values.value(u"ac"_s)),
            .flMm = positiveNumber(values.value(u"fl"_s))};
}

ReportBiometry reportBiometry(const Report& report) {
    const ValuesMap values =
        structuredValuesFor(report, reportTemplateForApiId(templateIdFor(report).apiId()), std::nullopt);
    ReportBiometry out;
    if (const int count = fetusCountOf(values); count >= 2) {
        for (int n = 1; n <= count; ++n) {
            ValuesMap own;
            for (const char* key : {"bpd", "hc", "ac", "fl"})
                own.insert(QString::fromLatin1(key), values.value(fetusKey(n, QString::fromLatin1(key))));
            out.fetuses.emplace_back(values.value(fetusKey(n, fetusLabelKey)).trimmed(), measurementsIn(own));
        }
        out.gestationalAgeDays = gestationalAgeDays(values.value(u"ga"_s));
        return out;
    }
    out.sizes = measurementsIn(values);
    out.crlMm = positiveNumber(values.value(u"crl"_s));
    out.gestationalAgeDays = gestationalAgeDays(values.value(u"ga"_s));
    // The member is the value only in a report stored before values were (a later one empties it
    // with the value).
    if (!out.gestationalAgeDays && report.gestationalAge && report.storedValues().isEmpty())
        out.gestationalAgeDays = gestationalAgeDays(*report.gestationalAge);
    return out;
}

GrowthHistory growthHistory(const std::vector<std::shared_ptr<const Report>>& patientReports, const Report& current,
                            biometry::GrowthReference reference, const std::vector<Pregnancy>& pregnancies,
                            dating::Rule rule) {
    struct Earlier {
        QDate date;
        DateTime createdAt;
        ReportBiometry values;
    };
    std::vector<Earlier> earlier;
    std::vector<DatingScan> scans;
    for (const auto& report : patientReports) {
        if (!report || report->id == current.id || report->examTime() >= current.examTime())
            continue;
        scans.push_back(datingScanOf(*report));
        earlier.push_back({scanDateOf(*report), report->examTime(), reportBiometry(*report)});
    }
    std::sort(earlier.begin(), earlier.end(), [](const Earlier& a, const Earlier& b) { return a.date < b.date; });

    GrowthHistory history;
    const QDate today = scanDateOf(current);
    // The current scan's fetuses by name, to find each earlier fetus's place now.
    const ReportBiometry now = reportBiometry(current);
    history.pregnancy = pregnancyAt(datingScanOf(current), scans, pregnancies, rule);
    const PregnancyDating& p = history.pregnancy;
    if (p.dated() && !p.datedByThisScan) {
        history.dating = biometry::CarriedAge{.days = p.ageOn(today),
                                              .fromScanDate = p.datingDate,
                                              .byCrl = p.method == dating::Method::crl,
                                              .source = p.source()};
        // Another CRL scan of this pregnancy whose own age is more than a week from the dating: the
        // dating stands, and the disagreement is said.
        for (const DatingScan& s : scans) {
            if (s.reportId == p.datingReportId || (p.startedOn.isValid() && s.day < p.startedOn) || !s.crlMm) continue;
            const auto byCrl = dating::crlAgeDays(*s.crlMm);
            if (!byCrl) continue;
            const int then = s.crlAgeDays.value_or(int(std::lround(*byCrl)));
            const int now = then + int(s.day.daysTo(today));
            const int apart = std::abs(now - history.dating->days);
            if (apart > 7 &&
                (!history.dating->conflict || apart > std::abs(history.dating->conflict->days - history.dating->days)))
                history.dating->conflict = biometry::DatingConflict{
                    .days = now, .scanDate = s.day, .source = u"the CRL of "_s + s.day.toString(Qt::ISODate)};
        }
    }
    for (const Earlier& e : earlier) {
        // One dating for the whole pregnancy keeps the points where the charts' curves expect them;
        // a scan of an earlier pregnancy has no place on them.
        if (p.startedOn.isValid() && e.date < p.startedOn) continue;
        std::optional<int> days = e.values.gestationalAgeDays;
        if (p.dated()) days = p.ageOn(e.date);
        if (!days || *days < 0)
            continue;
        const double weeks = *days / 7.0;
        const auto add = [&](std::vector<CurvePoint>& to, const std::optional<double>& value) {
            if (value)
                to.push_back({weeks, *value});
        };
        add(history.bpd, e.values.sizes.bpdMm);
        add(history.hc, e.values.sizes.hcMm);
        add(history.ac, e.values.sizes.acMm);
        add(history.fl, e.values.sizes.flMm);
        if (const auto weight = biometry::standardEfw(reference, e.values.sizes))
            history.efw.push_back({weeks, weight->grams});
        for (std::size_t i = 0; i < e.values.fetuses.size(); ++i) {
            const auto& [label, sizes] = e.values.fetuses[i];
            int n = 0;
            for (std::size_t j = 0; j < now.fetuses.size() && !n; ++j) {
                const QString& named = now.fetuses[j].first;
                if (label.isEmpty() && named.isEmpty() ? i == j : label.compare(named, Qt::CaseInsensitive) == 0)
                    n = int(j) + 1;
            }
            if (!n) continue;  // no fetus of that name now: its points belong to no chart line
            const auto addOwn = [&](const char* key, const std::optional<double>& value) {
                if (!value) return;
                const QString k = fetusKey(n, QString::fromLatin1(key));
                std::vector<CurvePoint> points = history.fetuses.value(k);
                points.push_back({weeks, *value});
                history.fetuses.insert(k, std::move(points));
            };
            addOwn("bpd", sizes.bpdMm);
            addOwn("hc", sizes.hcMm);
            addOwn("ac", sizes.acMm);
            addOwn("fl", sizes.flMm);
            if (const auto weight = biometry::standardEfw(reference, sizes)) addOwn("efw", weight->grams);
        }
    }
    return history;
}

CheckContext checkContextFor(const Report& report, const std::vector<std::shared_ptr<const Report>>& patientReports,
                             biometry::GrowthReference reference, const std::vector<Pregnancy>& pregnancies,
                             dating::Rule rule) {
    GrowthHistory history = growthHistory(patientReports, report, reference, pregnancies, rule);
    InsertionOrderedMap<QList<QPointF>> earlier;
    for (const auto& [key, measure] : {std::pair{"bpd", Measure::bpd}, std::pair{"hc", Measure::hc},
                                       std::pair{"ac", Measure::ac}, std::pair{"fl", Measure::fl},
                                       std::pair{"efw", Measure::efw}}) {
        QList<QPointF> points;
        for (const CurvePoint& p : history.points(measure)) points << QPointF(p.gaWeeks, p.value);
        if (!points.isEmpty()) earlier.insert(QString::fromLatin1(key), points);
    }
    for (const auto& [key, curve] : history.fetuses) {
        QList<QPointF> points;
        for (const CurvePoint& p : curve) points << QPointF(p.gaWeeks, p.value);
        earlier.insert(key, points);
    }
    CheckContext context{scanDateOf(report), reference, std::move(history.dating), std::move(earlier)};
    context.pregnancy = std::move(history.pregnancy);
    return context;
}

}  // namespace corvanta
