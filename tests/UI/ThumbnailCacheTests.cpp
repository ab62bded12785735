/*
 * Tests two image caches: ThumbnailCache, which loads thumbnails for URLs asynchronously, and the
 * static cache behind CachedHeroImage. Each ThumbnailCache request goes through getOrLoad with a
 * receiver object and a callback. The callback fills an Outcome, and the test spins the event loop
 * with QTest::qWaitFor until it is done. decodeCount shows how often a file was actually decoded,
 * which is how the tests tell a shared load or a cache hit from a repeated one. CachedHeroImage's
 * entry count and clearing are driven through the default NotificationCenter.
 */
#include "Platform/NotificationCenter.h"
#include "UI/Home/CachedHeroImage.h"
#include "Utilities/NotificationNames.h"
#include "Utilities/ThumbnailCache.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Records whether the callback ran and the image it delivered; a null image means no thumbnail was
// made.
struct Outcome {
    bool done = false;
    QImage image;
};
}

class ThumbnailCacheTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return home.path() + QLatin1Char('/') + name; }
    // The callback captures `out` by reference, so the caller's Outcome has to stay alive until it
    // runs; every test here waits for it before leaving scope.
    void request(const QUrl& url, Outcome& out)
    {
        cache.getOrLoad(url, &context, [&out](const QImage& image) {
            out.done = true;
            out.image = image;
        });
    }
    TempHome home;
    ThumbnailCache cache;
    QObject context;
};

// Both requests go out before either finishes, so the cache is still loading after them. Yet only
// one decode happens and both callbacks receive the very same image. The 1000 x 1000 square is
// scaled to 280 x 160: x=10 stays red, x=270 is blue, and the top row is red, so nothing was
// cropped.
TEST_F(ThumbnailCacheTest, RequestsTogetherShareOneDecodeOfAStretchedPicture)
{
    // Left half red, right half blue, 1000 x 1000: stretched, not cropped.
    QImage square(1000, 1000, QImage::Format_RGB32);
    square.fill(Qt::red);
    QPainter(&square).fillRect(500, 0, 500, 1000, Qt::blue);
    ASSERT_TRUE(square.save(path("square.png")));
    const QUrl url = QUrl::fromLocalFile(path("square.png"));

    Outcome a, b;
    request(url, a);
    request(url, b);
    EXPECT_TRUE(cache.isLoading(url));
    // Waits up to 10 seconds. The callbacks do not run inside getOrLoad, which is why isLoading
    // was true just before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.done && b.done; }, 10000));
    EXPECT_EQ(cache.decodeCount(), 1);
    EXPECT_EQ(a.image.cacheKey(), b.image.cacheKey()) << "the same image";
    EXPECT_EQ(a.image.size(), QSize(280, 160));
    EXPECT_EQ(a.image.pixelColor(10, 80), QColor(Qt::red));
    EXPECT_EQ(a.image.pixelColor(270, 80), QColor(Qt::blue));
    EXPECT_EQ(a.image.pixelColor(10, 2), QColor(Qt::red)) << "the whole height is kept";
    EXPECT_FALSE(cache.isLoading(url));
    EXPECT_TRUE(cache.cached(url).has_value());

    // Replaced on disk: the first thumbnail stays, the file is not read again.
    QImage green(10, 10, QImage::Format_RGB32);
    green.fill(Qt::green);
    ASSERT_TRUE(green.save(path("square.png")));
    // A cached URL answers synchronously with the old red thumbnail, and decodeCount stays 1. The
    // cache does not notice that the file changed on disk.
    Outcome c;
    request(url, c);
    EXPECT_TRUE(c.done) << "a cached thumbnail comes at once";
    EXPECT_EQ(c.image.pixelColor(10, 80), QColor(Qt::red));
    EXPECT_EQ(cache.decodeCount(), 1);
}

// Failures are never stored; each of two attempts delivers a null image. Remote and missing files
// are not decoded at all. A video file is decoded and fails each time, so it costs one decode per
// attempt.
TEST_F(ThumbnailCacheTest, NothingIsRememberedForRemoteMissingOrNonImageFiles)
{
    ASSERT_TRUE(MediaFixtures::makeTestVideo(path("clip.mp4"), 64, 48, 10, 0.2));
    struct Case {
        const char* name;
        QUrl url;
        int decodes;
    };
    const Case cases[] = {
        {"remote", QUrl(QStringLiteral("https://market.example/a.png")), 0},
        {"missing", QUrl::fromLocalFile(path("missing.png")), 0},
        {"video", QUrl::fromLocalFile(path("clip.mp4")), 1},
    };
    for (const Case& c : cases) {
        const int before = cache.decodeCount();
        for (int attempt = 0; attempt < 2; ++attempt) {
            Outcome out;
            request(c.url, out);
            ASSERT_TRUE(QTest::qWaitFor([&] { return out.done; }, 10000)) << c.name;
            EXPECT_TRUE(out.image.isNull()) << c.name;
        }
        // Two attempts per case, hence twice the per-attempt decode count: 0, 0 and 2.
        EXPECT_EQ(cache.decodeCount() - before, 2 * c.decodes) << c.name << ": tried again each time";
        EXPECT_FALSE(cache.cached(c.url).has_value()) << c.name;
        EXPECT_FALSE(cache.isLoading(c.url)) << c.name;
    }
    EXPECT_EQ(cache.count(), 0);
}

// With capacity 3, URLs 0 to 2 are loaded. Reading 0 through cached() refreshes it, so loading 3
// evicts 1, the least recently used. Memory is 3 x 280 x 160 x 4 bytes = 537,600: each 20 x 20
// source is still scaled to 280 x 160 at 4 bytes a pixel.
TEST_F(ThumbnailCacheTest, KeepsTheMostRecentlyUsedWithinItsCapacity)
{
    cache.setCapacity(3);
    QList<QUrl> urls;
    for (int i = 0; i < 4; ++i) {
        const QString p = path(QStringLiteral("%1.png").arg(i));
        ASSERT_TRUE(MediaFixtures::makeSolidImage(p, Qt::yellow, 20, 20));
        urls.append(QUrl::fromLocalFile(p));
    }
    for (int i = 0; i < 3; ++i) {
        Outcome out;
        request(urls[i], out);
        ASSERT_TRUE(QTest::qWaitFor([&] { return out.done; }, 10000));
    }
    ASSERT_TRUE(cache.cached(urls[0]).has_value());  // used again: the second is now the oldest
    Outcome out;
    request(urls[3], out);
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.done; }, 10000));
    EXPECT_EQ(cache.count(), 3);
    EXPECT_TRUE(cache.cached(urls[0]).has_value());
    EXPECT_FALSE(cache.cached(urls[1]).has_value());
    EXPECT_EQ(cache.memoryBytes(), 3 * 280 * 160 * 4);
}

// The cache is static, so it is cleared first to start from zero. Twenty-one entries fit; adding a
// 22nd leaves 17, the new one among them. A file URL then adds an 18th. Posts without
// "aggressive", with false, with the integer 1 or with another key keep all 18. Only a boolean
// true empties the cache, and no loads are left running.
TEST(CachedHeroImageCache, HoldsAtMost21AndEmptiesOnlyOnAggressiveClearing)
{
    CachedHeroImage::clearCache();
    CachedHeroImage::setupNotificationObserver();
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int i = 0; i < 21; ++i)
        CachedHeroImage::setCache(image, QUrl(QStringLiteral("https://hero.example/%1.jpg").arg(i)));
    EXPECT_EQ(CachedHeroImage::cacheCount(), 21);
    CachedHeroImage::setCache(image, QUrl(QStringLiteral("https://hero.example/21.jpg")));
    EXPECT_EQ(CachedHeroImage::cacheCount(), 17);
    EXPECT_TRUE(CachedHeroImage::isCached(QStringLiteral("https://hero.example/21.jpg")));

    // A file URL and a remote URL are two keys.
    CachedHeroImage::setCache(image, QUrl::fromLocalFile(QStringLiteral("/pics/a.jpg")));
    EXPECT_TRUE(CachedHeroImage::isCached(QStringLiteral("file:///pics/a.jpg")));

    const QList<QVariantMap> keep{{}, {{QStringLiteral("aggressive"), false}}, {{QStringLiteral("aggressive"), 1}},
                                  {{QStringLiteral("other"), true}}};
    for (const QVariantMap& info : keep) {
        NotificationCenter::defaultCenter().post(NotificationNames::cachesCleared, info);
        EXPECT_EQ(CachedHeroImage::cacheCount(), 18);
    }
    NotificationCenter::defaultCenter().post(NotificationNames::cachesCleared, {{QStringLiteral("aggressive"), true}});
    EXPECT_EQ(CachedHeroImage::cacheCount(), 0);
    EXPECT_EQ(CachedHeroImage::runningLoads(), 0);
}
