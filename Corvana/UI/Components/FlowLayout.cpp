/*
 * Places items left to right at their size hints and wraps to a new line when the next item would
 * pass the right edge. The single arrange walk serves both heightForWidth (apply false, measure
 * only) and setGeometry (apply true, place items). Items on a line are held back until the line's
 * height is known, so each can be centred vertically on it.
 */
#include "FlowLayout.h"

#include <QWidget>
#include <algorithm>

FlowLayout::FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : ItemListLayout(parent), m_horizontalSpacing(horizontalSpacing), m_verticalSpacing(verticalSpacing)
{
    // Starts with no margins; callers can set their own.
    setContentsMargins(0, 0, 0, 0);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = ItemListLayout::takeAt(index);
    // Invalidates the layout so the remaining items are laid out again without the gap.
    invalidate();
    return item;
}

QSize FlowLayout::sizeHint() const
{
    int width = 0, height = 0, shown = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // Hidden (empty) items are skipped, and spacing is counted only between shown items.
        width += hint.width() + (shown++ > 0 ? m_horizontalSpacing : 0);
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize()).expandedTo(QSize(item->sizeHint().width(), 0));
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.left(), y = area.top(), lineHeight = 0;
    // The items of the line being laid, placed once the line's height is known (each is centred
    // on it).
    QList<QPair<QLayoutItem*, QRect>> line;
    const auto finishLine = [&] {
        if (apply)
            for (const auto& [item, r] : line)
                item->setGeometry(QRect(r.left(), y + (lineHeight - r.height()) / 2, r.width(), r.height()));
        line.clear();
    };
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        // The hint is capped at the area's width and then raised to the item's minimum, so a very
        // wide item is shrunk but never below its minimum.
        const QSize hint = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX)).expandedTo(item->minimumSize());
        // QRect's right() is left + width - 1, hence the + 1. Example: area 0..99, x 60 and width
        // 40 gives 100 > 100, which fits. The check on an empty line puts an item that is too wide
        // alone on its line.
        if (!line.isEmpty() && x + hint.width() > area.right() + 1) {
            finishLine();
            // The next line starts below the tallest item of the finished line.
            y += lineHeight + m_verticalSpacing;
            x = area.left();
            lineHeight = 0;
        }
        line.append({item, QRect(QPoint(x, 0), hint)});
        x += hint.width() + m_horizontalSpacing;
        lineHeight = std::max(lineHeight, hint.height());
    }
    finishLine();
    // y already includes the top margin, so the result runs from rect's top to the last line's
    // bottom plus the bottom margin. With no shown items this is just the two vertical margins.
    return y + lineHeight - rect.top() + contentsMargins().bottom();
}
