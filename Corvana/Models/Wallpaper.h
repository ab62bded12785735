#pragma once
#include "Models/StoredFields.h"
#include "Models/WallpaperVersion.h"
#include "Platform/Store/PersistentModel.h"

#include <QDateTime>
#include <QStringList>

// Splits comma-joined text into a list: pieces split at every ",", trimmed of spaces and tabs
// (not line breaks), empty pieces dropped, order and duplicates kept.
QStringList splitCommaList(const QString& csv);

// One item of the library. Table "Wallpaper"; its ordered versions are in
// "Wallpaper_versions" (wallpaperId, versionId, position). The record checks nothing: callers
// supply every text and number. currentVersionId may name a version the list no longer holds.
class Wallpaper : public PersistentModel {
    Q_OBJECT
    CORVANA_STORED_RECORD
public:
    // The one initialiser of a new item: fresh id, not a favourite, dateAdded now, tags joined
    // with ",", colours through setColors. Not inserted anywhere.
    Wallpaper(QString title, QUrl imageURL, QString category, const QStringList& tags, std::optional<QUrl> previewURL,
              std::optional<QUrl> sourceURL, std::optional<QString> resolution, std::optional<qint64> width,
              std::optional<qint64> height, std::optional<QString> aspectRatio, std::optional<qint64> fileSizeBytes,
              std::optional<QString> fileType, std::optional<qint64> views, std::optional<qint64> favorites,
              const std::optional<QStringList>& colors, std::optional<QUrl> localFileURL, std::optional<QUrl> generatedVideoURL,
              std::optional<QByteArray> projectData, const QList<WallpaperVersion*>& versions,
              std::optional<QUuid> currentVersionId);

    QUuid id() const { return m_id; }
    QString title() const { return m_title; }
    QUrl imageURL() const { return m_imageURL; }
    bool isFavorite() const { return m_isFavorite; }
    QDateTime dateAdded() const { return m_dateAdded; }
    QString category() const { return m_category; }
    QString tagsCSV() const { return m_tagsCSV; }
    std::optional<QUrl> previewURL() const { return m_previewURL; }
    std::optional<QUrl> sourceURL() const { return m_sourceURL; }
    std::optional<QString> resolution() const { return m_resolution; }
    std::optional<qint64> width() const { return m_width; }
    std::optional<qint64> height() const { return m_height; }
    std::optional<QString> aspectRatio() const { return m_aspectRatio; }
    std::optional<qint64> fileSizeBytes() const { return m_fileSizeBytes; }
    std::optional<QString> fileType() const { return m_fileType; }
    std::optional<qint64> views() const { return m_views; }
    std::optional<qint64> favorites() const { return m_favorites; }
    std::optional<QString> colorsCSV() const { return m_colorsCSV; }
    std::optional<QUrl> localFileURL() const { return m_localFileURL; }
    std::optional<QUrl> generatedVideoURL() const { return m_generatedVideoURL; }
    // Read from the store on first use: fetches leave it out (see EntityDescription::deferred).
    std::optional<QByteArray> projectData() const
    {
        ensureLoaded(projectDataAttribute);
        return m_projectData;
    }
    std::optional<QUuid> currentVersionId() const { return m_currentVersionId; }

    void setTitle(const QString& v) { update(m_title, v, "title"); }
    void setImageURL(const QUrl& v) { update(m_imageURL, v, "imageURL"); }
    void setIsFavorite(bool v) { update(m_isFavorite, v, "isFavorite"); }
    void setDateAdded(const QDateTime& v) { update(m_dateAdded, v, "dateAdded"); }
    void setCategory(const QString& v) { update(m_category, v, "category"); }
    void setTagsCSV(const QString& v) { update(m_tagsCSV, v, "tagsCSV"); }
    void setPreviewURL(const std::optional<QUrl>& v) { update(m_previewURL, v, "previewURL"); }
    void setSourceURL(const std::optional<QUrl>& v) { update(m_sourceURL, v, "sourceURL"); }
    void setResolution(const std::optional<QString>& v) { update(m_resolution, v, "resolution"); }
    void setWidth(std::optional<qint64> v) { update(m_width, v, "width"); }
    void setHeight(std::optional<qint64> v) { update(m_height, v, "height"); }
    void setAspectRatio(const std::optional<QString>& v) { update(m_aspectRatio, v, "aspectRatio"); }
    void setFileSizeBytes(std::optional<qint64> v) { update(m_fileSizeBytes, v, "fileSizeBytes"); }
    void setFileType(const std::optional<QString>& v) { update(m_fileType, v, "fileType"); }
    void setViews(std::optional<qint64> v) { update(m_views, v, "views"); }
    void setFavorites(std::optional<qint64> v) { update(m_favorites, v, "favorites"); }
    void setColorsCSV(const std::optional<QString>& v) { update(m_colorsCSV, v, "colorsCSV"); }
    void setLocalFileURL(const std::optional<QUrl>& v) { update(m_localFileURL, v, "localFileURL"); }
    void setGeneratedVideoURL(const std::optional<QUrl>& v) { update(m_generatedVideoURL, v, "generatedVideoURL"); }
    void setProjectData(const std::optional<QByteArray>& v) { updateDeferred(projectDataAttribute, m_projectData, v, "projectData"); }
    void setCurrentVersionId(const std::optional<QUuid>& v) { update(m_currentVersionId, v, "currentVersionId"); }

    // tagsCSV read as a list (see splitCommaList).
    QStringList tags() const { return splitCommaList(m_tagsCSV); }
    // Stores the colours joined with "," (no trimming); no list stores no colorsCSV.
    void setColors(const std::optional<QStringList>& colors);

    // The saved versions, in order; new versions go at the end. Changing the list brings new
    // versions into the wallpaper's context. Removing one keeps its row; deleting the wallpaper
    // deletes the version rows that no other wallpaper lists.
    QList<WallpaperVersion*> versions() const;
    void setVersions(const QList<WallpaperVersion*>& versions);
    void appendVersion(WallpaperVersion* version);
    void removeVersion(WallpaperVersion* version);

protected:
    QList<PersistentModel*> members(qsizetype relationship) const override;
    void setLoadedMembers(qsizetype relationship, const QList<PersistentModel*>& members) override;

private:
    Wallpaper() = default;
    static constexpr qsizetype projectDataAttribute = 20;  // its place in entity().attributes
    void adopt(const QList<WallpaperVersion*>& versions);

    template <typename F>
    void forEachField(F&& f)
    {
        f(m_id), f(m_title), f(m_imageURL), f(m_isFavorite), f(m_dateAdded), f(m_category), f(m_tagsCSV), f(m_previewURL),
            f(m_sourceURL), f(m_resolution), f(m_width), f(m_height), f(m_aspectRatio), f(m_fileSizeBytes), f(m_fileType),
            f(m_views), f(m_favorites), f(m_colorsCSV), f(m_localFileURL), f(m_generatedVideoURL), f(m_projectData),
            f(m_currentVersionId);
    }

    QUuid m_id;
    QString m_title;
    QUrl m_imageURL;
    bool m_isFavorite = false;
    QDateTime m_dateAdded;
    QString m_category;
    QString m_tagsCSV;
    std::optional<QUrl> m_previewURL;
    std::optional<QUrl> m_sourceURL;
    std::optional<QString> m_resolution;
    std::optional<qint64> m_width;
    std::optional<qint64> m_height;
    std::optional<QString> m_aspectRatio;
    std::optional<qint64> m_fileSizeBytes;
    std::optional<QString> m_fileType;
    std::optional<qint64> m_views;
    std::optional<qint64> m_favorites;
    std::optional<QString> m_colorsCSV;
    std::optional<QUrl> m_localFileURL;
    std::optional<QUrl> m_generatedVideoURL;
    std::optional<QByteArray> m_projectData;
    QList<WallpaperVersion*> m_versions;
    std::optional<QUuid> m_currentVersionId;
};
