#pragma once
#include "ItemListLayout.h"

// A grid whose columns adapt to the width: as many columns of at least `minimum` as fit, each
// stretched up to `maximum`; rows as tall as their tallest item (heightForWidth is honoured). The
// columns in use are centred when they cannot fill the width (fewer items than columns use fewer).
class AdaptiveGridLayout : public ItemListLayout {
    Q_OBJECT
public:
    struct Columns {
        int minimum = 0;
        int maximum = 0;
        int spacing = 0;
        int count = 0; // a fixed number of equal columns; 0: as many as fit
    };
    // The number of columns and their width for `width` available.
    struct Fit {
        int count = 1;
        int width = 0;
    };
    static Fit fit(const Columns& columns, int width);

    AdaptiveGridLayout(const Columns& columns, int rowSpacing, QWidget* parent = nullptr);
    // Removes and deletes every item and its widget.
    void clear();

    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    int arrange(const QRect& rect, bool apply) const override;

    Columns m_columns;
    int m_rowSpacing;
};
