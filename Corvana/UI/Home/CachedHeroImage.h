#pragma once
#include <QImage>
#include <QUrl>
#include <QWidget>
#include <optional>

// The hero's still picture at a fixed size, drawn to fill (aspect kept; the card clips). Decoded
// pictures are shared by every instance in one process-wide cache keyed by the URL's full text, at
// most 21 of them: an insertion into a full cache first drops five entries. While the picture
// loads the preview is shown, else a grey rectangle. A later load of the same key cancels the
// earlier one; a picture arriving after the view moved to another URL is cached but not shown.
// The cache empties itself on "cachesCleared" when its "aggressive" value is true.
class CachedHeroImage : public QWidget {
    Q_OBJECT
public:
    CachedHeroImage(const QUrl& imageURL, const std::optional<QUrl>& previewURL, const QSize& size,
                    QWidget* parent = nullptr);

    const QUrl& imageURL() const { return m_imageURL; }
    // A new URL: the cached picture at once, else the preview until it loads.
    void setImageURL(const QUrl& url, const std::optional<QUrl>& previewURL);
    void setDisplaySize(const QSize& size);
    const QImage& loadedImage() const { return m_loadedImage; }
    const QImage& previewImage() const { return m_previewImage; }

    static constexpr int kMaxEntries = 21;
    static qsizetype cacheCount();
    static bool isCached(const QString& key);
    static qsizetype runningLoads();
    static void setCache(const QImage& image, const QUrl& url);
    static void clearCache();
    // Registers the "cachesCleared" observer once for all instances (the first shown does).
    static void setupNotificationObserver();

Q_SIGNALS:
    void imageLoaded();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void loadImage();
    void loadPreview();
    static void cancelLoading(const QString& key);

    QUrl m_imageURL;
    std::optional<QUrl> m_previewURL;
    QSize m_size;
    QImage m_loadedImage;
    QImage m_previewImage;
    bool m_started = false;
    quint64 m_previewToken = 0;
};
