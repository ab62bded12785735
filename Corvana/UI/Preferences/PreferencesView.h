#pragma once
#include "PreferencesViewModel.h"

#include <QPointer>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;
class QAbstractButton;

// The settings screen: a sidebar of five tabs (General, Displays, Integrations, Automation, About)
// and the selected tab's content, which scrolls. Each tab is built when it is selected and holds
// nothing once another is; every control acts at once through the view model.
class PreferencesView : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesView(QWidget* parent = nullptr);

    PreferencesViewModel* model() const { return m_model; }
    // The content of the selected tab.
    QWidget* content() const { return m_content; }
    QAbstractButton* sidebarButton(PreferencesViewModel::Tab tab) const;
    // Keeps the tab's content below this height of the parent (the bottom of a floating bar over
    // the view), however the parent places the view.
    void keepContentBelow(int parentY);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QWidget* makeSidebar();
    void showSelectedTab();
    void markSelectedItem();

    PreferencesViewModel* m_model;
    QList<QAbstractButton*> m_sidebarButtons;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_contentColumn = nullptr;
    int m_keepBelow = 0;
    QPointer<QWidget> m_content;
    bool m_appeared = false;
};

// The tab contents, each a column of settings groups over the view model.
namespace PreferencesTabs {
QWidget* general(PreferencesViewModel& model);
QWidget* displays(PreferencesViewModel& model);
QWidget* integrations(PreferencesViewModel& model);
QWidget* automation(PreferencesViewModel& model);
QWidget* about(PreferencesViewModel& model);

// Shared pieces of the tabs.
QWidget* tabColumn(const QList<QWidget*>& groups);
QWidget* divider();
QWidget* rowLabel(const QString& title, const QString& subtitle);
}
