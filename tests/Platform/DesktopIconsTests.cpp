// Other programs' desktop (icon) windows: which one a monitor is stacked under and which one hides
// it, and how icon managers that paint their own picture are read and told.
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/X11/DesktopIconWindows.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <gtest/gtest.h>

namespace {
using Window = DesktopIconWindows::Window;

// Every case window gets the same two fixed strings, so only the id, the geometry and the
// see-through flag change what coverOf decides.
Window icon(quint32 id, QRect geometry, bool transparent = false)
{
    return Window{id, geometry, QStringLiteral("Pcmanfm"), QStringLiteral("pcmanfm"), transparent};
}

// Parent folders are made first so profile files can be written under a fresh config home. An
// ASSERT_TRUE in a void helper only leaves this helper, so the calling test goes on after a failed
// open.
void writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}
}

TEST(DesktopIcons, EachMonitorIsStackedUnderItsLowestIconWindowAndHiddenByAnOpaqueOne)
{
    // The two monitors sit side by side at 960x1080 each. A window of 960x539 over the left one
    // covers 517,440 of its 1,036,800 pixels, just short of half of them, and that case expects no
    // cover.
    const QRect left(0, 0, 960, 1080), right(960, 0, 960, 1080);
    // Each case pairs one window stack with one monitor. In the two-window row, see-through window
    // 6 is the lowest and opaque window 7 above it is the one that hides the monitor, so the two
    // answers can differ.
    struct Case {
        const char* name;
        QList<Window> windows; // bottom to top
        QRect monitor;
        quint32 lowest;        // 0: none
        quint32 opaque;        // 0: none
    } cases[] = {
        {"no icon manager", {}, left, 0, 0},
        {"one per monitor", {icon(1, left), icon(2, right)}, right, 2, 2},
        {"one spanning both monitors", {icon(3, {0, 0, 1920, 1080})}, right, 3, 3},
        {"a small window is no desktop of this monitor", {icon(4, {0, 0, 400, 300})}, left, 0, 0},
        {"just under half is not enough", {icon(5, {0, 0, 960, 539})}, left, 0, 0},
        {"two on one monitor: below the lower, hidden by the opaque one", {icon(6, left, true), icon(7, left)}, left, 6, 7},
        {"see-through only: stacked under, nothing hidden", {icon(8, left, true)}, left, 8, 0},
        {"an icon window elsewhere", {icon(9, right)}, left, 0, 0},
        {"an empty monitor", {icon(10, left)}, QRect(), 0, 0},
    };
    for (const Case& c : cases) {
        const DesktopIconWindows::Cover cover = DesktopIconWindows::coverOf(c.monitor, c.windows);
        // A missing lowest or opaque window is compared as id 0, so a 0 in a case row means
        // coverOf returned nothing there. Streaming c.name labels each failure with its case.
        EXPECT_EQ(cover.lowest ? cover.lowest->id : 0u, c.lowest) << c.name;
        EXPECT_EQ(cover.opaque ? cover.opaque->id : 0u, c.opaque) << c.name;
    }
}

TEST(DesktopIcons, IconManagersThatPaintTheirOwnPictureAreToldByArgumentVector)
{
    using DesktopPicture::IconManagerPicture;
    // The path holds a semicolon, spaces, a tilde and text shaped like the mode option. The
    // expected vectors keep it whole inside the one --set-wallpaper= argument, so none of it
    // becomes a separate option.
    const QString odd = QStringLiteral("/tmp/a picture; rm -rf ~/--wallpaper-mode=tile.png");
    // fillingPicture gives the mode that fills the screen for each manager: crop for pcmanfm and
    // zoom for pcmanfm-qt, as the expected vectors show.
    EXPECT_EQ(DesktopPicture::iconManagerCommands(QStringLiteral("pcmanfm"), DesktopPicture::fillingPicture(QStringLiteral("pcmanfm"), odd)),
              (QList<QStringList>{{QStringLiteral("pcmanfm"), QStringLiteral("--set-wallpaper=") + odd,
                                   QStringLiteral("--wallpaper-mode=crop")}}));
    EXPECT_EQ(DesktopPicture::iconManagerCommands(QStringLiteral("pcmanfm-qt"), DesktopPicture::fillingPicture(QStringLiteral("pcmanfm-qt"), odd)),
              (QList<QStringList>{{QStringLiteral("pcmanfm-qt"), QStringLiteral("--set-wallpaper=") + odd,
                                   QStringLiteral("--wallpaper-mode=zoom")}}));
    // A plain colour comes back as the mode alone.
    EXPECT_EQ(DesktopPicture::iconManagerCommands(QStringLiteral("pcmanfm"), IconManagerPicture{{}, QStringLiteral("color")}),
              (QList<QStringList>{{QStringLiteral("pcmanfm"), QStringLiteral("--wallpaper-mode=color")}}));
    // Icon managers that take no picture from us, and a picture without a mode, give nothing.
    EXPECT_TRUE(DesktopPicture::iconManagerCommands(QStringLiteral("nemo-desktop"), IconManagerPicture{odd, QStringLiteral("crop")}).isEmpty());
    // A picture with an empty mode yields no command even for a manager that takes pictures.
    EXPECT_TRUE(DesktopPicture::iconManagerCommands(QStringLiteral("pcmanfm"), IconManagerPicture{odd, {}}).isEmpty());
    // Setting the picture reports failure for the same manager and picture for which no commands
    // were built.
    EXPECT_FALSE(DesktopPicture::setIconManagerPicture(QStringLiteral("nemo-desktop"), IconManagerPicture{odd, QStringLiteral("crop")}));
}

TEST(DesktopIcons, TheIconManagersOwnPictureIsReadFromItsNewestProfile)
{
    TempHome home;
    // TempHome gives a fresh config home, so with no profile written yet there is no picture to
    // read.
    EXPECT_FALSE(DesktopPicture::iconManagerPicture(QStringLiteral("pcmanfm")).has_value());
    writeFile(home.configHome() + QStringLiteral("/pcmanfm/LXDE/desktop-items-0.conf"),
              "[*]\nwallpaper_mode=stretch\nwallpaper=/old/lxde.png\n");
    // The [other] group also has a wallpaper line placed before [*], and the expected result
    // ignores it, so only the [*] group counts.
    writeFile(home.configHome() + QStringLiteral("/pcmanfm/default/desktop-items-0.conf"),
              "[other]\nwallpaper=/not/this.png\n\n[*]\nwallpaper_mode=crop\nwallpaper_common=1\nwallpaper=/home/me/beach.jpg\n");
    // The profile written last is the one in use.
    QFile lxde(home.configHome() + QStringLiteral("/pcmanfm/LXDE/desktop-items-0.conf"));
    ASSERT_TRUE(lxde.open(QIODevice::ReadWrite));
    // Both profiles were just written, so the LXDE one is set back a day to make the default
    // profile the newest by modification time.
    ASSERT_TRUE(lxde.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    lxde.close();
    EXPECT_EQ(DesktopPicture::iconManagerPicture(QStringLiteral("pcmanfm")),
              (DesktopPicture::IconManagerPicture{QStringLiteral("/home/me/beach.jpg"), QStringLiteral("crop")}));

    // pcmanfm-qt is read from its own settings.conf and [Desktop] group. A colour mode comes back
    // with an empty path.
    writeFile(home.configHome() + QStringLiteral("/pcmanfm-qt/lxqt/settings.conf"),
              "[Desktop]\nWallpaperMode=color\nBgColor=#000000\n");
    EXPECT_EQ(DesktopPicture::iconManagerPicture(QStringLiteral("pcmanfm-qt")),
              (DesktopPicture::IconManagerPicture{QString(), QStringLiteral("color")}));
    // A manager whose profiles are not read gives no value.
    EXPECT_FALSE(DesktopPicture::iconManagerPicture(QStringLiteral("xfdesktop")).has_value());
}
