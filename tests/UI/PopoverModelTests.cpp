// The popover's state and actions without a display: the library query, the search, the engine's
// state read back, the choices through the apply path and the version strip.
#include "PopoverTestSupport.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Models/ScreenAssignment.h"
#include "Platform/NotificationCenter.h"
#include "Services/WallpaperApplyService.h"
#include "UI/Popover/MenuBarPopoverModel.h"
#include "Utilities/NotificationNames.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace popover;

namespace {
// Each test gets a temporary home, an empty DISPLAY variable, its own LibraryStore and a reference
// to the process-wide video engine.
class PopoverModelTest : public ::testing::Test {
protected:
    // The engine is shared by every test in the process, so the fixture resumes it and resets its
    // speed to 1.0. Without this, the pause and the 1.5 speed set in
    // SpeedAndPauseGoToTheEngineAndAreReadBack would carry into later tests.
    ~PopoverModelTest() override
    {
        engine.resume();
        engine.setPlaybackSpeed(1.0f);
    }
    TempHome home;
    // With DISPLAY empty there are no player windows, which is why the pause cases below run with
    // "no window".
    ScopedEnv noDisplay{"DISPLAY", ""};
    engine::LibraryStore store;
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
};
}

TEST_F(PopoverModelTest, SearchFiltersTitlesAndCategoriesInLibraryOrder)
{
    // Ordering is by minutesAgo, smallest first: Neon City (1), Forest (2), ocean waves (3), Deep
    // Ocean (4).
    add(store, {.title = QStringLiteral("ocean waves"), .category = QStringLiteral("Nature"), .minutesAgo = 3});
    add(store, {.title = QStringLiteral("Neon City"), .category = QStringLiteral("Video"), .minutesAgo = 1});
    add(store, {.title = QStringLiteral("Forest"), .category = QStringLiteral("Video Loops"), .minutesAgo = 2});
    add(store, {.title = QStringLiteral("Deep Ocean"), .category = QStringLiteral("Nature"), .minutesAgo = 4});
    MenuBarPopoverModel model(store.context());
    EXPECT_EQ(titles(model.wallpapers()),
              (QStringList{"Neon City", "Forest", "ocean waves", "Deep Ocean"})) << "newest first";

    struct Case { QString search; QStringList expected; };
    // The search ignores case, matches titles and categories, and keeps surrounding spaces. "
    // ocean" matches "Deep Ocean", where a space precedes "Ocean", but not "ocean waves", which
    // starts with it. "waves " finds nothing because "ocean waves" ends at "waves".
    const Case cases[] = {
        {"", {"Neon City", "Forest", "ocean waves", "Deep Ocean"}},
        {"video", {"Neon City", "Forest"}},   // by category, whatever the title
        {"OCEAN", {"ocean waves", "Deep Ocean"}},
        {" ocean", {"Deep Ocean"}},           // the leading space is part of the query
        {"waves ", {}},                       // and so is a trailing one
        {"nature", {"ocean waves", "Deep Ocean"}},
        {"zebra", {}},
    };
    for (const Case& c : cases) {
        model.setSearchText(c.search);
        EXPECT_EQ(titles(model.filteredWallpapers()), c.expected) << qPrintable(c.search);
    }
    model.setSearchText(QStringLiteral("zebra"));
    // An empty result under a search reads "No results", while an empty library reads "No
    // wallpapers".
    EXPECT_EQ(model.emptyListText(), QStringLiteral("No results"));
}

TEST_F(PopoverModelTest, TheListFollowsTheStoreAndPicksABackgroundOnceThereIsAWallpaper)
{
    MenuBarPopoverModel model(store.context());
    EXPECT_TRUE(model.wallpapers().isEmpty());
    EXPECT_EQ(model.emptyListText(), QStringLiteral("No wallpapers"));
    // The spy is set up before anything is added, so its count reflects only the store-driven
    // change.
    QSignalSpy changed(&model, &MenuBarPopoverModel::wallpapersChanged);

    const QUrl red = picture(home.path() + QStringLiteral("/red.png"), Qt::red);
    add(store, {.title = QStringLiteral("Red"), .minutesAgo = 5, .imageURL = red});
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(titles(model.wallpapers()), QStringList{"Red"});
    // The background is picked when the first wallpaper arrives in the store, not only when the
    // model is built.
    ASSERT_FALSE(model.backgroundImage().isNull()) << "a library that gains a wallpaper picks its picture";
    EXPECT_TRUE(looksLike(model.backgroundImage().pixelColor(5, 5), Qt::red));

    // A newer wallpaper does not replace a background already shown.
    add(store, {.title = QStringLiteral("Blue"), .imageURL = picture(home.path() + QStringLiteral("/blue.png"), Qt::blue)});
    EXPECT_EQ(titles(model.wallpapers()), (QStringList{"Blue", "Red"}));
    EXPECT_TRUE(looksLike(model.backgroundImage().pixelColor(5, 5), Qt::red));

    // first() is Blue, the newest. The list drops it only once the context is saved.
    store.context().remove(model.wallpapers().first());
    ASSERT_TRUE(store.context().save().ok());
    EXPECT_EQ(titles(model.wallpapers()), QStringList{"Red"});
}

TEST_F(PopoverModelTest, PlayingStateAndThePauseButtonAreDecidedOnTheEngine)
{
    using State = MenuBarPopoverModel::EngineState;
    using Action = MenuBarPopoverModel::PauseAction;
    const QUrl clip = QUrl::fromLocalFile(QStringLiteral("/v/clip.mp4"));
    struct Case { const char* name; State state; bool playing; Action action; };
    // By these cases, playing means some player has a nonzero rate (a negative one counts) and
    // there is no user pause. With no player windows the button still offers pause. It offers
    // resume when players exist but none moves, or when the user paused.
    const Case cases[] = {
        {"nothing runs", {}, false, Action::pause},
        {"a current video but no window", {.currentURL = clip}, false, Action::pause},
        {"one player moving", {{"1", "2"}, {0.0, 1.0}, false, clip}, true, Action::pause},
        {"a backwards player moves too", {{"1"}, {-1.5}, false, clip}, true, Action::pause},
        {"the user's pause", {{"1"}, {1.0}, true, clip}, false, Action::resume},
        {"every player stands still", {{"1", "2"}, {0.0, 0.0}, false, clip}, false, Action::resume},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MenuBarPopoverModel::isPlayingState(c.state), c.playing) << c.name;
        EXPECT_EQ(MenuBarPopoverModel::pauseButtonAction(c.state), c.action) << c.name;
    }
}

TEST_F(PopoverModelTest, ThePlayingVideoIsMatchedToItsWallpaper)
{
    const QString dir = home.path();
    // Each wallpaper is reached by a different URL: the generated video, the local copy (its
    // imageURL is remote) and two entries sharing one imageURL.
    Wallpaper* generated = add(store, {.title = QStringLiteral("Generated"), .minutesAgo = 1,
                                       .imageURL = QUrl::fromLocalFile(dir + "/still.jpg"),
                                       .generatedVideoURL = QUrl::fromLocalFile(dir + "/loops/still.mp4")});
    Wallpaper* local = add(store, {.title = QStringLiteral("Local copy"), .minutesAgo = 2,
                                   .imageURL = QUrl(QStringLiteral("https://example.invalid/a.mp4")),
                                   .localFileURL = QUrl::fromLocalFile(dir + "/a.mp4")});
    Wallpaper* newer = add(store, {.title = QStringLiteral("Newer same file"), .minutesAgo = 0,
                                   .imageURL = QUrl::fromLocalFile(dir + "/shared.mp4")});
    add(store, {.title = QStringLiteral("Older same file"), .minutesAgo = 9, .imageURL = QUrl::fromLocalFile(dir + "/shared.mp4")});
    MenuBarPopoverModel model(store.context());

    struct Case { QString path; Wallpaper* expected; };
    // Paths are normalised before comparing, so the "./../loops" detour still finds the generated
    // video. Of the two entries with the same file, the one with minutesAgo 0 wins over 9. An
    // unknown file gives nullptr.
    const Case cases[] = {
        {dir + "/loops/still.mp4", generated},
        {dir + "/loops/./../loops/still.mp4", generated}, // "." and ".." components still match
        {dir + "/a.mp4", local},
        {dir + "/shared.mp4", newer},                     // the newest of two wins
        {dir + "/other.mp4", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MenuBarPopoverModel::wallpaperMatching(model.wallpapers(), QUrl::fromLocalFile(c.path)), c.expected)
            << qPrintable(c.path);
}

TEST_F(PopoverModelTest, ChoosingAStillPictureAppliesItToEveryDisplayAndShowsPausedAtOnce)
{
    // Two screens, so applying to every display must write one assignment row per display id.
    ScreenManager::shared().setScreens({engine::screenInfo("11", "Left"), engine::screenInfo("22", "Right")});
    const QUrl green = picture(home.path() + QStringLiteral("/green.png"), Qt::green);
    Wallpaper* still = add(store, {.title = QStringLiteral("Meadow"), .imageURL = green});
    MenuBarPopoverModel model(store.context());
    // Before the first refresh the model shows the playing look.
    ASSERT_TRUE(model.isPlaying()) << "the playing look until the first refresh";

    model.selectWallpaper(*still);
    EXPECT_FALSE(model.isPlaying()) << "a still picture shows the paused look at once";
    EXPECT_EQ(model.selectedWallpaperId(), still->id());
    EXPECT_EQ(model.currentWallpaperName(), QStringLiteral("Meadow"));
    EXPECT_TRUE(looksLike(model.backgroundImage().pixelColor(3, 3), Qt::green));
    QStringList displays;
    // Each row names the still picture with mode "static". The ids are sorted before comparing
    // because row order is not asserted.
    for (ScreenAssignment* row : store.rows()) {
        EXPECT_EQ(row->wallpaperId(), still->id());
        EXPECT_EQ(row->mode(), QStringLiteral("static"));
        displays.append(row->displayId());
    }
    displays.sort();
    EXPECT_EQ(displays, (QStringList{"11", "22"}));

    // The later read-back keeps the choice and takes a renamed title.
    still->setTitle(QStringLiteral("Meadow at dusk"));
    // The rename happens after the choice. The later stateChanged (waited for up to 2000 ms) must
    // show the new title while keeping the selected id.
    QSignalSpy refreshed(&model, &MenuBarPopoverModel::stateChanged);
    ASSERT_TRUE(refreshed.wait(2000));
    EXPECT_EQ(model.currentWallpaperName(), QStringLiteral("Meadow at dusk"));
    EXPECT_EQ(model.selectedWallpaperId(), still->id());
}

TEST_F(PopoverModelTest, ChoosingAVersionRecordsItAndShowsItsThumbnail)
{
    ScreenManager::shared().setScreens({engine::screenInfo("11", "Left")});
    WallpaperVersion* older = version(10, QStringLiteral("First"), QColor(Qt::blue));
    WallpaperVersion* newer = version(1, QStringLiteral("Second"), QColor(Qt::yellow), QStringLiteral("<p>hi</p>"));
    WallpaperVersion* broken = version(5);
    // This thumbnail data does not decode as an image, which drives the fallback case below.
    broken->setThumbnailData(QByteArray("not an image"));
    const QUrl red = picture(home.path() + QStringLiteral("/red.png"), Qt::red);
    Wallpaper* w = add(store, {.title = QStringLiteral("Edited"), .imageURL = red, .previewURL = red,
                               .versions = {older, newer, broken}});
    // The version is set and saved before the model exists, so after the choice hasChanges() being
    // false shows the apply path saved its own change.
    w->setCurrentVersionId(newer->id());
    ASSERT_TRUE(store.context().save().ok());
    MenuBarPopoverModel model(store.context());

    model.selectWallpaperVersion(*w, *older);
    EXPECT_EQ(w->currentVersionId(), older->id()) << "the apply path records the version";
    EXPECT_FALSE(store.context().hasChanges()) << "and saves it";
    EXPECT_TRUE(looksLike(model.backgroundImage().pixelColor(3, 3), Qt::blue))
        << "the version's thumbnail wins over the wallpaper's preview";

    // A thumbnail that does not decode falls back to the wallpaper's picture.
    model.selectWallpaperVersion(*w, *broken);
    EXPECT_EQ(w->currentVersionId(), broken->id());
    EXPECT_TRUE(looksLike(model.backgroundImage().pixelColor(3, 3), Qt::red));
}

TEST_F(PopoverModelTest, SpeedAndPauseGoToTheEngineAndAreReadBack)
{
    MenuBarPopoverModel model(store.context());
    // The speed is set on the engine directly, and refreshState() is what copies it into the
    // model.
    engine.setPlaybackSpeed(1.5f);
    model.refreshState();
    EXPECT_FLOAT_EQ(model.playbackSpeed(), 1.5f) << "read back from the engine";
    EXPECT_FALSE(model.isPlaying()) << "nothing runs";
    EXPECT_FALSE(model.showsNowPlaying());

    // The slider moves in steps of 0.25 between 0.25 and 2.0; without the card the engine is left alone.
    struct Case { float slider; float speed; const char* label; };
    // Slider values snap to 0.25 steps and are clamped to 0.25–2.0: 1.3 becomes 1.25, 3.0 becomes
    // 2.0 and 0.0 becomes 0.25. The label has one decimal, as in 1.25 giving "1.2x" and 0.75
    // giving "0.8x".
    const Case cases[] = {{1.3f, 1.25f, "1.2x"}, {3.0f, 2.0f, "2.0x"}, {0.0f, 0.25f, "0.2x"}, {0.75f, 0.75f, "0.8x"}};
    for (const Case& c : cases) {
        model.setPlaybackSpeed(c.slider);
        EXPECT_FLOAT_EQ(model.playbackSpeed(), c.speed) << c.slider;
        EXPECT_EQ(MenuBarPopoverModel::speedText(model.playbackSpeed()), QString::fromLatin1(c.label));
    }
    // showsNowPlaying() is false, so none of the slider changes reached the engine.
    EXPECT_FLOAT_EQ(engine.playbackSpeed(), 1.5f);

    // With no window the button pauses; the engine's announcement refreshes the card.
    QSignalSpy refreshed(&model, &MenuBarPopoverModel::stateChanged);
    model.togglePause();
    EXPECT_TRUE(engine.pausedByUser());
    // At least two refreshes: one from the engine's pause notification and one from the button
    // itself.
    EXPECT_GE(refreshed.count(), 2) << "the notification and the button's own refresh";
    EXPECT_EQ(model.statusText(), QStringLiteral("Paused"));
    // The second press still finds no player windows, so pauseButtonAction stays pause rather than
    // resume.
    model.togglePause();
    EXPECT_TRUE(engine.pausedByUser()) << "still no window: pause again";
    // A re-read triggered by the engine's notification brings back 1.5, since the slider values
    // were never sent.
    NotificationCenter::defaultCenter().post(NotificationNames::videoWallpaperPauseStateChanged);
    EXPECT_FLOAT_EQ(model.playbackSpeed(), 1.5f);
}

TEST_F(PopoverModelTest, OneVersionStripIsOpenAtATimeAndTheListScrollsToIt)
{
    Wallpaper* a = add(store, {.title = QStringLiteral("A"), .versions = {version(1)}});
    Wallpaper* b = add(store, {.title = QStringLiteral("B"), .versions = {version(1)}});
    MenuBarPopoverModel model(store.context());
    QSignalSpy expanded(&model, &MenuBarPopoverModel::expandedChanged);
    QSignalSpy scrolled(&model, &MenuBarPopoverModel::scrollToWallpaper);

    // Only one strip can be open. Opening B replaces A, and pressing B again leaves no id.
    model.toggleVersions(*a);
    EXPECT_EQ(model.expandedVersionsWallpaperId(), a->id());
    model.toggleVersions(*b);
    EXPECT_EQ(model.expandedVersionsWallpaperId(), b->id()) << "opening another closes the first";
    model.toggleVersions(*b);
    EXPECT_FALSE(model.expandedVersionsWallpaperId().has_value());
    ASSERT_EQ(expanded.count(), 3);
    // The signal's first argument tells whether to animate. Switching from A to B does not
    // animate, while closing the open strip does.
    EXPECT_FALSE(expanded.at(1).first().toBool());
    EXPECT_TRUE(expanded.at(2).first().toBool()) << "closing the open strip animates";

    model.toggleVersions(*a);
    // scrollToWallpaper arrives later than the toggle, so the test waits up to 1000 ms and checks
    // it carries A's id.
    ASSERT_TRUE(scrolled.wait(1000));
    EXPECT_EQ(scrolled.last().first().toUuid(), a->id());
}

TEST_F(PopoverModelTest, ChoicesTakeTheOneApplyPath)
{
    QList<WallpaperApplyService::ApplyRequest> requests;
    // The handler replaces the real apply step and only records requests. The scope guard clears
    // it again even when an assert ends the test early.
    WallpaperApplyService::shared().setApplyHandler(
        [&](const WallpaperApplyService::ApplyRequest& r) { requests.append(r); });
    const auto restore = qScopeGuard([] { WallpaperApplyService::shared().setApplyHandler({}); });
    WallpaperVersion* older = version(10, QStringLiteral("First"));
    WallpaperVersion* newer = version(1, QStringLiteral("Second"), QColor(Qt::yellow), QStringLiteral("<p>hi</p>"));
    const QUrl red = picture(home.path() + QStringLiteral("/red.png"), Qt::red);
    Wallpaper* w = add(store, {.title = QStringLiteral("Edited"), .imageURL = red, .versions = {older, newer}});
    w->setCurrentVersionId(older->id());
    ASSERT_TRUE(store.context().save().ok());
    MenuBarPopoverModel model(store.context());

    // Both choices go through the apply service: a whole wallpaper first, then one of its
    // versions.
    model.selectWallpaper(*w);
    model.selectWallpaperVersion(*w, *newer);
    ASSERT_EQ(requests.size(), 2);
    // A wallpaper: its active version, on every display, recorded.
    EXPECT_EQ(requests[0].wallpaper, w);
    EXPECT_EQ(requests[0].displays, std::nullopt);
    // A plain wallpaper choice sends the wallpaper's current version (older), with no display
    // list, meaning every display.
    EXPECT_EQ(requests[0].version, older);
    EXPECT_TRUE(requests[0].updateAssignments);
    EXPECT_EQ(requests[0].assignmentOverlay, std::nullopt);
    // A version: that version with its overlay.
    EXPECT_EQ(requests[1].version, newer);
    EXPECT_EQ(requests[1].displays, std::nullopt);
    EXPECT_TRUE(requests[1].updateAssignments);
    EXPECT_EQ(requests[1].assignmentOverlay, std::optional<QString>(QStringLiteral("<p>hi</p>")));
    // Since the handler only recorded requests, no assignment rows were written.
    EXPECT_TRUE(store.rows().isEmpty()) << "the recording handler applied nothing";
}

TEST_F(PopoverModelTest, AChoiceWhoseFileIsMissingKeepsTheDisplaysAssignments)
{
    ScreenManager::shared().setScreens({engine::screenInfo("7", "Only")});
    const QUrl kept = picture(home.path() + QStringLiteral("/kept.png"), Qt::green);
    Wallpaper* before = add(store, {.title = QStringLiteral("Before"), .imageURL = kept});
    Wallpaper* missingStill = add(store, {.title = QStringLiteral("Missing still"),
                                          .imageURL = QUrl::fromLocalFile(home.path() + QStringLiteral("/missing.png"))});
    Wallpaper* missingVideo = add(store, {.title = QStringLiteral("Missing video"),
                                          .imageURL = QUrl::fromLocalFile(home.path() + QStringLiteral("/missing.mp4"))});
    Wallpaper* remote = add(store, {.title = QStringLiteral("Remote"),
                                    .imageURL = QUrl(QStringLiteral("https://images.invalid/a.jpg"))});
    MenuBarPopoverModel model(store.context());
    // This first choice writes the single row that later choices must leave alone.
    model.selectWallpaper(*before);
    ASSERT_EQ(store.rows().size(), 1);

    // Both local files are absent, so the choice is dropped and the existing row still names
    // "Before".
    for (Wallpaper* w : {missingStill, missingVideo}) {
        model.selectWallpaper(*w);
        ASSERT_EQ(store.rows().size(), 1) << w->title().toStdString();
        EXPECT_EQ(store.rows()[0]->wallpaperId(), before->id()) << w->title().toStdString();
    }
    // A remote picture is recorded: the library fetches it before setting it.
    model.selectWallpaper(*remote);
    ASSERT_EQ(store.rows().size(), 1);
    EXPECT_EQ(store.rows()[0]->wallpaperId(), remote->id());
}
