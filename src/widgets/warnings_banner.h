#pragma once
// The reporting service's notes on a report, the program's own checks of it (clinical findings to
// review, checks of the dictated figures, each group headed as such) and a request for a manual
// review, above the editor's content: amber when a review is requested, neutral otherwise. The user may dismiss it
// for as long as the editor stays open; notes that change afterwards bring it back.

#include <QStringList>
#include <QWidget>

class QLabel;

namespace corvanta {

class WarningsBanner : public QWidget {
    Q_OBJECT
public:
    explicit WarningsBanner(QWidget* parent = nullptr);

    // Shows these notes; a dismissed banner comes back only when they differ from those dismissed.
    void setWarnings(const QStringList& warnings, bool manualReviewRequired);
    bool dismissed() const { return dismissed_; }
    // Whether the banner has something to show and was not dismissed.
    bool showing() const;
    QString title() const;
    QString body() const;
    void dismiss();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QStringList warnings_;
    bool manual_ = false;
    bool dismissed_ = false;
    QLabel* icon_;
    QLabel* title_;
    QLabel* body_;
    QWidget* close_;
};

}  // namespace corvanta
