#pragma once
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

#include "Models/Wallpaper.h"

// The state and decisions of one library card: where its thumbnail comes from, when the
// wallpaper's preview must be made again, the rename rule and the "Show in File Manager" target.
// Thumbnails come from the shared ThumbnailCache; a held thumbnail is never replaced by a later
// load. Main thread only.
class WallpaperCardModel : public QObject {
    Q_OBJECT
public:
    explicit WallpaperCardModel(Wallpaper* wallpaper, QObject* parent = nullptr);

    Wallpaper* wallpaper() const { return m_wallpaper; }

    // "<Application data>/Corvana/Wallpapers", never created here; empty when unknown.
    static QString wallpapersFolder();
    // The first of: a local, still preview that exists; the base file's "_preview.png" or ".png"
    // in the Wallpapers folder; a still preview URL as it is; the image URL.
    static QUrl effectivePreviewURL(const Wallpaper& w);
    static bool needsPreviewGeneration(const Wallpaper& w);
    // Whether the preview is due to be made again (read after the localFileURL repair).
    static bool regenerationDue(const Wallpaper& w);
    static bool isStaticImage(const Wallpaper& w);
    // The file "Show in File Manager" reveals, when there is one and it exists.
    static std::optional<QString> showInFinderTarget(const Wallpaper& w);
    // The name a rename passes on: none for an empty or unchanged name.
    static std::optional<QString> acceptedRename(const Wallpaper& w, const QString& newName);

    // The card came on screen: loads the thumbnail, then makes the preview again when due.
    void appear();
    // The card left the screen: a pending preview job is dropped.
    void disappear();
    void loadCachedThumbnail();
    void regeneratePreviewIfNeeded();

    const QImage& cachedThumbnail() const { return m_cachedThumbnail; }
    // What the card shows when the cache has nothing: the preview fetched from its web address
    // (or a local file the cache could not read), filled into 280 x 160; null until it arrives.
    const QImage& fallbackImage() const { return m_fallbackImage; }
    // The picture to draw: the cached thumbnail, else the fallback.
    const QImage& shownImage() const { return m_cachedThumbnail.isNull() ? m_fallbackImage : m_cachedThumbnail; }
    bool isLoadingFallback() const { return m_fallbackPending; }
    bool isLoadingThumbnail() const { return m_isLoadingThumbnail; }
    bool hasPendingPreviewTask() const { return m_previewTaskPending; }
    int refreshCount() const { return m_refreshCount; }

    // Reveals the target in the file manager (org.freedesktop.FileManager1.ShowItems).
    static bool showInFinder(const QString& path);

Q_SIGNALS:
    void thumbnailChanged();
    // The preview was made again: the thumbnail area is rebuilt.
    void refreshed();

private:
    QPointer<Wallpaper> m_wallpaper;
    QImage m_cachedThumbnail;
    bool m_isLoadingThumbnail = false;
    bool m_loadAgain = false;
    QImage m_fallbackImage;
    QUrl m_fallbackURL;
    bool m_fallbackPending = false;
    void loadFallback(const QUrl& url);
    bool m_previewTaskPending = false;
    quint64 m_previewTaskId = 0;
    int m_refreshCount = 0;
};
