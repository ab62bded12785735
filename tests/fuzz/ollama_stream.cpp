// The Ollama stream parser on any reply: fed byte by byte it reports after every line that brings
// text; fed in one piece or cut at arbitrary points it reports some of those same texts, in order,
// always the last, and ends the same way. The cleaned text kept piece by piece is the whole text
// cleaned.
#include "FuzzSupport.h"
#include "Services/OllamaService.h"
#include "Services/OllamaStream.h"

#include <QStringList>

namespace {
struct Calls {
    QStringList partials, raw, completed;
    QStringList errors;
};

Calls run(const QByteArray& body, const std::vector<qsizetype>& cuts)
{
    Calls calls;
    OllamaStreamParser parser({[&](const QString& t) { calls.partials << t; }, [&](const QString& t) { calls.completed << t; },
                               [&](const Error& e) { calls.errors << e.description; }, [&](const QString& t) { calls.raw << t; }},
                              1 << 16);
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        parser.feed(body.mid(from, cut - from));
        from = cut;
    }
    parser.feed(body.mid(from));
    parser.finishStream();
    return calls;
}

// `some` is a part of `all`, in the same order, and ends where `all` ends.
bool reportsSomeInOrder(const QStringList& some, const QStringList& all)
{
    if (some.isEmpty() != all.isEmpty() || (!some.isEmpty() && some.last() != all.last()))
        return false;
    qsizetype at = 0;
    for (const QString& text : some) {
        while (at < all.size() && all[at] != text)
            ++at;
        if (at++ == all.size())
            return false;
    }
    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSupport::ensureApplication();
    if (size < 1)
        return 0;
    // The first byte chooses the cut points.
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    std::vector<qsizetype> cuts;
    const unsigned step = data[0] % 16 + 1;
    for (qsizetype at = step; at < body.size(); at += step + (at % 3))
        cuts.push_back(at);
    std::vector<qsizetype> everyByte;
    for (qsizetype at = 1; at < body.size(); ++at)
        everyByte.push_back(at);
    const Calls perLine = run(body, everyByte);
    for (const Calls& other : {run(body, {}), run(body, cuts)}) {
        if (other.completed != perLine.completed || other.errors != perLine.errors)
            FuzzSupport::violated("whole and cut bodies end differently");
        if (!reportsSomeInOrder(other.partials, perLine.partials) || !reportsSomeInOrder(other.raw, perLine.raw))
            FuzzSupport::violated("whole and cut bodies report other texts");
    }
    if (perLine.completed.size() + perLine.errors.size() != 1)
        FuzzSupport::violated("not exactly one of completion and error");

    // The incremental cleaner against cleaning in one go, on the body read as text in pieces.
    const QString text = QString::fromUtf8(body);
    OllamaTextCleaner cleaner;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        if (cut > text.size())
            break;
        cleaner.append(QStringView(text).sliced(from, cut - from));
        from = cut;
        if (cleaner.text() != OllamaService::cleanHTML(text.left(cut)))
            FuzzSupport::violated("piece-by-piece cleaning differs", text.left(cut));
    }
    cleaner.append(QStringView(text).sliced(from));
    if (cleaner.text() != OllamaService::cleanHTML(text))
        FuzzSupport::violated("piece-by-piece cleaning differs", text);
    return 0;
}
