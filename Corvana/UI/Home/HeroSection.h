#pragma once
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class CachedHeroImage;
class HeroVideoPlayer;
class HomeButton;
#include "Models/Wallpaper.h"

// The big card at the top of the Home tab: the hero's video looping muted (or its picture),
// shaded towards the bottom, with its category, title, resolution and size, "Set Wallpaper" (all
// displays, recorded), "Add Wallpaper" when an add action is given, the favourite heart, and the
// previous and next arrows. 500 high; follows the record's changes.
class HeroSection : public QWidget {
    Q_OBJECT
public:
    HeroSection(Wallpaper* wallpaper, std::function<void()> onNext, std::function<void()> onPrev,
                std::function<void()> onAddWallpaper, QWidget* parent = nullptr);

    static constexpr int kHeight = 500;

    static bool isVideo(const Wallpaper& w);
    // The generated video; else, for a video image URL, the source URL or the image URL.
    static std::optional<QUrl> videoURL(const Wallpaper& w);
    // What the player is given: the video URL, or, when that is a web address (the player reads
    // files only), the wallpaper's local copy of the video.
    static std::optional<QUrl> playableURL(const Wallpaper& w);
    // The resolution, "Unknown" without one.
    static QString resolutionText(const Wallpaper& w);
    // The file size in the usual file units, "Unknown Size" when missing or below 1.
    static QString fileSizeText(const Wallpaper& w);

    Wallpaper* wallpaper() const { return m_wallpaper; }
    // Another hero: the player keeps playing when the video URL stays the same.
    void setWallpaper(Wallpaper* wallpaper);

    HeroVideoPlayer* videoPlayer() const { return m_player; }
    CachedHeroImage* image() const { return m_image; }
    HomeButton* setWallpaperButton() const { return m_setButton; }
    HomeButton* addWallpaperButton() const { return m_addButton; }
    HomeButton* favoriteButton() const { return m_favoriteButton; }
    HomeButton* previousButton() const { return m_prevButton; }
    HomeButton* nextButton() const { return m_nextButton; }
    // Where the information block (kind label, title, size) begins, in the hero's coordinates.
    int infoTop() const;

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    class Overlay;
    void refresh();
    void layoutChildren();

    QPointer<Wallpaper> m_wallpaper;
    QMetaObject::Connection m_watch;
    HeroVideoPlayer* m_player = nullptr;
    CachedHeroImage* m_image = nullptr;
    Overlay* m_overlay;
    HomeButton* m_setButton;
    HomeButton* m_addButton = nullptr;
    HomeButton* m_favoriteButton;
    HomeButton* m_prevButton;
    HomeButton* m_nextButton;
    QWidget* m_buttonRow;
};
