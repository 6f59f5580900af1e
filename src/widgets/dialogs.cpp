#include "widgets/dialogs.h"

#include "theme/app_theme.h"

#include "theme/app_icons.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvanta {

namespace {
Dialogs* replacement = nullptr;
}

Dialogs& Dialogs::standard() {
    static MessageBoxDialogs dialogs;
    return replacement ? *replacement : dialogs;
}

void Dialogs::setStandardForTesting(Dialogs* dialogs) { replacement = dialogs; }

DialogAnswer MessageBoxDialogs::ask(QWidget* parent, const DialogQuestion& question) {
    QMessageBox box(parent);
    box.setWindowTitle(question.title);
    box.setText(question.title);
    box.setInformativeText(question.text);
    // Patient and service texts may reach a question; never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setIcon(QMessageBox::NoIcon);
    QPushButton* cancel = box.addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
    QPushButton* confirm = nullptr;
    QPushButton* save = nullptr;
    QPushButton* discard = nullptr;
    if (question.offersSaveDiscard) {
        discard = box.addButton(QObject::tr("Discard"), QMessageBox::DestructiveRole);
        save = box.addButton(QObject::tr("Save"), QMessageBox::AcceptRole);
        box.setDefaultButton(save);
    } else if (!question.confirmLabel.isEmpty()) {
        confirm = box.addButton(question.confirmLabel, QMessageBox::AcceptRole);
        confirm->setProperty("variant", question.destructive ? "danger" : "dark");
        if (question.destructive)
            confirm->setStyleSheet(QStringLiteral("background: %1; color: white; border: none; padding: 8px 16px;")
                                       .arg(AppTheme::css(AppTheme::error)));
        box.setDefaultButton(cancel);
    }
    box.setEscapeButton(cancel);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked && clicked == confirm) return DialogAnswer::confirm;
    if (clicked && clicked == save) return DialogAnswer::save;
    if (clicked && clicked == discard) return DialogAnswer::discard;
    return DialogAnswer::cancel;
}

std::optional<QString> MessageBoxDialogs::askText(QWidget* parent, const TextQuestion& question) {
    TextInputDialog dialog(question, parent);
    dialog.exec();
    return dialog.answer();
}

TextInputDialog::TextInputDialog(const TextQuestion& question, QWidget* parent) : QDialog(parent), question_(question) {
    setObjectName(QStringLiteral("textInputDialog"));
    setWindowTitle(question.title);
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    auto* title = new QLabel(question.title, this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(AppTheme::font(AppTheme::TextStyle::titleMedium));
    layout->addWidget(title);
    auto* text = new QLabel(question.text, this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    AppTheme::setTextColor(text, AppTheme::outline);
    layout->addWidget(text);

    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("dialogField"));
    field_->setPlaceholderText(question.hint);
    field_->setText(question.initial);
    // A fixed name: the field's content (a key, a name) never becomes what a screen reader announces
    // as its name.
    field_->setAccessibleName(question.fieldName.isEmpty() ? question.title : question.fieldName);
    if (question.secret) {
        // Bullets, no completion or prediction that could keep the key anywhere.
        field_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(field_, 1);
        show_ = new QToolButton(this);
        show_->setObjectName(QStringLiteral("showKeyButton"));
        show_->setAutoRaise(true);
        connect(show_, &QToolButton::clicked, this, [this] { setObscured(!obscured()); });
        row->addWidget(show_);
        layout->addLayout(row);
        setObscured(true);
    } else {
        if (question.capitalizeWords) field_->setInputMethodHints(Qt::ImhPreferUppercase);
        layout->addWidget(field_);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    if (!question.clearLabel.isEmpty()) {
        clear_ = new QPushButton(question.clearLabel, this);
        clear_->setObjectName(QStringLiteral("clearButton"));
        clear_->setProperty("variant", "text");
        clear_->setAutoDefault(false);
        AppTheme::setTextColor(clear_, AppTheme::error);
        clear_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(AppTheme::error)));
        connect(clear_, &QPushButton::clicked, this, [this] {
            answer_ = QString();
            accept();
        });
        buttons->addWidget(clear_);
    }
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty("variant", "text");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    save_ = new QPushButton(tr("Save"), this);
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setProperty("variant", "dark");
    save_->setStyleSheet(QStringLiteral("padding: 8px 20px;"));
    save_->setAutoDefault(false);
    connect(save_, &QPushButton::clicked, this, [this] {
        const QString trimmed = field_->text().trimmed();
        if (trimmed.isEmpty()) return;
        answer_ = trimmed;
        accept();
    });
    buttons->addWidget(save_);
    layout->addLayout(buttons);

    const auto follow = [this] { save_->setEnabled(!field_->text().trimmed().isEmpty()); };
    connect(field_, &QLineEdit::textChanged, this, follow);
    follow();
    setTabOrder(field_, show_ ? static_cast<QWidget*>(show_) : static_cast<QWidget*>(cancel));
    field_->setFocus();
}

bool TextInputDialog::obscured() const { return field_->echoMode() != QLineEdit::Normal; }

void TextInputDialog::setObscured(bool obscured) {
    field_->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    if (!show_) return;
    show_->setIcon(AppIcons::icon(obscured ? Icon::visibility : Icon::visibilityOff, 20, AppTheme::outline));
    show_->setToolTip(obscured ? tr("Show") : tr("Hide"));
    show_->setAccessibleName(obscured ? tr("Show") : tr("Hide"));
}

void TextInputDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter saves where the question says so and Save is possible; it never closes otherwise.
        if (question_.enterSaves && save_->isEnabled()) save_->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);  // Esc cancels
}

}  // namespace corvanta
