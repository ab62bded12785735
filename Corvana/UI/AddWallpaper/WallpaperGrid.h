#pragma once
#include "Services/WallhavenService.h"
#include "UI/Components/AdaptiveGridLayout.h"

#include <QScrollArea>
#include <QSet>
#include <functional>

class WallpaperGridItem;
class QStackedWidget;

// The scrollable grid of Wallhaven results, or its loading form; reaching its end asks for the
// next page. Pictures load only for cards near the view, so few are in flight at once.
class WallpaperGrid : public QWidget {
    Q_OBJECT
public:
    WallpaperGrid(std::function<void(const QString&)> onToggle, std::function<void()> onLoadMore, QWidget* parent = nullptr);

    void setWallpapers(const QList<WallhavenService::ScrapedWallpaper>& wallpapers);
    void setSelection(const QSet<QString>& selected);
    void setLoading(bool loading);
    bool isShowingLoadingForm() const;
    QList<WallpaperGridItem*> items() const { return m_items; }
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    void checkVisible();

    std::function<void(const QString&)> m_onToggle;
    std::function<void()> m_onLoadMore;
    QStackedWidget* m_stack;
    QWidget* m_loadingForm;
    QScrollArea* m_scroll;
    AdaptiveGridLayout* m_grid;
    QWidget* m_sentinel;
    QList<WallpaperGridItem*> m_items;
    QList<WallhavenService::ScrapedWallpaper> m_wallpapers;
    QSet<QString> m_selected;
    bool m_sentinelWasVisible = false;
};
