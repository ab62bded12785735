// The editor window on the real store, the real engine and media made by ffmpeg.
#include "../EditorFixtures.h"

#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Platform/Log.h"
#include "UI/Components/EditorPillButton.h"
#include "UI/Components/LayerPlaybackControlBar.h"
#include "UI/Components/RenderingOverlay.h"
#include "UI/Editor/AddHTMLOverlaySheet.h"
#include "UI/Editor/CanvasView.h"
#include "UI/Editor/OllamaGenerationPanel.h"
#include "UI/Editor/OverlayHTML.h"
#include "UI/Editor/WallpaperEditorView.h"
#include "Services/Library.h"
#include "Services/WallpaperProjects.h"
#include "Models/WallpaperData.h"
#include "Models/WallpaperFields.h"
#include "UI/Editor/EditorWindowOpening.h"
#include "Utilities/ScreensaverStateWriter.h"
#include "support/HttpTestServer.h"
#include "support/XMonitors.h"

#include <QDir>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

namespace {

// A fixture built on EditorTest that drives the wallpaper editor through its widgets and its view
// model, then checks the results in the store, on disk, in the log and in the shared video player.
// SetUp runs the base setup first and only then points the log sink at a file inside that test's
// home folder, so log() reads back just the lines written by that test. TearDown works in the
// reverse order: it stops the shared VideoWallpaperManager and detaches the log file before the
// base teardown runs. The helpers find the editor view inside a window, press toolbar buttons by
// title, sample the canvas pixel under a canvas point, compare colours within a tolerance and list
// the files in RenderedComposites. The tests cover adding overlay elements and saving versions,
// applying plain and blended media, the import panel, fetching remote stills and refusing
// marketplace media, and which monitor the editor opens on.
class EditorWindowTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
    }
    void TearDown() override
    {
        VideoWallpaperManager::shared().stopAll(false);
        LogSink::setFilePath(QString());
        EditorTest::TearDown();
    }
    // Returns an empty string when the file cannot be opened, so a later contains() check just
    // fails and the test keeps running.
    QString log() const
    {
        QFile f(home.path() + QStringLiteral("/corvana.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // findChild returns the first WallpaperEditorView under the window, or null when there is
    // none; callers check for null themselves.
    static WallpaperEditorView* viewOf(QWidget* window) { return window->findChild<WallpaperEditorView*>(); }
    // An ASSERT inside a void helper returns only from the helper, so the calling test goes on
    // after a missing button; the title is streamed into the message to say which button was
    // missing.
    static void click(WallpaperEditorView* view, const QString& title)
    {
        EditorPillButton* button = view->toolbarButton(title);
        ASSERT_NE(button, nullptr) << title.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Counts the spontaneous and other show and hide events a widget receives.
    struct ShowHideCounter : QObject {
        int shows = 0, hides = 0;
        // Returning false lets every event carry on to the watched widget. Each comparison adds 1
        // on a match and 0 otherwise.
        bool eventFilter(QObject*, QEvent* e) override
        {
            shows += e->type() == QEvent::Show;
            hides += e->type() == QEvent::Hide;
            return false;
        }
    };
    // The colour the canvas shows at a point of the canvas (in canvas pixels).
    static QColor canvasColorAt(WallpaperEditorView* view, QPointF canvasPoint)
    {
        // The canvas point is scaled by the fit's display scale to get widget coordinates, then by
        // the grabbed image's device pixel ratio to get image pixels. With a scale of 0.5 and a
        // ratio of 2, the point (320, 180) is read at pixel (320, 180); with a ratio of 1 it is
        // read at (160, 90). The point is measured from the top-left corner of the canvas box.
        auto* canvas = view->findChild<CanvasView*>();
        const double s = canvas->fit().displayScale;
        const QImage picture = canvas->canvasBox()->grab().toImage();
        const QPointF at = canvasPoint * s * picture.devicePixelRatio();
        return picture.pixelColor(at.toPoint());
    }
    // Compares red, green and blue separately and ignores alpha. (0, 170, 90) against (10, 160,
    // 100) differs by at most 10 in each channel, so it counts as near under the default tolerance
    // of 24.
    static bool near(const QColor& a, const QColor& b, int tolerance = 24)
    {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
            && std::abs(a.blue() - b.blue()) <= tolerance;
    }
    // Only file names are returned, not full paths. If the folder does not exist the list is
    // empty, which is how tests check that nothing was rendered.
    QStringList composites() const
    {
        return QDir(home.supportFolder() + QStringLiteral("/RenderedComposites")).entryList(QDir::Files);
    }
};

TEST_F(EditorWindowTest, AddAnOverlayElementAndSaveAVersion)
{
    const QString clip = video("clip.mp4", 320, 180, 0.5);
    Wallpaper* w = addWallpaper(QStringLiteral("Clip"), QUrl::fromLocalFile(clip));
    // A QPointer becomes null when the window is destroyed, so ASSERT_TRUE here also catches a
    // failed open.
    QPointer<QWidget> window = EditorWindowOpening::openEditorWindow(w);
    ASSERT_TRUE(window);
    WallpaperEditorView* view = viewOf(window);
    ASSERT_NE(view, nullptr);
    // The widgets have to be exposed before their visibility and screenshots mean anything.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // A wallpaper that has an id gets a versions strip. With nothing selected, the inspector shows
    // only its placeholder.
    EXPECT_NE(view->versionsStrip(), nullptr);
    EXPECT_TRUE(view->inspectorPane()->findChild<QWidget*>(QStringLiteral("inspectorPlaceholder")));
    keepShot(window, QStringLiteral("editor"));

    // The sheet is created only when it is needed, so the wait checks that the pointer exists
    // before it asks whether the sheet is visible.
    click(view, QStringLiteral("AI Generate"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->addHTMLSheet() && view->addHTMLSheet()->isVisible(); }));
    AddHTMLOverlaySheet* sheet = view->addHTMLSheet();
    EXPECT_EQ(sheet->editor()->toPlainText(), WallpaperEditorViewModel::defaultHTMLSnippet());
    keepShot(sheet, QStringLiteral("add-html-sheet"));
    // Blank text cannot be added; the text typed is kept for the next time.
    sheet->editor()->setPlainText(QStringLiteral("  \n "));
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    sheet->editor()->setPlainText(WallpaperEditorViewModel::defaultHTMLSnippet());
    ASSERT_TRUE(sheet->addButton()->isEnabled());
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    // Adding closes the sheet, and the model's view-state flag has to be cleared along with it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }));
    EXPECT_FALSE(view->model()->viewState().showingAddHTMLSheet);
    ASSERT_EQ(view->model()->htmlElements().size(), 1);

    // The test checks the version straight after the click, so Save has to write it without any
    // waiting.
    click(view, QStringLiteral("Save"));
    ASSERT_EQ(w->versions().size(), 1);
    EXPECT_TRUE(log().contains(QStringLiteral("saved overlay version on matched wallpaper by id; versions=1")));
    const QString overlay = *w->versions().first()->overlayHTML();
    // An element added without a position gets this box in the saved overlay: 40 pixels in from
    // the left and the top, 200 by 100.
    EXPECT_TRUE(overlay.contains(QStringLiteral("left:40px;top:40px;width:200px;height:100px;")));

    // The layers pane hides and comes back; the canvas pane takes the room.
    click(view, QStringLiteral("Layers"));
    // The same toolbar button toggles the pane, so two clicks bring it back.
    EXPECT_FALSE(view->layersPane()->isVisible());
    click(view, QStringLiteral("Layers"));
    EXPECT_TRUE(view->layersPane()->isVisible());
    window->close();
}

TEST_F(EditorWindowTest, SelectingAVideoShowsThePlaybackBarAndTheGroundClearsIt)
{
    const QString clip = video("clip.mp4", 320, 180, 0.5);
    // Layer 0 is the video and layer 1 is the web element; the ids below are taken in that order.
    auto p = project(QStringLiteral("T"), {media(EditorLayer::Kind::video, QUrl::fromLocalFile(clip)), web("<b>x</b>")});
    // std::nullopt means the view has no wallpaper id. The view is built directly here, with no
    // editor window around it.
    WallpaperEditorView view(std::nullopt, p, &context());
    view.resize(1200, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.versionsStrip(), nullptr); // no wallpaper id: no strip
    // Selection goes through the model, and the view has to build the playback bar for a video
    // layer.
    view.model()->setSelectedLayerId(p.layers[0].id());
    ASSERT_NE(view.playbackBar(), nullptr);
    EXPECT_TRUE(view.playbackBar()->isVisible());
    view.model()->setSelectedLayerId(p.layers[1].id());
    // Selecting a web layer does not just hide the bar, it destroys it, so the getter returns
    // null. The inspector switches to the HTML editor.
    EXPECT_EQ(view.playbackBar(), nullptr);
    EXPECT_TRUE(view.inspectorPane()->findChild<QWidget*>(QStringLiteral("WebLayerHTMLEditor")));
    // A click 5 pixels in from the pane's corner lands on the background, which clears the
    // selection and brings the inspector back to its placeholder.
    QTest::mouseClick(view.canvasPane(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(view.model()->selectedLayerId());
    EXPECT_TRUE(view.inspectorPane()->findChild<QWidget*>(QStringLiteral("inspectorPlaceholder")));
}

TEST_F(EditorWindowTest, ApplyingAPlainVideoPlaysTheSourceWithTheOverlay)
{
    const QString clip = video("plain.mp4", 320, 180, 0.5);
    Wallpaper* w = addWallpaper(QStringLiteral("Plain"), QUrl::fromLocalFile(clip));
    // Built from a stored wallpaper, so Apply can save a version against its id.
    WallpaperEditorView view(w->id(), WallpaperProjects::projectFor(*w), &context());
    view.resize(1200, 800);
    view.show();
    view.model()->addHTMLElement(QStringLiteral("<p>hi</p>"));
    // A plain video with an HTML overlay needs no compositing: the player is expected to load the
    // source file directly.
    click(&view, QStringLiteral("Apply"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return VideoWallpaperManager::shared().currentURL() == QUrl::fromLocalFile(clip); }, 15000));
    // Nothing may be written to RenderedComposites, which shows that no render ran.
    EXPECT_TRUE(composites().isEmpty());
    ASSERT_EQ(w->versions().size(), 1);
    const QString overlay = *w->versions().first()->overlayHTML();
    // Polls the screensaver state file for up to 10 seconds. A file that is missing or has no
    // displays means keep waiting. Every display entry must carry exactly the saved overlay HTML
    // and a video URL that names plain.mp4.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QFile f(ScreensaverStateWriter::stateFilePath());
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QJsonObject displays = QJsonDocument::fromJson(f.readAll()).object().value("displays").toObject();
        if (displays.isEmpty())
            return false;
        for (const QJsonValue& d : displays)
            if (d.toObject().value("overlayHTML").toString() != overlay
                || !d.toObject().value("videoURL").toString().contains(QStringLiteral("plain.mp4")))
                return false;
        return true;
    }, 10000));
}

TEST_F(EditorWindowTest, AMultiplyVideoIsRenderedCopiedSavedAndPlayed)
{
    const QString clip = video("multiply.mp4", 320, 180, 0.5);
    Wallpaper* w = addWallpaper(QStringLiteral("Blend"), QUrl::fromLocalFile(clip));
    WallpaperProject p = WallpaperProjects::projectFor(*w);
    // A one-second duration keeps the render short.
    p.duration = 1;
    LayerProperties props = p.layers[0].properties();
    // The multiply blend mode is what makes Apply render a composite instead of playing the
    // source.
    props.blendMode = BlendMode::multiply;
    p.layers[0].setProperties(props);
    // The view is held by unique_ptr so it can be destroyed partway through the render.
    auto view = std::make_unique<WallpaperEditorView>(w->id(), p, &context());
    view->resize(1200, 800);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The spy is attached before the click so the signal cannot fire unseen.
    QSignalSpy finished(view->model().get(), &WallpaperEditorViewModel::applyFinished);
    click(view.get(), QStringLiteral("Apply"));
    // While the render runs, the overlay is shown and Apply is disabled, but Save stays enabled.
    ASSERT_TRUE(view->model()->isRendering());
    EXPECT_TRUE(view->renderingOverlay()->isVisible());
    EXPECT_FALSE(view->toolbarButton(QStringLiteral("Apply"))->isEnabled());
    EXPECT_TRUE(view->toolbarButton(QStringLiteral("Save"))->isEnabled());
    // The 200 ms pause lets the overlay paint before the screenshot is taken.
    QTest::qWait(200);
    keepShot(view.get(), QStringLiteral("editor-rendering"));
    // The window closes mid-render: the task still finishes.
    auto model = view->model();
    view.reset();
    // The count is checked first because the render may already have finished; if not, the test
    // waits up to two minutes.
    ASSERT_TRUE(finished.count() > 0 || finished.wait(120000));
    EXPECT_FALSE(model->isRendering());
    ASSERT_EQ(composites().size(), 1);
    const QString copy = home.supportFolder() + "/RenderedComposites/" + composites().first();
    const MediaFixtures::Probe probe = MediaFixtures::probeVideo(copy);
    EXPECT_EQ(probe.codec, "h264");
    // Whatever the 320 by 180 source, the composite comes out as H.264 at 1920 by 1080 and 30 fps.
    EXPECT_EQ(QSize(probe.width, probe.height), QSize(1920, 1080));
    EXPECT_NEAR(probe.fps, 30, 0.01);
    ASSERT_EQ(w->versions().size(), 1);
    // The version and the wallpaper both point at the copy in RenderedComposites, and the player
    // ends up playing that copy.
    EXPECT_EQ(w->versions().first()->renderedVideoURL(), QUrl::fromLocalFile(copy));
    EXPECT_EQ(w->generatedVideoURL(), QUrl::fromLocalFile(copy));
    EXPECT_TRUE(log().contains(QStringLiteral("Composited video rendered and saved: ") + copy));
    ASSERT_TRUE(QTest::qWaitFor([&] { return VideoWallpaperManager::shared().currentURL() == QUrl::fromLocalFile(copy); }, 15000));
}

TEST_F(EditorWindowTest, RainOverAnImageMakesABaseLoop)
{
    const QString still = image("still.png", Qt::darkBlue, 320, 180);
    Wallpaper* w = addWallpaper(QStringLiteral("Rainy"), QUrl::fromLocalFile(still));
    WallpaperProject p = WallpaperProjects::projectFor(*w);
    p.addLayer(particle(EffectKind::rain));
    // Only the model is used here, without any view.
    auto model = WallpaperEditorViewModel::create(w->id(), p, &context());
    QSignalSpy finished(model.get(), &WallpaperEditorViewModel::applyFinished);
    // saveAndApply sets the rendering message before it returns, so it can be read right away.
    model->saveAndApply();
    EXPECT_EQ(model->rendering().message, QStringLiteral("Generating base loop for weather effects..."));
    ASSERT_TRUE(finished.count() > 0 || finished.wait(120000));
    ASSERT_EQ(composites().size(), 1);
    const MediaFixtures::Probe probe = MediaFixtures::probeVideo(home.supportFolder() + "/RenderedComposites/" + composites().first());
    // A weather effect over a still image produces a base loop of 25 frames at 12 fps, about 2.08
    // seconds.
    EXPECT_EQ(probe.frames, 25);
    EXPECT_NEAR(probe.fps, 12, 0.01);
    EXPECT_EQ(QSize(probe.width, probe.height), QSize(1920, 1080));
    ASSERT_EQ(w->versions().size(), 1);
    EXPECT_TRUE(w->versions().first()->renderedVideoURL().has_value());
}

TEST_F(EditorWindowTest, AnElementAddedBeforeAMinimiseIsStillThereToSave)
{
    const QString clip = video("kept.mp4", 320, 180, 0.5);
    Wallpaper* w = addWallpaper(QStringLiteral("Kept"), QUrl::fromLocalFile(clip));
    QPointer<QWidget> window = EditorWindowOpening::openEditorWindow(w);
    WallpaperEditorView* view = viewOf(window);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    click(view, QStringLiteral("AI Generate"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->addHTMLSheet() && view->addHTMLSheet()->isVisible(); }));
    // This custom element is what has to survive the minimise and the restore.
    view->addHTMLSheet()->editor()->setPlainText(QStringLiteral("<div style=\"color:#fff\">Still here</div>"));
    QTest::mouseClick(view->addHTMLSheet()->addButton(), Qt::LeftButton);
    ASSERT_EQ(view->model()->htmlElements().size(), 1);

    // Minimised by the window manager and brought back: the editor is hidden and shown again.
    ShowHideCounter events;
    // The filter watches the view, not the window, because the view is the widget that has to keep
    // its elements through a hide and show.
    view->installEventFilter(&events);
    window->showMinimized();
    // The hide arrives later than showMinimized, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.hides > 0; }, 5000));
    window->showNormal();
    window->activateWindow();
    // It waits for both a show event and activation before clicking, so that the click reaches the
    // restored window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.shows > 0 && window->isActiveWindow(); }, 5000));
    view->removeEventFilter(&events);
    keepShot(window, QStringLiteral("editor-restored"));

    click(view, QStringLiteral("Save"));
    ASSERT_EQ(w->versions().size(), 1);
    // value_or turns a missing overlay into an empty string, so the check fails instead of
    // throwing.
    const QString overlay = w->versions().first()->overlayHTML().value_or(QString());
    EXPECT_TRUE(overlay.contains(QStringLiteral(">Still here</div>"))) << overlay.toStdString();
    // Parsing the overlay back must give exactly one element, so the save must not duplicate it.
    EXPECT_EQ(OverlayHTML::parseOverlayHTMLToElements(overlay).size(), 1);
    window->close();
}

TEST_F(EditorWindowTest, TheImportPanelOffersWebmVideos)
{
    const QString folder = src("pick");
    QDir().mkpath(folder);
    // Makes a VP8 webm of 0.5 seconds at 160 by 90; the test stops if ffmpeg fails.
    ASSERT_EQ(runProcess("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=10", "-t", "0.5",
                                    "-c:v", "libvpx", folder + "/clip.webm"})
                  .exitCode,
              0);
    ASSERT_TRUE(MediaFixtures::makeSolidImage(folder + "/photo.png", Qt::red, 32, 18));
    // The text file must not appear in the import panel.
    writeFile(folder + "/notes.txt", "not media");
    WallpaperEditorView view(std::nullopt, project(QStringLiteral("T"), {}), &context());
    view.resize(1200, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The call returns while the panel is still open, and the panel is then reached through
    // importDialog().
    view.importMediaAsLayer();
    QFileDialog* dialog = view.importDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(folder);
    // listView is the object name Qt gives the file list in its own non-native dialog.
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    QStringList listed;
    // The folder is listed in the background, so the list is rebuilt and sorted on each try until
    // at least two names appear.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        listed.clear();
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
            listed << list->model()->index(row, 0, list->rootIndex()).data().toString();
        listed.sort();
        return listed.size() >= 2;
    }, 5000));
    // An exact match shows that the webm and the PNG are offered and notes.txt is filtered out.
    EXPECT_EQ(listed, QStringList({"clip.webm", "photo.png"}));
    keepShot(dialog, QStringLiteral("editor-import-panel"));
    // Chosen as a person does: its name typed into the panel, then Open.
    QPointer<QFileDialog> open(dialog);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->clear();
    QTest::keyClicks(name, QStringLiteral("clip.webm"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    // Open is enabled only after the typed name has been accepted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return buttons->button(QDialogButtonBox::Open)->isEnabled(); }, 3000));
    QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.model()->project().layers.size() == 1; }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !open; }, 3000)) << "the panel closes with its answer";
    const EditorLayer& layer = view.model()->project().layers.first();
    EXPECT_EQ(layer.kind(), EditorLayer::Kind::video);
    // The layer takes its name from the file name without its extension.
    EXPECT_EQ(layer.properties().name, QStringLiteral("clip"));
}

TEST_F(EditorWindowTest, ARemoteStillIsFetchedFirstAndShownWithItsPixels)
{
    const QColor green(0, 170, 90);
    // Reads the PNG's bytes, or gives an empty array if the file cannot be opened.
    const QByteArray png = [&] {
        QFile f(image("dunes.png", green, 640, 360));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    HttpTestServer server;
    // While this is false, the gone.png route answers 404; the test sets it to true before Retry.
    bool goneServed = false;
    auto picture = [png](const auto&) {
        HttpTestServer::Response r = HttpTestServer::Response::text(png.toStdString());
        r.contentType = "image/png";
        return r;
    };
    server.on("/full/dunes.png", picture);
    // Once it can be had, it comes in quarters with pauses between them (the network layer reports
    // progress at most every so often), the longest before the last.
    server.on("/full/gone.png", [&](const auto&) {
        if (!goneServed)
            return HttpTestServer::Response::text("missing", 404);
        HttpTestServer::Response slow;
        slow.contentType = "image/png";
        slow.contentLength = png.size();
        // Returning false ends the response early when a write or a pause fails. quarter is the
        // size divided by 4, rounded down, and the last write carries the rest. For 1003 bytes the
        // writes are 250, 250, 250 and 253 bytes, with pauses of 400, 400 and 2000 ms between
        // them.
        slow.producer = [png](HttpTestServer::Sink& sink) {
            const std::string bytes = png.toStdString();
            const size_t quarter = bytes.size() / 4;
            for (int i = 0; i < 3; ++i)
                if (!sink.write(std::string_view(bytes).substr(i * quarter, quarter)) || !sink.sleep(i < 2 ? 400 : 2000))
                    return false;
            return sink.write(std::string_view(bytes).substr(3 * quarter));
        };
        return slow;
    });
    // Counts only the picture requests under /full/, so a second download on reopening would show
    // up as a higher count.
    auto stillsServed = [&] {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path.starts_with("/full/");
        return n;
    };

    // A still kept only by its address (as a Wallhaven import left it): fetched, then drawn. Local
    // copies come under the marketplace's address rule: its media may come from here.
    ScopedEnv marketHere("MARKET_API_BASE", (server.baseUrl() + QStringLiteral("/api")).toUtf8());
    Wallpaper* w = addWallpaper(QStringLiteral("Dunes"), QUrl(server.baseUrl() + QStringLiteral("/full/dunes.png")));
    QPointer<QWidget> window = EditorWindowOpening::openEditorWindow(w);
    WallpaperEditorView* view = viewOf(window);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto layerURL = [&] { return view->model()->project().layers.first().as<EditorLayer::Image>()->url; };
    // The layer starts with the remote address and is switched to the local file once the download
    // finishes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return layerURL().isLocalFile(); }, 15000));
    EXPECT_EQ(w->localFileURL(), std::optional<QUrl>(layerURL()));
    // The copy has to land in the fixture's folder, which the later file counts rely on.
    EXPECT_TRUE(layerURL().toLocalFile().startsWith(folder));
    EXPECT_FALSE(view->mediaFetchCard()->isVisible());
    // The picture sits at its own size in the canvas's top-left corner: its middle is green.
    ASSERT_TRUE(QTest::qWaitFor([&] { return near(canvasColorAt(view, {320, 180}), green); }, 10000))
        << canvasColorAt(view, {320, 180}).name().toStdString();
    keepShot(window, QStringLiteral("editor-remote-still"));

    // The capture sent to a vision model and the saved thumbnail hold the picture too.
    const QImage capture = OllamaGenerationPanel::captureCanvas(*view->model());
    EXPECT_TRUE(near(capture.pixelColor(960, 540), green)) << capture.pixelColor(960, 540).name().toStdString();
    click(view, QStringLiteral("Save"));
    ASSERT_EQ(w->versions().size(), 1);
    const QImage thumbnail = QImage::fromData(w->versions().first()->thumbnailData().value_or(QByteArray()));
    ASSERT_FALSE(thumbnail.isNull());
    EXPECT_TRUE(near(thumbnail.pixelColor(320, 180), green)) << thumbnail.pixelColor(320, 180).name().toStdString();
    window->close();

    // Opened again, the copy on disk is used: nothing is downloaded a second time.
    const int served = stillsServed();
    window = EditorWindowOpening::openEditorWindow(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    view = viewOf(window);
    EXPECT_TRUE(layerURL().isLocalFile());
    EXPECT_EQ(stillsServed(), served);
    window->close();

    // A still whose address fails says so in the editor, and comes once it can be had.
    Wallpaper* gone = addWallpaper(QStringLiteral("Gone"), QUrl(server.baseUrl() + QStringLiteral("/full/gone.png")));
    window = EditorWindowOpening::openEditorWindow(gone);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    view = viewOf(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->mediaFetchText().contains(QStringLiteral("Could not download “Gone”")); },
                                15000))
        << view->mediaFetchText().toStdString();
    EXPECT_TRUE(view->mediaFetchCard()->isVisible());
    EXPECT_FALSE(gone->localFileURL().has_value());
    // Only the dunes copy may be in the folder; the failed download must leave no file behind.
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files).size() == 1) << "no file of the failure stays";
    keepShot(window, QStringLiteral("editor-remote-still-failed"));
    // From now on the route sends the picture slowly in quarters.
    goneServed = true;
    auto* retry = view->mediaFetchCard()->findChild<QPushButton*>(QStringLiteral("mediaFetchRetry"));
    ASSERT_NE(retry, nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    // Half of it has come: the card says what is downloading and how far it got.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->mediaFetch().progress >= 0.4; }, 10000));
    EXPECT_EQ(view->mediaFetchText(), QStringLiteral("Downloading “Gone”…"));
    EXPECT_LT(view->model()->mediaFetch().progress, 1.0);
    keepShot(window, QStringLiteral("editor-remote-still-downloading"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return layerURL().isLocalFile(); }, 15000));
    EXPECT_FALSE(view->mediaFetchCard()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return near(canvasColorAt(view, {320, 180}), green); }, 10000));
    window->close();
}

}

// A marketplace project whose picture the library refuses: the editor says why, and nothing is
// fetched from a refused address, kept in the library's folder or added to the store.
TEST_F(EditorWindowTest, AMarketplacePictureTheLibraryRefusesShowsWhyAndLeavesNothing)
{
    // The bytes of a real 640 by 360 PNG; the check below makes sure the file was actually
    // written.
    const QByteArray png = [&] {
        QFile f(image("dunes.png", QColor(0, 170, 90), 640, 360));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_GT(png.size(), 200);
    HttpTestServer server;
    // The redirect target lives here. Any request it receives would mean a refused address was
    // fetched.
    HttpTestServer local; // another port of this machine
    local.on("/still.png", [png](const auto&) {
        HttpTestServer::Response r = HttpTestServer::Response::text(png.toStdString());
        r.contentType = "image/png";
        return r;
    });
    server.on("/assets/moved.png", [&](const auto&) {
        return HttpTestServer::Response::redirect(local.url(QStringLiteral("/still.png")).toString().toStdString());
    });
    // The declared length is one byte over Library::marketplaceFileLimit. The body sent is only
    // 65536 zero bytes followed by a pause, so the expected size reason can only match the
    // declared length.
    server.on("/assets/huge.png", [](const auto&) {
        HttpTestServer::Response r;
        r.contentType = "image/png";
        r.contentLength = Library::marketplaceFileLimit + 1;
        r.producer = [](HttpTestServer::Sink& sink) { return sink.write(std::string(65536, '\0')) && sink.sleep(2000); };
        return r;
    });
    // Its header says 640 x 360, its body stops after a few rows.
    server.on("/assets/cut.png", [png](const auto&) {
        HttpTestServer::Response r = HttpTestServer::Response::text(png.left(png.size() / 3).toStdString());
        r.contentType = "image/png";
        return r;
    });
    // The marketplace is on `server` for the redirect, by a name of this machine not written as
    // one where the machine has it (else elsewhere, and then its media's first address is refused);
    // on this machine for the others.
    const QString alias = loopbackAlias();
    const QString aliasBase = QStringLiteral("http://%1:%2").arg(alias).arg(server.port());
    // Each case holds a title, the route, the reason expected in the message and the marketplace
    // base it runs under.
    const struct {
        const char* title;
        const char* path;
        QString reason;
        QString base;
    } cases[] = {
        {"Moved", "/assets/moved.png",
         alias.isEmpty() ? QStringLiteral("unsupported URL") : QStringLiteral("redirected to a refused address"),
         alias.isEmpty() ? QStringLiteral("https://market.example") : aliasBase},
        {"Huge", "/assets/huge.png", QStringLiteral("The file is larger than"), server.baseUrl()},
        {"Cut", "/assets/cut.png", QStringLiteral("The image could not be read"), server.baseUrl()},
    };
    int rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ScopedEnv marketplace("MARKET_API_BASE", (c.base + QStringLiteral("/api")).toUtf8());
        MarketplaceModels::Wallpaper item;
        item.title = QString::fromUtf8(c.title);
        item.assetURL = QUrl((alias.isEmpty() || c.base != aliasBase ? server.baseUrl() : aliasBase) + QString::fromUtf8(c.path));
        const WallpaperProject project = Library::marketProject(item, false, LayerTransform::identity());
        // The row is inserted and saved like a real marketplace import, and rows counts it for the
        // check after the loop.
        Wallpaper* w = makeWallpaper(WallpaperFields{.title = item.title,
                                                     .imageURL = item.assetURL,
                                                     .category = QStringLiteral("Marketplace"),
                                                     .sourceURL = item.assetURL,
                                                     .projectData = project.encode().value()});
        context().insert(w);
        ASSERT_TRUE(context().save().ok());
        ++rows;
        QPointer<QWidget> window = EditorWindowOpening::openEditorWindow(w);
        WallpaperEditorView* view = viewOf(window);
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        const QString expected = QStringLiteral("Could not download “%1”: %2").arg(item.title, c.reason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->mediaFetchText().contains(expected); }, 20000))
            << view->mediaFetchText().toStdString();
        EXPECT_TRUE(view->mediaFetchCard()->isVisible());
        // The card's own text shows the reason.
        bool shown = false;
        for (QLabel* label : view->mediaFetchCard()->findChildren<QLabel*>())
            shown = shown || (label->isVisible() && label->text().contains(c.reason));
        EXPECT_TRUE(shown) << "the reason is on screen";
        keepShot(window, QStringLiteral("editor-refused-%1").arg(item.title.toLower()));
        // A refused fetch leaves the layer on its remote address, and the wallpaper gets no local
        // file.
        EXPECT_FALSE(view->model()->project().layers.first().as<EditorLayer::Image>()->url.isLocalFile());
        EXPECT_FALSE(w->localFileURL().has_value());
        window->close();
    }
    EXPECT_TRUE(local.requests().empty()) << "the refused address is never asked";
    // Hidden files are listed too, so a leftover temporary download would also fail the check.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty()) << QDir(folder).entryList(QDir::Files).join(',').toStdString();
    // A fresh container reads the store from disk. The saved row count must equal the rows this
    // loop inserted, and none may have a local file.
    auto reread = WallpaperData::makeContainer();
    ASSERT_TRUE(reread.ok());
    const auto stored = reread.value()->mainContext().fetch<Wallpaper>();
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->size(), rows) << "no row was added";
    for (const Wallpaper* w : *stored)
        EXPECT_FALSE(w->localFileURL().has_value()) << w->title().toStdString();
}

// The editor opens on the monitor of the window it was opened from, not always on the first one.
TEST_F(EditorWindowTest, OpensOnTheMonitorOfTheWindowItWasOpenedFrom)
{
    XMonitors monitors;
    QScreen* right = nullptr;
    // The monitor named RIGHT is looked up by name among the screens the application reports.
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == QStringLiteral("RIGHT"))
            right = screen;
    ASSERT_NE(right, nullptr);
    QWidget main;
    main.setWindowTitle(QStringLiteral("Corvana"));
    main.resize(400, 300);
    // Centres the 400 by 300 window in RIGHT's available area by moving its corner back by half
    // its size.
    main.move(right->availableGeometry().center() - QPoint(200, 150));
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    main.activateWindow();
    // The window has to be active first, since the editor is meant to follow the window it was
    // opened from.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    ASSERT_EQ(main.screen(), right);

    Wallpaper* w = addWallpaper(QStringLiteral("Clip"), QUrl::fromLocalFile(video("clip.mp4", 320, 180, 0.5)));
    QPointer<QWidget> window = EditorWindowOpening::openEditorWindow(w);
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Passing requires the centre of the editor's frame to lie inside RIGHT's full geometry; a
    // failure prints that centre.
    EXPECT_TRUE(right->geometry().contains(window->frameGeometry().center()))
        << window->frameGeometry().center().x() << "," << window->frameGeometry().center().y();
    window->close();
}
