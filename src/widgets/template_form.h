#pragma once
// A template as an editable form: each section's heading and its fields, laid out two to a row
// where there is room. The form keeps its own copy of the values and review marks; the owner
// reads them after each changed() signal. Replacing the values from outside means building a new
// form.
//
// A multiple pregnancy's form shows the pregnancy-level fields once and the per-fetus fields on one
// tab per fetus, titled with the fetus's label and its count awaiting review; Ctrl+PgDn and Ctrl+PgUp
// (or the tab bar, a Tab stop) go from one fetus to the next. Each fetus's fields are made once; a
// fetus added or taken away through the number of fetuses adds or removes only its own tab.
//
// TemplateFieldInput is one field: its label, unit and review badge above the control that suits
// its type (a text input, two pills for present/absent, or one pill per choice).

#include "models/report_template.h"
#include "services/report_checks.h"

#include <QHash>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace corvanta {

class GrowthChartPanel;

class TemplateFieldInput : public QWidget {
    Q_OBJECT
public:
    TemplateFieldInput(TemplateField field, const QString& value, bool enabled, bool reviewed, QWidget* parent = nullptr);

    const TemplateField& field() const { return field_; }
    QString value() const { return value_; }
    bool reviewed() const { return reviewed_; }
    bool needsReview() const { return !reviewed_ && (fieldNeedsReview(field_, value_, false) || review_.pending()); }
    // What the program knows of the value: why it awaits review (a template default, a warning),
    // how it was calculated, if it was, and what it reads as against the growth reference ("45th
    // centile"). Shown under the control.
    void setNotes(const FieldReview& review, const std::optional<QString>& method, const QString& reading = {});
    // A value that changed elsewhere (a calculation): shown without counting as the user's edit.
    void showValue(const QString& text);
    void setReviewed(bool reviewed);
    bool isTemplateDefault() const { return review_.templateDefault; }
    // The widget that takes the keyboard focus for this field.
    QWidget* focusTarget() const;
    // The pills of a tri-state or choice field, in order (empty for typed fields).
    const QList<QPushButton*>& pills() const { return pills_; }

signals:
    void edited(const QString& text);
    void markedReviewed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeBadge();
    // The field's label with its unit, as a screen reader says it ("Mean sac diameter, mm").
    QString accessibleLabel() const;
    // The answers a pill field offers for its value, and the chosen one.
    struct PillSet {
        QStringList labels;
        QStringList meanings;
        QString selected;
    };
    PillSet pillSet() const;
    // Makes the pills for the answers (once, or when the answers change).
    void buildPills();
    // Shows the value on the pills: on those there are while the answers stay the same.
    void showPills();
    void showPillSelected(QPushButton* pill, bool selected);
    void choose(const QString& text);
    void refreshReviewLook();
    void setValue(const QString& text);

    TemplateField field_;
    QString value_;
    bool enabled_;
    bool reviewed_;
    FieldReview review_;
    std::optional<QString> method_;
    QString reading_;
    QWidget* badge_ = nullptr;
    QHBoxLayout* topRow_ = nullptr;    // the label, its unit and (when there is room) the badge
    QHBoxLayout* badgeRow_ = nullptr;  // the badge when the field is narrow
    bool badgeBeside_ = true;
    QLabel* badgeText_ = nullptr;
    QLabel* note_ = nullptr;
    QWidget* pillRow_ = nullptr;
    QLineEdit* line_ = nullptr;
    QPlainTextEdit* multi_ = nullptr;
    QList<QPushButton*> pills_;
};

class TemplateForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTwoColumnsFrom = 480;

    TemplateForm(const ReportTemplate& reportTemplate, ValuesMap values, ReviewedMap reviewed, bool enabled,
                 QWidget* parent = nullptr, ValueNotes notes = {}, std::vector<PlausibilityWarning> warnings = {});

    const ReportTemplate& reportTemplate() const { return template_; }
    const ValuesMap& values() const { return values_; }
    const ReviewedMap& reviewed() const { return reviewed_; }
    // The notes as the user's edits left them: a field typed into is no longer a default nor
    // calculated, and its review mark is cleared (what was reviewed was the old value).
    const ValueNotes& notes() const { return notes_; }
    // After the owner recalculated and checked the values: shows calculated values and each
    // field's review state without rebuilding anything (the user may be typing).
    void refresh(const ValuesMap& values, const ReviewedMap& reviewed, const ValueNotes& notes,
                 const std::vector<PlausibilityWarning>& warnings);
    bool isEditable() const { return enabled_; }
    // Whether the form is made for `other` and `values`: the same template with the same fields and one
    // fetus, so that new values are shown by refresh() on the form as it is, without making it again.
    bool isMadeFor(const ReportTemplate& other, const ValuesMap& values) const;
    TemplateFieldInput* input(const QString& key) const { return inputs_.value(key); }
    // The first field awaiting review, in the order the form shows them, or null.
    TemplateFieldInput* firstPending() const;
    // Brings the fetus tab holding `input` to the front, so that it can take the focus.
    void reveal(const TemplateFieldInput* input);

    // The fetuses this form has a tab for: 1 for a singleton's form.
    int fetusCount() const { return fetusCount_; }
    // The tabs of a multiple pregnancy's fetuses (null for a singleton's form).
    QTabWidget* fetusTabs() const { return fetusTabs_; }
    // Fields awaiting review on fetus `fetus`'s tab.
    int pendingOfFetus(int fetus) const;
    // Asked before a lower number of fetuses takes away fetuses with values, with their labels; no
    // question set means they are kept (the number goes back).
    void setRemovalQuestion(std::function<bool(const QStringList& labels)> ask) { askRemoval_ = std::move(ask); }

signals:
    // After every change of a value or a mark.
    void changed();
    // After the number of fetuses changed between one and several: the form of the other kind is
    // to be built (a singleton's has no tabs). Between several, the form adds or removes tabs itself.
    void singletonChanged();

private:
    // A section's heading (none when `title` is empty) and its fields into `column`.
    void addFields(QVBoxLayout* column, QWidget* parent, const QString& title, const QList<TemplateField>& fields,
                   QWidget* tabAfter = nullptr);
    void addFetusPage(int fetus);
    void removeLastFetusPage();
    void numberOfFetusesTyped(const QString& text);
    void refreshFetusTabs();
    void switchFetus(int step);

    ReportTemplate template_;
    ValuesMap values_;
    ReviewedMap reviewed_;
    ValueNotes notes_;
    GrowthChartPanel* charts_ = nullptr;  // under the biometry, when the template has any
    bool enabled_;
    QHash<QString, TemplateFieldInput*> inputs_;
    QList<TemplateField> shown_;  // the fields on the form under their stored keys, in the order shown
    int fetusCount_ = 1;
    QTabWidget* fetusTabs_ = nullptr;
    QList<QWidget*> fetusPages_;
    QLabel* comparison_ = nullptr;  // the discordance between the fetuses, under their tabs
    std::function<bool(const QStringList&)> askRemoval_;
};

}  // namespace corvanta
