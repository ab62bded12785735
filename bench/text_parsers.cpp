// The text paths that see outside input on the main thread: the Ollama stream parser (pieces of a
// generation, cleaned piece by piece once a think block has closed) and the overlay sanitiser on
// a megabyte of each construct it removes, left unclosed. Prints times; the parser's time per
// piece must stay flat as the piece count grows.
#include "Services/OllamaStream.h"
#include "Utilities/ContentGuardrails.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {
QByteArray line(const QString& response)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("model"), QStringLiteral("m")}, {QStringLiteral("response"), response}})
               .toJson(QJsonDocument::Compact)
        + '\n';
}

// A reply of `pieces` pieces: a short think block, then a fenced snippet written a few
// characters at a time.
double parseMs(int pieces, qsizetype* finalSize)
{
    QByteArray body = line(QStringLiteral("<think>plan the clock</think>\n```html\n"));
    const QString words[] = {QStringLiteral("<div "), QStringLiteral("class=\"c\">"), QStringLiteral("tick "),
                             QStringLiteral("</div>\n"), QStringLiteral("<span>"), QStringLiteral("12:00</span>")};
    for (int i = 0; i < pieces; ++i)
        body += line(words[i % 6]);
    body += line(QStringLiteral("\n```")) + QByteArray("{\"done\":true}\n");
    qsizetype partialBytes = 0;
    OllamaStreamParser parser({[&](const QString& t) { partialBytes += t.size(); }, [&](const QString& t) { *finalSize = t.size(); },
                               [](const Error&) {}, {}},
                              2 << 20);
    QElapsedTimer timer;
    timer.start();
    // As a server sends it: a line per network read.
    qsizetype from = 0;
    while (from < body.size()) {
        const qsizetype end = body.indexOf('\n', from) + 1;
        parser.feed(body.mid(from, end - from));
        from = end;
    }
    parser.finishStream();
    return timer.nsecsElapsed() / 1e6;
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("Ollama stream parser (cleaned partial per piece)\n");
    std::printf("%10s %12s %14s %12s\n", "pieces", "ms", "us per piece", "final chars");
    for (int pieces : {10000, 20000, 40000}) {
        qsizetype size = 0;
        double best = 1e18;
        for (int run = 0; run < 3; ++run)
            best = std::min(best, parseMs(pieces, &size));
        std::printf("%10d %12.1f %14.2f %12lld\n", pieces, best, best * 1000 / pieces, (long long)size);
    }

    std::printf("\nOverlay sanitiser, 1 MB of one unclosed construct\n");
    std::printf("%-36s %10s %12s\n", "construct", "ms", "chars out");
    for (const char* unit : {"<script src=\"http://a.test/x.js\">", "<link ", " on", "@import ", "url(http:",
                             " href=\"javascript:", "<div onclick=\"a()\" style=\"background:url(https://a.test/i.png)\">t</div>"}) {
        QString html = QStringLiteral("<h1>Clock</h1>\n");
        while (html.size() < (1 << 20))
            html += QString::fromLatin1(unit);
        QElapsedTimer timer;
        timer.start();
        const QString out = ContentGuardrails::sanitizeHTML(html);
        std::printf("%-36.36s %10.1f %12lld\n", unit, timer.nsecsElapsed() / 1e6, (long long)out.size());
    }
    return 0;
}
