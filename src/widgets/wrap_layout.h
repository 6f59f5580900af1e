#pragma once
// A layout that places its items left to right and starts a new row when the next one does not
// fit. Each item is as wide as it asks to be, unless a width rule gives it another width for the
// space available (the form's fields take the whole width or half of it).

#include <QLayout>
#include <QList>

#include <functional>

namespace corvanta {

class WrapLayout : public QLayout {
public:
    // The width for the item at `index` when `available` pixels are free in a row; a negative
    // width means "as wide as it asks".
    using WidthRule = std::function<int(int index, int available)>;

    explicit WrapLayout(int spacing = 8, QWidget* parent = nullptr);
    ~WrapLayout() override;

    void setWidthRule(WidthRule rule) { rule_ = std::move(rule); }
    // Centres each item vertically in its row (default: at the row's top).
    void setRowsCentred(bool centred) { centred_ = centred; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int spacing_;
    WidthRule rule_;
    bool centred_ = false;
};

}  // namespace corvanta
