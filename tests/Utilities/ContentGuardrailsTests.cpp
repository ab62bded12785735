/*
 * Exercises ContentGuardrails through its static functions alone, with no shared state between
 * tests. sanitizeHTML is checked four ways: against a table of fixed inputs, against very large
 * and deliberately unfinished inputs, and against the reference sanitizeByExpressions on random
 * markup. isInteractiveOverlay and isBlankOverlay are checked on marker and whitespace cases.
 * overlayDocument, contentSecurityPolicy and widgetClickScript are compared line by line, so any
 * change to their text layout must be mirrored here.
 */
#include "Utilities/ContentGuardrails.h"
#include "support/SanitizerReference.h"

#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>
#include <random>

namespace {
// One table row: name is passed to SCOPED_TRACE so a failing row is named in the output. input and
// expected are UTF-8 byte strings turned into QString at comparison time, so rows with non-ASCII
// text compare as text.
struct SanitizeCase {
    const char* name;
    const char* input;
    const char* expected;
};

TEST(ContentGuardrailsTest, SanitizeRemovesRemoteAndScriptBearingConstructs)
{
    // Rows are grouped under the numbered rule comments, and each construct that must go sits next
    // to a near miss that must stay. For example, "ONCLICK" stays because "on" is matched
    // case-sensitively, while upper-case SCRIPT and SRC are still removed. The "lazy" row shows
    // that a remote script match ends at the first closing tag: "mid" between two scripts
    // survives, giving "midend".
    const SanitizeCase cases[] = {
        // 1: remote script elements go with their content; inline and relative ones stay.
        {"https script", "<p>a</p><script src=\"https://x.test/a.js\">var x=1;</script><p>b</p>", "<p>a</p><p>b</p>"},
        {"http script, single quotes, upper case",
         "<SCRIPT type='text/javascript' SRC = 'http://x.test/a.js'></SCRIPT>ok", "ok"},
        {"script src across lines", "<script\n  src=\"https://x.test/a.js\"\n>\n</script>x", "x"},
        {"inline script stays", "<script>var a = 1;</script>", "<script>var a = 1;</script>"},
        {"relative script stays", "<script src=\"clock.js\"></script>", "<script src=\"clock.js\"></script>"},
        {"two remote scripts, lazy", "<script src='https://a'></script>mid<script src='https://b'></script>end",
         "midend"},
        // 2: every link tag.
        {"stylesheet link", "<link rel=\"stylesheet\" href=\"https://x.test/a.css\"><b>t</b>", "<b>t</b>"},
        {"local link too", "<LINK rel=stylesheet href=local.css>t", "t"},
        // 3 and 4: quoted inline event attributes, case-sensitive "on".
        {"onclick double quotes", "<div onclick=\"steal()\">x</div>", "<div>x</div>"},
        {"onClick single quotes", "<div onClick='steal()'>x</div>", "<div>x</div>"},
        {"ONCLICK stays", "<div ONCLICK=\"steal()\">x</div>", "<div ONCLICK=\"steal()\">x</div>"},
        {"unquoted handler stays", "<div onclick=steal()>x</div>", "<div onclick=steal()>x</div>"},
        {"handler after newline", "<img\nonerror=\"a()\" src=\"x.png\">", "<img src=\"x.png\">"},
        // 5: @import up to the first semicolon.
        {"import", "<style>@import url('https://x.test/a.css'); b{color:red}</style>", "<style> b{color:red}</style>"},
        {"IMPORT upper", "<style>@IMPORT \"a.css\";p{}</style>", "<style>p{}</style>"},
        // 6: unquoted remote url(), quoted stays.
        {"unquoted url", "<div style=\"background:url(https://x.test/a.png) no-repeat\">x</div>",
         "<div style=\"background: no-repeat\">x</div>"},
        {"quoted url stays", "<div style=\"background:url('https://x.test/a.png')\">x</div>",
         "<div style=\"background:url('https://x.test/a.png')\">x</div>"},
        {"data url stays", "<i style=\"background:url(data:image/png;base64,AA==)\"></i>",
         "<i style=\"background:url(data:image/png;base64,AA==)\"></i>"},
        {"url with non-BMP character", "a url(https://x.test/\xF0\x9F\x98\x80.png) b", "a  b"},
        // 7: javascript: href and src with the one white-space character before them.
        {"javascript href", "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"JavaScript src upper", "<iframe SRC='JAVASCRIPT:alert(1)'></iframe>", "<iframe></iframe>"},
        {"ordinary href stays", "<a href=\"page.html\">x</a>", "<a href=\"page.html\">x</a>"},
        // Untouched text, including non-ASCII letters.
        {"plain text", "<h1 style=\"color:#fff\">Grüße — 東京</h1>", "<h1 style=\"color:#fff\">Grüße — 東京</h1>"},
        {"empty", "", ""},
    };
    // SCOPED_TRACE with EXPECT_EQ lets every row run even after one fails, each failure carrying
    // its row name.
    for (const SanitizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ContentGuardrails::sanitizeHTML(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
    }
}

// The tag itself is a bare "<script>", so the https text in its body does not make it a remote
// script and the input comes back unchanged.
TEST(ContentGuardrailsTest, ScriptWithSrcOnALaterLineIsRemovedOnlyWhenTheTagHasIt)
{
    // "[^>]*" stops at the first ">", so a src in the script's body is not the tag's src.
    const QString input = QStringLiteral("<script>var src='https://x.test/';</script>");
    EXPECT_EQ(ContentGuardrails::sanitizeHTML(input), input);
}

// About 5 MiB of chunks, each holding one handler and one unquoted remote url(), followed by a
// remote script tag that is never closed.
TEST(ContentGuardrailsTest, LargeOverlaysAreSanitisedQuickly)
{
    // A 5 MB overlay full of constructs to strip: the expression engine must neither overflow nor crawl.
    QString chunk = QStringLiteral("<div onclick=\"x()\" style=\"background:url(https://a.test/i.png)\">t</div>\n");
    QString big;
    // The loop stops once big reaches 5 * 1024 * 1024 = 5,242,880 UTF-16 units, so the last chunk
    // may push it slightly past.
    while (big.size() < 5 * 1024 * 1024)
        big += chunk;
    // With no "</script>" after this tag, the remote-script rule has nothing to match, so the tag
    // and the 100,000 'a' characters must survive to the end.
    big += QStringLiteral("<script src=\"https://x.test/a.js\">") + QString(100000, QLatin1Char('a'));
    const QString out = ContentGuardrails::sanitizeHTML(big);
    // Every chunk must lose its handler and its remote url(), not just the first few.
    EXPECT_FALSE(out.contains(QStringLiteral("onclick")));
    EXPECT_FALSE(out.contains(QStringLiteral("https://a.test")));
    EXPECT_TRUE(out.endsWith(QStringLiteral("aaaa"))); // unclosed remote script: nothing to match, kept
    // Guards against the sanitizer giving back an empty or truncated string on input this large.
    EXPECT_GT(out.size(), 1000000);
}

// Random markup made of the pieces the rules look for, in every order: the scanners remove
// exactly what the expressions remove.
TEST(ContentGuardrailsTest, SanitizerAgreesWithItsExpressionsOnRandomMarkup)
{
    // The pieces are the fragments the rules look for, plus near misses: case variants, "xsrc",
    // unquoted forms, and separators such as tab, newline, U+00A0 and U+2028. Random joins of
    // these probe where the scanners decide what counts as white space. The last piece is a
    // non-BMP character, which is two UTF-16 units, to test matching across surrogate pairs.
    const QStringList pieces = {
        "<script", "<SCRIPT", " src", "src", "xsrc", "=", " = ", "\"", "'", "http:", "https:", "HTTPS:", "http",
        ">", "</script>", "</SCRIPT>", "<link", "<LiNk", "@import", "@IMPORT", ";", "url(", "URL(", ")", " on", "on",
        "onclick", "X", "=\"", "='", " ", "\n", "\t", QString(QChar(0x00a0)), QString(QChar(0x2028)),
        "javascript:", "JavaScript:", " href", "\nhref", "é", "_", "a", "<p>", QString::fromUtf8("\xF0\x9F\x98\x80"),
    };
    // A fixed seed makes the 4000 samples the same on every run; std::mt19937 output is fixed by
    // the standard, so the samples also match across platforms.
    std::mt19937 random(28);
    for (int sample = 0; sample < 4000; ++sample) {
        QString html;
        // Each sample joins 0 to 39 pieces, so the empty string is also tested.
        const int count = int(random() % 40);
        for (int i = 0; i < count; ++i)
            html += pieces[int(random() % pieces.size())];
        // ASSERT stops at the first disagreement and prints the offending markup so it can be
        // replayed by hand.
        ASSERT_EQ(ContentGuardrails::sanitizeHTML(html), sanitizeByExpressions(html)) << html.toStdString();
    }
}

// A megabyte of each construct left open: every rule still reads the text once, and the overlay
// comes back whole rather than empty. (The expression engine took seconds for 20 KB and gave up
// beyond some 18 KB.)
TEST(ContentGuardrailsTest, MegabytesOfUnclosedConstructsComeBackWhole)
{
    // Each unit, repeated past 1 MiB, starts a construct that is never completed under any rule,
    // so the only correct output is the input itself.
    const QString prefix = QStringLiteral("<h1>Clock</h1>\n");
    for (const char* unit : {"<script src=\"http://a.test/x.js\">", "<script <script src='https://a' ", "<link ", " on",
                             " onclick=", "@import ", "url(http:", " href = javascript:", "\n\n\n"}) {
        SCOPED_TRACE(unit);
        QString html = prefix;
        // 1 << 20 = 1,048,576 UTF-16 units, including the prefix.
        while (html.size() < (1 << 20))
            html += QString::fromLatin1(unit);
        EXPECT_EQ(ContentGuardrails::sanitizeHTML(html), html);
    }
    // Closed once at the very end: the first remote script element runs to it.
    QString scripts = prefix;
    // One MiB of opening remote-script tags is followed by a single closing tag. The match begins
    // at the first tag and runs to that one "</script>", so only the prefix and "<p>after</p>"
    // remain.
    while (scripts.size() < (1 << 20))
        scripts += QStringLiteral("<script src=\"http://a.test/x.js\">");
    EXPECT_EQ(ContentGuardrails::sanitizeHTML(scripts + QStringLiteral("</script><p>after</p>")),
              prefix + QStringLiteral("<p>after</p>"));
}

TEST(ContentGuardrailsTest, InteractiveMarkersAreCaseSensitive)
{
    // Detection is case-sensitive on the attributes and needs the spaces inside the comment
    // marker. Leading white space before the comment is allowed. Empty and whitespace-only
    // overlays are not interactive.
    const std::pair<const char*, bool> cases[] = {
        {"<div data-interactive>x</div>", true},
        {"<div data-widget=\"clock\"></div>", true},
        {"  <!-- interactive -->\n<b>x</b>", true},
        {"<div DATA-INTERACTIVE>x</div>", false},
        {"<!--interactive-->", false},
        {"   \n\t ", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ContentGuardrails::isInteractiveOverlay(QString::fromUtf8(text)), expected);
    }
    // Space, newline, carriage return and tab all count as blank; any markup makes the overlay
    // non-blank, however much white space surrounds it.
    EXPECT_TRUE(ContentGuardrails::isBlankOverlay(QStringLiteral(" \n\r\t ")));
    EXPECT_FALSE(ContentGuardrails::isBlankOverlay(QStringLiteral("\n<b>x</b>\n")));
}

TEST(ContentGuardrailsTest, OverlayDocumentHasTheExactLinesOfEachLayout)
{
    // Only the start and end of the policy are fixed here, so directives between them can change
    // without touching this test.
    const QString csp = ContentGuardrails::contentSecurityPolicy();
    EXPECT_TRUE(csp.startsWith(QStringLiteral("default-src 'none'; img-src 'self' data: blob:; ")));
    EXPECT_TRUE(csp.endsWith(QStringLiteral("base-uri 'none'; form-action 'none'")));

    // The overlay has a leading space, a handler to strip and a trailing line feed. The second
    // argument is false, so the pointer-events lines below read none.
    const QString doc = ContentGuardrails::overlayDocument(QStringLiteral(" <b onclick=\"x()\">Hi</b>\n"), false);
    const QStringList lines = doc.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 17); // the overlay's own trailing line feed stays inside line 14
    EXPECT_EQ(lines[0], QStringLiteral("<!doctype html>"));
    EXPECT_EQ(lines[4], QStringLiteral("  <meta http-equiv=\"Content-Security-Policy\" content=\"") + csp
                            + QStringLiteral("\" />"));
    EXPECT_EQ(lines[6], QStringLiteral("  <style>"));
    // With false passed, the root and all its descendants get pointer-events none, so the page
    // cannot take clicks.
    EXPECT_EQ(lines[8], QStringLiteral("    #root{position:fixed;inset:0;pointer-events:none;z-index:1}"));
    EXPECT_EQ(lines[9], QStringLiteral("    #root *{pointer-events:none!important}"));
    EXPECT_EQ(lines[13], QStringLiteral("  <div id=\"root\"> <b>Hi</b>")); // sanitised, not trimmed
    EXPECT_EQ(lines[14], QStringLiteral("</div>"));
    EXPECT_EQ(lines[16], QStringLiteral("</html>"));
    // The document ends at "</html>" with no final line feed, which is why the split gives exactly
    // 17 parts.
    EXPECT_FALSE(doc.endsWith(QLatin1Char('\n')));

    // The Rebuild layout indents by one extra space and, with an overlay that has no line feed,
    // keeps the div on a single line, giving 16 lines. Passing true switches pointer-events to
    // auto.
    const QString rebuilt = ContentGuardrails::overlayDocument(QStringLiteral("<i>x</i>"), true,
                                                                ContentGuardrails::OverlayDocumentLayout::Rebuild);
    const QStringList r = rebuilt.split(QLatin1Char('\n'));
    ASSERT_EQ(r.size(), 16);
    EXPECT_EQ(r[3], QStringLiteral("  <meta charset=\"utf-8\" />"));
    EXPECT_EQ(r[6], QStringLiteral("   <style>"));
    EXPECT_EQ(r[7], QStringLiteral("     html,body{background:transparent!important;margin:0;padding:0;overflow:hidden}"));
    EXPECT_EQ(r[8], QStringLiteral("     #root{position:fixed;inset:0;pointer-events:auto;z-index:1}"));
    EXPECT_EQ(r[9], QStringLiteral("     #root *{pointer-events:auto!important}"));
    EXPECT_EQ(r[10], QStringLiteral("   </style>"));
    EXPECT_EQ(r[13], QStringLiteral(" <div id=\"root\"><i>x</i></div>"));
}

TEST(ContentGuardrailsTest, ClickScriptPostsToTheWidgetChannel)
{
    const QStringList lines = ContentGuardrails::widgetClickScript().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[2], QStringLiteral("    var h = (window.webkit && window.webkit.messageHandlers && "
                                       "window.webkit.messageHandlers.widget);"));
    EXPECT_EQ(lines[5], QStringLiteral("      try{ h.postMessage({type:'click', id: ev.target && ev.target.id ? "
                                       "ev.target.id : '', tag: (ev.target && ev.target.tagName) ? ev.target.tagName "
                                       ": '', x: ev.clientX||0, y: ev.clientY||0}); }catch(e){}"));
}
}
