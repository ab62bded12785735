// The editor window on the real store, the real engine and media made by ffmpeg.
#include "../EditorFixtures.h"

#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Platform/Log.h"
#include "UI/Components/EditorPillButton.h"
#include "UI/Components/LayerPlaybackControlBar.h"
#include "UI/Components/RenderingOverlay.h"
#include "UI/Editor/AddHTMLOverlaySheet.h"
#include "UI/Editor/WallpaperEditorView.h"
#include "UI/Home/EditorWindowOpening.h"
#include "Utilities/ScreensaverStateWriter.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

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
    QString log() const
    {
        QFile f(home.path() + QStringLiteral("/corvana.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static WallpaperEditorView* viewOf(QWidget* window) { return window->findChild<WallpaperEditorView*>(); }
    static void click(WallpaperEditorView* view, const QString& title)
    {
        EditorPillButton* button = view->toolbarButton(title);
        ASSERT_NE(button, nullptr) << title.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QStringList composites() const
    {
        return QDir(home.supportFolder() + QStringLiteral("/RenderedComposites")).entryList(QDir::Files);
    }
};

TEST_F(EditorWindowTest, AddAnOverlayElementAndSaveAVersion)
{
    const QString clip = video("clip.mp4", 320, 180, 0.5);
    Wallpaper* w = addWallpaper(QStringLiteral("Clip"), QUrl::fromLocalFile(clip));
    QPointer<QWidget> window = EditorWindowOpening::openEditorWindow(w);
    ASSERT_TRUE(window);
    WallpaperEditorView* view = viewOf(window);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_NE(view->versionsStrip(), nullptr);
    EXPECT_TRUE(view->inspectorPane()->findChild<QWidget*>(QStringLiteral("inspectorPlaceholder")));
    keepShot(window, QStringLiteral("editor"));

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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }));
    EXPECT_FALSE(view->model()->viewState().showingAddHTMLSheet);
    ASSERT_EQ(view->model()->htmlElements().size(), 1);

    click(view, QStringLiteral("Save"));
    ASSERT_EQ(w->versions().size(), 1);
    EXPECT_TRUE(log().contains(QStringLiteral("saved overlay version on matched wallpaper by id; versions=1")));
    const QString overlay = *w->versions().first()->overlayHTML();
    EXPECT_TRUE(overlay.contains(QStringLiteral("left:40px;top:40px;width:200px;height:100px;")));

    // The layers pane hides and comes back; the canvas pane takes the room.
    click(view, QStringLiteral("Layers"));
    EXPECT_FALSE(view->layersPane()->isVisible());
    click(view, QStringLiteral("Layers"));
    EXPECT_TRUE(view->layersPane()->isVisible());
    window->close();
}

TEST_F(EditorWindowTest, SelectingAVideoShowsThePlaybackBarAndTheGroundClearsIt)
{
    const QString clip = video("clip.mp4", 320, 180, 0.5);
    auto p = project(QStringLiteral("T"), {media(EditorLayer::Kind::video, QUrl::fromLocalFile(clip)), web("<b>x</b>")});
    WallpaperEditorView view(std::nullopt, p, &context());
    view.resize(1200, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.versionsStrip(), nullptr); // no wallpaper id: no strip
    view.model()->setSelectedLayerId(p.layers[0].id());
    ASSERT_NE(view.playbackBar(), nullptr);
    EXPECT_TRUE(view.playbackBar()->isVisible());
    view.model()->setSelectedLayerId(p.layers[1].id());
    EXPECT_EQ(view.playbackBar(), nullptr);
    EXPECT_TRUE(view.inspectorPane()->findChild<QWidget*>(QStringLiteral("WebLayerHTMLEditor")));
    QTest::mouseClick(view.canvasPane(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(view.model()->selectedLayerId());
    EXPECT_TRUE(view.inspectorPane()->findChild<QWidget*>(QStringLiteral("inspectorPlaceholder")));
}

TEST_F(EditorWindowTest, ApplyingAPlainVideoPlaysTheSourceWithTheOverlay)
{
    const QString clip = video("plain.mp4", 320, 180, 0.5);
    Wallpaper* w = addWallpaper(QStringLiteral("Plain"), QUrl::fromLocalFile(clip));
    WallpaperEditorView view(w->id(), EditorWindowOpening::projectFor(*w), &context());
    view.resize(1200, 800);
    view.show();
    view.model()->addHTMLElement(QStringLiteral("<p>hi</p>"));
    click(&view, QStringLiteral("Apply"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return VideoWallpaperManager::shared().currentURL() == QUrl::fromLocalFile(clip); }, 15000));
    EXPECT_TRUE(composites().isEmpty());
    ASSERT_EQ(w->versions().size(), 1);
    const QString overlay = *w->versions().first()->overlayHTML();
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
    WallpaperProject p = EditorWindowOpening::projectFor(*w);
    p.duration = 1;
    LayerProperties props = p.layers[0].properties();
    props.blendMode = BlendMode::multiply;
    p.layers[0].setProperties(props);
    auto view = std::make_unique<WallpaperEditorView>(w->id(), p, &context());
    view->resize(1200, 800);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QSignalSpy finished(view->model().get(), &WallpaperEditorViewModel::applyFinished);
    click(view.get(), QStringLiteral("Apply"));
    ASSERT_TRUE(view->model()->isRendering());
    EXPECT_TRUE(view->renderingOverlay()->isVisible());
    EXPECT_FALSE(view->toolbarButton(QStringLiteral("Apply"))->isEnabled());
    EXPECT_TRUE(view->toolbarButton(QStringLiteral("Save"))->isEnabled());
    QTest::qWait(200);
    keepShot(view.get(), QStringLiteral("editor-rendering"));
    // The window closes mid-render: the task still finishes.
    auto model = view->model();
    view.reset();
    ASSERT_TRUE(finished.count() > 0 || finished.wait(120000));
    EXPECT_FALSE(model->isRendering());
    ASSERT_EQ(composites().size(), 1);
    const QString copy = home.supportFolder() + "/RenderedComposites/" + composites().first();
    const MediaFixtures::Probe probe = MediaFixtures::probeVideo(copy);
    EXPECT_EQ(probe.codec, "h264");
    EXPECT_EQ(QSize(probe.width, probe.height), QSize(1920, 1080));
    EXPECT_NEAR(probe.fps, 30, 0.01);
    ASSERT_EQ(w->versions().size(), 1);
    EXPECT_EQ(w->versions().first()->renderedVideoURL(), QUrl::fromLocalFile(copy));
    EXPECT_EQ(w->generatedVideoURL(), QUrl::fromLocalFile(copy));
    EXPECT_TRUE(log().contains(QStringLiteral("Composited video rendered and saved: ") + copy));
    ASSERT_TRUE(QTest::qWaitFor([&] { return VideoWallpaperManager::shared().currentURL() == QUrl::fromLocalFile(copy); }, 15000));
}

TEST_F(EditorWindowTest, RainOverAnImageMakesABaseLoop)
{
    const QString still = image("still.png", Qt::darkBlue, 320, 180);
    Wallpaper* w = addWallpaper(QStringLiteral("Rainy"), QUrl::fromLocalFile(still));
    WallpaperProject p = EditorWindowOpening::projectFor(*w);
    p.addLayer(particle(EffectKind::rain));
    auto model = WallpaperEditorViewModel::create(w->id(), p, &context());
    QSignalSpy finished(model.get(), &WallpaperEditorViewModel::applyFinished);
    model->saveAndApply();
    EXPECT_EQ(model->rendering().message, QStringLiteral("Generating base loop for weather effects..."));
    ASSERT_TRUE(finished.count() > 0 || finished.wait(120000));
    ASSERT_EQ(composites().size(), 1);
    const MediaFixtures::Probe probe = MediaFixtures::probeVideo(home.supportFolder() + "/RenderedComposites/" + composites().first());
    EXPECT_EQ(probe.frames, 25);
    EXPECT_NEAR(probe.fps, 12, 0.01);
    EXPECT_EQ(QSize(probe.width, probe.height), QSize(1920, 1080));
    ASSERT_EQ(w->versions().size(), 1);
    EXPECT_TRUE(w->versions().first()->renderedVideoURL().has_value());
}

}
