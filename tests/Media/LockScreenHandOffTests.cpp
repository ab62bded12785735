// The engine hands its video to the lock-screen companion: when, which video under which name, and
// what lands in the companion's folder.
#include "Media/VideoProcessing/TimelineRenderer.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"
#include "RenderTestProjects.h"
#include "Services/LockScreenWallpaperService.h"
#include "Utilities/WallpaperPlaybackRouting.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using namespace RenderTestProjects;

struct LockScreenHandOffTest : ::testing::Test {
    LockScreenHandOffTest()
    {
        LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
        clip = home.path() + QStringLiteral("/My clip #1 été.mp4");
        EXPECT_TRUE(MediaFixtures::makeTestVideo(clip, 64, 48, 10, 0.5));
        LockScreenWallpaperService::attachToEngine();
    }
    ~LockScreenHandOffTest() override { LogSink::setFilePath(QString()); }

    static void setOption(bool on) { UserDefaults::standard().set(QStringLiteral("settings.lockscreen.useExtension"), on); }
    static void installCompanion() { QDir().mkpath(LockScreenWallpaperService::containerFolder()); }
    static QString documents() { return LockScreenWallpaperService::documentsFolder(); }
    static QString selectionPath() { return documents() + QStringLiteral("/lockscreen-selection.json"); }
    static QJsonObject readJson(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }
    static QString selectedID() { return readJson(selectionPath()).value(QStringLiteral("videoID")).toString(); }
    static QJsonObject metadata(const QString& id)
    {
        return readJson(documents() + QStringLiteral("/videos/") + id + QStringLiteral("/metadata.json"));
    }
    static QStringList entries() { return QDir(documents() + QStringLiteral("/videos")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }
    QString log() const
    {
        QFile f(home.path() + QStringLiteral("/corvana.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Runs the engine's hand-off and waits until the companion's selection names `id` and the
    // other entries are gone (the service prunes after writing the selection).
    bool handOff(const QUrl& url, const VideoWallpaperManager::Project& project, const QString& expectedID)
    {
        engine.syncLockScreenDeployment(url, project);
        return waitUntil([&] { return selectedID() == expectedID && entries() == QStringList{expectedID}; }, 30000);
    }

    TempHome home;
    ScopedEnv noDisplay{"DISPLAY", ""};
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    QString clip;
};

TEST_F(LockScreenHandOffTest, RunsOnlyWithTheOptionOnAndTheCompanionInstalled)
{
    const struct {
        bool option;
        bool companion;
    } nothingHandedOver[] = {{false, false}, {false, true}, {true, false}};
    for (const auto& c : nothingHandedOver) {
        setOption(c.option);
        if (c.companion)
            installCompanion();
        engine.syncLockScreenDeployment(QUrl::fromLocalFile(clip), std::nullopt);
        QTest::qWait(300);
        EXPECT_FALSE(QFileInfo::exists(documents())) << c.option << c.companion;
        QDir(LockScreenWallpaperService::containerFolder()).removeRecursively();
    }
    EXPECT_FALSE(log().contains(QLatin1String("Lock screen"))) << qPrintable(log());
    // Without a running video the entry without arguments does nothing either.
    setOption(true);
    installCompanion();
    engine.syncLockScreenDeployment();
    QTest::qWait(300);
    EXPECT_FALSE(QFileInfo::exists(documents()));

    // Option on, companion there: the video is its only entry and the selection, under its own
    // file name without the extension.
    const QString id = LockScreenWallpaperService::stableID(QUrl::fromLocalFile(clip));
    ASSERT_TRUE(handOff(QUrl::fromLocalFile(clip), std::nullopt, id)) << qPrintable(log());
    EXPECT_EQ(entries(), QStringList{id});
    const QJsonObject entry = metadata(id);
    EXPECT_EQ(entry.value(QStringLiteral("id")).toString(), id);
    EXPECT_EQ(entry.value(QStringLiteral("name")).toString(), QStringLiteral("My clip #1 été"));
    EXPECT_EQ(entry.value(QStringLiteral("filename")).toString(), QFileInfo(clip).fileName());
    EXPECT_NEAR(entry.value(QStringLiteral("duration")).toDouble(), 0.5, 0.15);
    EXPECT_DOUBLE_EQ(entry.value(QStringLiteral("fps")).toDouble(), 10);
    EXPECT_EQ(entry.value(QStringLiteral("resolution")).toArray(), (QJsonArray{64, 48}));
    EXPECT_GT(entry.value(QStringLiteral("dateAdded")).toDouble(), 7e8); // seconds since 2001
    EXPECT_EQ(QFile(documents() + QStringLiteral("/videos/") + id + QLatin1Char('/') + QFileInfo(clip).fileName()).size(),
              QFile(clip).size());
    // The service logs right after it has signalled the companion.
    const QString synced = QStringLiteral("Lock screen: synced active video id=%1 name=My clip #1 été").arg(id);
    EXPECT_TRUE(waitUntil([&] { return log().contains(synced); }, 10000)) << qPrintable(log());
}

// Which video a project hands over, and under which name.
TEST_F(LockScreenHandOffTest, ParticleProjectsHandOverTheirBakedRender)
{
    setOption(true);
    installCompanion();
    const QString layerClip = home.path() + QStringLiteral("/layer video.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(layerClip, 64, 48, 10, 0.5));
    const auto withRender = [&](WallpaperProject p) {
        // A render already in the cache is what the bake returns.
        const QUrl render = *WallpaperPlaybackRouting::lockScreenRenderCacheURL(WallpaperPlaybackRouting::lockScreenRenderCacheKey(
            p, TimelineRenderer::RenderConfig::hd1080()));
        EXPECT_TRUE(MediaFixtures::makeTestVideo(render.toLocalFile(), 64, 48, 10, 0.3));
        return std::make_pair(p, render);
    };
    WallpaperProject aurora = project(1.0, {videoLayer(layerClip), particleLayer(EffectKind::rain, 0.5)});
    aurora.title = QStringLiteral("Aurora");
    WallpaperProject untitled = project(2.0, {particleLayer(EffectKind::snow, 0.5)});
    untitled.title.clear();
    const auto [auroraProject, auroraRender] = withRender(aurora);
    const auto [untitledProject, untitledRender] = withRender(untitled);
    WallpaperProject hiddenParticles = project(1.0, {videoLayer(layerClip), particleLayer(EffectKind::rain, 0.5, 0, false)});
    // A bake that cannot produce frames fails and the plain video goes instead.
    WallpaperProject failingBake = project(std::nan(""), {particleLayer(EffectKind::rain, 0.5)});

    const struct {
        const char* what;
        WallpaperProject project;
        QUrl handedOver;
        QString name;
    } cases[] = {
        {"titled bake", auroraProject, auroraRender, QStringLiteral("Aurora (Lock Screen)")},
        {"untitled bake", untitledProject, untitledRender, QStringLiteral("Corvana Weather")},
        {"hidden particles: first video layer", hiddenParticles, QUrl::fromLocalFile(layerClip), QStringLiteral("layer video")},
        {"failed bake: the wallpaper's video", failingBake, QUrl::fromLocalFile(clip), QStringLiteral("My clip #1 été")},
    };
    for (const auto& c : cases) {
        const QString id = LockScreenWallpaperService::stableID(c.handedOver);
        ASSERT_TRUE(handOff(QUrl::fromLocalFile(clip), c.project, id)) << c.what << qPrintable(log().right(1500));
        EXPECT_EQ(metadata(id).value(QStringLiteral("name")).toString(), c.name) << c.what;
        EXPECT_EQ(entries(), QStringList{id}) << c.what;
    }
    const QString text = log();
    EXPECT_EQ(text.count(QLatin1String("Lock screen: deploying baked weather-effects video")), 2);
    EXPECT_EQ(text.count(QLatin1String("Lock screen weather bake failed: Lock screen render failed; falling back to base video")), 1);
}

TEST_F(LockScreenHandOffTest, TheCompanionFolderKeepsOneEntryAndCopiesOnlyWhatIsMissing)
{
    LockScreenWallpaperService& service = LockScreenWallpaperService::shared();
    const QUrl source = QUrl::fromLocalFile(clip);
    const QString id = service.stableID(source);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(id).hasMatch()) << qPrintable(id);
    EXPECT_EQ(service.stableID(QUrl::fromLocalFile(home.path() + QStringLiteral("/./My clip #1 été.mp4"))), id);

    // The companion has never run: its folders are made.
    ASSERT_TRUE(service.deploy(source, source, QStringLiteral("One")).result());
    const QString entryFolder = documents() + QStringLiteral("/videos/") + id;
    const QString copy = entryFolder + QLatin1Char('/') + QFileInfo(clip).fileName();
    // The same video again: the copy is not made again, the metadata is rewritten.
    QFile::resize(copy, 10);
    ASSERT_TRUE(service.deploy(source, source, QStringLiteral("Again")).result());
    EXPECT_EQ(QFileInfo(copy).size(), 10);
    EXPECT_EQ(metadata(id).value(QStringLiteral("name")).toString(), QStringLiteral("Again"));
    EXPECT_DOUBLE_EQ(metadata(id).value(QStringLiteral("duration")).toDouble(), 0) << "an unreadable copy probes as zeros";
    EXPECT_EQ(metadata(id).value(QStringLiteral("resolution")).toArray(), (QJsonArray{0, 0}));

    // Another playable file for the same source: older videos go, other files stay.
    ASSERT_TRUE(QFile(entryFolder + QStringLiteral("/old.MOV")).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile(entryFolder + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly));
    const QString converted = home.path() + QStringLiteral("/playable_clip.mp4");
    ASSERT_TRUE(QFile::copy(clip, converted));
    ASSERT_TRUE(service.deploy(QUrl::fromLocalFile(converted), source, QStringLiteral("Converted")).result());
    EXPECT_EQ(QDir(entryFolder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("metadata.json"), QStringLiteral("notes.txt"), QStringLiteral("playable_clip.mp4")}));

    // A second source replaces the first entry.
    const QString other = home.path() + QStringLiteral("/other.mp4");
    ASSERT_TRUE(QFile::copy(clip, other));
    const QString otherID = service.stableID(QUrl::fromLocalFile(other));
    ASSERT_TRUE(service.deploy(QUrl::fromLocalFile(other), QUrl::fromLocalFile(other), QStringLiteral("Other")).result());
    EXPECT_EQ(entries(), QStringList{otherID});
    EXPECT_EQ(selectedID(), otherID);

    // A playable file that is gone: the deploy fails with its log line and the selection stays.
    EXPECT_FALSE(service.deploy(QUrl::fromLocalFile(home.path() + QStringLiteral("/gone.mp4")),
                                QUrl::fromLocalFile(home.path() + QStringLiteral("/gone.mp4")), QStringLiteral("Gone"))
                     .result());
    EXPECT_EQ(selectedID(), otherID);
    EXPECT_TRUE(log().contains(QLatin1String("Lock screen deploy failed: Cannot copy"))) << qPrintable(log());
}

// The project's video is a named pipe: no step of the hand-off waits on it (opening it would wait
// for a writer for good); the deploy is refused and the companion keeps what it had.
TEST_F(LockScreenHandOffTest, AProjectVideoThatIsANamedPipeIsRefusedWithoutWaiting)
{
    setOption(true);
    installCompanion();
    const QString id = LockScreenWallpaperService::stableID(QUrl::fromLocalFile(clip));
    ASSERT_TRUE(handOff(QUrl::fromLocalFile(clip), std::nullopt, id)) << qPrintable(log());
    const QString pipe = home.path() + QStringLiteral("/pipe.mp4");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    engine.syncLockScreenDeployment(QUrl::fromLocalFile(clip), project(1.0, {videoLayer(pipe)}));
    const bool refused = waitUntil([&] { return log().contains(QLatin1String("Lock screen deploy failed: ")); }, 30000);
    if (!refused) {
        // The watchdog: a writer that comes and goes ends the wait, so no worker is left stuck.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        LockScreenWallpaperService::shared().teardown().waitForFinished();
    }
    ASSERT_TRUE(refused) << "the hand-off waited on the pipe: " << qPrintable(log());
    EXPECT_TRUE(log().contains(QStringLiteral("Not a regular file: %1").arg(pipe))) << qPrintable(log());
    EXPECT_EQ(selectedID(), id);
    EXPECT_EQ(entries(), QStringList{id});
}

// Quitting waits for the application's worker threads, so a bake under way stops when the
// application ends: the threads are free at once, the stopped bake hands nothing over and leaves
// nothing in the cache, and a later hand-off runs as usual.
TEST_F(LockScreenHandOffTest, ABakeUnderWayStopsWhenTheApplicationEnds)
{
    setOption(true);
    installCompanion();
    const QString id = LockScreenWallpaperService::stableID(QUrl::fromLocalFile(clip));
    ASSERT_TRUE(handOff(QUrl::fromLocalFile(clip), std::nullopt, id)) << qPrintable(log());
    // Ten minutes of rain at 1080p: a bake far longer than any wait here.
    engine.syncLockScreenDeployment(QUrl::fromLocalFile(clip), project(600, {particleLayer(EffectKind::rain, 0.5)}));
    const QDir renders(QFileInfo(WallpaperPlaybackRouting::lockScreenRenderCacheURL(QStringLiteral("x"))->toLocalFile()).path());
    const auto inCache = [&] { return renders.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); };
    ASSERT_TRUE(waitUntil([&] { return !inCache().isEmpty(); }, 30000)) << "the bake did not start";

    LockScreenWallpaperService::shared().stopBakes();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(20000)) << "the bake went on";
    EXPECT_TRUE(waitUntil([&] { return log().contains(QLatin1String("Lock screen weather bake stopped")); }, 10000))
        << qPrintable(log());
    QTest::qWait(300);
    EXPECT_EQ(selectedID(), id);
    EXPECT_EQ(entries(), QStringList{id});
    EXPECT_TRUE(inCache().isEmpty()) << qPrintable(inCache().join(QLatin1Char(' ')));

    // The next bake is not stopped: it fails on its own here and the plain video goes instead.
    const QString layerClip = home.path() + QStringLiteral("/layer video.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(layerClip, 64, 48, 10, 0.5));
    const QString next = LockScreenWallpaperService::stableID(QUrl::fromLocalFile(layerClip));
    ASSERT_TRUE(handOff(QUrl::fromLocalFile(layerClip), project(std::nan(""), {particleLayer(EffectKind::rain, 0.5)}), next))
        << qPrintable(log());
    EXPECT_EQ(log().count(QLatin1String("Lock screen weather bake stopped")), 1);
}
}
