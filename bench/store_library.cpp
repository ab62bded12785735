// The library store at size: 10,000 wallpapers, each with 3 versions and a 20-layer project.
// Times opening the store, fetching all wallpapers, filtering by category and by tag, and
// decoding every project, and compares each query with the sqlite3 program reading the same rows
// of the same file (ratio ours / sqlite3).
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Models/WallpaperProject.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {
constexpr int wallpaperCount = 10000;
constexpr int versionsPerWallpaper = 3;
constexpr int layersPerProject = 20;
const QStringList categories = {"General", "Nature", "Anime", "City", "Space"};

QByteArray makeProject(int seed)
{
    WallpaperProject p;
    p.id = QUuid::createUuid();
    p.title = QStringLiteral("Project %1").arg(seed);
    p.duration = 10;
    for (int i = 0; i < layersPerProject; ++i) {
        EditorLayer::Video media;
        media.id = QUuid::createUuid();
        media.url = QUrl::fromLocalFile(QStringLiteral("/home/user/.local/share/Corvana/Wallpapers/clip_%1_%2.mp4").arg(seed).arg(i));
        media.transform.position = {i * 10.5, i * 3.25};
        media.keyframes = {Keyframe{QUuid::createUuid(), 0, Keyframe::Property::opacity, 0, Keyframe::Easing::easeIn},
                           Keyframe{QUuid::createUuid(), 2.5, Keyframe::Property::opacity, 1, Keyframe::Easing::easeOut}};
        media.properties.name = QStringLiteral("Layer %1").arg(i);
        media.properties.effects = {LayerEffect::make(LayerEffect::EffectType::colorAdjust)};
        p.addLayer(i % 4 == 3 ? EditorLayer(EditorLayer::Particle{QUuid::createUuid(), {}, {}, media.properties})
                              : EditorLayer(media));
    }
    return *p.encode();
}

double ms(QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

// Wall time of the sqlite3 program running the SQL on the file, output discarded, minus the
// time it takes to start and open the file.
double sqliteMs(const QString& file, const QString& sql)
{
    const auto run = [&](const QString& statement) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral("sqlite3"), {file, statement});
        p.waitForFinished(-1);
        return ms(t);
    };
    const double idle = run(QStringLiteral("SELECT 1"));
    return std::max(0.001, run(sql) - idle);
}

void report(const char* what, double ours, double theirs)
{
    std::printf("%-28s %9.1f ms   sqlite3 %9.1f ms   ratio %5.2f\n", what, ours, theirs, ours / theirs);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    const QString file = dir.path() + QStringLiteral("/Corvana/WallpaperData.sqlite");

    QElapsedTimer t;
    {
        auto container = WallpaperData::makeContainer();
        if (!container) {
            std::fprintf(stderr, "%s\n", qPrintable(container.error().description));
            return 1;
        }
        auto& context = (*container)->mainContext();
        for (int i = 0; i < wallpaperCount; ++i) {
            const QByteArray project = makeProject(i);
            QList<WallpaperVersion*> versions;
            for (int v = 0; v < versionsPerWallpaper; ++v)
                versions.append(new WallpaperVersion(project, QStringLiteral("<div>v%1</div>").arg(v), std::nullopt, std::nullopt, std::nullopt));
            context.insert(new Wallpaper(QStringLiteral("Wallpaper %1").arg(i), QUrl::fromLocalFile(QStringLiteral("/w/%1.mp4").arg(i)),
                                         categories[i % categories.size()],
                                         {QStringLiteral("tag%1").arg(i % 50), QStringLiteral("tag%1").arg(i % 7 + 100)},
                                         std::nullopt, std::nullopt, QStringLiteral("3840x2160"), 3840, 2160, std::nullopt,
                                         qint64(i) * 1000, QStringLiteral("mp4"), std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, project, versions, versions.last()->id()));
        }
        t.start();
        if (auto saved = context.save(); !saved) {
            std::fprintf(stderr, "%s\n", qPrintable(saved.error().description));
            return 1;
        }
        std::printf("%-28s %9.1f ms\n", "insert and save", ms(t));
    }
    std::printf("store file %.1f MB\n", QFileInfo(file).size() / 1e6);

    t.start();
    auto container = WallpaperData::makeContainer();
    // (No ratio: sqlite3's start-up, subtracted from its times, is nearly all it does here.)
    std::printf("%-28s %9.1f ms\n", "open store", ms(t));

    t.start();
    const auto all = (*container)->mainContext().fetch<Wallpaper>();
    report("fetch all", ms(t), sqliteMs(file, QStringLiteral("SELECT rowid, * FROM Wallpaper")));

    auto fresh = WallpaperData::makeContainer();
    t.start();
    const auto anime = (*fresh)->mainContext().fetch<Wallpaper>(
        {.where = SqlFilter{QStringLiteral("\"category\" = ?"), {StoreValues::toStore(QStringLiteral("Anime"))}}});
    report("filter by category", ms(t), sqliteMs(file, QStringLiteral("SELECT rowid, * FROM Wallpaper WHERE category = 'Anime'")));

    fresh = WallpaperData::makeContainer();
    t.start();
    const QString tag = QStringLiteral("tag7");
    const auto tagged = (*fresh)->mainContext().fetch<Wallpaper>(
        {.where = SqlFilter{QStringLiteral("',' || replace(\"tagsCSV\", ' ', '') || ',' LIKE ?"),
                            {StoreValues::toStore(QStringLiteral("%,tag7,%"))}},
         .predicate = [&](const Wallpaper& w) { return w.tags().contains(tag); }});
    report("filter by tag", ms(t),
           sqliteMs(file, QStringLiteral("SELECT rowid, * FROM Wallpaper WHERE ',' || replace(tagsCSV, ' ', '') || ',' LIKE '%,tag7,%'")));

    qint64 bytes = 0;
    int decoded = 0;
    t.start();
    for (Wallpaper* w : *all) {
        const QByteArray data = w->projectData().value_or(QByteArray());
        bytes += data.size();
        decoded += WallpaperProject::decode(data).ok();
    }
    const double decodeMs = ms(t);
    std::printf("%-28s %9.1f ms   %d projects, %.1f MB, %.1f MB/s\n", "decode every project", decodeMs, decoded, bytes / 1e6,
                bytes / 1e6 / (decodeMs / 1e3));
    std::printf("rows: all %lld, Anime %lld, tag7 %lld\n", qint64(all->size()), qint64(anime->size()), qint64(tagged->size()));
    return 0;
}
