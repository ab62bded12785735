#pragma once
#include "Services/MarketplaceModels.h"

#include "UI/Discover/GIFPreviewContainer.h"
#include "UI/Discover/MarketImportState.h"
#include "UI/Discover/PreviewVideoPlayer.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>

class EnlargedGIFContainer;
class HomeButton;
class PreviewVideoPlayer;

// The enlarged preview of one marketplace item, 800 x 550: its title and first three tags with a
// close button; the media area, black for 0.15 s, then the poster (fitted; "Failed to load
// preview" when it cannot be had), replaced at 0.4 s by the GIF or the muted looping video when
// the item has one; and the kind of wallpaper with "Import Wallpaper", which follows
// "marketImportDone" for the item (Imported on success, Import again after a failure).
class MarketplacePreviewSheet : public QWidget {
    Q_OBJECT
public:
    using Item = MarketplaceModels::Wallpaper;
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 550;
    static constexpr int kMinimumWidth = 560;
    static constexpr int kMinimumHeight = 400;

    MarketplacePreviewSheet(const Item& item, std::function<void()> onImport, std::function<void()> onDismiss,
                            QWidget* parent = nullptr);
    ~MarketplacePreviewSheet() override;

    // The footer's test: a video asset, or a video or GIF preview.
    static bool isVideoWallpaper(const Item& item);

    const Item& item() const { return m_item; }
    bool showContent() const { return m_showContent; }
    bool showAnimatedPreview() const { return m_showAnimatedPreview; }
    bool isImporting() const { return m_import.isImporting(); }
    bool isImported() const { return m_import.isImported(); }
    bool posterFailed() const { return m_posterFailed; }
    QWidget* mediaArea() const;
    EnlargedGIFContainer* gifPreview() const { return m_gif; }
    PreviewVideoPlayer* videoPlayer() const { return m_video; }
    // The preview "video" could not be played (not a video, or gone): the poster stays, with a line
    // saying so.
    bool videoFailed() const { return m_videoFailed; }
    static QString videoFailureText() { return QStringLiteral("The preview video cannot be played."); }
    HomeButton* importButton() const { return m_importButton; }
    HomeButton* closeButton() const { return m_closeButton; }
    void pressImport();
    // Stops the video and the animation at once (the sheet is closing).
    void cleanup();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    class Media;
    void reveal();
    void revealAnimated();
    void updateImportButton();

    Item m_item;
    std::function<void()> m_onImport;
    MarketImportState m_import;
    bool m_showContent = false;
    bool m_showAnimatedPreview = false;
    bool m_posterFailed = false;
    bool m_posterLoaded = false;
    bool m_videoFailed = false;
    QImage m_poster;
    Media* m_media;
    QPointer<EnlargedGIFContainer> m_gif;
    QPointer<PreviewVideoPlayer> m_video;
    HomeButton* m_importButton;
    HomeButton* m_closeButton;
};
