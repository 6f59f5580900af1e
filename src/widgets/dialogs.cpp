#include "widgets/dialogs.h"

#include "theme/app_icons.h"
#include "theme/app_theme.h"

#include <QAction>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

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
    QuestionDialog dialog(question, parent);
    dialog.exec();
    return dialog.answer();
}

QuestionDialog::QuestionDialog(const DialogQuestion& question, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("questionDialog"));
    setWindowTitle(question.title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    // Patient and service texts may reach a question: plain text only, never markup.
    auto* title = new QLabel(question.title, this);
    title->setObjectName(QStringLiteral("questionTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setFont(AppTheme::font(AppTheme::TextStyle::titleMedium));
    layout->addWidget(title);
    auto* text = new QLabel(question.text, this);
    text->setObjectName(QStringLiteral("questionText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFont(AppTheme::font(AppTheme::TextStyle::bodyMedium));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    AppTheme::setTextColor(text, AppTheme::onSurface);
    text->setVisible(!question.text.isEmpty());
    layout->addWidget(text);
    layout->addSpacing(8);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    QPushButton* cancel = nullptr;
    if (question.offersSaveDiscard) {
        QPushButton* discard = addButton(QObject::tr("Discard"), QStringLiteral("discardButton"), "outlined", DialogAnswer::discard);
        discard->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(AppTheme::css(AppTheme::error)));
        row->addWidget(discard);
        row->addStretch(1);
        cancel = addButton(QObject::tr("Cancel"), QStringLiteral("cancelButton"), "outlined", DialogAnswer::cancel);
        row->addWidget(cancel);
        QPushButton* save = addButton(QObject::tr("Save"), QStringLiteral("saveButton"), "primary", DialogAnswer::save);
        row->addWidget(save);
        save->setDefault(true);
    } else {
        row->addStretch(1);
        cancel = addButton(QObject::tr("Cancel"), QStringLiteral("cancelButton"), "outlined", DialogAnswer::cancel);
        row->addWidget(cancel);
        if (!question.confirmLabel.isEmpty()) {
            QPushButton* confirm = addButton(question.confirmLabel, QStringLiteral("confirmButton"),
                                             question.destructive ? "danger" : "primary", DialogAnswer::confirm);
            row->addWidget(confirm);
        }
        // Enter never confirms by accident: the safe answer is the default.
        cancel->setDefault(true);
    }
    layout->addLayout(row);

    // As wide as the longest line of the title or the text, within limits (and the screen), so
    // that short questions stay compact and long ones wrap at a readable width.
    int natural = QFontMetrics(title->font()).horizontalAdvance(question.title);
    for (const QString& line : question.text.split(QLatin1Char('\n')))
        natural = std::max(natural, QFontMetrics(text->font()).horizontalAdvance(line));
    int widest = kWidest;
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        widest = std::min(widest, screen->availableGeometry().width() - 32);
    const QMargins m = layout->contentsMargins();
    setFixedWidth(std::clamp(natural + m.left() + m.right() + 8, std::min(kNarrowest, widest), widest));
    setFixedHeight(layout->totalHeightForWidth(width()));
}

QPushButton* QuestionDialog::addButton(const QString& label, const QString& name, const char* variant, DialogAnswer answer) {
    auto* b = new QPushButton(label, this);
    b->setObjectName(name);
    b->setProperty("variant", variant);
    b->setFont(AppTheme::font(AppTheme::TextStyle::labelLarge));
    b->setCursor(Qt::PointingHandCursor);
    b->setAccessibleName(label);
    connect(b, &QPushButton::clicked, this, [this, answer] {
        answer_ = answer;
        if (answer == DialogAnswer::cancel) reject();
        else accept();
    });
    buttons_.emplace_back(answer, b);
    return b;
}

QPushButton* QuestionDialog::button(DialogAnswer answer) const {
    for (const auto& [a, b] : buttons_)
        if (a == answer) return b;
    return nullptr;
}

std::optional<QString> MessageBoxDialogs::chooseRecordingFile(QWidget* parent) {
    const QString path = QFileDialog::getOpenFileName(
        parent, QObject::tr("Import a recording"), QString(),
        QObject::tr("Sound recordings (*.wav *.mp3 *.m4a *.aac *.ogg *.oga *.opus *.flac);;All files (*)"));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> MessageBoxDialogs::chooseFolder(QWidget* parent, const QString& title) {
    const QString path = QFileDialog::getExistingDirectory(parent, title);
    if (path.isEmpty()) return std::nullopt;
    return path;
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
