/*
 * Writes editor overlay elements as HTML text and reads them back. The writer puts one absolutely
 * positioned div per element inside a full-viewport wrapper div. It prints each box as whole
 * pixels and balances each element's own div tags, so the reader's depth count ends at the
 * element's closing tag. The reader repairs lone surrogates, then scans for div opening tags whose
 * last style attribute says position absolute. It takes each one's inner HTML by counting nested
 * div boundaries and reads its box with unit patterns compiled once. Text with no such div falls
 * back to one full-size element.
 */
#include "UI/Editor/OverlayHTML.h"

#include "Utilities/AppLog.h"

#include <QHash>
#include <QRegularExpression>
#include <array>
#include <cmath>
#include <limits>

namespace OverlayHTML {

namespace {

// Shared by the tag, style and length patterns, so "<DIV" or "Position:Absolute" match as well.
constexpr auto caseless = QRegularExpression::CaseInsensitiveOption;
// The long text is checked for valid UTF-16 once (validUtf16), not on every match.
constexpr auto unchecked = QRegularExpression::DontCheckSubjectStringMatchOption;

// The text with every lone surrogate replaced, so that matching may skip its own check.
QString validUtf16(const QString& text)
{
    // Most text is already valid, so it is returned as it is.
    if (text.isValidUtf16())
        return text;
    QString out = text;
    // Each QChar maps to one QChar, so lengths and positions stay those of the input. A valid pair
    // is stepped over whole, while a high surrogate at the end, or a low one with no high before
    // it, becomes U+FFFD.
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

// Matches "<div" only as a whole word, so "<divider" is not a div; the attributes are read
// separately, up to the next ">".
const QRegularExpression& divOpening()
{
    static const QRegularExpression re(QStringLiteral("<div\\b"), caseless);
    return re;
}

// Nested openings and closings inside an element.
const QRegularExpression& divBoundary()
{
    static const QRegularExpression re(QStringLiteral("<div\\b|</div\\s*>"), caseless);
    return re;
}

// A style attribute inside one opening tag's text (which holds no ">").
const QRegularExpression& styleAttribute()
{
    // Captures the attribute's value up to the next quote of either kind.
    static const QRegularExpression re(QStringLiteral("style=['\"]([^'\"]*)['\"]"), caseless);
    return re;
}

const QRegularExpression& absolutePosition()
{
    static const QRegularExpression re(QStringLiteral("position\\s*:\\s*absolute"), caseless);
    return re;
}

const QRegularExpression& rotation()
{
    // The angle is taken as a run of digits, dots and minus signs; decimalNumber then decides
    // whether it reads.
    static const QRegularExpression re(QStringLiteral("rotate\\s*\\(\\s*([-0-9.]+)deg\\s*\\)"), caseless);
    return re;
}

const QRegularExpression& decimal()
{
    static const QRegularExpression re(QStringLiteral("^-?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)$"));
    return re;
}

// Every length and angle the writer prints goes through writtenInteger, so 12.7 is written "12"
// and -3.9 is written "-3".
QString number(double value) { return QString::number(writtenInteger(value)); }

struct ElementDiv {
    QString style;
    QString inner;
};

// Finds the "</div>" that closes a div whose content starts at `from`, counting nested divs.
// Returns the inner HTML and where the scan goes on (after the closing tag, or the end).
std::pair<QString, qsizetype> innerHTML(const QString& html, qsizetype from)
{
    // Starts at 1 for the div whose content begins at from. Example: with "<div>a</div></div>b"
    // after from, depth goes 2, 1, 0, so the inner HTML is "<div>a</div>" and the scan goes on at
    // "b".
    int depth = 1;
    auto it = divBoundary().globalMatch(html, from, QRegularExpression::NormalMatch, unchecked);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(0).startsWith(QLatin1String("</")))
            --depth;
        else
            ++depth;
        if (depth == 0)
            return {html.mid(from, m.capturedStart() - from), m.capturedEnd()};
    }
    // An unclosed div takes the rest of the text as its inner HTML.
    return {html.mid(from), html.size()};
}

}

QString wrapperOpeningTag()
{
    return QStringLiteral("<div style=\"position:relative;width:100vw;height:100vh;pointer-events:none\">");
}

qint64 writtenInteger(double value)
{
    if (!std::isfinite(value))
        return 0;
    // Truncation, not rounding: 199.9 gives 199 and -0.5 gives 0.
    const double t = std::trunc(value);
    // 2^63 is exactly representable; anything at or above it (or below -2^63) is clamped.
    constexpr double limit = 9223372036854775808.0;
    if (t >= limit)
        return std::numeric_limits<qint64>::max();
    if (t <= -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(t);
}

QString balancedDivs(const QString& html)
{
    // Counting runs on the repaired copy, which has the input's length; the returned text is built
    // from the unrepaired input.
    const QString text = validUtf16(html);
    qsizetype depth = 0;
    qsizetype stray = 0;
    auto it = divBoundary().globalMatch(text, 0, QRegularExpression::NormalMatch, unchecked);
    while (it.hasNext()) {
        if (it.next().captured(0).startsWith(QLatin1String("</"))) {
            // A closing tag with nothing open counts as stray instead of driving depth below zero.
            // Example: "</div>x<div>" gives stray 1 and depth 1, so the result is
            // "<div></div>x<div></div>".
            if (depth == 0)
                ++stray;
            else
                --depth;
        } else {
            ++depth;
        }
    }
    if (stray == 0 && depth == 0)
        return html;
    return QStringLiteral("<div>").repeated(stray) + html + QStringLiteral("</div>").repeated(depth);
}

bool isFullSize(const HTMLElement& e)
{
    // Exact comparisons, so an element 1099.5 wide is not full-size.
    return e.x == 0 && e.y == 0 && e.width == referenceWidth && e.height == referenceHeight && e.rotation == 0;
}

QString elementDiv(const HTMLElement& e)
{
    // A transform would make the element the frame of the page's fixed parts: none here.
    if (isFullSize(e))
        return QStringLiteral("<div style=\"position:absolute;left:0px;top:0px;width:100%;height:100%;\">")
            + balancedDivs(e.html) + QStringLiteral("</div>");
    // The transform origin is the top-left corner, so turning leaves that corner at left and top,
    // where the reader finds it.
    return QStringLiteral("<div style=\"position:absolute;left:") + number(e.x) + QStringLiteral("px;top:") + number(e.y)
        + QStringLiteral("px;width:") + number(e.width) + QStringLiteral("px;height:") + number(e.height)
        + QStringLiteral("px;transform: rotate(") + number(e.rotation)
        + QStringLiteral("deg); transform-origin: top left;\">") + balancedDivs(e.html) + QStringLiteral("</div>");
}

QString buildOverlayHTML(const QList<HTMLElement>& elements)
{
    QStringList divs;
    divs.reserve(elements.size());
    for (const HTMLElement& e : elements)
        divs.append(elementDiv(e));
    return wrapperOpeningTag() + QLatin1Char('\n') + divs.join(QLatin1Char('\n')) + QStringLiteral("\n</div>");
}

std::optional<double> decimalNumber(const QString& text)
{
    // The anchored pattern refuses spaces, exponents and any sign but one leading minus, so only
    // plain decimals reach strtod; "7." reads as 7.
    if (!decimal().match(text).hasMatch())
        return std::nullopt;
    // Hundreds of digits overflow to infinity; the writer turns that into 0.
    return std::strtod(text.toLatin1().constData(), nullptr);
}

namespace {

// Pixels as written; the others as a hundredth of a length: the given reference (0 here),
// the reference width or the reference height.
struct Unit {
    const char* suffix;
    double hundredOf; // 0 for pixels
};
// Order matters: extractLength tries the units in this order, and for index 1 ("%") the caller's
// reference replaces hundredOf.
constexpr Unit units[] = {{"px", 0}, {"%", 0}, {"vw", referenceWidth}, {"vh", referenceHeight}};

using LengthPatterns = std::array<QRegularExpression, 4>;

// Each pattern is the property, optional spaces, a colon, a run of digits, dots and minus signs,
// then the unit. The property and the unit are escaped so they match literally.
LengthPatterns makeLengthPatterns(const QString& property)
{
    LengthPatterns patterns;
    for (size_t i = 0; i < patterns.size(); ++i)
        patterns[i] = QRegularExpression(QRegularExpression::escape(property) + QStringLiteral("\\s*:\\s*([-0-9.]+)")
                                             + QRegularExpression::escape(QLatin1String(units[i].suffix)),
                                         caseless);
    return patterns;
}

// The four properties the reader uses are compiled once.
const LengthPatterns& lengthPatterns(const QString& property, LengthPatterns& scratch)
{
    // Built on the first call and shared by every later one.
    static const QHash<QString, LengthPatterns> known = [] {
        QHash<QString, LengthPatterns> map;
        for (const char* name : {"left", "top", "width", "height"})
            map.insert(QLatin1String(name), makeLengthPatterns(QLatin1String(name)));
        return map;
    }();
    if (const auto it = known.constFind(property); it != known.constEnd())
        return *it;
    // Any other property is compiled on each call into the caller's scratch, so the returned
    // reference is valid only while that scratch lives.
    scratch = makeLengthPatterns(property);
    return scratch;
}

}

std::optional<double> extractLength(const QString& style, const QString& property, double reference)
{
    LengthPatterns scratch;
    const LengthPatterns& patterns = lengthPatterns(property, scratch);
    // The first unit whose pattern matches anywhere wins, not the one earliest in the text. With
    // reference 1100, "width:50%" gives 550, "width:10vw" gives 110 and "width:10px" gives 10.
    for (size_t i = 0; i < patterns.size(); ++i) {
        const QRegularExpressionMatch m = patterns[i].match(style);
        if (!m.hasMatch())
            continue;
        // A run that is not a decimal, such as "1.2.3", reads as 0; the scan does not go on to the
        // next unit.
        const double value = decimalNumber(m.captured(1)).value_or(0);
        if (i == 0)
            return value;
        return value / 100 * (i == 1 ? reference : units[i].hundredOf);
    }
    return std::nullopt;
}

namespace {

// Scans the text for div opening tags with a style; element divs are collected with their
// inner HTML, other divs are stepped into. Each character is looked at a bounded number of times.
QList<ElementDiv> scanElementDivs(const QString& text, qsizetype* styledTags)
{
    const QString html = validUtf16(text);
    QList<ElementDiv> found;
    qsizetype pos = 0;
    qsizetype styled = 0;
    // -2 means not searched yet; because it is below every match end, it forces the first search.
    qsizetype nextClose = -2; // the first ">" at or after the last search point; -1: none left
    while (pos < html.size()) {
        const QRegularExpressionMatch open = divOpening().match(html, pos, QRegularExpression::NormalMatch, unchecked);
        if (!open.hasMatch())
            break;
        // A ">" already found is reused only while it lies after this opening, so ">" is searched
        // for forward only.
        if (nextClose != -1 && nextClose < open.capturedEnd())
            nextClose = html.indexOf(QLatin1Char('>'), open.capturedEnd());
        if (nextClose == -1)
            break; // no tag can end any more
        // The tag text stops before ">", so styleAttribute cannot run past the tag.
        const QString tag = html.mid(open.capturedEnd(), nextClose - open.capturedEnd());
        const qsizetype afterTag = nextClose + 1;
        // The last style attribute of the tag is the one read.
        QString style;
        bool hasStyle = false;
        auto it = styleAttribute().globalMatch(tag);
        while (it.hasNext()) {
            style = it.next().captured(1);
            hasStyle = true;
        }
        // A div with no style, or without absolute position, costs only its tag, so divs nested
        // inside it are still scanned.
        if (!hasStyle) {
            pos = afterTag;
            continue;
        }
        // Counts every styled tag, absolute or not; this count only goes to the log.
        ++styled;
        if (!absolutePosition().match(style).hasMatch()) {
            pos = afterTag;
            continue;
        }
        // An element's whole inner HTML is taken and skipped, so absolute divs nested inside it
        // stay part of its html and never become elements of their own.
        auto [inner, next] = innerHTML(html, afterTag);
        found.append({style, std::move(inner)});
        pos = next;
    }
    if (styledTags)
        *styledTags = styled;
    return found;
}

}

QList<HTMLElement> parseOverlayHTMLToElements(const QString& html)
{
    AppLog::editor.info("parseOverlayHTMLToElements input length=%ld", html.size());
    qsizetype styled = 0;
    const QList<ElementDiv> divs = scanElementDivs(html, &styled);
    AppLog::editor.info("parser found matches=%ld", styled);

    QList<HTMLElement> elements;
    for (const ElementDiv& div : divs) {
        HTMLElement e;
        e.id = QUuid::createUuid();
        e.tag = QStringLiteral("div");
        e.html = div.inner;
        // Missing lengths fall back to 0, 0 and 100 by 60. Left and width read percentages of the
        // reference width; top and height read them of the reference height.
        e.x = extractLength(div.style, QStringLiteral("left"), referenceWidth).value_or(0);
        e.y = extractLength(div.style, QStringLiteral("top"), referenceHeight).value_or(0);
        e.width = extractLength(div.style, QStringLiteral("width"), referenceWidth).value_or(100);
        e.height = extractLength(div.style, QStringLiteral("height"), referenceHeight).value_or(60);
        const QRegularExpressionMatch r = rotation().match(div.style);
        // Only "rotate(…deg)" with no space before "deg" is read; anything else leaves the element
        // unturned.
        e.rotation = r.hasMatch() ? decimalNumber(r.captured(1)).value_or(0) : 0;
        elements.append(e);
    }
    // The fallback keeps the input as given, not the surrogate-repaired copy the scan used.
    if (elements.isEmpty()) {
        AppLog::editor.info("parser fallback: wrapping entire HTML into one element");
        HTMLElement e;
        e.id = QUuid::createUuid();
        e.tag = QStringLiteral("div");
        e.html = html;
        e.width = referenceWidth;
        e.height = referenceHeight;
        elements.append(e);
    }
    AppLog::editor.info("parseOverlayHTMLToElements produced count=%ld", elements.size());
    return elements;
}

bool holdsElementDivs(const QString& html) { return !scanElementDivs(html, nullptr).isEmpty(); }

bool isEditorOverlay(const QString& html)
{
    const QString opening = wrapperOpeningTag();
    qsizetype at = 0;
    // After the leading white space the comparison is exact and case-sensitive, so only the
    // wrapper's own text qualifies; empty or all-space text gives false.
    while (at < html.size() && html.at(at).isSpace())
        ++at;
    return QStringView(html).sliced(at).startsWith(opening);
}

HTMLElement pageElement(const QUuid& id, const QString& html)
{
    HTMLElement e;
    e.id = id;
    e.tag = QStringLiteral("div");
    e.html = html;
    e.width = referenceWidth;
    e.height = referenceHeight;
    return e;
}

HTMLElement newElement(const QString& html)
{
    const QString lower = html.toLower();
    // These are plain substring tests on the lower-cased text with the exact spacing shown, so
    // "width: 100vw" with a space does not make the element full-size.
    const bool full = lower.contains(QLatin1String("width:100vw")) || lower.contains(QLatin1String("height:100vh"))
        || lower.contains(QLatin1String("justify-content: center"));
    HTMLElement e;
    e.id = QUuid::createUuid();
    e.tag = QStringLiteral("div");
    // Balanced so that, once written, the element's own div closes where the reader expects.
    e.html = balancedDivs(html);
    e.x = full ? 0 : 40;
    e.y = full ? 0 : 40;
    e.width = full ? referenceWidth : 200;
    e.height = full ? referenceHeight : 100;
    return e;
}

}
