#include "widgets/outside_text.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTextLayout>

#include <algorithm>

namespace corvanta {

namespace {

const char* const kOwnMarkup = "corvantaOwnMarkup";

// Sees every widget as it is polished, just before it is first shown (QMessageBox makes its
// informative label late and lets it guess the format, with external links open): a label is made
// plain there, and a text set later keeps that format.
class PlainLabels : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish)
            if (auto* label = qobject_cast<QLabel*>(watched);
                label && label->textFormat() != Qt::PlainText && !showsOwnMarkup(label))
                label->setTextFormat(Qt::PlainText);
        return false;
    }
};

}  // namespace

void showLabelsAsPlainText(QApplication& app) {
    if (app.property("corvantaPlainLabels").toBool()) return;
    app.setProperty("corvantaPlainLabels", true);
    app.installEventFilter(new PlainLabels(&app));
}

void setOwnMarkup(QLabel* label, const QString& html) {
    label->setProperty(kOwnMarkup, true);
    label->setTextFormat(Qt::RichText);
    label->setText(html);
}

bool showsOwnMarkup(const QLabel* label) { return label->property(kOwnMarkup).toBool(); }

QString asButtonText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

ClampedLabel::ClampedLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(maxLines) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

void ClampedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text));
    clamp();
}

void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    clamp();
}

void ClampedLabel::clamp() {
    const int width = contentsRect().width();
    QString shown = full_;
    if (width > 0 && !full_.isEmpty()) {
        // The lines the label would wrap the text into at this width.
        QTextLayout layout(full_, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QList<int> starts;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            starts << line.textStart();
        }
        layout.endLayout();
        if (starts.size() > maxLines_) {
            const int last = starts.at(maxLines_ - 1);
            const QString rest = full_.mid(last).simplified();
            // A little narrower than the line, so that the label's own wrapping keeps it on one.
            shown = full_.left(last) + fontMetrics().elidedText(rest, Qt::ElideRight, std::max(width - 8, 1));
        }
    }
    if (text() != shown) setText(shown);
}

}  // namespace corvanta
