#pragma once
// The theme's drop-down list: the filled #DCE3EC box of the text inputs with a chevron of the icon
// font at its end, a lighter box when disabled.

#include <QComboBox>

class QApplication;

namespace corvanta {

// How every drop-down list of the program behaves, ChoiceBox or not: the mouse wheel changes a
// list only while it has the keyboard focus (over any other, the wheel scrolls the page under the
// pointer, as a newcomer expects), the wheel does not take the focus, and a value chosen with the
// arrow keys while the list is closed is said to a screen reader. Idempotent.
void settleChoiceBoxes(QApplication& app);

class ChoiceBox : public QComboBox {
    Q_OBJECT
public:
    explicit ChoiceBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvanta
