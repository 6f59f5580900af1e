#include "widgets/patient_summary_card.h"

#include "widgets/accessibility.h"

#include "theme/app_theme.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace corvanta {

namespace {

// A one-line label that cuts its text with an ellipsis instead of widening the card.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
        setTextFormat(Qt::PlainText);
        // Heard whole, as plain text, even where the card cuts it.
        setPlainToolTip(this, text);
        setAccessibleName(text);
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QLabel::setText(text);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
        QLabel::resizeEvent(event);
    }

private:
    QString full_;
};
}  // namespace

QString PatientSummaryCard::detailLine(const Patient& patient) {
    QStringList parts{patient.hospitalId, QString::number(patient.age) + tr(" yrs")};
    if (patient.gender && !patient.gender->isEmpty()) parts << *patient.gender;
    parts << patient.scanType;
    return parts.join(QStringLiteral(" · "));
}

PatientSummaryCard::PatientSummaryCard(const Patient& patient, bool compact, QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("patientSummaryCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(compact ? QMargins(16, 10, 12, 10) : QMargins(20, 16, 20, 16));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    if (!compact) {
        auto* caption = new QLabel(tr("PATIENT"), this);
        caption->setFont(AppTheme::font(AppTheme::TextStyle::labelSmall, QFont::Bold));
        AppTheme::setTextColor(caption, AppTheme::secondary);
        texts->addWidget(caption);
    }
    auto* name = new ElidedLabel(patient.fullName, this);
    name->setObjectName(QStringLiteral("patientName"));
    name->setFont(AppTheme::font(compact ? AppTheme::TextStyle::titleMedium : AppTheme::TextStyle::titleLarge,
                                 QFont::DemiBold));
    AppTheme::setTextColor(name, AppTheme::onSurface);
    auto* detail = new ElidedLabel(detailLine(patient), this);
    detail->setObjectName(QStringLiteral("patientDetail"));
    detail->setFont(AppTheme::font(AppTheme::TextStyle::bodySmall));
    AppTheme::setTextColor(detail, AppTheme::outline);
    texts->addWidget(name);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    if (trailing) {
        trailing->setParent(this);
        row->addWidget(trailing);
    }
}

void PatientSummaryCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    AppTheme::paintPanel(painter, rect(), AppTheme::card);
}

}  // namespace corvanta
