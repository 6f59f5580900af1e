#include "widgets/patient_autocomplete_field.h"

#include "widgets/accessibility.h"

#include "theme/app_icons.h"
#include "theme/app_theme.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
namespace corvanta {

using TS = AppTheme::TextStyle;

namespace {

constexpr int kRowHeight = 48;
constexpr int kPopupMaxHeight = 320;

enum Role { IsRegisterRole = Qt::UserRole + 1, HospitalIdRole };

// One option: a person with the hospital ID after the name, or the register line in the accent.
class OptionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, kRowHeight}; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QPainter& p = *painter;
        p.save();
        const QRect r = option.rect;
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) p.fillRect(r, AppTheme::selectedNavBackground);
        const bool isRegister = index.data(IsRegisterRole).toBool();
        const QColor iconColor = isRegister ? AppTheme::primary : AppTheme::outline;
        AppIcons::paint(p, QRectF(r.left() + 12, r.top(), 20, r.height()), isRegister ? Icon::addCircle : Icon::person, 20,
                        iconColor);
        QRect text = r.adjusted(44, 0, -12, 0);
        const QString label = index.data(Qt::DisplayRole).toString();
        if (isRegister) {
            const QFont f = AppTheme::font(TS::bodyMedium, 600);
            p.setFont(f);
            p.setPen(AppTheme::primary);
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(f).elidedText(label, Qt::ElideRight, text.width()));
        } else {
            const QFont idFont = AppTheme::font(TS::labelSmall);
            const QString id = index.data(HospitalIdRole).toString().toUpper();
            const int idWidth = std::min(QFontMetrics(idFont).horizontalAdvance(id), text.width() / 2);
            const QFont nameFont = AppTheme::font(TS::bodyMedium);
            const QString name =
                QFontMetrics(nameFont).elidedText(label, Qt::ElideRight, std::max(0, text.width() - idWidth - 12));
            p.setFont(nameFont);
            p.setPen(AppTheme::onSurface);
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, name);
            const int nameWidth = QFontMetrics(nameFont).horizontalAdvance(name);
            p.setFont(idFont);
            p.setPen(AppTheme::outline);
            p.drawText(QRect(text.left() + nameWidth + 12, text.top(), idWidth, text.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(idFont).elidedText(id, Qt::ElideRight, idWidth));
        }
        p.restore();
    }
};

}  // namespace

std::vector<PatientAutocompleteResult> PatientOptionsModel::optionsFor(const std::vector<PatientPtr>& patients,
                                                                       const QString& text) {
    std::vector<PatientAutocompleteResult> out;
    const QString query = text.trimmed();
    if (query.isEmpty()) {
        for (const auto& p : patients) {
            if (int(out.size()) == kMaxPatients) break;
            out.push_back({p, std::nullopt});
        }
        return out;
    }
    const QString key = query.toLower();
    bool nameTaken = false;
    for (const auto& p : patients) {
        const QString name = p->fullName.toLower();
        if (name == key) nameTaken = true;
        if (int(out.size()) < kMaxPatients && (name.contains(key) || p->hospitalId.toLower().contains(key)))
            out.push_back({p, std::nullopt});
        if (nameTaken && int(out.size()) == kMaxPatients) break;
    }
    if (!nameTaken) out.push_back({nullptr, query});
    return out;
}

QString PatientOptionsModel::registerText(const QString& name) {
    return QCoreApplication::translate("PatientAutocompleteField", "Register \"%1\" as a new patient").arg(name);
}

void PatientOptionsModel::setOptions(std::vector<PatientAutocompleteResult> options) {
    beginResetModel();
    options_ = std::move(options);
    endResetModel();
}

int PatientOptionsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(options_.size()); }

QVariant PatientOptionsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(options_.size())) return {};
    const PatientAutocompleteResult& o = options_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return o.patient ? o.patient->fullName : registerText(*o.newName);
    case IsRegisterRole: return !o.patient;
    case HospitalIdRole: return o.patient ? o.patient->hospitalId : QString();
    default: return {};
    }
}

PatientAutocompleteField::PatientAutocompleteField(PatientRegistry& registry, const QString& label, const QString& hint,
                                                   QWidget* parent)
    : QWidget(parent), registry_(registry), caption_(new QLabel(label, this)), edit_(new QLineEdit(this)),
      error_(new QLabel(this)), model_(new PatientOptionsModel(this)) {
    caption_->setTextFormat(Qt::PlainText);
    caption_->setFont(AppTheme::font(TS::labelSmall));
    AppTheme::setTextColor(caption_, AppTheme::secondary);
    edit_->setPlaceholderText(hint);
    edit_->setFont(AppTheme::font(TS::bodyLarge));
    edit_->installEventFilter(this);
    caption_->setBuddy(edit_);
    error_->setObjectName(QStringLiteral("errorText"));
    error_->setTextFormat(Qt::PlainText);
    error_->setFont(AppTheme::font(TS::bodySmall));
    AppTheme::setTextColor(error_, AppTheme::error);
    error_->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(caption_);
    layout->addWidget(edit_);
    layout->addWidget(error_);
    setFocusProxy(edit_);

    view_ = new QListView();
    view_->setObjectName(QStringLiteral("patientOptions"));
    view_->setModel(model_);
    view_->setItemDelegate(new OptionDelegate(view_));
    view_->setUniformItemSizes(true);
    view_->setFocusPolicy(Qt::NoFocus);  // a click on an option leaves the focus in the field
    view_->setMouseTracking(true);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setStyleSheet(QStringLiteral("QListView#patientOptions { background: white; border: 1px solid %1; }")
                             .arg(AppTheme::css(AppTheme::outlineVariant)));
    view_->hide();
    connect(view_, &QListView::clicked, this, [this](const QModelIndex& index) { pick(index.row()); });

    connect(edit_, &QLineEdit::textChanged, this, [this] {
        if (!quiet_) showOptions();
    });
    connect(&registry_, &PatientRegistry::changed, this, [this] {
        if (optionsShown()) refreshOptions();
    });
}

PatientAutocompleteField::~PatientAutocompleteField() { delete view_.data(); }

QString PatientAutocompleteField::text() const { return edit_->text(); }

void PatientAutocompleteField::setError(const std::optional<QString>& error) {
    const bool news = error && error_->text() != *error;
    edit_->setAccessibleDescription(error.value_or(QString()));
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value());
    edit_->setProperty("error", error.has_value());
    edit_->style()->unpolish(edit_);
    edit_->style()->polish(edit_);
    if (news) announce(error_, *error);
}

void PatientAutocompleteField::setTextQuietly(const QString& text) {
    quiet_ = true;
    edit_->setText(text);
    quiet_ = false;
}

bool PatientAutocompleteField::optionsShown() const { return view_ && view_->isVisible(); }

void PatientAutocompleteField::refreshOptions() {
    if (!isEnabled()) {
        model_->setOptions({});
        hideOptions();
        return;
    }
    model_->setOptions(PatientOptionsModel::optionsFor(registry_.list(), edit_->text()));
    if (model_->rowCount() == 0) {
        hideOptions();
        return;
    }
    placePopup();
}

void PatientAutocompleteField::showOptions() {
    if (!view_ || !isVisible()) return;
    refreshOptions();
}

void PatientAutocompleteField::hideOptions() {
    if (view_) view_->hide();
}

void PatientAutocompleteField::placePopup() {
    QWidget* top = host_ ? host_.data() : window();
    if (!view_ || !top) return;
    // The options float over the content as a child widget, not a window of their own, so that
    // typing never leaves the field.
    if (view_->parentWidget() != top) {
        if (view_->parentWidget()) view_->parentWidget()->removeEventFilter(this);
        view_->setParent(top);
        top->installEventFilter(this);  // a resize of the host moves the field: the options close
    }
    const QPoint below = edit_->mapTo(top, QPoint(0, edit_->height() + 2));
    // As wide as the field: a long name and its hospital id get all the room there is.
    const int width = edit_->width();
    const int height = std::min(model_->rowCount() * kRowHeight + 2, kPopupMaxHeight);
    view_->setGeometry(below.x(), below.y(), width, height);
    view_->setCurrentIndex({});
    view_->clearSelection();
    view_->show();
    view_->raise();
}

void PatientAutocompleteField::pick(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    const PatientAutocompleteResult result = model_->options()[size_t(row)];
    hideOptions();
    // A patient's name goes into the field; the register option leaves the text as typed.
    if (result.patient) setTextQuietly(result.patient->fullName);
    emit picked(result);
}

bool PatientAutocompleteField::eventFilter(QObject* watched, QEvent* event) {
    if (view_ && watched == view_->parentWidget() && event->type() == QEvent::Resize) hideOptions();
    if (watched == edit_) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const int rows = model_->rowCount();
            switch (key->key()) {
            case Qt::Key_Down:
            case Qt::Key_Up: {
                if (!optionsShown()) {
                    showOptions();
                    if (!optionsShown()) return false;
                }
                const int current = view_->currentIndex().isValid() ? view_->currentIndex().row() : -1;
                int next = key->key() == Qt::Key_Down ? current + 1 : current - 1;
                if (next < 0) next = rows - 1;
                if (next >= rows) next = 0;
                view_->setCurrentIndex(model_->index(next));
                return true;
            }
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (optionsShown() && view_->currentIndex().isValid()) {
                    pick(view_->currentIndex().row());
                    return true;
                }
                hideOptions();
                return false;  // the screen's default action
            case Qt::Key_Escape:
                if (optionsShown()) {
                    hideOptions();
                    return true;
                }
                return false;
            default: break;
            }
        } else if (event->type() == QEvent::FocusOut) {
            hideOptions();
        } else if (event->type() == QEvent::FocusIn) {
            auto* focus = static_cast<QFocusEvent*>(event);
            if (focus->reason() == Qt::MouseFocusReason || focus->reason() == Qt::TabFocusReason) showOptions();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PatientAutocompleteField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        model_->setOptions({});
        hideOptions();
    }
    QWidget::changeEvent(event);
}

}  // namespace corvanta
