#pragma once
// A template as an editable form: each section's heading and its fields, laid out two to a row
// where there is room. The form keeps its own copy of the values and review marks; the owner
// reads them after each changed() signal. Replacing the values from outside means building a new
// form.
//
// TemplateFieldInput is one field: its label, unit and review badge above the control that suits
// its type (a text input, two pills for present/absent, or one pill per choice).

#include "models/report_template.h"

#include <QHash>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace corvanta {

// The option of a choice field that `value` names, compared without regard to case; none for an
// empty value or one that names no option.
std::optional<QString> matchingOption(const TemplateField& field, const QString& value);

// Whether the field still awaits the user: not marked reviewed, and either required and blank, or
// a choice whose value is none of its options (an answer nobody picked from the list).
bool fieldNeedsReview(const TemplateField& field, const QString& value, bool reviewed);

// The fields of `reportTemplate` that await review, in template order.
QStringList pendingReviewKeys(const ReportTemplate& reportTemplate, const ValuesMap& values, const ReviewedMap& reviewed);

class TemplateFieldInput : public QWidget {
    Q_OBJECT
public:
    TemplateFieldInput(TemplateField field, const QString& value, bool enabled, bool reviewed, QWidget* parent = nullptr);

    const TemplateField& field() const { return field_; }
    QString value() const { return value_; }
    bool reviewed() const { return reviewed_; }
    bool needsReview() const { return fieldNeedsReview(field_, value_, reviewed_); }
    // The widget that takes the keyboard focus for this field.
    QWidget* focusTarget() const;
    // The pills of a tri-state or choice field, in order (empty for typed fields).
    const QList<QPushButton*>& pills() const { return pills_; }

signals:
    void edited(const QString& text);
    void markedReviewed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The field's label with its unit, as a screen reader says it ("Mean sac diameter, mm").
    QString accessibleLabel() const;
    void buildPills();
    void choose(const QString& text);
    void refreshReviewLook();
    void setValue(const QString& text);

    TemplateField field_;
    QString value_;
    bool enabled_;
    bool reviewed_;
    QWidget* badge_ = nullptr;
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
                 QWidget* parent = nullptr);

    const ReportTemplate& reportTemplate() const { return template_; }
    const ValuesMap& values() const { return values_; }
    const ReviewedMap& reviewed() const { return reviewed_; }
    bool isEditable() const { return enabled_; }
    TemplateFieldInput* input(const QString& key) const { return inputs_.value(key); }
    // The first field awaiting review, or null.
    TemplateFieldInput* firstPending() const;

signals:
    // After every change of a value or a mark.
    void changed();

private:
    ReportTemplate template_;
    ValuesMap values_;
    ReviewedMap reviewed_;
    bool enabled_;
    QHash<QString, TemplateFieldInput*> inputs_;
};

}  // namespace corvanta
