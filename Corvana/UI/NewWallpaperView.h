#pragma once
#include <QWidget>

// The whole content of the main window: the Home, Discover, Displays and Settings tabs under a
// small tab bar in the top right corner. Reads the library through the shared store container.
class NewWallpaperView : public QWidget {
    Q_OBJECT
public:
    explicit NewWallpaperView(QWidget* parent = nullptr);
};
