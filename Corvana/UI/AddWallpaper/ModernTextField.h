#pragma once
#include <QLineEdit>

// A single-line field on a rounded background with a thin separator outline. Return does nothing.
class ModernTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit ModernTextField(const QString& placeholder, QWidget* parent = nullptr);
};
