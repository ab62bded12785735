// A 20 KB overlay streamed by a loopback language-model server in 100 NDJSON lines, 5 ms apart:
// how long after the server writes its last line the generation panel's snippet holds the whole
// answer, against `curl -N` receiving the same last line. Run under scripts/headless.sh.
#include "Services/OllamaService.h"
#include "UI/Editor/OllamaGenerationPanel.h"
#include "UI/Editor/WallpaperEditorViewModel.h"
#include "Utilities/SettingsStore.h"
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"
#include "support/HttpTestServer.h"
#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Builds one NDJSON record: a compact JSON object with model "m" and the piece as "response", plus
// "done": true only when asked, ended by a newline so the reader can split the stream on line
// breaks.
std::string line(const std::string& piece, bool done)
{
    QJsonObject o{{QStringLiteral("model"), QStringLiteral("m")}, {QStringLiteral("response"), QString::fromStdString(piece)}};
    if (done)
        o.insert(QStringLiteral("done"), true);
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

// Takes the vector by value, so sorting leaves the caller's data alone; with an even count it
// returns the upper middle (four values give index 2), and with none it returns 0 so the report
// still prints.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir home;
    BenchSupport::useHome(home.path());
    const auto container = BenchSupport::openStore();
    if (!container)
        return 1;

    // Each piece is 15 + 180 + 6 = 201 bytes, so 100 pieces make 20,100 bytes; `answer` keeps them
    // joined to compute the expected snippet.
    std::vector<std::string> lines;
    std::string answer;
    for (int i = 0; i < 100; ++i) {
        const std::string piece = "<div class=\"p\">" + std::string(180, char('a' + i % 26)) + "</div>";
        answer += piece;
        lines.push_back(line(piece, i == 99));
    }
    // Steady-clock tick count of the most recent line written; it is atomic because the producer
    // writes it and main reads it after each round, and each round overwrites it, so it always
    // holds that round's final write.
    std::atomic<long long> lastWrite{0};
    HttpTestServer server;
    server.on("/api/generate", [&](const auto&) {
        HttpTestServer::Response r;
        r.chunked = true;
        r.contentType = "application/x-ndjson";
        r.producer = [&](HttpTestServer::Sink& sink) {
            for (const std::string& l : lines) {
                // The 5 ms sleep comes before every line; a failed sleep or write returns false
                // and ends the stream early.
                if (!sink.sleep(5) || !sink.write(l))
                    return false;
                // Stamped only after the write returns, so the measured gap starts once the server
                // has handed the line over.
                lastWrite = Clock::now().time_since_epoch().count();
            }
            return true;
        };
        return r;
    });
    SettingsStore::setValue(SettingsStore::Keys::ollamaBaseURL, server.baseUrl());

    // The model and prompt are set straight into the state, so generate() has a model to use
    // without any model-list request.
    auto vm = WallpaperEditorViewModel::create(std::nullopt, WallpaperProject(), &container->mainContext());
    OllamaGenerationPanel panel(vm);
    panel.show();
    OllamaService::LocalModel tiny;
    tiny.name = QStringLiteral("tiny:1b");
    vm->updateOllama([&](WallpaperEditorViewModel::OllamaState& s) {
        s.availableModels = {tiny};
        s.model = QStringLiteral("tiny:1b");
        s.prompt = QStringLiteral("clock");
    });
    // The expected snippet is the answer after the same cleaning; the handler below compares
    // lengths only, treating the snippet as complete once it is at least this long.
    const QString full = OllamaService::cleanHTML(QString::fromStdString(answer));
    std::vector<double> ours;
    for (int round = 0; round < 5; ++round) {
        long long shown = 0;
        // Connected anew each round and disconnected after it, so the lambda never outlives the
        // `shown` it captures by reference.
        auto c = QObject::connect(vm.get(), &WallpaperEditorViewModel::newHTMLElementHTMLChanged, [&] {
            // Only the first change that reaches full length is stamped; later changes in the same
            // round leave `shown` as it is.
            if (!shown && vm->newHTMLElementHTML().size() >= full.size())
                shown = Clock::now().time_since_epoch().count();
        });
        panel.generate();
        QElapsedTimer t;
        t.start();
        // Pumps events until the generation ends, with a 20 s cap per round.
        while (vm->ollama().isGenerating && t.elapsed() < 20000)
            app.processEvents(QEventLoop::AllEvents, 5);
        QObject::disconnect(c);
        // A round whose snippet never reached full length is dropped, so fewer than five figures
        // can enter the median; the count is printed beside it.
        if (shown)
            ours.push_back(std::chrono::duration<double, std::milli>(Clock::duration(shown - lastWrite)).count());
    }
    std::vector<double> peer;
    for (int round = 0; round < 5; ++round) {
        QProcess curl;
        // -N turns off curl's output buffering and -s silences progress; -d makes the request a
        // POST with body "{}".
        curl.start(QStringLiteral("curl"), {"-sN", "-d", "{}", server.baseUrl() + "/api/generate"});
        QByteArray got;
        long long received = 0;
        // The last record, compared against the end of everything read so far.
        const QByteArray last = QByteArray::fromStdString(lines.back());
        // Keeps reading while curl runs or still has unread output, and breaks as soon as the last
        // record has arrived.
        while (curl.state() != QProcess::NotRunning || curl.bytesAvailable()) {
            curl.waitForReadyRead(50);
            got += curl.readAllStandardOutput();
            if (!received && got.endsWith(last))
                received = Clock::now().time_since_epoch().count();
            if (received)
                break;
        }
        // Lets curl finish before its QProcess goes out of scope.
        curl.waitForFinished(5000);
        if (received)
            peer.push_back(std::chrono::duration<double, std::milli>(Clock::duration(received - lastWrite)).count());
    }
    // Both differences use steady-clock ticks from this one process, so ours and curl's delays
    // share one reference point.
    std::printf("ollama 20 KB stream, last piece shown after the server wrote it: ours %.2f ms, curl -N %.2f ms "
                "(medians of %zu and %zu; aim: ours within 50 ms)\n",
                median(ours), median(peer), ours.size(), peer.size());
    return 0;
}
