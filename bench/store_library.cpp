// The library store at size: 10,000 wallpapers, each with 3 versions and a 20-layer project.
// Times opening the store, fetching all wallpapers, filtering by category and by tag, reading
// every project (fetches leave them out) and decoding them, and compares each query with the
// sqlite3 program reading the same rows of the same file: `runs` times each side, taking turns
// (min / median / max, ratio of the medians ours / sqlite3). Usage: bench_store_library [runs, default 3]
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Models/WallpaperProject.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

// The columns a list fetch of ours reads: every column of the table but the project, which lists
// leave in the file until a project is asked for.
QString listColumns(const QString& file)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {file, QStringLiteral("SELECT group_concat('\"' || name || '\"', ', ') FROM "
                                                             "pragma_table_info('Wallpaper') WHERE name <> 'projectData'")});
    p.waitForFinished(-1);
    const QString columns = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return columns.isEmpty() ? QStringLiteral("*") : columns;
}

struct Stats {
    std::vector<double> values;
    double median() const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

// Runs ours and sqlite3's `runs` times, taking turns at going first, and prints min / median / max
// of each and the ratio of the medians. Ours opens a new container each time, so that, like the
// sqlite3 program, it starts with no statement prepared and no page cached.
template <typename Fetch>
void compare(const char* what, int runs, Fetch ours, const QString& file, const QString& sql)
{
    Stats a, b;
    qsizetype rows = 0;
    for (int run = 0; run < runs; ++run) {
        const auto oursOnce = [&] {
            auto container = WallpaperData::makeContainer();
            QElapsedTimer t;
            t.start();
            rows = ours((*container)->mainContext());
            a.values.push_back(ms(t));
        };
        if (run % 2 == 0)
            oursOnce();
        b.values.push_back(sqliteMs(file, sql));
        if (run % 2 == 1)
            oursOnce();
    }
    std::printf("%-20s %6lld rows   ours %7.1f / %7.1f / %7.1f ms   sqlite3 %7.1f / %7.1f / %7.1f ms   ratio %5.2f\n", what,
                qint64(rows), a.min(), a.median(), a.max(), b.min(), b.median(), b.max(), a.median() / b.median());
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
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
    auto all = (*container)->mainContext().fetch<Wallpaper>();

    const QString columns = listColumns(file);
    std::printf("queries, %d runs each (min / median / max), ratio of the medians ours / sqlite3 (same columns):\n", runs);
    compare("fetch all", runs, [](ModelContext& c) { return c.fetch<Wallpaper>()->size(); }, file,
            QStringLiteral("SELECT rowid, %1 FROM Wallpaper").arg(columns));
    compare("filter by category", runs, [](ModelContext& c) {
        return c.fetch<Wallpaper>({.where = SqlFilter{QStringLiteral("\"category\" = ?"), {StoreValues::toStore(QStringLiteral("Anime"))}}})->size();
    }, file, QStringLiteral("SELECT rowid, %1 FROM Wallpaper WHERE category = 'Anime'").arg(columns));
    compare("filter by tag", runs, [](ModelContext& c) {
        const QString tag = QStringLiteral("tag7");
        return c.fetch<Wallpaper>({.where = SqlFilter{QStringLiteral("',' || replace(\"tagsCSV\", ' ', '') || ',' LIKE ?"),
                                                      {StoreValues::toStore(QStringLiteral("%,tag7,%"))}},
                                   .predicate = [&](const Wallpaper& w) { return w.tags().contains(tag); }})->size();
    }, file, QStringLiteral("SELECT rowid, %1 FROM Wallpaper WHERE ',' || replace(tagsCSV, ' ', '') || ',' LIKE '%,tag7,%'").arg(columns));

    // Fetches leave the projects out: a second fetch in the same context, then each project read on
    // first use, then decoded.
    t.start();
    const qsizetype again = (*container)->mainContext().fetch<Wallpaper>()->size();
    std::printf("%-28s %9.1f ms   %lld rows already held\n", "fetch all again", ms(t), qint64(again));
    qint64 bytes = 0;
    QList<QByteArray> projects;
    projects.reserve(all->size());
    t.start();
    for (Wallpaper* w : *all) {
        projects.append(w->projectData().value_or(QByteArray()));
        bytes += projects.last().size();
    }
    const double readMs = ms(t);
    std::printf("%-28s %9.1f ms   %lld projects, %.1f MB, %.1f us each\n", "read every project", readMs, qint64(projects.size()),
                bytes / 1e6, readMs * 1e3 / std::max<qsizetype>(1, projects.size()));
    int decoded = 0;
    t.start();
    for (const QByteArray& data : std::as_const(projects))
        decoded += WallpaperProject::decode(data).ok();
    const double decodeMs = ms(t);
    std::printf("%-28s %9.1f ms   %d projects, %.1f MB/s\n", "decode every project", decodeMs, decoded, bytes / 1e6 / (decodeMs / 1e3));
    return 0;
}
