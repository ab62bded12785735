#pragma once
// On Linux: a Qt widget drawn in the app's own settings style.
#include <QWidget>

class QLabel;

// A statistic: a dim title on the left, its value on the right.
class AppleStatRow : public QWidget {
    Q_OBJECT
public:
    AppleStatRow(const QString& title, const QString& value, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QString value() const;

private:
    QLabel* m_value;
};
