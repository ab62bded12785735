// The "Generate with Ollama" panel against a language-model server on the loopback interface.
#include "../EditorFixtures.h"

#include "Services/OllamaService.h"
#include "Services/OllamaStream.h"
#include "UI/Editor/AddHTMLOverlaySheet.h"
#include "UI/Editor/OllamaGenerationPanel.h"
#include "Utilities/SettingsStore.h"
#include "support/HttpTestServer.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

namespace {

using Response = HttpTestServer::Response;
using VM = WallpaperEditorViewModel;

// Builds one NDJSON line for the fake server: a compact object with model "m" and the piece as
// "response". The "done" key is added only when asked, so only the last line of a reply carries
// it. No newline is appended; each caller adds its own separator.
std::string ndjson(const char* piece, bool done = false)
{
    QJsonObject o{{QStringLiteral("model"), QStringLiteral("m")}, {QStringLiteral("response"), QString::fromUtf8(piece)}};
    if (done)
        o.insert(QStringLiteral("done"), true);
    // Compact output has no newlines inside the object, so each object stays on a single line of
    // the stream.
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Each test gets a local fake Ollama server, settings that point the service at it, an editor
// project with one red image layer, and a shown panel over that editor's view model.
class OllamaPanelTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // Only the first model has "details"; the tests expect that one to be chosen by default
        // and to show the vision badge and the family, size and quantization.
        server.on("/api/tags", [](const auto&) {
            return Response::json(R"({"models":[
                {"name":"llava:7b","details":{"family":"llama","parameter_size":"7B","quantization_level":"Q4_0"}},
                {"name":"tiny:1b"}]})");
        });
        // A fenced answer in NDJSON lines cut across reads, with CRLF and a blank line.
        server.on("/api/generate", [](const auto&) {
            // The first object is followed by "\r\n" and the second by "\n\n", so the parser has
            // to accept CRLF endings and skip a blank line.
            const std::string all = ndjson("```html\n") + "\r\n" + ndjson("<div class=\"neon\">") + "\n\n"
                                    + ndjson("glow</div>\n```", true) + "\n";
            // Cut at bytes 17 and 57: byte 17 falls inside the first object's "response" key, and
            // byte 57 falls inside the second object (bytes 38 to 84). Neither read ends on a line
            // boundary.
            return Response::chunks({all.substr(0, 17), all.substr(17, 40), all.substr(57)}, 20);
        });
        // Points the Ollama base URL at the local server, so every request in these tests stays on
        // the loopback interface.
        ASSERT_TRUE(SettingsStore::setValue(SettingsStore::Keys::ollamaBaseURL, server.baseUrl()));
        // A 64 by 36 solid red still. The captured canvas is later checked at 1920 by 1080 with
        // red at its centre.
        const QString still = image(QStringLiteral("still.png"), QColor(250, 10, 10), 64, 36);
        vm = editor(project(QStringLiteral("Ollama"), {media(EditorLayer::Kind::image, QUrl::fromLocalFile(still))}));
        panel = std::make_unique<OllamaGenerationPanel>(vm);
        panel->resize(520, 560);
        panel->show();
        // Visibility checks and grabs need the window to be on screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    void TearDown() override
    {
        // The service is a shared instance that outlives each test, and one test lowers its
        // timeout to 1000 ms, so the value is put back here.
        OllamaService::shared().setRequestTimeoutMs(60000);
        // The panel holds the view model and must go before the base fixture tears the editor
        // down.
        panel.reset();
        EditorTest::TearDown();
    }
    void loadModels()
    {
        // Loading the models is asynchronous; the wait ends when the view model clears its loading
        // flag, or fails after 10 s.
        panel->refreshModels();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->ollama().isLoadingModels; }, 10000));
    }
    QPushButton* button(const QString& text) const
    {
        // Matches on the button's visible text and returns nullptr when nothing matches.
        for (QPushButton* b : panel->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    QLabel* label(const char* name) const { return panel->findChild<QLabel*>(QLatin1String(name)); }
    // Types the prompt, generates, and waits for the end; the request body the server got.
    QJsonObject generate(const QString& prompt)
    {
        // Clearing the recorded requests makes lastRequest return the body of this generation
        // only.
        server.clearRequests();
        panel->promptField()->clear();
        QTest::keyClicks(panel->promptField(), prompt);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and this helper
        // returns a value.
        EXPECT_TRUE(panel->generateButton()->isEnabled());
        QTest::mouseClick(panel->generateButton(), Qt::LeftButton);
        // The 70 s wait is longer than the 60 s timeout that TearDown restores, so a stalled
        // stream ends by its own timeout first.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !vm->ollama().isGenerating; }, 70000));
        // If no request arrived, or its body is not JSON, this yields an empty object.
        return QJsonDocument::fromJson(QByteArray::fromStdString(server.lastRequest("/api/generate").body)).object();
    }
    static void keepShot(QWidget* widget, const QString& name)
    {
        // Screenshots are written only when this environment variable names a directory; otherwise
        // the helper does nothing.
        const QString dir = qEnvironmentVariable("CORVANA_SHOTS_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(100); // let the layout settle before the picture
        widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    HttpTestServer server;
    std::shared_ptr<VM> vm;
    std::unique_ptr<OllamaGenerationPanel> panel;
};

TEST_F(OllamaPanelTest, AVisionModelGetsTheCanvasCaptureAndTheSnippetStreamsIn)
{
    loadModels();
    // Both entries from /api/tags are listed, including the one without details.
    ASSERT_EQ(panel->modelPicker()->count(), 2);
    EXPECT_EQ(vm->ollama().model, QStringLiteral("llava:7b"));
    EXPECT_TRUE(label("visionBadge")->isVisible());
    // The three detail fields are joined by four spaces.
    EXPECT_EQ(label("modelDetails")->text().split(QStringLiteral("    ")),
              (QStringList{QStringLiteral("llama"), QStringLiteral("7B"), QStringLiteral("Q4_0")}));
    // The button stays disabled while the prompt is empty, even with a model chosen.
    EXPECT_FALSE(panel->generateButton()->isEnabled()); // no prompt yet

    QTest::mouseClick(button(QStringLiteral("Capture Canvas")), Qt::LeftButton);
    ASSERT_TRUE(vm->ollama().screenshotImage.has_value());
    keepShot(panel.get(), QStringLiteral("ollama-panel"));

    // The padding spaces are checked below: the prompt reaches the server untrimmed, after the
    // built-in instructions.
    const QJsonObject body = generate(QStringLiteral("  neon  "));
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("llava:7b"));
    EXPECT_EQ(body.value(QStringLiteral("stream")), QJsonValue(true));
    // The options object holds the temperature and nothing else.
    EXPECT_EQ(body.value(QStringLiteral("options")).toObject(), (QJsonObject{{QStringLiteral("temperature"), 0.2}}));
    const QString prompt = body.value(QStringLiteral("prompt")).toString();
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("You are a UI generator for a desktop wallpaper overlay."))) << prompt.left(80).toStdString();
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("  neon  ")));
    const QJsonArray images = body.value(QStringLiteral("images")).toArray();
    ASSERT_EQ(images.size(), 1);
    // The capture travels as base64-encoded PNG data.
    const QImage sent = QImage::fromData(QByteArray::fromBase64(images[0].toString().toLatin1()), "PNG");
    EXPECT_EQ(sent.size(), QSize(1920, 1080));
    const QColor centre = sent.pixelColor(960, 540); // the first image layer, stretched
    EXPECT_NEAR(centre.red(), 250, 4);
    EXPECT_NEAR(centre.green(), 10, 4);
    // The streamed text "```html\n<div class=\"neon\">glow</div>\n```" arrives with its fence
    // lines and the final newline removed.
    EXPECT_EQ(vm->newHTMLElementHTML(), QStringLiteral("<div class=\"neon\">glow</div>"));
    EXPECT_FALSE(vm->ollama().error.has_value());
    EXPECT_TRUE(panel->generateButton()->isEnabled());
}

TEST_F(OllamaPanelTest, NoImagesForAModelWithoutVisionOrWithSendingOff)
{
    loadModels();
    QTest::mouseClick(button(QStringLiteral("Capture Canvas")), Qt::LeftButton);
    ASSERT_TRUE(vm->ollama().screenshotImage.has_value());

    // The notice exists while sending is on, but stays hidden.
    ASSERT_NE(label("imagesWithheld"), nullptr);
    EXPECT_FALSE(label("imagesWithheld")->isVisible());
    // With sending off the panel says so under the image buttons (the next time it is shown).
    ASSERT_TRUE(SettingsStore::setValue(SettingsStore::Keys::ollamaSendScreenshot, false));
    panel->hide();
    panel->show();
    ASSERT_TRUE(label("imagesWithheld")->isVisible());
    EXPECT_TRUE(label("imagesWithheld")->text().contains(QStringLiteral("\"Send screenshot to multimodal models\" is off")));
    // The notice's top edge sits lower in the panel than the Capture Canvas button.
    EXPECT_GT(label("imagesWithheld")->mapTo(panel.get(), QPoint()).y(),
              button(QStringLiteral("Capture Canvas"))->mapTo(panel.get(), QPoint()).y());
    keepShot(panel.get(), QStringLiteral("ollama-panel-images-withheld"));
    // With sending off, the request body has no "images" key at all, even though a capture is
    // held.
    EXPECT_FALSE(generate(QStringLiteral("clock")).contains(QStringLiteral("images")));
    ASSERT_TRUE(SettingsStore::setValue(SettingsStore::Keys::ollamaSendScreenshot, true));
    panel->hide();
    panel->show();
    EXPECT_FALSE(label("imagesWithheld")->isVisible());
    EXPECT_TRUE(generate(QStringLiteral("clock")).contains(QStringLiteral("images")));

    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so the signal
    // is emitted by hand to reach the panel's handler.
    panel->modelPicker()->setCurrentIndex(1);
    Q_EMIT panel->modelPicker()->activated(1);
    EXPECT_EQ(vm->ollama().model, QStringLiteral("tiny:1b"));
    EXPECT_FALSE(label("visionBadge")->isVisible());
    // For a model without the badge, the whole image input area is hidden.
    EXPECT_FALSE(panel->findChild<QWidget*>(QStringLiteral("visionInput"))->isVisible());
    const QJsonObject body = generate(QStringLiteral("clock"));
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("tiny:1b"));
    EXPECT_FALSE(body.contains(QStringLiteral("images")));
}

TEST_F(OllamaPanelTest, FailuresShowRedTextAndEnableTheButtonAgain)
{
    loadModels();
    // A 500 reply whose body is not valid UTF-8; the panel reports only "HTTP error".
    server.on("/api/generate", [](const auto&) { return Response::text("\xff\xfe broken", 500); });
    generate(QStringLiteral("clock"));
    EXPECT_EQ(vm->ollama().error, QStringLiteral("HTTP error"));
    EXPECT_TRUE(label("ollamaError")->isVisible());
    EXPECT_EQ(label("ollamaError")->text(), QStringLiteral("HTTP error"));
    EXPECT_TRUE(panel->generateButton()->isEnabled());

    // A stream that ends without "done", and one that stalls: the text received stays in the
    // editor, the error shows in red, the button comes back.
    OllamaService::shared().setRequestTimeoutMs(1000);
    // A single line without "done", after which the chunked reply ends.
    server.on("/api/generate", [](const auto&) { return Response::chunks({ndjson("<b>half") + "\n"}); });
    generate(QStringLiteral("clock"));
    // The text received before the early end stays in the snippet.
    EXPECT_EQ(vm->newHTMLElementHTML(), QStringLiteral("<b>half"));
    EXPECT_EQ(label("ollamaError")->text(), OllamaStreamParser::endedEarly().description);
    EXPECT_TRUE(label("ollamaError")->isVisible());
    EXPECT_TRUE(panel->generateButton()->isEnabled());

    server.on("/api/generate", [](const auto&) {
        Response res;
        res.chunked = true;
        // Writes one line, then holds the connection open far longer than the 1000 ms timeout set
        // above, so the client's timeout ends the request.
        res.producer = [](HttpTestServer::Sink& sink) {
            sink.write(ndjson("<i>stuck") + "\n");
            sink.sleep(60000); // woken when the server stops
            return false;
        };
        return res;
    });
    generate(QStringLiteral("clock"));
    EXPECT_EQ(vm->newHTMLElementHTML(), QStringLiteral("<i>stuck"));
    EXPECT_EQ(label("ollamaError")->text(), QStringLiteral("The request timed out."));
    EXPECT_TRUE(label("ollamaError")->isVisible());
    EXPECT_TRUE(panel->generateButton()->isEnabled());
    keepShot(panel.get(), QStringLiteral("ollama-panel-timed-out"));

    // The server gone: no models, the list's error in red, nothing to generate with.
    server.stop();
    // With the server stopped, the model list request fails instead of returning models.
    loadModels();
    EXPECT_TRUE(vm->ollama().availableModels.isEmpty());
    EXPECT_TRUE(button(QStringLiteral("Retry"))->isVisible());
    EXPECT_TRUE(label("ollamaModelsError")->isVisible());
    EXPECT_FALSE(label("ollamaModelsError")->text().isEmpty());
    // With no model, Generate stays disabled even though a prompt is typed.
    EXPECT_FALSE(panel->generateButton()->isEnabled());
    keepShot(panel.get(), QStringLiteral("ollama-panel-no-server"));
}

TEST_F(OllamaPanelTest, AStreamOutlivingThePanelFinishesInTheSharedState)
{
    loadModels();
    server.on("/api/generate", [](const auto&) {
        return Response::chunks({ndjson("<p>slow") + "\n", ndjson("ly</p>", true) + "\n"}, 300);
    });
    QTest::keyClicks(panel->promptField(), QStringLiteral("clock"));
    QTest::mouseClick(panel->generateButton(), Qt::LeftButton);
    // Checked right after the click: generation is already marked as running in the view model.
    ASSERT_TRUE(vm->ollama().isGenerating);
    // The stream's state lives in the shared view model, not in the panel, so the reply must still
    // complete after the panel is destroyed.
    panel.reset(); // the sheet's window closes mid-stream
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->ollama().isGenerating; }, 10000));
    // Both pieces, received after the panel was gone, are joined into the snippet.
    EXPECT_EQ(vm->newHTMLElementHTML(), QStringLiteral("<p>slowly</p>"));
    EXPECT_FALSE(vm->ollama().error.has_value());
}

// A long answer in many pieces: the sheet's editor takes each piece at its end instead of laying
// the whole text out again, and stops at the snippet's limit, saying so.
TEST_F(OllamaPanelTest, ALongAnswerGrowsTheSheetsEditorAtItsEndUpToTheLimit)
{
    loadModels();
    // A const int with a constant initializer, so the capture-less lambda below can read it.
    const int pieces = 700; // 700 KB, beyond the 512 KB limit
    server.on("/api/generate", [](const auto&) {
        std::vector<std::string> lines;
        for (int i = 0; i < pieces; ++i) {
            // Each piece is exactly 1000 characters: the 16-character opening tag, plus 979 copies
            // of one letter (cycling a to z), plus the 5 characters "</p>\n". The 700 pieces total
            // 700,000 characters.
            std::string piece = "<p class=\"line\">" + std::string(1000 - 21, char('a' + i % 26)) + "</p>\n";
            lines.push_back(ndjson(piece.c_str(), i + 1 == pieces) + "\n");
        }
        return Response::chunks(lines);
    });
    // A real sheet with no parent. It contains its own generation panel, which is found below with
    // findChild.
    AddHTMLOverlaySheet sheet(vm, nullptr);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    int replacements = 0, changes = 0;
    // contentsChange passes the position, the number of characters removed and the number added. A
    // removal over 1000 characters means more than the tail was replaced.
    QObject::connect(sheet.editor()->document(), &QTextDocument::contentsChange, &sheet, [&](int, int removed, int) {
        ++changes;
        if (removed > 1000)
            ++replacements; // more than the text held back at the end was taken away
    });
    // The prompt is set in the view model, and generate() is called directly, with no typing or
    // clicking.
    vm->updateOllama([](VM::OllamaState& st) { st.prompt = QStringLiteral("lines"); });
    sheet.findChild<OllamaGenerationPanel*>()->generate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->ollama().isGenerating; }, 60000));
    EXPECT_FALSE(vm->ollama().error.has_value()) << vm->ollama().error.value_or(QString()).toStdString();
    // The 512 KB shown arrive in slices of the reply (32 KB each), one change of the editor each.
    EXPECT_GE(changes, 10) << "the answer grows as it arrives";
    EXPECT_LE(replacements, 1) << "only the default snippet was replaced, by the first piece";
    // The snippet is cut to exactly the panel's maximum length, well below the 700,000 characters
    // sent.
    EXPECT_EQ(vm->newHTMLElementHTML().size(), OllamaGenerationPanel::maximumSnippetLength);
    // The editor shows the same text that the view model holds.
    EXPECT_EQ(sheet.editor()->toPlainText(), vm->newHTMLElementHTML());
    EXPECT_TRUE(vm->ollama().answerCut);
    QLabel* notice = sheet.findChild<QLabel*>(QStringLiteral("ollamaCutNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("The answer is longer than 512 KB: only its first 512 KB are kept."));
    keepShot(&sheet, QStringLiteral("ollama-sheet-cut"));

    // The person's own edit still goes to the snippet.
    QTextCursor end(sheet.editor()->document());
    // The cursor is put at the end so the typed "!" is appended, not inserted at the start.
    end.movePosition(QTextCursor::End);
    sheet.editor()->setTextCursor(end);
    QTest::keyClicks(sheet.editor(), QStringLiteral("!"));
    EXPECT_TRUE(vm->newHTMLElementHTML().endsWith(QLatin1Char('!')));
}

}
