// The desktop environment's own wallpaper setting: what the engine's pictures replace there is
// read first, kept on disk before anything is written, and given back; with stand-ins for every
// desktop's tool.
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/Desktop/DesktopSetting.h"
#include "support/DesktopStandIns.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <gtest/gtest.h>

namespace {
QString plasmaDesktop(const char* plugin, const char* image)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("plugin"), QLatin1String(plugin)},
                                                       {QStringLiteral("image"), QLatin1String(image)}})
                                 .toJson(QJsonDocument::Compact));
}

struct DesktopCase {
    const char* name;
    const char* desktop; // XDG_CURRENT_DESKTOP
    QMap<QString, QString> own; // the user's own values, by the stand-ins' names
    // A new wallpaper the user then sets in the desktop's own settings while the engine's picture
    // is there (on one monitor or desktop where there is one per monitor or desktop).
    QMap<QString, QString> chosen;
};

const QString kGnome = QStringLiteral("gsettings org.gnome.desktop.background ");
const QString kXfce = QStringLiteral("xfconf xfce4-desktop /backdrop/screen0/");

// GNOME's own background panel writes the picture for light and dark and how it fills the screen.
const DesktopCase kDesktops[] = {
    {"GNOME", "ubuntu:GNOME",
     {{kGnome + "picture-uri", "'file:///home/me/Pictures/my%20own.jpg'"},
      {kGnome + "picture-uri-dark", "'file:///home/me/Pictures/night.jpg'"},
      {kGnome + "picture-options", "'spanned'"}},
     {{kGnome + "picture-uri", "'file:///home/me/Pictures/new%20one.jpg'"},
      {kGnome + "picture-uri-dark", "'file:///home/me/Pictures/new%20one.jpg'"},
      {kGnome + "picture-options", "'zoom'"}}},
    // An older GNOME has no dark picture: what cannot be read is never written.
    {"GNOME without a dark picture", "GNOME",
     {{kGnome + "picture-uri", "'file:///home/me/Pictures/mine.jpg'"}, {kGnome + "picture-options", "'scaled'"}},
     {{kGnome + "picture-uri", "\"file:///home/me/it's new.jpg\""}, {kGnome + "picture-options", "'zoom'"}}},
    {"Cinnamon", "X-Cinnamon", {{"gsettings org.cinnamon.desktop.background picture-uri", "'file:///home/me/mine.png'"}},
     {{"gsettings org.cinnamon.desktop.background picture-uri", "'file:///home/me/new.png'"}}},
    {"MATE", "MATE", {{"gsettings org.mate.background picture-filename", "'/home/me/mine.png'"}},
     {{"gsettings org.mate.background picture-filename", "'/home/me/new.png'"}}},
    // The right monitor's property does not exist yet: it goes again.
    {"Xfce", "XFCE",
     {{kXfce + "monitorLEFT/workspace0/last-image", "/home/me/it's mine.png"},
      {kXfce + "monitorRIGHT/workspace0/color-style", "0"}},
     {{kXfce + "monitorLEFT/workspace0/last-image", "/home/me/new.png"}}},
    {"KDE Plasma", "KDE",
     {{"plasma 1", plasmaDesktop("org.kde.image", "file:///home/me/mine.jpg")},
      {"plasma 2", plasmaDesktop("org.kde.color", "")}},
     {{"plasma 1", plasmaDesktop("org.kde.image", "file:///home/me/new.jpg")}}},
};

bool solidImage(const QString& path, const QColor& color)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(color);
    return image.save(path);
}

bool anyValueContains(const QMap<QString, QString>& values, const QString& part)
{
    return std::any_of(values.cbegin(), values.cend(), [&](const QString& v) { return v.contains(part); });
}
}

// For each desktop: the engine's pictures on two monitors reach the desktop's setting only after
// the user's values there are on disk; giving back restores exactly those values (a later start
// after a killed run reads nothing but the file). A picture the user chooses afterwards is their
// own setting and is never given back over.
TEST(DesktopSettingStandIns, TheUsersOwnValuesAreKeptBeforeTheFirstWriteAndGivenBack)
{
    ScopedEnv noDisplay("DISPLAY", ""); // the root window belongs to the GUI tests
    for (const DesktopCase& c : kDesktops) {
        SCOPED_TRACE(c.name);
        TempHome home;
        StandInDesktop desktop(home.path() + QStringLiteral("/desktop"), c.desktop, QStringLiteral(CORVANA_BINARY_DIR "/bin/plasma-shell-standin"));
        for (auto it = c.own.cbegin(); it != c.own.cend(); ++it)
            desktop.set(it.key(), it.value());
        const QMap<QString, QString> own = desktop.values();
        const QString under = home.path() + QStringLiteral("/desktop_102030.png");
        const QString frame = home.path() + QStringLiteral("/firstframe_1.png");
        const QString mine = home.path() + QStringLiteral("/chosen.png");
        ASSERT_TRUE(solidImage(under, QColor(16, 32, 48)));
        ASSERT_TRUE(solidImage(frame, Qt::green));
        ASSERT_TRUE(solidImage(mine, Qt::magenta));
        const auto underlay = [](const QString& file, const char* id, const char* monitor, int x) {
            return DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(file), QLatin1String(id), QLatin1String(monitor),
                                                      {x, 0, 960, 1080}, DesktopPicture::Origin::underlay).ok();
        };

        // The engine's pictures, on both monitors and then again on the first.
        ASSERT_TRUE(underlay(under, "1", "LEFT", 0));
        ASSERT_TRUE(underlay(under, "2", "RIGHT", 960));
        EXPECT_TRUE(anyValueContains(desktop.values(), QStringLiteral("desktop_102030.png"))) << "the desktop shows the picture";
        ASSERT_TRUE(underlay(frame, "1", "LEFT", 0));
        EXPECT_TRUE(anyValueContains(desktop.values(), QStringLiteral("firstframe_1.png")));
        const QStringList calls = desktop.calls();
        ASSERT_FALSE(calls.isEmpty());
        for (const QString& call : calls)
            EXPECT_FALSE(call.startsWith(QLatin1String("unkept ")) && StandInDesktop::writes(call))
                << "written before the user's values were on disk: " << call.toStdString();
        EXPECT_TRUE(QFileInfo::exists(DesktopSetting::keptFilePath()));

        // Given back as the next start does after a killed run: from the file alone.
        DesktopSetting::giveBack();
        EXPECT_EQ(desktop.values(), own);
        EXPECT_FALSE(QFileInfo::exists(DesktopSetting::keptFilePath()));

        // The engine's picture, then the user's own choice: the choice stays.
        ASSERT_TRUE(underlay(under, "1", "LEFT", 0));
        ASSERT_TRUE(DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(mine), QStringLiteral("1"), QStringLiteral("LEFT"),
                                                       {0, 0, 960, 1080}).ok());
        DesktopSetting::giveBack();
        const QMap<QString, QString> chosen = desktop.values();
        EXPECT_TRUE(anyValueContains(chosen, QStringLiteral("chosen.png")));
        EXPECT_FALSE(anyValueContains(chosen, QStringLiteral("desktop_102030.png")));
    }
}

// For each desktop: a new wallpaper the user sets in the desktop's own settings while the engine's
// picture is there is theirs. Giving back (Stop, quit, the start after a killed run: all from the
// file) leaves it as it is and gives back only what still holds the engine's picture; and when the
// engine writes again before that (another video), the user's new choice is what comes back.
TEST(DesktopSettingStandIns, ANewWallpaperChosenInTheDesktopsOwnSettingsIsNeverWrittenOver)
{
    ScopedEnv noDisplay("DISPLAY", "");
    for (const DesktopCase& c : kDesktops) {
        for (const bool engineWritesAgain : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (engineWritesAgain ? ", then another engine picture" : ""));
            TempHome home;
            StandInDesktop desktop(home.path() + QStringLiteral("/desktop"), c.desktop,
                                   QStringLiteral(CORVANA_BINARY_DIR "/bin/plasma-shell-standin"));
            for (auto it = c.own.cbegin(); it != c.own.cend(); ++it)
                desktop.set(it.key(), it.value());
            QMap<QString, QString> expected = desktop.values();
            const QString under = home.path() + QStringLiteral("/desktop_102030.png");
            const QString other = home.path() + QStringLiteral("/desktop_405060.png");
            ASSERT_TRUE(solidImage(under, QColor(16, 32, 48)));
            ASSERT_TRUE(solidImage(other, QColor(64, 80, 96)));
            const auto underlay = [](const QString& file, const char* id, const char* monitor, int x) {
                return DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(file), QLatin1String(id), QLatin1String(monitor),
                                                          {x, 0, 960, 1080}, DesktopPicture::Origin::underlay).ok();
            };
            ASSERT_TRUE(underlay(under, "1", "LEFT", 0));
            ASSERT_TRUE(underlay(under, "2", "RIGHT", 960));
            ASSERT_TRUE(anyValueContains(desktop.values(), QStringLiteral("desktop_102030.png")));

            for (auto it = c.chosen.cbegin(); it != c.chosen.cend(); ++it) {
                desktop.set(it.key(), it.value());
                expected.insert(it.key(), it.value());
            }
            if (engineWritesAgain) {
                ASSERT_TRUE(underlay(other, "1", "LEFT", 0));
                ASSERT_TRUE(underlay(other, "2", "RIGHT", 960));
                ASSERT_TRUE(anyValueContains(desktop.values(), QStringLiteral("desktop_405060.png")));
            }
            DesktopSetting::giveBack();
            EXPECT_EQ(desktop.values(), expected);
            EXPECT_FALSE(QFileInfo::exists(DesktopSetting::keptFilePath())) << "what the user set is kept no more";
        }
    }
}

// For each desktop: the slideshow's pictures on two monitors keep the user's values on disk before
// the first write. While the slideshow is on, giving back (a video's Stop, the quit, the start that
// resumes it) shows its latest picture, also where a video's picture covered it since. Switched
// off, the user's values go back where its picture shows; under a video's picture they stay kept
// until that one goes.
TEST(DesktopSettingStandIns, TheSlideshowsPicturesKeepTheUsersValuesUntilItIsSwitchedOff)
{
    ScopedEnv noDisplay("DISPLAY", "");
    for (const DesktopCase& c : kDesktops) {
        SCOPED_TRACE(c.name);
        TempHome home;
        StandInDesktop desktop(home.path() + QStringLiteral("/desktop"), c.desktop, QStringLiteral(CORVANA_BINARY_DIR "/bin/plasma-shell-standin"));
        for (auto it = c.own.cbegin(); it != c.own.cend(); ++it)
            desktop.set(it.key(), it.value());
        const QMap<QString, QString> own = desktop.values();
        const QString first = home.path() + QStringLiteral("/Slides/first.png");
        const QString second = home.path() + QStringLiteral("/Slides/second.png");
        const QString under = home.path() + QStringLiteral("/desktop_102030.png");
        ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/Slides")));
        ASSERT_TRUE(solidImage(first, Qt::red));
        ASSERT_TRUE(solidImage(second, Qt::blue));
        ASSERT_TRUE(solidImage(under, QColor(16, 32, 48)));
        const auto onBoth = [](const QString& file, DesktopPicture::Origin origin) {
            return DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(file), QStringLiteral("1"), QStringLiteral("LEFT"),
                                                      {0, 0, 960, 1080}, origin).ok()
                && DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(file), QStringLiteral("2"), QStringLiteral("RIGHT"),
                                                      {960, 0, 960, 1080}, origin).ok();
        };
        const auto shows = [&](const char* name) { return anyValueContains(desktop.values(), QLatin1String(name)); };

        ASSERT_TRUE(onBoth(first, DesktopPicture::Origin::slideshow));
        EXPECT_TRUE(shows("first.png"));
        for (const QString& call : desktop.calls())
            EXPECT_FALSE(call.startsWith(QLatin1String("unkept ")) && StandInDesktop::writes(call))
                << "written before the user's values were on disk: " << call.toStdString();
        ASSERT_TRUE(onBoth(second, DesktopPicture::Origin::slideshow));
        ASSERT_TRUE(onBoth(under, DesktopPicture::Origin::underlay));
        DesktopSetting::giveBack(true);
        EXPECT_TRUE(shows("second.png")) << "the slideshow's latest picture while it is on";
        EXPECT_FALSE(shows("desktop_102030.png"));
        DesktopSetting::giveBack(true);
        EXPECT_TRUE(shows("second.png"));
        DesktopSetting::giveBackFromSlideshow();
        EXPECT_EQ(desktop.values(), own) << "switched off";
        EXPECT_FALSE(QFileInfo::exists(DesktopSetting::keptFilePath()));

        // Switched off under a video's picture: the user's values come back when it goes.
        ASSERT_TRUE(onBoth(first, DesktopPicture::Origin::slideshow));
        ASSERT_TRUE(onBoth(under, DesktopPicture::Origin::underlay));
        DesktopSetting::giveBackFromSlideshow();
        EXPECT_TRUE(shows("desktop_102030.png")) << "the video's picture stays while it plays";
        EXPECT_TRUE(QFileInfo::exists(DesktopSetting::keptFilePath()));
        DesktopSetting::giveBack();
        EXPECT_EQ(desktop.values(), own) << "the video stopped";
        EXPECT_FALSE(QFileInfo::exists(DesktopSetting::keptFilePath()));
    }
}

// For each desktop: a new wallpaper the user sets in the desktop's own settings at the moment the
// slideshow writes a picture there (right after the program reads that value, at its first
// picture or a later one) is never written over unseen: it comes back when the slideshow is
// switched off, not the older value from before.
TEST(DesktopSettingStandIns, AWallpaperTheUserSetsWhileASlideIsWrittenComesBackAtOff)
{
    ScopedEnv noDisplay("DISPLAY", "");
    for (const DesktopCase& c : kDesktops) {
        for (const bool firstPicture : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (firstPicture ? ", at the first picture" : ", at a later picture"));
            TempHome home;
            StandInDesktop desktop(home.path() + QStringLiteral("/desktop"), c.desktop,
                                   QStringLiteral(CORVANA_BINARY_DIR "/bin/plasma-shell-standin"));
            for (auto it = c.own.cbegin(); it != c.own.cend(); ++it)
                desktop.set(it.key(), it.value());
            const QString first = home.path() + QStringLiteral("/first.png");
            const QString second = home.path() + QStringLiteral("/second.png");
            ASSERT_TRUE(solidImage(first, Qt::red));
            ASSERT_TRUE(solidImage(second, Qt::blue));
            const auto onBoth = [](const QString& file) {
                return DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(file), QStringLiteral("1"), QStringLiteral("LEFT"),
                                                          {0, 0, 960, 1080}, DesktopPicture::Origin::slideshow).ok()
                    && DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(file), QStringLiteral("2"), QStringLiteral("RIGHT"),
                                                          {960, 0, 960, 1080}, DesktopPicture::Origin::slideshow).ok();
            };
            if (!firstPicture) {
                ASSERT_TRUE(onBoth(first));
            }
            // The picture itself (GNOME's for the light style), else the desktop's one value.
            const QString key = c.chosen.contains(kGnome + QStringLiteral("picture-uri")) ? kGnome + QStringLiteral("picture-uri")
                                                                                           : c.chosen.firstKey();
            const QString users = c.chosen.value(key);
            desktop.setAfterNextRead(key, users);
            ASSERT_TRUE(onBoth(second));
            ASSERT_FALSE(desktop.userSettingPending());
            DesktopSetting::giveBackFromSlideshow();
            EXPECT_EQ(desktop.values().value(key).toStdString(), users.toStdString())
                << "switched off, after the calls:\n" << desktop.calls().join(QLatin1Char('\n')).toStdString();
        }
    }
}

// Putting a display's earlier picture back when a video stops writes nothing to the desktop's
// setting: the user's own values go back there instead.
TEST(DesktopSettingStandIns, PuttingAnEarlierPictureBackWritesNothingToTheDesktop)
{
    ScopedEnv noDisplay("DISPLAY", "");
    TempHome home;
    StandInDesktop desktop(home.path() + QStringLiteral("/desktop"), "GNOME");
    desktop.set(kGnome + QStringLiteral("picture-uri"), QStringLiteral("'file:///home/me/mine.jpg'"));
    const QString shown = home.path() + QStringLiteral("/own_abc.png");
    ASSERT_TRUE(solidImage(shown, Qt::red));
    const QStringList before = desktop.calls();
    ASSERT_TRUE(DesktopPicture::restore({QUrl::fromLocalFile(shown), DesktopPicture::latestChoice(QStringLiteral("1"))},
                                        QStringLiteral("1"), QStringLiteral("LEFT"), {0, 0, 960, 1080}));
    EXPECT_EQ(DesktopPicture::desktopImageURL(QStringLiteral("1")), QUrl::fromLocalFile(shown));
    EXPECT_EQ(desktop.calls(), before);
}
