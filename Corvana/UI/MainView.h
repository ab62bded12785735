#pragma once
#include <QWidget>

class NewWallpaperView;

// The root view of every main window: the tab container of the main window. It also answers the
// "showPreferences" notification.
class MainView : public QWidget {
    Q_OBJECT
public:
    explicit MainView(QWidget* parent = nullptr);

    NewWallpaperView* content() const { return m_content; }

private:
    NewWallpaperView* m_content = nullptr;
};
