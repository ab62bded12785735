#pragma once
#include <QLayout>
#include <QList>

// Items side by side at their preferred sizes, left to right, going on to a new line where the
// next one would not fit the width: a row of buttons that wraps instead of running past the edge
// of a narrow window. Lines are as tall as their tallest item.
class FlowLayout : public QLayout {
    Q_OBJECT
public:
    FlowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // All on one line.
    QSize sizeHint() const override;
    // As narrow as the widest item.
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    int m_horizontalSpacing;
    int m_verticalSpacing;
    QList<QLayoutItem*> m_items;
};
