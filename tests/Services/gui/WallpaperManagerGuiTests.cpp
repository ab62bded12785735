/*
 * Checks that a local picture is set only on the display named, and that an unknown display id or
 * a missing file sets nothing.
 */
#include "WallpaperManagerGuiFixture.h"

namespace {
TEST_F(StillPictureTest, LocalPicturesAreSetOnTheNamedDisplayOnly)
{
    const QString picture = home.path() + QStringLiteral("/local.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(picture, Qt::red, 32, 32));
    manager.changeWallpaper(QUrl::fromLocalFile(picture), QStringLiteral("no-such-display"));
    EXPECT_FALSE(DesktopPicture::desktopImageURL(QStringLiteral("no-such-display")).has_value());
    // A missing file on a real display must leave it unset, so the last call is the only change.
    manager.changeWallpaper(QUrl::fromLocalFile(home.path() + QStringLiteral("/missing.png")), id);
    EXPECT_FALSE(DesktopPicture::desktopImageURL(id).has_value());
    manager.changeWallpaper(QUrl::fromLocalFile(picture), id);
    EXPECT_EQ(DesktopPicture::desktopImageURL(id), QUrl::fromLocalFile(picture));
}
}
