#include "Platform/Web/GuardedWebView.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
TEST(GuardedWebViewRulesTest, NavigationStaysInsideTheAllowedFolderByCanonicalPath)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("Corvana"));
    QDir().mkpath(base + QStringLiteral("/Wallpapers"));
    QDir().mkpath(dir.filePath(QStringLiteral("Corvana-evil")));
    QFile(dir.filePath(QStringLiteral("secret.txt"))).open(QIODevice::WriteOnly);
    QFile::link(dir.path(), base + QStringLiteral("/escape")); // a link inside that leads outside
    const std::optional<QUrl> allowed = QUrl::fromLocalFile(base);

    struct Case {
        const char* name;
        QUrl url;
        bool expected;
    };
    const Case cases[] = {
        {"about:blank", QUrl(QStringLiteral("about:blank")), true},
        {"data", QUrl(QStringLiteral("data:text/html,<b>x</b>")), true},
        {"blob", QUrl(QStringLiteral("blob:null/0f0e")), true},
        {"own document scheme", QUrl(QStringLiteral("corvana-overlay://document/3")), true},
        {"own scheme, other host", QUrl(QStringLiteral("corvana-overlay://elsewhere/3")), false},
        {"https", QUrl(QStringLiteral("https://example.test/")), false},
        {"http to this machine", QUrl(QStringLiteral("http://127.0.0.1:8080/")), false},
        {"javascript", QUrl(QStringLiteral("javascript:alert(1)")), false},
        {"FILE in capitals inside", QUrl(QStringLiteral("FILE://") + base + QStringLiteral("/a.html")), true},
        {"the folder itself", QUrl::fromLocalFile(base), true},
        {"file inside, not yet there", QUrl::fromLocalFile(base + QStringLiteral("/Wallpapers/new page.html")), true},
        {"sibling with the same prefix", QUrl::fromLocalFile(dir.filePath(QStringLiteral("Corvana-evil/x.html"))), false},
        {"dot-dot out of the folder", QUrl::fromLocalFile(base + QStringLiteral("/Wallpapers/../../secret.txt")), false},
        {"link out of the folder", QUrl::fromLocalFile(base + QStringLiteral("/escape/secret.txt")), false},
        {"elsewhere", QUrl::fromLocalFile(QStringLiteral("/etc/passwd")), false},
        {"invalid", QUrl(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GuardedWebView::isNavigationAllowed(c.url, allowed), c.expected) << c.url.toString().toStdString();
    }
    // Without a folder every file: navigation is blocked.
    EXPECT_FALSE(GuardedWebView::isNavigationAllowed(QUrl::fromLocalFile(base + QStringLiteral("/a.html")), std::nullopt));
    EXPECT_TRUE(GuardedWebView::isNavigationAllowed(QUrl(QStringLiteral("about:blank")), std::nullopt));
}

TEST(GuardedWebViewRulesTest, OnlyLocalRequestsPass)
{
    const std::pair<const char*, bool> cases[] = {
        {"file:///home/u/a.png", true},       {"data:image/png;base64,AA==", true}, {"blob:null/1", true},
        {"qrc:///qtwebchannel/qwebchannel.js", true}, {"corvana-overlay://document/1", true},
        {"about:blank", true},                {"http://127.0.0.1/a.png", false},   {"https://example.test/a.js", false},
        {"ws://localhost:1/", false},         {"wss://example.test/", false},      {"ftp://example.test/f", false},
        {"HTTPS://EXAMPLE.TEST/", false},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(GuardedWebView::isRequestAllowed(QUrl(QString::fromLatin1(url))), expected);
    }
}

TEST(GuardedWebViewRulesTest, PreviewViewsFetchOnlyTheirOwnMediaAddresses)
{
    const QList<QUrl> media{QUrl("http://127.0.0.1:8080/m/a.gif?v=1"), QUrl("https://cdn.test/b%20c.mp4")};
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8080/m/a.gif?v=1", true},  {"http://127.0.0.1:8080/m/a.gif?v=1#x", true},
        {"http://127.0.0.1:8080/m/a.gif", false},     {"http://127.0.0.1:8080/m/a.gif?v=2", false},
        {"http://127.0.0.1:8080/beacon", false},      {"http://127.0.0.1:8081/m/a.gif?v=1", false},
        {"https://cdn.test/b%20c.mp4", true},         {"https://cdn.test/b c.mp4", true},
        {"ws://127.0.0.1:8080/m/a.gif?v=1", false},   {"file:///tmp/x.png", true},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(GuardedWebView::isRequestAllowed(QUrl(QString::fromLatin1(url)), media), expected);
    }

    const QString policy = GuardedWebView::previewContentSecurityPolicy(
        {QUrl("https://cdn.test/a;b,c'd.gif"), QUrl("file:///etc/passwd"), QUrl("javascript:alert(1)")});
    EXPECT_TRUE(policy.contains("img-src 'self' data: blob: https://cdn.test/a%3Bb%2Cc%27d.gif;")) << policy.toStdString();
    EXPECT_TRUE(policy.contains("media-src 'self' data: blob: https://cdn.test/a%3Bb%2Cc%27d.gif;"));
    EXPECT_FALSE(policy.contains("passwd"));
    EXPECT_FALSE(policy.contains("javascript"));
    EXPECT_TRUE(policy.contains("connect-src 'none'"));
}
}
