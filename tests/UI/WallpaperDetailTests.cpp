/*
 * Tests WallpaperDetailViewModel in two groups. Static rules are checked on unsaved wallpapers
 * held in unique_ptr: the title formatter, the Show Widgets state read from display rows, the
 * choice of video and preview URLs, and the editor project. Store tests use LibraryFixture's
 * context and check overlay lookup across versions, version deletion with its rendered file, and
 * choosing the latest version. makeWallpaper builds a minimal record and projectWithWeb encodes a
 * project whose web layers carry given HTML, so each case controls exactly what a wallpaper or
 * version decodes to.
 */
#include "Models/ScreenAssignment.h"
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Models/WallpaperVersion.h"
#include "Platform/Store/ModelContainer.h"
#include "UI/Detail/WallpaperDetailViewModel.h"
#include "support/LibraryFixture.h"

#include <QFile>

namespace {
using VM = WallpaperDetailViewModel;

// A wallpaper titled "t" in "General" with every optional field empty; only the image URL varies,
// defaulting to a remote JPEG.
Wallpaper* makeWallpaper(const QUrl& image = QUrl("https://w.example/a.jpg"))
{
    return new Wallpaper("t", image, "General", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, {}, std::nullopt);
}

// Builds a 10-second project with one Web layer per string, kept in order, and encodes it. value()
// assumes encoding succeeds.
QByteArray projectWithWeb(const QStringList& htmls)
{
    WallpaperProject p;
    p.id = QUuid::createUuid();
    p.title = "p";
    p.duration = 10;
    for (const QString& html : htmls) {
        EditorLayer::Web web;
        web.id = QUuid::createUuid();
        web.html = html;
        p.layers.append(EditorLayer(web));
    }
    return p.encode().value();
}

// Traced cases: runs of '-' and '_' become one space and each word is capitalised, with its other
// letters lowered. A leading "wallhaven" word is dropped, as in "wallhaven-abc__def" to "Abc Def".
// A trailing ".com" is removed only in lower case; "Site.COM" is not removed, just lowered to
// "Site.com".
TEST(WallpaperDetailRules, TitleIsCleanedIntoCapitalisedWords)
{
    const std::pair<const char*, const char*> cases[] = {
        {"deep--forest_MORNING.com", "Deep Forest Morning"},
        {"wallhaven-abc__def", "Abc Def"},
        {"", ""},
        {"  sea  ", "Sea"},
        {"Site.COM", "Site.com"},
        // Only spaces and tabs are trimmed; a line break at either end stays.
        {"sea\n", "Sea\n"},
        {"\n sea", "\n Sea"},
        {"\tsky\t", "sky"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(VM::formattedTitle(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// "Show Widgets" opens as the wallpaper's display rows have it: off only when the wallpaper is on
// displays whose rows all record the widgets switched off (an empty overlay). A row without any
// overlay shows the wallpaper's own, so it reads on.
TEST(WallpaperDetailRules, ShowWidgetsReadsWhatTheDisplayRowsCarry)
{
    // `none` is a row with no overlay at all; `off` is the marker overlay that records widgets
    // switched off.
    const std::optional<QString> none;
    const QString off = ScreenAssignment::widgetsOffOverlay();
    const QString clock = QStringLiteral("<p>clock</p>");
    const struct {
        const char* name;
        QStringList ownLayers; // the web layers of the wallpaper's own project
        QList<std::optional<QString>> rows; // this wallpaper's rows, by their overlay
        bool anotherWallpapersRow;
        bool on;
    } cases[] = {
        {"on no display", {clock}, {}, true, true},
        {"rows with the overlay", {clock}, {clock, clock}, false, true},
        {"rows without any: the wallpaper's own shows", {clock}, {none, none}, true, true},
        {"rows with the widgets switched off", {clock}, {off, off}, true, false},
        {"one display switched off, one with it", {clock}, {off, clock}, false, true},
        {"one display switched off, one without any", {clock}, {none, off}, false, true},
        {"a row of white space shows the wallpaper's own", {clock}, {QStringLiteral(" \n"), off}, false, true},
        {"no overlay to show", {}, {none, none}, false, true},
        {"switched off with no overlay to show", {}, {off, off}, false, false},
        {"an empty web layer", {QString()}, {none}, false, true},
    };
    // Each case starts from a fresh wallpaper. It is given a project only when it has its own
    // layers; otherwise no project data is set.
    for (const auto& c : cases) {
        std::unique_ptr<Wallpaper> w(makeWallpaper());
        if (!c.ownLayers.isEmpty())
            w->setProjectData(projectWithWeb(c.ownLayers));
        std::vector<std::unique_ptr<ScreenAssignment>> owned;
        QList<ScreenAssignment*> rows;
        // Makes a row for the given wallpaper id, naming each display by the current row count so
        // names are unique. `owned` keeps the rows alive while `rows` holds raw pointers to them.
        const auto add = [&](const QUuid& id, const std::optional<QString>& overlay) {
            owned.push_back(std::make_unique<ScreenAssignment>(QStringLiteral("display-%1").arg(owned.size()), QStringLiteral("Display"),
                                                               id, QStringLiteral("video"), overlay, false));
            rows.append(owned.back().get());
        };
        // A row belonging to another wallpaper, with no overlay, checks that rows of other
        // wallpapers do not count. With only that row, the wallpaper is on no display and reads
        // on.
        if (c.anotherWallpapersRow)
            add(QUuid::createUuid(), none);
        for (const std::optional<QString>& overlay : c.rows)
            add(w->id(), overlay);
        EXPECT_EQ(VM::displaysShowWidgets(*w, rows), c.on) << c.name;
    }
}

// videoURL: a local copy that is a still image is not a video, so the .MOV image URL is used. A
// generated video URL wins over both, whatever its extension. previewSource: the local copy wins
// over a local .MOV preview and over a remote preview. Without a local copy the preview is used,
// and without either, the image URL.
TEST(WallpaperDetailRules, VideoAndPreviewSources)
{
    TempHome home;
    const QString clip = home.path() + "/clip.MOV";
    const QString still = home.path() + "/still.png";
    // Both files exist on disk, one byte each.
    for (const QString& path : {clip, still}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    std::unique_ptr<Wallpaper> w(makeWallpaper(QUrl("https://w.example/clip.MOV")));
    w->setLocalFileURL(QUrl::fromLocalFile(still));
    EXPECT_EQ(VM::videoURL(*w), std::optional<QUrl>(QUrl("https://w.example/clip.MOV"))) << "an image copy is no video";
    w->setGeneratedVideoURL(QUrl::fromLocalFile(home.path() + "/gen.bin"));
    EXPECT_EQ(VM::videoURL(*w), std::optional<QUrl>(QUrl::fromLocalFile(home.path() + "/gen.bin")));

    w->setPreviewURL(QUrl::fromLocalFile(clip));
    EXPECT_EQ(VM::previewSource(*w), QUrl::fromLocalFile(still)) << "a video preview is skipped, whatever its case";
    w->setPreviewURL(QUrl("https://p.example/p.jpg"));
    EXPECT_EQ(VM::previewSource(*w), QUrl::fromLocalFile(still));
    w->setLocalFileURL(std::nullopt);
    EXPECT_EQ(VM::previewSource(*w), QUrl("https://p.example/p.jpg"));
    w->setPreviewURL(std::nullopt);
    EXPECT_EQ(VM::previewSource(*w), QUrl("https://w.example/clip.MOV"));
}

// Versions get fixed creation times that differ only by `minutes`, so their order in time is set
// by that argument alone.
class WallpaperDetailStoreTest : public LibraryFixture {
protected:
    WallpaperDetailStoreTest() : LibraryFixture(true) {}
    WallpaperVersion* version(const QByteArray& project, std::optional<QString> overlay, int minutes)
    {
        auto* v = new WallpaperVersion(project, std::move(overlay), std::nullopt, std::nullopt, std::nullopt);
        v->setCreatedAt(QDateTime(QDate(2024, 1, 1), QTime(10, minutes), Qt::UTC));
        return v;
    }
};

// Traced: `decoded` has a readable project whose first web layer is empty, and that empty string
// is returned over its "field" overlay. `fieldOnly` cannot be decoded, so its overlay field is
// used. `nothing` has neither, so the lookup falls back: with no current version to the
// wallpaper's own web layer, otherwise to the current version's overlay. An unknown id falls back
// too. With no id, no current version and no project, the result is nullopt.
TEST_F(WallpaperDetailStoreTest, OverlayComesFromTheFirstSourceThatHasOne)
{
    Wallpaper* w = makeWallpaper();
    context().insert(w);
    WallpaperVersion* decoded = version(projectWithWeb({"", "second"}), QStringLiteral("field"), 1);
    WallpaperVersion* fieldOnly = version("not json", QStringLiteral("from field"), 2);
    WallpaperVersion* nothing = version("not json", QStringLiteral(""), 3);
    w->setVersions({decoded, fieldOnly, nothing});
    w->setProjectData(projectWithWeb({"own"}));
    ASSERT_TRUE(context().save().ok());

    EXPECT_EQ(VM::overlayHTMLFor(*w, decoded->id()), std::optional<QString>(QString())) << "an empty web layer wins";
    EXPECT_EQ(VM::overlayHTMLFor(*w, fieldOnly->id()), std::optional<QString>("from field"));
    EXPECT_EQ(VM::overlayHTMLFor(*w, nothing->id()), std::optional<QString>("own")) << "no current version: the wallpaper's own";
    w->setCurrentVersionId(fieldOnly->id());
    EXPECT_EQ(VM::overlayHTMLFor(*w, nothing->id()), std::optional<QString>("from field"));
    EXPECT_EQ(VM::overlayHTMLFor(*w, QUuid::createUuid()), std::optional<QString>("from field"));
    w->setCurrentVersionId(std::nullopt);
    w->setProjectData(std::nullopt);
    EXPECT_EQ(VM::overlayHTMLFor(*w, std::nullopt), std::nullopt);
}

// With nothing selected, deletion does nothing. Deleting the selected current version b leaves a
// and c, and c, the last in the list, becomes current and selected. b's rendered file is removed,
// and the context has no unsaved changes.
TEST_F(WallpaperDetailStoreTest, DeletingTheCurrentVersionSavesBeforeTheFileGoes)
{
    Wallpaper* w = makeWallpaper();
    context().insert(w);
    const QString rendered = folder + "/render.mp4";
    writeFile(rendered);
    WallpaperVersion* a = version("{}", std::nullopt, 1);
    WallpaperVersion* b = version("{}", std::nullopt, 2);
    WallpaperVersion* c = version("{}", std::nullopt, 3);
    b->setRenderedVideoURL(QUrl::fromLocalFile(rendered));
    w->setVersions({a, b, c});
    w->setCurrentVersionId(b->id());
    ASSERT_TRUE(context().save().ok());

    VM model(w, &context());
    model.deleteSelectedVersion();
    EXPECT_EQ(w->versions().size(), 3) << "nothing selected: nothing happens";
    model.selectVersion(b->id());
    model.deleteSelectedVersion();
    EXPECT_EQ(w->versions(), (QList<WallpaperVersion*>{a, c}));
    EXPECT_EQ(w->currentVersionId(), std::optional<QUuid>(c->id())) << "the last remaining one";
    EXPECT_EQ(model.selectedVersionId(), std::optional<QUuid>(c->id()));
    EXPECT_FALSE(QFileInfo::exists(rendered));
    EXPECT_FALSE(context().hasChanges());
}

// A container with allowsSave off makes the save fail. The version, the current id and the
// rendered file then all stay as they were.
TEST_F(WallpaperDetailStoreTest, AFailedSaveKeepsTheVersionAndItsFile)
{
    ModelConfiguration config = WallpaperData::configuration();
    config.allowsSave = false;
    auto readOnly = ModelContainer::create(WallpaperData::schema(), {config});
    ASSERT_TRUE(readOnly.ok());
    Wallpaper* w = makeWallpaper();
    readOnly.value()->mainContext().insert(w);
    const QString rendered = folder + "/keep.mp4";
    writeFile(rendered);
    WallpaperVersion* a = version("{}", std::nullopt, 1);
    a->setRenderedVideoURL(QUrl::fromLocalFile(rendered));
    w->setVersions({a});
    w->setCurrentVersionId(a->id());
    VM model(w, &readOnly.value()->mainContext());
    model.selectVersion(a->id());
    model.deleteSelectedVersion();
    EXPECT_EQ(w->versions(), QList<WallpaperVersion*>{a});
    EXPECT_EQ(w->currentVersionId(), std::optional<QUuid>(a->id()));
    EXPECT_TRUE(QFileInfo::exists(rendered));
}

// With no project data, a remote MP4 image URL plus a local path ending .jpg gives one video layer
// pointing at the remote MP4. Project data that will not decode gives one layer named "Image" and
// a 10-second project.
TEST_F(WallpaperDetailStoreTest, EditorProjectCountsTheLocalCopyByItsOwnExtension)
{
    std::unique_ptr<Wallpaper> w(makeWallpaper(QUrl("https://w.example/a.mp4")));
    w->setLocalFileURL(QUrl::fromLocalFile(folder + "/a.jpg"));
    const WallpaperProject video = VM::editorProject(*w);
    ASSERT_EQ(video.layers.size(), 1);
    EXPECT_EQ(video.layers[0].kind(), EditorLayer::Kind::video);
    EXPECT_EQ(video.layers[0].as<EditorLayer::Video>()->url, QUrl("https://w.example/a.mp4"));

    std::unique_ptr<Wallpaper> still(makeWallpaper(QUrl("https://w.example/a.png")));
    still->setProjectData(QByteArray("{broken"));
    const WallpaperProject image = VM::editorProject(*still);
    ASSERT_EQ(image.layers.size(), 1);
    EXPECT_EQ(image.layers[0].properties().name, QStringLiteral("Image"));
    EXPECT_EQ(image.duration, 10);
}

// useLatest picks the current version when one is set. Otherwise it picks the last version in
// stored order: `older`, at minute 5, rather than `newest` at minute 50.
TEST_F(WallpaperDetailStoreTest, LatestPrefersTheCurrentThenTheLastStoredVersion)
{
    Wallpaper* w = makeWallpaper();
    context().insert(w);
    WallpaperVersion* newest = version("{}", std::nullopt, 50);
    WallpaperVersion* older = version("{}", std::nullopt, 5);
    w->setVersions({newest, older});
    VM model(w, &context());
    model.useLatest();
    EXPECT_EQ(model.selectedVersionId(), std::optional<QUuid>(older->id())) << "the last in stored order, not the newest";
    w->setCurrentVersionId(newest->id());
    model.useLatest();
    EXPECT_EQ(model.selectedVersionId(), std::optional<QUuid>(newest->id()));
}
}
