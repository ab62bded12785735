#pragma once
#include "Services/MarketplaceModels.h"
#include "UI/Discover/MarketImportState.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>

class DiscoverGIFContainer;
class HeroVideoPlayer;
class HomeButton;

// The featured item at the top of the Discover tab, 500 high across the tab: its video looping
// muted (or its GIF over the poster, or its still poster) under a darkening shade, its title, what
// it is ("Video" or "Image" • "From Community"), "Import Wallpaper" (Importing..., Imported) and,
// when an upload action is given, "Upload Your Own". The import state follows "marketImportDone"
// for its item: Imported on success, Import again after a failure.
class MarketplaceHeroSection : public QWidget {
    Q_OBJECT
public:
    using Item = MarketplaceModels::Wallpaper;
    static constexpr int kHeight = 500;

    MarketplaceHeroSection(const Item& item, std::function<void()> onImport, std::function<void()> onUpload,
                           QWidget* parent = nullptr);

    // The video to loop: videoPreviewURL, else a video previewURL, else a video assetURL.
    static std::optional<QUrl> videoURL(const Item& item);
    static bool isVideo(const Item& item);
    // posterURL, else previewURL.
    static QUrl posterURL(const Item& item);

    const Item& item() const { return m_item; }
    bool isImporting() const { return m_import.isImporting(); }
    bool isImported() const { return m_import.isImported(); }
    void pressImport();

    // Made after the hero's first paint (null before).
    HeroVideoPlayer* videoPlayer() const { return m_player; }
    DiscoverGIFContainer* gifPreview() const { return m_gif; }
    HomeButton* importButton() const { return m_importButton; }
    HomeButton* uploadButton() const { return m_uploadButton; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    class Overlay;
    void updateImportButton();
    void layoutChildren();
    void startVideo();

    Item m_item;
    std::function<void()> m_onImport;
    MarketImportState m_import;
    QImage m_poster;
    std::optional<QUrl> m_video;
    HeroVideoPlayer* m_player = nullptr;
    DiscoverGIFContainer* m_gif = nullptr;
    Overlay* m_overlay;
    QWidget* m_buttonRow;
    HomeButton* m_importButton;
    HomeButton* m_uploadButton = nullptr;
};
