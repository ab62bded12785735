#pragma once
#include "UI/Components/NewWallpaperViewModel.h"

#include <QPointer>
#include <QWidget>

class HomeButton;
class QLineEdit;
class QStackedLayout;

// The whole content of the main window: the Home, Discover, Displays and Settings tabs, full size
// on black, under a small capsule tab bar floating in the top right corner. On Home and Discover
// the bar also holds the magnifier that opens the "Search..." field shared by both tabs. Switching
// tabs builds the new tab afresh; the search and the Home filter survive.
class NewWallpaperView : public QWidget {
    Q_OBJECT
public:
    using Tab = ::Tab;
    using WallpaperFilter = ::WallpaperFilter;

    explicit NewWallpaperView(QWidget* parent = nullptr);

    NewWallpaperViewModel* model() const { return m_model; }
    QWidget* currentTabContent() const { return m_content; }
    QWidget* tabBar() const { return m_bar; }
    HomeButton* tabButton(Tab tab) const;
    HomeButton* searchButton() const { return m_searchButton; }
    QLineEdit* searchField() const { return m_searchField; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* event) override;

private:
    void showTab(Tab tab);
    void updateBar();
    void placeBar();
    // Where the tab's screen goes: the whole view below the bar.
    QRect contentRect() const;

    NewWallpaperViewModel* m_model;
    QPointer<QWidget> m_content;
    QWidget* m_bar;
    QList<HomeButton*> m_tabButtons;
    HomeButton* m_searchButton;
    QLineEdit* m_searchField;
};
