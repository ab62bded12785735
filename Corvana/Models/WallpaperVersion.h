#pragma once
#include "Models/StoredFields.h"
#include "Platform/Store/PersistentModel.h"

#include <QDateTime>

// A saved edit of a library wallpaper: a whole project document with its overlay, its rendered
// or generated loop video and a thumbnail. A version does not know its wallpaper; it is listed
// only in Wallpaper::versions(). Table "WallpaperVersion".
class WallpaperVersion : public PersistentModel {
    Q_OBJECT
    CORVANA_STORED_RECORD
public:
    WallpaperVersion(QByteArray projectData, std::optional<QString> overlayHTML, std::optional<QString> notes,
                     std::optional<QUrl> renderedVideoURL, std::optional<QByteArray> thumbnailData);

    QUuid id() const { return m_id; }
    QDateTime createdAt() const { return m_createdAt; }
    std::optional<QString> notes() const { return m_notes; }
    // Read from the store on first use: fetches leave it out (see EntityDescription::deferred).
    QByteArray projectData() const
    {
        ensureLoaded(projectDataAttribute);
        return m_projectData;
    }
    std::optional<QString> overlayHTML() const { return m_overlayHTML; }
    std::optional<QUrl> renderedVideoURL() const { return m_renderedVideoURL; }
    std::optional<QByteArray> thumbnailData() const { return m_thumbnailData; }

    void setCreatedAt(const QDateTime& v) { update(m_createdAt, v, "createdAt"); }
    void setNotes(const std::optional<QString>& v) { update(m_notes, v, "notes"); }
    void setProjectData(const QByteArray& v) { updateDeferred(projectDataAttribute, m_projectData, v, "projectData"); }
    void setOverlayHTML(const std::optional<QString>& v) { update(m_overlayHTML, v, "overlayHTML"); }
    void setRenderedVideoURL(const std::optional<QUrl>& v) { update(m_renderedVideoURL, v, "renderedVideoURL"); }
    void setThumbnailData(const std::optional<QByteArray>& v) { update(m_thumbnailData, v, "thumbnailData"); }

    // Removes the rendered video file, if any; every failure is ignored. renderedVideoURL stays
    // as it was and nothing is saved.
    void cleanupRenderedVideo();

private:
    WallpaperVersion() = default;
    static constexpr qsizetype projectDataAttribute = 3;  // its place in entity().attributes

    template <typename F>
    void forEachField(F&& f)
    {
        f(m_id), f(m_createdAt), f(m_notes), f(m_projectData), f(m_overlayHTML), f(m_renderedVideoURL), f(m_thumbnailData);
    }

    QUuid m_id;
    QDateTime m_createdAt;
    std::optional<QString> m_notes;
    QByteArray m_projectData;
    std::optional<QString> m_overlayHTML;
    std::optional<QUrl> m_renderedVideoURL;
    std::optional<QByteArray> m_thumbnailData;
};
