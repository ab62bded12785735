#pragma once
#include <QDialog>
#include <functional>

class QAbstractButton;

// The category sheet: ten popular names; choosing one puts it into the search field and closes.
class PopularSitesView : public QDialog {
    Q_OBJECT
public:
    PopularSitesView(std::function<void(const QString&)> choose, QWidget* parent = nullptr);
    QList<QAbstractButton*> rows() const { return m_rows; }
    QAbstractButton* closeButton() const { return m_close; }

private:
    QList<QAbstractButton*> m_rows;
    QAbstractButton* m_close;
};
