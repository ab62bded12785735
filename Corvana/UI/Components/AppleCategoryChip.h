#pragma once
// On Linux: a painted Qt button in the app's own style.
#include <QAbstractButton>
#include <functional>

// A selectable category chip. It never changes its own selection: the owner decides it through
// setSelected and the action.
class AppleCategoryChip : public QAbstractButton {
    Q_OBJECT
public:
    AppleCategoryChip(const QString& title, bool isSelected, std::function<void()> action, QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QColor fillColor() const;
    QColor textColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_selected;
};
