#include "services/clinical_rules.h"

#include "services/report_templates_data.h"

#include <QRegularExpression>

#include <cmath>

namespace corvanta {

using namespace Qt::StringLiterals;

namespace {

using Finding = std::optional<std::pair<QStringList, QString>>;

QString figure(double value) {
    return std::fabs(value - std::round(value)) < 0.05 ? QString::number(std::lround(value))
                                                       : QString::number(value, 'f', 1);
}

QString ageText(int days) { return QString::number(days / 7) + u"w "_s + QString::number(days % 7) + u"d"_s; }

// The value under `key` as stated: dictated, typed or confirmed, never a default nobody confirmed.
std::optional<QString> stated(const ReportFacts& f, const QString& key) {
    const auto value = f.text(key);
    if (!value) return std::nullopt;
    if (f.notes.defaults && f.notes.defaults->contains(key)) return std::nullopt;
    return value;
}

bool statedAs(const ReportFacts& f, const QString& key, const QString& word) {
    const auto value = stated(f, key);
    return value && value->compare(word, Qt::CaseInsensitive) == 0;
}

std::optional<int> age(const ReportFacts& f) {
    if (const auto a = f.readingAge()) return a->first;
    return std::nullopt;
}

QString atAge(const ReportFacts& f) {
    const auto a = age(f);
    return a ? u" at "_s + ageText(*a) : QString();
}

// Whether the impression already names what a rule would point at (without denying it): then the
// sonographer has seen it, and a warning would only repeat it.
bool impressionNames(const ReportFacts& f, const QString& pattern) {
    const auto impression = f.text(u"impression"_s);
    return impression && statesWithoutNegation(*impression, pattern);
}

// ---------------------------------------------------------------- miscarriage

// Whether the sonographer already named a failing pregnancy in the impression: then the criterion
// points at what was seen, and a warning would only repeat it. "No evidence of miscarriage" names none.
bool impressionNamesFailure(const ReportFacts& f) {
    const auto impression = f.text(u"impression"_s);
    return impression && statesWithoutNegation(*impression,
                                               u"miscarriage|pregnancy failure|failed pregnancy|failing pregnancy|"
                                               u"non-?viable|anembryonic|demise|blighted"_s);
}

// The criteria hold for a transvaginal scan; NICE NG126 asks for a second look before a diagnosis.
QString miscarriageAdvice(const ReportFacts& f) {
    const auto technique = stated(f, u"technique"_s);
    if (technique && technique->compare(u"Transabdominal"_s, Qt::CaseInsensitive) == 0)
        return u" The criterion is for a transvaginal scan: on a transabdominal scan NICE NG126 asks for the size to "
               u"be "
               u"recorded and a second scan at least 14 days later."_s;
    const QString which =
        technique ? QString() : u" (the technique is not stated; the criterion is for a transvaginal scan)"_s;
    return u" NICE NG126: a second opinion, or a second scan at least 7 days later, before a diagnosis%1."_s.arg(which);
}

Finding largeSacNoEmbryo(const ReportFacts& f) {
    const auto msd = f.number(u"msd"_s);
    if (!msd || *msd < 25 || impressionNamesFailure(f) || f.text(u"crl"_s)) return std::nullopt;
    if (statedAs(f, u"embryonic_pole"_s, u"present"_s)) return std::nullopt;
    if (!statedAs(f, u"embryonic_pole"_s, u"absent"_s))
        // Not stated is unknown, not absent: the criterion turns on it.
        return std::pair{
            QStringList{u"msd"_s, u"embryonic_pole"_s},
            u"MSD %1 mm and the embryonic pole is not stated: with no embryo, an MSD of 25 mm or more meets "
            u"the criterion for miscarriage."_s.arg(figure(*msd))};
    return std::pair{
        QStringList{u"msd"_s, u"embryonic_pole"_s},
        u"MSD %1 mm with no embryonic pole meets the criterion for miscarriage (MSD of 25 mm or more without "
        u"an embryo)."_s.arg(figure(*msd)) +
            miscarriageAdvice(f)};
}

Finding embryoNoHeartbeat(const ReportFacts& f) {
    const auto crl = f.number(u"crl"_s);
    if (!crl || *crl < 7 || impressionNamesFailure(f) || statedAs(f, u"cardiac_activity"_s, u"present"_s) ||
        f.number(u"fhr"_s))
        return std::nullopt;
    // Cardiac activity is a required finding: not stated, it awaits review already.
    if (!statedAs(f, u"cardiac_activity"_s, u"absent"_s)) return std::nullopt;
    return std::pair{QStringList{u"crl"_s, u"cardiac_activity"_s},
                     u"CRL %1 mm with no cardiac activity meets the criterion for miscarriage (CRL of 7 mm or more "
                     u"without a heartbeat)."_s.arg(figure(*crl)) +
                         miscarriageAdvice(f)};
}

// ---------------------------------------------------------------- the heart rate

Finding heartRateForAge(const ReportFacts& f) {
    const auto fhr = f.number(u"fhr"_s);
    if (!fhr) return std::nullopt;
    const HeartRateRange range = heartRateRangeAt(age(f));
    const bool slow = *fhr < range.low;
    const bool fast = range.high > 0 && *fhr > range.high;
    if (!slow && !fast) return std::nullopt;
    if (impressionNames(f, slow ? u"bradycardi"_s : u"tachycardi"_s)) return std::nullopt;
    const QString bounds =
        range.high > 0 ? u"%1–%2 bpm"_s.arg(range.low).arg(range.high) : u"at least %1 bpm"_s.arg(range.low);
    return std::pair{QStringList{u"fhr"_s},
                     u"Fetal heart rate %1 bpm%2 is %3 (expected %4; %5)."_s.arg(
                         figure(*fhr), atAge(f), slow ? u"slow"_s : u"fast"_s, bounds, range.source)};
}

// A heartbeat recorded (a heart rate, or cardiac activity present) beside one recorded absent, in the
// findings or in the impression: the report contradicts itself, and whichever line is wrong changes
// the whole report.
Finding heartbeatContradiction(const ReportFacts& f) {
    const auto fhr = f.number(u"fhr"_s);
    const bool present = statedAs(f, u"cardiac_activity"_s, u"present"_s);
    if (!fhr && !present) return std::nullopt;
    const QString beat = fhr ? u"A fetal heart rate of %1 bpm is given"_s.arg(figure(*fhr))
                             : u"Cardiac activity is recorded as present"_s;
    const QString key = fhr ? u"fhr"_s : u"cardiac_activity"_s;
    if (fhr && statedAs(f, u"cardiac_activity"_s, u"absent"_s))
        return std::pair{QStringList{u"fhr"_s, u"cardiac_activity"_s},
                         beat + u", but cardiac activity is recorded as absent; one of them is wrong."_s};
    static const QRegularExpression noHeartbeat(
        u"\\b(no|absent|absence of|without)\\s+(evidence of\\s+|visible\\s+|detectable\\s+|demonstrable\\s+)?"
        u"(fetal\\s+|embryonic\\s+)?(cardiac activity|cardiac motion|heart ?beat|heart motion|heart activity)|"
        u"\\b(cardiac activity|heart ?beat)\\s+(is\\s+|was\\s+)?(absent|not (seen|identified|detected|demonstrated))"_s,
        QRegularExpression::CaseInsensitiveOption);
    const auto impression = f.text(u"impression"_s);
    if (impression && (impression->contains(noHeartbeat) ||
                       impressionNames(f, u"\\b(fetal|intrauterine|embryonic) (death|demise)\\b"_s)))
        return std::pair{QStringList{key, u"impression"_s},
                         beat + u", but the impression says there is no heartbeat; one of them is wrong."_s};
    return std::nullopt;
}

// ---------------------------------------------------------------- the liquor

Finding liquor(const ReportFacts& f) {
    const auto afi = f.number(u"afi"_s);
    const auto dvp = f.number(u"dvp"_s);
    if (!afi && !dvp) return std::nullopt;
    QStringList keys, low, high;
    if (afi && *afi < kAfiLowCm) low << u"AFI %1 cm (below 5 cm)"_s.arg(figure(*afi)), keys << u"afi"_s;
    if (dvp && *dvp < kDvpLowCm) low << u"DVP %1 cm (below 2 cm)"_s.arg(figure(*dvp)), keys << u"dvp"_s;
    if (afi && *afi >= kAfiHighCm) high << u"AFI %1 cm (25 cm or more)"_s.arg(figure(*afi)), keys << u"afi"_s;
    if (dvp && *dvp >= kDvpHighCm) high << u"DVP %1 cm (8 cm or more)"_s.arg(figure(*dvp)), keys << u"dvp"_s;
    // What the sonographer said of the volume; one the program derived from these measures says
    // nothing of its own, and never silences the finding.
    const auto volume = f.calculated(u"liquor_volume"_s) ? std::nullopt : stated(f, u"liquor_volume"_s);
    if (low.isEmpty() && high.isEmpty()) {
        // Measures in range beside a volume stated reduced or increased.
        if (volume && volume->compare(u"Normal"_s, Qt::CaseInsensitive) != 0)
            return std::pair{
                QStringList{u"liquor_volume"_s, afi ? u"afi"_s : u"dvp"_s},
                u"The liquor is stated %1 but %2 is in the normal range."_s.arg(
                    volume->toLower(), afi ? u"AFI %1 cm"_s.arg(figure(*afi)) : u"DVP %1 cm"_s.arg(figure(*dvp)))};
        return std::nullopt;
    }
    // Named as it measures: the volume stated so, or the impression naming it.
    const QString named = !low.isEmpty() ? u"Reduced"_s : u"Increased"_s;
    if ((volume && volume->compare(named, Qt::CaseInsensitive) == 0) ||
        impressionNames(f, !low.isEmpty() ? u"oligohydramnios|anhydramnios|reduced liquor"_s
                                          : u"polyhydramnios|increased liquor"_s))
        return std::nullopt;
    const QString finding =
        !low.isEmpty() ? u"oligohydramnios: "_s + low.join(u", "_s) : u"polyhydramnios: "_s + high.join(u", "_s);
    QString text = u"The liquor measures as "_s + finding + u'.';
    if (volume && volume->compare(!low.isEmpty() ? u"Reduced"_s : u"Increased"_s, Qt::CaseInsensitive) != 0) {
        text += u" The liquor volume is stated %1."_s.arg(volume->toLower());
        keys << u"liquor_volume"_s;
    }
    return std::pair{keys, text};
}

// ---------------------------------------------------------------- the cervix

Finding shortCervix(const ReportFacts& f) {
    const auto length = f.number(u"cervix_length"_s);
    if (!length || *length >= 25) return std::nullopt;
    const auto a = age(f);
    if (a && *a >= 24 * 7) return std::nullopt;
    if (impressionNames(f, u"short cervix|cervical shortening|shortened cervix"_s)) return std::nullopt;
    QString text = u"Cervical length %1 mm%2 is short (below 25 mm before 24 weeks)."_s.arg(
        figure(*length), a ? atAge(f) : u" (gestational age not known)"_s);
    QStringList keys{u"cervix_length"_s};
    const auto method = stated(f, u"cervix_method"_s);
    if (!method || method->compare(u"Transvaginal"_s, Qt::CaseInsensitive) != 0) {
        text +=
            method ? u" It was measured %1ly; the threshold is for a transvaginal measurement."_s.arg(method->toLower())
                   : u" The method is not stated; the threshold is for a transvaginal measurement."_s;
        keys << u"cervix_method"_s;
    }
    return std::pair{keys, text};
}

// ---------------------------------------------------------------- the placenta

Finding placentaToOs(const ReportFacts& f) {
    const auto distance = f.number(u"placenta_os_distance"_s);
    const bool praeviaStated = statedAs(f, u"placenta_previa"_s, u"present"_s);
    const bool praeviaDenied = statedAs(f, u"placenta_previa"_s, u"absent"_s);
    const bool lowSite = statedAs(f, u"placenta_location"_s, u"Low-lying"_s);
    const auto a = age(f);
    // The impression naming a low placenta has seen it: only a figure that contradicts the report warns.
    const bool named = impressionNames(f, u"low[- ]lying|praevia|previa"_s);
    const QString followUp = a && *a >= 32 * 7 ? u" For review with the plan for the birth."_s
                                               : u" RCOG advises a follow-up transvaginal scan at 32 weeks."_s;
    if (distance) {
        if (*distance <= 0) {
            QStringList keys{u"placenta_os_distance"_s};
            QString text = u"The placental edge is %1 mm from the internal os: over the os, placenta praevia%2."_s.arg(
                figure(*distance), atAge(f));
            if (praeviaDenied) text += u" Placenta praevia is stated absent."_s, keys << u"placenta_previa"_s;
            if (named && !praeviaDenied) return std::nullopt;
            return std::pair{keys, text + followUp};
        }
        if (*distance < 20) {
            QStringList keys{u"placenta_os_distance"_s};
            QString text =
                u"The placental edge is %1 mm from the internal os: a low-lying placenta (under 20 mm)%2."_s.arg(
                    figure(*distance), atAge(f));
            if (praeviaStated)
                text += u" Placenta praevia is stated present, which is a placenta over the os."_s,
                    keys << u"placenta_previa"_s;
            if (named && !praeviaStated) return std::nullopt;
            return std::pair{keys, text + followUp};
        }
        if (lowSite || praeviaStated)
            return std::pair{
                QStringList{u"placenta_os_distance"_s, lowSite ? u"placenta_location"_s : u"placenta_previa"_s},
                u"The placental edge is %1 mm from the internal os (20 mm or more: not low-lying), but the "
                u"placenta is stated %2."_s.arg(figure(*distance), lowSite ? u"low-lying"_s : u"praevia"_s)};
        return std::nullopt;
    }
    if ((lowSite || praeviaStated) && !named)
        return std::pair{
            QStringList{lowSite ? u"placenta_location"_s : u"placenta_previa"_s, u"placenta_os_distance"_s},
            u"The placenta is stated %1%2 without its distance from the internal os, which guidance measures "
            u"transvaginally."_s.arg(lowSite ? u"low-lying"_s : u"praevia"_s, atAge(f)) +
                followUp};
    return std::nullopt;
}

// ---------------------------------------------------------------- the 11–14-week scan

Finding nuchalTranslucency(const ReportFacts& f) {
    const auto nt = f.number(u"nt"_s);
    if (!nt) return std::nullopt;
    if (*nt >= 3.5 &&
        !impressionNames(f,
                         u"increased nuchal|increased NT|thickened nuchal|raised NT|increased nuchal translucency"_s))
        return std::pair{QStringList{u"nt"_s},
                         u"Nuchal translucency %1 mm is 3.5 mm or more (above the 99th centile): for referral and a "
                         u"detailed assessment."_s.arg(figure(*nt))};
    return std::nullopt;
}

Finding nuchalTranslucencyRange(const ReportFacts& f) {
    const auto nt = f.number(u"nt"_s);
    const auto crl = f.number(u"crl"_s);
    if (!nt || !crl || (*crl >= 45 && *crl <= 84)) return std::nullopt;
    return std::pair{QStringList{u"nt"_s, u"crl"_s},
                     u"A nuchal translucency is measured at a CRL of 45–84 mm; the CRL is %1 mm."_s.arg(figure(*crl))};
}

// ---------------------------------------------------------------- the anatomy

Finding anatomyAgainstSummary(const ReportFacts& f) {
    if (!statedAs(f, u"anat_anomaly"_s, u"absent"_s)) return std::nullopt;
    QStringList abnormal;
    for (const TemplateField& field : f.reportTemplate.fields()) {
        if (!field.finding || field.options != anatomyOptions()) continue;
        const auto value = f.text(field.key);
        if (value && value->startsWith(u"Abnormal"_s, Qt::CaseInsensitive)) abnormal << field.key;
    }
    if (abnormal.isEmpty()) return std::nullopt;
    const QString items = abnormal.size() == 1 ? u"an item"_s : u"%1 items"_s.arg(abnormal.size());
    abnormal << u"anat_anomaly"_s;
    return std::pair{abnormal,
                     u"\"No anomaly seen\" is stated while %1 of the anatomy checklist is abnormal."_s.arg(items)};
}

}  // namespace

bool statesWithoutNegation(const QString& text, const QString& pattern) {
    const QRegularExpression wanted(u"\\b(?:"_s + pattern + u")"_s, QRegularExpression::CaseInsensitiveOption);
    // A denial before the words in their own clause ("no evidence of miscarriage"), or straight
    // after them ("miscarriage is excluded").
    static const QRegularExpression denialBefore(u"\\b(?:no|not|without|nor|negative for|excludes?|rules? out)\\b"_s,
                                                 QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression denialAfter(u"^\\W*(?:\\w+\\W+){0,2}(?:excluded|ruled out|unlikely|not)\\b"_s,
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression clauseBreak(u"[.;:,\\n]|\\b(?:but|however|which|and|although|whereas)\\b"_s,
                                                QRegularExpression::CaseInsensitiveOption);
    for (const QString& clause : text.split(clauseBreak)) {
        auto it = wanted.globalMatch(clause);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (!denialBefore.match(clause.left(m.capturedStart())).hasMatch() &&
                !denialAfter.match(clause.mid(m.capturedEnd())).hasMatch())
                return true;
        }
    }
    return false;
}

QStringList narrativeDenials(const ReportTemplate& reportTemplate, const ValuesMap& values, const QString& narrative) {
    QStringList lines;
    if (narrative.trimmed().isEmpty()) return lines;
    static const QRegularExpression sentenceBreak(u"(?<=[.;!?\\n])\\s*"_s);
    static const QRegularExpression denial(
        u"\\b(?:could not be|cannot be|can ?not be|was not|were not|not) "
        u"(?:measured|obtained|assessed|seen|visuali[sz]ed|"
        u"identified|imaged)|\\bunable to (?:measure|obtain|assess|see|visuali[sz]e)|\\bnot (?:possible|obtainable)"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression brackets(u"\\s*\\(([^)]*)\\)"_s);
    const QStringList sentences = narrative.split(sentenceBreak, Qt::SkipEmptyParts);
    for (const TemplateField& field : reportTemplate.fields()) {
        if (field.type != FieldType::number && field.type != FieldType::integer) continue;
        const QString value = values.value(field.key).trimmed();
        if (value.isEmpty()) continue;
        // The field's names: its label without the bracket, and the abbreviation in it ("AC").
        QString name = field.label;
        name.remove(brackets);
        QStringList patterns{u"\\b"_s + QRegularExpression::escape(name.trimmed()) + u"\\b"_s};
        if (const QRegularExpressionMatch abbreviation = brackets.match(field.label); abbreviation.hasMatch())
            patterns << u"\\b"_s + QRegularExpression::escape(abbreviation.captured(1)) + u"\\b"_s;
        for (const QString& sentence : sentences) {
            const QRegularExpressionMatch said = denial.match(sentence);
            if (!said.hasMatch()) continue;
            bool named = false;
            for (int i = 0; i < patterns.size() && !named; ++i) {
                // The full name in any case, the abbreviation as written.
                const QRegularExpression re(patterns[i], i == 0 ? QRegularExpression::CaseInsensitiveOption
                                                                : QRegularExpression::NoPatternOption);
                const QRegularExpressionMatch m = re.match(sentence);
                // The name before the denial, in the same clause ("the AC could not be measured").
                named = m.hasMatch() && m.capturedStart() < said.capturedStart() &&
                        !sentence.mid(m.capturedEnd(), said.capturedStart() - m.capturedEnd()).contains(u',');
            }
            if (!named) continue;
            lines << u"%1: the narrative says \u201C%2\u201D; the report has %3"_s.arg(
                field.label, sentence.trimmed(), field.unit ? value + u' ' + *field.unit : value);
            break;
        }
    }
    // The anatomy the narrative calls normal while its checklist item is not assessed, not seen or
    // abnormal ("the four-chamber view of the heart is normal" beside "Heart: [Not assessed]"). A clause
    // with a denial or an abnormality in it claims nothing; a whole-survey statement names no item.
    struct ItemWords {
        const char* key;
        const char* words;
    };
    static const ItemWords items[] = {
        {"anat_cranium", "skull|calvari(?:um|a)|thalami|lateral ventricles?"},
        {"anat_csp", "cavum septi pellucidi|CSP"},
        {"anat_cerebellum", "cerebellum"},
        {"anat_cisterna_magna", "cisterna magna"},
        {"anat_orbits", "orbits?"},
        {"anat_lips", "upper lip|lips?"},
        {"anat_neck", "neck"},
        {"anat_chest", "lungs?|diaphragm"},
        {"anat_heart", "four[- ]chamber"},
        {"anat_outflow_tracts", "outflow tracts?"},
        {"anat_three_vessel_trachea", "three[- ]vessel[- ]trachea|3VT"},
        {"anat_stomach", "stomach"},
        {"anat_bowel", "bowel"},
        {"anat_kidneys", "kidneys?"},
        {"anat_abdominal_wall", "abdominal wall"},
        {"anat_spine", "spine"},
        {"anat_limbs", "limbs?"},
        {"anat_placental_cord_insertion", "placental cord insertion"},
    };
    static const QRegularExpression clauseBreak(u"[.;:!?\\n]|\\b(?:but|however|whereas|although)\\b"_s,
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression normalWord(u"\\b(?:normal|intact|unremarkable)\\b"_s,
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression denied(
        u"\\b(?:no|not|without|nor|neither|unable|cannot|abnormal\\w*|suboptimal|limited)\\b"_s,
        QRegularExpression::CaseInsensitiveOption);
    for (const ItemWords& item : items) {
        const auto field = reportTemplate.fieldByKey(QString::fromLatin1(item.key));
        if (!field) continue;
        const QString value = values.value(field->key).trimmed();
        if (value.compare(u"Normal"_s, Qt::CaseInsensitive) == 0 || value == kWholeSurveyNormal) continue;
        const QRegularExpression named(u"\\b(?:"_s + QString::fromLatin1(item.words) + u")\\b"_s,
                                       QRegularExpression::CaseInsensitiveOption);
        for (const QString& sentence : sentences) {
            bool claims = false;
            for (const QString& clause : sentence.split(clauseBreak))
                claims = claims || (named.match(clause).hasMatch() && normalWord.match(clause).hasMatch() &&
                                    !denied.match(clause).hasMatch());
            if (!claims) continue;
            lines << u"%1: the narrative says \u201C%2\u201D; the checklist has %3"_s.arg(
                field->label, sentence.trimmed(),
                value.isEmpty() ? u"it not assessed"_s : u"\u201C"_s + value + u"\u201D"_s);
            break;
        }
    }
    return lines;
}

std::optional<LiquorReading> liquorFromMeasures(std::optional<double> afiCm, std::optional<double> dvpCm) {
    // A measure outside its plausible range (a slipped unit; the range check says so) classifies nothing.
    const bool hasAfi = afiCm && plausibleValue(u"afi"_s, *afiCm);
    const bool hasDvp = dvpCm && plausibleValue(u"dvp"_s, *dvpCm);
    if (!hasAfi && !hasDvp) return std::nullopt;
    const double afi = hasAfi ? *afiCm : 0;
    const double dvp = hasDvp ? *dvpCm : 0;
    const bool low = (hasAfi && afi < kAfiLowCm) || (hasDvp && dvp < kDvpLowCm);
    const bool high = (hasAfi && afi >= kAfiHighCm) || (hasDvp && dvp >= kDvpHighCm);
    if (low && high) return std::nullopt;  // the measures disagree: the sonographer says which holds
    const auto reading = [](double value, double below, double from) {
        return value < below   ? u"oligohydramnios below %1 cm"_s.arg(figure(below))
               : value >= from ? u"polyhydramnios from %1 cm"_s.arg(figure(from))
                               : u"normal from %1 to under %2 cm"_s.arg(figure(below), figure(from));
    };
    QStringList from;
    if (hasAfi)
        from << u"AFI %1 cm (%2; Phelan 1987, Moore & Cayle 1990)"_s.arg(figure(afi),
                                                                         reading(afi, kAfiLowCm, kAfiHighCm));
    if (hasDvp) from << u"DVP %1 cm (%2; Chamberlain 1984)"_s.arg(figure(dvp), reading(dvp, kDvpLowCm, kDvpHighCm));
    return LiquorReading{low    ? u"Reduced"_s
                         : high ? u"Increased"_s
                                : u"Normal"_s,
                         u"derived from "_s + from.join(u" and "_s)};
}

HeartRateRange heartRateRangeAt(std::optional<int> ageDays) {
    // Doubilet PM, Benson CB. Embryonic heart rate in the early first trimester: what rate is normal?
    // J Ultrasound Med 1995;14:431–4: slow below 100 bpm up to 6w 2d, below 120 bpm from 6w 3d to 7w 0d.
    if (ageDays && *ageDays <= 6 * 7 + 2) return {100, 0, u"Doubilet & Benson 1995, up to 6w 2d"_s};
    if (ageDays && *ageDays <= 7 * 7) return {120, 0, u"Doubilet & Benson 1995, 6w 3d to 7w 0d"_s};
    // From 20 weeks, the baseline of 110–160 bpm (FIGO consensus guidelines on intrapartum fetal
    // monitoring, 2015; NICE NG229, 2022).
    if (ageDays && *ageDays >= 20 * 7) return {110, 160, u"baseline 110–160 bpm, FIGO 2015 and NICE NG229"_s};
    // Between, and when the age is not known, only the limits of a poor outcome (Benson CB, Doubilet
    // PM. Slow embryonic heart rate in early first trimester: indicator of poor pregnancy outcome.
    // AJR 1994;162:1399–1400, below 90 bpm) and of a sustained tachycardia (above 200 bpm).
    return {90, 200,
            ageDays ? u"Benson & Doubilet 1994"_s : u"Benson & Doubilet 1994; the gestational age is not known"_s};
}

const std::vector<ClinicalRule>& clinicalRules() {
    static const std::vector<ClinicalRule> table{
        {u"msd-no-embryo"_s,
         u"Doubilet et al., N Engl J Med 2013;369:1443–51; NICE NG126 (ultrasound for the diagnosis of miscarriage)"_s,
         WarningKind::clinical, largeSacNoEmbryo},
        {u"crl-no-heartbeat"_s,
         u"Doubilet et al., N Engl J Med 2013;369:1443–51; NICE NG126 (ultrasound for the diagnosis of miscarriage)"_s,
         WarningKind::clinical, embryoNoHeartbeat},
        {u"fhr-for-age"_s,
         u"fetal heart rate by gestation: Doubilet & Benson, J Ultrasound Med 1995;14:431–4; Benson & "
         u"Doubilet, AJR 1994;162:1399–1400; FIGO 2015 and NICE NG229 from 20 weeks"_s,
         WarningKind::clinical, heartRateForAge},
        {u"heartbeat-contradiction"_s, u"the report's own findings"_s, WarningKind::figures, heartbeatContradiction},
        // The AFI is the four-quadrant sum of Phelan et al. (J Reprod Med 1987;32:540–2); below 5 cm is the
        // commonly used criterion for oligohydramnios (Moore, Semin Perinatol 2011;35:286–91), and 25 cm
        // lies above the 95th centile of every week in Moore & Cayle's normal range (Am J Obstet Gynecol
        // 1990;162:1168–73: at most 24.9 cm, at 35–36 weeks). SMFM Consult Series #46 (2018) puts
        // polyhydramnios from 24 cm. The DVP's 2 and 8 cm are Chamberlain et al.'s (Am J Obstet Gynecol
        // 1984;150:245–9 and 250–4: 2–8 cm normal).
        {u"liquor"_s,
         u"AFI below 5 cm or 25 cm or more (Phelan et al., J Reprod Med 1987;32:540–2; Moore & Cayle, Am J "
         u"Obstet Gynecol 1990;162:1168–73); DVP below 2 cm or 8 cm or more (Chamberlain et al., Am J Obstet "
         u"Gynecol 1984;150:245–9)"_s,
         WarningKind::clinical, liquor},
        {u"short-cervix"_s,
         u"NICE NG25 (preterm labour and birth): transvaginal cervical length below 25 mm between 16+0 "
         u"and 24+0 weeks"_s,
         WarningKind::clinical, shortCervix},
        {u"placenta-os"_s,
         u"RCOG Green-top Guideline 27a (2018): low-lying under 20 mm from the internal os, praevia over "
         u"it, a follow-up transvaginal scan at 32 weeks"_s,
         WarningKind::clinical, placentaToOs},
        {u"nt-thick"_s,
         u"ISUOG practice guidelines: performance of the 11–14-week scan (2013); NT of 3.5 mm or more is "
         u"above the 99th centile (Fetal Medicine Foundation)"_s,
         WarningKind::clinical, nuchalTranslucency},
        {u"nt-crl-range"_s, u"ISUOG practice guidelines: performance of the 11–14-week scan (2013): CRL 45–84 mm"_s,
         WarningKind::figures, nuchalTranslucencyRange},
        {u"anatomy-summary"_s, u"the report's own anatomy checklist"_s, WarningKind::figures, anatomyAgainstSummary},
    };
    return table;
}

std::vector<PlausibilityWarning> checkClinicalRules(const ReportFacts& facts) {
    std::vector<PlausibilityWarning> found;
    for (const ClinicalRule& rule : clinicalRules()) {
        // A rule speaks only of fields its report has.
        if (const auto finding = rule.check(facts))
            found.push_back({rule.id, finding->first,
                             prefixOf(rule.kind) + finding->second + u" ["_s + rule.source + u"]"_s, rule.kind});
    }
    return found;
}

}  // namespace corvanta
