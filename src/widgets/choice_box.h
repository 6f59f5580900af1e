#pragma once
// The theme's drop-down list: the filled #DCE3EC box of the text inputs with a chevron of the icon
// font at its end, a lighter box when disabled.

#include <QComboBox>

namespace corvanta {

class ChoiceBox : public QComboBox {
    Q_OBJECT
public:
    explicit ChoiceBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvanta
