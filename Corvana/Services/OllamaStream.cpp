#include "OllamaStream.h"

#include "OllamaService.h"
#include "Platform/Http/JsonDecode.h"

#include <QJsonObject>

#include <optional>

namespace {
const QLatin1StringView kThinkOpen("<think>");
const QLatin1StringView kThinkClose("</think>");

// Cleaning is a chain of left-to-right removals; each is written here once for a whole text and
// once (in the stages below) for a text that grows, and both remove exactly the same matches.

// Every match of "<think>[\s\S]*?</think>".
QString removeThinkBlocks(QStringView s)
{
    QString out;
    qsizetype i = 0;
    for (;;) {
        const qsizetype j = s.indexOf(kThinkOpen, i);
        if (j < 0)
            break;
        const qsizetype k = s.indexOf(kThinkClose, j + kThinkOpen.size());
        if (k < 0)
            break; // no later opening can be closed either
        out += s.sliced(i, j - i);
        i = k + kThinkClose.size();
    }
    out += s.sliced(i);
    return out;
}

// The length of an opening "<word" or closing "</word" at `j`, or 0.
qsizetype tagOpeningAt(QStringView s, qsizetype j, QLatin1StringView word)
{
    qsizetype at = j + 1;
    if (at < s.size() && s[at] == u'/')
        ++at;
    return s.sliced(at).startsWith(word) ? at + word.size() - j : 0;
}

// Whether `s` from `j` to its end could still become the opening of a tag of `word`.
bool tagOpeningMayFollow(QStringView s, qsizetype j, QLatin1StringView word)
{
    const QStringView tail = s.sliced(j + 1);
    const QStringView rest = tail.startsWith(u'/') ? tail.sliced(1) : tail;
    return rest.size() < word.size() && word.startsWith(rest);
}

// Every match of "</?word[^>]*>".
QString removeTags(QStringView s, QLatin1StringView word)
{
    QString out;
    qsizetype i = 0, p = 0;
    for (;;) {
        const qsizetype j = s.indexOf(u'<', p);
        if (j < 0)
            break;
        const qsizetype opening = tagOpeningAt(s, j, word);
        if (!opening) {
            p = j + 1;
            continue;
        }
        const qsizetype g = s.indexOf(u'>', j + opening);
        if (g < 0)
            break;
        out += s.sliced(i, j - i);
        i = p = g + 1;
    }
    out += s.sliced(i);
    return out;
}

QString joined(const QString& a, QStringView b)
{
    QString s = a;
    s += b;
    return s;
}

qsizetype firstNonSpace(QStringView s)
{
    qsizetype i = 0;
    while (i < s.size() && s[i].isSpace())
        ++i;
    return i;
}

qsizetype endWithoutSpace(QStringView s)
{
    qsizetype e = s.size();
    while (e > 0 && s[e - 1].isSpace())
        --e;
    return e;
}

QString trimmed(QStringView s)
{
    const qsizetype b = firstNonSpace(s);
    return s.sliced(b, std::max<qsizetype>(b, endWithoutSpace(s)) - b).toString();
}
}

struct OllamaTextCleaner::Stage {
    virtual ~Stage() = default;
    // Takes the next text; appends to `out` what no later text can change.
    virtual void push(QStringView in, QString& out) = 0;
    // What the text held back followed by `rest` gives when the text ends there.
    virtual QString finish(QStringView rest) const = 0;
};

namespace {
// Every occurrence of a literal, left to right, as QString::remove does it.
struct LiteralStage final : OllamaTextCleaner::Stage {
    explicit LiteralStage(QLatin1StringView literal) : literal(literal) {}
    void push(QStringView in, QString& out) override
    {
        pending += in;
        qsizetype i = 0;
        for (qsizetype j; (j = pending.indexOf(literal, i)) >= 0; i = j + literal.size())
            out += QStringView(pending).sliced(i, j - i);
        // The last characters may be the start of an occurrence.
        const qsizetype keep = std::max(i, pending.size() - (literal.size() - 1));
        out += QStringView(pending).sliced(i, keep - i);
        pending.remove(0, keep);
    }
    QString finish(QStringView rest) const override { return joined(pending, rest).remove(QString(literal)); }
    QLatin1StringView literal;
    QString pending;
};

struct ThinkStage final : OllamaTextCleaner::Stage {
    void push(QStringView in, QString& out) override
    {
        pending += in;
        qsizetype i = 0;
        for (;;) {
            const qsizetype j = pending.indexOf(kThinkOpen, i);
            if (j < 0) {
                const qsizetype keep = std::max(i, pending.size() - (kThinkOpen.size() - 1));
                out += QStringView(pending).sliced(i, keep - i);
                pending.remove(0, keep);
                closeSearchFrom = 0;
                return;
            }
            const qsizetype k = pending.indexOf(kThinkClose, std::max(j + kThinkOpen.size(), closeSearchFrom));
            out += QStringView(pending).sliced(i, j - i);
            if (k < 0) {
                // An open block: held until it closes; only new text is searched next time.
                pending.remove(0, j);
                closeSearchFrom = std::max(kThinkOpen.size(), pending.size() - (kThinkClose.size() - 1));
                return;
            }
            i = k + kThinkClose.size();
            closeSearchFrom = 0;
        }
    }
    QString finish(QStringView rest) const override { return removeThinkBlocks(joined(pending, rest)); }
    QString pending;
    qsizetype closeSearchFrom = 0; // within pending, when it starts with an open block
};

struct TagStage final : OllamaTextCleaner::Stage {
    explicit TagStage(QLatin1StringView word) : word(word) {}
    void push(QStringView in, QString& out) override
    {
        pending += in;
        const QStringView s(pending);
        qsizetype i = 0, p = 0;
        for (;;) {
            const qsizetype j = s.indexOf(u'<', p);
            if (j < 0) {
                out += s.sliced(i);
                pending.clear();
                closeSearchFrom = 0;
                return;
            }
            const qsizetype opening = tagOpeningAt(s, j, word);
            if (!opening) {
                if (tagOpeningMayFollow(s, j, word)) {
                    out += s.sliced(i, j - i);
                    pending.remove(0, j);
                    closeSearchFrom = 0;
                    return;
                }
                p = j + 1;
                continue;
            }
            const qsizetype g = s.indexOf(u'>', std::max(j + opening, closeSearchFrom));
            out += s.sliced(i, j - i);
            if (g < 0) {
                pending.remove(0, j);
                closeSearchFrom = pending.size();
                return;
            }
            i = p = g + 1;
            closeSearchFrom = 0;
        }
    }
    QString finish(QStringView rest) const override { return removeTags(joined(pending, rest), word); }
    QLatin1StringView word;
    QString pending;
    qsizetype closeSearchFrom = 0; // within pending, when it starts with an unfinished tag
};

// White space at both ends goes; white space inside stays.
struct TrimStage final : OllamaTextCleaner::Stage {
    void push(QStringView in, QString& out) override
    {
        if (!started) {
            in = in.sliced(firstNonSpace(in));
            if (in.isEmpty())
                return;
            started = true;
        }
        const qsizetype end = endWithoutSpace(in);
        if (end == 0) {
            held += in;
            return;
        }
        out += held;
        out += in.sliced(0, end);
        held = in.sliced(end).toString();
    }
    QString finish(QStringView rest) const override
    {
        const QStringView r = started ? rest : rest.sliced(firstNonSpace(rest));
        const qsizetype end = endWithoutSpace(r);
        if (end == 0)
            return {};
        return (started ? held : QString()) + r.sliced(0, end).toString();
    }
    bool started = false;
    QString held; // white space that only text after it would keep
};
}

OllamaTextCleaner::OllamaTextCleaner() = default;
OllamaTextCleaner::~OllamaTextCleaner() = default;

QString OllamaTextCleaner::clean(QStringView text)
{
    QString out = trimmed(text);
    if (out.startsWith(QLatin1StringView("```"))) {
        out.remove(QStringLiteral("```html"));
        out.remove(QStringLiteral("```HTML"));
        out.remove(QStringLiteral("```"));
    }
    out = removeThinkBlocks(out);
    out = removeTags(out, QLatin1StringView("html"));
    out = removeTags(out, QLatin1StringView("body"));
    return trimmed(out);
}

void OllamaTextCleaner::decide(bool fences)
{
    m_decided = true;
    m_fences = fences;
    if (fences) {
        m_stages.push_back(std::make_unique<LiteralStage>(QLatin1StringView("```html")));
        m_stages.push_back(std::make_unique<LiteralStage>(QLatin1StringView("```HTML")));
        m_stages.push_back(std::make_unique<LiteralStage>(QLatin1StringView("```")));
    }
    m_stages.push_back(std::make_unique<ThinkStage>());
    m_stages.push_back(std::make_unique<TagStage>(QLatin1StringView("html")));
    m_stages.push_back(std::make_unique<TagStage>(QLatin1StringView("body")));
    m_stages.push_back(std::make_unique<TrimStage>());
}

void OllamaTextCleaner::push(QString text)
{
    m_out.truncate(m_settled);
    for (size_t i = 0; i + 1 < m_stages.size(); ++i) {
        QString next;
        m_stages[i]->push(text, next);
        text = std::move(next);
    }
    m_stages.back()->push(text, m_out);
    m_settled = m_out.size();
}

void OllamaTextCleaner::append(QStringView piece)
{
    m_previewValid = false;
    if (!m_started) {
        piece = piece.sliced(firstNonSpace(piece));
        if (piece.isEmpty())
            return;
        m_started = true;
    }
    if (m_decided) {
        push(piece.toString());
        return;
    }
    // Whether the text opens with a code fence is known from its first three characters.
    m_head += piece;
    if (m_head.size() >= 3) {
        decide(m_head.startsWith(QLatin1StringView("```")));
        push(std::exchange(m_head, QString()));
    }
}

const QString& OllamaTextCleaner::text()
{
    if (m_previewValid)
        return m_out;
    m_out.truncate(m_settled);
    if (!m_decided) {
        m_out = clean(m_head);
    } else {
        QString rest;
        for (const auto& stage : m_stages)
            rest = stage->finish(rest);
        m_out += rest;
    }
    m_previewValid = true;
    return m_out;
}

namespace {
// One streamed reply line; nothing when the line is not a reply object.
struct GenerateLine {
    std::optional<QString> response;
    std::optional<bool> done;
};
std::optional<GenerateLine> decodeLine(QByteArrayView line)
{
    const auto root = JsonDecode::parse(line.toByteArray());
    if (!root || !root->isObject())
        return std::nullopt;
    try {
        const QJsonObject o = root->toObject();
        (void)JsonDecode::optionalString(o, QStringLiteral("model"));
        (void)JsonDecode::optionalString(o, QStringLiteral("created_at"));
        return GenerateLine{JsonDecode::optionalString(o, QStringLiteral("response")), JsonDecode::optionalBool(o, QStringLiteral("done"))};
    } catch (const JsonDecode::Failure&) {
        return std::nullopt;
    }
}

// Whether the line is empty once white space is trimmed; ASCII lines are looked at in place.
bool isBlankLine(QByteArrayView line)
{
    bool ascii = true;
    for (const char c : line) {
        const uchar u = uchar(c);
        if (u >= 0x80)
            ascii = false;
        else if (!QChar::isSpace(char32_t(u)))
            return false;
    }
    return ascii || QString::fromUtf8(line).trimmed().isEmpty();
}
}

OllamaStreamParser::OllamaStreamParser(Callbacks callbacks, qsizetype maxTextBytes)
    : m_callbacks(std::move(callbacks)), m_maxTextBytes(maxTextBytes)
{
}

void OllamaStreamParser::complete()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_callbacks.onComplete)
        m_callbacks.onComplete(OllamaService::cleanHTML(m_accumulated));
}

void OllamaStreamParser::fail(const Error& e)
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_callbacks.onError)
        m_callbacks.onError(e);
}

void OllamaStreamParser::handleLine(QByteArrayView line)
{
    if (m_finished || isBlankLine(line))
        return;
    const auto reply = decodeLine(line);
    if (!reply)
        return;
    if (reply->response && !reply->response->isEmpty()) {
        const qsizetype before = m_accumulated.size();
        m_accumulated += *reply->response;
        if (m_accumulated.size() > m_maxTextBytes) {
            fail(OllamaService::makeRequestFailed(QStringLiteral("Generated text too long")));
            return;
        }
        m_cleaner.append(*reply->response);
        if (m_callbacks.onRawPartial)
            m_callbacks.onRawPartial(m_accumulated);
        // Only the new text (and the few characters before it a tag may span) is searched.
        if (!m_cleaned
            && QStringView(m_accumulated).sliced(std::max<qsizetype>(0, before - (kThinkClose.size() - 1)))
                   .contains(kThinkClose, Qt::CaseInsensitive))
            m_cleaned = true;
        if (m_callbacks.onPartial)
            m_callbacks.onPartial(m_cleaned ? m_cleaner.text() : m_accumulated);
    }
    if (reply->done.value_or(false))
        complete();
}

// Splits at LF, CR or CRLF; a CR at the end of the buffer waits for the next bytes. Only the new
// bytes are searched for line ends.
void OllamaStreamParser::feed(const QByteArray& bytes)
{
    qsizetype from = std::max<qsizetype>(0, m_pending.size() - 1);
    m_pending.append(bytes);
    qsizetype start = 0;
    const char* data = m_pending.constData();
    for (qsizetype i = from; i < m_pending.size() && !m_finished; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r')
            continue;
        if (c == '\r' && i + 1 == m_pending.size())
            break;
        handleLine(QByteArrayView(data + start, i - start));
        if (c == '\r' && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    m_pending.remove(0, start);
    if (m_pending.size() > m_maxTextBytes)
        fail(OllamaService::makeRequestFailed(QStringLiteral("Generated text too long")));
}

void OllamaStreamParser::finishStream()
{
    if (m_finished)
        return;
    if (!m_pending.isEmpty()) {
        const QByteArray last = std::exchange(m_pending, {});
        handleLine(last);
    }
    fail(endedEarly());
}

Error OllamaStreamParser::endedEarly()
{
    return OllamaService::makeRequestFailed(QStringLiteral("The answer ended before the model was done."));
}
