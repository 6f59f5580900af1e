#include "screens/reports_table.h"

#include "models/report.h"
#include "theme/app_theme.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QTextDocument>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QFutureWatcher>
#include <QScrollBar>

namespace corvanta {

using TS = AppTheme::TextStyle;

namespace {

const QString kUpdatedPattern = QStringLiteral("yyyy-MM-dd \u00B7 HH:mm");

// A report's status as a chip: the name in capitals in the small label style, 8 × 4 pixels inside
// a box with corner radius 2, aligned left in its cell.
class StatusChip {
public:
    explicit StatusChip(ReportStatus status) : status_(status) {}

    static QFont font() { return AppTheme::font(TS::labelSmall); }
    QString text() const { return enumName(status_).toUpper(); }

    void paint(QPainter& p, const QRect& cell) const {
        const QFont f = font();
        const QFontMetrics m(f);
        // A cell too narrow for the whole word gets it cut with an ellipsis, never mid-letter.
        const QString label = m.elidedText(text(), Qt::ElideRight, std::max(0, cell.width() - 2 * 8));
        const int w = m.horizontalAdvance(label) + 2 * 8;
        const int h = AppTheme::lineHeight(TS::labelSmall) + 2 * 4;
        const QRect box(cell.left(), cell.center().y() - h / 2, std::min(w, cell.width()), h);
        const bool finalized = status_ == ReportStatus::finalized;
        AppTheme::paintPanel(p, QRectF(box), finalized ? AppTheme::finalizedBackground : AppTheme::draftBackground);
        p.setFont(f);
        p.setPen(finalized ? AppTheme::finalizedText : AppTheme::draftText);
        p.drawText(box.adjusted(8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, label);
    }

private:
    ReportStatus status_;
};

}  // namespace

void ReportsTableModel::setReports(std::vector<ReportPtr> reports) {
    beginResetModel();
    reports_ = std::move(reports);
    searchReady_ = false;
    updatedTexts_.assign(reports_.size(), QString());
    endResetModel();
    prepareSearch();
}

void ReportsTableModel::prepareSearch() {
    // The search texts of tens of thousands of rows take several frames to build: they are built
    // on a worker thread from the immutable records, once the burst of resets (patients, then
    // reports) is over.
    ++generation_;
    if (prepareScheduled_ || searchReady_) return;
    prepareScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        prepareScheduled_ = false;
        startPreparing();
    });
}

void ReportsTableModel::startPreparing() {
    if (preparing_ || searchReady_) return;
    preparing_ = true;
    const uint64_t generation = generation_;
    auto* watcher = new QFutureWatcher<SearchIndex>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        preparing_ = false;
        if (searchReady_) return;
        if (generation != generation_) {
            startPreparing();  // the rows changed meanwhile
            return;
        }
        SearchIndex index = watcher->result();
        searchBuffer_ = std::move(index.buffer);
        searchSpans_ = std::move(index.spans);
        searchGarbage_ = 0;
        searchReady_ = true;
        emit searchTextsReady();
    });
    watcher->setFuture(QtConcurrent::run(buildSearchIndex, reports_, patients_));
}

void ReportsTableModel::setPatients(const std::vector<PatientPtr>& patients) {
    // A name may change the rows a search keeps, so the whole table starts afresh.
    beginResetModel();
    patients_.clear();
    patients_.reserve(qsizetype(patients.size()));
    // The list is newest first and its first entry of an id is the one that counts.
    for (const PatientPtr& p : patients)
        if (!patients_.contains(p->id)) patients_.insert(p->id, p);
    searchReady_ = false;
    endResetModel();
    prepareSearch();
}

void ReportsTableModel::insertRow(int row, ReportPtr report) {
    ++generation_;
    beginInsertRows({}, row, row);
    // The filter asks for the new row's search text as soon as the row is announced.
    if (searchReady_) searchSpans_.insert(searchSpans_.begin() + row, appendSearchText(*report));
    reports_.insert(reports_.begin() + row, std::move(report));
    updatedTexts_.insert(updatedTexts_.begin() + row, QString());
    endInsertRows();
}

void ReportsTableModel::removeRow(int row) {
    ++generation_;
    beginRemoveRows({}, row, row);
    reports_.erase(reports_.begin() + row);
    updatedTexts_.erase(updatedTexts_.begin() + row);
    if (searchReady_) {
        dropSearchText(searchSpans_[size_t(row)]);
        searchSpans_.erase(searchSpans_.begin() + row);
    }
    endRemoveRows();
}

void ReportsTableModel::replaceRow(int row, ReportPtr report) {
    ++generation_;
    reports_[size_t(row)] = std::move(report);
    updatedTexts_[size_t(row)].clear();
    if (searchReady_) {
        dropSearchText(searchSpans_[size_t(row)]);
        searchSpans_[size_t(row)] = appendSearchText(*reports_[size_t(row)]);
    }
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void ReportsTableModel::applyReports(const ReportListDelta& delta, const std::vector<ReportPtr>& list) {
    if (delta.reset) {
        setReports(list);
        return;
    }
    for (const ReportListDelta::Change& c : delta.changes) {
        const newest_first::RowMove m = newest_first::locate(reports_, c.before, c.after);
        if (m.from >= 0 && m.to == m.from) {
            replaceRow(m.from, c.after);
            continue;
        }
        // A moved row is taken out and put back: the filter follows removals and insertions row by
        // row, while a move would make it look at every row again.
        if (m.from >= 0) removeRow(m.from);
        if (c.after) insertRow(m.to, c.after);
    }
}

void ReportsTableModel::applyPatients(const PatientListDelta& delta, const std::vector<PatientPtr>& list) {
    if (delta.reset) {
        setPatients(list);
        return;
    }
    QSet<QString> changed;
    for (const PatientListDelta::Change& c : delta.changes) {
        if (c.after)
            patients_.insert(c.key, c.after);
        else
            patients_.remove(c.key);
        changed.insert(c.key);
    }
    // A patient has a handful of reports; finding them means one pass over the rows.
    const QString only = changed.size() == 1 ? *changed.cbegin() : QString();
    for (int row = 0; row < int(reports_.size()); ++row) {
        const QString& patientId = reports_[size_t(row)]->patientId;
        if (changed.size() == 1 ? patientId != only : !changed.contains(patientId)) continue;
        replaceRow(row, reports_[size_t(row)]);
    }
}

int ReportsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(reports_.size());
}

int ReportsTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

PatientPtr ReportsTableModel::patientOf(int row) const { return patients_.value(reports_[size_t(row)]->patientId); }

namespace {

QString templateSearchName(TemplateType type) {
    static const QString names[] = {enumName(TemplateType::msd).toLower(), enumName(TemplateType::crl).toLower(),
                                    enumName(TemplateType::obstetric).toLower()};
    const int t = int(type);
    return t >= 0 && t < 3 ? names[t] : enumName(type).toLower();
}

}  // namespace

// Every row's search text in one buffer. A patient's lower-cased "name id" is made once and copied
// into each of that patient's rows, followed by a blank and the template's name: tens of thousands
// of small strings would cost more in allocation than the search itself. Runs on a worker thread:
// it reads only its own copies of the lists and immutable records.
ReportsTableModel::SearchIndex ReportsTableModel::buildSearchIndex(std::vector<ReportPtr> reports,
                                                                   QHash<QString, PatientPtr> patients) {
    QHash<QString, Span> patientSpans;
    patientSpans.reserve(patients.size());
    QString patientBuffer;
    for (auto it = patients.cbegin(); it != patients.cend(); ++it) {
        const qsizetype from = patientBuffer.size();
        patientBuffer.append(it.value()->fullName.toLower()).append(QLatin1Char(' ')).append(it.value()->hospitalId.toLower());
        patientSpans.insert(it.key(), {from, patientBuffer.size() - from});
    }
    const QString missing = QStringLiteral(" ");  // empty name, a blank, empty id
    SearchIndex index;
    index.buffer.reserve(qsizetype(reports.size()) * 40);
    index.spans.resize(reports.size());
    for (size_t i = 0; i < reports.size(); ++i) {
        const Report& r = *reports[i];
        const qsizetype from = index.buffer.size();
        const auto found = patientSpans.constFind(r.patientId);
        if (found == patientSpans.cend())
            index.buffer.append(missing);
        else
            index.buffer.append(QStringView(patientBuffer).mid(found->first, found->second));
        index.buffer.append(QLatin1Char(' ')).append(templateSearchName(r.templateType));
        index.spans[i] = {from, index.buffer.size() - from};
    }
    return index;
}

ReportsTableModel::Span ReportsTableModel::appendSearchText(const Report& r) const {
    const qsizetype from = searchBuffer_.size();
    if (const PatientPtr p = patients_.value(r.patientId))
        searchBuffer_.append(p->fullName.toLower()).append(QLatin1Char(' ')).append(p->hospitalId.toLower());
    else
        searchBuffer_.append(QLatin1Char(' '));  // empty name, a blank, empty id
    searchBuffer_.append(QLatin1Char(' ')).append(templateSearchName(r.templateType));
    return {from, searchBuffer_.size() - from};
}

void ReportsTableModel::dropSearchText(const Span& span) const {
    searchGarbage_ += span.second;
    if (searchGarbage_ < 65536 || searchGarbage_ * 2 < searchBuffer_.size()) return;
    // More garbage than text: copy the live texts into a fresh buffer.
    QString fresh;
    fresh.reserve(searchBuffer_.size() - searchGarbage_ + 1024);
    for (Span& s : searchSpans_) {
        if (&s == &span) continue;
        const qsizetype from = fresh.size();
        fresh.append(QStringView(searchBuffer_).mid(s.first, s.second));
        s.first = from;
    }
    searchBuffer_.swap(fresh);
    searchGarbage_ = 0;
}

QStringView ReportsTableModel::searchText(int row) const {
    if (!searchReady_) {
        // Not prepared yet: this row's text alone, so that a key typed at once is answered at once.
        scratch_.clear();
        const Report& r = *reports_[size_t(row)];
        if (const PatientPtr p = patients_.value(r.patientId))
            scratch_.append(p->fullName.toLower()).append(QLatin1Char(' ')).append(p->hospitalId.toLower());
        else
            scratch_.append(QLatin1Char(' '));
        scratch_.append(QLatin1Char(' ')).append(templateSearchName(r.templateType));
        return scratch_;
    }
    const auto& [from, length] = searchSpans_[size_t(row)];
    return QStringView(searchBuffer_).mid(from, length);
}

QVariant ReportsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Report& r = *reports_[size_t(index.row())];
    // A tool tip that looks like markup is read as markup: outside text goes into it escaped.
    if (role == Qt::ToolTipRole) {
        const QString shown = data(index, Qt::DisplayRole).toString();
        return shown.isEmpty() ? QVariant() : QVariant(Qt::convertFromPlainText(shown));
    }
    switch (role) {
    case Qt::DisplayRole: {
        switch (index.column()) {
        case PatientColumn: {
            const PatientPtr p = patientOf(index.row());
            return p ? p->fullName : kMissing;
        }
        case HospitalIdColumn: {
            const PatientPtr p = patientOf(index.row());
            return p ? p->hospitalId : kMissing;
        }
        case TemplateColumn: return enumName(r.templateType).toUpper();
        case StatusColumn: return StatusChip(r.status).text();
        case LastUpdatedColumn: {
            QString& text = updatedTexts_[size_t(index.row())];
            if (text.isEmpty()) text = r.updatedAt.value_or(r.createdAt).format(kUpdatedPattern);
            return text;
        }
        }
        return {};
    }
    case ReportIdRole: return r.id;
    case StatusRole: return int(r.status);
    case PatientFoundRole: return bool(patientOf(index.row()));
    default: return {};
    }
}

QVariant ReportsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
        case PatientColumn: return ReportsTableModel::tr("PATIENT");
        case HospitalIdColumn: return ReportsTableModel::tr("HOSPITAL ID");
        case TemplateColumn: return ReportsTableModel::tr("TEMPLATE");
        case StatusColumn: return ReportsTableModel::tr("STATUS");
        case LastUpdatedColumn: return ReportsTableModel::tr("LAST UPDATED");
        }
    }
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

void ReportsFilterModel::setSourceModel(QAbstractItemModel* model) {
    QSortFilterProxyModel::setSourceModel(model);
    if (auto* table = qobject_cast<ReportsTableModel*>(model))
        connect(table, &ReportsTableModel::searchTextsReady, this, [this] {
            if (!pending_) return;
            pending_ = false;
            invalidate();
            emit queryApplied();
        });
}

void ReportsFilterModel::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    needle_ = query.toLower();
    const auto* table = qobject_cast<const ReportsTableModel*>(sourceModel());
    if (!needle_.isEmpty() && table && !table->searchPrepared() && table->rowCount() > kAnswerAtOnceRows) {
        pending_ = true;
        return;
    }
    pending_ = false;
    // One layout change for the whole table: filtering row by row would announce every removed
    // stretch of rows separately, which is slow over tens of thousands of rows.
    invalidate();
}

bool ReportsFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    if (needle_.isEmpty()) return true;
    const auto* model = static_cast<const ReportsTableModel*>(sourceModel());
    return model->searchText(sourceRow).contains(needle_);
}

QSize ReportsDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {100, kRowHeight}; }

void ReportsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    if (index.row() == hoveredRow_) p.fillRect(r, AppTheme::surface);
    // A 1-pixel line at the top of each row.
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), AppTheme::tableRowSeparator);

    const QRect cell = r.adjusted(padding_, 1, -padding_ / 2, 0);
    const QString text = index.data(Qt::DisplayRole).toString();
    QFont font;
    QColor color;
    switch (index.column()) {
    case ReportsTableModel::PatientColumn:
        font = AppTheme::font(TS::bodyMedium, 600);
        color = AppTheme::tertiary;
        break;
    case ReportsTableModel::HospitalIdColumn:
        font = AppTheme::font(TS::bodyMedium);
        color = AppTheme::outline;
        break;
    case ReportsTableModel::TemplateColumn:
        font = AppTheme::font(TS::labelSmall);
        color = AppTheme::secondary;
        break;
    case ReportsTableModel::StatusColumn:
        StatusChip(ReportStatus(index.data(ReportsTableModel::StatusRole).toInt())).paint(p, cell);
        p.restore();
        return;
    case ReportsTableModel::LastUpdatedColumn:
        font = AppTheme::font(12, 400);
        color = AppTheme::outline;
        break;
    }
    p.setFont(font);
    p.setPen(color);
    p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(text, Qt::ElideRight, cell.width()));
    p.restore();
}

// The column headings: 11 px, weight 700, letter spacing 1.5, #2B3D55 on #EFF2F6, cut with an
// ellipsis when a column is too narrow.
class ReportsHeader : public QHeaderView {
public:
    explicit ReportsHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}
    void setCellPadding(int padding) {
        padding_ = padding;
        viewport()->update();
    }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        painter->save();
        painter->fillRect(rect, AppTheme::sidebarBackground);
        const QFont font = AppTheme::font(11, 700, 1.5);
        painter->setFont(font);
        painter->setPen(AppTheme::secondary);
        const QRect text = rect.adjusted(padding_, 0, -padding_ / 2, 0);
        const QString label = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(font).elidedText(label, Qt::ElideRight, text.width()));
        painter->restore();
    }

private:
    int padding_ = ReportsDelegate::kCellPadding;
};

ReportsTableView::ReportsTableView(QWidget* parent)
    : RecordTableView(QStringLiteral("reportsTable"), ReportsTableModel::ReportIdRole, ReportsDelegate::kRowHeight, parent),
      delegate_(new ReportsDelegate(this)) {
    setAccessibleName(tr("Reports"));
    setItemDelegate(delegate_);
    setHorizontalHeader(new ReportsHeader(this));
    QHeaderView* columns = horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Fixed);
    columns->setSectionsClickable(false);
    columns->setHighlightSections(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setFixedHeight(44);
    columns->setMinimumSectionSize(40);
    connect(this, &RecordTableView::recordChosen, this, &ReportsTableView::reportChosen);
}

void ReportsTableView::fitToWidth(int width) {
    const int padding = width >= AppTheme::kWideFrom ? ReportsDelegate::kCellPadding : ReportsDelegate::kNarrowCellPadding;
    delegate_->setCellPadding(padding);
    static_cast<ReportsHeader*>(horizontalHeader())->setCellPadding(padding);
}

QList<int> ReportsTableView::columnShares(int) const { return {4, 3, 2, 2, 3}; }

void ReportsTableView::hoveredRowChanged(int row) { delegate_->setHoveredRow(row); }

}  // namespace corvanta
