#include "widgets/text_field.h"

#include "theme/app_theme.h"
#include "widgets/accessibility.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvanta {

using TS = AppTheme::TextStyle;

namespace {
constexpr int kPadX = 16;
constexpr int kPadY = 12;
constexpr int kLabelGap = 2;
}  // namespace

// Paints the fill, the border and the label; the line edit sits inside it without a frame.
class TextField::Box : public QWidget {
public:
    explicit Box(TextField* field) : QWidget(field), field_(field) { setCursor(Qt::IBeamCursor); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool focused = field_->edit_->hasFocus();
        const bool enabled = field_->isEnabled();
        QColor fill = AppTheme::secondaryContainer;
        if (!enabled) fill.setAlphaF(0.6);
        AppTheme::paintPanel(p, QRectF(rect()), fill);
        // An edge that shows where the input is (3:1), and a ring twice as wide for the focus.
        QColor border = enabled ? AppTheme::fieldBorder : QColor(Qt::transparent);
        qreal line = 1;
        if (field_->error_)
            border = AppTheme::error, line = 2;
        else if (focused && enabled)
            border = AppTheme::focusRing, line = 2;
        if (border.alpha() > 0) {
            p.setPen(QPen(border, line));
            p.setBrush(Qt::NoBrush);
            const qreal in = line / 2;
            p.drawRoundedRect(QRectF(rect()).adjusted(in, in, -in, -in), AppTheme::kRadius, AppTheme::kRadius);
        }
        const QFont labelFont = AppTheme::font(TS::labelSmall);
        p.setFont(labelFont);
        QColor labelColor = field_->error_ ? AppTheme::error : (focused ? AppTheme::primary : AppTheme::secondary);
        if (!enabled) labelColor = AppTheme::outline;
        p.setPen(labelColor);
        if (field_->labelFloats()) {
            const QRect top(kPadX, kPadY, width() - 2 * kPadX, AppTheme::lineHeight(TS::labelSmall));
            p.drawText(top, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(labelFont).elidedText(field_->label_, Qt::ElideRight, top.width()));
        } else {
            // At rest the label stands where the text will go.
            const QRect line = field_->edit_->geometry();
            p.drawText(QRect(kPadX, line.top(), width() - 2 * kPadX, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       field_->label_);
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        field_->edit_->setFocus(Qt::MouseFocusReason);
        QWidget::mousePressEvent(event);
    }

private:
    TextField* field_;
};

TextField::TextField(const QString& label, const QString& hint, QWidget* parent)
    : QWidget(parent), label_(label), hint_(hint), box_(new Box(this)), edit_(new QLineEdit(box_)),
      errorLabel_(new QLabel(this)) {
    edit_->setProperty("borderless", true);
    edit_->setFont(AppTheme::font(TS::bodyLarge));
    edit_->setFrame(false);
    edit_->installEventFilter(this);
    // The label is painted, not a widget: the input carries it as its name.
    edit_->setAccessibleName(label_);
    connect(edit_, &QLineEdit::textChanged, this, &TextField::refresh);

    auto* boxLayout = new QVBoxLayout(box_);
    boxLayout->setContentsMargins(kPadX, kPadY + AppTheme::lineHeight(TS::labelSmall) + kLabelGap, kPadX, kPadY);
    boxLayout->addWidget(edit_);

    errorLabel_->setObjectName(QStringLiteral("errorText"));
    // Errors may quote the user's input or a service's message: shown as written, never as markup.
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setFont(AppTheme::font(TS::bodySmall));
    errorLabel_->setWordWrap(true);
    errorLabel_->setContentsMargins(kPadX, 4, kPadX, 0);
    AppTheme::setTextColor(errorLabel_, AppTheme::error);
    errorLabel_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(box_);
    layout->addWidget(errorLabel_);
    setFocusProxy(edit_);
    refresh();
}

QString TextField::text() const { return edit_->text(); }

bool TextField::labelFloats() const { return edit_->hasFocus() || !edit_->text().isEmpty(); }

void TextField::setError(const std::optional<QString>& error) {
    const bool changed = error != error_;
    error_ = error;
    errorLabel_->setText(error.value_or(QString()));
    errorLabel_->setVisible(error.has_value());
    edit_->setProperty("error", error.has_value());
    // Heard with the field whenever it is reached, and said at once when it appears.
    edit_->setAccessibleDescription(error.value_or(QString()));
    if (changed && error) announce(this, label_ + QStringLiteral(": ") + *error);
    refresh();
}

bool TextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) refresh();
    return QWidget::eventFilter(watched, event);
}

void TextField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) refresh();
    QWidget::changeEvent(event);
}

void TextField::refresh() {
    // The hint only shows while the label floats; at rest the label itself stands in the line.
    edit_->setPlaceholderText(labelFloats() ? hint_ : QString());
    box_->update();
}

}  // namespace corvanta
