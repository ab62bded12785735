/*
 * Tests WallpaperPlaybackResolver. resolve chooses the playback kind, the desktop video, the still
 * image, the project and the overlay for a wallpaper, either for a given version or for the active
 * one. activeVersion and decodedProject pick the version and the project. resolvedOverlayHTML
 * orders the overlay sources, and matchesRunningPlayback decides whether a display already shows a
 * result. Several choices depend on which files exist, so tests create candidates with file() and
 * point at absent ones with missing().
 */
#include "PlaybackFixtures.h"
#include "Utilities/WallpaperPlaybackResolver.h"
#include "Utilities/WallpaperPlaybackRouting.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace playback;
namespace Resolver = WallpaperPlaybackResolver;

namespace {

// Each test gets its own temporary home. file() creates the named file under it, while missing()
// builds a path in a "missing" folder that is never created.
class PlaybackResolverTest : public ::testing::Test {
protected:
    QUrl file(const QString& name) { return touchFile(home.path() + QLatin1Char('/') + name); }
    QUrl missing(const QString& name) { return QUrl::fromLocalFile(home.path() + QStringLiteral("/missing/") + name); }
    TempHome home;
};

// Which file goes on the desktop, for each mix of existing candidates, with the version given by
// the caller or taken as the active one.
TEST_F(PlaybackResolverTest, DesktopVideoCandidateOrder)
{
    // Bit flags, so a row lists its existing candidates as an OR, e.g. loop | generated | layer =
    // 14, and names its expected winner by one flag.
    enum Candidate { rendered = 1, loop = 2, generated = 4, layer = 8, asset = 16 };
    struct Case {
        const char* name;
        int existing;
        bool versionGiven;
        bool givenIsCurrent;
        std::optional<Candidate> expected;
    };
    // Traced rows include these. With a given non-current version and generated | layer | asset =
    // 21, the generated video is passed over and the layer wins. With no version given and loop |
    // generated = 6, the generated video wins. A rendered file beats everything.
    const Case cases[] = {
        {"rendered wins over everything", rendered | loop | generated | layer | asset, true, true, rendered},
        {"given version: its loop before the generated video", loop | generated | layer, true, false, loop},
        {"given current version: generated after the missing loop", generated | layer, true, true, generated},
        {"given other version: generated video passed over", generated | layer | asset, true, false, layer},
        {"given other version, only generated and a video asset", generated | asset, true, false, asset},
        {"no version given: generated before the loop", loop | generated, false, false, generated},
        {"no version given: the loop", loop | layer, false, false, loop},
        {"layer video before a video asset", layer | asset, false, false, layer},
        {"only a video asset", asset, false, false, asset},
        {"nothing", 0, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row works in its own subfolder named after it, so files created for one row cannot
        // satisfy another.
        const QString tag = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('_'));
        auto url = [&](Candidate which, const QString& name) {
            return (c.existing & which) ? file(tag + QLatin1Char('/') + name) : missing(tag + QLatin1Char('/') + name);
        };
        const QUrl renderedURL = url(rendered, QStringLiteral("rendered.mp4"));
        const QUrl generatedURL = url(generated, QStringLiteral("generated.mp4"));
        const QUrl layerURL = url(layer, QStringLiteral("layer.mp4"));
        const QUrl assetURL = url(asset, QStringLiteral("asset.mov"));
        // The project's only layer is a video pointing at layerURL, so the layer candidate exists
        // exactly when that file does.
        const QByteArray projectData = json(project({video(layerURL.toLocalFile())}));

        // Both versions carry the same rendered URL, so a rendered file wins whichever version is
        // used.
        WallpaperVersion* current = newVersion(projectData, std::nullopt, renderedURL);
        WallpaperVersion* other = newVersion(projectData, std::nullopt, renderedURL);
        std::unique_ptr<Wallpaper> w(newWallpaper(
            {.imageURL = assetURL, .generatedVideoURL = generatedURL, .versions = {current, other}, .currentVersionId = current->id()}));
        // The other version is used only when a version is given and it is not the current one.
        // Otherwise the current version is expected, including when none is given, because it is
        // the active one.
        WallpaperVersion* inUse = c.versionGiven && !c.givenIsCurrent ? other : current;
        // The loop path comes from routing for this wallpaper and version, and is created only
        // when the row's flags include loop.
        const QUrl loopURL = WallpaperPlaybackRouting::versionLoopURL(w->id(), inUse->id());
        if (c.existing & loop)
            touchFile(loopURL.toLocalFile());

        // nullptr asks the resolver to take the active version itself.
        const ResolvedWallpaperPlayback r = Resolver::resolve(*w, c.versionGiven ? inUse : nullptr, std::nullopt);
        std::optional<QUrl> expected;
        if (c.expected)
            expected = std::map<int, QUrl>{{rendered, renderedURL}, {loop, loopURL}, {generated, generatedURL},
                                           {layer, layerURL}, {asset, assetURL}}.at(*c.expected);
        EXPECT_EQ(r.desktopVideoURL, expected);
        // Any desktop video makes the kind animatedVideo; no video leaves a static image.
        EXPECT_EQ(r.kind, expected ? WallpaperPlaybackKind::animatedVideo : WallpaperPlaybackKind::staticImage);
        EXPECT_EQ(r.versionId, std::optional<QUuid>(inUse->id()));
    }
}

// Kinds follow the files and the decoded project. The extension check ignores case, so .MOV is a
// video, while a GIF counts as a still. Hidden particles leave a static image. A loop is needed
// only for visible particles over an image layer. A project that fails to decode falls back to the
// wallpaper's image.
TEST_F(PlaybackResolverTest, KindsOfWallpaper)
{
    const QUrl jpeg = file(QStringLiteral("still.jpg"));
    const QUrl mov = file(QStringLiteral("clip.MOV"));
    const QUrl gif = file(QStringLiteral("anim.gif"));
    const QUrl layerImage = file(QStringLiteral("layer.png"));
    struct Case {
        const char* name;
        WallpaperSpec spec;
        WallpaperPlaybackKind kind;
        std::optional<QUrl> video;
        std::optional<QUrl> still;
        bool needsLoop;
    };
    const Case cases[] = {
        {"a local JPEG", {.imageURL = jpeg}, WallpaperPlaybackKind::staticImage, std::nullopt, jpeg, false},
        {"an upper-case MOV", {.imageURL = mov}, WallpaperPlaybackKind::animatedVideo, mov, std::nullopt, false},
        {"a GIF is no video", {.imageURL = gif}, WallpaperPlaybackKind::staticImage, std::nullopt, gif, false},
        {"a local copy of a remote asset", {.localFileURL = jpeg}, WallpaperPlaybackKind::staticImage, std::nullopt, jpeg, false},
        {"a remote image never downloaded", {}, WallpaperPlaybackKind::staticImage, std::nullopt, std::nullopt, false},
        {"particles over an image layer",
         {.projectData = json(project({particle(), image(layerImage.toLocalFile())}))},
         WallpaperPlaybackKind::animatedWithMetalEffects, std::nullopt, layerImage, true},
        {"hidden particles over an image layer",
         {.projectData = json(project({particle(EffectKind::rain, 0, false), image(layerImage.toLocalFile())}))},
         WallpaperPlaybackKind::staticImage, std::nullopt, layerImage, false},
        {"only particles, no media", {.projectData = json(project({particle()}))},
         WallpaperPlaybackKind::animatedWithMetalEffects, std::nullopt, std::nullopt, false},
        {"particles over a video asset", {.imageURL = mov, .projectData = json(project({particle()}))},
         WallpaperPlaybackKind::animatedWithMetalEffects, mov, std::nullopt, false},
        {"a project that does not decode", {.imageURL = jpeg, .projectData = QByteArray("{not json")},
         WallpaperPlaybackKind::staticImage, std::nullopt, jpeg, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Wallpaper> w(newWallpaper(c.spec));
        const ResolvedWallpaperPlayback r = Resolver::resolve(*w, nullptr, std::nullopt);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.desktopVideoURL, c.video);
        EXPECT_EQ(r.staticImageURL, c.still);
        EXPECT_EQ(r.needsLoopGeneration, c.needsLoop);
        // A lock-screen bake is expected exactly when effects run, and the assignment mode is
        // "static" only for still images.
        const bool effects = c.kind == WallpaperPlaybackKind::animatedWithMetalEffects;
        EXPECT_EQ(r.requiresLockScreenBake, effects);
        EXPECT_EQ(r.assignmentMode, c.kind == WallpaperPlaybackKind::staticImage ? QStringLiteral("static") : QStringLiteral("video"));
        // The wallpaper has no versions, so no version id is reported.
        EXPECT_EQ(r.versionId, std::nullopt);
    }
}

TEST_F(PlaybackResolverTest, ActiveVersionAndItsProject)
{
    // Version a holds a valid image project; b's data cannot be decoded.
    WallpaperVersion* a = newVersion(json(project({image(QStringLiteral("/a.png"))})));
    WallpaperVersion* b = newVersion(QByteArray("not a project"));
    const QByteArray own = json(project({video(QStringLiteral("/own.mp4"))}));
    std::unique_ptr<Wallpaper> w(newWallpaper({.projectData = own, .versions = {a, b}, .currentVersionId = a->id()}));
    EXPECT_EQ(Resolver::activeVersion(*w), a);
    // An id that matches no version, or no id at all, falls back to the last version in the list.
    w->setCurrentVersionId(QUuid::createUuid());
    EXPECT_EQ(Resolver::activeVersion(*w), b) << "a dangling current id falls back to the last version";
    w->setCurrentVersionId(std::nullopt);
    EXPECT_EQ(Resolver::activeVersion(*w), b);

    // B's data does not decode: the wallpaper's own project plays.
    const ResolvedWallpaperPlayback r = Resolver::resolve(*w, nullptr, std::nullopt);
    ASSERT_TRUE(r.project.has_value());
    EXPECT_EQ(r.project->layers.first().kind(), EditorLayer::Kind::video);
    EXPECT_EQ(Resolver::resolve(*w, a, std::nullopt).project->layers.first().kind(), EditorLayer::Kind::image);

    // A wallpaper with no versions and no project data has no active version and no project.
    std::unique_ptr<Wallpaper> bare(newWallpaper({}));
    EXPECT_EQ(Resolver::activeVersion(*bare), nullptr);
    EXPECT_EQ(Resolver::decodedProject(*bare), std::nullopt);
}

TEST_F(PlaybackResolverTest, OverlayRules)
{
    // Only a version's first web layer is read. Here it is blank, so the second layer's HTML is
    // ignored and resolution falls through to the wallpaper's own web layer.
    const QByteArray twoWebLayers = json(project({web(QStringLiteral("  \n")), web(QStringLiteral("<p>second</p>"))}));
    const QByteArray ownWeb = json(project({web(QStringLiteral("<p>wallpaper</p>"))}));
    struct Case {
        const char* name;
        std::optional<QString> currentOverlay;
        std::optional<QString> lastOverlay;
        QByteArray lastProject;
        std::optional<QString> assignmentOverlay;
        std::optional<QString> expected;
    };
    // Order traced by the rows: a non-blank assignment overlay comes first, then the current
    // version's overlay, then the last version's. After those comes a version's first web layer
    // and, finally, the wallpaper's own.
    const Case cases[] = {
        {"assignment overlay first", QStringLiteral("<cur>"), QStringLiteral("<last>"), {}, QStringLiteral("<a>"),
         QStringLiteral("<a>")},
        {"blank assignment overlay: the current version's", QStringLiteral("<cur>"), QStringLiteral("<last>"), {},
         QStringLiteral("   "), QStringLiteral("<cur>")},
        {"no current overlay: the last version's", std::nullopt, QStringLiteral("<last>"), {}, std::nullopt,
         QStringLiteral("<last>")},
        {"a version's first web layer blank: nothing from it", std::nullopt, std::nullopt, twoWebLayers, std::nullopt,
         QStringLiteral("<p>wallpaper</p>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The current version has no project data; the last version carries the row's project and
        // overlay.
        WallpaperVersion* current = newVersion({}, c.currentOverlay);
        WallpaperVersion* last = newVersion(c.lastProject, c.lastOverlay);
        std::unique_ptr<Wallpaper> w(
            newWallpaper({.projectData = ownWeb, .versions = {current, last}, .currentVersionId = current->id()}));
        EXPECT_EQ(Resolver::resolvedOverlayHTML(*w, c.assignmentOverlay), c.expected);
    }

    // A blank assignment overlay reaches the rule as it is, so the given version's own overlay is
    // not used through it: the current version's is.
    WallpaperVersion* current = newVersion({}, QStringLiteral("<cur>"));
    WallpaperVersion* given = newVersion({}, QStringLiteral("<given>"));
    std::unique_ptr<Wallpaper> w(newWallpaper({.versions = {current, given}, .currentVersionId = current->id()}));
    EXPECT_EQ(Resolver::resolve(*w, given, QStringLiteral("   ")).overlayHTML, QStringLiteral("<cur>"));
    // With no assignment overlay at all, the given version's own overlay is used.
    EXPECT_EQ(Resolver::resolve(*w, given, std::nullopt).overlayHTML, QStringLiteral("<given>"));
}

TEST_F(PlaybackResolverTest, RunningPlaybackComparison)
{
    const QUrl clip = QUrl::fromLocalFile(QStringLiteral("/a/b.mp4"));
    ResolvedWallpaperPlayback video;
    video.kind = WallpaperPlaybackKind::animatedVideo;
    video.desktopVideoURL = clip;
    // A blank overlay is expected to match a running display that shows no overlay.
    video.overlayHTML = QStringLiteral("  ");
    const WallpaperProject snow = project({particle()});
    WallpaperProject otherSnow = snow;
    // The copy differs from snow only in the intensity of its particle layer, which is set to 0.9.
    otherSnow.layers[0].as<EditorLayer::Particle>()->config.intensity = 0.9;

    // The fields are, in order: whether the display has a window, the playing video, the overlay
    // and the running effects project. The path "/a/./b.mp4" matches "/a/b.mp4" once standardized.
    const Resolver::RunningPlayback same{true, QUrl::fromLocalFile(QStringLiteral("/a/./b.mp4")), std::nullopt, std::nullopt};
    EXPECT_TRUE(Resolver::matchesRunningPlayback(video, same)) << "standardized paths, absent and blank overlays match";

    struct Case {
        const char* name;
        Resolver::RunningPlayback running;
    };
    // Each row differs from a matching state in exactly one field.
    const Case differing[] = {
        {"no window on the display", {false, clip, std::nullopt, std::nullopt}},
        {"nothing playing", {true, std::nullopt, std::nullopt, std::nullopt}},
        {"another video", {true, QUrl::fromLocalFile(QStringLiteral("/a/c.mp4")), std::nullopt, std::nullopt}},
        {"another overlay", {true, clip, QStringLiteral("<b>"), std::nullopt}},
        {"live effects running", {true, clip, std::nullopt, snow}},
    };
    for (const Case& c : differing) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Resolver::matchesRunningPlayback(video, c.running));
    }
    // When the result has a project, the running project must equal it; a change of intensity
    // alone breaks the match.
    ResolvedWallpaperPlayback withSnow = video;
    withSnow.project = snow;
    EXPECT_TRUE(Resolver::matchesRunningPlayback(withSnow, {true, clip, std::nullopt, snow}));
    EXPECT_FALSE(Resolver::matchesRunningPlayback(withSnow, {true, clip, std::nullopt, otherSnow}));

    // Only the URL is set and the kind keeps its default, so even an identical URL is expected not
    // to match.
    ResolvedWallpaperPlayback still;
    still.desktopVideoURL = clip;
    EXPECT_FALSE(Resolver::matchesRunningPlayback(still, same)) << "a still picture is applied again every time";
}
}
