/*
 * Builds and edits wallpaper records. Tags and colors are kept as comma-joined text. The versions
 * relationship is a pointer list that is loaded on first access, adopted as QObject children when
 * the versions have no owner, and reported through membersDidChange. Readers go through
 * versions(), which loads the list first, while members and setLoadedMembers read and fill the raw
 * list.
 */
#include "Wallpaper.h"
#include "WallpaperFields.h"

namespace {
// The spaces and the tab; line breaks are kept.
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }
} // namespace

// Splits on commas, trims spaces and tabs at both ends of each piece, and drops pieces left empty:
// " a, ,b" gives a and b. A piece that starts with a line break keeps it.
QStringList splitCommaList(const QString& csv)
{
    QStringList out;
    for (QStringView piece : QStringView(csv).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        qsizetype begin = 0, end = piece.size();
        while (begin < end && isBlank(piece[begin]))
            ++begin;
        while (end > begin && isBlank(piece[end - 1]))
            --end;
        if (end > begin)
            out.append(piece.mid(begin, end - begin).toString());
    }
    return out;
}

const EntityDescription& Wallpaper::entity()
{
    using T = AttributeDescription::Type;
    // projectData must sit at index projectDataAttribute, and the assertion checks this in debug
    // builds only. tagsCSV is the one column declared with a default, empty text.
    static const EntityDescription description{
        QStringLiteral("Wallpaper"),
        {
            {QStringLiteral("id"), T::text},
            {QStringLiteral("title"), T::text},
            {QStringLiteral("imageURL"), T::text},
            {QStringLiteral("isFavorite"), T::integer},
            {QStringLiteral("dateAdded"), T::real},
            {QStringLiteral("category"), T::text},
            {QStringLiteral("tagsCSV"), T::text, false, QStringLiteral("''")},
            {QStringLiteral("previewURL"), T::text},
            {QStringLiteral("sourceURL"), T::text},
            {QStringLiteral("resolution"), T::text},
            {QStringLiteral("width"), T::integer},
            {QStringLiteral("height"), T::integer},
            {QStringLiteral("aspectRatio"), T::text},
            {QStringLiteral("fileSizeBytes"), T::integer},
            {QStringLiteral("fileType"), T::text},
            {QStringLiteral("views"), T::integer},
            {QStringLiteral("favorites"), T::integer},
            {QStringLiteral("colorsCSV"), T::text},
            {QStringLiteral("localFileURL"), T::text},
            {QStringLiteral("generatedVideoURL"), T::text},
            {QStringLiteral("projectData"), T::blob},
            {QStringLiteral("currentVersionId"), T::text},
        },
        {{QStringLiteral("versions"), QStringLiteral("wallpaperId"), QStringLiteral("versionId"), QStringLiteral("WallpaperVersion"), true}},
        [] { return new Wallpaper; },
        // fetches by category, and the library's look-up of an address it already holds
        {QStringLiteral("category"), QStringLiteral("sourceURL"), QStringLiteral("imageURL")},
        {QStringLiteral("projectData")},  // lists never show the project
    };
    Q_ASSERT(description.attributeIndex(QStringLiteral("projectData")) == projectDataAttribute);
    return description;
}

// Tags are joined with commas, which splitCommaList reverses except for trimming and dropping
// empty entries. When there are no colors, colorsCSV is not assigned; an empty list stores empty
// text.
Wallpaper::Wallpaper(QString title, QUrl imageURL, QString category, const QStringList& tags, std::optional<QUrl> previewURL,
                     std::optional<QUrl> sourceURL, std::optional<QString> resolution, std::optional<qint64> width,
                     std::optional<qint64> height, std::optional<QString> aspectRatio, std::optional<qint64> fileSizeBytes,
                     std::optional<QString> fileType, std::optional<qint64> views, std::optional<qint64> favorites,
                     const std::optional<QStringList>& colors, std::optional<QUrl> localFileURL,
                     std::optional<QUrl> generatedVideoURL, std::optional<QByteArray> projectData,
                     const QList<WallpaperVersion*>& versions, std::optional<QUuid> currentVersionId)
    : m_id(QUuid::createUuid()),
      m_title(std::move(title)),
      m_imageURL(std::move(imageURL)),
      m_dateAdded(QDateTime::currentDateTimeUtc()),
      m_category(std::move(category)),
      m_tagsCSV(tags.join(QLatin1Char(','))),
      m_previewURL(std::move(previewURL)),
      m_sourceURL(std::move(sourceURL)),
      m_resolution(std::move(resolution)),
      m_width(width),
      m_height(height),
      m_aspectRatio(std::move(aspectRatio)),
      m_fileSizeBytes(fileSizeBytes),
      m_fileType(std::move(fileType)),
      m_views(views),
      m_favorites(favorites),
      m_localFileURL(std::move(localFileURL)),
      m_generatedVideoURL(std::move(generatedVideoURL)),
      m_projectData(std::move(projectData)),
      m_versions(versions),
      m_currentVersionId(currentVersionId)
{
    if (colors)
        m_colorsCSV = colors->join(QLatin1Char(','));
    adopt(m_versions);
    ensureMembersLoaded(0);  // a new record's list is complete in memory
}

// Passes no versions and no current version; the fields struct supplies everything else.
Wallpaper* makeWallpaper(const WallpaperFields& f)
{
    return new Wallpaper(f.title, f.imageURL, f.category, f.tags, f.previewURL, f.sourceURL, f.resolution, f.width, f.height,
                         f.aspectRatio, f.fileSizeBytes, f.fileType, f.views, f.favorites, f.colors, f.localFileURL,
                         f.generatedVideoURL, f.projectData, {}, std::nullopt);
}

// Joins the colors the same way as the constructor: an empty list becomes empty text, and nullopt
// clears the column.
void Wallpaper::setColors(const std::optional<QStringList>& colors)
{
    setColorsCSV(colors ? std::optional<QString>(colors->join(QLatin1Char(','))) : std::nullopt);
}

QList<WallpaperVersion*> Wallpaper::versions() const
{
    ensureMembersLoaded(0);
    return m_versions;
}

// Null entries and versions that already have a parent are left alone.
void Wallpaper::adopt(const QList<WallpaperVersion*>& versions)
{
    // Until the wallpaper is inserted somewhere, its new versions live with it.
    for (WallpaperVersion* v : versions)
        if (v && !v->parent())
            v->setParent(this);
}

// The lists are compared before nulls are removed, so passing the current list back changes
// nothing and reports nothing. Otherwise nulls are dropped, unowned versions are adopted and the
// change is reported for relationship 0.
void Wallpaper::setVersions(const QList<WallpaperVersion*>& versions)
{
    ensureMembersLoaded(0);
    if (m_versions == versions)
        return;
    m_versions = versions;
    m_versions.removeAll(nullptr);
    adopt(m_versions);
    membersDidChange(0, "versions");
}

// A null version is ignored; the list is loaded through versions() before the append.
void Wallpaper::appendVersion(WallpaperVersion* version)
{
    if (!version)
        return;
    setVersions(versions() << version);
}

// Removes every occurrence; when the version is not in the list, nothing is set or reported.
void Wallpaper::removeVersion(WallpaperVersion* version)
{
    QList<WallpaperVersion*> list = versions();
    if (list.removeAll(version) > 0)
        setVersions(list);
}

// Unlike versions(), does not load first; the index is unused, so this serves relationship 0.
QList<PersistentModel*> Wallpaper::members(qsizetype) const
{
    return {m_versions.begin(), m_versions.end()};
}

// Replaces the list without adopting the versions or reporting a change, unlike setVersions.
void Wallpaper::setLoadedMembers(qsizetype, const QList<PersistentModel*>& members)
{
    m_versions.clear();
    for (PersistentModel* m : members)
        m_versions.append(static_cast<WallpaperVersion*>(m));
}
