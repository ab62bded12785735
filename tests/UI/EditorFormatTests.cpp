// The fixed formats of the editor's panels and the upload form's small rules.
#include "Services/MarketplaceUpload.h"
#include "UI/Editor/EditorFormat.h"
#include "UI/Editor/UploadToMarketplaceSheet.h"

#include <gtest/gtest.h>
#include <limits>

TEST(EditorFormat, PercentAndDegreesTruncateAndNeverOverflow)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* percent;
        QString degrees;
    };
    const Case cases[] = {
        {0.756, "75%", QStringLiteral("0°")},   {1, "100%", QStringLiteral("1°")},
        {0.999, "99%", QStringLiteral("0°")},   {-12.9, "-1290%", QStringLiteral("-12°")},
        {179.6, "17960%", QStringLiteral("179°")}, {std::nan(""), "0%", QStringLiteral("0°")},
        {inf, "0%", QStringLiteral("0°")},
        {1e300, "9223372036854775807%", QStringLiteral("9223372036854775807°")},
    };
    for (const Case& c : cases) {
        // Streaming the value names the input that failed.
        EXPECT_EQ(EditorFormat::percent(c.value), QLatin1String(c.percent)) << c.value;
        EXPECT_EQ(EditorFormat::degrees(c.value), c.degrees) << c.value;
    }
    EXPECT_EQ(EditorFormat::twoDecimals(0.4), "0.40");
    EXPECT_EQ(EditorFormat::twoDecimals(20), "20.00");
    EXPECT_EQ(EditorFormat::seconds(1), "1.0s");
    // Ties are written as the C library's printf writes them (to the even digit), not rounded up.
    EXPECT_EQ(EditorFormat::twoDecimals(0.125), "0.12");
    EXPECT_EQ(EditorFormat::twoDecimals(0.375), "0.38");
    EXPECT_EQ(EditorFormat::seconds(0.25), "0.2s");
    EXPECT_EQ(EditorFormat::seconds(2.75), "2.8s");
}

TEST(MarketplaceUpload, TagsAndMimeTypes)
{
    // Each piece between commas is trimmed of spaces, tabs and newlines, and empty pieces are
    // dropped. " night , ,sky,," therefore gives two tags, while an inner space, as in "b c",
    // stays.
    EXPECT_EQ(MarketplaceUpload::splitTags(" night , ,sky,,"), QStringList({"night", "sky"}));
    EXPECT_EQ(MarketplaceUpload::splitTags(""), QStringList());
    EXPECT_EQ(MarketplaceUpload::splitTags("a\n,\tb c ,"), QStringList({"a", "b c"}));
    EXPECT_EQ(MarketplaceUpload::maxAssetBytes, 115343360);
    // The extension is matched without regard to case ("Clip.MP4"). Only mp4, mov and webm are
    // known; m4v and a path with no extension both fall back to octet-stream.
    const std::pair<const char*, const char*> mimes[] = {{"/x/Clip.MP4", "video/mp4"},   {"/x/a.mov", "video/quicktime"},
                                                         {"/x/a.webm", "video/webm"},    {"/x/a.m4v", "application/octet-stream"},
                                                         {"/x/noext", "application/octet-stream"}};
    for (const auto& [path, mime] : mimes)
        EXPECT_EQ(UploadToMarketplaceModel::mimeType(QUrl::fromLocalFile(path)), QLatin1String(mime)) << path;
}
