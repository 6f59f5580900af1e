#include "widgets/dialogs.h"

#include "theme/app_theme.h"

#include <QMessageBox>
#include <QPushButton>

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

}  // namespace corvanta
