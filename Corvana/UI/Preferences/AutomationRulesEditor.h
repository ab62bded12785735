#pragma once
#include "Services/AutomationManager.h"

#include <QWidget>

class AutomationRulesEditorModel;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QListWidget;
class QVBoxLayout;

// The automation's rules editor: the running applications with a search field, the selected one
// with "Pause when this app is active", and "Paused Apps" with a remove button each.
class AutomationRulesEditor : public QWidget {
    Q_OBJECT
public:
    explicit AutomationRulesEditor(QList<AutomationManager::Rule>* rules, QWidget* parent = nullptr);
    AutomationRulesEditor(AutomationRulesEditorModel* model, QWidget* parent = nullptr);

    AutomationRulesEditorModel* model() const { return m_model; }
    QLineEdit* searchField() const { return m_search; }
    QListWidget* appList() const { return m_apps; }
    QAbstractButton* pauseSwitch() const { return m_pause; }
    QWidget* pausedList() const { return m_paused; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AutomationRulesEditorModel* m_model;
    QLineEdit* m_search = nullptr;
    QListWidget* m_apps = nullptr;
    QLabel* m_selection = nullptr;
    QAbstractButton* m_pause = nullptr;
    QWidget* m_paused = nullptr;
    QVBoxLayout* m_pausedLayout = nullptr;
};
