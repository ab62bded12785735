/*
 * Tests for the record types used without a store. They cover CSV splitting and joining of tags,
 * preferred categories and colours, defaults of new records, the changed signal sent per edited
 * field, and cleanup of a version's rendered video file. Records come from StoreTest's factories
 * and are owned by unique_ptr, since no context takes them.
 */
#include "StoreFixtures.h"

#include <QSignalSpy>

TEST(WallpaperRecord, TagsSplitting)
{
    struct Case {
        QString csv;
        QStringList tags;
    };
    // The cases show how splitting works: pieces are trimmed of spaces, tabs and Unicode spaces
    // but keep a newline, empty pieces are dropped, and duplicates are kept. Wallpaper tags and
    // WallpaperPreferences categories must split the same way.
    const Case cases[] = {
        {" sky , ,sea,  land  ", {"sky", "sea", "land"}},
        {"", {}},
        {" , ,,\t, ", {}},
        {"a\n, b", {"a\n", "b"}},
        {"\u00a0nbsp\u2003", {"nbsp"}},
        {"x,x,y", {"x", "x", "y"}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Wallpaper> w(StoreTest::makeWallpaper("t"));
        w->setTagsCSV(c.csv);
        EXPECT_EQ(w->tags(), c.tags) << qPrintable(c.csv);
        WallpaperPreferences prefs;
        prefs.setPreferredCategoriesCSV(c.csv);
        EXPECT_EQ(prefs.preferredCategories(), c.tags) << qPrintable(c.csv);
    }
    // Tags are joined with bare commas and no escaping. The empty tag therefore leaves ",," in the
    // CSV, and "c,d" comes back as two tags on reading.
    std::unique_ptr<Wallpaper> joined(StoreTest::makeWallpaper("t", "General", {"a", "", "b", "c,d"}));
    EXPECT_EQ(joined->tagsCSV(), "a,,b,c,d");
    EXPECT_EQ(joined->tags(), (QStringList{"a", "b", "c", "d"}));
}

TEST(WallpaperRecord, ColoursSetter)
{
    struct Case {
        std::optional<QStringList> colors;
        std::optional<QString> csv;
    };
    // Colours are joined with a comma, with no added space and no trimming. An empty list gives an
    // empty string, not an absent value.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {QStringList{}, QString("")},
        {QStringList{"#FF0000", " #00ff00 "}, QString("#FF0000, #00ff00 ")},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Wallpaper> w(new Wallpaper("t", QUrl("https://e.invalid/a.jpg"), "General", {}, std::nullopt, std::nullopt,
                                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                   std::nullopt, std::nullopt, c.colors, std::nullopt, std::nullopt, std::nullopt, {},
                                                   std::nullopt));
        EXPECT_EQ(w->colorsCSV(), c.csv);
        // Clearing and then setting again shows that the setter rebuilds the CSV from the list
        // rather than keeping what the constructor produced.
        w->setColors(std::nullopt);
        EXPECT_FALSE(w->colorsCSV().has_value());
        w->setColors(c.colors);
        EXPECT_EQ(w->colorsCSV(), c.csv);
    }
}

TEST(WallpaperRecord, NewRecordsDefaults)
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    // Both records have the same title but get different ids, so a record's identity does not come
    // from its content.
    std::unique_ptr<Wallpaper> a(StoreTest::makeWallpaper("same")), b(StoreTest::makeWallpaper("same"));
    EXPECT_FALSE(a->isFavorite());
    EXPECT_GE(a->dateAdded(), before);
    EXPECT_LE(a->dateAdded(), QDateTime::currentDateTimeUtc());
    EXPECT_NE(a->id(), b->id());
    EXPECT_TRUE(a->versions().isEmpty());
    EXPECT_EQ(a->modelContext(), nullptr);

    WallpaperPreferences prefs;
    EXPECT_FALSE(prefs.isDynamicWallpaperEnabled());
    EXPECT_EQ(prefs.changeInterval(), 3600.0);
    EXPECT_EQ(prefs.preferredCategories(), QStringList{"General"});
    EXPECT_FALSE(prefs.onlyFavorites());
    EXPECT_GE(prefs.lastChanged(), before);
    prefs.setPreferredCategoriesCSV("General, Anime");
    EXPECT_EQ(prefs.preferredCategories(), (QStringList{"General", "Anime"}));

    // ScreenAssignment takes reverseLoop as a plain bool and reports it as an optional holding
    // that value.
    ScreenAssignment s("1", "Screen", a->id(), "video", std::nullopt, false);
    EXPECT_EQ(s.reverseLoop(), std::optional<bool>(false));
    EXPECT_GE(s.updatedAt(), before);

    std::unique_ptr<WallpaperVersion> v1(StoreTest::makeVersion()), v2(StoreTest::makeVersion());
    EXPECT_NE(v1->id(), v2->id());
    EXPECT_FALSE(v1->notes().has_value());
}

TEST(WallpaperRecord, EveryChangeIsAnnounced)
{
    std::unique_ptr<Wallpaper> w(StoreTest::makeWallpaper("t"));
    QSignalSpy spy(w.get(), &PersistentModel::changed);
    w->setTitle("new");
    // Setting the same title again sends no second signal; the expected list holds "title" only
    // once.
    w->setTitle("new");
    w->setIsFavorite(true);
    w->setWidth(10);
    // The colour change is announced under the stored field name "colorsCSV", and the list edit on
    // the next line under "versions".
    w->setColors(QStringList{"red"});
    w->appendVersion(StoreTest::makeVersion());
    w->setCurrentVersionId(QUuid::createUuid());  // may name no version of the list
    QStringList fields;
    for (const auto& args : spy)
        fields.append(args.at(0).toString());
    EXPECT_EQ(fields, (QStringList{"title", "isFavorite", "width", "colorsCSV", "versions", "currentVersionId"}));
    EXPECT_TRUE(w->hasChanges());
}

TEST(WallpaperRecord, CleanupRenderedVideo)
{
    TempHome home;
    const QString path = home.path() + "/render.mp4";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();

    struct Case {
        std::optional<QUrl> url;
        bool fileRemains;
    };
    // No video; the file; the file again, now gone; a remote URL.
    for (const Case& c : {Case{std::nullopt, true}, Case{QUrl::fromLocalFile(path), false}, Case{QUrl::fromLocalFile(path), false},
                          Case{QUrl("https://e.invalid/v.mp4"), false}}) {
        // Each case builds a new version whose rendered video URL is the case's URL.
        WallpaperVersion v("{}", std::nullopt, std::nullopt, c.url, std::nullopt);
        QSignalSpy spy(&v, &PersistentModel::changed);
        // The URL is kept and no change is announced; only a local file is deleted. The third case
        // repeats the call after the file is gone, and the fourth uses a remote URL; in both the
        // file stays absent.
        v.cleanupRenderedVideo();
        EXPECT_EQ(v.renderedVideoURL(), c.url);
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(QFile::exists(path), c.fileRemains);
    }
}
