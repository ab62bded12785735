#include "VideoWindow.h"

#include "MpvPlayer.h"
#include "Platform/Web/SharedGLContext.h"

#include <QBackingStore>
#include <QDir>
#include <QEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWindow>
#include <QPainter>
#include <QPlatformSurfaceEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {
void* getProcAddress(void*, const char* name)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(QByteArray(name))) : nullptr;
}

// A thread that runs a window's drawings one at a time, kept for the window's life (one made for
// every frame would be made and ended sixty times a second).
class DrawingThread {
public:
    ~DrawingThread()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    // Runs `job` on the thread; the drawing before it must be done (wait()).
    void start(std::function<void()> job)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_job = std::move(job);
            m_busy = true;
        }
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_wake.notify_all();
    }
    // Returns once the drawing started last is done.
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return !m_busy; });
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || m_job; });
            if (!m_job)
                return;
            std::function<void()> job = std::exchange(m_job, nullptr);
            lock.unlock();
            job();
            lock.lock();
            m_busy = false;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::function<void()> m_job;
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_thread;
};

// Software path: mpv's software renderer draws into the raster backing store's own image.
class SoftwareVideoWindow : public QWindow, public VideoWindow {
public:
    explicit SoftwareVideoWindow(MpvPlayer* player) : VideoWindow(player), m_store(this)
    {
        setSurfaceType(QSurface::RasterSurface);
        player->createSoftwareRenderContext();
        // A frame reported while the file still loads waits for the player to know it has video
        // (it then reports the frame again): drawn now it would show black.
        QObject::connect(player, &MpvPlayer::frameReady, this, [this] {
            if (!this->player()->isLoading())
                draw(FrameFrom::player);
        });
    }
    ~SoftwareVideoWindow() override
    {
        finishPainting(Converted::dropped);
        player()->destroyRenderContext();
    }

    QWindow* qwindow() override { return this; }
    VideoDrawingPath path() const override { return VideoDrawingPath::Software; }
    void requestFrame() override { draw(FrameFrom::owner); }
    void waitForDrawing() override { finishPainting(); }
    void requestArea(const QRect& requested) override
    {
        finishPainting();
        const QSize area = size();
        const QRect rect = requested & QRect(QPoint(), area);
        if (!isExposed() || rect.isEmpty() || player()->isLoading())
            return;
        bool drawn = false;
        if (layers().redrawArea && m_store.size() == area && lastFrameSize() == area) {
            m_store.beginPaint(rect);
            if (auto* image = dynamic_cast<QImage*>(m_store.paintDevice()); image && drawsDirectly(*image, area)) {
                QImage view(image->bits(), area.width(), area.height(), image->bytesPerLine(), QImage::Format_RGB32);
                drawn = layers().redrawArea(view, rect);
            }
            m_store.endPaint();
        }
        if (!drawn) {
            draw();
            return;
        }
        m_store.flush(rect);
        countArea();
    }

protected:
    // While the player still loads its file there is nothing to show: the window is left as the
    // window system has it (the desktop under it) rather than painted black, and the first frame
    // comes sooner for it.
    // The first picture is in the store already when the window is first exposed where it came
    // before (drawn meanwhile, see firstPictureArrived), and stays there while the window is
    // exposed again (the window system shows a new window more than once): it is only shown.
    void exposeEvent(QExposeEvent*) override
    {
        if (storeHoldsPicture()) {
            if (isExposed())
                flushStore(size());
            return;
        }
        if (!player()->isLoading() || holdsFirstPicture())
            draw();
        else
            prepareStore();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWindow::resizeEvent(event);
        if (!player()->isLoading() || holdsFirstPicture())
            draw();
        else
            prepareStore();
    }

    void firstPictureArrived() override
    {
        if (isExposed())
            draw();
        else if (handle() && !size().isEmpty())
            paintPictureApart(size());
    }

    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::PlatformSurface
            && static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            finishPainting(Converted::dropped);
        return QWindow::event(event);
    }

private:
    // The backing store's memory is new with every window, and the system makes each of its
    // pages on the first touch (about 2,000 for 1920x1080, 10-80 ms in all). They are touched
    // here, a slice per turn of the event loop, while the player decodes its first frame, instead
    // of inside that frame's drawing. Nothing is shown: the store is not flushed, and every flush
    // follows a whole new frame.
    void prepareStore()
    {
        finishPainting();
        const QSize area = size();
        if (!isExposed() || area.isEmpty() || m_prepared == area)
            return;
        m_prepared = area;
        m_preparedBytes = 0;
        fitConversion(area);
        m_store.resize(area);
        prepareSlice();
    }
    void prepareSlice()
    {
        finishPainting();
        const QSize area = size();
        // Done once a picture was drawn over the store.
        if (!player()->isLoading() || area != m_prepared || !isExposed() || lastFrameSize() == area || storeHoldsPicture())
            return;
        constexpr qsizetype slice = 1 << 20;
        m_store.beginPaint(QRect(QPoint(), area));
        auto* image = dynamic_cast<QImage*>(m_store.paintDevice());
        const qsizetype total = image ? image->sizeInBytes() : 0;
        if (image) {
            uchar* bits = image->bits();
            const qsizetype end = std::min(total, m_preparedBytes + slice);
            for (; m_preparedBytes < end; m_preparedBytes += 4096)
                bits[m_preparedBytes] = 0;
        }
        m_store.endPaint();
        if (m_preparedBytes < total)
            QTimer::singleShot(0, this, [this] { prepareSlice(); });
    }

    // One thread converts the frames of a window up to 2560x1600: a few milliseconds a frame, and
    // the first frame does not wait for a pool of threads to be set up. Larger ones share it out.
    void fitConversion(const QSize& area)
    {
        if (area == m_convertingFor)
            return;
        m_convertingFor = area;
        player()->setConversionThreads(qint64(area.width()) * area.height() <= 2560 * 1600 ? 1 : 0);
    }

    // Who asks for a frame: the player (it has a new one) or the owner (its layers changed, or it
    // wants the frame drawn again).
    enum class FrameFrom { player, owner };

    void draw(FrameFrom from = FrameFrom::owner)
    {
        const QSize area = size();
        if (!isExposed() || area.isEmpty())
            return;
        // One frame at a time: the next one is drawn once this one is on the screen.
        if (m_converting) {
            (from == FrameFrom::player ? m_playerWantsFrame : m_ownerWantsFrame) = true;
            return;
        }
        if (convertApart(area))
            return;
        const bool firstFrame = !player()->hasShownFirstFrame();
        paintStore(area);
        flushStore(area);
        // Whoever waits for the first frame hears of it as soon as it is on its way to the
        // screen, not after the frames and events queued meanwhile.
        if (firstFrame && player()->hasShownFirstFrame())
            player()->deliverFirstFrameShown();
    }

    // Draws a whole frame into the store (not yet shown).
    void paintStore(const QSize& area)
    {
        finishPainting();
        fitConversion(area);
        m_store.resize(area);
        m_store.beginPaint(QRect(QPoint(), area));
        auto* image = dynamic_cast<QImage*>(m_store.paintDevice());
        if (image && drawsDirectly(*image, area)) {
            // The same pixels, seen as plain 32-bit ones (no copy).
            QImage view(image->bits(), area.width(), area.height(), image->bytesPerLine(), QImage::Format_RGB32);
            drawInto(view);
        } else {
            if (m_frame.size() != area)
                m_frame = QImage(area, QImage::Format_RGB32);
            drawInto(m_frame);
            QPainter painter(m_store.paintDevice());
            painter.drawImage(0, 0, m_frame);
        }
        m_store.endPaint();
        m_storeSize = area;
    }

    // Shows the store's whole frame.
    void flushStore(const QSize& area)
    {
        finishPainting();
        m_store.flush(QRect(QPoint(), area));
        countFrame(area);
        firstPictureOnScreen();
    }

    // A picture that comes before the window is exposed is drawn into the store on a thread of
    // its own, while this thread sets up the other windows and the window system shows this one:
    // new memory costs on its first write (10-60 ms for 1920x1080 here), and the windows of a
    // start pay it side by side, before their exposes. Nothing else touches the store until that
    // thread is done (finishPainting, first thing wherever the store is used). Layers are drawn
    // on this thread only: with layers the picture is drawn here.
    void paintPictureApart(const QSize& area)
    {
        const std::optional<StorePixels> pixels = storePixels(area);
        if (!pixels || hasLayers()) {
            paintStore(area);
            return;
        }
        m_storeSize = area;
        m_storeHoldsPicture = true;
        firstPictureDrawn();
        m_painting = std::thread([pixels = *pixels, picture = firstPicture()] {
            QImage view = pixels.view();
            paintFilling(view, picture);
        });
    }

    // The store's pixels for a whole frame of the window's size, to be drawn into on another
    // thread (nothing else touches the store until finishPainting): where mpv can draw into them
    // directly (drawsDirectly), else none.
    struct StorePixels {
        uchar* bits = nullptr;
        qsizetype bytesPerLine = 0;
        QSize size;
        QImage view() const { return QImage(bits, size.width(), size.height(), bytesPerLine, QImage::Format_RGB32); }
    };
    std::optional<StorePixels> storePixels(const QSize& area)
    {
        finishPainting();
        fitConversion(area);
        m_store.resize(area);
        m_store.beginPaint(QRect(QPoint(), area));
        auto* image = dynamic_cast<QImage*>(m_store.paintDevice());
        std::optional<StorePixels> pixels;
        if (image && drawsDirectly(*image, area))
            pixels = StorePixels{image->bits(), image->bytesPerLine(), area};
        m_store.endPaint();
        return pixels;
    }
    // Once the video plays, its frames are converted into the store on a thread of their own (the
    // conversion, and mpv's wait for the frame's display time, are most of a frame's cost), with
    // what the layers draw there (drawApart): this thread stays free for the application's windows
    // and for whoever asks its interface. Back here, the rest of the layers is drawn over the frame
    // and it goes to the screen (finishPainting). The first frame, a frame while the file loads or
    // of the first picture, and a store mpv cannot draw into are drawn here, as before.
    bool convertApart(const QSize& area)
    {
        if (!player()->hasVideo() || player()->isLoading() || !player()->hasShownFirstFrame())
            return false;
        const std::optional<StorePixels> pixels = storePixels(area);
        if (!pixels)
            return false;
        m_converting = true;
        std::function<void(QImage&)> layersApart = hasLayers() && layers().drawApart ? layers().drawApart() : nullptr;
        m_converted = *pixels;
        m_convertedDrawnApart = bool(layersApart);
        const quint64 turn = ++m_conversionTurn;
        m_converter.start([this, player = player(), pixels = *pixels, turn, layersApart = std::move(layersApart)] {
            QImage view = pixels.view();
            player->renderSoftware(view);
            if (layersApart)
                layersApart(view);
            // Dropped unheard when the window goes first (it waits for this thread before it goes).
            QMetaObject::invokeMethod(this, [this, turn] {
                if (turn == m_conversionTurn && m_converting)
                    finishPainting();
            }, Qt::QueuedConnection);
        });
        return true;
    }

    // What becomes of a frame still being converted when the store is wanted for something else.
    enum class Converted { shown, dropped };

    // Waits for a drawing on another thread. A frame converted there is finished: its layers are
    // drawn and it goes to the screen (unless `converted` drops it: the window goes, or its size
    // changed meanwhile); frames asked for meanwhile follow.
    void finishPainting(Converted converted = Converted::shown)
    {
        if (m_painting.joinable())
            m_painting.join();
        m_converter.wait();
        if (!std::exchange(m_converting, false))
            return;
        bool owner = std::exchange(m_ownerWantsFrame, false);
        const bool player = std::exchange(m_playerWantsFrame, false);
        if (converted == Converted::dropped)
            return;
        const QSize area = size();
        if (isExposed() && area == m_converted.size && m_store.size() == area) {
            QImage view = m_converted.view();
            if (hasLayers())
                layers().drawOver(view, m_convertedDrawnApart);
            m_storeSize = area;
            m_storeHoldsPicture = false;
            flushStore(area);
        } else {
            // The window changed meanwhile: the frame is drawn again as it is now.
            owner = true;
        }
        // The owner's frame is drawn whatever the video does; the player's, only if mpv has a
        // newer frame than the one just shown (it said so while the conversion held its lock).
        if (owner || player)
            QMetaObject::invokeMethod(this, [this, owner] {
                if (owner)
                    draw(FrameFrom::owner);
                else
                    this->player()->checkForNewFrame();
            }, Qt::QueuedConnection);
    }

    // The store holds the first picture, drawn whole for the window's size.
    bool storeHoldsPicture() const
    {
        return m_storeHoldsPicture && player()->isLoading() && holdsFirstPicture() && m_storeSize == size();
    }

    // mpv writes straight into the backing store where it holds 32-bit pixels of the window's
    // size (the X server shows an opaque window's pixels whatever their fourth byte holds: Qt
    // keeps such a store as premultiplied ARGB and mpv's padding byte is never shown); else into
    // an image of our own that is then copied.
    bool drawsDirectly(const QImage& image, const QSize& area) const
    {
        return image.size() == area
            && (image.format() == QImage::Format_RGB32
                || (image.format() == QImage::Format_ARGB32_Premultiplied && !format().hasAlpha()));
    }

    void drawInto(QImage& frame)
    {
        const QImage& picture = firstPicture();
        m_storeHoldsPicture = !player()->hasVideo() && !picture.isNull();
        if (player()->hasVideo()) {
            player()->renderSoftware(frame);
        } else if (!picture.isNull()) {
            firstPictureDrawn();
            paintFilling(frame, picture);
        } else {
            frame.fill(Qt::black);
        }
        if (hasLayers())
            layers().drawOver(frame, false);
    }

    QBackingStore m_store;
    QImage m_frame;
    QSize m_prepared;
    qsizetype m_preparedBytes = 0;
    QSize m_convertingFor;
    // The last whole frame drawn into the store, and whether it was the first picture.
    QSize m_storeSize;
    bool m_storeHoldsPicture = false;
    std::thread m_painting;
    DrawingThread m_converter;
    // A frame is being converted on m_converter, into these pixels of the store; asked for meanwhile.
    bool m_converting = false;
    StorePixels m_converted;
    bool m_convertedDrawnApart = false;
    quint64 m_conversionTurn = 0;
    bool m_playerWantsFrame = false;
    bool m_ownerWantsFrame = false;
};

// OpenGL path: mpv draws into the back buffer; the layers are painted above it in the same frame.
class GLVideoWindow : public QOpenGLWindow, public VideoWindow {
public:
    explicit GLVideoWindow(MpvPlayer* player)
        : QOpenGLWindow((SharedGLContext::ensure(), QOpenGLWindow::NoPartialUpdate)), VideoWindow(player)
    {
        player->setHardwareDecoding(true);
        QObject::connect(player, &MpvPlayer::frameReady, this, QOverload<>::of(&QPaintDeviceWindow::update));
        QObject::connect(this, &QOpenGLWindow::frameSwapped, this, [this] {
            this->player()->reportSwap();
            firstPictureOnScreen();
        });
    }
    ~GLVideoWindow() override
    {
        releaseRenderContext();
        // The context goes with the window's base, after this object: nothing may call back.
        if (context())
            QObject::disconnect(context(), nullptr, this, nullptr);
    }

    QWindow* qwindow() override { return this; }
    VideoDrawingPath path() const override { return VideoDrawingPath::OpenGL; }
    void requestFrame() override { update(); }
    // The back buffer is drawn whole on every update.
    void requestArea(const QRect&) override { update(); }

protected:
    void firstPictureArrived() override { update(); }
    void initializeGL() override
    {
        QObject::connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { releaseRenderContext(); },
                         Qt::UniqueConnection);
        player()->createRenderContext(&getProcAddress);
    }
    void paintGL() override
    {
        const QSize pixels = size() * devicePixelRatio();
        MpvPlayer* mpv = player();
        const QImage& picture = firstPicture();
        if (mpv->hasRenderContext() && mpv->hasVideo()) {
            mpv->render(defaultFramebufferObject(), pixels, true);
        } else {
            context()->functions()->glClearColor(0, 0, 0, 1);
            context()->functions()->glClear(GL_COLOR_BUFFER_BIT);
            if (!picture.isNull()) {
                QPainter painter(this);
                drawFirstPicture(painter, size());
            }
        }
        if (hasLayers()) {
            QPainter painter(this);
            layers().paintOver(painter, size());
        }
        countFrame(size());
    }

private:
    void releaseRenderContext()
    {
        MpvPlayer* mpv = player();
        if (!mpv->hasRenderContext())
            return;
        if (context())
            makeCurrent();
        mpv->destroyRenderContext();
        if (context())
            doneCurrent();
    }
};
}

bool VideoWindow::softwareOpenGLOnly(const QByteArray& forceSoftware, const QString& devices)
{
    if (softwareOpenGLForced(forceSoftware))
        return true;
    const QDir dri(devices + QStringLiteral("/dri"));
    if (!dri.entryList({QStringLiteral("card*"), QStringLiteral("renderD*")}, QDir::System | QDir::Files).isEmpty())
        return false;
    return QDir(devices).entryList({QStringLiteral("nvidia*")}, QDir::System | QDir::Files).isEmpty();
}

bool VideoWindow::softwareOpenGLForced(const QByteArray& forceSoftware)
{
    // The values the OpenGL library itself takes as "on".
    const QByteArray forced = forceSoftware.trimmed().toLower();
    return forced == "1" || forced == "true" || forced == "y" || forced == "yes";
}

bool VideoWindow::softwareOpenGLForced()
{
    return softwareOpenGLForced(qgetenv("LIBGL_ALWAYS_SOFTWARE"));
}

bool VideoWindow::softwareOpenGLOnly()
{
    static const bool only = softwareOpenGLOnly(qgetenv("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("/dev"));
    return only;
}

QString VideoWindow::openGLRendererDescription()
{
    const QString renderer = openGLRenderer();
    if (!renderer.isEmpty())
        return renderer;
    return softwareOpenGLOnly() ? QStringLiteral("software only (not asked)") : QStringLiteral("none");
}

QString VideoWindow::openGLRenderer()
{
    static const QString renderer = []() -> QString {
        if (softwareOpenGLOnly())
            return QString();
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        if (!context.create() || !context.makeCurrent(&surface))
            return QString();
        const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
        const QString text = name ? QString::fromLatin1(name) : QString();
        context.doneCurrent();
        return text;
    }();
    return renderer;
}

VideoDrawingPath VideoWindow::pathForRenderer(const QString& renderer)
{
    const QString r = renderer.toLower();
    const bool software = r.isEmpty() || r.contains(QLatin1String("llvmpipe")) || r.contains(QLatin1String("softpipe"))
        || r.contains(QLatin1String("software rasterizer"));
    return software ? VideoDrawingPath::Software : VideoDrawingPath::OpenGL;
}

const char* VideoWindow::pathName(VideoDrawingPath path)
{
    return path == VideoDrawingPath::Software ? "software" : "opengl";
}

VideoWindow* VideoWindow::create(VideoDrawingPath path, MpvPlayer* player)
{
    if (path == VideoDrawingPath::OpenGL)
        return new GLVideoWindow(player);
    return new SoftwareVideoWindow(player);
}

VideoWindow::~VideoWindow() = default;

void VideoWindow::showFirstPicture(QImage picture, std::function<void()> shown)
{
    if (picture.isNull() || !m_player->isLoading())
        return;
    m_firstPicture = std::move(picture);
    m_firstPictureShown = std::move(shown);
    firstPictureArrived();
}

const QImage& VideoWindow::firstPicture()
{
    // The player's own frames take over: the picture's memory goes.
    if (!m_firstPicture.isNull() && !m_player->isLoading()) {
        m_firstPicture = QImage();
        m_firstPictureShown = nullptr;
    }
    return m_firstPicture;
}

QRect VideoWindow::fillRect(const QSize& picture, const QSize& area)
{
    if (picture.isEmpty())
        return QRect(QPoint(), area);
    const double scale = std::max(double(area.width()) / picture.width(), double(area.height()) / picture.height());
    const int width = qRound(picture.width() * scale), height = qRound(picture.height() * scale);
    return QRect((area.width() - width) / 2, (area.height() - height) / 2, width, height);
}

void VideoWindow::drawFirstPicture(QPainter& painter, const QSize& area)
{
    m_firstPictureDrawn = true;
    drawFilling(painter, m_firstPicture, area);
}

void VideoWindow::drawFilling(QPainter& painter, const QImage& picture, const QSize& area)
{
    const QRect to = fillRect(picture.size(), area);
    if (to.size() == picture.size()) {
        painter.drawImage(to.topLeft(), picture);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(to, picture);
}

void VideoWindow::paintFilling(QImage& frame, const QImage& picture)
{
    if (fillRect(picture.size(), frame.size()) != frame.rect())
        frame.fill(Qt::black);
    QPainter painter(&frame);
    drawFilling(painter, picture, frame.size());
}

void VideoWindow::firstPictureOnScreen()
{
    if (!std::exchange(m_firstPictureDrawn, false))
        return;
    if (auto shown = std::exchange(m_firstPictureShown, nullptr))
        shown();
}
