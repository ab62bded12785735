/*
 * Tests the SQLite-backed store end to end. They cover one object per row within a container,
 * every field surviving a reload, saved field and list edits, deletes that take a wallpaper's own
 * versions with them, and fetches that see other writers' rows. They also cover filtering, sorting
 * and limits, projects loaded only on first read, all-or-nothing saves, the on-disk schema, files
 * written by other programs, and stores that cannot be opened. Most tests save through a container
 * and then check the file with the sqlite3 program, so the check does not go through the store's
 * own reading code.
 */
#include "StoreFixtures.h"

#include <QDir>
#include <QPointer>

namespace {
// Every optional argument is set, with edge values. The URLs hold spaces and a percent escape, the
// size needs more than 32 bits, favorites is zero, and the project holds a zero byte that the
// explicit length of 9 keeps. Ids differ on each call, so tests compare those against values
// captured before saving.
Wallpaper* fullWallpaper()
{
    return new Wallpaper("Dunes at night", QUrl::fromLocalFile("/walls/dunes night.mp4"), "Nature", {"sand", " night "},
                         QUrl("https://e.invalid/p.png"), QUrl("https://e.invalid/page?id=1&x=%20"), QString("3840x2160"), 3840,
                         2160, QString("16:9"), qint64(5'000'000'000), QString("mp4"), 12, 0, QStringList{"#000000", "#FFFFFF"},
                         QUrl::fromLocalFile("/walls/local.mp4"), QUrl::fromLocalFile("/walls/gen.mp4"), QByteArray("{\"p\":1}\0x", 9),
                         {}, QUuid::createUuid());
}
} // namespace

TEST_F(StoreTest, OneObjectPerRow)
{
    auto c = open();
    auto* w = makeWallpaper("a");
    c->mainContext().insert(w);
    // Within one container a fetch returns the very object inserted, not a copy.
    EXPECT_EQ(all<Wallpaper>(*c), QList<Wallpaper*>{w});  // unsaved inserts are fetched too
    ASSERT_TRUE(c->mainContext().save().ok());
    EXPECT_EQ(all<Wallpaper>(*c), QList<Wallpaper*>{w});
    // Repeated fetches return the same pointers, so each row maps to one object per container.
    EXPECT_EQ(all<Wallpaper>(*c), all<Wallpaper>(*c));

    w->setTitle("unsaved");
    EXPECT_EQ(all<Wallpaper>(*c).at(0)->title(), "unsaved");  // a fetch keeps in-memory changes

    // Another container on the same file has its own object for the row.
    ASSERT_TRUE(c->mainContext().save().ok());
    // This second container reads only from the file, so it sees the title that the save above
    // wrote.
    auto other = open();
    Wallpaper* there = all<Wallpaper>(*other).at(0);
    EXPECT_NE(there, w);
    // isSameRow compares row identity, not pointers, which is how objects from two containers are
    // matched.
    EXPECT_TRUE(there->isSameRow(*w));
    EXPECT_EQ(there->title(), "unsaved");
    EXPECT_FALSE(there->isSameRow(*makeWallpaper("b")));
}

TEST_F(StoreTest, EveryFieldSurvivesAReload)
{
    QUuid id, v1, v2;
    QDateTime added;
    {
        // The container is destroyed at the end of this block, so the second open can only see
        // what reached the file.
        auto c = open();
        Wallpaper* w = fullWallpaper();
        // Version one has every optional set, with notes as an empty string. Version two leaves
        // them absent, so the reload must tell empty from absent.
        auto* first = new WallpaperVersion("{\"a\":1}", QString("<div>x</div>"), QString(""), QUrl::fromLocalFile("/r/v 1.mp4"),
                                           QByteArray("\xff\xd8", 2));
        w->setVersions({first, makeVersion("{\"b\":2}")});
        id = w->id(), added = w->dateAdded(), v1 = first->id(), v2 = w->versions().at(1)->id();
        c->mainContext().insert(w);
        c->mainContext().insert(new WallpaperPreferences);
        c->mainContext().insert(new ScreenAssignment("fallback-HDMI-1", "Left", id, "static", std::nullopt, true));
        ASSERT_TRUE(c->mainContext().save().ok());
    }
    auto c = open();
    const auto walls = all<Wallpaper>(*c);
    ASSERT_EQ(walls.size(), 1);
    const Wallpaper* w = walls[0];
    std::unique_ptr<Wallpaper> expected(fullWallpaper());
    EXPECT_EQ(w->id(), id);
    EXPECT_EQ(w->dateAdded(), added);
    EXPECT_EQ(w->title(), expected->title());
    EXPECT_EQ(w->imageURL(), expected->imageURL());
    // The stored tag " night " comes back trimmed, because tags are read by splitting the CSV.
    EXPECT_EQ(w->tags(), (QStringList{"sand", "night"}));
    EXPECT_EQ(w->previewURL(), expected->previewURL());
    EXPECT_EQ(w->sourceURL(), expected->sourceURL());
    EXPECT_EQ(w->resolution(), expected->resolution());
    EXPECT_EQ(w->width(), 3840);
    EXPECT_EQ(w->fileSizeBytes(), qint64(5'000'000'000));
    EXPECT_EQ(w->favorites(), 0);
    // Colours reload as the comma-joined CSV built at construction.
    EXPECT_EQ(w->colorsCSV(), QString("#000000,#FFFFFF"));
    EXPECT_EQ(w->localFileURL(), expected->localFileURL());
    EXPECT_EQ(w->generatedVideoURL(), expected->generatedVideoURL());
    EXPECT_EQ(w->projectData(), expected->projectData());
    // Only presence is checked, because fullWallpaper draws a new current version id on each call.
    EXPECT_TRUE(w->currentVersionId().has_value());
    EXPECT_FALSE(w->isFavorite());
    // A freshly fetched object starts with no pending changes.
    EXPECT_FALSE(w->hasChanges());

    const auto versions = w->versions();
    ASSERT_EQ(versions.size(), 2);
    EXPECT_EQ(versions[0]->id(), v1);
    EXPECT_EQ(versions[1]->id(), v2);
    EXPECT_EQ(versions[0]->notes(), QString(""));  // an empty name stays a name
    EXPECT_FALSE(versions[1]->notes().has_value());
    EXPECT_EQ(versions[0]->overlayHTML(), QString("<div>x</div>"));
    EXPECT_EQ(versions[0]->renderedVideoURL(), QUrl::fromLocalFile("/r/v 1.mp4"));
    EXPECT_EQ(versions[0]->thumbnailData(), QByteArray("\xff\xd8", 2));
    EXPECT_EQ(versions[1]->projectData(), "{\"b\":2}");

    const auto prefs = all<WallpaperPreferences>(*c);
    ASSERT_EQ(prefs.size(), 1);
    // Preferences inserted with their defaults read back with the same values.
    EXPECT_EQ(prefs[0]->preferredCategories(), QStringList{"General"});
    EXPECT_EQ(prefs[0]->changeInterval(), 3600.0);
    const auto screens = all<ScreenAssignment>(*c);
    ASSERT_EQ(screens.size(), 1);
    // Both the true reverseLoop and the absent overlay survive the reload.
    EXPECT_EQ(screens[0]->reverseLoop(), std::optional<bool>(true));
    EXPECT_EQ(screens[0]->wallpaperId(), id);
    EXPECT_FALSE(screens[0]->overlayHTML().has_value());
}

TEST_F(StoreTest, ChangesAndListEditsAreSaved)
{
    {
        auto c = open();
        auto* w = makeWallpaper("a");
        w->appendVersion(makeVersion("1"));
        c->mainContext().insert(w);
        ASSERT_TRUE(c->mainContext().save().ok());
        w->setIsFavorite(true);
        w->appendVersion(makeVersion("2"));
        w->appendVersion(makeVersion("3"));
        // This removes version "1", so the list saved next is "2", "3".
        w->removeVersion(w->versions().at(0));
        // Field edits and list edits both count as pending changes, and a save clears them.
        ASSERT_TRUE(c->mainContext().hasChanges());
        ASSERT_TRUE(c->mainContext().save().ok());
        EXPECT_FALSE(c->mainContext().hasChanges());
    }
    auto c = open();
    Wallpaper* w = all<Wallpaper>(*c).at(0);
    EXPECT_TRUE(w->isFavorite());
    QStringList data;
    for (auto* v : w->versions())
        data.append(QString::fromUtf8(v->projectData()));
    EXPECT_EQ(data, (QStringList{"2", "3"}));
    // The version taken off the list keeps its row.
    EXPECT_EQ(sqlite("SELECT count(*) FROM WallpaperVersion"), "3");
    // Appending after a reload keeps the stored ones in front.
    w->appendVersion(makeVersion("4"));
    ASSERT_TRUE(c->mainContext().save().ok());
    // Positions in the link table keep list order. The new version gets position 2, after the two
    // stored ones.
    EXPECT_EQ(sqlite("SELECT group_concat(CAST(v.projectData AS TEXT)) FROM Wallpaper_versions l JOIN WallpaperVersion v "
                     "ON v.id = l.versionId ORDER BY l.position"),
              "2,3,4");
}

// The version "shared" is in both lists. Removing "gone" deletes its own versions but keeps
// "shared", because "keep" still lists it.
TEST_F(StoreTest, VersionRowsGoWithTheirWallpaper)
{
    auto c = open();
    auto& context = c->mainContext();
    auto* keep = makeWallpaper("keep");
    auto* gone = makeWallpaper("gone");
    auto* shared = makeVersion("shared");
    gone->setVersions({makeVersion("own1"), shared, makeVersion("own2")});
    keep->setVersions({makeVersion("mine"), shared});
    context.insert(keep);
    context.insert(gone);
    ASSERT_TRUE(context.save().ok());
    // The list is copied before the removal so the test can still reach the deleted versions
    // afterwards.
    const QList<WallpaperVersion*> goneVersions = gone->versions();

    context.remove(gone);
    EXPECT_TRUE(gone->isDeleted());
    // A removal that is not yet saved already hides the wallpaper from fetches.
    EXPECT_EQ(all<Wallpaper>(*c), QList<Wallpaper*>{keep});
    ASSERT_TRUE(context.save().ok());

    // The rows own1 and own2 are gone; sorting with ORDER BY 1 makes the output order stable.
    EXPECT_EQ(sqlite("SELECT group_concat(CAST(projectData AS TEXT)) FROM (SELECT projectData FROM WallpaperVersion ORDER BY 1)"),
              "mine,shared");
    // Only keep's two link rows remain; all three of gone's were removed.
    EXPECT_EQ(sqlite("SELECT count(*) FROM Wallpaper_versions"), "2");
    EXPECT_TRUE(goneVersions[0]->isDeleted());
    EXPECT_FALSE(shared->isDeleted());
    EXPECT_EQ(keep->versions().size(), 2);
}

// Two containers share one file. Each fetch in c queries the file again, so it sees rows that
// other saved in the meantime.
TEST_F(StoreTest, RepeatedFetchesSeeRowsOthersAddedOrDeleted)
{
    auto c = open();
    auto other = open();
    const auto titles = [&](const std::optional<SqlFilter>& where = std::nullopt) {
        QStringList out;
        for (auto* w : all<Wallpaper>(*c, {.where = where}))
            out.append(w->title());
        return out.join(',');
    };
    // A SqlFilter is a SQL fragment with ? placeholders and the values bound to them.
    const SqlFilter anime{"\"category\" = ?", {StoreValues::toStore(QString("Anime"))}};
    c->mainContext().insert(makeWallpaper("a", "Anime"));
    c->mainContext().insert(makeWallpaper("b"));
    ASSERT_TRUE(c->mainContext().save().ok());
    EXPECT_EQ(titles(), "a,b");
    EXPECT_EQ(titles(anime), "a");

    other->mainContext().insert(makeWallpaper("c", "Anime"));
    ASSERT_TRUE(other->mainContext().save().ok());
    EXPECT_EQ(titles(anime), "a,c");
    EXPECT_EQ(titles(), "a,b,c");

    // Removes "a", the only Anime row in other's view, and saves that.
    other->mainContext().remove(all<Wallpaper>(*other, {.where = anime}).at(0));
    ASSERT_TRUE(other->mainContext().save().ok());
    EXPECT_EQ(titles(), "b,c");
    EXPECT_EQ(titles(anime), "c");
    c->mainContext().remove(all<Wallpaper>(*c).at(0));  // deleted here, not yet saved
    // After "b" is removed in c, only "c" is left, even though the file still holds "b".
    EXPECT_EQ(titles(), "c");
}

// Fetches leave the projects out and read them on first use; no save may write the empty
// placeholder of a project never read over the stored one.
class DeferredProjectTest : public StoreTest {
public:
    // One wallpaper with a project and two versions with theirs, saved.
    void SetUp() override
    {
        // The container is destroyed when SetUp returns, so each test reopens the store and starts
        // with unread projects.
        auto c = open();
        auto* w = makeWallpaper("w");
        w->setProjectData(QByteArray("wallpaper project"));
        w->setVersions({makeVersion("version one"), makeVersion("version two")});
        c->mainContext().insert(w);
        ASSERT_TRUE(c->mainContext().save().ok());
    }
    // Reports whether the projectData attribute of this object's entity has not been loaded yet.
    static bool deferred(const PersistentModel& m)
    {
        return m.isDeferred(m.entityDescription().attributeIndex(QStringLiteral("projectData")));
    }
    std::string stored() const
    {
        // Produces one line of the form "title|quoted project|data:notes of each version in list
        // order". quote() renders a blob as an X'' hex literal, so the exact stored bytes are
        // compared. ifnull turns absent notes into an empty string.
        return sqlite("SELECT title || '|' || quote(projectData) || '|' || (SELECT group_concat(x, ',') FROM (SELECT "
                      "CAST(v.projectData AS TEXT) || ':' || ifnull(v.notes, '') AS x FROM Wallpaper_versions l JOIN WallpaperVersion v "
                      "ON v.id = l.versionId ORDER BY l.position)) FROM Wallpaper").toStdString();
    }
};

TEST_F(DeferredProjectTest, SavesNeverWriteAProjectThatWasNotRead)
{
    // Expected output when no project was written; the last case and the reset after each case
    // both check against it.
    const std::string untouched = "w|X'77616C6C70617065722070726F6A656374'|version one:,version two:";
    struct Case {
        const char* name;
        std::function<void(Wallpaper*, const QList<WallpaperVersion*>&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"another field changes",
         [](Wallpaper* w, const QList<WallpaperVersion*>& v) {
             w->setTitle("t");
             v[0]->setNotes(QString("n"));
         },
         "t|X'77616C6C70617065722070726F6A656374'|version one:n,version two:"},
        {"read, changed and saved",
         [](Wallpaper* w, const QList<WallpaperVersion*>& v) {
             // Reading loads the stored project first, so each saved project is the old bytes plus
             // the appended "!".
             w->setProjectData(*w->projectData() + "!");
             v[1]->setProjectData(v[1]->projectData() + "!");
         },
         "w|X'77616C6C70617065722070726F6A65637421'|version one:,version two!:"},
        {"set without reading", [](Wallpaper* w, const QList<WallpaperVersion*>& v) {
             // Assigning without reading still writes. Version one's project becomes empty, which
             // shows up as nothing before its ":".
             w->setProjectData(QByteArray("new"));
             v[0]->setProjectData("");
         },
         "w|X'6E6577'|:,version two:"},
        {"set to nothing without reading", [](Wallpaper* w, const QList<WallpaperVersion*>&) { w->setProjectData(std::nullopt); },
         "w|NULL|version one:,version two:"},
        {"set to the stored value without reading",
         [](Wallpaper* w, const QList<WallpaperVersion*>& v) {
             // Assigning the value already in the file records no change, so the save writes
             // nothing.
             w->setProjectData(QByteArray("wallpaper project"));
             v[0]->setProjectData("version one");
             EXPECT_FALSE(w->hasChanges());
             EXPECT_FALSE(v[0]->hasChanges());
         },
         untouched},
        {"sorted by the project", [](Wallpaper* w, const QList<WallpaperVersion*>&) {
             w->setIsFavorite(true);
             // Sorting by projectData works while the attribute is unread, and saving the favorite
             // flag still leaves the stored projects untouched.
             auto sorted = w->modelContext()->fetch<Wallpaper>({.sortBy = SortDescriptor{"projectData"}});
             EXPECT_EQ(sorted->size(), 1);
         },
         untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Each case opens a fresh container, so every case starts with both projects unread,
            // as checked below.
            auto container = open();
            Wallpaper* w = all<Wallpaper>(*container).at(0);
            const QList<WallpaperVersion*> versions = w->versions();
            ASSERT_EQ(versions.size(), 2);
            EXPECT_TRUE(deferred(*w));
            EXPECT_TRUE(deferred(*versions[0]));
            c.change(w, versions);
            ASSERT_TRUE(container->mainContext().save().ok());
        }
        // The container is destroyed before this check, so the comparison reads the committed
        // file.
        EXPECT_EQ(stored(), c.expected);
        // Put the file back for the next case.
        sqlite("UPDATE Wallpaper SET title = 'w', projectData = CAST('wallpaper project' AS BLOB); "
               "UPDATE WallpaperVersion SET notes = NULL, projectData = CAST(CASE (SELECT position FROM Wallpaper_versions "
               "WHERE versionId = WallpaperVersion.id) WHEN 0 THEN 'version one' ELSE 'version two' END AS BLOB)");
        ASSERT_EQ(stored(), untouched);
    }
}

TEST_F(DeferredProjectTest, RowsGoneOrChangedBeforeTheFirstRead)
{
    auto c = open();
    Wallpaper* w = all<Wallpaper>(*c).at(0);
    const QList<WallpaperVersion*> versions = w->versions();

    // Another writer changed the project: the first read finds the new one, and saving another
    // field keeps it.
    sqlite("UPDATE Wallpaper SET projectData = CAST('theirs' AS BLOB)");
    // The project is still unread when the other writer changes it. Saving the favorite flag must
    // write only that flag and not overwrite their project.
    w->setIsFavorite(true);
    ASSERT_TRUE(c->mainContext().save().ok());
    EXPECT_EQ(sqlite("SELECT CAST(projectData AS TEXT), isFavorite FROM Wallpaper"), "theirs|1");
    // The first read happens here, after the save, and loads the other writer's bytes.
    EXPECT_EQ(w->projectData(), QByteArray("theirs"));

    // Another writer deleted the rows: the project reads as nothing (logged), and saving a change
    // brings no row back.
    sqlite("DELETE FROM Wallpaper; DELETE FROM WallpaperVersion; DELETE FROM Wallpaper_versions");
    EXPECT_EQ(versions[0]->projectData(), QByteArray());
    // The failed load leaves the attribute unread, so it is not treated as loaded.
    EXPECT_TRUE(deferred(*versions[0]));
    versions[0]->setNotes(QString("n"));
    ASSERT_TRUE(c->mainContext().save().ok());
    // The save succeeds, yet no row comes back for the deleted version.
    EXPECT_EQ(sqlite("SELECT count(*) FROM WallpaperVersion"), "0");
}

TEST_F(DeferredProjectTest, DeletedRecordsKeepTheirProjects)
{
    auto c = open();
    // The QPointer becomes null when the object is destroyed, so the test can see whether the
    // wallpaper outlives its container.
    QPointer<Wallpaper> w = all<Wallpaper>(*c).at(0);
    const QList<WallpaperVersion*> versions = w->versions();
    c->mainContext().remove(w);
    ASSERT_TRUE(c->mainContext().save().ok());
    // The two counts are joined as strings, so "00" means both tables are empty.
    EXPECT_EQ(sqlite("SELECT count(*) FROM Wallpaper") + sqlite("SELECT count(*) FROM WallpaperVersion"), "00");
    // Deleted with the wallpaper, the objects still hold what the rows held.
    EXPECT_EQ(w->projectData(), QByteArray("wallpaper project"));
    EXPECT_TRUE(versions[1]->isDeleted());
    // The deleted version still answers with the bytes its row held.
    EXPECT_EQ(versions[1]->projectData(), "version two");
    // Records go with their store, so none is left to read from a closed one.
    c.reset();
    // The wallpaper was destroyed together with its container.
    EXPECT_TRUE(w.isNull());
}

TEST_F(StoreTest, FetchByPredicateSqlFilterSortAndLimit)
{
    auto c = open();
    auto& context = c->mainContext();
    context.insert(makeWallpaper("b", "Anime", {"city", "night"}));
    context.insert(makeWallpaper("a", "Nature", {"sea"}));
    context.insert(makeWallpaper("c", "Anime", {"sea", "day"}));
    context.insert(makeWallpaper("d", "x' OR 1=1 --", {}));
    ASSERT_TRUE(context.save().ok());

    const auto titles = [](const QList<Wallpaper*>& list) {
        QStringList out;
        for (auto* w : list)
            out.append(w->title());
        return out;
    };
    FetchDescriptor<Wallpaper> anime{.where = SqlFilter{"\"category\" = ?", {StoreValues::toStore(QString("Anime"))}},
                                     .sortBy = SortDescriptor{"title"}};
    // The filter selects the Anime rows "b" and "c", and the ascending title sort keeps them in
    // that order.
    EXPECT_EQ(titles(all(*c, anime)), (QStringList{"b", "c"}));
    // The predicate runs on loaded objects. Rows tagged "sea" are "a" and "c"; sorting by title
    // descending gives "c", "a", and the limit of 1 leaves "c".
    FetchDescriptor<Wallpaper> sea{.predicate = [](const Wallpaper& w) { return w.tags().contains("sea"); },
                                   .sortBy = SortDescriptor{"title", false},
                                   .fetchLimit = 1};
    EXPECT_EQ(titles(all(*c, sea)), QStringList{"c"});
    // The value is bound, not spliced into the SQL, so it is compared as text. It differs from the
    // stored "x' OR 1=1 --", so no row matches.
    FetchDescriptor<Wallpaper> hostile{.where = SqlFilter{"\"category\" = ?", {StoreValues::toStore(QString("x' OR 1=1"))}}};
    EXPECT_TRUE(all(*c, hostile).isEmpty());
    // An unknown sort key or filter column makes the fetch fail rather than return an empty list.
    EXPECT_FALSE(context.fetch<Wallpaper>({.sortBy = SortDescriptor{"nope"}}).ok());
    EXPECT_FALSE(context.fetch<Wallpaper>({.where = SqlFilter{"\"nope\" = ?", {qint64(1)}}}).ok());
}

TEST_F(StoreTest, AssignmentsMayShareADisplay)
{
    auto c = open();
    const QUuid wallpaper = QUuid::createUuid();
    // Two assignments with the same displayId are both stored, so displayId has no uniqueness
    // rule.
    c->mainContext().insert(new ScreenAssignment("1", "A", wallpaper, "video", QString("<b>"), false));
    c->mainContext().insert(new ScreenAssignment("1", "A", wallpaper, "static", std::nullopt, true));
    ASSERT_TRUE(c->mainContext().save().ok());
    EXPECT_EQ(sqlite("SELECT count(*) FROM ScreenAssignment WHERE displayId = '1'"), "2");
}

TEST_F(StoreTest, FailedSaveWritesNothingAndCanBeRetried)
{
    auto c = open();
    // The trigger is added through sqlite3 while the container is open. It aborts any insert of an
    // assignment whose displayId is 'bad'.
    sqlite("CREATE TRIGGER refuse BEFORE INSERT ON ScreenAssignment WHEN NEW.displayId = 'bad' "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto& context = c->mainContext();
    auto* w = makeWallpaper("a");
    auto* s = new ScreenAssignment("bad", "X", w->id(), "video", std::nullopt, false);
    context.insert(w);
    context.insert(s);
    auto saved = context.save();
    ASSERT_FALSE(saved.ok());
    // The save fails and its error carries the trigger's message.
    EXPECT_TRUE(saved.error().description.contains("refused"));
    // The wallpaper from the same save is not in the file either, so a failed save leaves none of
    // its rows.
    EXPECT_EQ(sqlite("SELECT count(*) FROM Wallpaper"), "0");
    // The changes stay pending, so the retry below writes both objects.
    EXPECT_TRUE(context.hasChanges());

    s->setDisplayId("good");
    ASSERT_TRUE(context.save().ok());
    EXPECT_EQ(sqlite("SELECT count(*) FROM Wallpaper"), "1");
    EXPECT_EQ(sqlite("SELECT displayId FROM ScreenAssignment"), "good");
}

TEST_F(StoreTest, OnDiskFormat)
{
    {
        auto c = open();
        auto* w = makeWallpaper("a", "General", {"x", "y"});
        w->appendVersion(makeVersion());
        w->setIsFavorite(true);
        // This date is one day and 1.5 seconds after 2001-01-01 UTC, so it is stored as 86400 +
        // 1.5 = 86401.5, checked below.
        w->setDateAdded(QDateTime(QDate(2001, 1, 2), QTime(0, 0, 1, 500), Qt::UTC));
        c->mainContext().insert(w);
        c->mainContext().insert(new WallpaperPreferences);
        c->mainContext().insert(new ScreenAssignment("1", "A", w->id(), "video", std::nullopt, false));
        ASSERT_TRUE(c->mainContext().save().ok());
    }
    // Besides one table per entity, the file holds StoreMetadata and the link table
    // Wallpaper_versions.
    const QStringList tables = sqlite("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").split('\n');
    EXPECT_EQ(tables, (QStringList{"ScreenAssignment", "StoreMetadata", "Wallpaper", "WallpaperPreferences", "WallpaperVersion",
                                   "Wallpaper_versions"}));
    const auto columns = [&](const QString& table) {
        // Lists each column as name:type in declared order, so both the order and the types are
        // fixed.
        return sqlite(QStringLiteral("SELECT group_concat(name || ':' || type, ' ') FROM pragma_table_info('%1')").arg(table));
    };
    EXPECT_EQ(columns("Wallpaper"),
              "id:TEXT title:TEXT imageURL:TEXT isFavorite:INTEGER dateAdded:REAL category:TEXT tagsCSV:TEXT previewURL:TEXT "
              "sourceURL:TEXT resolution:TEXT width:INTEGER height:INTEGER aspectRatio:TEXT fileSizeBytes:INTEGER fileType:TEXT "
              "views:INTEGER favorites:INTEGER colorsCSV:TEXT localFileURL:TEXT generatedVideoURL:TEXT projectData:BLOB "
              "currentVersionId:TEXT");
    EXPECT_EQ(columns("WallpaperVersion"),
              "id:TEXT createdAt:REAL notes:TEXT projectData:BLOB overlayHTML:TEXT renderedVideoURL:TEXT thumbnailData:BLOB");
    EXPECT_EQ(columns("WallpaperPreferences"),
              "id:TEXT isDynamicWallpaperEnabled:INTEGER changeInterval:REAL preferredCategoriesCSV:TEXT onlyFavorites:INTEGER "
              "lastChanged:REAL");
    EXPECT_EQ(columns("ScreenAssignment"),
              "id:TEXT displayId:TEXT displayName:TEXT wallpaperId:TEXT mode:TEXT overlayHTML:TEXT reverseLoop:INTEGER "
              "updatedAt:REAL");
    EXPECT_EQ(columns("Wallpaper_versions"), "wallpaperId:TEXT versionId:TEXT position:INTEGER");

    // The id is text of 36 characters in upper case, without braces. The URL is stored as its
    // string, the bool as 1, the date as REAL seconds, the tags as a bare comma CSV, and an absent
    // optional as SQL NULL.
    EXPECT_EQ(sqlite("SELECT typeof(id), length(id), id = upper(id), imageURL, isFavorite, dateAdded, tagsCSV, typeof(previewURL) "
                     "FROM Wallpaper"),
              "text|36|1|file:///walls/a.png|1|86401.5|x,y|null");
    // The link row at position 0 ties the wallpaper to its one version.
    EXPECT_EQ(sqlite("SELECT count(*) FROM Wallpaper w JOIN Wallpaper_versions l ON l.wallpaperId = w.id JOIN WallpaperVersion v "
                     "ON v.id = l.versionId AND l.position = 0"),
              "1");
    EXPECT_EQ(sqlite("SELECT reverseLoop, typeof(overlayHTML) FROM ScreenAssignment"), "0|null");
    // The schema version is written in StoreMetadata and matches the version named in the
    // open-failure message.
    EXPECT_EQ(sqlite("SELECT value FROM StoreMetadata WHERE key = 'schemaVersion'"), "1.0.0");
    // The store runs in write-ahead log journal mode.
    EXPECT_EQ(sqlite("PRAGMA journal_mode"), "wal");
    // Fetches by category find their rows through an index, not by reading every row.
    EXPECT_TRUE(sqlite("EXPLAIN QUERY PLAN SELECT rowid, * FROM Wallpaper WHERE \"category\" = 'Nature'")
                    .contains("USING INDEX Wallpaper_category_index"));
    // The id of an assignment is unique in the file.
    const ProcessResult dup = runProcess("sqlite3", {storePath(), "INSERT INTO ScreenAssignment (id) SELECT id FROM ScreenAssignment"});
    // sqlite3 exits non-zero because copying existing ids violates that uniqueness.
    EXPECT_NE(dup.exitCode, 0);
}

TEST_F(StoreTest, OpensFilesOfOtherWritersWithoutLoss)
{
    // The folder must exist before sqlite3 creates the file in it.
    QDir().mkpath(home.supportFolder());
    // An older file of the same version lacking a column, with an extra table and an extra column.
    sqlite("CREATE TABLE Wallpaper (id TEXT, title TEXT, imageURL TEXT, isFavorite INTEGER, dateAdded REAL, category TEXT, "
           "tagsCSV TEXT, extra TEXT NOT NULL DEFAULT 'kept');"
           "INSERT INTO Wallpaper (id, title, imageURL, isFavorite, dateAdded, category, tagsCSV) "
           "VALUES ('6F9619FF-8B86-D011-B42D-00C04FC964FF', 'old', 'file:///o.png', 1, 0, 'General', 'a, b');"
           "CREATE TABLE Unknown (x); INSERT INTO Unknown VALUES (42);"
           "CREATE TABLE StoreMetadata (key TEXT PRIMARY KEY, value TEXT); INSERT INTO StoreMetadata VALUES ('schemaVersion', '1.0.0');");
    {
        auto c = open();
        ASSERT_TRUE(c);
        const auto walls = all<Wallpaper>(*c);
        ASSERT_EQ(walls.size(), 1);
        EXPECT_EQ(walls[0]->title(), "old");
        EXPECT_EQ(walls[0]->id(), QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")));
        EXPECT_EQ(walls[0]->tags(), (QStringList{"a", "b"}));
        // A dateAdded of 0 reads as 2001-01-01 00:00 UTC, the same base the on-disk format uses.
        EXPECT_EQ(walls[0]->dateAdded(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
        // The views column is missing from this file, so views reads as absent.
        EXPECT_FALSE(walls[0]->views().has_value());
        EXPECT_TRUE(walls[0]->versions().isEmpty());
        walls[0]->setViews(5);
        c->mainContext().insert(makeWallpaper("new"));
        // Saving a views value requires the store to have added the missing column, which the
        // final query reads.
        ASSERT_TRUE(c->mainContext().save().ok());
    }
    // Tables the store does not know are kept.
    EXPECT_EQ(sqlite("SELECT x FROM Unknown"), "42");
    // The category index is created on the existing table too.
    EXPECT_EQ(sqlite("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'Wallpaper_category_index'"), "1");
    // The foreign column keeps its value and fills its default for the new row, whose unset views
    // prints as empty.
    EXPECT_EQ(sqlite("SELECT title, views, extra FROM Wallpaper ORDER BY rowid"), "old|5|kept\nnew||kept");
}

TEST(StoreContainer, StoresThatCannotBeOpened)
{
    struct Case {
        const char* name;
        std::function<void(const TempHome&, const QString& store)> prepare;
        QString message;
    };
    const auto writeFile = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    // Each case leaves the store unopenable in a different way, and the error description must
    // match the message exactly.
    const std::vector<Case> cases = {
        {"garbage file",
         [&](const TempHome& h, const QString& store) {
             QDir().mkpath(h.supportFolder());
             writeFile(store, QByteArray(8192, 'g'));
         },
         "file is not a database"},
        {"truncated database",
         [&](const TempHome& h, const QString& store) {
             QDir().mkpath(h.supportFolder());
             runProcess("sqlite3", {store, "CREATE TABLE t(x); INSERT INTO t VALUES (zeroblob(100000));"});
             // The database is cut to its first 5000 bytes, so its pages no longer match its
             // header.
             QFile::resize(store, 5000);
         },
         "database disk image is malformed"},
        {"support folder is a file",
         [&](const TempHome& h, const QString&) {
             QDir().mkpath(h.dataHome());
             // A plain file takes the place of the support folder, so no store file can be created
             // in it.
             writeFile(h.supportFolder(), {});
         },
         "unable to open database file"},
        {"newer schema",
         [&](const TempHome& h, const QString& store) {
             QDir().mkpath(h.supportFolder());
             // A schema version newer than this program's is refused, with a message naming both
             // versions.
             runProcess("sqlite3", {store, "CREATE TABLE StoreMetadata (key TEXT PRIMARY KEY, value TEXT); "
                                           "INSERT INTO StoreMetadata VALUES ('schemaVersion', '2.0.0')"});
         },
         "The store has schema version 2.0.0, which this program (schema version 1.0.0) cannot read"},
    };
    for (const Case& c : cases) {
        // Each case gets its own home, so no case's file affects another.
        TempHome home;
        const QString store = home.supportFolder() + "/WallpaperData.sqlite";
        c.prepare(home, store);
        auto container = WallpaperData::makeContainer();
        ASSERT_FALSE(container.ok()) << c.name;
        EXPECT_EQ(container.error().description, c.message) << c.name;
    }
}

TEST(StoreContainer, ProgramStopsWhenTheStoreCannotBeOpened)
{
    TempHome home;
    QDir().mkpath(home.supportFolder());
    QFile f(home.supportFolder() + "/WallpaperData.sqlite");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    // The offscreen platform lets the program start without a display.
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    // Runs the built program itself, with a timeout, to see how it exits when the store fails to
    // open.
    const ProcessResult r = runProcess(buildBinDir() + "/corvana", {}, 30000);
    EXPECT_FALSE(r.crashed);
    EXPECT_NE(r.exitCode, 0);
    // The container error is reported on standard error, and the program exits non-zero without
    // crashing.
    EXPECT_TRUE(r.err.contains("Could not create ModelContainer: file is not a database")) << r.err.constData();
    // Nothing else started: no log file was opened.
    EXPECT_FALSE(QFile::exists(home.supportFolder() + "/Logs"));
}
