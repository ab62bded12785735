#pragma once
#include "Services/WallhavenService.h"

#include <QImage>
#include <QWidget>
#include <functional>

class HomeButton;

// One Wallhaven result in the Discover tab's stills row, 280 wide: its thumbnail with the
// resolution badge, its title (or "Static Wallpaper") over "Wallhaven", and an import button that
// reads Import, Importing... and then Imported when the import succeeded or Import again when it
// failed.
class StaticWallpaperCard : public QWidget {
    Q_OBJECT
public:
    using Item = WallhavenService::ScrapedWallpaper;
    // The import; it calls the completion with its outcome when the download and preview ended.
    using ImportAction = std::function<void(std::function<void(bool success)>)>;
    static constexpr int kWidth = 280;

    StaticWallpaperCard(const Item& item, ImportAction onImport, QWidget* parent = nullptr);

    const Item& item() const { return m_item; }
    // previewLargeUrl, else previewSmallUrl, else imageUrl.
    static QUrl thumbnailURL(const Item& item);
    bool isImporting() const { return m_isImporting; }
    bool isImported() const { return m_isImported; }
    bool hasThumbnail() const { return !m_thumbnail.isNull(); }
    HomeButton* importButton() const { return m_importButton; }
    void pressImport();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void updateButton();

    Item m_item;
    ImportAction m_onImport;
    bool m_isHovering = false;
    bool m_isImporting = false;
    bool m_isImported = false;
    QImage m_thumbnail;
    HomeButton* m_importButton;
};
