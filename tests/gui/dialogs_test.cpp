// The program's questions: sized to their words (nothing cut, within a readable width), real
// buttons, plain text whatever the words contain, and the answer of the button pressed.

#include "gui_support.h"

#include "theme/app_theme.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace corvanta {
namespace {

// Every label shows all of its text at the size the dialog gave it.
void expectNothingCut(QuestionDialog& dialog) {
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&dialog)) continue;
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

TEST(QuestionDialogTest, SizedToItsWordsWithRealButtons) {
    AppTheme::lightTheme(*qApp);  // the program's look: its buttons' padding is part of their size
    const QString longText = QStringLiteral(
        "2 required fields still require review.\n\nNo impression is given.\n\nA finalized report can no longer be "
        "edited. This version is kept as it is now.");
    struct Case {
        const char* name;
        DialogQuestion question;
        const char* confirmVariant;
    };
    const Case cases[] = {
        {"finalize", {QStringLiteral("Finalize report?"), longText, QStringLiteral("Finalize"), false}, "primary"},
        {"short and destructive", {QStringLiteral("Delete recording?"), QStringLiteral("Gone."), QStringLiteral("Delete"), true}, "danger"},
        {"markup stays text",
         {QStringLiteral("Delete <b>Ada</b>?"), QStringLiteral("<i>all</i> of it"), QStringLiteral("Delete"), true},
         "danger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuestionDialog dialog(c.question);
        dialog.show();
        settle();
        EXPECT_GE(dialog.width(), QuestionDialog::kNarrowest);
        EXPECT_LE(dialog.width(), QuestionDialog::kWidest);
        EXPECT_EQ(dialog.windowTitle(), c.question.title);
        expectNothingCut(dialog);
        // The title reads whole on one line where it is short.
        auto* title = widget<QLabel>(&dialog, QStringLiteral("questionTitle"));
        EXPECT_EQ(title->text(), c.question.title);
        EXPECT_LE(title->height(), 2 * title->fontMetrics().lineSpacing());
        QPushButton* cancel = dialog.button(DialogAnswer::cancel);
        QPushButton* confirm = dialog.button(DialogAnswer::confirm);
        ASSERT_TRUE(cancel && confirm);
        EXPECT_EQ(cancel->property("variant").toString(), QStringLiteral("outlined"));
        EXPECT_EQ(confirm->property("variant").toString(), QString::fromLatin1(c.confirmVariant));
        EXPECT_GE(confirm->height(), 36);
        EXPECT_TRUE(cancel->isDefault()) << "Enter never confirms by accident";
    }
}

TEST(QuestionDialogTest, AnswersWithTheButtonPressed) {
    const DialogQuestion edit{QStringLiteral("Discard unsaved changes?"), QStringLiteral("Your edits have not been saved."), {}, false, true};
    for (DialogAnswer pressed : {DialogAnswer::save, DialogAnswer::discard, DialogAnswer::cancel}) {
        QuestionDialog dialog(edit);
        dialog.show();
        settle();
        ASSERT_TRUE(dialog.button(pressed));
        dialog.button(pressed)->click();
        EXPECT_EQ(dialog.answer(), pressed);
        EXPECT_FALSE(dialog.isVisible());
    }
    QuestionDialog escaped({QStringLiteral("Delete?"), {}, QStringLiteral("Delete"), true});
    escaped.show();
    settle();
    QTest::keyClick(&escaped, Qt::Key_Escape);
    EXPECT_EQ(escaped.answer(), DialogAnswer::cancel);
    EXPECT_FALSE(escaped.isVisible());
}

}  // namespace
}  // namespace corvanta
