/*
 * Keeps layout items in insertion order, deletes them with the layout, and hands setGeometry on to
 * the subclass's arrange with apply set.
 */
#include "ItemListLayout.h"

ItemListLayout::~ItemListLayout()
{
    // The qualified call uses the base takeAt, so no subclass override (such as FlowLayout's
    // invalidate) runs during destruction.
    while (QLayoutItem* item = ItemListLayout::takeAt(0))
        delete item;
}

void ItemListLayout::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* ItemListLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

void ItemListLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}
