// Renderer figures against ffmpeg doing the same work on the same input, in one run:
//   1. a three-layer project at 1920 × 1080, 30 fps, 10 s (still base; video in Multiply with keyframed
//      position, scale and opacity; picture in Screen with a Gaussian blur of radius 10), frames per
//      second of TimelineRenderer against an ffmpeg -filter_complex graph with x264 at the same preset;
//   2. the base loop of a still picture (1920 × 1080, 12 fps, 25 frames) against ffmpeg's zoompan;
//   3. peak memory of the same project rendered at 3840 × 2160 (in a child run of this program).
// Usage: bench_RendererBench [seconds=10]
#include "Media/VideoProcessing/LocalVideoGenerator.h"
#include "Media/VideoProcessing/TimelineRenderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace {
bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool ffmpeg(const QStringList& args)
{
    return run(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                                     QStringLiteral("error"), QStringLiteral("-y")} + args);
}

Keyframe key(Keyframe::Property p, double t, double v)
{
    return Keyframe{QUuid::createUuid(), t, p, v, Keyframe::Easing::easeInOut};
}

WallpaperProject threeLayers(const QString& base, const QString& video, const QString& overlay, double seconds,
                             const QSizeF& canvas)
{
    using P = Keyframe::Property;
    WallpaperProject project;
    project.id = QUuid::createUuid();
    project.duration = seconds;
    EditorLayer::Image still;
    still.id = QUuid::createUuid();
    still.url = QUrl::fromLocalFile(base);
    EditorLayer::Video clip;
    clip.id = QUuid::createUuid();
    clip.url = QUrl::fromLocalFile(video);
    clip.properties.zIndex = 1;
    clip.properties.blendMode = BlendMode::multiply;
    const double w = canvas.width(), h = canvas.height();
    clip.keyframes = {key(P::positionX, 0, w / 2), key(P::positionX, seconds, w / 2 - w / 10),
                      key(P::positionY, 0, h / 2), key(P::positionY, seconds, h / 2 + h / 20),
                      key(P::scaleX, 0, 1.0),      key(P::scaleX, seconds, 1.2),
                      key(P::scaleY, 0, 1.0),      key(P::scaleY, seconds, 1.2),
                      key(P::opacity, 0, 1.0),     key(P::opacity, seconds, 0.6)};
    EditorLayer::Image top;
    top.id = QUuid::createUuid();
    top.url = QUrl::fromLocalFile(overlay);
    top.properties.zIndex = 2;
    top.properties.blendMode = BlendMode::screen;
    LayerEffect blur = LayerEffect::make(LayerEffect::EffectType::gaussianBlur);
    blur.parameters[QStringLiteral("radius")] = 10;
    top.properties.effects = {blur};
    project.layers = {EditorLayer(still), EditorLayer(clip), EditorLayer(top)};
    return project;
}

long peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTemporaryDir dir;
    const auto file = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };

    // Child run: the 4K render alone, reporting its peak memory.
    if (args.size() > 2 && args[1] == QLatin1String("--4k")) {
        const QString in = args[2];
        TimelineRenderer::RenderConfig c;
        c.width = 3840;
        c.height = 2160;
        const auto r = TimelineRenderer::renderPreviewWithProgress(
            threeLayers(in + QStringLiteral("/base4k.png"), in + QStringLiteral("/clip4k.mp4"),
                        in + QStringLiteral("/overlay4k.png"), 2, QSizeF(3840, 2160)),
            c, {});
        if (!r.ok())
            return 1;
        QFile::remove(r.value().toLocalFile());
        std::printf("%ld\n", peakRssMb());
        return 0;
    }

    const double seconds = args.size() > 1 ? args[1].toDouble() : 10.0;
    const int frames = int(seconds * 30);
    std::printf("preparing inputs...\n");
    std::fflush(stdout);
    const QString base = file("base.png"), clip = file("clip.mp4"), overlay = file("overlay.png");
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v", "1", base})
        || !ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=%1").arg(seconds + 1),
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip})
        || !ffmpeg({"-f", "lavfi", "-i", "mandelbrot=size=1920x1080", "-frames:v", "1", overlay})
        || !ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=3840x2160", "-frames:v", "1", file("base4k.png")})
        || !ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=30:duration=3", "-c:v", "libx264", "-preset",
                    "ultrafast", "-pix_fmt", "yuv420p", file("clip4k.mp4")})
        || !ffmpeg({"-f", "lavfi", "-i", "mandelbrot=size=3840x2160", "-frames:v", "1", file("overlay4k.png")})) {
        std::fprintf(stderr, "ffmpeg could not make the inputs\n");
        return 1;
    }

    // 1. Three-layer project.
    QElapsedTimer t;
    t.start();
    const auto rendered = TimelineRenderer::renderPreviewWithProgress(
        threeLayers(base, clip, overlay, seconds, QSizeF(1920, 1080)), TimelineRenderer::RenderConfig::hd1080(), {});
    const double ours = t.elapsed() / 1000.0;
    if (!rendered.ok()) {
        std::fprintf(stderr, "render failed: %s\n", qPrintable(rendered.error().description));
        return 1;
    }
    QFile::remove(rendered.value().toLocalFile());
    // The same graph in ffmpeg: scale and move the video with expressions, multiply it over the base
    // with its opacity, screen the blurred picture over that, encode with x264 veryfast.
    const QString graph = QStringLiteral(
        "[1:v]format=rgba,scale=w='trunc(1920*(1+0.2*t/%1)/2)*2':h='trunc(1080*(1+0.2*t/%1)/2)*2':eval=frame,"
        "pad=w=2400:h=1400:x=(ow-iw)/2:y=(oh-ih)/2,"
        "crop=1920:1080:x='240+192*t/%1':y='160-54*t/%1'[v];"
        "[0:v]format=rgba[b];[b][v]blend=all_mode=multiply:all_opacity=0.8[m];"
        "[2:v]format=rgba,gblur=sigma=10[o];[m][o]blend=all_mode=screen,format=yuv420p[out]")
                              .arg(seconds);
    t.restart();
    const bool peerOk = ffmpeg({"-loop", "1", "-framerate", "30", "-i", base, "-i", clip, "-loop", "1", "-framerate",
                                "30", "-i", overlay, "-filter_complex", graph, "-map", "[out]", "-frames:v",
                                QString::number(frames), "-c:v", "libx264", "-preset", "veryfast", "-crf", "23",
                                file("peer.mp4")});
    const double peer = t.elapsed() / 1000.0;
    std::printf("three-layer project 1920x1080, %d frames: TimelineRenderer %.1f fps (%.2f s), ffmpeg %.1f fps "
                "(%.2f s)%s, ratio %.2fx ffmpeg's rate\n",
                frames, frames / ours, ours, frames / peer, peer, peerOk ? "" : " [ffmpeg FAILED]", peer / ours);
    std::fflush(stdout);

    // 2. Base loop.
    const QImage still(base);
    t.restart();
    const auto loop = LocalVideoGenerator::generate(still, QSizeF(1920, 1080), 12, 25, true,
                                                    QUrl::fromLocalFile(file("loop.mp4")));
    const double loopTime = t.elapsed() / 1000.0;
    t.restart();
    const bool zoomOk = ffmpeg(
        {"-loop", "1", "-i", base, "-vf",
         "zoompan=z='1.03+0.02*sin(2*PI*on/25)':x='iw/2-(iw/zoom/2)+20*sin(2*PI*on/25)':"
         "y='ih/2-(ih/zoom/2)+12*cos(2*PI*on/25)':d=1:s=1920x1080:fps=12",
         "-frames:v", "25", "-c:v", "libx264", "-b:v", "5M", "-profile:v", "high", "-pix_fmt", "yuv420p",
         file("zoompan.mp4")});
    const double zoomTime = t.elapsed() / 1000.0;
    std::printf("base loop 1920x1080 12 fps 25 frames: LocalVideoGenerator %.2f s%s, ffmpeg zoompan %.2f s%s, "
                "ratio %.2fx ffmpeg's time\n",
                loopTime, loop.ok() ? "" : " [FAILED]", zoomTime, zoomOk ? "" : " [FAILED]", loopTime / zoomTime);
    std::fflush(stdout);

    // 3. Peak memory of a 4K render, in a fresh process.
    QProcess child;
    child.start(app.applicationFilePath(), {QStringLiteral("--4k"), dir.path()});
    child.waitForFinished(-1);
    const QByteArray peak = child.readAllStandardOutput().trimmed();
    std::printf("peak memory of a 3840x2160 render of the project (60 frames): %s MB\n",
                child.exitCode() == 0 ? peak.constData() : "FAILED");
    return 0;
}
