#pragma once
// On Linux: a Qt Widgets view drawn in the app's own dark settings style.
#include <QWidget>

class AppleCacheManagementViewModel;
class QLabel;
class QPushButton;
class SmallSpinner;

// The settings' cache section: the cache size in large type, a "Clear Caches" button with a
// spinner while it runs, the freed amount for a few seconds after a clear, and a footnote.
class AppleCacheManagementView : public QWidget {
    Q_OBJECT
public:
    explicit AppleCacheManagementView(QWidget* parent = nullptr);

    AppleCacheManagementViewModel& model() const { return *m_model; }
    QLabel* sizeLabel() const { return m_size; }
    QPushButton* clearButton() const { return m_clear; }
    QWidget* resultLine() const { return m_result; }
    QLabel* resultLabel() const { return m_resultText; }
    SmallSpinner* spinner() const { return m_spinner; }

protected:
    void showEvent(QShowEvent*) override;

private:
    void applyState();

    AppleCacheManagementViewModel* m_model;
    QLabel* m_size;
    QPushButton* m_clear;
    SmallSpinner* m_spinner;
    QWidget* m_result;
    QLabel* m_resultText;
};
