#pragma once
// Text from outside the program (names and hospital ids people typed, what the reporting service or
// the system says, file paths) is shown as it is written: never read as markup, never as a shortcut
// key. Labels decide it once for the whole program, those inside Qt's own dialogs included; a
// button or menu entry that shows outside text takes it through asButtonText.

#include <QLabel>
#include <QString>

class QApplication;

namespace corvanta {

// From now on every label `app` shows reads its text as plain text, whatever format it was given:
// a stored name holding "<a href=…>" is those characters, not a live link. The only labels left
// rich are those given their markup through setOwnMarkup. Installing it twice does nothing more.
void showLabelsAsPlainText(QApplication& app);

// Shows `html`, markup the program writes itself, as rich text: a reference that reads as a link,
// say. Every outside text inside it must be escaped (QString::toHtmlEscaped). The plain-text rule
// above leaves such a label as it is.
void setOwnMarkup(QLabel* label, const QString& html);
// Whether `label` shows markup the program wrote (setOwnMarkup).
bool showsOwnMarkup(const QLabel* label);

// `text` as a button's or a menu entry's text: each "&" stands for itself instead of marking the
// next character as the shortcut key.
QString asButtonText(QString text);

// A label for outside text of any length in a space of at most `maxLines` lines: the text wraps,
// and where it would need more lines it ends with "…" instead of being cut through a line. The
// whole text stays available as the tool tip.
class ClampedLabel : public QLabel {
public:
    explicit ClampedLabel(int maxLines, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void clamp();

    int maxLines_;
    QString full_;
};

}  // namespace corvanta
