#pragma once
#include "ItemListLayout.h"

// Items side by side at their preferred sizes, left to right, going on to a new line where the
// next one would not fit the width: a row of buttons that wraps instead of running past the edge
// of a narrow window. Lines are as tall as their tallest item.
class FlowLayout : public ItemListLayout {
    Q_OBJECT
public:
    FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent = nullptr);

    // Taking an item lays the rest out again.
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    // All on one line.
    QSize sizeHint() const override;
    // As narrow as the widest item.
    QSize minimumSize() const override;

private:
    int arrange(const QRect& rect, bool apply) const override;

    int m_horizontalSpacing;
    int m_verticalSpacing;
};
