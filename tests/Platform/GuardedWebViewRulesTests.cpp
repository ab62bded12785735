/*
 * Tests the rules that confine a web view: where it may navigate, which requests its pages may
 * make, which files of a base folder it may serve, and how a document's HTML is rewritten before
 * it loads. Each test runs a table of inputs and expected verdicts through static functions of
 * GuardedWebView and PageConfinement, with SCOPED_TRACE naming the failing case. The folder tests
 * build a real temporary tree, so paths are checked as they resolve on disk. The tests share no
 * state.
 */
#include "Platform/Web/GuardedWebView.h"
#include "Platform/Web/PageConfinement.h"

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
    // The sibling "Corvana-evil" begins with the same characters as the allowed folder, so a check
    // by string prefix alone would let it through; the table expects it refused.
    QDir().mkpath(dir.filePath(QStringLiteral("Corvana-evil")));
    QFile(dir.filePath(QStringLiteral("secret.txt"))).open(QIODevice::WriteOnly);
    // The link sits inside the allowed folder but points at the temporary root; its case expects
    // false, so the path must be resolved through links before it is compared.
    QFile::link(dir.path(), base + QStringLiteral("/escape")); // a link inside that leads outside
    // An empty optional means no folder at all; the checks after the table show that then no file
    // URL passes.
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
    // Schemes other than file, such as about:blank, do not depend on the folder.
    EXPECT_TRUE(GuardedWebView::isNavigationAllowed(QUrl(QStringLiteral("about:blank")), std::nullopt));
}

TEST(GuardedWebViewRulesTest, OnlyLocalRequestsPass)
{
    // file: addresses pass only as resources of a view's base folder (isServableResource).
    const std::pair<const char*, bool> cases[] = {
        {"file:///home/u/a.png", false},       {"data:image/png;base64,AA==", true}, {"blob:null/1", true},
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
    // The preview's own media addresses; only requests for these may pass.
    const QList<QUrl> media{QUrl("http://127.0.0.1:8080/m/a.gif?v=1"), QUrl("https://cdn.test/b%20c.mp4")};
    // A match needs the same scheme, host, port, path and query: a changed query, port or scheme
    // fails, while a fragment is ignored. The address with a raw space matches its percent-encoded
    // form, because QUrl reads both as the same address.
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8080/m/a.gif?v=1", true},  {"http://127.0.0.1:8080/m/a.gif?v=1#x", true},
        {"http://127.0.0.1:8080/m/a.gif", false},     {"http://127.0.0.1:8080/m/a.gif?v=2", false},
        {"http://127.0.0.1:8080/beacon", false},      {"http://127.0.0.1:8081/m/a.gif?v=1", false},
        {"https://cdn.test/b%20c.mp4", true},         {"https://cdn.test/b c.mp4", true},
        {"ws://127.0.0.1:8080/m/a.gif?v=1", false},   {"file:///tmp/x.png", false},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(GuardedWebView::isRequestAllowed(QUrl(QString::fromLatin1(url)), media), expected);
    }

    // The list mixes one https address with a file and a javascript address to show that only the
    // web address reaches the policy.
    const QString policy = GuardedWebView::previewContentSecurityPolicy(
        {QUrl("https://cdn.test/a;b,c'd.gif"), QUrl("file:///etc/passwd"), QUrl("javascript:alert(1)")});
    // The semicolon, comma and quote of the address are percent-encoded, so it cannot end a
    // directive or open a quoted source.
    EXPECT_TRUE(policy.contains("img-src 'self' data: blob: https://cdn.test/a%3Bb%2Cc%27d.gif;")) << policy.toStdString();
    EXPECT_TRUE(policy.contains("media-src 'self' data: blob: https://cdn.test/a%3Bb%2Cc%27d.gif;"));
    EXPECT_FALSE(policy.contains("passwd"));
    EXPECT_FALSE(policy.contains("javascript"));
    // The preview gets no connection directive other than 'none', so its scripts cannot fetch
    // anything.
    EXPECT_TRUE(policy.contains("connect-src 'none'"));
}
}

namespace {
TEST(GuardedWebViewRulesTest, APageLoadsOnlyPicturesMediaAndFontsOfItsBaseFolder)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("Corvana"));
    QDir().mkpath(base + QStringLiteral("/Wallpapers"));
    QDir().mkpath(dir.filePath(QStringLiteral("Corvana-evil")));
    for (const QString& name : {QStringLiteral("Corvana/Wallpapers/a.PNG"), QStringLiteral("Corvana/Wallpapers/b.mp4"),
                                QStringLiteral("Corvana/font.woff2"), QStringLiteral("Corvana/WallpaperData.sqlite"),
                                QStringLiteral("Corvana/Logs.log"), QStringLiteral("Corvana/page.html"),
                                QStringLiteral("Corvana-evil/x.png"), QStringLiteral("outside.png")})
        QFile(dir.filePath(name)).open(QIODevice::WriteOnly);
    // A link inside the folder leading to a file outside it; its case expects refusal.
    QFile::link(dir.filePath(QStringLiteral("outside.png")), base + QStringLiteral("/link-out.png"));
    // A directory named like a picture, so the name's extension alone cannot make it servable.
    QDir().mkpath(base + QStringLiteral("/folder.png"));

    // Only picture, media and font files pass, with the extension matched regardless of case
    // (a.PNG); the database, log and page files are refused although they lie inside, as are
    // missing entries, directories, links out, dot-dot paths and the prefix sibling.
    const std::pair<const char*, bool> cases[] = {
        {"Corvana/Wallpapers/a.PNG", true},        {"Corvana/Wallpapers/b.mp4", true},
        {"Corvana/font.woff2", true},              {"Corvana/WallpaperData.sqlite", false},
        {"Corvana/Logs.log", false},               {"Corvana/page.html", false},
        {"Corvana/missing.png", false},            {"Corvana/folder.png", false},
        {"Corvana/link-out.png", false},           {"Corvana/Wallpapers/../../outside.png", false},
        {"Corvana-evil/x.png", false},             {"outside.png", false},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(GuardedWebView::isServableResource(dir.filePath(QString::fromLatin1(name)), base), expected);
        // The same rule holds for file: requests of a page (none without a base folder).
        EXPECT_FALSE(GuardedWebView::isRequestAllowed(QUrl::fromLocalFile(dir.filePath(QString::fromLatin1(name)))));
    }
    // An empty base folder refuses even a file that would pass with one.
    EXPECT_FALSE(GuardedWebView::isServableResource(base + QStringLiteral("/Wallpapers/a.PNG"), QString()));
}

// The policy goes in as a meta element just after a leading doctype, keeping any white space
// before it; anywhere else, including behind a leading comment, it goes at the very start. The
// page's own policy meta stays, after the inserted one.
TEST(GuardedWebViewRulesTest, EveryDocumentIsSanitisedAndStartsWithThePolicy)
{
    const QString policy = QStringLiteral("default-src 'none'");
    const QString meta = QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'\">");
    struct Case {
        const char* name;
        QString html;
        QString expected;
    };
    const Case cases[] = {
        {"after the doctype", QStringLiteral("<!DOCTYPE html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"x\">"),
         QStringLiteral("<!DOCTYPE html>") + meta + QStringLiteral("<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"x\">")},
        {"white space before the doctype", QStringLiteral("\n <!doctype html><p>"), QStringLiteral("\n <!doctype html>") + meta + QStringLiteral("<p>")},
        {"a fragment", QStringLiteral("<p>hi</p>"), meta + QStringLiteral("<p>hi</p>")},
        {"a comment first", QStringLiteral("<!-- x --><!doctype html>"), meta + QStringLiteral("<!-- x --><!doctype html>")},
        {"sanitised", QStringLiteral("<p onclick=\"x()\">a</p><link rel=x href=y>"), meta + QStringLiteral("<p>a</p>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PageConfinement::document(c.html, policy), c.expected);
    }
}

// Only an attribute named exactly "shadowroot" on a template tag is renamed to "x-shadowroot",
// matched regardless of case, with spaces around "=" or a slash before it, and a ">" inside a
// quoted value does not end the tag. Longer attribute names, other tags, text, script, attribute
// values and an unfinished tag stay as they are.
TEST(GuardedWebViewRulesTest, DeclarativeShadowRootsAreSwitchedOff)
{
    const std::pair<const char*, const char*> cases[] = {
        {"<template shadowroot=closed><iframe>", "<template x-shadowroot=closed><iframe>"},
        {"<TEMPLATE\n id='a>b' SHADOWROOT = \"open\">", "<TEMPLATE\n id='a>b' x-SHADOWROOT = \"open\">"},
        {"<template/shadowroot>", "<template/x-shadowroot>"},
        {"<template data-shadowroot=open shadowrootx=1>", "<template data-shadowroot=open shadowrootx=1>"},
        {"<templatex shadowroot=open>", "<templatex shadowroot=open>"},
        {"<p>shadowroot</p><script>el.shadowRoot</script>", "<p>shadowroot</p><script>el.shadowRoot</script>"},
        {"<template a=\"shadowroot\">", "<template a=\"shadowroot\">"},
        {"<template", "<template"},
    };
    for (const auto& [html, expected] : cases) {
        SCOPED_TRACE(html);
        EXPECT_EQ(PageConfinement::withoutDeclarativeShadowRoots(QString::fromLatin1(html)), QString::fromLatin1(expected));
    }
}
}
