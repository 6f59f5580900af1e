#include "screens/recordings_screen.h"

#include "controllers/app_container.h"
#include "controllers/notices.h"
#include "controllers/offline_queue.h"
#include "controllers/recording_session.h"
#include "controllers/router.h"
#include "controllers/service_status.h"
#include "platform/detached.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"
#include "widgets/dialogs.h"
#include "widgets/empty_state.h"
#include "widgets/rounded_panel.h"
#include "widgets/search_box.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace corvanta {

using TS = AppTheme::TextStyle;

namespace {

namespace text {
QString searchHint() { return QObject::tr("Search transcript or patient\u2026"); }
QString noRecordingsTitle() { return QObject::tr("No recordings yet"); }
QString noRecordingsMessage() { return QObject::tr("Recordings appear here after the first scan."); }
QString noMatchTitle() { return QObject::tr("No recordings match your filters"); }
QString noMatchMessage() { return QObject::tr("Clear search or try a different filter."); }
}  // namespace text

struct Chip {
    RecordingFilter filter;
    const char* label;
    const char* name;
};
constexpr Chip kChips[] = {{RecordingFilter::all, "All", "filterAll"},
                           {RecordingFilter::pending, "Pending", "filterPending"},
                           {RecordingFilter::transcribed, "Transcribed", "filterTranscribed"},
                           {RecordingFilter::failed, "Failed", "filterFailed"},
                           {RecordingFilter::orphans, "Orphans", "filterOrphans"}};

// The list: a tap on a row opens it, a tap on its dots opens its menu; Enter opens the current row
// and Delete or the menu key asks to delete it.
class RecordingsView : public QListView {
public:
    std::function<void(const QModelIndex&, const QPoint&)> clicked;
    std::function<void(const QModelIndex&)> activated;
    std::function<void(const QModelIndex&)> menuAsked;
    std::function<void(const QModelIndex&)> deleteAsked;
    using QListView::QListView;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QListView::mouseReleaseEvent(event);
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid() && event->button() == Qt::LeftButton && clicked) clicked(index, event->position().toPoint());
    }
    void keyPressEvent(QKeyEvent* event) override {
        const QModelIndex index = currentIndex();
        if (index.isValid()) {
            switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (activated) activated(index);
                return;
            case Qt::Key_Delete:
                if (deleteAsked) deleteAsked(index);
                return;
            case Qt::Key_Menu:
                if (menuAsked) menuAsked(index);
                return;
            default: break;
            }
        }
        QListView::keyPressEvent(event);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Model

void RecordingsModel::setRecordings(std::vector<RecordingPtr> recordings) {
    beginResetModel();
    recordings_ = std::move(recordings);
    faces_.assign(recordings_.size(), std::nullopt);
    endResetModel();
}

void RecordingsModel::setPatients(const std::vector<PatientPtr>& patients) {
    beginResetModel();
    patients_.clear();
    patients_.reserve(qsizetype(patients.size()));
    for (const PatientPtr& p : patients)
        if (!patients_.contains(p->id)) patients_.insert(p->id, p);
    faces_.assign(recordings_.size(), std::nullopt);
    endResetModel();
}

void RecordingsModel::refreshFaces() {
    faces_.assign(recordings_.size(), std::nullopt);
    if (!recordings_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}

int RecordingsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(recordings_.size()); }

PatientPtr RecordingsModel::patientOf(int row) const { return patients_.value(recordings_[size_t(row)]->patientId); }

const RecordingTile::Face& RecordingsModel::faceAt(int row) const {
    auto& face = faces_[size_t(row)];
    if (!face) {
        const PatientPtr patient = patientOf(row);
        face = RecordingTile::faceOf(*recordings_[size_t(row)], patient ? patient->fullName : QString(), queue_);
    }
    return *face;
}

QVariant RecordingsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Recording& r = *recordings_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        // What a screen reader says for the row: the same words the tile shows.
        const RecordingTile::Face& f = faceAt(index.row());
        QStringList parts{f.when, f.duration};
        if (!f.patientName.isEmpty()) parts << f.patientName;
        parts << f.badge.text;
        if (!f.error.isEmpty()) parts << f.error;
        return parts.join(QStringLiteral(", "));
    }
    case RecordingIdRole: return r.id;
    case ReportIdRole: return r.reportId ? QVariant(*r.reportId) : QVariant();
    default: return {};
    }
}

// ---------------------------------------------------------------------------------------------
// Filter

RecordingsFilterModel::RecordingsFilterModel(std::function<bool(const Recording&)> pending, QObject* parent)
    : QSortFilterProxyModel(parent), pending_(std::move(pending)) {}

void RecordingsFilterModel::setFilter(RecordingFilter filter) {
    if (filter == filter_) return;
    filter_ = filter;
    invalidateFilter();
}

void RecordingsFilterModel::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    invalidateFilter();
}

bool RecordingsFilterModel::matchesFilter(const Recording& r, RecordingFilter filter) const {
    switch (filter) {
    case RecordingFilter::all: return true;
    // Only what the offline queue will really take: one rule, the queue's own.
    case RecordingFilter::pending: return pending_ && pending_(r);
    case RecordingFilter::transcribed: return r.isTranscribed;
    case RecordingFilter::failed: return r.processingError.has_value();
    case RecordingFilter::orphans: return !r.reportId && !r.processingError;
    }
    return true;
}

bool RecordingsFilterModel::matchesQuery(const Recording& r, const Patient* patient, const QString& query) {
    if (query.isEmpty()) return true;
    // Case-blind containment, as the lower-cased texts would compare, without copying every
    // transcript on every keystroke.
    if (r.transcriptionText && r.transcriptionText->contains(query, Qt::CaseInsensitive)) return true;
    if (!patient) return false;
    return patient->fullName.contains(query, Qt::CaseInsensitive) || patient->hospitalId.contains(query, Qt::CaseInsensitive);
}

bool RecordingsFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    const auto* model = static_cast<const RecordingsModel*>(sourceModel());
    const Recording& r = *model->recordingAt(sourceRow);
    if (!matchesFilter(r, filter_)) return false;
    if (query_.isEmpty()) return true;
    const PatientPtr patient = model->patientOf(sourceRow);
    return matchesQuery(r, patient.get(), query_);
}

// ---------------------------------------------------------------------------------------------
// Delegate

QRect RecordingsDelegate::menuRect(const QRect& rowRect) {
    const QRect tile = rowRect.adjusted(0, 0, 0, -kGap);
    return QRect(tile.right() - 16 - kMenuWidth + 8, tile.top(), kMenuWidth, tile.height());
}

void RecordingsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* proxy = static_cast<const QSortFilterProxyModel*>(index.model());
    const auto* model = static_cast<const RecordingsModel*>(proxy->sourceModel());
    const int row = proxy->mapToSource(index).row();
    const RecordingTile::Face& face = model->faceAt(row);
    const QRect tile = option.rect.adjusted(0, 0, 0, -kGap);
    const bool hovered = option.state & QStyle::State_MouseOver;
    RecordingTile::paintFace(*painter, tile, option.font, face, false, hovered, kMenuWidth);
    const QRect dots = menuRect(option.rect);
    AppIcons::paint(*painter, QRectF(dots), Icon::moreVert, 20, AppTheme::secondary);
    if (option.state & QStyle::State_HasFocus) {
        painter->save();
        painter->setPen(QPen(AppTheme::primary, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(tile).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
    }
}

QSize RecordingsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* proxy = static_cast<const QSortFilterProxyModel*>(index.model());
    const auto* model = static_cast<const RecordingsModel*>(proxy->sourceModel());
    const int row = proxy->mapToSource(index).row();
    const Recording& r = *model->recordingAt(row);
    // Counting lines needs no formatting: only whether the name line and the line of an error (or
    // of what a take without its report waits for) exist.
    RecordingTile::Face lines;
    if (model->patientOf(row)) lines.patientName = QStringLiteral("x");
    if (r.processingError || (!r.reportId && r.status == RecordingStatus::stopped && r.audioFilePath))
        lines.error = QStringLiteral("x");
    return {320, RecordingTile::heightFor(option.font, lines, false) + kGap};
}

// ---------------------------------------------------------------------------------------------
// Screen

RecordingsScreen::RecordingsScreen(AppContainer& container, AppRouter& router, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), container_(container), router_(router), dialogs_(dialogs) {
    setObjectName(QStringLiteral("recordingsScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 0);
    column->setSpacing(0);

    // The search box.
    auto* searchBox = new SearchBox(text::searchHint(), QStringLiteral("searchEdit"), this);
    search_ = searchBox->edit();
    search_->setAccessibleName(tr("Search recordings"));
    column->addWidget(searchBox);
    column->addSpacing(12);

    // The filter chips.
    auto* chipRow = new QHBoxLayout();
    chipRow->setSpacing(8);
    chips_ = new QButtonGroup(this);
    chips_->setExclusive(true);
    for (const Chip& c : kChips) {
        auto* chip = new QPushButton(tr(c.label), this);
        chip->setObjectName(QString::fromLatin1(c.name));
        chip->setCheckable(true);
        markAsOneOf(chip);  // heard as one of the filters: a radio button
        chip->setChecked(c.filter == RecordingFilter::all);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFont(AppTheme::font(TS::labelMedium));
        chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 6px 14px; }"
                                           "QPushButton:checked { background: %4; color: white; border-color: %4; }"
                                           "QPushButton:focus { border-color: %4; }")
                                .arg(AppTheme::css(AppTheme::card), AppTheme::css(AppTheme::secondary),
                                     AppTheme::css(AppTheme::outlineVariant), AppTheme::css(AppTheme::primary)));
        chips_->addButton(chip, int(c.filter));
        chipRow->addWidget(chip);
    }
    chipRow->addStretch(1);
    column->addLayout(chipRow);
    column->addSpacing(16);

    // The list, or one of the two empty states.
    model_ = new RecordingsModel(&container_.offlineQueue(), this);
    const OfflineQueue* queue = &container_.offlineQueue();
    filter_ = new RecordingsFilterModel([queue](const Recording& r) { return queue->isPending(r); }, this);
    filter_->setDynamicSortFilter(false);
    filter_->setSourceModel(model_);
    auto* view = new RecordingsView(this);
    list_ = view;
    list_->setObjectName(QStringLiteral("recordingsList"));
    list_->setAccessibleName(tr("Recordings"));
    list_->setModel(filter_);
    list_->setItemDelegate(new RecordingsDelegate(list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->verticalScrollBar()->setSingleStep(24);
    list_->setMouseTracking(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows differ in height (a name line, an error line); laid out in batches, a long list opens at
    // once and is measured while the user looks at its top.
    list_->setLayoutMode(QListView::Batched);
    list_->setBatchSize(200);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; } QListView::item { border: none; }"));
    list_->viewport()->setAutoFillBackground(false);
    view->clicked = [this](const QModelIndex& index, const QPoint& pos) { rowClicked(index, pos); };
    view->activated = [this](const QModelIndex& index) { open(index.data(RecordingsModel::RecordingIdRole).toString()); };
    view->deleteAsked = [this](const QModelIndex& index) {
        if (RecordingDeleteMenu* menu = deleteMenuFor(index.data(RecordingsModel::RecordingIdRole).toString()))
            detach(menu->confirm(), QStringLiteral("Deleting the take"));
    };
    view->menuAsked = [this](const QModelIndex& index) { showRowMenu(index); };

    noRecordings_ = new EmptyState(Icon::mic, text::noRecordingsTitle(), text::noRecordingsMessage());
    noRecordings_->setObjectName(QStringLiteral("noRecordingsState"));
    noMatch_ = new EmptyState(Icon::mic, text::noMatchTitle(), text::noMatchMessage());
    noMatch_->setObjectName(QStringLiteral("noMatchState"));
    stack_ = new QStackedWidget(this);
    stack_->setObjectName(QStringLiteral("listStack"));
    stack_->addWidget(list_);
    stack_->addWidget(emptyStatePage(noRecordings_, QStringLiteral("noRecordingsPage")));
    stack_->addWidget(emptyStatePage(noMatch_, QStringLiteral("noMatchPage")));
    column->addWidget(stack_, 1);

    setTabOrder(search_, chips_->button(int(RecordingFilter::all)));
    QWidget* previous = chips_->button(int(RecordingFilter::all));
    for (const Chip& c : kChips) {
        if (c.filter == RecordingFilter::all) continue;
        setTabOrder(previous, chips_->button(int(c.filter)));
        previous = chips_->button(int(c.filter));
    }
    setTabOrder(previous, list_);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& q) {
        filter_->setQuery(q);
        showListOrEmptyState();
    });
    connect(chips_, &QButtonGroup::idClicked, this, [this](int id) {
        filter_->setFilter(RecordingFilter(id));
        showListOrEmptyState();
    });
    connect(&container_.recordings(), &RecordingList::changed, this, &RecordingsScreen::reloadRecordings);
    connect(&container_.patients(), &PatientRegistry::changed, this, &RecordingsScreen::reloadPatients);
    // The queue's view of a take changes with its state (a take taken, a pass ended): Pending follows.
    connect(&container_.serviceStatus(), &ServiceStatus::changed, model_, &RecordingsModel::refreshFaces);
    connect(&container_.offlineQueue(), &OfflineQueue::stateChanged, this, [this] {
        model_->refreshFaces();
        if (filter_->filter() == RecordingFilter::pending) {
            filter_->invalidate();
            showListOrEmptyState();
        }
    });

    model_->setPatients(container_.patients().list());
    model_->setRecordings(container_.recordings().list());
    showListOrEmptyState();
}

QString RecordingsScreen::query() const { return search_->text(); }

RecordingFilter RecordingsScreen::filter() const { return filter_->filter(); }

QStringList RecordingsScreen::visibleRecordingIds() const {
    QStringList ids;
    for (int row = 0; row < filter_->rowCount(); ++row)
        ids << filter_->index(row, 0).data(RecordingsModel::RecordingIdRole).toString();
    return ids;
}

void RecordingsScreen::reloadRecordings() {
    // Background work changes recordings often: the list keeps its place and its current row.
    const int scrolled = list_->verticalScrollBar()->value();
    const QString current = list_->currentIndex().data(RecordingsModel::RecordingIdRole).toString();
    model_->setRecordings(container_.recordings().list());
    filter_->invalidate();
    if (!current.isEmpty())
        for (int row = 0; row < filter_->rowCount(); ++row)
            if (filter_->index(row, 0).data(RecordingsModel::RecordingIdRole).toString() == current) {
                list_->setCurrentIndex(filter_->index(row, 0));
                break;
            }
    list_->verticalScrollBar()->setValue(scrolled);
    showListOrEmptyState();
}

void RecordingsScreen::reloadPatients() {
    model_->setPatients(container_.patients().list());
    filter_->invalidate();
    showListOrEmptyState();
}

void RecordingsScreen::showListOrEmptyState() {
    if (model_->rowCount() == 0) stack_->setCurrentIndex(1);
    else if (filter_->rowCount() == 0) stack_->setCurrentIndex(2);
    else stack_->setCurrentIndex(0);
}

void RecordingsScreen::open(const QString& recordingId) {
    for (const RecordingPtr& r : container_.recordings().list()) {
        if (r->id != recordingId) continue;
        router_.go(r->reportId ? QStringLiteral("/report-editor/") + *r->reportId : QStringLiteral("/recordings/") + r->id);
        return;
    }
}

RecordingDeleteMenu* RecordingsScreen::deleteMenuFor(const QString& recordingId) {
    RecordingPtr recording;
    for (const RecordingPtr& r : container_.recordings().list())
        if (r->id == recordingId) recording = r;
    if (!recording) return nullptr;
    // One menu at a time, made for the row it was asked for.
    if (menu_) menu_->deleteLater();
    menu_ = new RecordingDeleteMenu(*recording, container_.recordingSession(), dialogs_, list_->viewport(), &container_.notices());
    menu_->hide();
    return menu_;
}

void RecordingsScreen::rowClicked(const QModelIndex& index, const QPoint& pos) {
    const QString id = index.data(RecordingsModel::RecordingIdRole).toString();
    if (RecordingsDelegate::menuRect(list_->visualRect(index)).contains(pos)) {
        showRowMenu(index);
        return;
    }
    open(id);
}

void RecordingsScreen::showRowMenu(const QModelIndex& index) {
    RecordingDeleteMenu* menu = deleteMenuFor(index.data(RecordingsModel::RecordingIdRole).toString());
    if (!menu) return;
    const QRect dots = RecordingsDelegate::menuRect(list_->visualRect(index));
    menu->setGeometry(dots);
    menu->menu()->popup(list_->viewport()->mapToGlobal(dots.bottomLeft()));
}

}  // namespace corvanta
