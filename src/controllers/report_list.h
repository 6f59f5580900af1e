#pragma once
// The report list: creating, saving and finalizing reports (each finalization freezes a version),
// and the observable list of all reports, newest first. Also the dashboard's three counts.

#include "controllers/box_list.h"
#include "models/enums.h"
#include "platform/error.h"
#include "records/store.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace corvanta {

struct Report;
struct ReportVersion;
class ReportVersions;

// Amending or adding to a report that cannot be: the message says why, in the user's words.
class ReportRefusal : public Error {
public:
    explicit ReportRefusal(const QString& message) : Error(QStringLiteral("report_refused"), message) {}
};

using ReportPtr = std::shared_ptr<const Report>;
using ReportListDelta = ListDelta<Report>;

class ReportList : public QObject {
    Q_OBJECT
public:
    // Works over `store`, with the versions index made over the same store; both must outlive the list.
    ReportList(Store& store, ReportVersions& versions, QObject* parent = nullptr);

    // The current list, newest `createdAt` first.
    const std::vector<ReportPtr>& list() const { return reports_.list(); }

    // Reads the whole box again and publishes the list as new (listChanged with `reset`).
    void loadReports();
    // A new draft with a fresh id, created now; not stored.
    static Report newDraft(QString patientId, TemplateType templateType, std::optional<QString> transcript);
    QCoro::Task<Report> createReport(QString patientId, TemplateType templateType, std::optional<QString> transcript);
    // Stores `report` with its value members written from its values (Report::withMembersFromValues).
    QCoro::Task<void> updateReport(Report report);
    // Marks a draft finalized and stores a frozen copy as the report's next version; a report that
    // is missing or already finalized is left alone. A draft reopened for amendment becomes the
    // amended version (marked so, with its reason). Gives the number of the version signed (0 when
    // nothing was).
    //
    // Every signing (this, and addAddendum) writes the version first and then the report naming
    // it: until the report's write is on disk the version does not count (ReportVersions::confirms),
    // a failure takes it back, and a crash leaves it to repairInterruptedSignings().
    QCoro::Task<int64_t> finalizeReport(QString reportId);
    // Reopens a finalized report for correction, for the reason given (required) by `by`. Its
    // signed versions stay as they are; finalizing it again signs the next one as an amendment
    // of the last. Throws ReportRefusal when the report is not finalized or the reason is empty.
    QCoro::Task<void> amendReport(QString reportId, QString reason, QString by);
    // Adds signed, dated text to a finalized report without changing anything else, as its next
    // version. Gives that version's number. Throws ReportRefusal when the report is not finalized
    // or the text is empty.
    QCoro::Task<int64_t> addAddendum(QString reportId, QString text, QString by);
    // At start-up: takes back every version its report does not confirm (a signing cut short), so
    // that no version stands for a signing that never happened; every change is made in memory
    // before the first wait. Versions whose report is missing are left alone: they may be the only
    // copy of it. Gives how many went.
    QCoro::Task<int> repairInterruptedSignings();
    // Straight from the box.
    ReportPtr getReportById(const QString& reportId) const;
    std::vector<ReportPtr> getReportsByPatientId(const QString& patientId) const;

signals:
    // What changed, row by row; emitted just before changed() and only when something did.
    void listChanged(const corvanta::ReportListDelta& delta);
    void changed();

private:
    // Brings the rows of `keys` in line with the box and tells the observers what moved.
    void syncKeys(const QStringList& keys);
    void publish(const ReportListDelta& delta);
    // `report` with the patient's age on its date fixed in it, when not fixed yet: a later change
    // of the patient record must not change what an earlier report says.
    Report withPatientAge(Report report) const;

    // Stores `version` and then `signedReport`, which names it; see finalizeReport.
    QCoro::Task<void> sign(Report signedReport, ReportVersion version);
    // Takes back the versions of `report` it does not confirm.
    QCoro::Task<void> dropUnconfirmed(Report report);

    Store& store_;
    ReportVersions& versions_;
    Box& box_;
    NewestFirstList<Report> reports_;
};

struct DashboardStats {
    int64_t activeScans = 0;    // drafts
    int64_t finalizedWeek = 0;  // finalized within the last 7 × 24 hours
    int64_t totalReports = 0;
    bool operator==(const DashboardStats&) const = default;
};
// Counts over `reports`, with the seven-day window ending at `now`.
DashboardStats computeDashboardStats(const std::vector<ReportPtr>& reports, const DateTime& now);

// The dashboard counts, recomputed (with the clock of that moment) whenever the report list changes.
// Follows the list change by change: a changed report costs the same in any number of reports.
class DashboardCounts : public QObject {
    Q_OBJECT
public:
    explicit DashboardCounts(ReportList& reports, QObject* parent = nullptr);
    const DashboardStats& stats() const { return stats_; }

signals:
    void changed();

private:
    void recompute();
    void follow(const ReportListDelta& delta);
    void count(const Report& report, int sign);
    void publish();

    ReportList& reports_;
    DashboardStats stats_;
    int64_t drafts_ = 0;
    // The finalization times (microseconds) of the finalized reports, ascending: the week's count
    // is one binary search, whatever the clock says now.
    std::vector<int64_t> finalizedTimes_;
};

}  // namespace corvanta
