#include "widgets/template_form.h"

#include "services/fetus_values.h"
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
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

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
    if (pillRow_) showPills();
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

TemplateFieldInput::PillSet TemplateFieldInput::pillSet() const {
    PillSet set;
    if (field_.type == FieldType::tristate) {
        set.labels = {field_.yesLabel, field_.noLabel};
        set.meanings = {QStringLiteral("present"), QStringLiteral("absent")};
        set.selected = value_;
        return set;
    }
    if (field_.options) set.labels = *field_.options;
    set.meanings = set.labels;
    const auto match = matchingOption(field_, value_);
    set.selected = match ? *match : QString();
    // A value from elsewhere that names none of the options stays visible as what it is,
    // selected, so it is neither lost nor mistaken for an answered field.
    if (!match && !value_.trimmed().isEmpty()) {
        set.labels << value_;
        set.meanings << value_;
        set.selected = value_;
    }
    return set;
}

void TemplateFieldInput::buildPills() {
    const PillSet set = pillSet();
    for (int i = 0; i < set.labels.size(); ++i) {
        // A stored value is outside text: its "&" is a character, never a keyboard shortcut.
        auto* pill = new QPushButton(asButtonText(set.labels[i]), pillRow_);
        pill->setObjectName(QStringLiteral("pill"));
        pill->setProperty("meaning", set.meanings[i]);
        // One of several: a screen reader hears a radio button and which answer is chosen ("Yolk
        // sac: Present, radio button, checked"). In a signed report a pill cannot be pressed, so
        // Space does not flip it and flip it back.
        markAsOneOf(pill);
        pill->setCheckable(enabled_);
        pill->setAccessibleName(field_.label + QStringLiteral(": ") + set.labels[i]);
        pill->setCursor(enabled_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
        connect(pill, &QPushButton::clicked, this, [this, pill] {
            if (!enabled_) return;  // read only: the click changes nothing
            // Choosing the chosen answer again takes it back.
            choose(pill->property("selected").toBool() ? QString() : pill->property("meaning").toString());
        });
        pillRow_->layout()->addWidget(pill);
        pills_ << pill;
        showPillSelected(pill, !set.selected.isEmpty() && set.meanings[i] == set.selected);
    }
}

void TemplateFieldInput::showPillSelected(QPushButton* pill, bool selected) {
    const QVariant before = pill->property("selected");
    if (before.isValid() && before.toBool() == selected) return;
    pill->setProperty("selected", selected);
    pill->setChecked(selected);
    pill->setStyleSheet(pillStyle(selected));
}

void TemplateFieldInput::showPills() {
    const PillSet set = pillSet();
    QStringList shown;
    for (const QPushButton* p : pills_) shown << p->property("meaning").toString();
    if (shown == set.meanings) {
        // The same answers: only which one is chosen changes, on the pills as they are.
        for (int i = 0; i < pills_.size(); ++i)
            showPillSelected(pills_[i], !set.selected.isEmpty() && set.meanings[i] == set.selected);
        return;
    }
    // Another set of answers (a value outside the options came or went): the pills are made again,
    // after this call returns, for the pressed one may still be running its signal.
    QMetaObject::invokeMethod(
        this,
        [this] {
            const int focused = int(pills_.indexOf(qobject_cast<QPushButton*>(QApplication::focusWidget())));
            QWidget* before = pills_.isEmpty() ? nullptr : pills_.first()->previousInFocusChain();
            for (QPushButton* p : pills_) p->deleteLater();
            pills_.clear();
            buildPills();
            // At once, not when the layout gets round to it: the pills must be able to take the
            // focus straight away.
            for (QPushButton* p : pills_) p->show();
            placeInTabOrder(before, {pills_.begin(), pills_.end()});
            if (focused >= 0 && !pills_.isEmpty()) pills_.value(focused, pills_.last())->setFocus();
            refreshReviewLook();
        },
        Qt::QueuedConnection);
}

void TemplateFieldInput::choose(const QString& text) {
    value_ = text;
    showPills();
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
    fetusCount_ = fetusCountOf(values_);
    const bool multiple = fetusCount_ > 1;
    // A multiple pregnancy's fetuses come after everything said of the pregnancy up to the last
    // section with findings of one fetus: its number, membranes, age and dates, then each fetus.
    qsizetype lastOfFetus = -1;
    for (qsizetype i = 0; i < template_.sections.size(); ++i)
        for (const TemplateField& f : template_.sections.at(i).fields)
            if (f.perFetus) lastOfFetus = i;
    for (qsizetype index = 0; index < template_.sections.size(); ++index) {
        const TemplateSection& section = template_.sections.at(index);
        // What only a multiple pregnancy has (its chorionicity) stays off a singleton's form.
        if (!multiple && section.shownFrom && section.shownFrom->first == u"fetal_number") continue;
        QList<TemplateField> here;
        for (const TemplateField& f : section.fields)
            if (!multiple || !f.perFetus) here << f;
        if (!here.isEmpty()) {
            addFields(column, this, section.title, here);
            // The growth charts stand under the biometry they draw.
            if (std::any_of(here.begin(), here.end(), [](const auto& f) { return f.key == u"bpd"; })) {
                charts_ = new GrowthChartPanel(this);
                charts_->setObjectName(QStringLiteral("growthCharts"));
                column->addSpacing(8);
                column->addWidget(charts_);
            }
            column->addSpacing(20);
        }
        // Each fetus on its tab; the charts, which draw every fetus, under them.
        if (multiple && index == lastOfFetus) {
            // A template without the number of fetuses (the early scans) still lets it be changed here.
            if (!template_.fieldByKey(QStringLiteral("fetal_number"))) {
                addFields(column, this, QString(),
                          {TemplateField{.key = QStringLiteral("fetal_number"),
                                         .label = tr("Number of fetuses"),
                                         .type = FieldType::integer}});
                column->addSpacing(12);
            }
            fetusTabs_ = new QTabWidget(this);
            fetusTabs_->setObjectName(QStringLiteral("fetusTabs"));
            fetusTabs_->setAccessibleName(tr("Fetuses"));
            fetusTabs_->setDocumentMode(true);
            // Only its tab bar is a Tab stop: the tab widget itself, which hands the focus on to the bar,
            // would stay where it was made when the screen orders its stops, and Tab would come back
            // to the bar from the end of the screen instead of going round it.
            fetusTabs_->setFocusProxy(nullptr);
            fetusTabs_->setFocusPolicy(Qt::NoFocus);
            fetusTabs_->tabBar()->setObjectName(QStringLiteral("fetusTabBar"));
            fetusTabs_->tabBar()->setFocusPolicy(Qt::StrongFocus);
            fetusTabs_->tabBar()->setExpanding(false);
            // The chosen fetus reads as chosen without colour (bold, a bar under it), and the tab the
            // keyboard is on has a ring of the focus colour.
            fetusTabs_->tabBar()->setStyleSheet(
                QStringLiteral("QTabBar::tab { background: %1; color: %2; border: 1px solid %3; padding: 6px 14px;"
                               " margin-right: 4px; border-top-left-radius: 2px; border-top-right-radius: 2px; }"
                               "QTabBar::tab:selected { background: white; font-weight: bold;"
                               " border-bottom: 3px solid %4; }"
                               "QTabBar::tab:selected:focus { border: 2px solid %4; border-bottom: 3px solid %4; }")
                    .arg(AppTheme::css(AppTheme::secondaryContainer), AppTheme::css(AppTheme::onSurface),
                         AppTheme::css(AppTheme::fieldBorder), AppTheme::css(AppTheme::focusRing)));
            // The bar's own scroll arrows are for the mouse: the arrow keys move along the tabs.
            for (QToolButton* arrow : fetusTabs_->tabBar()->findChildren<QToolButton*>())
                arrow->setFocusPolicy(Qt::NoFocus);
            column->addWidget(fetusTabs_);
            for (int fetus = 1; fetus <= fetusCount_; ++fetus) addFetusPage(fetus);
            // What the program works out between the fetuses, as calculated (never typed).
            comparison_ = new QLabel(this);
            comparison_->setObjectName(QStringLiteral("fetusComparison"));
            comparison_->setTextFormat(Qt::PlainText);
            comparison_->setWordWrap(true);
            comparison_->setFont(AppTheme::font(AppTheme::TextStyle::bodySmall));
            AppTheme::setTextColor(comparison_, AppTheme::secondary);
            column->addSpacing(8);
            column->addWidget(comparison_);
            const QList<TemplateField> all = template_.fields();
            if (std::any_of(all.begin(), all.end(), [](const auto& f) { return f.perFetus && f.key == u"bpd"; })) {
                charts_ = new GrowthChartPanel(this);
                charts_->setObjectName(QStringLiteral("growthCharts"));
                column->addSpacing(8);
                column->addWidget(charts_);
            }
            column->addSpacing(20);
        }
    }
    column->addStretch(1);
    if (fetusTabs_) {
        // Ctrl+PgDn / Ctrl+PgUp: the next or the previous fetus, from anywhere in the form.
        for (const auto& [keys, step] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
                                         std::pair{QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1}}) {
            auto* shortcut = new QShortcut(keys, this);
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            connect(shortcut, &QShortcut::activated, this, [this, step = step] { switchFetus(step); });
        }
    }
    refresh(values_, reviewed_, notes_, warnings);
}

void TemplateForm::addFields(QVBoxLayout* column, QWidget* parent, const QString& title,
                             const QList<TemplateField>& fields, QWidget* tabAfter) {
    if (!title.isEmpty()) {
        column->addWidget(smallCaps(title, AppTheme::secondary, parent));
        column->addSpacing(8);
    }
    auto* holder = new QWidget(parent);
    auto* wrap = new WrapLayout(8, holder);
    QList<FieldType> types;
    for (const TemplateField& f : fields) {
        auto* input = new TemplateFieldInput(f, values_.value(f.key), enabled_, reviewed_.value(f.key, false), holder);
        wrap->addWidget(input);
        types << f.type;
        inputs_.insert(f.key, input);
        shown_ << f;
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
            if (key == u"fetal_number") numberOfFetusesTyped(text);
            refreshFetusTabs();  // a fetus's label or its count to review
            emit changed();
        });
        connect(input, &TemplateFieldInput::markedReviewed, this, [this, key] {
            reviewed_.insert(key, true);
            refreshFetusTabs();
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
    // A part added later is read where it stands, not after everything made before it.
    if (tabAfter) placeInTabOrder(tabAfter, tabStopsIn(holder));
}

void TemplateForm::addFetusPage(int fetus) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("fetus%1").arg(fetus));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(0);
    fetusPages_ << page;
    fetusTabs_->addTab(page, asButtonText(fetusLabelOf(values_, fetus)));
    // After the previous fetus's fields in the Tab order; the first follows the tab bar.
    QWidget* after = fetusTabs_->tabBar();
    if (fetusPages_.size() > 1)
        if (const QList<QWidget*> before = tabStopsIn(fetusPages_.at(fetusPages_.size() - 2)); !before.isEmpty())
            after = before.last();
    const bool late = fetusTabs_->isVisible() || fetus > 1;
    // The label the sonographer gives the fetus, which titles its tab.
    const TemplateField label{.key = fetusKey(fetus, fetusLabelKey),
                              .label = tr("Label"),
                              .type = FieldType::text,
                              .hint = tr("as said, e.g. Twin A")};
    addFields(column, page, QString(), {label}, late ? after : nullptr);
    if (late) after = tabStopsIn(page).value(tabStopsIn(page).size() - 1, after);
    column->addSpacing(16);
    for (const TemplateSection& section : template_.sections) {
        QList<TemplateField> own;
        for (TemplateField f : section.fields)
            if (f.perFetus) {
                f.key = fetusKey(fetus, f.key);
                own << f;
            }
        if (own.isEmpty()) continue;
        addFields(column, page, section.title, own, late ? after : nullptr);
        if (late) after = tabStopsIn(page).value(tabStopsIn(page).size() - 1, after);
        column->addSpacing(20);
    }
    column->addStretch(1);
}

void TemplateForm::removeLastFetusPage() {
    QWidget* page = fetusPages_.takeLast();
    for (auto it = inputs_.begin(); it != inputs_.end();)
        it = page->isAncestorOf(it.value()) ? inputs_.erase(it) : std::next(it);
    const int fetus = int(fetusPages_.size()) + 1;
    shown_.removeIf([fetus](const TemplateField& f) {
        const auto split = splitFetusKey(f.key);
        return split && split->first == fetus;
    });
    fetusTabs_->removeTab(fetusTabs_->indexOf(page));
    page->deleteLater();
}

void TemplateForm::numberOfFetusesTyped(const QString& text) {
    bool ok = false;
    const int wanted = text.trimmed().toInt(&ok);
    // Only a whole number the form can show; a field cleared to type another changes nothing yet.
    if (!ok || wanted < 1 || wanted > maxFetuses || wanted == fetusCount_) return;
    if (wanted < fetusCount_) {
        QStringList losing;
        for (int fetus = wanted + 1; fetus <= fetusCount_; ++fetus)
            if (!fetusKeysWithValues(values_, fetus).isEmpty()) losing << fetusLabelOf(values_, fetus);
        if (!losing.isEmpty() && !(askRemoval_ && askRemoval_(losing))) {
            // Kept: the number says so again.
            values_.insert(QStringLiteral("fetal_number"), QString::number(fetusCount_));
            if (TemplateFieldInput* number = inputs_.value(QStringLiteral("fetal_number")))
                QTimer::singleShot(0, number, [number, n = fetusCount_] { number->showValue(QString::number(n)); });
            return;
        }
    }
    const bool kindChanges = (wanted > 1) != (fetusCount_ > 1);
    setFetusCount(template_, values_, reviewed_, notes_, wanted);
    if (kindChanges) {
        fetusCount_ = wanted;
        // Told once this edit has been taken: the owner builds the form anew over the values.
        QTimer::singleShot(0, this, &TemplateForm::singletonChanged);
        return;
    }
    while (fetusCount_ < wanted) addFetusPage(++fetusCount_);
    while (fetusCount_ > wanted) {
        removeLastFetusPage();
        --fetusCount_;
    }
}

void TemplateForm::refresh(const ValuesMap& values, const ReviewedMap& reviewed, const ValueNotes& notes,
                           const std::vector<PlausibilityWarning>& warnings) {
    values_ = values;
    reviewed_ = reviewed;
    notes_ = notes;
    for (const TemplateField& f : shown_) {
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
    refreshFetusTabs();
    if (charts_) {
        charts_->setCharts(growthChartsFor(values_, notes_.growth));
        charts_->setVisible(!charts_->charts().empty());
    }
}

int TemplateForm::pendingOfFetus(int fetus) const {
    int pending = 0;
    for (const TemplateField& f : shown_)
        if (const auto split = splitFetusKey(f.key); split && split->first == fetus)
            if (TemplateFieldInput* input = inputs_.value(f.key); input && input->needsReview()) ++pending;
    return pending;
}

void TemplateForm::refreshFetusTabs() {
    if (!fetusTabs_) return;
    QStringList between;
    for (const auto& [key, value] : values_)
        if (discordanceOf(key) && !value.trimmed().isEmpty()) {
            const QString* method = notes_.calculated.find(key);
            between << tr("%1: %2 %").arg(discordanceLabel(key, values_), value.trimmed()) +
                           (method ? QStringLiteral(" (") + *method + u')' : QString());
        }
    if (comparison_->text() != between.join(u'\n')) comparison_->setText(between.join(u'\n'));
    comparison_->setVisible(!between.isEmpty());
    for (int i = 0; i < fetusPages_.size(); ++i) {
        const int fetus = i + 1;
        const QString label = fetusLabelOf(values_, fetus);
        const int pending = pendingOfFetus(fetus);
        // Set only when it changes: each change is an event a screen reader handles.
        const QString shown = asButtonText(pending > 0 ? tr("%1 · %2 to review").arg(label).arg(pending) : label);
        const int index = fetusTabs_->indexOf(fetusPages_.at(i));
        if (fetusTabs_->tabText(index) != shown) fetusTabs_->setTabText(index, shown);
        const QString heard = pending == 0   ? tr("%1, nothing awaits review").arg(label)
                              : pending == 1 ? tr("%1, 1 field awaits review").arg(label)
                                             : tr("%1, %2 fields await review").arg(label).arg(pending);
        if (fetusTabs_->tabBar()->accessibleTabName(index) != heard)
            fetusTabs_->tabBar()->setAccessibleTabName(index, heard);
        const QString name = tr("%1 findings").arg(label);
        if (fetusPages_.at(i)->accessibleName() != name) fetusPages_.at(i)->setAccessibleName(name);
    }
}

void TemplateForm::switchFetus(int step) {
    if (!fetusTabs_ || fetusTabs_->count() < 2) return;
    const int from = fetusTabs_->currentIndex();
    const int to = (from + step + fetusTabs_->count()) % fetusTabs_->count();
    // The keyboard stays on the same field of the next fetus, where it was on one.
    QString plain;
    for (auto it = inputs_.cbegin(); it != inputs_.cend(); ++it)
        if (it.value()->isAncestorOf(QApplication::focusWidget()))
            if (const auto split = splitFetusKey(it.key())) plain = split->second;
    fetusTabs_->setCurrentIndex(to);
    const int fetus = int(fetusPages_.indexOf(fetusTabs_->widget(to))) + 1;
    if (TemplateFieldInput* same = plain.isEmpty() ? nullptr : inputs_.value(fetusKey(fetus, plain));
        same && same->focusTarget())
        same->focusTarget()->setFocus(Qt::TabFocusReason);
    else if (fetusPages_.value(from) && fetusPages_.value(from)->isAncestorOf(QApplication::focusWidget()))
        fetusTabs_->tabBar()->setFocus(Qt::TabFocusReason);
    announce(this, fetusTabs_->tabBar()->accessibleTabName(to));
}

void TemplateForm::reveal(const TemplateFieldInput* input) {
    if (!fetusTabs_ || !input) return;
    for (QWidget* page : fetusPages_)
        if (page->isAncestorOf(input)) fetusTabs_->setCurrentWidget(page);
}

bool TemplateForm::isMadeFor(const ReportTemplate& other, const ValuesMap& values) const {
    if (other.id != template_.id || other.title != template_.title) return false;
    // Only a singleton's form is filled again with a singleton's values: a section per fetus is made
    // for the number of fetuses it holds.
    if (fetusTabs_ || fetusCountOf(values) > 1) return false;
    const QList<TemplateField> mine = template_.fields(), theirs = other.fields();
    return std::equal(
        mine.begin(), mine.end(), theirs.begin(), theirs.end(),
        [](const TemplateField& a, const TemplateField& b) { return a.key == b.key && a.type == b.type; });
}

TemplateFieldInput* TemplateForm::firstPending() const {
    for (const TemplateField& f : shown_)
        if (TemplateFieldInput* input = inputs_.value(f.key); input && input->needsReview()) return input;
    return nullptr;
}

}  // namespace corvanta
