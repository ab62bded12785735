// The bounds of what an overlay page's picture shows: the wallpaper draws only that rectangle of
// the picture over the video, so a pixel left out of it would never show, and one wrongly put in
// would cost a drawing of see-through pixels.
#include "Platform/Web/OffscreenWebPicture.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <string>

namespace {
QImage transparent(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// "x,y wxh" (or "empty"), so that a failure says which rectangle came.
std::string text(const QRect& r)
{
    return r.isEmpty() ? std::string("empty")
                       : std::to_string(r.x()) + ',' + std::to_string(r.y()) + ' ' + std::to_string(r.width()) + 'x'
                             + std::to_string(r.height());
}

// The bounds as the plain definition gives them: every pixel looked at.
QRect everyPixel(const QImage& image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

struct Case {
    const char* name;
    QSize size;
    QList<QPoint> shown; // pixels given an alpha of 1 (the faintest that still shows)
    QRect expected;
};

TEST(OffscreenPictureBounds, HoldEveryPixelThatShowsAndNoMore)
{
    // Rows and widths that are not multiples of the eight pixels scanned at once, pixels at both
    // ends of a row and of the picture, in one row alone, and a later row that reaches further out
    // on either side than the rows before it.
    const QList<Case> cases{
        {"nothing shows", {37, 11}, {}, QRect()},
        {"the first pixel", {37, 11}, {{0, 0}}, QRect(0, 0, 1, 1)},
        {"the last pixel", {37, 11}, {{36, 10}}, QRect(36, 10, 1, 1)},
        {"one row's two ends", {37, 11}, {{0, 5}, {36, 5}}, QRect(0, 5, 37, 1)},
        {"a narrow picture", {3, 4}, {{1, 2}}, QRect(1, 2, 1, 1)},
        {"one pixel past a block of eight", {17, 3}, {{8, 1}}, QRect(8, 1, 1, 1)},
        {"a lower row reaching further left", {40, 9}, {{20, 1}, {25, 2}, {3, 6}}, QRect(3, 1, 23, 6)},
        {"a lower row reaching further right", {40, 9}, {{20, 1}, {12, 2}, {39, 7}}, QRect(12, 1, 28, 7)},
        {"a middle row reaching out on both sides", {1920, 30}, {{900, 2}, {1000, 28}, {5, 15}, {1919, 16}},
         QRect(5, 2, 1915, 27)},
    };
    for (const Case& c : cases) {
        QImage image = transparent(c.size.width(), c.size.height());
        for (const QPoint& p : c.shown)
            image.setPixel(p, qRgba(0, 0, 0, 1));
        EXPECT_EQ(text(OffscreenWebPicture::visiblePixels(image)), text(c.expected)) << c.name;
    }
}

TEST(OffscreenPictureBounds, AgreeWithEveryPixelLookedAtOnScatteredPictures)
{
    // Pictures with a few scattered pixels of any colour, among them see-through ones whose colour
    // bytes are set (they do not show); the bounds must be the same as those of a plain look at
    // every pixel.
    QRandomGenerator random(20261215);
    for (int round = 0; round < 300; ++round) {
        const int width = 1 + random.bounded(70), height = 1 + random.bounded(20);
        QImage image = transparent(width, height);
        for (int n = random.bounded(6); n > 0; --n) {
            const quint32 colour = random.generate();
            const int alpha = random.bounded(3) == 0 ? 0 : 1 + random.bounded(255);
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(random.bounded(height)));
            row[random.bounded(width)] = (colour & 0x00ffffffu) | quint32(alpha) << 24;
        }
        ASSERT_EQ(text(OffscreenWebPicture::visiblePixels(image)), text(everyPixel(image)))
            << "round " << round << ", a picture of " << width << "x" << height;
    }
}
}
