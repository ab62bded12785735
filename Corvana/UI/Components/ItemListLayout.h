#pragma once
#include <QLayout>
#include <QList>

// What the program's own layouts share: the items kept in a list in the order they were added,
// deleted with the layout (their widgets stay), and one walk over them (arrange) that both tells
// the height a width needs and places them.
class ItemListLayout : public QLayout {
    Q_OBJECT
public:
    using QLayout::QLayout;
    ~ItemListLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    // The item out of the list (null for an index out of range); the rest keep their places until
    // the layout is laid out again.
    QLayoutItem* takeAt(int index) override;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override;

protected:
    // The height the items take within `rect`, placing them there when `apply` is set.
    virtual int arrange(const QRect& rect, bool apply) const = 0;

    QList<QLayoutItem*> m_items;
};
