// The desktop slideshow on a real X display: the folder's images in order on every screen, the
// engine's videos stopped, restoring at launch and the folder going away.
#include "App/AppDelegate.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/Desktop/DesktopSetting.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"
#include "Platform/X11/X11RootPixmap.h"
#include "Services/DesktopSlideshowManager.h"
#include "Services/WallpaperApplyService.h"
#include "Services/WallpaperAssignmentController.h"
#include "Utilities/ScreenManager.h"
#include "../EngineFixtures.h"
#include "../../Utilities/PlaybackFixtures.h"
#include "support/DesktopStandIns.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"
#include "support/XMonitors.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdlib>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace {
QString logText()
{
    QFile f(LogSink::filePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void setting(const char* key, const QVariant& value) { UserDefaults::standard().set(QString::fromLatin1(key), value); }

// The desktop's values one a line, "name = value", for readable comparisons.
std::string text(const QMap<QString, QString>& values)
{
    QString out;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        out += it.key() + QStringLiteral(" = ") + it.value() + QLatin1Char('\n');
    return out.toStdString();
}

class Slideshow : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
        folder = home.path() + QStringLiteral("/Slides");
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
        ASSERT_TRUE(MediaFixtures::makeSolidImage(folder + QStringLiteral("/A.JPG"), Qt::red));
        ASSERT_TRUE(MediaFixtures::makeSolidImage(folder + QStringLiteral("/b.png"), Qt::blue));
        ASSERT_TRUE(MediaFixtures::makeSolidImage(folder + QStringLiteral("/.c.jpg"), Qt::green));
        ASSERT_TRUE(MediaFixtures::makeSolidImage(folder + QStringLiteral("/sub/d.jpg"), Qt::yellow));
        QFile notes(folder + QStringLiteral("/notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("not a picture");
        notes.close();
        setting("settings.slideshow.mode", QStringLiteral("sequential"));
        setting("settings.slideshow.interval", 60.0);
    }
    void TearDown() override { LogSink::setFilePath(QString()); }
    // Whether the root window shows `expected` in the middle of the primary screen (JPEG within a
    // few levels).
    static bool rootShows(const QColor& expected)
    {
        const QPoint middle = QGuiApplication::primaryScreen()->geometry().center();
        const QColor c = QGuiApplication::primaryScreen()->grabWindow(0, middle.x(), middle.y(), 1, 1).toImage().pixelColor(0, 0);
        return std::abs(c.red() - expected.red()) < 8 && std::abs(c.green() - expected.green()) < 8
            && std::abs(c.blue() - expected.blue()) < 8;
    }
    static QString pictureOf(QScreen* screen)
    {
        const auto url = DesktopPicture::desktopImageURL(displayId(*screen));
        return url ? url->fileName() : QString();
    }

    TempHome home;
    QString folder;
};
}

TEST_F(Slideshow, StartsFromTheFolderTakesTheDesktopOverAndFollowsNext)
{
    const QString clip = home.path() + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, Qt::green, 64, 48, 10, 0.5));
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    ASSERT_FALSE(engine.runningDisplays().isEmpty());

    DesktopSlideshowManager slideshow;
    QSignalSpy shown(&slideshow, &DesktopSlideshowManager::imageShown);
    slideshow.useFolder(folder);
    EXPECT_EQ(slideshow.imageCount(), 2) << "A.JPG and b.png: no text, hidden file or sub-folder";
    slideshow.start();
    EXPECT_TRUE(slideshow.isRunning());
    EXPECT_TRUE(slideshow.timerActive());
    EXPECT_TRUE(engine.runningDisplays().isEmpty()) << "the videos stop";
    ASSERT_TRUE(waitFor([&] { return shown.count() == 1; }, 5000));
    for (QScreen* screen : QGuiApplication::screens())
        EXPECT_EQ(pictureOf(screen), QStringLiteral("A.JPG"));
    EXPECT_TRUE(rootShows(Qt::red)) << "on the desktop when it is announced";
    EXPECT_EQ(slideshow.currentFileName(), QStringLiteral("A.JPG"));
    EXPECT_TRUE(logText().contains(QStringLiteral("Slideshow started: 2 images from ") + folder)) << qPrintable(logText());
    EXPECT_TRUE(UserDefaults::standard().object(QStringLiteral("settings.slideshow.enabled")).toBool());

    slideshow.next();
    ASSERT_TRUE(waitFor([&] { return shown.count() == 2; }, 5000));
    EXPECT_EQ(pictureOf(QGuiApplication::primaryScreen()), QStringLiteral("b.png"));
    EXPECT_TRUE(rootShows(Qt::blue));
    slideshow.next();
    ASSERT_TRUE(waitFor([&] { return shown.count() == 3; }, 5000));
    EXPECT_EQ(pictureOf(QGuiApplication::primaryScreen()), QStringLiteral("A.JPG")) << "sequential wraps round";

    // Changes asked for while one decodes never queue up: one waits, the rest are dropped.
    slideshow.next();
    slideshow.next();
    slideshow.next();
    ASSERT_TRUE(waitFor([&] { return shown.count() == 5 && !slideshow.isChanging(); }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(shown.count(), 5);
    EXPECT_EQ(shown.at(3).at(0).toString(), QStringLiteral("b.png"));
    EXPECT_EQ(shown.at(4).at(0).toString(), QStringLiteral("A.JPG"));

    // The folder going away: one error per change, still running, the picture unchanged.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    slideshow.next();
    EXPECT_TRUE(slideshow.isRunning());
    EXPECT_EQ(pictureOf(QGuiApplication::primaryScreen()), QStringLiteral("A.JPG"));
    EXPECT_EQ(slideshow.currentFileName(), QStringLiteral("b.png"));
    EXPECT_EQ(logText().count(QStringLiteral("Image file missing: b.png")), 1);

    slideshow.stop();
    EXPECT_FALSE(slideshow.isRunning());
    EXPECT_FALSE(slideshow.timerActive());
    EXPECT_TRUE(slideshow.currentFileName().isEmpty());
    EXPECT_FALSE(UserDefaults::standard().object(QStringLiteral("settings.slideshow.enabled")).toBool());
}

// Two monitors with their own wallpapers (a still picture, a video): the slideshow takes both over,
// and turning it off gives each monitor its assigned wallpaper again, as the Displays tab lists it.
TEST_F(Slideshow, TurningItOffGivesEachMonitorItsAssignedWallpaperAgain)
{
    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    engine::LibraryStore store;
    ScreenManager::shared().refresh();
    QScreen* left = QGuiApplication::screens().at(0);
    QScreen* right = QGuiApplication::screens().at(1);
    const QString still = home.path() + QStringLiteral("/green.png");
    const QString clip = home.path() + QStringLiteral("/yellow.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(still, Qt::green, 320, 240));
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, Qt::yellow, 320, 240, 30, 1.0));
    Wallpaper* picture = store.insert(playback::newWallpaper({.imageURL = QUrl::fromLocalFile(still)}));
    Wallpaper* video = store.insert(playback::newWallpaper({.imageURL = QUrl::fromLocalFile(clip)}));
    WallpaperApplyService::shared().apply(*picture, QSet<QString>{displayId(*left)}, nullptr, true, std::nullopt);
    WallpaperApplyService::shared().apply(*video, QSet<QString>{displayId(*right)}, nullptr, true, std::nullopt);
    ASSERT_EQ(store.rows().size(), 2);
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    ASSERT_EQ(engine.runningDisplays(), QList<QString>{displayId(*right)});

    // The pixel in the middle of a monitor, JPEG and video colours within a few levels.
    const auto shows = [](QScreen* screen, const QColor& expected) {
        const QPoint middle = screen->geometry().center();
        const QColor c = QGuiApplication::primaryScreen()->grabWindow(0, middle.x(), middle.y(), 1, 1).toImage().pixelColor(0, 0);
        return std::abs(c.red() - expected.red()) < 12 && std::abs(c.green() - expected.green()) < 12
            && std::abs(c.blue() - expected.blue()) < 12;
    };
    ASSERT_TRUE(waitFor([&] { return shows(left, Qt::green) && shows(right, Qt::yellow); }, 10000));

    DesktopSlideshowManager slideshow;
    QSignalSpy shown(&slideshow, &DesktopSlideshowManager::imageShown);
    slideshow.useFolder(folder);
    slideshow.start();
    ASSERT_TRUE(waitFor([&] { return shown.count() == 1; }, 5000));
    EXPECT_TRUE(waitFor([&] { return mappedWallpaperWindows().isEmpty() && shows(left, Qt::red) && shows(right, Qt::red); }, 5000));

    slideshow.stop();
    EXPECT_EQ(pictureOf(left), QStringLiteral("green.png"));
    EXPECT_EQ(engine.runningDisplays(), QList<QString>{displayId(*right)});
    EXPECT_TRUE(waitFor([&] { return mappedWallpaperWindows().size() == 1 && shows(left, Qt::green) && shows(right, Qt::yellow); }, 10000));
    EXPECT_EQ(store.rows().size(), 2) << "the rows stay as they were";
    engine.stopAll(true);
}

// Another program set one picture over both monitors of the root window (a different half on
// each) and a video plays on both. The slideshow is switched on, then off (the video comes back):
// each monitor's record gets back what it held before the slideshow began, so the application's
// quit, and a second start and quit after it, give each monitor exactly the pixels it had.
TEST_F(Slideshow, SwitchedOffItLeavesThePictureFromBeforeItForStopAndQuit)
{
    XMonitors monitors;
    ASSERT_TRUE(XMonitors::waitForScreenCount(2));
    engine::LibraryStore store;
    ScreenManager::shared().refresh();
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* a = screens[0]->geometry().x() < screens[1]->geometry().x() ? screens[0] : screens[1];
    QScreen* b = a == screens[0] ? screens[1] : screens[0];
    ASSERT_TRUE(MediaFixtures::makeSolidImage(folder + QStringLiteral("/e.png"), Qt::cyan));
    const QString clip = home.path() + QStringLiteral("/yellow.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, Qt::yellow, 320, 240, 30, 1.0));
    Wallpaper* video = store.insert(playback::newWallpaper({.imageURL = QUrl::fromLocalFile(clip)}));

    ASSERT_TRUE(waitFor([] { return mappedWallpaperWindows().isEmpty(); }, 10000)) << "an earlier test's windows gone";
    QFile::remove(DesktopPicture::recordFilePath());
    const QRect left = a->geometry();
    ASSERT_TRUE(X11RootPixmap::paint([&](const QSize& size) {
        QImage image(size, QImage::Format_RGB32);
        QPainter p(&image);
        for (int x = 0; x < size.width(); x += 40) {
            const bool odd = (x / 40) % 2;
            p.fillRect(QRect(x, 0, 40, size.height()), x <= left.right() ? (odd ? QColor(220, 20, 30) : QColor(120, 0, 10))
                                                                          : (odd ? QColor(20, 200, 40) : QColor(0, 90, 20)));
        }
        return image;
    }));
    const auto shot = [](QScreen* screen) {
        const QRect g = screen->geometry();
        return QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage beforeA = shot(a);
    const QImage beforeB = shot(b);
    const auto eachMonitorAsBefore = [&] { return mappedWallpaperWindows().isEmpty() && shot(a) == beforeA && shot(b) == beforeB; };
    ASSERT_TRUE(eachMonitorAsBefore());
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    const auto play = [&] {
        WallpaperApplyService::shared().apply(*video, std::nullopt, nullptr, true, std::nullopt);
        ASSERT_EQ(engine.runningDisplays().size(), 2);
        ASSERT_TRUE(waitFor([&] { return mappedWallpaperWindows().size() == 2; }, 10000));
    };
    const auto quit = [&] {
        AppDelegate delegate(true);
        delegate.applicationWillTerminate();
    };
    const auto noSlideRecorded = [&] {
        for (QScreen* screen : {a, b})
            if (const auto url = DesktopPicture::desktopImageURL(displayId(*screen)); url && url->toLocalFile().startsWith(folder))
                return false;
        return true;
    };

    ASSERT_NO_FATAL_FAILURE(play());
    DesktopSlideshowManager slideshow;
    QSignalSpy shown(&slideshow, &DesktopSlideshowManager::imageShown);
    slideshow.useFolder(folder);
    ASSERT_EQ(slideshow.imageCount(), 3);
    slideshow.start();
    slideshow.next();
    ASSERT_TRUE(waitFor([&] { return shown.count() == 2 && !slideshow.isChanging(); }, 10000));
    ASSERT_TRUE(waitFor([&] { return mappedWallpaperWindows().isEmpty() && rootShows(Qt::blue); }, 10000));

    slideshow.stop();
    EXPECT_EQ(engine.runningDisplays().size(), 2) << "the video comes back";
    EXPECT_TRUE(noSlideRecorded()) << "while the video plays";
    ASSERT_TRUE(waitFor([&] { return mappedWallpaperWindows().size() == 2; }, 10000));
    quit();
    EXPECT_TRUE(engine.runningDisplays().isEmpty());
    EXPECT_TRUE(waitFor(eachMonitorAsBefore, 5000)) << "after quitting";
    EXPECT_TRUE(noSlideRecorded()) << "after quitting";

    // The next start and quit.
    ASSERT_NO_FATAL_FAILURE(play());
    quit();
    EXPECT_TRUE(waitFor(eachMonitorAsBefore, 5000)) << "after the next start and quit";
    EXPECT_TRUE(noSlideRecorded());
    X11RootPixmap::clear();
}

// The desktop environment's own wallpaper setting, with each desktop's setting tool standing in, on
// two monitors. While the slideshow runs, and at a quit while it runs, the setting shows its picture.
// Once it is switched off, every quit and Stop give back exactly the user's values from before it
// (light and dark where the desktop has both, each monitor's where it keeps one per monitor): when
// switched off in the same run, or after a quit while it ran and a new start. The same with a video
// on both monitors, which the slideshow stops, its switch off brings back and every start plays
// again. A wallpaper the user then sets in the desktop's own settings outlives the Stop and quit.
TEST_F(Slideshow, SwitchedOffItGivesTheDesktopItsOwnSettingBackAtEveryQuitAndStop)
{
    XMonitors monitors;
    ASSERT_TRUE(XMonitors::waitForScreenCount(2));
    ScreenManager::shared().refresh();
    ASSERT_TRUE(waitFor([] { return mappedWallpaperWindows().isEmpty(); }, 10000)) << "an earlier test's windows gone";
    const QString gnome = StandInDesktop::gnomeBackground(QString());
    const auto xfce = [](QScreen* screen) {
        return QStringLiteral("xfconf xfce4-desktop /backdrop/screen0/monitor%1/workspace0/last-image").arg(screen->name());
    };
    QScreen* first = QGuiApplication::screens().at(0);
    QScreen* second = QGuiApplication::screens().at(1);
    const auto plasma = [](const QString& image) {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("plugin"), QStringLiteral("org.kde.image")},
                                                           {QStringLiteral("image"), image}})
                                     .toJson(QJsonDocument::Compact));
    };
    struct Case {
        const char* desktop; // XDG_CURRENT_DESKTOP
        QMap<QString, QString> own;
        // What the desktop's own settings write for a new wallpaper of the user's, "new.jpg".
        QMap<QString, QString> chosen;
    };
    const QString newUri = QStringLiteral("'file:///home/me/new.jpg'");
    const Case cases[] = {
        {"GNOME",
         {{gnome + "picture-uri", "'file:///home/me/mine.jpg'"}, {gnome + "picture-uri-dark", "'file:///home/me/mine-dark.jpg'"},
          {gnome + "picture-options", "'spanned'"}},
         {{gnome + "picture-uri", newUri}, {gnome + "picture-uri-dark", newUri}, {gnome + "picture-options", "'zoom'"}}},
        {"X-Cinnamon", {{"gsettings org.cinnamon.desktop.background picture-uri", "'file:///home/me/mine.jpg'"}},
         {{"gsettings org.cinnamon.desktop.background picture-uri", newUri}}},
        {"MATE", {{"gsettings org.mate.background picture-filename", "'/home/me/mine.jpg'"}},
         {{"gsettings org.mate.background picture-filename", "'/home/me/new.jpg'"}}},
        {"XFCE", {{xfce(first), "/home/me/mine-left.jpg"}, {xfce(second), "/home/me/mine-right.jpg"}},
         {{xfce(first), "/home/me/new.jpg"}}},
        {"KDE", {{"plasma 1", plasma("file:///home/me/mine.jpg")}, {"plasma 2", plasma("file:///home/me/mine-too.jpg")}},
         {{"plasma 1", plasma("file:///home/me/new.jpg")}}},
    };
    for (const Case& c : cases) {
        for (const bool withVideo : {false, true}) {
            SCOPED_TRACE(std::string(c.desktop) + (withVideo ? ", a video on both monitors" : ", no video"));
            TempHome user;
            StandInDesktop desktop(user.path() + QStringLiteral("/desktop"), c.desktop,
                                   QStringLiteral(CORVANA_BINARY_DIR "/bin/plasma-shell-standin"));
            for (auto it = c.own.cbegin(); it != c.own.cend(); ++it)
                desktop.set(it.key(), it.value());
            const QMap<QString, QString> own = desktop.values();
            const QString slides = user.path() + QStringLiteral("/Slides");
            ASSERT_TRUE(QDir().mkpath(slides));
            ASSERT_TRUE(MediaFixtures::makeSolidImage(slides + QStringLiteral("/blue.jpg"), Qt::blue));
            ASSERT_TRUE(MediaFixtures::makeSolidImage(slides + QStringLiteral("/red.jpg"), Qt::red));
            setting("settings.slideshow.mode", QStringLiteral("sequential"));
            setting("settings.slideshow.interval", 600.0);
            std::optional<engine::LibraryStore> store;
            if (withVideo) {
                const QString clip = user.path() + QStringLiteral("/yellow.mp4");
                ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, Qt::yellow, 320, 240, 30, 1.0));
                store.emplace();
                Wallpaper* video = store->insert(playback::newWallpaper({.imageURL = QUrl::fromLocalFile(clip)}));
                WallpaperApplyService::shared().apply(*video, std::nullopt, nullptr, true, std::nullopt);
            }
            // Every value that names a picture (not how it fills the screen) names one of `folder`.
            const auto picturesFrom = [&](const QString& folder) {
                const QMap<QString, QString> now = desktop.values();
                for (auto it = own.cbegin(); it != own.cend(); ++it)
                    if (!it.key().endsWith(QLatin1String("picture-options")) && !now.value(it.key()).contains(folder))
                        return false;
                return true;
            };
            const QString supportFolder = user.supportFolder();
            const auto videoPlays = [&] {
                return !withVideo
                    || (waitFor([] { return mappedWallpaperWindows().size() == 2; }, 30000)
                        && waitFor([&] { return picturesFrom(supportFolder); }, 30000));
            };
            ASSERT_TRUE(videoPlays()) << "the video and the picture under it";

            std::optional<DesktopSlideshowManager> slideshow(std::in_place);
            const auto on = [&] {
                QSignalSpy shown(&*slideshow, &DesktopSlideshowManager::imageShown);
                slideshow->useFolder(slides);
                slideshow->start();
                ASSERT_TRUE(waitFor([&] { return shown.count() == 1 && !slideshow->isChanging(); }, 30000));
                EXPECT_TRUE(picturesFrom(slides)) << "the slideshow's picture on the desktop";
            };
            const auto off = [&] {
                slideshow->stop();
                EXPECT_TRUE(videoPlays()) << "the video plays again";
            };
            const auto quit = [&] {
                AppDelegate delegate(true);
                delegate.applicationWillTerminate();
            };
            const auto stop = [&] {
                AppDelegate delegate(true);
                delegate.stopWallpaper();
            };
            // A new start of the program: the desktop's setting given back as it first does (the
            // slideshow keeps its picture when it resumes), the videos played again, the slideshow
            // restored.
            const auto start = [&] {
                slideshow.reset();
                DesktopSetting::giveBack(UserDefaults::standard().object(QStringLiteral("settings.slideshow.enabled")).toBool());
                if (withVideo)
                    WallpaperAssignmentController::shared().restoreAssignments();
                ASSERT_TRUE(videoPlays());
                slideshow.emplace();
                slideshow->restoreState();
            };

            // On and off in one run, Stop, quit.
            ASSERT_NO_FATAL_FAILURE(on());
            off();
            stop();
            EXPECT_EQ(text(desktop.values()), text(own)) << "after Stop";
            quit();
            EXPECT_EQ(text(desktop.values()), text(own)) << "after quitting";

            // On and off in the next run, quit.
            ASSERT_NO_FATAL_FAILURE(start());
            ASSERT_NO_FATAL_FAILURE(on());
            off();
            quit();
            EXPECT_EQ(text(desktop.values()), text(own)) << "after switching it off and quitting";

            // On, quit while it runs, off after the next start, quit; then a start and quit.
            ASSERT_NO_FATAL_FAILURE(start());
            ASSERT_NO_FATAL_FAILURE(on());
            quit();
            EXPECT_TRUE(picturesFrom(slides)) << "the slideshow's picture stays at a quit while it runs";
            ASSERT_NO_FATAL_FAILURE(start());
            ASSERT_TRUE(slideshow->isRunning());
            if (!withVideo) {
                EXPECT_TRUE(picturesFrom(slides)) << "and at the start that resumes it";
            }
            off();
            quit();
            EXPECT_EQ(text(desktop.values()), text(own)) << "after the next start, switching it off and quitting";
            ASSERT_NO_FATAL_FAILURE(start());
            quit();
            EXPECT_EQ(text(desktop.values()), text(own)) << "after a later start and quit";

            // On and off, then a new wallpaper chosen in the desktop's own settings: Stop and quit
            // leave it.
            ASSERT_NO_FATAL_FAILURE(start());
            ASSERT_NO_FATAL_FAILURE(on());
            off();
            QMap<QString, QString> expected = own;
            for (auto it = c.chosen.cbegin(); it != c.chosen.cend(); ++it) {
                desktop.set(it.key(), it.value());
                expected.insert(it.key(), it.value());
            }
            stop();
            quit();
            EXPECT_EQ(text(desktop.values()), text(expected)) << "the user's new wallpaper after Stop and quit";
            EXPECT_FALSE(QFileInfo::exists(DesktopSetting::keptFilePath()));
            slideshow.reset();
            store.reset();
        }
    }
}

TEST_F(Slideshow, TheTimersChangeComesFromTheEventLoop)
{
    setting("settings.slideshow.interval", 1e-3); // counts as one second
    DesktopSlideshowManager slideshow;
    slideshow.useFolder(folder);
    slideshow.start();
    ASSERT_EQ(slideshow.currentFileName(), QStringLiteral("A.JPG"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return slideshow.currentFileName() == QStringLiteral("b.png"); }, 3000));
    slideshow.stop();
}

TEST_F(Slideshow, RestoringChangesNothingAtOnceAndAGoneFolderSwitchesItOff)
{
    {
        DesktopSlideshowManager first;
        QSignalSpy shown(&first, &DesktopSlideshowManager::imageShown);
        first.useFolder(folder);
        first.start();
        ASSERT_TRUE(waitFor([&] { return shown.count() == 1; }, 5000));
    }
    const QString before = pictureOf(QGuiApplication::primaryScreen());
    DesktopSlideshowManager relaunched;
    relaunched.restoreState();
    EXPECT_TRUE(relaunched.isRunning());
    EXPECT_EQ(relaunched.currentIndex(), -1);
    EXPECT_EQ(pictureOf(QGuiApplication::primaryScreen()), before) << "no change at launch";
    EXPECT_TRUE(logText().contains(QStringLiteral("Slideshow restored: 2 images, interval=60.000000s"))) << qPrintable(logText());

    // The folder renamed: found through its bookmark, the stored path keeping the old name.
    const QString moved = home.path() + QStringLiteral("/Moved Slides");
    ASSERT_TRUE(QDir().rename(folder, moved));
    DesktopSlideshowManager afterRename;
    afterRename.restoreState();
    EXPECT_TRUE(afterRename.isRunning());
    EXPECT_EQ(afterRename.folderPath(), moved);

    ASSERT_TRUE(QDir(moved).removeRecursively());
    DesktopSlideshowManager gone;
    gone.restoreState();
    EXPECT_FALSE(gone.isRunning());
    EXPECT_TRUE(logText().contains(QStringLiteral("Slideshow was enabled but folder is not accessible; disabling")));
    EXPECT_FALSE(UserDefaults::standard().object(QStringLiteral("settings.slideshow.enabled")).toBool());
}

// Left running at quit and switched off after the next launch: each display still gets back the
// picture it had before the slideshow began.
TEST_F(Slideshow, SwitchedOffAfterALaunchItGivesBackThePictureFromBeforeIt)
{
    const QString own = home.path() + QStringLiteral("/own.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(own, Qt::magenta));
    for (QScreen* screen : QGuiApplication::screens())
        ASSERT_TRUE(DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(own), displayId(*screen), screen->name(),
                                                       screen->geometry()).ok());
    {
        DesktopSlideshowManager first;
        QSignalSpy shown(&first, &DesktopSlideshowManager::imageShown);
        first.useFolder(folder);
        first.start();
        ASSERT_TRUE(waitFor([&] { return shown.count() == 1; }, 5000));
        ASSERT_EQ(pictureOf(QGuiApplication::primaryScreen()), QStringLiteral("A.JPG"));
    }
    DesktopSlideshowManager relaunched;
    relaunched.restoreState();
    ASSERT_TRUE(relaunched.isRunning());
    relaunched.stop();
    for (QScreen* screen : QGuiApplication::screens())
        EXPECT_EQ(pictureOf(screen), QStringLiteral("own.png"));
    EXPECT_TRUE(waitFor([] { return rootShows(Qt::magenta); }, 5000));
}

// One start of the program for the test below, in a process of its own as every start is (what a
// run counts in memory begins afresh), on the two monitors the test made: the slideshow is restored
// as at launch, then CORVANA_TEST_SLIDESHOW says what the user does before an ordinary quit: "on"
// switches it on with the folder CORVANA_TEST_SLIDES (its first picture shown on both monitors),
// "on-off" switches it on and off again, "off" switches it off; each switch off is followed by the
// popover's Stop, unless CORVANA_TEST_VIDEO is set. "own-on-off" first makes the picture
// CORVANA_TEST_OWN each display's desktop picture; "stop" is the popover's Stop alone. Anything
// else does nothing. With CORVANA_TEST_VIDEO the library's assignments are applied first, as at
// launch (the video on both monitors), and a switch off waits for the video to play again.
TEST(SlideshowStart, DISABLED_OneStartOfTheProgram)
{
    ASSERT_TRUE(XMonitors::waitForScreenCount(2));
    ScreenManager::shared().refresh();
    QString does = qEnvironmentVariable("CORVANA_TEST_SLIDESHOW");
    const bool video = qEnvironmentVariableIsSet("CORVANA_TEST_VIDEO");
    std::optional<engine::LibraryStore> store;
    if (video) {
        store.emplace();
        WallpaperAssignmentController::shared().start();
        ASSERT_TRUE(waitFor([] { return mappedWallpaperWindows().size() == 2; }, 30000)) << "the video plays at launch";
    }
    AppDelegate delegate(true);
    DesktopSlideshowManager& slideshow = DesktopSlideshowManager::shared();
    slideshow.restoreState();
    if (const QString aside = qEnvironmentVariable("CORVANA_TEST_ASIDE"); !aside.isEmpty() && !does.isEmpty()) {
        ASSERT_TRUE(QDir().rename(aside, qEnvironmentVariable("CORVANA_TEST_SLIDES"))) << "the folder moved back";
    }
    if (does == QLatin1String("stop")) {
        delegate.stopWallpaper();
        ASSERT_TRUE(waitFor([] { return mappedWallpaperWindows().isEmpty(); }, 10000));
    }
    if (does.startsWith(QLatin1String("own-"))) {
        for (QScreen* screen : QGuiApplication::screens())
            ASSERT_TRUE(DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(qEnvironmentVariable("CORVANA_TEST_OWN")),
                                                           displayId(*screen), screen->name(), screen->geometry()).ok());
        does.remove(0, 4);
    }
    if (does.startsWith(QLatin1String("on"))) {
        QSignalSpy shown(&slideshow, &DesktopSlideshowManager::imageShown);
        slideshow.useFolder(qEnvironmentVariable("CORVANA_TEST_SLIDES"));
        slideshow.start();
        ASSERT_TRUE(waitFor([&] { return shown.count() == 1 && !slideshow.isChanging(); }, 30000));
    }
    if (does.endsWith(QLatin1String("off"))) {
        ASSERT_TRUE(slideshow.isRunning());
        slideshow.stop();
        if (video) {
            ASSERT_TRUE(waitFor([] { return mappedWallpaperWindows().size() == 2; }, 30000)) << "the video plays again";
        } else {
            delegate.stopWallpaper();
        }
    }
    delegate.applicationWillTerminate();
}

// Another program's picture on the root window before the program's first start, a different one
// on each of two monitors ("ROOT A", "ROOT B"), and no picture of ours recorded. The slideshow is
// switched on and off in one run; or switched on, the program quit while it runs, and switched off
// after the next start; or the next start cannot resume it (its folder is out of reach then, so
// the start switches it off) and it is switched on and off again in a later one. From the switch
// off on (with the popover's Stop after it), and through three more starts and quits, each monitor
// shows exactly the pixels it had before the slideshow and no picture of the slideshow is recorded.
// A picture chosen in that later start before switching the slideshow on is what comes back then.
// The same with a video on All Displays, which plays at every launch before the slideshow is
// resumed, comes back when the slideshow is switched off, and is left playing at quit. At the end
// the user puts a new picture on the root window with another program: a start and quit keep it.
TEST_F(Slideshow, SwitchedOffAfterAnyStartItGivesEachMonitorTheRootPictureFromBeforeIt)
{
    XMonitors monitors;
    ASSERT_TRUE(XMonitors::waitForScreenCount(2));
    ScreenManager::shared().refresh();
    ASSERT_TRUE(waitFor([] { return mappedWallpaperWindows().isEmpty(); }, 10000)) << "an earlier test's windows gone";
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* a = screens[0]->geometry().x() < screens[1]->geometry().x() ? screens[0] : screens[1];
    QScreen* b = a == screens[0] ? screens[1] : screens[0];
    const auto shot = [](QScreen* screen) {
        const QRect g = screen->geometry();
        return QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    const auto shows = [](QScreen* screen, const QColor& expected) {
        const QPoint middle = screen->geometry().center();
        const QColor c = QGuiApplication::primaryScreen()->grabWindow(0, middle.x(), middle.y(), 1, 1).toImage().pixelColor(0, 0);
        return std::abs(c.red() - expected.red()) < 12 && std::abs(c.green() - expected.green()) < 12
            && std::abs(c.blue() - expected.blue()) < 12;
    };

    // What the user does in each start before quitting (see OneStartOfTheProgram); "unreachable":
    // nothing, with the slideshow's folder moved away for that start; "unreachable-on-off": the
    // folder moved back while that start runs, then the slideshow switched on and off.
    struct Road {
        const char* name;
        QStringList starts;
        bool ownComesBack = false; // else each monitor's root picture
        bool video = false;        // a video on All Displays plays from each launch on
    };
    const Road roads[] = {
        {"switched on and off in one run", {QStringLiteral("on-off")}},
        {"quit while it runs, switched off after the next start", {QStringLiteral("on"), QStringLiteral("off")}},
        {"quit while it runs, not resumed at the next start, switched on and off in a later one",
         {QStringLiteral("on"), QStringLiteral("unreachable"), QStringLiteral("on-off")}},
        {"quit while it runs, not resumed at the next start, a picture chosen in a later one, then on and off",
         {QStringLiteral("on"), QStringLiteral("unreachable"), QStringLiteral("own-on-off")}, true},
        {"a video on both: switched on, quit while it runs, switched off after the next start",
         {QStringLiteral("on"), QStringLiteral("off"), QStringLiteral("stop")}, false, true},
        {"a video on both: quit while it runs, its folder out of reach at the next start, moved back, then on and off",
         {QStringLiteral("on"), QStringLiteral("unreachable-on-off"), QStringLiteral("stop")}, false, true},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        TempHome user; // a new user
        const QString slides = user.path() + QStringLiteral("/Slides");
        ASSERT_TRUE(QDir().mkpath(slides));
        ASSERT_TRUE(MediaFixtures::makeSolidImage(slides + QStringLiteral("/blue.jpg"), Qt::blue));
        ASSERT_TRUE(MediaFixtures::makeSolidImage(slides + QStringLiteral("/green.jpg"), Qt::green));
        ASSERT_TRUE(MediaFixtures::makeSolidImage(slides + QStringLiteral("/red.jpg"), Qt::red));
        const QString own = user.path() + QStringLiteral("/own.png");
        ASSERT_TRUE(MediaFixtures::makeSolidImage(own, Qt::magenta));
        std::optional<engine::LibraryStore> store;
        if (road.video) {
            // Set on All Displays in an earlier run; the library is closed again before the first start.
            const QString clip = user.path() + QStringLiteral("/yellow.mp4");
            ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, Qt::yellow, 320, 240, 30, 1.0));
            store.emplace();
            const Wallpaper* video = store->insert(playback::newWallpaper({.imageURL = QUrl::fromLocalFile(clip)}));
            for (QScreen* screen : {a, b})
                store->context().insert(new ScreenAssignment(displayId(*screen), screen->name(), video->id(),
                                                             QStringLiteral("video"), std::nullopt, false));
            ASSERT_TRUE(store->context().save().ok());
            store.reset();
        }
        setting("settings.slideshow.mode", QStringLiteral("sequential"));
        setting("settings.slideshow.interval", 600.0);
        const QRect left = a->geometry();
        ASSERT_TRUE(X11RootPixmap::paint([&](const QSize& size) {
            // ROOT A: dark and light red stripes; ROOT B: green checks.
            QImage image(size, QImage::Format_RGB32);
            QPainter p(&image);
            p.fillRect(image.rect(), QColor(0, 90, 20));
            for (int x = 0; x < size.width(); x += 40)
                for (int y = 0; y < size.height(); y += 40) {
                    if (x <= left.right())
                        p.fillRect(QRect(x, y, 40, 40), (x / 40) % 2 ? QColor(220, 20, 30) : QColor(120, 0, 10));
                    else if ((x / 40 + y / 40) % 2)
                        p.fillRect(QRect(x, y, 40, 40), QColor(20, 200, 40));
                }
            return image;
        }));
        const QImage rootA = shot(a);
        const QImage rootB = shot(b);
        const auto eachMonitorShowsWhatItHadBefore = [&] {
            return road.ownComesBack ? shows(a, Qt::magenta) && shows(b, Qt::magenta) : shot(a) == rootA && shot(b) == rootB;
        };
        // Without a video nothing of ours stays recorded; a video may keep each monitor's picture
        // from before it as a file of its own ("kept"): no picture of the slideshow is recorded.
        const std::string recordedBefore = road.ownComesBack ? "own.png,own.png" : road.video ? "kept,kept" : ",";
        const auto recorded = [&] {
            QStringList names;
            for (QScreen* screen : {a, b}) {
                const QUrl url = DesktopPicture::desktopImageURL(displayId(*screen)).value_or(QUrl());
                names << (road.video && !url.toLocalFile().startsWith(slides) ? QStringLiteral("kept") : url.fileName());
            }
            return names.join(QLatin1Char(',')).toStdString();
        };
        const auto start = [&](const QString& does) {
            const std::optional<ScopedEnv> video = road.video ? std::make_optional<ScopedEnv>("CORVANA_TEST_VIDEO", "1") : std::nullopt;
            const ScopedEnv what("CORVANA_TEST_SLIDESHOW", does.toUtf8());
            const ScopedEnv folder("CORVANA_TEST_SLIDES", slides.toUtf8());
            const ScopedEnv picture("CORVANA_TEST_OWN", own.toUtf8());
            const ProcessResult run = runProcess(QCoreApplication::applicationFilePath(),
                                                 {QStringLiteral("--gtest_also_run_disabled_tests"),
                                                  QStringLiteral("--gtest_filter=SlideshowStart.DISABLED_OneStartOfTheProgram")},
                                                 120000);
            EXPECT_TRUE(run.exitCode == 0 && run.out.contains("[  PASSED  ] 1 test"))
                << "start (" << qPrintable(does) << "): " << run.out.toStdString() << run.err.toStdString();
        };

        for (const QString& does : road.starts) {
            SCOPED_TRACE(qPrintable(does));
            if (does.startsWith(QLatin1String("unreachable"))) {
                const QString aside = user.path() + QStringLiteral("/Unplugged");
                ASSERT_TRUE(QDir().mkpath(aside));
                ASSERT_TRUE(QDir().rename(slides, aside + QStringLiteral("/Slides")));
                const ScopedEnv away("CORVANA_TEST_ASIDE", (aside + QStringLiteral("/Slides")).toUtf8());
                start(does.mid(int(qstrlen("unreachable-"))));
                if (!QFileInfo::exists(slides)) {
                    ASSERT_TRUE(QDir().rename(aside + QStringLiteral("/Slides"), slides));
                }
                if (does == QLatin1String("unreachable")) {
                    EXPECT_FALSE(UserDefaults::standard().object(QStringLiteral("settings.slideshow.enabled")).toBool());
                    continue;
                }
            } else {
                start(does);
            }
            if (does == QLatin1String("on")) {
                EXPECT_TRUE(waitFor([&] { return shows(a, Qt::blue) && shows(b, Qt::blue); }, 10000)) << "the slideshow's picture stays at quit";
                continue;
            }
            EXPECT_TRUE(waitFor(eachMonitorShowsWhatItHadBefore, 10000)) << "after switching it off, Stop and quit";
            EXPECT_EQ(recorded(), recordedBefore) << "the pictures recorded for the two displays";
        }
        for (int more = 1; more <= 3; ++more) {
            SCOPED_TRACE(more);
            start(QString());
            EXPECT_TRUE(waitFor(eachMonitorShowsWhatItHadBefore, 10000)) << "after a later start and quit";
            EXPECT_EQ(recorded(), recordedBefore) << "the pictures recorded for the two displays";
        }
        EXPECT_FALSE(UserDefaults::standard().object(QStringLiteral("settings.slideshow.enabled")).toBool());

        // Another program puts a new picture of the user's on the root: purple and white checks.
        ASSERT_TRUE(X11RootPixmap::paint([&](const QSize& size) {
            QImage image(size, QImage::Format_RGB32);
            QPainter p(&image);
            p.fillRect(image.rect(), Qt::white);
            for (int x = 0; x < size.width(); x += 60)
                for (int y = 0; y < size.height(); y += 60)
                    if ((x / 60 + y / 60) % 2)
                        p.fillRect(QRect(x, y, 60, 60), QColor(110, 30, 160));
            return image;
        }));
        const QImage newA = shot(a);
        const QImage newB = shot(b);
        start(QString());
        EXPECT_TRUE(waitFor([&] { return shot(a) == newA && shot(b) == newB; }, 10000))
            << "the user's new picture after a start and quit";
    }
    X11RootPixmap::clear();
}

TEST_F(Slideshow, AFolderOfOtherFilesOrBrokenPicturesNeverStopsIt)
{
    // A directory named like a picture, a truncated JPEG and a named pipe: each screen logs its
    // error, the change is reported as failed, and the pipe is never waited on.
    const QString odd = home.path() + QStringLiteral("/Odd");
    ASSERT_TRUE(QDir().mkpath(odd + QStringLiteral("/x.jpg")));
    QFile truncated(odd + QStringLiteral("/y.jpg"));
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    truncated.write("\xFF\xD8\xFF\xE0", 4);
    truncated.close();
    ASSERT_TRUE(MediaFixtures::makeSolidImage(odd + QStringLiteral("/z.jpg"), Qt::red));
    DesktopSlideshowManager slideshow;
    slideshow.useFolder(odd);
    ASSERT_EQ(slideshow.imageCount(), 3);
    QSignalSpy shown(&slideshow, &DesktopSlideshowManager::imageShown);
    slideshow.start();
    EXPECT_TRUE(slideshow.isRunning());
    // Replaced by a named pipe after the folder was listed.
    ASSERT_TRUE(QFile::remove(odd + QStringLiteral("/z.jpg")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(odd + QStringLiteral("/z.jpg")).constData(), 0644), 0);
    const QString failed = QStringLiteral("Wallpaper not changed to ");
    for (int change = 1; change <= 3; ++change) {
        ASSERT_TRUE(waitFor([&] { return logText().count(failed) == change && !slideshow.isChanging(); }, 5000)) << change;
        if (change < 3)
            slideshow.next();
    }
    const QString log = logText();
    EXPECT_EQ(log.count(QStringLiteral("Failed to set wallpaper on ")), 3 * QGuiApplication::screens().size()) << qPrintable(log);
    EXPECT_EQ(log.count(QStringLiteral("Not a regular file: ") + odd + QStringLiteral("/z.jpg")), QGuiApplication::screens().size());
    EXPECT_EQ(log.count(QStringLiteral("Wallpaper changed to: ")), 0);
    EXPECT_EQ(shown.count(), 0);
    EXPECT_TRUE(waitFor([] { return DesktopSlideshowManager::decodesRunning() == 0; }, 5000));

    // Only text: nothing starts.
    const QString text = home.path() + QStringLiteral("/Text");
    ASSERT_TRUE(QDir().mkpath(text));
    QFile note(text + QStringLiteral("/a.txt"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.close();
    DesktopSlideshowManager empty;
    empty.useFolder(text);
    empty.start();
    EXPECT_FALSE(empty.isRunning());
    EXPECT_TRUE(logText().contains(QStringLiteral("Folder has no supported images")));
    slideshow.stop();
}

TEST_F(Slideshow, TheMainThreadKeepsAnsweringWhileAPictureDecodesAndAStopDropsIt)
{
    // A picture large enough that decoding it takes many turns of the event loop (PNG has no
    // reduced decode).
    const QString big = home.path() + QStringLiteral("/Big");
    ASSERT_TRUE(QDir().mkpath(big));
    QImage image(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x * 7 + y, y * 3, (x ^ y) & 0xff);
    }
    ASSERT_TRUE(image.save(big + QStringLiteral("/large.png"), "PNG", 0));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(big + QStringLiteral("/small.png"), Qt::blue));

    DesktopSlideshowManager slideshow;
    QSignalSpy shown(&slideshow, &DesktopSlideshowManager::imageShown);
    slideshow.useFolder(big);
    int ticks = 0;
    QTimer heartbeat;
    heartbeat.setInterval(0);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (shown.isEmpty())
            ++ticks;
    });
    heartbeat.start();
    slideshow.start(); // large.png first
    EXPECT_EQ(shown.count(), 0) << "start returns before the picture is decoded";
    ASSERT_TRUE(waitFor([&] { return shown.count() == 1; }, 30000));
    heartbeat.stop();
    EXPECT_GE(ticks, 2) << "the event loop ran while the picture decoded";
    for (QScreen* screen : QGuiApplication::screens())
        EXPECT_EQ(pictureOf(screen), QStringLiteral("large.png"));

    // Stopped while the next picture decodes: nothing is set afterwards, nothing logged; each
    // display has what it had before the slideshow again (no picture of ours).
    const QString changes = QStringLiteral("Wallpaper changed to: ");
    const qsizetype before = logText().count(changes);
    slideshow.next();
    ASSERT_TRUE(slideshow.isChanging());
    slideshow.stop();
    ASSERT_TRUE(waitFor([] { return DesktopSlideshowManager::decodesRunning() == 0; }, 30000));
    QTest::qWait(200);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(logText().count(changes), before);
    for (QScreen* screen : QGuiApplication::screens())
        EXPECT_EQ(pictureOf(screen), QString());
}

TEST_F(Slideshow, APictureNotDecodedInTimeIsSkipped)
{
    // A picture whose decode outlasts the limit stands for one on a stalled share.
    const QString big = home.path() + QStringLiteral("/Slow");
    ASSERT_TRUE(QDir().mkpath(big));
    QImage image(6000, 4000, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(big + QStringLiteral("/a-large.png"), "PNG", 0));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(big + QStringLiteral("/b-small.png"), Qt::blue));
    DesktopSlideshowManager::setDecodeTimeLimit(1);
    DesktopSlideshowManager slideshow;
    QSignalSpy shown(&slideshow, &DesktopSlideshowManager::imageShown);
    slideshow.useFolder(big);
    slideshow.start();
    ASSERT_TRUE(waitFor([&] { return logText().contains(QStringLiteral("Skipped a-large.png: not decoded within")); }, 5000));
    EXPECT_FALSE(slideshow.isChanging()) << "the next change need not wait for the skipped decode";
    DesktopSlideshowManager::setDecodeTimeLimit(20000);
    slideshow.next();
    ASSERT_TRUE(waitFor([&] { return shown.count() == 1; }, 10000));
    ASSERT_TRUE(waitFor([] { return DesktopSlideshowManager::decodesRunning() == 0; }, 30000));
    QTest::qWait(200);
    EXPECT_EQ(shown.count(), 1) << "the skipped picture, decoded late, is not set";
    EXPECT_EQ(shown.at(0).at(0).toString(), QStringLiteral("b-small.png"));
    EXPECT_EQ(pictureOf(QGuiApplication::primaryScreen()), QStringLiteral("b-small.png"));
    slideshow.stop();
}
