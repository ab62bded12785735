// The Ollama stream parser on any reply: the body fed in one piece and cut at arbitrary points
// gives the same calls, and the cleaned text kept piece by piece is the whole text cleaned.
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
    const Calls whole = run(body, {});
    const Calls pieces = run(body, cuts);
    if (whole.partials != pieces.partials || whole.raw != pieces.raw || whole.completed != pieces.completed
        || whole.errors != pieces.errors)
        FuzzSupport::violated("whole and cut bodies differ");
    if (whole.completed.size() + whole.errors.size() != 1)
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
