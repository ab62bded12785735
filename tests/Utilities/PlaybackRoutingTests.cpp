/*
 * Checks the routing helpers that turn a wallpaper project into a lock-screen render cache key, a
 * particle effects signature, placeholder and video URLs, and derived file locations. The key text
 * lists the visible layers in list order, joined by "|", then a duration field and the render size
 * with rate. The key is that text hashed to 32 hex digits, which sha16 recomputes here. Layers and
 * projects come from the playback fixtures. The location tests run under TempHome, and one
 * redirects XDG_DATA_HOME to force the fallback paths.
 */
#include "PlaybackFixtures.h"
#include "Utilities/WallpaperPlaybackRouting.h"
#include "support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace playback;
namespace Routing = WallpaperPlaybackRouting;

namespace {

// Hashes the UTF-8 text with SHA-256, keeps the first 16 bytes and hex-encodes them, giving 32
// lowercase characters; each cache key in the table is compared with this form.
QString sha16(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).left(16).toHex());
}

// Makes the parent folders first because QFile cannot create a file in a missing folder; returns
// true only when the one-byte write succeeds, so the caller's assert proves the file exists.
bool touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
}

TEST(PlaybackRouting, CacheKeyTextsOfTheDocumentedExamples)
{
    // A fresh id, so the web layer's part of the key can only have come from this layer.
    const QUuid webId = QUuid::createUuid();
    EditorLayer snow = particle(EffectKind::snow, 2);
    // Each config field is set here rather than left to fixture defaults, so "0.5:0.0:1.0:1.0" in
    // the expected key is fixed; intensity prints first and windX second.
    auto* config = &snow.as<EditorLayer::Particle>()->config;
    config->intensity = 0.5;
    config->windX = 0;
    config->gravity = 1;
    config->sizeScale = 1;
    EditorLayer normalImage = image(QStringLiteral("/tmp/a.png"), 1);
    // Asserts the blend mode text so that the "Normal" in the expected key is known to come from
    // the layer itself.
    ASSERT_EQ(rawValue(normalImage.properties().blendMode), QStringLiteral("Normal"));

    struct Case {
        const char* name;
        WallpaperProject project;
        QString keyText;
    };
    // Hidden layers add nothing, which leaves an empty first part and a leading "|"; durations
    // print with a ".0" on whole numbers; a web layer adds only "x:" and its upper-case id; a
    // percent-escaped file URL becomes its decoded local path, e.g. "my%20clip" gives "my clip".
    const Case cases[] = {
        {"no visible layer", project({}, 10), QStringLiteral("|d:10.0|1920x1080@30")},
        {"all layers hidden", project({video(QStringLiteral("/tmp/x.mp4"), 0, false)}, 10),
         QStringLiteral("|d:10.0|1920x1080@30")},
        {"one video layer", project({video(QStringLiteral("/tmp/clip.mp4"), 0)}, 10),
         QStringLiteral("v:/tmp/clip.mp4:0|d:10.0|1920x1080@30")},
        {"one snow layer", project({snow}, 30), QStringLiteral("p:snow:0.5:0.0:1.0:1.0:2|d:30.0|1920x1080@30")},
        {"hidden video, image, web",
         project({video(QStringLiteral("/tmp/hidden.mp4"), 0, false), normalImage, web(QStringLiteral("<b>"), true, webId)},
                 10),
         QStringLiteral("i:/tmp/a.png:1:Normal|x:") + webId.toString(QUuid::WithoutBraces).toUpper()
             + QStringLiteral("|d:10.0|1920x1080@30")},
        {"a path with spaces and escapes", project({video(QStringLiteral("file:///tmp/my%20clip.mp4"), 3)}, 2.5),
         QStringLiteral("v:/tmp/my clip.mp4:3|d:2.5|1920x1080@30")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Routing::lockScreenRenderCacheKeyText(c.project, 1920, 1080, 30), c.keyText);
        const QString key = Routing::lockScreenRenderCacheKey(c.project, 1920, 1080, 30);
        EXPECT_EQ(key, sha16(c.keyText));
        // The hash is cut to 16 bytes, which is 32 hex characters.
        EXPECT_EQ(key.size(), 32);
    }
    // The digest of the first example, worked out independently of our code.
    EXPECT_EQ(Routing::lockScreenRenderCacheKey(project({}, 10), 1920, 1080, 30),
              QStringLiteral("%1").arg(QString::fromLatin1(
                  QCryptographicHash::hash("|d:10.0|1920x1080@30", QCryptographicHash::Sha256).toHex().left(32))));
}

TEST(PlaybackRouting, WhatChangesTheCacheKeyAndTheEffectsSignature)
{
    // The edits below rely on these indexes: 0 is the image, 1 the rain particle layer, 2 the web
    // layer.
    const WallpaperProject base = project({image(QStringLiteral("/tmp/a.png"), 0), particle(EffectKind::rain, 1),
                                           web(QStringLiteral("<p>one</p>"))});
    auto key = [](const WallpaperProject& p) { return Routing::lockScreenRenderCacheKey(p, 1920, 1080, 30); };
    auto signature = [](const WallpaperProject& p) { return Routing::metalEffectsSignature(p); };

    WallpaperProject otherHtml = base;
    otherHtml.layers[2].as<EditorLayer::Web>()->html = QStringLiteral("<p>two</p>");
    EXPECT_EQ(key(otherHtml), key(base)) << "a web layer counts only by its id";
    EXPECT_EQ(signature(otherHtml), signature(base));

    WallpaperProject swapped = base;
    // Swapping changes list positions but not zIndex, so the key follows list order, while the
    // signature, built from particle layers alone, ignores the image moving.
    swapped.layers.swapItemsAt(0, 1);
    EXPECT_NE(key(swapped), key(base)) << "list order counts, zIndex unchanged";
    EXPECT_EQ(signature(swapped), signature(base)) << "only particle layers count for the signature";

    WallpaperProject cursor = base;
    // cursorInteractive is the trailing "true" of the signature and has no place in the key.
    cursor.layers[1].as<EditorLayer::Particle>()->config.cursorInteractive = false;
    EXPECT_EQ(key(cursor), key(base));
    EXPECT_NE(signature(cursor), signature(base));

    WallpaperProject hidden = base;
    // Hiding drops the particle from the key and from visibleParticleConfigs, but the signature
    // keeps the layer with a "false" flag, so a visibility toggle still changes it.
    hidden.layers[1].properties().isVisible = false;
    EXPECT_NE(key(hidden), key(base));
    EXPECT_FALSE(Routing::hasVisibleMetalParticleLayers(hidden));
    EXPECT_TRUE(Routing::visibleParticleConfigs(hidden).isEmpty());
    // Ids appear upper-case and without braces, the same form the cache key text uses.
    const QString id = base.layers[1].id().toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(signature(hidden), QStringLiteral("p:%1:false:rain:0.5:0.0:1.0:1.0:true").arg(id));
    EXPECT_EQ(signature(base), QStringLiteral("p:%1:true:rain:0.5:0.0:1.0:1.0:true").arg(id));

    EXPECT_NE(Routing::lockScreenRenderCacheKey(base, 1280, 720, 30), key(base)) << "render size counts";
    // No project, or a project with no particle layer, gives an empty signature.
    EXPECT_TRUE(Routing::metalEffectsSignature(std::nullopt).isEmpty());
    EXPECT_TRUE(Routing::metalEffectsSignature(project({image(QStringLiteral("/a.png"))})).isEmpty());
}

TEST(PlaybackRouting, ParticleTestsAndStableOrderByZIndex)
{
    // The intensities 0.1, 0.2 and 0.3 only tag each layer so its place in the sorted result can
    // be read back.
    EditorLayer first = particle(EffectKind::snow, 3, true, 0.1);
    EditorLayer second = particle(EffectKind::rain, 1, true, 0.2);
    EditorLayer third = particle(EffectKind::snow, 1, true, 0.3);
    // The hidden rain layer, whose second argument of 0 would sort it first, must be left out.
    const WallpaperProject p = project({first, second, particle(EffectKind::rain, 0, false), third});
    const QList<ParticleConfig> configs = Routing::visibleParticleConfigs(p);
    ASSERT_EQ(configs.size(), 3);
    // The second and third layers tie at 1 and keep their list order, and the first layer (3)
    // comes last, giving 0.2, 0.3, 0.1.
    EXPECT_DOUBLE_EQ(configs[0].intensity, 0.2);
    EXPECT_DOUBLE_EQ(configs[1].intensity, 0.3);
    EXPECT_DOUBLE_EQ(configs[2].intensity, 0.1);

    EXPECT_TRUE(Routing::hasVisibleMetalParticleLayers(project({particle(EffectKind::snow, 0, true, 0.0)})))
        << "an intensity of 0 is still a particle layer";
    EXPECT_FALSE(Routing::hasVisibleMetalParticleLayers(std::nullopt));
}

TEST(PlaybackRouting, LayerMediaForPlaceholderAndLockScreen)
{
    TempHome home;
    const QString existing = home.path() + QStringLiteral("/still.png");
    ASSERT_TRUE(touch(existing));
    // The remote image and the missing local file come before the existing file and are passed
    // over for the placeholder.
    const WallpaperProject p = project({image(QStringLiteral("https://example.invalid/remote.png")),
                                        image(home.path() + QStringLiteral("/missing.png")),
                                        image(existing, 0, false), image(existing)});
    EXPECT_EQ(Routing::staticPlaceholderImageURL(p), std::optional<QUrl>(QUrl::fromLocalFile(existing)));
    EXPECT_EQ(Routing::staticPlaceholderImageURL(std::nullopt), std::nullopt);

    const QUrl source = QUrl::fromLocalFile(QStringLiteral("/videos/source.mp4"));
    const QString deleted = home.path() + QStringLiteral("/deleted.mp4");
    // The first video is hidden, and the second is visible but its file was never made; unlike the
    // placeholder, it is chosen without an existence check.
    EXPECT_EQ(Routing::lockScreenVideoURL(source, project({video(QStringLiteral("/x.mp4"), 0, false), video(deleted)})),
              QUrl::fromLocalFile(deleted))
        << "the first visible video layer, whether or not its file exists";
    // A project with no video layer, or no project at all, keeps the given source URL.
    EXPECT_EQ(Routing::lockScreenVideoURL(source, project({image(existing)})), source);
    EXPECT_EQ(Routing::lockScreenVideoURL(source, std::nullopt), source);
}

TEST(PlaybackRouting, DerivedFileLocations)
{
    TempHome home;
    const QUuid wallpaperId = QUuid::createUuid();
    const QUuid versionId = QUuid::createUuid();
    // File names use the ids upper-case and without braces.
    const QString a = wallpaperId.toString(QUuid::WithoutBraces).toUpper();
    const QString b = versionId.toString(QUuid::WithoutBraces).toUpper();

    const QUrl loop = Routing::versionLoopURL(wallpaperId, versionId);
    EXPECT_EQ(loop, QUrl::fromLocalFile(home.supportFolder() + QStringLiteral("/VersionLoops/%1_%2.mp4").arg(a, b)));
    // Asking for the loop URL creates the VersionLoops folder, but not the file.
    EXPECT_TRUE(QFileInfo(home.supportFolder() + QStringLiteral("/VersionLoops")).isDir());
    EXPECT_FALSE(QFileInfo::exists(loop.toLocalFile())) << "naming a loop makes no file";

    EXPECT_EQ(Routing::lockScreenRenderCacheURL(QStringLiteral("abc")),
              std::optional<QUrl>(QUrl::fromLocalFile(home.supportFolder() + QStringLiteral("/LockScreenRenders/abc.mp4"))));

    // A plain file where the data folder should be: no support folder, the loop goes to the
    // temporary folder without the wallpaper's id and there is no cache location.
    QFile blocker(home.path() + QStringLiteral("/blocked"));
    // A regular file named "blocked" means no folder can be created beneath it, so the data folder
    // under it cannot exist.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ScopedEnv data("XDG_DATA_HOME", (home.path() + QStringLiteral("/blocked/data")).toUtf8());
    // The fallback name uses only the version id.
    EXPECT_EQ(Routing::versionLoopURL(wallpaperId, versionId),
              QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/loop_%1.mp4").arg(b)));
    EXPECT_EQ(Routing::lockScreenRenderCacheURL(QStringLiteral("abc")), std::nullopt);
}

TEST(PlaybackRouting, DoubleTextForms)
{
    // Whole numbers get ".0" and negatives keep their sign, while fractions print as many digits
    // as needed, e.g. 1/3 prints 16 threes.
    const std::pair<double, const char*> cases[] = {{10, "10.0"}, {0.5, "0.5"}, {0, "0.0"}, {-2, "-2.0"},
                                                    {0.1, "0.1"}, {1.0 / 3.0, "0.3333333333333333"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(Routing::doubleText(value), QString::fromLatin1(text)) << text;
}
}
