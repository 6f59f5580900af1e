#pragma once
// Every question a screen asks the user goes through one small interface, so that a test can
// answer it without a modal window: the program uses message boxes, a test a script of answers.

#include <QString>
#include <QStringList>

#include <QDialog>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QPushButton;
class QToolButton;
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

// A question answered with a line of text: Save gives the trimmed text, the clearing button (when
// it has a label) gives empty text, Cancel or closing gives none.
struct TextQuestion {
    QString title;
    QString text;
    QString hint;
    QString initial;             // what the field starts with
    QString clearLabel;          // "Clear", "Reset to .env"; empty: no such button
    bool secret = false;         // shown as bullets until "Show"; never in an accessible name or a log
    bool enterSaves = true;      // Enter in the field does what Save does (when Save is enabled)
    bool capitalizeWords = false;
    QString fieldName;           // the field's accessible name ("API key")
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Blocks until answered. `parent` may be null.
    virtual DialogAnswer ask(QWidget* parent, const DialogQuestion& question) = 0;
    virtual std::optional<QString> askText(QWidget* parent, const TextQuestion& question) = 0;
    // A sound recording to import (WAV, MP3, M4A, Ogg/Opus, FLAC); none when the user cancels.
    virtual std::optional<QString> chooseRecordingFile(QWidget* parent) = 0;
    // A folder of the scanner's structured reports to import; none when the user cancels.
    virtual std::optional<QString> chooseFolder(QWidget* parent, const QString& title) = 0;

    // The program's dialogs: message boxes, or what a test put in their place.
    static Dialogs& standard();
    // Tests: answers every question of the program from `dialogs` (null: message boxes again).
    static void setStandardForTesting(Dialogs* dialogs);
};

// Message boxes, modal to their parent.
class MessageBoxDialogs : public Dialogs {
public:
    DialogAnswer ask(QWidget* parent, const DialogQuestion& question) override;
    std::optional<QString> askText(QWidget* parent, const TextQuestion& question) override;
    std::optional<QString> chooseRecordingFile(QWidget* parent) override;
    std::optional<QString> chooseFolder(QWidget* parent, const QString& title) override;
};

// The window behind ask(): the title, the text as plain text, and real buttons (Cancel outlined,
// the confirming one filled, red where it destroys). As wide as its text needs, within limits, so
// that the title is never cut and the text wraps only where it must. Tests drive it unshown.
class QuestionDialog : public QDialog {
    Q_OBJECT
public:
    explicit QuestionDialog(const DialogQuestion& question, QWidget* parent = nullptr);
    // What the user chose; cancel until a button was pressed.
    DialogAnswer answer() const { return answer_; }
    // The button giving `answer`, or null when the question does not offer it.
    QPushButton* button(DialogAnswer answer) const;

    static constexpr int kNarrowest = 360;
    static constexpr int kWidest = 560;

private:
    QPushButton* addButton(const QString& label, const QString& name, const char* variant, DialogAnswer answer);

    DialogAnswer answer_ = DialogAnswer::cancel;
    std::vector<std::pair<DialogAnswer, QPushButton*>> buttons_;
};

// The window behind askText(); tests drive it without running it modally.
class TextInputDialog : public QDialog {
    Q_OBJECT
public:
    explicit TextInputDialog(const TextQuestion& question, QWidget* parent = nullptr);
    // None after Cancel (or before any answer), empty text after the clearing button, else the
    // trimmed text.
    std::optional<QString> answer() const { return answer_; }
    QLineEdit* field() const { return field_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* clearButton() const { return clear_; }
    QToolButton* showButton() const { return show_; }  // null unless the question is secret
    bool obscured() const;
    void setObscured(bool obscured);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TextQuestion question_;
    QLineEdit* field_;
    QPushButton* save_;
    QPushButton* clear_ = nullptr;
    QToolButton* show_ = nullptr;
    std::optional<QString> answer_;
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
    // Text questions: answered from their own list, first to last; none once it runs out.
    void answerTextNext(const std::optional<QString>& answer) {
        textAnswers_.push_back({answer.has_value(), answer.value_or(QString())});
    }
    std::optional<QString> askText(QWidget*, const TextQuestion& question) override {
        askedText.push_back(question);
        if (textAnswers_.empty()) return std::nullopt;
        const auto [given, text] = textAnswers_.front();
        textAnswers_.pop_front();
        if (!given) return std::nullopt;
        return text;
    }
    // File questions: answered from their own list; none once it runs out.
    void answerFileNext(const QString& path) { files_.push_back(path); }
    std::optional<QString> chooseRecordingFile(QWidget*) override {
        if (files_.empty()) return std::nullopt;
        const QString path = files_.front();
        files_.pop_front();
        return path;
    }
    std::optional<QString> chooseFolder(QWidget* parent, const QString&) override {
        return chooseRecordingFile(parent);
    }
    std::vector<DialogQuestion> asked;
    std::vector<TextQuestion> askedText;

private:
    std::deque<DialogAnswer> answers_;
    std::deque<std::pair<bool, QString>> textAnswers_;  // none as (false, "")
    std::deque<QString> files_;
};

}  // namespace corvanta
