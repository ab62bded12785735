#include "HtmlSanitizer.h"

#include <QStringView>

namespace {

// The seven removals are written as forward scans rather than regular expressions: each reads its
// input a bounded number of times whatever the markup, so that a long overlay can neither stall
// the window that shows it nor exhaust a matching engine. Each removes exactly what this
// expression would, leftmost match first, non-overlapping ("\s" is Unicode white space, "\b" a
// Unicode word boundary, upper and lower case alike where marked "caseless"):
//   1. <script[^>]*\bsrc\s*=\s*['"](?:http|https):[^'"]*['"][\s\S]*?>[\s\S]*?</script>  (caseless)
//   2. <link[\s\S]*?>                                                                    (caseless)
//   3. \s+on[a-zA-Z]+="[\s\S]*?"
//   4. \s+on[a-zA-Z]+='[\s\S]*?'
//   5. @import[\s\S]*?;                                                                  (caseless)
//   6. url\((?:http|https):[\s\S]*?\)                                                    (caseless)
//   7. \s(?:href|src)\s*=\s*['"]javascript:[\s\S]*?['"]                                  (caseless)

// White space as the expressions' "\s" means it with Unicode properties: horizontal and vertical
// space and the separators.
bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return (u >= 9 && u <= 13) || u == ' ';
    switch (u) {
    case 0x85: case 0xa0: case 0x1680: case 0x180e: case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
        return true;
    default:
        return u >= 0x2000 && u <= 0x200a;
    }
}

// Whether the code point that ends just before `i` is a word character (letter, number, '_').
bool wordBefore(QStringView t, qsizetype i)
{
    if (i <= 0)
        return false;
    char32_t c = t[i - 1].unicode();
    if (QChar::isLowSurrogate(c) && i >= 2 && QChar::isHighSurrogate(t[i - 2].unicode()))
        c = QChar::surrogateToUcs4(t[i - 2], t[i - 1]);
    return c == '_' || QChar::isLetterOrNumber(c);
}

bool isQuote(QChar c) { return c == u'"' || c == u'\''; }

bool startsAt(QStringView t, qsizetype i, QLatin1StringView word, Qt::CaseSensitivity cs = Qt::CaseInsensitive)
{
    return i >= 0 && i + word.size() <= t.size() && t.sliced(i, word.size()).compare(word, cs) == 0;
}

qsizetype skipSpaces(QStringView t, qsizetype i)
{
    while (i < t.size() && isSpace(t[i]))
        ++i;
    return i;
}

// Collects the text between removed ranges.
class Removal {
public:
    explicit Removal(QStringView text) : m_text(text) {}
    void remove(qsizetype from, qsizetype to)
    {
        if (!m_removed)
            m_out.reserve(m_text.size());
        m_out.append(m_text.sliced(m_kept, from - m_kept));
        m_kept = to;
        m_removed = true;
    }
    QString result()
    {
        if (!m_removed)
            return m_text.toString();
        m_out.append(m_text.sliced(m_kept));
        return std::move(m_out);
    }

private:
    QStringView m_text;
    QString m_out;
    qsizetype m_kept = 0;
    bool m_removed = false;
};

// The next position of `c` at or after `from`, remembering the last answer: every position between
// a query and its answer has the same answer, so repeated queries cost nothing.
class NextChar {
public:
    NextChar(QStringView t, QChar c) : m_text(t), m_char(c) {}
    qsizetype from(qsizetype i)
    {
        if (i < m_from || i > m_at || m_at < 0) {
            m_from = i;
            m_at = m_text.indexOf(m_char, i);
            if (m_at < 0) {
                m_at = m_text.size(); // none from here on
                return -1;
            }
            return m_at;
        }
        return m_at < m_text.size() ? m_at : -1;
    }

private:
    QStringView m_text;
    QChar m_char;
    qsizetype m_from = 0, m_at = -1;
};

// After `i`: "http:" or "https:" (caseless); the position after the colon, or -1.
qsizetype afterHttpScheme(QStringView t, qsizetype i)
{
    if (!startsAt(t, i, QLatin1StringView("http")))
        return -1;
    i += 4;
    if (i < t.size() && t[i] == u':')
        return i + 1;
    if (startsAt(t, i, QLatin1StringView("s:")))
        return i + 2;
    return -1;
}

// 1. Script elements that load a remote file.
QString removeRemoteScripts(QStringView t)
{
    Removal out(t);
    const qsizetype lastClose = t.lastIndexOf(QLatin1StringView("</script>"), -1, Qt::CaseInsensitive);
    NextChar nextGt(t, u'>');
    qsizetype pos = 0;
    while (lastClose >= 0) {
        const qsizetype s = t.indexOf(QLatin1StringView("<script"), pos, Qt::CaseInsensitive);
        if (s < 0)
            break;
        // The attribute may only start before the tag's first '>' (its value may run past it).
        const qsizetype tagEnd = nextGt.from(s + 7);
        if (tagEnd < 0)
            break; // the element can never be closed
        // The expression tries the last "src" of the tag first; the first that works wins.
        qsizetype matchEnd = -1;
        for (qsizetype p = tagEnd - 3; p >= s + 7 && matchEnd < 0; --p) {
            if (!startsAt(t, p, QLatin1StringView("src")) || wordBefore(t, p))
                continue;
            qsizetype i = skipSpaces(t, p + 3);
            if (i >= t.size() || t[i] != u'=')
                continue;
            i = skipSpaces(t, i + 1);
            if (i >= t.size() || !isQuote(t[i]))
                continue;
            i = afterHttpScheme(t, i + 1);
            if (i < 0)
                continue;
            while (i < t.size() && !isQuote(t[i]))
                ++i;
            if (i >= t.size())
                continue;
            const qsizetype gt = nextGt.from(i + 1);
            if (gt < 0 || gt + 1 > lastClose)
                continue;
            matchEnd = t.indexOf(QLatin1StringView("</script>"), gt + 1, Qt::CaseInsensitive) + 9;
        }
        if (matchEnd < 0) {
            // A later "<script" before this '>' has a subset of these attributes: none works.
            pos = tagEnd;
            continue;
        }
        out.remove(s, matchEnd);
        pos = matchEnd;
    }
    return out.result();
}

// 2 and 5. From an opening word (caseless) to the next `end` character.
QString removeUpTo(QStringView t, QLatin1StringView opening, QChar end)
{
    Removal out(t);
    qsizetype pos = 0;
    for (;;) {
        const qsizetype s = t.indexOf(opening, pos, Qt::CaseInsensitive);
        if (s < 0)
            break;
        const qsizetype e = t.indexOf(end, s + opening.size());
        if (e < 0)
            break; // no later opening can be closed either
        out.remove(s, e + 1);
        pos = e + 1;
    }
    return out.result();
}

// 3 and 4. Inline event attributes quoted with `quote`, with the white space before them.
QString removeEventAttributes(QStringView t, QChar quote)
{
    Removal out(t);
    qsizetype pos = 0, from = 0;
    for (;;) {
        const qsizetype b = t.indexOf(QLatin1StringView("on"), from, Qt::CaseSensitive);
        if (b < 0)
            break;
        from = b + 1;
        if (b - 1 < pos || !isSpace(t[b - 1]))
            continue;
        qsizetype k = b + 2;
        while (k < t.size() && ((t[k] >= u'a' && t[k] <= u'z') || (t[k] >= u'A' && t[k] <= u'Z')))
            ++k;
        if (k == b + 2 || k + 1 >= t.size() || t[k] != u'=' || t[k + 1] != quote)
            continue;
        const qsizetype close = t.indexOf(quote, k + 2);
        if (close < 0)
            break; // nothing later can be closed either
        qsizetype a = b - 1;
        while (a - 1 >= pos && isSpace(t[a - 1]))
            --a;
        out.remove(a, close + 1);
        pos = from = close + 1;
    }
    return out.result();
}

// 6. Remote url() references.
QString removeRemoteUrls(QStringView t)
{
    Removal out(t);
    qsizetype pos = 0;
    for (;;) {
        const qsizetype s = t.indexOf(QLatin1StringView("url("), pos, Qt::CaseInsensitive);
        if (s < 0)
            break;
        const qsizetype i = afterHttpScheme(t, s + 4);
        if (i < 0) {
            pos = s + 1;
            continue;
        }
        const qsizetype e = t.indexOf(u')', i);
        if (e < 0)
            break;
        out.remove(s, e + 1);
        pos = e + 1;
    }
    return out.result();
}

// 7. href and src attributes holding a javascript: address.
QString removeJavascriptAddresses(QStringView t)
{
    Removal out(t);
    qsizetype i = 0;
    while (i < t.size()) {
        if (!isSpace(t[i])) {
            ++i;
            continue;
        }
        qsizetype k = i + 1;
        if (startsAt(t, k, QLatin1StringView("href")))
            k += 4;
        else if (startsAt(t, k, QLatin1StringView("src")))
            k += 3;
        else {
            ++i;
            continue;
        }
        k = skipSpaces(t, k);
        if (k >= t.size() || t[k] != u'=') {
            ++i;
            continue;
        }
        k = skipSpaces(t, k + 1);
        if (k >= t.size() || !isQuote(t[k]) || !startsAt(t, k + 1, QLatin1StringView("javascript:"))) {
            ++i;
            continue;
        }
        qsizetype e = k + 12;
        while (e < t.size() && !isQuote(t[e]))
            ++e;
        if (e >= t.size())
            break; // nothing later can be closed either
        out.remove(i, e + 1);
        i = e + 1;
    }
    return out.result();
}

}

namespace HtmlSanitizer {

QString sanitize(const QString& html)
{
    // Through UTF-8 and back, as the overlay's bytes would be: lone surrogates become U+FFFD.
    QString text = QString::fromUtf8(html.toUtf8());
    text = removeRemoteScripts(text);
    text = removeUpTo(text, QLatin1StringView("<link"), u'>');
    text = removeEventAttributes(text, u'"');
    text = removeEventAttributes(text, u'\'');
    text = removeUpTo(text, QLatin1StringView("@import"), u';');
    text = removeRemoteUrls(text);
    return removeJavascriptAddresses(text);
}
}
