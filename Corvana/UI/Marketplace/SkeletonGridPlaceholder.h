#pragma once
#include "UI/Components/AdaptiveGridLayout.h"

#include <QWidget>

class QVariantAnimation;

// Nine grey cells, 120 points high, in the given columns, with a light band sweeping across each
// every 1.5 s while on screen: what a grid shows while it loads.
class SkeletonGridPlaceholder : public QWidget {
    Q_OBJECT
public:
    static constexpr int cellCount = 9;
    static constexpr int cellHeight = 120;

    explicit SkeletonGridPlaceholder(const AdaptiveGridLayout::Columns& columns, QWidget* parent = nullptr);

    // Three equal flexible columns (at least 10 wide, 12 apart): what both creators use.
    static AdaptiveGridLayout::Columns threeColumns();
    QList<QWidget*> cells() const { return m_cells; }
    // Where the sweep is, 0 to 1.
    double phase() const { return m_phase; }
    bool isAnimating() const;

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QList<QWidget*> m_cells;
    QVariantAnimation* m_sweep;
    double m_phase = 0;
};
