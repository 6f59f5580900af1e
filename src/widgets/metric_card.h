#pragma once
// One figure on a white card: a coloured stripe on the left, the label in capitals, then the value
// and its caption on one baseline. A caption too long for the room beside the value goes under it,
// on up to two lines, and the card grows to hold it; only beyond that is it cut with an ellipsis.

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace corvanta {

class MetricCard : public QWidget {
    Q_OBJECT
public:
    MetricCard(const QString& label, const QString& value, const QString& caption,
               const QColor& accent = QColor(), QWidget* parent = nullptr);

    void setValue(const QString& value);
    void setCaption(const QString& caption);
    void setAccent(const QColor& accent);

    QString label() const { return label_; }
    QString value() const { return value_; }
    QString caption() const { return caption_; }
    QColor accent() const { return accent_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // Keeps the accessible name in step with what the card shows.
    void refreshAccessibleName();
    // Where the caption goes at `width`: beside the value, or the lines it takes under it.
    struct CaptionPlace {
        bool beside = true;
        QStringList lines;
    };
    CaptionPlace placeCaption(int width) const;

    QString label_, value_, caption_;
    QColor accent_;
};

}  // namespace corvanta
