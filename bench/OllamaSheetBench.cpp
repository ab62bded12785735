// A 1 MB answer streamed by a loopback language-model server in 10,000 NDJSON lines into the
// "Add HTML Overlay" sheet (its editor on screen): the longest pause of the window's thread while
// the answer arrives, and the time until the generation ends, against `curl -N` receiving the same
// stream. Two answers: plain markup, and markup behind a think block that never closes (the
// cleaner holds all of it back). Run under scripts/headless.sh; aim: every pause under 50 ms.
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"
#include "Services/OllamaService.h"
#include "UI/Editor/AddHTMLOverlaySheet.h"
#include "UI/Editor/OllamaGenerationPanel.h"
#include "UI/Editor/WallpaperEditorViewModel.h"
#include "Utilities/SettingsStore.h"
#include "support/HttpTestServer.h"
#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {
std::string line(const std::string& piece, bool done)
{
    QJsonObject o{{QStringLiteral("model"), QStringLiteral("m")}, {QStringLiteral("response"), QString::fromStdString(piece)}};
    if (done)
        o.insert(QStringLiteral("done"), true);
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

// 10,000 pieces of about 100 bytes, markup with a line break now and then.
std::vector<std::string> answerLines(bool openThink)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 10000; ++i) {
        std::string piece = i % 8 == 7 ? "</span>\n" : "<span class=\"p\">";
        piece += std::string(100 - piece.size(), char('a' + i % 26));
        if (i == 0 && openThink)
            piece = "<think>" + piece.substr(7);
        lines.push_back(line(piece, i == 9999));
    }
    return lines;
}

struct Figures {
    std::vector<double> pauses, totals;
};

void print(const char* what, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return void(std::printf("  %s: no runs\n", what));
    std::printf("  %s: min %.1f median %.1f max %.1f ms\n", what, v.front(), v[v.size() / 2], v.back());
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

    std::vector<std::string> lines;
    HttpTestServer server;
    server.on("/api/generate", [&](const auto&) {
        HttpTestServer::Response r;
        r.chunked = true;
        r.contentType = "application/x-ndjson";
        r.producer = [&](HttpTestServer::Sink& sink) {
            for (const std::string& l : lines)
                if (!sink.write(l))
                    return false;
            return true;
        };
        return r;
    });
    // The sheet asks for the models each time it is shown: the one model stays chosen.
    server.on("/api/tags", [](const auto&) { return HttpTestServer::Response::json(R"({"models":[{"name":"tiny:1b"}]})"); });
    SettingsStore::setValue(SettingsStore::Keys::ollamaBaseURL, server.baseUrl());

    for (const bool openThink : {false, true}) {
        lines = answerLines(openThink);
        Figures ours, peer;
        const int rounds = 3;
        for (int round = 0; round < rounds; ++round) {
            auto vm = WallpaperEditorViewModel::create(std::nullopt, WallpaperProject(), &container->mainContext());
            AddHTMLOverlaySheet sheet(vm, nullptr);
            sheet.show();
            OllamaService::LocalModel tiny;
            tiny.name = QStringLiteral("tiny:1b");
            vm->updateOllama([&](WallpaperEditorViewModel::OllamaState& s) {
                s.availableModels = {tiny};
                s.model = QStringLiteral("tiny:1b");
                s.prompt = QStringLiteral("clock");
            });
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 500 || vm->ollama().isLoadingModels)
                app.processEvents(QEventLoop::AllEvents, 5);
            // The longest time between two turns of the window thread's event loop.
            QElapsedTimer beat;
            double longest = 0;
            QTimer heartbeat;
            heartbeat.setInterval(0);
            QObject::connect(&heartbeat, &QTimer::timeout, [&] {
                longest = std::max(longest, beat.nsecsElapsed() / 1e6);
                beat.restart();
            });
            QElapsedTimer total;
            total.start();
            beat.start();
            heartbeat.start();
            sheet.findChild<OllamaGenerationPanel*>()->generate();
            while (vm->ollama().isGenerating && total.elapsed() < 600000)
                app.processEvents(QEventLoop::AllEvents, 5);
            heartbeat.stop();
            ours.pauses.push_back(longest);
            ours.totals.push_back(total.nsecsElapsed() / 1e6);
            if (round == 0)
                std::printf("%s: the editor holds %lld characters%s\n", openThink ? "behind an open think block" : "plain markup",
                            qlonglong(sheet.editor()->document()->characterCount()), vm->ollama().answerCut ? " (answer cut)" : "");

            // The peer, interleaved: curl receiving the same stream.
            QElapsedTimer t;
            t.start();
            QProcess curl;
            curl.start(QStringLiteral("curl"), {"-sN", "-o", "/dev/null", "-d", "{}", server.baseUrl() + "/api/generate"});
            curl.waitForFinished(60000);
            peer.totals.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("1 MB in 10,000 pieces, %s (aim: every pause under 50 ms):\n", openThink ? "behind an open think block" : "plain markup");
        print("ours, longest pause of the window thread", ours.pauses);
        print("ours, whole answer shown", ours.totals);
        print("curl -N, whole answer received", peer.totals);
    }
    return 0;
}
