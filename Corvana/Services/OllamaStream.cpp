#include "OllamaStream.h"

#include "OllamaService.h"
#include "Platform/Http/JsonDecode.h"

#include <QJsonObject>

#include <atomic>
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
    virtual std::unique_ptr<Stage> clone() const = 0;
    // What the stage holds back and gives unchanged when the text ends now (the trimming stage's
    // white space is dropped instead: it gives nothing).
    virtual QStringView held() const = 0;
    // Whether the held text is a block whose whole text goes once it ends (an open think block, a
    // tag without its ">"): until then the stage gives nothing and its held text only grows.
    virtual bool inBlock() const { return false; }
    // Whether the block would still be open after `more`.
    virtual bool blockStaysOpenWith(QStringView) const { return false; }
    // How many characters have left the front of the held text so far: unchanged while one block
    // stays open.
    qint64 consumed = 0;
};

namespace {
// The front of the held-back text goes, counted.
void dropFront(QString& pending, qsizetype count, qint64& consumed)
{
    pending.remove(0, count);
    consumed += count;
}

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
        dropFront(pending, keep, consumed);
    }
    std::unique_ptr<Stage> clone() const override { return std::make_unique<LiteralStage>(*this); }
    QStringView held() const override { return pending; }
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
                dropFront(pending, keep, consumed);
                closeSearchFrom = 0;
                return;
            }
            const qsizetype k = pending.indexOf(kThinkClose, std::max(j + kThinkOpen.size(), closeSearchFrom));
            out += QStringView(pending).sliced(i, j - i);
            if (k < 0) {
                // An open block: held until it closes; only new text is searched next time.
                dropFront(pending, j, consumed);
                closeSearchFrom = std::max(kThinkOpen.size(), pending.size() - (kThinkClose.size() - 1));
                return;
            }
            i = k + kThinkClose.size();
            closeSearchFrom = 0;
        }
    }
    std::unique_ptr<Stage> clone() const override { return std::make_unique<ThinkStage>(*this); }
    QStringView held() const override { return pending; }
    bool inBlock() const override { return pending.startsWith(kThinkOpen); }
    bool blockStaysOpenWith(QStringView more) const override
    {
        const qsizetype from = std::max(kThinkOpen.size(), pending.size() - (kThinkClose.size() - 1));
        QString edge = QStringView(pending).sliced(from).toString();
        edge += more;
        return inBlock() && edge.indexOf(kThinkClose) < 0;
    }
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
                dropFront(pending, pending.size(), consumed);
                closeSearchFrom = 0;
                return;
            }
            const qsizetype opening = tagOpeningAt(s, j, word);
            if (!opening) {
                if (tagOpeningMayFollow(s, j, word)) {
                    out += s.sliced(i, j - i);
                    dropFront(pending, j, consumed);
                    closeSearchFrom = 0;
                    return;
                }
                p = j + 1;
                continue;
            }
            const qsizetype g = s.indexOf(u'>', std::max(j + opening, closeSearchFrom));
            out += s.sliced(i, j - i);
            if (g < 0) {
                dropFront(pending, j, consumed);
                closeSearchFrom = pending.size();
                return;
            }
            i = p = g + 1;
            closeSearchFrom = 0;
        }
    }
    std::unique_ptr<Stage> clone() const override { return std::make_unique<TagStage>(*this); }
    QStringView held() const override { return pending; }
    bool inBlock() const override { return !pending.isEmpty() && tagOpeningAt(pending, 0, word) > 0; }
    bool blockStaysOpenWith(QStringView more) const override { return inBlock() && !more.contains(u'>'); }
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
            spaces += in;
            return;
        }
        out += spaces;
        out += in.sliced(0, end);
        spaces = in.sliced(end).toString();
    }
    std::unique_ptr<Stage> clone() const override { return std::make_unique<TrimStage>(*this); }
    QStringView held() const override { return {}; }
    bool started = false;
    QString spaces; // white space that only text after it would keep
};

// A block held longer than this gets a shadow: the later stages fed with its text as it comes.
constexpr qsizetype kShadowFrom = 64;
}

// The stages in order, and what the last one gave so far. While one stage holds a long block, the
// stages after it get nothing (they wait for the block to end), so the text they would give if the
// text ended now is kept up to date in a shadow: a copy of them fed with the block's text piece by
// piece. The cleaned text so far is then this chain's output, the shadow's output, and what the
// few held-back characters give, each piece of text costing its own size.
class OllamaTextCleaner::Chain {
public:
    explicit Chain(std::vector<std::unique_ptr<Stage>> stages) : m_stages(std::move(stages)), m_shadows(m_stages.size()) {}

    void push(QStringView in)
    {
        QString text = in.toString();
        for (size_t i = 0; i + 1 < m_stages.size(); ++i) {
            QString next;
            m_stages[i]->push(text, next);
            text = std::move(next);
        }
        m_stages.back()->push(text, m_settled);
        for (size_t i = 0; i < m_stages.size(); ++i) {
            const Stage& stage = *m_stages[i];
            Shadow& shadow = m_shadows[i];
            if (shadow.chain && (!stage.inBlock() || stage.consumed != shadow.consumedAt))
                shadow.chain.reset(); // its block ended: the stages after it took what came instead
            if (!stage.inBlock() || stage.held().size() <= kShadowFrom)
                continue;
            if (!shadow.chain) {
                shadow.chain = copyFrom(i + 1);
                shadow.fed = 0;
                shadow.consumedAt = stage.consumed;
            }
            shadow.chain->push(stage.held().sliced(shadow.fed));
            shadow.fed = stage.held().size();
        }
    }

    // One chain's output that went into the cleaned text: its identity and how much of it.
    struct Part {
        quint64 chain;
        const QString* settled;
        qsizetype size;
    };
    // What the text gives when it ends after `in` (nothing changes): the outputs of this chain and
    // of the shadows used, in order, then `tail`.
    void finish(QStringView in, std::vector<Part>& parts, QString& tail) const
    {
        parts.push_back(Part{m_id, &m_settled, m_settled.size()});
        QString text = in.toString();
        for (size_t i = 0; i < m_stages.size(); ++i) {
            const Stage& stage = *m_stages[i];
            if (m_shadows[i].chain && stage.blockStaysOpenWith(text)) {
                // The block and `text` end the text unchanged: the shadow has the rest.
                return m_shadows[i].chain->finish(text, parts, tail);
            }
            const std::unique_ptr<Stage> copy = stage.clone();
            QString next;
            copy->push(text, next);
            next += copy->held();
            text = std::move(next);
        }
        tail = std::move(text);
    }

private:
    struct Shadow {
        std::unique_ptr<Chain> chain;
        qsizetype fed = 0;     // how much of the block it has
        qint64 consumedAt = 0; // the stage's count when the block began
    };

    std::unique_ptr<Chain> copyFrom(size_t first) const
    {
        std::vector<std::unique_ptr<Stage>> stages;
        for (size_t i = first; i < m_stages.size(); ++i)
            stages.push_back(m_stages[i]->clone());
        return std::make_unique<Chain>(std::move(stages));
    }

    static quint64 nextId()
    {
        static std::atomic<quint64> counter{0};
        return ++counter;
    }

    std::vector<std::unique_ptr<Stage>> m_stages;
    std::vector<Shadow> m_shadows;
    QString m_settled;
    const quint64 m_id = nextId();
};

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
    std::vector<std::unique_ptr<Stage>> stages;
    if (fences) {
        stages.push_back(std::make_unique<LiteralStage>(QLatin1StringView("```html")));
        stages.push_back(std::make_unique<LiteralStage>(QLatin1StringView("```HTML")));
        stages.push_back(std::make_unique<LiteralStage>(QLatin1StringView("```")));
    }
    stages.push_back(std::make_unique<ThinkStage>());
    stages.push_back(std::make_unique<TagStage>(QLatin1StringView("html")));
    stages.push_back(std::make_unique<TagStage>(QLatin1StringView("body")));
    stages.push_back(std::make_unique<TrimStage>());
    m_chain = std::make_unique<Chain>(std::move(stages));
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
        m_chain->push(piece);
        return;
    }
    // Whether the text opens with a code fence is known from its first three characters.
    m_head += piece;
    if (m_head.size() >= 3) {
        decide(m_head.startsWith(QLatin1StringView("```")));
        m_chain->push(std::exchange(m_head, QString()));
    }
}

const QString& OllamaTextCleaner::text()
{
    if (m_previewValid)
        return m_out;
    m_previewValid = true;
    if (!m_decided) {
        m_out = clean(m_head);
        m_parts.clear();
        return m_out;
    }
    std::vector<Chain::Part> parts;
    QString tail;
    m_chain->finish(QStringView(), parts, tail);
    // The outputs only ever grow while their chain lives: what the text held of them last time
    // stays, and only what came since is copied.
    qsizetype keep = 0;
    size_t same = 0, grown = parts.size();
    for (; same < parts.size() && same < m_parts.size() && parts[same].chain == m_parts[same].chain; ++same) {
        keep += m_parts[same].size;
        if (parts[same].size != m_parts[same].size) {
            grown = same;
            break;
        }
    }
    m_out.truncate(keep);
    for (size_t i = std::min(same, grown); i < parts.size(); ++i) {
        const qsizetype from = i == grown ? m_parts[i].size : 0;
        m_out += QStringView(*parts[i].settled).sliced(from, parts[i].size - from);
    }
    m_out += tail;
    m_parts.clear();
    for (const Chain::Part& part : parts)
        m_parts.push_back(PartRecord{part.chain, part.size});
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

void OllamaStreamParser::report()
{
    if (!m_grew)
        return;
    m_grew = false;
    if (m_callbacks.onRawPartial)
        m_callbacks.onRawPartial(m_accumulated);
    if (m_callbacks.onPartial)
        m_callbacks.onPartial(m_cleaned ? m_cleaner.text() : m_accumulated);
}

void OllamaStreamParser::complete()
{
    if (m_finished)
        return;
    report();
    m_finished = true;
    // The cleaner has kept up with every piece: its text is the whole text cleaned.
    if (m_callbacks.onComplete)
        m_callbacks.onComplete(m_cleaner.text());
}

void OllamaStreamParser::fail(const Error& e)
{
    if (m_finished)
        return;
    report();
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
        if (before + reply->response->size() > m_maxTextBytes) {
            fail(OllamaService::makeRequestFailed(QStringLiteral("Generated text too long")));
            return;
        }
        m_accumulated += *reply->response;
        m_cleaner.append(*reply->response);
        // Only the new text (and the few characters before it a tag may span) is searched.
        if (!m_cleaned
            && QStringView(m_accumulated).sliced(std::max<qsizetype>(0, before - (kThinkClose.size() - 1)))
                   .contains(kThinkClose, Qt::CaseInsensitive))
            m_cleaned = true;
        m_grew = true;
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
    report();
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
