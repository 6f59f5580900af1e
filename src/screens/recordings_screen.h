#pragma once
// "/recordings": every dictation, newest first, with a search over transcript and patient and five
// filters; a row opens its report (or, without one, the recording's own page) and its menu deletes
// it. The list is a model and a view, so tens of thousands of takes scroll and filter smoothly; it
// follows every change of the recordings and patients by itself.

#include "controllers/patient_registry.h"
#include "controllers/recording_list.h"
#include "widgets/recording_tile.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <vector>

class QButtonGroup;
class QLineEdit;
class QStackedWidget;

namespace corvanta {

class AppContainer;
class AppRouter;
class Dialogs;
class OfflineQueue;
class EmptyState;

enum class RecordingFilter { all, pending, transcribed, failed, orphans };

class RecordingsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { RecordingIdRole = Qt::UserRole + 1, ReportIdRole };
    // `queue` (may be null) says which takes are pending and what they wait for.
    explicit RecordingsModel(const OfflineQueue* queue, QObject* parent = nullptr)
        : QAbstractListModel(parent), queue_(queue) {}
    void setRecordings(std::vector<RecordingPtr> recordings);
    void setPatients(const std::vector<PatientPtr>& patients);
    // The queue or the service changed: every row is worded again.
    void refreshFaces();
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    const RecordingPtr& recordingAt(int row) const { return recordings_[size_t(row)]; }
    PatientPtr patientOf(int row) const;
    // What the row's tile shows, made on first paint and kept until the next change.
    const RecordingTile::Face& faceAt(int row) const;

private:
    const OfflineQueue* queue_;
    std::vector<RecordingPtr> recordings_;
    QHash<QString, PatientPtr> patients_;
    mutable std::vector<std::optional<RecordingTile::Face>> faces_;
};

// The filter chip and the search query, applied in that order; the model's order stays.
class RecordingsFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    // `pending` decides the Pending filter: the offline queue's own rule.
    explicit RecordingsFilterModel(std::function<bool(const Recording&)> pending, QObject* parent = nullptr);
    void setFilter(RecordingFilter filter);
    void setQuery(const QString& query);
    RecordingFilter filter() const { return filter_; }
    // Whether `recording` passes `filter` (the search aside).
    bool matchesFilter(const Recording& recording, RecordingFilter filter) const;
    static bool matchesQuery(const Recording& recording, const Patient* patient, const QString& query);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    std::function<bool(const Recording&)> pending_;
    RecordingFilter filter_ = RecordingFilter::all;
    QString query_;
};

// Paints each row as a recording tile with the three-dot menu at its end, a small gap below.
class RecordingsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kGap = 8;
    static constexpr int kMenuWidth = 40;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Where the menu button of a row painted in `rowRect` sits.
    static QRect menuRect(const QRect& rowRect);
};

class RecordingsScreen : public QWidget {
    Q_OBJECT
public:
    RecordingsScreen(AppContainer& container, AppRouter& router, Dialogs& dialogs, QWidget* parent = nullptr);

    QString query() const;
    RecordingFilter filter() const;
    // The ids of the rows shown now, top to bottom.
    QStringList visibleRecordingIds() const;
    // The delete menu of a shown recording, as its row's menu button opens it.
    RecordingDeleteMenu* deleteMenuFor(const QString& recordingId);
    // Opens the shown recording as a tap on its row does.
    void open(const QString& recordingId);

private:
    void reloadRecordings();
    void reloadPatients();
    void showListOrEmptyState();
    void rowClicked(const QModelIndex& index, const QPoint& pos);
    // Opens the row's menu under its "more" button, as a click on it does.
    void showRowMenu(const QModelIndex& index);

    AppContainer& container_;
    AppRouter& router_;
    Dialogs& dialogs_;
    QLineEdit* search_;
    QButtonGroup* chips_;
    QStackedWidget* stack_;
    QListView* list_;
    EmptyState* noRecordings_;
    EmptyState* noMatch_;
    RecordingsModel* model_;
    RecordingsFilterModel* filter_;
    RecordingDeleteMenu* menu_ = nullptr;
};

}  // namespace corvanta
