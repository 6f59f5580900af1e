#pragma once
// Every question a screen asks the user goes through one small interface, so that a test can
// answer it without a modal window: the program uses message boxes, a test a script of answers.

#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

class QWidget;

namespace corvanta {

// The buttons a question may offer; the answer is one of them, or cancel when the window was
// closed any other way.
enum class DialogAnswer { confirm, discard, save, cancel };

struct DialogQuestion {
    QString title;
    QString text;
    QString confirmLabel;         // the button that goes on ("Finalize", "Delete"); empty: none
    bool destructive = false;     // the confirm button is red
    bool offersSaveDiscard = false;  // Save / Discard / Cancel instead of confirm / Cancel
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Blocks until answered. `parent` may be null.
    virtual DialogAnswer ask(QWidget* parent, const DialogQuestion& question) = 0;

    // The program's dialogs: message boxes, or what a test put in their place.
    static Dialogs& standard();
    // Tests: answers every question of the program from `dialogs` (null: message boxes again).
    static void setStandardForTesting(Dialogs* dialogs);
};

// Message boxes, modal to their parent.
class MessageBoxDialogs : public Dialogs {
public:
    DialogAnswer ask(QWidget* parent, const DialogQuestion& question) override;
};

// Answers from a list, first to last; cancel once the list runs out. Keeps every question asked.
class ScriptedDialogs : public Dialogs {
public:
    void answerNext(DialogAnswer answer) { answers_.push_back(answer); }
    DialogAnswer ask(QWidget*, const DialogQuestion& question) override {
        asked.push_back(question);
        if (answers_.empty()) return DialogAnswer::cancel;
        const DialogAnswer a = answers_.front();
        answers_.pop_front();
        return a;
    }
    std::vector<DialogQuestion> asked;

private:
    std::deque<DialogAnswer> answers_;
};

}  // namespace corvanta
