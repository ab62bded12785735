// The canvas's arithmetic: fitting the canvas into its space, the grid step, snapping, the
// selection frame's moves and resizes, the placement actions, the drawing order, the canvas's
// blend modes and when a layer's content must be rebuilt.
#include "EditorFixtures.h"

#include "Platform/Image/Compositing.h"
#include "UI/Editor/CanvasGeometry.h"
#include "UI/Editor/CanvasSpace.h"
#include "UI/Editor/CanvasView.h"
#include "UI/Editor/StableLayerContent.h"

#include <cmath>

using namespace CanvasGeometry;
using Corner = ProportionalSelectionFrame::Corner;

TEST(EditorCanvas, FitsTheCanvasAndStepsTheGrid)
{
    struct FitCase {
        QSizeF space, canvas;
        QSizeF box;
        double displayScale;
    };
    // The expected boxes fit within the space less 64 points on each axis, never below 100 points
    // on the limiting side: 1064 × 664 leaves 1000 × 600, and the 3024 × 1964 canvas (aspect ≈
    // 1.54, under 1000 / 600 ≈ 1.67) is limited by the height.
    const FitCase fits[] = {
        // Height limits: 1000 × 600 available, the canvas is narrower than that.
        {{1064, 664}, {3024, 1964}, {600 * 3024.0 / 1964, 600}, 600 * 3024.0 / 1964 / 3024},
        // Width limits.
        {{1064, 1064}, {1920, 1080}, {1000, 562.5}, 1000.0 / 1920},
        // A space too small still gives 100 points in the limiting direction.
        {{120, 500}, {1920, 1080}, {100, 56.25}, 100.0 / 1920},
        // No height to speak of: the width comparison alone decides.
        {{300, 40}, {1920, 1080}, {100 * 1920.0 / 1080, 100}, 100 * 1920.0 / 1080 / 1920},
    };
    for (const FitCase& c : fits) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.space.width()).arg(c.space.height()).toStdString());
        const CanvasFit fit = fitCanvas(c.space, c.canvas);
        EXPECT_NEAR(fit.box.width(), c.box.width(), 1e-9);
        EXPECT_NEAR(fit.box.height(), c.box.height(), 1e-9);
        EXPECT_NEAR(fit.displayScale, c.displayScale, 1e-12);
        // The box is centred in the whole space, so the margins on opposite sides are equal.
        EXPECT_NEAR(fit.box.center().x(), c.space.width() / 2, 1e-9);
        EXPECT_NEAR(fit.box.center().y(), c.space.height() / 2, 1e-9);
    }
    // 600 × 3024 / 1964 ≈ 923.8 points wide for the height-limited case.
    EXPECT_NEAR(fitCanvas({1064, 664}, {3024, 1964}).box.width(), 923.8, 0.05);
    // A zero height gives the width itself, 1920, so no division by zero takes place.
    EXPECT_DOUBLE_EQ(aspectRatio({1920, 0}), 1920);

    struct GridCase {
        int vertical, horizontal;
        double width, step;
    };
    // The positive cases fit step = width / ((vertical + horizontal) / 2 + 1): 8 and 6 give 1920 /
    // 8 = 240, 8 and 7 give 1920 / 8.5, 2 and 2 give 1920 / 3 = 640; counts of 0 and 0, or a
    // negative vertical count, give the fallback of 50.
    const GridCase grids[] = {
        {8, 6, 1920, 240}, {8, 7, 1920, 1920 / 8.5}, {8, 6, 3840, 480}, {2, 2, 1920, 640},
        {0, 0, 1920, 50},  {-3, 1, 1920, 50},
    };
    for (const GridCase& g : grids)
        EXPECT_DOUBLE_EQ(gridSize(g.vertical, g.horizontal, g.width), g.step) << g.vertical << " " << g.horizontal;
    EXPECT_NEAR(gridSize(8, 7, 1920), 225.88, 0.01);

    // n lines divide the length into n + 1 equal gaps: one line in 900 sits at 450, two at 300 and
    // 600, and 24 lines in 2500 start at 2500 / 25 = 100.
    EXPECT_EQ(gridLinePositions(1, 900), QList<double>{450});
    EXPECT_EQ(gridLinePositions(2, 900), (QList<double>{300, 600}));
    EXPECT_EQ(gridLinePositions(24, 2500).size(), 24);
    EXPECT_DOUBLE_EQ(gridLinePositions(24, 2500).first(), 100);
    EXPECT_TRUE(gridLinePositions(0, 900).isEmpty());
    EXPECT_TRUE(gridLinePositions(-1, 900).isEmpty());
}

// A 400 × 300 layer bound to a local transform, as the canvas binds the selected layer.
struct FrameFixture {
    // `writes` counts each time the frame stores a transform, so tests can check when and how
    // often it writes.
    LayerTransform transform;
    int writes = 0;
    ProportionalSelectionFrame frame(double displayScale = 1, QSizeF canvas = {1920, 1080}, bool snap = false,
                                     double grid = 240)
    {
        // The frame reads and writes the layer only through these two callbacks, always on a 400 ×
        // 300 box.
        return ProportionalSelectionFrame({[this] { return transform; },
                                           [this](const LayerTransform& t) {
                                               transform = t;
                                               ++writes;
                                           }},
                                          {400, 300}, displayScale, canvas, snap, grid);
    }
};

TEST(EditorCanvas, MovesSnapAwayFromZeroAndStayOnTheCanvas)
{
    const struct {
        double value, step, expected;
    } snaps[] = {{359, 240, 240}, {360, 240, 480}, {-360, 240, -480}, {-359, 240, -240},
                 {119.9, 240, 0}, {120, 240, 240},  {7, 0, 7}};
    for (const auto& s : snaps)
        EXPECT_DOUBLE_EQ(snapped(s.value, s.step), s.expected) << s.value;

    // Translations are in displayed points; at half scale 100 points are 200 canvas pixels.
    const struct {
        bool snap;
        double displayScale;
        QPointF start, translation, expected;
    } moves[] = {
        {true, 1, {0, 0}, {359, 0}, {240, 0}},
        {true, 1, {0, 0}, {360, 0}, {480, 0}},
        {true, 0.5, {0, 0}, {180, 60}, {480, 240}},
        {false, 0.5, {10, 20}, {100, 50}, {210, 120}},
        {false, 1, {100, 100}, {-500, -500}, {0, 0}},        // left and top edges
        {false, 1, {100, 100}, {5000, 5000}, {1520, 780}},   // right and bottom: W − w, H − h
        {true, 1, {0, 0}, {1600, 0}, {1520, 0}},             // the edge wins over the step
    };
    for (const auto& m : moves) {
        FrameFixture f;
        f.transform.position = m.start;
        f.transform.rotation = 30;
        f.transform.opacity = 0.4;
        auto frame = f.frame(m.displayScale, {1920, 1080}, m.snap);
        frame.changeMove(m.translation);
        EXPECT_EQ(f.writes, 0) << "a change before the drag began writes nothing";
        frame.beginMove();
        // Changes are measured from the drag start, not added up: after the half-way change, the
        // full translation lands on start + translation, not on 1.5 times it.
        frame.changeMove(m.translation * 0.5);
        frame.changeMove(m.translation);
        EXPECT_EQ(f.transform.position, m.expected) << m.translation.x() << "," << m.translation.y();
        EXPECT_EQ(f.transform.rotation, 30);
        EXPECT_EQ(f.transform.opacity, 0.4);
        // Once the gesture has ended, later changes write nothing.
        frame.endGesture();
        frame.changeMove({1, 1});
        EXPECT_EQ(f.transform.position, m.expected);
    }

    // A layer wider than the canvas goes to x = 0 on the first change and stays there.
    FrameFixture wide;
    // At scale 6 the box is 2400 wide, more than the 1920-pixel canvas, so the allowed x range is
    // empty and x is held at 0.
    wide.transform.scale = {6, 1};
    wide.transform.position = {-300, 0};
    auto frame = wide.frame();
    frame.beginMove();
    frame.changeMove({0, 0});
    EXPECT_EQ(wide.transform.position.x(), 0);
    frame.changeMove({-50, 0});
    EXPECT_EQ(wide.transform.position.x(), 0);

    // (6, 7) is about 9.2 points long and does not start a drag; (6, 8) is exactly 10 points and
    // does.
    EXPECT_FALSE(ProportionalSelectionFrame::dragHasBegun({6, 7}));
    EXPECT_TRUE(ProportionalSelectionFrame::dragHasBegun({6, 8}));
}

TEST(EditorCanvas, CornersResizeEachAxisWithinTheLimits)
{
    const struct {
        Corner corner;
        QPointF start;
        QPointF translation;  // canvas pixels (display scale 1)
        QPointF position;
        QSizeF scale;
    } cases[] = {
        {Corner::bottomRight, {0, 0}, {100, 50}, {0, 0}, {1.25, 1 + 50.0 / 300}},
        {Corner::topLeft, {0, 0}, {100, 0}, {100, 0}, {0.75, 1}},
        {Corner::topRight, {200, 200}, {-100, 30}, {200, 230}, {0.75, 0.9}},
        {Corner::bottomLeft, {200, 200}, {-100, -30}, {100, 200}, {1.25, 0.9}},
        {Corner::bottomRight, {0, 0}, {100000, 100000}, {0, 0}, {5, 5}},
        {Corner::topLeft, {500, 500}, {100000, 100000}, {3800, 2130}, {0.1, 0.1}},
        {Corner::topLeft, {500, 500}, {-100000, -100000}, {0, 0}, {5, 5}},
    };
    for (const auto& c : cases) {
        FrameFixture f;
        f.transform.position = c.start;
        auto frame = f.frame(1, {3840, 2160});
        frame.beginResize();
        // A first change at one third shows that only the last translation from the resize start
        // decides the result.
        frame.changeResize(c.corner, c.translation / 3);
        frame.changeResize(c.corner, c.translation);
        SCOPED_TRACE(int(c.corner));
        EXPECT_NEAR(f.transform.position.x(), c.position.x(), 1e-9);
        EXPECT_NEAR(f.transform.position.y(), c.position.y(), 1e-9);
        EXPECT_NEAR(f.transform.scale.width(), c.scale.width(), 1e-12);
        EXPECT_NEAR(f.transform.scale.height(), c.scale.height(), 1e-12);
        EXPECT_EQ(f.writes, 4) << "position, then scale, on every change";
    }

    // Handles sit on the corners of the displayed, unrotated box.
    FrameFixture f;
    f.transform.position = {100, 50};
    f.transform.scale = {2, 1};
    f.transform.rotation = 90;
    auto frame = f.frame(0.5);
    // At display scale 0.5, position (100, 50) gives (50, 25), and the box is 400 × 2 × 0.5 by 300
    // × 1 × 0.5; the 90° rotation does not move the handles.
    EXPECT_EQ(frame.frameRect(), QRectF(50, 25, 400, 150));
    EXPECT_EQ(frame.handleCentre(Corner::topRight), QPointF(450, 25));
    EXPECT_EQ(frame.handleCentre(Corner::bottomLeft), QPointF(50, 175));
}

TEST_F(EditorTest, PlacementActionsFitFillCentreAndReset)
{
    EditorLayer portrait = media(EditorLayer::Kind::image, QUrl::fromLocalFile(image("portrait.png", Qt::blue, 1080, 1920)));
    LayerTransform start;
    start.position = {7, 9};
    start.rotation = 15;
    start.opacity = 0.5;
    portrait.setTransform(start);
    auto model = editor(project(QStringLiteral("Fit"), {portrait}));
    const QUuid id = model->project().layers.first().id();

    // An unknown layer id returns false and leaves the project as it was.
    EXPECT_FALSE(CanvasView::fitLayerToCanvas(*model, QUuid::createUuid(), {3840, 2160}));
    EXPECT_EQ(model->project().layers.first().transform(), start);

    ASSERT_TRUE(CanvasView::fitLayerToCanvas(*model, id, {3840, 2160}));
    const LayerTransform fit = model->project().layers.first().transform();
    // The 1080 × 1920 portrait is limited by the height: 2160 / 1920 = 1.125, making it 1215 wide,
    // so x is (3840 − 1215) / 2 = 1312.5; rotation and opacity are kept.
    EXPECT_DOUBLE_EQ(fit.scale.width(), 1.125);
    EXPECT_DOUBLE_EQ(fit.scale.height(), 1.125);
    EXPECT_EQ(fit.position, QPointF(1312.5, 0));
    EXPECT_EQ(fit.rotation, 15);
    EXPECT_EQ(fit.opacity, 0.5);

    const LayerTransform landscape = fitted({}, {1920, 1080}, {3840, 2160});
    EXPECT_EQ(landscape.scale, QSizeF(2, 2));
    EXPECT_EQ(landscape.position, QPointF(0, 0));

    // Filling scales by the larger ratio, 3840 / 1080; the layer then stands about 6827 high, so
    // it is centred with a negative y.
    const LayerTransform fill = filled(start, {1080, 1920}, {3840, 2160});
    EXPECT_DOUBLE_EQ(fill.scale.width(), 3840.0 / 1080);
    EXPECT_NEAR(fill.position.x(), 0, 1e-9);
    EXPECT_LT(fill.position.y(), 0);

    // The frame's own actions on the 400 × 300 fallback box.
    FrameFixture f;
    f.transform = start;
    f.transform.scale = {2, 0.5};
    auto frame = f.frame(1, {1920, 1080});
    // Centring keeps the scale: the box is 800 × 150, so the position is ((1920 − 800) / 2, (1080
    // − 150) / 2) = (560, 465).
    frame.centerOnCanvas();
    EXPECT_EQ(f.transform.position, QPointF(560, 465));
    EXPECT_EQ(f.transform.scale, QSizeF(2, 0.5));
    // Filling uses the larger of 1920 / 400 = 4.8 and 1080 / 300 = 3.6 on both axes; the 1440-high
    // box is centred at y = (1080 − 1440) / 2 = −180.
    frame.fillCanvas();
    EXPECT_DOUBLE_EQ(f.transform.scale.width(), 4.8);
    EXPECT_EQ(f.transform.position, QPointF(0, -180));
    EXPECT_EQ(f.transform.rotation, 15);
    frame.resetTransform();
    EXPECT_EQ(f.transform, LayerTransform::identity());

    // A layer's displayed box: its size and the centre the canvas places it at.
    const DisplayedBox box = displayedBox(start, {400, 300}, 0.5);
    // The centre is (position + box size / 2) × display scale: (7 + 200) × 0.5 = 103.5 and (9 +
    // 150) × 0.5 = 79.5.
    EXPECT_EQ(box.size, QSizeF(200, 150));
    EXPECT_EQ(box.centre, QPointF(103.5, 79.5));
}

TEST_F(EditorTest, LayersAreDrawnInListOrderAndHiddenOnesNot)
{
    QList<EditorLayer> layers{particle(EffectKind::snow), web(QStringLiteral("<p>a</p>")),
                              particle(EffectKind::rain, false), web(QStringLiteral("<p>b</p>"))};
    WallpaperProject p = project(QStringLiteral("Order"), layers);
    qint64 z = 100;
    for (EditorLayer& l : p.layers)
        l.properties().zIndex = z--;  // reversed: the list decides, not zIndex
    // A layer named in the paused set is still drawn, but marked as not playing.
    const QSet<QUuid> paused{p.layers[1].id()};
    const auto drawn = CanvasContent::drawnLayers(p, paused);
    ASSERT_EQ(drawn.size(), 3);
    EXPECT_EQ(drawn[0].index, 0);
    EXPECT_EQ(drawn[1].index, 1);
    EXPECT_EQ(drawn[2].index, 3);
    EXPECT_TRUE(drawn[0].isPlaying);
    EXPECT_FALSE(drawn[1].isPlaying);
    EXPECT_TRUE(CanvasContent::drawnLayers(project(QStringLiteral("Empty"), {}), {}).isEmpty());
}

TEST(EditorCanvas, BlendModesAddAndSubtractAsPlusLighterAndPlusDarker)
{
    const float source[4] = {0.6f, 0.3f, 0.2f, 1};
    const float backdrop[4] = {0.5f, 0.5f, 0.9f, 1};
    const struct {
        BlendMode mode;
        float rgb[3];
    } expected[] = {
        {BlendMode::normal, {0.6f, 0.3f, 0.2f}},   {BlendMode::multiply, {0.3f, 0.15f, 0.18f}},
        {BlendMode::screen, {0.8f, 0.65f, 0.92f}}, {BlendMode::darken, {0.5f, 0.3f, 0.2f}},
        {BlendMode::lighten, {0.6f, 0.5f, 0.9f}},  {BlendMode::difference, {0.1f, 0.2f, 0.7f}},
        {BlendMode::add, {1.0f, 0.8f, 1.0f}},      {BlendMode::subtract, {0.1f, 0.0f, 0.1f}},
    };
    for (const auto& e : expected) {
        float out[4];
        // swiftUI maps a project blend mode to the canvas's own blend mode before blending.
        CanvasContent::blendPixel(swiftUI(e.mode), source, backdrop, out);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out[c], e.rgb[c], 1e-5) << rawValue(e.mode).toStdString() << " channel " << c;
        EXPECT_NEAR(out[3], 1, 1e-6);
    }

    // Every other mode shows as the renderer composites it.
    const float translucent[4] = {0.2f, 0.1f, 0.3f, 0.5f};
    for (BlendMode mode : BlendModes::allCases()) {
        if (mode == BlendMode::add || mode == BlendMode::subtract)
            continue;
        // Each remaining mode must name a filter the renderer's compositing knows, and both an
        // opaque and a half-transparent source must give the same four channels.
        const auto op = Compositing::operationForFilterName(ciFilterName(mode));
        ASSERT_TRUE(op) << rawValue(mode).toStdString();
        for (const float* s : {source, translucent}) {
            float canvas[4], renderer[4];
            CanvasContent::blendPixel(swiftUI(mode), s, backdrop, canvas);
            Compositing::blendPixel(*op, s, backdrop, renderer);
            for (int c = 0; c < 4; ++c)
                EXPECT_FLOAT_EQ(canvas[c], renderer[c]) << rawValue(mode).toStdString() << " channel " << c;
        }
    }

    // Unlike the renderer's subtract (backdrop − source), plus-darker sums; a transparent source
    // leaves the backdrop alone under both plus modes.
    const float clear[4] = {0, 0, 0, 0};
    // A fully clear source contributes nothing, so the half-transparent backdrop comes out
    // unchanged in all four channels.
    for (CanvasBlendMode mode : {CanvasBlendMode::plusLighter, CanvasBlendMode::plusDarker}) {
        float out[4];
        CanvasContent::blendPixel(mode, clear, translucent, out);
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(out[c], translucent[c]) << int(mode) << " channel " << c;
    }
}

TEST_F(EditorTest, LayerContentIsKeptWhileOnlyTheTransformChanges)
{
    const EditorLayer video = media(EditorLayer::Kind::video, QUrl::fromLocalFile(src("a.mp4")));
    // The content's equality decides whether a layer is rebuilt: the same layer, display size,
    // play state and blend mode mean it is kept.
    const StableLayerContent base{video, 400, 300, true, BlendMode::screen};
    const auto changed = [&](const std::function<void(StableLayerContent&)>& edit) {
        StableLayerContent c = base;
        edit(c);
        return c;
    };
    const struct {
        const char* what;
        StableLayerContent other;
        bool equal;
    } cases[] = {
        {"moved, turned, faded",
         changed([](StableLayerContent& c) {
             LayerTransform t = c.layer.transform();
             t.position = {50, 60};
             t.rotation = 45;
             t.opacity = 0.2;
             c.layer.setTransform(t);
             c.layer.properties().name = QStringLiteral("Renamed");
         }),
         true},
        {"blend", changed([](StableLayerContent& c) { c.blendMode = BlendMode::multiply; }), false},
        {"paused", changed([](StableLayerContent& c) { c.isPlaying = false; }), false},
        {"width", changed([](StableLayerContent& c) { c.displayW = 401; }), false},
        {"height", changed([](StableLayerContent& c) { c.displayH = 299; }), false},
        {"source",
         changed([&](StableLayerContent& c) { c.layer.as<EditorLayer::Video>()->url = QUrl::fromLocalFile(src("b.mp4")); }),
         false},
        {"other layer",
         {media(EditorLayer::Kind::video, QUrl::fromLocalFile(src("a.mp4"))), 400, 300, true, BlendMode::screen},
         false},
        {"same file as an image",
         {EditorLayer(EditorLayer::Image{*video.as<EditorLayer::Video>()}), 400, 300, true, BlendMode::screen},
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base == c.other, c.equal) << c.what;

    const EditorLayer page = web(QStringLiteral("<p>a</p>"));
    StableLayerContent edited{page, 400, 300, true, BlendMode::normal};
    EXPECT_EQ(StableLayerContent(edited), edited);
    // Changing the page's HTML makes the content differ from the copy taken before.
    edited.layer.as<EditorLayer::Web>()->html = QStringLiteral("<p>b</p>");
    EXPECT_NE((StableLayerContent{page, 400, 300, true, BlendMode::normal}), edited);

    const EditorLayer rain = particle(EffectKind::rain);
    StableLayerContent windy{rain, 400, 300, true, BlendMode::normal};
    EXPECT_EQ((StableLayerContent{rain, 400, 300, true, BlendMode::normal}), windy);
    // Any change to the particle configuration, here only the wind, makes the content differ.
    windy.layer.as<EditorLayer::Particle>()->config.windX = 0.5;
    EXPECT_NE((StableLayerContent{rain, 400, 300, true, BlendMode::normal}), windy);

    EditorLayer::Media m;
    m.id = QUuid::createUuid();
    const StableLayerContent model{EditorLayer(EditorLayer::Model3D{m}), 400, 300, true, BlendMode::normal};
    // A 3D-model layer compares unequal even with itself, so its content is rebuilt on every
    // comparison.
    EXPECT_NE(model, model) << "3D-model content is never kept";
}
