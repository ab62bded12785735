#pragma once
#include <QAbstractButton>
#include <functional>

// One text button of the popover's footer: the title fills the offered space, brighter and on a
// faint fill while the pointer is over it.
class FooterBtn : public QAbstractButton {
    Q_OBJECT
public:
    FooterBtn(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

    bool hovered() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    std::function<void()> m_action;
    bool m_hovered = false;
};
