// The slideshow's folder: the order of its names, its bookmark and the interval read from the
// settings.
#include "Platform/UserDefaults.h"
#include "Services/DesktopSlideshowManager.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <limits>
#include <gtest/gtest.h>

using Slideshow = DesktopSlideshowManager;

TEST(SlideshowNames, DigitRunsCompareByValueAndLettersWithoutCase)
{
    struct Case {
        QStringList given;
        QStringList sorted;
    };
    const Case cases[] = {
        {{"img10.jpg", "img2.jpg", "IMG1.jpg"}, {"IMG1.jpg", "img2.jpg", "img10.jpg"}},
        {{"b.png", "A.JPG"}, {"A.JPG", "b.png"}},
        {{"x100", "x20", "x3", "x"}, {"x", "x3", "x20", "x100"}},
        // Leading zeros count as the same value: equal names keep their order (stable).
        {{"p01.jpg", "p1.jpg", "p001.jpg"}, {"p01.jpg", "p1.jpg", "p001.jpg"}},
        {{"Photo.jpg", "photo.jpg"}, {"Photo.jpg", "photo.jpg"}},
        {{"a2b10", "a2b9", "a10b1"}, {"a2b9", "a2b10", "a10b1"}},
        // Runs longer than any integer still compare by value.
        {{"n99999999999999999999999", "n100000000000000000000000"}, {"n99999999999999999999999", "n100000000000000000000000"}},
    };
    for (const Case& c : cases) {
        QStringList names = c.given;
        Slideshow::sortNames(names);
        EXPECT_EQ(names, c.sorted) << qPrintable(c.given.join(QLatin1Char(' ')));
    }
}

TEST(SlideshowBookmark, FollowsARenameAndFailsForGoneFoldersAndGarbage)
{
    TempHome home;
    const QString folder = home.path() + QStringLiteral("/Pictures");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray bookmark = Slideshow::makeBookmark(folder);
    ASSERT_FALSE(bookmark.isEmpty());

    auto resolved = Slideshow::resolveBookmark(bookmark);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, folder);
    EXPECT_FALSE(resolved->stale);

    const QString renamed = home.path() + QStringLiteral("/Holiday Pictures");
    ASSERT_TRUE(QDir().rename(folder, renamed));
    resolved = Slideshow::resolveBookmark(bookmark);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, renamed);
    EXPECT_TRUE(resolved->stale);

    // Another folder under the old name is not the one recorded.
    ASSERT_TRUE(QDir().mkpath(folder));
    resolved = Slideshow::resolveBookmark(bookmark);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, renamed);

    ASSERT_TRUE(QDir(renamed).removeRecursively());
    EXPECT_FALSE(Slideshow::resolveBookmark(bookmark));
    for (const QByteArray& garbage : {QByteArray(), QByteArray("\x00\x01junk", 6), QByteArray("{\"path\":\"relative\",\"dev\":\"1\",\"inode\":\"2\"}"),
                                      QByteArray("[1,2,3]"), QByteArray("{\"path\":\"/tmp\",\"dev\":\"x\",\"inode\":\"2\"}")})
        EXPECT_FALSE(Slideshow::resolveBookmark(garbage)) << garbage.toStdString();
}

TEST(SlideshowInterval, BadValuesTakeTheDefaultAndTinyOnesOneSecond)
{
    TempHome home;
    struct Case {
        QVariant stored;
        double seconds;
    };
    const Case cases[] = {
        {QVariant(), 900},
        {0.0, 900},
        {-5.0, 900},
        {std::numeric_limits<double>::quiet_NaN(), 900},
        {std::numeric_limits<double>::infinity(), 900},
        {QStringLiteral("soon"), 900},
        {1e-3, 1},
        {60.0, 60},
    };
    for (const Case& c : cases) {
        UserDefaults::standard().set(QStringLiteral("settings.slideshow.interval"), c.stored);
        EXPECT_EQ(Slideshow::interval(), c.seconds) << qPrintable(c.stored.toString());
    }
}
