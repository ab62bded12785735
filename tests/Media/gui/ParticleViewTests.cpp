#include "Media/VideoProcessing/MetalEffects/EffectMTKView.h"
#include "Media/VideoProcessing/MetalEffects/EffectMetalView.h"
#include "Media/VideoProcessing/MetalEffects/MetalEffectsDevice.h"
#include "Media/VideoProcessing/MetalEffects/MetalEffectsManager.h"
#include "Media/VideoProcessing/MetalEffects/ParticleShaders.h"
#include "Media/VideoProcessing/MetalEffects/ParticleSimulation.h"
#include "Models/WallpaperProject.h"
#include "Platform/GL/GLBuffer.h"
#include "Platform/GL/GLDevice.h"
#include "Platform/GL/GLPipelines.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Utilities/NotificationNames.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QWebEnginePage>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void wait(int ms)
{
    waitUntil([] { return false; }, ms);
}

// A paused video: one solid frame, drawn only when the window asks.
class SolidVideo : public QOpenGLWidget {
public:
    SolidVideo(QColor color, QWidget* parent) : QOpenGLWidget(parent), m_color(color) {}

protected:
    void paintGL() override
    {
        auto* f = context()->functions();
        f->glClearColor(m_color.redF(), m_color.greenF(), m_color.blueF(), 1.f);
        f->glClear(GL_COLOR_BUFFER_BIT);
    }

private:
    QColor m_color;
};

QImage screenshot(QWidget* window)
{
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    return window->screen()->grabWindow(0, origin.x(), origin.y(), window->width(), window->height()).toImage()
        .convertToFormat(QImage::Format_RGB32);
}

int colourDistance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

ParticleConfig config(EffectKind kind, double intensity)
{
    ParticleConfig c;
    c.kind = kind;
    c.intensity = intensity;
    c.cursorInteractive = false;
    return c;
}

EditorLayer particleLayer(EffectKind kind, bool visible, double intensity = 1.0, double sizeScale = 1.0)
{
    EditorLayer::Particle p;
    p.id = QUuid::createUuid();
    p.config = config(kind, intensity);
    p.config.sizeScale = sizeScale;
    p.properties.isVisible = visible;
    return EditorLayer(p);
}

// Collects the program's log lines through the log file.
class LogCapture {
public:
    LogCapture() { LogSink::setFilePath(m_dir.filePath(QStringLiteral("test.log"))); }
    ~LogCapture() { LogSink::setFilePath(QString()); }
    QString text() const
    {
        QFile f(m_dir.filePath(QStringLiteral("test.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir m_dir;
};

TEST(ParticleGPU, SimulationShaderAgreesWithTheProcessorRules)
{
    GLCommandQueue* queue = MetalEffectsDevice::shared().commandQueue();
    ASSERT_NE(queue, nullptr);
    ASSERT_TRUE(queue->makeCurrent());
    if (!GLDevice::currentContextSupportsCompute())
        GTEST_SKIP() << "this OpenGL has no compute functions";
    ParticleShaders::registerInDefaultLibrary();
    const auto function = GLShaderLibrary::defaultLibrary().function(QStringLiteral("particleSimulate"));
    ASSERT_TRUE(function);
    const uint32_t width = ParticleSimulation::threadgroupWidth(GLComputePipeline::maxTotalThreadsPerThreadgroup());
    EXPECT_EQ(width, 256u);
    auto pipeline = GLComputePipeline::make(*function, width);
    ASSERT_TRUE(pipeline.ok()) << pipeline.error().description.toStdString();

    for (uint32_t kind : {0u, 1u}) {
        QRandomGenerator random(42 + kind);
        std::vector<Particle> cpu = ParticleSimulation::seedParticles(1280.f, 720.f, random);
        GLBuffer buffer(cpu.data(), cpu.size() * sizeof(Particle));
        ParticleUniforms u;
        u.viewportSize[0] = 1280.f;
        u.viewportSize[1] = 720.f;
        u.kind = kind;
        u.intensity = 0.75f;
        u.particleCount = 3000; // the last 1000 must stay where they are
        u.windX = 0.7f;
        u.gravity = kind == 0 ? 1.f : 3.f;
        u.sizeScale = 1.5f;
        u.cursorEnabled = 1;
        u.cursorPos[0] = 640.f;
        u.cursorPos[1] = 360.f;
        u.cursorRadius = 140.f;
        u.cursorStrength = 980.f;
        const std::vector<Particle> start = cpu;
        for (int step = 0; step < 90; ++step) {
            u.deltaTime = step == 0 ? ParticleSimulation::firstFrameStep : 0.02f + 0.0005f * float(step % 7);
            u.time += u.deltaTime;
            ParticleSimulation::simulate(cpu, u);
            (*pipeline)->dispatch(buffer, &u, sizeof u, ParticleSimulation::threadgroupCount(u.particleCount, width));
        }
        std::vector<Particle> gpu(cpu.size());
        ASSERT_TRUE(buffer.read(gpu.data(), gpu.size() * sizeof(Particle)));
        int far = 0, moved = 0;
        for (size_t i = 0; i < cpu.size(); ++i) {
            const float dx = gpu[i].position[0] - cpu[i].position[0];
            const float dy = gpu[i].position[1] - cpu[i].position[1];
            if (std::hypot(dx, dy) > 0.05f)
                ++far;
            if (i < 3000 && gpu[i] != start[i])
                ++moved;
            if (i >= 3000) {
                EXPECT_EQ(gpu[i], start[i]) << i;
            }
            EXPECT_EQ(gpu[i].size, cpu[i].size);
            EXPECT_EQ(gpu[i].seed, cpu[i].seed);
        }
        EXPECT_EQ(far, 0) << "kind " << kind;
        EXPECT_EQ(moved, 3000) << "kind " << kind;
    }
    queue->doneCurrent();
}

// Shows a view with a rain config until it has drawn a few frames.
struct ShownView {
    explicit ShownView(std::optional<ParticleConfig> c, QSize size = QSize(300, 200))
    {
        view.renderer().config = c;
        view.resize(size);
        view.show();
        EXPECT_TRUE(waitUntil([this] { return view.framesDrawn() >= 5; }));
    }
    EffectMetalView view;
};

TEST(ParticleView, RunsOnEitherSimulationPathAndReseedsOnlyForRealResizes)
{
    for (bool gpu : {true, false}) {
        MetalEffectsDevice::setGPUSimulationEnabled(gpu);
        ShownView shown(config(EffectKind::rain, 0.5));
        EffectMetalView& view = shown.view;
        view.makeCurrent();
        const bool expectGPU = gpu && GLDevice::currentContextSupportsCompute();
        EXPECT_EQ(view.renderer().simulatesOnGPU(), expectGPU);
        std::vector<Particle> before = view.renderer().particles();
        view.doneCurrent();
        ASSERT_EQ(before.size(), 4000u);
        EXPECT_EQ(view.renderer().seededViewportSize(), QSizeF(view.drawableSize()));

        const quint64 frames = view.framesDrawn();
        ASSERT_TRUE(waitUntil([&] { return view.framesDrawn() >= frames + 3; }));
        view.makeCurrent();
        std::vector<Particle> after = view.renderer().particles();
        view.doneCurrent();
        int moved = 0;
        for (size_t i = 0; i < 2000; ++i)
            moved += after[i] != before[i];
        EXPECT_GT(moved, 1900) << "gpu " << gpu;
        for (size_t i = 2000; i < 4000; ++i)
            ASSERT_EQ(after[i], before[i]) << "only the first 2000 run, gpu " << gpu;

        // One pixel more keeps the particles; two restart them for the new size.
        const QSizeF seeded = view.renderer().seededViewportSize();
        view.resize(view.width() + 1, view.height());
        const quint64 f1 = view.framesDrawn();
        ASSERT_TRUE(waitUntil([&] { return view.framesDrawn() >= f1 + 2; }));
        EXPECT_EQ(view.renderer().seededViewportSize(), seeded);
        view.resize(view.width() + 1, view.height());
        const quint64 f2 = view.framesDrawn();
        ASSERT_TRUE(waitUntil([&] { return view.framesDrawn() >= f2 + 2; }));
        EXPECT_EQ(view.renderer().seededViewportSize(), QSizeF(view.drawableSize()));
    }
    MetalEffectsDevice::setGPUSimulationEnabled(true);

    // Intensity 0: frames are drawn transparent, no particle pipeline or buffer is made.
    ShownView idle(config(EffectKind::snow, 0.0));
    EXPECT_FALSE(idle.view.renderer().didBuildParticlePipelines());
    EXPECT_FALSE(idle.view.renderer().hasParticleBuffer());
}

TEST(ParticleView, TheLinkFollowsTheWindowAndThePauseFlagSurvivesLeavingIt)
{
    ShownView shown(config(EffectKind::snow, 0.3));
    EffectMetalView& view = shown.view;
    ASSERT_NE(view.renderLink(), nullptr);
    EXPECT_FALSE(view.renderLink()->isPaused());

    NotificationCenter::defaultCenter().post(NotificationNames::systemShouldPauseAnimation);
    EXPECT_TRUE(view.pausedBySystem());
    EXPECT_TRUE(view.renderLink()->isPaused());

    view.hide();
    EXPECT_EQ(view.renderLink(), nullptr);
    // Out of its window the view hears nothing.
    NotificationCenter::defaultCenter().post(NotificationNames::systemShouldResumeAnimation);
    EXPECT_TRUE(view.pausedBySystem());

    view.show();
    ASSERT_NE(view.renderLink(), nullptr);
    EXPECT_TRUE(view.renderLink()->isPaused());
    const quint64 frames = view.framesDrawn();
    wait(300);
    EXPECT_LE(view.framesDrawn(), frames + 1); // at most the repaint of being shown again

    NotificationCenter::defaultCenter().post(NotificationNames::systemShouldResumeAnimation);
    EXPECT_FALSE(view.renderLink()->isPaused());
    const quint64 resumed = view.framesDrawn();
    EXPECT_TRUE(waitUntil([&] { return view.framesDrawn() >= resumed + 5; }));
}

TEST(ParticleView, EditorViewTakesConfigChangesWithoutReseeding)
{
    EffectMTKView editor(config(EffectKind::rain, 0.25));
    editor.resize(320, 200);
    editor.show();
    EffectMetalView* view = editor.effectView();
    ASSERT_TRUE(waitUntil([&] { return view->framesDrawn() >= 3; }));
    EXPECT_EQ(view->size(), editor.size());
    const QSizeF seeded = view->renderer().seededViewportSize();
    editor.setConfig(config(EffectKind::rain, 1.0));
    EXPECT_EQ(view->renderer().config->intensity, 1.0);
    const quint64 frames = view->framesDrawn();
    ASSERT_TRUE(waitUntil([&] { return view->framesDrawn() >= frames + 3; }));
    EXPECT_EQ(view->renderer().seededViewportSize(), seeded);
    editor.setConfig(std::nullopt);
    EXPECT_FALSE(view->renderer().config.has_value());
}

TEST(ParticleManager, InstallsOneViewPerVisibleParticleLayerAndLogs)
{
    LogCapture log;
    QWidget container;
    container.resize(200, 150);
    auto* video = new SolidVideo(Qt::black, &container);
    video->setGeometry(container.rect());
    auto* overlay = new QWidget(&container); // stands for the overlay, added after the video
    container.show();
    auto& manager = MetalEffectsManager::shared();

    WallpaperProject project;
    project.layers = {particleLayer(EffectKind::rain, true), particleLayer(EffectKind::snow, false),
                      particleLayer(EffectKind::snow, true)};
    manager.install(&project, &container, video, nullptr, QStringLiteral("display-1"));
    QList<EffectMetalView*> views = manager.views(QStringLiteral("display-1"));
    ASSERT_EQ(views.size(), 2);
    EXPECT_EQ(views[0]->renderer().config->kind, EffectKind::rain);
    EXPECT_EQ(views[1]->renderer().config->kind, EffectKind::snow);
    EXPECT_TRUE(log.text().contains(QStringLiteral("MetalEffects: MetalEffectsManager installed display=display-1 particles=3")));
    // Stacking: video, the layers in order, then the overlay.
    const QObjectList order = container.children();
    EXPECT_LT(order.indexOf(video), order.indexOf(views[0]));
    EXPECT_LT(order.indexOf(views[0]), order.indexOf(views[1]));
    EXPECT_LT(order.indexOf(views[1]), order.indexOf(overlay));
    for (auto* v : views) {
        EXPECT_EQ(v->geometry(), container.rect());
        EXPECT_TRUE(v->isVisible());
        EXPECT_TRUE(v->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
    container.resize(260, 170);
    EXPECT_TRUE(waitUntil([&] { return views[0]->size() == QSize(260, 170) && views[1]->size() == QSize(260, 170); }));

    // A second install replaces the first set.
    QPointer<EffectMetalView> old = views[0];
    WallpaperProject one;
    one.layers = {particleLayer(EffectKind::snow, true)};
    manager.install(&one, &container, video, nullptr, QStringLiteral("display-1"));
    EXPECT_EQ(manager.views(QStringLiteral("display-1")).size(), 1);
    EXPECT_TRUE(log.text().contains(QStringLiteral("MetalEffectsManager torn down display=display-1")));
    EXPECT_TRUE(waitUntil([&] { return old.isNull(); }));

    // All particle layers hidden: the old views go, nothing is installed or logged as installed.
    WallpaperProject hidden;
    hidden.layers = {particleLayer(EffectKind::rain, false)};
    const int installsBefore = log.text().count(QStringLiteral("installed display=display-1"));
    manager.install(&hidden, &container, video, nullptr, QStringLiteral("display-1"));
    EXPECT_TRUE(manager.views(QStringLiteral("display-1")).isEmpty());
    EXPECT_EQ(log.text().count(QStringLiteral("installed display=display-1")), installsBefore);
    EXPECT_EQ(log.text().count(QStringLiteral("torn down display=display-1")), 2);

    // No project, or a display without views: nothing happens and nothing is logged.
    manager.install(nullptr, &container, video, nullptr, QStringLiteral("display-1"));
    manager.teardown(QStringLiteral("display-unknown"));
    EXPECT_EQ(log.text().count(QStringLiteral("torn down")), 2);
}

TEST(ParticleManager, DesktopWindowShowsRainBetweenVideoAndOverlayAndFreezesWhenPaused)
{
    const QColor green(20, 120, 20);
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setGeometry(0, 0, 480, 320);
    auto* video = new SolidVideo(green, &window);
    video->setGeometry(window.rect());
    auto* overlay = new QWebEngineView(&window);
    overlay->setAttribute(Qt::WA_TranslucentBackground);
    overlay->page()->setBackgroundColor(Qt::transparent);
    overlay->setGeometry(window.rect());
    bool loaded = false;
    QObject::connect(overlay, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
    overlay->setHtml(QStringLiteral(
        "<html><body style='margin:0;background:transparent'>"
        "<div style='position:absolute;left:40px;top:40px;width:120px;height:120px;background:#ff0000'></div>"
        "</body></html>"));
    overlay->raise();
    window.show();
    ASSERT_TRUE(waitUntil([&] { return loaded; }, 30000));

    WallpaperProject project;
    project.layers = {particleLayer(EffectKind::rain, true, 0.15, 1.5)};
    MetalEffectsManager::shared().install(&project, &window, video, nullptr, QStringLiteral("desk"));
    ASSERT_EQ(MetalEffectsManager::shared().views(QStringLiteral("desk")).size(), 1);
    EffectMetalView* rain = MetalEffectsManager::shared().views(QStringLiteral("desk")).first();
    ASSERT_TRUE(waitUntil([&] { return rain->framesDrawn() >= 10; }));

    // The red square is drawn and nothing falls through it; elsewhere streaks lie over the video.
    QImage shot;
    const QRect square(44, 44, 112, 112);
    ASSERT_TRUE(waitUntil([&] {
        shot = screenshot(&window);
        return colourDistance(shot.pixel(square.center()), qRgb(255, 0, 0)) < 10;
    }, 20000)) << "the overlay never appeared";
    int squareOff = 0;
    for (int y = square.top(); y <= square.bottom(); ++y)
        for (int x = square.left(); x <= square.right(); ++x)
            squareOff += colourDistance(shot.pixel(x, y), qRgb(255, 0, 0)) > 12;
    EXPECT_EQ(squareOff, 0);
    // The streaks are lighter than the video in every channel, as light rain over a dark frame
    // composited source-over must be (a darkened streak would mean its alpha counted twice).
    int streaks = 0, background = 0, darker = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 200; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            const int d = colourDistance(p, green.rgb());
            streaks += d > 40;
            background += d < 6;
            darker += qRed(p) < green.red() - 4 || qGreen(p) < green.green() - 4 || qBlue(p) < green.blue() - 4;
        }
    EXPECT_GT(streaks, 300);
    EXPECT_GT(background, 200 * 280 / 2); // mostly video
    EXPECT_EQ(darker, 0);

    // Paused: no more frames, the picture stands still.
    NotificationCenter::defaultCenter().post(NotificationNames::systemShouldPauseAnimation);
    wait(300);
    const quint64 frames = rain->framesDrawn();
    const QImage first = screenshot(&window);
    wait(600);
    const QImage second = screenshot(&window);
    EXPECT_EQ(rain->framesDrawn(), frames);
    EXPECT_TRUE(first == second);

    NotificationCenter::defaultCenter().post(NotificationNames::systemShouldResumeAnimation);
    EXPECT_TRUE(waitUntil([&] { return rain->framesDrawn() >= frames + 5; }));
    EXPECT_FALSE(screenshot(&window) == second);
    MetalEffectsManager::shared().teardown(QStringLiteral("desk"));
}
}
