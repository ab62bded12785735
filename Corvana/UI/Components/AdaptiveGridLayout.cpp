/*
 * Places items row by row in columns sized by fit. arrange both measures and places: with apply
 * false it only returns the total height, and with apply true it also sets each item's geometry. A
 * row is as tall as its tallest item.
 */
#include "AdaptiveGridLayout.h"

#include <QWidget>
#include <algorithm>

AdaptiveGridLayout::Fit AdaptiveGridLayout::fit(const Columns& columns, int width)
{
    const int minimum = std::max(1, columns.minimum);
    // Example: width 500, minimum 150 and spacing 10 give 510 / 160 = 3 columns, and share = (500
    // - 20) / 3 = 160.
    const int count = columns.count > 0 ? columns.count : std::max(1, (width + columns.spacing) / (minimum + columns.spacing));
    const int share = (width - columns.spacing * (count - 1)) / count;
    // The width is clamped from the minimum (or the whole width when that is smaller, never below
    // 1) up to max(maximum, minimum), so a maximum of 0 caps columns at the minimum.
    return {count, std::clamp(share, std::min(minimum, std::max(width, 1)), std::max(columns.maximum, minimum))};
}

AdaptiveGridLayout::AdaptiveGridLayout(const Columns& columns, int rowSpacing, QWidget* parent)
    : ItemListLayout(parent), m_columns(columns), m_rowSpacing(rowSpacing)
{
}

void AdaptiveGridLayout::clear()
{
    // Deletes each item's widget as well as the item itself.
    while (QLayoutItem* item = takeAt(0)) {
        delete item->widget();
        delete item;
    }
    invalidate();
}

QSize AdaptiveGridLayout::sizeHint() const
{
    // The hint is one column at its minimum width.
    const int width = m_columns.minimum;
    return {width, heightForWidth(width)};
}

QSize AdaptiveGridLayout::minimumSize() const { return {std::max(1, m_columns.minimum), 0}; }

int AdaptiveGridLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const Fit f = fit(m_columns, area.width());
    // The columns in use are centred: a single row of fewer items than columns sits in the middle,
    // under a centred title, instead of at the left.
    const int inUse = std::max(1, std::min(f.count, int(m_items.size())));
    const int used = inUse * f.width + (inUse - 1) * m_columns.spacing;
    const int left = area.left() + std::max(0, (area.width() - used) / 2);
    int y = area.top();
    for (int row = 0; row * f.count < m_items.size(); ++row) {
        int rowHeight = 0;
        for (int column = 0; column < f.count; ++column) {
            const int index = row * f.count + column;
            if (index >= m_items.size())
                break;
            QLayoutItem* item = m_items[index];
            const int height = item->hasHeightForWidth() ? item->heightForWidth(f.width) : item->sizeHint().height();
            rowHeight = std::max(rowHeight, height);
            if (apply)
                item->setGeometry(QRect(left + column * (f.width + m_columns.spacing), y, f.width, height));
        }
        // Each row moves y down by its tallest item plus the row spacing.
        y += rowHeight + m_rowSpacing;
    }
    // Removes the spacing added after the last row.
    if (!m_items.isEmpty())
        y -= m_rowSpacing;
    // The returned height includes the top and bottom margins.
    return y - area.top() + contentsMargins().top() + contentsMargins().bottom();
}
