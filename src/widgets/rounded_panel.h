#pragma once
// A plain panel with the theme's corners, filled with one colour: the card behind a form, the
// surface behind a table.

#include "theme/app_theme.h"

#include <QWidget>

namespace corvanta {

class RoundedPanel : public QWidget {
    Q_OBJECT
public:
    explicit RoundedPanel(QColor fill = AppTheme::card, QWidget* parent = nullptr) : QWidget(parent), fill_(fill) {}
    // A bar of `width` pixels in `colour` along the leading edge (a note that asks for attention).
    void setLeadingBar(QColor colour, int width) {
        bar_ = colour;
        barWidth_ = width;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QColor bar_;
    int barWidth_ = 0;
};

}  // namespace corvanta
