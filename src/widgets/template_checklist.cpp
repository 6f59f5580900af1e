#include "widgets/template_checklist.h"

#include "theme/app_theme.h"
#include "widgets/rounded_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace corvanta {

namespace {

const QString kDash = QStringLiteral("—");

class Dot : public QWidget {
public:
    Dot(bool required, QWidget* parent) : QWidget(parent), required_(required) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(required_ ? AppTheme::primary : AppTheme::secondaryContainer);
        p.drawEllipse(rect());
    }

private:
    bool required_;
};

QWidget* checklistRow(const TemplateField& field, const QString& shown, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);
    layout->addWidget(new Dot(field.required, row), 0, Qt::AlignVCenter);
    auto* label = new QLabel(field.label, row);
    label->setFont(AppTheme::font(AppTheme::TextStyle::bodyMedium));
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    auto* value = new QLabel(shown, row);
    const bool empty = shown == kDash;
    value->setFont(AppTheme::font(AppTheme::TextStyle::bodyMedium, empty ? 400 : 700));
    AppTheme::setTextColor(value, empty ? AppTheme::outline : AppTheme::onSurface);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(value);
    return row;
}

}  // namespace

QString TemplateChecklist::display(const TemplateField& field, const ValuesMap& values) {
    const QString value = values.value(field.key).trimmed();
    if (value.isEmpty()) return kDash;
    if (field.type == FieldType::tristate) {
        if (value == QLatin1String("present")) return field.yesLabel;
        if (value == QLatin1String("absent")) return field.noLabel;
        return value;
    }
    return field.unit ? value + u' ' + *field.unit : value;
}

TemplateChecklist::TemplateChecklist(const ReportTemplate& reportTemplate, const ValuesMap& values, QWidget* parent)
    : QScrollArea(parent) {
    setObjectName(QStringLiteral("templateChecklist"));
    // A Tab stop, so that the guide can be scrolled by keyboard; heard as what it is.
    setAccessibleName(tr("Template guide: %1").arg(reportTemplate.title));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // Ringed while it has the keyboard, like every other Tab stop.
    setStyleSheet(QStringLiteral("QScrollArea#templateChecklist { border: 2px solid transparent; }"
                                 "QScrollArea#templateChecklist:focus { border: 2px solid %1; }")
                      .arg(AppTheme::css(AppTheme::focusRing)));
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("checklistContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const TemplateSection& section : reportTemplate.sections) {
        auto* title = new QLabel(section.title.toUpper(), content);
        title->setFont(AppTheme::font(AppTheme::TextStyle::labelSmall));
        AppTheme::setTextColor(title, AppTheme::secondary);
        column->addWidget(title);
        column->addSpacing(6);
        auto* box = new RoundedPanel(AppTheme::card, content);
        auto* rows = new QVBoxLayout(box);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        for (qsizetype i = 0; i < section.fields.size(); ++i) {
            if (i > 0) {
                auto* divider = new QFrame(box);
                divider->setFixedHeight(1);
                divider->setStyleSheet(QStringLiteral("background: %1;").arg(AppTheme::css(AppTheme::tableRowSeparator)));
                rows->addWidget(divider);
            }
            rows->addWidget(checklistRow(section.fields[i], display(section.fields[i], values), box));
        }
        column->addWidget(box);
        column->addSpacing(16);
    }
    column->addStretch(1);
    setWidget(content);
    content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

}  // namespace corvanta
