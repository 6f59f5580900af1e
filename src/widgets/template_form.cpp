#include "widgets/template_form.h"

#include "dicom/scanner_merge.h"

#include "widgets/outside_text.h"

#include "services/report_templates_data.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"
#include "widgets/growth_chart_panel.h"
#include "widgets/outside_text.h"
#include "widgets/wrap_layout.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanta {

namespace {

const QColor kInputFill = AppTheme::secondaryContainer;  // #DCE3EC
const QColor kReviewTint(QRgb(0xFFF4D6));
const QColor kReviewAmber(QRgb(0xB45309));

QString tr(const char* text) { return QCoreApplication::translate("TemplateForm", text); }

QLabel* smallCaps(const QString& text, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text.toUpper(), parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(AppTheme::font(AppTheme::TextStyle::labelSmall, QFont::Bold));
    AppTheme::setTextColor(label, color);
    return label;
}

QString pillStyle(bool selected) {
    // The pill the keyboard is on shows a dark ring: pills are reached by Tab.
    const QString focus = QStringLiteral("QPushButton:focus { border: 2px solid %1; padding: 5px 11px; }")
                              .arg(AppTheme::css(AppTheme::tertiary));
    if (selected)
        return QStringLiteral("QPushButton { background: %1; border: 1px solid %1; color: white; font-weight: bold;"
                              " padding: 6px 12px; border-radius: 2px; }")
                   .arg(AppTheme::css(AppTheme::primary)) +
               focus;
    return QStringLiteral("QPushButton { background: white; border: 1px solid %1; color: %2; font-weight: 500;"
                          " padding: 6px 12px; border-radius: 2px; }")
               .arg(AppTheme::css(AppTheme::outlineVariant), AppTheme::css(AppTheme::onSurface)) +
           focus;
}

std::optional<QString> hintFor(const TemplateField& field) {
    if (field.hint) return field.hint;
    switch (field.type) {
    case FieldType::date: return tr("YYYY-MM-DD");
    case FieldType::gestationalAge: return tr("e.g. 7w 1d");
    default: return std::nullopt;
    }
}

}  // namespace

TemplateFieldInput::TemplateFieldInput(TemplateField field, const QString& value, bool enabled, bool reviewed,
                                       QWidget* parent)
    : QWidget(parent), field_(std::move(field)), value_(value), enabled_(enabled), reviewed_(reviewed) {
    setObjectName(QStringLiteral("field_") + field_.key);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(4);

    auto* top = topRow_ = new QHBoxLayout;
    top->setSpacing(0);
    // A long label wraps between words rather than widening the form past its pane or losing its end.
    QLabel* label = smallCaps(field_.label, AppTheme::secondary, this);
    label->setObjectName(QStringLiteral("fieldLabel"));
    label->setWordWrap(true);
    QSizePolicy wraps(QSizePolicy::Preferred, QSizePolicy::Preferred);
    wraps.setHeightForWidth(true);
    label->setSizePolicy(wraps);
    top->addWidget(label, 1);
    if (field_.unit) top->addWidget(smallCaps(*field_.unit, AppTheme::secondary, this));

    badge_ = new QWidget(this);
    badge_->setObjectName(QStringLiteral("reviewBadge"));
    badge_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);  // whole; the label wraps beside it
    auto* badgeRow = new QHBoxLayout(badge_);
    badgeRow->setContentsMargins(8, 0, 0, 0);
    badgeRow->setSpacing(2);
    badgeText_ = smallCaps(tr("REQUIRES REVIEW"), kReviewAmber, badge_);
    badgeText_->setObjectName(QStringLiteral("reviewReason"));
    badgeRow->addWidget(badgeText_);
    if (enabled_) {
        auto* mark = new QToolButton(badge_);
        mark->setObjectName(QStringLiteral("markReviewed"));
        mark->setAutoRaise(true);
        mark->setIcon(AppIcons::icon(Icon::check, 16, kReviewAmber));
        mark->setToolTip(tr("Mark reviewed (Space)"));
        // Reached by Tab right after its field's input, and pressed with Space like any button.
        mark->setFocusPolicy(Qt::StrongFocus);
        mark->setAccessibleName(tr("Mark %1 reviewed").arg(field_.label));
        connect(mark, &QToolButton::clicked, this, [this] {
            reviewed_ = true;
            refreshReviewLook();
            emit markedReviewed();
        });
        badgeRow->addWidget(mark);
    }
    top->addWidget(badge_);
    column->addLayout(top);
    // Where the badge goes when the field is too narrow to hold it beside its label.
    badgeRow_ = new QHBoxLayout;
    badgeRow_->setContentsMargins(0, 0, 0, 0);
    badgeRow_->addStretch(1);
    column->addLayout(badgeRow_);

    if (field_.type == FieldType::tristate || field_.type == FieldType::choice) {
        pillRow_ = new QWidget(this);
        pillRow_->setAccessibleName(field_.label);
        new WrapLayout(8, pillRow_);
        buildPills();
        column->addWidget(pillRow_);
    } else if (field_.type == FieldType::longText) {
        multi_ = new QPlainTextEdit(this);
        multi_->setObjectName(QStringLiteral("input"));
        multi_->setPlainText(value_);
        multi_->setFrameShape(QFrame::NoFrame);
        multi_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
        multi_->setTabChangesFocus(true);
        // A finalized report is read by Tab too: its values stay focusable, only not editable.
        multi_->setReadOnly(!enabled_);
        labelField(label, multi_, accessibleLabel());
        if (const auto hint = hintFor(field_)) multi_->setPlaceholderText(*hint);
        const int line = multi_->fontMetrics().lineSpacing();
        multi_->setMinimumHeight(3 * line + 8);
        multi_->setMaximumHeight(5 * line + 8);
        connect(multi_, &QPlainTextEdit::textChanged, this, [this] { setValue(multi_->toPlainText()); });
        column->addWidget(multi_);
    } else {
        line_ = new QLineEdit(this);
        line_->setObjectName(QStringLiteral("input"));
        line_->setProperty("borderless", true);
        line_->setText(value_);
        line_->setReadOnly(!enabled_);
        labelField(label, line_, accessibleLabel());
        if (const auto hint = hintFor(field_)) line_->setPlaceholderText(*hint);
        connect(line_, &QLineEdit::textEdited, this, [this](const QString& text) { setValue(text); });
        column->addWidget(line_);
    }
    if (line_ || multi_)
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* before, QWidget* now) {
            for (QWidget* w : {before, now})
                if (w && (w == line_ || w == multi_)) update();
        });
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("fieldNote"));
    note_->setTextFormat(Qt::PlainText);  // warnings quote dictated figures: never markup
    note_->setWordWrap(true);
    note_->setFont(AppTheme::font(AppTheme::TextStyle::bodySmall));
    column->addWidget(note_);
    // The mark follows what it confirms: Tab reaches the value first, then "Mark reviewed".
    if (auto* mark = badge_->findChild<QToolButton*>(QStringLiteral("markReviewed"))) {
        QWidget* last = line_ ? static_cast<QWidget*>(line_) : multi_ ? static_cast<QWidget*>(multi_) : pills_.value(pills_.size() - 1);
        placeInTabOrder(last, {mark});
    }
    refreshReviewLook();
}

void TemplateFieldInput::setNotes(const FieldReview& review, const std::optional<QString>& method, const QString& reading) {
    review_ = review;
    method_ = method;
    reading_ = reading;
    refreshReviewLook();
}

void TemplateFieldInput::showValue(const QString& text) {
    if (text == value_) return;
    value_ = text;
    if (line_) line_->setText(text);
    if (multi_) {
        const QSignalBlocker quiet(multi_);
        multi_->setPlainText(text);
    }
    if (pillRow_) {
        for (QPushButton* p : pills_) p->deleteLater();
        pills_.clear();
        buildPills();
    }
    refreshReviewLook();
}

void TemplateFieldInput::setReviewed(bool reviewed) {
    reviewed_ = reviewed;
    refreshReviewLook();
}

QString TemplateFieldInput::accessibleLabel() const {
    return field_.unit ? field_.label + QStringLiteral(", ") + *field_.unit : field_.label;
}

QWidget* TemplateFieldInput::focusTarget() const {
    if (line_) return line_;
    if (multi_) return multi_;
    return pills_.isEmpty() ? nullptr : pills_.first();
}

void TemplateFieldInput::buildPills() {
    QStringList labels;
    QList<QString> meanings;
    QString selected;
    if (field_.type == FieldType::tristate) {
        labels = {field_.yesLabel, field_.noLabel};
        meanings = {QStringLiteral("present"), QStringLiteral("absent")};
        selected = value_;
    } else {
        if (field_.options) labels = *field_.options;
        meanings = labels;
        const auto match = matchingOption(field_, value_);
        selected = match ? *match : QString();
        // A value from elsewhere that names none of the options stays visible as what it is,
        // selected, so it is neither lost nor mistaken for an answered field.
        if (!match && !value_.trimmed().isEmpty()) {
            labels << value_;
            meanings << value_;
            selected = value_;
        }
    }
    for (int i = 0; i < labels.size(); ++i) {
        // A stored value is outside text: its "&" is a character, never a keyboard shortcut.
        auto* pill = new QPushButton(asButtonText(labels[i]), pillRow_);
        pill->setObjectName(QStringLiteral("pill"));
        const bool isSelected = !selected.isEmpty() && meanings[i] == selected;
        pill->setProperty("selected", isSelected);
        // One of several: a screen reader hears a radio button and which answer is chosen ("Yolk
        // sac: Present, radio button, checked"). In a signed report a pill cannot be pressed, so
        // Space does not flip it and flip it back.
        markAsOneOf(pill);
        pill->setCheckable(enabled_);
        pill->setChecked(isSelected);
        pill->setAccessibleName(field_.label + QStringLiteral(": ") + labels[i]);
        pill->setStyleSheet(pillStyle(isSelected));
        pill->setCursor(enabled_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
        const QString meaning = meanings[i];
        connect(pill, &QPushButton::clicked, this, [this, pill, meaning, isSelected] {
            if (!enabled_) return;  // read only: the click changes nothing
            choose(isSelected ? QString() : meaning);
        });
        pillRow_->layout()->addWidget(pill);
        // At once, not when the layout gets round to it: a pill made again after a choice must be
        // able to take the focus straight away.
        pill->show();
        pills_ << pill;
    }
}

void TemplateFieldInput::choose(const QString& text) {
    // The pills are rebuilt after this call returns: the clicked one is still running its signal.
    value_ = text;
    QMetaObject::invokeMethod(
        this,
        [this] {
            const int focused = int(pills_.indexOf(qobject_cast<QPushButton*>(QApplication::focusWidget())));
            QWidget* before = pills_.isEmpty() ? nullptr : pills_.first()->previousInFocusChain();
            for (QPushButton* p : pills_) p->deleteLater();
            pills_.clear();
            buildPills();
            placeInTabOrder(before, {pills_.begin(), pills_.end()});
            if (focused >= 0 && !pills_.isEmpty()) pills_.value(focused, pills_.last())->setFocus();
        },
        Qt::QueuedConnection);
    refreshReviewLook();
    emit edited(text);
}

void TemplateFieldInput::setValue(const QString& text) {
    value_ = text;
    refreshReviewLook();
    emit edited(text);
}

void TemplateFieldInput::refreshReviewLook() {
    const bool pending = needsReview();
    badge_->setVisible(pending);
    // The reason the user must look, most serious first.
    if (!review_.warnings.isEmpty()) badgeText_->setText(tr("CHECK VALUE"));
    else if (fieldNeedsReview(field_, value_, false)) badgeText_->setText(tr("REQUIRES REVIEW"));
    else if (review_.templateDefault) badgeText_->setText(tr("DEFAULT — NOT DICTATED"));
    // The label's own size hint leaves out the small capitals' letter spacing: the badge, which
    // takes exactly the width it asks for, would cut its last letters.
    badgeText_->setMinimumWidth(badgeText_->fontMetrics().horizontalAdvance(badgeText_->text()));
    placeBadge();
    QStringList lines;
    if (!reviewed_) lines << review_.warnings;
    if (!reviewed_ && !review_.unreadable.isEmpty()) lines << review_.unreadable;
    // A signed report can no longer be changed: it is not asked for.
    if (review_.templateDefault && !reviewed_)
        lines << (enabled_ ? tr("Template default — not dictated. Confirm it or change it.")
                           : tr("Template default — not dictated."));
    else if (review_.templateDefault) lines << tr("Template default, confirmed.");
    // The method reads as a sentence of its own: "Calculated from GA 9w 1d by CRL on …".
    if (method_ && !method_->isEmpty()) lines << method_->left(1).toUpper() + method_->mid(1);
    if (!reading_.isEmpty() && !value_.trimmed().isEmpty()) lines << reading_;
    // A finding nobody stated reads as what it is: not examined, never as a normal.
    if (field_.finding && value_.trimmed().isEmpty())
        lines << tr("Not assessed");
    else if (value_ == kWholeSurveyNormal)
        lines << tr("Stated for the whole survey, not item by item.");
    note_->setText(lines.join(QLatin1Char('\n')));
    note_->setVisible(!lines.isEmpty());
    AppTheme::setTextColor(note_, pending ? QColor(QRgb(0x7A4F01)) : AppTheme::secondary);
    // A value nobody said is set in italics, so it does not read like a dictated one.
    QFont valueFont = font();
    valueFont.setItalic(review_.templateDefault || method_.has_value());
    if (line_) line_->setFont(valueFont);
    if (multi_) multi_->setFont(valueFont);
    // What a screen reader says after the field's name: that it awaits review and why, then the
    // notes under it. Set only when it changes: every change is an event a screen reader handles,
    // and a keystroke in one field must not send one for each field of the form.
    QStringList heard;
    if (pending) {
        if (!review_.warnings.isEmpty())
            heard << tr("Awaits review: check the value.");
        else if (!review_.unreadable.isEmpty())
            heard << tr("Awaits review: not a number of its kind.");
        else if (fieldNeedsReview(field_, value_, false))
            heard << (value_.trimmed().isEmpty() ? tr("Awaits review: required and empty.")
                                                 : tr("Awaits review: not one of the choices."));
        else if (review_.templateDefault)
            heard << tr("Awaits review: template default, not dictated.");
        else
            heard << tr("Awaits review.");
    }
    if (note_->isVisible()) heard << note_->text();
    const QString description = heard.join(QLatin1Char('\n'));
    QList<QWidget*> targets;
    if (line_)
        targets << line_;
    else if (multi_)
        targets << multi_;
    else
        for (QPushButton* p : pills_) targets << p;
    for (QWidget* target : targets)
        if (target->accessibleDescription() != description) target->setAccessibleDescription(description);
    update();
}

void TemplateFieldInput::placeBadge() {
    // Beside the label while a few words of the label still fit next to it, else on a line of its own.
    constexpr int kLabelRoom = 150;
    const QMargins m = layout()->contentsMargins();
    const bool beside = width() - m.left() - m.right() - badge_->sizeHint().width() >= kLabelRoom;
    if (beside == badgeBeside_) return;
    badgeBeside_ = beside;
    if (beside) {
        badgeRow_->removeWidget(badge_);
        topRow_->addWidget(badge_);
    } else {
        topRow_->removeWidget(badge_);
        badgeRow_->insertWidget(0, badge_);
    }
}

void TemplateFieldInput::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBadge();
}

void TemplateFieldInput::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool pending = needsReview();
    AppTheme::paintPanel(painter, rect(), pending ? kReviewTint : kInputFill);
    if (pending) painter.fillRect(QRect(0, 0, 3, height()), kReviewAmber);
    // The field's edge (3:1 on the card), and a ring twice as wide while its value has the focus.
    const QWidget* focused = QApplication::focusWidget();
    const bool hasFocus = focused && (focused == line_ || focused == multi_);
    const qreal line = hasFocus ? 2 : 1;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(hasFocus ? AppTheme::focusRing : AppTheme::fieldBorder, line));
    painter.setBrush(Qt::NoBrush);
    const qreal in = line / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(in, in, -in, -in), AppTheme::kRadius, AppTheme::kRadius);
}

TemplateForm::TemplateForm(const ReportTemplate& reportTemplate, ValuesMap values, ReviewedMap reviewed, bool enabled,
                           QWidget* parent, ValueNotes notes, std::vector<PlausibilityWarning> warnings)
    : QWidget(parent), template_(reportTemplate), values_(std::move(values)), reviewed_(std::move(reviewed)),
      notes_(std::move(notes)), enabled_(enabled) {
    setObjectName(QStringLiteral("templateForm"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const TemplateSection& section : template_.sections) {
        column->addWidget(smallCaps(section.title, AppTheme::secondary, this));
        column->addSpacing(8);
        auto* holder = new QWidget(this);
        auto* wrap = new WrapLayout(8, holder);
        QList<FieldType> types;
        for (const TemplateField& f : section.fields) {
            auto* input = new TemplateFieldInput(f, values_.value(f.key), enabled_, reviewed_.value(f.key, false), holder);
            wrap->addWidget(input);
            types << f.type;
            inputs_.insert(f.key, input);
            const QString key = f.key;
            connect(input, &TemplateFieldInput::edited, this, [this, key, input](const QString& text) {
                values_.insert(key, text);
                // The user's own value now: not the template's, not the program's, not yet reviewed.
                if (notes_.defaults) notes_.defaults->removeAll(key);
                notes_.calculated.remove(key);
                if (reviewed_.value(key, false)) {
                    reviewed_.remove(key);
                    input->setReviewed(false);
                }
                emit changed();
            });
            connect(input, &TemplateFieldInput::markedReviewed, this, [this, key] {
                reviewed_.insert(key, true);
                emit changed();
            });
        }
        wrap->setWidthRule([types](int index, int available) {
            if (available < kTwoColumnsFrom) return available;
            const FieldType t = types.value(index);
            if (t == FieldType::text || t == FieldType::longText || t == FieldType::choice) return available;
            return (available - 8) / 2;
        });
        column->addWidget(holder);
        // The growth charts stand under the biometry they draw.
        if (std::any_of(section.fields.begin(), section.fields.end(), [](const auto& f) { return f.key == u"bpd"; })) {
            charts_ = new GrowthChartPanel(this);
            charts_->setObjectName(QStringLiteral("growthCharts"));
            column->addSpacing(8);
            column->addWidget(charts_);
        }
        column->addSpacing(20);
    }
    column->addStretch(1);
    refresh(values_, reviewed_, notes_, warnings);
}

void TemplateForm::refresh(const ValuesMap& values, const ReviewedMap& reviewed, const ValueNotes& notes,
                           const std::vector<PlausibilityWarning>& warnings) {
    values_ = values;
    reviewed_ = reviewed;
    notes_ = notes;
    for (const TemplateField& f : template_.fields()) {
        TemplateFieldInput* input = inputs_.value(f.key);
        if (!input) continue;
        input->showValue(values_.value(f.key));
        input->setReviewed(reviewed_.value(f.key, false));
        FieldReview review = reviewOf(f, values_, {}, notes_, warnings);
        const QString* method = notes_.calculated.find(f.key);
        std::optional<QString> source = method ? std::optional<QString>(*method) : std::nullopt;
        // Where the value came from: the ultrasound machine, while the value is still its number.
        if (const QString* scanned = notes_.fromScanner.find(f.key);
            !source && scanned && !values_.value(f.key).trimmed().isEmpty() &&
            !dicom::scannerDisagreement(f, values_.value(f.key), *scanned))
            source = tr("From the scanner");
        input->setNotes(review, source, notes_.growth ? notes_.growth->readings.value(f.key) : QString());
    }
    if (charts_) {
        charts_->setCharts(growthChartsFor(values_, notes_.growth));
        charts_->setVisible(!charts_->charts().empty());
    }
}

TemplateFieldInput* TemplateForm::firstPending() const {
    for (const TemplateField& f : template_.fields())
        if (TemplateFieldInput* input = inputs_.value(f.key); input && input->needsReview()) return input;
    return nullptr;
}

}  // namespace corvanta
