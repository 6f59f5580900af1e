#include "controllers/report_draft.h"

#include "dicom/scanner_merge.h"

#include "controllers/app_container.h"
#include "controllers/delivery_queue.h"
#include "controllers/patient_registry.h"
#include "controllers/pregnancy_list.h"
#include "controllers/recording_list.h"
#include "controllers/report_list.h"
#include "controllers/report_versions.h"
#include "models/report.h"
#include "models/report_version.h"
#include "platform/debug_log.h"
#include "platform/detached.h"
#include "platform/error.h"
#include "records/store.h"
#include "services/api_error.h"
#include "services/clinical_rules.h"
#include "services/extraction_mapper.h"
#include "services/pregnancy_dating.h"
#include "services/report_assembly.h"
#include "services/report_generation_service.h"
#include "services/report_templates_data.h"
#include "services/settings_store.h"
#include "services/structured_values.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace corvanta {

using Json = nlohmann::ordered_json;

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ReportDraft", text); }

// Where the stored extraction keeps the transcript it was made from; the service's own members
// are left as they are.
const char* const kSourceTranscript = "source_transcript";
const QString kSonographerKey = QStringLiteral("sonographer");

QString jsonText(const Json& json) { return QString::fromStdString(json.dump()); }

std::optional<QString> trimmedOrNone(const QString& s) {
    const QString t = s.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

// The reason of a failure as the user reads it, without a closing full stop (the sentence around it
// has its own).
QString reasonOf(const std::exception& e) {
    const auto* error = dynamic_cast<const Error*>(&e);
    QString reason = (error ? error->userMessage() : QString::fromUtf8(e.what())).trimmed();
    while (reason.endsWith(u'.')) reason.chop(1);
    return reason;
}

// What failed, and that nothing of the edits is lost.
QString notStored(const char* what, const std::exception& e) {
    return tr(what).arg(reasonOf(e)) + u' ' + tr("Your edits are still here and nothing was changed in the store; try again.");
}

QString plural(int n, const QString& one, const QString& many) { return QString::number(n) + u' ' + (n == 1 ? one : many); }

// "3 fields still require review." or, with what they are, "3 fields still require review (2 template
// defaults not dictated)."
QString pendingLine(int n, const QString& detail) {
    return plural(n, tr("field still requires"), tr("fields still require")) + tr(" review") +
           (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + u')') + u'.';
}

// What the pending fields are, beside their count: "2 template defaults not dictated, 1 warning to review".
QString pendingDetail(int defaults, int warnings) {
    QStringList parts;
    if (defaults > 0) parts << plural(defaults, tr("template default not dictated"), tr("template defaults not dictated"));
    if (warnings > 0) parts << plural(warnings, tr("warning to review"), tr("warnings to review"));
    return parts.join(QStringLiteral(", "));
}

QString bulleted(const QStringList& items) {
    QStringList out;
    for (const QString& item : items) out << QStringLiteral("\u2022 ") + item;
    return out.join(u'\n');
}

// Review marks of another template mean nothing under a field of another label or kind: a mark is
// kept only where both templates have the very same field.
ReviewedMap marksFor(const ReportTemplate& from, const ReportTemplate& to, const ReviewedMap& reviewed) {
    ReviewedMap kept;
    for (const auto& [key, mark] : reviewed) {
        const auto target = to.fieldByKey(key);
        if (target && target->required && from.fieldByKey(key) != target) continue;
        kept.insert(key, mark);
    }
    return kept;
}

}  // namespace

ReportDraft::ReportDraft(AppContainer& container, QString reportId, QObject* parent)
    : QObject(parent), container_(container), reportId_(std::move(reportId)) {
    if (ReportPtr stored = container_.reports().getReportById(reportId_)) loaded_ = std::make_unique<const Report>(*stored);
    if (!loaded_) return;
    if (PatientPtr p = container_.patients().getPatientById(loaded_->patientId)) patient_ = *p;
    hydrate();
}

ReportDraft::~ReportDraft() = default;

void ReportDraft::hydrate() {
    const Report& r = *loaded_;
    const ReportTemplate& t = reportTemplate();
    values_ = structuredValuesFor(r, t, container_.settings().sonographerName());
    // A choice stored in another case ("cephalic") is the option it names.
    for (const TemplateField& f : t.fields())
        if (f.type == FieldType::choice)
            if (const auto match = matchingOption(f, values_.value(f.key)); match && *match != values_.value(f.key))
                values_.insert(f.key, *match);
    reviewed_ = r.structuredReviewed();
    notes_ = valueNotesFor(r, t, values_);
    transcript_ = r.transcript.value_or(QString());
    findings_ = r.findings.value_or(QString());
    // A finalized report is shown as it was signed; a draft is checked as it stands today.
    if (r.status != ReportStatus::finalized) {
        QStringList ignored;
        context_ = container_.checkContext(r);
        plausibility_ = recheckValues(t, values_, notes_, ignored, context_);
    }
    // An extraction made here records its transcript; one from the dictation itself was made from
    // the take's transcript, which the report was created with.
    const auto extraction = decodeJsonMap(r.rawExtractedFindings);
    if (extraction && extraction->contains(kSourceTranscript) && (*extraction)[kSourceTranscript].is_string())
        extractedFrom_ = QString::fromStdString((*extraction)[kSourceTranscript].get<std::string>());
    else if (RecordingPtr rec = container_.recordings().forReport(r.id); rec && rec->transcriptionText)
        extractedFrom_ = rec->transcriptionText;
    else
        extractedFrom_ = r.transcript;
}

Report ReportDraft::current() const {
    if (ReportPtr stored = container_.reports().getReportById(reportId_)) return *stored;
    return loaded_ ? *loaded_ : Report{};
}

bool ReportDraft::isReadOnly() const {
    return !loaded_ || !patient_ || current().status == ReportStatus::finalized;
}

TemplateId ReportDraft::templateId() const { return templateIdFor(current()); }

// A signed report is shown with the version of its template it was signed with.
const ReportTemplate& ReportDraft::reportTemplate() const { return templateOf(current()); }

int ReportDraft::pendingCount() const {
    if (!loaded_) return 0;
    return static_cast<int>(pendingReviewKeys(reportTemplate(), values_, reviewed_, notes_, plausibility_).size());
}

std::vector<StaleValue> ReportDraft::staleNarrativeValues() const {
    if (!loaded_) return {};
    return staleNarrative(reportTemplate(), values_, notes_);
}

QStringList ReportDraft::narrativeCorrectionLines() const {
    if (!loaded_) return {};
    QStringList lines = staleLines(staleNarrativeValues());
    for (const QString& line : narrativeDenials(reportTemplate(), values_, findings_))
        if (!notes_.narrativeCorrections.contains(line)) lines << line;
    return lines;
}

std::vector<PlausibilityWarning> ReportDraft::clinicalWarnings() const {
    std::vector<PlausibilityWarning> out;
    for (const PlausibilityWarning& w : plausibility_)
        if (w.kind == WarningKind::clinical) out.push_back(w);
    return out;
}

QStringList ReportDraft::unconfirmedDefaults() const { return corvanta::unconfirmedDefaults(values_, reviewed_, notes_); }

std::vector<PlausibilityWarning> ReportDraft::openWarnings() const { return corvanta::openWarnings(plausibility_, reviewed_); }

QString ReportDraft::pendingSummary() const {
    return pendingLine(pendingCount(), pendingDetail(static_cast<int>(unconfirmedDefaults().size()),
                                                     static_cast<int>(openWarnings().size())));
}

QStringList ReportDraft::openBeforeFinalizing() const {
    QStringList lines;
    if (pendingCount() > 0) lines << pendingSummary();
    if (const QStringList corrections = narrativeCorrectionLines(); !corrections.isEmpty())
        lines << tr("The narrative findings disagree with the report's values. Rewrite or edit the narrative first, or "
                    "finalize to keep it as written: these corrections then print beside it:") +
                     u'\n' + bulleted(corrections);
    if (const int defaults = static_cast<int>(unconfirmedDefaults().size()); defaults > 0)
        lines << plural(defaults, tr("value comes"), tr("values come")) +
                     tr(" from the template's defaults and nobody dictated or confirmed them; they print marked as template defaults.");
    if (const std::vector<PlausibilityWarning> open = openWarnings(); !open.empty()) {
        QStringList texts;
        for (const PlausibilityWarning& w : open) texts << warningSentence(w.text);
        lines << tr("Open warnings of the program's checks:") + u'\n' + bulleted(texts);
    }
    if (const qsizetype blank = requiredWithoutValue().size(); blank > 0)
        lines << plural(int(blank), tr("required field has"), tr("required fields have")) +
                     tr(" no value; each prints as “Not obtained” with the reason you give next.");
    if (values_.value(QStringLiteral("impression")).trimmed().isEmpty()) lines << tr("No impression is given.");
    return lines;
}

QList<TemplateField> ReportDraft::requiredWithoutValue() const {
    QList<TemplateField> out;
    for (TemplateField f : reportTemplate().fieldsFor(fetusCountOf(values_))) {
        if (!f.required || !values_.value(f.key).trimmed().isEmpty()) continue;
        // A fetus's field is asked about by the fetus's label: "Twin B: Presentation".
        if (const auto fetus = splitFetusKey(f.key))
            f.label = fetusLabelOf(values_, fetus->first) + QStringLiteral(": ") + f.label;
        out << f;
    }
    return out;
}

QStringList ReportDraft::shownWarnings() const {
    const Report r = current();
    return isReadOnly() ? r.warnings : withPlausibilityWarnings(r.warnings, plausibility_);
}

std::optional<Recording> ReportDraft::sourceRecording() const {
    if (RecordingPtr rec = container_.recordings().forReport(reportId_)) return *rec;
    return std::nullopt;
}

std::vector<std::shared_ptr<const ReportVersion>> ReportDraft::versions() const {
    const Report r = current();
    if (r.status != ReportStatus::finalized && !r.finalizedAt) return {};
    return container_.reportVersions().of(reportId_);
}

void ReportDraft::markDirty() {
    if (isReadOnly()) return;
    dirty_ = true;
}

using namespace Qt::StringLiterals;

void ReportDraft::recheck() {
    QStringList ignored;
    plausibility_ = recheckValues(reportTemplate(), values_, notes_, ignored, context_);
    // A number that disagrees with the one the scanner sent names both.
    for (const auto& [key, scanned] : notes_.fromScanner) {
        const auto split = splitFetusKey(key);
        const auto field = reportTemplate().fieldByKey(split ? split->second : key);
        if (!field) continue;
        if (auto text = dicom::scannerDisagreement(*field, values_.value(key), scanned))
            plausibility_.push_back({.rule = u"scanner_disagrees"_s,
                                     .fields = {key},
                                     .text = kPlausibilityPrefix + *text,
                                     .kind = WarningKind::figures});
    }
}

QStringList ReportDraft::applyScannerReport(const dicom::ScannerReport& scanner) {
    if (isReadOnly()) return {u"The report cannot be changed: the scanner’s values were not taken."_s};
    dicom::ScannerMerge merged = dicom::mergeScannerReport(reportTemplate(), values_, notes_, scanner);
    QStringList lines = merged.lines;
    if (merged.filled > 0 || !(merged.notes == notes_))
        setFormState(std::move(merged.values), reviewed_, std::move(merged.notes));
    lines.prepend(merged.filled == 1 ? u"1 value filled from the scanner."_s
                                     : u"%1 values filled from the scanner."_s.arg(merged.filled));
    return lines;
}

void ReportDraft::setFormState(ValuesMap values, ReviewedMap reviewed, ValueNotes notes) {
    if (isReadOnly()) return;
    values_ = std::move(values);
    reviewed_ = std::move(reviewed);
    notes_ = std::move(notes);
    markDirty();
    recheck();
}

void ReportDraft::setTranscript(const QString& text) {
    if (isReadOnly() || text == transcript_) return;
    transcript_ = text;
    markDirty();
}

void ReportDraft::setFindings(const QString& text) {
    if (isReadOnly() || text == findings_) return;
    findings_ = text;
    markDirty();
}

void ReportDraft::confirmDefaults() {
    if (isReadOnly()) return;
    const QStringList keys = unconfirmedDefaults();
    if (keys.isEmpty()) return;
    for (const QString& key : keys) reviewed_.insert(key, true);
    markDirty();
}

void ReportDraft::keepNarrative() {
    if (isReadOnly()) return;
    // Kept as written, the narrative is signed beside the corrections made since, printed with it.
    for (const QString& line : narrativeCorrectionLines())
        if (!notes_.narrativeCorrections.contains(line)) notes_.narrativeCorrections << line;
    notes_.narrativeFrom = narrativeSource(reportTemplate(), values_);
    markDirty();
}

void ReportDraft::narrativeEdited() {
    if (isReadOnly()) return;
    notes_.narrativeFrom = narrativeSource(reportTemplate(), values_);
    notes_.narrativeCorrections.clear();
    markDirty();
}

Report ReportDraft::composed() const { return compose(values_, reviewed_, notes_, plausibility_, findings_); }

Report ReportDraft::compose(const ValuesMap& values, const ReviewedMap& reviewed, const ValueNotes& notes,
                            const std::vector<PlausibilityWarning>& plausibility, const QString& findings) const {
    Report report = current();
    report.transcript = trimmedOrNone(transcript_);
    // An emptied narrative is stored empty: absent would read as "never written".
    report.findings = findings.trimmed();
    report.warnings = withPlausibilityWarnings(report.warnings, plausibility);
    report.structuredJson = Report::encodeStructured(values, reviewed, notes);
    report.updatedAt = Clock::now();
    // Once the transcript is saved with edits, the stored extraction must still say which text it
    // came from, or reopening the report would take the edit for the original.
    if (extractedFrom_)
        if (auto extraction = decodeJsonMap(report.rawExtractedFindings); extraction && !extraction->contains(kSourceTranscript)) {
            (*extraction)[kSourceTranscript] = extractedFrom_->toStdString();
            report.rawExtractedFindings = jsonText(*extraction);
        }
    // The members that repeat a value follow it, emptied with it.
    return report.withMembersFromValues();
}

QCoro::Task<DraftOutcome> ReportDraft::save() {
    if (isReadOnly()) co_return DraftOutcome::failed(tr("This report can no longer be changed."));
    QPointer<ReportDraft> self(this);
    const Report updated = composed();
    try {
        co_await container_.reports().updateReport(updated);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("Saving report %1 failed: %2").arg(updated.id, QString::fromUtf8(e.what())));
        co_return DraftOutcome::failed(notStored("The report could not be saved: %1.", e));
    }
    // Edits made while the write ran are still unsaved.
    if (self) {
        Report now = self->composed();
        now.updatedAt = updated.updatedAt;
        if (now == updated) self->dirty_ = false;
    }
    co_return DraftOutcome{};
}

QCoro::Task<DraftOutcome> ReportDraft::finalize(InsertionOrderedMap<QString> reasons,
                                                InsertionOrderedMap<QString> decisions) {
    if (isReadOnly()) co_return DraftOutcome::failed(tr("This report can no longer be changed."));
    QPointer<ReportDraft> self(this);
    // Taken only now, so that a failed write leaves the draft as it was before the question.
    const ValuesMap valuesBefore = values_;
    const ReviewedMap reviewedBefore = reviewed_;
    const ValueNotes notesBefore = notes_;
    for (const auto& [key, reason] : reasons) {
        notes_.notObtained.insert(key, reason);
        reviewed_.insert(key, true);
    }
    // The decisions on the clinical findings the report raises now, kept with the signed version.
    notes_.decisions = {};
    for (const PlausibilityWarning& w : clinicalWarnings())
        if (const QString* decided = decisions.find(w.text)) {
            notes_.decisions.insert(w.text, *decided);
            for (const QString& key : w.fields) reviewed_.insert(key, true);
        }
    // A narrative that predates corrections is never signed silently: it prints beside them.
    if (!narrativeCorrectionLines().isEmpty()) keepNarrative();
    // The name the report is signed with is the one of the moment it is finalized, kept with it.
    if (values_.value(kSonographerKey).trimmed().isEmpty() && reportTemplate().fieldByKey(kSonographerKey))
        if (const auto name = container_.settings().sonographerName(); name && !name->trimmed().isEmpty())
            values_.insert(kSonographerKey, name->trimmed());
    const auto restore = [&] {
        if (!self) return;
        self->values_ = valuesBefore;
        self->reviewed_ = reviewedBefore;
        self->notes_ = notesBefore;
    };

    AppContainer& container = container_;
    const QString id = reportId_;
    const DraftOutcome saved = co_await save();
    if (!saved.done()) {
        restore();
        co_return DraftOutcome::failed(saved.failure);
    }
    DraftOutcome outcome;
    try {
        outcome.version = co_await container.reports().finalizeReport(id);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("Finalizing report %1 failed: %2").arg(id, QString::fromUtf8(e.what())));
        co_return DraftOutcome::failed(tr("The report was saved but could not be finalized: %1. It is still a draft; try again.")
                                           .arg(reasonOf(e)));
    }
    // The signed version goes to the hospital's systems set in Settings, in the background.
    if (outcome.version)
        detach(container.deliveryQueue().queueVersion(id, *outcome.version),
               QStringLiteral("Queueing the signed report"));
    co_return outcome;
}

QCoro::Task<DraftOutcome> ReportDraft::changeTemplate(TemplateId chosen) {
    if (isReadOnly()) co_return DraftOutcome::failed(tr("This report can no longer be changed."));
    const Report base = current();
    const TemplateId was = templateIdFor(base);
    if (chosen == was) co_return DraftOutcome{};
    const ReportTemplate& from = reportTemplateForApiId(was.apiId());
    const ReportTemplate& to = reportTemplateForApiId(chosen.apiId());
    ValuesMap values;
    if (const auto extraction = decodeJsonMap(base.rawExtractedFindings)) values = ExtractionMapper::fromExtraction(*extraction, to);
    for (const auto& [key, value] : values_) values.insert(key, value);
    // What the form shows is what is stored and printed: the new template's defaults included,
    // known as defaults.
    ValueNotes notes = notes_;
    fillDefaults(to, values, notes);
    const ReviewedMap reviewed = marksFor(from, to, reviewed_);
    QStringList ignored;
    const CheckContext context = container_.checkContext(base);
    const std::vector<PlausibilityWarning> plausibility = recheckValues(to, values, notes, ignored, context);

    QPointer<ReportDraft> self(this);
    Report updated = compose(values, reviewed, notes, plausibility, findings_);
    updated.templateType = chosen.templateType();
    updated.templateOverride = chosen.apiId();
    try {
        co_await container_.reports().updateReport(updated);
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("Changing the template failed: %1").arg(QString::fromUtf8(e.what())));
        co_return DraftOutcome::failed(notStored("The template could not be switched: %1.", e));
    }
    if (!self) co_return DraftOutcome{};
    self->values_ = values;
    self->reviewed_ = reviewed;
    self->notes_ = notes;
    self->plausibility_ = plausibility;
    self->context_ = context;
    self->dirty_ = false;
    co_return DraftOutcome{};
}

QString ReportDraft::signerName() const {
    if (const auto name = container_.settings().sonographerName(); name && !name->trimmed().isEmpty())
        return name->trimmed();
    return current().storedValues().value(kSonographerKey).trimmed();
}

QCoro::Task<DraftOutcome> ReportDraft::amend(QString reason) {
    ReportList& reports = container_.reports();
    const QString id = reportId_;
    const QString by = signerName();
    try {
        co_await reports.amendReport(id, std::move(reason), by);
    } catch (const std::exception& e) {
        co_return DraftOutcome::failed(QString::fromUtf8(e.what()));
    }
    co_return DraftOutcome{};
}

QCoro::Task<DraftOutcome> ReportDraft::addAddendum(QString text) {
    ReportList& reports = container_.reports();
    const QString id = reportId_;
    const QString by = signerName();
    try {
        const int64_t version = co_await reports.addAddendum(id, std::move(text), by);
        detach(container_.deliveryQueue().queueVersion(id, version), QStringLiteral("Queueing the signed addendum"));
        co_return DraftOutcome{.failure = {}, .version = version};
    } catch (const std::exception& e) {
        co_return DraftOutcome::failed(QString::fromUtf8(e.what()));
    }
}

QCoro::Task<DraftOutcome> ReportDraft::regenerate(std::optional<QString> instructions) {
    if (isReadOnly()) co_return DraftOutcome::failed(tr("This report can no longer be changed."));
    if (busy_) co_return DraftOutcome::failed(tr("The report is already being regenerated."));
    QPointer<ReportDraft> self(this);
    AppContainer& container = container_;
    const Report base = current();
    const Json previous = decodeJsonMap(base.rawReportBody).value_or(Json::object());
    const std::optional<Json> stored = decodeJsonMap(base.rawExtractedFindings);
    const QString transcript = transcript_.trimmed();
    std::optional<QString> edited;
    if (!transcript.isEmpty() && transcript != extractedFrom_.value_or(QString()).trimmed()) edited = transcript;
    instructions = instructions ? trimmedOrNone(*instructions) : std::nullopt;
    const TemplateId id = templateIdFor(base);
    const ReportTemplate& t = reportTemplateForApiId(id.apiId());
    const QString hint = id.scanTypeHint();
    const bool storedFindings = stored && stored->contains("findings") && (*stored)["findings"].is_object() &&
                                !(*stored)["findings"].empty();
    const bool fresh = edited.has_value() || !storedFindings;
    const std::optional<Patient> patient = patient_;

    busy_ = true;
    std::optional<Json> extraction = stored;
    bool extracted = false;
    DraftOutcome outcome;
    try {
        if (fresh && patient && !transcript.isEmpty()) {
            Json got = co_await container.reportGeneration().extract(*patient, hint, transcript);
            if (!self) co_return DraftOutcome{};
            got[kSourceTranscript] = transcript.toStdString();
            extraction = std::move(got);
            extracted = true;
        }
        // A fresh extraction speaks for the edited transcript; otherwise the narrative is written
        // from the values as they stand on the form (never from defaults nobody confirmed).
        if (!extracted) {
            ValuesMap said = self->values_;
            for (const QString& key : self->unconfirmedDefaults()) said.remove(key);
            extraction = ExtractionMapper::toExtraction(said, t, extraction.value_or(Json::object()));
        }
        RegenerateRequest request;
        request.previousReport = previous;
        request.editedTranscript = edited;
        Json sent = *extraction;
        sent.erase(kSourceTranscript);
        request.editedFindings = sent;
        request.templateOverride = id;
        request.instructions = instructions;
        request.scanTypeHint = hint;
        const RegenerateResult result = co_await container.reportGeneration().regenerate(request);
        // Once the report is closed its results are not applied: nobody would see what they changed.
        if (!self) co_return DraftOutcome{};

        ValuesMap next = self->values_;
        MappedFindings found = ExtractionMapper::mapFindings(sent, t);
        const ValuesMap mapped = std::move(found.values);
        ValueNotes notes = self->notes_;
        // A fresh extraction says anew what it could not give a fetus.
        if (extracted) notes.unattributed = std::move(found.unattributed);
        if (extracted)
            for (const auto& [key, value] : mapped) {
                next.insert(key, value);
                // Dictated now: no longer the template's or the program's value.
                if (notes.defaults) notes.defaults->removeAll(key);
                notes.calculated.remove(key);
            }
        const ServiceAnswer answer = ServiceAnswer::fromRegeneration(*extraction, result);
        Report written = self->compose(next, self->reviewed_, notes, self->plausibility_, self->findings_);
        written.templateType = id.templateType();
        written.templateOverride = id.apiId();
        // A regeneration without narrative leaves none: the old one was written from other values.
        AnsweredReport answered = applyServiceAnswer(std::move(written), next, notes, self->reviewed_, answer, t, mapped,
                                                     container.checkContext(base), /*storeExtraction=*/extracted);
        answered.report.findings = answered.report.findings.value_or(QString()).trimmed();
        // The draft shows the results once they are stored: a failed write leaves it as it was.
        try {
            co_await container.reports().updateReport(answered.report);
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("Storing the regenerated report failed: %1").arg(QString::fromUtf8(e.what())));
            outcome = DraftOutcome::failed(notStored("The regenerated report could not be saved: %1.", e));
        }
        if (!self) co_return outcome;
        if (outcome.done()) {
            self->values_ = std::move(answered.values);
            self->notes_ = std::move(answered.notes);
            self->plausibility_ = std::move(answered.plausibility);
            self->findings_ = answered.report.findings.value_or(QString());
            if (extracted) self->extractedFrom_ = transcript;
            self->dirty_ = false;
                }
    } catch (const ApiError& e) {
        outcome = DraftOutcome::failed(e.userMessage());
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("Regenerating report failed: %1").arg(QString::fromUtf8(e.what())));
        outcome = DraftOutcome::failed(tr("The report could not be regenerated: %1.").arg(reasonOf(e)));
    }
    if (self) self->busy_ = false;
    co_return outcome;
}

PregnancyDating ReportDraft::pregnancyOfThisScan() const {
    const Report r = composed();
    std::vector<DatingScan> scans;
    for (const auto& report : container_.reports().getReportsByPatientId(r.patientId))
        if (report && report->id != r.id) scans.push_back(datingScanOf(*report));
    return pregnancyAt(datingScanOf(r), scans, container_.pregnancies().forPatient(r.patientId),
                       container_.settings().datingRule());
}

std::optional<PregnancyOutcome> ReportDraft::offeredOutcome() const {
    if (!patient_ || isMissing()) return std::nullopt;
    const auto stated = outcomeStatedIn(values_.value(QStringLiteral("impression")));
    if (!stated) return std::nullopt;
    const PregnancyDating p = pregnancyOfThisScan();
    const PregnancyOutcome now = p.record ? p.record->outcome : PregnancyOutcome::ongoing;
    return *stated != now ? stated : std::nullopt;
}

QCoro::Task<void> ReportDraft::recordOutcome(PregnancyOutcome outcome) {
    const Report r = composed();
    co_await container_.pregnancies().recordOutcome(r.patientId, pregnancyOfThisScan(), outcome, scanDateOf(r));
}

}  // namespace corvanta
