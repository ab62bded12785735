// The editor's canvas on screen: blend modes composited for real, the selection frame dragged with
// the X pointer, live video, web and particle layers, the grid popover, the HTML editor, and the
// video preview's perfect loop on real files made by ffmpeg.
#include "../EditorFixtures.h"

#include "Platform/Video/MpvPlayer.h"
#include "UI/Editor/CanvasSpace.h"
#include "UI/Editor/CanvasView.h"
#include "UI/Editor/GridSettingsPopover.h"
#include "UI/Editor/HTMLPreview.h"
#include "UI/Editor/StableLayerContent.h"
#include "UI/Editor/VideoPreview.h"
#include "UI/Editor/WallpaperEditorView.h"
#include "UI/Editor/WebLayerHTMLEditor.h"
#include "Services/Library.h"
#include "support/HostilePage.h"
#include "support/WebPageScript.h"
#include "support/HttpTestServer.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWebEngineView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QtEndian>
#include <zlib.h>

namespace {

using VM = WallpaperEditorViewModel;

// Fixture on top of EditorTest that owns one top-level window at a time. Each showCanvas call
// replaces the window, so a CanvasView pointer from an earlier call dies when the next canvas is
// shown.
class EditorCanvasGuiTest : public EditorTest {
protected:
    void TearDown() override
    {
        // The window, with its canvas, players and pages, is destroyed before the base TearDown
        // clears what the fixture set up.
        window.reset();
        EditorTest::TearDown();
    }
    // The screen's own picture of a window (web and GL views included).
    static void keepScreen(QWidget* widget, const QString& name)
    {
        // Screenshots are kept only when CORVANA_SHOTS_DIR is set. Otherwise the method returns at
        // once and costs the test no wait.
        const QString dir = qEnvironmentVariable("CORVANA_SHOTS_DIR");
        if (dir.isEmpty())
            return;
        // The 300 ms pause lets queued paints reach the screen before the root window is grabbed.
        QTest::qWait(300);
        const QPoint at = widget->mapToGlobal(QPoint());
        // ImageMagick's import grabs the root window and crops it to the widget's global
        // rectangle, so GL and web content drawn by the server are included. For example, a 1064 x
        // 664 window at (0,0) gives the argument 1064x664+0+0.
        runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                              QStringLiteral("%1x%2+%3+%4").arg(widget->width()).arg(widget->height()).arg(at.x()).arg(at.y()),
                                              dir + QLatin1Char('/') + name + QStringLiteral(".png")});
    }
    // A window holding a canvas on `vm`, 1064 x 664 points.
    CanvasView* showCanvas(const std::shared_ptr<VM>& vm)
    {
        // Assigning here destroys the previous window, and the canvas in it, before the new one is
        // made.
        window = std::make_unique<QWidget>();
        window->resize(1064, 664);
        auto* layout = new QVBoxLayout(window.get());
        // Zero margins make the canvas fill the window exactly. The fit test relies on the canvas
        // size equalling the window size.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* canvas = new CanvasView(vm, window.get());
        layout->addWidget(canvas);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return canvas;
    }
    static void setTransform(VM& vm, const QUuid& id, const LayerTransform& t)
    {
        // The change goes through the view model's editLayer, the same path a user's edit takes,
        // so the canvas reacts as it would to an edit.
        vm.editLayer(id, [&](EditorLayer& l) { l.setTransform(t); });
    }
    static void setBlend(VM& vm, const QUuid& id, BlendMode mode)
    {
        vm.editLayer(id, [&](EditorLayer& l) { l.properties().blendMode = mode; });
    }
    // The colour the canvas shows at a canvas point (in canvas pixels), as composed for the
    // layers as they are now.
    static QColor shownAt(CanvasView* canvas, QPointF canvasPoint)
    {
        // The composed picture is in display pixels, so a canvas point is multiplied by
        // displayScale. At a scale of 0.5, the point (960,540) reads pixel (480,270).
        const QImage shot = canvas->composedPicture();
        const double s = canvas->fit().displayScale;
        return shot.pixelColor((canvasPoint * s).toPoint());
    }
    // A real pointer drag with the X server's pointer, from `from` by `by` (canvas-box points);
    // returns once the window has been handed the button's release (and so every move before it).
    static void xDrag(QWidget* box, QPointF from, QPointF by)
    {
        // Counts button releases delivered to any widget. Returning false passes every event on
        // unchanged.
        struct Releases : QObject {
            int count = 0;
            bool eventFilter(QObject* receiver, QEvent* event) override
            {
                // The bool adds as 0 or 1, so only a widget's release raises the count.
                count += event->type() == QEvent::MouseButtonRelease && receiver->isWidgetType();
                return false;
            }
        } releases;
        // The filter is installed before xdotool runs, so no release can arrive unseen.
        qApp->installEventFilter(&releases);
        const QPoint a = box->mapToGlobal(from.toPoint());
        const QPoint b = box->mapToGlobal((from + by).toPoint());
        // Each mousemove uses --sync, so xdotool waits until the pointer has arrived. Button 1 is
        // then pressed at the start point.
        QStringList args{QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(a.x()), QString::number(a.y()),
                         QStringLiteral("mousedown"), QStringLiteral("1")};
        // Four equal steps, each followed by a 50 ms sleep, give the canvas intermediate motion
        // rather than one jump. From (100,100) by (60,40) the pointer visits (115,110), (130,120),
        // (145,130) and (160,140).
        for (int step = 1; step <= 4; ++step) {
            const QPoint p = a + (b - a) * step / 4;
            args << QStringLiteral("mousemove") << QStringLiteral("--sync") << QString::number(p.x()) << QString::number(p.y())
                 << QStringLiteral("sleep") << QStringLiteral("0.05");
        }
        args << QStringLiteral("mouseup") << QStringLiteral("1");
        // runProcess returns once xdotool exits, but the X events may still be queued for the
        // application. That is why the test waits for the release below.
        const ProcessResult r = runProcess(QStringLiteral("xdotool"), args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Events arrive in order, so a seen release means every move before it has been handled
        // too.
        EXPECT_TRUE(QTest::qWaitFor([&] { return releases.count > 0; }, 30000)) << "the pointer's release never arrived";
        // The filter is removed before the local object goes out of scope at the end of the
        // method.
        qApp->removeEventFilter(&releases);
    }

    std::unique_ptr<QWidget> window;
};

// Maps a channel from 0..255 to the 0..1 floats that blendPixel takes: 255 gives 1.0 and 51 gives
// 0.2.
float unit(int v) { return float(v) / 255.0f; }

// A PNG that declares `side` x `side` pixels but holds almost nothing: decoding it must be refused,
// never attempted at full size.
QByteArray hugePng(quint32 side)
{
    // Builds one PNG chunk: a 4-byte big-endian length of the data, the 4-byte type, the data,
    // then a CRC32 computed by zlib over the type and data together.
    const auto chunk = [](const char* type, const QByteArray& data) {
        QByteArray out(4, 0);
        qToBigEndian(quint32(data.size()), out.data());
        QByteArray body = QByteArray(type, 4) + data;
        out += body;
        QByteArray crc(4, 0);
        qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc.data());
        return out + crc;
    };
    // The 13-byte IHDR holds width, height, bit depth and colour type. The compression, filter and
    // interlace bytes stay 0.
    QByteArray header(13, 0);
    qToBigEndian(side, header.data());
    qToBigEndian(side, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    // The file is the standard PNG signature, the IHDR, one IDAT with a few bytes of data and an
    // empty IEND. It stays a few dozen bytes long while the header declares side x side pixels.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", QByteArray::fromHex("789c0300000001"))
           + chunk("IEND", {});
}

TEST_F(EditorCanvasGuiTest, EveryBlendModeOfAnImageAndAVideoMatchesTheCanvasFormulas)
{
    const QColor backdropColour(60, 130, 200);
    const QColor sourceColour(200, 90, 40);
    const QString backdropPath = image(QStringLiteral("backdrop.png"), backdropColour, 64, 36);
    const QString sourcePath = image(QStringLiteral("source.png"), sourceColour, 64, 36);
    const QString clipPath = src(QStringLiteral("solid.mp4"));
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clipPath, sourceColour, 64, 36, 10, 2.0));

    EditorLayer backdrop = media(EditorLayer::Kind::image, QUrl::fromLocalFile(backdropPath), QStringLiteral("Backdrop"));
    EditorLayer still = media(EditorLayer::Kind::image, QUrl::fromLocalFile(sourcePath), QStringLiteral("Still"));
    EditorLayer clip = media(EditorLayer::Kind::video, QUrl::fromLocalFile(clipPath), QStringLiteral("Clip"));
    auto vm = editor(project(QStringLiteral("Blends"), {backdrop, still, clip}));
    CanvasView* canvas = showCanvas(vm);
    const QSizeF w = canvas->canvasSize();
    // The backdrop covers the canvas; the still sits in the left half, the video in the right half.
    setTransform(*vm, backdrop.id(), {{0, 0}, {w.width() / 64, w.height() / 36}, 0, 1});
    // The still covers x from 0.1 to 0.4 and y from 0.3 to 0.7 of the canvas, and the clip covers
    // x from 0.6 to 0.9. stillPoint and clipPoint sit in their centres, and backdropPoint at
    // (0.05, 0.05) lies outside both.
    setTransform(*vm, still.id(), {{w.width() * 0.1, w.height() * 0.3}, {w.width() * 0.3 / 64, w.height() * 0.4 / 36}, 0, 1});
    setTransform(*vm, clip.id(), {{w.width() * 0.6, w.height() * 0.3}, {w.width() * 0.3 / 64, w.height() * 0.4 / 36}, 0, 1});
    const QPointF stillPoint(w.width() * 0.25, w.height() * 0.5);
    const QPointF clipPoint(w.width() * 0.75, w.height() * 0.5);
    const QPointF backdropPoint(w.width() * 0.05, w.height() * 0.05);

    const auto near = [](const QColor& a, const QColor& b, int tolerance) {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
               && std::abs(a.blue() - b.blue()) <= tolerance;
    };
    // Waits until both layers show the source colour under the normal mode. The video gets a
    // looser tolerance (8 against 3) because its colour passes through encoding and decoding.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return near(shownAt(canvas, stillPoint), sourceColour, 3) && near(shownAt(canvas, clipPoint), sourceColour, 8);
    }, 15000)) << shownAt(canvas, stillPoint).name().toStdString() << " " << shownAt(canvas, clipPoint).name().toStdString();
    // The colours as decoded (the files are made by ffmpeg), as the normal mode shows them.
    const QColor shownBackdrop = shownAt(canvas, backdropPoint);
    // The formulas below take the colours as decoded, not as written to the files, so a codec's
    // colour shift is not counted against a blend mode.
    const QColor decodedStill = shownAt(canvas, stillPoint);
    const QColor decoded = shownAt(canvas, clipPoint);
    EXPECT_TRUE(near(shownBackdrop, backdropColour, 3)) << shownBackdrop.name().toStdString();
    // The video view and its mpv player are kept so the test can later prove that no blend change
    // replaced them.
    BlendableVideoView* player = canvas->videoView(clip.id());
    ASSERT_NE(player, nullptr);
    MpvPlayer* mpv = player->player();

    // The backdrop is the destination of every blend, with alpha 1.
    const float b[4] = {unit(shownBackdrop.red()), unit(shownBackdrop.green()), unit(shownBackdrop.blue()), 1};
    // Walks the enum values from 0 up to subtract, setting the same mode on the still and the clip
    // each time.
    for (int m = 0; m <= int(BlendMode::subtract); ++m) {
        const BlendMode mode = BlendMode(m);
        SCOPED_TRACE(rawValue(mode).toStdString());
        setBlend(*vm, still.id(), mode);
        setBlend(*vm, clip.id(), mode);
        // Each point is checked against its own decoded colour, with a tolerance of 2 for the
        // still and 3 for the video.
        for (const auto& [point, colour, tolerance] : {std::tuple{stillPoint, decodedStill, 2}, std::tuple{clipPoint, decoded, 3}}) {
            const float s[4] = {unit(colour.red()), unit(colour.green()), unit(colour.blue()), 1};
            float expected[4];
            // The expected colour comes from CanvasContent::blendPixel with the mode mapped
            // through swiftUI(), so the screen composition is compared with the canvas's own
            // formula for every mode.
            CanvasContent::blendPixel(swiftUI(mode), s, b, expected);
            const QColor shown = shownAt(canvas, point);
            EXPECT_NEAR(shown.red(), expected[0] * 255, tolerance);
            EXPECT_NEAR(shown.green(), expected[1] * 255, tolerance);
            EXPECT_NEAR(shown.blue(), expected[2] * 255, tolerance);
        }
        // Only the multiply result is kept as a screenshot.
        if (mode == BlendMode::multiply)
            keepScreen(window.get(), QStringLiteral("canvas-multiply"));
    }
    // Changing the blend mode never rebuilt or restarted the video.
    EXPECT_EQ(canvas->videoView(clip.id()), player);
    EXPECT_EQ(player->player(), mpv);
    // contentBuilds counts how often a layer's content was created. A count of 1 after every mode
    // means the clip was built once.
    EXPECT_EQ(canvas->contentBuilds(clip.id()), 1);
    // Add and subtract are the canvas's plus-lighter and plus-darker, not the renderer's.
    const QColor added = [&] { setBlend(*vm, still.id(), BlendMode::add); return shownAt(canvas, stillPoint); }();
    EXPECT_NEAR(added.red(), 255, 1);
    EXPECT_NEAR(added.green(), std::min(255, decodedStill.green() + shownBackdrop.green()), 1);
    // Subtract adds both colours and takes 255 away, clamping at 0.
    const QColor subtracted = [&] { setBlend(*vm, still.id(), BlendMode::subtract); return shownAt(canvas, stillPoint); }();
    EXPECT_NEAR(subtracted.red(), std::max(0, decodedStill.red() + shownBackdrop.red() - 255), 1); // about 5
    EXPECT_NEAR(subtracted.green(), 0, 1); // 90 + 130 − 255 < 0
}

// A minimised editor holds no player and runs no page: its video layer lets go of mpv and goes on
// from the same place when the window comes back, a video layer added meanwhile starts only then,
// and its web layer's animation stands still (the page draws nothing, the canvas composes
// nothing) until the window comes back.
TEST_F(EditorCanvasGuiTest, AMinimisedEditorLetsGoOfItsVideosAndPagesUntilItIsSeenAgain)
{
    // A 10-second 320 x 180 clip, long enough to play on through the minimise and restore.
    const QString clipPath = video(QStringLiteral("clip.mp4"), 320, 180, 10.0);
    EditorLayer clip = media(EditorLayer::Kind::video, QUrl::fromLocalFile(clipPath), QStringLiteral("Clip"));
    EditorLayer page = web(QStringLiteral(
        "<style>@keyframes pulse { from { opacity: 1 } to { opacity: 0.2 } }</style>"
        "<div style=\"width:100%;height:100%;background:#ff0000;animation:pulse 0.8s linear infinite alternate\">Hi</div>"));
    auto vm = editor(project(QStringLiteral("Hidden"), {clip, page}));
    CanvasView* canvas = showCanvas(vm);
    // Waits until the player has passed 0.3 s, so the position saved later is not simply the
    // start.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return canvas->videoView(clip.id()) && canvas->videoView(clip.id())->player()->hasVideo()
               && canvas->videoView(clip.id())->player()->position() > 0.3 && canvas->webView(page.id());
    }, 15000));
    // liveHandles counts the mpv handles alive in the process. The value taken here, with one
    // video playing, is the baseline for the counts below.
    const int before = MpvPlayer::liveHandles();
    BlendableVideoView* shown = canvas->videoView(clip.id());
    EXPECT_TRUE(shown->isPlaying());
    // The spy counts the page's rendered frames. More than 5 frames shows that the CSS animation
    // is running.
    QSignalSpy drawn(canvas->webView(page.id()), &GuardedWebView::pageRendered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawn.count() > 5; }, 15000)) << "the page does not animate";

    window->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->player()->isSuspended(); }, 5000));
    // Minimising suspends the player and frees exactly one handle.
    EXPECT_EQ(MpvPlayer::liveHandles(), before - 1);
    // The position at suspension is kept so that playback after restore can be shown to go on from
    // there.
    const double place = shown->player()->position();
    EditorLayer second = media(EditorLayer::Kind::video, QUrl::fromLocalFile(clipPath), QStringLiteral("Second"));
    // The second video layer is added while the window is minimised.
    vm->editProject([&](WallpaperProject& p) { p.layers.append(second); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->videoView(second.id()) != nullptr; }, 5000));
    EXPECT_TRUE(canvas->videoView(second.id())->player()->isSuspended()) << "added while nobody sees the canvas";
    // The new layer's player is created already suspended, so the handle count stays at before -
    // 1.
    EXPECT_EQ(MpvPlayer::liveHandles(), before - 1);
    // What was under way when the window went is finished first: then the page stops drawing.
    const auto stoppedDrawing = [&] {
        // stoppedDrawing is true only if neither a page frame nor a canvas composition happened
        // during a 500 ms span.
        const qsizetype pageDrawings = drawn.count();
        const int compositions = canvas->composedPictures();
        QTest::qWait(500);
        return drawn.count() == pageDrawings && canvas->composedPictures() == compositions;
    };
    // qWaitFor retries the check, which lets frames already under way when the window went finish
    // first.
    EXPECT_TRUE(QTest::qWaitFor(stoppedDrawing, 15000)) << "the page goes on drawing behind the minimised window";
    const qsizetype pageDrawings = drawn.count();
    const int compositions = canvas->composedPictures();
    // After that, a full second with both counts unchanged shows that drawing has stopped.
    QTest::qWait(1000);
    EXPECT_EQ(drawn.count(), pageDrawings) << "the page draws behind the minimised window";
    EXPECT_EQ(canvas->composedPictures(), compositions) << "the canvas composes behind the minimised window";

    window->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return shown->player()->hasVideo() && canvas->videoView(second.id())->player()->hasVideo();
    }, 15000));
    // After restore both players hold handles: before - 1 + 2 = before + 1.
    EXPECT_EQ(MpvPlayer::liveHandles(), before + 1);
    // Allows 0.1 s of slack, so a restart from 0 would fail while resuming a little earlier would
    // pass.
    EXPECT_GE(shown->player()->position(), place - 0.1) << "goes on where it was";
    EXPECT_TRUE(shown->isPlaying());
    // The page's frames must rise by more than 5 again after the window returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return drawn.count() > pageDrawings + 5; }, 15000)) << "the page stands still";
}

TEST_F(EditorCanvasGuiTest, DraggingTheFrameWithThePointerMovesOnlyTheTransform)
{
    const QString clipPath = video(QStringLiteral("clip.mp4"), 320, 180, 3.0);
    EditorLayer clip = media(EditorLayer::Kind::video, QUrl::fromLocalFile(clipPath), QStringLiteral("Clip"));
    EditorLayer page = web(QStringLiteral("<div style=\"width:100%;height:100%;background:rgba(0,200,120,0.6)\">Hi</div>"));
    EditorLayer rain = particle(EffectKind::rain);
    auto vm = editor(project(QStringLiteral("Drag"), {clip, page, rain}));
    CanvasView* canvas = showCanvas(vm);
    const QSizeF w = canvas->canvasSize();
    setTransform(*vm, clip.id(), CanvasGeometry::fitted({}, {320, 180}, w));
    // The page starts at 10% of the canvas at scale 1. The resize check below divides by 400 as
    // the page's width at that scale.
    setTransform(*vm, page.id(), {{w.width() * 0.1, w.height() * 0.1}, {1, 1}, 0, 1});
    vm->setSelectedLayerId(page.id());
    // Waits until the web view, the particle picture, the video's first frame and the selection
    // frame all exist, so every layer kind is live before anything is dragged.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return canvas->webView(page.id()) && !canvas->particlePicture(rain.id()).isNull() && canvas->videoView(clip.id())
               && canvas->videoView(clip.id())->player()->hasShownFirstFrame() && canvas->selectionFrameRect();
    }, 15000));
    HTMLPreview* webView = canvas->webView(page.id());
    BlendableVideoView* video = canvas->videoView(clip.id());
    QSignalSpy loaded(webView, &GuardedWebView::loadFinished);
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(15000));
    EXPECT_TRUE(video->isPlaying());
    // The load count starts at 1, and every later check compares against it to catch reloads.
    EXPECT_EQ(webView->loadCount(), 1);
    keepScreen(window.get(), QStringLiteral("canvas-web-video-rain"));

    // s is display points per canvas pixel. Pointer distances are divided by it to get canvas
    // pixels.
    const double s = canvas->fit().displayScale;
    const LayerTransform before = vm->layer(page.id())->transform();
    const QPointF inside = canvas->selectionFrameRect()->center();
    // Under 10 points nothing moves.
    xDrag(canvas->canvasBox(), inside, {6, 0});
    // The transform is compared for exact equality, so even a fraction of a pixel of movement
    // would fail.
    EXPECT_EQ(vm->layer(page.id())->transform(), before);
    // A real drag moves the layer by the pointer's way in canvas pixels, and nothing is rebuilt.
    xDrag(canvas->canvasBox(), inside, {60, 40});
    const LayerTransform after = vm->layer(page.id())->transform();
    // With s = 0.5, a drag of 60 by 40 points moves the layer 120 by 80 canvas pixels. The 2/s
    // tolerance allows for whole-point pointer positions.
    EXPECT_NEAR(after.position.x(), before.position.x() + 60 / s, 2 / s);
    EXPECT_NEAR(after.position.y(), before.position.y() + 40 / s, 2 / s);
    EXPECT_EQ(after.scale, before.scale);
    // The move changes only the transform: the same web view and video view remain, with no reload
    // and no new build.
    EXPECT_EQ(canvas->webView(page.id()), webView);
    EXPECT_EQ(webView->loadCount(), 1);
    EXPECT_EQ(canvas->contentBuilds(page.id()), 1);
    EXPECT_EQ(canvas->contentBuilds(clip.id()), 1);
    EXPECT_EQ(canvas->videoView(clip.id()), video);
    EXPECT_TRUE(video->isPlaying());
    // Fading the page reloads nothing either.
    vm->editLayer(page.id(), [](EditorLayer& l) {
        LayerTransform t = l.transform();
        t.opacity = 0.4;
        l.setTransform(t);
    });
    // composedPicture forces a composition, so a reload caused by the opacity change would already
    // show in loadCount.
    canvas->composedPicture();
    EXPECT_EQ(webView->loadCount(), 1);

    // The bottom-right handle resizes; snapping moves to the grid step.
    const QRectF frame = *canvas->selectionFrameRect();
    xDrag(canvas->canvasBox(), frame.bottomRight(), {40, 0});
    // The width scale grows by the pointer's way in canvas pixels over the width of 400. With s =
    // 0.5, 40 points is 80 pixels, giving a scale of 1.2. The height scale stays exactly 1.
    EXPECT_NEAR(vm->layer(page.id())->transform().scale.width(), 1 + 40 / s / 400, 0.02);
    EXPECT_DOUBLE_EQ(vm->layer(page.id())->transform().scale.height(), 1);
    EXPECT_EQ(webView->loadCount(), 1);

    vm->updateViewState([](VM::ViewState& st) { st.snapToGrid = true; });
    xDrag(canvas->canvasBox(), canvas->selectionFrameRect()->center(), {30, 30});
    // gridSize is in canvas pixels. An fmod of 0 means each coordinate is a whole multiple of the
    // step.
    const double step = canvas->gridSize();
    const QPointF snapped = vm->layer(page.id())->transform().position;
    EXPECT_NEAR(std::fmod(snapped.x(), step), 0, 1e-6);
    EXPECT_NEAR(std::fmod(snapped.y(), step), 0, 1e-6);

    // Dragging a video keeps it playing.
    setTransform(*vm, clip.id(), {{0, 0}, {w.width() / 640, w.height() / 360}, 0, 1});
    vm->setSelectedLayerId(clip.id());
    const LayerTransform clipBefore = vm->layer(clip.id())->transform();
    // A 150-point drag with snapping on. The test expects x to land exactly one grid step from the
    // origin, with the scale unchanged.
    xDrag(canvas->canvasBox(), canvas->selectionFrameRect()->center(), {150, 0});
    EXPECT_NEAR(vm->layer(clip.id())->transform().position.x(), canvas->gridSize(), 1e-6); // snapped
    EXPECT_EQ(vm->layer(clip.id())->transform().scale, clipBefore.scale);
    EXPECT_EQ(canvas->videoView(clip.id()), video);
    EXPECT_TRUE(video->isPlaying());
}

TEST_F(EditorCanvasGuiTest, TheEditorWindowShowsTheLiveCanvas)
{
    const QString clipPath = video(QStringLiteral("clip.mp4"), 320, 180, 3.0);
    const QString stillPath = image(QStringLiteral("still.png"), QColor(240, 180, 40), 64, 36);
    EditorLayer clip = media(EditorLayer::Kind::video, QUrl::fromLocalFile(clipPath), QStringLiteral("Clip"));
    EditorLayer still = media(EditorLayer::Kind::image, QUrl::fromLocalFile(stillPath), QStringLiteral("Still"));
    still.properties().blendMode = BlendMode::multiply;
    EditorLayer page = web(QStringLiteral("<div style=\"font:bold 120px sans-serif;color:white\">12:00</div>"));
    EditorLayer rain = particle(EffectKind::rain);
    // The editor is opened on a project that has no stored wallpaper id, in the view's full
    // layout.
    WallpaperEditorView view(std::nullopt, project(QStringLiteral("Live"), {clip, still, rain, page}), &context());
    view.resize(1600, 1000);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto vm = view.model();
    // The canvas is found inside the editor view rather than created by the fixture, so keepScreen
    // uses the view.
    CanvasView* canvas = view.findChild<CanvasView*>();
    ASSERT_NE(canvas, nullptr);
    const QSizeF w = canvas->canvasSize();
    setTransform(*vm, clip.id(), CanvasGeometry::fitted({}, {320, 180}, w));
    setTransform(*vm, still.id(), {{w.width() * 0.55, w.height() * 0.55}, {w.width() * 0.35 / 64, w.height() * 0.35 / 36}, 15, 1});
    setTransform(*vm, rain.id(), {{0, 0}, {w.width() / 400, w.height() / 300}, 0, 1});
    setTransform(*vm, page.id(), {{w.width() * 0.08, w.height() * 0.08}, {2, 1}, 0, 1});
    // The grid is shown and the web layer selected, so the screenshot has the grid and the frame
    // over the page.
    vm->updateViewState([](VM::ViewState& s) { s.showGrid = true; });
    vm->setSelectedLayerId(page.id());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return canvas->videoView(clip.id()) && canvas->videoView(clip.id())->player()->hasShownFirstFrame() && canvas->webView(page.id())
               && canvas->selectionFrameRect();
    }, 15000));
    QSignalSpy loaded(canvas->webView(page.id()), &GuardedWebView::loadFinished);
    ASSERT_TRUE(loaded.wait(15000));
    // The canvas keeps to its pane and its frame sits over the selected web layer.
    EXPECT_TRUE(view.canvasPane()->rect().contains(canvas->geometry()));
    // The frame's left edge equals the page's x (8% of the canvas) times displayScale, within one
    // point.
    EXPECT_NEAR(canvas->selectionFrameRect()->left(), w.width() * 0.08 * canvas->fit().displayScale, 1);
    keepScreen(&view, QStringLiteral("editor-canvas"));
}

TEST_F(EditorCanvasGuiTest, AnImageAfterAWebLayerIsDrawnAboveIt)
{
    EditorLayer ground = media(EditorLayer::Kind::image, QUrl::fromLocalFile(image(QStringLiteral("g.png"), QColor(200, 0, 0))));
    EditorLayer page = web(QStringLiteral("<div style=\"width:100vw;height:100vh;background:rgb(0,200,0)\"></div>"));
    EditorLayer top = media(EditorLayer::Kind::image, QUrl::fromLocalFile(image(QStringLiteral("t.png"), QColor(0, 0, 220))));
    auto vm = editor(project(QStringLiteral("Bands"), {ground, page, top}));
    CanvasView* canvas = showCanvas(vm);
    const QSizeF w = canvas->canvasSize();
    setTransform(*vm, ground.id(), {{0, 0}, {w.width() / 64, w.height() / 36}, 0, 1});
    setTransform(*vm, page.id(), {{0, 0}, {w.width() / 400 / 2, w.height() / 300}, 0, 1}); // the left half
    // The top picture covers the middle half of the canvas, from w/4 to 3w/4 on both axes.
    setTransform(*vm, top.id(), {{w.width() / 4, w.height() / 4}, {w.width() / 2 / 64, w.height() / 2 / 36}, 0, 1});
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->webView(page.id()) != nullptr; }, 10000));
    QSignalSpy loaded(canvas->webView(page.id()), &GuardedWebView::loadFinished);
    ASSERT_TRUE(loaded.wait(15000));
    const double s = canvas->fit().displayScale;
    // Grabs one pixel from the real screen at the canvas point, so the check covers what the X
    // server shows, not composedPicture.
    const auto onScreen = [&](QPointF canvasPoint) {
        const QPoint global = canvas->canvasBox()->mapToGlobal((canvasPoint * s).toPoint());
        return QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 && std::abs(a.blue() - b.blue()) <= 8;
    };
    // Bottom to top: the red ground, the green page on the left half, the blue picture in the middle.
    struct Spot {
        QPointF at;
        QColor colour;
    };
    // The spot at (0.1, 0.1) is on the page and outside the picture, so green. (0.9, 0.1) is past
    // the page, so red. Both middle spots are blue, including (0.4, 0.5), which lies over the
    // page, so the later image is drawn above it.
    const Spot spots[] = {{{w.width() * 0.1, w.height() * 0.1}, QColor(0, 200, 0)},
                          {{w.width() * 0.9, w.height() * 0.1}, QColor(200, 0, 0)},
                          {{w.width() * 0.4, w.height() * 0.5}, QColor(0, 0, 220)},
                          {{w.width() * 0.6, w.height() * 0.5}, QColor(0, 0, 220)}};
    // All four spots must match in the same pass, each within 8 per channel.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (const Spot& spot : spots)
            if (!near(onScreen(spot.at), spot.colour))
                return false;
        return true;
    }, 10000)) << onScreen(spots[0].at).name().toStdString() << " " << onScreen(spots[1].at).name().toStdString() << " "
               << onScreen(spots[2].at).name().toStdString() << " " << onScreen(spots[3].at).name().toStdString();
    keepScreen(window.get(), QStringLiteral("canvas-bands"));
}

// Web and particle layers are part of the one picture: a later layer's blend acts on them, and
// they take their layer's rotation and opacity.
TEST_F(EditorCanvasGuiTest, WebAndParticleLayersTakePartInTheOneComposition)
{
    const QColor groundColour(200, 0, 0), pageColour(100, 200, 240), tintColour(200, 100, 50);
    EditorLayer ground = media(EditorLayer::Kind::image, QUrl::fromLocalFile(image(QStringLiteral("g.png"), groundColour)));
    EditorLayer page = web(QStringLiteral("<div style=\"width:100vw;height:100vh;background:%1\"></div>").arg(pageColour.name()));
    EditorLayer tint = media(EditorLayer::Kind::image, QUrl::fromLocalFile(image(QStringLiteral("t.png"), tintColour)));
    tint.properties().blendMode = BlendMode::multiply;
    EditorLayer rain = particle(EffectKind::rain);
    auto vm = editor(project(QStringLiteral("Scene"), {ground, page, tint, rain}));
    CanvasView* canvas = showCanvas(vm);
    const QSizeF w = canvas->canvasSize();
    const QPointF centre(w.width() / 2, w.height() / 2);
    setTransform(*vm, ground.id(), {{0, 0}, {w.width() / 64, w.height() / 36}, 0, 1});
    // The rain stands still (a paused layer) so that two pictures of it can be compared.
    vm->updateViewState([&](VM::ViewState& st) { st.pausedLayerIds.insert(rain.id()); });
    // The rain keeps opacity 0 during the cases below so its drops cannot disturb the spot checks.
    setTransform(*vm, rain.id(), {{0, 0}, {w.width() / 400, w.height() / 300}, 0, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->webView(page.id()) != nullptr; }, 10000));
    QSignalSpy loaded(canvas->webView(page.id()), &GuardedWebView::loadFinished);
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(15000));
    const auto shown = [&](QPointF at) { return canvas->composedPicture().pixelColor((at * canvas->fit().displayScale).toPoint()); };
    const auto near = [](const QColor& a, const QColor& b, int tolerance) {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
               && std::abs(a.blue() - b.blue()) <= tolerance;
    };
    const auto colour = [](const float c[4]) { return QColor::fromRgbF(c[0], c[1], c[2]); };
    const float pageRgba[4] = {unit(pageColour.red()), unit(pageColour.green()), unit(pageColour.blue()), 1};
    const float tintRgba[4] = {unit(tintColour.red()), unit(tintColour.green()), unit(tintColour.blue()), 1};
    float multiplied[4];
    // The expected colour for multiply is the tint blended over the page by the canvas's own
    // formula.
    CanvasContent::blendPixel(CanvasBlendMode::multiply, tintRgba, pageRgba, multiplied);

    // A page 800 x 60 canvas pixels around the centre; the multiply tint covers its right half.
    const LayerTransform strip{{centre.x() - 400, centre.y() - 30}, {2, 0.2}, 0, 1};
    // The tint starts at the centre, runs to the canvas's right edge and beyond, and is 200 pixels
    // high around the centre.
    const LayerTransform tintRight{{centre.x(), centre.y() - 100}, {w.width() / 64, 200.0 / 36}, 0, 1};
    // A tiny transform with opacity 0 puts the tint out of every case it is not part of.
    const LayerTransform tintAway{{0, 0}, {0.1, 0.1}, 0, 0};
    // left and right are 300 pixels from the centre, inside the strip's 400. below is 300 pixels
    // under the centre, outside the strip's 30.
    const QPointF left(centre.x() - 300, centre.y()), right(centre.x() + 300, centre.y()), below(centre.x(), centre.y() + 300);
    struct Case {
        const char* name;
        LayerTransform page;
        LayerTransform tint;
        QList<std::pair<QPointF, QColor>> spots;
    };
    // In the quarter turn, the spots expect a vertical strip through the centre: 60 wide so left
    // and right fall on the ground, 800 high so below lands on the page. At half opacity left
    // averages the page and the ground, giving (150, 100, 120).
    const Case cases[] = {
        {"the page beside the multiply tint, which blends with the page", strip, tintRight,
         {{left, pageColour}, {right, colour(multiplied)}, {below, groundColour}}},
        {"the page turned a quarter", {strip.position, strip.scale, 90, 1}, tintAway,
         {{left, groundColour}, {right, groundColour}, {below, pageColour}}},
        {"the page at half opacity", {strip.position, strip.scale, 0, 0.5}, tintAway,
         {{left, QColor((pageColour.red() + groundColour.red()) / 2, (pageColour.green() + groundColour.green()) / 2,
                        (pageColour.blue() + groundColour.blue()) / 2)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setTransform(*vm, page.id(), c.page);
        setTransform(*vm, tint.id(), c.tint);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            for (const auto& [at, expected] : c.spots)
                if (!near(shown(at), expected, 4))
                    return false;
            return true;
        }, 10000)) << shown(left).name().toStdString() << " " << shown(right).name().toStdString() << " "
                   << shown(below).name().toStdString();
        // Only the first case is kept as a screenshot.
        if (&c == &cases[0])
            keepScreen(window.get(), QStringLiteral("canvas-multiply-over-page"));
    }
    // All three cases changed only transforms, so the page loaded once and was built once.
    EXPECT_EQ(canvas->webView(page.id())->loadCount(), 1);
    EXPECT_EQ(canvas->contentBuilds(page.id()), 1);

    // The rain at full and at half opacity over the red ground: every pixel's departure from the
    // ground halves.
    setTransform(*vm, page.id(), tintAway);
    setTransform(*vm, rain.id(), {{0, 0}, {w.width() / 400, w.height() / 300}, 0, 1});
    const QImage full = canvas->composedPicture();
    setTransform(*vm, rain.id(), {{0, 0}, {w.width() / 400, w.height() / 300}, 0, 0.5});
    // The same paused rain composed at full and at half opacity gives two pictures that can be
    // compared pixel by pixel.
    const QImage half = canvas->composedPicture();
    keepScreen(window.get(), QStringLiteral("canvas-rain-half"));
    ASSERT_EQ(full.size(), half.size());
    int drops = 0, wrong = 0;
    for (int y = 0; y < full.height(); ++y)
        for (int x = 0; x < full.width(); ++x) {
            const QColor a = full.pixelColor(x, y), b = half.pixelColor(x, y);
            // A rain pixel shows as blue raised above the ground's blue. Pixels raised by less
            // than 20 are not counted as drops.
            const int departure = a.blue() - groundColour.blue();
            if (departure < 20)
                continue;
            ++drops;
            // At half opacity the raise must be half, within 4 after doubling: a full raise of 180
            // needs a half raise of 88 to 92.
            if (std::abs((b.blue() - groundColour.blue()) * 2 - departure) > 4)
                ++wrong;
        }
    // At least 500 drop pixels are required, so the check cannot pass on an almost empty picture.
    EXPECT_GT(drops, 500);
    EXPECT_EQ(wrong, 0) << "of " << drops;
    // Opacity changes never rebuilt the particle content.
    EXPECT_EQ(canvas->contentBuilds(rain.id()), 1);
}

TEST_F(EditorCanvasGuiTest, WhatTheCanvasDrawsAndLeavesOut)
{
    auto empty = editor(project(QStringLiteral("Empty"), {}));
    CanvasView* canvas = showCanvas(empty);
    // fit().box is the canvas's rectangle inside the widget, in points.
    const QRectF box = canvas->fit().box;
    const QSizeF w = canvas->canvasSize();
    // 32-point margins around a box of the display's shape.
    EXPECT_TRUE(std::abs(box.left() - 32) <= 1 || std::abs(box.top() - 32) <= 1);
    EXPECT_NEAR(box.width() / box.height(), w.width() / w.height(), 0.01);
    EXPECT_FALSE(canvas->selectionFrameRect());
    // Shown at once, while the picture for the box's final size may still be composed, the ground
    // fills the whole box (no stale or uncovered pixels).
    const QImage first = canvas->canvasBox()->grab().toImage();
    // The ground's red is 0.12 x 255, about 30.6, both at the bottom-right corner and at the
    // bottom centre of the first grab.
    for (const QPoint at : {QPoint(first.width() - 10, first.height() - 10), QPoint(first.width() / 2, first.height() - 10)})
        EXPECT_NEAR(first.pixelColor(at).red(), 0.12 * 255, 2) << at.x() << "," << at.y();
    keepShot(window.get(), QStringLiteral("canvas-empty"));

    // A hidden, selected layer: no frame, no content.
    EditorLayer hidden = media(EditorLayer::Kind::image, QUrl::fromLocalFile(image(QStringLiteral("h.png"))));
    hidden.properties().isVisible = false;
    auto vm = editor(project(QStringLiteral("Hidden"), {hidden}));
    vm->setSelectedLayerId(hidden.id());
    canvas = showCanvas(vm);
    // A short wait gives the canvas time for any build it would do.
    QTest::qWait(100);
    EXPECT_FALSE(canvas->selectionFrameRect());
    // A hidden layer is never built and draws no frame, even while selected.
    EXPECT_EQ(canvas->contentBuilds(hidden.id()), 0);
    EXPECT_NEAR(shownAt(canvas, {w.width() / 2, w.height() / 2}).red(), 0.12 * 255, 1);

    // An image that cannot be read shows the grey placeholder in a 400 x 300 box.
    const QString broken = src(QStringLiteral("broken.png"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    EditorLayer bad = media(EditorLayer::Kind::image, QUrl::fromLocalFile(broken));
    auto vm2 = editor(project(QStringLiteral("Broken"), {bad}));
    vm2->setSelectedLayerId(bad.id());
    canvas = showCanvas(vm2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->selectionFrameRect().has_value(); }, 5000));
    const double s = canvas->fit().displayScale;
    // The placeholder box is 400 x 300 canvas pixels, so the frame measures that times s.
    EXPECT_NEAR(canvas->selectionFrameRect()->width(), 400 * s, 1e-6);
    EXPECT_NEAR(canvas->selectionFrameRect()->height(), 300 * s, 1e-6);
    // Waits until the pixel at canvas (200,150) differs from the ground's red by more than 10,
    // meaning the placeholder is drawn there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(shownAt(canvas, {200, 150}).red() - 0.12 * 255) > 10; }, 5000));
}

TEST_F(EditorCanvasGuiTest, TheBoxAndScaleAreTheExactFitNotWholePoints)
{
    auto vm = editor(project(QStringLiteral("Fit"), {}));
    CanvasView* canvas = showCanvas(vm);
    const QSizeF w = canvas->canvasSize();
    // The last size equals the initial 1064 x 664, so the loop ends back where it began.
    for (const QSize space : {QSize(1100, 600), QSize(777, 555), QSize(1064, 664)}) {
        window->resize(space);
        ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->size() == space; })) << space.width();
        const CanvasGeometry::CanvasFit fit = canvas->fit();
        // The box must equal CanvasGeometry::fitCanvas for that space exactly, with no rounding to
        // whole points.
        EXPECT_EQ(fit.box, CanvasGeometry::fitCanvas(QSizeF(space), w).box) << space.width();
        EXPECT_DOUBLE_EQ(fit.displayScale, fit.box.width() / w.width()) << space.width();
    }
    // 1100 x 600 leaves 536 points of height for a wider display: the box is 536 high and its
    // width a fraction of a point (952.89 on 1920 x 1080), and so is the scale.
    window->resize(1100, 600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->size() == QSize(1100, 600); }));
    // Subtracting 32-point margins on each side leaves 1100 - 64 = 1036 by 600 - 64 = 536. A
    // canvas narrower than 1036/536 (about 1.93) is limited by height.
    ASSERT_LT(w.width() / w.height(), 1036.0 / 536);
    EXPECT_DOUBLE_EQ(canvas->fit().box.height(), 536);
    EXPECT_DOUBLE_EQ(canvas->fit().box.width(), 536 * w.width() / w.height());
    EXPECT_DOUBLE_EQ(canvas->fit().displayScale, 536 / w.height());
}

TEST_F(EditorCanvasGuiTest, BrokenMediaAndValuesFallBackWithoutStallingTheCanvas)
{
    const QString soundOnly = src(QStringLiteral("sound.mp4"));
    // ffmpeg writes a half-second AAC sine tone into an mp4, giving a file with no video track.
    ASSERT_EQ(runProcess(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                                                    QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=0.5"),
                                                    QStringLiteral("-c:a"), QStringLiteral("aac"), soundOnly})
                  .exitCode,
              0);
    const QString empty = src(QStringLiteral("empty.mp4"));
    // A zero-byte video file.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString huge = src(QStringLiteral("huge.png"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The header claims 30000 x 30000 RGBA, which would need 3.6 billion bytes if decoded.
        f.write(hugePng(30000));
    }
    const QString doomed = video(QStringLiteral("doomed.mp4"), 160, 90, 2.0);
    EditorLayer noTrack = media(EditorLayer::Kind::video, QUrl::fromLocalFile(soundOnly), QStringLiteral("Sound"));
    EditorLayer zero = media(EditorLayer::Kind::video, QUrl::fromLocalFile(empty), QStringLiteral("Empty"));
    EditorLayer big = media(EditorLayer::Kind::image, QUrl::fromLocalFile(huge), QStringLiteral("Huge"));
    EditorLayer gone = media(EditorLayer::Kind::video, QUrl::fromLocalFile(doomed), QStringLiteral("Doomed"));
    EditorLayer nan = media(EditorLayer::Kind::image, QUrl::fromLocalFile(image(QStringLiteral("n.png"))), QStringLiteral("NaN"));
    // Every number in the transform is NaN except one scale component.
    nan.setTransform({{qQNaN(), qQNaN()}, {qQNaN(), 1}, qQNaN(), qQNaN()});
    // A page of 3 million characters.
    EditorLayer page = web(QStringLiteral("<div>") + QString(3 * 1000 * 1000, QLatin1Char('x')) + QStringLiteral("</div>"));
    auto vm = editor(project(QStringLiteral("Broken"), {noTrack, zero, big, gone, nan, page}));
    vm->setSelectedLayerId(nan.id());
    CanvasView* canvas = showCanvas(vm);
    // Waits until each of the six layers has been built exactly once and the doomed clip has shown
    // a frame. Until then, no broken input may block the others.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const EditorLayer& l : vm->project().layers)
            if (canvas->contentBuilds(l.id()) != 1)
                return false;
        return canvas->videoView(gone.id())->player()->hasShownFirstFrame();
    }, 20000));
    // Media without a picture take the 400 x 300 box.
    for (const EditorLayer* l : {vm->layer(noTrack.id()), vm->layer(zero.id())})
        EXPECT_EQ(canvas->knownNaturalSize(*l), QSizeF(400, 300));
    // The huge picture keeps its declared size for placement, but is never decoded: the placeholder shows.
    EXPECT_TRUE(canvas->knownNaturalSize(*vm->layer(big.id())).has_value());
    // Too large to load inline, the page comes through the confined scheme.
    EXPECT_TRUE(canvas->webView(page.id())->lastDocumentServedFromScheme());
    // A NaN transform draws nothing and breaks nothing; a move from the frame makes it whole again.
    canvas->canvasBox()->grab();
    EXPECT_TRUE(canvas->selectionFrameRect().has_value());

    // A file deleted while it plays: the canvas goes on.
    ASSERT_TRUE(QFile::remove(doomed));
    // The file is removed while it plays, and the wait lets the player notice.
    QTest::qWait(300);
    // A blend change after the removal must still leave a grab that is not null.
    vm->editLayer(gone.id(), [](EditorLayer& l) { l.properties().blendMode = BlendMode::screen; });
    const QImage after = canvas->canvasBox()->grab().toImage();
    EXPECT_FALSE(after.isNull());
    // Setting the identity transform on the NaN layer gives it a valid frame again.
    vm->editLayer(nan.id(), [](EditorLayer& l) { l.setTransform(LayerTransform::identity()); });
    EXPECT_TRUE(canvas->selectionFrameRect()->isValid());
}

TEST_F(EditorCanvasGuiTest, GridPopoverPresetsAndSliderLimits)
{
    auto vm = editor(project(QStringLiteral("Grid"), {}));
    GridSettingsPopover popover(vm);
    popover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
    keepShot(&popover, QStringLiteral("grid-popover"));
    struct Case {
        QString button;
        int lines;
    };
    // Preset buttons set both directions alike: 4×4 gives 3 lines, while 3×3 and Rule of Thirds
    // give 2. 4×4 is clicked twice to show a preset can be chosen again after another.
    for (const Case& c : {Case{QStringLiteral("4×4"), 3}, Case{QStringLiteral("3×3"), 2}, Case{QStringLiteral("4×4"), 3},
                          Case{QStringLiteral("Rule of Thirds"), 2}}) {
        // The button is found by an object name equal to its label.
        auto* button = popover.findChild<QPushButton*>(c.button);
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_EQ(vm->viewState().gridVerticalLines, c.lines) << c.button.toStdString();
        EXPECT_EQ(vm->viewState().gridHorizontalLines, c.lines) << c.button.toStdString();
        EXPECT_EQ(popover.verticalSlider()->value(), c.lines);
    }
    // The slider keeps lines between 1 and 24: 30 becomes 24, 0 becomes 1, and 7 stays 7.
    for (const auto& [asked, kept] : {std::pair{30, 24}, std::pair{0, 1}, std::pair{7, 7}}) {
        popover.verticalSlider()->setValue(asked);
        EXPECT_EQ(vm->viewState().gridVerticalLines, kept);
    }
    popover.horizontalSlider()->setValue(6);
    // Setting the vertical slider leaves the horizontal value of 6 alone.
    popover.verticalSlider()->setValue(8);
    EXPECT_EQ(vm->viewState().gridHorizontalLines, 6);
    popover.hide();
    // Hiding the popover clears showGridSettings in the view state.
    EXPECT_FALSE(vm->viewState().showGridSettings);
}

TEST_F(EditorCanvasGuiTest, TypingHtmlChangesTheCanvasLayerAndOnlyItsText)
{
    // A transform that is not the identity, so any reset by typing would show.
    LayerTransform t{{120, 80}, {1.5, 0.5}, 12, 0.8};
    EditorLayer a = web(QStringLiteral("<p>A</p>"), t);
    EditorLayer b = web(QStringLiteral("<p>B</p>"), t);
    // Layer a differs in blend mode and text, so a change that leaked to it would show.
    a.properties().blendMode = BlendMode::screen;
    auto vm = editor(project(QStringLiteral("Web"), {a, b}));
    vm->setSelectedLayerId(b.id());
    CanvasView* canvas = showCanvas(vm);
    auto* editorView = new WebLayerHTMLEditor(vm, b.id());
    // holder owns the editor widget, which is created without a parent.
    std::unique_ptr<QWidget> holder(editorView);
    editorView->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editorView));
    EXPECT_EQ(editorView->textEdit()->toPlainText(), QStringLiteral("<p>B</p>"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->webView(b.id()) != nullptr; }, 5000));
    HTMLPreview* preview = canvas->webView(b.id());
    EXPECT_EQ(preview->loadCount(), 1);
    const LayerProperties properties = vm->layer(b.id())->properties();

    // The cursor goes to the end so the typed text is appended.
    editorView->textEdit()->moveCursor(QTextCursor::End);
    // Eight characters are typed, each a separate edit of b's HTML, while its transform,
    // properties and index stay as they were.
    QTest::keyClicks(editorView->textEdit(), QStringLiteral("<i>!</i>"));
    const EditorLayer* edited = vm->layer(b.id());
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->as<EditorLayer::Web>()->html, QStringLiteral("<p>B</p><i>!</i>"));
    EXPECT_EQ(edited->transform(), t);
    EXPECT_EQ(edited->properties(), properties);
    EXPECT_EQ(vm->layerIndex(b.id()), 1);
    EXPECT_EQ(vm->layer(a.id())->as<EditorLayer::Web>()->html, QStringLiteral("<p>A</p>"));
    // Every keystroke reloaded the page once; the same text again (a move) reloads nothing.
    EXPECT_EQ(preview->loadCount(), 1 + 8);
    EXPECT_EQ(canvas->webView(b.id()), preview);
    setTransform(*vm, b.id(), {{300, 200}, {1, 1}, 0, 1});
    // A transform change leaves the load count at 9.
    EXPECT_EQ(preview->loadCount(), 9);

    editorView->textEdit()->clear();
    // Clearing the text gives an empty HTML string, not a kept old value.
    EXPECT_EQ(vm->layer(b.id())->as<EditorLayer::Web>()->html, QString());
}

TEST_F(EditorCanvasGuiTest, AWebLayerReachesNothingOnTheNetwork)
{
    HttpTestServer server;
    // Every request to the server is answered and recorded. The test expects the record to stay
    // empty.
    server.onDefault([](const HttpTestServer::Request&) { return HttpTestServer::Response::text("leaked"); });
    const QString base = server.baseUrl();
    // The page tries an image, a javascript: link, window.open and fetch. The title records
    // whether fetch was refused and whether window.open returned null.
    const QString html = QStringLiteral(
                             "<img src=\"%1/leak-img\">"
                             "<a id=\"j\" href=\"javascript:fetch('%1/leak-js')\">j</a>"
                             "<script>"
                             "const w = window.open('%1/leak-open');"
                             "document.getElementById('j').click();"
                             "fetch('%1/leak').then(() => document.title = 'reached', () => document.title = 'refused:' + (w === null));"
                             "</script>")
                             .arg(base);
    EditorLayer page = web(html);
    // A page that refreshes itself to the listener (a layer of its own: it would leave the first page).
    EditorLayer refresh = web(QStringLiteral("<meta http-equiv=\"refresh\" content=\"0;url=%1/leak-refresh\">").arg(base));
    auto vm = editor(project(QStringLiteral("Leak"), {page, refresh}));
    CanvasView* canvas = showCanvas(vm);
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->webView(page.id()) && canvas->webView(refresh.id()); }, 5000));
    HTMLPreview* preview = canvas->webView(page.id());
    // navigationBlocked carries the refused URL as its first argument.
    QSignalSpy blocked(canvas->webView(refresh.id()), &GuardedWebView::navigationBlocked);
    QWebEngineView* engine = engineViewOf(*preview);
    ASSERT_NE(engine, nullptr);
    // Waits until either branch of the fetch has set the title.
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->title().startsWith(QStringLiteral("refused")) || engine->title() == QStringLiteral("reached"); }, 20000));
    // refused:true means the fetch was rejected and window.open gave null.
    EXPECT_EQ(engine->title(), QStringLiteral("refused:true"));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (const QList<QVariant>& args : blocked)
            if (args.first().toUrl().path() == QLatin1String("/leak-refresh"))
                return true;
        return false;
    }, 20000));
    // No request reached the server by any route.
    EXPECT_EQ(server.requests().size(), 0u);
}

// A marketplace item whose overlay is the hostile page, imported into the library as a wallpaper
// and opened in the editor: its web layer on the canvas reaches no listener of this test by any
// way and reads neither /etc/passwd nor the library's store, which lies in the page's base folder.
TEST_F(EditorCanvasGuiTest, AnImportedHostileOverlayReachesNothingAndReadsNothingInTheEditor)
{
    HostilePage page;
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src(QStringLiteral("still.png")), Qt::darkGray, 64, 48));
    QFile still(src(QStringLiteral("still.png")));
    ASSERT_TRUE(still.open(QIODevice::ReadOnly));
    HttpTestServer market;
    // ScopedEnv points MARKET_API_BASE at the local server for the duration of the test.
    ScopedEnv marketHere("MARKET_API_BASE", (market.baseUrl() + "/api").toUtf8()); // its media may come from here
    // Serves the still's bytes as image/png for the item's asset URL.
    market.on("/assets/still.png", [body = still.readAll().toStdString()](const HttpTestServer::Request&) {
        HttpTestServer::Response r = HttpTestServer::Response::text(body);
        r.contentType = "image/png";
        return r;
    });
    MarketplaceModels::Wallpaper item;
    item.id = 39;
    item.title = QStringLiteral("Hostile");
    item.assetURL = market.url(QStringLiteral("/assets/still.png"));
    item.previewURL = QUrl(QStringLiteral("https://cdn.invalid/p.png"));
    item.htmlOverlay = page.overlay();
    std::optional<bool> imported;
    // The import runs asynchronously, and its callback records the outcome for the wait below.
    Library::shared().importMarketplaceItem(item, Library::MarketScreen::browser, {}, [&](bool ok) { imported = ok; });
    ASSERT_TRUE(waitUntil([&] { return imported.has_value(); }, 60000));
    ASSERT_TRUE(*imported);

    // The project as the library stored it, opened in the editor.
    const ProcessResult stored = runProcess(QStringLiteral("sqlite3"), {home.supportFolder() + QStringLiteral("/WallpaperData.sqlite"),
                                                                       QStringLiteral("select cast(projectData as text) from Wallpaper")});
    ASSERT_EQ(stored.exitCode, 0) << stored.err.constData();
    const Result<WallpaperProject> project = WallpaperProject::decode(stored.out.trimmed());
    ASSERT_TRUE(project.ok());
    const EditorLayer* webLayer = nullptr;
    // If several layers are web layers, the last one is used.
    for (const EditorLayer& layer : project.value().layers)
        if (layer.as<EditorLayer::Web>())
            webLayer = &layer;
    ASSERT_NE(webLayer, nullptr);
    // Confirms that the stored layer still carries the hostile page's markup, so the checks below
    // test it rather than an emptied page.
    EXPECT_TRUE(webLayer->as<EditorLayer::Web>()->html.contains(QStringLiteral("hostile-loot")));
    auto vm = editor(project.value());
    CanvasView* canvas = showCanvas(vm);
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->webView(webLayer->id()) != nullptr; }, 5000));
    HTMLPreview* preview = canvas->webView(webLayer->id());
    EXPECT_TRUE(HostilePage::waitForAttempts(*preview));
    // An empty reached() means no listener was hit, and empty loot means nothing was read.
    EXPECT_EQ(page.reached().toStdString(), "");
    EXPECT_EQ(HostilePage::loot(*preview).toStdString(), "");
    const QImage drawn = preview->renderedFrame();
    drawn.save(QStringLiteral(CORVANA_BINARY_DIR "/hostile-editor-layer.png"));
    EXPECT_TRUE(HostilePage::showsDone(drawn));
    EXPECT_FALSE(HostilePage::showsLoot(drawn));
    // The composed canvas must show no loot either, not only the page's own frame.
    EXPECT_FALSE(HostilePage::showsLoot(canvas->composedPicture()));
    keepScreen(window.get(), QStringLiteral("hostile-editor"));
}

TEST_F(EditorCanvasGuiTest, PerfectLoopFadesInTheBeginningOverTheLastSecond)
{
    const QString ten = video(QStringLiteral("ten.mp4"), 64, 36, 10.0);
    BlendableVideoView view;
    view.setDisplaySize({64, 36});
    VideoPreview preview;
    preview.url = QUrl::fromLocalFile(ten);
    // The preview does not play, so the crossfade follows only the times passed to
    // updateCrossfadeForTime.
    preview.isPlaying = false;
    preview.perfectLoopEnabled = true;
    preview.perfectLoopDuration = 1.0;
    view.apply(preview);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.loopPlayer() != nullptr; }, 10000));
    EXPECT_NEAR(view.videoDuration(), 10.0, 0.05);
    // The loop player is muted and the main one is not, so only one sound plays.
    EXPECT_TRUE(view.loopPlayer()->isMuted());
    EXPECT_FALSE(view.player()->isMuted());
    const double d = view.videoDuration();
    // The second player starts with the window (in step, so that a pass needs no seek) and waits
    // paused on its first frame outside it.
    struct Tick {
        double t;
        double opacity;
        bool loopPlays;
    };
    // The window is the last second: opacity is (t - (d - 1)) / 1, so d - 0.75 gives 0.25. Outside
    // the window, at 5.0, d - 1.01 and after the wrap at 0.05, opacity is 0 and the loop player is
    // paused.
    for (const Tick& tick : {Tick{5.0, 0, false}, Tick{d - 1.01, 0, false}, Tick{d - 1.0, 0, true}, Tick{d - 0.75, 0.25, true},
                             Tick{d - 0.5, 0.5, true}, Tick{d, 1, true}, Tick{0.05, 0, false}}) {
        view.updateCrossfadeForTime(tick.t);
        EXPECT_NEAR(view.loopOpacity(), tick.opacity, 1e-9) << tick.t;
        EXPECT_EQ(!view.loopPlayer()->isPaused(), tick.loopPlays) << tick.t;
    }
    // Inside the window the second player is sent to its target and plays.
    view.updateCrossfadeForTime(d - 0.5);
    EXPECT_FALSE(view.loopPlayer()->isPaused());

    // A blend change keeps the players; switching the loop off reconfigures without a second player.
    MpvPlayer* main = view.player();
    preview.blendMode = BlendMode::screen;
    view.apply(preview);
    EXPECT_EQ(view.player(), main);
    // configuration counts reconfigurations, and turning the loop off must raise it by exactly
    // one.
    const int configuration = view.configuration();
    preview.perfectLoopEnabled = false;
    view.apply(preview);
    EXPECT_EQ(view.configuration(), configuration + 1);
    EXPECT_EQ(view.loopPlayer(), nullptr);
    // Waits for the main player's file to load and then 50 ms more, so a loop player created late
    // would still be caught.
    QSignalSpy loaded(view.player(), &MpvPlayer::fileLoaded);
    ASSERT_TRUE(loaded.wait(10000));
    QTest::qWait(50);
    EXPECT_EQ(view.loopPlayer(), nullptr);

    // A crossfade not shorter than the video makes no second player.
    const QString two = video(QStringLiteral("two.mp4"), 64, 36, 2.0);
    BlendableVideoView shortView;
    VideoPreview shortPreview;
    shortPreview.url = QUrl::fromLocalFile(two);
    shortPreview.perfectLoopEnabled = true;
    // A 3-second crossfade on a 2-second clip.
    shortPreview.perfectLoopDuration = 3.0;
    shortView.apply(shortPreview);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shortView.videoDuration() > 0; }, 10000));
    EXPECT_EQ(shortView.loopPlayer(), nullptr);
    // Without a second player, the clip plays on its own.
    EXPECT_TRUE(shortView.isPlaying());
}

TEST_F(EditorCanvasGuiTest, ARemoteAddressPlaysTheLibrarysLocalCopy)
{
    const QString local = video(QStringLiteral("copy.mp4"), 64, 36, 0.5);
    const QUrl remote(QStringLiteral("https://media.test/wallpaper.mp4"));
    const QUrl source(QStringLiteral("https://media.test/source-page"));
    Wallpaper* w = addWallpaper(QStringLiteral("Remote"), remote);
    w->setSourceURL(source);
    w->setLocalFileURL(QUrl::fromLocalFile(local));
    ASSERT_TRUE(context().save().ok());
    const QUrl onlyLocal = QUrl::fromLocalFile(local);
    struct Case {
        QUrl url;
        QUrl expected;
    };
    // The media URL and the source page both resolve to the library's local copy. The local URL
    // stays itself, and an unknown remote URL is returned unchanged.
    for (const Case& c : {Case{remote, QUrl::fromLocalFile(local)}, Case{source, QUrl::fromLocalFile(local)},
                          Case{onlyLocal, onlyLocal}, Case{QUrl(QStringLiteral("https://media.test/other.mp4")), QUrl(QStringLiteral("https://media.test/other.mp4"))}}) {
        VideoPreview p;
        p.url = c.url;
        EXPECT_EQ(p.resolveLocalURL(), c.expected) << c.url.toString().toStdString();
    }
    // Once the local copy is deleted, the remote URL resolves to itself.
    QFile::remove(local);
    VideoPreview p;
    p.url = remote;
    EXPECT_EQ(p.resolveLocalURL(), remote);
}

}
