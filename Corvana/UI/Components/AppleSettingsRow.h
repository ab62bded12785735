#pragma once
// On Linux: a Qt widget drawn in the app's own settings style.
#include <QVBoxLayout>
#include <QWidget>

// Names a row in the settings code; shows its content unchanged.
class AppleSettingsRow : public QWidget {
    Q_OBJECT
public:
    explicit AppleSettingsRow(QWidget* content, QWidget* parent = nullptr) : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }
};
