#pragma once
#include "UI/Components/AdaptiveGridLayout.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <functional>

class DisplayWallpaperPickerItem;
class QAbstractButton;
class Wallpaper;

// The "Choose Wallpaper" sheet of one display: the whole library as tiles, the display's current
// wallpaper marked. It applies nothing: a click on a tile hands that wallpaper to `onSelect`; the
// close button (and closing the sheet any other way) runs `onDismiss`.
class DisplayWallpaperPicker : public QDialog {
    Q_OBJECT
public:
    DisplayWallpaperPicker(const QString& screenName, const QList<Wallpaper*>& wallpapers, Wallpaper* currentWallpaper,
                           std::function<void(Wallpaper&)> onSelect, std::function<void()> onDismiss,
                           const AdaptiveGridLayout::Columns& columns, QWidget* parent = nullptr);

    // The tiles in list order (none for an empty library).
    QList<DisplayWallpaperPickerItem*> items() const { return m_items; }
    QAbstractButton* closeButton() const { return m_close; }
    // The empty library's message is shown instead of the grid.
    bool showsEmptyMessage() const { return m_items.isEmpty(); }

    void reject() override;

private:
    QWidget* makeHeader(const QString& screenName);
    QWidget* makeEmptyMessage();
    QWidget* makeGrid(const QList<Wallpaper*>& wallpapers, Wallpaper* currentWallpaper,
                      const AdaptiveGridLayout::Columns& columns);

    std::function<void(Wallpaper&)> m_onSelect;
    std::function<void()> m_onDismiss;
    QList<DisplayWallpaperPickerItem*> m_items;
    QAbstractButton* m_close = nullptr;
};
