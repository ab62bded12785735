/*
 * Describes the WallpaperVersion table, with projectData listed as deferred. It creates new
 * versions stamped with a fresh id and the current UTC time, and deletes a version's rendered
 * video file from disk.
 */
#include "WallpaperVersion.h"

#include <QFile>

const EntityDescription& WallpaperVersion::entity()
{
    using T = AttributeDescription::Type;
    static const EntityDescription description{
        QStringLiteral("WallpaperVersion"),
        {
            {QStringLiteral("id"), T::text},
            {QStringLiteral("createdAt"), T::real},
            {QStringLiteral("notes"), T::text},
            {QStringLiteral("projectData"), T::blob},
            {QStringLiteral("overlayHTML"), T::text},
            {QStringLiteral("renderedVideoURL"), T::text},
            {QStringLiteral("thumbnailData"), T::blob},
        },
        {},
        [] { return new WallpaperVersion; },
        {},
        {QStringLiteral("projectData")},  // version lists never show the project
    };
    // This ties projectDataAttribute, used by the lazy load in projectData(), to the column's real
    // place. Reordering the attribute list without changing the constant trips this assert in
    // debug builds.
    Q_ASSERT(description.attributeIndex(QStringLiteral("projectData")) == projectDataAttribute);
    return description;
}

WallpaperVersion::WallpaperVersion(QByteArray projectData, std::optional<QString> overlayHTML, std::optional<QString> notes,
                                   std::optional<QUrl> renderedVideoURL, std::optional<QByteArray> thumbnailData)
    : m_id(QUuid::createUuid()),
      m_createdAt(QDateTime::currentDateTimeUtc()),
      m_notes(std::move(notes)),
      m_projectData(std::move(projectData)),
      m_overlayHTML(std::move(overlayHTML)),
      m_renderedVideoURL(std::move(renderedVideoURL)),
      m_thumbnailData(std::move(thumbnailData))
{
}

void WallpaperVersion::cleanupRenderedVideo()
{
    // Only local file URLs are touched; no URL or a non-file URL returns at once.
    if (!m_renderedVideoURL || !m_renderedVideoURL->isLocalFile())
        return;
    // The result of the remove is not checked.
    QFile::remove(m_renderedVideoURL->toLocalFile());
}
