#pragma once
// The search field the list screens open with: a rounded box holding a magnifier and a borderless
// line edit that takes the rest of the width.

#include "widgets/rounded_panel.h"

class QLineEdit;

namespace corvanta {

class SearchBox : public RoundedPanel {
public:
    // `editName` is the line edit's object name (tests and the keyboard find it by that).
    SearchBox(const QString& placeholder, const QString& editName, QWidget* parent = nullptr);
    QLineEdit* edit() const { return edit_; }

protected:
    // The box's edge, and the focus ring while its line edit has the keyboard.
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* edit_;
};

}  // namespace corvanta
