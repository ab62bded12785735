// Live rain over a paused desktop video on one 1920 x 1080 display: the program's own CPU per
// second and the frames per second the particle view reached, with the simulation on the
// processor and on the graphics processor, then while animations are paused (frames counted).
// Run under scripts/headless.sh. Usage: bench_particles_rain [seconds per phase, default 5]
#include "Media/VideoProcessing/MetalEffects/EffectMetalView.h"
#include "Media/VideoProcessing/MetalEffects/MetalEffectsDevice.h"
#include "Media/VideoProcessing/MetalEffects/MetalEffectsManager.h"
#include "Media/VideoProcessing/MetalEffects/ParticleSimulation.h"
#include "Models/WallpaperProject.h"
#include "Platform/GL/GLDevice.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Video/MpvVideoWidget.h"
#include "Utilities/NotificationNames.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <sys/resource.h>

namespace {
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed separately, so the microsecond sum may pass a million.
    // Dividing by 1e6 still gives the right total: 1 s 600000 us plus 0 s 700000 us gives 1 + 1.3
    // = 2.3 s.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `ms` or until `done`, checking every 20 ms (no busy waiting, which
// would show up in the figures).
void spin(int ms, const std::function<bool()>& done = [] { return false; })
{
    QEventLoop loop;
    QTimer poll;
    // `done` is only checked on a poll tick, so a condition that turns true is noticed up to 20 ms
    // late.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(20);
    // This quit caps the wait at `ms` even when `done` never turns true. With the default
    // predicate, spin is a plain timed wait.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// `cores` is processor seconds per wall second, so 1.0 means one core fully busy. `fps` is frames
// per wall second, and `frames` is the raw count for the phase.
struct Phase {
    double cores;
    double fps;
    quint64 frames;
};

// Divides by the wall time actually measured, not the requested `seconds`, because the loop can
// overrun. Example: 0.4 processor seconds and 301 frames over 5.02 s give 0.08 cores and about 60
// frames/s.
Phase measure(int seconds, const std::function<quint64()>& frames)
{
    const quint64 f0 = frames();
    const double c0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    spin(seconds * 1000);
    const double elapsed = wall.elapsed() / 1000.0;
    const quint64 drawn = frames() - f0;
    return {(cpuSeconds() - c0) / elapsed, drawn / elapsed, drawn};
}

// Builds a single rain particle layer at full intensity with a fresh id.
EditorLayer rainLayer()
{
    EditorLayer::Particle p;
    p.id = QUuid::createUuid();
    p.config.kind = EffectKind::rain;
    p.config.intensity = 1.0;
    return EditorLayer(p);
}

// Times ParticleSimulation::simulate on the processor alone, outside any view, and returns the
// mean microseconds per step over 2000 steps. Seed 1 makes every call start from the same
// particles.
double simulationMicroseconds()
{
    QRandomGenerator random(1);
    std::vector<Particle> particles = ParticleSimulation::seedParticles(1920.f, 1080.f, random);
    ParticleUniforms u;
    u.viewportSize[0] = 1920.f;
    u.viewportSize[1] = 1080.f;
    u.deltaTime = 1.f / 60.f;
    u.gravity = 1.f;
    u.sizeScale = 1.f;
    u.particleCount = ParticleSimulation::maxParticles;
    const int steps = 2000;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < steps; ++i) {
        // Time advances by the 1/60 s step, so the loop covers about 33.3 s of simulated time.
        u.time += u.deltaTime;
        ParticleSimulation::simulate(particles, u);
    }
    return clock.nsecsElapsed() / 1000.0 / steps;
}
}

int main(int argc, char** argv)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    // execute blocks until ffmpeg exits. A nonzero result, including failure to start, ends the
    // benchmark.
    const int rc = QProcess::execute(QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=2"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-preset"), QStringLiteral("veryfast"), clip});
    if (rc != 0) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }

    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    auto* video = new MpvVideoWidget(&window);
    video->setGeometry(window.rect());
    video->player()->load(clip);
    window.show();
    // Waits up to 20 s for the first frame, then pauses and lets 500 ms pass. This makes the idle
    // baseline a paused video rather than decoding start-up.
    spin(20000, [&] { return video->player()->hasShownFirstFrame(); });
    video->player()->setPaused(true);
    spin(500);

    std::printf("display %dx%d, %s simulation available: %s\n", window.width(), window.height(),
                "compute", MetalEffectsDevice::shared().device() && MetalEffectsDevice::shared().device()->supportsCompute() ? "yes" : "no");
    std::printf("processor simulation of 4000 particles: %.1f us per frame\n", simulationMicroseconds());

    // This baseline's cores are subtracted from each rain phase below.
    const Phase idle = measure(seconds, [&] { return quint64(video->paintedFrames()); });
    std::printf("paused video alone:                 %.3f cores, %.1f video frames/s\n", idle.cores, idle.fps);

    WallpaperProject project;
    project.layers = {rainLayer()};
    const QString display = QStringLiteral("bench");
    // The first pass requests processor simulation, the second graphics. The printed mode comes
    // from the renderer's simulatesOnGPU, so it shows what actually ran.
    for (bool gpu : {false, true}) {
        MetalEffectsDevice::setGPUSimulationEnabled(gpu);
        MetalEffectsManager::shared().install(&project, &window, video, nullptr, display);
        EffectMetalView* view = MetalEffectsManager::shared().views(display).value(0);
        spin(1000); // warm up: context, pipelines, seeding
        const Phase rain = measure(seconds, [&] { return view->framesDrawn(); });
        std::printf("rain 4000, %s simulation:     %.3f cores, %.1f frames/s (target 60), +%.3f cores over the paused video\n",
                    view->renderer().simulatesOnGPU() ? "GPU      " : "processor", rain.cores, rain.fps, rain.cores - idle.cores);

        // Only the graphics pass measures the system pause. Resume is posted before teardown so
        // the next state starts unpaused.
        if (gpu) {
            NotificationCenter::defaultCenter().post(NotificationNames::systemShouldPauseAnimation);
            spin(200);
            const Phase paused = measure(seconds, [&] { return view->framesDrawn(); });
            std::printf("rain paused by the system:          %.3f cores, %llu frames drawn in %d s\n", paused.cores,
                        (unsigned long long)paused.frames, seconds);
            NotificationCenter::defaultCenter().post(NotificationNames::systemShouldResumeAnimation);
        }
        MetalEffectsManager::shared().teardown(display);
        // This wait gives the removed view 200 ms to settle before the next pass or exit.
        spin(200);
    }
    return 0;
}
