#pragma once
// The report list: creating, saving and finalizing reports (each finalization freezes a version),
// and the observable list of all reports, newest first. Also the dashboard's three counts.

#include "models/report.h"
#include "records/store.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace corvanta {

using ReportPtr = std::shared_ptr<const Report>;

class ReportList : public QObject {
    Q_OBJECT
public:
    explicit ReportList(Store& store, QObject* parent = nullptr);

    // The current list, newest `createdAt` first.
    const std::vector<ReportPtr>& list() const { return reports_; }

    void loadReports();
    // A new draft with a fresh id, created now; not stored.
    static Report newDraft(QString patientId, TemplateType templateType, std::optional<QString> transcript);
    QCoro::Task<Report> createReport(QString patientId, TemplateType templateType, std::optional<QString> transcript);
    QCoro::Task<void> updateReport(Report report);
    // Marks a draft finalized and stores a frozen copy as the report's next version; a report that
    // is missing or already finalized is left alone.
    QCoro::Task<void> finalizeReport(QString reportId);
    // Straight from the box.
    ReportPtr getReportById(const QString& reportId) const;
    std::vector<ReportPtr> getReportsByPatientId(const QString& patientId) const;

signals:
    void changed();

private:
    Store& store_;
    Box& box_;
    std::vector<ReportPtr> reports_;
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
class DashboardCounts : public QObject {
    Q_OBJECT
public:
    explicit DashboardCounts(ReportList& reports, QObject* parent = nullptr);
    const DashboardStats& stats() const { return stats_; }

signals:
    void changed();

private:
    void recompute();
    ReportList& reports_;
    DashboardStats stats_;
};

}  // namespace corvanta
