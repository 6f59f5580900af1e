#pragma once

#include "services/growth_chart.h"

#include <QWidget>

#include <vector>

namespace corvanta {

// The growth charts under the biometry in the report editor: the same drawing as the PDF's chart
// page, four charts in a row on a wide window and two by two on a narrow one, the reference named
// under them. Its height follows its width.
class GrowthChartPanel : public QWidget {
    Q_OBJECT
public:
    explicit GrowthChartPanel(QWidget* parent = nullptr);

    void setCharts(std::vector<GrowthChart> charts);
    const std::vector<GrowthChart>& charts() const { return charts_; }

    // Four charts a row from this width on, two below it.
    static constexpr int kFourColumnWidth = 880;
    int columns() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<GrowthChart> charts_;
};

}  // namespace corvanta
