#include "records/record_codecs.h"

#include "models/patient.h"
#include "models/pregnancy.h"
#include "models/recording.h"
#include "models/report.h"
#include "models/report_version.h"

namespace corvanta {
namespace {

class PatientAdapter final : public TypedAdapter<Patient> {
public:
    int typeId() const override { return type_ids::kPatient; }
    const char* typeName() const override { return "Patient"; }

protected:
    // Field 8 came later and is written only when set (as an ISO date text), so a patient without a
    // date of birth is stored byte for byte as before; readers that do not know it skip it.
    void writeValue(ByteWriter& writer, const Patient& p) const override {
        RecordFieldWriter w(writer, p.dateOfBirth ? 9 : 8);
        w.field(0, p.id);
        w.field(1, p.fullName);
        w.field(2, p.hospitalId);
        w.field(3, p.age);
        w.field(4, p.scanType);
        w.field(5, p.createdAt);
        w.field(6, p.updatedAt);
        w.field(7, p.gender);
        if (p.dateOfBirth) w.field(8, p.dateOfBirth->toString(Qt::ISODate));
    }
    Patient readValue(ByteReader& reader) const override {
        RecordFieldReader t(reader, typeName());
        Patient p;
        p.id = t.required<QString>(0, "id");
        p.fullName = t.required<QString>(1, "fullName");
        p.hospitalId = t.required<QString>(2, "hospitalId");
        p.age = t.required<int64_t>(3, "age");
        p.scanType = t.required<QString>(4, "scanType");
        p.createdAt = t.required<DateTime>(5, "createdAt");
        p.updatedAt = t.optional<DateTime>(6, "updatedAt");
        p.gender = t.optional<QString>(7, "gender");
        // A text that is not a real date reads as no date of birth rather than losing the patient.
        if (const auto dob = t.optional<QString>(8, "dateOfBirth")) {
            const QDate date = QDate::fromString(*dob, Qt::ISODate);
            if (date.isValid()) p.dateOfBirth = date;
        }
        return p;
    }
};

class RecordingAdapter final : public TypedAdapter<Recording> {
public:
    int typeId() const override { return type_ids::kRecording; }
    const char* typeName() const override { return "Recording"; }

protected:
    void writeValue(ByteWriter& writer, const Recording& r) const override {
        // Field 15 came later and is written only when set, so a take without it is stored byte
        // for byte as before; readers that do not know it skip it.
        RecordFieldWriter w(writer, r.scanType ? 16 : 15);
        w.field(0, r.id);
        w.field(1, r.patientId);
        w.field(2, r.reportId);
        w.field(3, r.status);
        w.field(4, r.audioFilePath);
        w.field(5, r.duration);
        w.field(6, r.createdAt);
        w.field(7, r.updatedAt);
        w.field(8, r.startedAt);
        w.field(9, r.stoppedAt);
        w.field(10, r.transcriptionText);
        w.field(11, r.isTranscribed);
        w.field(12, r.isProcessing);
        w.field(13, r.processingError);
        w.field(14, r.transcriptionSource);
        if (r.scanType) w.field(15, *r.scanType);
    }
    Recording readValue(ByteReader& reader) const override {
        RecordFieldReader t(reader, typeName());
        Recording r;
        r.id = t.required<QString>(0, "id");
        r.patientId = t.required<QString>(1, "patientId");
        r.reportId = t.optional<QString>(2, "reportId");
        r.status = t.required<RecordingStatus>(3, "status");
        r.audioFilePath = t.optional<QString>(4, "audioFilePath");
        r.duration = t.optional<Duration>(5, "duration");
        r.createdAt = t.required<DateTime>(6, "createdAt");
        r.updatedAt = t.optional<DateTime>(7, "updatedAt");
        r.startedAt = t.optional<DateTime>(8, "startedAt");
        r.stoppedAt = t.optional<DateTime>(9, "stoppedAt");
        r.transcriptionText = t.longText(10, "transcriptionText");
        r.isTranscribed = t.required<bool>(11, "isTranscribed");
        r.isProcessing = t.required<bool>(12, "isProcessing");
        r.processingError = t.optional<QString>(13, "processingError");
        r.transcriptionSource = t.optional<QString>(14, "transcriptionSource");
        r.scanType = t.optional<QString>(15, "scanType");
        return r;
    }
};

class ReportAdapter final : public TypedAdapter<Report> {
public:
    int typeId() const override { return type_ids::kReport; }
    const char* typeName() const override { return "Report"; }

protected:
    // Field number 5 is not used; older files may hold it, and it is ignored on reading.
    void writeValue(ByteWriter& writer, const Report& r) const override {
        // Fields 29 to 31 came with amendments and are written only when set, so a report without
        // them is stored byte for byte as before; readers that do not know them skip them.
        const int later = int(r.signedVersion.has_value()) + int(r.amendment.has_value()) + int(!r.addenda.empty());
        RecordFieldWriter w(writer, uint8_t(28 + later));
        w.field(0, r.id);
        w.field(1, r.patientId);
        w.field(2, r.transcript);
        w.field(3, r.templateType);
        w.field(4, r.status);
        w.field(6, r.msd);
        w.field(7, r.crl);
        w.field(8, r.fhr);
        w.field(9, r.gestationalAge);
        w.field(10, r.edd);
        w.field(11, r.findings);
        w.field(12, r.impression);
        w.field(13, r.createdAt);
        w.field(14, r.updatedAt);
        w.field(15, r.finalizedAt);
        w.field(16, r.yolkSacPresent);
        w.field(17, r.fetalPoleVisualized);
        w.field(18, r.morphologyRemarks);
        w.field(19, r.rawExtractedFindings);
        w.field(20, r.rawReportBody);
        w.field(21, r.warnings);
        w.field(22, r.manualReviewRequired);
        w.field(23, r.templateSelectionReason);
        w.field(24, r.templateConfidence);
        w.field(25, r.templateOverride);
        w.field(26, r.structuredJson);
        w.field(27, r.recordingId);
        w.field(28, r.scannedAt);
        if (r.signedVersion) w.field(29, *r.signedVersion);
        if (r.amendment) w.field(30, encodeAmendment(*r.amendment));
        if (!r.addenda.empty()) w.field(31, encodeAddenda(r.addenda));
    }
    Report readValue(ByteReader& reader) const override {
        RecordFieldReader t(reader, typeName());
        Report r;
        r.id = t.required<QString>(0, "id");
        r.patientId = t.required<QString>(1, "patientId");
        r.transcript = t.longText(2, "transcript");
        r.templateType = t.required<TemplateType>(3, "templateType");
        r.status = t.required<ReportStatus>(4, "status");
        r.msd = t.optional<double>(6, "msd");
        r.crl = t.optional<double>(7, "crl");
        r.fhr = t.optional<int64_t>(8, "fhr");
        r.gestationalAge = t.optional<QString>(9, "gestationalAge");
        r.edd = t.optional<DateTime>(10, "edd");
        r.findings = t.longText(11, "findings");
        r.impression = t.longText(12, "impression");
        r.createdAt = t.required<DateTime>(13, "createdAt");
        r.updatedAt = t.optional<DateTime>(14, "updatedAt");
        r.finalizedAt = t.optional<DateTime>(15, "finalizedAt");
        r.yolkSacPresent = t.optional<bool>(16, "yolkSacPresent");
        r.fetalPoleVisualized = t.optional<bool>(17, "fetalPoleVisualized");
        r.morphologyRemarks = t.longText(18, "morphologyRemarks");
        r.rawExtractedFindings = t.longText(19, "rawExtractedFindings");
        r.rawReportBody = t.longText(20, "rawReportBody");
        r.warnings = t.required<QStringList>(21, "warnings");
        r.manualReviewRequired = t.required<bool>(22, "manualReviewRequired");
        r.templateSelectionReason = t.longText(23, "templateSelectionReason");
        r.templateConfidence = t.optional<double>(24, "templateConfidence");
        r.templateOverride = t.optional<QString>(25, "templateOverride");
        r.structuredJson = t.longText(26, "structuredJson");
        r.recordingId = t.optional<QString>(27, "recordingId");  // none in reports stored before it was kept
        r.scannedAt = t.optional<DateTime>(28, "scannedAt");      // likewise: read as createdAt
        r.signedVersion = t.optional<int64_t>(29, "signedVersion");
        if (const auto amendment = t.optional<QString>(30, "amendment")) r.amendment = decodeAmendment(*amendment);
        if (const auto addenda = t.optional<QString>(31, "addenda")) r.addenda = decodeAddenda(*addenda);
        return r;
    }
};

class ReportVersionAdapter final : public TypedAdapter<ReportVersion> {
public:
    int typeId() const override { return type_ids::kReportVersion; }
    const char* typeName() const override { return "ReportVersion"; }

protected:
    void writeValue(ByteWriter& writer, const ReportVersion& v) const override {
        // Fields 5 to 8 came with amendments and are written only when set, as the report's 28 to 30.
        const int later = int(v.kind.has_value()) + int(v.signedBy.has_value()) + int(v.reason.has_value()) +
                          int(v.supersedes.has_value());
        RecordFieldWriter w(writer, uint8_t(5 + later));
        w.field(0, v.id);
        w.field(1, v.reportId);
        w.field(2, v.version);
        w.field(3, v.finalizedAt);
        w.field(4, v.snapshotJson ? v.snapshotJson : LongText(QString()));  // a text, never none
        if (v.kind) w.field(5, *v.kind);
        if (v.signedBy) w.field(6, *v.signedBy);
        if (v.reason) w.field(7, *v.reason);
        if (v.supersedes) w.field(8, *v.supersedes);
    }
    ReportVersion readValue(ByteReader& reader) const override {
        RecordFieldReader t(reader, typeName());
        ReportVersion v;
        v.id = t.required<QString>(0, "id");
        v.reportId = t.required<QString>(1, "reportId");
        v.version = t.required<int64_t>(2, "version");
        v.finalizedAt = t.required<DateTime>(3, "finalizedAt");
        v.snapshotJson = t.longText(4, "snapshotJson", true);
        v.kind = t.optional<QString>(5, "kind");
        v.signedBy = t.optional<QString>(6, "signedBy");
        v.reason = t.optional<QString>(7, "reason");
        v.supersedes = t.optional<int64_t>(8, "supersedes");
        return v;
    }
};

// Dates are ISO texts ("2027-03-02") and the outcome its id, so that a later outcome or method
// reads back as a text an older program can still carry.
class PregnancyAdapter final : public TypedAdapter<Pregnancy> {
public:
    int typeId() const override { return type_ids::kPregnancy; }
    const char* typeName() const override { return "Pregnancy"; }

protected:
    static std::optional<QString> dateText(const std::optional<QDate>& d) {
        if (!d || !d->isValid()) return std::nullopt;
        return d->toString(Qt::ISODate);
    }
    static std::optional<QDate> date(const std::optional<QString>& text) {
        if (!text) return std::nullopt;
        const QDate d = QDate::fromString(*text, Qt::ISODate);
        return d.isValid() ? std::optional(d) : std::nullopt;
    }

    void writeValue(ByteWriter& writer, const Pregnancy& p) const override {
        // A pregnancy whose fetuses nobody stated is written as before they were kept (fields 20–25
        // came later: a record written before them reads without them).
        const bool fetuses = p.fetusesStated() || p.fetusesReportId || p.chorionicitySign || p.fetusesDate;
        RecordFieldWriter w(writer, uint8_t(14 + (fetuses ? 6 : 0)));
        w.field(0, p.id);
        w.field(1, p.patientId);
        w.field(2, p.startedOn.toString(Qt::ISODate));
        w.field(3, dateText(p.lmp));
        w.field(4, p.assistedConception);
        w.field(5, p.datedBy);
        w.field(6, p.datingReportId);
        w.field(7, dateText(p.datingDate));
        w.field(8, p.datingAgeDays);
        w.field(9, dateText(p.edd));
        w.field(10, outcomeId(p.outcome));
        w.field(11, dateText(p.outcomeDate));
        w.field(12, p.createdAt);
        w.field(13, p.updatedAt);
        if (fetuses) {
            w.field(20, p.fetalNumber);
            w.field(21, p.chorionicity);
            w.field(22, p.amnionicity);
            w.field(23, p.chorionicitySign);
            w.field(24, p.fetusesReportId);
            w.field(25, dateText(p.fetusesDate));
        }
    }
    Pregnancy readValue(ByteReader& reader) const override {
        RecordFieldReader t(reader, typeName());
        Pregnancy p;
        p.id = t.required<QString>(0, "id");
        p.patientId = t.required<QString>(1, "patientId");
        p.startedOn = QDate::fromString(t.required<QString>(2, "startedOn"), Qt::ISODate);
        p.lmp = date(t.optional<QString>(3, "lmp"));
        p.assistedConception = t.required<bool>(4, "assistedConception");
        p.datedBy = t.optional<QString>(5, "datedBy");
        p.datingReportId = t.optional<QString>(6, "datingReportId");
        p.datingDate = date(t.optional<QString>(7, "datingDate"));
        p.datingAgeDays = t.optional<int64_t>(8, "datingAgeDays");
        p.edd = date(t.optional<QString>(9, "edd"));
        p.outcome = outcomeFromId(t.required<QString>(10, "outcome"));
        p.outcomeDate = date(t.optional<QString>(11, "outcomeDate"));
        p.createdAt = t.required<DateTime>(12, "createdAt");
        p.updatedAt = t.optional<DateTime>(13, "updatedAt");
        p.fetalNumber = t.optional<int64_t>(20, "fetalNumber");
        p.chorionicity = t.optional<QString>(21, "chorionicity");
        p.amnionicity = t.optional<QString>(22, "amnionicity");
        p.chorionicitySign = t.optional<QString>(23, "chorionicitySign");
        p.fetusesReportId = t.optional<QString>(24, "fetusesReportId");
        p.fetusesDate = date(t.optional<QString>(25, "fetusesDate"));
        return p;
    }
};

// Enumerations are one byte, the value's declaration position; an unknown byte reads as the first value.
template <class Enum, int Count>
class EnumAdapter final : public TypedAdapter<Enum> {
public:
    EnumAdapter(int typeId, const char* name) : typeId_(typeId), name_(name) {}
    int typeId() const override { return typeId_; }
    const char* typeName() const override { return name_; }

protected:
    void writeValue(ByteWriter& w, const Enum& value) const override { w.writeByte(uint8_t(value)); }
    Enum readValue(ByteReader& r) const override {
        const uint8_t b = r.readByte();
        return b < Count ? Enum(b) : Enum(0);
    }

private:
    int typeId_;
    const char* name_;
};

// A time span: its microseconds as a double with no inner tag, read back truncated.
class DurationAdapter final : public TypedAdapter<Duration> {
public:
    int typeId() const override { return type_ids::kDuration; }
    const char* typeName() const override { return "Duration"; }

protected:
    void writeValue(ByteWriter& w, const Duration& value) const override { w.writeDouble(double(value.count())); }
    Duration readValue(ByteReader& r) const override { return Duration(r.readWholeNumber()); }
};

}  // namespace

void registerRecordAdapters(AdapterRegistry& registry) {
    registry.registerAdapter(std::make_shared<PatientAdapter>());
    registry.registerAdapter(std::make_shared<ReportAdapter>());
    registry.registerAdapter(std::make_shared<RecordingAdapter>());
    registry.registerAdapter(std::make_shared<EnumAdapter<ReportStatus, 2>>(type_ids::kReportStatus, "ReportStatus"));
    registry.registerAdapter(std::make_shared<EnumAdapter<SyncStatus, 3>>(type_ids::kSyncStatus, "SyncStatus"));
    registry.registerAdapter(std::make_shared<EnumAdapter<TemplateType, 3>>(type_ids::kTemplateType, "TemplateType"));
    registry.registerAdapter(
        std::make_shared<EnumAdapter<RecordingStatus, 5>>(type_ids::kRecordingStatus, "RecordingStatus"));
    registry.registerAdapter(std::make_shared<DurationAdapter>());
    registry.registerAdapter(std::make_shared<ReportVersionAdapter>());
    registry.registerAdapter(std::make_shared<PregnancyAdapter>());
}

std::shared_ptr<const AdapterRegistry> recordRegistry() {
    static const std::shared_ptr<const AdapterRegistry> registry = [] {
        auto r = std::make_shared<AdapterRegistry>();
        registerRecordAdapters(*r);
        return std::shared_ptr<const AdapterRegistry>(std::move(r));
    }();
    return registry;
}

}  // namespace corvanta
