// The overlay HTML the editor writes and reads back.
#include "UI/Editor/OverlayHTML.h"

#include <QRectF>
#include <gtest/gtest.h>

namespace {
// Test element with a fresh id and tag "div"; rotation defaults to 0.
HTMLElement element(const QString& html, double x, double y, double w, double h, double r = 0)
{
    return HTMLElement{QUuid::createUuid(), QStringLiteral("div"), html, x, y, w, h, r};
}
// The opening tag the writer puts before the elements; its closing "</div>" comes after a final
// newline.
const QString wrapper = QStringLiteral("<div style=\"position:relative;width:100vw;height:100vh;pointer-events:none\">");
}

TEST(OverlayHTML, BuildsTheWrapperAndOneDivPerElement)
{
    // With no elements, the output is the wrapper, an empty line and the closer.
    EXPECT_EQ(OverlayHTML::buildOverlayHTML({}), wrapper + "\n\n</div>");
    const QString snippet = QStringLiteral("<div style=\"padding:10px\">Hello</div>");
    // The second element traces the writer's clamping. -3.7 becomes -3 and 12.9 becomes 12, both
    // truncated toward zero. 1e300 saturates at 9223372036854775807, NaN becomes 0, and rotation
    // -15.5 becomes -15. Each element sits on its own line between the wrapper and the closer.
    const QString built = OverlayHTML::buildOverlayHTML({element(snippet, 40, 40, 200, 100), element("B", -3.7, 12.9, 1e300, qQNaN(), -15.5)});
    EXPECT_EQ(built, wrapper + "\n<div style=\"position:absolute;left:40px;top:40px;width:200px;height:100px;transform: rotate(0deg); "
                               "transform-origin: top left;\">"
                         + snippet
                         + "</div>\n<div style=\"position:absolute;left:-3px;top:12px;width:9223372036854775807px;height:0px;"
                           "transform: rotate(-15deg); transform-origin: top left;\">B</div>\n</div>");
}

TEST(OverlayHTML, ReadingTheWrittenFormGivesTheSameElementsWithNewIds)
{
    // Nested divs, and a newline inside an element's html, must survive writing and reading.
    const QList<HTMLElement> original = {element("<div class=\"x\"><div>nested</div></div>", 10, 20, 300, 150, 30),
                                         element("line one\nline two", -12, 0, 1100, 720, -45)};
    const QString built = OverlayHTML::buildOverlayHTML(original);
    const QList<HTMLElement> read = OverlayHTML::parseOverlayHTMLToElements(built);
    ASSERT_EQ(read.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(read[i].html, original[i].html);
        EXPECT_EQ(read[i].x, original[i].x);
        EXPECT_EQ(read[i].y, original[i].y);
        EXPECT_EQ(read[i].width, original[i].width);
        EXPECT_EQ(read[i].height, original[i].height);
        EXPECT_EQ(read[i].rotation, original[i].rotation);
        // Reading assigns fresh ids, so no id matches the one that was written.
        EXPECT_NE(read[i].id, original[i].id);
        EXPECT_EQ(read[i].tag, "div");
    }
    // Written again, byte for byte the same.
    EXPECT_EQ(OverlayHTML::buildOverlayHTML(read), built);
}

TEST(OverlayHTML, ReaderRules)
{
    struct Case {
        const char* name;
        QString html;
        double x, y, w, h, r;
        QString inner;
    };
    // A missing left or top reads as 0, a missing width as 100 and a missing height as 60. Percent
    // and vw resolve against 1100, and vh against 720: 50% gives 550, 10vh gives 72, 10vw gives
    // 110 and height 50% gives 360. A pixel max-width caps a percent width (80% of 1100 is 880,
    // capped to 300). "padding-left" is read as left, the last style attribute wins, and an
    // unclosed element runs to the end of the text. Malformed numbers all read as 0: a space
    // before deg, a value beyond double range, a double minus, or two dots.
    const Case cases[] = {
        {"percent and vh", "<div style='position: ABSOLUTE; left: 50%; top: 10vh'>A</div>", 550, 72, 100, 60, 0, "A"},
        {"pixel wins inside max-width", "<div style=\"position:absolute;width: 80%; max-width: 300px\">W</div>", 0, 0, 300, 60, 0, "W"},
        {"negative fraction", "<div style=\"position:absolute;left:-12.5px\">L</div>", -12.5, 0, 100, 60, 0, "L"},
        {"vw", "<div style=\"position:absolute;left:10vw;height:50%\">V</div>", 110, 0, 100, 360, 0, "V"},
        {"rotation", "<div style=\"position:absolute;transform: rotate(-15deg)\">R</div>", 0, 0, 100, 60, -15, "R"},
        {"space before deg", "<div style=\"position:absolute;transform: rotate(15 deg)\">R</div>", 0, 0, 100, 60, 0, "R"},
        {"huge rotation text", "<div style=\"position:absolute;transform: rotate(1e400deg)\">R</div>", 0, 0, 100, 60, 0, "R"},
        {"double minus", "<div style=\"position:absolute;left:--5px;top:1.2.3px\">M</div>", 0, 0, 100, 60, 0, "M"},
        {"padding-left read as left", "<div style=\"position:absolute;padding-left:8px\">P</div>", 8, 0, 100, 60, 0, "P"},
        {"upper-case tags", "<DIV STYLE=\"POSITION:ABSOLUTE;LEFT:5PX\">U</DIV>", 5, 0, 100, 60, 0, "U"},
        {"last style attribute", "<div style=\"left:1px\" style=\"position:absolute;left:7px\">S</div>", 7, 0, 100, 60, 0, "S"},
        {"nested divs stay whole", "<div style=\"position:absolute\"><div style=\"position:absolute\">in</div><div>b</div></div>",
         0, 0, 100, 60, 0, "<div style=\"position:absolute\">in</div><div>b</div>"},
        {"unclosed runs to the end", "<div style=\"position:absolute;top:3px\">open <div>inner", 0, 3, 100, 60, 0, "open <div>inner"},
    };
    for (const Case& c : cases) {
        const QList<HTMLElement> read = OverlayHTML::parseOverlayHTMLToElements(c.html);
        // Every case must read as exactly one element; the name labels a failure.
        ASSERT_EQ(read.size(), 1) << c.name;
        EXPECT_DOUBLE_EQ(read[0].x, c.x) << c.name;
        EXPECT_DOUBLE_EQ(read[0].y, c.y) << c.name;
        EXPECT_DOUBLE_EQ(read[0].width, c.w) << c.name;
        EXPECT_DOUBLE_EQ(read[0].height, c.h) << c.name;
        EXPECT_DOUBLE_EQ(read[0].rotation, c.r) << c.name;
        EXPECT_EQ(read[0].html, c.inner) << c.name;
    }
    // Writing the fraction truncates toward zero.
    EXPECT_TRUE(OverlayHTML::buildOverlayHTML(OverlayHTML::parseOverlayHTMLToElements(cases[2].html)).contains("left:-12px;"));
}

TEST(OverlayHTML, TextWithoutElementDivsBecomesOneFullSizeElement)
{
    // None of these holds an absolutely positioned div: nothing, plain text, a div without
    // position:absolute, a "divx" tag, and the empty wrapper itself.
    const QString inputs[] = {
        QString(),
        QStringLiteral("just text"),
        QStringLiteral("<div style=\"color:red\"><div>not absolute</div></div>"),
        QStringLiteral("<divx style=\"position:absolute\">not a div</divx>"),
        wrapper + "\n\n</div>",
    };
    for (const QString& input : inputs) {
        const QList<HTMLElement> read = OverlayHTML::parseOverlayHTMLToElements(input);
        ASSERT_EQ(read.size(), 1) << input.toStdString();
        // The input comes back whole as one element at 0,0 with the full 1100×720 size.
        EXPECT_EQ(read[0].html, input);
        EXPECT_EQ(read[0].x, 0);
        EXPECT_EQ(read[0].y, 0);
        EXPECT_EQ(read[0].width, 1100);
        EXPECT_EQ(read[0].height, 720);
        EXPECT_FALSE(OverlayHTML::holdsElementDivs(input));
    }
}

TEST(OverlayHTML, HundredsOfDigitsAndTenMegabytesStayWellFormed)
{
    const QString digits(400, QLatin1Char('9'));
    // 400 nines overflow a double to plus or minus infinity, and so does the width with its ".5%".
    const QList<HTMLElement> big = OverlayHTML::parseOverlayHTMLToElements(
        "<div style=\"position:absolute;left:" + digits + "px;top:-" + digits + "px;width:" + digits + ".5%\">D</div>");
    ASSERT_EQ(big.size(), 1);
    const QString written = OverlayHTML::buildOverlayHTML(big);
    EXPECT_TRUE(written.contains("left:0px;top:0px;width:0px;")) << written.toStdString(); // infinite: 0
    // writtenInteger clamps to the qint64 range and truncates toward zero, so -0.9 gives 0.
    EXPECT_EQ(OverlayHTML::writtenInteger(1e30), std::numeric_limits<qint64>::max());
    EXPECT_EQ(OverlayHTML::writtenInteger(-1e30), std::numeric_limits<qint64>::min());
    EXPECT_EQ(OverlayHTML::writtenInteger(-0.9), 0);

    // Ten megabytes of opening tags that never close, and of element divs: read in one pass.
    const QString unclosed = QStringLiteral("<div style=\"position").repeated(500000);
    EXPECT_EQ(OverlayHTML::parseOverlayHTMLToElements(unclosed).size(), 1);
    // 200000 complete element divs, each read as its own element.
    const QString many = QStringLiteral("<div style=\"position:absolute;left:1px\">x</div>").repeated(200000);
    EXPECT_EQ(OverlayHTML::parseOverlayHTMLToElements(many).size(), 200000);
    // One element div whose body is a million unclosed "<div>" tags still reads as one element.
    const QString deep = QStringLiteral("<div style=\"position:absolute\">") + QStringLiteral("<div>").repeated(1000000);
    EXPECT_EQ(OverlayHTML::parseOverlayHTMLToElements(deep).size(), 1);
}

TEST(OverlayHTML, NewElementBoxes)
{
    struct Case {
        QString html;
        bool full;
    };
    // The full 0,0,1100×720 box is given for "width:100vw" written without a space, or
    // "height:100vh" in any case. It is also given for display:flex together with
    // justify-content:center. The spaced "width: 100vw", a lone justify-content, and plain text
    // get the 40,40,200×100 box.
    const Case cases[] = {
        {"<div style=\"width:100vw\">a</div>", true},
        {"<div style=\"HEIGHT:100VH\">a</div>", true},
        {"<div style=\"width: 100vw\">a</div>", false},
        {"<div style=\"display:flex; Justify-Content: Center\">a</div>", true},
        {"<div style=\"justify-content:center\">a</div>", false},
        {"plain", false},
    };
    for (const Case& c : cases) {
        const HTMLElement e = OverlayHTML::newElement(c.html);
        // For these balanced inputs, newElement keeps the html exactly as given.
        EXPECT_EQ(e.html, c.html);
        EXPECT_EQ(QRectF(e.x, e.y, e.width, e.height), c.full ? QRectF(0, 0, 1100, 720) : QRectF(40, 40, 200, 100))
            << c.html.toStdString();
        EXPECT_EQ(e.rotation, 0);
    }
}

TEST(OverlayHTML, UnbalancedSnippetsComeBackWholeAfterSaveAndReopen)
{
    // Each snippet is added beside a neighbour; writing and reading back gives both elements, the
    // snippet's own text whole and in place, and a second round changes nothing.
    struct Case {
        const char* snippet;
        const char* held; // what the element keeps ("" = the snippet unchanged)
    };
    // Each stray closing tag gets a "<div>" put before the text, and each unclosed div opener gets
    // a "</div>" added after it. A closer in upper case with a trailing space ("</DIV >") counts
    // as stray, and so does one inside an HTML comment. "<divider>" is not a div tag and is left
    // alone.
    const Case cases[] = {
        {"Hello</div>World", "<div>Hello</div>World"},
        {"</div>lead", "<div></div>lead"},
        {"a</DIV >b</div>c", "<div><div>a</DIV >b</div>c"},
        {"<div class=\"x\">open", "<div class=\"x\">open</div>"},
        {"<div><div>two open", "<div><div>two open</div></div>"},
        {"</div>x<div>", "<div></div>x<div></div>"},
        {"<!-- </div> --> note", "<div><!-- </div> --> note"},
        {"<div><b>balanced</b></div>", ""},
        {"plain text", ""},
        {"<divider>not a div</divider>", ""},
    };
    // A neighbour placed after the snippet shows whether an unbalanced snippet swallows or splits
    // the element that follows it.
    const HTMLElement neighbour = element("<b>next</b>", 500, 300, 120, 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snippet);
        const QString snippet = QString::fromUtf8(c.snippet);
        const QString held = *c.held ? QString::fromUtf8(c.held) : snippet;
        const HTMLElement added = OverlayHTML::newElement(snippet);
        EXPECT_EQ(added.html, held);
        // balancedDivs applied to its own output changes nothing.
        EXPECT_EQ(OverlayHTML::balancedDivs(held), held);

        const QString saved = OverlayHTML::buildOverlayHTML({added, neighbour});
        const QList<HTMLElement> reopened = OverlayHTML::parseOverlayHTMLToElements(saved);
        ASSERT_EQ(reopened.size(), 2);
        EXPECT_EQ(reopened[0].html, held);
        // An added element gets the default 40,40,200×100 box whatever its content.
        EXPECT_EQ(QRectF(reopened[0].x, reopened[0].y, reopened[0].width, reopened[0].height), QRectF(40, 40, 200, 100));
        EXPECT_EQ(reopened[1].html, neighbour.html);
        EXPECT_EQ(QRectF(reopened[1].x, reopened[1].y, reopened[1].width, reopened[1].height), QRectF(500, 300, 120, 60));
        // Writing what was read gives the same bytes as the first write.
        EXPECT_EQ(OverlayHTML::buildOverlayHTML(reopened), saved);

        // An element that never went through "Add to Canvas" (a web layer's HTML) is written whole too.
        const QList<HTMLElement> raw = OverlayHTML::parseOverlayHTMLToElements(
            OverlayHTML::buildOverlayHTML({element(snippet, 0, 0, 100, 60), neighbour}));
        ASSERT_EQ(raw.size(), 2);
        EXPECT_EQ(raw[0].html, held);
        EXPECT_EQ(raw[1].html, neighbour.html);
    }
}
